// The tool's output files and the texts that go into them: what kind of
// path is written how, what a failed write leaves behind, and that outside
// text can't break out of the gnuplot script or the JSON.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "sim/units.h"
#include "sim/world/world.h"
#include "tools/flight/flight.h"
#include "tools/flight/output_file.h"
#include "tools/flight/plots.h"
#include "tools/flight/text.h"

namespace {

class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testing::TempDir() + "/outputs_" + std::to_string(getpid()) + "_" +
          testing::UnitTest::GetInstance()->current_test_info()->name();
    std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
  static std::string Read(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string Listing() {
    const std::string out = testing::TempDir() + "/ls_" + std::to_string(getpid());
    std::system(("ls -A '" + dir + "' > '" + out + "'").c_str());
    const std::string text = Read(out);
    std::remove(out.c_str());
    return text;
  }
  // The error text of writing `text` to path, "" when it worked.
  static std::string WriteError(const std::string &path, const std::string &text) {
    try {
      flight::WriteFileAtomically(path, text);
      return "";
    } catch (const flight::FlightError &e) {
      return e.what();
    }
  }
  static std::string CheckError(const std::string &path) {
    try {
      flight::CheckWritable(path);
      return "";
    } catch (const flight::FlightError &e) {
      return e.what();
    }
  }
  std::string dir;
};

TEST_F(OutputFileTest, RegularFilesAreReplacedWholeAndNothingIsLeftBeside) {
  const std::string path = dir + "/out.txt";
  std::ofstream(path) << "old contents";
  std::string big(300000, 'x');  // more than one buffer's worth
  EXPECT_EQ(CheckError(path), "");
  EXPECT_EQ(WriteError(path, big), "");
  EXPECT_EQ(Read(path), big);
  {
    flight::OutputFile abandoned(path);
    abandoned.Write("half of a new file");
  }  // destroyed without a commit: the old file stays, no temporary
  EXPECT_EQ(Read(path), big);
  EXPECT_EQ(Listing(), "out.txt\n");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_NE(st.st_mode & 0044, 0u) << "readable like a normally created file, not mkstemp's 0600";
}

// Devices and FIFOs are written in place (reached here through a link in
// the test folder, so a fault replaces the link, never the device), and
// their write errors fail the write; other special files are refused.
TEST_F(OutputFileTest, SpecialFilesAreWrittenInPlaceOrRefused) {
  const std::string null_link = dir + "/null", full_link = dir + "/full";
  ASSERT_EQ(symlink("/dev/null", null_link.c_str()), 0);
  ASSERT_EQ(symlink("/dev/full", full_link.c_str()), 0);
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string sock = dir + "/sock";
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);

  struct Case {
    std::string path;
    std::string check_error;  // a piece of CheckWritable's error, "" for none
    std::string write_error;  // a piece of the write's error, "" for none
  };
  const Case cases[] = {
      {null_link, "", ""},
      {full_link, "", "No space left on device"},
      {dir, "is a directory", "is a directory"},
      {sock, "not a regular file, character device or FIFO", "not a regular file"},
      {dir + "/no/such/folder/x", "No such file or directory", "No such file or directory"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    const std::string check = CheckError(c.path), write = WriteError(c.path, "some text\n");
    if (c.check_error.empty())
      EXPECT_EQ(check, "");
    else
      EXPECT_NE(check.find(c.check_error), std::string::npos) << check;
    if (c.write_error.empty())
      EXPECT_EQ(write, "");
    else
      EXPECT_NE(write.find(c.write_error), std::string::npos) << write;
    if (!write.empty()) {
      EXPECT_NE(write.find("cannot write '" + c.path + "'"), std::string::npos) << write;
    }
  }
  close(s);
  struct stat st {};
  for (const std::string &link : {null_link, full_link}) {
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << link << " was replaced";
  }

  std::string got;
  std::thread reader([&] { got = Read(fifo); });
  const std::string fifo_error = WriteError(fifo, "through the pipe\n");
  reader.join();
  EXPECT_EQ(fifo_error, "");
  EXPECT_EQ(got, "through the pipe\n");
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(Listing(), "fifo\nfull\nnull\nsock\n") << "a temporary file was left behind";
}

TEST(TextForOutput, InvalidUtf8IsReadAsLatin1AndTerminalsSeeNoControls) {
  struct Case {
    std::string in, utf8, terminal;
  };
  const Case cases[] = {
      {"Meridian", "Meridian", "Meridian"},
      {"M\xFCller 20\xB0", "M\xC3\xBCller 20\xC2\xB0", "M\xC3\xBCller 20\xC2\xB0"},
      {"caf\xC3\xA9", "caf\xC3\xA9", "caf\xC3\xA9"},                  // valid UTF-8 stays
      {"\xE2\x82", "\xC3\xA2\xC2\x82", "\xC3\xA2\\x82"},              // cut sequence; C1 control escaped
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80", "\xC3\xAD\xC2\xA0\\x80"},  // a surrogate is not UTF-8
      {"a\x1b[2Jb\r\n", "a\x1b[2Jb\r\n", "a\\x1B[2Jb\\x0D\\x0A"},
      {"tab\there", "tab\there", "tab\there"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(flight::ToUtf8(c.in), c.utf8);
    EXPECT_EQ(flight::ForTerminal(c.in), c.terminal);
  }
}

// The one outside text the script holds is the target's name: quoted, it
// must come back as one single-quoted token that says the same name.
TEST(GnuplotScript, OutsideTextStaysInsideOneQuotedString) {
  struct Case {
    std::string name, quoted;
  };
  const Case cases[] = {
      {"Meridian", "'Meridian'"},
      {"Bob's pad", "'Bob''s pad'"},
      {"a'.system('touch${IFS}X').'", "'a''.system(''touch${IFS}X'').'''"},
      {"line\nsystem('x')", "'line system(''x'')'"},
      {"end\\", "'end\\'"},
      {"deg\xB0", "'deg\xC2\xB0'"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(flight::GnuplotQuote(c.name), c.quoted);
    flight::PlotSpec spec;
    spec.target.name = c.name;
    spec.end_time = 300;
    const std::string script = flight::GnuplotScript(spec);
    EXPECT_NE(script.find("title " + flight::GnuplotQuote("target " + c.name)), std::string::npos);
    EXPECT_NE(script.find("title " + flight::GnuplotQuote("Ground track towards " + c.name) + "\n"),
              std::string::npos);
    // Every line has balanced single quotes (double quotes are never used).
    std::istringstream lines(script);
    std::string line;
    while (std::getline(lines, line)) {
      EXPECT_EQ(line.find('"'), std::string::npos) << line;
      bool inside = false;
      for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '\'') continue;
        if (inside && i + 1 < line.size() && line[i + 1] == '\'') {
          ++i;
          continue;
        }
        inside = !inside;
      }
      EXPECT_FALSE(inside) << line;
    }
  }
}

// The close-up of where the capsule came down holds the target and the
// touchdown with room around them, however far apart, and stays square
// (equal scales) around the cross-range.
TEST(GnuplotScript, CloseUpHoldsTargetAndTouchdown) {
  struct Case {
    const char *what;
    bool target, touchdown;
    double target_km, touchdown_km, offtrack_km;
  };
  const Case cases[] = {
      {"short of the target", true, true, 1000, 994, 0.2},
      {"beyond it, 6 km", true, true, 1028.7, 1034.9, 0.1},
      {"a long miss", true, true, 1000, 1180, -3},
      {"far off the track", true, true, 1000, 1001, 12},
      {"no touchdown", true, false, 1000, 0, 0},
      {"no target", false, true, 0, 930, 0},
      {"within a kilometre: metres", true, true, 1000, 1000.3, -0.2},
      {"within a metre", true, true, 1028.7, 1028.7001, 0.00005},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    flight::PlotSpec spec;
    if (c.target) spec.target.name = "Meridian";
    spec.end_time = 300;
    spec.touchdown = c.touchdown;
    spec.target_downrange = c.target_km * 1000;
    spec.touchdown_downrange = c.touchdown_km * 1000;
    spec.touchdown_offtrack = c.offtrack_km * 1000;
    spec.miss = std::hypot(spec.touchdown_downrange - spec.target_downrange, spec.touchdown_offtrack);
    const std::string script = flight::GnuplotScript(spec);
    if (c.target && c.touchdown && spec.miss < 1000) {
      // In metres from the target, the touchdown well inside.
      const size_t at = script.find("The last metres to Meridian");
      ASSERT_NE(at, std::string::npos);
      double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
      ASSERT_EQ(std::sscanf(script.c_str() + script.find("set xrange [", at), "set xrange [%lf:%lf]", &x0, &x1), 2);
      ASSERT_EQ(std::sscanf(script.c_str() + script.find("set yrange [", at), "set yrange [%lf:%lf]", &y0, &y1), 2);
      const double along = spec.touchdown_downrange - spec.target_downrange;
      EXPECT_TRUE(x0 < along && along < x1 && y0 < spec.touchdown_offtrack && spec.touchdown_offtrack < y1)
          << x0 << ":" << x1 << " " << y0 << ":" << y1;
      EXPECT_LE(x1 - x0, std::max(40.0, 6 * spec.miss) * (1 + 1e-5));
      EXPECT_NE(script.find("m from the target"), std::string::npos);
      continue;
    }
    const size_t at = script.find("Where it came down");
    ASSERT_NE(at, std::string::npos);
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    ASSERT_EQ(std::sscanf(script.c_str() + script.find("set xrange [", at), "set xrange [%lf:%lf]", &x0, &x1), 2);
    ASSERT_EQ(std::sscanf(script.c_str() + script.find("set yrange [", at), "set yrange [%lf:%lf]", &y0, &y1), 2);
    EXPECT_GE(x1 - x0, 20 - 1e-9);
    if (c.target) {
      EXPECT_TRUE(x0 + 5 <= c.target_km && c.target_km <= x1 - 5) << x0 << ":" << x1;
    }
    if (c.touchdown) {
      EXPECT_TRUE(x0 + 5 <= c.touchdown_km && c.touchdown_km <= x1 - 5) << x0 << ":" << x1;
      EXPECT_TRUE(y0 < c.offtrack_km && c.offtrack_km < y1) << y0 << ":" << y1;
    }
    EXPECT_DOUBLE_EQ(y0, -y1);
  }
}

}  // namespace

namespace {

flight::Sample At(double t) {
  flight::Sample s{};
  s.time = t;
  return s;
}

std::vector<double> KeptTimes(const flight::Trajectory &tr) {
  std::vector<double> out;
  tr.ForEach([&](const flight::Sample &s) { out.push_back(s.time); });
  return out;
}

// One sample a second and every step of the last minute, however many go
// through: memory holds a bounded number, the rest come back from the
// temporary file in order.
TEST(Trajectory, KeepsOneASecondAndTheLastMinuteWithinBoundedMemory) {
  flight::Trajectory tr(1.0, 60.0, /*memory_samples=*/100, /*recent_max=*/10000);
  const double dt = 0.25;
  const int steps = 40000;  // 10,000 s
  size_t most_held = 0;
  for (int i = 0; i <= steps; ++i) {
    tr.Add(At(i * dt));
    most_held = std::max(most_held, tr.held_in_memory());
  }
  EXPECT_LE(most_held, 100u + 60 / dt + 2);
  const std::vector<double> t = KeptTimes(tr);
  const double end = steps * dt;
  ASSERT_EQ(t.size(), tr.size());
  for (size_t i = 1; i < t.size(); ++i) {
    ASSERT_LT(t[i - 1], t[i]) << "out of order at " << i;
    if (t[i] < end - 60 - 1e-9) {
      ASSERT_NEAR(t[i] - t[i - 1], 1.0, 1e-9) << "at " << t[i];
    } else if (t[i - 1] >= end - 60 - 1e-9) {
      ASSERT_NEAR(t[i] - t[i - 1], dt, 1e-9) << "the tail keeps every step, at " << t[i];
    }
  }
  EXPECT_EQ(t.front(), 0.0);
  EXPECT_EQ(t.back(), end);
}

// Past 2^53 s adding a second changes nothing; the grid must still move on
// (it used to step there forever).
TEST(Trajectory, TimesBeyondTwoToThe53StillFinish) {
  flight::Trajectory tr(1.0, 60.0, 16, 16);
  for (int i = 0; i < 200; ++i) tr.Add(At(1e16 + i * 1e10));
  for (int i = 0; i < 200; ++i) tr.Add(At(1e300 * (1 + i * 1e-10)));
  EXPECT_EQ(KeptTimes(tr).size(), 400u);
}

// The great circle between two places anywhere on the planet, against
// distances known in closed form (a fault that took one latitude's cosine
// for both shows away from the equator only).
TEST(SurfaceDistance, GreatCircleAnywhereOnThePlanet) {
  const double r = sim::PlanetConstants::kRadius, deg = sim::kPi / 180;
  struct Case {
    double lat1, lon1, lat2, lon2, expected;  // deg, m
  };
  const Case cases[] = {
      {0, 0, 60, 90, r * sim::kPi / 2},     // a quarter circle from the equator
      {60, 0, 60, 180, r * sim::kPi / 3},   // over the pole
      {-30, 10, 45, 10, r * 75 * deg},      // along a meridian
      {45, 0, -45, 180, r * sim::kPi},      // antipodes
      {70, 20, 70, 20, 0},
  };
  for (const Case &c : cases)
    EXPECT_NEAR(flight::SurfaceDistance(c.lat1 * deg, c.lon1 * deg, c.lat2 * deg, c.lon2 * deg), c.expected, 1e-6 * r)
        << c.lat1 << " " << c.lon1 << " -> " << c.lat2 << " " << c.lon2;
}

}  // namespace
