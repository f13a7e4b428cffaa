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
#include <sstream>

#include "tools/flight/flight.h"
#include "tools/flight/output_file.h"

namespace flight {
namespace {

std::string JsonString(const std::string &s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string Num(double v, int digits = 6) {
  if (!std::isfinite(v)) return "null";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

}  // namespace

std::vector<Sample> ThinSamples(const std::vector<Sample> &all, double interval, double tail) {
  std::vector<Sample> out;
  if (all.empty()) return out;
  const double end = all.back().time;
  double next = all.front().time;
  for (size_t i = 0; i < all.size(); ++i) {
    const Sample &s = all[i];
    const bool last = i + 1 == all.size();
    if (s.time >= next - 1e-9 || s.time >= end - tail || last) {
      out.push_back(s);
      while (next <= s.time + 1e-9) next += interval;
    }
  }
  return out;
}

void WriteTrajectoryCsv(const std::vector<Sample> &samples, const std::string &path) {
  std::ostringstream o;
  o << "time_s,altitude_m,latitude_deg,longitude_deg,airspeed_mps,vertical_speed_mps,mach,dynamic_pressure_"
       "pa,"
       "deceleration_g,bank_deg,range_to_target_m,cross_range_m,propellant_kg,engine0,engine1,engine2,"
       "engine3\n";
  char line[512];
  for (const Sample &s : samples) {
    std::snprintf(line, sizeof line,
                  "%.4f,%.3f,%.7f,%.7f,%.3f,%.3f,%.4f,%.3f,%.4f,%.3f,%.1f,%.1f,%.3f,%.4f,%.4f,%.4f,%.4f\n",
                  s.time, s.altitude, s.latitude, s.longitude, s.airspeed, s.vertical_speed, s.mach,
                  s.dyn_pressure, s.decel_g, s.bank_deg, s.range, s.cross_range, s.propellant, s.engine[0],
                  s.engine[1], s.engine[2], s.engine[3]);
    o << line;
  }
  OutputFile out(path);
  out.Write(o.str());
  out.Commit();
}

std::string SummaryJson(const FlightResult &r) {
  std::ostringstream o;
  o << "{\n";
  o << "  \"outcome\": " << JsonString(r.outcome) << ",\n";
  o << "  \"sim_time_s\": " << Num(r.sim_time, 4) << ",\n";
  o << "  \"steps\": " << r.steps << ",\n";
  o << "  \"wall_time_s\": " << Num(r.wall_time, 4) << ",\n";
  if (r.touchdown.happened) {
    const Touchdown &t = r.touchdown;
    o << "  \"touchdown\": {\"time_s\": " << Num(t.time, 4)
      << ", \"latitude_deg\": " << Num(t.latitude_deg, 7)
      << ", \"longitude_deg\": " << Num(t.longitude_deg, 7)
      << ", \"vertical_speed_mps\": " << Num(t.vertical_speed, 4)
      << ", \"horizontal_speed_mps\": " << Num(t.horizontal_speed, 4)
      << ", \"tilt_deg\": " << Num(t.tilt_deg, 4) << "},\n";
  } else {
    o << "  \"touchdown\": null,\n";
  }
  if (!r.target.name.empty()) {
    o << "  \"target\": {\"name\": " << JsonString(r.target.name)
      << ", \"latitude_deg\": " << Num(r.target.latitude_deg, 7)
      << ", \"longitude_deg\": " << Num(r.target.longitude_deg, 7)
      << ", \"miss_distance_m\": " << (r.touchdown.happened ? Num(r.target.miss_distance, 2) : "null")
      << "},\n";
  } else {
    o << "  \"target\": null,\n";
  }
  o << "  \"propellant_used_kg\": " << Num(r.propellant_used, 3) << ",\n";
  o << "  \"propellant_left_kg\": " << Num(r.propellant_left, 3) << ",\n";
  o << "  \"peak_deceleration_g\": " << Num(r.peak_decel_g, 4) << ",\n";
  o << "  \"peak_dynamic_pressure_pa\": " << Num(r.peak_dyn_pressure, 2) << ",\n";
  o << "  \"events\": [";
  for (size_t i = 0; i < r.events.size(); ++i) {
    o << (i ? ",\n" : "\n") << "    {\"time_s\": " << Num(r.events[i].time, 3)
      << ", \"text\": " << JsonString(r.events[i].text) << "}";
  }
  o << (r.events.empty() ? "]\n" : "\n  ]\n");
  o << "}\n";
  return o.str();
}

void WriteSummaryJson(const FlightResult &r, const std::string &path) {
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
    std::snprintf(line, sizeof line,
                  "Touchdown: t=%.1f s at %.4f N %.4f E, %.2f m/s down, %.2f m/s across, tilt %.1f deg\n",
                  t.time, t.latitude_deg, t.longitude_deg, t.vertical_speed, t.horizontal_speed, t.tilt_deg);
    o << line;
  }
  if (!r.target.name.empty()) {
    if (r.touchdown.happened)
      std::snprintf(line, sizeof line, "Target: %s (%.4f N %.4f E), missed by %.0f m\n",
                    r.target.name.c_str(), r.target.latitude_deg, r.target.longitude_deg,
                    r.target.miss_distance);
    else
      std::snprintf(line, sizeof line, "Target: %s (%.4f N %.4f E)\n", r.target.name.c_str(),
                    r.target.latitude_deg, r.target.longitude_deg);
    o << line;
  }
  std::snprintf(line, sizeof line, "Propellant: %.1f kg used, %.1f kg left; peak %.2f g, peak q %.0f Pa\n",
                r.propellant_used, r.propellant_left, r.peak_decel_g, r.peak_dyn_pressure);
  o << line << "Events:\n";
  for (const Event &e : r.events) {
    std::snprintf(line, sizeof line, "  %8.1f s  ", e.time);
    o << line << e.text << "\n";
  }
  return o.str();
}

}  // namespace flight
