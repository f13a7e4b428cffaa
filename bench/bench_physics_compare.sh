#!/bin/sh
# Runs the physics benchmarks of this tree beside the same benchmark file
# built against an older tree, for the speed-up ratios.
#
#   bench/bench_physics_compare.sh OLD_TREE OLD_BUILD NEW_BUILD [rounds]
#
# OLD_TREE is a checkout of the older commit and OLD_BUILD its release
# build (libostrel1_host.so, libostrel1_flight.a and its data folder, with
# the modules); NEW_BUILD is this tree's release build with bench_physics.
# The older tree knows only its one fixed sub-step, so its side flies the
# reference runs only (OSTREL1_BENCH_OLD_PHYSICS). The two binaries are run
# in turn, `rounds` times (default 3), so both see the same machine load;
# compare the medians.
set -eu
old_tree=$(cd "$1" && pwd)
old_build=$(cd "$2" && pwd)
new_build=$(cd "$3" && pwd)
rounds=${4:-3}
here=$(cd "$(dirname "$0")" && pwd)

# Headers of this tree's own that the benchmark names and an older tree may
# lack (constants only) come from here.
shim="$old_build/bench_shim"
mkdir -p "$shim/sim"
[ -f "$old_tree/sim/units.h" ] || cp "$here/../sim/units.h" "$shim/sim/units.h"

old_bin="$old_build/bench_physics_old"
${CXX:-g++} -std=c++17 -O3 -DNDEBUG -DOSTREL1_BENCH_OLD_PHYSICS \
  -DOSTREL1_DEFAULT_DATA_DIR="\"$old_build/data\"" -I"$old_tree" -I"$shim" \
  "$here/bench_physics.cpp" -o "$old_bin" \
  "$old_build/libostrel1_flight.a" "$old_build/libostrel1_host.so" \
  -Wl,-rpath,"$old_build" -lbenchmark -lpthread -ldl

i=0
while [ "$i" -lt "$rounds" ]; do
  echo "== round $((i + 1)): older tree ($old_tree)"
  "$old_bin" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
  echo "== round $((i + 1)): this tree"
  "$new_build/bench_physics" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
  i=$((i + 1))
done
