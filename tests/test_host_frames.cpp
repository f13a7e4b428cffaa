// The planet's frames, the vessel queries built on them, the atmosphere and
// the vessel status.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host/api.h"
#include "sim/units.h"
#include "sim/world/world.h"
#include "tests/support/fixture.h"

namespace {

using testing_support::ExpectNear;
using testing_support::FlyingStatus;
using testing_support::HorizonAttitude;
using testing_support::MakeWorld;

using sim::kPi;
constexpr double kDeg = sim::kRadPerDeg;
constexpr double kRadius = 3389920.0;
constexpr double kOmega = 2 * kPi / 88642.66;
// Global positions are heliocentric: at the planet's distance a double
// resolves about 30 micrometres, so positions compare to 0.1 mm.
constexpr double kPosTol = 1e-4;

double Det(const MATRIX3 &m) {
  return m.m11 * (m.m22 * m.m33 - m.m23 * m.m32) - m.m12 * (m.m21 * m.m33 - m.m23 * m.m31) +
         m.m13 * (m.m21 * m.m32 - m.m22 * m.m31);
}

// A plain vessel (no module) so the queries see nothing but what the test sets.
class FramesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world = MakeWorld();
    rec = world->CreateVessel("Probe", "ostrel1/ostrel1_nosecone", FlyingStatus(*world));
    v = rec->iface;
  }
  std::unique_ptr<sim::World> world;
  sim::Vessel *rec = nullptr;
  VESSEL *v = nullptr;
};

// Closed-form positions, so a wrong axis or a turn the wrong way shows.
TEST_F(FramesTest, PlanetAxesAndRotationSense) {
  const VECTOR3 c = world->planet().pos;
  ExpectNear(world->SurfacePoint(0, 0, 0) - c, {kRadius, 0, 0}, 1e-6, "lat 0 lon 0 on +x");
  ExpectNear(world->SurfacePoint(90 * kDeg, 0, 0) - c, {0, kRadius, 0}, 1e-6, "north pole on +y");
  ExpectNear(world->SurfacePoint(0, 90 * kDeg, 1000) - c, {0, 0, kRadius + 1000}, 1e-6, "90 E on +z");
  // A quarter turn later the prime meridian has moved east, onto +z.
  world->set_sim_time(88642.66 / 4);
  ExpectNear(world->SurfacePoint(0, 0, 0) - c, {0, 0, kRadius}, 1e-6, "quarter turn");
  // The air moves east with the ground.
  const VECTOR3 p = world->SurfacePoint(0, 0, 0);
  ExpectNear(world->AtmosphereVelocity(p), {-kOmega * kRadius, 0, 0}, 1e-9, "air at the moved meridian");
}

TEST_F(FramesTest, EquatorialCoordinatesRoundTripAndHorizonFramesAreProperRotations) {
  world->set_sim_time(12345.0);
  const double lats[] = {-89.0, -30.0, 0.0, 45.0, 89.0};
  const double lons[] = {-170.0, -45.0, 0.0, 60.0, 179.0};
  for (double la : lats) {
    for (double lo : lons) {
      const VECTOR3 g = world->SurfacePoint(la * kDeg, lo * kDeg, 2500.0);
      double lat, lon, alt;
      world->GlobalToEquatorial(g, lat, lon, alt);
      EXPECT_NEAR(lat, la * kDeg, 1e-8);
      EXPECT_NEAR(lon, lo * kDeg, 1e-8);
      EXPECT_NEAR(alt, 2500.0, kPosTol);
      const MATRIX3 h = world->HorizonFrame(g);
      EXPECT_NEAR(Det(h), 1.0, 1e-12) << la << " " << lo;
      // Up is radial, north leans to the pole.
      const VECTOR3 up{h.m21, h.m22, h.m23}, north{h.m31, h.m32, h.m33};
      ExpectNear(up, unit(g - world->planet().pos), 1e-12, "up");
      EXPECT_GT(north.y, 0.0);
    }
  }
}

TEST_F(FramesTest, PlacedVesselReportsAltitudeAirspeedAndHeading) {
  struct Case {
    const char *name;
    VECTOR3 ground_enu;
    double heading;  // expected, rad
  } cases[] = {
      {"north", {0, 0, 150}, 0.0},
      {"east", {150, 0, 0}, kPi / 2},
      {"south-west, climbing", {-100, 20, -100}, -3 * kPi / 4},
  };
  for (const Case &c : cases) {
    world->PlaceVessel(rec, 30 * kDeg, 45 * kDeg, 80000.0, c.ground_enu, HorizonAttitude(0.3, 0.2));
    EXPECT_NEAR(v->GetAltitude(), 80000.0, kPosTol) << c.name;
    VECTOR3 a;
    ASSERT_TRUE(v->GetHorizonAirspeedVector(a));
    ExpectNear(a, c.ground_enu, 1e-6, c.name);
    EXPECT_NEAR(std::atan2(a.x, a.z), c.heading, 1e-9) << c.name;
    EXPECT_NEAR(v->GetAirspeed(), length(c.ground_enu), 1e-6) << c.name;
    // The vessel-frame airspeed is the same vector seen from the vessel.
    VECTOR3 s, back;
    ASSERT_TRUE(v->GetShipAirspeedVector(s));
    v->HorizonRot(s, back);
    ExpectNear(back, c.ground_enu, 1e-6, c.name);
  }
  // Standing still over the ground is no airspeed, but an inertial speed of
  // the rotating surface.
  world->PlaceVessel(rec, 0, 0, 0, {0, 0, 0}, HorizonAttitude(0, 0));
  EXPECT_NEAR(v->GetAirspeed(), 0.0, 1e-9);
  VECTOR3 gv;
  v->GetRelativeVel(v->GetGravityRef(), gv);
  EXPECT_NEAR(length(gv), kOmega * kRadius, 1e-6);
}

TEST_F(FramesTest, VesselAttitudeAndConversionsAgree) {
  // Nose up: vessel +z is the local vertical. Heading 90, level: +z is east.
  world->PlaceVessel(rec, 10 * kDeg, 20 * kDeg, 5000.0, {0, 0, 0}, HorizonAttitude(0, kPi / 2));
  VECTOR3 h;
  v->HorizonRot({0, 0, 1}, h);
  ExpectNear(h, {0, 1, 0}, 1e-12, "nose up");
  world->PlaceVessel(rec, 10 * kDeg, 20 * kDeg, 5000.0, {0, 0, 0}, HorizonAttitude(kPi / 2, 0));
  v->HorizonRot({0, 0, 1}, h);
  ExpectNear(h, {1, 0, 0}, 1e-12, "nose east");

  world->PlaceVessel(rec, -35 * kDeg, 130 * kDeg, 40000.0, {10, -5, 300}, HorizonAttitude(1.1, -0.4, 0.7));
  MATRIX3 r;
  v->GetRotationMatrix(r);
  EXPECT_NEAR(Det(r), 1.0, 1e-12);
  const VECTOR3 probe{1.5, -2.0, 3.25};
  VECTOR3 g, l, rel, hor, back, rot;
  v->Local2Global(probe, g);
  v->Global2Local(g, l);
  ExpectNear(l, probe, kPosTol, "Global2Local(Local2Global)");
  v->Local2Rel(probe, rel);
  ExpectNear(rel, g - world->planet().pos, kPosTol, "Local2Rel");
  v->GlobalRot(probe, rot);
  VECTOR3 pos;
  v->GetGlobalPos(pos);
  ExpectNear(rot, g - pos, kPosTol, "GlobalRot is Local2Global without the offset");
  v->HorizonRot(probe, hor);
  v->HorizonInvRot(hor, back);
  ExpectNear(back, probe, 1e-12, "HorizonInvRot(HorizonRot)");
  EXPECT_NEAR(length(hor), length(probe), 1e-12);
}

TEST_F(FramesTest, WeightPointsDownWithTheInverseSquareOfTheDistance) {
  world->PlaceVessel(rec, 0, 0, 100000.0, {0, 0, 0}, HorizonAttitude(0, kPi / 2));  // +z up
  VECTOR3 w;
  ASSERT_TRUE(v->GetWeightVector(w));
  const double r = kRadius + 100000.0;
  const double expected = v->GetMass() * 4.282831e13 / (r * r);
  ExpectNear(w, {0, 0, -expected}, 1e-9 * expected, "weight");
  EXPECT_GT(v->GetMass(), 0.0);
}

TEST_F(FramesTest, AirDataFollowTheProfileAndTheGasLaw) {
  // At a profile row: 40.1 km, 151.7 K, 6.78 Pa; flying 1000 m/s over the ground.
  world->PlaceVessel(rec, 0, 0, 40100.0, {0, 0, 1000}, HorizonAttitude(0, 0));
  const double rho = 6.78 / (188.92 * 151.7);
  EXPECT_NEAR(v->GetAtmPressure(), 6.78, 1e-9);
  EXPECT_NEAR(v->GetAtmTemperature(), 151.7, 1e-9);
  EXPECT_NEAR(v->GetAtmDensity(), rho, 1e-12);
  EXPECT_NEAR(v->GetDynPressure(), 0.5 * rho * 1000 * 1000, 1e-6);
  EXPECT_NEAR(v->GetMachNumber(), 1000 / std::sqrt(1.29 * 188.92 * 151.7), 1e-9);
}

// ---------------------------------------------------------------- atmosphere

TEST(HostAtmosphere, ProfileRowsAreMetExactly) {
  struct Row {
    double km, t, p;
  } rows[] = {{2.17, 209.4, 475},  {9.92, 192.1, 224},  {19.3, 172.5, 82.6},
              {30.0, 156.8, 23.7}, {40.1, 151.7, 6.78}, {57.5, 142.7, 0.714}};
  for (const Row &r : rows) {
    const sim::AtmState s = sim::Atmosphere(r.km * 1000);
    EXPECT_NEAR(s.temperature, r.t, 1e-9) << r.km;
    EXPECT_NEAR(s.pressure, r.p, 1e-9 * r.p) << r.km;
    EXPECT_NEAR(s.density, r.p / (188.92 * r.t), 1e-12) << r.km;
    EXPECT_NEAR(s.speed_of_sound, std::sqrt(1.29 * 188.92 * r.t), 1e-9) << r.km;
  }
}

TEST(HostAtmosphere, BetweenBelowAndAboveTheRows) {
  struct Case {
    double km, t, p;
  } cases[] = {
      // Midway in a layer: pressure geometric mean, temperature arithmetic mean.
      {(9.92 + 19.3) / 2, (192.1 + 172.5) / 2, std::sqrt(224.0 * 82.6)},
      {(40.1 + 57.5) / 2, (151.7 + 142.7) / 2, std::sqrt(6.78 * 0.714)},
      // Below the first row: the first layer's slopes continued to the datum.
      {0.0, 209.4 + 2.17 * (209.4 - 192.1) / (9.92 - 2.17),
       475.0 * std::pow(475.0 / 224.0, 2.17 / (9.92 - 2.17))},
      // Above the last row: 8.05 km scale height, temperature held.
      {100.0, 142.7, 0.714 * std::exp(-(100.0 - 57.5) / 8.05)},
      {200.0, 142.7, 0.714 * std::exp(-(200.0 - 57.5) / 8.05)},
  };
  for (const Case &c : cases) {
    const sim::AtmState s = sim::Atmosphere(c.km * 1000);
    EXPECT_NEAR(s.temperature, c.t, 1e-9) << c.km;
    EXPECT_NEAR(s.pressure, c.p, 1e-9 * c.p) << c.km;
    EXPECT_NEAR(s.density, c.p / (188.92 * c.t), 1e-9 * s.density + 1e-30) << c.km;
  }
  // Published orders of magnitude at 100 and 200 km.
  EXPECT_NEAR(sim::Atmosphere(100e3).pressure, 3.64e-3, 0.01e-3);
  EXPECT_NEAR(sim::Atmosphere(200e3).pressure, 1.47e-8, 0.01e-8);
}

TEST(HostAtmosphere, PressureFallsSmoothlyEverywhereAndNeverOverflows) {
  double prev_p = std::numeric_limits<double>::infinity();
  for (double h = -30000; h <= 400000; h += 250) {
    const sim::AtmState s = sim::Atmosphere(h);
    ASSERT_TRUE(std::isfinite(s.pressure) && std::isfinite(s.density)) << h;
    ASSERT_GT(s.temperature, 0.0) << h;
    ASSERT_LE(s.pressure, prev_p) << h;
    // No jump at a row: the steepest layer loses about 3 % per quarter kilometre.
    if (std::isfinite(prev_p) && h > -20000) {
      ASSERT_GT(s.pressure, 0.95 * prev_p) << h;
    }
    prev_p = s.pressure;
  }
  for (double bad : {-kRadius, -1e300, std::numeric_limits<double>::quiet_NaN()}) {
    const sim::AtmState s = sim::Atmosphere(bad);
    EXPECT_TRUE(std::isfinite(s.pressure) && std::isfinite(s.density)) << bad;
  }
  EXPECT_EQ(sim::Atmosphere(std::numeric_limits<double>::quiet_NaN()).density, 0.0);
}

// ---------------------------------------------------------------- status

TEST_F(FramesTest, StatusRoundTripsAttitudeMotionAndLandedState) {
  const double attitudes[][3] = {{0, 0, 0},           {0.3, -0.4, 2.0},      {-2.5, 1.2, -0.1},
                                 {0.2, kPi / 2, 0.3}, {0.0, -kPi / 2, -1.0}, {3.0, 0.1, 3.1}};
  for (const auto &a : attitudes) {
    const MATRIX3 r = sim::RotationFromEuler({a[0], a[1], a[2]});
    EXPECT_NEAR(Det(r), 1.0, 1e-12);
    const MATRIX3 back = sim::RotationFromEuler(sim::EulerFromRotation(r));
    const double *p = &r.m11, *q = &back.m11;
    for (int i = 0; i < 9; ++i)
      EXPECT_NEAR(p[i], q[i], 1e-9) << a[0] << " " << a[1] << " " << a[2] << " m" << i;
  }

  world->PlaceVessel(rec, 12 * kDeg, -70 * kDeg, 60000.0, {100, -30, 2000}, HorizonAttitude(0.5, -0.2, 0.9));
  rec->omega_V = {0.01, -0.02, 0.03};
  VESSELSTATUS st;
  v->GetStatus(st);
  EXPECT_EQ(st.rbody, v->GetGravityRef());
  EXPECT_EQ(st.status, 0);
  ExpectNear(st.rpos, rec->pos_G - world->planet().pos, 1e-9, "rpos");
  struct {
    VECTOR3 pos, vel, omega;
    MATRIX3 rot;
  } saved{rec->pos_G, rec->vel_G, rec->omega_V, rec->rot_VG};

  sim::Vessel *copy = world->CreateVessel("Copy", "ostrel1/ostrel1_nosecone", st);
  ExpectNear(copy->pos_G, saved.pos, kPosTol, "pos");
  ExpectNear(copy->vel_G, saved.vel, 1e-9, "vel");
  ExpectNear(copy->omega_V, saved.omega, 1e-15, "omega");
  const double *p = &copy->rot_VG.m11, *q = &saved.rot.m11;
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(p[i], q[i], 1e-12) << "rot m" << i;

  world->LandVessel(copy, 5 * kDeg, 6 * kDeg, 0.4);
  VESSELSTATUS landed;
  copy->iface->GetStatus(landed);
  EXPECT_EQ(landed.status, 1);
  EXPECT_TRUE(copy->iface->GroundContact());
  EXPECT_NEAR(copy->iface->GetAirspeed(), 0.0, 1e-9);
  landed.rvel = {1000, 1000, 1000};  // a landed status rests, whatever velocity it carries
  world->ApplyStatus(rec, landed);
  EXPECT_TRUE(rec->landed);
  EXPECT_NEAR(v->GetAirspeed(), 0.0, 1e-9);
  // A status with a non-finite member is refused as a whole.
  VESSELSTATUS bad = landed;
  bad.rpos.x = std::numeric_limits<double>::quiet_NaN();
  const VECTOR3 before = rec->pos_G;
  world->ApplyStatus(rec, bad);
  ExpectNear(rec->pos_G, before, 0.0, "unchanged");
}

TEST_F(FramesTest, LandedVesselStandsOnItsLowestTouchdownPointNoseUp) {
  v->SetTouchdownPoints({0, 1, -1.2}, {-1, -0.5, -1.2}, {1, -0.5, -1.0});
  world->LandVessel(rec, 20 * kDeg, 30 * kDeg, 0.0);
  EXPECT_NEAR(v->GetAltitude(), 1.2, kPosTol);
  VECTOR3 up, fwd;
  v->HorizonRot({0, 0, 1}, up);
  v->HorizonRot({0, 1, 0}, fwd);
  ExpectNear(up, {0, 1, 0}, 1e-12, "+z up");
  ExpectNear(fwd, {0, 0, 1}, 1e-12, "+y along heading 0 (north)");
}

}  // namespace
