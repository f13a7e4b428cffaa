#include "tools/flight/plots.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>

#include "tools/flight/output_file.h"
#include "tools/flight/text.h"

namespace flight {
namespace {

// The full path of the gnuplot that PATH names, "" when there is none.
std::string FindGnuplot() {
  const char *env = std::getenv("PATH");
  const std::string path = env != nullptr ? env : "/usr/bin:/bin";
  size_t start = 0;
  // The test is <= so that a trailing colon still yields one last, empty entry: for "/bin:" the
  // second pass starts at 5, equal to the size, and looks in ".". For "/bin" the next start is 5,
  // past the size of 4, and the loop ends.
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string dir = end > start ? path.substr(start, end - start) : ".";
    const std::string candidate = dir + "/gnuplot";
    struct stat st {};
    // The regular-file test is needed because a directory named gnuplot would also pass the X_OK
    // check.
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return "";
}

// Runs `gnuplot plots.gp` inside `dir`, without a shell. Returns "" on
// success, else what went wrong (with the first line gnuplot wrote).
std::string RunGnuplot(const std::string &gnuplot, const std::string &dir) {
  // mkstemp overwrites the six X's in place, so the name has to be a writable string of this
  // object's own.
  std::string log_name = dir + "/.gnuplot_log.XXXXXX";
  const int log = mkstemp(log_name.data());
  if (log < 0) return std::string("cannot capture gnuplot's messages: ") + std::strerror(errno);
  // The file lives on through the open descriptor alone. No return path has to delete it, and it
  // is not left in the work folder, where it would make the final rmdir fail.
  unlink(log_name.c_str());
  const pid_t pid = fork();
  if (pid < 0) {
    close(log);
    return std::string("cannot start gnuplot: ") + std::strerror(errno);
  }
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    const int null = open("/dev/null", O_RDWR);
    // A relative plots.gp and the script's own relative names resolve only after this chdir.
    // Failing here ends with 126, which the parent reports as a plain exit status, while 127 is
    // kept for a failed exec.
    if (null < 0 || chdir(dir.c_str()) != 0) _exit(126);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    // gnuplot's messages go to the unlinked log file rather than a pipe, so the parent can wait
    // first and read afterwards without the child ever blocking on a full pipe.
    dup2(log, STDERR_FILENO);
    char *const argv[] = {const_cast<char *>("gnuplot"), const_cast<char *>("plots.gp"), nullptr};
    // execv takes the path found earlier and does no PATH search. It returns only on failure, and
    // _exit then leaves without flushing stdio buffers copied from the parent.
    execv(gnuplot.c_str(), argv);
    _exit(127);
  }
  int status = 0;
  // A signal may interrupt the wait while gnuplot is still running, so EINTR means wait again; any
  // other error gives up on the child's status.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      close(log);
      return std::string("lost gnuplot: ") + std::strerror(errno);
    }
  }
  std::string first_line;
  // Parent and child share one file offset, which stands after gnuplot's last message, so it must
  // go back to 0 before reading. At most the first 512 bytes reach the error text.
  if (lseek(log, 0, SEEK_SET) == 0) {
    char buf[512];
    const ssize_t n = read(log, buf, sizeof buf);
    if (n > 0) {
      first_line.assign(buf, static_cast<size_t>(n));
      // gnuplot puts its message after the offending line; keep the lines
      // that say something, joined.
      std::string joined;
      std::istringstream lines(first_line);
      std::string l;
      // Lines of only blanks, tabs and carets are dropped, such as the pointer under a syntax
      // error: "plot x y", "     ^", "unexpected token" becomes "plot x y / unexpected token".
      while (std::getline(lines, l))
        if (l.find_first_not_of(" \t^") != std::string::npos) joined += (joined.empty() ? "" : " / ") + l;
      first_line = joined;
    }
  }
  close(log);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  std::string why = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                      : "killed by signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) why = "could not be run";
  // The message may quote bytes from the script, so control characters are escaped before it
  // reaches a terminal.
  if (!first_line.empty()) why += ": " + ForTerminal(first_line);
  return why;
}

// Removes the work folder and what is in it (only names it made itself).
void RemoveWorkFolder(const std::string &work) {
  // Results of the unlinks are ignored because names may be absent: gnuplot may have stopped
  // early, or the files may already have been moved out. Anything to be kept must therefore be
  // moved before this is called.
  for (const std::string &name : PlotNames()) unlink((work + "/" + name + ".png").c_str());
  unlink((work + "/trajectory.csv").c_str());
  unlink((work + "/plots.gp").c_str());
  // rmdir succeeds only on an empty folder, so it comes last, and a folder holding some other file
  // stays where it is.
  rmdir(work.c_str());
}

// Renaming works here because the work folder lies inside the destination, on the same file
// system. A file of the same name from an earlier run is replaced.
bool Moved(const std::string &from, const std::string &to) { return std::rename(from.c_str(), to.c_str()) == 0; }

}  // namespace

// Doubling the quote is enough inside single quotes, where gnuplot gives the backslash no meaning:
// O'Neil becomes 'O''Neil'. Conversion to UTF-8 comes first, so bytes from 0x80 up can pass
// through unchanged.
std::string GnuplotQuote(const std::string &text) {
  std::string out = "'";
  for (const char ch : ToUtf8(text)) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (ch == '\'')
      out += "''";
    else if (c < 0x20 || c == 0x7F)
      out += ' ';
    else
      out += ch;
  }
  return out + "'";
}

// Base names without the .png. Each one needs a picture of the same name in GnuplotScript; a name
// added here alone makes WritePlots throw for a missing picture, and a picture added there alone
// is never moved out of the work folder.
const std::vector<std::string> &PlotNames() {
  static const std::vector<std::string> kNames = {
      "altitude_vs_range", "ground_track", "altitude_velocity", "speed_mach", "deceleration_q", "heating",
      "flight_path",       "bank",         "propellant",        "landing"};
  return kNames;
}

PlotSpec PlotSpecOf(const FlightResult &r, double end_time) {
  PlotSpec spec;
  spec.target = r.target;
  spec.end_time = end_time;
  spec.touchdown = r.touchdown.happened;
  spec.target_downrange = r.target_downrange;
  spec.touchdown_downrange = r.touchdown_downrange;
  spec.touchdown_offtrack = r.touchdown_offtrack;
  spec.miss = r.target.miss_distance;
  // rfind with position 0 can match only at the start, which makes this a prefix test. Event texts
  // may go on after the prefix, but changing their opening words would silently lose the mark.
  const auto starts = [](const std::string &text, const char *head) { return text.rfind(head, 0) == 0; };
  for (const Event &e : r.events) {
    if (starts(e.text, "entry interface")) spec.marks.push_back({e.time, "entry interface"});
    if (starts(e.text, "powered landing phase")) spec.marks.push_back({e.time, "hand-over"});
    if (starts(e.text, "landing burn start")) spec.marks.push_back({e.time, "burn start"});
    if (starts(e.text, "touchdown")) spec.marks.push_back({e.time, "touchdown"});
    // Reversals are kept apart from the marks because only the bank plot shows them, as lines
    // without labels.
    if (starts(e.text, "bank reversal")) spec.reversals.push_back(e.time);
  }
  // This mark is appended after the events whatever its time, so the list is not in time order;
  // Marks sorts its own copy. A peak of 0 gives no mark.
  if (r.peak_decel_g > 0) spec.marks.push_back({r.peak_decel_time, "peak deceleration"});
  return spec;
}

namespace {

// A number as script text, with six significant digits: 12345.678 becomes 12345.7. NaN and
// infinity are written as 0, since printf's "nan" or "inf" would not be a usable coordinate in a
// range or an arrow.
std::string Num(double v) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.6g", std::isfinite(v) ? v : 0.0);
  return buf;
}

// Dashed vertical lines with their labels at the marked moments, the
// labels taking turns at the top and the bottom so close moments (the
// hand-over and the burn start) stay readable.
std::string Marks(const PlotSpec &spec) {
  std::vector<PlotMark> marks = spec.marks;
  // The top and bottom turns follow time order, so sorting must come first: marks at 100, 130 and
  // 131 s get top, bottom, top, and the two close ones end up apart. The stable sort keeps marks
  // at equal times in their given order.
  std::stable_sort(marks.begin(), marks.end(), [](const PlotMark &a, const PlotMark &b) { return a.time < b.time; });
  std::string g;
  for (size_t i = 0; i < marks.size(); ++i) {
    const PlotMark &m = marks[i];
    // The x position is in data units, but y runs from graph 0 to graph 1, so the line spans the
    // full height whatever range the curve needs.
    g += "set arrow from " + Num(m.time) + ", graph 0 to " + Num(m.time) +
         ", graph 1 nohead dt 3 lw 1 lc rgb '#707070' front\n";
    g += "set label " + GnuplotQuote(m.label) + " at " + Num(m.time) +
         (i % 2 == 0 ? ", graph 0.98 rotate by 90 right" : ", graph 0.02 rotate by 90 left") +
         " offset -0.6,0 font ',9' tc rgb '#505050' front\n";
  }
  return g;
}
// Clears every arrow and label, the bank plot's reversal lines included, not just those that Marks
// made.
const char *kUnmark = "unset arrow\nunset label\n";

// Starts the picture NAME.png. The key goes above the plot: inside,
// wherever it sits, some flight puts its curve there.
void StartPicture(std::ostream &g, const std::string &name, int height = 700) {
  g << "reset\nset terminal pngcairo size 1000," << height
    << " noenhanced\nset datafile separator ','\nset grid\nset key outside top center horizontal width 2\n"
       "set output '"
    << name << ".png'\n";
}

void AltitudeVsRange(std::ostream &g, const PlotSpec &spec) {
  StartPicture(g, "altitude_vs_range");
  if (!spec.target.name.empty()) {
    g << "set title 'Altitude against range to go'\nset xlabel 'range to target, km'\n"
         "set ylabel 'altitude, km'\nset xrange [*:*] reverse\n"
         "plot data using (column('range_to_target_m')/1000):(column('altitude_m')/1000) with lines lw 2 "
         "title 'altitude'\n";
  } else {
    // Without a target every range reads 0 and the curve would stand on
    // one vertical line: altitude against time says what is known.
    g << "set title 'Altitude (no landing target named, so no range to go)'\nset xlabel 'time, s'\n"
         "set ylabel 'altitude, km'\n"
         "plot data using 'time_s':(column('altitude_m')/1000) with lines lw 2 title 'altitude'\n";
  }
}

// A miss under a kilometre, in metres from the target on equal scales:
// the last stretch of the track, the target at the origin and the
// touchdown point, with room of three misses (at least 20 m) around.
void CloseToTheTarget(std::ostream &g, const PlotSpec &spec) {
  char t[48];  // to the centimetre: the track's figures are a thousand kilometres
  std::snprintf(t, sizeof t, "%.2f", spec.target_downrange);
  const double half = std::max(20.0, 3 * spec.miss);
  g << "set title " << GnuplotQuote("The last metres to " + spec.target.name + ", equal scales")
    << "\nunset key\nset size ratio -1\nset xlabel 'downrange from the target, m'\n"
       "set ylabel 'cross-range, m (+ right)'\n"
    << "set xrange [" << Num(-half) << ":" << Num(half) << "]\nset yrange [" << Num(-half) << ":" << Num(half)
    << "]\nplot data using (column('downrange_m') - " << t
    << "):'offtrack_m' with lines lw 2, '-' using 1:2 with points pt 7 ps 2 lc rgb '#c00000', "
       "'-' using 1:2 with points pt 9 ps 2 lc rgb '#008000'\n0,0\ne\n"
    << Num(spec.touchdown_downrange - spec.target_downrange) << "," << Num(spec.touchdown_offtrack) << "\ne\nunset multiplot\n";
}

// Ground track in the frame of the great circle from the start towards
// the target: the target lies on the x axis. The whole track, then the
// last stretch at the target on equal scales, where the miss shows.
void GroundTrack(std::ostream &g, const PlotSpec &spec) {
  const bool has_target = !spec.target.name.empty();
  StartPicture(g, "ground_track", 1000);
  const std::string track = "plot data using (column('downrange_m')/1000):(column('offtrack_m')/1000) "
                            "with lines lw 2 title 'ground track'";
  std::string points;
  if (has_target)
    points += ", '-' using 1:2 with points pt 7 ps 2 lc rgb '#c00000' title " +
              GnuplotQuote("target " + spec.target.name);
  if (spec.touchdown) {
    char miss[64] = "touchdown";
    if (has_target && spec.miss < 1000)
      std::snprintf(miss, sizeof miss, "touchdown, %.2f m from the target", spec.miss);
    else if (has_target)
      std::snprintf(miss, sizeof miss, "touchdown, %.2f km from the target", spec.miss / 1000);
    points += ", '-' using 1:2 with points pt 9 ps 2 lc rgb '#008000' title " + GnuplotQuote(miss);
  }
  std::string inline_data;
  if (has_target) inline_data += Num(spec.target_downrange / 1000) + ",0\ne\n";
  if (spec.touchdown)
    inline_data += Num(spec.touchdown_downrange / 1000) + "," + Num(spec.touchdown_offtrack / 1000) + "\ne\n";
  g << "set multiplot layout 2,1\nset title "
    << GnuplotQuote(has_target ? "Ground track towards " + spec.target.name
                               : "Ground track (along the starting heading; no target)")
    << "\nset xlabel 'downrange, km'\nset ylabel 'cross-range, km (+ right)'\n"
    << track << points << "\n"
    << inline_data;
  if (has_target && spec.touchdown && spec.miss < 1000) {
    CloseToTheTarget(g, spec);
    return;
  }
  // The final stretch on equal scales: the target and the touchdown point
  // with 5 km around them (at least 20 km of track), so a long miss still
  // shows both.
  double lo = spec.target_downrange / 1000, hi = lo, side = 0;
  if (spec.touchdown) {
    const double td = spec.touchdown_downrange / 1000;
    if (!has_target) lo = hi = td;
    lo = std::min(lo, td);
    hi = std::max(hi, td);
    side = std::abs(spec.touchdown_offtrack / 1000);
  }
  lo -= 5;
  hi += 5;
  if (hi - lo < 20) lo = hi - 20;
  side = std::max(5.0, side + 2);
  g << "set title 'Where it came down, equal scales'\nunset key\nset size ratio -1\n"
    << "set xrange [" << Num(lo) << ":" << Num(hi) << "]\n"
    << "set yrange [" << Num(-side) << ":" << Num(side) << "]\n"
    << track << points << "\n"
    << inline_data << "unset multiplot\n";
}

void AltitudeVelocity(std::ostream &g) {
  StartPicture(g, "altitude_velocity");
  g << "set key top left opaque\nset title 'Altitude against airspeed (the entry corridor)'\n"
       "set xlabel 'airspeed, km/s'\n"
       "set ylabel 'altitude, km'\n"
       "plot data using (column('airspeed_mps')/1000):(column('altitude_m')/1000) with lines lw 2 "
       "title 'flown'\n";
}

// The plots against time, each with the flight's marked moments.
void TimePlots(std::ostream &g, const PlotSpec &spec) {
  StartPicture(g, "speed_mach");
  g << Marks(spec)
    << "set title 'Airspeed and Mach'\nset xlabel 'time, s'\nset ylabel 'airspeed, m/s'\nset y2label 'Mach'\n"
       "set y2tics\nset ytics nomirror\n"
       "plot data using 'time_s':'airspeed_mps' with lines lw 2 title 'airspeed', "
       "data using 'time_s':'mach' axes x1y2 with lines lw 2 dt 2 title 'Mach'\n"
    << kUnmark;

  StartPicture(g, "deceleration_q");
  g << Marks(spec)
    << "set title 'Deceleration (non-gravitational) and dynamic pressure'\nset xlabel 'time, s'\n"
       "set ylabel 'deceleration, g'\nset y2label 'dynamic pressure, kPa'\nset y2tics\nset ytics nomirror\n"
       "plot data using 'time_s':'deceleration_g' with lines lw 2 title 'deceleration', "
       "data using 'time_s':(column('dynamic_pressure_pa')/1000) axes x1y2 with lines lw 2 dt 2 "
       "title 'dynamic pressure'\n"
    << kUnmark;

  StartPicture(g, "heating");
  char title[128];
  std::snprintf(title, sizeof title, "Stagnation-point heating (Sutton-Graves, k = %.4g, nose radius %.1f m)",
                kSuttonGravesK, kNoseRadius);
  g << Marks(spec) << "set title " << GnuplotQuote(title)
    << "\nset xlabel 'time, s'\nset ylabel 'heat rate, W/cm2'\nset y2label 'heat load, MJ/m2'\n"
       "set y2tics\nset ytics nomirror\n"
       "plot data using 'time_s':(column('heat_rate_w_m2')/1e4) with lines lw 2 title 'heat rate', "
       "data using 'time_s':(column('heat_load_j_m2')/1e6) axes x1y2 with lines lw 2 dt 2 "
       "title 'heat load'\n"
    << kUnmark;

  StartPicture(g, "flight_path");
  g << Marks(spec)
    << "set title 'Flight-path angle (of the airspeed, above the horizontal)'\nset xlabel 'time, s'\n"
       "set ylabel 'flight-path angle, deg'\n"
       "plot data using 'time_s':(column('airspeed_mps') < 2 ? NaN : column('flight_path_deg')) with lines lw 2 "
       "title 'flight-path angle (not drawn below 2 m/s, where it has no meaning)'\n"
    << kUnmark;
}

// The bank wraps at +-180 deg; a line joining samples across the wrap would
// draw a swing no roll ever made, so the flown line breaks (an undefined
// point) at any jump of more than 90 deg between two samples. Neither line
// is drawn in the powered landing, which flies along the airflow (the file
// has NaN there).
void Bank(std::ostream &g, const PlotSpec &spec) {
  StartPicture(g, "bank");
  for (double t : spec.reversals)
    g << "set arrow from " << Num(t) << ", graph 0 to " << Num(t)
      << ", graph 1 nohead lw 1 lc rgb '#d08000' front\n";
  g << Marks(spec)
    << "set title 'Bank angle: flown and commanded (orange lines: bank reversals)'\nset xlabel 'time, s'\n"
       "set ylabel 'bank, deg (+ right)'\nset yrange [-180:180]\nset ytics 45\n"
       "prev = 0\nprevc = 0\n"
       "plot data using 'time_s':(b = column('bank_deg'), wrap = abs(b - prev) > 90, prev = b, wrap ? NaN : b) "
       "with lines lw 2 title 'flown', "
       "data using 'time_s':(c = column('bank_command_deg'), wrap = abs(c - prevc) > 90, prevc = c, "
       "wrap ? NaN : c) with lines lw 1 dt 2 lc rgb '#000000' title 'commanded'\n"
    << kUnmark;
}

void Propellant(std::ostream &g, const PlotSpec &spec) {
  StartPicture(g, "propellant");
  g << Marks(spec)
    << "set title 'Propellant'\nset xlabel 'time, s'\nset ylabel 'propellant, kg'\n"
       "plot data using 'time_s':'propellant_kg' with lines lw 2 title 'in all tanks'\n"
    << kUnmark;
}

// The last minute. The four engines fly nearly the same level (the
// collective); what sets them apart is the differential that steers the
// capsule, so the last panel draws each engine's level less the mean of the
// four.
void Landing(std::ostream &g, const PlotSpec &spec) {
  g << "reset\nset datafile separator ','\nset grid\n";
  PlotSpec tail = spec;
  tail.marks.clear();
  for (const PlotMark &m : spec.marks)
    if (m.time >= spec.end_time - spec.tail) tail.marks.push_back(m);
  const std::string mean = "((column('engine0') + column('engine1') + column('engine2') + column('engine3')) / 4)";
  g << "set terminal pngcairo size 1000,1000 noenhanced\nset output 'landing.png'\n"
    << "set multiplot layout 4,1 title 'Last minute: altitude, vertical speed and the four landing engines'\n"
    << "set xrange [" << Num(spec.end_time - spec.tail) << ":" << Num(spec.end_time) << "]\n"
    << "set lmargin 12\nset rmargin 24\nset tmargin 1\nset bmargin 2\n"
       "set key outside right top vertical\n"
    << Marks(tail)
    // On a log scale, so the last 50 m show as clearly as the first 5 km.
    << "set ylabel 'altitude, m (log)'\nset logscale y\n"
       "plot data using 'time_s':(column('altitude_m') > 0.1 ? column('altitude_m') : 0.1) with lines lw 2 "
       "title 'altitude'\nunset logscale y\n"
       "set ylabel 'vertical speed, m/s'\n"
       "plot data using 'time_s':'vertical_speed_mps' with lines lw 2 title 'vertical speed'\n"
       "set ylabel 'engine level'\nset yrange [0:1.05]\n"
       "plot data using 'time_s':" << mean << " with lines lw 2 lc rgb '#000000' title 'collective (mean)'\n"
    << "set autoscale y\nset bmargin 3\nset xlabel 'time, s'\nset ylabel 'level - mean, %'\n"
       "plot data using 'time_s':((column('engine0') - " << mean << ") * 100) with lines lw 2 lc rgb '#1f77b4' "
       "title 'engine 0', "
       "data using 'time_s':((column('engine1') - " << mean << ") * 100) with lines lw 2 dt 2 lc rgb '#d62728' "
       "title 'engine 1', "
       "data using 'time_s':((column('engine2') - " << mean << ") * 100) with lines lw 2 dt 3 lc rgb '#2ca02c' "
       "title 'engine 2', "
       "data using 'time_s':((column('engine3') - " << mean << ") * 100) with lines lw 2 dt 4 lc rgb '#9467bd' "
       "title 'engine 3'\n"
       "unset multiplot\n";
}

}  // namespace

std::string GnuplotScript(const PlotSpec &spec) {
  std::ostringstream g;
  g.precision(10);
  g << "# Plots of a flight by ostrel1-sim. Run `gnuplot plots.gp` in this folder to draw them again.\n"
       "set terminal pngcairo size 1000,700 noenhanced\n"
       "set datafile separator ','\n"
       "set grid\n"
       "set key top right\n"
       "data = 'trajectory.csv'\n";
  AltitudeVsRange(g, spec);
  GroundTrack(g, spec);
  AltitudeVelocity(g);
  TimePlots(g, spec);
  Bank(g, spec);
  Propellant(g, spec);
  Landing(g, spec);
  return g.str();
}

namespace {
using SampleSource = std::function<void(const std::function<void(const Sample &)> &)>;
// Declared ahead of the overloads that call it. The source pushes samples one at a time, so a long
// trajectory need not be gathered into one vector first.
bool WritePlotsFrom(const SampleSource &each, const PlotSpec &spec, const std::string &dir, std::string *why);
}  // namespace

bool WritePlots(const std::vector<Sample> &samples, const PlotSpec &spec, const std::string &dir,
                std::string *why) {
  return WritePlotsFrom(
      [&](const std::function<void(const Sample &)> &visit) {
        for (const Sample &s : samples) visit(s);
      },
      spec, dir, why);
}

bool WritePlots(const Trajectory &samples, const PlotSpec &spec, const std::string &dir, std::string *why) {
  return WritePlotsFrom([&](const std::function<void(const Sample &)> &visit) { samples.ForEach(visit); }, spec,
                        dir, why);
}

namespace {
bool WritePlotsFrom(const SampleSource &each, const PlotSpec &spec, const std::string &dir, std::string *why) {
  const std::string gnuplot = FindGnuplot();
  // This is the one failure reported by the return value, and it is found before anything is
  // created in the folder.
  if (gnuplot.empty()) {
    if (why) *why = "gnuplot is not installed; no plots written";
    return false;
  }
  // Everything is made in a fresh folder inside `dir` and moved out once
  // gnuplot has drawn every picture.
  std::string work = dir + "/.plots.XXXXXX";
  // mkdtemp fills in the X's of `work` itself, so every later path uses the final name. The folder
  // `dir` must already exist.
  if (mkdtemp(work.data()) == nullptr)
    throw FlightError("--plot '" + dir + "': cannot make a work folder: " + std::strerror(errno));
  try {
    OutputFile csv(work + "/trajectory.csv");
    csv.Write(TrajectoryCsvHeader());
    each([&](const Sample &s) { csv.Write(TrajectoryCsvLine(s)); });
    // The data has to be complete before gnuplot starts, so the commit comes inside the try block,
    // where a failure still removes the work folder.
    csv.Commit();
    WriteFileAtomically(work + "/plots.gp", GnuplotScript(spec));
  } catch (...) {
    RemoveWorkFolder(work);
    throw;
  }
  const std::string failed = RunGnuplot(gnuplot, work);
  std::string missing;
  // An exit status of 0 alone doesn't prove that each picture was written, so every expected file
  // must exist and hold at least one byte.
  if (failed.empty()) {
    for (const std::string &name : PlotNames()) {
      struct stat st {};
      if (stat((work + "/" + name + ".png").c_str(), &st) != 0 || st.st_size == 0) {
        missing = name + ".png";
        break;
      }
    }
  }
  if (!failed.empty() || !missing.empty()) {
    // The data and the script stay for a look; no picture is kept.
    const bool kept = Moved(work + "/trajectory.csv", dir + "/trajectory.csv") &&
                      Moved(work + "/plots.gp", dir + "/plots.gp");
    RemoveWorkFolder(work);
    throw FlightError("--plot '" + dir + "': gnuplot " +
                      (failed.empty() ? "wrote no " + missing : "failed (" + failed + ")") +
                      (kept ? "; its script and data are in the folder" : ""));
  }
  bool ok = Moved(work + "/trajectory.csv", dir + "/trajectory.csv") &&
            Moved(work + "/plots.gp", dir + "/plots.gp");
  for (const std::string &name : PlotNames())
    ok = ok && Moved(work + "/" + name + ".png", dir + "/" + name + ".png");
  // Saved at once, because the unlink and rmdir calls in the cleanup may overwrite errno. The &&
  // above stops at the first failed rename, so this is that rename's error.
  const int err = errno;
  RemoveWorkFolder(work);
  if (!ok) throw FlightError("--plot '" + dir + "': cannot move the plots into place: " + std::strerror(err));
  return true;
}
}  // namespace

}  // namespace flight
