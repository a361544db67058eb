#!/usr/bin/env bash
# Refreshes the SHA-256 library the page's hash worker carries (src/web/vendor/) from the npm
# package pinned in scripts/hash-wasm/package.json and its lock file:
#   hash-wasm  dist/sha256.umd.min.js -> src/web/vendor/hash-wasm-sha256.umd.min.js
#              LICENSE                -> src/web/vendor/LICENSE-hash-wasm.txt
# The build embeds the committed copy behind "/hash-worker.js" (with src/web/hash-worker.js), so
# building the program needs no npm. The test command installs the same pinned package and checks
# that the committed copy is still the package's file, byte for byte (tests/web/page_logic_test.mjs).
#
# To move to another version: change the version in package.json, run
# "npm install --package-lock-only" in scripts/hash-wasm, then this script, and commit all three.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
pkgdir="$root/scripts/hash-wasm"
out="$root/src/web/vendor"

command -v npm >/dev/null || { echo "vendor-hash-wasm: npm not found" >&2; exit 1; }
(cd "$pkgdir" && npm ci --no-audit --no-fund --loglevel=error)
lib="$pkgdir/node_modules/hash-wasm"
mkdir -p "$out"
cp "$lib/dist/sha256.umd.min.js" "$out/hash-wasm-sha256.umd.min.js"
cp "$lib/LICENSE" "$out/LICENSE-hash-wasm.txt"
echo "hash-wasm $(node -p "require('$lib/package.json').version"): $(wc -c < "$out/hash-wasm-sha256.umd.min.js") bytes"
