// The precision guidance's parts driven on their own: the entry predictor
// and the roll it flies, the entry component's sensing,
// the gate law's time-to-go search, the landing plan and its drag, the
// landing component's reach decision, its braking's re-plan of a moved
// gate, its ignition and its height hold.
// Whole flights absorb a wrong sign or a loosened limit in the feedback;
// these catch it where it is made.
#include <cmath>
#include <initializer_list>
#include <vector>

#include "edl/precision.h"
#include "edl/precision_landing.h"
#include "tests/support/fixture.h"
#include "vehicle/landing_engines.h"

namespace {

using namespace ostrel1::precision;
using ostrel1::kLandingEnginesAxialThrust;

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
const double kSurfaceGravity = kOnboardMu / (kOnboardRadius * kOnboardRadius);

// A state over the equator (planet-fixed frame) at an altitude, flying east
// at a ground speed, gamma below the horizon.
void EntryState(double altitude, double speed, double gamma_deg, VECTOR3 *r, VECTOR3 *v) {
  *r = {kOnboardRadius + altitude, 0, 0};
  const double g = gamma_deg * kDeg;
  *v = {-speed * std::sin(g), speed * std::cos(g), 0};
}

EntryModel Model(double end_altitude) {
  EntryModel m;
  m.mass = 5500.0;
  m.drag_factor = 1.0;
  m.lift_factor = 1.0;
  m.end_altitude = end_altitude;
  return m;
}

// The predicted hand-over lies at the altitude asked for, whatever the
// entry, the bank and the altitude (the last step is cut where it crosses:
// a cut one step early lands hundreds of metres off), and it is the same
// prediction that a bank profile ending there gives.
TEST(PrecisionPredictor, EndsAtTheAltitudeAskedFor) {
  struct Case {
    double altitude, speed, gamma_deg;
  };
  const Case entries[] = {{120000, 5800, 15.5}, {60000, 3500, 8.0}, {30000, 1500, 20.0}};
  for (const Case &c : entries) {
    for (double end : {2500.0, 6000.0, 12000.0}) {
      for (double bank_cos : {1.0, 0.3, -0.5}) {
        SCOPED_TRACE(testing::Message() << "from " << c.altitude << " m at " << c.speed << " m/s, to " << end
                                        << " m, bank cos " << bank_cos);
        VECTOR3 r, v;
        EntryState(c.altitude, c.speed, c.gamma_deg, &r, &v);
        const Prediction p = PredictEntry(r, v, bank_cos, Model(end), 400);
        ASSERT_TRUE(p.reached);
        EXPECT_NEAR(length(p.r) - kOnboardRadius, end, 2.0);
        EXPECT_GT(p.time, 0.0);
        // Still coming down, and slower than it started.
        EXPECT_LT(dotp(p.v, p.r), 0.0);
        EXPECT_LT(length(p.v), c.speed);
      }
    }
  }
  // Lower hand-overs come later and slower along the same path.
  VECTOR3 r, v;
  EntryState(120000, 5800, 15.5, &r, &v);
  const Prediction high = PredictEntry(r, v, 0.5, Model(12000), 400);
  const Prediction low = PredictEntry(r, v, 0.5, Model(2500), 400);
  EXPECT_GT(low.time, high.time);
  EXPECT_LT(length(low.v), length(high.v));
}

// The time-to-go search stays inside its bounds, finds the least peak of
// every flyable time (a dense scan agrees), and a plan whose thrust would
// point below the least up share, at its start or half way, is reported as
// unflyable (its peak carries the penalty).
TEST(PrecisionGateLaw, BestTimeToGoIsTheLeastFlyablePeakWithinItsBounds) {
  struct Case {
    const char *what;
    VECTOR3 dr, v;
    double min_t, max_t;
  };
  const VECTOR3 vf{0, -kLandingGateSpeed, 0};
  const VECTOR3 ext{0, -kSurfaceGravity, 0};
  const Case cases[] = {
      {"straight down", {0, -2380, 0}, {0, -200, 0}, 2, 60},
      {"slanted, target ahead", {1500, -2380, 0}, {150, -150, 0}, 2, 60},
      {"shallow and fast", {6000, -2380, 0}, {430, -110, 0}, 2, 60},
      // The least peak lies past the longest time allowed: the search
      // must stop at the bound.
      {"slow, far target, short bound", {3000, -500, 0}, {10, -5, 0}, 2, 30},
      // Half way the plan would have to push the fall faster at any time.
      {"low and fast down", {300, -30, 0}, {0, -150, 0}, 2, 2.5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    double peak = 0;
    const double t = BestTimeToGo(c.dr, c.v, vf, ext, c.min_t, c.max_t, &peak);
    EXPECT_GE(t, c.min_t);
    EXPECT_LE(t, c.max_t);
    VECTOR3 middle;
    const VECTOR3 now = GateAcceleration(c.dr, c.v, vf, ext, t, &middle);
    const bool flyable =
        now.y >= kLandingMinUpShare * length(now) && middle.y >= kLandingMinUpShare * length(middle);
    const double bound = std::fmax(std::fmax(length(now), length(middle)), length(ext));
    if (flyable)
      EXPECT_NEAR(peak, bound, 1e-9 * bound);
    else
      EXPECT_GE(peak, bound + 999.0) << "an unflyable plan must not pass as flyable";
    // No time in the bounds asks a lower flyable peak.
    double least = INFINITY;
    for (int i = 0; i <= 4000; ++i) {
      const double ti = c.min_t + (c.max_t - c.min_t) * i / 4000.0;
      VECTOR3 m;
      const VECTOR3 n = GateAcceleration(c.dr, c.v, vf, ext, ti, &m);
      if (n.y >= kLandingMinUpShare * length(n) && m.y >= kLandingMinUpShare * length(m))
        least = std::fmin(least, std::fmax(std::fmax(length(n), length(m)), length(ext)));
    }
    if (std::isfinite(least)) {
      EXPECT_TRUE(flyable);
      EXPECT_LE(peak, least * 1.01);
    } else {
      EXPECT_FALSE(flyable);
    }
  }
}

// The plan's drag helps the stop: with more drag the engines spend less and
// need less of their thrust. With the drag's sign turned it would push the
// capsule on and both would grow.
TEST(PrecisionLandingPlan, DragCutsTheStopsCostAndThrust) {
  struct Case {
    double vh, vz;
  };
  const double max_accel = kLandingEnginesAxialThrust / 5000.0;
  for (const Case &c : {Case{430, -110}, Case{200, -150}, Case{600, -150}}) {
    SCOPED_TRACE(testing::Message() << c.vh << " across, " << c.vz << " up");
    const LandingPlan none = PlanLanding(c.vh, c.vz, 2500, max_accel, 0.0);
    const LandingPlan some = PlanLanding(c.vh, c.vz, 2500, max_accel, 4.0);
    EXPECT_LT(some.delta_v, none.delta_v - 20.0);
    EXPECT_LE(some.best_peak, none.best_peak);
  }
}

// A plan started from the last plan's answers (the memo the entry keeps
// from one correction to the next) comes to the plan made afresh: the
// same ground within the search's resolution and the same least peak, as
// the hand-over drifts slowly, jumps, and moves from where lighting at once
// already lands soft to where it cannot (and back).
TEST(PrecisionLandingPlan, APlanFromTheLastOnesAnswersIsThePlanMadeAfresh) {
  const double max_accel = kLandingEnginesAxialThrust / 5000.0;
  struct HandOver {
    double vh, vz, drag;
  };
  std::vector<HandOver> path;
  for (int i = 0; i <= 40; ++i) path.push_back({600.0 - 5.0 * i, -180.0 + 1.0 * i, 6.0 - 0.05 * i});  // drifting
  path.push_back({900.0, -250.0, 12.0});  // a jump
  path.push_back({120.0, -150.0, 1.0});   // straight down: lighting at once lands
  path.push_back({450.0, -120.0, 4.0});
  for (double vh = 430.0; vh <= 470.0; vh += 0.7) path.push_back({vh, -120.0, 4.0});
  LandingPlanMemo memo;
  for (const HandOver &h : path) {
    SCOPED_TRACE(testing::Message() << h.vh << " across, " << h.vz << " up, drag " << h.drag);
    const LandingPlan fresh = PlanLanding(h.vh, h.vz, 2500, max_accel, h.drag);
    const LandingPlan warm = PlanLanding(h.vh, h.vz, 2500, max_accel, h.drag, &memo);
    EXPECT_NEAR(warm.distance, fresh.distance, 32.0);
    EXPECT_NEAR(warm.best_peak, fresh.best_peak, 0.01 * fresh.best_peak);
    EXPECT_NEAR(warm.delta_v, fresh.delta_v, 0.02 * fresh.delta_v + 1.0);
  }
}

// The landing plan's own price, with a third of the drag held in place of
// its half, comes to the price of a plan searched afresh for that lesser
// drag (which lights further out and later): the entry prices the plan it
// already has. A price of the plan's half drag would come out tens of m/s
// cheaper than the landing flies.
TEST(PrecisionLandingPlan, ThePlansPriceIsThePriceOfAPlanForAThirdOfTheDrag) {
  for (double mass : {5000.0, 6500.0}) {
    for (double speed : {350.0, 600.0, 900.0}) {
      for (double below_deg : {4.0, 10.0, 20.0, 35.0}) {
        SCOPED_TRACE(testing::Message() << mass << " kg, " << speed << " m/s, " << below_deg << " deg down");
        const double vh = speed * std::cos(below_deg * kDeg), vz = -speed * std::sin(below_deg * kDeg);
        double da, la;
        EntryAreas(2500.0, &da, &la);
        const double drag = 0.5 * NominalDensity(2500.0) * speed * speed * da / mass;
        const double max_accel = kLandingEnginesAxialThrust / mass;
        const LandingPlan plan = PlanLanding(vh, vz, 2500.0, max_accel, drag);
        // PlanLanding counts half the drag it is given: a third is two thirds given.
        const double afresh = PlanLanding(vh, vz, 2500.0, max_accel, drag * 2.0 * kStopCostDragShare).delta_v;
        const double price = PlanCost(plan, vh, vz, 2500.0, drag);
        EXPECT_NEAR(price, afresh + kTerminalDeltaV, 8.0);
        EXPECT_GT(price, plan.delta_v + kTerminalDeltaV - 0.5);
      }
    }
  }
}

// The landing's drag: against the airspeed, in proportion to the measured
// factor.
TEST(PrecisionLandingPlan, DragOpposesTheAirspeed) {
  for (const VECTOR3 air : {VECTOR3{0, -150, 0}, VECTOR3{300, -80, 40}, VECTOR3{-20, 5, -60}}) {
    LandingInput in;
    in.altitude = 2000;
    in.mass = 5000;
    in.air_hor = air;
    in.drag_factor = 1.0;
    const VECTOR3 d1 = LandingDrag(in);
    in.drag_factor = 1.5;
    const VECTOR3 d2 = LandingDrag(in);
    EXPECT_NEAR(dotp(d1, air), -length(d1) * length(air), 1e-9 * length(d1) * length(air));
    EXPECT_NEAR(length(d2), 1.5 * length(d1), 1e-12 * length(d1));
  }
}

// The fastest hand-over the landing stops from softly, where its thrust
// limits it: a plan flown from there asks no more than the thrust allowed,
// and not much less. (The peak grows with about the square of the speed:
// straight down nearly so, from a shallow slant more slowly, so there the
// bound is cautious.)
TEST(PrecisionLandingPlan, SoftHandOverSpeedByThrustAsksTheThrustAllowed) {
  const double max_accel = kLandingEnginesAxialThrust / 5500.0;
  const double allowed_peak = 0.65 * max_accel;
  for (double slant_deg : {0.0, 15.0, 30.0, 45.0, 60.0, 75.0}) {
    SCOPED_TRACE(slant_deg);
    const double speed = 250.0, s = std::sin(slant_deg * kDeg), c = std::cos(slant_deg * kDeg);
    const LandingPlan plan = PlanLanding(speed * s, -speed * c, 2500, max_accel, 0.0);
    const double v = SoftHandOverSpeed(speed, 1e9, plan.best_peak, allowed_peak);
    const LandingPlan there = PlanLanding(v * s, -v * c, 2500, max_accel, 0.0);
    EXPECT_LE(there.best_peak, 1.05 * allowed_peak);
    EXPECT_GE(there.best_peak, 0.55 * allowed_peak);
  }
  // Where the propellant binds first, its spare velocity change is the margin.
  EXPECT_DOUBLE_EQ(SoftHandOverSpeed(400.0, -50.0, 1.0, 100.0), 350.0);
}

// The engines push only upwards: a wanted thrust below the least up share
// keeps its length and its heading across the ground and is raised to that
// share; one above it is flown as it is.
TEST(PrecisionLandingPlan, ThrustKeepsTheLeastUpShare) {
  struct Case {
    VECTOR3 wanted;
    bool raised;
  };
  const Case cases[] = {{{10, -5, 0}, true}, {{0, -3, 4}, true}, {{-6, 0, 8}, true},
                        {{10, 1, 0}, true},  {{10, 3, 0}, false}, {{0, 5, 0}, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.wanted.x << ", " << c.wanted.y << ", " << c.wanted.z);
    const VECTOR3 t = LimitUpShare(c.wanted);
    EXPECT_NEAR(length(t), length(c.wanted), 1e-12);
    if (!c.raised) {
      EXPECT_EQ(t.x, c.wanted.x);
      EXPECT_EQ(t.y, c.wanted.y);
      continue;
    }
    EXPECT_NEAR(t.y, kLandingMinUpShare * length(c.wanted), 1e-12);
    // The same heading across the ground.
    EXPECT_NEAR(t.x * c.wanted.z - t.z * c.wanted.x, 0.0, 1e-12);
    EXPECT_GE(t.x * c.wanted.x + t.z * c.wanted.z, 0.0);
  }
}

// ------------------------------------------------------------ the landing component

LandingInput HandOver(double altitude, const VECTOR3 &vel, double mass, double propellant) {
  LandingInput in;
  in.altitude = altitude;
  in.step = 1.0 / 6.0;
  in.mass = mass;
  in.propellant = propellant;
  in.gravity = kSurfaceGravity;
  in.vel_hor = vel;
  in.air_hor = vel;
  in.axis_hor = vel * (-1.0 / length(vel));
  in.aim = true;
  return in;
}

// A target the landing cannot reach moves the gate back towards where
// lighting at once would bring it down, and says so: whether the
// propellant or the thrust is what falls short. A reachable target moves
// nothing. Each limit is shown alone: the propellant case is reachable
// with a full tank, the thrust case stays out of reach with any.
TEST(PrecisionLandingReach, GateMovesOnlyForTheLimitThatBinds) {
  const VECTOR3 slow{150, -150, 0};
  const double mass = 5000;
  struct Case {
    const char *what;
    VECTOR3 vel;
    double target_east, propellant;
    bool reachable;
  };
  // A target below is reached by going past it and coming back, while the
  // thrust allows; from 350 m/s 40 deg off the vertical it does not.
  const Case cases[] = {
      {"reachable", slow, 2500, 1400, true},
      {"reachable: target below", slow, 0, 1400, true},
      {"propellant short", slow, 2500, 60, false},
      {"thrust short: target below", {225, -268, 0}, 0, 4500, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const VECTOR3 vel = c.vel;
    LandingInput in = HandOver(2400, vel, mass, c.propellant);
    in.target_hor = {c.target_east, -2400, 0};
    LandingState state;
    const LandingCommand cmd = StepLanding(in, false, state);
    EXPECT_EQ(cmd.out_of_reach, !c.reachable);
    if (c.reachable) {
      EXPECT_EQ(length(state.gate_shift), 0.0);
      continue;
    }
    // The shift runs along the track, from the target towards the natural
    // stop, and no further than that.
    const double natural = NaturalStop(vel.x, vel.y, 2400, kLandingEnginesAxialThrust / mass, length(LandingDrag(in)));
    const double to_natural = natural - c.target_east;
    EXPECT_GT(std::fabs(state.gate_shift.x), 10.0);
    EXPECT_GT(state.gate_shift.x * to_natural, 0.0);
    EXPECT_LE(std::fabs(state.gate_shift.x), std::fabs(to_natural) + 1e-6);
    EXPECT_NEAR(state.gate_shift.z, 0.0, 1e-9);
  }
  // The propellant case lands on the target with a full tank at the same
  // mass, so the thrust was not what fell short.
  LandingInput full = HandOver(2400, slow, mass, 1400);
  full.target_hor = {2500, -2400, 0};
  LandingState state;
  EXPECT_FALSE(StepLanding(full, false, state).out_of_reach);
}

// The braking's re-plan of a gate moved off the target: it takes back as
// much of the shift as its cut asks when the engines and the propellant can
// fly the nearer gate, and otherwise keeps the present gate (a re-plan that
// cannot be flown changes nothing but the next cut). The gate was moved
// 600 m east of the target; mostly the capsule brakes at 1,500 m, 20 m/s
// east and 60 m/s down, 200 m past the target.
TEST(PrecisionLandingReplan, TakesTheNearerGateOnlyWhenItCanBeFlown) {
  struct Case {
    const char *what;
    double altitude;
    VECTOR3 vel;
    double target_east, propellant, time_to_go, cut;
    bool moves;
    double margin = 0;  // m/s kept spare since the engines lit
  };
  const VECTOR3 slow{20, -60, 0};
  // All but 100 m/s of what the landing may spend kept spare: less than
  // any plan from 1,500 m at 60 m/s down asks (the fall alone is 60 m/s,
  // and the weight held some 20 s more).
  const double most = AvailableDeltaV(5000, 1400) - kTerminalDeltaV - 100;
  const Case cases[] = {
      {"all of the shift back: the gate over the target", 1500, slow, -200, 1400, 20, 1.0, true},
      {"a quarter of the shift back", 1500, slow, -200, 1400, 20, 0.25, true},
      {"propellant short", 1500, slow, -200, 150, 20, 1.0, false},
      {"the margin kept since ignition not spent", 1500, slow, -200, 1400, 20, 1.0, false, most},
      {"too near the gate for a new plan", 1500, slow, -200, 1400, 4, 1.0, false},
      {"thrust short: too fast to turn back", 1500, {150, -260, 0}, -200, 1400, 20, 1.0, false},
      // Within the peak allowed, but most of it still asked half way: the
      // closed loop would fly it late, with no thrust left to catch up.
      {"straight down fast onto the target below", 800, {0, -200, 0}, 0, 1400, 20, 1.0, false},
      // A long way back low down: the plan would sink under the gate.
      {"low, sinking fast, the target far behind", 100, {-60, -60, 0}, -800, 1400, 20, 1.0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    LandingInput in = HandOver(c.altitude, c.vel, 5000, c.propellant);
    in.target_hor = {c.target_east, -c.altitude, 0};
    LandingState state;
    state.phase = kPlBraking;
    state.time_to_go = c.time_to_go;
    const VECTOR3 shift{600, 0, 0};
    state.gate_shift = shift;
    state.replan_cut = c.cut;
    state.replan_margin = c.margin;
    const bool moved = ReplanGate(in, state);
    EXPECT_EQ(moved, c.moves);
    if (!c.moves) {
      EXPECT_EQ(state.gate_shift.x, shift.x);
      EXPECT_EQ(state.time_to_go, c.time_to_go);
      // Too near the gate no plan is made, and the cut stays for no use.
      EXPECT_EQ(state.replan_cut, c.time_to_go < 6 ? c.cut : 0.5 * c.cut);
      continue;
    }
    EXPECT_NEAR(state.gate_shift.x, shift.x * (1.0 - c.cut), 1e-9);
    EXPECT_EQ(state.gate_shift.z, 0.0);
    EXPECT_EQ(state.replan_cut, std::fmin(1.0, 2.0 * c.cut));
    EXPECT_GE(state.time_to_go, 6.0);
    // The new plan is one the landing flies: the step after asks a thrust
    // the engines give, pointing up.
    const LandingCommand cmd = StepLanding(in, true, state);
    EXPECT_TRUE(cmd.burn);
    EXPECT_GT(cmd.thrust_dir_hor.y, 0.0);
    // Back over the target, the landing no longer calls it out of reach.
    EXPECT_EQ(cmd.out_of_reach, c.cut < 1.0);
  }
}

// Below the gate, still moving across at 5 m/s at 15 m: the terminal
// descent holds its height while it brakes (the thrust's upward part
// carries the weight, no more and no less) and leans against the motion.
TEST(PrecisionLandingTerminal, HoldsItsHeightWhileItBrakes) {
  LandingInput in = HandOver(15.0, {5, 0, 0}, 5000, 800);
  in.vel_hor = {5, 0, 0};
  in.air_hor = in.vel_hor;
  in.axis_hor = {0, 1, 0};
  in.aim = false;
  LandingState state;
  state.phase = kPlTerminal;
  const LandingCommand cmd = StepLanding(in, true, state);
  const double max_accel = kLandingEnginesAxialThrust / in.mass;
  const double thrust = cmd.collective * max_accel / cmd.thrust_dir_hor.y;  // the axis is upright
  const VECTOR3 drag = LandingDrag(in);
  EXPECT_NEAR(thrust * cmd.thrust_dir_hor.y + drag.y, in.gravity, 0.01 * in.gravity);
  EXPECT_LT(cmd.thrust_dir_hor.x, -0.05);  // against the motion
  EXPECT_NEAR(cmd.thrust_dir_hor.z, 0.0, 1e-12);

  // Flown through the host: the height stays within a metre of 15 m until
  // the capsule has stopped across the ground.
  auto world = testing_support::MakeWorld(true);
  sim::Vessel *rec = testing_support::LandingCapsule(*world, 15.0);
  ostrel1_capsule *cap = testing_support::Capsule(rec);
  ostrel1::free_payload_slots = 0;
  world->StepBy(1.0 / 60);
  world->PlaceVessel(rec, 0, 0, 15.0, {5, 0, 0}, testing_support::HorizonAttitude(0, kPi / 2));
  rec->omega_V = {0, 0, 0};
  cap->guidance_mode = ostrel1::kGuidancePrecision;
  cap->edl_state = ostrel1::kEdlLanding;
  cap->precision.landing.phase = kPlTerminal;
  cap->precision.ground_point_set = 0;
  cap->landing_burn_active = 1;
  double lowest = INFINITY, highest = -INFINITY, speed = 5.0;
  for (int i = 0; i < 600 && speed > 1.5; ++i) {
    world->Step();
    lowest = std::fmin(lowest, cap->GetAltitude());
    highest = std::fmax(highest, cap->GetAltitude());
    VECTOR3 air;
    cap->GetHorizonAirspeedVector(air);
    speed = std::hypot(air.x, air.z);
  }
  EXPECT_LE(speed, 1.5);
  EXPECT_GT(lowest, 14.0);
  EXPECT_LT(highest, 16.0);
}

}  // namespace

namespace {

// The predictor's and the landing's aerodynamics are the capsule's own, as
// the host flies them: with the axis 10 deg off the airflow, the drag along
// the airflow and the lift across it over the dynamic pressure are the
// model's areas (the shield face and the side each with its own coefficient).
double Wrap(double a) {
  while (a > kPi) a -= 2 * kPi;
  while (a < -kPi) a += 2 * kPi;
  return a;
}

class PrecisionAeroTest : public testing_support::EntryCapsuleTest {};

TEST_F(PrecisionAeroTest, EntryAreasAreTheHostsForcesOverTheDynamicPressure) {
  for (double altitude : {20000.0, 45000.0, 90000.0}) {
    SCOPED_TRACE(altitude);
    const double speed = 2000;
    // Flying north heat shield first (the -z face into the air), the
    // axis 10 deg off the airflow, the lean that lifts upward.
    Place(0, 0, altitude, {0, 0, speed}, testing_support::HorizonAttitude(kPi, 10 * kDeg));
    cap->UpdateEntryAerodynamics(altitude, cap->GetAtmDensity());
    const double q = cap->GetDynPressure();
    ASSERT_GT(q, 0.0);
    const sim::ForceBreakdown f = sim::ComputeForces(*world, *rec);
    VECTOR3 aero;
    cap->HorizonRot(f.body_drag + f.drag_elements + f.airfoils, aero);
    double drag_area, lift_area;
    EntryAreas(altitude, &drag_area, &lift_area);
    EXPECT_NEAR(-aero.z / q, drag_area, 0.02 * drag_area);
    EXPECT_NEAR(aero.y / q, lift_area, 0.02 * lift_area);
  }
}

// The bank the entry senses is the one the attitude holds fly: the axis
// placed where the attitude target puts it for a bank command reads back
// as that bank with the full lean, on either side and through lift down;
// half way across a reversal (the axis between the two banks' targets, as
// the holds turn it the short way) it reads the lean's tip there: bank
// 180 deg (or 0) and a lean of about the banks' cosine.
TEST_F(PrecisionAeroTest, FlownBankReadsTheLeanTheAttitudeTargetAsksFor) {
  const VECTOR3 vel{300, -400, 4500};
  auto target_for = [&](double bank) {
    Place(0, 0, 40000, vel, testing_support::HorizonAttitude(kPi, 10 * kDeg));
    cap->bank_command = bank;
    cap->ComputeAttitudeTarget(cap->Sense());
    VECTOR3 axis;
    cap->HorizonRot(cap->attitude_target, axis);
    return axis;
  };
  auto read_at = [&](const VECTOR3 &axis, double *bank, double *lean) {
    Place(0, 0, 40000, vel, testing_support::HorizonAttitude(std::atan2(axis.x, axis.z), std::asin(axis.y), 0.7));
    return cap->FlownBank(bank, lean);
  };
  for (double bank_deg : {0.0, 40.0, -40.0, 100.0, -100.0, 160.0, -160.0}) {
    SCOPED_TRACE(testing::Message() << "bank " << bank_deg << " deg");
    double bank = 0, lean = 0;
    ASSERT_TRUE(read_at(target_for(bank_deg * kDeg), &bank, &lean));
    EXPECT_NEAR(Wrap(bank - bank_deg * kDeg), 0.0, 0.5 * kDeg);
    EXPECT_NEAR(lean, 1.0, 0.01);
  }
  for (double bank_deg : {40.0, 140.0}) {
    SCOPED_TRACE(testing::Message() << "half way from " << bank_deg << " to " << -bank_deg << " deg");
    const VECTOR3 mid = unit(target_for(bank_deg * kDeg) + target_for(-bank_deg * kDeg));
    double bank = 0, lean = 0;
    ASSERT_TRUE(read_at(mid, &bank, &lean));
    EXPECT_NEAR(Wrap(bank - (bank_deg > 90 ? kPi : 0.0)), 0.0, 1.0 * kDeg);
    EXPECT_NEAR(lean, std::fabs(std::cos(bank_deg * kDeg)), 0.02);
  }
}

// ---- the entry's roll and sensing

// From rest, the roll keeps its rate and acceleration limits, goes the
// short way round and comes to rest on the bank wanted in the time a
// rate-limited trapezoid takes; on the way the lean follows the straight
// way between the two banks' tips where that stays out of kLeanInTurn
// (30 deg either side of lift up: its middle at cos 30 deg; 150 deg either
// side: across lift down at cos 30 deg of the full lean) and holds
// kLeanInTurn where the straight way passes nearer the airflow, and it is
// the full lean again once held at the bank.
TEST(PrecisionRoll, TurnsTheShortWayCuttingInsideWithinItsLimits) {
  struct Case {
    double from_deg, to_deg, least_lean;
  };
  const double c30 = std::cos(30 * kDeg), c15 = std::cos(15 * kDeg);
  const Case cases[] = {{30, -30, c30},          {150, -150, c30},          {-165, 165, c15},
                        {0, 120, kLeanInTurn},   {-60, 60, kLeanInTurn},    {97, -90, kLeanInTurn},
                        {10, 10, 1.0}};
  const double dt = 0.05;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.from_deg << " to " << c.to_deg << " deg");
    Roll roll;
    roll.angle = c.from_deg * kDeg;
    const double wanted = c.to_deg * kDeg;
    const double distance = std::fabs(Wrap(wanted - roll.angle));
    // Rate-limited trapezoid (or triangle) from rest to rest.
    const double ramp = kRollRate * kRollRate / kRollAccel;
    const double expected = distance > ramp ? distance / kRollRate + kRollRate / kRollAccel
                                            : 2.0 * std::sqrt(distance / kRollAccel);
    double t = 0, last_rate = 0, least_lean = 1.0, covered = 0;
    bool arrived = false;
    for (int i = 0; i < 2000 && !arrived; ++i) {
      const double before = roll.angle;
      StepRoll(&roll, wanted, dt);
      t += dt;
      covered += std::fabs(Wrap(roll.angle - before));
      least_lean = std::fmin(least_lean, roll.lean);
      arrived = std::fabs(Wrap(roll.angle - wanted)) < 1e-9 && roll.rate == 0.0;
      if (arrived) break;  // the last step stops it where it is
      ASSERT_LE(std::fabs(roll.rate), kRollRate + 1e-9);
      ASSERT_LE(std::fabs(roll.rate - last_rate), kRollAccel * dt + 1e-9);
      ASSERT_LE(roll.lean, 1.0);
      ASSERT_GE(roll.lean, kLeanInTurn);
      last_rate = roll.rate;
    }
    EXPECT_TRUE(arrived);
    EXPECT_NEAR(t, expected, 0.15 + 0.1 * expected);
    EXPECT_NEAR(covered, distance, 1e-6);  // the short way, never further round
    EXPECT_NEAR(least_lean, c.least_lean, 0.02);
    // Held there, the lean is the full one again.
    for (int i = 0; i < 2000; ++i) StepRoll(&roll, wanted, dt);
    EXPECT_EQ(roll.lean, 1.0);
  }
}

// A lean that came out small grows back to the full one over some
// kLeanRecovery, at the bank and in a turn alike.
TEST(PrecisionRoll, ASmallLeanGrowsBack) {
  for (double to_deg : {40.0, -40.0}) {
    SCOPED_TRACE(testing::Message() << "to " << to_deg << " deg");
    Roll roll;
    roll.angle = 40 * kDeg;
    roll.lean = 0.2;
    double t = 0;
    while (t < kLeanRecovery - 1e-9) {
      StepRoll(&roll, to_deg * kDeg, 0.05);
      t += 0.05;
    }
    // 1 - e^-1 of the way back after one time constant.
    EXPECT_NEAR(roll.lean, 1.0 - 0.8 * std::exp(-1.0), 0.03);
  }
}

// A bank flown at once and the same bank rolled to from where it already
// is agree; rolled to from lift down (the same side, or the other: a
// reversal), the seconds in lift down (at a lean cut short) move the
// hand-over clear of both lift up at once and lift down throughout. Either sign of the bank predicts the
// same (the prediction flies no lift across).
TEST(PrecisionPredictor, TheRollToANewBankIsInThePrediction) {
  VECTOR3 r, v;
  EntryState(20000, 4300, 7.5, &r, &v);
  const double up = std::cos(20 * kDeg), down = std::cos(160 * kDeg);
  const Prediction at_once = PredictEntry(r, v, up, Model(2500.0), 400);
  const Prediction held_down = PredictEntry(r, v, down, Model(2500.0), 400);
  ASSERT_TRUE(at_once.reached);
  ASSERT_TRUE(held_down.reached);
  for (int sign : {1, -1}) {
    SCOPED_TRACE(testing::Message() << "bank sign " << sign);
    EntryModel m = Model(2500.0);
    m.roll_model = true;
    m.bank_sign = sign;
    m.roll.angle = sign * 20 * kDeg;
    const Prediction there = PredictEntry(r, v, up, m, 400);
    ASSERT_TRUE(there.reached);
    EXPECT_NEAR(length(there.v), length(at_once.v), 1.0);
    for (double from_deg : {160.0, -160.0}) {
      SCOPED_TRACE(testing::Message() << "rolled from " << sign * from_deg << " deg");
      m.roll.angle = sign * from_deg * kDeg;
      const Prediction rolled = PredictEntry(r, v, up, m, 400);
      ASSERT_TRUE(rolled.reached);
      const double s = length(rolled.v), a = length(at_once.v), d = length(held_down.v);
      EXPECT_GT(std::fabs(s - a), 5.0);
      EXPECT_GT(std::fabs(s - d), 5.0);
    }
  }
}

// A bank profile that moves with the speed (the ramp to lift up late),
// rolled to from where it already is, predicts what the profile flown at
// once does: the roll keeps up with a ramp that slow, so the two differ
// only by what the roll's own steps leave. (Each half step aimed at the
// bank of the step's start trails the profile by a step: 0.6-4.9 km and up
// to 58 m/s off.)
TEST(PrecisionPredictor, ARollKeepingUpWithTheProfileFliesIt) {
  struct Case {
    double altitude, speed, gamma_deg;
  };
  const Case entries[] = {{180000, 5826, 16.0}, {120000, 5850, 15.5}, {60000, 5000, 10.0}, {35000, 3000, 5.0}};
  for (const Case &c : entries) {
    for (double bank_cos : {0.3, -0.5}) {
      SCOPED_TRACE(testing::Message() << "from " << c.altitude << " m at " << c.speed << " m/s, bank cos "
                                      << bank_cos);
      VECTOR3 r, v;
      EntryState(c.altitude, c.speed, c.gamma_deg, &r, &v);
      EntryModel m = Model(2500.0);
      m.late_cos = 0.9;
      m.late_from = c.speed;
      m.late_to = 1200.0;
      const Prediction at_once = PredictEntry(r, v, bank_cos, m, 400);
      m.roll_model = true;
      m.roll.angle = std::acos(bank_cos);
      const Prediction rolled = PredictEntry(r, v, bank_cos, m, 400);
      ASSERT_TRUE(at_once.reached);
      ASSERT_TRUE(rolled.reached);
      EXPECT_LT(length(rolled.r - at_once.r), 100.0);
      EXPECT_NEAR(length(rolled.v), length(at_once.v), 1.0);
    }
  }
}

// The component measures its aerodynamics from the acceleration and its
// own velocity alone: an acceleration 1.3 times the model's drag straight
// against the motion given (and a lift across it) brings the drag factor to
// 1.3, whichever way the velocity points; a measured push along the motion
// is not a drag and changes nothing.
TEST(PrecisionEntrySensing, DragFactorFromTheMeasuredAccelerationAlongItsOwnMotion) {
  const double h = 40000.0, speed = 5000.0, mass = 5500.0;
  double drag_area, lift_area;
  EntryAreas(h, &drag_area, &lift_area);
  const double model_drag = 0.5 * NominalDensity(h) * speed * speed * drag_area / mass;
  const VECTOR3 r{kOnboardRadius + h, 0, 0};
  for (const VECTOR3 &dir : {VECTOR3{0, 1, 0}, VECTOR3{-0.2, 0.6, 0.7745966692}}) {
    SCOPED_TRACE(testing::Message() << "moving along " << dir.x << ", " << dir.y << ", " << dir.z);
    const VECTOR3 u = dir / length(dir);
    EntryInput in;
    in.r = r;
    in.v = u * speed;
    in.mass = mass;
    in.have_accel = true;
    in.step = 0.1;
    const VECTOR3 across = crossp(u, VECTOR3{0, 0, 1});
    in.accel = u * (-1.3 * model_drag) + across * (0.3 * model_drag / length(across));
    ostrel1::precision::EntryState state;
    for (int i = 0; i < 100; ++i) {
      in.time = 0.1 * i;
      StepEntry(in, state);
    }
    EXPECT_NEAR(state.drag_factor, 1.3, 0.01);
    EXPECT_NEAR(state.sensed_drag, 1.3 * model_drag, 1e-6);
    const double before = state.drag_factor;
    in.accel = u * (1.3 * model_drag);
    StepEntry(in, state);
    EXPECT_EQ(state.drag_factor, before);
  }
}

// The measured acceleration is the velocity's change less gravity: a free
// fall measures nothing, a push measures itself.
TEST(PrecisionEntrySensing, MeasuredAccelerationTakesGravityOut) {
  const VECTOR3 p0{kOnboardRadius + 30000, 0, 0};
  const VECTOR3 v0{-100, 3000, 0};
  const double dt = 0.1;
  const double g = kOnboardMu / (length(p0) * length(p0));
  const VECTOR3 push{0.0, -12.0, 3.0};
  const VECTOR3 p1 = p0 + v0 * dt;
  const VECTOR3 fall = MeasuredAcceleration(p0, v0, p1, v0 + VECTOR3{-g * dt, 0, 0}, dt);
  EXPECT_NEAR(length(fall), 0.0, 0.01);
  const VECTOR3 pushed = MeasuredAcceleration(p0, v0, p1, v0 + VECTOR3{-g * dt, 0, 0} + push * dt, dt);
  EXPECT_NEAR(pushed.y, push.y, 0.01);
  EXPECT_NEAR(pushed.z, push.z, 0.01);
}


// The entry component flown in a closed loop against point-mass physics of
// its own model's form, with the air 8 % denser and the lift 5 % weaker
// than the model and the bank rolled within the roll limits: aimed where a
// middle bank reaches, it hands over near its aim, slow enough for the
// landing's propellant to stop; aimed nearer than lift down reaches, it
// says TARGET OUT OF REACH and still hands over slow enough (it gives the
// range away, not the landing).
struct LoopResult {
  bool reached;
  double speed, along;
  bool stoppable;  // the landing's propellant stops it from there
  unsigned warnings;
};

LoopResult FlyEntryLoop(const VECTOR3 &r0, const VECTOR3 &v0, const VECTOR3 &target) {
  const double mass = 5700.0, propellant = 1490.0, density_scale = 1.08, lift_scale = 0.95;
  const double w = kOnboardOmega, dt = 0.1;
  VECTOR3 r = r0, v = v0;
  ostrel1::precision::EntryState state;
  Roll flown;
  VECTOR3 aero{0, 0, 0};
  bool have_aero = false;
  for (int i = 0; i < 20000; ++i) {
    EntryInput in;
    in.time = i * dt;
    in.step = dt;
    in.r = r;
    in.v = v;
    in.have_accel = have_aero;
    in.accel = aero;
    in.mass = mass;
    in.propellant = propellant;
    in.have_bank = true;
    in.bank = flown.angle;
    in.lean = flown.lean;
    in.have_target = true;
    in.target = target;
    const EntryCommand cmd = StepEntry(in, state);
    StepRoll(&flown, cmd.bank, dt);
    // The air's forces at the flown lean: lift up by its tip's height, to
    // the right of the track by its reach across.
    const double rr = length(r), h = rr - kOnboardRadius, speed = length(v);
    double drag_area, lift_area;
    EntryAreas(h, &drag_area, &lift_area);
    const double q = 0.5 * NominalDensity(h) * density_scale * speed * speed;
    const VECTOR3 u = v / speed, up = r / rr;
    VECTOR3 n = up - u * dotp(up, u);
    n = n / length(n);
    const VECTOR3 right = crossp(u, n);
    aero = u * (-q * drag_area / mass) +
           (n * std::cos(flown.angle) + right * std::sin(flown.angle)) * (flown.lean * q * lift_area * lift_scale / mass);
    have_aero = true;
    VECTOR3 a = r * (-kOnboardMu / (rr * rr * rr)) + aero;
    a.x += 2.0 * w * v.y + w * w * r.x;
    a.y += -2.0 * w * v.x + w * w * r.y;
    v = v + a * dt;
    r = r + v * dt;
    if (length(r) - kOnboardRadius < 2500.0) {
      double along, cross;
      TargetOffset(r, v, target, &along, &cross);
      const VECTOR3 upn = r / length(r);
      const double vz = dotp(v, upn), vh = length(v - upn * vz), s = length(v);
      double da, la;
      EntryAreas(2500.0, &da, &la);
      const double drag = 0.5 * NominalDensity(2500.0) * density_scale * s * s * da / mass;
      const double max_accel = kLandingEnginesAxialThrust / mass;
      const double stop = PlanCost(PlanLanding(vh, vz, 2500.0, max_accel, drag), vh, vz, 2500.0, drag);
      return {true, s, along, stop <= AvailableDeltaV(mass, propellant), state.warnings};
    }
  }
  return {false, 0, 0, false, 0};
}

TEST(PrecisionEntryLoop, HandsOverSoftOnTargetOrSoftAndSaysSo) {
  VECTOR3 r, v;
  EntryState(120000, 5850, 12.5, &r, &v);
  // The reach of full lift down (a hand-over far too fast) and of a bank
  // held at cos 0.3 (slow enough), along the equator.
  const Prediction down = PredictEntry(r, v, std::cos(165 * kDeg), Model(2500.0), 400);
  const Prediction mid = PredictEntry(r, v, 0.3, Model(2500.0), 400);
  ASSERT_TRUE(down.reached);
  ASSERT_TRUE(mid.reached);
  const double reach_down = std::atan2(down.r.y, down.r.x), reach_mid = std::atan2(mid.r.y, mid.r.x);
  ASSERT_GT(reach_mid, reach_down);
  auto at = [](double angle) { return VECTOR3{kOnboardRadius * std::cos(angle), kOnboardRadius * std::sin(angle), 0}; };
  {
    SCOPED_TRACE("target where a bank of cos 0.3 reaches");
    const LoopResult f = FlyEntryLoop(r, v, at(reach_mid));
    ASSERT_TRUE(f.reached);
    EXPECT_TRUE(f.stoppable) << "hand-over at " << f.speed << " m/s";
    // Short of the target by about the landing's own ground (a few km).
    EXPECT_GT(f.along, 0.0);
    EXPECT_LT(f.along, 15000.0);
    EXPECT_EQ(f.warnings & ostrel1::kWarnTargetOutOfReach, 0u);
  }
  {
    SCOPED_TRACE("target 60 km nearer than lift down reaches");
    const LoopResult f = FlyEntryLoop(r, v, at(reach_down - 60000.0 / kOnboardRadius));
    ASSERT_TRUE(f.reached);
    EXPECT_TRUE(f.stoppable) << "hand-over at " << f.speed << " m/s";
    EXPECT_LT(f.along, 0.0);  // past it
    EXPECT_NE(f.warnings & ostrel1::kWarnTargetOutOfReach, 0u);
  }
}

}  // namespace
