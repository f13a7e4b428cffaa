// The world's random air and the navigation layer, each against its
// definition: the density waves' and the turbulence's spread and
// correlation length over many draws, the wind's profile in height, the
// navigation error's growth from a constant accelerometer bias, the
// sensors that replace what they measure, and a physics that flies the
// truth whatever the vessel's queries read.
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "sim/environment/altitude_profile.h"
#include "sim/units.h"
#include "tests/support/fixture.h"

namespace {

using testing_support::CapsuleTest;
using testing_support::ExpectNear;

constexpr double kMicroG = 9.80665e-6;  // m/s^2

// Sample standard deviation and correlation of paired values drawn over
// many seeds (zero-mean processes: the moments are taken about zero, as the
// definition has them).
struct Moments {
  double n = 0, xx = 0, yy = 0, xy = 0, x = 0;
  void Add(double a, double b) {
    n += 1;
    x += a;
    xx += a * a;
    yy += b * b;
    xy += a * b;
  }
  double Mean() const { return x / n; }
  double Sigma() const { return std::sqrt(xx / n); }
  double Correlation() const { return xy / std::sqrt(xx * yy); }
};

// The correlation length a first-order Gauss-Markov process shows at a lag:
// its correlation there is exp(-lag / L).
double LengthFrom(double correlation, double lag) { return -lag / std::log(correlation); }

// Sampling errors for N draws: of a standard deviation, sigma / sqrt(2N);
// of a correlation r, (1 - r^2) / sqrt(N). The bounds are four of them (and
// the 1 % the interpolation between nodes takes off the variance midway).
constexpr int kDraws = 3000;

TEST(DensityWaves, SpreadAndCorrelationLengthOverManyDrawsAreWhatWasAsked) {
  struct Row {
    double sigma, scale_m;
  };
  const Row rows[] = {{0.05, 3000}, {0.1, 10000}, {0.02, 800}};
  // Altitudes far apart against every length, so each draw gives nearly
  // independent samples; one lies between nodes.
  const double altitudes[] = {5000, 20017, 41000};
  for (const Row &r : rows) {
    SCOPED_TRACE("sigma " + std::to_string(r.sigma) + ", L " + std::to_string(r.scale_m) + " m");
    Moments at_l, at_2l;
    for (uint64_t seed = 1; seed <= kDraws; ++seed) {
      const sim::AltitudeProfile p(r.sigma, r.scale_m, seed, 1);
      for (double h : altitudes) {
        at_l.Add(p.At(h), p.At(h + r.scale_m));
        at_2l.Add(p.At(h), p.At(h + 2 * r.scale_m));
      }
    }
    const double n = at_l.n;
    EXPECT_NEAR(at_l.Mean(), 0.0, 4 * r.sigma / std::sqrt(n));
    EXPECT_NEAR(at_l.Sigma(), r.sigma, r.sigma * (4 / std::sqrt(2 * n) + 0.01));
    const double e1 = std::exp(-1.0), e2 = std::exp(-2.0);
    EXPECT_NEAR(at_l.Correlation(), e1, 4 * (1 - e1 * e1) / std::sqrt(n));
    EXPECT_NEAR(at_2l.Correlation(), e2, 4 * (1 - e2 * e2) / std::sqrt(n));
    EXPECT_NEAR(LengthFrom(at_l.Correlation(), r.scale_m), r.scale_m, 0.1 * r.scale_m);
  }
}

TEST(DensityWaves, ADrawIsTheSeedsAloneAndOffAtZero) {
  const sim::AltitudeProfile a(0.05, 3000, 7, 1), b(0.05, 3000, 7, 1), c(0.05, 3000, 8, 1), d(0.05, 3000, 7, 2);
  bool differs_by_seed = false, differs_by_stream = false;
  for (double h = -12000; h <= 210000; h += 997) {
    EXPECT_EQ(a.At(h), b.At(h));
    differs_by_seed = differs_by_seed || a.At(h) != c.At(h);
    differs_by_stream = differs_by_stream || a.At(h) != d.At(h);
  }
  EXPECT_TRUE(differs_by_seed);
  EXPECT_TRUE(differs_by_stream);
  // Beyond the grid the end values hold; a broken altitude reads no wave.
  EXPECT_EQ(a.At(-1e6), a.At(sim::AltitudeProfile::kBottom));
  EXPECT_EQ(a.At(1e9), a.At(sim::AltitudeProfile::kTop));
  EXPECT_EQ(a.At(std::nan("")), 0.0);
  for (const sim::AltitudeProfile &off : {sim::AltitudeProfile(0, 3000, 7, 1), sim::AltitudeProfile(0.05, 0, 7, 1)}) {
    EXPECT_TRUE(off.empty());
    EXPECT_EQ(off.At(30000), 0.0);
  }
}

// The capsule flying north at 3 km/s with its entry airfoils, as the
// environment's other tests have it.
class WorldModelsTest : public CapsuleTest {
 protected:
  void SetUp() override {
    CapsuleTest::SetUp();
    cap->trunk_jettisoned = 1;
    cap->nosecone_jettisoned = 1;
    cap->CreateEntryAerodynamics();
  }
  sim::Environment &env() { return world->environment(); }
  // The wind over 10 N 20 E at an altitude, east/up/north.
  VECTOR3 WindAt(double altitude) const {
    const VECTOR3 pos = world->SurfacePoint(10 * sim::kRadPerDeg, 20 * sim::kRadPerDeg, altitude);
    return mul(world->HorizonFrame(pos), world->WindVelocity(pos));
  }
  double Drag() {
    VECTOR3 air;
    cap->GetShipAirspeedVector(air);
    const sim::ForceBreakdown f = sim::ComputeForces(*world, *rec);
    return -dotp(f.body_drag + f.drag_elements + f.airfoils, unit(air));
  }
};

// The world's density is the profile's times the factor times exp(d(h)),
// in the queries and in the force model alike; the temperature stays.
TEST_F(WorldModelsTest, DensityWavesScaleTheAirTheQueriesAndTheForcesSee) {
  for (double km : {2.0, 18.3, 33.0, 52.0}) {
    SCOPED_TRACE(std::to_string(km) + " km");
    const double h = km * 1000;
    Place(0, 0, h, {0, 0, 3000}, testing_support::HorizonAttitude(0, 10 * sim::kRadPerDeg));
    env().density_wave_sigma = 0;
    env().density_scale = 1;
    const double drag0 = Drag(), mach0 = cap->GetMachNumber();
    env().density_scale = 1.05;
    env().density_wave_sigma = 0.08;
    env().density_wave_scale_km = 4;
    env().seed = 11;
    const double wave = world->DensityWaves().At(h);
    ASSERT_NE(wave, 0.0);
    const double factor = 1.05 * std::exp(wave);
    EXPECT_NEAR(world->AtmosphereAt(h).density, factor * sim::Atmosphere(h).density,
                1e-12 * sim::Atmosphere(h).density);
    EXPECT_NEAR(cap->GetAtmDensity(), factor * sim::Atmosphere(h).density, 1e-12 * sim::Atmosphere(h).density);
    EXPECT_DOUBLE_EQ(cap->GetMachNumber(), mach0);
    EXPECT_NEAR(Drag(), factor * drag0, 1e-9 * drag0);
    // Another seed, another profile.
    env().seed = 12;
    EXPECT_NE(world->DensityWaves().At(h), wave);
  }
}

TEST_F(WorldModelsTest, WindBlendsFromTheSurfaceToTheWindAloftAndHoldsAbove) {
  env().wind_speed_mps = 10;
  env().wind_from_deg = 270;  // from the west: towards the east
  env().wind_aloft = true;
  env().wind_aloft_mps = 40;
  env().wind_aloft_from_deg = 180;  // from the south: towards the north
  env().wind_aloft_km = 20;
  struct Row {
    double altitude;
    double east, north;
  };
  const Row rows[] = {
      {-3000, 10, 0},  // below the datum: the surface wind
      {0, 10, 0},      {5000, 7.5, 10}, {10000, 5, 20}, {20000, 0, 40},
      {60000, 0, 40},  // held above
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(std::to_string(r.altitude) + " m");
    // The planet lies far from the global origin: positions carry ~1e-5 m.
    ExpectNear(WindAt(r.altitude), {r.east, 0, r.north}, 1e-6, "wind east/up/north");
  }
  // Without a wind aloft the surface wind blows at every height.
  env().wind_aloft = false;
  ExpectNear(WindAt(35000), {10, 0, 0}, 1e-6, "surface wind aloft");
}

TEST_F(WorldModelsTest, TurbulenceIsHorizontalWithItsSpreadAndCorrelationLength) {
  const double sigma = 3, scale = sim::Environment::kTurbulenceScaleKm * 1000;
  env().wind_turbulence_mps = sigma;
  Moments east, north, across;
  const double altitudes[] = {3000, 15000, 30000};
  for (uint64_t seed = 1; seed <= kDraws; ++seed) {
    env().seed = seed;
    for (double h : altitudes) {
      const VECTOR3 w = WindAt(h), above = WindAt(h + scale);
      ASSERT_NEAR(w.y, 0.0, 1e-9);
      east.Add(w.x, above.x);
      north.Add(w.z, above.z);
      across.Add(w.x, w.z);
    }
  }
  const double n = east.n, e1 = std::exp(-1.0);
  for (const Moments *m : {&east, &north}) {
    EXPECT_NEAR(m->Mean(), 0.0, 4 * sigma / std::sqrt(n));
    EXPECT_NEAR(m->Sigma(), sigma, sigma * (4 / std::sqrt(2 * n) + 0.01));
    EXPECT_NEAR(m->Correlation(), e1, 4 * (1 - e1 * e1) / std::sqrt(n));
  }
  EXPECT_NEAR(across.Correlation(), 0.0, 4 / std::sqrt(n));  // east and north are drawn apart
}

// A vessel at rest (no physics) high above the altimeter: its navigation
// error is the closed form of inertial propagation with a constant bias,
// p = p0 + v0 t + R b t^2 / 2 and v = v0 + R b t, and its queries read the
// truth plus that error.
TEST_F(WorldModelsTest, NavigationErrorGrowsAsAConstantBiasIntegrates) {
  struct Row {
    double position_sigma, velocity_sigma, bias_ug;
  };
  const Row rows[] = {{0, 0, 40}, {500, 0.5, 40}, {0, 0.5, 0}, {300, 0, 10}};
  for (const Row &r : rows) {
    SCOPED_TRACE("sigma " + std::to_string(r.position_sigma) + " m, " + std::to_string(r.velocity_sigma) +
                 " m/s, bias " + std::to_string(r.bias_ug) + " ug");
    Place(0, 0, 100000, {0, 0, 0}, testing_support::HorizonAttitude(0.3, 0.4, 0.5));
    env() = sim::Environment{};
    env().navigation = true;
    env().seed = 5;
    env().nav_position_sigma_m = r.position_sigma;
    env().nav_velocity_sigma_mps = r.velocity_sigma;
    env().nav_accel_bias_ug = r.bias_ug;
    const sim::NavigationError n0 = *world->Navigation(*rec);
    EXPECT_NEAR(length(n0.bias), 0, 6 * r.bias_ug * kMicroG);  // a draw of that size, not 1e6 of it
    if (r.bias_ug > 0) {
      EXPECT_GT(length(n0.bias), 0.0);
    }
    const VECTOR3 a = mul(rec->rot_VG, n0.bias);
    const double dt = 0.5;
    for (int k = 1; k <= 240; ++k) {
      world->StepBy(dt);
      const double t = k * dt;
      const sim::NavigationError &n = *world->Navigation(*rec);
      const VECTOR3 pos = n0.pos + n0.vel * t + a * (0.5 * t * t), vel = n0.vel + a * t;
      if (k % 60 == 0) {
        ExpectNear(n.pos, pos, 1e-9 * (1 + length(pos)), "position error");
        ExpectNear(n.vel, vel, 1e-12 * (1 + length(vel)), "velocity error");
      }
    }
    // 120 s of 40 ug: 0.5 * 3.9e-4 * 120^2 = 2.8 m per unit of the bias's draw.
    const sim::NavigationError &n = *world->Navigation(*rec);
    VECTOR3 read;
    cap->GetGlobalPos(read);
    ExpectNear(read, rec->pos_G + n.pos, 1e-6, "GetGlobalPos");
    EXPECT_NEAR(cap->GetAltitude(), length(rec->pos_G + n.pos - world->planet().pos) - world->planet().radius, 1e-6);
    VECTOR3 air_true = rec->vel_G - world->AirVelocity(rec->pos_G), air_read;
    cap->GetShipAirspeedVector(air_read);
    ExpectNear(mul(rec->rot_VG, air_read), air_true + n.vel, 1e-9, "airspeed");
  }
}

// Each error's spread over many draws is what was asked, per axis.
TEST_F(WorldModelsTest, NavigationDrawsHaveTheirStandardDeviations) {
  env().navigation = true;
  env().nav_position_sigma_m = 600;
  env().nav_velocity_sigma_mps = 0.6;
  env().nav_accel_bias_ug = 30;
  env().radar_altitude_sigma = 0.005;
  Moments pos, vel, bias, alt;
  for (uint64_t seed = 1; seed <= kDraws; ++seed) {
    env().seed = seed;
    const sim::NavigationError &n = *world->Navigation(*rec);
    for (double v : {n.pos.x, n.pos.y, n.pos.z}) pos.Add(v, 0);
    for (double v : {n.vel.x, n.vel.y, n.vel.z}) vel.Add(v, 0);
    for (double v : {n.bias.x, n.bias.y, n.bias.z}) bias.Add(v, 0);
    alt.Add(n.altimeter, 0);
  }
  const auto expect = [](const Moments &m, double sigma) {
    EXPECT_NEAR(m.Mean(), 0, 4 * sigma / std::sqrt(m.n));
    EXPECT_NEAR(m.Sigma(), sigma, 4 * sigma / std::sqrt(2 * m.n));
  };
  expect(pos, 600);
  expect(vel, 0.6);
  expect(bias, 30 * kMicroG);
  expect(alt, 0.005);
}

// Below its height the radar altimeter gives the altitude read, h (1 + e),
// and the vertical part of the position error becomes e h; above it the
// altitude is the navigated position's.
TEST_F(WorldModelsTest, RadarAltimeterTakesTheAltitudeBelowItsHeight) {
  env().navigation = true;
  env().seed = 9;
  env().nav_position_sigma_m = 400;
  env().radar_altitude_m = 10000;
  env().radar_altitude_sigma = 0.01;
  const double e = world->Navigation(*rec)->altimeter;
  ASSERT_NE(e, 0.0);
  for (double h : {14000.0, 10500.0, 9000.0, 2500.0, 40.0}) {
    SCOPED_TRACE(std::to_string(h) + " m");
    Place(3, 4, h, {0, 0, 0});
    const double truth = length(rec->pos_G - world->planet().pos) - world->planet().radius;
    const VECTOR3 before = world->Navigation(*rec)->pos;
    world->StepBy(0.1);
    const sim::NavigationError &n = *world->Navigation(*rec);
    const VECTOR3 up = unit(rec->pos_G - world->planet().pos);
    if (h <= 10000) {
      EXPECT_NEAR(cap->GetAltitude(), truth * (1 + e), 1e-9 * h);
      EXPECT_NEAR(dotp(n.pos, up), e * truth, 1e-6);
    } else {
      EXPECT_NEAR(cap->GetAltitude(), length(rec->pos_G + n.pos - world->planet().pos) - world->planet().radius, 1e-6);
      ExpectNear(n.pos, before, 1e-9, "the position error above the altimeter");
    }
    // The horizontal part is the altimeter's to leave alone.
    EXPECT_NEAR(length(n.pos - up * dotp(n.pos, up)), length(before - up * dotp(before, up)), 1e-6);
  }
}

// The fix, on first passing its height, replaces the horizontal position
// error with a draw of its own spread and leaves the vertical part; the
// error goes on from there and the fix is not taken again. The velocimeter
// holds the velocity error at its own draw below its height.
TEST_F(WorldModelsTest, FixResetsTheHorizontalErrorAndTheVelocimeterHoldsTheVelocityError) {
  env().navigation = true;
  env().nav_position_sigma_m = 1000;
  env().nav_velocity_sigma_mps = 3;
  env().radar_altitude_m = 0;  // no altimeter: the vertical part is the fix's to leave
  env().nav_fix_altitude_m = 4500;
  env().nav_fix_sigma_m = 30;
  env().velocimeter_altitude_m = 2000;
  env().velocimeter_sigma_mps = 0.2;
  Moments fixed_axis, held_axis;
  for (uint64_t seed = 1; seed <= 400; ++seed) {
    env().seed = seed;
    Place(0, 0, 4600, {0, 0, 0});
    world->StepBy(0.1);
    const sim::NavigationError above = *world->Navigation(*rec);
    ASSERT_FALSE(above.fixed);
    Place(0, 0, 4400, {0, 0, 0});
    world->StepBy(0.1);
    const sim::NavigationError at_fix = *world->Navigation(*rec);
    ASSERT_TRUE(at_fix.fixed);
    const MATRIX3 hz = world->HorizonFrame(rec->pos_G);
    const VECTOR3 local = mul(hz, at_fix.pos), local_above = mul(hz, above.pos + above.vel * 0.1);
    EXPECT_NEAR(local.y, local_above.y, 1e-6);  // the vertical part goes on
    fixed_axis.Add(local.x, 0);
    fixed_axis.Add(local.z, 0);
    // Further down the error is propagated, not drawn again.
    Place(0, 0, 3000, {0, 0, 0});
    world->StepBy(0.1);
    ExpectNear(world->Navigation(*rec)->pos, at_fix.pos + at_fix.vel * 0.1, 1e-6, "after the fix");
    EXPECT_EQ(world->Navigation(*rec)->vel.x, at_fix.vel.x);  // above the velocimeter: unchanged
    Place(0, 0, 1500, {0, 0, 0});
    world->StepBy(0.1);
    const VECTOR3 held = world->Navigation(*rec)->vel;
    world->StepBy(0.1);
    ExpectNear(world->Navigation(*rec)->vel, held, 0, "the velocimeter's error is held");
    for (double v : {held.x, held.y, held.z}) held_axis.Add(v, 0);
  }
  EXPECT_NEAR(fixed_axis.Sigma(), 30, 30 * 4 / std::sqrt(2 * fixed_axis.n));
  EXPECT_NEAR(held_axis.Sigma(), 0.2, 0.2 * 4 / std::sqrt(2 * held_axis.n));
}

TEST_F(WorldModelsTest, WithoutNavigationOrForAnotherClassTheQueriesReadTheTruth) {
  Place(1, 2, 8000, {30, -40, 100});
  for (const char *scaled : {"", "ostrel1/ostrel1_trunk"}) {
    SCOPED_TRACE(std::string("navigation ") + (*scaled ? "for another class" : "off"));
    env() = sim::Environment{};
    env().nav_position_sigma_m = 500;
    env().nav_velocity_sigma_mps = 2;
    env().navigation = *scaled != 0;
    env().scaled_class = scaled;
    world->StepBy(0.1);
    EXPECT_EQ(world->Navigation(*rec), nullptr);
    VECTOR3 pos;
    cap->GetGlobalPos(pos);
    ExpectNear(pos, rec->pos_G, 0, "GetGlobalPos");
    EXPECT_EQ(cap->GetAltitude(), length(rec->pos_G - world->planet().pos) - world->planet().radius);
  }
}

// The physics flies the truth: a vessel whose controller reads navigated
// queries and one handed the very same commands, with no navigation error,
// follow bit for bit the same true path. A controller on the truth would
// have commanded otherwise, so the commands carry the error and nothing
// else does.
TEST(NavigationAndPhysics, TheTruePathDependsOnTheErrorOnlyThroughTheCommands) {
  struct Step {
    double level;
    VECTOR3 pos, vel;
  };
  // A descent at 3 km with the landing engines held on a navigated height
  // and sink rate; the commands are the main group's level each step.
  const auto fly = [](bool navigation, const std::vector<double> *commands) {
    std::unique_ptr<sim::World> world = testing_support::MakeWorld(true);
    sim::Vessel *rec = world->CreateVessel("Ostrel", "ostrel1_capsule", testing_support::FlyingStatus(*world));
    ostrel1_capsule *cap = testing_support::Capsule(rec);
    world->PlaceVessel(rec, 0, 0, 3000, {0, -60, 0}, testing_support::HorizonAttitude(0, 0.5 * sim::kPi));
    sim::Environment &e = world->environment();
    e.seed = 3;
    e.navigation = navigation;
    e.nav_position_sigma_m = 300;
    e.nav_velocity_sigma_mps = 4;
    e.nav_accel_bias_ug = 500;
    e.radar_altitude_sigma = 0.05;
    std::vector<Step> path;
    for (int k = 0; k < 400; ++k) {
      double level;
      if (commands != nullptr) {
        level = (*commands)[k];
      } else {
        VECTOR3 air;
        cap->GetHorizonAirspeedVector(air);
        level = std::clamp(0.5 + 0.004 * (2000 - cap->GetAltitude()) - 0.05 * (air.y + 20), 0.0, 1.0);
      }
      cap->SetThrusterGroupLevel(THGROUP_MAIN, level);
      world->StepBy(0.05);
      path.push_back({level, rec->pos_G, rec->vel_G});
    }
    return path;
  };
  const std::vector<Step> navigated = fly(true, nullptr);
  std::vector<double> commands;
  for (const Step &s : navigated) commands.push_back(s.level);
  const std::vector<Step> handed = fly(false, &commands);
  const std::vector<Step> on_truth = fly(false, nullptr);
  ASSERT_EQ(navigated.size(), handed.size());
  for (size_t k = 0; k < navigated.size(); ++k) {
    SCOPED_TRACE("step " + std::to_string(k));
    ExpectNear(handed[k].pos, navigated[k].pos, 0, "true position");
    ExpectNear(handed[k].vel, navigated[k].vel, 0, "true velocity");
    if (::testing::Test::HasFailure()) break;
  }
  // The premise: the error changed the commands, and they the path.
  EXPECT_GT(length(on_truth.back().pos - navigated.back().pos), 1.0);
}

}  // namespace
