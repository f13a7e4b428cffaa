// A flight on navigation with error writes that error beside the truth: two
// trajectory columns and two summary figures. A flight on the truth writes
// the files it always wrote, whatever seed or zero-valued world keys it is
// given.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/tool_under_test.h"

namespace {

using Json = nlohmann::json;

using testing_support::Read;

std::vector<std::string> Split(const std::string &line) {
  std::vector<std::string> fields;
  std::stringstream s(line);
  std::string f;
  while (std::getline(s, f, ',')) fields.push_back(f);
  return fields;
}

class NavigationOutputsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testing::TempDir() + "/navout_" + std::to_string(getpid()) + "_" +
          testing::UnitTest::GetInstance()->current_test_info()->name();
    std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
  // Flies the default mission with `args`; its trajectory and summary are
  // NAME.csv and NAME.json in the folder.
  void Fly(const std::string &name, const std::string &args) {
    const std::string cmd = testing_support::Sim() + " fly --quiet --guidance precision --trajectory '" + dir + "/" +
                            name + ".csv' --summary '" + dir + "/" + name + ".json' " + args + " 2>'" + dir +
                            "/err' </dev/null";
    const int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << Read(dir + "/err");
  }
  std::string Csv(const std::string &name) { return Read(dir + "/" + name + ".csv"); }
  Json Summary(const std::string &name) {
    Json j = Json::parse(Read(dir + "/" + name + ".json"), nullptr, false);
    j.erase("wall_time_s");  // the one figure that differs from run to run
    return j;
  }
  std::string dir;
};

TEST_F(NavigationOutputsTest, ANavigatedFlightWritesItsErrorInTheTrajectoryAndTheSummary) {
  Fly("nav", "--seed 7 --set nav_position_sigma_m=600 --set nav_accel_bias_ug=30 --set nav_fix_altitude_m=4500 "
             "--set nav_fix_sigma_m=30");
  std::istringstream csv(Csv("nav"));
  std::string line;
  std::getline(csv, line);
  const std::vector<std::string> header = Split(line);
  ASSERT_GE(header.size(), 3u);
  EXPECT_EQ(header[header.size() - 2], "nav_error_horizontal_m");
  EXPECT_EQ(header.back(), "nav_error_vertical_m");
  const size_t altitude = std::find(header.begin(), header.end(), "altitude_m") - header.begin();
  ASSERT_LT(altitude, header.size());
  double first = -1, above_fix = -1, below_fix = -1, last = -1, last_vertical = 0;
  while (std::getline(csv, line)) {
    const std::vector<std::string> f = Split(line);
    ASSERT_EQ(f.size(), header.size()) << line;
    const double h = std::stod(f[altitude]), horizontal = std::stod(f[f.size() - 2]);
    if (first < 0) first = horizontal;
    if (h > 4500) above_fix = horizontal;
    if (h <= 4500 && below_fix < 0) below_fix = horizontal;
    last = horizontal;
    last_vertical = std::stod(f.back());
  }
  // The start's error is a draw of 600 m per axis; the fix puts it at tens.
  EXPECT_GT(first, 50.0);
  EXPECT_GT(std::fabs(above_fix - below_fix), 50.0);
  EXPECT_LT(below_fix, 200.0);
  // On the ground the radar altimeter reads the true height (within 0.5 % of nothing).
  EXPECT_NEAR(last_vertical, 0.0, 0.1);
  const Json s = Summary("nav");
  ASSERT_TRUE(s["navigation_error_at_handover_m"].is_number()) << s.dump(1);
  ASSERT_TRUE(s["navigation_error_at_touchdown_m"].is_number());
  EXPECT_NEAR(s["navigation_error_at_touchdown_m"].get<double>(), last, 1.0);
}

// Neither a seed nor world keys at their neutral values change a flight on
// the truth: the same files, with no navigation columns or figures.
TEST_F(NavigationOutputsTest, AFlightOnTheTruthWritesTheSameFilesWhateverItsSeed) {
  Fly("plain", "");
  const std::string plain = Csv("plain");
  EXPECT_EQ(plain.find("nav_error"), std::string::npos);
  const Json summary = Summary("plain");
  EXPECT_FALSE(summary.contains("navigation_error_at_touchdown_m"));
  EXPECT_FALSE(summary.contains("navigation_error_at_handover_m"));
  const char *variants[] = {
      "--seed 12345",
      "--seed 3 --set density_wave_sigma=0 --set wind_turbulence_mps=0 --set wind_speed_mps=0",
  };
  for (const char *args : variants) {
    SCOPED_TRACE(args);
    Fly("variant", args);
    EXPECT_TRUE(Csv("variant") == plain);
    EXPECT_EQ(Summary("variant"), summary);
  }
}

}  // namespace
