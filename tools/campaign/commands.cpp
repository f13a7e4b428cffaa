#include "tools/campaign/commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "sim/units.h"
#include "sim/world.h"
#include "tools/campaign/campaign.h"
#include "tools/campaign/flight_glue.h"
#include "tools/campaign/isolate.h"
#include "tools/campaign/slurm.h"

namespace campaign {

// A usage error: exit status 2, like the parser's own.
class UsageError : public CampaignError {
 public:
  using CampaignError::CampaignError;
};

struct Commands::Options {
  CLI::App *campaign = nullptr, *merge = nullptr, *task = nullptr;
  // campaign
  std::string scenario, out, dispersions, shard, script, guidance, vessel, from, partition, replay_page;
  long runs = 0, rerun = -1;
  uint64_t seed = 1;
  int jobs = 0, shards = 8;
  double until = 3600, run_timeout = 60, require_landed = -1;
  std::vector<std::string> at, faults;
  bool no_script = false, slurm = false, no_plots = false, quiet = false;
  // merge
  std::vector<std::string> merge_dirs;
  std::string merge_out;
  bool merge_no_plots = false, merge_quiet = false;
  // the array task
  std::string plan;
};

namespace {


bool Readable(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Absolute(const std::string &path) {
  char buf[PATH_MAX];
  if (realpath(path.c_str(), buf) == nullptr) return path;
  return buf;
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
  if (!script.empty()) actions = flight::ReadScript(script);
  for (const std::string &a : o.at) actions.push_back(flight::ParseAction(a, "--at"));
  for (const flight::Action &a : actions)
    if (a.kind == flight::Action::kSave)
      throw UsageError(a.source +
                       ": a save action would have every run write the same file; save a run with --rerun");
  return actions;
}

void ParseShard(const std::string &text, int &k, int &m) {
  char slash = 0, rest = 0;
  if (std::sscanf(text.c_str(), "%d%c%d%c", &k, &slash, &m, &rest) != 3 || slash != '/' || m < 1 || k < 1 ||
      k > m)
    throw UsageError("--shard '" + text + "': expected K/M with 1 <= K <= M, e.g. 2/8");
}

// The scenario's entry state as loaded, looked at in a child process so
// this one never maps the module (every run's process starts from this one).
EntryState ProbeEntry(const CampaignSpec &spec) {
  EntryState e;
  bool ok = false;
  std::string failure;
  RunIsolated(
      {0}, 1, std::max(spec.run_timeout, 10.0),
      [&spec](long) {
        flight::FlightOptions fo;
        fo.scenario = spec.scenario;
        fo.vessel = spec.vessel;
        flight::Flight f(fo);
        sim::World &w = f.world();
        const flight::VesselSnapshot &v = f.vessel();
        const MATRIX3 h = w.HorizonFrame(v.pos_G);
        const VECTOR3 g = mul(h, v.vel_G - w.AtmosphereVelocity(v.pos_G));
        const double speed = length(g);
        const double fpa = speed > 0 ? std::asin(g.y / speed) * 180 / sim::kPi : 0;
        return nlohmann::json{{"speed", speed}, {"fpa", fpa}}.dump();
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

int DefaultJobs() {
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

int CampaignMain(const Commands::Options &o) {
  if (o.rerun >= 0 || !o.from.empty()) {
    if (o.rerun < 0 || o.from.empty()) throw UsageError("--rerun I and --from CAMPAIGN_DIR go together");
    if (o.out.empty()) throw UsageError("--out DIR is required");
    RerunOne(o.from, o.rerun, o.out, o.quiet, o.replay_page);
    return 0;
  }
  if (!o.replay_page.empty()) throw UsageError("--replay FILE.html is for one run: use it with --rerun I");
  if (o.runs <= 0) throw UsageError("--runs N is required, N >= 1");
  if (o.out.empty()) throw UsageError("--out DIR is required");
  if (!(o.until > 0)) throw UsageError("--until must be a time > 0 s");
  if (!(o.run_timeout > 0)) throw UsageError("--run-timeout must be a time > 0 s");
  if (o.jobs < 0) throw UsageError("--jobs must be at least 1");
  if (o.require_landed != -1 && !(o.require_landed >= 0 && o.require_landed <= 1))
    throw UsageError("--require-landed must be a fraction from 0 to 1");
  if (o.slurm && !o.shard.empty())
    throw UsageError("--shard and --slurm don't go together (--slurm makes the shards)");
  if (!o.slurm && (!o.partition.empty() || o.shards != 8))
    throw UsageError("--partition and --shards are for --slurm");
  if (o.slurm && o.shards < 1) throw UsageError("--shards must be at least 1");
  if (!o.guidance.empty() && o.guidance != "precision" && o.guidance != "classic")
    throw UsageError("--guidance '" + o.guidance + "': expected precision or classic");
  for (const std::string &f : o.faults) {
    const size_t c = f.find(':');
    const std::string kind = c == std::string::npos ? "" : f.substr(c + 1);
    char *end = nullptr;
    const long run = c == std::string::npos ? -1 : std::strtol(f.c_str(), &end, 10);
    if (c == std::string::npos || end != f.c_str() + c || run < 0 ||
        (kind != "crash" && kind != "hang" && kind != "error"))
      throw UsageError("--inject-fault '" + f + "': expected RUN:crash, RUN:hang or RUN:error");
  }
  int shard_k = 1, shard_m = 1;
  if (!o.shard.empty()) ParseShard(o.shard, shard_k, shard_m);

  CampaignSpec spec;
  spec.tool_version = ToolVersion();
  const std::string data = sim::DefaultDataDir();
  const std::string scenario = o.scenario.empty() ? data + "/Scenarios/default_entry.scn" : o.scenario;
  if (!Readable(scenario)) throw CampaignError("scenario '" + scenario + "': cannot open");
  spec.scenario = Absolute(scenario);
  spec.scenario_digest = FileDigest(spec.scenario);
  spec.seed = o.seed;
  spec.runs = o.runs;
  spec.dispersions = o.dispersions.empty() ? StandardSet() : ReadDispersionsFile(o.dispersions);
  const std::string set_source = o.dispersions.empty() ? "the standard set" : o.dispersions;
  spec.guidance = o.guidance;
  for (const flight::Action &a : CrewActions(o, spec.scenario)) spec.actions.push_back(ActionText(a));
  spec.until = o.until;
  spec.run_timeout = o.run_timeout;
  spec.vessel = o.vessel;
  spec.faults = o.faults;
  const EntryState entry = ProbeEntry(spec);
  CheckAgainstEntry(spec.dispersions, set_source, entry.flight_path_deg, entry.speed_mps);

  Json c;
  if (o.slurm) {
    SlurmSettings s;
    s.out = o.out;
    s.partition = o.partition;
    s.shards = o.shards;
    s.jobs_per_task = o.jobs > 0 ? o.jobs : 1;
    s.plots = !o.no_plots;
    s.quiet = o.quiet;
    c = RunOnSlurm(spec, s);
  } else {
    RunSettings s;
    s.out = o.out;
    s.jobs = o.jobs > 0 ? o.jobs : DefaultJobs();
    s.shard_index = shard_k;
    s.shard_count = shard_m;
    s.quiet = o.quiet;
    s.plots = !o.no_plots;
    c = RunCampaign(spec, s);
  }
  if (!o.quiet) {
    const Json &oc = c["outcomes"];
    std::cout << "Campaign: " << c["runs"].get<long>() << " runs in " << o.out << ": ";
    std::string sep;
    for (auto it = oc.begin(); it != oc.end(); ++it) {
      std::cout << sep << it.value().get<long>() << " " << it.key();
      sep = ", ";
    }
    std::cout << "\n";
  }
  if (o.require_landed >= 0) {
    const double f = c["landed_fraction"].is_number() ? c["landed_fraction"].get<double>() : 0;
    if (f < o.require_landed) {
      std::cerr << "ostrel1-sim: landed fraction " << f << " is below --require-landed " << o.require_landed
                << "\n";
      return 3;
    }
  }
  return 0;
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
  c->add_option("--seed", o.seed, "campaign seed")->capture_default_str();
  c->add_option("--out", o.out, "folder for runs.jsonl, campaign.json and plots/");
  c->add_option("--jobs", o.jobs,
                "worker processes (default: the number of cores; with --slurm, per array task: 1)");
  c->add_option("--dispersions", o.dispersions, "dispersion set, JSON (default: the built-in standard set)");
  c->add_option("--shard", o.shard, "fly only runs i with i mod M = K-1, as K/M");
  c->add_option("--until", o.until, "simulation time limit of each run, s")->capture_default_str();
  c->add_option("--run-timeout", o.run_timeout, "wall-time limit of each run, s")->capture_default_str();
  c->add_option("--at", o.at, "crew action for every run, as for fly (repeatable)")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  c->add_option("--script", o.script, "crew script for every run (replaces the scenario's own)");
  c->add_flag("--no-script", o.no_script, "play no crew script");
  c->add_option("--guidance", o.guidance, "guidance mode of every run: precision or classic");
  c->add_option("--vessel", o.vessel, "the vessel flown (default: the ostrel1_capsule)");
  c->add_option("--require-landed", o.require_landed, "exit 3 when the landed fraction falls below FRACTION");
  c->add_option("--rerun", o.rerun, "fly run I of the campaign in --from alone, with every fly output");
  c->add_option("--from", o.from, "the campaign folder a --rerun reads its inputs from");
  c->add_option("--replay", o.replay_page, "with --rerun: the run's replay page (one self-contained HTML file)");
  c->add_flag("--slurm", o.slurm, "run on Slurm as one array job, wait, and merge");
  c->add_option("--partition", o.partition, "Slurm partition (with --slurm)");
  c->add_option("--shards", o.shards, "array tasks of the Slurm job (with --slurm)")->capture_default_str();
  c->add_flag("--no-plots", o.no_plots, "write no plots");
  c->add_flag("--quiet", o.quiet, "no progress and no summary on the terminal");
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
      const Json c = MergeFolders(o.merge_dirs, o.merge_out, !o.merge_no_plots, o.merge_quiet);
      if (!o.merge_quiet)
        std::cout << "Merged " << c["runs"].get<long>() << " runs of " << o.merge_dirs.size()
                  << " folders into " << o.merge_out << "\n";
      *status = 0;
    } else {
      RunSlurmTask(o.plan);
      *status = 0;
    }
  } catch (const UsageError &e) {
    std::cerr << "ostrel1-sim: " << e.what() << "\n";
    *status = 2;
  } catch (const std::exception &e) {
    std::cerr << "ostrel1-sim: " << e.what() << "\n";
    *status = 1;
  }
  return true;
}

}  // namespace campaign
