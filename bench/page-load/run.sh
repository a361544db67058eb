#!/usr/bin/env bash
# The page's first load in Chromium for two builds: VQ_BIN_BEFORE (an earlier build of the
# program, for example of the commit before a change to the page) against this tree's Release
# build, inside a private network namespace. Prints bytes, requests and the time to a usable page
# for each, and their ratio. ROUNDS (default 30) loads per build and pass, three passes.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
if [ -z "${VQ_BENCH_INSIDE:-}" ]; then
  "$top/scripts/setup.sh" test
  build="$top/build-bench"
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target velquora >/dev/null
  : "${VQ_BIN_BEFORE:?set VQ_BIN_BEFORE to the program to compare with}"
  exec unshare --net env VQ_BENCH_INSIDE=1 VQ_BIN_AFTER="$build/velquora" bash "$0" "$@"
fi
ip link set lo up
node "$top/bench/page-load/bench.mjs" "$VQ_BIN_BEFORE" "$VQ_BIN_AFTER"
