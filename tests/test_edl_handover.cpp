// The precision powered landing from the hand-overs at the edge of what the
// entry can leave it: straight down fast, and slanted up to 60 deg from the
// vertical at any roll, with no target and with the target straight below.
// Flown through the host's physics at the mode's 10x.
#include <cmath>
#include <limits>

#include "edl/precision.h"
#include "tests/support/fixture.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

struct Touchdown {
  bool happened;
  double down, across, tilt_deg, propellant;
  double miss;         // m from the target (with one)
  bool out_of_reach;   // the HUD's TARGET OUT OF REACH was up at touchdown
};

// From 2,400 m at `speed`, `slant` from the vertical heading east, the axis
// against the airflow and rolled `roll` about it; the automatic mode already
// in its landing phase, heat shield and trunk gone. With `target`, a base
// straight below the hand-over point is the landing target.
Touchdown FlyHandOver(double speed, double slant, double roll, bool target = false) {
  auto world = testing_support::MakeWorld(true);
  sim::Vessel *rec = testing_support::LandingCapsule(*world, 2400.0);
  ostrel1_capsule *cap = testing_support::Capsule(rec);
  if (target) {
    world->AddBase("Pad", 0.0, 0.0, 0);
    std::snprintf(cap->target_name, sizeof cap->target_name, "Pad");
  }
  world->StepBy(1.0 / 60);
  const VECTOR3 vel{speed * std::sin(slant), -speed * std::cos(slant), 0};
  const VECTOR3 against{-vel.x / speed, -vel.y / speed, 0};
  const double heading = std::atan2(against.x, against.z);
  const double pitch = std::asin(against.y);
  world->PlaceVessel(rec, 0, 0, 2400.0, vel, testing_support::HorizonAttitude(heading, pitch, roll));
  rec->omega_V = {0, 0, 0};
  cap->guidance_mode = ostrel1::kGuidancePrecision;
  cap->edl_state = ostrel1::kEdlLanding;
  world->set_time_acceleration(10);
  for (int i = 0; i < 20000 && !rec->touched_down; ++i) world->Step();
  // The pad lies at 0 N 0 E, where the capsule was placed.
  const double miss = std::hypot(rec->touchdown_lat, rec->touchdown_lon) * sim::PlanetConstants::kRadius;
  return {rec->touched_down, rec->touchdown_vertical_speed, rec->touchdown_horizontal_speed,
          rec->touchdown_tilt / kDeg, cap->GetPropellantMass(cap->propellant_tank), miss,
          (cap->precision.warnings & ostrel1::kWarnTargetOutOfReach) != 0};
}

void ExpectSoft(const Touchdown &t) {
  ASSERT_TRUE(t.happened);
  EXPECT_LE(t.down, 2.0);
  EXPECT_LE(t.across, 0.5);
  EXPECT_LE(t.tilt_deg, 5.0);
  EXPECT_GT(t.propellant, 0.0);
}

// Whatever the slant and the roll the entry leaves, the landing comes down
// upright, slowly and with nothing left across.
TEST(PrecisionHandOver, LandsUprightAndSlowFromEverySlantAndRoll) {
  struct Case {
    double speed, slant_deg;
  };
  const Case cases[] = {{100, 0}, {150, 0}, {200, 0}, {250, 0}, {150, 15}, {250, 15},
                        {150, 30}, {250, 30}, {150, 45}, {250, 45},
                        // shallow and fast, as a shallow entry leaves it: 10-15 deg below the horizon
                        {450, 75}, {450, 80}, {600, 80}};
  for (const Case &c : cases) {
    for (double roll_deg : {0.0, 90.0, 180.0}) {
      if (c.slant_deg == 0 && roll_deg != 0) continue;  // straight down, the roll changes nothing
      SCOPED_TRACE(testing::Message() << c.speed << " m/s at " << c.slant_deg << " deg, roll " << roll_deg);
      ExpectSoft(FlyHandOver(c.speed, c.slant_deg * kDeg, roll_deg * kDeg));
    }
  }
}

// With the target straight below the hand-over point: every hand-over of
// the table lands soft, and on target wherever the landing can get back to
// it. The target lies behind the capsule as soon as it moves on, so the gate
// moves off it when the engines light whenever stopping and coming back
// asks more thrust than the engines give then; the braking re-plans the
// gate towards the target as the burn slows the capsule. Up to 275 m/s
// every slant and roll comes back onto the target; faster, a band of middle
// slants has too little height left to turn back by the time the thrust
// would allow it, and lands soft off target, saying so (the envelope's
// edge, docs/guidance.md's hand-over table). Outside that band the steep
// ones stop short enough and the flat ones come in slow enough vertically
// to turn back (without the re-plan 300 m/s at 40-50 deg, 325 m/s at
// 50-60 deg and 350 m/s at 60 deg landed 1.3-2.7 km away).
// On target means within 5 m: the terminal descent puts the capsule down
// within half a metre of the gate's place, and the off-target landings miss
// by tens of metres at the least.
TEST(PrecisionHandOver, TargetBelowLandsSoftAndOnTargetWhereItCanComeBack) {
  const double kOnTarget = 5.0;  // m
  struct Row {
    double speed;
    double off_from_deg, off_to_deg;  // slants that may land off target
  };
  const Row rows[] = {{100, 1, 0}, {125, 1, 0}, {150, 1, 0}, {175, 1, 0}, {200, 1, 0}, {225, 1, 0},
                      {250, 1, 0}, {275, 1, 0}, {300, 25, 39}, {325, 15, 49}, {350, 15, 54}};
  int off_target = 0;
  for (const Row &row : rows) {
    for (double slant_deg = 0; slant_deg <= 60; slant_deg += 5) {
      for (double roll_deg = 0; roll_deg < 360; roll_deg += 45) {
        if (slant_deg == 0 && roll_deg != 0) continue;  // straight down, the roll changes nothing
        SCOPED_TRACE(testing::Message() << row.speed << " m/s at " << slant_deg << " deg, roll " << roll_deg);
        const Touchdown t = FlyHandOver(row.speed, slant_deg * kDeg, roll_deg * kDeg, true);
        ExpectSoft(t);
        const bool may_miss = slant_deg >= row.off_from_deg && slant_deg <= row.off_to_deg;
        if (!may_miss) {
          EXPECT_LE(t.miss, kOnTarget);
        }
        // Off target only where the landing said it could not reach it,
        // and on target the HUD says nothing of the sort (a gate moved at
        // ignition and brought back by the re-plan clears the warning).
        if (t.miss > kOnTarget) {
          ++off_target;
          EXPECT_TRUE(t.out_of_reach);
        } else {
          EXPECT_FALSE(t.out_of_reach);
        }
      }
    }
  }
  // The edge lies inside the table: fast, middle slants do not come back.
  EXPECT_GT(off_target, 0);
}

// The entry holds its hand-over to what the landing can stop from, priced
// by PlanCost: the landing flown from fast, shallow hand-overs towards a
// target where lighting at once brings it down must cost what that price
// says, or the entry plans hand-overs the propellant cannot stop (priced
// with the landing plan's own half of the drag, these cost up to 110 m/s
// more than planned, and a shallow entry ran dry).
TEST(PrecisionHandOver, CostsWhatTheEntryPricesIt) {
  struct Case {
    double speed, below_horizon_deg;
  };
  const Case cases[] = {{750, 6}, {600, 11}, {750, 15}, {600, 20}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.speed << " m/s, " << c.below_horizon_deg << " deg below the horizon");
    const double altitude = 2500.0;
    auto world = testing_support::MakeWorld(true);
    sim::Vessel *rec = testing_support::LandingCapsule(*world, altitude);
    ostrel1_capsule *cap = testing_support::Capsule(rec);
    world->StepBy(1.0 / 60);
    const double slope = c.below_horizon_deg * kDeg;
    const VECTOR3 vel{c.speed * std::cos(slope), -c.speed * std::sin(slope), 0};
    const double heading = std::atan2(-vel.x, 0.0);
    world->PlaceVessel(rec, 0, 0, altitude, vel, testing_support::HorizonAttitude(heading, slope, 0));
    rec->omega_V = {0, 0, 0};
    cap->guidance_mode = ostrel1::kGuidancePrecision;
    cap->edl_state = ostrel1::kEdlLanding;
    world->set_time_acceleration(10);

    const double mass = cap->GetMass(), propellant = cap->GetPropellantMass(cap->propellant_tank);
    const double max_accel = 4 * 49497.0 / mass;
    double drag_area, lift_area;
    ostrel1::precision::EntryAreas(altitude, &drag_area, &lift_area);
    const double drag = 0.5 * ostrel1::precision::NominalDensity(altitude) * c.speed * c.speed * drag_area / mass;
    const double vh = vel.x, vz = vel.y;
    const ostrel1::precision::LandingPlan plan = ostrel1::precision::PlanLanding(vh, vz, altitude, max_accel, drag);
    const double price = ostrel1::precision::PlanCost(plan, vh, vz, altitude, drag);
    // The target along the track (east), where the entry aims the hand-over.
    world->AddBase("Pad", 0.0, plan.distance / 3389920.0, 0);
    std::snprintf(cap->target_name, sizeof cap->target_name, "Pad");

    for (int i = 0; i < 20000 && !rec->touched_down; ++i) world->Step();
    ASSERT_TRUE(rec->touched_down);
    EXPECT_LE(rec->touchdown_vertical_speed, 2.0);
    const double left = cap->GetPropellantMass(cap->propellant_tank);
    ASSERT_GT(left, 0.0);
    const double flown = ostrel1::precision::AvailableDeltaV(mass, propellant - left);
    EXPECT_NEAR(flown, price, 40.0);
  }
}

// Beyond its table the nominal atmosphere carries its last segment on: the
// density keeps falling and stays a number, however far out the capsule is
// placed (a place 1e308 m out once cast its altitude over the table step to
// an int, which no int holds).
TEST(PrecisionModels, NominalDensityFallsAndStaysFiniteFarOut) {
  using ostrel1::precision::NominalDensity;
  const double top = NominalDensity(140000.0);
  double previous = top;
  for (double altitude : {150000.0, 1.0e6, 2.2e13, 3.4e45, 1.0e308, std::numeric_limits<double>::max(),
                          std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(altitude);
    const double rho = NominalDensity(altitude);
    EXPECT_TRUE(std::isfinite(rho));
    EXPECT_GE(rho, 0.0);
    EXPECT_LE(rho, previous);
    previous = rho;
  }
  // Below the ground, and a place that is no number, read as the ground.
  EXPECT_EQ(NominalDensity(-5000.0), NominalDensity(0.0));
  EXPECT_EQ(NominalDensity(std::nan("")), NominalDensity(0.0));
}

}  // namespace
