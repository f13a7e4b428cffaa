// Attitude control: the rotation helper, the entry attitude target, the
// pitch/yaw and roll holds as the host sees their group levels, the group
// reset and the roll-to-yaw coupling of a manual entry.
#include <cmath>

#include "tests/test_edl_fixture.h"

namespace {

using edl_testing::EdlTest;
using edl_testing::kDeg;
using edl_testing::kPi;
using testing_support::ExpectNear;
using testing_support::HorizonAttitude;

const double kRate5 = 0.0872665;  // 5 deg/s

class AttitudeTest : public EdlTest {
 protected:
  double PitchYawAuthority() const { return 800.0 / (1.9 * cap->GetMass()); }
  double RollAuthority() const { return 1600.0 / (1.72 * cap->GetMass()); }
};

TEST(RotateAboutAxis, KnownRotations) {
  const double s3 = 1.0 / std::sqrt(3.0);
  struct Case {
    VECTOR3 v, k;
    double theta;
    VECTOR3 expected;
  } cases[] = {
      {{1, 0, 0}, {0, 0, 1}, kPi / 2, {0, 1, 0}},
      {{0, 1, 0}, {1, 0, 0}, kPi / 2, {0, 0, 1}},
      {{1, 2, 3}, {s3, s3, s3}, 2 * kPi / 3, {3, 1, 2}},  // a third of a turn permutes the axes
      {{1, 2, 3}, {0, 1, 0}, 0, {1, 2, 3}},
      {{0, 0, 2}, {0, 0, 1}, 1.0, {0, 0, 2}},  // along the axis: unchanged
      {{1, 0, 0}, {0, 1, 0}, kPi, {-1, 0, 0}},
  };
  for (const Case &c : cases)
    ExpectNear(ostrel1_capsule::RotateAboutAxis(c.v, c.k, c.theta), c.expected, 1e-12);
}

TEST_F(AttitudeTest, TargetLeansTenDegreesOffTheAirflowTowardsTheBankSide) {
  const double s = std::sin(10 * kDeg), c = std::cos(10 * kDeg);
  struct Case {
    double bank;
    VECTOR3 expected;  // horizon frame; flying north and level, the airflow comes from the north
  } cases[] = {
      {0, {0, s, -c}},          // straight up from the anti-flight direction
      {kPi, {0, -s, -c}},       // straight down
      {kPi / 2, {s, 0, -c}},    // positive bank: towards the east, right of the flight path
      {-kPi / 2, {-s, 0, -c}},  // negative: west
  };
  // A deliberately odd attitude, so the vessel and horizon frames differ.
  At(40000, {0, 0, 3000}, HorizonAttitude(0.7, 0.3, 0.4));
  for (const Case &k : cases) {
    SCOPED_TRACE(k.bank);
    cap->bank_command = k.bank;
    cap->ComputeAttitudeTarget();
    ExpectNear(InHorizon(cap->attitude_target), k.expected, 1e-9);
  }
}

TEST_F(AttitudeTest, TargetIsKeptWhenTheAirflowHasNoUsableDirection) {
  struct Case {
    const char *what;
    VECTOR3 velocity;
  } cases[] = {{"no airspeed", {0, 0, 0}}, {"straight down", {0, -300, 0}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    At(40000, c.velocity);
    cap->attitude_target = {0.1, 0.2, 0.9};
    cap->bank_command = 0.5;
    cap->ComputeAttitudeTarget();
    EXPECT_EQ(cap->attitude_target.x, 0.1);
    EXPECT_EQ(cap->attitude_target.y, 0.2);
    EXPECT_EQ(cap->attitude_target.z, 0.9);
  }
}

TEST_F(AttitudeTest, PitchYawHoldLevels) {
  At(40000, {0, 0, 3000});
  const double a = PitchYawAuthority();
  ASSERT_GT(0.9 * std::sqrt(2 * a * 45 * kDeg), kRate5);  // the 5 deg/s cap is what binds at 45 deg
  struct Case {
    const char *what;
    VECTOR3 target, omega;
    double dt;
    double g3, g4, g5, g6;  // pitch up, pitch down, yaw left, yaw right
  } cases[] = {
      {"on target at rest", {0, 0, 1}, {0, 0, 0}, 0.1, 0, 0, 0, 0},
      {"fine band damps a pitch rate", {0, 0, 1}, {0.001, 0, 0}, 0.1, 0, std::fmin(1, 0.01 / a), 0, 0},
      {"fine band saturates", {0, 0, 1}, {0.01, 0, 0}, 0.1, 0, 1, 0, 0},
      {"fine band damps a yaw rate", {0, 0, 1}, {0, -0.001, 0}, 0.1, 0, 0, std::fmin(1, 0.01 / a), 0},
      {"45 deg above: pitch up at 5 deg/s",
       {0, 1, 1},
       {0, 0, 0},
       10,
       std::fmin(1, kRate5 / (a * 10)),
       0,
       0,
       0},
      {"45 deg above, short step", {0, 1, 1}, {0, 0, 0}, 0.1, 1, 0, 0, 0},
      {"45 deg below", {0, -1, 1}, {0, 0, 0}, 10, 0, std::fmin(1, kRate5 / (a * 10)), 0, 0},
      {"45 deg right: yaw right", {1, 0, 1}, {0, 0, 0}, 10, 0, 0, 0, std::fmin(1, kRate5 / (a * 10))},
      {"45 deg left", {-1, 0, 1}, {0, 0, 0}, 10, 0, 0, std::fmin(1, kRate5 / (a * 10)), 0},
      {"already at the wanted rate", {0, 1, 1}, {kRate5, 0, 0}, 10, 0, 0, 0, 0},
      {"no step yet: full level", {0, 1, 1}, {0, 0, 0}, 0, 1, 0, 0, 0},
      {"no step yet, overshooting: full back", {0, 1, 1}, {0.5, 0, 0}, 0, 0, 1, 0, 0},
      {"no step yet at the wanted rate", {0, 1, 1}, {kRate5, 0, 0}, 0, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (int g = 3; g <= 6; ++g) SetGroup(g, 0.7);
    cap->attitude_target = c.target;
    cap->sim_dt = c.dt;
    SetOmega(c.omega);
    cap->PitchYawHold();
    EXPECT_NEAR(Group(3), c.g3, 1e-9);
    EXPECT_NEAR(Group(4), c.g4, 1e-9);
    EXPECT_NEAR(Group(5), c.g5, 1e-9);
    EXPECT_NEAR(Group(6), c.g6, 1e-9);
  }
}

TEST_F(AttitudeTest, PitchYawHoldSwitchesEveryNavmodeOff) {
  At(40000, {0, 0, 3000});
  for (int m = 1; m <= 7; ++m) cap->ActivateNavmode(m);
  cap->PitchYawHold();
  for (int m = 1; m <= 7; ++m) EXPECT_FALSE(cap->GetNavmodeState(m)) << "navmode " << m;
}

TEST_F(AttitudeTest, RollHoldLevels) {
  const double b = [&] {
    At(40000, {0, 0, 3000});
    return RollAuthority();
  }();
  const double dt = 10;
  struct Case {
    const char *what;
    int vertical_reference;
    double heading, pitch, roll;  // of the vessel's +z axis
    double omega_z;
    double g7, g8;  // bank left, bank right
  } cases[] = {
      {"vertical, -y down, at rest", 1, 0, 0, 0, 0, 0, 0},
      {"vertical, banked right 30 deg", 1, 0, 0, 30 * kDeg, 0,
       std::fmin(1, 0.9 * std::sqrt(2 * b * 30 * kDeg) / (b * dt)), 0},
      {"vertical, banked left 30 deg", 1, 0, 0, -30 * kDeg, 0, 0,
       std::fmin(1, 0.9 * std::sqrt(2 * b * 30 * kDeg) / (b * dt))},
      {"vertical, fine band", 1, 0, 0, 0.5 * kDeg, 0, std::fmin(1, 0.5 * kDeg / 0.1 / b), 0},
      {"vertical, damping a roll rate", 1, 0, 0, 0, 0.001, std::fmin(1, 0.001 / 0.1 / b), 0},
      // Flying north, nose (+z) back along the flight path and 10 deg up:
      // the airflow reference lies on the -y side.
      {"airflow, on reference", 0, kPi, 10 * kDeg, 0, 0, 0, 0},
      {"airflow, banked right 30 deg", 0, kPi, 10 * kDeg, 30 * kDeg, 0,
       std::fmin(1, 0.9 * std::sqrt(2 * b * 30 * kDeg) / (b * dt)), 0},
      {"any other value refers to the airflow", 2, kPi, 10 * kDeg, 30 * kDeg, 0,
       std::fmin(1, 0.9 * std::sqrt(2 * b * 30 * kDeg) / (b * dt)), 0},
      // Reference along the roll axis: no roll angle, only rate damping.
      {"airflow along the axis", 0, kPi, 0, 0, -0.001, 0, std::fmin(1, 0.001 / 0.1 / b)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    At(40000, {0, 0, 3000}, HorizonAttitude(c.heading, c.pitch, c.roll));
    SetGroup(7, 0.7);
    SetGroup(8, 0.7);
    cap->roll_vertical_reference = c.vertical_reference;
    cap->sim_dt = dt;
    SetOmega({0, 0, c.omega_z});
    cap->RollHold();
    EXPECT_NEAR(Group(7), c.g7, 1e-9);
    EXPECT_NEAR(Group(8), c.g8, 1e-9);
  }
}

TEST_F(AttitudeTest, RollHoldRefersToTheVerticalOnlyWhenTheFlagIsOne) {
  // Nose due south and level, flying west: the vertical lies on the
  // vessel's -y side (no roll error), the anti-airflow direction (east) on
  // its -x side (90 degrees, to be closed by banking right). In the
  // geometry of the table above the two references would agree.
  const double dt = 10;
  struct Case {
    int vertical_reference;
    bool airflow;
  } cases[] = {{1, false}, {0, true}, {2, true}, {-1, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.vertical_reference);
    At(40000, {-3000, 0, 0}, HorizonAttitude(kPi, 0, 0));
    const double b = RollAuthority();
    SetGroup(7, 0.7);
    SetGroup(8, 0.7);
    cap->roll_vertical_reference = c.vertical_reference;
    cap->sim_dt = dt;
    SetOmega({0, 0, 0});
    cap->RollHold();
    EXPECT_NEAR(Group(7), 0.0, 1e-9);
    EXPECT_NEAR(Group(8), c.airflow ? std::fmin(1, 0.9 * std::sqrt(2 * b * kPi / 2) / (b * dt)) : 0.0, 1e-9);
  }
}

TEST_F(AttitudeTest, RollHoldWithoutStepOrAirspeedStaysDefined) {
  struct Case {
    const char *what;
    VECTOR3 velocity;
    double roll, dt, omega_z;
    double g7, g8;
  } cases[] = {
      {"no step yet, banked right", {0, 0, 3000}, 30 * kDeg, 0, 0, 1, 0},
      {"no step yet, on reference", {0, 0, 3000}, 0, 0, 0, 0, 0},
      {"no airspeed, at rest", {0, 0, 0}, 30 * kDeg, 0.1, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    At(40000, c.velocity, HorizonAttitude(kPi, 10 * kDeg, c.roll));
    cap->roll_vertical_reference = 0;
    cap->sim_dt = c.dt;
    SetOmega({0, 0, c.omega_z});
    cap->RollHold();
    EXPECT_NEAR(Group(7), c.g7, 1e-9);
    EXPECT_NEAR(Group(8), c.g8, 1e-9);
  }
}

TEST_F(AttitudeTest, ZeroAttitudeGroupsClearsOnlyTheAttitudeGroupsAndTranslateBack) {
  At(40000, {0, 0, 3000});
  for (int g = 0; g <= 14; ++g) SetGroup(g, 0.6);
  cap->ZeroAttitudeGroups();
  for (int g : {3, 4, 5, 6, 7, 8, 14}) EXPECT_EQ(Group(g), 0.0) << "group " << g;
  for (int g : {0, 9, 10, 11, 12, 13}) EXPECT_EQ(Group(g), 0.6) << "group " << g;
}

TEST_F(AttitudeTest, ManualEntryMirrorsBankIntoYaw) {
  At(40000, {0, 0, 3000});
  struct Case {
    int rcs_mode, edl_state;
    double g7, g8;
    double g5, g6;  // expected after the pre-step
  } cases[] = {
      {1, 0, 1, 0, 0.3836, 0}, {1, 0, 0, 1, 0, 0.3836}, {1, 0, 0.5, 0.25, 0.3836 * 0.25, 0},
      {1, 0, 0.4, 0.4, 0, 0},  {0, 0, 1, 0, 0.9, 0.9},  // coupling off: yaw untouched
      {2, 0, 1, 0, 0.9, 0.9},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.rcs_mode << " " << c.g7 << " " << c.g8);
    cap->reentry_rcs_mode = c.rcs_mode;
    cap->edl_state = c.edl_state;
    SetGroup(5, 0.9);
    SetGroup(6, 0.9);
    SetGroup(7, c.g7);
    SetGroup(8, c.g8);
    PreStep(0.1);
    EXPECT_NEAR(Group(5), c.g5, 1e-12);
    EXPECT_NEAR(Group(6), c.g6, 1e-12);
  }
}

TEST_F(AttitudeTest, CouplingStaysOffWhileTheAutomaticModeFlies) {
  // The holds own the yaw groups then; check the step gives the same yaw
  // levels with and without the coupling switched on.
  double yaw[2][2];
  for (int mode = 0; mode <= 1; ++mode) {
    At(40000, {0, -50, 3000}, HorizonAttitude(kPi, 0.2, 0.3));
    cap->reentry_rcs_mode = mode;
    cap->edl_state = 1;
    cap->sim_dt = 0.1;
    SetGroup(7, 1);
    SetGroup(8, 0);
    PreStep(0.1);
    yaw[mode][0] = Group(5);
    yaw[mode][1] = Group(6);
  }
  EXPECT_EQ(yaw[0][0], yaw[1][0]);
  EXPECT_EQ(yaw[0][1], yaw[1][1]);
}

}  // namespace
