#!/usr/bin/env bash
# Runs the libFuzzer targets of tests/fuzz/ for a while each and prints, per target, the
# executions, executions per second, coverage (libFuzzer's cov: and ft:), the time and any
# crash, leak or timeout file found.
#
#   bench/fuzz/run.sh [seconds-per-target] [target...]     (default: 600 s, every target)
#
# Builds with clang in build-fuzz (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer),
# installing clang and its runtime libraries from Debian when they are missing. Each target runs
# inside a private network namespace on a copy of its seed corpus: new inputs and crash files go
# to a scratch folder (printed at the end), never into the repository. A reproducer worth keeping
# is copied by hand into tests/fuzz/corpus/<target>/, where the test command replays it.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
# Every target has a seed folder of its name.
all=()
for d in "$top"/tests/fuzz/corpus/*/; do all+=("$(basename "$d")"); done

seconds=${1:-600}
if [ $# -gt 0 ]; then shift; fi
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then targets=("${all[@]}"); fi
case $seconds in '' | *[!0-9]*) echo "seconds must be a whole number: $seconds" >&2; exit 2 ;; esac
for t in "${targets[@]}"; do
  [ -d "$top/tests/fuzz/corpus/$t" ] || { echo "unknown target: $t (known: ${all[*]})" >&2; exit 2; }
done

"$top/scripts/setup.sh" fuzz

build="$top/build-fuzz"
launcher=()
if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DVQ_FUZZ=ON "${launcher[@]}" >/dev/null
cmake --build "$build" --target "${targets[@]/#/fuzz_}"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/velquora-fuzz.XXXXXX")
ns=(unshare --net)
if [ "$(id -u)" -ne 0 ]; then ns=(unshare --net --map-root-user); fi

# A single input that runs longer than this is reported as a hang (libFuzzer's timeout file); the
# framing target's own watchdog aborts sooner.
per_input_timeout=20

summary=()
for t in "${targets[@]}"; do
  work="$scratch/$t"
  mkdir -p "$work/corpus" "$work/artifacts"
  cp "$top/tests/fuzz/corpus/$t"/* "$work/corpus/"
  echo "== $t: ${seconds} s"
  dict=()
  if [ -f "$top/tests/fuzz/$t.dict" ]; then dict=(-dict="$top/tests/fuzz/$t.dict"); fi
  start=$(date +%s)
  set +e
  "${ns[@]}" bash -c 'ip link set lo up; exec "$@"' _ \
    "$build/fuzz_$t" -max_total_time="$seconds" -timeout="$per_input_timeout" -print_final_stats=1 \
    "${dict[@]}" -artifact_prefix="$work/artifacts/" "$work/corpus" >"$work/log" 2>&1
  status=$?
  set -e
  took=$(($(date +%s) - start))
  # The last status line ("#N DONE cov: C ft: F corp: ... exec/s: E ...") and the final stats.
  last=$(grep -E '^#[0-9]+' "$work/log" | tail -n 1 || true)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/log" | tail -n 1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corp=$(sed -n 's/.* corp: \([^ ]*\).*/\1/p' <<<"$last")
  found=$(ls "$work/artifacts" 2>/dev/null | tr '\n' ' ')
  line=$(printf '%-16s execs %-10s exec/s %-7s cov %-6s ft %-6s corpus %-10s time %4ss exit %s  found: %s' \
    "$t" "${execs:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}" "$took" "$status" "${found:-none}")
  echo "$line"
  if [ -n "$found" ]; then grep -E -m 3 'ERROR|broken rule|Test unit written|still open' "$work/log" || true; fi
  summary+=("$line")
done

echo
echo "Summary (logs, new inputs and crash files in $scratch):"
printf '%s\n' "${summary[@]}"
