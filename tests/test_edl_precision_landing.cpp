// The precision landing component: when it lights the engines, and the
// hand-overs at 2,400 m straight above its target it lands from (fast and
// steep, at any roll, as a late entry leaves it), flown through the host's
// physics at the mode's 10x.
#include <cmath>
#include <cstdio>

#include "edl/precision.h"
#include "edl/precision_landing.h"
#include "tests/support/fixture.h"
#include "vehicle/landing_engines.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

using namespace ostrel1::precision;

// The coast lights the engines once its gate plan asks 0.8 of the full
// thrust, not the full thrust (the rest is the margin the closed loop
// steers with), or once the ground comes nearer than the plan's time
// allows, or under twice the gate's height.
TEST(PrecisionLandingIgnition, LightsAtThePlannedShareOfFullThrust) {
  const double max = 40.0;
  struct Case {
    const char *what;
    double peak_share, altitude, vz, plan_time;
    bool lit;
  };
  const Case cases[] = {
      {"peak short of the share", 0.79, 2400, -20, 40, false},
      {"peak at the share", 0.81, 2400, -20, 40, true},
      {"level, peak short", 0.79, 2400, 0, 100, false},
      {"ground nearer than six tenths of the plan", 0.3, 2400, -100, 40, true},
      {"ground just further", 0.3, 2400, -100, 38, false},
      {"under twice the gate", 0.1, 39, -2, 10, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(LandingIgnitionDue(c.peak_share * max, max, c.altitude, c.vz, c.plan_time), c.lit);
  }
}

struct Landing {
  bool touched;
  double down, across, tilt_deg, miss, propellant;
  bool out_of_reach;
};

// From `altitude` at vel (m/s; x east, y up) with the base "Pad" `ahead` m
// east along the track, the axis against the airflow and rolled `roll`
// about it.
Landing FlyHandOver(double altitude, const VECTOR3 &vel, double roll, double ahead) {
  auto world = testing_support::MakeWorld(true);
  sim::Vessel *rec = testing_support::LandingCapsule(*world, altitude);
  ostrel1_capsule *cap = testing_support::Capsule(rec);
  world->StepBy(1.0 / 60);
  const double speed = length(vel);
  const VECTOR3 against{-vel.x / speed, -vel.y / speed, 0};
  world->PlaceVessel(rec, 0, 0, altitude, vel,
                     testing_support::HorizonAttitude(std::atan2(against.x, against.z), std::asin(against.y), roll));
  rec->omega_V = {0, 0, 0};
  world->AddBase("Pad", 0.0, ahead / world->planet().radius, 0);
  std::snprintf(cap->target_name, sizeof cap->target_name, "Pad");
  cap->guidance_mode = ostrel1::kGuidancePrecision;
  cap->edl_state = ostrel1::kEdlLanding;
  world->set_time_acceleration(10);
  for (int i = 0; i < 20000 && !rec->touched_down; ++i) world->Step();
  VECTOR3 own, pad;
  cap->GetGlobalPos(own);
  oapiGetGlobalPos(oapiGetBaseByName(cap->GetGravityRef(), "Pad"), &pad);
  const VECTOR3 d = own - pad;
  return {rec->touched_down, rec->touchdown_vertical_speed, rec->touchdown_horizontal_speed,
          rec->touchdown_tilt / kDeg, length(d), cap->GetPropellantMass(cap->propellant_tank),
          (cap->precision.warnings & ostrel1::kWarnTargetOutOfReach) != 0};
}

// From 2,400 m over the base at `speed`, `slant` from the vertical, heading
// east.
Landing FlyOverTarget(double speed, double slant, double roll) {
  return FlyHandOver(2400.0, {speed * std::sin(slant), -speed * std::cos(slant), 0}, roll, 0.0);
}

// Every hand-over of the table lands soft and upright. Up to 250 m/s at any
// slant, and up to 10 deg from the vertical at any speed, the target below
// is reached: going past it and coming back is planned, not given up (the
// plan's time once stopped at three times the ground to the target over
// the speed, nothing for a target below, and the gate moved to the natural
// stop: 250-2,700 m off with 600-900 kg left; 350 m/s at 10 deg crashed).
// Faster and more slanted, the thrust is what falls short: the capsule
// lands soft beside the target and says so.
TEST(PrecisionLandingEnvelope, LandsSoftFromFastSteepHandOversAndOnTargetWhereTheThrustAllows) {
  for (double speed : {100.0, 150.0, 200.0, 250.0, 300.0, 350.0}) {
    for (double slant : {0.0, 10.0, 20.0, 30.0, 45.0, 60.0}) {
      for (double roll = 0.0; roll < 360.0; roll += 45.0) {
        if (slant == 0 && roll != 0) continue;  // straight down, the roll changes nothing
        SCOPED_TRACE(testing::Message() << speed << " m/s at " << slant << " deg, roll " << roll);
        const Landing l = FlyOverTarget(speed, slant * kDeg, roll * kDeg);
        ASSERT_TRUE(l.touched);
        EXPECT_LE(l.down, 2.0);
        EXPECT_LE(l.across, 0.5);
        EXPECT_LE(l.tilt_deg, 5.0);
        EXPECT_GT(l.propellant, 0.0);
        if (speed <= 250.0 || slant <= 10.0) {
          EXPECT_LT(l.miss, 5.0);
        }
        // Never off the target unannounced.
        if (l.miss > 5.0) {
          EXPECT_TRUE(l.out_of_reach);
        }
      }
    }
  }
}

// A shallow entry's hand-over: fast and flat, the target nearer than the
// capsule can stop (some 5.8 km ahead where lighting at once stops near
// 12 km). The target is given up for a gate the propellant reaches with its
// margin: the landing is soft, long and announced, with propellant left.
// (A moved gate planned past and back, priced with the drag's help over
// its whole length, ran the tanks dry on the way back: 9 m/s down here, and
// 10 m/s 1.9 km past the target in the default mission entered 0.8 deg
// shallower.)
TEST(PrecisionLandingEnvelope, AShallowFastHandOverShortOfTheStopLandsSoftLong) {
  const Landing l = FlyHandOver(2490.0, {635.0, -81.0, 0}, 0.0, 5800.0);
  ASSERT_TRUE(l.touched);
  EXPECT_LE(l.down, 2.0);
  EXPECT_LE(l.across, 0.5);
  EXPECT_GT(l.propellant, 50.0);
  EXPECT_GT(l.miss, 5.0);
  EXPECT_TRUE(l.out_of_reach);
}

}  // namespace
