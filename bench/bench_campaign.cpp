// Campaign throughput: runs per second of the default mission with the
// standard dispersions, each run in a process of its own, at 1, 4, 8 and
// all cores' worth of workers. The scaling against one worker is the
// figure that matters (each run is independent, so the ideal is linear).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tools/campaign/campaign.h"

namespace {

void BM_CampaignDefaultMission(benchmark::State &state) {
  const int jobs = static_cast<int>(state.range(0));
  campaign::CampaignSpec spec;
  spec.tool_version = campaign::ToolVersion();
  const std::string data = sim::DefaultDataDir();
  spec.scenario = data + "/Scenarios/default_entry.scn";
  spec.scenario_digest = campaign::FileDigest(spec.scenario);
  for (const flight::Action &a : flight::ReadScript(data + "/Scenarios/default_entry.script"))
    spec.actions.push_back(campaign::ActionText(a));
  spec.dispersions = campaign::StandardSet();
  // Enough runs that every worker flies dozens and the start-up and the
  // last stragglers weigh little.
  spec.runs = 40L * jobs;
  const std::string out = "/tmp/ostrel1_bench_campaign_" + std::to_string(getpid());
  campaign::RunSettings settings;
  settings.out = out;
  settings.jobs = jobs;
  settings.quiet = true;
  settings.plots = false;
  long runs = 0, landed = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const campaign::Json c = campaign::RunCampaign(spec, settings);
    runs += c["runs"].get<long>();
    landed += c["outcomes"]["landed"].get<long>();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::system(("rm -rf '" + out + "'").c_str());
  state.counters["runs_per_s"] = benchmark::Counter(static_cast<double>(runs), benchmark::Counter::kIsRate);
  // The rate against J times the one-worker rate (1 = linear), when the
  // one-worker case ran first in this process.
  static double one_worker_rate = 0;
  const double rate = runs / seconds;
  if (jobs == 1) one_worker_rate = rate;
  if (one_worker_rate > 0) state.counters["scaling"] = rate / (jobs * one_worker_rate);
  state.counters["runs"] = static_cast<double>(runs);
  state.SetLabel(std::to_string(landed) + " landed");
}

void Jobs(benchmark::internal::Benchmark *b) {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  for (int j : {1, 4, 8})
    if (j < cores) b->Arg(j);
  b->Arg(cores > 0 ? cores : 1);
}
BENCHMARK(BM_CampaignDefaultMission)->Apply(Jobs)->UseRealTime()->Unit(benchmark::kSecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
