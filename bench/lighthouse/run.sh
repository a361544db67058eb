#!/usr/bin/env bash
# Lighthouse's figures (accessibility, best practices, performance, first contentful paint,
# layout shift, bytes of a first visit) for the local page and a visitor's page, phone and
# desktop, in Debian's Chromium, the program inside a private network namespace. A benchmark,
# not a test: it prints figures, and with VQ_BIN_BEFORE (an earlier build of the program, for
# example of the commit before a change to the page) their ratios to that build's in the same run.
# Without VQ_BIN_BEFORE only this tree's Release build is measured. RUNS (default 3) loads each.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
if [ -z "${VQ_BENCH_INSIDE:-}" ]; then
  "$top/scripts/setup.sh" test
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
  bins=()
  [ -n "${VQ_BIN_BEFORE:-}" ] && bins+=("$VQ_BIN_BEFORE")
  if [ -n "${VQ_BIN_AFTER:-}" ]; then
    bins+=("$VQ_BIN_AFTER")
  else
    build="$top/build-bench"
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" --target velquora >/dev/null
    bins+=("$build/velquora")
  fi
  ns=(unshare --net)
  if [ "$(id -u)" -ne 0 ]; then ns=(unshare --net --map-root-user); fi
  exec "${ns[@]}" env VQ_BENCH_INSIDE=1 bash "$0" "${bins[@]}"
fi
ip link set lo up
node "$here/bench.mjs" "$@"
