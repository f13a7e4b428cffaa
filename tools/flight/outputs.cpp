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

namespace flight {
namespace {

std::string TempNameFor(const std::string &path) { return path + ".tmp" + std::to_string(getpid()); }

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

void WriteFileAtomically(const std::string &path, const std::string &text) {
  const std::string tmp = TempNameFor(path);
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) throw FlightError("cannot write '" + path + "': " + std::strerror(errno));
    out << text;
    out.flush();
    if (!out) {
      std::remove(tmp.c_str());
      throw FlightError("cannot write '" + path + "': write failed");
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    std::remove(tmp.c_str());
    throw FlightError("cannot write '" + path + "': " + why);
  }
}

void CheckWritable(const std::string &path) {
  const std::string tmp = TempNameFor(path);
  std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
  if (!out) throw FlightError("cannot write '" + path + "': " + std::strerror(errno));
  out.close();
  std::remove(tmp.c_str());
}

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
  WriteFileAtomically(path, o.str());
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

bool WritePlots(const std::vector<Sample> &samples, const Target &target, const std::string &dir,
                std::string *why) {
  if (std::system("command -v gnuplot >/dev/null 2>&1") != 0) {
    if (why) *why = "gnuplot is not installed; no plots written";
    return false;
  }
  const std::string csv = dir + "/trajectory.csv";
  WriteTrajectoryCsv(samples, csv);
  const double end = samples.empty() ? 0 : samples.back().time;
  std::ostringstream g;
  g << "set terminal pngcairo size 1000,700 noenhanced\nset datafile separator ','\nset grid\nset key top "
       "right\n"
       "data='"
    << csv << "'\n";
  auto png = [&](const std::string &name) { g << "set output '" << dir << "/" << name << ".tmp.png'\n"; };
  png("altitude_vs_range");
  if (!target.name.empty()) {
    g << "set title 'Altitude against range to go'\nset xlabel 'range to target, km'\n"
         "set ylabel 'altitude, km'\n"
         "set xrange [*:*] reverse\nplot data using ($11/1000):($2/1000) skip 1 with lines title 'altitude'\n"
         "set xrange [*:*] noreverse\n";
  } else {
    // Without a target every range reads 0 and the curve would stand on
    // one vertical line: altitude against time says what is known.
    g << "set title 'Altitude (no landing target named, so no range to go)'\nset xlabel 'time, s'\n"
         "set ylabel 'altitude, km'\nplot data using 1:($2/1000) skip 1 with lines title 'altitude'\n";
  }
  png("ground_track");
  g << "set title 'Ground track'\nset xlabel 'longitude, deg'\nset ylabel 'latitude, deg'\n"
       "plot data using 4:3 skip 1 with lines title 'track'";
  if (!target.name.empty())
    g << ", '-' using 1:2 with points pt 7 ps 2 title '" << target.name << "'\n"
      << target.longitude_deg << "," << target.latitude_deg << "\ne";
  g << "\n";
  png("speed_mach");
  g << "set title 'Airspeed and Mach'\nset xlabel 'time, s'\nset ylabel 'airspeed, m/s'\nset y2label 'Mach'\n"
       "set y2tics\nplot data using 1:5 skip 1 with lines title 'airspeed', data using 1:7 skip 1 axes x1y2 "
       "with "
       "lines title 'Mach'\n";
  png("deceleration_q");
  g << "set title 'Deceleration and dynamic pressure'\nset ylabel 'deceleration, g'\nset y2label 'q, Pa'\n"
       "plot data using 1:9 skip 1 with lines title 'deceleration', data using 1:8 skip 1 axes x1y2 with "
       "lines "
       "title 'dynamic pressure'\nunset y2tics\nunset y2label\n";
  png("bank");
  // The bank wraps at +-180 deg, and it flips when the axis passes through
  // the airflow (the powered landing flies along it); a line joining such
  // samples would draw a swing no roll ever made, so the line breaks (an
  // undefined point) at any jump of more than 90 deg between two samples.
  g << "set title 'Bank angle flown'\nset ylabel 'bank, deg'\nset yrange [-180:180]\nset ytics 45\n"
       "prev = 0\n"
       "plot data using 1:(b = $10, wrap = abs(b - prev) > 90, prev = b, wrap ? NaN : b) skip 1 "
       "with lines title 'bank'\nset yrange [*:*]\nset ytics autofreq\n";
  png("landing");
  g << "set title 'Last minute'\nset xrange [" << end - 60 << ":" << end
    << "]\nset multiplot layout 3,1\n"
       "set ylabel 'altitude, m'\nplot data using 1:2 skip 1 with lines title 'altitude'\n"
       "set ylabel 'vertical speed, m/s'\nplot data using 1:6 skip 1 with lines title 'vertical speed'\n"
       "set ylabel 'engine level'\nset yrange [0:1.05]\nplot data using 1:14 skip 1 with lines title 'engine "
       "0', "
       "data using 1:15 skip 1 with lines title 'engine 1', data using 1:16 skip 1 with lines title 'engine "
       "2', "
       "data using 1:17 skip 1 with lines title 'engine 3'\nunset multiplot\n";
  const std::string script = dir + "/plots.gp";
  WriteFileAtomically(script, g.str());
  const std::string cmd = "gnuplot '" + script + "' >/dev/null 2>&1";
  const char *const kNames[] = {"altitude_vs_range", "ground_track", "speed_mach",
                                "deceleration_q",    "bank",         "landing"};
  auto temp = [&](const char *name) { return dir + "/" + name + ".tmp.png"; };
  // A failed run may have left some pictures half drawn: none of them is kept.
  auto drop_all = [&] {
    for (const char *name : kNames) std::remove(temp(name).c_str());
  };
  if (std::system(cmd.c_str()) != 0) {
    drop_all();
    if (why) *why = "gnuplot failed on " + script;
    return false;
  }
  // Every picture must be there before any takes its final name.
  for (const char *name : kNames) {
    std::ifstream probe(temp(name));
    if (!probe) {
      drop_all();
      if (why) *why = "gnuplot wrote no " + dir + "/" + name + ".png";
      return false;
    }
  }
  for (const char *name : kNames) {
    const std::string to = dir + "/" + name + ".png";
    if (std::rename(temp(name).c_str(), to.c_str()) != 0) {
      drop_all();
      if (why) *why = "cannot write " + to;
      return false;
    }
  }
  return true;
}

}  // namespace flight
