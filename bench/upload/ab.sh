#!/usr/bin/env bash
# Upload throughput of two velquora binaries back to back, to price one change (such as the
# flush of a finished file): bench/upload's client sends 1 GiB per stream in 4 MiB chunks,
# 1 and 3 streams, the two binaries in turns whose order alternates round by round. Prints
# each round and the medians of the paired ratios A/B and of each binary's CPU time per GiB.
# Everything runs inside a private network namespace.
#   bench/upload/ab.sh BINARY_A BINARY_B [ROUNDS]
# MODE=verified sends as a verifying page does (bench/upload/client.cpp).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
a=$(realpath "$1"); b=$(realpath "$2"); rounds=${3:-5}
client="$top/build-bench/upload-client"

if [ -z "${VQ_BENCH_INSIDE:-}" ]; then
  mkdir -p "$top/build-bench"
  [ "$client" -nt "$top/bench/upload/client.cpp" ] || g++ -O2 -std=c++20 -pthread "$top/bench/upload/client.cpp" -o "$client" -lcrypto
  exec unshare --net env VQ_BENCH_INSIDE=1 bash "$0" "$@"
fi

ip link set lo up
work=$(mktemp -d "$top/build-bench/ab-run-XXXXXX")
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

runOne() { # binary streams -> "MB/s CPU-s/GiB"
  "$1" -no-open -auto-accept -port 8765 -discovery-port 8766 \
    -config "$work/config/config.json" -dir "$work/recv" >"$work/log" 2>&1 &
  pid=$!
  for _ in $(seq 300); do grep -q "(this computer)" "$work/log" && break; sleep 0.1; done
  grep -q "(this computer)" "$work/log" || { cat "$work/log" >&2; exit 1; }
  local out c0 c1
  c0=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  out=$("$client" "${MODE:-ours}" 8765 "$2" "r$RANDOM")
  c1=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""
  # The written bytes reach the disk before the next run, outside its timing.
  rm -rf "$work/recv" "$work/config"; sync
  awk -v t=$((c1 - c0)) -v hz="$(getconf CLK_TCK)" -v g="$2" '{printf "%.1f %.3f", $1 / $2 / 1e6, t / hz / g}' <<<"$out"
}
median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

declare -A ratios cpuA cpuB
for r in $(seq "$rounds"); do
  for s in 1 3; do
    if [ $((r % 2)) -eq 1 ]; then x=$(runOne "$a" "$s"); y=$(runOne "$b" "$s"); else y=$(runOne "$b" "$s"); x=$(runOne "$a" "$s"); fi
    read -r xr xc <<<"$x"
    read -r yr yc <<<"$y"
    q=$(awk -v x="$xr" -v y="$yr" 'BEGIN {printf "%.3f", x / y}')
    ratios[$s]+="$q "
    cpuA[$s]+="$xc "
    cpuB[$s]+="$yc "
    echo "round $r, $s stream(s): A $xr MB/s, B $yr MB/s, A/B $q, CPU A $xc B $yc s/GiB, load $(cut -d' ' -f1 /proc/loadavg)"
  done
done
for s in 1 3; do
  printf '%d stream(s): median A/B %s over %d rounds; CPU A %s s/GiB, B %s s/GiB\n' "$s" \
    "$(median "${ratios[$s]}")" "$rounds" "$(median "${cpuA[$s]}")" "$(median "${cpuB[$s]}")"
done
