#!/usr/bin/env bash
# Download benchmark. In one run, on loopback inside a private network namespace:
#   - a 1 GiB offered file fetched with curl -o /dev/null from Velquora and from nginx
#     (sendfile on), one stream and three parallel streams, and read with cat > /dev/null;
#     medians of interleaved rounds, in MB/s (10^6 bytes per second);
#   - wrk -t2 -c32 -d10s against Velquora's /api/info and nginx serving a small JSON file.
# Prints the figures and the ratios ours/nginx and ours/cat with their targets.
#
# Environment: VQ_BENCH_ROUNDS (default 5), VQ_BENCH_MB (file size, default 1024),
# VQ_BENCH_WRK_ROUNDS (default 3).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)

if [ -z "${VQ_BENCH_INSIDE:-}" ]; then
  need=()
  command -v nginx >/dev/null || need+=(nginx)
  command -v wrk >/dev/null || need+=(wrk)
  command -v curl >/dev/null || need+=(curl)
  if [ ${#need[@]} -gt 0 ]; then
    sudo=""
    if [ "$(id -u)" -ne 0 ]; then sudo=sudo; fi
    echo "Installing: ${need[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${need[@]}" >&2
  fi
  "$top/scripts/setup.sh" build >&2
  cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$top/build" --target velquora >&2
  # Everything below runs in a network namespace of its own: the program's announces and all
  # the traffic stay on its loopback.
  ns=(unshare --net)
  if [ "$(id -u)" -ne 0 ]; then ns=(unshare --net --map-root-user); fi
  exec "${ns[@]}" env VQ_BENCH_INSIDE=1 bash -c 'ip link set lo up && exec "$0"' "$0"
fi

rounds=${VQ_BENCH_ROUNDS:-5}
mb=${VQ_BENCH_MB:-1024}
wrk_rounds=${VQ_BENCH_WRK_ROUNDS:-3}
ours_port=18765
nginx_port=18080

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
# nginx's workers drop to an unprivileged user; they must be able to read the files.
chmod 755 "$work"
mkdir -p "$work/files" "$work/nginx" "$work/vq"
file="$work/files/big.bin"
head -c "$((mb * 1024 * 1024))" /dev/urandom > "$file"
size=$(stat -c %s "$file")

"$top/build/velquora" -no-open -port "$ours_port" -discovery-port 18766 -config "$work/vq/config.json" \
  -dir "$work/vq/received" "$file" > "$work/vq/console.txt" 2>&1 &
vq_pid=$!
pids+=("$vq_pid")

# About the size of the /api/info reply, so both sides write a similar body.
printf '%s\n' '{"app":"velquora","autoAccept":false,"ips":null,"isLocalhost":true,"name":"bench","os":"linux","port":18765,"version":"3.0.1"}' \
  > "$work/files/info.json"
chmod 644 "$work/files/"*
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes auto;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  sendfile on;
  tcp_nopush on;
  access_log off;
  default_type application/octet-stream;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/files;
  }
}
CONF
nginx -p "$work/nginx" -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf" &
pids+=("$!")

for url in "http://127.0.0.1:$ours_port/api/info" "http://127.0.0.1:$nginx_port/info.json"; do
  for _ in $(seq 100); do
    curl -sf -o /dev/null "$url" && break
    sleep 0.1
  done
  curl -sf -o /dev/null "$url" || { echo "server at $url did not come up" >&2; cat "$work/vq/console.txt" "$work/nginx/error.log" >&2; exit 1; }
done

ours_url="http://127.0.0.1:$ours_port/offer/0"
nginx_url="http://127.0.0.1:$nginx_port/big.bin"

now() { date +%s%N; }
# MB/s for `streams` parallel downloads of the whole file.
download() {
  local url=$1 streams=$2 start end i
  local cpids=()
  start=$(now)
  for ((i = 0; i < streams; i++)); do
    curl -sf --noproxy '*' -o /dev/null "$url" &
    cpids+=("$!")
  done
  for p in "${cpids[@]}"; do wait "$p"; done
  end=$(now)
  awk -v b="$size" -v n="$streams" -v ns="$((end - start))" 'BEGIN { printf "%.1f", b * n / (ns / 1e9) / 1e6 }'
}
read_cat() {
  local start end
  start=$(now)
  cat "$file" > /dev/null
  end=$(now)
  awk -v b="$size" -v ns="$((end - start))" 'BEGIN { printf "%.1f", b / (ns / 1e9) / 1e6 }'
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.1f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# Warm the page cache so every reader starts from the same place.
cat "$file" > /dev/null

ours1=() nginx1=() ours3=() nginx3=() cats=()
for ((r = 1; r <= rounds; r++)); do
  ours1+=("$(download "$ours_url" 1)")
  nginx1+=("$(download "$nginx_url" 1)")
  ours3+=("$(download "$ours_url" 3)")
  nginx3+=("$(download "$nginx_url" 3)")
  cats+=("$(read_cat)")
done
o1=$(median "${ours1[@]}") n1=$(median "${nginx1[@]}")
o3=$(median "${ours3[@]}") n3=$(median "${nginx3[@]}")
c=$(median "${cats[@]}")
peak=$(awk '/VmHWM/ { print $2 / 1024 }' "/proc/$vq_pid/status")

rps() { wrk -t2 -c32 -d10s "$1" | awk '/Requests\/sec/ { print $2 }'; }
ours_rps=() nginx_rps=()
for ((r = 1; r <= wrk_rounds; r++)); do
  ours_rps+=("$(rps "http://127.0.0.1:$ours_port/api/info")")
  nginx_rps+=("$(rps "http://127.0.0.1:$nginx_port/info.json")")
done
orps=$(median "${ours_rps[@]}") nrps=$(median "${nginx_rps[@]}")

echo "download of a $((size / 1048576)) MiB file over loopback, median of $rounds interleaved rounds, MB/s:"
echo "  1 stream:  velquora $o1  nginx $n1  ours/nginx $(ratio "$o1" "$n1") (target >= 0.95)"
echo "  3 streams: velquora $o3  nginx $n3  ours/nginx $(ratio "$o3" "$n3") (target >= 0.95)"
echo "  cat > /dev/null: $c  ours(1 stream)/cat $(ratio "$o1" "$c") (target >= 0.7)  nginx(1 stream)/cat $(ratio "$n1" "$c")"
echo "  velquora peak resident memory after the downloads: ${peak} MiB"
echo "wrk -t2 -c32 -d10s, median of $wrk_rounds interleaved rounds, requests/s:"
echo "  /api/info: velquora $orps  nginx static JSON $nrps  ours/nginx $(ratio "$orps" "$nrps") (target >= 1.2)"
