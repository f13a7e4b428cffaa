// ostrel1-sim as a user meets it: bad input gives one clear line and a
// non-zero exit without leaving files behind; a good run writes complete
// outputs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The tool under test: $OSTREL1_SIM, else the one built beside this test.
std::string Sim() {
  const char *env = std::getenv("OSTREL1_SIM");
  if (env != nullptr && *env != '\0') return env;
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "ostrel1-sim";
  std::string path(self, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/') + 1) + "ostrel1-sim";
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testing::TempDir() + "/cli_" + std::to_string(getpid()) + "_" +
          testing::UnitTest::GetInstance()->current_test_info()->name();
    std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

  // Runs the tool; returns its exit status and keeps stderr in `err`.
  // `env` goes before the command (e.g. "PATH=/nowhere").
  int Run(const std::string &args, const std::string &env = "") {
    const std::string errfile = dir + "/stderr.txt";
    const int rc = std::system((env + " " + Sim() + " " + args + " >/dev/null 2>'" + errfile + "'").c_str());
    err = Read(errfile);
    std::remove(errfile.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  static std::string Read(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string Write(const std::string &name, const std::string &text) {
    const std::string path = dir + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
  bool Exists(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
  }
  // Every file in the folder (a leftover temporary would show here).
  std::string Listing() {
    const std::string out = dir + "/ls.txt";
    std::system(("ls -A '" + dir + "' | grep -v '^ls.txt$' > '" + out + "'").c_str());
    return Read(out);
  }

  std::string dir;
  std::string err;
};

TEST_F(CliTest, BadInputGivesOneClearLineAndNoOutput) {
  const std::string bad_scn = Write("bad.scn",
                                    "BEGIN_SHIPS\n"
                                    "X:no_such_class\n"
                                    "  STATUS Flying Mars\n"
                                    "END\n"
                                    "END_SHIPS\n");
  const std::string bad_script = Write("bad.script", "# crew\n1:key:E\n2:warp:fast\n");
  const std::string summary = dir + "/summary.json", plots = dir + "/plots";
  struct Case {
    std::string args;
    std::string message;  // a piece the one error line must hold
  };
  const Case cases[] = {
      {"fly --at 5:jump:X", "bad action '5:jump:X'"},
      {"fly --at abc:key:E", "time 'abc'"},
      {"fly --at 5:key:EE", "one letter"},
      {"fly --at 5:warp:0", "warp wants a factor"},
      {"fly --script " + bad_script, bad_script + ":3: bad action '2:warp:fast'"},
      {"fly --script " + dir + "/missing.script", "missing.script': cannot open"},
      {"fly " + dir + "/missing.scn", "missing.scn': cannot open"},
      {"fly " + bad_scn, bad_scn + ":2:"},
      {"fly --trajectory " + dir + "/no/such/dir/t.csv", "cannot write '" + dir + "/no/such/dir/t.csv'"},
      {"fly --hud-size 12", "--hud-size '12'"},
      {"fly --until -5", "--until"},
      {"fly --until soon", "--until"},
      {"fly --bogus", "--bogus"},
      {"fly one.scn two.scn", "two.scn"},
      {"", "subcommand"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_NE(Run(c.args + " --summary " + summary + " --plot " + plots), 0);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_NE(err.find("ostrel1-sim: "), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FALSE(Exists(summary));
    EXPECT_FALSE(Exists(plots)) << "plot folder left behind";
  }
}

TEST_F(CliTest, ShortRunWritesCompleteOutputs) {
  const std::string summary = dir + "/s.json", traj = dir + "/t.csv", save = dir + "/end.scn";
  ASSERT_EQ(Run("fly --quiet --until 20 --summary " + summary + " --trajectory " + traj + " --save " + save),
            0)
      << err;
  const std::string json = Read(summary);
  EXPECT_NE(json.find("\"outcome\": \"timeout\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"target\": {\"name\": \"Meridian\""), std::string::npos) << json;
  EXPECT_NE(json.find("trunk jettisoned"), std::string::npos) << json;
  const std::string csv = Read(traj);
  EXPECT_EQ(csv.rfind("time_s,altitude_m,latitude_deg,longitude_deg,", 0), 0u);
  // One row a second plus the header, and every step of the last minute
  // (all 20 s here, at the 10x the capsule holds once its mode is on).
  EXPECT_GT(std::count(csv.begin(), csv.end(), '\n'), 20);
  EXPECT_NE(Read(save).find("Ostrel:ostrel1_capsule"), std::string::npos);
  EXPECT_EQ(Listing(), "end.scn\ns.json\nt.csv\n");
}

// Plots are whole PNGs under their final names, or none is: without gnuplot
// the tool warns and still writes everything else; a gnuplot that fails
// fails the run, with its script and data left to look into.
TEST_F(CliTest, PlotsAreCompleteOrTheToolSaysWhyNot) {
  const bool have_gnuplot = std::system("command -v gnuplot >/dev/null 2>&1") == 0;
  const char *const kPlots[] = {"altitude_vs_range", "ground_track", "speed_mach",
                                "deceleration_q",    "bank",         "landing"};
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
      {"gnuplot found", "", 0, true, ""},
      {"no gnuplot on the path", "PATH=/nonexistent", 0, false, "warning: gnuplot is not installed"},
      {"gnuplot fails", "PATH='" + broken + "':/usr/bin:/bin", 1, false,
       "gnuplot failed (exit status 1: line 3: something is wrong)"},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.plots && !have_gnuplot) continue;
    const std::string plots = dir + "/plots_" + std::to_string(++n);
    const std::string summary = plots + ".json";
    ASSERT_EQ(Run("fly --quiet --until 30 --plot " + plots + " --summary " + summary, c.env), c.status)
        << err;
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
      EXPECT_EQ(Exists(plots), c.status != 0) << "empty plot folder left behind";
      EXPECT_EQ(Exists(plots + "/plots.gp"), c.status != 0);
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
  const std::string script = Write("evil.script", "0.5:key:M\n1.0:key:S\n1.5:type:" + evil_base + "\n");
  const std::string summary = dir + "/s.json";
  struct Case {
    const char *name;
    std::string args, folder;
  };
  const Case cases[] = {
      {"plot folder with shell quoting", "", dir + "/p';touch X;'"},
      {"folder with a blank and a quote", "", dir + "/Bob's plots"},
      {"target named to break out of a title", scn + " --script " + script, dir + "/evil"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Run from the test folder, so a relative `touch X` would land here.
    const std::string cmd = "cd '" + dir + "' && " + Sim() + " fly " + c.args + " --quiet --until 40 --plot \"" +
                            c.folder + "\" --summary " + summary + " 2>&1";
    EXPECT_EQ(std::system((cmd + " >/dev/null").c_str()), 0) << cmd;
    EXPECT_FALSE(Exists(dir + "/X"));
    EXPECT_FALSE(Exists(c.folder + "/X"));
    EXPECT_EQ(Read(c.folder + "/ground_track.png").rfind("\x89PNG", 0), 0u);
    // Re-run the script where it lies, after the pictures are gone.
    std::remove((c.folder + "/ground_track.png").c_str());
    EXPECT_EQ(std::system(("cd \"" + c.folder + "\" && gnuplot plots.gp").c_str()), 0);
    EXPECT_EQ(Read(c.folder + "/ground_track.png").rfind("\x89PNG", 0), 0u);
    EXPECT_FALSE(Exists(dir + "/X"));
    EXPECT_FALSE(Exists(c.folder + "/X"));
  }
  EXPECT_NE(Read(summary).find("a'.system"), std::string::npos) << "the target was not flown to";
}

}  // namespace
