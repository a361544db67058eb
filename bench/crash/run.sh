#!/usr/bin/env bash
# Crash safety over a long run: three senders upload UPLOADS files (default 100) of random sizes
# while the receiving program is SIGKILLed at random moments for at most SECONDS (default 120)
# and started again on the same folders and port, until every upload has finished. After each
# kill the settings and history files must parse and hold what was confirmed; at the end every
# file in the receive folder must be some upload's, whole, and no partial file may be left.
#   bench/crash/run.sh [uploads] [seconds]
# KILLS (default: half the uploads) bounds the kills, RATE (MiB/s per sender, default 2, 0 for
# no pacing) spreads the uploads over the kills, SEED repeats a run, KEEP=1 keeps the folder.
# Everything runs inside a private network namespace.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build="$top/build-bench"
uploads=${1:-100}
seconds=${2:-120}

if [ -z "${VQ_BENCH_INSIDE:-}" ]; then
  "$top/scripts/setup.sh" build
  if ! command -v python3 >/dev/null; then
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq python3 >/dev/null
  fi
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target velquora >/dev/null
  exec unshare --net env VQ_BENCH_INSIDE=1 bash "$0" "$@"
fi

ip link set lo up
work=$(mktemp -d "$build/crash-run-XXXXXX")
runner=""
cleanup() {
  status=$?
  trap - EXIT INT TERM
  if [ -n "$runner" ]; then
    kill "$runner" 2>/dev/null || true
    wait "$runner" 2>/dev/null || true
  fi
  # The runner stops the program itself; should it have died first, the program's PID is on file.
  if [ -f "$work/velquora.pid" ]; then kill -KILL "$(cat "$work/velquora.pid")" 2>/dev/null || true; fi
  if [ "$status" -ne 0 ] || [ -n "${KEEP:-}" ]; then
    echo "run folder kept for inspection: $work"
  else
    rm -rf "$work"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The checks first show that they see planted faults; then the run.
python3 -B "$top/bench/crash/checks_selftest.py"
python3 -B "$top/bench/crash/crash_run.py" --binary "$build/velquora" --work "$work" \
  --uploads "$uploads" --seconds "$seconds" --kills "${KILLS:-0}" --seed "${SEED:-0}" --rate "${RATE:-2}" &
runner=$!
status=0
wait "$runner" || status=$?
runner=""
exit "$status"
