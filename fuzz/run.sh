#!/usr/bin/env bash
# Runs every fuzz target for N seconds (default 60) from its committed seed
# corpus (and with fuzz/<target>.dict where there is one), after `cmake --preset fuzz && cmake --build --preset fuzz`.
#
#   fuzz/run.sh [seconds] [target ...]
#
# With FUZZ_PARALLEL=1 the targets run side by side, each pinned to a core of
# its own (taskset, from FUZZ_FIRST_CPU on, default 0), instead of one after
# another: the form for the long runs.
#
# New inputs go to a scratch corpus under $FUZZ_WORK (default build-fuzz/corpus),
# so the committed seeds stay as they are; a finding is written there as
# crash-* (or oom-*, timeout-*, see FUZZ_TIMEOUT) and makes the script exit non-zero. The last
# lines of each run (executions, executions per second, coverage) are printed.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
shift || true
# Absolute paths: a target may change its working folder (the command-line
# target runs the tool in a scratch folder of its own) before libFuzzer
# reads the corpus folders.
build="$(realpath -m "${FUZZ_BUILD:-build-fuzz}")"
work="$(realpath -m "${FUZZ_WORK:-$build/corpus}")"
parallel="${FUZZ_PARALLEL:-0}"
first_cpu="${FUZZ_FIRST_CPU:-0}"
# An input that runs longer than this many seconds is a finding (timeout-*):
# libFuzzer's own default of 20 minutes would let one slow input eat most
# of a long run unseen.
timeout_s="${FUZZ_TIMEOUT:-10}"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in fuzz/fuzz_*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

# The targets call module members, so they link the internal build of the
# module; the host must load that same library, the module of data-internal/.
export OSTREL1_DATA_DIR="${OSTREL1_DATA_DIR:-$build/data-internal}"
# The host keeps every mesh copy a module loads for the life of a World, which
# libFuzzer's per-input leak check would take for a leak on every input and
# answer with a full heap scan each time; the drivers bound that memory by
# making a new World every few hundred inputs, and a real leak still shows in
# the sanitizer tests. Allocation stacks are not recorded (most of an input's
# time otherwise): rerun a finding with ASAN_OPTIONS=detect_leaks=0 to see them.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1:malloc_context_size=0:quarantine_size_mb=16}"

for t in "${targets[@]}"; do
  if [ ! -x "$build/$t" ]; then
    echo "fuzz/run.sh: $build/$t is not built (cmake --preset fuzz && cmake --build --preset fuzz)" >&2
    exit 2
  fi
done

# Runs one target; its log is $work/<target>.log.
run_one() {
  local t="$1" cpu="${2:-}"
  mkdir -p "$work/$t" "$work/artifacts"
  local dict=()
  if [ -f "fuzz/$t.dict" ]; then dict=(-dict="$PWD/fuzz/$t.dict"); fi
  local pin=()
  if [ -n "$cpu" ] && command -v taskset >/dev/null; then pin=(taskset -c "$cpu"); fi
  "${pin[@]}" "$build/$t" "${dict[@]}" -max_total_time="$seconds" -timeout="$timeout_s" -detect_leaks=0 -print_final_stats=1 \
    -rss_limit_mb=4096 -artifact_prefix="$work/artifacts/$t-" "$work/$t" "$PWD/fuzz/corpus/$t" >"$work/$t.log" 2>&1
}

report() {
  local t="$1" rc="$2" log="$work/$1.log"
  if [ "$rc" -eq 0 ]; then
    echo "== $t"
    grep -E '^#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|stat::average_exec_per_sec' "$log" ||
      tail -n 3 "$log"
  else
    echo "fuzz/run.sh: $t found a problem (log: $log):" >&2
    grep -E 'INVARIANT VIOLATED|ERROR: |SUMMARY|runtime error|Test unit written' "$log" >&2 || tail -n 30 "$log" >&2
  fi
}

status=0
if [ "$parallel" = 1 ]; then
  declare -A pids
  cpu="$first_cpu"
  for t in "${targets[@]}"; do
    run_one "$t" "$cpu" &
    pids[$t]=$!
    cpu=$((cpu + 1))
  done
  for t in "${targets[@]}"; do
    rc=0
    wait "${pids[$t]}" || rc=$?
    report "$t" "$rc"
    [ "$rc" -eq 0 ] || status=1
  done
else
  for t in "${targets[@]}"; do
    rc=0
    run_one "$t" || rc=$?
    report "$t" "$rc"
    [ "$rc" -eq 0 ] || status=1
  done
fi
exit $status
