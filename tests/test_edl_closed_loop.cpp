// The automatic mode flown by the host's physics: the entry holds bring a
// capsule that starts well off its attitude onto the target and hold it,
// and the powered landing puts a falling capsule down gently and upright.
// Both first check that the starting disturbance is real.
#include <cmath>

#include "tests/test_edl_fixture.h"

namespace {

using edl_testing::EdlTest;
using edl_testing::kDeg;
using edl_testing::kPi;
using testing_support::HorizonAttitude;

class ClosedLoopTest : public EdlTest {
 protected:
  void SetUp() override {
    EdlTest::SetUp();
    world->set_physics(true);
  }

  // Angle between the vessel's +z axis and the attitude target, rad.
  double PointingError() const {
    return std::acos(std::fmax(-1.0, std::fmin(1.0, dotp(unit(cap->attitude_target), _V(0, 0, 1)))));
  }
};

TEST_F(ClosedLoopTest, EntryHoldsConvergeOnTheTargetAttitude) {
  // No target: the schedule flies bank 0 above 50 km, so the target is the
  // anti-flight direction leaned 10 deg up. The capsule starts 40 deg
  // further up and rolled 20 deg.
  SetTarget("Nowhere");
  At(120000, {0, 0, 3000}, HorizonAttitude(kPi, 50 * kDeg, 20 * kDeg));
  cap->edl_state = 1;
  Step(0.05);
  ASSERT_GT(PointingError(), 30 * kDeg);

  for (int i = 0; i < 1200; ++i) Step(0.05);  // 60 s
  EXPECT_LT(PointingError(), 1 * kDeg);
  VECTOR3 w;
  cap->GetAngularVel(w);
  EXPECT_LT(length(w), 0.01);
  // Roll held against the airflow: the reference sits on the vessel's -y side.
  VECTOR3 a, ref;
  cap->GetHorizonAirspeedVector(a);
  cap->HorizonInvRot(-a / length(a), ref);
  EXPECT_LT(std::fabs(std::atan2(ref.x, -ref.y)), 1 * kDeg);
  EXPECT_EQ(cap->edl_state, 1);
}

TEST_F(ClosedLoopTest, PoweredLandingTouchesDownGentlyAndUpright) {
  // Falling at 70 m/s with some drift, the axis 20 deg off the vertical.
  At(2000, {15, -70, 10}, HorizonAttitude(0.5, 70 * kDeg));
  cap->edl_state = 3;
  double t = 0;
  bool burned = false;
  while (cap->edl_state != 0 && t < 200) {
    Step(0.05);
    t += 0.05;
    burned = burned || cap->landing_burn_active == 1;
  }
  ASSERT_EQ(cap->edl_state, 0) << "still flying after " << t << " s";
  EXPECT_TRUE(burned);
  EXPECT_LT(cap->GetAltitude(), 0.8);
  // The mode ends just above the ground; the host records the contact.
  for (int i = 0; i < 200 && !rec->landed; ++i) Step(0.05);
  ASSERT_TRUE(rec->landed);
  EXPECT_LT(rec->touchdown_vertical_speed, 3.0);
  VECTOR3 up;
  cap->HorizonRot(_V(0, 0, 1), up);
  EXPECT_GT(up.y, std::cos(10 * kDeg));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Engine(i), 0.0);
}

}  // namespace
