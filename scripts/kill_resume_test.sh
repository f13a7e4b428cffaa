#!/usr/bin/env bash
# A campaign killed with SIGKILL at a random moment loses nothing: flies one
# campaign through, then the same campaign again and again, each time
# killed at a random moment of its flight and resumed, and checks that every
# resumed folder's campaign.json and runs.jsonl are those of the campaign
# flown through (wall times aside), and that no run flying at the kill
# outlived its parent (runs of this mission are short; the test of hung
# runs in tests/test_campaign_trust.cpp shows the parent-death signal).
#
# Usage: scripts/kill_resume_test.sh [path/to/ostrel1-sim] [runs] [kills]
#        (defaults: build-ci/ostrel1-sim, 2000 runs, 20 kills; 4 workers)
set -euo pipefail
cd "$(dirname "$0")/.."
sim=$(realpath "${1:-build-ci/ostrel1-sim}")
runs="${2:-2000}"
kills="${3:-20}"
[ -x "$sim" ] || { echo "kill_resume_test: $sim: no such tool (build it first)" >&2; exit 1; }

tmp=$(mktemp -d /tmp/ostrel1-kill-resume.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
# Each run flies the mission's first 30 s only: the records and the folder are
# those of any campaign, and 2,000 runs killed 20 times fit a small CI machine.
args=(campaign --runs "$runs" --seed 11 --jobs 4 --until 30 --no-plots --quiet)

# What must match: campaign.json without its two wall-time lines, and each
# record without its run's wall time.
stable_campaign() { grep -vE '^  "(wall_time_s|runs_per_s)":' "$1/campaign.json"; }
stable_runs() { sed -E 's/"wall_time_s":[^,}]*,?//' "$1/runs.jsonl"; }

start=$(date +%s%N)
"$sim" "${args[@]}" --out "$tmp/whole"
whole_ms=$((($(date +%s%N) - start) / 1000000))
stable_campaign "$tmp/whole" >"$tmp/whole.campaign"
stable_runs "$tmp/whole" >"$tmp/whole.runs"
echo "kill_resume_test: $runs runs flown through in $whole_ms ms"

failed=0
for i in $(seq 1 "$kills"); do
  out="$tmp/killed$i"
  # Anywhere from the first run to the last.
  ms=$((whole_ms * (2 + RANDOM % 96) / 100))
  "$sim" "${args[@]}" --out "$out" &
  pid=$!
  sleep "$(printf '%d.%03d' $((ms / 1000)) $((ms % 1000)))"
  children=$(ps -o pid= --ppid "$pid" || true)
  # (It may have finished already, when this machine runs faster than it
  # did for the whole campaign: that case is reported below.)
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  recorded=$( (wc -l <"$out/runs.jsonl") 2>/dev/null || echo 0)
  # The runs flying at the kill go with their parent.
  sleep 0.2
  for c in $children; do
    state=$(ps -o stat= -p "$c" || true)
    if [ -n "$state" ] && [ "${state#Z}" = "$state" ]; then
      echo "kill_resume_test: kill $i: run process $c outlived its campaign" >&2
      failed=1
    fi
  done
  if [ -f "$out/campaign.json" ]; then
    echo "kill_resume_test: kill $i after $ms ms came after the end: nothing to resume" >&2
    continue
  fi
  if [ -f "$out/inputs.json" ]; then
    "$sim" campaign --resume "$out" --no-plots --quiet
  else
    # Killed before it wrote its inputs: nothing had flown, it begins anew.
    "$sim" "${args[@]}" --out "$out"
  fi
  if ! cmp -s <(stable_campaign "$out") "$tmp/whole.campaign" || ! cmp -s <(stable_runs "$out") "$tmp/whole.runs"; then
    echo "kill_resume_test: kill $i after $ms ms ($recorded runs recorded): the resumed campaign differs:" >&2
    diff <(stable_campaign "$out") "$tmp/whole.campaign" | head -20 >&2 || true
    failed=1
    continue
  fi
  echo "kill_resume_test: kill $i after $ms ms ($recorded runs recorded, $(echo $children | wc -w) flying): resumed to the same campaign"
  rm -rf "$out"
done
[ "$failed" -eq 0 ] || exit 1
echo "kill_resume_test: $kills kills, every one resumed to the campaign flown through"
