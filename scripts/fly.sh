#!/usr/bin/env bash
# Set-up from scratch, then fly the built-in default mission. Only the tool
# and the libraries it loads are built (not the tests or benchmarks), and
# the build's output goes to a log, shown only when the build fails, so the
# first thing on the terminal is the flight.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
mkdir -p build
log=build/fly-build.log
printf 'Building ostrel1-sim (log: %s) ... ' "$log" >&2
if ! { cmake --preset default && cmake --build --preset default --target ostrel1-sim -j"$(nproc)"; } >"$log" 2>&1
then
  echo "failed:" >&2
  tail -n 40 "$log" >&2
  exit 1
fi
echo "done" >&2
exec build/ostrel1-sim fly "$@"
