#!/usr/bin/env bash
# Encrypted connections against plain HTTP, the same program in the same run: uploads (the
# upload protocol, 1 GiB per stream in 4 MiB chunks) and downloads (an offered 1 GiB file, from
# the page cache) with 1 and 3 streams, plain and over TLS, interleaved, ROUNDS rounds (default 3),
# medians and TLS/plain ratios paired per round; then COUNT (default 300) new connections one after
# another, each one request, plain and over TLS (a full TLS 1.3 handshake each, X25519 and the
# program's ECDSA P-256 certificate): the time of one, and the server's CPU for one; and the
# server's peak resident memory. Everything runs inside a private network namespace.
# VELQUORA=path measures that binary instead of the one built here (a build from before a change).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build="$top/build-bench"
rounds=${ROUNDS:-3}
count=${COUNT:-300}

if [ -z "${VQ_BENCH_INSIDE:-}" ]; then
  "$top/scripts/setup.sh" build
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target velquora >/dev/null
  g++ -O2 -std=c++20 -pthread "$top/bench/tls/client.cpp" -o "$build/tls-client" -lssl -lcrypto
  exec unshare --net env VQ_BENCH_INSIDE=1 bash "$0" "$@"
fi

ip link set lo up
work=$(mktemp -d "$build/tls-run-XXXXXX")
client="$build/tls-client"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/recv"
head -c 1073741824 /dev/urandom >"$work/offer.bin"
HOME="$work" XDG_CONFIG_HOME="$work/cfg" "${VELQUORA:-$build/velquora}" -no-open -auto-accept -https -port 8765 \
  -discovery-port 8766 -dir "$work/recv" "$work/offer.bin" >"$work/velquora.log" 2>&1 &
vq=$!
pids+=("$vq")
for _ in $(seq 100); do grep -q "(this computer)" "$work/velquora.log" && break; sleep 0.1; done
grep -q "(this computer)" "$work/velquora.log" || { cat "$work/velquora.log"; exit 1; }
rssStart=$(awk '/VmRSS/ {print $2}' "/proc/$vq/status")
cat "$work/offer.bin" >/dev/null  # into the page cache

tick=$(getconf CLK_TCK)
cpuTicks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
mbps() { awk '{printf "%.1f", $1 / $2 / 1e6}'; }
declare -A series
add() { series[$1]+="$2 "; }
median() { tr ' ' '\n' <<<"${series[$1]}" | grep . | sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
# One run: its rate, and the server's CPU seconds per GiB moved.
run() { # mode streams tls tag
  local c0 c1 out
  c0=$(cpuTicks "$vq")
  out=$("$client" "$1" 8765 "$2" "$3" "${4:-x}")
  c1=$(cpuTicks "$vq")
  rm -rf "$work"/recv/*
  awk -v hz="$tick" -v c=$((c1 - c0)) '{printf "%.1f %.3f\n", $1 / $2 / 1e6, c / hz / ($1 / 1073741824)}' <<<"$out"
}

run upload 3 1 warm >/dev/null; run upload 3 0 warm >/dev/null; run download 3 1 >/dev/null; run download 3 0 >/dev/null

for round in $(seq "$rounds"); do
  for s in 1 3; do
    for mode in upload download; do
      if [ $(((round + s) % 2)) -eq 1 ]; then
        tls=$(run "$mode" "$s" 1 "t$round"); plain=$(run "$mode" "$s" 0 "p$round")
      else
        plain=$(run "$mode" "$s" 0 "p$round"); tls=$(run "$mode" "$s" 1 "t$round")
      fi
      read -r t tcpu <<<"$tls"
      read -r p pcpu <<<"$plain"
      add "$mode$s.tls" "$t"; add "$mode$s.plain" "$p"; add "$mode$s.tcpu" "$tcpu"; add "$mode$s.pcpu" "$pcpu"
      add "$mode$s.ratio" "$(awk -v a="$t" -v b="$p" 'BEGIN {printf "%.3f", a / b}')"
      echo "round $round, $mode, $s stream(s): TLS $t MB/s ($tcpu CPU-s/GiB), plain $p MB/s ($pcpu CPU-s/GiB)"
    done
  done
done

connects() { # tls: "<ms per connection> <server CPU ms per connection>"
  local c0 c1 out
  c0=$(cpuTicks "$vq")
  out=$("$client" connect 8765 "$count" "$1")
  c1=$(cpuTicks "$vq")
  awk -v hz="$tick" -v c=$((c1 - c0)) '{printf "%.3f %.3f\n", $2 / $1 * 1000, c / hz / $1 * 1000}' <<<"$out"
}
connects 1 >/dev/null
for round in $(seq "$rounds"); do
  read -r tms tcpu <<<"$(connects 1)"
  read -r pms pcpu <<<"$(connects 0)"
  add conn.tms "$tms"; add conn.tcpu "$tcpu"; add conn.pms "$pms"; add conn.pcpu "$pcpu"
  echo "round $round, $count new connections: TLS $tms ms and $tcpu server CPU-ms each, plain $pms ms and $pcpu CPU-ms"
done

rssPeak=$(awk '/VmHWM/ {print $2}' "/proc/$vq/status")
echo
echo "TLS benchmark over loopback (TLS 1.3, TLS_AES_128_GCM_SHA256), medians of $rounds rounds (ratios paired per round)"
for mode in upload download; do
  for s in 1 3; do
    printf '%s, %d stream(s): TLS %s MB/s, plain %s MB/s, TLS/plain %s; server CPU %s s/GiB over TLS, %s plain\n' \
      "$mode" "$s" "$(median "$mode$s.tls")" "$(median "$mode$s.plain")" "$(median "$mode$s.ratio")" \
      "$(median "$mode$s.tcpu")" "$(median "$mode$s.pcpu")"
  done
done
printf 'a new connection with one request: TLS %s ms (server CPU %s ms), plain %s ms (server CPU %s ms)\n' \
  "$(median conn.tms)" "$(median conn.tcpu)" "$(median conn.pms)" "$(median conn.pcpu)"
printf 'velquora resident memory: %.1f MiB after start, %.1f MiB peak\n' \
  "$(awk -v k="$rssStart" 'BEGIN {print k / 1024}')" "$(awk -v k="$rssPeak" 'BEGIN {print k / 1024}')"
