#!/usr/bin/env bash
# Runs the page's script checks and the browser scenarios, one file after another: each file
# starts its own copies of the program and one browser (Chromium; engine_firefox and
# engine_webkit their own engine). One at a time, also because the files' copies take ports
# from the same range. A plain loop works on every Node
# release from Debian 12's 18 on (its runner has no --test-concurrency).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
failed=()
for f in "$here"/../web/*_test.mjs "$here"/*.test.mjs; do
  echo "# file: ${f#"$here"/}"
  node --test "$f" || failed+=("${f#"$here"/}")
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "# failed: ${failed[*]}"
  exit 1
fi
echo "# every page test file passed"
