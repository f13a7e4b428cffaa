// ostrel1-sim as a user meets it: the exit status says how the flight ended
// unless an error came first; bad input gives a clear line and leaves no
// files behind; the crew script that plays is the one the rules name; texts
// from outside come out as valid JSON and harmless terminal text.
#include "support/tool_under_test.h"
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "sim/units.h"
#include "tests/support/fixture.h"

namespace {

using Json = nlohmann::json;

using testing_support::Sim;

using testing_support::DataDir;

// A capsule dropped from a few metres, automatic mode off: the speed at
// contact decides the outcome.
std::string DropScenario(double height, double speed) {
  std::ostringstream s;
  s << "BEGIN_ENVIRONMENT\n  PLANET Mars\nEND_ENVIRONMENT\nBEGIN_SHIPS\nOstrel:ostrel1_capsule\n"
       "  STATUS Flying Mars\n  ENTRY "
    << height << " 0 0 " << speed << " 90 -90\nEND\nEND_SHIPS\n";
  return s.str();
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testing::TempDir() + "/cli_" + std::to_string(getpid()) + "_" +
          testing::UnitTest::GetInstance()->current_test_info()->name();
    std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

  // Runs the tool; returns its exit status and keeps stdout in `out` and
  // stderr in `err`. `env` goes before the command (e.g. "PATH=/nowhere").
  int Run(const std::string &args, const std::string &env = "") {
    const std::string outfile = dir + "/.stdout", errfile = dir + "/.stderr";
    const int rc = std::system(
        (env + " " + Sim() + " " + args + " >'" + outfile + "' 2>'" + errfile + "' </dev/null").c_str());
    out = Read(outfile);
    err = Read(errfile);
    std::remove(outfile.c_str());
    std::remove(errfile.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  static std::string Read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static Json ReadJson(const std::string &path) {
    const std::string text = Read(path);
    return Json::parse(text, nullptr, false);
  }
  std::string Write(const std::string &name, const std::string &text) {
    const std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  static bool Exists(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
  }
  // Every file in the folder (a leftover temporary would show here).
  std::string Listing() {
    const std::string list = testing::TempDir() + "/ls_" + std::to_string(getpid());
    std::system(("ls -A '" + dir + "' > '" + list + "'").c_str());
    const std::string text = Read(list);
    std::remove(list.c_str());
    return text;
  }

  std::string dir;
  std::string out, err;
};

// 0 landed, 3 hard landing, 4 crashed, 5 timeout; an error after the flight
// (an output that can't be written) makes it 1 whatever the outcome.
TEST_F(CliTest, ExitStatusFollowsTheOutcomeUnlessAnErrorCameFirst) {
  const std::string hard = Write("hard.scn", DropScenario(6, 4));      // ~6 m/s at contact
  const std::string crash = Write("crash.scn", DropScenario(100, 30));  // ~40 m/s
  const std::string summary = dir + "/s.json";
  struct Case {
    const char *name;
    std::string args;
    int status;
    const char *outcome;  // in the summary, "" when none is written
  };
  const Case cases[] = {
      {"default mission lands", "fly", 0, "landed"},
      {"drop at 6 m/s", "fly " + hard, 3, "hard_landing"},
      {"drop at 40 m/s", "fly " + crash, 4, "crashed"},
      {"default entry without its crew", "fly " + DataDir() + "/Scenarios/default_entry.scn --no-script", 4,
       "crashed"},
      {"time limit first", "fly --until 30", 5, "timeout"},
      {"landed, but the trajectory can't be written", "fly --trajectory /dev/full", 1, "landed"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(summary.c_str());
    EXPECT_EQ(Run(c.args + " --quiet --summary " + summary), c.status) << err;
    EXPECT_EQ(ReadJson(summary).value("outcome", ""), c.outcome);
  }
  EXPECT_NE(err.find("cannot write '/dev/full': No space left on device"), std::string::npos) << err;
}

TEST_F(CliTest, BadInputGivesAClearMessageAndNoOutput) {
  const std::string bad_scn = Write("bad.scn",
                                    "BEGIN_SHIPS\n"
                                    "X:no_such_class\n"
                                    "  STATUS Flying Mars\n"
                                    "END\n"
                                    "END_SHIPS\n");
  const std::string bad_script = Write("broken.script", "# crew\n1:key:E\n2:warp:fast\n");
  const std::string typo_scn = Write("typo.scn",
                                     "BEGIN_SHIPS\n"
                                     "Ostrel:ostrel1_capsule\n"
                                     "  STATUS Flying Mars\n"
                                     "  ENTYR 180000 0 0 5826 90 -16.0\n"
                                     "END\n"
                                     "END_SHIPS\n");
  const std::string summary = dir + "/summary.json", plots = dir + "/plots";
  struct Case {
    std::string args;
    int status;
    std::string message;  // a piece the first error line must hold
  };
  const Case cases[] = {
      // Mistakes on the command line: 2, and the help pointed to.
      {"fly --at 5:jump:X", 2, "bad action '5:jump:X'"},
      {"fly --at abc:key:E", 2, "time 'abc'"},
      {"fly --at 5:key:EE", 2, "one letter"},
      {"fly --at 5:warp:0", 2, "warp wants a factor"},
      {"fly --hud-size 12", 2, "--hud-size '12'"},
      {"fly --hud-size 4294968320x768", 2, "--hud-size '4294968320x768'"},
      {"fly --until -5", 2, "--until"},
      {"fly --until soon", 2, "--until"},
      {"fly --bogus", 2, "unknown option --bogus"},
      {"fly --plto x", 2, "unknown option --plto (did you mean --plot?)"},
      {"fly --sumary x.json", 2, "(did you mean --summary?)"},
      {"fly --vessel --quiet", 2, "'--quiet' is an option, not a value"},
      {"fly --guidance sloppy", 2, "--guidance"},
      {"fly one.scn two.scn", 2, "two.scn"},
      {"fly --trajectory - --save -", 2, "at most one of"},
      {"flyy", 2, "unknown subcommand 'flyy'"},
      {"", 2, "a subcommand is needed"},
      // Bad files and paths: 1.
      {"fly --script " + bad_script, 1, bad_script + ":3: bad action '2:warp:fast'"},
      {"fly --script " + dir + "/missing.script", 1, "missing.script': cannot open"},
      {"fly --script " + dir, 1, "is a directory"},
      {"fly " + dir + "/missing.scn", 1, "missing.scn': cannot open"},
      {"fly " + dir, 1, "scenario '" + dir + "': is a directory"},
      {"fly " + bad_scn, 1, bad_scn + ":2:"},
      {"fly " + typo_scn, 1, typo_scn + ":4: vessel 'Ostrel' has no position, and 'ENTYR' is no line the host reads (did you mean ENTRY?)"},
      // An endless device as the scenario: refused at its size cap, not read until memory runs out.
      {"fly /dev/zero", 1, "scenario '/dev/zero': larger than 64 MB"},
      {"fly --trajectory " + dir + "/no/such/dir/t.csv", 1,
       "cannot write '" + dir + "/no/such/dir/t.csv': No such file or directory"},
      {"fly --log " + dir, 1, "is a directory"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(Run(c.args + " --summary " + summary + " --plot " + plots), c.status);
    const std::string first = err.substr(0, err.find('\n'));
    EXPECT_EQ(first.rfind("ostrel1-sim: ", 0), 0u) << err;
    EXPECT_NE(first.find(c.message), std::string::npos) << err;
    if (c.status == 1) {
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    } else if (c.args.rfind("fly", 0) == 0 && c.args.rfind("flyy", 0) != 0) {
      EXPECT_NE(err.find("see ostrel1-sim fly --help"), std::string::npos) << err;
    } else {
      EXPECT_NE(err.find("Subcommands:"), std::string::npos) << "the help comes with the error: " << err;
    }
    EXPECT_EQ(out, "");
    EXPECT_FALSE(Exists(summary));
    EXPECT_FALSE(Exists(plots)) << "plot folder left behind";
  }
  EXPECT_FALSE(Exists("--quiet"));
}

// A scenario's crew script is the .script file of the same name beside it;
// --script replaces it, --no-script drops it, --at adds to whatever plays;
// stderr says which plays.
TEST_F(CliTest, TheCrewScriptThatPlaysIsTheOneTheRulesName) {
  const std::string data = DataDir();
  const std::string builtin = data + "/Scenarios/default_entry.script";
  const std::string own = Write("own.script", "0.5:key:M\n1.0:key:C\n");
  // A copy of the default entry with no script beside it, and one with its own.
  const std::string bare = Write("bare.scn", Read(data + "/Scenarios/default_entry.scn"));
  const std::string paired = Write("paired.scn", Read(data + "/Scenarios/default_entry.scn"));
  Write("paired.script", "1.0:key:C\n");
  const std::string summary = dir + "/s.json";
  struct Case {
    std::string args;
    std::string says;                   // on stderr
    std::vector<std::string> actions;   // played, in order
    std::string source;                 // of the first action, "" for none
  };
  const std::vector<std::string> kDefault = {"key M", "key S", "type Meridian", "key C", "key E", "warp 100"};
  std::vector<std::string> with_at = kDefault;
  with_at.insert(with_at.begin() + 4, "key W");
  const Case cases[] = {
      {"", "crew script " + builtin + " (6 actions)", kDefault, builtin + ":4"},
      {data + "/Scenarios/default_entry.scn", "crew script " + builtin, kDefault, builtin + ":4"},
      {"--script " + own, "crew script " + own + " (2 actions)", {"key M", "key C"}, own + ":1"},
      {data + "/Scenarios/default_entry.scn --script " + own, "crew script " + own, {"key M", "key C"}, own + ":1"},
      {"--no-script", "no crew script", {}, ""},
      {"--at 2.2:key:W", "crew script " + builtin, with_at, builtin + ":4"},
      {"--no-script --at 2:key:W", "no crew script, only the --at actions", {"key W"}, "--at"},
      {bare, "no crew script: nothing named " + dir + "/bare.script beside the scenario, so no crew action plays", {},
       ""},
      {paired, "crew script " + dir + "/paired.script (1 actions)", {"key C"}, dir + "/paired.script:1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    std::remove(summary.c_str());
    Run("fly " + c.args + " --until 5 --summary " + summary);
    EXPECT_NE(err.find("ostrel1-sim: " + c.says), std::string::npos) << err;
    const Json s = ReadJson(summary);
    ASSERT_TRUE(s.contains("crew_actions")) << err;
    std::vector<std::string> played;
    for (const Json &a : s["crew_actions"]) played.push_back(a["action"]);
    EXPECT_EQ(played, c.actions);
    if (!c.source.empty()) {
      EXPECT_EQ(s["crew_actions"][0]["source"], c.source);
    }
  }
}

// One output can be stdout; it then holds nothing but that output, and the
// human summary goes to stderr.
TEST_F(CliTest, AnOutputNamedDashGoesToStdoutAlone) {
  struct Case {
    const char *option;
    const char *starts;  // what stdout starts with
  };
  const Case cases[] = {
      {"--summary", "{"},
      {"--trajectory", "time_s,altitude_m,"},
      {"--save", "BEGIN_DESC"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.option);
    ASSERT_EQ(Run(std::string("fly --until 20 ") + c.option + " - --at 3:hud"), 5) << err;
    EXPECT_EQ(out.rfind(c.starts, 0), 0u) << out.substr(0, 200);
    EXPECT_EQ(out.find("Outcome:"), std::string::npos);
    EXPECT_EQ(out.find("HUD at"), std::string::npos);
    EXPECT_NE(err.find("Outcome: timeout"), std::string::npos) << err;
    EXPECT_NE(err.find("HUD at t=3"), std::string::npos) << err;
  }
  Run("fly --until 20 --summary -");
  EXPECT_FALSE(Json::parse(out, nullptr, false).is_discarded()) << out;
}

// Names typed in Latin-1 and the HUD's single-byte degree sign come out as
// UTF-8, so the summary is valid JSON; a file's control bytes quoted in an
// error reach the terminal as \xNN.
TEST_F(CliTest, TextsFromOutsideComeOutValid) {
  const std::string base = "M\xE9ridian";  // Latin-1 e acute
  std::string scn = Read(DataDir() + "/Scenarios/default_entry.scn");
  scn.replace(scn.find("BASE Meridian"), 13, "BASE " + base);
  const std::string path = Write("latin1.scn", scn);
  Write("latin1.script", "0.5:key:M\n1.0:key:S\n1.5:type:" + base + "\n2.0:key:C\n2.5:key:E\n");
  const std::string summary = dir + "/s.json";
  ASSERT_EQ(Run("fly " + path + " --until 10 --summary " + summary + " --at 9:hud"), 5) << err;
  const Json s = ReadJson(summary);
  ASSERT_FALSE(s.is_discarded()) << Read(summary);
  EXPECT_EQ(s["target"]["name"], "M\xC3\xA9ridian");
  bool typed = false;
  for (const Json &a : s["crew_actions"]) typed = typed || a["action"] == "type M\xC3\xA9ridian";
  EXPECT_TRUE(typed);
  EXPECT_NE(out.find("\xC2\xB0"), std::string::npos) << "the HUD's degree sign as UTF-8: " << out;
  EXPECT_NO_THROW(Json(out).dump()) << "stdout is not valid UTF-8";

  const std::string garbage = Write("garbage.scn", "\x1b[31mX\x07\n");
  EXPECT_EQ(Run("fly " + garbage), 1);
  EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
  EXPECT_EQ(err.find('\x07'), std::string::npos) << err;
  EXPECT_NE(err.find("\\x1B[31mX\\x07"), std::string::npos) << err;
}

// Host warnings reach stderr unless --quiet, the summary always, and the
// last line says there were some; --log has every message with its time,
// and --verbose shows the informational ones too. A target the capsule
// refuses is one of them.
TEST_F(CliTest, HostMessagesReachTerminalSummaryAndLog) {
  // A data folder whose meshes are all missing: the host warns for each.
  const std::string data = dir + "/data";
  std::system(("mkdir -p '" + data + "/Meshes'").c_str());
  for (const char *sub : {"Config", "Textures", "Scenarios", "Modules"})
    ASSERT_EQ(symlink((DataDir() + "/" + sub).c_str(), (data + "/" + sub).c_str()), 0);
  // A second vessel under the name the nose cone will want: the host names
  // the new one differently and says so (an informational message).
  std::string scn = Read(DataDir() + "/Scenarios/default_entry.scn");
  scn.replace(scn.find("END_SHIPS"), 9,
              "Ostrel_NoseCone:ostrel1/ostrel1_nosecone\n  STATUS Flying Mars\n"
              "  ENTRY 180000 10 0 5826 90 -16.0\nEND\nEND_SHIPS");
  const std::string twin = Write("twin.scn", scn);
  const std::string summary = dir + "/s.json", log = dir + "/host.log";
  const std::string env = "OSTREL1_DATA_DIR='" + data + "'";
  const std::string refuse = " --script " + DataDir() + "/Scenarios/default_entry.script --at 4:key:S --at 4.5:type:Nowhere";
  struct Case {
    std::string args;
    bool warnings_shown, infos_shown;
  };
  const Case cases[] = {
      {"", true, false},
      {"--quiet", false, false},
      {"--verbose", true, true},
      {"--quiet --verbose", false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    ASSERT_EQ(Run("fly " + twin + " --until 6 " + c.args + refuse + " --summary " + summary + " --log " + log, env),
              5)
        << err;
    EXPECT_EQ(err.find("warning: mesh 'ostrel1/ostrel1_capsule' not loaded") != std::string::npos,
              c.warnings_shown)
        << err;
    EXPECT_EQ(err.find("warning: the capsule refused the landing target 'Nowhere'") != std::string::npos,
              c.warnings_shown)
        << err;
    EXPECT_EQ(err.find("info: vessel name 'Ostrel_NoseCone' in use") != std::string::npos, c.infos_shown) << err;
    if (c.args.find("--quiet") == std::string::npos) {
      const std::string last = out.substr(out.rfind('\n', out.size() - 2) + 1);
      EXPECT_EQ(last.rfind("Flown with ", 0), 0u) << last;
    }
    const Json s = ReadJson(summary);
    ASSERT_TRUE(s["warnings"].is_array());
    EXPECT_GT(s["warning_count"].get<int>(), 5);
    EXPECT_EQ(s["warnings"].size(), s["warning_count"].get<size_t>());
    EXPECT_EQ(s["refused_targets"].size(), 1u);
    EXPECT_EQ(s["refused_targets"][0]["name"], "Nowhere");
    EXPECT_NEAR(s["refused_targets"][0]["time_s"].get<double>(), 4.5, 0.2);
    EXPECT_EQ(s["target"]["name"], "Meridian") << "the refusal keeps the target named before";
    const std::string text = Read(log);
    EXPECT_NE(text.find("t=0.000 warning: mesh 'ostrel1/ostrel1_capsule' not loaded"), std::string::npos) << text;
    EXPECT_NE(text.find("t=0.000 info: vessel name 'Ostrel_NoseCone' in use"), std::string::npos) << text;
    EXPECT_NE(text.find("t=0.000 info: module 'ostrel1_capsule' loaded from "), std::string::npos) << text;
  }
}

TEST_F(CliTest, ShortRunWritesCompleteOutputs) {
  const std::string summary = dir + "/s.json", traj = dir + "/t.csv", save = dir + "/end.scn";
  ASSERT_EQ(Run("fly --quiet --until 20 --summary " + summary + " --trajectory " + traj + " --save " + save), 5)
      << err;
  const Json s = ReadJson(summary);
  EXPECT_EQ(s["outcome"], "timeout");
  EXPECT_EQ(s["target"]["name"], "Meridian");
  const std::string csv = Read(traj);
  EXPECT_EQ(csv.rfind("time_s,altitude_m,latitude_deg,longitude_deg,", 0), 0u);
  // One row a second plus the header, and every step of the last minute
  // (all 20 s here, at the 10x the capsule holds once its mode is on).
  EXPECT_GT(std::count(csv.begin(), csv.end(), '\n'), 20);
  EXPECT_NE(Read(save).find("Ostrel:ostrel1_capsule"), std::string::npos);
  EXPECT_EQ(Listing(), "end.scn\ns.json\nt.csv\n");
}

// Every documented summary key is there with its type, for a flight that
// landed and one that did not (where touchdown and the miss are null).
TEST_F(CliTest, SummaryHasEveryDocumentedKeyWithItsType) {
  enum Type { kString, kNumber, kInteger, kArray, kObjectOrNull };
  struct Key {
    const char *name;
    Type type;
  };
  const Key keys[] = {
      {"tool_version", kString},       {"scenario", kString},           {"guidance", kString},
      {"outcome", kString},            {"sim_time_s", kNumber},         {"steps", kInteger},
      {"wall_time_s", kNumber},        {"touchdown", kObjectOrNull},    {"target", kObjectOrNull},
      {"refused_targets", kArray},     {"propellant_used_kg", kNumber}, {"propellant_left_kg", kNumber},
      {"peak_deceleration_g", kNumber}, {"peak_dynamic_pressure_pa", kNumber}, {"crew_actions", kArray},
      {"events", kArray},              {"events_dropped", kInteger},    {"warnings", kArray},
      {"warning_count", kInteger},
  };
  const std::string summary = dir + "/s.json";
  struct Flight {
    std::string args, guidance;
  };
  const Flight flights[] = {{"fly --guidance classic", "classic"}, {"fly --until 10 --guidance precision", "precision"}};
  for (const Flight &f : flights) {
    const std::string &args = f.args;
    SCOPED_TRACE(args);
    Run(args + " --quiet --summary " + summary);
    const Json s = ReadJson(summary);
    ASSERT_TRUE(s.is_object());
    EXPECT_EQ(s.size(), std::size(keys)) << s.dump(1);
    for (const Key &k : keys) {
      SCOPED_TRACE(k.name);
      ASSERT_TRUE(s.contains(k.name));
      const Json &v = s[k.name];
      switch (k.type) {
        case kString: EXPECT_TRUE(v.is_string()); break;
        case kNumber: EXPECT_TRUE(v.is_number()); break;
        case kInteger: EXPECT_TRUE(v.is_number_integer()); break;
        case kArray: EXPECT_TRUE(v.is_array()); break;
        case kObjectOrNull: EXPECT_TRUE(v.is_object() || v.is_null()); break;
      }
    }
    const bool landed = s["outcome"] == "landed";
    EXPECT_EQ(s["touchdown"].is_object(), landed);
    if (landed) {
      for (const char *k : {"time_s", "latitude_deg", "longitude_deg", "vertical_speed_mps",
                            "horizontal_speed_mps", "tilt_deg"})
        EXPECT_TRUE(s["touchdown"][k].is_number()) << k;
    }
    for (const char *k : {"latitude_deg", "longitude_deg"}) EXPECT_TRUE(s["target"][k].is_number()) << k;
    EXPECT_TRUE(s["target"]["name"].is_string());
    EXPECT_EQ(s["target"]["miss_distance_m"].is_number(), landed);
    EXPECT_EQ(s["target"]["miss_distance_m"].is_null(), !landed);
    for (const char *list : {"events", "warnings"})
      for (const Json &e : s[list]) EXPECT_TRUE(e["time_s"].is_number() && e["text"].is_string()) << list;
    for (const Json &a : s["crew_actions"])
      EXPECT_TRUE(a["time_s"].is_number() && a["action"].is_string() && a["source"].is_string());
    EXPECT_EQ(s["guidance"], f.guidance);
  }
}

// The summary's figures are the flight's own: a capsule coming down a
// slope keeps its across speed to the touchdown (no drag to speak of in a
// few metres) while the fall adds to its down speed; the default mission's events come in
// time order, their times to the microsecond.
TEST_F(CliTest, SummaryFiguresAreTheFlightsOwn) {
  std::string slope = DropScenario(10, 2);
  slope.replace(slope.find(" 90 -90"), 7, " 90 -45");
  const std::string summary = dir + "/s.json";
  Run("fly " + Write("slope.scn", slope) + " --quiet --summary " + summary);
  const Json td = ReadJson(summary)["touchdown"];
  ASSERT_TRUE(td.is_object()) << Read(summary);
  const double across = 2 * std::cos(sim::kPi / 4);
  EXPECT_NEAR(td["horizontal_speed_mps"].get<double>(), across, 0.15);
  EXPECT_GT(td["vertical_speed_mps"].get<double>(), 3 * across);

  const std::string saved = dir + "/landed.scn";
  ASSERT_EQ(Run("fly --quiet --summary " + summary + " --save " + saved), 0) << err;
  const Json s = ReadJson(summary);
  // Flown again from where it stood: landed at once, at the same place.
  const std::string again = dir + "/again.json";
  ASSERT_EQ(Run("fly " + saved + " --quiet --until 600 --summary " + again), 0) << err;
  const Json a = ReadJson(again);
  EXPECT_EQ(a["outcome"], "landed");
  EXPECT_LT(a["sim_time_s"].get<double>(), 0.1) << "no waiting out the limit";
  EXPECT_NEAR(a["target"]["miss_distance_m"].get<double>(), s["target"]["miss_distance_m"].get<double>(), 0.05);
  double last = -1;
  for (const Json &e : s["events"]) {
    const double t = e["time_s"].get<double>();
    EXPECT_GE(t, last) << e.dump();
    last = t;
  }
  for (const char *list : {"events", "crew_actions"})
    for (const Json &e : s[list]) {
      const std::string text = e["time_s"].dump();
      const size_t dot = text.find('.');
      EXPECT_TRUE(dot == std::string::npos || text.size() - dot - 1 <= 6) << text;
    }
}

// Overrides on the command line, and the hint a mistyped base gets
// whether the command line or a crew script typed it.
TEST_F(CliTest, OverridesAndTheirHints) {
  const std::string data = DataDir();
  std::string two_bases = Read(data + "/Scenarios/default_entry.scn");
  two_bases.replace(two_bases.find("  BASE Meridian"), 0, "  BASE Olympia 1 17 0\n");
  const std::string scn = Write("two.scn", two_bases);
  Write("two.script", Read(data + "/Scenarios/default_entry.script"));
  const std::string typo = Write("typo.script", "1.0:key:S\n1.5:type:Meridain\n");
  const std::string summary = dir + "/s.json";
  struct Case {
    std::string args;
    int status;
    std::string says;    // on stderr
    std::string target;  // in the summary, "" when none is written or named
  };
  const Case cases[] = {
      {"fly " + scn + " --target Olympia --until 5", 5, "", "Olympia"},
      {"fly " + scn + " --target olympai --until 5", 1,
       "--target: no base 'olympai' in " + scn + " (did you mean Olympia?)", ""},
      {"fly --target Xanadu --until 5", 1, "no base 'Xanadu' in", ""},
      {"fly --script " + typo + " --until 5", 5,
       "refused the landing target 'Meridain' (" + typo + ":2) (did you mean Meridian?)", ""},
      {"fly --no-script --target Meridian --until 5", 5,
       "--target Meridian: no crew action typed into the landing-target box", ""},
      {"fly --require-miss 0.001", 6, "off target: landed", "Meridian"},
      {"fly --require-miss 5000", 0, "", "Meridian"},
      {"fly --require-miss far", 2, "--require-miss 'far': must be a distance >= 0 m", ""},
      {"fly --until abc", 2, "--until 'abc': must be a finite time > 0 s", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    std::remove(summary.c_str());
    EXPECT_EQ(Run(c.args + " --summary " + summary), c.status) << err;
    if (!c.says.empty()) {
      EXPECT_NE(err.find(c.says), std::string::npos) << err;
    }
    const Json s = ReadJson(summary);
    if (c.target.empty()) {
      EXPECT_TRUE(!s.is_object() || s["target"].is_null()) << s.dump();
    } else {
      ASSERT_TRUE(s.is_object()) << err;
      EXPECT_EQ(s["target"]["name"], c.target);
    }
  }
}

// Plots are whole PNGs under their final names, or none is: without gnuplot
// the tool warns and still writes everything else; a gnuplot that fails
// fails the run, with its script and data left to look into.
TEST_F(CliTest, PlotsAreCompleteOrTheToolSaysWhyNot) {
  const bool have_gnuplot = std::system("command -v gnuplot >/dev/null 2>&1") == 0;
  const char *const kPlots[] = {"altitude_vs_range", "ground_track", "altitude_velocity", "speed_mach",
                                "deceleration_q",    "heating",      "flight_path",       "bank",
                                "propellant",        "landing"};
  // A gnuplot that starts the first picture and then fails.
  const std::string broken = dir + "/broken_gnuplot";
  std::system(("mkdir -p '" + broken + "'").c_str());
  Write("broken_gnuplot/gnuplot",
        "#!/bin/sh\n"
        "echo partial > altitude_vs_range.png\n"
        "echo 'line 3: something is wrong' >&2\n"
        "exit 1\n");
  std::system(("chmod +x '" + broken + "/gnuplot'").c_str());
  struct Case {
    const char *name;
    std::string env;
    int status;
    bool plots;
    const char *message;  // what stderr must say when there are no plots
  };
  const Case cases[] = {
      {"gnuplot found", "", 5, true, ""},
      {"no gnuplot on the path", "PATH=/nonexistent", 5, false, "warning: gnuplot is not installed"},
      {"gnuplot fails", "PATH='" + broken + "':/usr/bin:/bin", 1, false,
       "gnuplot failed (exit status 1: line 3: something is wrong)"},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.plots && !have_gnuplot) continue;
    const std::string plots = dir + "/plots_" + std::to_string(++n);
    const std::string summary = plots + ".json";
    ASSERT_EQ(Run("fly --quiet --until 30 --plot " + plots + " --summary " + summary, c.env), c.status) << err;
    for (const char *p : kPlots) {
      const std::string png = Read(plots + "/" + p + ".png");
      EXPECT_EQ(png.rfind("\x89PNG", 0) == 0, c.plots) << p;
      if (!c.plots) {
        EXPECT_FALSE(Exists(plots + "/" + p + ".png")) << p;
      }
    }
    if (c.plots) {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
      // Without gnuplot nothing goes into the folder, so it is not left
      // behind; a failed gnuplot leaves its data and script to look into.
      EXPECT_EQ(Exists(plots), c.status != 5) << "empty plot folder left behind";
      EXPECT_EQ(Exists(plots + "/plots.gp"), c.status != 5);
    }
    const std::string found = dir + "/tmp_found.txt";
    std::system(("find '" + dir + "' -name '.*' -newer '" + broken + "' > '" + found + "'").c_str());
    EXPECT_EQ(Read(found), "") << "temporaries left behind";
  }
}

// Names from outside — a plot folder on the command line, a base the crew
// targets — reach gnuplot only as data or quoted text: nothing they spell
// is run, and the script draws the same pictures again from inside its
// folder.
TEST_F(CliTest, PlotFolderAndTargetNamesRunNothing) {
  if (std::system("command -v gnuplot >/dev/null 2>&1") != 0) GTEST_SKIP() << "no gnuplot";
  const std::string evil_base = "a'.system('touch${IFS}X').'";
  const std::string scn = Write("evil.scn",
                                "BEGIN_ENVIRONMENT\n  PLANET Mars\n  BASE " + evil_base +
                                    " 0 17.388 0\nEND_ENVIRONMENT\n"
                                    "BEGIN_SHIPS\nOstrel:ostrel1_capsule\n  STATUS Flying Mars\n"
                                    "  ENTRY 180000 0 0 5826 90 -16.0\nEND\nEND_SHIPS\n");
  Write("evil.script", "0.5:key:M\n1.0:key:S\n1.5:type:" + evil_base + "\n");
  const std::string summary = dir + "/s.json";
  struct Case {
    const char *name;
    std::string args, folder;
  };
  const Case cases[] = {
      {"plot folder with shell quoting", "", dir + "/p';touch X;'"},
      {"folder with a blank and a quote", "", dir + "/Bob's plots"},
      {"target named to break out of a title", scn, dir + "/evil"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Run from the test folder, so a relative `touch X` would land here.
    const std::string cmd = "cd '" + dir + "' && " + Sim() + " fly " + c.args + " --quiet --until 40 --plot \"" +
                            c.folder + "\" --summary " + summary + " >/dev/null 2>&1";
    EXPECT_EQ(WEXITSTATUS(std::system(cmd.c_str())), 5) << cmd;
    EXPECT_FALSE(Exists(dir + "/X"));
    EXPECT_FALSE(Exists(c.folder + "/X"));
    EXPECT_EQ(Read(c.folder + "/ground_track.png").rfind("\x89PNG", 0), 0u);
    // Re-run the script where it lies, after the pictures are gone.
    std::remove((c.folder + "/ground_track.png").c_str());
    EXPECT_EQ(std::system(("cd \"" + c.folder + "\" && gnuplot plots.gp 2>/dev/null").c_str()), 0);
    EXPECT_EQ(Read(c.folder + "/ground_track.png").rfind("\x89PNG", 0), 0u);
    EXPECT_FALSE(Exists(dir + "/X"));
    EXPECT_FALSE(Exists(c.folder + "/X"));
  }
  EXPECT_EQ(ReadJson(summary)["target"]["name"], evil_base) << "the target was not flown to";
}

}  // namespace
