#!/usr/bin/env bash
# The Windows program as a user meets it, under Wine: it starts and prints its report, takes a
# 20 MiB file with a Bengali name, in a Bengali-named folder, from curl through start, approve, chunks and finish, keeps it
# byte for byte with the right name, the Internet-zone mark and a history record, refuses a chunk whose digest is wrong,
# checks the file's digest and records it, answers a retried finish of the same job as the first, says "windows" in /api/info, and its
# autostart switch writes the Run value that reg then reads; with -https it makes its own certificate and speaks TLS
# beside plain HTTP. Run by tests/windows/run.sh.
set -euo pipefail
# Wine keeps Windows names on the Linux side in the locale's encoding: without a UTF-8 locale a
# Bengali name cannot be stored at all (Windows itself has no such limit).
export LC_ALL=C.UTF-8
exe=$1
work=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "exe_test: $*" >&2; echo "--- console:" >&2; cat "$work/console.txt" >&2 || true; exit 1; }

recv="$work/recv"
mkdir -p "$recv" "$work/config"
: >"$work/console.txt"
config_w=$(winepath -w "$work/config/config.json")
recv_w=$(winepath -w "$recv")
wine "$exe" -no-open -port 0 -discovery-port 47921 -config "$config_w" -dir "$recv_w" >"$work/console.txt" 2>&1 &
pid=$!

port=""
for _ in $(seq 1 600); do
  port=$(tr -d '\r' <"$work/console.txt" | sed -n 's|.*http://localhost:\([0-9]*\).*(this computer).*|\1|p' | head -1)
  [ -n "$port" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended before its report"
  sleep 0.1
done
[ -n "$port" ] || fail "no report within 60 s"
report=$(tr -d '\r' <"$work/console.txt")
for want in "Velquora v" "is running" "Received files go to:" "Auto-accept: OFF"; do
  grep -qF "$want" <<<"$report" || fail "the report lacks \"$want\""
done
base="http://localhost:$port"

json() { python3 -c 'import json,sys; v=json.load(sys.stdin); print(v'"$1"')'; }
# call METHOD PATH [curl arguments]: the reply's body; anything but 200 fails the test with it.
call() {
  local method=$1 path=$2 out
  shift 2
  out=$(curl -sS -X "$method" -w '\n%{http_code}' "$@" "$base$path") || fail "$method $path: no answer"
  [ "${out##*$'\n'}" = 200 ] || fail "$method $path answered ${out##*$'\n'}: ${out%$'\n'*}"
  printf '%s' "${out%$'\n'*}"
}
os=$(call GET /api/info | json '["os"]')
[ "$os" = windows ] || fail "/api/info says os \"$os\""

folder="কাগজ"
name="প্রতিবেদন ২০২৬.bin"
size=$((20 * 1024 * 1024))
head -c "$size" /dev/urandom >"$work/source.bin"
want_sha=$(sha256sum "$work/source.bin" | cut -d' ' -f1)

start_body=$(python3 -c 'import json,sys; print(json.dumps({"relPath":sys.argv[1]+"/"+sys.argv[3],"size":int(sys.argv[2]),"senderId":"wine-test","senderName":"Linux"}, ensure_ascii=False))' "$folder" "$size" "$name")
started=$(call POST /api/upload/start -H 'Content-Type: application/json' --data-binary "$start_body")
id=$(json '["id"]' <<<"$started")
[ "$(json '["status"]' <<<"$started")" = pending ] || fail "start answered $started"
approved=$(call POST /api/pending/approve -H 'Content-Type: application/json' --data-binary "{\"kind\":\"file\",\"id\":\"$id\"}")
[ "$approved" = '{"ok":true}' ] || fail "approve answered $approved"

# "sha-256=:BASE64:" of a file, as a Content-Digest or Repr-Digest carries it.
digest() { printf 'sha-256=:%s:' "$(openssl dgst -sha256 -binary "$1" | base64 -w0)"; }
chunk=$((4 * 1024 * 1024))
for ((off = 0; off < size; off += chunk)); do
  dd if="$work/source.bin" of="$work/chunk" bs=1M skip=$((off / 1048576)) count=4 status=none
  if [ "$off" -eq 0 ]; then
    # A chunk that is not what its digest says is refused whole: nothing of it stays.
    wrong=$(curl -sS -X POST -w '\n%{http_code}' -H 'Content-Type: application/octet-stream' \
      -H "Content-Digest: $(digest "$work/source.bin")" --data-binary @"$work/chunk" "$base/api/upload/chunk?id=$id&offset=0") ||
      fail "the chunk with a wrong digest got no answer"
    [ "$wrong" = $'{"error":"chunk digest mismatch","received":0}\n\n400' ] || fail "a wrong chunk digest answered $wrong"
  fi
  call POST "/api/upload/chunk?id=$id&offset=$off" -H 'Content-Type: application/octet-stream' \
    -H "Content-Digest: $(digest "$work/chunk")" --data-binary @"$work/chunk" >/dev/null
done
finished=$(call POST "/api/upload/finish?id=$id" -H "Repr-Digest: $(digest "$work/source.bin")" \
  -H 'Idempotency-Key: "0123456789abcdef0123456789abcdef"')
[ "$(json '["name"]' <<<"$finished")" = "$name" ] || fail "finish answered $finished"
[ "$(json '["sha256"]' <<<"$finished")" = "$want_sha" ] || fail "finish gave another digest: $finished"
# A finish retried with the same key, its first reply taken as lost, answers as the first did.
again=$(call POST "/api/upload/finish?id=$id" -H 'Idempotency-Key: "0123456789abcdef0123456789abcdef"')
[ "$again" = "$finished" ] || fail "the retried finish answered $again, the first $finished"

[ -f "$recv/$folder/$name" ] || fail "no \"$folder/$name\" in the receive folder: $(ls -R "$recv")"
# Beside it no partial file, only the mark Windows puts on what came from the network: its
# Zone.Identifier stream, which Wine, keeping no streams, stores as a file of that name. It names
# the Internet zone.
[ "$(ls -A "$recv/$folder" | sort)" = "$(printf '%s\n' "$name" "$name:Zone.Identifier" | sort)" ] ||
  fail "beside \"$name\": $(ls -A "$recv/$folder")"
printf '[ZoneTransfer]\r\nZoneId=3\r\n' | cmp -s - "$recv/$folder/$name:Zone.Identifier" ||
  fail "the Zone.Identifier mark holds: $(od -c "$recv/$folder/$name:Zone.Identifier" | head -3)"
got_sha=$(sha256sum "$recv/$folder/$name" | cut -d' ' -f1)
[ "$got_sha" = "$want_sha" ] || fail "SHA-256 differs: $got_sha, sent $want_sha"
history=$(call GET /api/history)
entry=$(python3 -c 'import json,sys; h=json.load(sys.stdin)["history"]; e=[x for x in h if x["name"]==sys.argv[1]]; print(json.dumps(e[0]) if e else "")' "$folder/$name" <<<"$history")
[ -n "$entry" ] || fail "the history has no record of \"$folder/$name\": $history"
[ "$(json '["sha256"]' <<<"$entry")" = "$want_sha" ] || fail "the history entry has another digest: $entry"
[ "$(json '["verified"]' <<<"$entry")" = True ] || fail "the history entry is not verified: $entry"

on=$(call POST /api/autostart -H 'Content-Type: application/json' --data-binary '{"enabled":true}')
[ "$(json '["enabled"]' <<<"$on")" = True ] || fail "autostart answered $on"
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
entry=$(wine reg query "$run_key" /v Velquora 2>/dev/null | tr -d '\r')
grep -qi 'velquora.exe' <<<"$entry" || fail "reg sees no Velquora entry: $entry"
grep -qF -- '.exe" -no-open' <<<"$entry" || fail "the copy started at log-on would open a browser: $entry"
off=$(call POST /api/autostart -H 'Content-Type: application/json' --data-binary '{"enabled":false}')
[ "$(json '["enabled"]' <<<"$off")" = False ] || fail "autostart off answered $off"
if wine reg query "$run_key" /v Velquora >/dev/null 2>&1; then fail "the Run value stayed after switching off"; fi

# A second copy on the same settings folder says so and ends with status 1; the first goes on.
rc=0
wine "$exe" -no-open -port 0 -discovery-port 47922 -config "$config_w" -dir "$recv_w" >"$work/second.txt" 2>&1 || rc=$?
second=$(tr -d '\r' <"$work/second.txt")
[ "$rc" = 1 ] || fail "a second copy on the same settings folder ended with status $rc: $second"
grep -qF "Another copy of Velquora is already running with the settings in" <<<"$second" ||
  fail "the second copy said: $second"
call GET /api/info >/dev/null

# Receive folders typed the Windows way, from a working folder of their own: one rooted on the
# current drive ("\x\y") and one relative to a drive ("Z:y") land where Windows puts them.
kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true; pid=""
rooted_w=$(winepath -w "$work/rooted")
for dir in "${rooted_w#?:}" "Z:relative"; do
  : >"$work/console.txt"
  (cd "$work" && exec wine "$exe" -no-open -port 0 -discovery-port 47923 -config "$(winepath -w "$work/config3/config.json")" \
    -dir "$dir" >"$work/console.txt" 2>&1) &
  pid=$!
  for _ in $(seq 1 600); do
    grep -q "(this computer)" "$work/console.txt" && break
    kill -0 "$pid" 2>/dev/null || fail "the copy with -dir $dir ended before its report"
    sleep 0.1
  done
  shown=$(tr -d '\r' <"$work/console.txt" | sed -n 's|^  Received files go to: ||p')
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true; pid=""
  case "$dir" in
    Z:*) want_dir=$(winepath -w "$work/relative"); on_disk="$work/relative" ;;
    *) want_dir=$rooted_w; on_disk="$work/rooted" ;;
  esac
  [ "$shown" = "$want_dir" ] || fail "-dir $dir: receives into \"$shown\", not \"$want_dir\""
  [ -d "$on_disk" ] || fail "-dir $dir: no folder $on_disk"
done
# Encrypted connections: the copy makes its own certificate in its settings folder, reports its
# fingerprint, and speaks TLS 1.2 and 1.3 (not 1.1) on its one port beside plain HTTP.
: >"$work/console.txt"
wine "$exe" -no-open -https -port 0 -discovery-port 47924 -config "$(winepath -w "$work/config4/config.json")" \
  -dir "$recv_w" >"$work/console.txt" 2>&1 &
pid=$!
port=""
for _ in $(seq 1 600); do
  port=$(tr -d '\r' <"$work/console.txt" | sed -n 's|.*http://localhost:\([0-9]*\).*(this computer).*|\1|p' | head -1)
  [ -n "$port" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the copy with -https ended before its report"
  sleep 0.1
done
[ -n "$port" ] || fail "no report with -https within 60 s"
cert="$work/config4/tls-certificate.pem"
[ -f "$cert" ] || fail "no certificate beside the settings file: $(ls "$work/config4")"
fp=$(openssl x509 -in "$cert" -noout -fingerprint -sha256 | sed 's/^.*Fingerprint=//')
tr -d '\r' <"$work/console.txt" | grep -qx "      $fp" || fail "the report lacks the fingerprint $fp"
[ "$(openssl x509 -in "$cert" -noout -text | grep -c 'ASN1 OID: prime256v1')" = 1 ] || fail "the key is not ECDSA P-256"
tls_info=$(curl -sS -k "https://127.0.0.1:$port/api/info") || fail "no TLS answer"
[ "$(json '["encrypted"]' <<<"$tls_info")" = True ] || fail "over TLS /api/info says $tls_info"
[ "$(json '["fingerprint"]' <<<"$tls_info")" = "$fp" ] || fail "/api/info gives another fingerprint: $tls_info"
plain_info=$(curl -sS "http://127.0.0.1:$port/api/info") || fail "no plain answer beside TLS"
[ "$(json '["encrypted"]' <<<"$plain_info")" = False ] || fail "plain /api/info says $plain_info"
for proto in tls1_2 tls1_3; do
  openssl s_client -connect "127.0.0.1:$port" "-$proto" </dev/null 2>&1 | grep -q "^New, TLSv1\.[23], Cipher is " ||
    fail "no $proto handshake"
done
if openssl s_client -connect "127.0.0.1:$port" -tls1_1 -cipher DEFAULT@SECLEVEL=0 </dev/null 2>&1 |
  grep -q "^New, TLSv1\.[0-9], Cipher is [A-Z]"; then
  fail "a TLS 1.1 handshake was accepted"
fi
kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true; pid=""

echo "exe_test: report, 20 MiB verified upload (SHA-256 $want_sha), digests, history, os, autostart, one copy per settings folder, Windows-typed folders and encrypted connections (own certificate, TLS 1.2 and 1.3 beside plain HTTP) all hold"
