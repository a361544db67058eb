#!/usr/bin/env bash
# The package on a clean Debian 12, as a user gets it: run as root on a throw-away system (a
# fresh chroot, container or VM) with nothing but the package and its dependencies installed.
#   tests/package/installed.sh ./velquora_VERSION_amd64.deb
# It installs the package with apt-get, checks that the program runs with what Depends brought,
# starts `velquora -no-open` as an ordinary user inside a private network namespace, fetches the
# page, changes a setting and sends the program a file through its upload API (approved as the
# page on the PC itself approves it), checks that the file lands in ~/Downloads and the settings
# and history in ~/.config/Velquora, then removes the package (with --purge) and checks that the
# user's files and settings stay. It changes the system it runs on: never run it on your own.
set -euo pipefail
deb=$1
case $deb in /* | ./*) ;; *) deb=./$deb ;; esac
export DEBIAN_FRONTEND=noninteractive
step() { printf '\n=== %s\n' "$*"; }
die() {
  echo "FAIL: $*" >&2
  exit 1
}

step "apt-get install $deb"
apt-get update -qq
apt-get install -y -q "$deb"
dpkg-query -W -f='${Package} ${Version} ${Status}\nDepends: ${Depends}\nSuggests: ${Suggests}\n' velquora
dpkg -L velquora | while read -r f; do [ -d "$f" ] || ls -l "$f"; done

step "the program runs with the libraries its Depends brought"
if ldd /usr/bin/velquora | grep 'not found'; then die "libraries missing"; fi
unshare --net velquora -h 2>&1 | head -3

step "tools for this check only (after the package, so they cannot have supplied its libraries)"
apt-get install -y -q --no-install-recommends curl iproute2 >/dev/null
command -v curl ip

# An account made with useradd has no ~/Downloads (a desktop session would make it at the first
# log-in): the program makes it, and never falls back to a folder beside itself in /usr/bin.
useradd -m rina
printf 'hello from a clean Debian 12\n' >/tmp/hello.txt

step "velquora -no-open as user rina, in a private network namespace"
unshare --net bash -euo pipefail -c '
  ip link set lo up
  log=/tmp/velquora.log
  setpriv --reuid=rina --regid=rina --init-groups env -i HOME=/home/rina USER=rina LANG=C.UTF-8 \
    PATH=/usr/bin:/bin velquora -no-open >"$log" 2>&1 &
  pid=$!
  trap "kill $pid 2>/dev/null || true" EXIT
  for _ in $(seq 100); do grep -q "Keep this window open" "$log" && break; sleep 0.1; done
  cat "$log"
  grep -q "Keep this window open" "$log" || { echo "FAIL: no report" >&2; exit 1; }
  grep -qx "  Received files go to: /home/rina/Downloads" "$log" || { echo "FAIL: receive folder" >&2; exit 1; }

  echo "--- curl http://localhost:8765/"
  curl -fsS -o /tmp/page.html -w "HTTP %{http_code}, %{size_download} bytes, %{content_type}\n" http://localhost:8765/
  grep -o "<title>[^<]*</title>" /tmp/page.html
  curl -fsS http://localhost:8765/api/info; echo

  echo "--- a setting changed on the page is saved"
  curl -fsS -X POST -d "{\"name\":\"CLEAN-DEBIAN\",\"autoAccept\":false}" http://localhost:8765/api/settings; echo

  echo "--- a file sent to this PC and approved here"
  size=$(stat -c %s /tmp/hello.txt)
  start=$(curl -fsS -X POST -d "{\"name\":\"hello.txt\",\"size\":$size,\"senderName\":\"curl\",\"senderId\":\"0123456789abcdef\"}" \
    http://localhost:8765/api/upload/start)
  echo "$start"
  id=$(sed -n "s/.*\"id\":\"\([0-9a-f]*\)\".*/\1/p" <<<"$start")
  [ -n "$id" ] || { echo "FAIL: no upload id" >&2; exit 1; }
  curl -fsS -X POST -d "{\"kind\":\"file\",\"id\":\"$id\"}" http://localhost:8765/api/pending/approve; echo
  curl -fsS -X POST --data-binary @/tmp/hello.txt "http://localhost:8765/api/upload/chunk?id=$id&offset=0"; echo
  curl -fsS -X POST "http://localhost:8765/api/upload/finish?id=$id"; echo
  sleep 0.2
  tail -n 1 "$log"
'

step "where the user's files went"
ls -l /home/rina/Downloads /home/rina/.config/Velquora
cmp /tmp/hello.txt /home/rina/Downloads/hello.txt || die "the received file differs"
cat /home/rina/.config/Velquora/config.json
echo
grep -q '"name": "CLEAN-DEBIAN"' /home/rina/.config/Velquora/config.json || die "settings not saved"
grep -q 'hello.txt' /home/rina/.config/Velquora/history.json || die "no history entry"

step "apt-get remove --purge velquora"
apt-get remove --purge -y -q velquora
[ ! -e /usr/bin/velquora ] || die "/usr/bin/velquora is still there"
if dpkg-query -W -f='${Status}' velquora 2>/dev/null | grep -q 'ok installed'; then die "the package is still installed"; fi
ls -l /home/rina/Downloads/hello.txt /home/rina/.config/Velquora/config.json /home/rina/.config/Velquora/history.json
cmp /tmp/hello.txt /home/rina/Downloads/hello.txt
echo "PASS: installed, started, served its page, received into ~/Downloads, saved to ~/.config/Velquora; removal left the user's files"
