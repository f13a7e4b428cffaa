// The campaign's plots, drawn by gnuplot from data files written beside
// the script. The script names only its own files, relative to the plot
// folder, and runs from inside it (so `gnuplot plots.gp` there draws the
// same pictures again); the only outside texts in it (the dispersion set's
// name, the target's name) go through the flight plots' GnuplotQuote. gnuplot is started
// without a shell, from an argument vector.
#include "tools/flight/plots.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "sim/units.h"
#include "sim/world/world.h"
#include "tools/campaign/campaign.h"
#include "tools/campaign/folder.h"
#include "tools/campaign/journal.h"
#include "tools/campaign/statistics.h"

namespace campaign {
namespace {

const char *const kPictures[] = {"footprint", "footprint_core", "miss_histogram", "touchdown_speed_histogram",
                                 "propellant_left_histogram", "altitude_velocity"};

struct OutcomeStyle {
  const char *outcome, *colour, *label;
};
// In drawing order: the landed points last, on top, where they are seen.
const OutcomeStyle kOutcomes[] = {{"timeout", "#7f7f7f", "timeout"},
                                  {"crashed", "#d7191c", "crashed"},
                                  {"hard_landing", "#fdae61", "hard landing"},
                                  {"landed", "#1a9641", "landed"}};

// Outside texts in the script are single-quoted gnuplot strings.
std::string GnuplotText(const std::string &text) { return flight::GnuplotQuote(text); }

std::string Num(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

void WriteData(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw CampaignError("cannot write " + path);
}

// Counts in `bins` equal bins from 0 (or the least value, if negative) to
// the largest value, as "centre count width" lines.
std::string Histogram(const std::vector<double> &v, int bins) {
  if (v.empty()) return "0 0 1\n";
  double lo = std::min(0.0, *std::min_element(v.begin(), v.end()));
  double hi = *std::max_element(v.begin(), v.end());
  if (!(hi > lo)) hi = lo + 1;
  const double w = (hi - lo) / bins;
  std::vector<long> n(static_cast<size_t>(bins), 0);
  for (double x : v) n[static_cast<size_t>(std::clamp(static_cast<int>((x - lo) / w), 0, bins - 1))]++;
  std::ostringstream o;
  for (int i = 0; i < bins; ++i)
    o << Num(lo + (i + 0.5) * w) << " " << n[static_cast<size_t>(i)] << " " << Num(w) << "\n";
  return o.str();
}

// Runs gnuplot on plots.gp inside `dir`; "" when it succeeded, else why not.
std::string RunGnuplot(const std::string &dir) {
  const pid_t pid = fork();
  if (pid < 0) return std::string("cannot start gnuplot: ") + std::strerror(errno);
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    const int log = open("gnuplot.log", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (log >= 0) {
      dup2(log, STDOUT_FILENO);
      dup2(log, STDERR_FILENO);
      close(log);
    }
    char prog[] = "gnuplot", script[] = "plots.gp";
    char *argv[] = {prog, script, nullptr};
    execvp(prog, argv);
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return "gnuplot is not installed; no plots written";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::ifstream in(dir + "/gnuplot.log");
    std::string first;
    std::getline(in, first);
    return "gnuplot failed" + (first.empty() ? std::string() : ": " + first);
  }
  return "";
}

// Only what this code puts there, and never through a symbolic link.
void RemoveFolder(const std::string &dir) { RemovePlotFolder(dir); }

}  // namespace

bool WriteCampaignPlots(const std::string &runs_file, const Json &campaign, const std::string &out,
                        std::string *why) {
  const std::string final_dir = out + "/plots";
  const std::string dir = out + "/plots.tmp" + std::to_string(getpid());
  RemoveFolder(dir);
  if (mkdir(dir.c_str(), 0777) != 0)
    throw CampaignError("cannot create " + dir + ": " + std::strerror(errno));
  try {
    std::string target_name;
    std::vector<double> miss, speed, prop;
    // The records are read back one at a time, and the traces go straight
    // to their file: a campaign of any size is drawn in bounded memory.
    std::ofstream traces(dir + "/traces.dat", std::ios::binary | std::ios::trunc);
    bool any_trace = false;
    long record_count = 0;
    std::ostringstream fp[4];
    bool any[4] = {false, false, false, false};
    double e_lo = 0, e_hi = 0, n_lo = 0, n_hi = 0;  // the target is in every picture
    ForEachRecordLine(runs_file, [&](const nlohmann::json &r, long, const std::string &, int64_t) {
      ++record_count;
      if (r.contains("trace")) {
        const nlohmann::json &t = r["trace"];
        const nlohmann::json &alt = t["altitude_m"], &vel = t["airspeed_mps"];
        for (size_t i = 0; i < alt.size() && i < vel.size(); ++i)
          traces << Num(vel[i].get<double>() / 1000) << " " << Num(alt[i].get<double>() / 1000) << "\n";
        traces << "\n";
        any_trace = true;
      }
      const std::string outcome = r.value("outcome", "failed");
      if (outcome == "failed" || !r.contains("touchdown") || r["touchdown"].is_null()) return;
      const nlohmann::json &td = r["touchdown"];
      speed.push_back(
          std::hypot(td["vertical_speed_mps"].get<double>(), td["horizontal_speed_mps"].get<double>()));
      prop.push_back(r["propellant_left_kg"].get<double>());
      const nlohmann::json &tg = r["target"];
      if (tg.is_null()) return;
      target_name = tg["name"].get<std::string>();
      if (tg["miss_distance_m"].is_number()) miss.push_back(tg["miss_distance_m"].get<double>());
      const Point2 p = EastNorthOf(td["latitude_deg"].get<double>(), td["longitude_deg"].get<double>(),
                                   tg["latitude_deg"].get<double>(), tg["longitude_deg"].get<double>(),
                                   sim::PlanetConstants::kRadius);
      e_lo = std::min(e_lo, p.east / 1000);
      e_hi = std::max(e_hi, p.east / 1000);
      n_lo = std::min(n_lo, p.north / 1000);
      n_hi = std::max(n_hi, p.north / 1000);
      for (int k = 0; k < 4; ++k)
        if (outcome == kOutcomes[k].outcome) {
          fp[k] << Num(p.east / 1000) << " " << Num(p.north / 1000) << "\n";
          any[k] = true;
        }
    });
    if (!any_trace) traces << "0 0\n";
    traces.close();
    if (!traces) throw CampaignError("cannot write " + dir + "/traces.dat");
    for (int k = 0; k < 4; ++k)
      if (any[k]) WriteData(dir + "/footprint_" + kOutcomes[k].outcome + ".dat", fp[k].str());
    const Json &e = campaign["ellipse_99"];
    const bool ellipse = e["semi_major_m"].is_number();
    if (ellipse) {
      std::ostringstream o;
      const double az = e["azimuth_deg"].get<double>() * sim::kPi / 180;
      const double a = e["semi_major_m"].get<double>(), b = e["semi_minor_m"].get<double>();
      const double ce = e["center_east_m"].get<double>(), cn = e["center_north_m"].get<double>();
      for (int i = 0; i <= 180; ++i) {
        const double t = i * 2 * sim::kPi / 180;
        // Major axis along the azimuth (clockwise from north): east sin, north cos.
        const double u = a * std::cos(t), v = b * std::sin(t);
        o << Num((ce + u * std::sin(az) + v * std::cos(az)) / 1000) << " "
          << Num((cn + u * std::cos(az) - v * std::sin(az)) / 1000) << "\n";
      }
      WriteData(dir + "/ellipse.dat", o.str());
    }
    const double span_east = e_hi - e_lo, span_north = n_hi - n_lo;
    WriteData(dir + "/target.dat", "0 0\n");
    WriteData(dir + "/miss.dat", Histogram(miss, 25));
    WriteData(dir + "/speed.dat", Histogram(speed, 25));
    WriteData(dir + "/propellant.dat", Histogram(prop, 25));

    const Json &in = campaign["inputs"];
    const std::string set = in["dispersions"]["name"].get<std::string>();
    const std::string runs = std::to_string(record_count) + " runs";
    std::ostringstream g;
    g << "# Campaign plots; run `gnuplot plots.gp` in this folder to draw them again.\n"
         "set terminal pngcairo size 1000,800 noenhanced\nset grid\n";
    // One scale on both axes shows the footprint's true shape, unless it is
    // so long and thin that the points would merge into a line: then each
    // axis takes its own scale, and the title says so.
    const bool same_scale = span_north > span_east / 4 && span_east > span_north / 4;
    g << "set output 'footprint.png'\n"
      << "set title "
      << GnuplotText("Landing footprint (" + set + ", " + runs + ")" +
                     (same_scale ? "" : ", axes to different scales"))
      << "\n"
      << "set xlabel 'km east of the target'\nset ylabel 'km north of the target'\n"
      << (same_scale ? "set size ratio -1\n" : "")
      << "set key outside right top\nplot ";
    std::string sep;
    for (int k = 0; k < 4; ++k)
      if (any[k]) {
        g << sep << "'footprint_" << kOutcomes[k].outcome
          << ".dat' using 1:2 with points pt 7 ps 0.6 lc rgb '" << kOutcomes[k].colour << "' title '"
          << kOutcomes[k].label << "'";
        sep = ", ";
      }
    if (ellipse) {
      g << sep << "'ellipse.dat' using 1:2 with lines lw 2 lc rgb '#2b83ba' title '99 % ellipse'";
      sep = ", ";
    }
    g << sep << "'target.dat' using 1:2 with points pt 3 ps 3 lw 2 lc rgb 'black' title "
      << GnuplotText(target_name.empty() ? "target" : "target " + target_name) << "\n";
    // The footprint's core: the target's surroundings out to the p99 miss
    // distance, on one scale. A few far-off touchdowns set the whole
    // footprint's scale; a guidance that lands within metres shows its
    // spread only here.
    const Json &p99 = campaign["miss_m"]["p99"];
    const double reach_m = p99.is_number() && p99.get<double>() > 0 ? p99.get<double>() : 1000;
    const bool in_m = reach_m < 2000;
    const double unit = in_m ? 1000 : 1;  // km of the data files -> the picture's unit
    const double half = 1.05 * reach_m / (in_m ? 1 : 1000);
    long inside = 0;
    for (double m : miss) inside += m <= reach_m;
    const std::string u = in_m ? "m" : "km";
    g << "set size noratio\nset output 'footprint_core.png'\nset title "
      << GnuplotText("Footprint core: " + std::to_string(inside) + " of " + std::to_string(miss.size()) +
                     " touchdowns within the p99 miss distance, " + Num(in_m ? reach_m : reach_m / 1000) +
                     " " + u + " (" + set + ")")
      << "\nset xlabel '" << u << " east of the target'\nset ylabel '" << u << " north of the target'\n"
      << "set size ratio -1\nset xrange [" << Num(-half) << ":" << Num(half) << "]\nset yrange ["
      << Num(-half) << ":" << Num(half) << "]\nplot ";
    sep.clear();
    for (int k = 0; k < 4; ++k)
      if (any[k]) {
        g << sep << "'footprint_" << kOutcomes[k].outcome << ".dat' using ($1*" << Num(unit) << "):($2*"
          << Num(unit) << ") with points pt 7 ps 0.6 lc rgb '" << kOutcomes[k].colour << "' title '"
          << kOutcomes[k].label << "'";
        sep = ", ";
      }
    if (ellipse) {
      g << sep << "'ellipse.dat' using ($1*" << Num(unit) << "):($2*" << Num(unit)
        << ") with lines lw 2 lc rgb '#2b83ba' title '99 % ellipse'";
      sep = ", ";
    }
    g << sep << "'target.dat' using 1:2 with points pt 3 ps 3 lw 2 lc rgb 'black' title "
      << GnuplotText(target_name.empty() ? "target" : "target " + target_name) << "\n";
    g << "set xrange [*:*]\nset yrange [*:*]\n";
    g << "set size noratio\nset key inside right top\n";
    auto histogram = [&](const char *png, const char *data, const std::string &title, const char *xlabel) {
      g << "set output '" << png << ".png'\nset title " << GnuplotText(title) << "\nset xlabel '" << xlabel
        << "'\nset ylabel 'runs'\nset style fill solid 0.6 border -1\nset yrange [0:*]\n"
        << "plot '" << data << "' using 1:2:3 with boxes lc rgb '#2b83ba' notitle\nset yrange [*:*]\n";
    };
    histogram("miss_histogram", "miss.dat",
              "Miss distance of " + std::to_string(miss.size()) + " touchdowns (" + set + ")",
              "miss distance, m");
    histogram("touchdown_speed_histogram", "speed.dat",
              "Touchdown speed of " + std::to_string(speed.size()) + " touchdowns (" + set + ")",
              "speed at touchdown, m/s");
    histogram("propellant_left_histogram", "propellant.dat",
              "Propellant left at " + std::to_string(prop.size()) + " touchdowns (" + set + ")",
              "propellant left, kg");
    g << "set output 'altitude_velocity.png'\nset title "
      << GnuplotText("Altitude against airspeed (" + set + ", " + runs + ")")
      << "\nset xlabel 'airspeed, km/s'\nset ylabel 'altitude, km'\n"
         "plot 'traces.dat' using 1:2 with lines lw 0.5 lc rgb '#a02b83ba' notitle\n";
    WriteData(dir + "/plots.gp", g.str());

    const std::string failure = RunGnuplot(dir);
    if (failure.empty())
      for (const char *p : kPictures) {
        struct stat st {};
        if (stat((dir + "/" + p + ".png").c_str(), &st) != 0 || st.st_size == 0) {
          RemoveFolder(dir);
          if (why) *why = std::string("gnuplot drew no ") + p + ".png";
          return false;
        }
      }
    if (!failure.empty()) {
      RemoveFolder(dir);
      if (why) *why = failure;
      return false;
    }
    std::remove((dir + "/gnuplot.log").c_str());
    RemoveFolder(final_dir);
    if (std::rename(dir.c_str(), final_dir.c_str()) != 0) {
      RemoveFolder(dir);
      throw CampaignError("cannot write " + final_dir + ": " + std::strerror(errno));
    }
    return true;
  } catch (...) {
    RemoveFolder(dir);
    throw;
  }
}

}  // namespace campaign
