#!/usr/bin/env bash
# Runs the Windows build's tests under Wine: the unit and in-process integration tests
# (velquora_tests.exe), then the process test of velquora.exe. Must run inside the tests' own
# network namespace, like every other test here; Wine's server is started and stopped in it.
#   tests/windows/run.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)

if ip -o link show | grep -qv ': lo:'; then
  echo "tests/windows/run.sh: run me inside a private network namespace (only lo)" >&2
  exit 2
fi

export WINEPREFIX="$build/wine-prefix" WINEDEBUG=-all
# Wine stores Windows names on the Linux side in the locale's encoding: UTF-8, or Bengali names fail.
export LC_ALL=C.UTF-8
# No Mono or Gecko: the program needs neither, and their installers would ask.
export WINEDLLOVERRIDES="mscoree=;mshtml="
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

start=$(date +%s)
wineboot -i >/dev/null 2>&1
echo "Wine prefix ready in $(( $(date +%s) - start )) s."

t=$(date +%s)
wine "$build/velquora_tests.exe" --gtest_color=no 2>&1 | tr -d '\r' | tee "$build/wine-tests.log" | grep -E '^\[( +FAILED|  PASSED|==========)' || true
grep -q '^\[  PASSED  \]' "$build/wine-tests.log" && ! grep -q '^\[  FAILED  \]' "$build/wine-tests.log" || {
  echo "Windows tests failed under Wine (log: $build/wine-tests.log)" >&2
  grep -E '^\[  FAILED  \]|Failure' "$build/wine-tests.log" | head -40 >&2
  exit 1
}
echo "Windows unit and integration tests passed under Wine in $(( $(date +%s) - t )) s."

t=$(date +%s)
"$here/exe_test.sh" "$build/velquora.exe"
echo "velquora.exe process test passed under Wine in $(( $(date +%s) - t )) s."
