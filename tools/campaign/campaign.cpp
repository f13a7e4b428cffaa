#include "tools/campaign/campaign.h"
#include "tools/flight/sweep.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "sim/units.h"
#include "sim/world/world.h"
#include "tools/campaign/checked_read.h"
#include "tools/campaign/flight_glue.h"
#include "tools/campaign/folder.h"
#include "tools/campaign/isolate.h"
#include "tools/campaign/journal.h"
#include "tools/campaign/statistics.h"
#include "tools/flight/output_file.h"
#include "tools/flight/text.h"
#include "tools/replay/page.h"

namespace campaign {
namespace {

using sim::kPi;
constexpr double kRad = sim::kRadPerDeg;

// A steady clock doesn't jump when the system time is set. Its zero point is arbitrary, so only
// differences between two calls mean anything.
double WallNow() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Rounded to a number of decimals, so the record stays short.
double Round(double v, int decimals) {
  // Round(123.456, 1) scales to 1234.56, rounds to 1235 and returns 123.5. Halves go away from
  // zero.
  const double k = std::pow(10.0, decimals);
  return std::round(v * k) / k;
}

// JSON has no way to write NaN or infinity, so a statistic without a finite value becomes null.
Json NumberOrNull(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// The summary's fields are those of a single flight, as `fly` writes them.
Json SummaryFields(const flight::FlightResult &r) {
  const std::string text = flight::SummaryJson(r);
  try {
    return Json::parse(text);
  } catch (const std::exception &e) {
    throw CampaignError(std::string("the flight summary is not valid JSON: ") + e.what());
  }
}

void InjectFault(const CampaignSpec &spec, long run) {
  if (!spec.faults_active) return;
  for (const std::string &f : spec.faults) {
    const size_t c = f.find(':');
    if (c == std::string::npos || std::stol(f.substr(0, c)) != run) continue;
    const std::string kind = f.substr(c + 1);
    if (kind == "crash") std::abort();
    if (kind == "hang")
      for (;;) pause();
    if (kind == "error") throw CampaignError("injected fault");
  }
}

// ---- entry geometry on the mean sphere ----

// The point a distance `dist` (m, negative: backwards) from (lat, lon)
// along the great circle of bearing `bearing` (rad), and the bearing of
// that great circle there, in the sense of `bearing`. Worked with unit
// vectors (position and tangent turned together), which holds for any
// distance and sign.
void Travel(double lat, double lon, double bearing, double dist, double radius, double &lat2, double &lon2,
            double &bearing2) {
  struct V {
    double x, y, z;
  };
  // East depends on longitude alone, so it stays defined even at a pole.
  auto east_of = [](double lo) { return V{-std::sin(lo), std::cos(lo), 0}; };
  auto north_of = [](double la, double lo) {
    return V{-std::sin(la) * std::cos(lo), -std::sin(la) * std::sin(lo), std::cos(la)};
  };
  auto dot = [](const V &a, const V &b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
  const V p{std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
  const V e = east_of(lon), n = north_of(lat, lon);
  // Unit tangent at the start: bearing 0 gives north and 90 degrees gives east.
  const V t{e.x * std::sin(bearing) + n.x * std::cos(bearing),
            e.y * std::sin(bearing) + n.y * std::cos(bearing),
            e.z * std::sin(bearing) + n.z * std::cos(bearing)};
  // Position and tangent turn by the same angle in the plane they span. From latitude and
  // longitude 0, heading east over a quarter circle, p = (1,0,0) and t = (0,1,0) become p2 =
  // (0,1,0) and t2 = (-1,0,0), that is longitude 90 degrees, still heading east. A negative
  // distance turns the other way, but t2 keeps the sense of the original bearing.
  const double d = dist / radius, c = std::cos(d), s = std::sin(d);
  const V p2{p.x * c + t.x * s, p.y * c + t.y * s, p.z * c + t.z * s};
  const V t2{t.x * c - p.x * s, t.y * c - p.y * s, t.z * c - p.z * s};
  // Rounding can push p2.z slightly past 1 near a pole, where asin would return NaN.
  lat2 = std::asin(std::clamp(p2.z, -1.0, 1.0));
  lon2 = std::atan2(p2.y, p2.x);
  bearing2 = std::atan2(dot(t2, east_of(lon2)), dot(t2, north_of(lat2, lon2)));
}

// Rows: right (horizontal), up-normal, along the velocity, in the local
// horizon frame (x east, y up, z north), for a heading and flight-path angle.
MATRIX3 VelocityFrame(double heading, double fpa) {
  // The rows are orthonormal, so the transpose is the inverse, which ApplyEntryDispersions uses.
  // For heading 90 degrees and a level path, the first row is (0,0,-1), south, and the third is
  // (1,0,0), east: right and forward for an eastbound capsule.
  const double sh = std::sin(heading), ch = std::cos(heading), sg = std::sin(fpa), cg = std::cos(fpa);
  return MATRIX3{ch, 0, -sh, -sg * sh, cg, -sg * ch, cg * sh, sg, cg * ch};
}

using M9 = std::array<double, 9>;
M9 Elements(const MATRIX3 &m) { return {m.m11, m.m12, m.m13, m.m21, m.m22, m.m23, m.m31, m.m32, m.m33}; }
MATRIX3 FromElements(const M9 &e) { return MATRIX3{e[0], e[1], e[2], e[3], e[4], e[5], e[6], e[7], e[8]}; }

// Row-major product a * b. Applied to a column vector, b acts first and a second, so chains of Mul
// read from right to left.
MATRIX3 Mul(const MATRIX3 &a, const MATRIX3 &b) {
  const M9 pa = Elements(a), pb = Elements(b);
  M9 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r[3 * i + j] += pa[3 * i + k] * pb[3 * k + j];
  return FromElements(r);
}

MATRIX3 Transposed(const MATRIX3 &a) {
  const M9 e = Elements(a);
  return FromElements({e[0], e[3], e[6], e[1], e[4], e[7], e[2], e[5], e[8]});
}

// Folds consecutive numbers into ranges: {1, 2, 3, 7} becomes "1-3, 7". Only neighbours in the
// vector's own order are joined, so an unsorted list gives more, shorter pieces.
std::string ShortList(const std::vector<long> &v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    size_t j = i;
    while (j + 1 < v.size() && v[j + 1] == v[j] + 1) ++j;
    if (!out.empty()) out += ", ";
    out += std::to_string(v[i]);
    if (j > i) out += "-" + std::to_string(v[j]);
    // Skips to the end of the range just written; the loop's own increment then moves on to the
    // next one.
    i = j;
    if (out.size() > 200) {
      out += ", ...";
      break;
    }
  }
  return out;
}

// Progress of the campaign on stderr: in place on a terminal, else a line
// every ten seconds.
class Progress {
 public:
  Progress(long total, bool quiet) : total_(total), quiet_(quiet), tty_(isatty(STDERR_FILENO) != 0) {
    start_ = WallNow();
  }
  void Done(bool landed) {
    ++done_;
    if (landed) ++landed_;
    const double now = WallNow();
    // The final call always prints unless quiet, so the closing totals aren't lost to the time
    // limit between updates.
    const bool last = done_ == total_;
    if (quiet_ || (!last && now - shown_ < (tty_ ? 0.2 : 10.0))) return;
    shown_ = now;
    const double rate = done_ / std::max(1e-9, now - start_);
    char line[160];
    std::snprintf(line, sizeof line, "campaign: %ld/%ld runs  %.1f runs/s  %.0f s left  landed %ld", done_,
                  total_, rate, (total_ - done_) / std::max(rate, 1e-9), landed_);
    // On a terminal, the carriage return goes back to the start of the line and the escape
    // sequence erases what a longer earlier line left behind. The newline waits for the last run.
    if (tty_)
      std::cerr << "\r" << line << "\033[K" << (last ? "\n" : "") << std::flush;
    else
      std::cerr << line << "\n";
  }

 private:
  long total_, done_ = 0, landed_ = 0;
  bool quiet_, tty_;
  // The starting value of shown_ lies so far back that the first finished run is reported at once.
  double start_, shown_ = -1e9;
};

// campaign.json, then the plots from runs.jsonl as written.
void WriteOutputs(const Json &campaign, const std::string &out, bool plots, bool quiet) {
  WriteWhole(out + "/" + kCampaignFile, campaign.dump(2) + "\n");
  if (plots) {
    std::string why;
    if (!WriteCampaignPlots(out + "/" + kRunsFile, campaign, out, &why) && !quiet)
      std::cerr << "ostrel1-sim: warning: " << flight::ForTerminal(why) << "\n";
  }
}

}  // namespace

// ---------------------------------------------------------------- the inputs

std::string ToolVersion() { return flight::ToolVersion(); }

std::string FileDigest(const std::string &path) {
  const std::string bytes = ReadCapped(path, kMaxFolderFile, "the scenario");
  // FNV-1a, 64 bits: enough to tell an edited file from the one flown.
  uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  char buf[24];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

std::string ActionText(const flight::Action &a) {
  // The JSON writer gives the shortest text that reads back as the same double, so no precision is
  // lost: a warp of 10 at 12.5 s becomes "12.5:warp:10.0".
  auto num = [](double v) { return Json(v).dump(); };
  switch (a.kind) {
    case flight::Action::kKey:
      return num(a.time) + ":key:" + a.letter;
    case flight::Action::kType:
      return num(a.time) + ":type:" + a.text;
    case flight::Action::kWarp:
      return num(a.time) + ":warp:" + num(a.warp);
    case flight::Action::kSave:
      return num(a.time) + ":save:" + a.text;
    case flight::Action::kHud:
      return num(a.time) + ":hud";
  }
  return "";
}

Json SpecJson(const CampaignSpec &s) {
  Json j;
  j["tool_version"] = s.tool_version;
  j["scenario"] = s.scenario;
  j["scenario_digest"] = s.scenario_digest;
  j["seed"] = s.seed;
  j["runs"] = s.runs;
  j["dispersions"] = DispersionsJson(s.dispersions);
  j["guidance"] = s.guidance.empty() ? Json(nullptr) : Json(s.guidance);
  j["actions"] = s.actions;
  j["until_s"] = s.until;
  j["run_timeout_s"] = s.run_timeout;
  j["vessel"] = s.vessel.empty() ? Json(nullptr) : Json(s.vessel);
  if (!s.faults.empty()) j["injected_faults"] = s.faults;
  if (!s.target.empty()) j["target"] = s.target;
  return j;
}

CampaignSpec SpecFromJson(const nlohmann::json &j, const std::string &source) {
  // Every input is checked as the command line checks it: a folder is a
  // file set users share, and what it says decides what a rerun, a merge
  // or a cluster task does.
  const Fields f(j, source, "inputs.");
  f.Only({"tool_version", "scenario", "scenario_digest", "seed", "runs", "dispersions", "guidance", "actions",
          "until_s", "run_timeout_s", "vessel", "injected_faults", "target"});
  CampaignSpec s;
  s.tool_version = f.String("tool_version", 256);
  s.scenario = f.String("scenario", PATH_MAX);
  if (s.scenario.empty() || s.scenario[0] != '/') f.Fail("scenario", "expected an absolute path");
  s.scenario_digest = f.String("scenario_digest", 64);
  if (s.scenario_digest.size() != 16 || s.scenario_digest.find_first_not_of("0123456789abcdef") != std::string::npos)
    f.Fail("scenario_digest", "expected 16 hexadecimal digits");
  s.seed = f.Unsigned("seed");
  s.runs = static_cast<long>(f.Integer("runs", 1, kMaxRuns));
  s.guidance = f.StringOrNull("guidance", 16);
  if (!s.guidance.empty() && s.guidance != "precision" && s.guidance != "classic")
    f.Fail("guidance", "expected null, \"precision\" or \"classic\"");
  s.actions = f.Strings("actions", kMaxActions);
  for (size_t i = 0; i < s.actions.size(); ++i) {
    const std::string where = source + ": field 'inputs.actions[" + std::to_string(i) + "]'";
    flight::Action a;
    try {
      a = flight::ParseAction(s.actions[i], where);
    } catch (const std::exception &e) {
      throw CampaignError(e.what());
    }
    CheckCampaignAction(a);
  }
  s.until = f.Number("until_s", 0, kMaxUntil);
  if (!(s.until > 0)) f.Fail("until_s", "must be > 0");
  s.run_timeout = f.Number("run_timeout_s", 0, kMaxRunTimeout);
  if (!(s.run_timeout > 0)) f.Fail("run_timeout_s", "must be > 0");
  s.vessel = f.StringOrNull("vessel", 256);
  if (f.Has("target")) s.target = f.String("target", 256);
  // Recorded so the campaign's inputs say so; never acted on from a file.
  if (f.Has("injected_faults")) {
    s.faults = f.Strings("injected_faults", 1000, 64);
    for (const std::string &fault : s.faults)
      if (!ValidFault(fault)) f.Fail("injected_faults", "'" + fault + "': expected RUN:crash, RUN:hang or RUN:error");
  }
  s.dispersions = ParseDispersions(f.Need("dispersions"), source + " (inputs.dispersions)");
  return s;
}

bool ValidFault(const std::string &fault) {
  const size_t c = fault.find(':');
  if (c == std::string::npos || c == 0 || c > 18 || fault.find_first_not_of("0123456789") != c) return false;
  const std::string kind = fault.substr(c + 1);
  return kind == "crash" || kind == "hang" || kind == "error";
}

void CheckCampaignAction(const flight::Action &a) {
  if (a.kind == flight::Action::kSave)
    throw CampaignError(a.source +
                        ": a save action would have every run write the same file; save a run with --rerun");
}

// ---------------------------------------------------------------- one run

void ApplyEntryDispersions(sim::World &w, sim::Vessel &v, const Draw &d) {
  bool any = false;
  for (int p : {kEntryFlightPath, kEntrySpeed, kEntryHeading, kEntryDownrange, kEntryCrossrange, kRoll})
    any = any || d.dispersed[p];
  if (!any) return;
  double lat, lon, alt;
  w.GlobalToEquatorial(v.pos_G, lat, lon, alt);
  const MATRIX3 h_old = w.HorizonFrame(v.pos_G);  // rows east, up, north
  const VECTOR3 g = mul(h_old, v.vel_G - w.AtmosphereVelocity(v.pos_G));
  const double speed = length(g);
  if (!(speed > 0)) throw CampaignError("the capsule has no speed relative to the ground to disperse");
  const double fpa = std::asin(std::clamp(g.y / speed, -1.0, 1.0));
  const double heading = std::atan2(g.x, g.z);
  // The attitude relative to the ground-relative velocity, kept through
  // the change of entry state.
  const MATRIX3 vessel_in_vel = Mul(Mul(VelocityFrame(heading, fpa), h_old), v.rot_VG);

  const double radius = w.planet().radius;
  double lat2, lon2, track2;
  Travel(lat, lon, heading, d.value[kEntryDownrange] * 1000, radius, lat2, lon2, track2);
  double lat3 = lat2, lon3 = lon2, track3 = track2;
  if (d.value[kEntryCrossrange] != 0) {
    double across;
    Travel(lat2, lon2, track2 + kPi / 2, d.value[kEntryCrossrange] * 1000, radius, lat3, lon3, across);
    track3 = across - kPi / 2;
  }
  const double heading_new = track3 + d.value[kEntryHeading] * kRad;
  const double fpa_new = fpa + d.value[kEntryFlightPath] * kRad;
  const double speed_new = speed + d.value[kEntrySpeed];
  const VECTOR3 ground{speed_new * std::cos(fpa_new) * std::sin(heading_new), speed_new * std::sin(fpa_new),
                       speed_new * std::cos(fpa_new) * std::cos(heading_new)};
  // Roll about the capsule's own +z: positive turns +y towards +x, the
  // sense of a bank to the right.
  const double r = d.value[kRoll] * kRad;
  const MATRIX3 roll{std::cos(r), std::sin(r), 0, -std::sin(r), std::cos(r), 0, 0, 0, 1};
  const MATRIX3 to_horizon = Mul(Mul(Transposed(VelocityFrame(heading_new, fpa_new)), vessel_in_vel), roll);
  const VECTOR3 omega = v.omega_V;
  w.PlaceVessel(&v, lat3, lon3, alt, ground, to_horizon);
  // A spin the scenario gave keeps its rate in the turned frame.
  v.omega_V = mul(Transposed(roll), omega);
}

// The coarse altitude/velocity record kept with each run: enough for the
// corridor plot of a thousand runs, small enough that runs.jsonl stays small.
void CoarseTrace::Add(double time, double altitude, double airspeed) {
  if (time >= next_ - 1e-9) {
    if (alt_.size() == kMaxTracePoints) {
      // Every other pair, at twice the spacing.
      size_t k = 0;
      for (size_t i = 0; i < alt_.size(); i += 2, ++k) {
        alt_[k] = alt_[i];
        vel_[k] = vel_[i];
      }
      alt_.resize(k);
      vel_.resize(k);
      every_ *= 2;
    }
    alt_.push_back(Round(altitude, 0));
    vel_.push_back(Round(airspeed, 1));
    next_ = time + every_;
    last_kept_ = true;
  } else {
    pending_alt_ = Round(altitude, 0);
    pending_vel_ = Round(airspeed, 1);
    last_kept_ = false;
  }
}

Json CoarseTrace::ToJson() const {
  Json alt(alt_), vel(vel_);
  if (!last_kept_) {
    alt.push_back(pending_alt_);
    vel.push_back(pending_vel_);
  }
  Json t;
  t["every_s"] = every_;
  t["altitude_m"] = std::move(alt);
  t["airspeed_mps"] = std::move(vel);
  return t;
}

DispersedRun::DispersedRun(const CampaignSpec &spec, long run, std::function<void(flight::Flight &)> observer,
                           bool with_trajectory, double hold_bank_cos)
    : spec_(spec), run_(run) {
  draw_ = DrawRun(spec.dispersions, spec.seed, static_cast<uint64_t>(run));
  flight::FlightOptions o;
  o.scenario = spec.scenario;
  o.until = spec.until;
  o.vessel = spec.vessel;
  // The record keeps a coarse trace, built as the run flies: memory stays
  // bounded however long the flight.
  o.keep_every_sample = false;
  o.keep_trajectory = with_trajectory;
  for (const std::string &a : spec.actions) o.actions.push_back(flight::ParseAction(a, "campaign action"));
  AddBallastEntry(draw_, o.actions);
  SetGuidance(o, spec.guidance);
  o.hold_bank_cos = hold_bank_cos;
  o.target = spec.target;
  o.observer = [this, observer = std::move(observer)](flight::Flight &f) {
    const flight::Sample &s = f.last_sample();
    trace_.Add(s.time, s.altitude, s.airspeed);
    if (observer) observer(f);
  };
  flight_ = std::make_unique<flight::Flight>(o);
  ApplyHostDispersions(flight_->world(), flight_->record_to_set_up(), draw_);
  ApplyEntryDispersions(flight_->world(), flight_->record_to_set_up(), draw_);
}

Json DispersedRun::Record(const flight::FlightResult &r) const {
  Json j;
  j["run"] = run_;
  j["seed"] = spec_.seed;
  j["dispersions"] = DrawJson(spec_.dispersions, draw_);
  const Json summary = SummaryFields(r);
  for (auto it = summary.begin(); it != summary.end(); ++it) j[it.key()] = it.value();
  j["trace"] = trace_.ToJson();
  return j;
}

// Repeats the draw without building a flight, so a run that crashed or timed out still shows which
// deviations it had.
Json FailedRecord(const CampaignSpec &spec, long run, const std::string &reason) {
  Json j;
  j["run"] = run;
  j["seed"] = spec.seed;
  j["dispersions"] =
      DrawJson(spec.dispersions, DrawRun(spec.dispersions, spec.seed, static_cast<uint64_t>(run)));
  j["outcome"] = "failed";
  j["reason"] = reason;
  return j;
}

// ---------------------------------------------------------------- statistics

double WithinFraction(const std::vector<RunNumbers> &records, double m) {
  long within = 0;
  for (const RunNumbers &r : records) within += r.outcome == RunNumbers::kLanded && r.has_miss && r.miss <= m;
  return records.empty() ? 0.0 : static_cast<double>(within) / static_cast<double>(records.size());
}

Json CampaignStatistics(const std::vector<RunNumbers> &records) {
  long outcomes[5] = {0, 0, 0, 0, 0};
  std::vector<double> miss, speed, tilt, prop_left, decel, q;
  std::vector<Point2> points;
  for (const RunNumbers &r : records) {
    ++outcomes[r.outcome];
    if (r.outcome == RunNumbers::kFailed) continue;
    decel.push_back(r.decel);
    q.push_back(r.q);
    if (!r.touched) continue;
    speed.push_back(r.speed);
    tilt.push_back(r.tilt);
    prop_left.push_back(r.prop_left);
    if (!r.has_target) continue;
    if (r.has_miss) miss.push_back(r.miss);
    points.push_back({r.east, r.north});
  }
  auto pct = [](const std::vector<double> &v, std::initializer_list<std::pair<const char *, double>> which) {
    Json j;
    for (const auto &[name, p] : which) j[name] = NumberOrNull(Percentile(v, p));
    return j;
  };
  Json c;
  c["runs"] = static_cast<long>(records.size());
  // In the order of the names, as the file has always listed them.
  Json oc;
  for (const char *name : {"crashed", "failed", "hard_landing", "landed", "timeout"})
    for (int o = 0; o < 5; ++o)
      if (std::strcmp(OutcomeName(static_cast<RunNumbers::Outcome>(o)), name) == 0) oc[name] = outcomes[o];
  c["outcomes"] = oc;
  const long landed = outcomes[RunNumbers::kLanded];
  c["landed_fraction"] = records.empty() ? Json(nullptr) : Json(static_cast<double>(landed) / records.size());
  Json m = pct(miss, {{"p50", 50}, {"p90", 90}, {"p99", 99}});
  m["max"] = NumberOrNull(Percentile(miss, 100));
  c["miss_m"] = m;
  const Ellipse e = Ellipse99(points);
  Json el;
  el["center_east_m"] = e.valid ? Json(e.center_east) : Json(nullptr);
  el["center_north_m"] = e.valid ? Json(e.center_north) : Json(nullptr);
  el["semi_major_m"] = e.valid ? Json(e.semi_major) : Json(nullptr);
  el["semi_minor_m"] = e.valid ? Json(e.semi_minor) : Json(nullptr);
  el["azimuth_deg"] = e.valid ? Json(e.azimuth_deg) : Json(nullptr);
  el["points"] = static_cast<long>(points.size());
  // The mean-and-covariance ellipse holds 99 % only of a normal cloud; what
  // it holds of this one is said beside it.
  el["fraction_inside"] = NumberOrNull(FractionInside(e, points));
  c["ellipse_99"] = el;
  // Containment that assumes no shape: the radius around the target within
  // which 99 % of the touchdowns lie, and a target-centred ellipse that
  // holds 99 % of them.
  const Ellipse ce = ContainmentEllipse99(points);
  Json cont;
  cont["radius_m"] = NumberOrNull(Percentile(miss, 99));
  cont["semi_major_m"] = ce.valid ? Json(ce.semi_major) : Json(nullptr);
  cont["semi_minor_m"] = ce.valid ? Json(ce.semi_minor) : Json(nullptr);
  cont["azimuth_deg"] = ce.valid ? Json(ce.azimuth_deg) : Json(nullptr);
  cont["fraction_inside"] = NumberOrNull(FractionInside(ce, points));
  c["containment_99"] = cont;
  c["within_1km_fraction"] = records.empty() ? Json(nullptr) : Json(WithinFraction(records, 1000));
  c["touchdown_speed_mps"] = pct(speed, {{"p50", 50}, {"p99", 99}, {"max", 100}});
  c["tilt_deg"] = pct(tilt, {{"p50", 50}, {"p99", 99}, {"max", 100}});
  c["propellant_left_kg"] = pct(prop_left, {{"p1", 1}, {"p50", 50}});
  c["peak_deceleration_g"] = pct(decel, {{"p50", 50}, {"p99", 99}, {"max", 100}});
  c["peak_dynamic_pressure_pa"] = pct(q, {{"p50", 50}, {"p99", 99}, {"max", 100}});
  return c;
}

// ---------------------------------------------------------------- campaigns

namespace {

// The runs of shard K/M: i with i mod M = K - 1.
long ShardSize(long runs, int k, int m) { return runs >= k ? (runs - k) / m + 1 : 0; }

// What the folder's inputs file holds: the campaign's inputs and its shard.
Json InputsDocument(const CampaignSpec &spec, const RunSettings &settings) {
  Json j;
  j["inputs"] = SpecJson(spec);
  j["shard"] = {{"index", settings.shard_index}, {"count", settings.shard_count}};
  return j;
}

// Room a record takes on the disk, roughly: the journal and the copy in run
// order both exist for a moment at the end.
constexpr double kRecordBytes = 8192;

}  // namespace

namespace {

// What a resumed shard has recorded, read into `set`: a line cut short by
// a kill dropped (its run flies again), doubled runs and runs of another
// shard refused.
void ReadRecordedRuns(const std::string &runs_file, int k, int m, RecordSet &set) {
  struct stat st {};
  if (lstat(runs_file.c_str(), &st) != 0) return;
  int64_t torn = -1;
  set.Read(runs_file, &torn);
  if (torn >= 0 && truncate(runs_file.c_str(), torn) != 0)
    throw CampaignError(runs_file + ": cannot drop its cut last line: " + std::strerror(errno));
  const std::vector<long> doubled = set.Doubled();
  if (!doubled.empty()) throw CampaignError(runs_file + ": doubled runs " + ShortList(doubled));
  for (const long run : set.Recorded())
    if (run % m != k - 1)
      throw CampaignError(runs_file + ": run " + std::to_string(run) + " is not of shard " + std::to_string(k) + "/" +
                          std::to_string(m));
}

// The line runs.jsonl gets for a run that ended: its record when that reads
// back whole and is of this run, else a failed run's record saying why.
std::string CheckedRecordText(const CampaignSpec &spec, long run, const ChildOutcome &o, bool &landed) {
  std::string text = o.ok ? o.output : FailedRecord(spec, run, o.failure).dump();
  landed = false;
  try {
    const RunNumbers n = CheckRecord(ParseJson(text, "run " + std::to_string(run)), "run " + std::to_string(run), spec);
    if (n.run != run) throw CampaignError("run " + std::to_string(run) + ": a record of run " + std::to_string(n.run));
    landed = n.outcome == RunNumbers::kLanded;
  } catch (const CampaignError &e) {
    // A flight whose numbers overflowed, or a result that could not be
    // read: the run failed, the campaign goes on.
    text = FailedRecord(spec, run, std::string("its record is not valid: ") + e.what()).dump();
  }
  return text;
}

}  // namespace

Json RunCampaign(const CampaignSpec &spec, const RunSettings &settings) {
  const double start = WallNow();
  const int k = settings.shard_index, m = settings.shard_count;
  if (m < 1 || k < 1 || k > m) throw CampaignError("shard " + std::to_string(k) + "/" + std::to_string(m) + ": not a shard");
  const long total = ShardSize(spec.runs, k, m);
  const CampaignFolder folder(
      settings.out,
      settings.resume ? CampaignFolder::kResume : settings.force ? CampaignFolder::kForce : CampaignFolder::kNew,
      "--out", 2 * kRecordBytes * static_cast<double>(total));
  const std::string runs_file = folder.Path(kRunsFile);
  RecordSet set(spec);
  if (settings.resume) {
    ReadRecordedRuns(runs_file, k, m, set);
  } else {
    // The inputs go first, so a campaign stopped at any moment can be resumed.
    WriteWhole(folder.Path(kInputsFile), InputsDocument(spec, settings).dump(2) + "\n");
  }
  set.OpenForAppend(runs_file);

  Progress progress(total - static_cast<long>(set.size()), settings.quiet);
  long next = k - 1;
  double synced = WallNow();
  RunIsolated(
      [&](long *item) {
        while (next < spec.runs && set.Has(next)) next += m;
        if (next >= spec.runs) return false;
        *item = next;
        next += m;
        return true;
      },
      settings.jobs, spec.run_timeout,
      [&spec](long run) {
        InjectFault(spec, run);
        DispersedRun dr(spec, run);
        return dr.Record(dr.flight().Run()).dump();
      },
      [&](long run, const ChildOutcome &o) {
        bool landed = false;
        set.Append(CheckedRecordText(spec, run, o, landed));
        progress.Done(landed);
        if (WallNow() - synced > 5) {
          set.Sync();
          synced = WallNow();
        }
      });
  set.Sync();
  // In run order, each line as the run wrote it; the statistics are taken
  // from those lines, so a merge of shards, which reads them back,
  // computes from exactly the same numbers.
  set.WriteInRunOrder(runs_file);
  Json c = CampaignStatistics(set.Numbers());
  const double wall = WallNow() - start;
  c["wall_time_s"] = wall;
  c["runs_per_s"] = set.size() / std::max(wall, 1e-9);
  c["inputs"] = SpecJson(spec);
  if (settings.shard_count > 1)
    c["shard"] = {{"index", settings.shard_index}, {"count", settings.shard_count}};
  WriteOutputs(c, settings.out, settings.plots, settings.quiet);
  return c;
}

Json ResumeCampaign(const std::string &dir, RunSettings settings) {
  const std::string file = dir + "/" + kInputsFile;
  struct stat st {};
  if (lstat(file.c_str(), &st) != 0 && errno == ENOENT && lstat((dir + "/" + kRunsFile).c_str(), &st) != 0)
    throw CampaignError("--resume '" + dir +
                        "': holds no campaign (none began there, or it was stopped before its first run: start it again)");
  const nlohmann::json doc = ReadJson(file, kMaxFolderFile, "the campaign's inputs");
  const Fields f(doc, file);
  f.Only({"inputs", "shard"});
  CampaignSpec spec = SpecFromJson(f.Need("inputs"), file);
  const Fields shard = f.Object("shard");
  settings.shard_count = static_cast<int>(shard.Integer("count", 1, 1 << 20));
  settings.shard_index = static_cast<int>(shard.Integer("index", 1, settings.shard_count));
  if (FileDigest(spec.scenario) != spec.scenario_digest)
    throw CampaignError(spec.scenario + ": changed since the campaign began; its runs can't be resumed");
  if (spec.tool_version != ToolVersion())
    throw CampaignError(file + ": begun by tool version " + spec.tool_version + ", this is " + ToolVersion() +
                        "; resume it with that build");
  settings.out = dir;
  settings.resume = true;
  return RunCampaign(spec, settings);
}

namespace {

// "shard 2/3 is not among the folders; " when the folders are shards of one
// count and the missing runs include every run of shards none of them is.
std::string MissingShards(const std::vector<std::pair<long, long>> &given, const std::vector<long> &missing) {
  if (given.empty()) return "";
  const long m = given.front().second;
  for (const auto &g : given)
    if (g.second != m) return "";
  std::string named;
  for (long k = 1; k <= m && k <= 1000; ++k) {
    bool present = false;
    for (const auto &g : given) present = present || g.first == k;
    const bool lost = std::any_of(missing.begin(), missing.end(), [&](long run) { return run % m == k - 1; });
    if (!present && lost) named += (named.empty() ? "" : ", ") + std::to_string(k) + "/" + std::to_string(m);
  }
  if (named.empty()) return "";
  return (named.find(',') == std::string::npos ? "shard " + named + " is" : "shards " + named + " are") +
         " not among the folders; ";
}

}  // namespace

Json MergeFolders(const std::vector<std::string> &dirs, const std::string &out, bool plots, bool quiet) {
  if (dirs.empty()) throw CampaignError("merge: no folders given");
  std::vector<std::pair<long, long>> shards_given;  // (K, M) of each shard folder
  nlohmann::json inputs;
  std::string first;
  double wall = 0;
  for (const std::string &d : dirs) {
    const std::string file = d + "/" + kCampaignFile;
    const nlohmann::json c = ReadJson(file, kMaxFolderFile, "the campaign file");
    const Fields f(c, file);
    const nlohmann::json &in = f.Need("inputs");
    if (first.empty()) {
      SpecFromJson(in, file);
      inputs = in;
      first = d;
    } else if (in != inputs) {
      SpecFromJson(in, file);
      // The first that differs, in the order the file lists them.
      std::string what;
      const Json order = SpecJson(SpecFromJson(inputs, first));
      for (auto it = order.begin(); it != order.end() && what.empty(); ++it)
        if (in.contains(it.key()) != inputs.contains(it.key()) ||
            (in.contains(it.key()) && in[it.key()] != inputs[it.key()]))
          what = it.key();
      if (what.empty()) what = "the set of inputs";
      throw CampaignError("merge: " + d + " and " + first + " differ in " + what + "; they are not one campaign");
    }
    if (f.Has("wall_time_s")) wall = std::max(wall, f.Number("wall_time_s", 0, 1e12));
    if (f.Has("shard")) {
      const Fields shard = f.Object("shard");
      const long count = static_cast<long>(shard.Integer("count", 1, 1 << 20));
      const long index = static_cast<long>(shard.Integer("index", 1, count));
      if (count > 1) shards_given.emplace_back(index, count);
    }
  }
  const CampaignSpec spec = SpecFromJson(inputs, first + "/" + kCampaignFile);
  RecordSet set(spec);
  for (const std::string &d : dirs) set.Read(d + "/" + kRunsFile);
  const std::vector<long> missing = set.Missing([](long) { return true; }), doubled = set.Doubled();
  if (!missing.empty() || !doubled.empty()) {
    std::string why;
    if (!missing.empty()) why += MissingShards(shards_given, missing) + "missing runs " + ShortList(missing);
    if (!doubled.empty()) why += std::string(why.empty() ? "" : "; ") + "doubled runs " + ShortList(doubled);
    throw CampaignError("merge: " + why);
  }
  const CampaignFolder folder(out, CampaignFolder::kMerge, "--out");
  set.WriteInRunOrder(folder.Path(kRunsFile));
  Json c = CampaignStatistics(set.Numbers());
  // Shards fly side by side: the campaign took as long as its longest shard.
  c["wall_time_s"] = wall;
  c["runs_per_s"] = set.size() / std::max(wall, 1e-9);
  c["inputs"] = SpecJson(spec);
  WriteOutputs(c, out, plots, quiet);
  return c;
}

namespace {

// The inputs of run `run` of the campaign in `from`, checked as a rerun
// needs them: the run exists and its scenario is the one flown.
CampaignSpec RerunSpec(const std::string &from, long run, bool quiet) {
  const std::string file = from + "/" + kCampaignFile;
  const nlohmann::json c = ReadJson(file, kMaxFolderFile, "the campaign file");
  const CampaignSpec spec = SpecFromJson(Fields(c, file).Need("inputs"), file);
  if (run < 0 || run >= spec.runs)
    throw CampaignError("--rerun " + std::to_string(run) + ": the campaign has runs 0.." +
                        std::to_string(spec.runs - 1));
  if (FileDigest(spec.scenario) != spec.scenario_digest)
    throw CampaignError(spec.scenario +
                        ": changed since the campaign was flown; its runs can't be reproduced");
  if (spec.tool_version != ToolVersion() && !quiet)
    std::cerr << "ostrel1-sim: warning: the campaign was flown by tool version " << flight::ForTerminal(spec.tool_version)
              << ", this is " << ToolVersion() << "\n";
  return spec;
}

}  // namespace

void SweepRerun(const std::string &from, long run, int jobs, double timeout_s, std::ostream &out) {
  const CampaignSpec spec = RerunSpec(from, run, false);
  const double limit = timeout_s > 0 ? timeout_s : spec.run_timeout;
  const auto fly = [&](double bank_cos) {
    DispersedRun dr(spec, run, nullptr, false, bank_cos);
    return dr.flight().Run();
  };
  const auto isolate = [&](const std::vector<long> &items, const std::function<std::string(long)> &work,
                           const std::function<void(long, bool, const std::string &)> &done) {
    RunIsolated(items, jobs, limit, work,
                [&](long i, const ChildOutcome &c) { done(i, c.ok, c.ok ? c.output : c.failure); });
  };
  out << "run " << run << " of " << flight::ForTerminal(from) << "\n";
  flight::PrintSweep(flight::FlySweep(fly, isolate), out);
}

nlohmann::json RerunOne(const std::string &from, long run, const std::string &out, bool quiet,
                        const std::string &replay_page, double timeout_s) {
  const CampaignSpec spec = RerunSpec(from, run, quiet);
  // The rerun's files never land on a campaign's own.
  if (SameFile(out, from) || HoldsCampaign(out))
    throw CampaignError("--out '" + out + "': holds a campaign; a rerun writes its files into a folder of its own");
  MakeFolder(out, "--out");
  const char *const outputs[] = {"summary.json", "trajectory.csv", "run.json", "end.scn"};
  for (const char *f : outputs) flight::CheckWritable(out + "/" + f);
  if (!replay_page.empty()) {
    for (const char *f : outputs)
      if (SameFile(replay_page, out + "/" + f))
        throw CampaignError("--replay '" + replay_page + "': is the rerun's " + f + " as well");
    flight::CheckWritable(replay_page);
  }
  // Flown in a process of its own under the campaign's wall-time limit
  // (or the one given), as a campaign run is.
  const double limit = timeout_s > 0 ? timeout_s : spec.run_timeout;
  ChildOutcome outcome;
  RunIsolated(
      std::vector<long>{run}, 1, limit,
      [&](long) {
        replay::Recorder recorder;
        DispersedRun dr(
            spec, run,
            replay_page.empty() ? std::function<void(flight::Flight &)>()
                                : [&recorder](flight::Flight &f) { recorder.Observe(f); },
            true);
        const flight::FlightResult &r = dr.flight().Run();
        const std::string rec = dr.Record(r).dump();
        SaveEndScenario(dr.flight(), out + "/end.scn");
        flight::WriteTrajectoryCsv(dr.flight().trajectory(), out + "/trajectory.csv");
        flight::WriteSummaryJson(r, out + "/summary.json");
        WriteWhole(out + "/run.json", rec + "\n");
        if (!replay_page.empty()) replay::WriteReplayPage(dr.flight(), recorder, replay_page);
        const std::string plots = out + "/plots";
        MakeFolder(plots, "--out plots");
        std::string why;
        if (!WriteFlightPlots(dr.flight(), plots, &why) && !quiet)
          std::cerr << "ostrel1-sim: warning: " << flight::ForTerminal(why) << "\n";
        return Json{{"record", rec}, {"summary", flight::HumanSummary(r)}}.dump();
      },
      [&](long, const ChildOutcome &o) { outcome = o; });
  if (!outcome.ok)
    throw CampaignError("--rerun " + std::to_string(run) + ": " +
                        (outcome.failure.rfind("error: ", 0) == 0 ? outcome.failure.substr(7) : outcome.failure));
  const nlohmann::json result = ParseJson(outcome.output, "the rerun's result");
  if (!quiet) std::cout << flight::ForTerminal(result["summary"].get<std::string>());
  return ParseJson(result["record"].get<std::string>(), "the rerun's record");
}

// ---------------------------------------------------------------- files

void WriteWhole(const std::string &path, const std::string &text) {
  // Turns any writing error into a CampaignError with the same message, so callers have a single
  // type to catch.
  try {
    flight::WriteFileAtomically(path, text);
  } catch (const std::exception &e) {
    throw CampaignError(e.what());
  }
}

void MakeFolder(const std::string &path, const std::string &what) {
  struct stat st {};
  // An existing folder is accepted as it is, with its contents left alone. stat follows links, so
  // a link to a folder counts as one.
  if (stat(path.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) throw CampaignError(what + " '" + path + "': not a directory");
    return;
  }
  // Creates the last level only: a missing parent folder is an error. The process's umask narrows
  // the permissions given here.
  if (mkdir(path.c_str(), 0777) != 0)
    throw CampaignError(what + " '" + path + "': cannot create: " + std::strerror(errno));
}

namespace {

// The path as the file system would find it: the folder resolved, the
// last name kept (it may not exist yet).
std::string Resolved(const std::string &path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
  const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  char buf[PATH_MAX];
  if (realpath(dir.c_str(), buf) == nullptr) return p;
  if (name == "." || name.empty()) return buf;
  return std::string(buf) + "/" + name;
}

}  // namespace

bool SameFile(const std::string &a, const std::string &b) {
  if (a.empty() || b.empty() || a == "-" || b == "-") return false;
  struct stat sa {}, sb {};
  const bool ea = stat(a.c_str(), &sa) == 0, eb = stat(b.c_str(), &sb) == 0;
  if (ea && S_ISCHR(sa.st_mode)) return false;
  if (ea && eb) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  return Resolved(a) == Resolved(b);
}

}  // namespace campaign
