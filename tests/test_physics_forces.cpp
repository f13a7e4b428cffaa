// The host's force model seen through the capsule as its class set-up
// defined it: thrusters and groups, gravity, body drag, drag elements,
// airfoils and rotational drag.
#include <cmath>

#include "sim/physics/integrator.h"
#include "sim/units.h"
#include "tests/support/fixture.h"

namespace {

using testing_support::CapsuleTest;
using testing_support::ExpectNear;
using testing_support::HorizonAttitude;

using sim::kPi;
constexpr double kDeg = sim::kRadPerDeg;

class ForcesTest : public CapsuleTest {
 protected:
  VECTOR3 Thrust() {
    VECTOR3 f, t;
    sim::ThrustForceAndTorque(*rec, f, t);
    last_torque = t;
    return f;
  }
  void AllGroupsOff() {
    for (int g = THGROUP_MAIN; g <= THGROUP_ATT_BACK; ++g) cap->SetThrusterGroupLevel(THGROUP_TYPE(g), 0);
  }
  VECTOR3 last_torque{0, 0, 0};
};

TEST_F(ForcesTest, AllLandingEnginesGiveAxialThrustOnly) {
  AllGroupsOff();
  cap->SetThrusterGroupLevel(THGROUP_MAIN, 1.0);
  const VECTOR3 f = Thrust();
  // 1e-5 relative: the host may store the given direction normalised.
  ExpectNear(f, {0, 0, 4 * 70000 * 0.7071}, 1e-5 * 4 * 70000, "force");
  ExpectNear(last_torque, {0, 0, 0}, 1e-6, "torque");
}

// Each rotation group must be a pure couple about the axis and in the sense
// its name gives (in these coordinates: pitch up +x, yaw right -y, bank
// right +z); each translation group a pure force through the origin.
TEST_F(ForcesTest, AttitudeGroupsArePureCouplesOrPureForces) {
  struct Case {
    THGROUP_TYPE group;
    VECTOR3 force;
    VECTOR3 torque;
  };
  const Case cases[] = {
      {THGROUP_ATT_PITCHUP, {0, 0, 0}, {800, 0, 0}},    {THGROUP_ATT_PITCHDOWN, {0, 0, 0}, {-800, 0, 0}},
      {THGROUP_ATT_YAWLEFT, {0, 0, 0}, {0, 800, 0}},    {THGROUP_ATT_YAWRIGHT, {0, 0, 0}, {0, -800, 0}},
      {THGROUP_ATT_BANKLEFT, {0, 0, 0}, {0, 0, -1600}}, {THGROUP_ATT_BANKRIGHT, {0, 0, 0}, {0, 0, 1600}},
      {THGROUP_ATT_RIGHT, {800, 0, 0}, {0, 0, 0}},      {THGROUP_ATT_LEFT, {-800, 0, 0}, {0, 0, 0}},
      {THGROUP_ATT_UP, {0, 800, 0}, {0, 0, 0}},         {THGROUP_ATT_DOWN, {0, -800, 0}, {0, 0, 0}},
      {THGROUP_ATT_FORWARD, {0, 0, 1600}, {0, 0, 0}},   {THGROUP_ATT_BACK, {0, 0, -1600}, {0, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "group " << c.group);
    AllGroupsOff();
    cap->SetThrusterGroupLevel(c.group, 1.0);
    const VECTOR3 f = Thrust();
    ExpectNear(f, c.force, 1e-9, "force");
    ExpectNear(last_torque, c.torque, 1e-9, "torque");
  }
}

TEST_F(ForcesTest, MassFlowFollowsLevelsAndEmptyTankGivesNothing) {
  AllGroupsOff();
  cap->SetThrusterGroupLevel(THGROUP_MAIN, 0.5);
  cap->SetThrusterGroupLevel(THGROUP_ATT_FORWARD, 1.0);
  const sim::ForceBreakdown b = sim::ComputeForces(*world, *rec);
  EXPECT_NEAR(b.mass_flow, (4 * 0.5 * 70000 + 2 * 800) / 3137.0, 1e-9);
  EXPECT_NEAR(b.thrust.z, 4 * 0.5 * 70000 * 0.7071 + 1600, 1e-5 * 4 * 70000);

  cap->SetPropellantMass(cap->propellant_tank, 0);
  const sim::ForceBreakdown empty = sim::ComputeForces(*world, *rec);
  ExpectNear(empty.thrust, {0, 0, 0}, 0, "thrust from an empty tank");
  EXPECT_EQ(empty.mass_flow, 0);
}

TEST_F(ForcesTest, GravityPointsAtThePlanetCentreWithInverseSquareMagnitude) {
  for (double alt : {0.0, 100000.0, 1.0e6}) {
    Place(10, 20, alt, {0, 0, 0}, HorizonAttitude(0.3, 0.2, 0.1));
    const sim::ForceBreakdown b = sim::ComputeForces(*world, *rec);
    const VECTOR3 g = mul(rec->rot_VG, b.gravity);
    const VECTOR3 r = rec->pos_G - world->planet().pos;
    const double m = sim::VesselMass(*rec);
    EXPECT_NEAR(length(g), world->planet().gm * m / dotp(r, r), 1e-9 * length(g)) << alt;
    EXPECT_NEAR(dotp(unit(g), unit(r)), -1.0, 1e-12) << alt;
  }
}

// Air meeting each face: the drag area is that face's cross section times
// the coefficient chosen for it, and the force is straight against the
// airspeed.
TEST_F(ForcesTest, BodyDragPicksTheCoefficientOfTheFaceTheAirMeets) {
  struct Case {
    const char *name;
    MATRIX3 attitude;  // vessel frame into the horizon frame
    double coeff;      // the capsule's coefficient for the face meeting the air
  };
  // The capsule moves east; +z points east (air on the +z face) or west
  // (-z face), or +z north with +x or (rolled) +y facing east.
  const Case cases[] = {
      {"+z into the wind", HorizonAttitude(90 * kDeg, 0), 0.7},
      {"-z into the wind", HorizonAttitude(-90 * kDeg, 0), 0.8},
      {"x into the wind", HorizonAttitude(0, 0), 1.0},
      {"y into the wind", HorizonAttitude(0, 0, 90 * kDeg), 1.0},
  };
  const double alt = 30000, speed = 1000;
  const double rho = sim::Atmosphere(alt).density;
  ASSERT_GT(rho, 0);
  const double q = 0.5 * rho * speed * speed;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const MATRIX3 &att = c.attitude;
    Place(0, 0, alt, {speed, 0, 0}, att);
    const sim::ForceBreakdown b = sim::ComputeForces(*world, *rec);
    const VECTOR3 d = mul(att, b.body_drag);  // horizon frame
    EXPECT_NEAR(d.x, -q * 8 * c.coeff, 1e-6 * q);
    EXPECT_NEAR(d.y, 0, 1e-6 * q);
    EXPECT_NEAR(d.z, 0, 1e-6 * q);
  }
}

TEST_F(ForcesTest, DragElementsReadTheirLevelThroughTheAddress) {
  const double alt = 30000, speed = 800;
  Place(0, 0, alt, {0, -speed, 0}, HorizonAttitude(0, 90 * kDeg));  // falling, +z up
  const double q = 0.5 * sim::Atmosphere(alt).density * speed * speed;
  cap->drag_scale = 1.0;
  cap->aux_drag_level = 0.0;
  const sim::ForceBreakdown full = sim::ComputeForces(*world, *rec);
  // Elements 1 and 2 (factors 1 and 19) at drag_scale 1, against the motion:
  // the vessel falls along -z, so drag pushes along +z.
  EXPECT_NEAR(full.drag_elements.z, 20 * q, 1e-6 * q);
  EXPECT_NEAR(full.drag_elements.x, 0, 1e-9 * q);
  EXPECT_NEAR(full.drag_elements.y, 0, 1e-9 * q);
  cap->drag_scale = 0.5;
  const sim::ForceBreakdown half = sim::ComputeForces(*world, *rec);
  EXPECT_NEAR(half.drag_elements.z, 10 * q, 1e-6 * q);
}

// A capsule flying heat shield first with +z leaning 10 deg up off the
// direction the air streams past it gets lift upward, perpendicular to the
// airspeed, of q x area x CL from its coefficient function.
TEST_F(ForcesTest, EntryAirfoilLeaningTenDegreesUpLiftsUp) {
  cap->CreateEntryAerodynamics();
  ASSERT_EQ(rec->airfoils.size(), 2u);
  const double alt = 40000, speed = 3000;
  const MATRIX3 att = HorizonAttitude(-90 * kDeg, 10 * kDeg);  // moving east, +z west and up
  Place(0, 0, alt, {speed, 0, 0}, att);
  const double q = 0.5 * sim::Atmosphere(alt).density * speed * speed;
  ASSERT_GT(q, 0);
  const sim::ForceBreakdown b = sim::ComputeForces(*world, *rec);
  const VECTOR3 lift = mul(att, b.airfoils);

  const sim::Airfoil &vert = *rec->airfoils[0];
  double cl = 0, cm = 0, cd = 0;
  const double aoa = std::atan2(std::sin(10 * kDeg), -std::cos(10 * kDeg));  // seen from the vessel
  vert.cf(aoa, 10, 1e6, &cl, &cm, &cd);
  ASSERT_NE(cl, 0);
  EXPECT_GT(lift.y, 0);
  EXPECT_NEAR(lift.y, q * vert.area * std::fabs(cl), 1e-3 * q * vert.area * std::fabs(cl));
  EXPECT_NEAR(lift.z, 0, 1e-6 * q);
  // Only the airfoils' tiny drag remains along the motion.
  EXPECT_LT(lift.x, 0);
  EXPECT_LT(std::fabs(lift.x), 1e-3 * lift.y);
}

TEST_F(ForcesTest, RotationalDragOpposesEachRateAndVanishesInVacuum) {
  Place(0, 0, 20000, {0, -500, 0});
  rec->omega_V = {0.1, -0.2, 0.3};
  const sim::ForceBreakdown b = sim::ComputeForces(*world, *rec);
  EXPECT_LT(b.torque_rot_drag.x, 0);
  EXPECT_GT(b.torque_rot_drag.y, 0);
  EXPECT_LT(b.torque_rot_drag.z, 0);
  // Coefficients 0.05, 0.05, 0.025: z damps at half the rate per rad/s.
  EXPECT_NEAR(b.torque_rot_drag.z / 0.3, 0.5 * b.torque_rot_drag.x / 0.1, 1e-9);

  Place(0, 0, 400000, {0, -500, 0});
  rec->omega_V = {0.1, -0.2, 0.3};
  const sim::ForceBreakdown vac = sim::ComputeForces(*world, *rec);
  EXPECT_LT(length(vac.torque_rot_drag), 1e-6 * length(b.torque_rot_drag));
  EXPECT_LT(length(vac.body_drag), 1e-6 * length(b.body_drag));
}

}  // namespace
