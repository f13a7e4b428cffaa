// Whole flights through the host's physics: the default entry, powered
// descents handed over at 2,500 m, the attitude hold, and a mid-flight save
// flown on from its reload.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "sim/physics/integrator.h"
#include "sim/units.h"
#include "tests/support/fixture.h"
#include "tools/flight/flight.h"

namespace {

using testing_support::DataDir;
using testing_support::HorizonAttitude;

using sim::kPi;
constexpr double kDeg = sim::kRadPerDeg;

flight::FlightOptions DefaultMission() {
  flight::FlightOptions o;
  o.data_dir = DataDir();
  o.scenario = DataDir() + "/Scenarios/default_entry.scn";
  o.actions = flight::ReadScript(DataDir() + "/Scenarios/default_entry.script");
  return o;
}

bool HasEvent(const flight::FlightResult &r, const std::string &text) {
  for (const flight::Event &e : r.events)
    if (e.text.find(text) != std::string::npos) return true;
  return false;
}

std::string TempPath(const std::string &name) {
  return testing::TempDir() + "/" + std::to_string(getpid()) + "_" + name;
}

TEST(DefaultMission, LandsNearTheTargetWithTheMissionEvents) {
  flight::Flight f(DefaultMission());
  const flight::FlightResult &r = f.Run();
  EXPECT_EQ(r.outcome, "landed");
  for (const char *e : {"nose cone jettisoned", "trunk jettisoned", "landing burn start", "touchdown"})
    EXPECT_TRUE(HasEvent(r, e)) << e;
  ASSERT_TRUE(r.touchdown.happened);
  EXPECT_EQ(r.target.name, "Meridian");
  // The entry starts over 1,000 km out; an unguided capsule lands hundreds
  // of km off. The guidance must bring it to within a few km.
  EXPECT_LT(r.target.miss_distance, 10000.0);
  EXPECT_GT(r.propellant_used, 0);
  EXPECT_GT(r.propellant_left, 0);
  EXPECT_NEAR(r.propellant_used + r.propellant_left, 1490.0, 1e-6);
}

// A capsule handed to the powered landing at 2,500 m, heat shield gone and
// its axis against the airflow, the automatic mode already in its landing
// phase. Flown at 10x, the rate the mode holds the host to.
class DescentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world.reset();  // one world at a time
    world = testing_support::MakeWorld(true);
    rec = world->CreateVessel("Ostrel", "ostrel1_capsule", testing_support::FlyingStatus(*world, 2500.0));
    cap = testing_support::Capsule(rec);
    cap->JettisonNoseCone();
    cap->JettisonTrunk();
    world->StepBy(1.0 / 60);  // let the separations settle the mass
  }
  // Ground velocity (east, up, north) and an attitude error of the axis off
  // the anti-airflow direction, tilted towards north.
  void Start(double alt, const VECTOR3 &vel, double error_rad) {
    const VECTOR3 against = unit(-vel);
    const double heading = std::atan2(against.x, against.z);
    const double pitch = std::asin(std::fmin(1.0, std::fmax(-1.0, against.y))) - error_rad;
    world->PlaceVessel(rec, 0, 0, alt, vel, HorizonAttitude(heading, pitch));
    rec->omega_V = {0, 0, 0};
    cap->edl_state = 3;
    world->set_time_acceleration(10);
  }
  // Angle between the capsule's +z and the direction against its airspeed.
  double AxisError() const {
    const VECTOR3 air = tmul(rec->rot_VG, rec->vel_G - world->AtmosphereVelocity(rec->pos_G));
    return std::acos(std::fmax(-1.0, std::fmin(1.0, -unit(air).z)));
  }
  double Height() const { return length(rec->pos_G - world->planet().pos) - world->planet().radius; }

  std::unique_ptr<sim::World> world;
  sim::Vessel *rec = nullptr;
  ostrel1_capsule *cap = nullptr;
};

// Straight down the landing law stops the capsule on its engines (about
// 2 m/s, upright). From a slanted hand-over it comes down hard, and the law
// is the reason, not the host: the burn starts at 90 % of full thrust, so the
// collective follows the constant-deceleration stop exactly, 27-29 m/s^2 all
// the way to the 0.75 m stop height. Below 300 m the axis points against the
// airflow, which under that deceleration turns towards the vertical only
// slowly (still 15 deg off it at 5 m from 200 m/s at 30 deg, 20 deg from
// 150 m/s at 45 deg), and the axis trails it by 3-5 deg. The upright target
// below 5 m leaves about half a second, in which the engine differential
// rights it by only about 4 deg. So the capsule meets the ground 14-21 deg
// tilted on its 3 m leg (the roll the entry leaves puts that leg on the low
// side) while its origin is still 1.2-1.5 m up, at the speed the stop has
// there: 5-6 m/s. A hard landing, but no crash.
TEST_F(DescentTest, TouchesDownFromHandOverStates) {
  struct Case {
    const char *name;
    VECTOR3 vel;  // east, up, north, m/s
    double max_speed, max_tilt_deg;
  };
  const Case cases[] = {
      {"straight down at 150 m/s", {0, -150, 0}, 3.0, 15},
      {"200 m/s at 30 deg from vertical",
       {200 * std::sin(30 * kDeg), -200 * std::cos(30 * kDeg), 0},
       10.0,
       30},
      {"150 m/s at 45 deg from vertical, heading north",
       {0, -150 * std::cos(45 * kDeg), 150 * std::sin(45 * kDeg)},
       10.0,
       30},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Start(2450.0, c.vel, 0.0);
    for (int i = 0; i < 20000 && !rec->touched_down; ++i) world->Step();
    ASSERT_TRUE(rec->touched_down);
    for (int i = 0; i < 3; ++i) world->Step();  // the module sees itself down
    const double speed = std::hypot(rec->touchdown_vertical_speed, rec->touchdown_horizontal_speed);
    EXPECT_LE(speed, c.max_speed) << "down " << rec->touchdown_vertical_speed << " across "
                                  << rec->touchdown_horizontal_speed;
    EXPECT_LE(rec->touchdown_tilt, c.max_tilt_deg * kDeg);
    EXPECT_EQ(cap->edl_state, 0);
    EXPECT_EQ(cap->GetThrusterGroupLevel(THGROUP_MAIN), 0.0);
    EXPECT_GT(cap->GetPropellantMass(cap->propellant_tank), 0);
  }
}

// Straight down at 200 m/s the constant-deceleration stop arrives at the
// stop height with a few m/s left, and what the last steps do depends on
// where they fall. A climbing capsule must get no collective and stay
// upright, or the stop turns into a climb, the propellant runs out and the
// capsule falls back. The outcome must not depend on the start height.
TEST_F(DescentTest, StraightDownLandsWhereverTheStepsFall) {
  const double speeds[] = {100, 150, 200, 250};
  const double starts[] = {2380, 2390, 2395, 2400, 2405, 2410, 2420, 2435, 2450};
  for (double speed : speeds) {
    for (double start : starts) {
      SCOPED_TRACE(testing::Message() << speed << " m/s from " << start << " m");
      SetUp();
      Start(start, {0, -speed, 0}, 0.0);
      double peak_climb = 0;
      for (int i = 0; i < 20000 && !rec->touched_down; ++i) {
        world->Step();
        VECTOR3 air;
        cap->GetHorizonAirspeedVector(air);
        peak_climb = std::fmax(peak_climb, air.y);
      }
      ASSERT_TRUE(rec->touched_down);
      EXPECT_LE(rec->touchdown_vertical_speed, 3.0);
      EXPECT_LE(rec->touchdown_tilt, 5 * kDeg);
      // At most the one step that overshoots the stop, never a climb.
      EXPECT_LT(peak_climb, 5.0);
      EXPECT_GT(cap->GetPropellantMass(cap->propellant_tank), 0);
    }
  }
}

// Coasting before the landing burn, the pitch/yaw hold turns the axis onto
// the anti-airflow direction: a 20 deg error must come below 1 deg and
// stay there, without the rates running away.
TEST_F(DescentTest, AttitudeHoldRemovesATwentyDegreeError) {
  Start(2450.0, {0, -60, 0}, 20 * kDeg);
  ASSERT_NEAR(AxisError(), 20 * kDeg, 0.5 * kDeg);  // the disturbance is there
  double worst_rate = 0, worst_error = 0;
  double settled_at = -1;
  const double t0 = world->sim_time();
  while (world->sim_time() - t0 < 25.0 && Height() > 300) {
    world->Step();
    worst_rate = std::fmax(worst_rate, length(rec->omega_V));
    worst_error = std::fmax(worst_error, AxisError());
    if (settled_at < 0 && AxisError() < 1 * kDeg) settled_at = world->sim_time() - t0;
  }
  ASSERT_GE(settled_at, 0) << "error still " << AxisError() / kDeg << " deg";
  EXPECT_LT(AxisError(), 1 * kDeg);
  EXPECT_LT(worst_error, 22 * kDeg);
  EXPECT_LT(worst_rate, 30 * kDeg);
  EXPECT_EQ(cap->landing_burn_active, 0);  // still the coast phase: the hold, not the engines
}

// Saved mid-entry and loaded into a fresh host, the flight goes on to the
// same touchdown (the guidance's predictor memory is not part of a save, so
// the tolerance allows for it to rebuild).
TEST(SavedFlight, ReloadFliesOnToTheSameTouchdown) {
  const std::string save = TempPath("mid_entry.scn");
  flight::FlightOptions o = DefaultMission();
  o.actions.push_back(flight::ParseAction("150:save:" + save, "test"));
  double lat1, lon1, t1;
  {
    flight::Flight f(o);
    const flight::FlightResult &r = f.Run();
    ASSERT_TRUE(r.touchdown.happened);
    lat1 = r.touchdown.latitude_deg;
    lon1 = r.touchdown.longitude_deg;
    t1 = r.touchdown.time;
  }
  flight::FlightOptions again;
  again.data_dir = DataDir();
  again.scenario = save;
  flight::Flight f(again);
  const flight::FlightResult &r = f.Run();
  std::remove(save.c_str());
  ASSERT_TRUE(r.touchdown.happened);
  EXPECT_EQ(r.target.name, "Meridian");
  const double d = flight::SurfaceDistance(lat1 * kDeg, lon1 * kDeg, r.touchdown.latitude_deg * kDeg,
                                           r.touchdown.longitude_deg * kDeg);
  EXPECT_LT(d, 300.0) << "reloaded flight came down " << d << " m from the original";
  EXPECT_NEAR(r.touchdown.time + 150.0, t1, 3.0);
  EXPECT_EQ(r.outcome, "landed");
}

// What the capsule refuses (values of its scenario lines, a target entry)
// reaches the flight through its telemetry: each refusal becomes one
// warning, at the time it was read, and a refused target is listed too.
TEST(Refusals, ReachTheFlightAsWarningsOnce) {
  std::stringstream text;
  text << std::ifstream(DataDir() + "/Scenarios/default_entry.scn").rdbuf();
  std::string scn = text.str();
  scn.replace(scn.find("  GUID 1\n"), 9, "  GUID 7\n  PYLD 0 0 0 0 0 0.0010 0 7000 0.0 0.0\n");
  const std::string path = TempPath("refusing.scn");
  std::ofstream(path) << scn;
  flight::FlightOptions o;
  o.data_dir = DataDir();
  o.scenario = path;
  o.until = 2;
  o.actions = {flight::ParseAction("0.5:key:S", "test"), flight::ParseAction("1:type:Nowhere at all", "script line 9")};
  flight::Flight f(o);
  const flight::FlightResult &r = f.Run();
  std::remove(path.c_str());

  const std::string expected[] = {
      "vessel 'Ostrel': the capsule refused value 1 of its scenario line: GUID 7",
      "vessel 'Ostrel': the capsule refused value 8 of its scenario line: PYLD 7000",
      "the capsule refused the landing target 'Nowhere at all' (script line 9) (its bases: Meridian)",
  };
  std::vector<std::string> refusals;
  for (const flight::Event &w : r.warnings)
    if (w.text.find("refused") != std::string::npos) refusals.push_back(w.text);
  EXPECT_EQ(refusals, std::vector<std::string>(std::begin(expected), std::end(expected)));
  ASSERT_EQ(r.refused_targets.size(), 1u);
  EXPECT_EQ(r.refused_targets[0].name, "Nowhere at all");
  EXPECT_NEAR(r.refused_targets[0].time, 1.0, 0.05);
}

}  // namespace

namespace {

// The outcome rules at and around their limits.
TEST(Outcome, FollowsTheSpeedAndTiltLimits) {
  struct Case {
    bool happened;
    double down, across, tilt_deg;
    const char *outcome;
  };
  const Case cases[] = {
      {false, 0, 0, 0, "timeout"},          {true, 2, 0, 10, "landed"},       {true, 2, 0, 20, "hard_landing"},
      {true, 3.0, 0, 0, "landed"},          {true, 1.8, 2.4, 0, "landed"},     // 3.0 m/s all told
      {true, 2.0, 2.4, 0, "hard_landing"},  {true, 7, 0, 0, "hard_landing"},  {true, 10.0, 0, 0, "hard_landing"},
      {true, 6, 8, 0, "hard_landing"},      {true, 10.5, 0, 0, "crashed"},     {true, 2, 0, 15, "landed"},
  };
  for (const Case &c : cases) {
    flight::Touchdown td;
    td.happened = c.happened;
    td.vertical_speed = c.down;
    td.horizontal_speed = c.across;
    td.tilt_deg = c.tilt_deg;
    EXPECT_EQ(flight::OutcomeOf(td), c.outcome) << c.down << " down, " << c.across << " across, " << c.tilt_deg;
  }
}

// A coast above the atmosphere feels no force but gravity, which the
// deceleration leaves out: about 0 g throughout, where gravity alone would
// read about 0.3 g.
TEST(Deceleration, ReadsZeroInAVacuumCoast) {
  const std::string scn = TempPath("coast.scn");
  {
    std::FILE *f = std::fopen(scn.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("BEGIN_ENVIRONMENT\n  PLANET Mars\nEND_ENVIRONMENT\nBEGIN_SHIPS\nOstrel:ostrel1_capsule\n"
               "  STATUS Flying Mars\n  ENTRY 400000 0 0 3100 90 0\nEND\nEND_SHIPS\n",
               f);
    std::fclose(f);
  }
  flight::FlightOptions o;
  o.data_dir = DataDir();
  o.scenario = scn;
  o.until = 120;
  flight::Flight fl(o);
  const flight::FlightResult &r = fl.Run();
  std::remove(scn.c_str());
  ASSERT_GT(r.samples.size(), 100u);
  for (const flight::Sample &s : r.samples) ASSERT_LT(s.decel_g, 1e-6) << "at " << s.time;
  EXPECT_LT(r.peak_decel_g, 1e-6);
}

// A flight whose outputs keep no samples (the tool's `--quiet` with only a
// summary, or none) keeps none: nothing held, nothing spilled to a
// temporary file, however long it flies; and its summary is the one a flight
// that keeps every sample gives.
TEST(Recording, AFlightNobodyAsksSamplesOfKeepsNoneAndSumsUpTheSame) {
  flight::FlightOptions full = DefaultMission();
  flight::FlightOptions bare = DefaultMission();
  bare.keep_every_sample = false;
  bare.keep_trajectory = false;
  // One after the other: the module's values are shared by every capsule
  // of a process.
  flight::FlightResult ra, rb;
  {
    flight::Flight a(full);
    ra = a.Run();
    ASSERT_GT(a.trajectory().size(), 100u);
  }
  {
    flight::Flight b(bare);
    rb = b.Run();
    EXPECT_EQ(b.trajectory().size(), 0u);
  }
  EXPECT_TRUE(rb.samples.empty());
  EXPECT_EQ(rb.steps, ra.steps);
  EXPECT_EQ(rb.peak_decel_g, ra.peak_decel_g);
  EXPECT_EQ(rb.peak_decel_time, ra.peak_decel_time);
  EXPECT_EQ(rb.peak_dyn_pressure, ra.peak_dyn_pressure);
  EXPECT_EQ(rb.target.miss_distance, ra.target.miss_distance);
  EXPECT_EQ(rb.propellant_left, ra.propellant_left);
  ASSERT_EQ(rb.events.size(), ra.events.size());
  for (size_t i = 0; i < ra.events.size(); ++i) {
    EXPECT_EQ(rb.events[i].text, ra.events[i].text);
    EXPECT_EQ(rb.events[i].time, ra.events[i].time);
  }
}

// Whatever the time acceleration, the flight ends on its limit, not a step
// past it.
TEST(TimeLimit, NoStepRunsPastIt) {
  for (const double warp : {1.0, 1e4, 1e12}) {
    SCOPED_TRACE(warp);
    flight::FlightOptions o = DefaultMission();
    o.actions = {flight::ParseAction("0:warp:" + std::to_string(warp), "test")};
    o.until = 30;
    flight::Flight f(o);
    const flight::FlightResult &r = f.Run();
    EXPECT_NEAR(r.sim_time, 30.0, 1e-9);
  }
}

// The trajectory's columns over a whole flight: finite where defined, in
// range, the attitude quaternion normalised, the heat rate peaking near the
// peak dynamic pressure and its load growing only.
TEST(TrajectoryColumns, HoldSoundValuesOverTheDefaultMission) {
  flight::Flight f(DefaultMission());
  const flight::FlightResult &r = f.Run();
  ASSERT_EQ(r.outcome, "landed");
  double peak_heat = 0, peak_heat_time = 0, peak_q = 0, peak_q_time = 0, prev_load = 0;
  size_t rows = 0, commanded = 0;
  bool bank_in_landing = false;
  f.trajectory().ForEach([&](const flight::Sample &s) {
    ++rows;
    for (double v : {s.time, s.altitude, s.mass, s.heat_rate, s.heat_load, s.downrange, s.offtrack, s.range})
      ASSERT_TRUE(std::isfinite(v)) << "at " << s.time;
    const double n = s.q[0] * s.q[0] + s.q[1] * s.q[1] + s.q[2] * s.q[2] + s.q[3] * s.q[3];
    ASSERT_NEAR(n, 1.0, 1e-9) << "at " << s.time;
    ASSERT_GE(s.q[0], 0.0);
    if (std::isfinite(s.flight_path_deg)) {
      ASSERT_LE(std::fabs(s.flight_path_deg), 90.0);
    }
    ASSERT_GE(s.heat_load, prev_load);
    prev_load = s.heat_load;
    ASSERT_GT(s.mass, 3000.0);
    ASSERT_LT(s.mass, 10000.0);
    if (s.heat_rate > peak_heat) peak_heat = s.heat_rate, peak_heat_time = s.time;
    if (s.dyn_pressure > peak_q) peak_q = s.dyn_pressure, peak_q_time = s.time;
    if (s.phase == flight::FlightPhase::kGuidedEntry) {
      ASSERT_TRUE(std::isfinite(s.bank_command_deg));
      ASSERT_LE(std::fabs(s.bank_command_deg), 180.0);
      ++commanded;
    }
    if (s.phase == flight::FlightPhase::kLandingBurn && std::isfinite(s.bank_deg)) bank_in_landing = true;
  });
  EXPECT_GT(rows, 250u);
  EXPECT_GT(commanded, 200u);
  EXPECT_FALSE(bank_in_landing) << "no bank is drawn along the airflow";
  // The heat rate goes with rho^0.5 v^3, q with rho v^2: it peaks a little
  // before (higher, faster) the dynamic pressure does.
  EXPECT_GT(peak_heat, 1e5);
  EXPECT_LT(peak_heat_time, peak_q_time);
  EXPECT_GT(peak_heat_time, peak_q_time - 30);
  // The first row's heading and flight-path angle are those of the entry state.
  bool first = true;
  f.trajectory().ForEach([&](const flight::Sample &s) {
    if (!first) return;
    first = false;
    EXPECT_NEAR(s.flight_path_deg, -16.0, 0.01);
    EXPECT_NEAR(std::fmod(s.track_heading / kDeg + 360.0, 360.0), 90.0, 0.01);
  });
}

// The cross range at the last rows (at rest on the ground) stays where the
// descent left it instead of jumping with a heading of noise.
TEST(TrajectoryColumns, CrossRangeDoesNotJumpAtRest) {
  flight::Flight f(DefaultMission());
  f.Run();
  std::vector<double> cross;
  f.trajectory().ForEach([&](const flight::Sample &s) { cross.push_back(s.cross_range); });
  ASSERT_GT(cross.size(), 10u);
  for (size_t i = cross.size() - 10; i < cross.size(); ++i)
    EXPECT_NEAR(cross[i], cross[i - 1], 50.0) << "row " << i << " of " << cross.size();
}

}  // namespace
