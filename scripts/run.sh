#!/usr/bin/env bash
# Builds Velquora in Release mode and starts it; every argument goes to the program.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh" build
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$top/build" --target velquora
exec "$top/build/velquora" "$@"
