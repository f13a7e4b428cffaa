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
#
# Long runs:
#   FUZZ_BUILD=build-fuzz-ub   the targets of the fuzz-ub preset (undefined-
#                              behaviour checks only), three to four times
#                              faster than the address-checked ones
#   FUZZ_REPLAY_BUILD=build-fuzz
#                              afterwards every input of each target's corpus
#                              (scratch and seeds) runs once through that
#                              build's target, so what the fast build kept is
#                              also checked for memory errors
#   FUZZ_KEEP_GOING=1          a finding does not end the target's run: it is
#                              kept as an artifact and the target starts again
#                              from its corpus until the time is spent
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
shift || true
# Absolute paths: a target may change its working folder (the command-line
# target runs the tool in a scratch folder of its own) before libFuzzer
# reads the corpus folders.
build="$(realpath -m "${FUZZ_BUILD:-build-fuzz}")"
work="$(realpath -m "${FUZZ_WORK:-$build/corpus}")"
replay_build="${FUZZ_REPLAY_BUILD:+$(realpath -m "$FUZZ_REPLAY_BUILD")}"
parallel="${FUZZ_PARALLEL:-0}"
keep_going="${FUZZ_KEEP_GOING:-0}"
first_cpu="${FUZZ_FIRST_CPU:-0}"
# An input that runs longer than this many seconds is a finding (timeout-*):
# libFuzzer's own default of 20 minutes would let one slow input eat most
# of a long run unseen.
timeout_s="${FUZZ_TIMEOUT:-10}"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in fuzz/fuzz_*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

# The host keeps every mesh copy a module loads for the life of a World, which
# libFuzzer's per-input leak check would take for a leak on every input and
# answer with a full heap scan each time; the drivers bound that memory by
# making a new World every few hundred inputs, and a real leak still shows in
# the sanitizer tests. Allocation stacks are not recorded (most of an input's
# time otherwise): rerun a finding with ASAN_OPTIONS=detect_leaks=0 to see them.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1:malloc_context_size=0:quarantine_size_mb=16}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"

for b in "$build" ${replay_build:+"$replay_build"}; do
  for t in "${targets[@]}"; do
    if [ ! -x "$b/$t" ]; then
      echo "fuzz/run.sh: $b/$t is not built (cmake --preset fuzz && cmake --build --preset fuzz)" >&2
      exit 2
    fi
  done
done

# The targets call module members, so they link the internal build of the
# module; the host must load that same library, the module of data-internal/
# beside the target.
data_dir() { echo "${OSTREL1_DATA_DIR:-$1/data-internal}"; }

# One libFuzzer process for the target, for at most $2 seconds; its log is $3.
fuzz_once() {
  local t="$1" budget="$2" log="$3" cpu="${4:-}"
  local dict=()
  if [ -f "fuzz/$t.dict" ]; then dict=(-dict="$PWD/fuzz/$t.dict"); fi
  local pin=()
  if [ -n "$cpu" ] && command -v taskset >/dev/null; then pin=(taskset -c "$cpu"); fi
  OSTREL1_DATA_DIR="$(data_dir "$build")" "${pin[@]}" "$build/$t" "${dict[@]}" -max_total_time="$budget" \
    -timeout="$timeout_s" -detect_leaks=0 -print_final_stats=1 -rss_limit_mb=4096 \
    -artifact_prefix="$work/artifacts/$t-" "$work/$t" "$PWD/fuzz/corpus/$t" >"$log" 2>&1
}

# Runs one target; its log is $work/<target>.log (with FUZZ_KEEP_GOING, one
# log per start: <target>.<n>.log, and <target>.log the last of them).
run_one() {
  local t="$1" cpu="${2:-}"
  mkdir -p "$work/$t" "$work/artifacts"
  rm -f "$work/$t".*.log
  if [ "$keep_going" != 1 ]; then
    fuzz_once "$t" "$seconds" "$work/$t.log" "$cpu"
    return
  fi
  local end=$(($(date +%s) + seconds)) n=0 left
  while left=$((end - $(date +%s))) && [ "$left" -gt 5 ]; do
    n=$((n + 1))
    fuzz_once "$t" "$left" "$work/$t.$n.log" "$cpu" || true
    cp "$work/$t.$n.log" "$work/$t.log"
    # A finding while the corpus is read would come back on every start.
    grep -q 'INITED' "$work/$t.$n.log" || break
  done
  # A finding anywhere in the run is the run's result.
  ! grep -qE 'Test unit written|INVARIANT VIOLATED|==ERROR' "$work/$t".*.log
}

# Every input of the target's corpus once through the replay build.
replay_one() {
  local t="$1" log="$work/$1.replay.log"
  OSTREL1_DATA_DIR="$replay_build/data-internal" "$replay_build/$t" -runs=0 -timeout="$timeout_s" -detect_leaks=0 \
    -rss_limit_mb=4096 -artifact_prefix="$work/artifacts/$t-replay-" "$work/$t" "$PWD/fuzz/corpus/$t" >"$log" 2>&1
}

report() {
  local t="$1" rc="$2" log="$work/$1.log"
  if [ "$rc" -eq 0 ]; then
    echo "== $t"
    grep -E '^#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|stat::average_exec_per_sec' "$log" ||
      tail -n 3 "$log"
  else
    echo "fuzz/run.sh: $t found a problem (log: $log):" >&2
    local logs=("$log")
    if [ "$keep_going" = 1 ]; then logs=("$work/$t".[0-9]*.log); fi
    grep -hE 'INVARIANT VIOLATED|ERROR: |SUMMARY|runtime error|Test unit written' "${logs[@]}" >&2 ||
      tail -n 30 "$log" >&2
  fi
  if [ "$keep_going" = 1 ]; then
    local runs starts
    starts=$(ls "$work/$t".[0-9]*.log 2>/dev/null | wc -l)
    runs=$(grep -h 'stat::number_of_executed_units' "$work/$t".[0-9]*.log | awk '{s += $2} END {print s + 0}')
    echo "   $runs executions over $starts start(s) in ${seconds} s: $((runs / seconds)) per second"
  fi
}

replay_report() {
  local t="$1" rc="$2" log="$work/$1.replay.log"
  if [ "$rc" -eq 0 ]; then
    echo "   replayed through $replay_build: $(grep -oE '^#[0-9]+[[:space:]]+INITED' "$log" | grep -oE '[0-9]+' || echo '?') inputs, no finding"
  else
    echo "fuzz/run.sh: $t's corpus fails in $replay_build (log: $log):" >&2
    grep -E 'INVARIANT VIOLATED|ERROR: |SUMMARY|runtime error|Test unit written' "$log" >&2 || tail -n 30 "$log" >&2
  fi
}

status=0
# The report of one target, and its replay when there is one.
finish_one() {
  local t="$1" rc="$2"
  report "$t" "$rc"
  [ "$rc" -eq 0 ] || status=1
  if [ -n "$replay_build" ]; then
    rc=0
    replay_one "$t" || rc=$?
    replay_report "$t" "$rc"
    [ "$rc" -eq 0 ] || status=1
  fi
}

if [ "$parallel" = 1 ]; then
  declare -A pids
  cpu="$first_cpu"
  for t in "${targets[@]}"; do
    run_one "$t" "$cpu" &
    pids[$t]=$!
    cpu=$((cpu + 1))
  done
  declare -A rcs
  for t in "${targets[@]}"; do
    rc=0
    wait "${pids[$t]}" || rc=$?
    rcs[$t]=$rc
  done
  for t in "${targets[@]}"; do finish_one "$t" "${rcs[$t]}"; done
else
  for t in "${targets[@]}"; do
    rc=0
    run_one "$t" || rc=$?
    finish_one "$t" "$rc"
  done
fi
exit $status
