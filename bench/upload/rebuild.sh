#!/usr/bin/env bash
# The cost of hashing a partial file again after a restart (bench/upload/rebuild.cpp), on the
# disk the uploads of bench/upload/run.sh go to: per GiB with the page cache warm and cold,
# against hashing from memory and against keeping the hash state on disk after every chunk.
#   bench/upload/rebuild.sh [GiB] [ROUNDS]       (default 1 GiB, 5 rounds)
# Touches no network.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build="$top/build-bench"
"$top/scripts/setup.sh" build
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVQ_BENCH_TOOLS=ON >/dev/null
cmake --build "$build" --target velquora_hash_rebuild >/dev/null
work=$(mktemp -d "$build/rebuild-run-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/velquora_hash_rebuild" "$work" "${1:-1}" "${2:-5}"
