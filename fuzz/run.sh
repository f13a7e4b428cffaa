#!/usr/bin/env bash
# Runs every fuzz target for N seconds (default 60) from its committed seed
# corpus (and with fuzz/<target>.dict where there is one), after `cmake --preset fuzz && cmake --build --preset fuzz`.
#
#   fuzz/run.sh [seconds] [target ...]
#
# New inputs go to a scratch corpus under $FUZZ_WORK (default build-fuzz/corpus),
# so the committed seeds stay as they are; a finding is written there as
# crash-* (or oom-*, timeout-*) and makes the script exit non-zero. The last
# lines of each run (executions, coverage, corpus size) are printed.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
shift || true
build="${FUZZ_BUILD:-build-fuzz}"
work="${FUZZ_WORK:-$build/corpus}"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in fuzz/fuzz_*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

# The targets call module members, so they link the internal build of the
# module; the host must load that same library, the module of data-internal/.
export OSTREL1_DATA_DIR="${OSTREL1_DATA_DIR:-$PWD/$build/data-internal}"
# The host keeps every mesh copy a module loads for the life of a World, which
# libFuzzer's per-input leak check would take for a leak on every input and
# answer with a full heap scan each time; the drivers bound that memory by
# making a new World every 64 inputs, and a real leak still shows in the
# sanitizer tests.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}"

status=0
for t in "${targets[@]}"; do
  bin="$build/$t"
  if [ ! -x "$bin" ]; then
    echo "fuzz/run.sh: $bin is not built (cmake --preset fuzz && cmake --build --preset fuzz)" >&2
    exit 2
  fi
  mkdir -p "$work/$t" "$work/artifacts"
  log="$work/$t.log"
  echo "== $t: ${seconds}s"
  dict=()
  if [ -f "fuzz/$t.dict" ]; then dict=(-dict="fuzz/$t.dict"); fi
  if "$bin" "${dict[@]}" -max_total_time="$seconds" -detect_leaks=0 -print_final_stats=1 -rss_limit_mb=4096 \
      -artifact_prefix="$work/artifacts/$t-" "$work/$t" "fuzz/corpus/$t" >"$log" 2>&1; then
    grep -E '^#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|stat::average_exec_per_sec' "$log" || tail -n 3 "$log"
  else
    echo "fuzz/run.sh: $t found a problem (log: $log):" >&2
    grep -E 'INVARIANT VIOLATED|ERROR: |SUMMARY|runtime error|Test unit written' "$log" >&2 || tail -n 30 "$log" >&2
    status=1
  fi
done
exit $status
