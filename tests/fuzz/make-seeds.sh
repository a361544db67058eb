#!/usr/bin/env bash
# Writes the seed corpora of the fuzz targets into tests/fuzz/corpus/<target>/ from the cases of
# the unit and integration tests. Each seed is written with printf's %b, so "\r\n", "\x00" and the
# like are bytes. Reproducers of faults found by fuzzing live beside the seeds (named "crash-*" or
# "hang-*") and are kept as they are. Safe to run again.
set -euo pipefail
corpus="$(cd "$(dirname "$0")" && pwd)/corpus"

target=""
n=0
begin() {
  target=$1
  n=0
  mkdir -p "$corpus/$target"
  rm -f "$corpus/$target"/seed-*
}
seed() {
  n=$((n + 1))
  printf '%b' "$1" >"$corpus/$target/seed-$(printf '%02d' "$n")"
}
# A named reproducer of a fault, kept beside the seeds so every test run replays it.
repro() {
  printf '%b' "$2" >"$corpus/$target/repro-$1"
}
# Options: the arguments, one per parameter, joined with NUL bytes.
args() {
  local out="" first=1 a
  for a in "$@"; do
    if [ $first -eq 0 ]; then out+='\x00'; fi
    out+=$a
    first=0
  done
  seed "$out"
}
# Range: a size class byte, the size as 8 little-endian bytes, then the header value.
range() {
  local kind=$1 size=$2 header=$3 bytes="" i
  for i in 0 1 2 3 4 5 6 7; do bytes+=$(printf '\\x%02x' $(((size >> (8 * i)) & 255))); done
  seed "$(printf '\\x%02x' "$kind")$bytes$header"
}
repeat() {
  local s="" i
  for ((i = 0; i < $2; i++)); do s+=$1; done
  printf '%s' "$s"
}

begin request_framing
seed 'GET /x%20y?q=1 HTTP/1.1\r\nHost: x\r\n\r\nGET /x%20y?q=2 HTTP/1.1\r\nHost: x\r\n\r\n'
seed 'POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhelloGET /after HTTP/1.1\r\nHost: x\r\n\r\n'
seed 'POST /steps HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\n\r\nhello world'
seed 'POST /file HTTP/1.1\r\nHost: x\r\nContent-Length: 300\r\n\r\n'"$(repeat 0123456789 30)"
seed 'POST /file HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n'
seed 'POST /steps HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n0\r\nTrailer: x\r\n\r\nGET /next HTTP/1.1\r\n\r\n'
seed 'POST /body HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n'
seed 'GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /b HTTP/1.1\r\nHost: x\r\n\r\n'
seed 'GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\nGET /ignored HTTP/1.1\r\n\r\n'
seed 'GET /old HTTP/1.0\r\n\r\n'
seed 'GET /old HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET /again HTTP/1.1\r\nHost: x\r\n\r\n'
seed 'POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\nabcd'
seed 'POST /unread HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\nabcd'
seed 'POST /unread HTTP/1.1\r\nHost: x\r\nContent-Length: 300\r\n\r\n'"$(repeat x 300)"'GET /after HTTP/1.1\r\nHost: x\r\n\r\n'
seed 'POST /unread HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n'"$(repeat y 5000)"
seed 'POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: 16\r\n\r\n0123456789abcdefGET /after2 HTTP/1.1\r\n\r\n'
seed 'POST /idle HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n01234'
seed 'POST /steps HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n01234'
seed 'GET / HTTP/1.1\r\nHost: x\r\n'
seed 'GET / HTTP/1.1\r\nHost: x\r\nX-Big: '"$(repeat a 3000)"'\r\n\r\n'
seed 'NOT A REQUEST\r\n\r\n'
seed 'GET / HTTP/1.1\r\nBad Header\r\n\r\n'
seed 'GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n'
seed 'GET relative HTTP/1.1\r\nHost: x\r\n\r\n'
seed 'POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n'
seed 'POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999999999999\r\n\r\nabc'
seed 'GET / HTTP/2.0\r\nHost: x\r\n\r\n'
seed 'GET / HTTP/1.2\r\nHost: x\r\n\r\n'
seed 'GET /throw HTTP/1.1\r\nHost: x\r\n\r\nGET /fine HTTP/1.1\r\nHost: x\r\n\r\n'
seed 'GET http://example.test/abs?q=1 HTTP/1.1\r\nHost: x\r\n\r\nHEAD /h HTTP/1.1\r\nHost: x\r\n\r\nGET /after-head HTTP/1.1\r\n\r\n'
seed 'GET http://example.test?q=1 HTTP/1.1\r\n\r\nOPTIONS * HTTP/1.1\r\n\r\nGET * HTTP/1.1\r\n\r\n'
seed 'POST /close HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabcGET /ignored HTTP/1.1\r\n\r\n'
seed 'POST /body HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n'
# Reproducers: bodies whose length cannot be known and a second Host, served today as if harmless.
repro transfer-encoding-gzip 'POST /body HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n'
repro transfer-encoding-chunked-identity 'POST /body HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, identity\r\n\r\n3\r\nabc\r\n0\r\n\r\n'
repro two-host-headers 'GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n'
seed 'POST /file HTTP/1.1\r\nHost: x\r\nContent-Length: 20\r\n\r\nshort'

begin json_records
seed '{"name":"a.txt","relPath":"trip/a.txt","size":1000,"senderName":"Rina","senderId":"0123456789abcdef"}'
seed '{"name":"report.pdf.0123456789abcdef.part","size":400}'
seed '{"text":"hello \\u2028 world <b>&amp;</b>","senderName":"Phone","senderId":"x"}'
seed '{"name":"OFFICE","autoAccept":true,"receiveDir":"/home/rina/Downloads"}'
seed '{"kind":"text","id":"abc","trust":true}'
seed '{"enabled":false}'
seed '[{"kind":"file","name":"a.txt","size":5,"text":"","from":"Rina","at":"2024-03-01T10:20:30.123456789+01:00"}]'
seed '{"kind":"text","at":"2024-03-01T10:20:30Z"}'
seed '{"at":"2024-13-01T10:20:30Z"}'
seed '{"name":"a","size":5,"flag":true}'
seed '{"NAME":"x","RELPATH":"y","Size":1}'
seed '{"Name":"x","name":"y"}'
seed '{"name":"y","NaMe":"z"}'
seed '{"\\u212aind":"text","\\u017fize":3}'
seed '{"name":null,"size":null}'
seed '{"name":"a"} trailing garbage {{{'
seed '  {"size":-9223372036854775808}'
seed '{"size":"5"}'
seed '{"size":1.5}'
seed '{"size":1e3}'
seed '{"size":9223372036854775808}'
seed '{"size":18446744073709551616}'
seed '{"name":5}'
seed '{"autoAccept":"true"}'
seed '["name"]'
seed '"text"'
seed 'null'
seed '{"name":"unterminated'
seed '{"name":'
seed '{"name":"\xff\xfe bad \xc3 utf-8","text":"\\ud800"}'
seed '{"a":[1,2.5,-0.0,1e308,true,null,{"b":[]}],"c":{}}'
seed '{"text":"\\u0000\\u001f\\\\\\"\\/"}'
# A time past the year 2262 overflowed the clock's nanosecond count.
repro time-beyond-clock-range '{"kind":"text","at":"3405-03-01T10:20:30Z"}'

begin receive_path
seed 'trip/a.jpg'
seed 'trip\\a.jpg'
seed '/trip//./a.jpg'
seed 'C:\\Users\\x\\a.txt'
seed '\\\\server\\share\\a.txt'
seed '../../x.txt'
seed 'a/../b.txt'
seed 'a/../../b.txt'
seed 'a/..'
seed '//etc/passwd'
seed ' a.txt\t'
seed 'a/ . /b'
seed 'a/CON/b.txt'
seed '/./\\.//'
seed 'a<b>c?.txt'
seed 'x:y"z|w*'
seed 'line\nbreak\r'
seed 'del\x7f'
seed 'file. . .'
seed '\xc2\xa0name\xe3\x80\x80'
seed 'a.\xe3\x80\x80'
seed '..\xe2\x80\x83'
seed 'COM1.tar.gz'
seed 'CON .txt'
seed "$(repeat a 199) $(repeat b 50)"
seed "$(repeat . 200)abc"
seed "$(repeat '\xc3\xa9' 250)"
seed "$(repeat 'd/' 40)x"
seed 'notes.txt.0123456789abcdef.part. '
seed 'bad\xff\xfeutf8/\xe0\x80'
# Cut to 200 characters, the name ends in U+3000, which the join trims from the stored path.
repro cut-name-ends-in-white-space "dir/$(repeat a 199)\xe3\x80\x80b"

begin router_path
seed '/'
seed ''
seed '/api/info'
seed '/api//info'
seed '/a/./b'
seed '/a/../b'
seed '/../a'
seed '/fonts/'
seed '/fonts'
seed '/offer'
seed '/a//b//'
seed '/a/..'
seed 'a/b'
seed '/.'
seed '/api/info/'
seed '/a b//c'
seed '/a/../api/info'
seed '/x%2Fy/\x00/..'
seed '/\xff\xfe/./'
seed '//'
seed '/.../..../'

begin announce
seed '{"app":"velquora","id":"0123456789abcdef","name":"OFFICE-PC","port":8765,"version":"3.0.1"}'
seed '{"app":"velquora","id":"x","name":"\\u003cb\\u003e\\u0026","port":1}'
seed '{"app":"velquora","port":1} \r\n\t'
seed '{"APP":"velquora","Id":"a","NAME":"n","Port":1,"other":[1,2]}'
seed '{"app":"velquora","port":1}x'
seed '{"app":"velquora","port":1}{}'
seed '{"app":"velquora","port":"1"}'
seed '{"app":"velquora","port":1.5}'
seed '{"app":"velquora","port":1e3}'
seed '{"app":"velquora","port":18446744073709551615}'
seed '["velquora"]'
seed ''
seed 'not json'
seed '{"APP":"velquora","Id":"a","NAME":"n","Port":-7}'
seed '{"app":"velquora","name":"bad \xff utf-8 \\u2028","port":8765}'
seed 'null'
seed '{"app":"velquora","id":"a","name":"Boss \\u202e)1.0.0.721(\\u2066x\\u2069","port":8765}'
seed '{"app":"velquora","id":"a","name":"OFF\\u200bI\\u2060CE\\u00ad\\ufeff\\u3164","port":8765}'
seed '{"app":"velquora","id":"a","name":"\\u09b0\\u200d\\u09cd\\u09af \\u0995\\u09cd\\u200c\\u09b7 \\u0645\\u06cc\\u200c\\u062e","port":8765}'
seed '{"app":"velquora","id":"a","name":"\\ud83c\\udff3\\ufe0f\\u200d\\ud83c\\udf08 1\\ufe0f\\u20e3 \\u200d\\u200d","port":8765}'
seed '{"app":"velquora","id":"a","name":"a\\u0301\\u0301\\u0301\\u0301\\u0301\\u200b\\u0301 \\r\\n\\t\\u001b[2J","port":8765}'
seed '{"app":"velquora","id":"a","name":"OFF\\u0406CE \\ud835\\udc0e\\uff26 rn0l","port":8765}'

begin range_header
range 3 1000 'bytes=0-99'
range 3 1000 'bytes=990-'
range 3 1000 'bytes=-10'
range 3 1000 'bytes=-5000'
range 3 1000 'bytes=900-5000'
range 3 1000 'bytes=999-999'
range 3 1000 'BYTES = 0-0 , 10-19'
range 3 1000 'bytes=500-599,0-99'
range 3 1000 'bytes=0-9, ,20-29,'
range 3 1000 'bytes=0-9,1000-1999'
range 3 1000 'bytes=0-99999999999999999999999'
range 3 1000 'bytes=1000-'
range 3 1000 'bytes=1000-2000,5000-'
range 3 1000 'bytes=-0'
range 3 1000 'bytes=99999999999999999999999-'
range 3 1000 'items=0-1'
range 3 1000 'bytes=,'
range 3 1000 'bytes=1-2-3'
range 3 1000 'bytes=10-5'
range 3 1000 'bytes=0-99,50-149'
range 3 1000 'bytes=-100,900-'
range 0 0 'bytes=-1'
range 0 0 'bytes=0-0'
range 0 1 'bytes=0-,-1'
range 2 0 'bytes=18446744073709551614-'
range 2 0 'bytes=-18446744073709551615'
range 3 1000 "bytes=$(repeat '0-0,' 101)"

begin options
args -h
args -port 1 -h
args -port 9000 '--dir=/x y' -name -odd --discovery-port=0x20 -no-open -config= -auto-accept=T
args -no-open=False --no-open
args -port 0X1f
args -port 0b101 -discovery-port 0o17
args -port 017
args -port 1_000 -discovery-port 0x_ff
args -port 9223372036854775807 -discovery-port -9223372036854775808
args -bogus
args --bogus=1
args -port
args -port abc
args -port=08
args -port 1__0
args -port _1
args -port ''
args -port 9223372036854775808
args -port 'tab\there'
args -no-open=yes
args -auto-accept=
args ---port
args -=x
args a.txt -no-open
args -no-open -- -x b
args - -no-open
args -no-open a --
args --
args -name 'bad\xffutf8\x01\xe2\x80\xa8'

# Digest and key fields: the header value itself.
begin digest_fields
seed 'sha-256=:ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=:'
seed 'sha-512=:AAAA:, sha-256=:ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0:;p=1;q'
seed 'a=1, b=-2.5;x, c="q\\"s", d=tok/x:y, e=?0, f=:YWJj:, g=(1 "two";p=?1 *z);l, h'
seed 'sha-256=:AAAA:'
seed 'sha-256="abc", unixsum=30'
seed 'sha-256=(:YWJj: :YWJj:)'
seed 'SHA-256=:YWJj:'
seed ' sha-256=:YWJj:,'
seed 'sha-256=:ung=Wv48:, id-sha-256=:YWJj:,\tx'
seed 'a=1234567890123.5, b=123456789012345, c=1.2345, d=-0.0'
seed '"0123456789abcdef0123456789abcdef"'
seed '0123456789abcdef0123456789abcdef'
seed '"k\\"q";p=1'
seed ''

# The journal: lines of "<8 hex digits of the record's SHA-256> <record>", as the program writes
# them, whole, torn and damaged.
jline() { printf '%s %s\n' "$(printf '%s' "$1" | sha256sum | cut -c1-8)" "$1"; }
begin journal_lines
head=$(jline '{"t":"journal","history":{"through":3,"sha256":""},"receipts":{"through":3,"sha256":""},"seq":0}')
file=$(jline '{"t":"file","key":"k","id":"0123456789abcdef","name":"a.jpg","folder":"/r","path":"d/a.jpg","size":5,"sha256":"aa","at":"2024-05-01T10:00:00Z","from":"Rina","verified":true,"moving":"a.jpg.0123456789abcdef.part","seq":4}')
moved=$(jline '{"t":"moved","of":4,"seq":5}')
entry=$(jline '{"t":"entry","kind":"text","name":"","text":"hi","from":"x","at":"2024-05-01T10:00:01Z","seq":6}')
cut=$(jline '{"t":"cut","part":"history","through":6,"sha256":"","seq":7}')
clear=$(jline '{"t":"clear","seq":8}')
seed "$head\n$file\n$moved\n$entry\n$cut\n$clear\n"
seed "$head\n$file\n${moved:0:20}"
seed "$head\n0000000 {\"t\":\"x\"}\n$entry\n"
seed "$head\n\x00\x00\x00\x00\n"
seed "$(jline '[1,2]')\n$(jline '"text"')\n"
seed "$(jline '{"seq":18446744073709551615,"t":"cut","part":"receipts","through":-1,"sha256":5}')\n"
seed ''

echo "seeds written to $corpus"
