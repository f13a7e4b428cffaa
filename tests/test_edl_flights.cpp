// Whole missions flown by both entry guidances through the host's physics:
// a few representative flights of the entry corridor, each held to what its
// mode is expected to give.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/fixture.h"
#include "tools/flight/flight.h"

namespace {

using testing_support::DataDir;

// density_scale: the host's atmosphere thinner or thicker than the capsule's
// nominal model (the capsule only senses it).
// ballast_kg: loaded by the crew before the script's first action.
flight::FlightResult Fly(const std::string &scenario, const std::string &guidance, double density_scale = 1.0,
                         int ballast_kg = 0) {
  flight::FlightOptions o;
  o.data_dir = DataDir();
  o.scenario = scenario;
  if (ballast_kg > 0) {
    o.actions.push_back(flight::ParseAction("0.2:key:W", "test"));
    o.actions.push_back(flight::ParseAction("0.3:type:" + std::to_string(ballast_kg), "test"));
  }
  for (const flight::Action &a : flight::ReadScript(DataDir() + "/Scenarios/default_entry.script"))
    o.actions.push_back(a);
  o.guidance = guidance;
  o.keep_every_sample = false;
  flight::Flight f(o);
  f.world().environment().density_scale = density_scale;
  return f.Run();
}

// The precision mode lands on the target across the corridor, upright,
// slowly and with propellant to spare: shallow entries (where one bank held
// to the end would reach the hand-over too fast for the propellant), thin
// air the capsule only senses, and a heavy capsule (less velocity change
// in the same propellant). The bounds are the mode's goals, not today's
// figures.
TEST(PrecisionFlights, LandSoftOnTheTargetAcrossTheCorridor) {
  struct Case {
    double fpa_deg;
    double max_miss_m;
    double min_propellant_kg;
    double density_scale;
    int ballast_kg;
  };
  const Case cases[] = {
      {-16.0, 100.0, 100.0, 1.0, 0},  // the default mission
      {-17.0, 100.0, 100.0, 1.0, 0},  // steep
      {-15.6, 100.0, 100.0, 1.0, 0},  // shallow
      {-15.6, 1000.0, 100.0, 0.93, 0},
      {-16.0, 1000.0, 20.0, 1.0, 1000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fpa_deg);
    SCOPED_TRACE(c.density_scale);
    SCOPED_TRACE(c.ballast_kg);
    const flight::FlightResult r = Fly(testing_support::DefaultEntryAt(c.fpa_deg), "precision", c.density_scale, c.ballast_kg);
    EXPECT_EQ(r.guidance, "precision");
    EXPECT_EQ(r.outcome, "landed");
    ASSERT_TRUE(r.touchdown.happened);
    EXPECT_LT(r.target.miss_distance, c.max_miss_m);
    EXPECT_LE(r.touchdown.vertical_speed, 2.0);
    EXPECT_LE(r.touchdown.horizontal_speed, 0.5);
    EXPECT_LE(r.touchdown.tilt_deg, 5.0);
    EXPECT_GE(r.propellant_left, c.min_propellant_kg);
  }
}

// Where the target lies beyond a soft landing the capsule still lands soft,
// long or short of it: an entry so shallow that nulling the range would
// need a hand-over faster than the propellant stops (it once ran dry and
// landed at 9.8 m/s, 53 km long), and one so steep that lift up falls
// short.
TEST(PrecisionFlights, LandSoftWhereTheTargetIsOutOfReach) {
  for (double fpa : {-15.0, -17.5}) {
    SCOPED_TRACE(fpa);
    const flight::FlightResult r = Fly(testing_support::DefaultEntryAt(fpa), "precision");
    EXPECT_EQ(r.outcome, "landed");
    ASSERT_TRUE(r.touchdown.happened);
    EXPECT_LE(r.touchdown.vertical_speed, 2.0);
    EXPECT_LE(r.touchdown.horizontal_speed, 0.5);
    EXPECT_LE(r.touchdown.tilt_deg, 5.0);
    EXPECT_GT(r.propellant_left, 0.0);
  }
}

// The classic laws keep their figures: the default mission on them lands
// about 6.2 km past the base, as it always has (its powered landing does not
// steer towards the target). Its scenario selects no mode, so this is also
// what an older scenario flies.
TEST(ClassicFlights, DefaultMissionKeepsItsTouchdown) {
  const flight::FlightResult r = Fly(DataDir() + "/Scenarios/default_entry_classic.scn", "");
  EXPECT_EQ(r.guidance, "classic");
  EXPECT_EQ(r.outcome, "landed");
  EXPECT_NEAR(r.target.miss_distance, 6190.0, 100.0);
  EXPECT_NEAR(r.propellant_left, 139.0, 10.0);
}

// The warnings come on the HUD before the hand-over: a capsule so heavy its
// propellant cannot stop it (its entry gives the range up for the slowest
// hand-over, so the target is out of reach too), an entry so shallow no bank
// reaches the target; on the default mission neither.
TEST(PrecisionFlights, HudWarnsBeforeTheHandOver) {
  struct Case {
    double fpa_deg;
    int ballast_kg;
    bool out_of_reach, cannot_stop;
  };
  const Case cases[] = {{-16.0, 0, false, false}, {-16.0, 3000, true, true}, {-14.5, 0, true, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fpa_deg);
    SCOPED_TRACE(c.ballast_kg);
    flight::FlightOptions o;
    o.data_dir = DataDir();
    o.scenario = testing_support::DefaultEntryAt(c.fpa_deg);
    if (c.ballast_kg > 0) {
      o.actions.push_back(flight::ParseAction("0.2:key:W", "test"));
      o.actions.push_back(flight::ParseAction("0.3:type:" + std::to_string(c.ballast_kg), "test"));
    }
    for (const flight::Action &a : flight::ReadScript(DataDir() + "/Scenarios/default_entry.script"))
      o.actions.push_back(a);
    // Well into the entry, some 40 s before the hand-over.
    o.actions.push_back(flight::ParseAction("250:hud", "test"));
    o.keep_every_sample = false;
    std::string hud;
    o.hud_out = [&hud](const std::string &line) { hud += line + "\n"; };
    flight::Flight f(o);
    f.Run();
    EXPECT_NE(hud.find("L = Guidance: Precision"), std::string::npos) << hud;
    EXPECT_EQ(hud.find("TARGET OUT OF REACH") != std::string::npos, c.out_of_reach) << hud;
    EXPECT_EQ(hud.find("PROPELLANT CANNOT STOP") != std::string::npos, c.cannot_stop) << hud;
  }
}

// The default mission flies the precision mode; its classic twin selects
// nothing and so flies the classic laws.
TEST(DefaultScenarios, SelectTheirModes) {
  auto read = [](const std::string &name) {
    std::ifstream in(DataDir() + "/Scenarios/" + name);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  EXPECT_EQ(flight::GuidanceInScenario(read("default_entry.scn")), "precision");
  EXPECT_EQ(flight::GuidanceInScenario(read("default_entry_classic.scn")), "classic");
}

}  // namespace
