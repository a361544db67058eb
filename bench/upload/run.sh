#!/usr/bin/env bash
# Upload throughput of Velquora against references measured in the same run, on the same disk:
#   verified  Velquora again, the sender giving every chunk's Content-Digest, the file's
#          Repr-Digest and a job key, as the page does (its digests made before the clock starts)
#   nginx  Debian's nginx receiving the same 4 MiB bodies into files (DAV PUT, 256 KiB body buffer)
#   durable  the same bytes made durable without a network: 1 GiB per stream in 256 KiB writes
#          and one fsync; Velquora flushes every file before it takes its name, so this is the
#          pace it is measured against (ours/durable); nginx does not flush, its ratio is shown
#          for information
#   dd     the page-cache write limit: 1 GiB in 256 KiB writes per stream, not flushed
#   sink   the loopback limit: the same bytes into a raw TCP sink
#   sha256 the digest limit: one SHA-256 of 1 GiB per stream from memory, each on a core of its
#          own. A file's digest is one chain of blocks that no second core can share, and the
#          receiver keeps it for every file (with digests or without), so one upload can at
#          best keep this pace (ours/sha256); where it is below the durable write, no receive
#          path that keeps the digest reaches the durable write's pace
# Each stream sends 1 GiB: start, 256 chunks of 4 MiB at explicit offsets on one keep-alive
# connection, finish; "verified" adds the digests and the key, so verified/ours is what checking
# every byte costs. One stream and three parallel streams, interleaved, ROUNDS rounds
# (default 5); medians are printed. Everything runs inside a private network namespace.
# VELQUORA=path measures that binary instead of the one built here (a build from before a change).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build="$top/build-bench"
rounds=${ROUNDS:-5}

if [ -z "${VQ_BENCH_INSIDE:-}" ]; then
  "$top/scripts/setup.sh" build
  if ! command -v nginx >/dev/null || ! nginx -V 2>&1 | grep -q http_dav_module; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq nginx >/dev/null
  fi
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target velquora >/dev/null
  g++ -O2 -std=c++20 -pthread "$top/bench/upload/client.cpp" -o "$build/upload-client" -lcrypto
  exec unshare --net env VQ_BENCH_INSIDE=1 bash "$0" "$@"
fi

ip link set lo up
work=$(mktemp -d "$build/upload-run-XXXXXX")
client="$build/upload-client"
velquora=${VELQUORA:-$build/velquora}
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/recv" "$work/nginx/root" "$work/nginx/tmp" "$work/nginx/logs" "$work/dd" "$work/durable"

# Velquora, approving every upload, on its default port (the namespace is ours alone).
"$velquora" -no-open -auto-accept -port 8765 -discovery-port 8766 \
  -config "$work/config/config.json" -dir "$work/recv" >"$work/velquora.log" 2>&1 &
vq=$!
pids+=("$vq")
for _ in $(seq 100); do grep -q "(this computer)" "$work/velquora.log" && break; sleep 0.1; done
grep -q "(this computer)" "$work/velquora.log" || { cat "$work/velquora.log"; exit 1; }
rssStart=$(awk '/VmRSS/ {print $2}' "/proc/$vq/status")

cat >"$work/nginx/nginx.conf" <<CONF
user root;
worker_processes auto;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $work/nginx/tmp;
  client_body_buffer_size 256k;
  client_max_body_size 0;
  server {
    listen 127.0.0.1:8080;
    root $work/nginx/root;
    location / { dav_methods PUT; create_full_put_path on; }
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
pids+=("$!")

"$client" sink 9000 &
pids+=("$!")
sleep 0.5

tick=$(getconf CLK_TCK)
cpuTicks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
mbps() { awk '{printf "%.1f", $1 / $2 / 1e6}'; }
settle() { rm -rf "$@"; sync; }

declare -A series
add() { series[$1]+="$2 "; }
median() { tr ' ' '\n' <<<"${series[$1]}" | grep . | sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

runOurs() { # streams tag [mode]
  local c0 c1 out
  c0=$(cpuTicks "$vq")
  out=$("$client" "${3:-ours}" 8765 "$1" "$2")
  c1=$(cpuTicks "$vq")
  settle "$work"/recv/*
  echo "$out $((c1 - c0))"
}
runNginx() { "$client" put 8080 "$1" "$2"; settle "$work"/nginx/root/*; }
runDd() { # streams: 1 GiB in 256 KiB writes per stream, at once
  local t0 t1 dds=()
  t0=$(date +%s.%N)
  for i in $(seq "$1"); do
    dd if=/dev/zero of="$work/dd/$i" bs=256k count=4096 status=none &
    dds+=("$!")
  done
  wait "${dds[@]}"
  t1=$(date +%s.%N)
  settle "$work"/dd/*
  awk -v b=$(($1 * 1073741824)) -v a="$t0" -v z="$t1" 'BEGIN {printf "%d %.6f\n", b, z - a}'
}
runSink() { "$client" send 9000 "$1"; }
runDurable() { "$client" durable "$work/durable" "$1" "$2"; settle "$work"/durable/*; }
runHash() { "$client" hash 0 "$1"; }

# One unmeasured pass first: the first writes of a run pay for memory the later ones reuse.
runOurs 3 warm >/dev/null; runOurs 3 warmv verified >/dev/null; runNginx 3 warm >/dev/null; runDd 3 >/dev/null
runSink 3 >/dev/null; runDurable 3 warm >/dev/null
load0=$(cut -d' ' -f1-3 /proc/loadavg)

for round in $(seq "$rounds"); do
  for s in 1 3; do
    # The order turns round by round, so no program always follows the same one.
    if [ $((round % 2)) -eq 1 ]; then
      ours=$(runOurs "$s" "r$round"); verified=$(runOurs "$s" "v$round" verified); nginxRun=$(runNginx "$s" "r$round")
      durableRun=$(runDurable "$s" "r$round"); ddRun=$(runDd "$s"); sinkRun=$(runSink "$s"); hashRun=$(runHash "$s")
    else
      hashRun=$(runHash "$s"); sinkRun=$(runSink "$s"); ddRun=$(runDd "$s"); durableRun=$(runDurable "$s" "r$round"); nginxRun=$(runNginx "$s" "r$round")
      verified=$(runOurs "$s" "v$round" verified); ours=$(runOurs "$s" "r$round")
    fi
    o=$(mbps <<<"$ours"); v=$(mbps <<<"$verified"); n=$(mbps <<<"$nginxRun"); d=$(mbps <<<"$ddRun"); k=$(mbps <<<"$sinkRun")
    w=$(mbps <<<"$durableRun"); h=$(mbps <<<"$hashRun")
    cpu=$(awk -v hz="$tick" -v g="$s" '{printf "%.3f", $3 / hz / g}' <<<"$ours")
    vcpu=$(awk -v hz="$tick" -v g="$s" '{printf "%.3f", $3 / hz / g}' <<<"$verified")
    add "ours$s" "$o"; add "ver$s" "$v"; add "nginx$s" "$n"; add "dd$s" "$d"; add "sink$s" "$k"
    add "durable$s" "$w"; add "hash$s" "$h"
    add "rh$s" "$(awk -v a="$o" -v b="$h" 'BEGIN {printf "%.3f", a / b}')"
    add "rvh$s" "$(awk -v a="$v" -v b="$h" 'BEGIN {printf "%.3f", a / b}')"
    add "rw$s" "$(awk -v a="$o" -v b="$w" 'BEGIN {printf "%.3f", a / b}')"
    add "rvw$s" "$(awk -v a="$v" -v b="$w" 'BEGIN {printf "%.3f", a / b}')"
    add "cpu$s" "$cpu"; add "vcpu$s" "$vcpu"
    add "rv$s" "$(awk -v a="$v" -v b="$o" 'BEGIN {printf "%.3f", a / b}')"
    add "rn$s" "$(awk -v a="$o" -v b="$n" 'BEGIN {printf "%.3f", a / b}')"
    add "rvn$s" "$(awk -v a="$v" -v b="$n" 'BEGIN {printf "%.3f", a / b}')"
    add "rd$s" "$(awk -v a="$o" -v b="$d" 'BEGIN {printf "%.3f", a / b}')"
    add "rk$s" "$(awk -v a="$o" -v b="$k" 'BEGIN {printf "%.3f", a / b}')"
    echo "round $round, $s stream(s): ours $o MB/s, verified $v MB/s, durable $w MB/s, nginx $n MB/s, dd $d MB/s," \
      "sink $k MB/s, sha256 $h MB/s, server CPU $cpu s/GiB (verified $vcpu), load $(cut -d' ' -f1 /proc/loadavg)"
  done
done

rssPeak=$(awk '/VmHWM/ {print $2}' "/proc/$vq/status")
echo
echo "upload benchmark: 1 GiB per stream in 4 MiB chunks over loopback, medians of $rounds rounds (ratios paired per round)"
echo "load average: $load0 before the rounds, $(cut -d' ' -f1-3 /proc/loadavg) after them"
for s in 1 3; do
  printf '%d stream(s): ours %s MB/s, verified %s MB/s, durable write %s MB/s, nginx %s MB/s, dd %s MB/s, sink %s MB/s, sha256 %s MB/s\n' \
    "$s" "$(median ours$s)" "$(median ver$s)" "$(median durable$s)" "$(median nginx$s)" "$(median dd$s)" "$(median sink$s)" \
    "$(median hash$s)"
  printf '%d stream(s): verified/durable-write %s, ours/durable-write %s\n' "$s" "$(median rvw$s)" "$(median rw$s)"
  printf '%d stream(s): verified/sha256 %s, ours/sha256 %s (the digest limit)\n' "$s" "$(median rvh$s)" "$(median rh$s)"
  printf '%d stream(s): verified/ours %s, ours/nginx %s, verified/nginx %s, ours/dd %s, ours/sink %s\n' "$s" \
    "$(median rv$s)" "$(median rn$s)" "$(median rvn$s)" "$(median rd$s)" "$(median rk$s)"
  printf '%d stream(s): server CPU %s s/GiB, verified %s s/GiB\n' "$s" "$(median cpu$s)" "$(median vcpu$s)"
done
printf 'velquora resident memory: %.1f MiB after start, %.1f MiB peak\n' \
  "$(awk -v k="$rssStart" 'BEGIN {print k / 1024}')" "$(awk -v k="$rssPeak" 'BEGIN {print k / 1024}')"
