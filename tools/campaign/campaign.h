// Dispersion campaigns: many flights of one scenario, each with its own
// drawn dispersions, each in a process of its own, and the statistics of
// the landing footprint over all of them.
#pragma once

#include <cmath>
#include <ostream>

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/campaign/dispersions.h"
#include "tools/flight/flight.h"

namespace campaign {

using Json = nlohmann::ordered_json;

// Everything a run's result depends on. campaign.json echoes it as
// "inputs"; a rerun and the shards of a cluster campaign read it back.
struct CampaignSpec {
  std::string tool_version;
  std::string scenario;         // absolute path
  std::string scenario_digest;  // of the file's bytes, so a changed scenario is noticed
  uint64_t seed = 1;
  long runs = 0;
  DispersionSet dispersions;
  std::string guidance;              // "" = as the scenario says
  std::string target;                // a base typed into the target box in place of the crew's; "" = theirs
  std::vector<std::string> actions;  // crew actions, in the --at syntax
  double until = 3600;               // s of simulation time per run
  double run_timeout = 60;           // s of wall time per run
  std::string vessel;                // "" = the first ostrel1_capsule
  // Test hook: "RUN:crash", "RUN:hang" or "RUN:error" makes that run fail
  // that way, to show what the campaign does with such a run. Recorded in
  // the inputs; acted on only when faults_active, which only the command
  // line sets, in the tests' mode (never a file).
  std::vector<std::string> faults;
  bool faults_active = false;
};

// The limits every campaign input is held to, from the command line or a file.
constexpr long kMaxRuns = 10000000;
constexpr double kMaxUntil = 1e7;         // s of simulation time
constexpr double kMaxRunTimeout = 86400;  // s of wall time
constexpr size_t kMaxActions = 100000;

// "RUN:crash", "RUN:hang" or "RUN:error".
bool ValidFault(const std::string &fault);
// A crew action a campaign can play: save actions are refused (every run
// would write the same file). Throws CampaignError naming its source.
void CheckCampaignAction(const flight::Action &a);

Json SpecJson(const CampaignSpec &spec);
// `source` names the file in messages.
CampaignSpec SpecFromJson(const nlohmann::json &j, const std::string &source);

// The tool's version as campaign.json records it.
std::string ToolVersion();
// A digest (hex) of a file's bytes; throws CampaignError when unreadable.
std::string FileDigest(const std::string &path);

// The crew action in the text form ParseAction reads.
std::string ActionText(const flight::Action &a);

// The coarse altitude/airspeed record of a run, built as it flies: a pair
// every `every_s` of simulation time and the last one. Its size is bounded
// whatever the flight's length: past kMaxTracePoints, every other pair goes
// and the spacing doubles.
class CoarseTrace {
 public:
  static constexpr double kEvery = 5.0;  // s of simulation time
  static constexpr size_t kMaxTracePoints = 8192;
  void Add(double time, double altitude, double airspeed);
  Json ToJson() const;
  size_t size() const { return alt_.size(); }

 private:
  double every_ = kEvery, next_ = -1e300;
  std::vector<double> alt_, vel_;
  bool last_kept_ = true;
  double pending_alt_ = 0, pending_vel_ = 0;
};

// One dispersed flight, ready to fly: the scenario loaded, the host's
// settings and the capsule's starting state dispersed, the ballast entry
// queued among the crew actions.
class DispersedRun {
 public:
  // observer: the runner's per-step observer (a replay recorder), may be null.
  // with_trajectory: keep the trajectory for its file (a rerun); a
  // campaign run keeps only the coarse trace of its record.
  // hold_bank_cos: a constant bank flown throughout the entry (the sweep's),
  // NaN for the guidance's own.
  DispersedRun(const CampaignSpec &spec, long run, std::function<void(flight::Flight &)> observer = nullptr,
               bool with_trajectory = false, double hold_bank_cos = std::nan(""));
  DispersedRun(const DispersedRun &) = delete;
  DispersedRun &operator=(const DispersedRun &) = delete;
  flight::Flight &flight() { return *flight_; }
  const Draw &draw() const { return draw_; }
  // The run's line of runs.jsonl for its flown result.
  Json Record(const flight::FlightResult &r) const;

 private:
  const CampaignSpec &spec_;
  long run_;
  Draw draw_;
  CoarseTrace trace_;
  std::unique_ptr<flight::Flight> flight_;
};

// The line of a run that did not complete.
Json FailedRecord(const CampaignSpec &spec, long run, const std::string &reason);

// Applies a run's entry-state and roll draws to the capsule: offsets of
// the ground-relative flight-path angle, speed and heading, the entry point
// moved along and across its ground track, the attitude kept relative to
// the ground-relative velocity and turned about the capsule's own axis.
void ApplyEntryDispersions(sim::World &world, sim::Vessel &vessel, const Draw &d);
// Applies the host-side factors (atmosphere, aerodynamics, wind, engines).
void ApplyHostDispersions(sim::World &world, const sim::Vessel &vessel, const Draw &d);

// The capsule's ground-relative entry speed and flight-path angle in the
// scenario as loaded (looked at in a separate process, so this one never
// maps the module).
struct EntryState {
  double speed_mps = 0, flight_path_deg = 0;
};

// Settings of one local campaign (or one shard of one).
struct RunSettings {
  std::string out;  // folder
  int jobs = 1;
  int shard_index = 1, shard_count = 1;  // K/M: runs i with i mod M = K - 1
  bool quiet = false;
  bool plots = true;
  bool force = false;   // a folder holding another campaign: its outputs go first
  bool resume = false;  // the folder's campaign goes on
};

// Flies the campaign's runs (those of its shard), each in a process of its
// own, into the folder: inputs.json before the first run, each run's line
// appended to runs.jsonl as it ends, then runs.jsonl in run order,
// campaign.json and plots/. The folder is locked throughout. With
// settings.resume, the runs already recorded there are kept and only the
// others fly: the outputs are then those of an uninterrupted campaign.
// Returns the campaign.json written.
Json RunCampaign(const CampaignSpec &spec, const RunSettings &settings);

// Resumes the campaign in `dir` from its inputs.json (RunCampaign with
// resume; the jobs, quiet and plots of `settings` apply).
Json ResumeCampaign(const std::string &dir, RunSettings settings);

struct RunNumbers;
// The statistics over the runs' numbers in run order (every field of
// campaign.json before wall_time_s).
Json CampaignStatistics(const std::vector<RunNumbers> &records);
// The fraction of the runs that landed within `m` metres of their target.
double WithinFraction(const std::vector<RunNumbers> &records, double m);

// Joins shard folders into one: refuses folders whose inputs differ and
// names missing or doubled runs (CampaignError). Returns campaign.json.
Json MergeFolders(const std::vector<std::string> &dirs, const std::string &out, bool plots, bool quiet);

// Flies run `run` of the campaign in `from` alone, with every output of a
// single flight, into `out`, in a process of its own under a wall-time
// limit (timeout_s; 0: the campaign's). Returns the flown result's record.
// replay_page: also write the run's replay page there ("" = none).
nlohmann::json RerunOne(const std::string &from, long run, const std::string &out, bool quiet,
                        const std::string &replay_page = "", double timeout_s = 0);

// Flies run `run` of the campaign in `from` with each constant bank of the
// soft-footprint sweep, `jobs` at a time, each in a process of its own
// under the wall-time limit (timeout_s; 0: the campaign's), and prints
// which land soft and where.
void SweepRerun(const std::string &from, long run, int jobs, double timeout_s, std::ostream &out);

// Writes the campaign's plots into out/plots (all or none) from the
// records in `runs_file`; false, with the reason, when gnuplot is missing
// or fails.
bool WriteCampaignPlots(const std::string &runs_file, const Json &campaign, const std::string &out,
                        std::string *why);

// Writes a whole file under a temporary name and renames it into place.
void WriteWhole(const std::string &path, const std::string &text);

// Makes the folder when it is missing; throws CampaignError naming `what`.
void MakeFolder(const std::string &path, const std::string &what);

// True when two output paths name one file (an existing one by its
// identity, a new one by its folder and name); a character device such as
// /dev/null is never one file with anything.
bool SameFile(const std::string &a, const std::string &b);

}  // namespace campaign
