// The whole default entry, from 180 km to touchdown, flown through the
// command-line tool's flight runner, on the specified laws and in the
// precision mode. The figure that matters is simulated seconds per wall
// second; the wall time of one mission is the iteration time, and the
// precision mission's over the classic one's is what its guidance costs.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "tools/flight/flight.h"

namespace {

std::string DataDir() { return sim::DefaultDataDir(); }

void FlyDefaultMission(benchmark::State &state, const char *guidance) {
  flight::FlightOptions o;
  o.data_dir = DataDir();
  o.scenario = o.data_dir + "/Scenarios/default_entry.scn";
  o.actions = flight::ReadScript(o.data_dir + "/Scenarios/default_entry.script");
  // The guidance named, whatever the default scenario chooses.
  o.guidance = guidance;
  double sim_seconds = 0, steps = 0;
  std::string outcome;
  for (auto _ : state) {
    flight::Flight f(o);
    const flight::FlightResult &r = f.Run();
    sim_seconds += r.sim_time;
    steps += r.steps;
    outcome = r.outcome;
  }
  state.counters["sim_s_per_wall_s"] = benchmark::Counter(sim_seconds, benchmark::Counter::kIsRate);
  state.counters["steps_per_s"] = benchmark::Counter(steps, benchmark::Counter::kIsRate);
  state.SetLabel(outcome);
}
void BM_DefaultMission(benchmark::State &state) { FlyDefaultMission(state, "classic"); }
void BM_DefaultMissionPrecision(benchmark::State &state) { FlyDefaultMission(state, "precision"); }
BENCHMARK(BM_DefaultMission)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DefaultMissionPrecision)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
