#!/usr/bin/env bash
# Cross-builds velquora.exe for 64-bit Windows 10 and 11 with Debian's mingw-w64, statically
# linked, so the one file runs as it is (TLS from OpenSSL, built here from Debian's source package).
# Writes dist/velquora.exe and, beside it, OpenSSL's licence.
#   scripts/build-windows.sh            the program
#   scripts/build-windows.sh tests      also the test program, for running under Wine
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh" windows
build="$top/build-win"
# Without "tests" the build folder keeps whatever test setting it has (the test command and
# scripts/package.sh share it) and only the program is built.
tests=() targets=(--target velquora)
if [ "${1:-}" = tests ]; then tests=(-DVQ_TESTS=ON); targets=(); fi

launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
"$top/scripts/fetch-qrcodegen.sh" "$build/third_party"
"$top/scripts/build-openssl-windows.sh" "$build/third_party"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release "${tests[@]}" -DVQ_QRCODEGEN_SOURCE="$build/third_party/qrcodegen" \
  -DVQ_OPENSSL_WINDOWS="$build/third_party/openssl" \
  "${launcher[@]}" >/dev/null
cmake --build "$build" "${targets[@]}"
mkdir -p "$top/dist"
cp "$build/velquora.exe" "$top/dist/velquora.exe"
# OpenSSL's licence (Apache 2.0) goes with the program it is built into.
cp "$build/third_party/openssl/LICENSE.txt" "$top/dist/velquora.exe-OpenSSL-LICENSE.txt"
echo "Built $top/dist/velquora.exe ($(stat -c %s "$top/dist/velquora.exe") bytes)"
