#!/usr/bin/env bash
# Upload from the page, measured against a single upload from the same browser. In one run, on
# loopback inside a private network namespace, Debian's Chromium (driven by playwright-core):
#   ours   sends a 1 GiB file from one copy's page to another copy that accepts without asking
#          (start, 256 chunks of 4 MiB, finish: the page's own sending client), verified: every
#          chunk with its SHA-256, the finish with the file's;
#   plain  the same with the page's digests switched off (a switch the benchmark sets in the
#          page's script, nothing a user sees): what verifying costs;
#   nginx  sends the same file in one fetch to Debian's nginx, which writes the body to a file
#          (DAV PUT, no body size limit);
#   slices the same file to nginx in the page's 4 MiB slices, one PUT after the other: what
#          Chromium's cost per request leaves of nginx's speed, so ours can be judged at equal
#          request count too.
#   worker the page's hash worker alone reading and hashing the same file, and hashing 256 MiB
#          it is given from memory (as the worker that follows an upload is).
# Medians of interleaved rounds in MB/s (10^6 bytes per second), the ratios verified/unverified
# (ours/plain), ours/nginx and ours/nginx in the same slices.
#
# Environment: VQ_BENCH_ROUNDS (default 5), VQ_BENCH_MB (file size, default 1024).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)

if [ -z "${VQ_BENCH_INSIDE:-}" ]; then
  need=()
  command -v nginx >/dev/null || need+=(nginx)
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
  "$top/scripts/setup.sh" build >&2
  # The browser tests pin playwright-core; the benchmark uses the same copy.
  (cd "$top/tests/browser" && npm ci --no-audit --no-fund --loglevel=error >&2)
  cmake -S "$top" -B "$top/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$top/build-bench" --target velquora >&2
  ns=(unshare --net)
  if [ "$(id -u)" -ne 0 ]; then ns=(unshare --net --map-root-user); fi
  exec "${ns[@]}" env VQ_BENCH_INSIDE=1 bash -c 'ip link set lo up && exec "$0"' "$0"
fi

VQ_BINARY="$top/build-bench/velquora" exec node "$top/bench/browser-upload/bench.mjs"
