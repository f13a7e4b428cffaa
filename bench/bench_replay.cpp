// The replay page of a flown default mission, written as the tool writes it
// after a flight: the meshes' JSON, three.js read from its folder and the
// record's data, as each page of a process pays for them (the tool writes one
// page per process).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "sim/world/world.h"
#include "tools/flight/flight.h"
#include "tools/replay/page.h"
#include "tools/replay/recorder.h"

namespace {

struct Flown {
  std::unique_ptr<flight::Flight> flight;
  replay::Recorder rec;
  Flown() {
    flight::FlightOptions o;
    const std::string data = sim::DefaultDataDir();
    o.data_dir = data;
    o.scenario = data + "/Scenarios/default_entry.scn";
    o.actions = flight::ReadScript(data + "/Scenarios/default_entry.script");
    o.until = 120;
    o.observer = [this](flight::Flight &f) { rec.Observe(f); };
    flight = std::make_unique<flight::Flight>(o);
    flight->Run();
    rec.Finish();
  }
};

void BM_ReplayPageWrite(benchmark::State &state) {
  static Flown flown;
  const std::string path = "/tmp/ostrel1_bench_replay_" + std::to_string(getpid()) + ".html";
  for (auto _ : state) replay::WriteReplayPage(*flown.flight, flown.rec, path);
  unlink(path.c_str());
}
BENCHMARK(BM_ReplayPageWrite)->Unit(benchmark::kMillisecond);

void BM_ReplayJson(benchmark::State &state) {
  static Flown flown;
  for (auto _ : state) benchmark::DoNotOptimize(replay::ReplayJson(*flown.flight, flown.rec));
}
BENCHMARK(BM_ReplayJson)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
