// The flight's reports: trajectory CSV, summary JSON, the human summary and
// the gnuplot plots. Every file is written under a temporary name and
// renamed once complete, so a reader never sees half a file.
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <algorithm>
#include <functional>

#include "sim/units.h"
#include "tools/flight/flight.h"
#include "tools/flight/output_file.h"
#include "tools/flight/text.h"

#ifndef OSTREL1_VERSION_TEXT
#define OSTREL1_VERSION_TEXT "unknown"
#endif

namespace flight {
namespace {

// "0.0014 S" rather than "-0.0014 N".
std::string LatLon(double lat, double lon) {
  // The sign goes into the letter and the number is printed without it, so -0.0014 comes out as
  // "0.0014 S". Zero counts as N or E.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4f %c %.4f %c", std::fabs(lat), lat < 0 ? 'S' : 'N', std::fabs(lon),
                lon < 0 ? 'W' : 'E');
  return buf;
}

// A time as the summary gives it: to the microsecond, finer than any step,
// so the sum of many steps reads 0.5, not 0.49999999999999994.
double ReportTime(double t) { return std::round(t * 1e6) / 1e6; }

}  // namespace

const char *ToolVersion() { return OSTREL1_VERSION_TEXT; }

// Walks the samples once, in time order, against a grid of due times that starts at the first
// sample. With interval 1 and tail 0, samples at 0, 0.4, 0.8, 1.2, 1.6 and 2.0 s leave 0, 1.2 and
// 2.0. The interval must be above zero, or the inner loop that advances the due time would never
// end.
std::vector<Sample> ThinSamples(const std::vector<Sample> &all, double interval, double tail) {
  std::vector<Sample> out;
  if (all.empty()) return out;
  const double end = all.back().time;
  double next = all.front().time;
  for (size_t i = 0; i < all.size(); ++i) {
    const Sample &s = all[i];
    const bool last = i + 1 == all.size();
    // The 1e-9 absorbs rounding in the times, so a sample a hair before its due time still counts.
    if (s.time >= next - 1e-9 || s.time >= end - tail || last) {
      // The due time moves past this sample in whole intervals. After a gap, say due at 1 with the
      // next sample at 3.5, it goes to 4, so the samples that follow aren't kept just to catch up.
      out.push_back(s);
      while (next <= s.time + 1e-9) next += interval;
    }
  }
  return out;
}

std::string TrajectoryCsvHeader() {
  // The names must stay in the order in which TrajectoryCsvLine puts its values, with the phase
  // last; nothing checks one against the other.
  return "time_s,altitude_m,latitude_deg,longitude_deg,airspeed_mps,vertical_speed_mps,mach,"
         "dynamic_pressure_pa,deceleration_g,bank_deg,range_to_target_m,cross_range_m,propellant_kg,"
         "engine0,engine1,engine2,engine3,flight_path_deg,heading_deg,mass_kg,heat_rate_w_m2,heat_load_j_m2,"
         "q_w,q_x,q_y,q_z,bank_command_deg,downrange_m,offtrack_m,phase\n";
}

std::string TrajectoryCsvHeader(bool navigated) {
  std::string h = TrajectoryCsvHeader();
  if (navigated) h.insert(h.size() - 1, ",nav_error_horizontal_m,nav_error_vertical_m");
  return h;
}

std::string TrajectoryCsvLine(const Sample &s) {
  // NaN (a bank that is not defined) is written so, which gnuplot reads as
  // a gap in a line.
  char line[768];
  size_t n = 0;
  const auto put = [&](const char *format, double v) {
    if (n >= sizeof line) return;
    n += std::isnan(v) ? std::snprintf(line + n, sizeof line - n, "%sNaN", n > 0 ? "," : "")
                       : std::snprintf(line + n, sizeof line - n, format, n > 0 ? "," : "", v);
  };
  put("%s%.4f", s.time);
  put("%s%.3f", s.altitude);
  put("%s%.7f", s.latitude);
  put("%s%.7f", s.longitude);
  put("%s%.3f", s.airspeed);
  put("%s%.3f", s.vertical_speed);
  put("%s%.4f", s.mach);
  put("%s%.3f", s.dyn_pressure);
  put("%s%.4f", s.decel_g);
  put("%s%.3f", s.bank_deg);
  put("%s%.1f", s.range);
  put("%s%.1f", s.cross_range);
  put("%s%.3f", s.propellant);
  for (double e : s.engine) put("%s%.4f", e);
  put("%s%.4f", s.flight_path_deg);
  double heading = std::fmod(s.track_heading * 180.0 / sim::kPi, 360.0);
  if (heading < 0) heading += 360.0;
  put("%s%.3f", heading);
  put("%s%.3f", s.mass);
  put("%s%.1f", s.heat_rate);
  put("%s%.1f", s.heat_load);
  for (double q : s.q) put("%s%.7f", q);
  put("%s%.3f", s.bank_command_deg);
  put("%s%.1f", s.downrange);
  put("%s%.1f", s.offtrack);
  std::string out(line, std::min(n, sizeof line - 1));
  out += std::string(",") + PhaseName(s.phase);
  // The navigation columns come last, and only in a flight that has them,
  // so a flight on the truth writes the file it always wrote.
  if (s.navigated) {
    char nav[64];
    std::snprintf(nav, sizeof nav, ",%.1f,%.1f", s.nav_error_horizontal, s.nav_error_vertical);
    out += nav;
  }
  return out + "\n";
}

namespace {
void WriteCsv(const std::function<void(const std::function<void(const Sample &)> &)> &each, const std::string &path) {
  OutputFile out(path);
  // The header follows the first sample: a flight navigates from its start or not at all.
  bool headed = false;
  each([&](const Sample &s) {
    if (!headed) out.Write(TrajectoryCsvHeader(s.navigated));
    headed = true;
    out.Write(TrajectoryCsvLine(s));
  });
  if (!headed) out.Write(TrajectoryCsvHeader());
  out.Commit();
}
}  // namespace

// An empty vector still gives a file, holding just the header line.
void WriteTrajectoryCsv(const std::vector<Sample> &samples, const std::string &path) {
  WriteCsv([&](const std::function<void(const Sample &)> &visit) {
    for (const Sample &s : samples) visit(s);
  }, path);
}

void WriteTrajectoryCsv(const Trajectory &samples, const std::string &path) {
  WriteCsv([&](const std::function<void(const Sample &)> &visit) { samples.ForEach(visit); }, path);
}

std::string SummaryJson(const FlightResult &r) {
  using Json = nlohmann::ordered_json;
  // Names and texts come from outside (typed names, HUD bytes); JSON must be
  // UTF-8, so whatever isn't is read as Latin-1.
  const auto text = [](const std::string &s) { return ToUtf8(s); };
  Json j;
  j["tool_version"] = ToolVersion();
  j["scenario"] = text(r.scenario);
  j["guidance"] = r.guidance;
  j["outcome"] = r.outcome;
  j["sim_time_s"] = ReportTime(r.sim_time);
  j["steps"] = r.steps;
  j["wall_time_s"] = r.wall_time;
  if (r.touchdown.happened) {
    const Touchdown &t = r.touchdown;
    j["touchdown"] = {{"time_s", ReportTime(t.time)},
                      {"latitude_deg", t.latitude_deg},
                      {"longitude_deg", t.longitude_deg},
                      {"vertical_speed_mps", t.vertical_speed},
                      {"horizontal_speed_mps", t.horizontal_speed},
                      {"tilt_deg", t.tilt_deg}};
  } else {
    j["touchdown"] = nullptr;
  }
  if (!r.target.name.empty()) {
    j["target"] = {{"name", text(r.target.name)},
                   {"latitude_deg", r.target.latitude_deg},
                   {"longitude_deg", r.target.longitude_deg},
                   {"miss_distance_m", r.touchdown.happened ? Json(r.target.miss_distance) : Json(nullptr)}};
  } else {
    j["target"] = nullptr;
  }
  if (r.navigated) {
    // Horizontal, m: where the capsule's navigation put it, less where it was.
    const auto figure = [](double v) { return std::isnan(v) ? Json(nullptr) : Json(v); };
    j["navigation_error_at_handover_m"] = figure(r.navigation_error_at_handover);
    j["navigation_error_at_touchdown_m"] = figure(r.navigation_error_at_touchdown);
  }
  j["refused_targets"] = Json::array();
  for (const RefusedTarget &t : r.refused_targets)
    j["refused_targets"].push_back({{"time_s", ReportTime(t.time)}, {"name", text(t.name)}});
  j["propellant_used_kg"] = r.propellant_used;
  j["propellant_left_kg"] = r.propellant_left;
  j["peak_deceleration_g"] = r.peak_decel_g;
  j["peak_dynamic_pressure_pa"] = r.peak_dyn_pressure;
  j["crew_actions"] = Json::array();
  for (const PlayedAction &a : r.crew_actions)
    j["crew_actions"].push_back({{"time_s", ReportTime(a.time)}, {"action", text(a.action)}, {"source", text(a.source)}});
  j["events"] = Json::array();
  for (const Event &e : r.events) j["events"].push_back({{"time_s", ReportTime(e.time)}, {"text", text(e.text)}});
  j["events_dropped"] = r.events_dropped;
  j["warnings"] = Json::array();
  for (const Event &e : r.warnings) j["warnings"].push_back({{"time_s", ReportTime(e.time)}, {"text", text(e.text)}});
  j["warning_count"] = r.warning_count;
  return j.dump(2) + "\n";
}

void WriteSummaryJson(const FlightResult &r, const std::string &path) {
  // The text is built in full before the output is opened, so a failure in building it leaves the
  // path untouched.
  WriteFileAtomically(path, SummaryJson(r));
}

std::string HumanSummary(const FlightResult &r) {
  std::ostringstream o;
  char line[256];
  std::snprintf(line, sizeof line, "Outcome: %s after %.1f s simulated (%ld steps, %.2f s wall)\n",
                r.outcome.c_str(), r.sim_time, r.steps, r.wall_time);
  o << line;
  if (r.touchdown.happened) {
    const Touchdown &t = r.touchdown;
    std::snprintf(line, sizeof line, "Touchdown: t=%.1f s at %s, %.2f m/s down, %.2f m/s across, tilt %.1f deg\n",
                  t.time, LatLon(t.latitude_deg, t.longitude_deg).c_str(), t.vertical_speed, t.horizontal_speed,
                  t.tilt_deg);
    o << line;
  }
  if (!r.target.name.empty()) {
    if (r.touchdown.happened)
      std::snprintf(line, sizeof line, " (%s), missed by %.0f m\n",
                    LatLon(r.target.latitude_deg, r.target.longitude_deg).c_str(), r.target.miss_distance);
    else
      std::snprintf(line, sizeof line, " (%s)\n", LatLon(r.target.latitude_deg, r.target.longitude_deg).c_str());
    // The name is streamed rather than formatted into the fixed buffer, where a long one would be
    // cut and lose the newline. The buffer already holds the rest of the line.
    o << "Target: " << r.target.name << line;
  }
  std::snprintf(line, sizeof line, "Propellant: %.1f kg used, %.1f kg left; peak %.2f g, peak q %.0f Pa\n",
                r.propellant_used, r.propellant_left, r.peak_decel_g, r.peak_dyn_pressure);
  o << line << "Events:\n";
  // Event texts, like the refused names below, go out with their bytes as they came, without the
  // UTF-8 conversion the JSON needs.
  for (const Event &e : r.events) {
    std::snprintf(line, sizeof line, "  %8.1f s  ", e.time);
    o << line << e.text << "\n";
  }
  if (r.events_dropped > 0) o << "  (" << r.events_dropped << " more events not kept)\n";
  for (const RefusedTarget &t : r.refused_targets) {
    std::snprintf(line, sizeof line, "Refused target at %.1f s: ", t.time);
    o << line << t.name << "\n";
  }
  // The last line says when the host warned, since the warnings themselves
  // may have scrolled away (or gone only to the log).
  if (r.warning_count > 0)
    o << "Flown with " << r.warning_count << " host warning" << (r.warning_count == 1 ? "" : "s")
      << " (listed in the summary JSON and the --log file)\n";
  return o.str();
}

}  // namespace flight
