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
#include "tools/campaign/dispersions.h"
#include "tools/campaign/folder.h"
#include "tools/campaign/isolate.h"
#include "tools/campaign/journal.h"
#include "tools/campaign/statistics.h"

namespace campaign {
namespace {

const char *const kPictures[] = {"footprint",         "footprint_core",           "miss_histogram",
                                 "touchdown_speed_histogram", "propellant_left_histogram", "altitude_velocity",
                                 "miss_vs_dispersions",       "propellant_vs_dispersions"};

// The outcome is matched against the run records and also forms the data file's name, as in
// footprint_hard_landing.dat.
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

// A failed open leaves the stream bad, so the one test after writing catches that as well.
void WriteData(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw CampaignError("cannot write " + path);
}

// Counts in `bins` equal bins from 0 (or the least value, if negative) to
// `top` (the largest value when NaN; values beyond it are not counted), as
// "centre count width" lines.
std::string Histogram(const std::vector<double> &v, int bins, double top = std::nan("")) {
  if (v.empty()) return "0 0 1\n";
  double lo = std::min(0.0, *std::min_element(v.begin(), v.end()));
  double hi = std::isnan(top) ? *std::max_element(v.begin(), v.end()) : top;
  if (!(hi > lo)) hi = lo + 1;
  const double w = (hi - lo) / bins;
  std::vector<long> n(static_cast<size_t>(bins), 0);
  for (double x : v)
    if (x <= hi) n[static_cast<size_t>(std::clamp(static_cast<int>((x - lo) / w), 0, bins - 1))]++;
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
    // The folder change happens in the child only, so the parent's working directory stays put
    // while the script uses relative names.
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
    // Reached only when execvp fails; the parent reads 127 as gnuplot not being installed.
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return "gnuplot is not installed; no plots written";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // The first line of the captured output serves as the reason; if it is empty, only the general
    // text is returned.
    std::ifstream in(dir + "/gnuplot.log");
    std::string first;
    std::getline(in, first);
    return "gnuplot failed" + (first.empty() ? std::string() : ": " + first);
  }
  return "";
}

// Only what this code puts there, and never through a symbolic link.
void RemoveFolder(const std::string &dir) { RemovePlotFolder(dir); }

// What the records give the pictures, read one record at a time: the
// traces and the footprint's points go straight to their files.
struct Footprint {
  std::string target_name;
  std::vector<double> miss, speed, prop;
  long records = 0;
  bool any[4] = {false, false, false, false};
  bool any_failed_trace = false;
  std::vector<double> key_lo, key_hi;  // each key's drawn range
  double e_lo = 0, e_hi = 0, n_lo = 0, n_hi = 0;  // km; the target is in every picture
};

Footprint ReadFootprint(const std::string &runs_file, const std::string &dir, const std::vector<std::string> &keys) {
  Footprint f;
  // Landed runs make the band; the others are drawn over it, where they show.
  std::ofstream traces(dir + "/traces.dat", std::ios::binary | std::ios::trunc);
  std::ofstream failed(dir + "/traces_failed.dat", std::ios::binary | std::ios::trunc);
  // One line a run: outcome index, miss (m), propellant left (kg), then each key's draw.
  std::ofstream scatter(dir + "/scatter.dat", std::ios::binary | std::ios::trunc);
  std::ostringstream fp[4];
  f.key_lo.assign(keys.size(), HUGE_VAL);
  f.key_hi.assign(keys.size(), -HUGE_VAL);
  traces << "0 0\n\n";
  failed << "NaN NaN\n\n";
  ForEachRecordLine(runs_file, [&](const nlohmann::json &r, long, const std::string &, int64_t) {
    ++f.records;
    const std::string outcome = r.value("outcome", "failed");
    if (r.contains("trace")) {
      const nlohmann::json &t = r["trace"];
      const nlohmann::json &alt = t["altitude_m"], &vel = t["airspeed_mps"];
      std::ofstream &to = outcome == "landed" ? traces : failed;
      for (size_t i = 0; i < alt.size() && i < vel.size(); ++i)
        to << Num(vel[i].get<double>() / 1000) << " " << Num(alt[i].get<double>() / 1000) << "\n";
      to << "\n";
      f.any_failed_trace = f.any_failed_trace || outcome != "landed";
    }
    if (outcome == "failed" || !r.contains("touchdown") || r["touchdown"].is_null()) return;
    const nlohmann::json &td = r["touchdown"];
    f.speed.push_back(std::hypot(td["vertical_speed_mps"].get<double>(), td["horizontal_speed_mps"].get<double>()));
    const double prop = r["propellant_left_kg"].get<double>();
    f.prop.push_back(prop);
    const nlohmann::json &tg = r["target"];
    if (tg.is_null()) return;
    f.target_name = tg["name"].get<std::string>();
    const bool has_miss = tg["miss_distance_m"].is_number();
    if (has_miss) f.miss.push_back(tg["miss_distance_m"].get<double>());
    int k = 0;
    while (k < 4 && outcome != kOutcomes[k].outcome) ++k;
    scatter << k << " " << (has_miss ? Num(tg["miss_distance_m"].get<double>()) : "NaN") << " " << Num(prop);
    const nlohmann::json &d = r.contains("dispersions") ? r["dispersions"] : nlohmann::json();
    for (size_t i = 0; i < keys.size(); ++i) {
      const bool drawn = d.contains(keys[i]) && d[keys[i]].is_number();
      scatter << " " << (drawn ? Num(d[keys[i]].get<double>()) : "NaN");
      if (!drawn) continue;
      f.key_lo[i] = std::min(f.key_lo[i], d[keys[i]].get<double>());
      f.key_hi[i] = std::max(f.key_hi[i], d[keys[i]].get<double>());
    }
    scatter << "\n";
    const Point2 p = EastNorthOf(td["latitude_deg"].get<double>(), td["longitude_deg"].get<double>(),
                                 tg["latitude_deg"].get<double>(), tg["longitude_deg"].get<double>(),
                                 sim::PlanetConstants::kRadius);
    f.e_lo = std::min(f.e_lo, p.east / 1000);
    f.e_hi = std::max(f.e_hi, p.east / 1000);
    f.n_lo = std::min(f.n_lo, p.north / 1000);
    f.n_hi = std::max(f.n_hi, p.north / 1000);
    if (k < 4) {
      fp[k] << Num(p.east / 1000) << " " << Num(p.north / 1000) << "\n";
      f.any[k] = true;
    }
  });
  for (std::ofstream *o : {&traces, &failed, &scatter}) {
    o->close();
    if (!*o) throw CampaignError("cannot write the plot data in " + dir);
  }
  for (int k = 0; k < 4; ++k)
    if (f.any[k]) WriteData(dir + "/footprint_" + kOutcomes[k].outcome + ".dat", fp[k].str());
  return f;
}

// An ellipse of campaign.json (semi-axes and azimuth, centre at the target
// unless it gives one) as 181 points in km; false when it has none.
bool WriteEllipse(const std::string &path, const Json &e) {
  if (!e.is_object() || !e.contains("semi_major_m") || !e["semi_major_m"].is_number()) return false;
  std::ostringstream o;
  const double az = e["azimuth_deg"].get<double>() * sim::kPi / 180;
  const double a = e["semi_major_m"].get<double>(), b = e["semi_minor_m"].get<double>();
  const double ce = e.contains("center_east_m") ? e["center_east_m"].get<double>() : 0;
  const double cn = e.contains("center_north_m") ? e["center_north_m"].get<double>() : 0;
  for (int i = 0; i <= 180; ++i) {
    const double t = i * 2 * sim::kPi / 180;
    // Major axis along the azimuth (clockwise from north): east sin, north cos.
    const double u = a * std::cos(t), v = b * std::sin(t);
    o << Num((ce + u * std::sin(az) + v * std::cos(az)) / 1000) << " "
      << Num((cn + u * std::cos(az) - v * std::sin(az)) / 1000) << "\n";
  }
  WriteData(path, o.str());
  return true;
}

std::string PercentOf(const Json &v) {
  return v.is_number() ? Num(std::round(1000 * v.get<double>()) / 10) + " %" : std::string("—");
}

// What the footprint pictures overlay on the points: the two ellipses and
// the p99 circle, each saying in the key what it is.
struct Overlays {
  bool moments = false, containment = false, circle = false;
  std::string moments_title, containment_title, circle_title;
};

Overlays WriteOverlays(const std::string &dir, const Json &campaign) {
  Overlays o;
  const Json &e = campaign["ellipse_99"];
  o.moments = WriteEllipse(dir + "/ellipse.dat", e);
  o.moments_title = "99 % ellipse of mean and covariance (holds " + PercentOf(e["fraction_inside"]) + ")";
  const Json &c = campaign.contains("containment_99") ? campaign["containment_99"] : Json();
  o.containment = WriteEllipse(dir + "/containment.dat", c);
  o.containment_title = "target-centred ellipse holding 99 % (" + PercentOf(c.is_object() ? c["fraction_inside"] : Json()) + ")";
  const Json radius = c.is_object() ? c["radius_m"] : Json();
  if (radius.is_number() && radius.get<double>() > 0) {
    o.circle = WriteEllipse(dir + "/circle.dat", {{"semi_major_m", radius}, {"semi_minor_m", radius}, {"azimuth_deg", 0}});
    o.circle_title = "p99 of miss, " + Num(std::round(radius.get<double>() * 10) / 10) + " m";
  }
  return o;
}

// The points of each outcome, the overlays and the target, with x and y
// scaled from the data files' km by `unit`.
void FootprintPlot(std::ostream &g, const Footprint &f, const Overlays &o, double unit) {
  const std::string using_ = "using ($1*" + Num(unit) + "):($2*" + Num(unit) + ")";
  std::string sep;
  g << "plot ";
  for (int k = 0; k < 4; ++k)
    if (f.any[k]) {
      g << sep << "'footprint_" << kOutcomes[k].outcome << ".dat' " << using_ << " with points pt 7 ps 0.6 lc rgb '"
        << kOutcomes[k].colour << "' title '" << kOutcomes[k].label << "'";
      sep = ", ";
    }
  const auto line = [&](bool have, const char *file, const char *style, const std::string &title) {
    if (!have) return;
    g << sep << "'" << file << "' " << using_ << " with lines " << style << " title " << GnuplotText(title);
    sep = ", ";
  };
  line(o.moments, "ellipse.dat", "lw 2 lc rgb '#2b83ba'", o.moments_title);
  line(o.containment, "containment.dat", "lw 2 dt 2 lc rgb '#7b3294'", o.containment_title);
  line(o.circle, "circle.dat", "lw 1 dt 3 lc rgb '#404040'", o.circle_title);
  g << sep << "'target.dat' using 1:2 with points pt 3 ps 3 lw 2 lc rgb 'black' title "
    << GnuplotText(f.target_name.empty() ? "target" : "target " + f.target_name) << "\n";
}

void FootprintPictures(std::ostream &g, const Footprint &f, const Overlays &o, const Json &campaign,
                       const std::string &set) {
  const std::string runs = std::to_string(f.records) + " runs";
  // One scale on both axes shows the footprint's true shape, unless it is
  // so long and thin that the points would merge into a line: then each
  // axis takes its own scale, and the title says so.
  const double span_east = f.e_hi - f.e_lo, span_north = f.n_hi - f.n_lo;
  const bool same_scale = span_north > span_east / 4 && span_east > span_north / 4;
  g << "set output 'footprint.png'\nset title "
    << GnuplotText("Landing footprint (" + set + ", " + runs + ")" +
                   (same_scale ? ", equal scales" : ", axes to different scales: shapes are stretched"))
    << "\nset xlabel 'km east of the target'\nset ylabel 'km north of the target'\n"
    << (same_scale ? "set size ratio -1\n" : "") << "set key outside bottom center vertical\n";
  FootprintPlot(g, f, o, 1);
  // The footprint's core: the target's surroundings out to the p99 miss
  // distance, on one scale. A few far-off touchdowns set the whole
  // footprint's scale; a guidance that lands within metres shows its
  // spread only here.
  const Json &p99 = campaign["miss_m"]["p99"];
  const double reach_m = p99.is_number() && p99.get<double>() > 0 ? p99.get<double>() : 1000;
  const bool in_m = reach_m < 2000;
  const double half = 1.05 * reach_m / (in_m ? 1 : 1000);
  long inside = 0;
  for (double m : f.miss) inside += m <= reach_m;
  const std::string u = in_m ? "m" : "km";
  g << "set size noratio\nset output 'footprint_core.png'\nset title "
    << GnuplotText("Footprint core, equal scales: " + std::to_string(inside) + " of " + std::to_string(f.miss.size()) +
                   " touchdowns within the p99 miss distance, " + Num(in_m ? reach_m : reach_m / 1000) + " " + u +
                   " (" + set + ")")
    << "\nset xlabel '" << u << " east of the target'\nset ylabel '" << u << " north of the target'\n"
    << "set size ratio -1\nset xrange [" << Num(-half) << ":" << Num(half) << "]\nset yrange [" << Num(-half) << ":"
    << Num(half) << "]\n";
  FootprintPlot(g, f, o, in_m ? 1000 : 1);
  g << "set xrange [*:*]\nset yrange [*:*]\nset size noratio\nset key inside right top vertical\n";
}

void Histograms(std::ostream &g, const Footprint &f, const Json &campaign, const std::string &set) {
  // `scale` divides the data's x (m -> km for a miss of tens of kilometres).
  const auto histogram = [&](const char *png, const char *data, const std::string &title, const char *xlabel,
                             double scale = 1) {
    g << "set output '" << png << ".png'\nset title " << GnuplotText(title) << "\nset xlabel '" << xlabel
      << "'\nset ylabel 'runs'\nset style fill solid 0.6 border -1\nset yrange [0:*]\n"
      << "plot '" << data << "' using ($1/" << Num(scale) << "):2:($3/" << Num(scale)
      << ") with boxes lc rgb '#2b83ba' notitle\nset yrange [*:*]\n";
  };
  // Cut at the p99 miss: the tail's few runs would squeeze every other
  // bar into the first; how many lie beyond is said in the title.
  const Json &p99 = campaign["miss_m"]["p99"];
  const double cut = p99.is_number() && p99.get<double>() > 0 ? p99.get<double>() : std::nan("");
  long beyond = 0;
  for (double m : f.miss) beyond += !std::isnan(cut) && m > cut;
  const bool km = !std::isnan(cut) && cut > 10000;
  histogram("miss_histogram", "miss.dat",
            "Miss distance of " + std::to_string(f.miss.size()) + " touchdowns up to p99 " +
                (std::isnan(cut) ? std::string("—") : km ? Num(std::round(cut / 100) / 10) + " km" : Num(std::round(cut)) + " m") +
                "; " + std::to_string(beyond) + " beyond it not drawn (" + set + ")",
            km ? "miss distance, km" : "miss distance, m", km ? 1000 : 1);
  // The outcome limits over the touchdown speeds; the crash limit is drawn
  // once some run came down past the landing limit.
  const double top = f.speed.empty() ? 0 : *std::max_element(f.speed.begin(), f.speed.end());
  const bool past_landed = top > flight::kLandedSpeed;
  g << "set arrow 1 from " << Num(flight::kLandedSpeed) << ", graph 0 to " << Num(flight::kLandedSpeed)
    << ", graph 1 nohead lw 2 dt 2 lc rgb '#fdae61' front\n"
    << "set label 1 'landed below " << Num(flight::kLandedSpeed) << " m/s' at " << Num(flight::kLandedSpeed)
    << ", graph 0.95 left offset 0.5,0 front\n";
  if (past_landed)
    g << "set arrow 2 from " << Num(flight::kHardLandingSpeed) << ", graph 0 to " << Num(flight::kHardLandingSpeed)
      << ", graph 1 nohead lw 2 dt 2 lc rgb '#d7191c' front\n"
      << "set label 2 'crashed above " << Num(flight::kHardLandingSpeed) << " m/s' at "
      << Num(flight::kHardLandingSpeed) << ", graph 0.88 left offset 0.5,0 front\n";
  const double right = past_landed ? std::max(top, flight::kHardLandingSpeed) : flight::kLandedSpeed;
  g << "set xrange [0:" << Num(right * 1.1) << "]\n";
  histogram("touchdown_speed_histogram", "speed.dat",
            "Touchdown speed of " + std::to_string(f.speed.size()) + " touchdowns; landed below " +
                Num(flight::kLandedSpeed) + " m/s, crashed above " + Num(flight::kHardLandingSpeed) + " m/s (" + set + ")",
            "speed at touchdown, m/s");
  g << "unset arrow\nunset label\nset xrange [*:*]\n";
  histogram("propellant_left_histogram", "propellant.dat",
            "Propellant left at " + std::to_string(f.prop.size()) + " touchdowns (" + set + ")", "propellant left, kg");
}

// The undispersed flight (the scenario as it is, with the campaign's crew
// actions, guidance, target and limits), flown in a child as any run is,
// as altitude against airspeed into `path`; false when it could not be.
bool WriteNominalTrace(const Json &campaign, const std::string &path) {
  CampaignSpec spec;
  try {
    spec = SpecFromJson(nlohmann::json::parse(campaign["inputs"].dump()), "the campaign's inputs");
  } catch (const std::exception &) {
    return false;
  }
  spec.dispersions = DispersionSet{};
  spec.dispersions.name = "none";
  spec.faults.clear();
  spec.faults_active = false;
  std::string trace;
  RunIsolated(
      std::vector<long>{0}, 1, spec.run_timeout,
      [&spec](long) {
        DispersedRun dr(spec, 0);
        return dr.Record(dr.flight().Run())["trace"].dump();
      },
      [&trace](long, const ChildOutcome &o) {
        if (o.ok) trace = o.output;
      });
  if (trace.empty()) return false;
  const nlohmann::json t = nlohmann::json::parse(trace, nullptr, false);
  if (!t.is_object() || !t.contains("altitude_m") || !t.contains("airspeed_mps")) return false;
  std::ostringstream o;
  for (size_t i = 0; i < t["altitude_m"].size() && i < t["airspeed_mps"].size(); ++i)
    o << Num(t["airspeed_mps"][i].get<double>() / 1000) << " " << Num(t["altitude_m"][i].get<double>() / 1000) << "\n";
  WriteData(path, o.str());
  return true;
}

void AltitudeVelocityBand(std::ostream &g, const Footprint &f, bool nominal, const std::string &set) {
  g << "set output 'altitude_velocity.png'\nset title "
    << GnuplotText("Altitude against airspeed (" + set + ", " + std::to_string(f.records) + " runs" +
                   (f.any_failed_trace ? "; runs that did not land in red)" : ")"))
    << "\nset xlabel 'airspeed, km/s'\nset ylabel 'altitude, km'\n"
       "plot 'traces.dat' using 1:2 with lines lw 0.5 lc rgb '#a02b83ba' notitle"
    << (f.any_failed_trace ? ", 'traces_failed.dat' using 1:2 with lines lw 1.5 lc rgb '#d7191c' title 'did not land'"
                           : "")
    << (nominal ? ", 'nominal.dat' using 1:2 with lines lw 2 lc rgb 'black' title 'undispersed flight'" : "")
    << "\n";
}

// A panel per key whose draws vary: the result against the key's draw,
// coloured by outcome. This is where the driver of a tail shows. A key held
// at one value (--set) has nothing to show and no panel.
void ScatterPicture(std::ostream &g, const char *png, int column, const std::string &result, bool log_scale,
                    const std::vector<std::string> &keys, const Footprint &f, const std::string &set) {
  std::vector<size_t> varying;
  for (size_t i = 0; i < keys.size(); ++i)
    if (f.key_hi[i] > f.key_lo[i]) varying.push_back(i);
  const int cols = std::min<int>(4, static_cast<int>(std::max<size_t>(varying.size(), 1)));
  const int rows = static_cast<int>((std::max<size_t>(varying.size(), 1) + cols - 1) / cols);
  g << "set terminal pngcairo size " << 350 * cols << "," << 300 * rows + 60 << " noenhanced\nset output '" << png
    << ".png'\nset multiplot layout " << rows << "," << cols << " title "
    << GnuplotText(result + (log_scale ? " (log scale)" : "") + " against each dispersed key (" + set + ")")
    << "\nunset key\nset ylabel " << GnuplotText(result) << "\nset xtics rotate by 30 right font ',8'\n"
    << (log_scale ? "set logscale y\n" : "");
  if (varying.empty()) g << "set title 'no key varies from run to run'\nplot 0 notitle\n";
  for (size_t i : varying) {
    g << "set title " << GnuplotText(keys[i]) << " font ',10'\nset xlabel ''\nplot ";
    for (int k = 0; k < 4; ++k)
      g << (k ? ", " : "") << "'scatter.dat' using (column(1) == " << k << " ? column(" << 4 + i << ") : NaN):"
        << column << " with points pt 7 ps 0.4 lc rgb '" << kOutcomes[k].colour << "'";
    g << "\n";
  }
  g << "unset multiplot\nunset logscale y\nset xtics norotate font ''\n"
       "set terminal pngcairo size 1000,800 noenhanced\nset key inside right top vertical\n";
}

std::vector<std::string> DispersedKeys(const Json &campaign) {
  std::vector<std::string> keys;
  const Json &set = campaign["inputs"]["dispersions"];
  for (auto it = set.begin(); it != set.end(); ++it)
    if (it.key() != "name") keys.push_back(it.key());
  return keys;
}

// Runs gnuplot and checks every picture is there; "" when all are.
std::string DrawPictures(const std::string &dir) {
  const std::string failure = RunGnuplot(dir);
  if (!failure.empty()) return failure;
  for (const char *p : kPictures) {
    struct stat st {};
    if (stat((dir + "/" + p + ".png").c_str(), &st) != 0 || st.st_size == 0)
      return std::string("gnuplot drew no ") + p + ".png";
  }
  return "";
}

}  // namespace

bool WriteCampaignPlots(const std::string &runs_file, const Json &campaign, const std::string &out,
                        std::string *why) {
  const std::string final_dir = out + "/plots";
  const std::string dir = out + "/plots.tmp" + std::to_string(getpid());
  RemoveFolder(dir);
  if (mkdir(dir.c_str(), 0777) != 0)
    throw CampaignError("cannot create " + dir + ": " + std::strerror(errno));
  try {
    const std::vector<std::string> keys = DispersedKeys(campaign);
    const Footprint f = ReadFootprint(runs_file, dir, keys);
    const Overlays overlays = WriteOverlays(dir, campaign);
    WriteData(dir + "/target.dat", "0 0\n");
    const Json &p99 = campaign["miss_m"]["p99"];
    WriteData(dir + "/miss.dat", Histogram(f.miss, 25, p99.is_number() && p99.get<double>() > 0 ? p99.get<double>()
                                                                                                  : std::nan("")));
    WriteData(dir + "/speed.dat", Histogram(f.speed, 25));
    WriteData(dir + "/propellant.dat", Histogram(f.prop, 25));

    const std::string set = campaign["inputs"]["dispersions"]["name"].get<std::string>();
    std::ostringstream g;
    g << "# Campaign plots; run `gnuplot plots.gp` in this folder to draw them again.\n"
         "set terminal pngcairo size 1000,800 noenhanced\nset grid\n";
    FootprintPictures(g, f, overlays, campaign, set);
    Histograms(g, f, campaign, set);
    AltitudeVelocityBand(g, f, WriteNominalTrace(campaign, dir + "/nominal.dat"), set);
    ScatterPicture(g, "miss_vs_dispersions", 2, "miss distance, m", true, keys, f, set);
    ScatterPicture(g, "propellant_vs_dispersions", 3, "propellant left, kg", false, keys, f, set);
    WriteData(dir + "/plots.gp", g.str());

    const std::string failure = DrawPictures(dir);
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
