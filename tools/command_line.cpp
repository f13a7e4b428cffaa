// ostrel1-sim's command line: the parser and what each subcommand runs.
// `ostrel1-sim fly` with no scenario flies the built-in default entry.
//
// Each subcommand is a pair of functions: one declares its options on the
// parser, one runs it from the parsed values. A new subcommand adds its pair
// and one line to the table in the CommandLine constructor.
#include "tools/command_line.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>

#include "sim/files/scenario.h"
#include "tools/campaign/campaign.h"
#include "tools/campaign/commands.h"
#include "tools/campaign/flight_glue.h"
#include "tools/campaign/isolate.h"
#include "tools/flight/flight.h"
#include "tools/flight/output_file.h"
#include "tools/flight/plots.h"
#include "tools/flight/sweep.h"
#include "tools/flight/text.h"
#include "tools/replay/page.h"
#include "tools/tool_info.h"

namespace {

constexpr const char *kTool = "ostrel1-sim";

// A mistake on the command line: exit status 2, with the subcommand's help
// pointed to.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

bool IsDirectory(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool IsFile(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// A value that is really the next option (`--plot --quiet`) is refused, so
// it never becomes a folder or a file of that name; a file whose name starts
// with '-' is still reachable as ./-name.
CLI::Validator NotAnOption() {
  return CLI::Validator(
      [](std::string &value) -> std::string {
        if (value.size() > 1 && value[0] == '-' && !(value[1] >= '0' && value[1] <= '9') && value[1] != '.')
          return "'" + value + "' is an option, not a value (a file of that name is ./" + value + ")";
        return "";
      },
      "");
}

// ---- fly ----

// Everything `fly` takes from the command line.
struct FlyArgs {
  std::string scenario;  // empty: the default entry
  std::string until = "3600";  // s
  std::string require_miss;   // m; empty: a landing anywhere is a landing
  std::string target;         // the base to land at, in place of the one the crew names
  std::vector<std::string> at;
  std::string script;
  bool no_script = false;
  std::string vessel;
  std::string hud_size = "1024x768";
  std::string save, trajectory, summary, plot_dir, log;
  std::string replay_page;
  std::string guidance;  // "", "precision" or "classic"
  std::vector<std::string> sets;  // KEY=VALUE world and entry settings
  uint64_t seed = 1;              // of the world's random profiles and errors
  bool quiet = false, verbose = false;
  bool sweep = false;  // fly the constant-bank sweep instead
};

void AddFly(CLI::App &app, FlyArgs &a) {
  CLI::App *fly = app.add_subcommand("fly", "fly a scenario until touchdown (no scenario: the default entry)");
  fly->add_option("scenario", a.scenario, "scenario file (default: the built-in default entry)")
      ->check(NotAnOption());
  fly->add_option("--until", a.until, "simulation time limit, s")->capture_default_str();
  fly->add_option("--target", a.target, "land at base NAME (the crew's target entry types it; the scenario must hold it)")
      ->check(NotAnOption());
  fly->add_option("--require-miss", a.require_miss, "exit 6 (off target) when the capsule lands more than M metres from its target")
      ->check(NotAnOption());
  fly->add_option("--at", a.at,
                  "crew action T:key:LETTER, T:type:TEXT, T:warp:X, T:save:FILE or T:hud (repeatable)")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->check(NotAnOption());
  fly->add_option("--script", a.script,
                  "crew script to play instead of the scenario's own (SCENARIO with .script for .scn)")
      ->check(NotAnOption());
  fly->add_flag("--no-script", a.no_script, "play no crew script (only the --at actions)");
  fly->add_option("--vessel", a.vessel, "vessel that receives the keys (default: the ostrel1_capsule)")
      ->check(NotAnOption());
  fly->add_option("--hud-size", a.hud_size, "HUD surface for T:hud, WIDTHxHEIGHT")
      ->capture_default_str()
      ->check(NotAnOption());
  fly->add_option("--save", a.save, "save the scenario at the end (- for stdout)")->check(NotAnOption());
  fly->add_option("--trajectory", a.trajectory, "trajectory CSV (- for stdout)")->check(NotAnOption());
  fly->add_option("--summary", a.summary, "summary JSON (- for stdout)")->check(NotAnOption());
  fly->add_option("--plot", a.plot_dir, "folder for the PNG plots (needs gnuplot)")->check(NotAnOption());
  fly->add_option("--replay", a.replay_page, "replay page of the flight (one self-contained HTML file)")
      ->check(NotAnOption());
  fly->add_option("--log", a.log, "every host message with its simulation time")->check(NotAnOption());
  fly->add_option("--guidance", a.guidance, "entry guidance: precision or classic (default: as the scenario says)")
      ->check(CLI::IsMember({"precision", "classic"}));
  fly->add_option("--set", a.sets,
                  "world or entry setting KEY=VALUE, any key of the dispersion table (repeatable; docs/campaigns.md)")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->check(NotAnOption());
  fly->add_option("--seed", a.seed, "seed of the world's random profiles and navigation errors")->capture_default_str();
  fly->add_flag("--quiet", a.quiet, "no progress line, summary or host warnings on the terminal");
  fly->add_flag("--verbose", a.verbose, "also show the host's informational messages");
  fly->add_flag("--sweep", a.sweep,
                "fly the conditions with constant banks (cos 1 to -1 in 11 steps) and print which land soft and where");
}

bool ParseSize(const std::string &s, int &w, int &h) {
  const auto number = [](const std::string &t, int &out) {
    if (t.empty() || t.size() > 5 || t.find_first_not_of("0123456789") != std::string::npos) return false;
    out = std::stoi(t);
    return out > 0 && out <= 16384;
  };
  const size_t x = s.find_first_of("xX");
  return x != std::string::npos && number(s.substr(0, x), w) && number(s.substr(x + 1), h);
}

// The crew script that belongs to a scenario: the file of the same name
// ending .script beside it ("" when there is none).
std::string StemOf(const std::string &scenario) {
  const size_t slash = scenario.rfind('/');
  const size_t dot = scenario.rfind('.');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash) ? scenario.substr(0, dot) : scenario;
}
std::string ScriptBeside(const std::string &scenario) {
  const std::string script = StemOf(scenario) + ".script";
  return IsFile(script) ? script : "";
}

// A number that is all of `text`: strtod's whole-string form.
bool WholeNumber(const std::string &text, double &out) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char *end = nullptr;
  errno = 0;
  out = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() && errno != ERANGE && std::isfinite(out);
}

double TimeLimit(const std::string &text) {
  double t = 0;
  if (!WholeNumber(text, t) || !(t > 0)) throw UsageError("--until '" + text + "': must be a finite time > 0 s");
  return t;
}

double RequiredMiss(const std::string &text) {
  double m = 0;
  if (!WholeNumber(text, m) || m < 0) throw UsageError("--require-miss '" + text + "': must be a distance >= 0 m");
  return m;
}

std::string LevelName(sim::HostMessage::Level level) {
  return level == sim::HostMessage::kWarning ? "warning" : "info";
}

// The flight's options from the command line: the scenario, its crew
// script and --at actions, the limits and what the samples must keep.
// `script` is set to the crew script that plays ("" for none).
flight::FlightOptions FlightOptionsOf(const FlyArgs &a, std::string &script) {
  flight::FlightOptions o;
  o.data_dir = tool::DataDir();
  o.vessel = a.vessel;
  o.guidance = a.guidance;
  o.target = a.target;
  o.keep_every_sample = false;  // memory stays bounded however long the flight
  // Samples are kept only for the outputs made of them.
  o.keep_trajectory = !a.trajectory.empty() || !a.plot_dir.empty();
  if (!ParseSize(a.hud_size, o.hud_width, o.hud_height))
    throw UsageError("--hud-size '" + a.hud_size + "': expected WIDTHxHEIGHT, each 1 to 16384, e.g. 1024x768");
  o.until = TimeLimit(a.until);
  if (!a.require_miss.empty()) RequiredMiss(a.require_miss);

  o.scenario = a.scenario.empty() ? o.data_dir + "/Scenarios/default_entry.scn" : a.scenario;
  if (IsDirectory(o.scenario)) throw flight::FlightError("scenario '" + o.scenario + "': is a directory, not a file");

  // The crew script: --script replaces the scenario's own, --no-script
  // plays none, and --at actions come on top of whatever plays.
  script = a.script;
  if (script.empty() && !a.no_script) script = ScriptBeside(o.scenario);
  if (!script.empty()) o.actions = flight::ReadScript(script);
  for (const std::string &at : a.at) {
    try {
      o.actions.push_back(flight::ParseAction(at, "--at"));
    } catch (const flight::FlightError &e) {
      throw UsageError(e.what());
    }
  }
  return o;
}

// Every output is checked before the flight, so a bad path costs no
// flying; two outputs naming one file would overwrite each other (saves at
// several times into one file are a choice, not a clash).
void CheckOutputs(const FlyArgs &a, const std::vector<flight::Action> &actions) {
  struct Named {
    std::string option, path;
    bool save;
  };
  std::vector<Named> outputs;
  for (const auto &[option, path] : std::initializer_list<std::pair<const char *, const std::string *>>{
           {"--save", &a.save}, {"--trajectory", &a.trajectory}, {"--summary", &a.summary},
           {"--log", &a.log}, {"--replay", &a.replay_page}})
    if (!path->empty()) outputs.push_back({option, *path, false});
  for (const flight::Action &act : actions)
    if (act.kind == flight::Action::kSave) outputs.push_back({act.source + " save", act.text, true});
  for (const Named &n : outputs) flight::CheckWritable(n.path);
  for (size_t i = 0; i < outputs.size(); ++i)
    for (size_t j = i + 1; j < outputs.size(); ++j)
      if (!(outputs[i].save && outputs[j].save) && campaign::SameFile(outputs[i].path, outputs[j].path))
        throw UsageError(outputs[i].option + " '" + outputs[i].path + "' and " + outputs[j].option + " '" +
                         outputs[j].path + "' name one file");
}

// A plot folder made for this run goes again if the run ends with nothing
// in it (an error, or no gnuplot); rmdir leaves a folder that has files.
struct MadeFolder {
  std::string path;
  MadeFolder() = default;
  MadeFolder(const MadeFolder &) = delete;
  MadeFolder &operator=(const MadeFolder &) = delete;
  ~MadeFolder() {
    if (!path.empty()) rmdir(path.c_str());
  }
};

void PreparePlotFolder(const std::string &dir, MadeFolder &made) {
  if (dir.empty()) return;
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) {
    if (mkdir(dir.c_str(), 0777) != 0)
      throw flight::FlightError("--plot '" + dir + "': cannot create: " + std::strerror(errno));
    made.path = dir;
  } else if (!S_ISDIR(st.st_mode)) {
    throw flight::FlightError("--plot '" + dir + "': not a directory");
  }
  flight::CheckWritable(dir + "/trajectory.csv");
}

// Where the flight's messages go: warnings on the terminal unless --quiet,
// informational ones too with --verbose, every one with its simulation time
// in the log; the progress line in place on a terminal.
struct FlyTerminal {
  std::unique_ptr<flight::OutputFile> log;
  bool progress_shown = false;  // a progress line waits to be ended on a terminal

  FlyTerminal(const FlyArgs &a, std::ostream &report, flight::FlightOptions &o) {
    if (!a.log.empty()) log = std::make_unique<flight::OutputFile>(a.log);
    const bool tty = isatty(fileno(stderr));
    o.on_message = [this, quiet = a.quiet, verbose = a.verbose](const sim::HostMessage &m) {
      if (log) {
        char head[64];
        std::snprintf(head, sizeof head, "t=%.3f %s: ", m.sim_time, LevelName(m.level).c_str());
        log->Write(head + flight::ToUtf8(m.text) + "\n");
      }
      const bool show = m.level == sim::HostMessage::kWarning ? !quiet : verbose;
      if (!show) return;
      if (progress_shown) std::cerr << "\r\033[K";
      char head[64];
      std::snprintf(head, sizeof head, "%s: t=%.1f s %s: ", kTool, m.sim_time, LevelName(m.level).c_str());
      std::cerr << head << flight::ForTerminal(m.text) << "\n";
    };
    o.hud_out = [&report](const std::string &line) { report << flight::ForTerminal(line) << "\n"; };
    if (a.quiet) return;
    o.progress_in_place = tty;
    o.progress = [this, tty](const std::string &line) {
      if (tty) {
        std::cerr << "\r" << line << "\033[K" << std::flush;
        progress_shown = true;
      } else {
        std::cerr << line << "\n";
      }
    };
  }
  FlyTerminal(const FlyTerminal &) = delete;
  FlyTerminal &operator=(const FlyTerminal &) = delete;
  // The log is kept even when the run fails: it is what tells why.
  ~FlyTerminal() {
    try {
      if (log) log->Commit();
    } catch (const std::exception &e) {
      std::cerr << kTool << ": " << flight::ForTerminal(e.what()) << "\n";
    }
  }
  void EndProgress() {
    if (progress_shown) std::cerr << "\n";
    progress_shown = false;
  }
};

// Writes every output asked for. Each is tried even when one fails, so one
// bad path loses no other result; returns the first failure ("" for none).
std::string WriteFlyOutputs(const FlyArgs &a, flight::Flight &f, replay::Recorder &recorder,
                            FlyTerminal &terminal) {
  std::string failure;
  const auto attempt = [&failure](const std::function<void()> &write) {
    try {
      write();
    } catch (const std::exception &e) {
      std::cerr << kTool << ": " << flight::ForTerminal(e.what()) << "\n";
      if (failure.empty()) failure = e.what();
    }
  };
  const flight::FlightResult &r = f.result();
  const flight::Trajectory &kept = f.trajectory();
  if (!a.save.empty())
    attempt([&] {
      flight::WriteFileAtomically(a.save,
                                  sim::SaveScenarioText(f.world(), "Saved at the end of a flight by ostrel1-sim"));
    });
  if (!a.trajectory.empty()) attempt([&] { flight::WriteTrajectoryCsv(kept, a.trajectory); });
  if (!a.summary.empty()) attempt([&] { flight::WriteSummaryJson(r, a.summary); });
  if (!a.replay_page.empty()) attempt([&] { replay::WriteReplayPage(f, recorder, a.replay_page); });
  if (!a.plot_dir.empty())
    attempt([&] {
      std::string why;
      const flight::PlotSpec spec = flight::PlotSpecOf(r, f.last_sample().time);
      if (!flight::WritePlots(kept, spec, a.plot_dir, &why)) std::cerr << kTool << ": warning: " << why << "\n";
    });
  if (terminal.log) {
    attempt([&] { terminal.log->Commit(); });  // a failed log write fails the run too
    terminal.log.reset();
  }
  return failure;
}

// The exit status of a flight that ended: its outcome's, unless a landing
// outside --require-miss makes it "off target".
int FlyStatus(const FlyArgs &a, const flight::FlightResult &r) {
  const int status = flight::ExitStatusOf(r.outcome);
  if (status != flight::kExitLanded || a.require_miss.empty()) return status;
  const double limit = RequiredMiss(a.require_miss);
  char line[256];
  if (r.target.name.empty()) {
    std::snprintf(line, sizeof line, "off target: no landing target was named, so the miss can't be held to %g m",
                  limit);
  } else if (r.target.miss_distance > limit) {
    std::snprintf(line, sizeof line, "off target: landed %.1f m from %s, more than --require-miss %g m",
                  r.target.miss_distance, flight::ForTerminal(r.target.name).c_str(), limit);
  } else {
    return status;
  }
  std::cerr << kTool << ": " << line << "\n";
  return flight::kExitOffTarget;
}

// The constant-bank sweep of a fly's conditions: eleven flights, each in a
// process of its own, four at a time.
int RunFlySweep(const FlyArgs &a, flight::FlightOptions o, const campaign::WorldSettings &settings) {
  for (const std::string *p : {&a.save, &a.trajectory, &a.summary, &a.log, &a.replay_page, &a.plot_dir})
    if (!p->empty()) throw UsageError("--sweep flies eleven flights and writes none of their files");
  o.keep_every_sample = false;
  o.keep_trajectory = false;
  o.progress = nullptr;
  const double timeout = 600.0;
  const auto fly = [&](double bank_cos) {
    flight::FlightOptions held = o;
    held.hold_bank_cos = bank_cos;
    flight::Flight f(held);
    campaign::ApplyWorldSettings(settings, f);
    return f.Run();
  };
  const auto run = [&](const std::vector<long> &items, const std::function<std::string(long)> &work,
                       const std::function<void(long, bool, const std::string &)> &done) {
    campaign::RunIsolated(items, 4, timeout, work, [&](long i, const campaign::ChildOutcome &c) {
      done(i, c.ok, c.ok ? c.output : c.failure);
    });
  };
  flight::PrintSweep(flight::FlySweep(fly, run), std::cout);
  return 0;
}

int RunFly(const FlyArgs &a) {
  std::string script;
  flight::FlightOptions o = FlightOptionsOf(a, script);
  const size_t script_actions = o.actions.size() - a.at.size();

  // At most one output can be the terminal's stdout; the human summary and
  // HUD lines then go to stderr so the data stays clean.
  int to_stdout = 0;
  for (const std::string *p : {&a.save, &a.trajectory, &a.summary, &a.log, &a.replay_page})
    to_stdout += *p == "-";
  if (to_stdout > 1)
    throw UsageError("at most one of --save, --trajectory, --summary, --log and --replay may be '-'");
  std::ostream &report = to_stdout > 0 ? std::cerr : std::cout;

  campaign::WorldSettings settings;
  try {
    settings = campaign::ParseWorldSettings(a.sets, a.seed);
  } catch (const campaign::CampaignError &e) {
    throw UsageError(e.what());
  }
  campaign::AddBallastEntry(settings.draw, o.actions);
  if (a.sweep) return RunFlySweep(a, o, settings);
  CheckOutputs(a, o.actions);
  MadeFolder made_plot_dir;
  PreparePlotFolder(a.plot_dir, made_plot_dir);
  FlyTerminal terminal(a, report, o);

  replay::RecorderOptions replay_options;
  replay_options.hud_width = o.hud_width;
  replay_options.hud_height = o.hud_height;
  replay::Recorder recorder(replay_options);
  if (!a.replay_page.empty()) o.observer = [&recorder](flight::Flight &flown) { recorder.Observe(flown); };

  flight::Flight f(o);
  try {
    campaign::ApplyWorldSettings(settings, f);
  } catch (const campaign::CampaignError &e) {
    throw UsageError(e.what());
  }
  // Said once the scenario has loaded, so a bad file's error comes alone.
  if (!a.quiet) {
    if (script.empty() && a.script.empty() && !a.no_script && !a.scenario.empty())
      // A scenario copied to a new name leaves its crew behind.
      std::cerr << kTool << ": no crew script: nothing named " << flight::ForTerminal(StemOf(o.scenario))
                << ".script beside the scenario, so " << (a.at.empty() ? "no crew action plays" : "only the --at actions play")
                << " (an automatic flight needs its target named and the automatic mode switched on)\n";
    else if (script.empty())
      std::cerr << kTool << ": no crew script" << (a.at.empty() ? "" : ", only the --at actions") << "\n";
    else
      std::cerr << kTool << ": crew script " << flight::ForTerminal(script) << " (" << script_actions
                << " actions)\n";
  }
  const flight::FlightResult &r = f.Run();
  terminal.EndProgress();
  const std::string failure = WriteFlyOutputs(a, f, recorder, terminal);
  if (!a.quiet) {
    std::istringstream lines(flight::HumanSummary(r));
    for (std::string line; std::getline(lines, line);) report << flight::ForTerminal(line) << "\n";
  }
  return failure.empty() ? FlyStatus(a, r) : flight::kExitError;
}

// ---- the parser's mistakes ----

size_t EditDistance(const std::string &a, const std::string &b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1] ? 1 : 0)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// " (did you mean --plot?)" for a mistyped option of the subcommand, "".
std::string Suggestion(const CLI::App &sub, const std::string &word) {
  if (word.size() < 3 || word.compare(0, 2, "--") != 0) return "";
  const std::string typed = word.substr(2, word.find('=') == std::string::npos ? std::string::npos : word.find('=') - 2);
  std::string best;
  size_t best_distance = SIZE_MAX;
  for (const CLI::Option *opt : sub.get_options()) {
    for (const std::string &name : opt->get_lnames()) {
      const size_t d = EditDistance(typed, name);
      if (d < best_distance) best_distance = d, best = name;
    }
  }
  if (best.empty() || best_distance > std::max<size_t>(2, typed.size() / 3)) return "";
  return " (did you mean --" + best + "?)";
}

}  // namespace

namespace tool {

struct CommandLine::Parser {
  CLI::App app{"Flies ostrel1 capsule scenarios headless, as a pilot would."};
  bool version = false;
  FlyArgs fly_args;
  // The subcommands: name -> how to run it from its parsed options.
  std::vector<std::pair<std::string, std::function<int()>>> commands;
  // campaign, merge (and the cluster's task): they run themselves.
  std::unique_ptr<campaign::Commands> campaign_commands;

  Parser() {
    app.name(kTool);
    app.add_flag("--version", version, "the tool's and the capsule module's versions");
    app.require_subcommand(0, 1);
    app.fallthrough(false);
    AddFly(app, fly_args);
    commands = {
        {"fly", [this] { return RunFly(fly_args); }},
    };
    campaign_commands = std::make_unique<campaign::Commands>(app);
  }

  // The parser only sets the values an argument vector names; the others
  // must read as declared, not as a previous vector left them.
  void Reset() {
    app.clear();
    version = false;
    fly_args = FlyArgs{};
    campaign_commands->Reset();
  }
};

CommandLine::CommandLine() : parser_(new Parser) {}
CommandLine::~CommandLine() = default;

int CommandLine::Run(int argc, char **argv) {
  Parser &p = *parser_;
  p.Reset();
  CLI::App &app = p.app;
  const auto &commands = p.commands;
  campaign::Commands &campaign_commands = *p.campaign_commands;
  bool &version = p.version;

  const auto usage = [&](const std::string &message, const CLI::App *sub) {
    std::cerr << kTool << ": " << flight::ForTerminal(message) << "\n";
    if (sub != nullptr)
      std::cerr << "(see " << kTool << " " << sub->get_name() << " --help)\n";
    else
      std::cerr << app.help();
    return flight::kExitUsage;
  };
  // The subcommand named on the command line, for messages about its options.
  const CLI::App *named = nullptr;
  for (int i = 1; i < argc && named == nullptr; ++i)
    for (const CLI::App *sub : app.get_subcommands([](CLI::App *) { return true; }))
      if (sub->get_name() == argv[i]) named = sub;

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &e) {
    return app.exit(e);
  } catch (const CLI::ParseError &e) {
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(e);
    std::string message = e.what();
    if (const auto *extras = dynamic_cast<const CLI::ExtrasError *>(&e)) {
      (void)extras;
      // The first stray word: an unknown subcommand, or a mistyped option.
      for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (named == nullptr)
          return usage(word[0] == '-' ? "a subcommand is needed before " + word : "unknown subcommand '" + word + "'",
                       nullptr);
        if (named != nullptr && word.size() > 1 && word[0] == '-' && message.find(word) != std::string::npos) {
          message = "unknown option " + word + Suggestion(*named, word);
          break;
        }
      }
    }
    return usage(message, named);
  }
  if (version) {
    std::cout << tool::VersionText();
    return 0;
  }
  if (int status = 0; campaign_commands.Run(&status)) return status;
  for (const auto &c : commands) {
    if (!app.got_subcommand(c.first)) continue;
    try {
      return c.second();
    } catch (const UsageError &e) {
      return usage(e.what(), app.get_subcommand(c.first));
    } catch (const std::exception &e) {
      std::cerr << kTool << ": " << flight::ForTerminal(e.what()) << "\n";
      return flight::kExitError;
    }
  }
  return usage("a subcommand is needed", nullptr);
}

}  // namespace tool
