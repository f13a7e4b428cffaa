#include "tools/flight/plots.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string dir = end > start ? path.substr(start, end - start) : ".";
    const std::string candidate = dir + "/gnuplot";
    struct stat st {};
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return "";
}

// Runs `gnuplot plots.gp` inside `dir`, without a shell. Returns "" on
// success, else what went wrong (with the first line gnuplot wrote).
std::string RunGnuplot(const std::string &gnuplot, const std::string &dir) {
  std::string log_name = dir + "/.gnuplot_log.XXXXXX";
  const int log = mkstemp(log_name.data());
  if (log < 0) return std::string("cannot capture gnuplot's messages: ") + std::strerror(errno);
  unlink(log_name.c_str());
  const pid_t pid = fork();
  if (pid < 0) {
    close(log);
    return std::string("cannot start gnuplot: ") + std::strerror(errno);
  }
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || chdir(dir.c_str()) != 0) _exit(126);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(log, STDERR_FILENO);
    char *const argv[] = {const_cast<char *>("gnuplot"), const_cast<char *>("plots.gp"), nullptr};
    execv(gnuplot.c_str(), argv);
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      close(log);
      return std::string("lost gnuplot: ") + std::strerror(errno);
    }
  }
  std::string first_line;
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
  if (!first_line.empty()) why += ": " + ForTerminal(first_line);
  return why;
}

// Removes the work folder and what is in it (only names it made itself).
void RemoveWorkFolder(const std::string &work) {
  for (const std::string &name : PlotNames()) unlink((work + "/" + name + ".png").c_str());
  unlink((work + "/trajectory.csv").c_str());
  unlink((work + "/plots.gp").c_str());
  rmdir(work.c_str());
}

bool Moved(const std::string &from, const std::string &to) { return std::rename(from.c_str(), to.c_str()) == 0; }

}  // namespace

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

const std::vector<std::string> &PlotNames() {
  static const std::vector<std::string> kNames = {"altitude_vs_range", "ground_track", "speed_mach",
                                                  "deceleration_q",    "bank",         "landing"};
  return kNames;
}

std::string GnuplotScript(const PlotSpec &spec) {
  const bool has_target = !spec.target.name.empty();
  std::ostringstream g;
  g.precision(10);
  g << "# Plots of a flight by ostrel1-sim. Run `gnuplot plots.gp` in this folder to draw them again.\n"
       "set terminal pngcairo size 1000,700 noenhanced\n"
       "set datafile separator ','\n"
       "set grid\n"
       "set key top right\n"
       "data = 'trajectory.csv'\n";
  auto out = [&](const std::string &name) { g << "set output '" << name << ".png'\n"; };

  out("altitude_vs_range");
  if (has_target) {
    g << "set title 'Altitude against range to go'\nset xlabel 'range to target, km'\n"
         "set ylabel 'altitude, km'\nset xrange [*:*] reverse\n"
         "plot data using (column('range_to_target_m')/1000):(column('altitude_m')/1000) with lines "
         "title 'altitude'\nset xrange [*:*] noreverse\n";
  } else {
    // Without a target every range reads 0 and the curve would stand on
    // one vertical line: altitude against time says what is known.
    g << "set title 'Altitude (no landing target named, so no range to go)'\nset xlabel 'time, s'\n"
         "set ylabel 'altitude, km'\n"
         "plot data using 'time_s':(column('altitude_m')/1000) with lines title 'altitude'\n";
  }

  out("ground_track");
  g << "set title 'Ground track'\nset xlabel 'longitude, deg'\nset ylabel 'latitude, deg'\n"
       "plot data using 'longitude_deg':'latitude_deg' with lines title 'track'";
  if (has_target)
    g << ", '-' using 1:2 with points pt 7 ps 2 title " << GnuplotQuote(spec.target.name) << "\n"
      << spec.target.longitude_deg << "," << spec.target.latitude_deg << "\ne";
  g << "\n";

  out("speed_mach");
  g << "set title 'Airspeed and Mach'\nset xlabel 'time, s'\nset ylabel 'airspeed, m/s'\nset y2label 'Mach'\n"
       "set y2tics\nplot data using 'time_s':'airspeed_mps' with lines title 'airspeed', "
       "data using 'time_s':'mach' axes x1y2 with lines title 'Mach'\n";

  out("deceleration_q");
  g << "set title 'Deceleration and dynamic pressure'\nset ylabel 'deceleration, g'\nset y2label 'q, Pa'\n"
       "plot data using 'time_s':'deceleration_g' with lines title 'deceleration', "
       "data using 'time_s':'dynamic_pressure_pa' axes x1y2 with lines title 'dynamic pressure'\n"
       "unset y2tics\nunset y2label\n";

  out("bank");
  // The bank wraps at +-180 deg, and it flips when the axis passes through
  // the airflow (the powered landing flies along it); a line joining such
  // samples would draw a swing no roll ever made, so the line breaks (an
  // undefined point) at any jump of more than 90 deg between two samples.
  g << "set title 'Bank angle flown'\nset ylabel 'bank, deg'\nset yrange [-180:180]\nset ytics 45\n"
       "prev = 0\n"
       "plot data using 'time_s':(b = column('bank_deg'), wrap = abs(b - prev) > 90, prev = b, wrap ? NaN : b) "
       "with lines title 'bank'\nset yrange [*:*]\nset ytics autofreq\n";

  out("landing");
  g << "set xrange [" << spec.end_time - spec.tail << ":" << spec.end_time << "]\n"
    << "set multiplot layout 3,1 title 'Last minute'\nunset title\n"
       "set ylabel 'altitude, m'\nplot data using 'time_s':'altitude_m' with lines title 'altitude'\n"
       "set ylabel 'vertical speed, m/s'\n"
       "plot data using 'time_s':'vertical_speed_mps' with lines title 'vertical speed'\n"
       "set ylabel 'engine level'\nset yrange [0:1.05]\n"
       "plot data using 'time_s':'engine0' with lines title 'engine 0', "
       "data using 'time_s':'engine1' with lines title 'engine 1', "
       "data using 'time_s':'engine2' with lines title 'engine 2', "
       "data using 'time_s':'engine3' with lines title 'engine 3'\nunset multiplot\n";
  return g.str();
}

bool WritePlots(const std::vector<Sample> &samples, const PlotSpec &spec, const std::string &dir,
                std::string *why) {
  const std::string gnuplot = FindGnuplot();
  if (gnuplot.empty()) {
    if (why) *why = "gnuplot is not installed; no plots written";
    return false;
  }
  // Everything is made in a fresh folder inside `dir` and moved out once
  // gnuplot has drawn every picture.
  std::string work = dir + "/.plots.XXXXXX";
  if (mkdtemp(work.data()) == nullptr)
    throw FlightError("--plot '" + dir + "': cannot make a work folder: " + std::strerror(errno));
  try {
    WriteTrajectoryCsv(samples, work + "/trajectory.csv");
    WriteFileAtomically(work + "/plots.gp", GnuplotScript(spec));
  } catch (...) {
    RemoveWorkFolder(work);
    throw;
  }
  const std::string failed = RunGnuplot(gnuplot, work);
  std::string missing;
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
  const int err = errno;
  RemoveWorkFolder(work);
  if (!ok) throw FlightError("--plot '" + dir + "': cannot move the plots into place: " + std::strerror(err));
  return true;
}

}  // namespace flight
