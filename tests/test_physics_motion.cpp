// The integrator flying the capsule: rotation senses of the attitude groups,
// an orbit against its closed form, propellant bookkeeping, ground contact
// and rest on the surface.
#include <cmath>
#include <functional>

#include "sim/physics/integrator.h"
#include "sim/units.h"
#include "tests/support/fixture.h"

namespace {

using testing_support::HorizonAttitude;

using sim::kPi;
constexpr double kDeg = sim::kRadPerDeg;

class MotionTest : public testing_support::CapsuleTest {
 protected:
  void SetUp() override {
    CapsuleTest::SetUp();
    world->set_physics(true);
    // Keep the nose cone from going by itself above 150 km; these tests
    // want the one vessel.
    cap->nosecone_jettisoned = 1;
  }
  void AllGroupsOff() {
    for (int g = THGROUP_MAIN; g <= THGROUP_ATT_BACK; ++g) cap->SetThrusterGroupLevel(THGROUP_TYPE(g), 0);
  }
  void Run(double seconds, double dt) {
    const int n = static_cast<int>(std::lround(seconds / dt));
    for (int i = 0; i < n; ++i) world->StepBy(dt);
  }
  VECTOR3 Axis(int i) const {
    const MATRIX3 &r = rec->rot_VG;
    return i == 0   ? VECTOR3{r.m11, r.m21, r.m31}
           : i == 1 ? VECTOR3{r.m12, r.m22, r.m32}
                    : VECTOR3{r.m13, r.m23, r.m33};
  }
  VECTOR3 GroundVelocity() const { return rec->vel_G - world->AtmosphereVelocity(rec->pos_G); }
  double Height() const { return length(rec->pos_G - world->planet().pos) - world->planet().radius; }
};

// Fired on a vessel at rest in vacuum, each rotation group must turn the
// vessel the way its name says, and the rate component must take the sign
// the attitude controllers are written for.
TEST_F(MotionTest, RotationGroupsTurnTheWayTheirNamesSay) {
  struct Case {
    THGROUP_TYPE group;
    int moving_axis, towards_axis;  // 0 x, 1 y, 2 z: this vessel axis swings towards that one
    int rate_axis;
    double rate_sign;
  };
  const Case cases[] = {
      {THGROUP_ATT_PITCHUP, 2, 1, 0, +1},   {THGROUP_ATT_PITCHDOWN, 2, 1, 0, -1},
      {THGROUP_ATT_YAWRIGHT, 2, 0, 1, -1},  {THGROUP_ATT_YAWLEFT, 2, 0, 1, +1},
      {THGROUP_ATT_BANKRIGHT, 1, 0, 2, +1}, {THGROUP_ATT_BANKLEFT, 1, 0, 2, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "group " << c.group);
    Place(0, 0, 1.0e6, {0, 0, 0}, HorizonAttitude(0.4, 0.3, 0.2));
    rec->omega_V = {0, 0, 0};
    const VECTOR3 towards0 = Axis(c.towards_axis);
    AllGroupsOff();
    cap->SetThrusterGroupLevel(c.group, 1.0);
    Run(2.0, 0.1);
    VECTOR3 w;
    cap->GetAngularVel(w);
    const double rate = c.rate_axis == 0 ? w.x : c.rate_axis == 1 ? w.y : w.z;
    EXPECT_GT(rate * c.rate_sign, 0.01);
    // The turn is about the rate axis alone.
    EXPECT_NEAR(length(w), std::fabs(rate), 1e-9);
    // Towards the named axis for the positive-sense groups, away for their
    // opposites (which carry the same case geometry with the other sign).
    const double swing = dotp(Axis(c.moving_axis), towards0);
    const bool positive_sense =
        c.group == THGROUP_ATT_PITCHUP || c.group == THGROUP_ATT_YAWRIGHT || c.group == THGROUP_ATT_BANKRIGHT;
    EXPECT_GT(positive_sense ? swing : -swing, 0.001);
  }
}

// Torque-free tumbling of the axisymmetric capsule: the angular momentum,
// carried into the global frame, must stay fixed. A gyroscopic term of the
// wrong sense (or a quaternion driven the wrong way) makes it wander.
TEST_F(MotionTest, TorqueFreeTumbleKeepsAngularMomentum) {
  Place(0, 0, 1.0e6, {0, 0, 0}, HorizonAttitude(0.4, 0.3, 0.2));
  AllGroupsOff();
  rec->omega_V = {0.3, -0.1, 1.0};
  // The first step settles the capsule's empty mass (no nose cone).
  world->StepBy(10.0 / 60);
  auto momentum = [&] {
    const double m = sim::VesselMass(*rec);
    const VECTOR3 iw{rec->pmi.x * m * rec->omega_V.x, rec->pmi.y * m * rec->omega_V.y,
                     rec->pmi.z * m * rec->omega_V.z};
    return mul(rec->rot_VG, iw);
  };
  const VECTOR3 l0 = momentum(), w0 = rec->omega_V;
  Run(30.0, 10.0 / 60);  // about half a precession period
  // The body rates have precessed well away from where they started ...
  EXPECT_GT(length(rec->omega_V - w0), 0.2);
  // ... while the global angular momentum has not moved.
  EXPECT_LT(length(momentum() - l0), 1e-6 * length(l0));
}

// A circular orbit above the air, flown at 10x steps, must follow the
// closed-form circle and keep its energy.
TEST_F(MotionTest, CircularOrbitFollowsTheClosedForm) {
  const double gm = world->planet().gm;
  const double alt = 1.0e6;
  const double r0 = world->planet().radius + alt;
  const double v0 = std::sqrt(gm / r0);
  Place(0, 0, alt, {0, 0, 0});
  // Inertial circular velocity: due north (a polar orbit, so the planet's
  // spin adds nothing to the inertial state).
  const MATRIX3 h = world->HorizonFrame(rec->pos_G);
  const VECTOR3 north{h.m31, h.m32, h.m33};
  rec->vel_G = north * v0;
  AllGroupsOff();
  const VECTOR3 p0 = rec->pos_G - world->planet().pos;
  const VECTOR3 u0 = north * v0;
  auto energy = [&] {
    const VECTOR3 r = rec->pos_G - world->planet().pos;
    return 0.5 * dotp(rec->vel_G, rec->vel_G) - gm / length(r);
  };
  const double e0 = energy();
  const double n = v0 / r0;  // rad/s
  const double period = 2 * kPi / n;
  const double dt = 10.0 / 60.0;
  const int steps = static_cast<int>(period / 2 / dt);
  for (int i = 0; i < steps; ++i) world->StepBy(dt);
  const double t = steps * dt;
  const VECTOR3 expect = p0 * std::cos(n * t) + u0 * (std::sin(n * t) / n);
  EXPECT_LT(length(rec->pos_G - world->planet().pos - expect), 1.0);  // m after half an orbit
  EXPECT_NEAR(energy(), e0, 1e-9 * std::fabs(e0));
}

TEST_F(MotionTest, PropellantUsedIsTheIntegralOfTheFlowAndStopsAtEmpty) {
  Place(0, 0, 1.0e6, {0, 0, 0});
  AllGroupsOff();
  const double full = cap->GetPropellantMass(cap->propellant_tank);
  cap->SetThrusterGroupLevel(THGROUP_MAIN, 0.5);
  const double flow = 4 * 0.5 * 70000 / 3137.0;  // kg/s
  Run(10.0, 0.25);
  EXPECT_NEAR(full - cap->GetPropellantMass(cap->propellant_tank), flow * 10.0, 1e-6);

  // Burn the rest: the tank stops at 0 and the thrust with it.
  Run(40.0, 0.25);
  EXPECT_EQ(cap->GetPropellantMass(cap->propellant_tank), 0.0);
  const VECTOR3 v1 = rec->vel_G;
  Run(1.0, 0.25);
  const VECTOR3 r = rec->pos_G - world->planet().pos;
  const double g = world->planet().gm / dotp(r, r);
  EXPECT_NEAR(length(rec->vel_G - v1), g * 1.0, 0.01 * g);
}

TEST_F(MotionTest, TouchdownRecordsSpeedsAndTilt) {
  struct Case {
    const char *name;
    double pitch_off_vertical;  // rad
  };
  const Case cases[] = {{"upright", 0.0}, {"leaning 12 deg", 12 * kDeg}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    rec->landed = false;
    rec->touched_down = false;
    AllGroupsOff();
    Place(0, 0, 10.0, {1.0, -2.0, 0.0}, HorizonAttitude(0, 90 * kDeg - c.pitch_off_vertical));
    rec->omega_V = {0, 0, 0};
    const double t0 = world->sim_time();
    for (int i = 0; i < 600 && !rec->landed; ++i) world->StepBy(1.0 / 60);
    ASSERT_TRUE(rec->landed);
    ASSERT_TRUE(rec->touched_down);
    // Free fall from 10 m until the lowest touchdown point meets the ground.
    double lowest = 0;
    const MATRIX3 att = HorizonAttitude(0, 90 * kDeg - c.pitch_off_vertical);
    for (const VECTOR3 &p : rec->touchdown) lowest = std::min(lowest, mul(att, p).y);
    // Gravity less the centrifugal share of the co-rotating ground at the equator.
    const double spin = 2 * kPi / world->planet().rotation_period;
    const double g = world->planet().gm / (world->planet().radius * world->planet().radius) -
                     spin * spin * world->planet().radius;
    const double drop = 10.0 + lowest;
    EXPECT_NEAR(rec->touchdown_vertical_speed, std::sqrt(4.0 + 2 * g * drop), 0.005);
    EXPECT_NEAR(rec->touchdown_horizontal_speed, 1.0, 0.01);
    EXPECT_NEAR(rec->touchdown_tilt, c.pitch_off_vertical, 1e-3);
    // It comes to rest on all three points, not balanced on the first.
    EXPECT_NEAR(dotp(Axis(2), unit(rec->pos_G - world->planet().pos)), 1.0, 1e-9);
    // Falling from rest-ish: t from 1/2 g t^2 + 2 t = drop.
    const double t_fall = (-2.0 + std::sqrt(4.0 + 2 * g * drop)) / g;
    EXPECT_NEAR(rec->touchdown_time - t0, t_fall, 0.005);
  }
}

// The place of touchdown is where the vessel came down on the turning
// planet, whatever part of a long step the contact falls in: dropped
// straight down, it lands under where it was let go and rests there.
TEST_F(MotionTest, TouchdownPlaceIsWhereTheVesselCameDown) {
  const double kLat = 11.5 * kDeg, kLon = 28.6 * kDeg;
  for (const double dt : {1.0 / 60, 1.0}) {
    SCOPED_TRACE(testing::Message() << "steps of " << dt << " s");
    rec->landed = false;
    rec->touched_down = false;
    AllGroupsOff();
    Place(kLat / kDeg, kLon / kDeg, 10.0, {0, 0, 0}, HorizonAttitude(0, 90 * kDeg));
    rec->omega_V = {0, 0, 0};
    for (int i = 0; i < 600 && !rec->landed; ++i) world->StepBy(dt);
    ASSERT_TRUE(rec->touched_down);
    // 1e-8 rad is 3 cm on the surface; a step's worth of the planet's turn
    // is up to 7e-5 rad (240 m) at 1 s.
    EXPECT_NEAR(rec->touchdown_lat, kLat, 1e-8);
    EXPECT_NEAR(rec->touchdown_lon, kLon, 1e-8);
    double lat, lon, alt;
    world->GlobalToEquatorial(rec->pos_G, lat, lon, alt);
    EXPECT_NEAR(rec->landed_lat, lat, 1e-10);
    EXPECT_NEAR(rec->landed_lon, lon, 1e-10);
  }
}

TEST_F(MotionTest, RestingVesselStaysPutUntilThrustExceedsWeight) {
  AllGroupsOff();
  world->LandVessel(rec, 0.3, -1.2);
  const double h0 = Height();
  // Global positions are heliocentric: at the planet's distance a double
  // resolves about 0.05 mm, which bounds how still "still" can be.
  const double kStill = 1e-3;  // m
  Run(60.0, 1.0 / 6);
  double lat, lon, alt;
  world->GlobalToEquatorial(rec->pos_G, lat, lon, alt);
  EXPECT_NEAR(lat, 0.3, 1e-9);
  EXPECT_NEAR(lon, -1.2, 1e-9);
  EXPECT_NEAR(Height(), h0, kStill);
  EXPECT_LT(length(GroundVelocity()), 1e-6);
  ASSERT_TRUE(rec->landed);

  // Forward translation thrusters push up but far less than the weight.
  cap->SetThrusterGroupLevel(THGROUP_ATT_FORWARD, 1.0);
  Run(2.0, 1.0 / 60);
  EXPECT_TRUE(rec->landed);
  EXPECT_NEAR(Height(), h0, kStill);

  // The four landing engines give about 6.6 weights: off it goes.
  cap->SetThrusterGroupLevel(THGROUP_ATT_FORWARD, 0.0);
  cap->SetThrusterGroupLevel(THGROUP_MAIN, 1.0);
  Run(1.0, 1.0 / 60);
  EXPECT_FALSE(rec->landed);
  EXPECT_GT(Height(), h0 + 5.0);
}

// Through the air, where the forces change fastest, a 10x frame (1/6 s)
// flies the path that steps a thousand times finer fly: every force is
// evaluated at each Runge-Kutta stage of every sub-step, not held over the
// frame.
TEST(MotionInAir, WarpedFrameFliesThePathOfFineSteps) {
  struct End {
    VECTOR3 pos, vel;
    double speed_lost;  // m/s against the air
  };
  auto fly = [](double dt) {
    auto w = testing_support::MakeWorld(true);
    sim::Vessel *cone =
        w->CreateVessel("Cone", "ostrel1/ostrel1_nosecone", testing_support::FlyingStatus(*w));
    // 30 km, 2.5 km/s east and 400 m/s down, tumbling.
    w->PlaceVessel(cone, 0, 0.3, 30000, {2500, -400, 0}, HorizonAttitude(0.2, 0.1, 0));
    cone->omega_V = {0.4, 0.2, -0.1};
    const double v0 = cone->iface->GetAirspeed();
    const int n = static_cast<int>(std::lround(20.0 / dt));
    for (int i = 0; i < n; ++i) w->StepBy(dt);
    return End{cone->pos_G - w->planet().pos, cone->vel_G, v0 - cone->iface->GetAirspeed()};
  };
  const End fine = fly(1.0 / 6000), warped = fly(10.0 / 60);
  // The air has had its say: the drag took a large part of the speed.
  EXPECT_GT(fine.speed_lost, 500.0);
  EXPECT_LT(length(warped.pos - fine.pos), 0.01);   // m, after some 40 km flown
  EXPECT_LT(length(warped.vel - fine.vel), 0.001);  // m/s
}

// An airfoil whose coefficient function returns NaN contributes nothing,
// and a non-finite rate loaded into the record does not spread into the
// position: the vessel keeps its last sound state.
void NanCoefficients(double, double, double, double *cl, double *cm, double *cd) {
  *cl = *cm = *cd = std::nan("");
}

// While no thruster is lit, a step does not look at the thrusters at all;
// every way of lighting one must end that from the very next step.
TEST_F(MotionTest, AnEngineLitAfterACoastPushesAtOnce) {
  sim::Thruster *engine = nullptr;
  for (const auto &g : rec->groups)
    if (g->type == THGROUP_MAIN && !g->members.empty()) engine = g->members[0];
  ASSERT_NE(engine, nullptr);
  struct Case {
    const char *how;
    std::function<void()> light;
  };
  const Case cases[] = {
      {"its own level", [&] { cap->SetThrusterLevel(engine, 1.0); }},
      {"its group's level", [&] { cap->SetThrusterGroupLevel(THGROUP_MAIN, 1.0); }},
      {"a status with the main engines on",
       [&] {
         VESSELSTATUS vs;
         cap->GetStatus(vs);
         vs.eng_main = 1.0;
         world->ApplyStatus(rec, vs);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.how);
    Place(0, 0, 1.0e6, {0, 0, 0});
    AllGroupsOff();
    Run(1.0, 0.1);
    ASSERT_LT(length(rec->sensed_accel_G), 1e-9);
    c.light();
    world->StepBy(0.1);
    EXPECT_GT(length(rec->sensed_accel_G), 0.1);
  }
}

TEST_F(MotionTest, NonFiniteInputsDoNotPoisonTheState) {
  Place(0, 0, 30000, {1000, 0, 0});
  const VECTOR3 ref{0, 0, 0};
  cap->CreateAirfoil2(LIFT_VERTICAL, ref, NanCoefficients, 1, 1, 1);
  world->StepBy(0.1);
  EXPECT_TRUE(std::isfinite(rec->pos_G.x) && std::isfinite(rec->vel_G.y) && std::isfinite(rec->omega_V.z));

  const VECTOR3 pos = rec->pos_G;
  rec->omega_V = {std::nan(""), 0, 0};
  world->StepBy(0.1);
  EXPECT_EQ(rec->pos_G.x, pos.x);
  EXPECT_EQ(rec->pos_G.y, pos.y);
  ASSERT_FALSE(world->messages().empty());
  EXPECT_NE(world->messages().back().text.find("non-finite"), std::string::npos);
}

}  // namespace
