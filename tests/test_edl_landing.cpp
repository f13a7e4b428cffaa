// Powered landing: the lean of the thrust axis, the burn start and the
// collective, the engine mixing, touchdown and roll damping, as the host
// sees the engine and group levels.
#include <cmath>

#include "tests/test_edl_fixture.h"

namespace {

using edl_testing::EdlTest;
using edl_testing::kDeg;
using edl_testing::kPi;
using testing_support::HorizonAttitude;

const double kFullAxialThrust = 4 * 49497.0;  // N
const double kTorqueConstant = 139192.2;      // N m
// Heights are known to the host's position resolution (about 3e-5 m this
// far from the sun), so levels that follow from them carry that error.
const double kLevelTol = 1e-6;

class LandingTest : public EdlTest {
 protected:
  void SetUp() override {
    EdlTest::SetUp();
    cap->edl_state = 3;
    cap->sim_dt = 0.1;
  }

  // Upright capsule falling straight down at vz (< 0) at the height where
  // the stop at 0.75 m needs the share n of the full axial thrust.
  void AtThrustDemand(double n, double vz) {
    double h = 100;
    for (int i = 0; i < 3; ++i) {  // the weight changes a little with the height
      At(h, {0, vz, 0});
      const double decel = (n * kFullAxialThrust - Weight()) / cap->GetMass();
      h = 0.75 + vz * vz / (2 * decel);
    }
    At(h, {0, vz, 0});
  }

  // Angle of the thrust axis the landing wants from the upward vertical.
  double TargetTilt() const { return std::acos(InHorizon(cap->attitude_target).y); }

  double Inertia() const { return 1.9 * cap->GetMass(); }
};

TEST_F(LandingTest, ThrustAxisLeansAgainstTheHorizontalMotionWhileBurning) {
  struct Case {
    const char *what;
    double alt, descent_deg, level;
    double tilt_deg;  // expected, from the upward vertical
  } cases[] = {
      {"engines off: no lean", 1000, 60, 0, 60},
      {"half throttle: a quarter more", 1000, 60, 0.5, 75},
      {"90 %: a tenth more", 1000, 60, 0.9, 66},
      {"full throttle: no lean", 1000, 60, 1, 60},
      {"80 deg: limited to horizontal", 1000, 80, 0.5, 90},
      {"straight down: nothing to lean against", 1000, 0, 0.5, 0},
      {"below 300 m the lean is not used", 200, 60, 0.5, 60},
      {"just above 300 m it is", 310, 60, 0.5, 75},
      {"just below 300 m it is not", 290, 60, 0.5, 60},
      {"just above 5 m: against the airspeed", 5.5, 60, 0.5, 60},
      {"below 5 m straight up", 3, 60, 0.5, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const double mu = c.descent_deg * kDeg;
    At(c.alt, {0, -30 * std::cos(mu), 30 * std::sin(mu)});
    SetEngines(c.level);
    cap->landing_burn_active = 0;
    cap->PoweredLanding();
    EXPECT_NEAR(TargetTilt(), c.tilt_deg * kDeg, 1e-9);
    const VECTOR3 d = InHorizon(cap->attitude_target);
    EXPECT_NEAR(d.x, 0.0, 1e-9);
    if (c.tilt_deg > 0) {
      EXPECT_LT(d.z, 0.0);  // against the northward motion
    }
  }
}

TEST_F(LandingTest, BurnStartsOnceTheStopNeedsNinetyPercentOfTheThrust) {
  struct Case {
    double demand;
    int burn;
    double level;  // all four engines
  } cases[] = {
      {0.5, 0, 0}, {0.85, 0, 0}, {0.95, 1, 0.95}, {1.05, 1, 1}, {1.6, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.demand);
    AtThrustDemand(c.demand, -60);
    SetEngines(0);
    cap->landing_burn_active = 0;
    cap->PoweredLanding();
    EXPECT_EQ(cap->landing_burn_active, c.burn);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(Engine(i), c.level, kLevelTol) << "engine " << i;
    EXPECT_EQ(cap->edl_state, 3);
  }
}

TEST_F(LandingTest, WorkedStopOfAnEightTonneCapsule) {
  // 8000 kg falling at 60 m/s: at 100.75 m the stop needs about 88 % of the
  // thrust, at 50.75 m about 160 %.
  struct Case {
    double alt;
    int burn;
    double level;
  } cases[] = {{100.75, 0, 0}, {50.75, 1, 1}};
  for (const Case &c : cases) {
    At(c.alt, {0, -60, 0});
    SetMass(8000);
    ASSERT_NEAR(cap->GetMass(), 8000, 1e-6);
    SetEngines(0);
    cap->landing_burn_active = 0;
    cap->PoweredLanding();
    EXPECT_EQ(cap->landing_burn_active, c.burn) << c.alt;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Engine(i), c.level) << c.alt;
  }
}

TEST_F(LandingTest, RunningBurnFollowsTheCollectiveBelowFullThrust) {
  AtThrustDemand(0.4, -20);
  SetEngines(0.5);
  cap->landing_burn_active = 1;
  cap->PoweredLanding();
  EXPECT_EQ(cap->landing_burn_active, 1);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(Engine(i), 0.4, kLevelTol);
}

TEST_F(LandingTest, EngineMixing) {
  struct Case {
    const char *what;
    double collective, y, x;  // pitch and yaw differentials
    double e[4];
  } cases[] = {
      {"no error", 0.6, 0, 0, {0.6, 0.6, 0.6, 0.6}},
      // The first shift is applied twice: 1.0 and 0.0 less another 0.25.
      {"pitch at 75 %", 0.75, 0.5, 0, {0.75, 0, 0.75, 0}},
      {"yaw adds on the +x engines", 0.5, 0, 0.2, {0.7, 0.7, 0.3, 0.3}},
      {"yaw over full level shifts all down", 0.9, 0, 0.3, {1.0, 1.0, 0.4, 0.4}},
      {"negative pitch differential", 0.5, -0.2, 0, {0.3, 0.7, 0.3, 0.7}},
      // The +y pair below zero lifts every engine, and again in the second shift.
      {"+y pair below zero", 0.3, -0.4, 0, {0.1, 0.9, 0.1, 0.9}},
      // Engine [0] over full level sets the second shift outright, even
      // though the first one was larger in magnitude.
      {"engine 0 over full level", 0.9, 0.3, 0.05, {1.0, 0.4, 0.9, 0.3}},
      // Engine [0] below zero sets it outright too, even though the first
      // shift was larger.
      {"engine 0 below zero", 0.25, -0.42, -0.1, {0.0, 0.84, 0.2, 1.0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    AtThrustDemand(c.collective, -40);
    SetEngines(0.5);
    cap->landing_burn_active = 1;
    // With no attitude error the differentials are the rates times J / k.
    SetOmega({c.y * kTorqueConstant / Inertia(), -c.x * kTorqueConstant / Inertia(), 0});
    cap->PoweredLanding();
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(Engine(i), c.e[i], kLevelTol) << "engine " << i;
  }
}

TEST_F(LandingTest, CapsuleOnItsSideSteersUprightWithTheEnginesAlone) {
  // Below 5 m lying with +y up: the target is the vessel's +y axis, the
  // pitch error 90 deg and the wanted rate the 30 deg/s limit. The axis is
  // horizontal, so the collective gives nothing and only the differential
  // fires.
  At(3, {0, -2, 0}, HorizonAttitude(0, 0, 0));
  SetEngines(0.5);
  cap->landing_burn_active = 1;
  for (int g = 3; g <= 6; ++g) SetGroup(g, 0.8);
  cap->PoweredLanding();
  EXPECT_NEAR(cap->attitude_target.x, 0, 1e-9);
  EXPECT_NEAR(cap->attitude_target.y, 1, 1e-9);
  EXPECT_NEAR(cap->attitude_target.z, 0, 1e-9);
  const double y = 30 * kDeg * Inertia() / kTorqueConstant;
  EXPECT_NEAR(Engine(1) - Engine(0), 2 * y, 1e-9);  // the -y pair pushes harder
  EXPECT_EQ(Engine(1), Engine(3));
  EXPECT_EQ(Engine(0), Engine(2));
  for (int g = 3; g <= 6; ++g) EXPECT_EQ(Group(g), 0.0) << "group " << g;
}

TEST_F(LandingTest, AxisPointingDownStartsNoBurn) {
  // Tumbled nose-down at 50 m falling fast: the stop would need far more
  // than the engines give, but firing them would push the capsule down.
  At(50, {0, -60, 0}, HorizonAttitude(0, -kPi / 2));
  SetEngines(0);
  cap->landing_burn_active = 0;
  cap->PoweredLanding();
  EXPECT_EQ(cap->landing_burn_active, 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Engine(i), 0.0);
}

TEST_F(LandingTest, TouchdownShutsEverythingDownAndEndsTheMode) {
  // Tilted, so a pitch/yaw hold would fire if it ran: at touchdown it does
  // not, even with the engines already off. Above the stop height and at
  // rest no burn is called for, so nothing else zeroes the groups.
  struct Case {
    int burn;
    double level, alt, vz;
  } cases[] = {{1, 0.6, 0.7, -1}, {0, 0.6, 0.7, -1}, {0, 0.0, 0.78, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "burn " << c.burn << ", engines " << c.level << ", at " << c.alt);
    At(c.alt, {0, c.vz, 0}, HorizonAttitude(0, 60 * kDeg));
    SetEngines(c.level);
    for (int g = 3; g <= 8; ++g) SetGroup(g, 0.5);
    cap->landing_burn_active = c.burn;
    cap->edl_state = 3;
    cap->PoweredLanding();
    EXPECT_EQ(cap->edl_state, 0);
    EXPECT_EQ(cap->landing_burn_active, 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Engine(i), 0.0);
    for (int g = 3; g <= 8; ++g) EXPECT_EQ(Group(g), 0.0) << "group " << g;
  }
}

TEST_F(LandingTest, CoastHoldsTheRetrogradeAttitudeWithTheThrusters) {
  // Engines off at 1500 m with the nose pitched off the retrograde
  // direction: the pitch and yaw holds fire.
  At(1500, {0, -50, 0}, HorizonAttitude(0, 60 * kDeg));
  SetEngines(0);
  cap->landing_burn_active = 0;
  cap->PoweredLanding();
  EXPECT_GT(Group(3) + Group(4) + Group(5) + Group(6), 0.0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Engine(i), 0.0);
}

TEST_F(LandingTest, RollDampingAndItsDeadBand) {
  At(1000, {0, -50, 0});
  const double b = 1600 / (1.72 * cap->GetMass());
  struct Case {
    const char *what;
    double dt, omega_z;
    double g7, g8;
  } cases[] = {
      {"just inside the dead band", 0.1, -0.0099 * b * 0.1, 0, 0},
      {"just outside", 0.1, -0.0101 * b * 0.1, 0, 0.0101},
      {"rolling right", 0.1, 0.5 * b * 0.1, 0.5, 0},
      {"saturated", 0.1, 3 * b * 0.1, 1, 0},
      {"no step yet", 0, 1e-6, 1, 0},
      {"no step yet, no rate", 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetGroup(7, 0.3);
    SetGroup(8, 0.3);
    cap->sim_dt = c.dt;
    SetOmega({0, 0, c.omega_z});
    cap->PoweredLanding();
    EXPECT_NEAR(Group(7), c.g7, 1e-9);
    EXPECT_NEAR(Group(8), c.g8, 1e-9);
  }
}

TEST_F(LandingTest, NoAirspeedHoldsTheCapsuleUpright) {
  At(400, {0, 0, 0}, HorizonAttitude(0, 70 * kDeg));
  cap->landing_burn_active = 0;
  cap->PoweredLanding();
  EXPECT_NEAR(TargetTilt(), 0.0, 1e-9);
}

}  // namespace

TEST_F(LandingTest, ClimbingDuringTheBurnGetsNoCollectiveAndStaysUpright) {
  // The stop overshot: the capsule rises a little above the stop height
  // (or hangs still), leaning 30 deg and drifting. Any thrust would only
  // push it further up, and the airspeed points into the sky. The same
  // state falling fast is still braked.
  struct Case {
    const char *what;
    int burn;
    double vz;
    bool upright, thrust;
  } cases[] = {
      {"climbing, burn running", 1, 2.6, true, false},
      {"hanging still, burn running", 1, 0.0, true, false},
      {"climbing, no burn yet: none starts", 0, 2.6, false, false},
      {"falling, burn running", 1, -20, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    At(20, {0, c.vz, 3}, HorizonAttitude(0, 60 * kDeg));
    SetEngines(c.burn == 1 ? 1.0 : 0.0);
    cap->landing_burn_active = c.burn;
    cap->PoweredLanding();
    if (c.upright) {
      EXPECT_NEAR(TargetTilt(), 0.0, 1e-9);
    } else {
      EXPECT_GT(TargetTilt(), 1 * kDeg);
    }
    double sum = 0;
    for (int i = 0; i < 4; ++i) sum += Engine(i);
    if (c.thrust) {
      EXPECT_GT(sum, 2.0);
    } else {
      // Only the differential that rights the capsule is left: it averages
      // out to no collective.
      EXPECT_LT(sum, 1.0);
      EXPECT_EQ(cap->landing_burn_active, c.burn);
    }
  }
}
