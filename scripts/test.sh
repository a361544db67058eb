#!/usr/bin/env bash
# Builds the program and its tests with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs the whole suite; then cross-builds velquora.exe and the tests for Windows and runs them
# under Wine. It also makes the release files (scripts/package.sh) and checks the Debian package
# (tests/package/check.sh). The tests start servers, so they run inside a private network
# namespace of their own: nothing they send can leave this machine.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh" test
build="$top/build-test"
# Every C++ source of the project in its format (.clang-format); a file that drifted is named
# with the lines that differ. Sources of others (the fetched QR code library) are not ours to format.
(
  cd "$top"
  if git rev-parse --git-dir >/dev/null 2>&1; then
    git ls-files -z '*.cpp' '*.h'
  else
    find src tests tools bench -name node_modules -prune -o \( -name '*.cpp' -o -name '*.h' \) -print0
  fi | xargs -0 clang-format --dry-run --Werror
)
echo "Format: every C++ source as .clang-format writes it."
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVQ_TESTS=ON -DVQ_SANITIZE=ON -DVQ_WERROR=ON "${launcher[@]}" >/dev/null
cmake --build "$build"
# Every source and test once more with Clang, whose -Wthread-safety checks the lock annotations
# (base/thread_annotations.h); a lock rule broken is a build error. The ASan build above runs
# the tests, so this one is only compiled.
clang_build="$top/build-clang"
cmake -S "$top" -B "$clang_build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
  -DVQ_TESTS=ON -DVQ_WERROR=ON "${launcher[@]}" >/dev/null
cmake --build "$clang_build"
echo "Clang build with -Wthread-safety -Werror: clean."
"$top/scripts/build-windows.sh" tests
# The release files (a Release build of its own in build/) and the checks of the package.
package_start=$(date +%s)
"$top/scripts/package.sh"
"$top/tests/package/check.sh" "$top/dist"
echo "Package built and checked in $(( $(date +%s) - package_start )) s."

jobs=$(nproc 2>/dev/null || echo 2)
ns=(unshare --net)
if [ "$(id -u)" -ne 0 ]; then ns=(unshare --net --map-root-user); fi
start=$(date +%s)
"${ns[@]}" bash -c '
  set -e
  ip link set lo up
  cd "$1"
  ctest --output-on-failure -j "$2"
  VQ_BUILD_DIR="$1" "$3/tests/browser/run.sh"
  "$3/tests/windows/run.sh" "$3/build-win"
' _ "$build" "$jobs" "$top"
echo "All tests passed in $(( $(date +%s) - start )) s."
