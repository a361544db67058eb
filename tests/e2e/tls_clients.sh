#!/usr/bin/env bash
# The program's encrypted connections against real clients nobody here wrote: curl with the
# program's certificate, openssl s_client (the protocols and ciphers it offers and refuses),
# and testssl.sh (no finding of severity MEDIUM or above), for this PC's own certificate and
# for one an office CA issued with a chain; and a TLS hello to a copy that serves plain HTTP only.
#   tests/e2e/tls_clients.sh PROGRAM
# Runs in a network namespace of its own (made here) with a LAN address, 10.251.133.1, that no
# other test sees, so the certificate the program makes names it.
set -euo pipefail
prog=$(realpath "$1")
if [ -z "${VQ_TLS_NAMESPACE:-}" ]; then
  exec env VQ_TLS_NAMESPACE=1 unshare --net "$0" "$@"
fi
ip link set lo up
ip link add vqtls0 type veth peer name vqtls1
ip addr add 10.251.133.1/24 dev vqtls0
ip link set vqtls0 up
ip link set vqtls1 up
lan=10.251.133.1

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
pass() { echo "ok: $*"; }

# Starts a copy with its own home and waits for its report's last line.
start_copy() {
  local name=$1 port=$2
  shift 2
  mkdir -p "$work/$name"
  HOME="$work/$name" XDG_CONFIG_HOME="$work/$name/cfg" "$prog" -no-open -port "$port" \
    -discovery-port $((port + 1000)) -dir "$work/$name/in" "$@" >"$work/$name.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 200); do
    grep -q "Keep this window open" "$work/$name.out" && return 0
    kill -0 "${pids[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  cat "$work/$name.out" >&2
  fail "$name did not start"
}

# s_client's handshake with extra options: "ok PROTOCOL CIPHER" or "refused".
handshake() {
  local port=$1
  shift
  local out
  out=$(openssl s_client -connect "$lan:$port" "$@" </dev/null 2>&1) || true
  if grep -q '^New, TLSv1\.[23], Cipher is ' <<<"$out" && ! grep -q 'Cipher is (NONE)' <<<"$out"; then
    echo "ok $(sed -n 's/^New, \(TLSv1\.[23]\), Cipher is \(.*\)$/\1 \2/p' <<<"$out")"
  else
    echo refused
  fi
}

# testssl.sh's findings of severity MEDIUM or above, less the ids given.
testssl_findings() {
  local url=$1 ca=$2 json=$3
  shift 3
  testssl --quiet --color 0 --warnings off --add-ca "$ca" --jsonfile "$json" "$url" >"$json.txt" 2>&1 ||
    { cat "$json.txt" >&2; fail "testssl could not run against $url"; }
  python3 - "$json" "$@" <<'PY'
import json, sys
allowed = set(sys.argv[2:])
for f in json.load(open(sys.argv[1])):
    if f["severity"] in ("MEDIUM", "HIGH", "CRITICAL", "FATAL") and f["id"] not in allowed:
        print(f["severity"], f["id"], f["finding"])
PY
}

# 1. This PC's own certificate, made at the first start with -https.
start_copy own 21811 -https
cert="$work/own/cfg/Velquora/tls-certificate.pem"
[ -f "$cert" ] || fail "no certificate in the settings folder"
grep -qx "      https://$lan:21811" "$work/own.out" || fail "the report gives no https address"
want=$(openssl x509 -in "$cert" -noout -fingerprint -sha256 | sed 's/^.*Fingerprint=//')
grep -qx "      $want" "$work/own.out" || fail "the report's fingerprint is not openssl's $want"
pass "report: https address and the fingerprint openssl gives"
info=$(curl -sS --cacert "$cert" "https://$lan:21811/api/info") || fail "curl --cacert refused the program's certificate"
grep -q '"encrypted":true' <<<"$info" || fail "curl over TLS: $info"
pass "curl --cacert trusts the program's certificate: $info"
curl -sS "http://127.0.0.1:21811/api/info" | grep -q '"encrypted":false' || fail "plain loopback API"
[ "$(curl -s -o /dev/null -w '%{http_code} %{redirect_url}' "http://$lan:21811/")" = "307 https://$lan:21811/" ] ||
  fail "the page asked for over plain HTTP from the LAN is not sent to https"
[ "$(curl -s -o /dev/null -w '%{http_code}' "http://$lan:21811/api/info")" = 403 ] || fail "plain LAN API not refused"
pass "plain: loopback API answered, LAN page redirected, LAN API refused"

while IFS='|' read -r what expect args; do
  # shellcheck disable=SC2086
  got=$(handshake 21811 $args)
  [ "${got%% *}" = "$expect" ] || fail "$what: expected $expect, got $got"
  pass "$what: $got"
done <<'CASES'
TLS 1.0|refused|-tls1 -cipher DEFAULT@SECLEVEL=0
TLS 1.1|refused|-tls1_1 -cipher DEFAULT@SECLEVEL=0
TLS 1.2|ok|-tls1_2
TLS 1.3|ok|-tls1_3
TLS 1.3 AES-256|ok|-tls1_3 -ciphersuites TLS_AES_256_GCM_SHA384
TLS 1.3 ChaCha20|ok|-tls1_3 -ciphersuites TLS_CHACHA20_POLY1305_SHA256
TLS 1.2 AES-256-GCM|ok|-tls1_2 -cipher ECDHE-ECDSA-AES256-GCM-SHA384
TLS 1.2 ChaCha20|ok|-tls1_2 -cipher ECDHE-ECDSA-CHACHA20-POLY1305
TLS 1.2 without forward secrecy|refused|-tls1_2 -cipher AES128-GCM-SHA256:AES256-GCM-SHA384:AES128-SHA
TLS 1.2 CBC|refused|-tls1_2 -cipher ECDHE-ECDSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA384:ECDHE-ECDSA-AES128-SHA256
TLS 1.2 3DES, RC4, NULL|refused|-tls1_2 -cipher 3DES:RC4:eNULL:aNULL@SECLEVEL=0
CASES
comp=$(openssl s_client -connect "$lan:21811" -tls1_2 </dev/null 2>&1 | grep '^Compression:' || true)
[ "$comp" = "Compression: NONE" ] || fail "compression: $comp"
pass "no compression"

# The one finding a self-signed certificate always has: no CRL or OCSP address. Nobody but this
# PC vouches for it, so there is nobody to revoke it: a user who stops trusting it removes the
# browser's exception. The office CA's certificate below has one, and no other finding.
# BREACH is testssl's name for any compressed reply to "/": the attack reads a secret out of the
# sizes of compressed replies that also reflect text the attacker chose. Only the page's static
# files are compressed, made at build time, the same bytes for every request: no secret, nothing
# of the request. Replies of the API, which carry this PC's data, are never compressed (the
# static asset tests check both).
findings=$(testssl_findings "https://$lan:21811" "$cert" "$work/own.json" cert_revocation BREACH)
[ -z "$findings" ] || fail "testssl on the program's own certificate: $findings"
pass "testssl.sh, own certificate: no finding of severity MEDIUM or above but cert_revocation and BREACH"

# 2. An office CA's certificate with its chain (root, intermediate, this PC), given by -cert and -key.
ca="$work/ca"
mkdir -p "$ca"
ec=(-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes)
openssl req -x509 "${ec[@]}" -keyout "$ca/root.key" -out "$ca/root.pem" -days 200 -subj "/CN=Office Root" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req "${ec[@]}" -keyout "$ca/int.key" -out "$ca/int.csr" -subj "/CN=Office Issuing" 2>/dev/null
printf 'basicConstraints=critical,CA:TRUE,pathlen:0\nkeyUsage=critical,keyCertSign,cRLSign\n' >"$ca/int.ext"
openssl x509 -req -in "$ca/int.csr" -CA "$ca/root.pem" -CAkey "$ca/root.key" -CAcreateserial -days 200 \
  -extfile "$ca/int.ext" -out "$ca/int.pem" 2>/dev/null
openssl req "${ec[@]}" -keyout "$ca/pc.key" -out "$ca/pc.csr" -subj "/CN=office-pc" 2>/dev/null
cat >"$ca/pc.ext" <<EXT
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectAltName=IP:$lan,DNS:office-pc.corp.example
crlDistributionPoints=URI:http://pki.corp.example/issuing.crl
EXT
openssl x509 -req -in "$ca/pc.csr" -CA "$ca/int.pem" -CAkey "$ca/int.key" -CAcreateserial -days 200 \
  -extfile "$ca/pc.ext" -out "$ca/pc.pem" 2>/dev/null
cat "$ca/pc.pem" "$ca/int.pem" >"$ca/chain.pem"
start_copy office 21821 -cert "$ca/chain.pem" -key "$ca/pc.key"
want=$(openssl x509 -in "$ca/pc.pem" -noout -fingerprint -sha256 | sed 's/^.*Fingerprint=//')
grep -qx "      $want" "$work/office.out" || fail "the report's fingerprint is not the office certificate's"
curl -sS --cacert "$ca/root.pem" "https://$lan:21821/api/info" | grep -q '"encrypted":true' ||
  fail "curl trusting only the office root: the chain is not served"
pass "office certificate: served with its chain, trusted through the root alone"
findings=$(testssl_findings "https://$lan:21821" "$ca/root.pem" "$work/office.json" BREACH)
[ -z "$findings" ] || fail "testssl on the office certificate: $findings"
pass "testssl.sh, office certificate: no finding of severity MEDIUM or above but BREACH"

# 3. A copy that serves plain HTTP only answers a TLS hello as a bad request, and goes on.
start_copy plain 21831
[ "$(handshake 21831)" = refused ] || fail "a plain-only copy completed a TLS handshake"
reply=$(openssl s_client -connect "$lan:21831" -msg </dev/null 2>&1 || true)
grep -q "wrong version number\|packet length too long\|record layer failure" <<<"$reply" ||
  fail "s_client to a plain-only copy: $reply"
curl -sS "http://$lan:21831/api/info" | grep -q '"app":"velquora"' || fail "the plain-only copy stopped serving"
pass "plain-only copy: TLS hello refused, plain HTTP served"
echo "TLS clients: all passed"
