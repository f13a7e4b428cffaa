// ostrel1-sim: flies a scenario headless as a pilot would, from the command
// line. `ostrel1-sim fly` with no scenario flies the built-in default entry.
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>

#include "tools/flight/flight.h"
#include "tools/flight/output_file.h"
#include "tools/flight/plots.h"
#include "tools/flight/text.h"
#include "tools/replay/page.h"
#include "sim/scenario.h"

namespace {

std::string DataDir() {
  const char *env = std::getenv("OSTREL1_DATA_DIR");
  if (env != nullptr && *env != '\0') return env;
  return OSTREL1_DEFAULT_DATA_DIR;
}

bool ParseSize(const std::string &s, int &w, int &h) {
  char x = 0;
  char rest = 0;
  return std::sscanf(s.c_str(), "%d%c%d%c", &w, &x, &h, &rest) == 3 && (x == 'x' || x == 'X') && w > 0 &&
         h > 0 && w <= 16384 && h <= 16384;
}

int Fly(const std::string &scenario_arg, double until, const std::vector<std::string> &at,
        const std::string &script, const std::string &vessel, const std::string &hud_size,
        const std::string &save, const std::string &trajectory, const std::string &summary,
        const std::string &plot_dir, bool quiet, const std::string &replay_page) {
  flight::FlightOptions o;
  o.data_dir = DataDir();
  o.until = until;
  o.vessel = vessel;
  if (!ParseSize(hud_size, o.hud_width, o.hud_height))
    throw flight::FlightError("--hud-size '" + hud_size + "': expected WIDTHxHEIGHT, e.g. 1024x768");
  if (!(until > 0)) throw flight::FlightError("--until must be a time > 0 s");

  // No scenario: the default entry and the crew script that belongs to it.
  if (scenario_arg.empty()) {
    o.scenario = o.data_dir + "/Scenarios/default_entry.scn";
    o.actions = flight::ReadScript(o.data_dir + "/Scenarios/default_entry.script");
  } else {
    o.scenario = scenario_arg;
  }
  if (!script.empty()) {
    const auto more = flight::ReadScript(script);
    o.actions.insert(o.actions.end(), more.begin(), more.end());
  }
  for (const std::string &a : at) o.actions.push_back(flight::ParseAction(a, "--at"));

  // Every output is checked before the flight, so a bad path costs no flying.
  for (const std::string *p : {&save, &trajectory, &summary, &replay_page})
    if (!p->empty()) flight::CheckWritable(*p);
  for (const flight::Action &a : o.actions)
    if (a.kind == flight::Action::kSave) flight::CheckWritable(a.text);
  // A plot folder made for this run goes again if the run ends with nothing
  // in it (an error, or no gnuplot); rmdir leaves a folder that has files.
  struct MadeFolder {
    std::string path;
    ~MadeFolder() {
      if (!path.empty()) rmdir(path.c_str());
    }
  } made_plot_dir;
  if (!plot_dir.empty()) {
    struct stat st {};
    if (stat(plot_dir.c_str(), &st) != 0) {
      if (mkdir(plot_dir.c_str(), 0777) != 0)
        throw flight::FlightError("--plot '" + plot_dir + "': cannot create");
      made_plot_dir.path = plot_dir;
    } else if (!S_ISDIR(st.st_mode)) {
      throw flight::FlightError("--plot '" + plot_dir + "': not a directory");
    }
    flight::CheckWritable(plot_dir + "/trajectory.csv");
  }

  // HUD text is single-byte (the degree sign is 0xB0); the terminal gets UTF-8.
  o.hud_out = [](const std::string &line) {
    std::string out;
    for (unsigned char c : line) {
      if (c < 0x80) {
        out += static_cast<char>(c);
      } else {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    std::cout << out << "\n";
  };
  const bool tty = isatty(fileno(stderr));
  if (!quiet) {
    o.progress_in_place = tty;
    o.progress = [tty](const std::string &line) {
      if (tty)
        std::cerr << "\r" << line << "\033[K" << std::flush;
      else
        std::cerr << line << "\n";
    };
  }

  replay::RecorderOptions replay_options;
  replay_options.hud_width = o.hud_width;
  replay_options.hud_height = o.hud_height;
  replay::Recorder recorder(replay_options);
  if (!replay_page.empty()) {
    o.observer = [&recorder](flight::Flight &flown) { recorder.Observe(flown); };
  }
  flight::Flight f(o);
  const flight::FlightResult &r = f.Run();
  if (!quiet && tty) std::cerr << "\n";

  if (!save.empty())
    flight::WriteFileAtomically(save, sim::SaveScenarioText(f.world(), "Saved at the end of a flight by ostrel1-sim"));
  const std::vector<flight::Sample> kept = flight::ThinSamples(r.samples, o.sample_interval);
  if (!trajectory.empty()) flight::WriteTrajectoryCsv(kept, trajectory);
  if (!summary.empty()) flight::WriteSummaryJson(r, summary);
  if (!replay_page.empty()) replay::WriteReplayPage(f, recorder, replay_page);
  if (!plot_dir.empty()) {
    std::string why;
    flight::PlotSpec spec;
    spec.target = r.target;
    spec.end_time = kept.empty() ? 0 : kept.back().time;
    if (!flight::WritePlots(kept, spec, plot_dir, &why)) std::cerr << "ostrel1-sim: warning: " << why << "\n";
  }
  if (!quiet) std::cout << flight::HumanSummary(r);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App app{"Flies ostrel1 capsule scenarios headless, as a pilot would."};
  app.require_subcommand(1);
  CLI::App *fly =
      app.add_subcommand("fly", "fly a scenario until touchdown (no scenario: the default entry)");
  std::string scenario, script, vessel, hud_size = "1024x768", save, trajectory, summary, plot_dir, replay_page;
  double until = 3600;
  std::vector<std::string> at;
  bool quiet = false;
  fly->add_option("scenario", scenario, "scenario file (default: the built-in default entry)");
  fly->add_option("--until", until, "simulation time limit, s")->capture_default_str();
  fly->add_option("--at", at,
                  "crew action T:key:LETTER, T:type:TEXT, T:warp:X, T:save:FILE or T:hud (repeatable)")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  fly->add_option("--script", script, "file of actions, one a line, same syntax as --at");
  fly->add_option("--vessel", vessel, "vessel that receives the keys (default: the ostrel1_capsule)");
  fly->add_option("--hud-size", hud_size, "HUD surface for T:hud, WIDTHxHEIGHT")->capture_default_str();
  fly->add_option("--save", save, "save the scenario at the end");
  fly->add_option("--trajectory", trajectory, "trajectory CSV");
  fly->add_option("--summary", summary, "summary JSON");
  fly->add_option("--plot", plot_dir, "folder for the PNG plots (needs gnuplot)");
  fly->add_option("--replay", replay_page, "replay page of the flight (one self-contained HTML file)");
  fly->add_flag("--quiet", quiet, "no progress line and no summary on the terminal");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    // --help is an answer, not an error; a real parse error is one line
    // like every other error of the tool.
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(e);
    std::cerr << "ostrel1-sim: " << e.what() << " (see ostrel1-sim fly --help)\n";
    return e.get_exit_code();
  }
  try {
    return Fly(scenario, until, at, script, vessel, hud_size, save, trajectory, summary, plot_dir, quiet, replay_page);
  } catch (const std::exception &e) {
    std::cerr << "ostrel1-sim: " << flight::ForTerminal(e.what()) << "\n";
    return 1;
  }
}
