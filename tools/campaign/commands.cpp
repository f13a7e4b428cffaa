#include "tools/campaign/commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "sim/units.h"
#include "sim/world/world.h"
#include "tools/campaign/campaign.h"
#include "tools/campaign/checked_read.h"
#include "tools/campaign/flight_glue.h"
#include "tools/campaign/isolate.h"
#include "tools/campaign/report.h"
#include "tools/campaign/slurm.h"
#include "tools/flight/text.h"

namespace campaign {

// A usage error: exit status 2, like the parser's own.
class UsageError : public CampaignError {
 public:
  using CampaignError::CampaignError;
};

struct Commands::Options {
  CLI::App *campaign = nullptr, *merge = nullptr, *task = nullptr;
  // campaign
  std::string scenario, out, dispersions, shard, script, guidance, target, vessel, from, partition, replay_page, resume;
  // Numbers are taken as text and checked here: the parser's own
  // conversions let "-1" become the largest unsigned value and "inf" a time.
  std::string runs, rerun, seed = "1", jobs, shards = "8", until = "3600", run_timeout = "60", require_landed, require_miss,
      time_limit;
  std::vector<std::string> at, faults, sets;
  bool no_script = false, slurm = false, no_plots = false, quiet = false, force = false, sweep = false;
  // merge
  std::vector<std::string> merge_dirs;
  std::string merge_out;
  bool merge_no_plots = false, merge_quiet = false;
  // the array task
  std::string plan;
};

namespace {

// True for regular files only, links followed; a folder or a missing path gives false.
bool Readable(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// realpath also resolves links and needs the path to exist; when it fails, the path comes back as
// it was given.
std::string Absolute(const std::string &path) {
  char buf[PATH_MAX];
  if (realpath(path.c_str(), buf) == nullptr) return path;
  return buf;
}

// Crew script lines, as `fly` reads them, from a file read within the cap.
std::vector<flight::Action> ScriptActions(const std::string &path) {
  const std::string text = ReadCapped(path, kMaxSmallFile, "the crew script");
  std::vector<flight::Action> out;
  size_t start = 0;
  for (int n = 1; start < text.size(); ++n) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    // Leading blanks are layout, but the rest of a typed text is kept as written.
    out.push_back(flight::ParseAction(line.substr(first), path + ":" + std::to_string(n)));
  }
  return out;
}

// The crew actions for the runs, by the same rules as `fly`: no scenario
// flies the default entry with its script; a scenario plays the script of
// its own name beside it (NAME.script for NAME.scn) unless --no-script;
// --script replaces that script; --at adds to whatever plays.
std::vector<flight::Action> CrewActions(const Commands::Options &o, const std::string &scenario) {
  std::string script = o.script;
  if (script.empty() && !o.no_script) {
    const size_t dot = scenario.rfind('.');
    const size_t slash = scenario.rfind('/');
    const std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                                 ? scenario.substr(0, dot)
                                 : scenario;
    if (Readable(stem + ".script")) script = stem + ".script";
  }
  std::vector<flight::Action> actions;
  if (!script.empty()) actions = ScriptActions(script);
  for (const std::string &a : o.at) actions.push_back(flight::ParseAction(a, "--at"));
  if (actions.size() > kMaxActions)
    throw UsageError("more than " + std::to_string(kMaxActions) + " crew actions");
  for (const flight::Action &a : actions) {
    try {
      CheckCampaignAction(a);
    } catch (const CampaignError &e) {
      throw UsageError(e.what());
    }
  }
  return actions;
}

void ParseShard(const std::string &text, int &k, int &m) {
  char slash = 0, rest = 0;
  // The fourth conversion is there to catch trailing text: "2/8" converts exactly 3 items, "2/8x"
  // gives 4 and "2" gives 1. K counts from 1, so 2/8 flies runs 1, 9, 17 and so on.
  if (std::sscanf(text.c_str(), "%d%c%d%c", &k, &slash, &m, &rest) != 3 || slash != '/' || m < 1 || k < 1 ||
      k > m)
    throw UsageError("--shard '" + text + "': expected K/M with 1 <= K <= M, e.g. 2/8");
}

// A whole number of an option, from `low` to `high`: digits only (no sign,
// no blanks), overflow refused.
uint64_t Count(const std::string &text, const char *option, uint64_t low, uint64_t high) {
  const std::string range = "expected a whole number from " + std::to_string(low) + " to " + std::to_string(high);
  if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos)
    throw UsageError(std::string(option) + " '" + text + "': " + range);
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
  if (errno == ERANGE || v < low || v > high) throw UsageError(std::string(option) + " '" + text + "': " + range);
  return v;
}

// A finite number of an option within [low, high] (low itself refused when
// low_open); `what` says the range in words.
double Real(const std::string &text, const char *option, double low, bool low_open, double high,
            const std::string &what) {
  char *end = nullptr;
  errno = 0;
  const double v = text.empty() ? 0 : std::strtod(text.c_str(), &end);
  const bool number = !text.empty() && end == text.c_str() + text.size() && !std::isspace(static_cast<unsigned char>(text[0]));
  if (!number || !std::isfinite(v) || errno == ERANGE || (low_open ? !(v > low) : !(v >= low)) || !(v <= high))
    throw UsageError(std::string(option) + " '" + text + "': " + what);
  return v;
}

// Test hooks answer only in the tests' mode, never in a user's campaign.
bool TestHooksOn() {
  const char *v = std::getenv("OSTREL1_TEST_HOOKS");
  return v != nullptr && std::string(v) == "1";
}

// The scenario's entry state as loaded, looked at in a child process so
// this one never maps the module (every run's process starts from this one).
EntryState ProbeEntry(const CampaignSpec &spec) {
  EntryState e;
  bool ok = false;
  std::string failure;
  RunIsolated(
      std::vector<long>{0}, 1, std::max(spec.run_timeout, 10.0),
      [&spec](long) {
        flight::FlightOptions fo;
        fo.scenario = spec.scenario;
        fo.vessel = spec.vessel;
        fo.target = spec.target;  // a base the world does not hold is refused here, before any run
        flight::Flight f(fo);
        const EntryState entry = EntryOf(f.world(), f.vessel().pos_G, f.vessel().vel_G);
        return nlohmann::json{{"speed", entry.speed_mps}, {"fpa", entry.flight_path_deg}}.dump();
      },
      [&](long, const ChildOutcome &o) {
        ok = o.ok;
        if (ok) {
          const auto j = nlohmann::json::parse(o.output);
          e.speed_mps = j["speed"].get<double>();
          e.flight_path_deg = j["fpa"].get<double>();
        } else {
          failure = o.failure.rfind("error: ", 0) == 0 ? o.failure.substr(7) : o.failure;
        }
      });
  if (!ok) throw CampaignError(failure);
  return e;
}

int Cores() {
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

// More workers than a few per core only slow every run down (and a
// thousand at once can take a machine's memory).
constexpr int kJobsPerCore = 4;
constexpr uint64_t kMaxJobs = 4096;

// Options --resume takes its values from the folder for.
const char *const kCampaignInputOptions[] = {"scenario", "--runs", "--seed", "--dispersions", "--set", "--shard", "--until",
                                             "--run-timeout", "--at", "--script", "--no-script", "--vessel",
                                             "--guidance", "--target", "--slurm", "--partition", "--shards", "--time-limit", "--force",
                                             "--inject-fault", "--rerun", "--from", "--replay", "--sweep"};

// --require-miss M or M:FRACTION (the fraction of the runs that must land
// within M metres; 1 when not given).
void ParseRequiredMiss(const std::string &text, Requirements &req) {
  const size_t colon = text.find(':');
  const std::string m = text.substr(0, colon);
  req.miss_m = Real(m, "--require-miss", 0, false, 1e9, "expected M or M:FRACTION, M a distance >= 0 m");
  if (colon != std::string::npos)
    req.miss_fraction = Real(text.substr(colon + 1), "--require-miss", 0, false, 1,
                             "expected M:FRACTION, FRACTION from 0 to 1");
}

// "DIR/" and "DIR" name one folder; messages and the commands the closing
// lines give join names to it with one slash.
std::string Folder(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// --jobs as checked: the cores when not given; past a few per core capped
// (with --slurm it is each task's CPUs).
int CheckedJobs(const Commands::Options &o) {
  int jobs = !o.jobs.empty() ? static_cast<int>(Count(o.jobs, "--jobs", 1, 1000000)) : Cores();
  if (o.slurm && jobs > static_cast<int>(kMaxJobs))
    throw UsageError("--jobs " + o.jobs + ": with --slurm it is each task's CPUs, at most " + std::to_string(kMaxJobs));
  if (!o.slurm && jobs > kJobsPerCore * Cores()) {
    const int cap = kJobsPerCore * Cores();
    if (!o.quiet)
      std::cerr << "ostrel1-sim: warning: --jobs " << jobs << " is more than " << kJobsPerCore
                << " workers per core; using " << cap << "\n";
    jobs = cap;
  }
  return jobs;
}

int ResumeMain(const Commands::Options &o, int jobs, const Requirements &req) {
  for (const char *name : kCampaignInputOptions)
    if (o.campaign->count(name) > 0)
      throw UsageError(std::string(name == std::string("scenario") ? "a scenario" : name) +
                       " doesn't go with --resume (the campaign's inputs are its folder's)");
  RunSettings s;
  s.jobs = jobs;
  s.quiet = o.quiet;
  s.plots = !o.no_plots;
  // A Slurm campaign goes on by submitting its missing shards; a local
  // one by flying the runs it has not recorded.
  const Json c = IsSlurmCampaign(o.resume) ? ResumeOnSlurm(o.resume, s.plots, o.quiet) : ResumeCampaign(o.resume, s);
  return CloseCampaign(c, o.resume, o.quiet, req);
}

int RerunMain(const Commands::Options &o, int jobs) {
  if (o.rerun.empty() || o.from.empty()) throw UsageError("--rerun I and --from CAMPAIGN_DIR go together");
  const long rerun = static_cast<long>(Count(o.rerun, "--rerun", 0, kMaxRuns - 1));
  if (o.out.empty() && !o.sweep) throw UsageError("--out DIR is required");
  const double timeout = o.campaign->count("--run-timeout") > 0
                             ? Real(o.run_timeout, "--run-timeout", 0, true, kMaxRunTimeout,
                                    "must be a time > 0 s, at most " + std::to_string(static_cast<long>(kMaxRunTimeout)))
                             : 0;
  if (o.sweep) {
    SweepRerun(o.from, rerun, !o.jobs.empty() ? jobs : 4, timeout, std::cout);
    return 0;
  }
  RerunOne(o.from, rerun, o.out, o.quiet, o.replay_page, timeout);
  return 0;
}

// The numbers of a new campaign's options, checked.
struct NewCampaignNumbers {
  long runs = 0;
  uint64_t seed = 0;
  double until = 0, run_timeout = 0;
  int shards = 0;
  long time_limit = 0;
  int shard_k = 1, shard_m = 1;
};

// The options that only a new campaign takes, each checked alone and
// against the others.
NewCampaignNumbers CheckNewCampaignOptions(const Commands::Options &o) {
  if (!o.replay_page.empty()) throw UsageError("--replay FILE.html is for one run: use it with --rerun I");
  if (o.sweep) throw UsageError("--sweep is for one run: use it with --rerun I --from DIR");
  if (o.runs.empty()) throw UsageError("--runs N is required, N >= 1");
  NewCampaignNumbers n;
  n.runs = static_cast<long>(Count(o.runs, "--runs", 1, kMaxRuns));
  n.seed = Count(o.seed, "--seed", 0, UINT64_MAX);
  if (o.out.empty()) throw UsageError("--out DIR is required");
  n.until = Real(o.until, "--until", 0, true, kMaxUntil,
                 "must be a time > 0 s, at most " + std::to_string(static_cast<long>(kMaxUntil)));
  n.run_timeout = Real(o.run_timeout, "--run-timeout", 0, true, kMaxRunTimeout,
                       "must be a time > 0 s, at most " + std::to_string(static_cast<long>(kMaxRunTimeout)));
  if (o.slurm && !o.shard.empty())
    throw UsageError("--shard and --slurm don't go together (--slurm makes the shards)");
  if (!o.slurm && (!o.partition.empty() || o.campaign->count("--shards") > 0))
    throw UsageError("--partition and --shards are for --slurm");
  if (!o.slurm && !o.time_limit.empty()) throw UsageError("--time-limit is for --slurm");
  n.shards = static_cast<int>(Count(o.shards, "--shards", 1, 10000));
  n.time_limit = o.time_limit.empty() ? 0 : static_cast<long>(Count(o.time_limit, "--time-limit", 1, kMaxTimeLimitMin));
  if (!o.guidance.empty() && o.guidance != "precision" && o.guidance != "classic")
    throw UsageError("--guidance '" + o.guidance + "': expected precision or classic");
  if (!o.faults.empty() && !TestHooksOn())
    throw UsageError("--inject-fault is a test hook: it answers only with OSTREL1_TEST_HOOKS=1 in the environment");
  for (const std::string &f : o.faults)
    if (!ValidFault(f)) throw UsageError("--inject-fault '" + f + "': expected RUN:crash, RUN:hang or RUN:error");
  if (!o.shard.empty()) ParseShard(o.shard, n.shard_k, n.shard_m);
  return n;
}

// A new campaign's inputs from its checked options, the dispersions
// checked against the scenario's entry.
CampaignSpec NewCampaignSpec(const Commands::Options &o, const NewCampaignNumbers &n) {
  CampaignSpec spec;
  spec.tool_version = ToolVersion();
  const std::string data = sim::DefaultDataDir();
  const std::string scenario = o.scenario.empty() ? data + "/Scenarios/default_entry.scn" : o.scenario;
  if (!Readable(scenario)) throw CampaignError("scenario '" + scenario + "': cannot open");
  spec.scenario = Absolute(scenario);
  spec.scenario_digest = FileDigest(spec.scenario);
  spec.seed = n.seed;
  spec.runs = n.runs;
  spec.dispersions = NamedOrFileSet(o.dispersions);
  const bool built_in = o.dispersions.empty() || o.dispersions == "standard" || o.dispersions == "realistic";
  std::string set_source = built_in ? "the " + spec.dispersions.name + " set" : o.dispersions;
  if (!o.sets.empty()) {
    try {
      ApplySettings(spec.dispersions, o.sets);
    } catch (const CampaignError &e) {
      throw UsageError(e.what());
    }
    set_source += " with --set";
  }
  spec.guidance = o.guidance;
  spec.target = o.target;
  for (const flight::Action &a : CrewActions(o, spec.scenario)) spec.actions.push_back(ActionText(a));
  spec.until = n.until;
  spec.run_timeout = n.run_timeout;
  spec.vessel = o.vessel;
  spec.faults = o.faults;
  spec.faults_active = !o.faults.empty();
  const EntryState entry = ProbeEntry(spec);
  CheckAgainstEntry(spec.dispersions, set_source, entry.flight_path_deg, entry.speed_mps);
  return spec;
}

Json FlyNewCampaign(const Commands::Options &o, const NewCampaignNumbers &n, const CampaignSpec &spec, int jobs) {
  if (o.slurm) {
    SlurmSettings s;
    s.out = o.out;
    s.partition = o.partition;
    s.shards = n.shards;
    s.jobs_per_task = !o.jobs.empty() ? jobs : 1;
    s.time_limit_min = n.time_limit;
    s.plots = !o.no_plots;
    s.quiet = o.quiet;
    return RunOnSlurm(spec, s);
  }
  RunSettings s;
  s.out = o.out;
  s.jobs = jobs;
  s.force = o.force;
  s.shard_index = n.shard_k;
  s.shard_count = n.shard_m;
  s.quiet = o.quiet;
  s.plots = !o.no_plots;
  return RunCampaign(spec, s);
}

int CampaignMain(const Commands::Options &given) {
  Commands::Options o = given;
  for (std::string *p : {&o.out, &o.from, &o.resume}) *p = Folder(*p);
  const int jobs = CheckedJobs(o);
  Requirements req;
  req.landed_fraction =
      o.require_landed.empty() ? -1 : Real(o.require_landed, "--require-landed", 0, false, 1, "must be a fraction from 0 to 1");
  if (!o.require_miss.empty()) ParseRequiredMiss(o.require_miss, req);
  if (!o.resume.empty()) return ResumeMain(o, jobs, req);
  if (!o.rerun.empty() || !o.from.empty()) return RerunMain(o, jobs);
  const NewCampaignNumbers n = CheckNewCampaignOptions(o);
  const CampaignSpec spec = NewCampaignSpec(o, n);
  return CloseCampaign(FlyNewCampaign(o, n, spec, jobs), o.out, o.quiet, req);
}

}  // namespace

Commands::Commands(CLI::App &app) : o_(new Options) {
  Options &o = *o_;
  o.campaign =
      app.add_subcommand("campaign", "fly a dispersion campaign of one scenario (docs/campaigns.md)");
  CLI::App *c = o.campaign;
  c->add_option("scenario", o.scenario,
                "scenario file (default: the built-in default entry with its script)");
  c->add_option("--runs", o.runs, "number of runs N (run i draws from seed and i alone)");
  c->add_option("--seed", o.seed, "campaign seed (0 to 18446744073709551615)")->capture_default_str();
  c->add_option("--out", o.out, "folder for runs.jsonl, campaign.json and plots/");
  c->add_option("--jobs", o.jobs,
                "worker processes (default: the number of cores; with --slurm, per array task: 1)");
  c->add_option("--dispersions", o.dispersions,
                "dispersion set: standard, realistic or a JSON file (default: the built-in standard set)");
  c->add_option("--set", o.sets, "fix a key at a value in every run, KEY=VALUE (repeatable; docs/campaigns.md)")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  c->add_option("--shard", o.shard, "fly only runs i with i mod M = K-1, as K/M");
  c->add_option("--until", o.until, "simulation time limit of each run, s")->capture_default_str();
  c->add_option("--run-timeout", o.run_timeout, "wall-time limit of each run, s")->capture_default_str();
  c->add_option("--at", o.at, "crew action for every run, as for fly (repeatable)")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  c->add_option("--script", o.script, "crew script for every run (replaces the scenario's own)");
  c->add_flag("--no-script", o.no_script, "play no crew script");
  c->add_option("--guidance", o.guidance, "guidance mode of every run: precision or classic");
  c->add_option("--target", o.target, "land every run at base NAME (as fly --target)");
  c->add_option("--vessel", o.vessel, "the vessel flown (default: the ostrel1_capsule)");
  c->add_option("--require-landed", o.require_landed, "exit 3 when the landed fraction falls below FRACTION");
  c->add_option("--require-miss", o.require_miss,
                "M or M:FRACTION: exit 6 when fewer than FRACTION (default all) of the runs land within M metres");
  c->add_option("--rerun", o.rerun, "fly run I of the campaign in --from alone, with every fly output");
  c->add_option("--from", o.from, "the campaign folder a --rerun reads its inputs from");
  c->add_flag("--sweep", o.sweep,
              "with --rerun: fly the run's conditions with constant banks (cos 1 to -1 in 11 steps) and print which "
              "land soft and where");
  c->add_option("--replay", o.replay_page,
                "with --rerun: the run's replay page (one self-contained HTML file)");
  c->add_flag("--slurm", o.slurm, "run on Slurm as one array job, wait, and merge");
  c->add_option("--partition", o.partition, "Slurm partition (with --slurm)");
  c->add_option("--shards", o.shards, "array tasks of the Slurm job (with --slurm)")->capture_default_str();
  c->add_option("--time-limit", o.time_limit,
                "minutes each array task may run (with --slurm; default: a shard's worst case)");
  c->add_flag("--no-plots", o.no_plots, "write no plots");
  c->add_flag("--quiet", o.quiet, "no progress and no summary on the terminal");
  c->add_option("--resume", o.resume, "go on with the campaign in DIR: fly the runs it has not recorded (on Slurm: submit the missing shards), then merge");
  c->add_flag("--force", o.force, "replace the outputs of another campaign in --out");
  // Makes a run fail on purpose, to show what a campaign does with it.
  c->add_option("--inject-fault", o.faults, "")
      ->group("")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);

  o.merge = app.add_subcommand("merge", "join the shard folders of one campaign");
  o.merge->add_option("dirs", o.merge_dirs, "shard folders")->required();
  o.merge->add_option("--out", o.merge_out, "folder for the merged campaign")->required();
  o.merge->add_flag("--no-plots", o.merge_no_plots, "write no plots");
  o.merge->add_flag("--quiet", o.merge_quiet, "no summary on the terminal");

  o.task = app.add_subcommand("campaign-task", "");
  o.task->group("");
  o.task->add_option("plan", o.plan, "")->required();
}

Commands::~Commands() { delete o_; }

// Puts the options back to their defaults between parses. The new values are assigned into the
// existing object because the parser refers to its fields, and the three subcommand pointers are
// carried over because only the constructor registers them.
void Commands::Reset() {
  Options fresh;
  fresh.campaign = o_->campaign;
  fresh.merge = o_->merge;
  fresh.task = o_->task;
  *o_ = std::move(fresh);
}

bool Commands::Run(int *status) {
  Options &o = *o_;
  if (!o.campaign->parsed() && !o.merge->parsed() && !o.task->parsed()) return false;
  try {
    if (o.campaign->parsed()) {
      *status = CampaignMain(o);
    } else if (o.merge->parsed()) {
      std::vector<std::string> dirs;
      for (const std::string &d : o.merge_dirs) dirs.push_back(Folder(d));
      const Json c = MergeFolders(dirs, Folder(o.merge_out), !o.merge_no_plots, o.merge_quiet);
      if (!o.merge_quiet)
        std::cout << "Merged " << c["runs"].get<long>() << " runs of " << o.merge_dirs.size()
                  << " folders into " << flight::ForTerminal(o.merge_out) << "\n";
      *status = 0;
    } else {
      RunSlurmTask(o.plan);
      *status = 0;
    }
  } catch (const UsageError &e) {
    // A message quotes paths and the contents of files: shown so that no
    // byte of them can drive the terminal.
    std::cerr << "ostrel1-sim: " << flight::ForTerminal(e.what()) << "\n";
    *status = 2;
  } catch (const std::exception &e) {
    std::cerr << "ostrel1-sim: " << flight::ForTerminal(e.what()) << "\n";
    *status = 1;
  }
  return true;
}

}  // namespace campaign
