#!/usr/bin/env bash
# The receiver's work per small file, as the system counts it: flushes (fsync, fdatasync), opens
# (open, openat, openat2), renames, bytes written to the disk (/proc/PID/io write_bytes) and CPU
# time (/proc/PID/stat), for FILES files of SIZE bytes (default 1,000 x 20 KB) sent over LANES
# connections (default 3, as the page sends). Each binary is measured twice: once under
# `strace -f -c` for the counts, once without it for the CPU time. Three ways are measured:
#   files  the per-file protocol (start, chunk, finish per file), on the binary before (BEFORE=path,
#          optional) and on this one
#   job    one job start, then a put per file, on this one
# A first folder of the same files is sent before each measured one, so the history and the
# receipts are full-sized when it counts. Everything runs inside a private network namespace, on
# the disk of the build folder.
#   bench/receiver/run.sh [files] [size] [lanes]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build="$top/build-bench"
files=${1:-1000}
size=${2:-20480}
lanes=${3:-3}

if [ -z "${VQ_BENCH_INSIDE:-}" ]; then
  "$top/scripts/setup.sh" build
  command -v strace >/dev/null || { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq strace >/dev/null; }
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target velquora >/dev/null
  exec unshare --net env VQ_BENCH_INSIDE=1 bash "$0" "$@"
fi

ip link set lo up
work=$(mktemp -d "$build/receiver-run-XXXXXX")
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# binary mode traced -> one line of per-file figures
measure() {
  local bin=$1 mode=$2 traced=$3 dir="$work/$RANDOM"
  mkdir -p "$dir"
  local cmd=("$bin" -no-open -auto-accept -port 8765 -discovery-port 8766 -config "$dir/config/config.json" -dir "$dir/recv")
  if [ "$traced" = 1 ]; then
    strace -f -c -o "$dir/strace" -e trace=fsync,fdatasync,open,openat,openat2,rename,renameat,renameat2 \
      "${cmd[@]}" >"$dir/log" 2>&1 &
  else
    "${cmd[@]}" >"$dir/log" 2>&1 &
  fi
  pid=$!
  for _ in $(seq 300); do grep -q "(this computer)" "$dir/log" && break; sleep 0.1; done
  grep -q "(this computer)" "$dir/log" || { cat "$dir/log" >&2; exit 1; }
  # The program itself, under strace its child.
  local prog=$pid
  if [ "$traced" = 1 ]; then prog=$(pgrep -P "$pid" | head -1); fi
  python3 "$top/bench/receiver/sender.py" 8765 "$mode" "$files" "$size" "$lanes" warm
  sync
  local w0 c0 w1 c1
  w0=$(awk '/^write_bytes/ {print $2}' "/proc/$prog/io")
  c0=$(awk '{print $14 + $15}' "/proc/$prog/stat")
  python3 "$top/bench/receiver/sender.py" 8765 "$mode" "$files" "$size" "$lanes" measured
  sync
  w1=$(awk '/^write_bytes/ {print $2}' "/proc/$prog/io")
  c1=$(awk '{print $14 + $15}' "/proc/$prog/stat")
  kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""
  local tick
  tick=$(getconf CLK_TCK)
  if [ "$traced" = 1 ]; then
    # strace counted both folders: per file of the two.
    awk -v n=$((2 * files)) '
      $NF ~ /^(fsync|fdatasync)$/ {f += $4} $NF ~ /^(open|openat|openat2)$/ {o += $4}
      $NF ~ /^rename/ {r += $4}
      END {printf "%.2f flushes  %.2f opens  %.2f renames", f / n, o / n, r / n}' "$dir/strace"
  else
    awk -v w=$((w1 - w0)) -v c=$((c1 - c0)) -v n="$files" -v t="$tick" \
      'BEGIN {printf "%.0f bytes written  %.2f ms CPU", w / n, 1000 * c / t / n}'
  fi
  rm -rf "$dir"
}

row() { # label binary mode
  printf '%-28s %s   %s\n' "$1" "$(measure "$2" "$3" 1)" "$(measure "$2" "$3" 0)"
}

echo "per file of $files x $size bytes, $lanes connections:"
if [ -n "${BEFORE:-}" ]; then row "before, per-file protocol" "$BEFORE" files; fi
row "now, per-file protocol" "$build/velquora" files
row "now, job and puts" "$build/velquora" job
