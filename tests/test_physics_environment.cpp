// The world's dispersed conditions (density, lift and drag, wind, engine
// thrust) as the physics and the host's queries see them. The capsule's own
// view is only through those queries.
#include <cmath>

#include "sim/physics/integrator.h"
#include "sim/units.h"
#include "tests/support/fixture.h"

namespace {

using testing_support::CapsuleTest;
using testing_support::ExpectNear;

constexpr double kDeg = sim::kRadPerDeg;

// The capsule after the trunk is gone, with its entry airfoils, flying north
// at 3 km/s over 0 N 0 E with its nose 10 deg above the airflow: lift and
// drag are both large.
class EnvironmentTest : public CapsuleTest {
 protected:
  void SetUp() override {
    CapsuleTest::SetUp();
    cap->trunk_jettisoned = 1;
    cap->nosecone_jettisoned = 1;
    cap->CreateEntryAerodynamics();
    Fly(30000);
  }
  void Fly(double altitude) {
    Place(0, 0, altitude, {0, 0, 3000}, testing_support::HorizonAttitude(0, 10 * kDeg));
    cap->UpdateEntryAerodynamics(altitude, cap->GetAtmDensity());
  }
  // Aerodynamic force split into drag (against the airspeed) and lift (the
  // rest), N.
  void Aero(double &drag, double &lift) {
    const sim::ForceBreakdown f = sim::ComputeForces(*world, *rec);
    const VECTOR3 aero = f.body_drag + f.drag_elements + f.airfoils;
    VECTOR3 air;
    cap->GetShipAirspeedVector(air);
    const VECTOR3 u = unit(air);
    drag = -dotp(aero, u);
    lift = length(aero + u * drag);
  }
  sim::Environment &env() { return world->environment(); }
};

TEST_F(EnvironmentTest, DensityScaleAppliesAtEveryAltitudeToQueriesAndForces) {
  for (double km : {-5.0, 0.0, 2.17, 15.0, 40.1, 57.5, 80.0, 150.0}) {
    SCOPED_TRACE(std::to_string(km) + " km");
    const double h = km * 1000;
    Fly(h);
    const double rho = cap->GetAtmDensity(), q = cap->GetDynPressure(), mach = cap->GetMachNumber();
    double drag0, lift0;
    Aero(drag0, lift0);
    env().density_scale = 1.1;
    EXPECT_NEAR(world->AtmosphereAt(h).density, 1.1 * sim::Atmosphere(h).density, 1e-12 * rho);
    EXPECT_NEAR(cap->GetAtmDensity(), 1.1 * rho, 1e-12 * rho);
    EXPECT_NEAR(cap->GetDynPressure(), 1.1 * q, 1e-12 * q);
    EXPECT_DOUBLE_EQ(cap->GetMachNumber(), mach);  // the temperature is not dispersed
    double drag, lift;
    Aero(drag, lift);
    EXPECT_NEAR(drag, 1.1 * drag0, 1e-9 * drag0);
    EXPECT_NEAR(lift, 1.1 * lift0, 1e-9 * lift0 + 1e-12);
    env().density_scale = 1;
  }
}

TEST_F(EnvironmentTest, LiftAndDragScalesActOnTheirOwnPartOfTheForce) {
  double drag0, lift0;
  Aero(drag0, lift0);
  ASSERT_GT(drag0, 1000.0);
  ASSERT_GT(lift0, 100.0);
  struct Row {
    const char *scaled_class;
    double lift_scale, drag_scale;
    double lift_ratio, drag_ratio;
  };
  const Row rows[] = {
      {"", 1.0, 1.2, 1.0, 1.2},
      {"", 0.7, 1.0, 0.7, 1.0},
      {"ostrel1_capsule", 1.3, 0.9, 1.3, 0.9},
      {"ostrel1/ostrel1_trunk", 1.3, 0.9, 1.0, 1.0},  // another class's factors leave the capsule alone
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(std::string("class '") + r.scaled_class + "' lift " + std::to_string(r.lift_scale) +
                 " drag " + std::to_string(r.drag_scale));
    env().scaled_class = r.scaled_class;
    env().lift_scale = r.lift_scale;
    env().drag_scale = r.drag_scale;
    double drag, lift;
    Aero(drag, lift);
    EXPECT_NEAR(drag, r.drag_ratio * drag0, 1e-9 * drag0);
    EXPECT_NEAR(lift, r.lift_ratio * lift0, 1e-9 * drag0);
  }
}

// Wind from a bearing moves the air towards the opposite one: the airspeed
// changes by the wind, reversed, while the ground velocity stays.
TEST_F(EnvironmentTest, WindChangesTheAirspeedNotTheGroundVelocity) {
  Place(10, 20, 20000, {150, -30, 400});
  VECTOR3 air0;
  cap->GetHorizonAirspeedVector(air0);
  const VECTOR3 vel0 = rec->vel_G;
  const double drag_before = sim::ComputeForces(*world, *rec).body_drag.z;
  struct Row {
    double from_deg;
    VECTOR3 change;  // horizon frame: east, up, north
  };
  const Row rows[] = {
      {270, {-20, 0, 0}},   // from the west, blowing east: the air overtakes the capsule's east motion
      {90, {20, 0, 0}},     // from the east
      {0, {0, 0, 20}},      // from the north
      {225, {-14.142135623730951, 0, -14.142135623730951}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(std::to_string(r.from_deg) + " deg");
    env().wind_speed_mps = 20;
    env().wind_from_deg = r.from_deg;
    VECTOR3 air;
    cap->GetHorizonAirspeedVector(air);
    ExpectNear(air - air0, r.change, 1e-9, "airspeed change");
    EXPECT_NEAR(cap->GetAirspeed(), length(air), 1e-9);
    ExpectNear(rec->vel_G, vel0, 0, "ground velocity");
    // The force model sees the same air as the queries.
    VECTOR3 ship;
    cap->GetShipAirspeedVector(ship);
    EXPECT_NEAR(length(ship), length(air), 1e-9);
    EXPECT_NE(sim::ComputeForces(*world, *rec).body_drag.z, drag_before);
  }
}

TEST_F(EnvironmentTest, EngineScaleShowsInTheLandingEnginesThrustAndFlow) {
  for (int g = THGROUP_MAIN; g <= THGROUP_ATT_BACK; ++g) cap->SetThrusterGroupLevel(THGROUP_TYPE(g), 0);
  cap->SetThrusterGroupLevel(THGROUP_MAIN, 0.5);
  cap->SetThrusterGroupLevel(THGROUP_ATT_PITCHUP, 1.0);
  const sim::ForceBreakdown before = sim::ComputeForces(*world, *rec);
  env().engine_thrust_scale = 1.05;
  const sim::ForceBreakdown after = sim::ComputeForces(*world, *rec);
  // The landing engines push along +z; the pitch couple has no force.
  EXPECT_NEAR(after.thrust.z, 1.05 * before.thrust.z, 1e-9 * before.thrust.z);
  EXPECT_GT(after.mass_flow, 1.04 * before.mass_flow);
  // The attitude couple is untouched; the engines' own torque is zero.
  ExpectNear(after.torque_thrust, before.torque_thrust, 1e-9, "attitude torque");
  // What the set-up defined stays as defined.
  EXPECT_DOUBLE_EQ(static_cast<const sim::Thruster *>(cap->landing_engines[0])->max_thrust, 70000.0);

  // In flight the propellant goes at the scaled rate (same specific impulse).
  world->set_physics(true);
  auto burned = [&](double scale) {
    env().engine_thrust_scale = scale;
    Fly(30000);
    cap->SetThrusterGroupLevel(THGROUP_ATT_PITCHUP, 0);
    cap->SetThrusterGroupLevel(THGROUP_MAIN, 0.5);
    const double m0 = sim::VesselMass(*rec);
    sim::AdvancePhysics(*world, 0.5);
    return m0 - sim::VesselMass(*rec);
  };
  const double nominal = burned(1.0);
  ASSERT_GT(nominal, 0.0);
  EXPECT_NEAR(burned(1.05), 1.05 * nominal, 1e-6 * nominal);
  EXPECT_NEAR(burned(0.9), 0.9 * nominal, 1e-6 * nominal);
}

}  // namespace
