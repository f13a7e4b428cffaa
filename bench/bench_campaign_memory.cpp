// Campaign memory: the peak resident set of one run's process against the
// same flight flown by `fly`, for a flight that skims the upper atmosphere
// for ten hours (2.16 million steps); and the campaign parent's own peak
// and its runs per second at 1,000, 10,000 and 100,000 runs of the default
// mission, so growth with the runs flown shows.
//
// Each measure is taken in a process of its own made for it (the bench's
// own memory is never counted): the campaign's parent is that process
// (getrusage of itself), its runs are its children (getrusage of the
// children it waited for: the largest of them), and `fly` is the tool run
// as a user runs it.
//
//   bench_campaign_memory --benchmark_filter=Skim
//   bench_campaign_memory --benchmark_filter='Parent/10000/'
//
// The campaign folders go to $TMPDIR (default /tmp) and are removed after.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tools/campaign/campaign.h"

namespace {

std::string TempDir() {
  const char *t = std::getenv("TMPDIR");
  return t != nullptr && *t != '\0' ? t : "/tmp";
}

// The tool beside this benchmark (both are built into one folder), or $OSTREL1_SIM.
std::string Tool() {
  if (const char *s = std::getenv("OSTREL1_SIM")) return s;
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "ostrel1-sim";
  std::string self(buf, static_cast<size_t>(n));
  return self.substr(0, self.rfind('/') + 1) + "ostrel1-sim";
}

// Ten hours skimming: 120 km up at 1 degree down, a little faster than a
// circular orbit there, so each pass dips into the thin top of the air and
// the capsule never comes down.
constexpr const char *kSkim =
    "BEGIN_ENVIRONMENT\n  DATE MJD 60000\n  PLANET Mars\n  BASE Meridian 0 17.388 0\nEND_ENVIRONMENT\n"
    "BEGIN_SHIPS\nOstrel:ostrel1_capsule\n  STATUS Flying Mars\n  ENTRY 120000 0 0 3600 90 -1.0\nEND\nEND_SHIPS\n";
constexpr double kSkimUntil = 36000;

struct Measured {
  double self_kb = 0, children_kb = 0, runs_per_s = 0, wall_s = 0;
  long runs = 0;
  bool ok = false;
};

// Runs the campaign in a process of its own; its peak, its largest run's
// peak and its rate.
Measured CampaignInChild(const campaign::CampaignSpec &spec, int jobs) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const std::string out = TempDir() + "/ostrel1_bench_memory_" + std::to_string(getpid());
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Measured m;
    try {
      campaign::RunSettings s;
      s.out = out;
      s.jobs = jobs;
      s.quiet = true;
      s.plots = false;
      s.force = true;
      const campaign::Json c = campaign::RunCampaign(spec, s);
      m.runs = c["runs"].get<long>();
      m.runs_per_s = c["runs_per_s"].get<double>();
      m.wall_s = c["wall_time_s"].get<double>();
      rusage self {}, children {};
      getrusage(RUSAGE_SELF, &self);
      getrusage(RUSAGE_CHILDREN, &children);
      m.self_kb = static_cast<double>(self.ru_maxrss);
      m.children_kb = static_cast<double>(children.ru_maxrss);
      m.ok = true;
    } catch (const std::exception &e) {
      std::fprintf(stderr, "bench_campaign_memory: %s\n", e.what());
    }
    if (write(fds[1], &m, sizeof m) != static_cast<ssize_t>(sizeof m)) _exit(2);
    _exit(0);
  }
  close(fds[1]);
  Measured m;
  if (pid < 0 || read(fds[0], &m, sizeof m) != static_cast<ssize_t>(sizeof m)) m.ok = false;
  close(fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  const std::string rm = "rm -rf '" + out + "'";
  if (std::system(rm.c_str()) != 0) std::fprintf(stderr, "bench_campaign_memory: cannot remove %s\n", out.c_str());
  return m;
}

// The peak of the tool's `fly` of a scenario, as a user runs it.
double FlyPeakKb(const std::string &scenario, double until) {
  const std::string until_text = std::to_string(until);
  const std::string tool = Tool();
  const pid_t pid = fork();
  if (pid == 0) {
    execl(tool.c_str(), tool.c_str(), "fly", scenario.c_str(), "--until", until_text.c_str(), "--quiet",
          static_cast<char *>(nullptr));
    _exit(127);
  }
  if (pid < 0) return 0;
  int status = 0;
  rusage ru {};
  if (wait4(pid, &status, 0, &ru) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) == 127) return 0;
  return static_cast<double>(ru.ru_maxrss);
}

campaign::CampaignSpec Spec(const std::string &scenario, long runs, double until) {
  campaign::CampaignSpec spec;
  spec.tool_version = campaign::ToolVersion();
  spec.scenario = scenario;
  spec.scenario_digest = campaign::FileDigest(scenario);
  spec.dispersions = campaign::StandardSet();
  spec.runs = runs;
  spec.until = until;
  spec.run_timeout = 600;
  return spec;
}

void BM_SkimmingRunAgainstFly(benchmark::State &state) {
  const std::string scenario = TempDir() + "/ostrel1_bench_skim_" + std::to_string(getpid()) + ".scn";
  std::ofstream(scenario) << kSkim;
  campaign::CampaignSpec spec = Spec(scenario, 1, kSkimUntil);
  // The entry is shallow: only the offsets that keep it descending.
  spec.dispersions.dist[campaign::kEntryFlightPath] = {};
  Measured m;
  double fly_kb = 0;
  for (auto _ : state) {
    m = CampaignInChild(spec, 1);
    fly_kb = FlyPeakKb(scenario, kSkimUntil);
  }
  std::remove(scenario.c_str());
  if (!m.ok || fly_kb <= 0) {
    state.SkipWithError("the campaign or the fly did not complete");
    return;
  }
  state.counters["run_peak_MB"] = m.children_kb / 1024;
  state.counters["fly_peak_MB"] = fly_kb / 1024;
  state.counters["run_over_fly"] = m.children_kb / fly_kb;
  state.counters["parent_peak_MB"] = m.self_kb / 1024;
}
BENCHMARK(BM_SkimmingRunAgainstFly)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_CampaignParent(benchmark::State &state) {
  const std::string data = sim::DefaultDataDir();
  campaign::CampaignSpec spec = Spec(data + "/Scenarios/default_entry.scn", state.range(0), 3600);
  spec.run_timeout = 60;
  for (const flight::Action &a : flight::ReadScript(data + "/Scenarios/default_entry.script"))
    spec.actions.push_back(campaign::ActionText(a));
  Measured m;
  for (auto _ : state) m = CampaignInChild(spec, 4);
  if (!m.ok) {
    state.SkipWithError("the campaign did not complete");
    return;
  }
  state.counters["parent_peak_MB"] = m.self_kb / 1024;
  state.counters["run_peak_MB"] = m.children_kb / 1024;
  state.counters["runs_per_s"] = m.runs_per_s;
  state.counters["wall_s"] = m.wall_s;
}
// Four workers, as on a small machine shared with others.
BENCHMARK(BM_CampaignParent)->Arg(1000)->Arg(10000)->Arg(30000)->Arg(100000)->Iterations(1)->UseRealTime()->Unit(
    benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
