// The sub-step under error control, held to bounds near its own
// tolerances (1e-4 m, 1e-6 m/s, 1e-7 of the attitude quaternion, 1e-6
// rad/s a sub-step): a torque-free tumbler in vacuum against a reference
// flown in millisecond sub-steps (from its start, and from a carried-over
// sub-step too long for it), an engine whose tank runs dry part-way
// through a step against the rocket equation, and a drop onto long legs
// against the same fine reference. The vessel is a plain one (the nose
// cone's class) with an engine and a tank of its own, so nothing but the
// host moves it and the step under error control flies it.
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

#include "sim/physics/integrator.h"
#include "sim/units.h"
#include "tests/support/fixture.h"

namespace {

using testing_support::FlyingStatus;
using testing_support::HorizonAttitude;
using testing_support::MakeWorld;

constexpr double kDeg = sim::kRadPerDeg;
// The fine reference: classical Runge-Kutta in 1 ms sub-steps, whose own
// error in these flights is far below the tolerances of the adaptive step.
constexpr double kFine = 1e-3;

struct Rig {
  sim::World &world;
  sim::Vessel *v;
  PROPELLANT_HANDLE tank;
  THRUSTER_HANDLE engine;
};
using Setup = std::function<void(Rig &)>;

struct End {
  VECTOR3 pos, vel, omega;  // planet-centred place
  MATRIX3 rot;
  double propellant = 0;  // kg
  bool landed = false;
  double td_time = 0, td_vertical = 0, td_lat = 0, td_lon = 0;
};

// Flies `steps` host steps of dt (or until landed) with the given sub-step
// setting (0: under error control); `after_first` sees the vessel after the
// first host step. The flights of a comparison are flown one after the
// other, each in a world of its own.
End Fly(double fixed_sub_step, const Setup &setup, double dt, int steps,
        const std::function<void(const Rig &)> &after_first = nullptr) {
  auto world = MakeWorld(true);
  world->set_fixed_sub_step(fixed_sub_step);
  sim::Vessel *v = world->CreateVessel("V", "ostrel1/ostrel1_nosecone", FlyingStatus(*world, 1000e3));
  PROPELLANT_HANDLE tank = v->iface->CreatePropellantResource(9, 9, 1);
  THRUSTER_HANDLE engine = v->iface->CreateThruster({0, 0, 0}, {0, 0, 1}, 2000, tank, 3000);
  Rig rig{*world, v, tank, engine};
  setup(rig);
  for (int i = 0; i < steps && !v->landed; ++i) {
    world->StepBy(dt);
    if (i == 0 && after_first) after_first(rig);
  }
  End e{v->pos_G - world->planet().pos, v->vel_G, v->omega_V, v->rot_VG};
  e.propellant = v->iface->GetPropellantMass(tank);
  e.landed = v->landed;
  e.td_time = v->touchdown_time;
  e.td_vertical = v->touchdown_vertical_speed;
  e.td_lat = v->touchdown_lat;
  e.td_lon = v->touchdown_lon;
  return e;
}

double MatrixGap(const MATRIX3 &a, const MATRIX3 &b) {
  const double d[9] = {a.m11 - b.m11, a.m12 - b.m12, a.m13 - b.m13, a.m21 - b.m21, a.m22 - b.m22,
                       a.m23 - b.m23, a.m31 - b.m31, a.m32 - b.m32, a.m33 - b.m33};
  double g = 0;
  for (double x : d) g = std::max(g, std::fabs(x));
  return g;
}

// Tumbling about all three axes near the intermediate one of an
// asymmetric body, torque-free (no air), on a 300 km orbit.
void Tumbler(Rig &r) {
  r.world.environment().density_scale = 0;
  r.v->iface->SetPMI({0.6, 1.1, 1.9});
  const double radius = r.world.planet().radius + 300e3;
  VESSELSTATUS vs{};
  vs.rbody = &r.world.planet();
  vs.rpos = {radius, 0, 0};
  vs.rvel = {0, 0, std::sqrt(r.world.planet().gm / radius)};
  r.world.ApplyStatus(r.v, vs);
  r.v->rot_VG = HorizonAttitude(0.3, 0.2, 0.1);
  r.v->omega_V = {0.05, 0.8, 0.04};
}

// A minute in 30 s host steps, some two hundred sub-steps each within its
// tolerance: the attitude stays within 2e-6 and the rates within 2e-6
// rad/s of the reference (about 4e-7 as flown), the place within 1 mm (the
// rounding of a global place is 30 um). An attitude held only to the
// place's tolerance strays 50 times as far.
TEST(AdaptiveStep, TorqueFreeTumblerStaysOnTheFineReference) {
  const End fast = Fly(0, Tumbler, 30, 2);
  const End ref = Fly(kFine, Tumbler, 30, 2);
  // The body did tumble: its axes have swung well away from where they began.
  EXPECT_GT(MatrixGap(fast.rot, HorizonAttitude(0.3, 0.2, 0.1)), 0.5);
  EXPECT_LT(MatrixGap(fast.rot, ref.rot), 2e-6);
  EXPECT_LT(length(fast.omega - ref.omega), 2e-6);
  EXPECT_LT(length(fast.pos - ref.pos), 1e-3);
  EXPECT_LT(length(fast.vel - ref.vel), 1e-6);
}

// The sub-step a host step starts from is the one the last step proposed,
// which may be too long for what has changed since. One host step as long
// as the carried sub-step, from the tumbler's start: at 0.4 s the first try
// passes the error test (its estimate 0.6 of the tolerance), at 0.54 and
// 0.65 s it fails (2.5 and 7 times) and must be flown again shorter, so
// every length ends as close to the reference as an accepted sub-step
// does: the attitude within a quarter of its tolerance (1.2e-8 as flown at
// 0.4 s; a first try kept at 2.5 times the tolerance is 5e-8 off).
TEST(AdaptiveStep, ACarriedSubStepTooLongIsFlownAgainShorter) {
  for (double h : {0.4, 0.54, 0.65}) {
    SCOPED_TRACE(testing::Message() << "sub-step " << h << " s");
    auto setup = [h](Rig &r) {
      Tumbler(r);
      r.v->sub_step = h;
    };
    const End fast = Fly(0, setup, h, 1);
    const End ref = Fly(kFine / 10, setup, h, 1);
    EXPECT_LT(MatrixGap(fast.rot, ref.rot), 2.5e-8);
    EXPECT_LT(length(fast.omega - ref.omega), 2.5e-7);
  }
}

// Free space (no gravity, no air): 2 kN on a 50 kg body with 9 kg of
// propellant at an exhaust speed of 3000 m/s times the tank's efficiency,
// in 5 s host steps. The tank runs dry part-way through a sub-step (at 13.5
// s, or 6.75 s at an efficiency of 0.5, whose flow is twice as large); the
// sub-step must end there. Against the rocket equation: the propellant
// left after the first step to 1e-9 kg, the speed to 1e-6 m/s, the place
// to 1e-4 m (1e-8 m/s and 3e-7 m as flown).
TEST(AdaptiveStep, TankRunningDryPartWayThroughAStepEndsTheThrustThere) {
  for (double efficiency : {1.0, 0.5}) {
    SCOPED_TRACE(testing::Message() << "efficiency " << efficiency);
    const VECTOR3 start{sim::PlanetConstants::kRadius + 1000e3, 0, 0};  // planet-centred
    auto setup = [efficiency, start](Rig &r) {
      r.world.planet().gm = 0;
      r.world.environment().density_scale = 0;
      static_cast<sim::Propellant *>(r.tank)->efficiency = efficiency;
      r.v->pos_G = r.world.planet().pos + start;
      r.v->vel_G = {0, 0, 0};
      r.v->rot_VG = MATRIX3{1, 0, 0, 0, 1, 0, 0, 0, 1};
      r.v->omega_V = {0, 0, 0};
      r.v->iface->SetThrusterLevel(r.engine, 1);
    };
    const double m0 = 59, thrust = 2000, ve = 3000 * efficiency, flow = thrust / ve;
    const double dry = 9 / flow;
    double after_first = -1;
    const End fast =
        Fly(0, setup, 5, 4, [&](const Rig &r) { after_first = r.v->iface->GetPropellantMass(r.tank); });
    EXPECT_NEAR(after_first, 9 - flow * 5, 1e-9);
    EXPECT_EQ(fast.propellant, 0.0);
    // Along +z: x(t) = ve (t + m(t)/flow ln(m(t)/m0)) while burning, then
    // coasting at the rocket equation's speed.
    const double speed = ve * std::log(m0 / 50);
    const double distance = ve * (dry + 50 / flow * std::log(50 / m0)) + speed * (20 - dry);
    EXPECT_NEAR(fast.vel.z, speed, 1e-6);
    EXPECT_NEAR(length(fast.vel), speed, 1e-6);
    EXPECT_NEAR(length(fast.pos - start), distance, 1e-4);
    EXPECT_NEAR(fast.pos.z - start.z, distance, 1e-4);
  }
}

// With nothing acting (free space, no rotation, the engine off) the error
// estimate is zero and only the growth limit holds the step: from the first
// 20 ms it grows fivefold a sub-step (0.02, 0.1, 0.5 s, then the 4.38 s
// left of a 5 s host step in two halves), so the next host step starts
// from 10.95 s, not from a leap the first change of load would have to
// reject.
TEST(AdaptiveStep, WithNothingActingTheStepGrowsFivefoldASubStep) {
  double proposed = -1;
  Fly(
      0,
      [](Rig &r) {
        r.world.planet().gm = 0;
        r.world.environment().density_scale = 0;
        r.v->vel_G = {0, 0, 10};
        r.v->omega_V = {0, 0, 0};
      },
      5, 1, [&](const Rig &r) { proposed = r.v->sub_step; });
  EXPECT_NEAR(proposed, (5 - 0.62) / 2 * 5, 1e-9);
}

// Dropped onto legs that reach 40 m below its origin, falling at 15 m/s and
// drifting 3 m/s east in 1 s host steps: the sub-steps must shorten before
// the feet (not the origin) can reach the ground, so the touchdown is found
// as the fine reference finds it: time to 1 ms, speed to 1 mm/s, place to
// 5 cm (5 us, 0.02 mm/s and 0.03 mm as flown; a step cut for the origin
// alone lands 1.7 m off and 13 mm/s slower).
TEST(AdaptiveStep, LongLegsShortenTheStepBeforeTheyTouch) {
  auto setup = [](Rig &r) {
    r.v->iface->SetTouchdownPoints({0, 5, -40}, {-4, -3, -40}, {4, -3, -40});
    r.world.PlaceVessel(r.v, 0.1, 0.3, 40 + 25, {3, -15, 0}, HorizonAttitude(0, 90 * kDeg));
  };
  const End fast = Fly(0, setup, 1, 10);
  const End ref = Fly(kFine, setup, 1, 10);
  ASSERT_TRUE(fast.landed);
  ASSERT_TRUE(ref.landed);
  EXPECT_NEAR(fast.td_time, ref.td_time, 1e-3);
  EXPECT_NEAR(fast.td_vertical, ref.td_vertical, 1e-3);
  const double radius = sim::PlanetConstants::kRadius;
  EXPECT_LT(std::hypot(fast.td_lat - ref.td_lat, fast.td_lon - ref.td_lon) * radius, 0.05);
}

}  // namespace
