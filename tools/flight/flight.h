// Flying a scenario headless as a pilot would: scripted key presses, input
// box entries, time acceleration and saves at given simulation times, with
// the trajectory, the events and the outcome recorded for the reports.
//
// This is the engine of the command-line tool; tests and benchmarks fly
// missions through it too.
#pragma once

#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/world/world.h"
#include "tools/flight/trajectory.h"
#include "tools/flight/vessel_snapshot.h"
#include "telemetry/ostrel1_telemetry.h"

namespace flight {

// Bad outside input (an action, a script line, an output path). The message
// names the thing and, for files, the line.
class FlightError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One crew action at a simulation time.
struct Action {
  enum Kind { kKey, kType, kWarp, kSave, kHud };
  double time = 0;  // s
  Kind kind = kKey;
  std::string letter;  // kKey: the HUD letter
  unsigned key = 0;    // kKey: the key code delivered
  std::string text;    // kType: the answer; kSave: the file
  double warp = 1;     // kWarp
  std::string source;  // where it came from, for messages ("--at", "file:line")
};

// Parses "T:key:LETTER", "T:type:TEXT", "T:warp:X", "T:save:FILE", "T:hud".
// Throws FlightError naming `source` and the text.
Action ParseAction(const std::string &text, const std::string &source);
// One action a line; blank lines and lines starting with '#' are skipped.
std::vector<Action> ReadScript(const std::string &path);
// The action as the summary lists it ("key M", "type Meridian", ...).
std::string Describe(const Action &a);
// Key code of a letter key (A..Z), 0 when it is none.
unsigned KeyCodeOf(char letter);

class Flight;

struct FlightOptions {
  std::string data_dir;  // empty: sim::DefaultDataDir()
  std::string scenario;  // path of the scenario file
  double until = 3600;   // s of simulation time at most
  std::vector<Action> actions;
  std::string vessel;  // empty: the first vessel of class ostrel1_capsule
  int hud_width = 1024, hud_height = 768;
  double sample_interval = 1.0;  // s between trajectory samples (every step in the last minute)
  std::function<void(const std::string &)> hud_out;   // receives --at T:hud lines
  std::function<void(const std::string &)> progress;  // receives progress lines (may be null)
  bool progress_in_place = false;                     // terminal: rewrite one line
  // Every host message as it comes (and the flight's own warnings, such as
  // a target the capsule refused), with its simulation time; may be null.
  std::function<void(const sim::HostMessage &)> on_message;
  // "precision" or "classic" sets the capsule's entry guidance in every
  // capsule block of the scenario as it is loaded; "" flies what it says.
  std::string guidance;
  // A constant bank for the soft-footprint sweep: the capsule's entry flies
  // a bank of this cosine (-1..1) throughout, its landing as its guidance
  // mode has it. NaN, as every ordinary flight has it: the guidance's own.
  double hold_bank_cos = std::nan("");
  // A base of the scenario's world: the crew's entry into the landing-target
  // box types it in place of what the script says. Refused, with the
  // nearest names, when the world holds no such base.
  std::string target;
  // Keep every step's sample in FlightResult::samples (tests and short
  // flights); off, memory stays bounded.
  bool keep_every_sample = true;
  // Keep the samples the trajectory's files are made of in trajectory().
  // With neither this, every sample nor an observer, a step's sample holds
  // only what the summary needs (the air figures) and nothing is kept.
  bool keep_trajectory = true;
  // Called after every recorded sample (the first one before any step, then
  // once per step), for recorders that look at the whole world as it flies.
  std::function<void(Flight &)> observer;
  // Mesh parses the flight's world takes and adds to (borrowed): for a
  // driver flying many flights over unchanging data files. Null, as the
  // tool has it: the flight reads its meshes.
  sim::MeshParses *parsed_meshes = nullptr;
};

// The flight phases a sample can be in (the progress line's names).
enum class FlightPhase : int { kFreeFlight, kAttached, kGuidedEntry, kTerminalDescent, kLandingBurn, kLanded, kFlight };
const char *PhaseName(FlightPhase p);

// One step's state. Plain numbers only: samples go to a temporary file as
// they are, on a long flight.
struct Sample {
  double time, altitude, latitude, longitude;  // s, m, deg, deg
  double airspeed, vertical_speed, mach, dyn_pressure, decel_g, bank_deg;
  double range, cross_range;  // m, to the target (0 without one)
  double propellant;          // kg
  double engine[4];           // landing-engine levels
  double track_heading;       // rad, of the ground-relative velocity (held while nearly at rest)
  double flight_path_deg;     // of the airspeed above the local horizontal
  double mass;                // kg
  double heat_rate;           // W/m^2, stagnation point (Sutton-Graves)
  double heat_load;           // J/m^2, the heat rate integrated so far
  double q[4];                // w, x, y, z: attitude, vessel frame into the local horizon frame
  double bank_command_deg;    // the guidance's commanded bank; NaN when it commands none
  double downrange, offtrack;  // m, along and off the great circle from the start towards the target
  FlightPhase phase;
  // The capsule's navigation error (what its queries read less the truth):
  // horizontal and vertical, m; `navigated` false when it reads the truth.
  bool navigated;
  double nav_error_horizontal, nav_error_vertical;
};
struct Event {
  double time;
  std::string text;
};

struct Touchdown {
  bool happened = false;
  double time = 0, latitude_deg = 0, longitude_deg = 0;
  double vertical_speed = 0, horizontal_speed = 0, tilt_deg = 0;
};

struct Target {
  std::string name;  // empty: no target known
  double latitude_deg = 0, longitude_deg = 0;
  double miss_distance = 0;  // m over the surface, with a touchdown
};

// A crew action as it was played.
struct PlayedAction {
  double time;
  std::string action;  // e.g. "key M", "type Meridian", "warp 100"
  std::string source;  // "--at" or "file:line"
};

// A name the capsule's target box refused.
struct RefusedTarget {
  double time;
  std::string name;
};

struct FlightResult {
  std::string scenario;  // the file flown
  std::string guidance;  // entry guidance the scenario was flown with: "classic" or "precision"
  std::string outcome;   // landed, hard_landing, crashed, timeout
  double sim_time = 0;
  long steps = 0;
  double wall_time = 0;
  Touchdown touchdown;
  Target target;
  double propellant_used = 0, propellant_left = 0;
  double peak_decel_g = 0, peak_dyn_pressure = 0;
  std::vector<Event> events;  // the first kMaxKeptEvents; events_dropped counts the rest
  long events_dropped = 0;
  std::vector<PlayedAction> crew_actions;
  std::vector<RefusedTarget> refused_targets;
  // Host warnings (and the flight's own), the first kMaxKeptMessages of
  // them; warning_count counts them all.
  std::vector<Event> warnings;
  long warning_count = 0;
  std::vector<Sample> samples;  // every step, when FlightOptions::keep_every_sample
  double peak_decel_time = 0;   // s, when the peak deceleration was reached
  // Places in the ground-track frame (the great circle from the start
  // towards the target), m: the target's distance along it, and the
  // touchdown point along and off it.
  double target_downrange = 0, touchdown_downrange = 0, touchdown_offtrack = 0;  // every step; ThinSamples picks what the file keeps
  // The capsule flew on navigation with error: its horizontal error at the
  // hand-over to the powered landing and at touchdown (NaN: not reached).
  bool navigated = false;
  double navigation_error_at_handover = std::nan(""), navigation_error_at_touchdown = std::nan("");
};

// Outcome thresholds (touchdown speed is the magnitude of the ground-relative
// velocity at first contact).
constexpr double kLandedSpeed = 3.0;        // m/s
constexpr double kLandedTilt = 15.0;        // deg
constexpr double kHardLandingSpeed = 10.0;  // m/s
std::string OutcomeOf(const Touchdown &td);

// Exit status of `ostrel1-sim fly`: the outcome, unless an error came first.
constexpr int kExitLanded = 0;
constexpr int kExitError = 1;  // bad input file, failed output, ...
constexpr int kExitUsage = 2;  // a mistake on the command line
constexpr int kExitHardLanding = 3;
constexpr int kExitCrashed = 4;
constexpr int kExitTimeout = 5;
constexpr int kExitOffTarget = 6;  // landed, but farther from the target than asked
int ExitStatusOf(const std::string &outcome);

// Messages and events a flight keeps (the rest are counted, and all of them
// go to on_message as they come): however long a flight, memory stays bounded.
constexpr size_t kMaxKeptMessages = 1000;
constexpr size_t kMaxKeptEvents = 10000;

// A scenario file's text; FlightError for a folder or a file that can't be read.
std::string ReadScenarioFile(const std::string &path);
// The scenario text with every capsule block's entry guidance set: "precision"
// adds the block's `GUID 1` line, "classic" leaves none (its absence means
// the classic guidance).
std::string SetGuidanceInScenario(const std::string &text, const std::string &mode);
// The scenario text with every capsule block flying a constant bank of
// cosine bank_cos (its HOLD line); FlightError outside -1..1.
std::string HoldBankInScenario(const std::string &text, double bank_cos);
// "precision" when a capsule block holds `GUID 1`, else "classic".
std::string GuidanceInScenario(const std::string &text);

class Flight {
 public:
  // Makes the world and loads the scenario; throws sim::HostError or
  // FlightError with a clear message.
  explicit Flight(const FlightOptions &options);
  ~Flight();

  // Flies until touchdown of the capsule or the time limit.
  const FlightResult &Run();

  sim::World &world() { return *world_; }
  // The flown vessel as of the last step (or the loading), read-only.
  const VesselSnapshot &vessel() const { return snap_; }
  // The flown vessel's host record, for a set-up before the flight starts
  // (a campaign's dispersed entry state); what the flight reports is read
  // through vessel().
  sim::Vessel &record_to_set_up() { return *rec_; }
  // The flown vessel's HUD as the host draws it now.
  std::vector<sim::HudText> DrawHud(int width, int height);
  // The flown capsule's telemetry as of the last step, or null when the
  // flown vessel is no capsule.
  const Ostrel1Telemetry *telemetry() const { return have_telemetry_ ? &telemetry_now_ : nullptr; }
  const FlightResult &result() const { return result_; }
  // The samples the trajectory file and the plots keep (one a second and
  // every step of the last minute), bounded in memory.
  const Trajectory &trajectory() const { return trajectory_; }
  // The latest step's sample.
  const Sample &last_sample() const { return last_; }
  // The flight phase as the progress line names it ("guided entry", ...).
  std::string CurrentPhase() const { return Phase(); }

  // Runs the actions due at the present time; true when one ran.
  void RunDueActions();
  // One host step with the bookkeeping (samples, events).
  void StepOnce();
  bool Finished() const;

 private:
  struct AirState {
    VECTOR3 up, air;  // the local vertical; the airspeed vector, global frame
    sim::AtmState atm;
  };
  AirState MeasureAir(Sample &s) const;
  void MeasureTrack(Sample &s, const AirState &a) const;
  void MeasureVehicle(Sample &s, const AirState &a) const;
  void Record();
  void Keep(const Sample &s);
  double RangeNow() const;
  void DetectEvents();
  void Perform(const Action &a);
  void FindTarget();
  bool ConnectTelemetry(sim::Vessel *v);
  const Ostrel1Telemetry *ReadTelemetry();
  void ReportRefusals(const Ostrel1Telemetry &t);
  std::string NoCapsuleMessage() const;
  void Finish();
  void LandedAtStart();
  std::string Phase() const;
  FlightPhase PhaseNow() const;
  void DeliverMessages();
  void Warn(const std::string &text);
  std::string BaseHint(const std::string &name) const;

  FlightOptions options_;
  std::unique_ptr<sim::World> world_;
  sim::Vessel *rec_ = nullptr;
  VesselSnapshot snap_;
  bool contact_at_start_ = false;
  double start_contact_time_ = 0;
  bool full_samples_ = true;  // samples hold every figure (an output keeps them)
  // The capsule's telemetry entry (null: the flown vessel gives none) and
  // what it said last.
  Ostrel1TelemetryFunc telemetry_ = nullptr;
  Ostrel1Telemetry telemetry_now_{};
  bool have_telemetry_ = false;
  std::vector<Action> pending_;
  size_t next_action_ = 0;
  FlightResult result_;
  Trajectory trajectory_;
  Sample last_{};
  bool have_last_ = false;
  double start_lat_ = 0, start_lon_ = 0, start_heading_ = 0;  // rad: where the ground track frame starts
  double initial_propellant_ = 0;
  double wall_start_ = 0;
  double last_progress_ = -1e9;
  // Event detector memory.
  Ostrel1Telemetry seen_{};
  std::vector<std::string> known_vessels_;
  std::string answered_target_;
  // The capsule's refusals reported so far, and where the last typed entry
  // came from (the script line or option), to name it with a refusal.
  uint32_t refusals_reported_ = 0;
  std::string typed_source_;
  bool typed_target_ = false;  // --target went into the target box
};

// Trajectory samples the file keeps: one every `interval` s, and every step
// in the last `tail` s.
std::vector<Sample> ThinSamples(const std::vector<Sample> &all, double interval, double tail = 60.0);

// Writers. Each writes to a temporary name beside the file and renames it
// when complete; throws FlightError naming the file when it cannot.
void WriteTrajectoryCsv(const std::vector<Sample> &samples, const std::string &path);
void WriteTrajectoryCsv(const Trajectory &samples, const std::string &path);
// The header line and one sample's line of the CSV.
std::string TrajectoryCsvHeader();
// With the navigation error's columns when `navigated`.
std::string TrajectoryCsvHeader(bool navigated);
std::string TrajectoryCsvLine(const Sample &s);

// Stagnation-point heat rate by the Sutton-Graves relation for a CO2
// atmosphere, W/m^2: k sqrt(density / nose radius) v^3.
constexpr double kSuttonGravesK = 1.9027e-4;  // kg^0.5 / m, CO2 atmosphere
constexpr double kNoseRadius = 3.0;            // m, taken as the capsule's size
double HeatRate(double density, double airspeed);
// The tool's version and the commit it was built from ("1.0+0123456789ab"),
// as --version, every summary and a campaign's record give it.
const char *ToolVersion();
void WriteSummaryJson(const FlightResult &r, const std::string &path);
std::string SummaryJson(const FlightResult &r);
std::string HumanSummary(const FlightResult &r);

// Great-circle distance over the planet's mean surface, m.
double SurfaceDistance(double lat1, double lon1, double lat2, double lon2);

}  // namespace flight
