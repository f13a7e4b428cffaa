// The sub-step under error control against the 0.02 s reference step, flown
// side by side in two worlds: in vacuum (an orbit), in the air (an entry),
// under thrust (a landing burn), in ground contact (a capsule settling), and
// a loose part carried between its integrations. Each comparison states its
// tolerance; the flights themselves are checked to have done what they are
// for (the air slowed the capsule, the engines burned, it came to rest).
#include <cmath>
#include <functional>

#include "sim/integrator.h"
#include "tests/support/fixture.h"

namespace {

using testing_support::Capsule;
using testing_support::FlyingStatus;
using testing_support::HorizonAttitude;
using testing_support::MakeWorld;

constexpr double kDeg = 3.14159265358979323846 / 180.0;

// One world with its vessel set up by `setup`, flown with the given
// sub-step setting (0: under error control).
struct Side {
  std::unique_ptr<sim::World> world;
  sim::Vessel *v = nullptr;
  Side(double fixed_sub_step, const char *cls, const std::function<void(sim::World &, sim::Vessel *)> &setup) {
    world = MakeWorld(true);
    world->set_fixed_sub_step(fixed_sub_step);
    v = world->CreateVessel("V", cls, FlyingStatus(*world));
    setup(*world, v);
  }
  VECTOR3 Pos() const { return v->pos - world->planet().pos; }
};

// Largest differences seen at every step while flying both sides.
struct Gap {
  double pos = 0, vel = 0, att = 0;
};

Gap FlyBoth(Side &a, Side &b, double dt, double seconds) {
  Gap g;
  const long n = std::lround(seconds / dt);
  for (long i = 0; i < n; ++i) {
    a.world->StepBy(dt);
    b.world->StepBy(dt);
    g.pos = std::max(g.pos, length(a.Pos() - b.Pos()));
    g.vel = std::max(g.vel, length(a.v->vel - b.v->vel));
    const MATRIX3 &ra = a.v->rot, &rb = b.v->rot;
    const VECTOR3 za{ra.m13, ra.m23, ra.m33}, zb{rb.m13, rb.m23, rb.m33};
    g.att = std::max(g.att, length(za - zb));  // ~ angle between the +z axes, rad
  }
  return g;
}

constexpr double kRef = sim::World::kReferenceSubStep;

void Quiet(sim::Vessel *v) {
  ostrel1_capsule *cap = Capsule(v);
  cap->nosecone_jettisoned = 1;  // these flights want the one vessel
  for (int g = THGROUP_MAIN; g <= THGROUP_ATT_BACK; ++g) cap->SetThrusterGroupLevel(THGROUP_TYPE(g), 0);
}

double Energy(const Side &s) {
  return 0.5 * dotp(s.v->vel, s.v->vel) - s.world->planet().gm / length(s.Pos());
}

// Half a 300 km orbit at 1000x: 16.7 s host steps, each one sub-step.
// Tolerance: 1 cm of the reference's place, energy kept to 1e-10.
TEST(AccuracyAgainstReference, OrbitInVacuum) {
  auto setup = [](sim::World &w, sim::Vessel *v) {
    Quiet(v);
    const double r = w.planet().radius + 300e3;
    const double speed = std::sqrt(w.planet().gm / r);
    VESSELSTATUS vs{};
    vs.rbody = &w.planet();
    vs.rpos = {r, 0, 0};
    vs.rvel = {0, speed * 0.5, speed * std::sqrt(0.75)};
    w.ApplyStatus(v, vs);
    v->omega = {0.01, -0.02, 0.005};
  };
  Side fast(0, "ostrel1_capsule", setup), ref(kRef, "ostrel1_capsule", setup);
  const double e0 = Energy(fast);
  const VECTOR3 p0 = fast.Pos();
  const Gap g = FlyBoth(fast, ref, 1000.0 / 60, 3400);
  EXPECT_LT(g.pos, 0.01);
  EXPECT_LT(g.vel, 1e-5);
  EXPECT_LT(g.att, 1e-6);
  EXPECT_LT(std::fabs(Energy(fast) - e0), 1e-10 * std::fabs(e0));
  EXPECT_LT(dotp(fast.Pos(), p0), 0.0);  // well past a quarter of the way round
}

// The bare capsule on its entry airfoils from 60 km at 5 km/s, left to its
// own aerodynamic stability at 10x for 40 s, rolling a little. Tolerance:
// 5 cm, 1 mm/s, 1e-4 rad of the reference along the whole flight.
TEST(AccuracyAgainstReference, EntryInTheAir) {
  auto setup = [](sim::World &w, sim::Vessel *v) {
    Quiet(v);
    ostrel1_capsule *cap = Capsule(v);
    cap->trunk_jettisoned = 1;
    cap->CreateEntryAerodynamics();
    w.PlaceVessel(v, 0, 0.2, 60000, {4950, -700, 0}, HorizonAttitude(270 * kDeg, 8 * kDeg, 0.3));
    v->omega = {0.02, 0, 0.05};
  };
  Side fast(0, "ostrel1_capsule", setup), ref(kRef, "ostrel1_capsule", setup);
  const double v0 = fast.v->iface->GetAirspeed();
  const Gap g = FlyBoth(fast, ref, 10.0 / 60, 40);
  EXPECT_GT(v0 - fast.v->iface->GetAirspeed(), 300.0);  // the air took its share
  EXPECT_LT(g.pos, 0.05);
  EXPECT_LT(g.vel, 1e-3);
  EXPECT_LT(g.att, 1e-4);
}

// The four landing engines held at 70 % from 1.5 km, 80 m/s down, with a
// pitch couple on, at 10x for 12 s. The propellant burns through each
// sub-step here (in the reference, after it), so the mass is the same
// at every step end and the paths part only by that within a sub-step.
// Tolerance: 2 cm, 2 mm/s; the propellant to 1e-9 kg.
TEST(AccuracyAgainstReference, LandingBurnUnderThrust) {
  auto setup = [](sim::World &w, sim::Vessel *v) {
    Quiet(v);
    ostrel1_capsule *cap = Capsule(v);
    cap->trunk_jettisoned = 1;
    cap->CreateEntryAerodynamics();
    w.PlaceVessel(v, 0, 0.2, 1500, {20, -80, 5}, HorizonAttitude(0, 85 * kDeg));
    cap->SetThrusterGroupLevel(THGROUP_MAIN, 0.7);
    cap->SetThrusterGroupLevel(THGROUP_ATT_PITCHUP, 0.2);
  };
  Side fast(0, "ostrel1_capsule", setup), ref(kRef, "ostrel1_capsule", setup);
  const double m0 = sim::VesselMass(*fast.v);
  const Gap g = FlyBoth(fast, ref, 10.0 / 60, 12);
  EXPECT_FALSE(fast.v->landed);
  EXPECT_GT(m0 - sim::VesselMass(*fast.v), 100.0);  // the engines did burn
  EXPECT_NEAR(sim::VesselMass(*fast.v), sim::VesselMass(*ref.v), 1e-9);
  EXPECT_LT(g.pos, 0.02);
  EXPECT_LT(g.vel, 2e-3);
}

// Let down from 3 m, drifting east and tilted, the capsule touches down,
// settles onto its three points and rests for a minute as the planet turns.
// Tolerance: touchdown time to 1 ms, speeds to 1 mm/s, place to 1 cm; at
// rest, 1 cm and 1e-6 rad.
TEST(AccuracyAgainstReference, GroundContactAndRest) {
  auto setup = [](sim::World &w, sim::Vessel *v) {
    Quiet(v);
    w.PlaceVessel(v, 0.1, 0.3, 3, {2, -1, 0.5}, HorizonAttitude(30 * kDeg, 82 * kDeg));
  };
  Side fast(0, "ostrel1_capsule", setup), ref(kRef, "ostrel1_capsule", setup);
  const Gap g = FlyBoth(fast, ref, 1.0 / 60, 62);
  ASSERT_TRUE(fast.v->landed);
  ASSERT_TRUE(ref.v->landed);
  EXPECT_NEAR(fast.v->touchdown_time, ref.v->touchdown_time, 1e-3);
  EXPECT_NEAR(fast.v->touchdown_vertical_speed, ref.v->touchdown_vertical_speed, 1e-3);
  EXPECT_NEAR(fast.v->touchdown_horizontal_speed, ref.v->touchdown_horizontal_speed, 1e-3);
  EXPECT_NEAR(fast.v->touchdown_tilt, ref.v->touchdown_tilt, 1e-6);
  const double radius = fast.world->planet().radius;
  EXPECT_LT(std::fabs(fast.v->touchdown_lat - ref.v->touchdown_lat) * radius, 0.01);
  EXPECT_LT(std::fabs(fast.v->touchdown_lon - ref.v->touchdown_lon) * radius, 0.01);
  EXPECT_LT(g.pos, 0.01);
  EXPECT_LT(g.att, 1e-6);
  EXPECT_LT(length(fast.Pos() - ref.Pos()), 0.01);
}

// A loose part (the nose cone: no thrusters, airfoils or attachments) is
// integrated only every so often and carried on between. Stated bound:
// along the whole fall its shown place stays within 0.5 m and its
// velocity within 0.05 m/s of the reference flight; it lands within 10 m
// and 0.05 s of where and when the reference lands.
TEST(AccuracyAgainstReference, LoosePartKeepsItsPlaceAndLanding) {
  auto setup = [](sim::World &w, sim::Vessel *v) {
    w.PlaceVessel(v, 0, 0.3, 40000, {2500, -300, 100}, HorizonAttitude(0.2, 0.1, 0));
    v->omega = {0.9, 0.2, -0.1};
  };
  Side fast(0, "ostrel1/ostrel1_nosecone", setup), ref(kRef, "ostrel1/ostrel1_nosecone", setup);
  Gap g;
  for (int i = 0; i < 6000 && !(fast.v->landed && ref.v->landed); ++i) {
    const Gap step = FlyBoth(fast, ref, 10.0 / 60, 10.0 / 60);
    if (fast.v->landed || ref.v->landed) break;  // the last step before both rest
    g.pos = std::max(g.pos, step.pos);
    g.vel = std::max(g.vel, step.vel);
  }
  FlyBoth(fast, ref, 10.0 / 60, 2);
  ASSERT_TRUE(fast.v->landed);
  ASSERT_TRUE(ref.v->landed);
  EXPECT_LT(g.pos, 0.5);
  EXPECT_LT(g.vel, 0.05);
  const double radius = fast.world->planet().radius;
  EXPECT_LT(std::hypot(fast.v->touchdown_lat - ref.v->touchdown_lat, fast.v->touchdown_lon - ref.v->touchdown_lon) *
                radius,
            10.0);
  EXPECT_NEAR(fast.v->touchdown_time, ref.v->touchdown_time, 0.05);
}

}  // namespace
