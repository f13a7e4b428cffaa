// The sub-step under error control against the 0.02 s reference step, flown
// side by side in two worlds: in vacuum (an orbit), in the air (an entry),
// under thrust (a landing burn), in ground contact (a capsule settling), and
// a loose part carried between its integrations. Each comparison states its
// tolerance; the flights themselves are checked to have done what they are
// for (the air slowed the capsule, the engines burned, it came to rest).
#include <cmath>
#include <functional>
#include <vector>

#include "sim/physics/integrator.h"
#include "sim/units.h"
#include "tests/support/fixture.h"

namespace {

using testing_support::Capsule;
using testing_support::FlyingStatus;
using testing_support::HorizonAttitude;
using testing_support::MakeWorld;

constexpr double kDeg = sim::kRadPerDeg;

// One flight: a world with its vessel set up by `setup`, flown with the
// given sub-step setting (0: under error control) in host steps of dt, its
// state kept at every step end. The two flights of a comparison are flown
// one after the other: the module reaches its host through the one current
// world, so two worlds stepped side by side would steer each other.
struct Sample {
  VECTOR3 pos, vel, z;  // planet-centred place, velocity, the +z axis
  bool landed;
};
struct Flown {
  std::vector<Sample> track;
  double mass0 = 0, mass = 0;          // kg, at the start and the end
  double energy0 = 0, energy = 0;      // J/kg, two-body
  double airspeed0 = 0, airspeed = 0;  // m/s
  bool landed = false;
  double td_time = 0, td_vertical = 0, td_horizontal = 0, td_tilt = 0, td_lat = 0, td_lon = 0;
};

using Setup = std::function<void(sim::World &, sim::Vessel *)>;

// Flies `seconds`, or, with `until_landed`, until the vessel has rested for
// `seconds` (at most max_steps in all).
Flown Fly(double fixed_sub_step, const char *cls, const Setup &setup, double dt, double seconds,
          bool until_landed = false, long max_steps = 100000) {
  auto world = MakeWorld(true);
  world->set_fixed_sub_step(fixed_sub_step);
  sim::Vessel *v = world->CreateVessel("V", cls, FlyingStatus(*world));
  setup(*world, v);
  const sim::Planet &planet = world->planet();
  auto energy = [&] {
    const VECTOR3 r = v->pos_G - planet.pos;
    return 0.5 * dotp(v->vel_G, v->vel_G) - planet.gm / length(r);
  };
  auto airspeed = [&] { return length(v->vel_G - world->AtmosphereVelocity(v->pos_G)); };
  Flown f;
  f.mass0 = sim::VesselMass(*v);
  f.energy0 = energy();
  f.airspeed0 = airspeed();
  const long n = std::lround(seconds / dt);
  long rested = 0;
  for (long i = 0; i < max_steps && (until_landed ? rested < n : i < n); ++i) {
    world->StepBy(dt);
    const MATRIX3 &r = v->rot_VG;
    f.track.push_back({v->pos_G - planet.pos, v->vel_G, {r.m13, r.m23, r.m33}, v->landed});
    if (v->landed) ++rested;
  }
  f.mass = sim::VesselMass(*v);
  f.energy = energy();
  f.airspeed = airspeed();
  f.landed = v->landed;
  f.td_time = v->touchdown_time;
  f.td_vertical = v->touchdown_vertical_speed;
  f.td_horizontal = v->touchdown_horizontal_speed;
  f.td_tilt = v->touchdown_tilt;
  f.td_lat = v->touchdown_lat;
  f.td_lon = v->touchdown_lon;
  return f;
}

// Largest differences of two flights at every step end (while both fly,
// with `in_flight_only`).
struct Gap {
  double pos = 0, vel = 0, att = 0;
};

Gap Compare(const Flown &a, const Flown &b, bool in_flight_only = false) {
  Gap g;
  EXPECT_EQ(a.track.size(), b.track.size());
  const size_t n = std::min(a.track.size(), b.track.size());
  for (size_t i = 0; i < n; ++i) {
    const Sample &x = a.track[i], &y = b.track[i];
    if (in_flight_only && (x.landed || y.landed)) break;
    g.pos = std::max(g.pos, length(x.pos - y.pos));
    g.vel = std::max(g.vel, length(x.vel - y.vel));
    g.att = std::max(g.att, length(x.z - y.z));  // ~ angle between the +z axes, rad
  }
  return g;
}

constexpr double kRef = sim::World::kReferenceSubStep;

// The capsule alone (no nose cone to cast off, and with `entry` on its entry
// airfoils without the trunk), every thruster off. The empty mass is set
// here for the parts gone: left to the module, it follows on the first
// step only in the process's first world (the module keeps its payload
// count once for all capsules), and the two flights must weigh the same.
void Quiet(sim::Vessel *v, bool entry = false) {
  ostrel1_capsule *cap = Capsule(v);
  cap->nosecone_jettisoned = 1;
  if (entry) {
    cap->trunk_jettisoned = 1;
    cap->CreateEntryAerodynamics();
  }
  cap->UpdateEmptyMass();
  for (int g = THGROUP_MAIN; g <= THGROUP_ATT_BACK; ++g) cap->SetThrusterGroupLevel(THGROUP_TYPE(g), 0);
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
    v->omega_V = {0.01, -0.02, 0.005};
  };
  const double dt = 1000.0 / 60;
  const Flown fast = Fly(0, "ostrel1_capsule", setup, dt, 3400);
  const Flown ref = Fly(kRef, "ostrel1_capsule", setup, dt, 3400);
  const Gap g = Compare(fast, ref);
  EXPECT_LT(g.pos, 0.01);
  EXPECT_LT(g.vel, 1e-5);
  EXPECT_LT(g.att, 1e-6);
  EXPECT_LT(std::fabs(fast.energy - fast.energy0), 1e-10 * std::fabs(fast.energy0));
  EXPECT_LT(dotp(fast.track.back().pos, fast.track.front().pos), 0.0);  // well past a quarter of the way round
}

// The bare capsule on its entry airfoils from 60 km at 5 km/s, left to its
// own aerodynamic stability at 10x for 40 s, rolling a little. Tolerance:
// 5 cm, 1 mm/s, 1e-4 rad of the reference along the whole flight.
TEST(AccuracyAgainstReference, EntryInTheAir) {
  auto setup = [](sim::World &w, sim::Vessel *v) {
    Quiet(v, true);
    w.PlaceVessel(v, 0, 0.2, 60000, {4950, -700, 0}, HorizonAttitude(270 * kDeg, 8 * kDeg, 0.3));
    v->omega_V = {0.02, 0, 0.05};
  };
  const Flown fast = Fly(0, "ostrel1_capsule", setup, 10.0 / 60, 40);
  const Flown ref = Fly(kRef, "ostrel1_capsule", setup, 10.0 / 60, 40);
  EXPECT_GT(fast.airspeed0 - fast.airspeed, 150.0);  // the air took its share
  const Gap g = Compare(fast, ref);
  EXPECT_LT(g.pos, 0.05);
  EXPECT_LT(g.vel, 1e-3);
  EXPECT_LT(g.att, 1e-4);
}

// Thin air at 1x: the capsule tumbling 150 km up at orbital speed, 30 s in
// host steps of 1/60 s, each one sub-step under error control and one
// reference sub-step. The air loads may be held through a sub-step's stages
// only where their whole effect is below the rounding of the state (some
// 100 km higher for this capsule); here they still count at every stage,
// and the two flights agree to the rounding of their arithmetic (air held
// here puts them micrometres apart). Tolerance: 0.1 micrometre, 1e-9 m/s,
// 1e-9 rad.
TEST(AccuracyAgainstReference, ThinAirAtOneTimesStaysOnTheReference) {
  auto setup = [](sim::World &w, sim::Vessel *v) {
    Quiet(v);
    const double r = w.planet().radius + 150e3;
    w.PlaceVessel(v, 0, 0.2, 150e3, {std::sqrt(w.planet().gm / r) - 240, 0, 0},
                  HorizonAttitude(90 * kDeg, 20 * kDeg, 0.3));
    v->omega_V = {0.3, -0.2, 0.5};
  };
  const Flown fast = Fly(0, "ostrel1_capsule", setup, 1.0 / 60, 30);
  const Flown ref = Fly(kRef, "ostrel1_capsule", setup, 1.0 / 60, 30);
  EXPECT_GT(fast.energy0 - fast.energy, 0.1);  // J/kg: the air took its share
  const Gap g = Compare(fast, ref);
  EXPECT_LT(g.pos, 1e-7);
  EXPECT_LT(g.vel, 1e-9);
  EXPECT_LT(g.att, 1e-9);
}

// A host step carries on from the rates the last one ended on only while
// nothing they were worked out from has changed. For each change made
// between two steps of a coast 100 km up, the next step must fly as one
// that starts afresh from the changed record does (the same flight again,
// the memory of the last step dropped by hand): rates carried on from
// before the change put the velocity micrometres per second off.
TEST(AccuracyAgainstReference, AChangeBetweenStepsIsSeenByTheNext) {
  struct Case {
    const char *what;
    std::function<void(sim::World &, sim::Vessel *)> change;
  };
  const Case cases[] = {
      {"moved", [](sim::World &, sim::Vessel *v) { v->pos_G += VECTOR3{0, 2000, 0}; }},
      {"turned", [](sim::World &, sim::Vessel *v) { v->rot_VG = HorizonAttitude(0.3, 0.2, 0.1); }},
      {"propellant taken out",
       [](sim::World &, sim::Vessel *v) { v->iface->SetPropellantMass(v->propellants[0].get(), 10); }},
      {"denser air", [](sim::World &w, sim::Vessel *) { w.environment().density_scale = 3; }},
  };
  // The step after the change, against the same state flown from a world
  // and a vessel that have no steps behind them.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto world = MakeWorld(true);
    sim::Vessel *v = world->CreateVessel("V", "ostrel1_capsule", FlyingStatus(*world, 100e3, 3400));
    Quiet(v);
    for (int i = 0; i < 10; ++i) world->StepBy(1.0 / 60);
    c.change(*world, v);
    struct {
      VECTOR3 pos, vel, omega;
      MATRIX3 rot;
      double sub_step;
      std::vector<double> tanks;
    } changed_state{v->pos_G, v->vel_G, v->omega_V, v->rot_VG, v->sub_step, {}};
    for (const auto &p : v->propellants) changed_state.tanks.push_back(p->mass);
    const sim::Environment changed_air = world->environment();
    const double changed_at = world->sim_time();
    world->StepBy(1.0 / 60);
    const VECTOR3 flown = v->vel_G;
    world.reset();

    auto fresh = MakeWorld(true);
    sim::Vessel *f = fresh->CreateVessel("V", "ostrel1_capsule", FlyingStatus(*fresh, 100e3, 3400));
    Quiet(f);
    fresh->set_sim_time(changed_at);
    fresh->environment() = changed_air;
    f->pos_G = changed_state.pos, f->vel_G = changed_state.vel, f->rot_VG = changed_state.rot;
    f->omega_V = changed_state.omega, f->sub_step = changed_state.sub_step;
    for (size_t i = 0; i < f->propellants.size(); ++i) f->propellants[i]->mass = changed_state.tanks[i];
    fresh->StepBy(1.0 / 60);
    EXPECT_LT(length(flown - f->vel_G), 1e-9);
  }
}

// The four landing engines held at 70 % from 1.5 km, 80 m/s down, with a
// pitch couple on, at 10x for 12 s. The propellant burns through each
// sub-step here; the reference holds the mass through each of its 0.02 s
// sub-steps and burns after it, so the mass is the same at every step end
// but the reference's thrust acceleration lags by half a sub-step's burn
// (about 0.1 % at 60 kg/s): an error of its own, first order in its step,
// that reaches about a quarter metre here. Tolerance: 0.3 m, 0.05 m/s of
// the reference, and 1 cm, 1 mm/s of a reference flown in 0.2 ms
// sub-steps (whose own lag is a hundredth of that); the propellant to
// 1e-9 kg.
TEST(AccuracyAgainstReference, LandingBurnUnderThrust) {
  auto setup = [](sim::World &w, sim::Vessel *v) {
    Quiet(v, true);
    w.PlaceVessel(v, 0, 0.2, 1500, {20, -80, 5}, HorizonAttitude(0, 85 * kDeg));
    ostrel1_capsule *cap = Capsule(v);
    cap->SetThrusterGroupLevel(THGROUP_MAIN, 0.7);
    cap->SetThrusterGroupLevel(THGROUP_ATT_PITCHUP, 0.2);
  };
  const Flown fast = Fly(0, "ostrel1_capsule", setup, 10.0 / 60, 12);
  const Flown ref = Fly(kRef, "ostrel1_capsule", setup, 10.0 / 60, 12);
  EXPECT_FALSE(fast.landed);
  EXPECT_GT(fast.mass0 - fast.mass, 100.0);  // the engines did burn
  EXPECT_NEAR(fast.mass, ref.mass, 1e-9);
  const Gap g = Compare(fast, ref);
  EXPECT_LT(g.pos, 0.3);
  EXPECT_LT(g.vel, 0.05);
  const Gap fine = Compare(fast, Fly(0.0002, "ostrel1_capsule", setup, 10.0 / 60, 12));
  EXPECT_LT(fine.pos, 0.01);
  EXPECT_LT(fine.vel, 1e-3);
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
  const Flown fast = Fly(0, "ostrel1_capsule", setup, 1.0 / 60, 62);
  const Flown ref = Fly(kRef, "ostrel1_capsule", setup, 1.0 / 60, 62);
  ASSERT_TRUE(fast.landed);
  ASSERT_TRUE(ref.landed);
  EXPECT_NEAR(fast.td_time, ref.td_time, 1e-3);
  EXPECT_NEAR(fast.td_vertical, ref.td_vertical, 1e-3);
  EXPECT_NEAR(fast.td_horizontal, ref.td_horizontal, 1e-3);
  EXPECT_NEAR(fast.td_tilt, ref.td_tilt, 1e-6);
  const double radius = sim::PlanetConstants::kRadius;
  EXPECT_LT(std::fabs(fast.td_lat - ref.td_lat) * radius, 0.01);
  EXPECT_LT(std::fabs(fast.td_lon - ref.td_lon) * radius, 0.01);
  const Gap g = Compare(fast, ref);
  EXPECT_LT(g.pos, 0.01);
  EXPECT_LT(g.att, 1e-6);
}

// A loose part (the nose cone: no thrusters, airfoils or attachments) is
// integrated only every so often and carried on between. Stated bound:
// along the whole fall its shown place stays within 0.5 m and its
// velocity within 0.1 m/s of the reference flight (a tumbling part's drag
// swings faster than the carried acceleration follows, so the velocity
// strays most just before an integration); it lands within 10 m and
// 0.05 s of where and when the reference lands.
TEST(AccuracyAgainstReference, LoosePartKeepsItsPlaceAndLanding) {
  auto setup = [](sim::World &w, sim::Vessel *v) {
    w.PlaceVessel(v, 0, 0.3, 40000, {2500, -300, 100}, HorizonAttitude(0.2, 0.1, 0));
    v->omega_V = {0.9, 0.2, -0.1};
  };
  const double dt = 10.0 / 60;
  const Flown fast = Fly(0, "ostrel1/ostrel1_nosecone", setup, dt, 2, true);
  const Flown ref = Fly(kRef, "ostrel1/ostrel1_nosecone", setup, dt, 2, true);
  ASSERT_TRUE(fast.landed);
  ASSERT_TRUE(ref.landed);
  const Gap g = Compare(fast, ref, true);
  EXPECT_LT(g.pos, 0.5);
  EXPECT_LT(g.vel, 0.1);
  const double radius = sim::PlanetConstants::kRadius;
  EXPECT_LT(std::hypot(fast.td_lat - ref.td_lat, fast.td_lon - ref.td_lon) * radius, 10.0);
  EXPECT_NEAR(fast.td_time, ref.td_time, 0.05);
}

}  // namespace
