#!/usr/bin/env bash
# Cross-builds velquora.exe for 64-bit Windows 10 and 11 with Debian's mingw-w64, statically
# linked, so the one file runs as it is. Writes dist/velquora.exe.
#   scripts/build-windows.sh            the program
#   scripts/build-windows.sh tests      also the test program, for running under Wine
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh" windows
build="$top/build-win"
tests=OFF
[ "${1:-}" = tests ] && tests=ON

launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
"$top/scripts/fetch-qrcodegen.sh" "$build/third_party"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DVQ_TESTS=$tests -DVQ_QRCODEGEN_SOURCE="$build/third_party/qrcodegen" \
  "${launcher[@]}" >/dev/null
cmake --build "$build"
mkdir -p "$top/dist"
cp "$build/velquora.exe" "$top/dist/velquora.exe"
echo "Built $top/dist/velquora.exe ($(stat -c %s "$top/dist/velquora.exe") bytes)"
