#!/usr/bin/env bash
# Folders as a user sends them, against the same files PUT to nginx from the same browser. Two
# private network namespaces stand for two devices of a LAN: "the PC" (10.251.90.1) runs a
# Release build of Velquora with -auto-accept and Debian's nginx, "the phone" (10.251.90.2) runs
# Debian's Chromium driven by playwright-core. In one run, round after round, for each folder:
#   ours       Chromium opens the PC's page at its LAN address (a visitor's page, which chooses
#              the PC that served it), and the folder is picked through the page's folder input
#              (one file through its file input)
#   reference  the same files picked on a small page served by nginx on the same PC, which PUTs
#              each file to nginx (DAV PUT, written to a folder on the same disk), three requests
#              in flight
# Each is timed from the pick to the last file taking its name in the receiving folder (the
# files' change times, so a poll's period adds nothing), and every file is compared by size and
# SHA-256. Printed: medians of the rounds, ours/reference paired per round, the receivers' and
# Chromium's processor time per file, the pace of each tenth of a folder, the page's peak JS
# heap and DOM nodes, and the round trip between the devices under load (ping meanwhile).
#
# Usage: bench/folders/run.sh [KIND[:ROUNDS]...], KIND = COUNTxSIZE with k = 10^3 bytes,
# m = 10^6 bytes, g = 2^30 bytes (default: 100x20k 1000x20k 5000x20k 200x5m 1x2g).
# Environment:
#   ROUNDS    rounds per kind where the kind gives none (default 3)
#   DELAY_MS  delay added to each direction of the link: the two devices are then joined
#             through vde_switch and wirefilter instead of a plain veth pair. wirefilter keeps
#             whole milliseconds, so 2.5 is 2 ms one way and 3 ms the other: 5 ms added to the
#             round trip (5.4 to 5.7 ms measured idle here, the hub's own time included;
#             the hub and wirefilter carry 110 to 135 MB/s, which bounds the large folders)
#   CAP_S     longest run of one side (default 900 s): a run still going then counts as the
#             files that had arrived, marked "capped"
#   WARMUP_FILES  20 KB files sent once each way before the rounds, unmeasured (default 1000)
#   VQ_BIN    the program to measure (a build of an earlier commit, for a before-and-after
#             figure) instead of this tree's Release build
# Not part of the test command.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build="$top/build-bench"

need=()
# nginx-core is the build of nginx with the DAV module (PUT); vde-switch and vde-wirefilter make
# the delayed link, since this kernel has no netem.
for p in nginx-core vde-switch vde-wirefilter iputils-ping; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
command -v chromium >/dev/null || need+=(chromium)
command -v node >/dev/null || need+=(nodejs npm)
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo=sudo; fi
  echo "Installing: ${need[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${need[@]}" >&2
fi
if [ -z "${VQ_BIN:-}" ]; then
  "$top/scripts/setup.sh" build >&2
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target velquora >&2
fi
# The browser tests pin playwright-core; the benchmark drives Chromium with the same copy.
(cd "$top/tests/browser" && npm ci --no-audit --no-fund --loglevel=error >&2)
vqBin=$(realpath "${VQ_BIN:-$build/velquora}")
echo "program: $vqBin"

tag="vqf$$"
pcNs="${tag}pc" phoneNs="${tag}ph" linkNs="${tag}ln"
pcAddr=10.251.90.1 phoneAddr=10.251.90.2
lr="" rl=""
work=$(mktemp -d "${TMPDIR:-/tmp}/vq-folders-XXXXXX")
namespaces=()
# stopPid PID: TERM, then KILL if it is still there after 5 s.
stopPid() {
  kill "$1" 2>/dev/null || return 0
  for _ in $(seq 50); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
  kill -KILL "$1" 2>/dev/null || true
}
cleanup() {
  # wirefilter runs in a session of its own, led by the shell that wrote its PID.
  if [ -s "$work/wirefilter.pid" ]; then
    pg=$(cat "$work/wirefilter.pid")
    kill -- "-$pg" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 -- "-$pg" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$pg" 2>/dev/null || true
  fi
  if [ -s "$work/vde_switch.pid" ]; then stopPid "$(cat "$work/vde_switch.pid")"; fi
  for n in "${namespaces[@]}"; do ip netns del "$n" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

for n in "$pcNs" "$phoneNs"; do
  ip netns add "$n"
  namespaces+=("$n")
  ip -n "$n" link set lo up
done
if [ -z "${DELAY_MS:-}" ]; then
  ip link add eth0 netns "$pcNs" type veth peer name eth0 netns "$phoneNs"
else
  # Both devices hang on bridges of a third namespace, the LAN; between the two bridges every
  # frame passes a hub (vde_switch, on tap A) and wirefilter (to tap B), which delays both
  # directions. This kernel has no netem.
  ip netns add "$linkNs"
  namespaces+=("$linkNs")
  ip -n "$linkNs" link set lo up
  ip link add eth0 netns "$pcNs" type veth peer name pc netns "$linkNs"
  ip link add eth0 netns "$phoneNs" type veth peer name phone netns "$linkNs"
  ip -n "$linkNs" link add brpc type bridge
  ip -n "$linkNs" link add brlan type bridge
  ip -n "$linkNs" tuntap add tapa mode tap
  ip -n "$linkNs" tuntap add tapb mode tap
  ip -n "$linkNs" link set pc master brpc
  ip -n "$linkNs" link set tapa master brpc
  ip -n "$linkNs" link set phone master brlan
  ip -n "$linkNs" link set tapb master brlan
  for d in brpc brlan pc phone tapa tapb; do ip -n "$linkNs" link set "$d" up; done
  ip netns exec "$linkNs" vde_switch --daemon --hub --tap tapa --sock "$work/vde" \
    --pidfile "$work/vde_switch.pid" </dev/null >"$work/vde_switch.log" 2>&1
  for _ in $(seq 50); do [ -S "$work/vde/ctl" ] && break; sleep 0.1; done
  # wirefilter keeps whole milliseconds of a delay (-d 2.8 measured as -d 2: 4.6 ms idle round
  # trip), so a half goes to one direction.
  read -r lr rl < <(awk -v d="$DELAY_MS" 'BEGIN {t = int(2 * d + 0.5); printf "%d %d\n", int(t / 2), t - int(t / 2)}')
  # shellcheck disable=SC2016  # expanded by the inner shell
  ip netns exec "$linkNs" setsid -f sh -c 'echo $$ >"$1"; sleep infinity | wirefilter -v "$2":tap://tapb -d "LR$3" -d "RL$4"' \
    sh "$work/wirefilter.pid" "$work/vde" "$lr" "$rl" </dev/null >"$work/wirefilter.log" 2>&1
  for _ in $(seq 50); do [ -s "$work/wirefilter.pid" ] && break; sleep 0.1; done
fi
ip -n "$pcNs" addr add "$pcAddr/24" dev eth0
ip -n "$phoneNs" addr add "$phoneAddr/24" dev eth0
ip -n "$pcNs" link set eth0 up
ip -n "$phoneNs" link set eth0 up
# Static neighbours: an ARP exchange over the delayed link would stand in the first round trip.
pcMac=$(ip -n "$pcNs" -o link show eth0 | grep -o 'link/ether [0-9a-f:]*' | cut -d' ' -f2)
phoneMac=$(ip -n "$phoneNs" -o link show eth0 | grep -o 'link/ether [0-9a-f:]*' | cut -d' ' -f2)
ip -n "$pcNs" neigh replace "$phoneAddr" lladdr "$phoneMac" dev eth0 nud permanent
ip -n "$phoneNs" neigh replace "$pcAddr" lladdr "$pcMac" dev eth0 nud permanent

# Node runs on the phone (so does the Chromium it starts); it starts the program and nginx on
# the PC with "ip netns exec", which leaves their PIDs theirs.
ip netns exec "$phoneNs" env VQ_BINARY="$vqBin" VQ_PC_NS="$pcNs" VQ_PC_ADDR="$pcAddr" VQ_WORK="$work" \
  VQ_DELAY="${lr:+$lr ms one way, $rl ms the other}" VQ_KINDS="${*:-100x20k 1000x20k 5000x20k 200x5m 1x2g}" \
  node "$top/bench/folders/bench.mjs"
