#include "tools/campaign/campaign.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
#include "sim/world.h"
#include "tools/campaign/flight_glue.h"
#include "tools/campaign/isolate.h"
#include "tools/campaign/statistics.h"
#include "tools/flight/output_file.h"
#include "tools/replay/page.h"

namespace campaign {
namespace {

using sim::kPi;
constexpr double kRad = sim::kRadPerDeg;
// The coarse altitude/velocity record kept with each run: enough for the
// corridor plot of a thousand runs, small enough that runs.jsonl stays small.
constexpr double kTraceEvery = 5.0;  // s of simulation time

double WallNow() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Rounded to a number of decimals, so the record stays short.
double Round(double v, int decimals) {
  const double k = std::pow(10.0, decimals);
  return std::round(v * k) / k;
}

Json NumberOrNull(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

std::string ReadAll(const std::string &path, const std::string &what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw CampaignError(path + ": cannot open " + what);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The summary's fields are those of a single flight, as `fly` writes them.
Json SummaryFields(const flight::FlightResult &r) {
  const std::string text = flight::SummaryJson(r);
  try {
    return Json::parse(text);
  } catch (const std::exception &e) {
    throw CampaignError(std::string("the flight summary is not valid JSON: ") + e.what());
  }
}

Json Trace(const flight::FlightResult &r) {
  Json alt = Json::array(), vel = Json::array();
  double next = -1e300;
  for (size_t i = 0; i < r.samples.size(); ++i) {
    const flight::Sample &s = r.samples[i];
    if (s.time >= next - 1e-9 || i + 1 == r.samples.size()) {
      alt.push_back(Round(s.altitude, 0));
      vel.push_back(Round(s.airspeed, 1));
      next = s.time + kTraceEvery;
    }
  }
  Json t;
  t["every_s"] = kTraceEvery;
  t["altitude_m"] = std::move(alt);
  t["airspeed_mps"] = std::move(vel);
  return t;
}

void InjectFault(const CampaignSpec &spec, long run) {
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
  auto east_of = [](double lo) { return V{-std::sin(lo), std::cos(lo), 0}; };
  auto north_of = [](double la, double lo) {
    return V{-std::sin(la) * std::cos(lo), -std::sin(la) * std::sin(lo), std::cos(la)};
  };
  auto dot = [](const V &a, const V &b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
  const V p{std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
  const V e = east_of(lon), n = north_of(lat, lon);
  const V t{e.x * std::sin(bearing) + n.x * std::cos(bearing),
            e.y * std::sin(bearing) + n.y * std::cos(bearing),
            e.z * std::sin(bearing) + n.z * std::cos(bearing)};
  const double d = dist / radius, c = std::cos(d), s = std::sin(d);
  const V p2{p.x * c + t.x * s, p.y * c + t.y * s, p.z * c + t.z * s};
  const V t2{t.x * c - p.x * s, t.y * c - p.y * s, t.z * c - p.z * s};
  lat2 = std::asin(std::clamp(p2.z, -1.0, 1.0));
  lon2 = std::atan2(p2.y, p2.x);
  bearing2 = std::atan2(dot(t2, east_of(lon2)), dot(t2, north_of(lat2, lon2)));
}

// Rows: right (horizontal), up-normal, along the velocity, in the local
// horizon frame (x east, y up, z north), for a heading and flight-path angle.
MATRIX3 VelocityFrame(double heading, double fpa) {
  const double sh = std::sin(heading), ch = std::cos(heading), sg = std::sin(fpa), cg = std::cos(fpa);
  return MATRIX3{ch, 0, -sh, -sg * sh, cg, -sg * ch, cg * sh, sg, cg * ch};
}

using M9 = std::array<double, 9>;
M9 Elements(const MATRIX3 &m) { return {m.m11, m.m12, m.m13, m.m21, m.m22, m.m23, m.m31, m.m32, m.m33}; }
MATRIX3 FromElements(const M9 &e) { return MATRIX3{e[0], e[1], e[2], e[3], e[4], e[5], e[6], e[7], e[8]}; }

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

std::string ShortList(const std::vector<long> &v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    size_t j = i;
    while (j + 1 < v.size() && v[j + 1] == v[j] + 1) ++j;
    if (!out.empty()) out += ", ";
    out += std::to_string(v[i]);
    if (j > i) out += "-" + std::to_string(v[j]);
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
    const bool last = done_ == total_;
    if (quiet_ || (!last && now - shown_ < (tty_ ? 0.2 : 10.0))) return;
    shown_ = now;
    const double rate = done_ / std::max(1e-9, now - start_);
    char line[160];
    std::snprintf(line, sizeof line, "campaign: %ld/%ld runs  %.1f runs/s  %.0f s left  landed %ld", done_,
                  total_, rate, (total_ - done_) / std::max(rate, 1e-9), landed_);
    if (tty_)
      std::cerr << "\r" << line << "\033[K" << (last ? "\n" : "") << std::flush;
    else
      std::cerr << line << "\n";
  }

 private:
  long total_, done_ = 0, landed_ = 0;
  bool quiet_, tty_;
  double start_, shown_ = -1e9;
};

void WriteOutputs(const std::vector<Json> &records, Json campaign, const std::string &out, bool plots,
                  bool quiet) {
  std::string lines;
  for (const Json &r : records) lines += r.dump() + "\n";
  WriteWhole(out + "/runs.jsonl", lines);
  WriteWhole(out + "/campaign.json", campaign.dump(2) + "\n");
  if (plots) {
    std::string why;
    if (!WriteCampaignPlots(records, campaign, out, &why) && !quiet)
      std::cerr << "ostrel1-sim: warning: " << why << "\n";
  }
}

std::vector<Json> ReadRecords(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw CampaignError(path + ": cannot open");
  std::vector<Json> out;
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    if (line.empty()) continue;
    try {
      out.push_back(Json::parse(line));
    } catch (const std::exception &e) {
      throw CampaignError(path + ":" + std::to_string(n) + ": not a JSON record");
    }
    if (!out.back().is_object() || !out.back().contains("run") || !out.back()["run"].is_number_integer())
      throw CampaignError(path + ":" + std::to_string(n) + ": record without a run number");
  }
  return out;
}

Json ReadJsonFile(const std::string &path) {
  const std::string text = ReadAll(path, "the campaign file");
  try {
    return Json::parse(text);
  } catch (const std::exception &e) {
    throw CampaignError(path + ": not valid JSON");
  }
}

}  // namespace

// ---------------------------------------------------------------- the inputs

std::string ToolVersion() { return flight::ToolVersion(); }

std::string FileDigest(const std::string &path) {
  const std::string bytes = ReadAll(path, "the file");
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
  return j;
}

CampaignSpec SpecFromJson(const nlohmann::json &j, const std::string &source) {
  auto need = [&](const char *key) -> const nlohmann::json & {
    if (!j.is_object() || !j.contains(key)) throw CampaignError(source + ": inputs lack \"" + key + "\"");
    return j[key];
  };
  CampaignSpec s;
  try {
    s.tool_version = need("tool_version").get<std::string>();
    s.scenario = need("scenario").get<std::string>();
    s.scenario_digest = need("scenario_digest").get<std::string>();
    s.seed = need("seed").get<uint64_t>();
    s.runs = need("runs").get<long>();
    s.guidance = need("guidance").is_null() ? "" : need("guidance").get<std::string>();
    s.actions = need("actions").get<std::vector<std::string>>();
    s.until = need("until_s").get<double>();
    s.run_timeout = need("run_timeout_s").get<double>();
    s.vessel = need("vessel").is_null() ? "" : need("vessel").get<std::string>();
    if (j.contains("injected_faults")) s.faults = j["injected_faults"].get<std::vector<std::string>>();
  } catch (const nlohmann::json::exception &) {
    throw CampaignError(source + ": inputs of the wrong type");
  }
  s.dispersions = ParseDispersions(need("dispersions"), source + " (dispersions)");
  return s;
}

// ---------------------------------------------------------------- one run

void ApplyEntryDispersions(sim::World &w, sim::Vessel &v, const Draw &d) {
  bool any = false;
  for (int p : {kEntryFlightPath, kEntrySpeed, kEntryHeading, kEntryDownrange, kEntryCrossrange, kRoll})
    any = any || d.dispersed[p];
  if (!any) return;
  double lat, lon, alt;
  w.GlobalToEquatorial(v.pos, lat, lon, alt);
  const MATRIX3 h_old = w.HorizonFrame(v.pos);  // rows east, up, north
  const VECTOR3 g = mul(h_old, v.vel - w.AtmosphereVelocity(v.pos));
  const double speed = length(g);
  if (!(speed > 0)) throw CampaignError("the capsule has no speed relative to the ground to disperse");
  const double fpa = std::asin(std::clamp(g.y / speed, -1.0, 1.0));
  const double heading = std::atan2(g.x, g.z);
  // The attitude relative to the ground-relative velocity, kept through
  // the change of entry state.
  const MATRIX3 vessel_in_vel = Mul(Mul(VelocityFrame(heading, fpa), h_old), v.rot);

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
  const VECTOR3 omega = v.omega;
  w.PlaceVessel(&v, lat3, lon3, alt, ground, to_horizon);
  // A spin the scenario gave keeps its rate in the turned frame.
  v.omega = mul(Transposed(roll), omega);
}

DispersedRun::DispersedRun(const CampaignSpec &spec, long run, std::function<void(flight::Flight &)> observer)
    : spec_(spec), run_(run) {
  draw_ = DrawRun(spec.dispersions, spec.seed, static_cast<uint64_t>(run));
  flight::FlightOptions o;
  o.scenario = spec.scenario;
  o.until = spec.until;
  o.vessel = spec.vessel;
  if (draw_.dispersed[kBallast]) {
    // Entered as the crew would, through the ballast box, before anything
    // else the crew does (and so before the automatic mode starts).
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", draw_.value[kBallast]);
    o.actions.push_back(flight::ParseAction("0:key:W", "ballast"));
    o.actions.push_back(flight::ParseAction(std::string("0:type:") + text, "ballast"));
  }
  for (const std::string &a : spec.actions) o.actions.push_back(flight::ParseAction(a, "campaign action"));
  SetGuidance(o, spec.guidance);
  o.observer = std::move(observer);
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
  j["trace"] = Trace(r);
  return j;
}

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

Json CampaignStatistics(const std::vector<Json> &records) {
  std::map<std::string, long> outcomes;
  for (const char *o : {"landed", "hard_landing", "crashed", "timeout", "failed"}) outcomes[o] = 0;
  std::vector<double> miss, speed, tilt, prop_left, decel, q;
  std::vector<Point2> points;
  long landed = 0;
  for (const Json &r : records) {
    const std::string outcome = r.value("outcome", "failed");
    ++outcomes[outcome];
    if (outcome == "landed") ++landed;
    if (outcome == "failed") continue;
    decel.push_back(r["peak_deceleration_g"].get<double>());
    q.push_back(r["peak_dynamic_pressure_pa"].get<double>());
    const Json &td = r["touchdown"];
    if (td.is_null()) continue;
    speed.push_back(
        std::hypot(td["vertical_speed_mps"].get<double>(), td["horizontal_speed_mps"].get<double>()));
    tilt.push_back(td["tilt_deg"].get<double>());
    prop_left.push_back(r["propellant_left_kg"].get<double>());
    const Json &tg = r["target"];
    if (tg.is_null()) continue;
    if (tg["miss_distance_m"].is_number()) miss.push_back(tg["miss_distance_m"].get<double>());
    points.push_back(EastNorthOf(td["latitude_deg"].get<double>(), td["longitude_deg"].get<double>(),
                                 tg["latitude_deg"].get<double>(), tg["longitude_deg"].get<double>(),
                                 sim::PlanetConstants::kRadius));
  }
  auto pct = [](const std::vector<double> &v, std::initializer_list<std::pair<const char *, double>> which) {
    Json j;
    for (const auto &[name, p] : which) j[name] = NumberOrNull(Percentile(v, p));
    return j;
  };
  Json c;
  c["runs"] = static_cast<long>(records.size());
  Json oc;
  for (const auto &[k, n] : outcomes) oc[k] = n;
  c["outcomes"] = oc;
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
  c["ellipse_99"] = el;
  c["touchdown_speed_mps"] = pct(speed, {{"p50", 50}, {"p99", 99}, {"max", 100}});
  c["tilt_deg"] = pct(tilt, {{"p50", 50}, {"p99", 99}, {"max", 100}});
  c["propellant_left_kg"] = pct(prop_left, {{"p1", 1}, {"p50", 50}});
  c["peak_deceleration_g"] = pct(decel, {{"p50", 50}, {"p99", 99}, {"max", 100}});
  c["peak_dynamic_pressure_pa"] = pct(q, {{"p50", 50}, {"p99", 99}, {"max", 100}});
  return c;
}

// ---------------------------------------------------------------- campaigns

Json RunCampaign(const CampaignSpec &spec, const RunSettings &settings) {
  const double start = WallNow();
  MakeFolder(settings.out, "--out");
  std::vector<long> items;
  for (long i = settings.shard_index - 1; i < spec.runs; i += settings.shard_count) items.push_back(i);
  // The records wait in an unnamed temporary file, not in memory: every
  // run's process is forked from this one, and a fork costs in proportion to
  // this process's memory, so thousands of records held here would slow
  // every later run (at 10,000 runs, by more than the flights themselves).
  struct Spilled {
    long offset;
    size_t size;
  };
  std::map<long, Spilled> done;
  std::unique_ptr<std::FILE, int (*)(std::FILE *)> spill(std::tmpfile(), &std::fclose);
  if (!spill) throw CampaignError(std::string("cannot make a temporary file: ") + std::strerror(errno));
  // Unbuffered: a run's process, forked with this stream's buffer, must
  // find nothing in it that it could ever write out a second time.
  std::setvbuf(spill.get(), nullptr, _IONBF, 0);
  long spilled = 0;
  Progress progress(static_cast<long>(items.size()), settings.quiet);
  RunIsolated(
      items, settings.jobs, spec.run_timeout,
      [&spec](long run) {
        InjectFault(spec, run);
        DispersedRun dr(spec, run);
        return dr.Record(dr.flight().Run()).dump();
      },
      [&](long run, const ChildOutcome &o) {
        std::string text;
        bool landed = false;
        if (o.ok) {
          try {
            const Json rec = Json::parse(o.output);
            landed = rec.value("outcome", "") == "landed";
            text = rec.dump();
          } catch (const std::exception &) {
            text = FailedRecord(spec, run, "the run's result could not be read").dump();
          }
        } else {
          text = FailedRecord(spec, run, o.failure).dump();
        }
        progress.Done(landed);
        if (std::fwrite(text.data(), 1, text.size(), spill.get()) != text.size())
          throw CampaignError(std::string("cannot write a temporary file: ") + std::strerror(errno));
        done[run] = {spilled, text.size()};
        spilled += static_cast<long>(text.size());
      });
  // Statistics are taken from the records as written, so a merge of shards,
  // which reads them back, computes from exactly the same numbers.
  std::vector<Json> records;
  records.reserve(done.size());
  std::string text;
  for (const auto &[run, at] : done) {
    text.resize(at.size);
    if (std::fseek(spill.get(), at.offset, SEEK_SET) != 0 ||
        std::fread(text.data(), 1, at.size, spill.get()) != at.size)
      throw CampaignError(std::string("cannot read back a temporary file: ") + std::strerror(errno));
    records.push_back(Json::parse(text));
  }
  spill.reset();
  Json c = CampaignStatistics(records);
  const double wall = WallNow() - start;
  c["wall_time_s"] = wall;
  c["runs_per_s"] = records.size() / std::max(wall, 1e-9);
  c["inputs"] = SpecJson(spec);
  if (settings.shard_count > 1)
    c["shard"] = {{"index", settings.shard_index}, {"count", settings.shard_count}};
  WriteOutputs(records, c, settings.out, settings.plots, settings.quiet);
  return c;
}

Json MergeFolders(const std::vector<std::string> &dirs, const std::string &out, bool plots, bool quiet) {
  if (dirs.empty()) throw CampaignError("merge: no folders given");
  Json inputs;
  std::string first;
  std::vector<Json> all;
  double wall = 0;
  for (const std::string &d : dirs) {
    const Json c = ReadJsonFile(d + "/campaign.json");
    if (!c.contains("inputs")) throw CampaignError(d + "/campaign.json: no inputs recorded");
    if (first.empty()) {
      inputs = c["inputs"];
      first = d;
    } else if (c["inputs"] != inputs) {
      std::string what;
      for (auto it = inputs.begin(); it != inputs.end(); ++it)
        if (!c["inputs"].contains(it.key()) || c["inputs"][it.key()] != it.value()) {
          what = it.key();
          break;
        }
      if (what.empty()) what = "the set of inputs";
      throw CampaignError("merge: " + d + " and " + first + " differ in " + what +
                          "; they are not one campaign");
    }
    if (c.contains("wall_time_s") && c["wall_time_s"].is_number())
      wall = std::max(wall, c["wall_time_s"].get<double>());
    std::vector<Json> recs = ReadRecords(d + "/runs.jsonl");
    for (Json &r : recs) all.push_back(std::move(r));
  }
  const CampaignSpec spec = SpecFromJson(inputs, first + "/campaign.json");
  std::vector<int> seen(static_cast<size_t>(std::max(0L, spec.runs)), 0);
  std::vector<long> doubled, missing, foreign;
  for (const Json &r : all) {
    const long i = r["run"].get<long>();
    if (i < 0 || i >= spec.runs) {
      foreign.push_back(i);
      continue;
    }
    if (++seen[static_cast<size_t>(i)] == 2) doubled.push_back(i);
  }
  for (long i = 0; i < spec.runs; ++i)
    if (seen[static_cast<size_t>(i)] == 0) missing.push_back(i);
  std::sort(doubled.begin(), doubled.end());
  if (!missing.empty() || !doubled.empty() || !foreign.empty()) {
    std::string why;
    if (!missing.empty()) why += "missing runs " + ShortList(missing);
    if (!doubled.empty()) why += std::string(why.empty() ? "" : "; ") + "doubled runs " + ShortList(doubled);
    if (!foreign.empty())
      why += std::string(why.empty() ? "" : "; ") + "runs outside 0.." + std::to_string(spec.runs - 1) +
             ": " + ShortList(foreign);
    throw CampaignError("merge: " + why);
  }
  std::stable_sort(all.begin(), all.end(),
                   [](const Json &a, const Json &b) { return a["run"].get<long>() < b["run"].get<long>(); });
  MakeFolder(out, "--out");
  Json c = CampaignStatistics(all);
  // Shards fly side by side: the campaign took as long as its longest shard.
  c["wall_time_s"] = wall;
  c["runs_per_s"] = all.size() / std::max(wall, 1e-9);
  c["inputs"] = inputs;
  WriteOutputs(all, c, out, plots, quiet);
  return c;
}

Json RerunOne(const std::string &from, long run, const std::string &out, bool quiet,
              const std::string &replay_page) {
  const std::string file = from + "/campaign.json";
  const Json c = ReadJsonFile(file);
  if (!c.contains("inputs")) throw CampaignError(file + ": no inputs recorded");
  CampaignSpec spec = SpecFromJson(c["inputs"], file);
  if (run < 0 || run >= spec.runs)
    throw CampaignError("--rerun " + std::to_string(run) + ": the campaign has runs 0.." +
                        std::to_string(spec.runs - 1));
  if (FileDigest(spec.scenario) != spec.scenario_digest)
    throw CampaignError(spec.scenario +
                        ": changed since the campaign was flown; its runs can't be reproduced");
  if (spec.tool_version != ToolVersion() && !quiet)
    std::cerr << "ostrel1-sim: warning: the campaign was flown by tool version " << spec.tool_version
              << ", this is " << ToolVersion() << "\n";
  MakeFolder(out, "--out");
  for (const char *f : {"/summary.json", "/trajectory.csv", "/run.json", "/end.scn"})
    flight::CheckWritable(out + f);
  if (!replay_page.empty()) flight::CheckWritable(replay_page);
  InjectFault(spec, run);
  replay::Recorder recorder;
  DispersedRun dr(spec, run, replay_page.empty() ? std::function<void(flight::Flight &)>()
                                                 : [&recorder](flight::Flight &f) { recorder.Observe(f); });
  const flight::FlightResult &r = dr.flight().Run();
  const Json rec = Json::parse(dr.Record(r).dump());
  SaveEndScenario(dr.flight(), out + "/end.scn");
  const std::vector<flight::Sample> kept = flight::ThinSamples(r.samples, 1.0);
  flight::WriteTrajectoryCsv(kept, out + "/trajectory.csv");
  flight::WriteSummaryJson(r, out + "/summary.json");
  WriteWhole(out + "/run.json", rec.dump() + "\n");
  if (!replay_page.empty()) replay::WriteReplayPage(dr.flight(), recorder, replay_page);
  const std::string plots = out + "/plots";
  MakeFolder(plots, "--out plots");
  std::string why;
  if (!WriteFlightPlots(kept, r, plots, &why) && !quiet) std::cerr << "ostrel1-sim: warning: " << why << "\n";
  if (!quiet) std::cout << flight::HumanSummary(r);
  return rec;
}

// ---------------------------------------------------------------- files

void WriteWhole(const std::string &path, const std::string &text) {
  try {
    flight::WriteFileAtomically(path, text);
  } catch (const std::exception &e) {
    throw CampaignError(e.what());
  }
}

void MakeFolder(const std::string &path, const std::string &what) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) throw CampaignError(what + " '" + path + "': not a directory");
    return;
  }
  if (mkdir(path.c_str(), 0777) != 0)
    throw CampaignError(what + " '" + path + "': cannot create: " + std::strerror(errno));
}

}  // namespace campaign
