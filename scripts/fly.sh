#!/usr/bin/env bash
# Set-up from scratch, then fly the built-in default mission.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)"
exec build/ostrel1-sim fly "$@"
