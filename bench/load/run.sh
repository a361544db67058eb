#!/usr/bin/env bash
# Load and scale of a Release build of Velquora, inside a private network namespace:
#   stack    how much stack a connection thread needs on its heaviest paths (painted-stack probe)
#   heads    200 connections that send part of a head and then nothing, from 4 addresses: each is
#            closed at the 15 s head limit while a request from another address is answered
#            promptly, and the thread count returns to its baseline
#   flood    one address opens thousands of connections (mid-head, then kept-alive idle) while
#            another is served: memory and threads at the peak, how many got 503
#   uploads  10 senders x 3 parallel uploads to one receiver; every file compared by SHA-256
#   scale    20 copies in 20 network namespaces on one bridge (10.251.7.0/24): the time until
#            every copy lists all 19 others in /api/peers (two announce periods are 6 s)
#   crowd    30 addresses (10.251.9.2-31 on a veth link) each holding 64 connections and opening
#            a new one for every one closed or refused, first silent ones, then ones stalled in
#            the head, for CROWD_SECONDS (default 30) each; meanwhile every half second the page
#            from this PC (127.0.0.1) and from a new address (10.251.9.40) make one request each:
#            how many were answered 200, their answer times, and peak RSS, threads and descriptors
#   bombs    twelve 1 MiB bodies of nested arrays at once, then one object of 130,000 keys, to
#            /api/text: their statuses and answer times, the RSS they added and the CPU time used
#   holds    one device (10.251.9.2) floods: 40,000 upload starts of distinct paths with
#            auto-accept on, then, with approval needed, 100,000 upload starts and 2,000 texts of
#            20,000 characters; meanwhile every half second the page from this PC asks for
#            /api/pending and a new address (10.251.9.40) for /api/info; after each flood: RSS, descriptors,
#            partial files in the receive folder, and the size and answer time of /api/pending
#   stalled-chunks  14 addresses x 64 connections (10.251.11.2-15 on a veth link), auto-accept on:
#            each starts an upload of its own and sends a 4 MiB chunk that stops after 2 MiB,
#            opening a new one for every one closed or refused, for HOLD_SECONDS (default 30);
#            meanwhile every half second the page from this PC (127.0.0.1) and from a new address
#            (10.251.11.250) make one request each: how many were answered 200, their answer
#            times, and RSS (at start and peak), threads and descriptors
#   unread-replies  the same with 150 addresses x 7 connections asking for a 64 MiB offered file
#            and never reading the reply
#   stalled-bodies  the same with 24 addresses x 42 connections posting a text whose 4 KiB body
#            stops after 2 KiB, and 16 more addresses x 7 (10.251.11.30-45) to take the places kept
#            for newcomers too
#   announces three namespaces on a bridge (10.251.28.0/24): a copy that listens (.1), a device
#            (.3) announcing 10,000 ids round after round, and a PC (.2) started 5 s into the flood:
#            whether and how soon the listening copy lists the PC, how many cards the device has,
#            and the listening copy's RSS
#   names    256 texts, each with a sender name of 1,000,000 characters, with auto-accept on: the
#            RSS they leave and the size of the history file
# Usage: bench/load/run.sh [SCENARIO...] (default: all of them). Not part of the test command.
# FLOOD (default 3000) sets the size of each flood. VQ_BIN runs another build of the program
# (an earlier commit, for a before-and-after figure) instead of this tree's.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build="$top/build-bench"
flood=${FLOOD:-3000}
crowdSeconds=${CROWD_SECONDS:-30}
holdSeconds=${HOLD_SECONDS:-30}
scenarios=${*:-stack heads flood uploads scale crowd bombs holds stalled-chunks unread-replies stalled-bodies announces names}
want() { [[ " $scenarios " == *" $1 "* ]]; }

if [ -z "${VQ_BENCH_INSIDE:-}" ]; then
  "$top/scripts/setup.sh" build
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVQ_BENCH_TOOLS=ON >/dev/null
  cmake --build "$build" --target velquora velquora_stack_probe >/dev/null
  g++ -O2 -std=c++20 -pthread "$top/bench/load/load_client.cpp" -o "$build/load-client"
  exec unshare --net env VQ_BENCH_INSIDE=1 bash "$0" "$@"
fi
vqBin=${VQ_BIN:-$build/velquora}
echo "program: $vqBin"

ip link set lo up
ulimit -n "$(ulimit -Hn)"  # the flood's client holds thousands of sockets
work=$(mktemp -d "$build/load-run-XXXXXX")
client="$build/load-client"
tag="vql$$"
namespaces=()
cleanup() {
  # Only this shell's own children that still run.
  local left
  left=$(jobs -p)
  for p in $left; do kill "$p" 2>/dev/null || true; done
  for p in $left; do wait "$p" 2>/dev/null || true; done
  for n in "${namespaces[@]}"; do ip netns del "$n" 2>/dev/null || true; done
  ip link del "${tag}br" 2>/dev/null || true
  ip link del "${tag}ab" 2>/dev/null || true
  ip link del "${tag}c" 2>/dev/null || true
  ip link del "${tag}e" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# startVq NAME [options...]: starts a copy on port 8765 with its own folders; sets $vq to its PID.
startVq() {
  local name=$1
  shift
  "$vqBin" -no-open -port 8765 -discovery-port 8766 -config "$work/$name/config/config.json" \
    -dir "$work/$name/recv" "$@" >"$work/$name.log" 2>&1 &
  vq=$!
  for _ in $(seq 100); do grep -q "(this computer)" "$work/$name.log" && return 0; sleep 0.1; done
  cat "$work/$name.log"
  exit 1
}
stopVq() { kill "$vq"; wait "$vq" 2>/dev/null || true; }
threads() { awk '/^Threads/ {print $2}' "/proc/$1/status"; }
rssMiB() { awk '/^VmRSS/ {printf "%.1f", $2 / 1024}' "/proc/$1/status"; }
fds() { ls "/proc/$1/fd" 2>/dev/null | wc -l; }
cpuSeconds() { awk -v hz="$(getconf CLK_TCK)" '{printf "%.2f", ($14 + $15) / hz}' "/proc/$1/stat"; }
# sample PID FILE: writes "peak-threads peak-rss-MiB peak-fds" to FILE every 0.1 s until killed.
sample() {
  local t=0 r=0 f=0 nt nr nf
  while kill -0 "$1" 2>/dev/null; do
    nt=$(threads "$1" 2>/dev/null || echo 0); nr=$(awk '/^VmRSS/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0)
    nf=$(fds "$1")
    [ "$nt" -gt "$t" ] && t=$nt
    [ "$nr" -gt "$r" ] && r=$nr
    [ "$nf" -gt "$f" ] && f=$nf
    echo "$t $(awk -v k="$r" 'BEGIN {printf "%.1f", k / 1024}') $f" >"$2"
    sleep 0.1
  done
}
# answers FILE: "n of m answered 200; median and max of all answer times in ms".
answers() {
  sort -n -k2 "$1" | awk '{n++; if ($1 == 200) ok++; t[n] = $2} END {
    printf "%d of %d answered 200; answer time median %.0f ms, max %.0f ms", ok, n, t[int((n + 1) / 2)], t[n]}'
}

if want stack; then
echo "== stack: painted-stack probe of one connection thread (Release build)"
"$build/velquora_stack_probe"
fi

if want heads; then
echo
echo "== heads: 200 slow heads from 127.0.0.2-5 (50 each), a request from 127.0.0.9"
startVq heads
sleep 1
base=$(threads "$vq")
sample "$vq" "$work/heads.peak" &
sampler=$!
heads=()
for a in 2 3 4 5; do "$client" heads 8765 "127.0.0.$a" 50 40 >"$work/heads.$a" & heads+=("$!"); done
sleep 2
read -r status ms < <("$client" get 8765 127.0.0.9)
for p in "${heads[@]}"; do wait "$p"; done
sleep 1
after=$(threads "$vq")
kill "$sampler"; wait "$sampler" 2>/dev/null || true
read -r peak peakRss _ <"$work/heads.peak"
cat "$work/heads."[2-5] | awk '{o += $2; r += $4; c += $6; f += $8; if (NR == 1 || $12 < lo) lo = $12; if ($14 > hi) hi = $14}
  END {printf "slow heads: %d opened, %d refused, %d closed by the server %.2f-%.2f s after opening\n", o, r, c, lo, hi}'
echo "request from another address meanwhile: status $status in $ms ms"
echo "threads: baseline $base, peak $peak, after $after; peak RSS $peakRss MiB"
stopVq
fi

if want flood; then
echo
echo "== flood: $flood connections from 127.0.0.2 while 127.0.0.3 is served"
startVq flood
sleep 1
base=$(threads "$vq"); baseRss=$(rssMiB "$vq")
sample "$vq" "$work/flood.peak" &
sampler=$!
"$client" heads 8765 127.0.0.2 "$flood" 25 >"$work/flood.heads" &
floodPid=$!
sleep 3
read -r status ms < <("$client" get 8765 127.0.0.3)
wait "$floodPid"
read -r peak peakRss _ <"$work/flood.peak"
echo "mid-head flood: $(cat "$work/flood.heads")"
echo "  other address: status $status in $ms ms; threads baseline $base, peak $peak; RSS $baseRss MiB at start, peak $peakRss MiB"
"$client" idle 8765 127.0.0.2 "$flood" 3 >"$work/flood.idle" &
floodPid=$!
sleep 2
read -r status ms < <("$client" get 8765 127.0.0.3)
wait "$floodPid"
kill "$sampler"; wait "$sampler" 2>/dev/null || true
read -r peak peakRss _ <"$work/flood.peak"
echo "idle kept-alive flood: $(cat "$work/flood.idle")"
echo "  other address: status $status in $ms ms; threads peak $peak; RSS peak $peakRss MiB; after $(threads "$vq") threads"
stopVq
fi

if want uploads; then
echo
echo "== uploads: 10 senders x 3 parallel files of 24 MiB to one receiver"
startVq uploads -auto-accept
mkdir -p "$work/src"
"$client" upload 8765 10 3 $((24 << 20)) "$work/src"
intact=0 total=0
for f in "$work/src"/*; do
  total=$((total + 1))
  a=$(sha256sum <"$f"); b=$(sha256sum <"$work/uploads/recv/$(basename "$f")" 2>/dev/null || echo missing)
  [ "$a" = "$b" ] && intact=$((intact + 1))
done
echo "files intact (SHA-256 of sent and received): $intact of $total"
stopVq
fi

if want scale; then
echo
echo "== scale: 20 copies on one bridge, 10.251.7.1-20/24"
ip link add "${tag}br" type bridge
ip link set "${tag}br" up
ip addr add 10.251.7.254/24 dev "${tag}br"
for i in $(seq 20); do
  ns="${tag}n$i"
  ip netns add "$ns"
  namespaces+=("$ns")
  ip link add "${tag}v$i" type veth peer name eth0 netns "$ns"
  ip link set "${tag}v$i" master "${tag}br" up
  ip -n "$ns" link set lo up
  ip -n "$ns" addr add "10.251.7.$i/24" dev eth0
  ip -n "$ns" link set eth0 up
done
for i in $(seq 20); do
  mkdir -p "$work/c$i"
  ip netns exec "${tag}n$i" "$vqBin" -no-open -port 8765 -discovery-port 8766 \
    -config "$work/c$i/config/config.json" -dir "$work/c$i/recv" -name "copy$i" >"$work/c$i.log" 2>&1 &
done
for i in $(seq 20); do
  for _ in $(seq 100); do grep -q "(this computer)" "$work/c$i.log" && break; sleep 0.1; done
done
t0=$(date +%s.%N)
urls=()
for i in $(seq 20); do urls+=("http://10.251.7.$i:8765/api/peers"); done
seen=""
for _ in $(seq 150); do  # at most 30 s
  seen=$(curl -s --max-time 2 "${urls[@]}" | jq -s -c 'map(.peers | length)' 2>/dev/null || true)
  if [ "$(jq 'all(. == 19) and length == 20' <<<"${seen:-[]}")" = true ]; then break; fi
  sleep 0.2
done
t1=$(date +%s.%N)
echo "peers listed by each copy: $seen"
awk -v a="$t0" -v z="$t1" 'BEGIN {printf "time from the last copy up to every copy listing all 19 others: %.2f s (limit 6 s)\n", z - a}'
fi

# Addresses 10.251.9.1-40 on a veth link: devices that are not this PC.
lanUp=""
lan() {
  [ -n "$lanUp" ] && return 0
  ip link add "${tag}c" type veth peer name "${tag}d"
  ip link set "${tag}c" up
  ip link set "${tag}d" up
  for i in $(seq 40); do ip addr add "10.251.9.$i/24" dev "${tag}c"; done
  lanUp=1
}

if want crowd; then
  lan
  for mode in silent heads; do
    echo
    echo "== crowd: 30 addresses x 64 $mode connections that reconnect, for $crowdSeconds s"
    startVq "crowd-$mode"
    sleep 1
    baseRss=$(rssMiB "$vq"); baseFds=$(fds "$vq")
    sample "$vq" "$work/crowd.peak" &
    sampler=$!
    "$client" crowd 8765 10.251.9.1 10.251.9 2 30 64 "$crowdSeconds" "$mode" >"$work/crowd.out" &
    crowdPid=$!
    sleep 3
    : >"$work/crowd.local"; : >"$work/crowd.new"
    while kill -0 "$crowdPid" 2>/dev/null; do
      "$client" get 8765 127.0.0.1 127.0.0.1 >>"$work/crowd.local" || true
      "$client" get 8765 10.251.9.40 10.251.9.1 >>"$work/crowd.new" || true
      sleep 0.5
    done
    wait "$crowdPid"
    kill "$sampler"; wait "$sampler" 2>/dev/null || true
    read -r peak peakRss peakFds <"$work/crowd.peak"
    echo "crowd: $(cat "$work/crowd.out")"
    echo "  page from this PC:    $(answers "$work/crowd.local")"
    echo "  page from a new address: $(answers "$work/crowd.new")"
    echo "  RSS $baseRss MiB at start, peak $peakRss MiB; descriptors $baseFds at start, peak $peakFds; threads peak $peak"
    stopVq
  done
fi

if want bombs; then
  echo
  echo "== bombs: JSON bodies of about 1 MiB to /api/text"
  startVq bombs -auto-accept
  sleep 1
  baseRss=$(rssMiB "$vq"); cpu0=$(cpuSeconds "$vq")
  sample "$vq" "$work/bombs.peak" &
  sampler=$!
  "$client" bomb 8765 nested 12 >"$work/bombs.nested"
  sleep 0.5
  read -r _ peakRss _ <"$work/bombs.peak"
  cpu1=$(cpuSeconds "$vq")
  echo "12 nested-array bodies at once: statuses $(awk '{print $1}' "$work/bombs.nested" | sort | uniq -c |
    awk '{printf "%s%d x %s", (NR > 1 ? ", " : ""), $1, $2}'); slowest answer $(sort -n -k2 "$work/bombs.nested" | tail -1 | awk '{print $2}') ms"
  echo "  RSS $baseRss MiB before, peak $peakRss MiB; CPU $(awk -v a="$cpu0" -v b="$cpu1" 'BEGIN {printf "%.2f", b - a}') s"
  "$client" bomb 8765 keys 1 >"$work/bombs.keys"
  cpu2=$(cpuSeconds "$vq")
  kill "$sampler"; wait "$sampler" 2>/dev/null || true
  read -r _ peakRss2 _ <"$work/bombs.peak"
  echo "one object of 130,000 keys: status $(awk '{print $1}' "$work/bombs.keys") in $(awk '{print $2}' "$work/bombs.keys") ms;" \
    "CPU $(awk -v a="$cpu1" -v b="$cpu2" 'BEGIN {printf "%.2f", b - a}') s; RSS peak $peakRss2 MiB; after $(rssMiB "$vq") MiB"
  stopVq
fi

if want holds; then
  lan
  # flood NAME OPTION N KIND: one device sends N requests of KIND while this PC's page and a new
  # address are timed; then what the program holds.
  flood() {
    local name=$1 option=$2 n=$3 kind=$4
    echo
    echo "== holds: $n $kind from one address ($name)"
    startVq "$name" $option
    sleep 1
    local baseRss baseFds
    baseRss=$(rssMiB "$vq"); baseFds=$(fds "$vq")
    sample "$vq" "$work/holds.peak" &
    local sampler=$!
    "$client" starts 8765 10.251.9.2 "$n" "$kind" >"$work/holds.out" &
    local floodPid=$!
    : >"$work/holds.local"; : >"$work/holds.new"
    while kill -0 "$floodPid" 2>/dev/null; do
      "$client" get 8765 127.0.0.1 127.0.0.1 /api/pending >>"$work/holds.local" || true
      "$client" get 8765 10.251.9.40 10.251.9.1 >>"$work/holds.new" || true
      sleep 0.5
    done
    wait "$floodPid"
    kill "$sampler"; wait "$sampler" 2>/dev/null || true
    local peakRss peakFds
    read -r _ peakRss peakFds <"$work/holds.peak"
    echo "answers: $(cat "$work/holds.out")"
    echo "  this PC's page (/api/pending): $(answers "$work/holds.local")"
    echo "  page from a new address: $(answers "$work/holds.new")"
    echo "  RSS $baseRss MiB at start, peak $peakRss MiB, after $(rssMiB "$vq") MiB;" \
      "descriptors $baseFds at start, peak $peakFds, after $(fds "$vq")"
    echo "  partial files in the receive folder: $(find "$work/$name/recv" -name '*.part' | wc -l)"
    echo "  /api/pending: $(curl -s -o /dev/null -w '%{http_code}, %{size_download} bytes in %{time_total} s' \
      http://127.0.0.1:8765/api/pending)"
    stopVq
  }
  flood holds-starts -auto-accept "${STARTS:-40000}" files
  flood holds-pending-files "" "${PENDING_STARTS:-100000}" files
  flood holds-pending-texts "" "${PENDING_TEXTS:-2000}" texts
fi

# Addresses 10.251.11.1-200, .250 and .251 on a veth link of their own: 150 devices and new ones.
wideUp=""
wideLan() {
  [ -n "$wideUp" ] && return 0
  ip link add "${tag}e" type veth peer name "${tag}f"
  ip link set "${tag}e" up
  ip link set "${tag}f" up
  for i in $(seq 200) 250 251; do ip addr add "10.251.11.$i/24" dev "${tag}e"; done
  wideUp=1
}

# held NAME KIND GROUPS [OPTION...]: devices hold requests of KIND still (load-client hold)
# while this PC's page and a new address are timed. GROUPS: "FIRST:N:PER ...", N addresses from
# 10.251.11.FIRST each holding PER.
held() {
  local name=$1 kind=$2 groups=$3
  shift 3
  wideLan
  echo
  echo "== $name: held requests ($kind) that reconnect, for $holdSeconds s, from$(for g in $groups; do
    IFS=: read -r f n p <<<"$g"; printf ' %d addresses x %d' "$n" "$p"; done)"
  startVq "$name" "$@"
  sleep 1
  local baseRss baseFds baseThreads heldRss=0 heldThreads=0
  baseRss=$(rssMiB "$vq"); baseFds=$(fds "$vq"); baseThreads=$(threads "$vq")
  sample "$vq" "$work/held.peak" &
  local sampler=$!
  local floods=() i=0
  for g in $groups; do
    IFS=: read -r f n p <<<"$g"
    "$client" hold 8765 10.251.11.1 10.251.11 "$f" "$n" "$p" "$holdSeconds" "$kind" >"$work/held.out.$i" \
      2>"$work/held.ready.$i" &
    floods+=("$!")
    # Each group stands before the next comes, so the places fill in that order.
    for _ in $(seq 600); do grep -q ready "$work/held.ready.$i" && break; sleep 0.1; done
    i=$((i + 1))
  done
  echo "flood standing: $(cat "$work/held.ready."* | tr '\n' ' ')"
  # A device that has just arrived and asks again at once after each refusal, as a person
  # reloading would: the time until it is first answered 200.
  local t0 tries=0 status=0
  t0=$(date +%s.%N)
  while [ "$status" != 200 ] && [ "$tries" -lt 2000 ]; do
    read -r status _ < <("$client" get 8765 10.251.11.251 10.251.11.1 || true)
    tries=$((tries + 1))
  done
  local firstAnswer
  firstAnswer=$(awk -v a="$t0" -v z="$(date +%s.%N)" -v n="$tries" -v s="$status" \
    'BEGIN {printf "status %s after %.2f s and %d requests", s, z - a, n}')
  : >"$work/held.local"; : >"$work/held.new"
  local round=0
  while kill -0 "${floods[0]}" 2>/dev/null; do
    "$client" get 8765 127.0.0.1 127.0.0.1 >>"$work/held.local" || true
    "$client" get 8765 10.251.11.250 10.251.11.1 >>"$work/held.new" || true
    # What the program holds half-way through.
    round=$((round + 1))
    if [ "$round" -eq "$holdSeconds" ]; then heldRss=$(rssMiB "$vq"); heldThreads=$(threads "$vq"); fi
    sleep 0.5
  done
  for p in "${floods[@]}"; do wait "$p"; done
  kill "$sampler"; wait "$sampler" 2>/dev/null || true
  local peak peakRss peakFds
  read -r peak peakRss peakFds <"$work/held.peak"
  echo "flood: $(cat "$work/held.out."* | tr '\n' ';')"
  echo "  page from this PC:       $(answers "$work/held.local")"
  echo "  page from a new address: $(answers "$work/held.new")"
  echo "  a new address asking again at once: $firstAnswer"
  echo "  RSS $baseRss MiB at start, peak $peakRss MiB, $heldRss MiB half-way; threads $baseThreads at start," \
    "peak $peak, $heldThreads half-way; descriptors $baseFds at start, peak $peakFds"
  stopVq
  rm -f "$work/held."*
}

if want stalled-chunks; then held stalled-chunks chunk "2:14:64" -auto-accept; fi
if want unread-replies; then
  truncate -s 64M "$work/offer.bin"
  held unread-replies reply "2:150:7" "$work/offer.bin"
fi
# 24 addresses holding 42 each take all but the places kept for newcomers; 16 more holding 7
# each take those too.
if want stalled-bodies; then held stalled-bodies body "2:24:42 30:16:7"; fi
if want announces; then
  echo
  echo "== announces: 10,000 ids from 10.251.28.3 while a PC starts at 10.251.28.2; listening at 10.251.28.1"
  ip link add "${tag}ab" type bridge
  ip link set "${tag}ab" up
  ip addr add 10.251.28.254/24 dev "${tag}ab"
  for i in 1 2 3; do
    ns="${tag}a$i"
    ip netns add "$ns"
    namespaces+=("$ns")
    ip link add "${tag}w$i" type veth peer name eth0 netns "$ns"
    ip link set "${tag}w$i" master "${tag}ab" up
    ip -n "$ns" link set lo up
    ip -n "$ns" addr add "10.251.28.$i/24" dev eth0
    ip -n "$ns" link set eth0 up
  done
  # inNs N NAME: a copy in namespace N on the default ports, its PID in $vq.
  inNs() {
    mkdir -p "$work/$2"
    ip netns exec "${tag}a$1" "$vqBin" -no-open -port 8765 -discovery-port 8766 -config "$work/$2/config/config.json" \
      -dir "$work/$2/recv" -name "$2" >"$work/$2.log" 2>&1 &
    vq=$!
    for _ in $(seq 100); do grep -q "(this computer)" "$work/$2.log" && return 0; sleep 0.1; done
    cat "$work/$2.log"
    exit 1
  }
  peersAt() { curl -s --max-time 2 http://10.251.28.1:8765/api/peers; }
  inNs 1 Listener
  listener=$vq
  sleep 1
  baseRss=$(rssMiB "$listener")
  cpu0=$(cpuSeconds "$listener")
  sample "$listener" "$work/announces.peak" &
  sampler=$!
  ip netns exec "${tag}a3" "$client" announces 8766 10.251.28.3 10.251.28.1 10000 "${ANNOUNCE_SECONDS:-40}" \
    >"$work/announces.out" &
  floodPid=$!
  sleep 5
  echo "cards after 5 s of flood: $(peersAt | jq '.peers | length')"
  inNs 2 RealPC
  t0=$(date +%s.%N)
  listed=""
  for _ in $(seq 150); do  # at most 30 s
    if [ "$(peersAt | jq '[.peers[] | select(.name == "RealPC")] | length')" = 1 ]; then listed=$(date +%s.%N); break; fi
    sleep 0.2
  done
  if [ -n "$listed" ]; then
    awk -v a="$t0" -v z="$listed" 'BEGIN {printf "the PC started during the flood is listed %.2f s after its start\n", z - a}'
  else
    echo "the PC started during the flood is not listed 30 s after its start"
  fi
  reply=$(peersAt)
  echo "cards: $(jq '.peers | length' <<<"$reply") in all, $(jq '[.peers[] | select(.ip == "10.251.28.3")] | length' <<<"$reply") of the device;" \
    "/api/peers is $(wc -c <<<"$reply") bytes"
  wait "$floodPid"
  kill "$sampler"; wait "$sampler" 2>/dev/null || true
  read -r _ peakRss _ <"$work/announces.peak"
  echo "device: $(cat "$work/announces.out")"
  echo "listening copy: RSS $baseRss MiB before the flood, peak $peakRss MiB, after $(rssMiB "$listener") MiB;" \
    "CPU $(awk -v a="$cpu0" -v b="$(cpuSeconds "$listener")" 'BEGIN {printf "%.1f", b - a}') s during the flood"
  kill "$vq" "$listener"; wait "$vq" "$listener" 2>/dev/null || true
fi

if want names; then
  echo
  echo "== names: 256 texts with 1,000,000-character sender names, auto-accept on"
  startVq names -auto-accept
  sleep 1
  baseRss=$(rssMiB "$vq")
  echo "answers: $("$client" starts 8765 127.0.0.2 256 names)"
  sleep 1
  echo "RSS $baseRss MiB before, $(rssMiB "$vq") MiB after; history file $(stat -c %s "$work/names/config/history.json") bytes"
  stopVq
fi
