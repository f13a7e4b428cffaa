// The precision entry and landing: a numerical predictor-corrector for the
// entry bank and a divert-to-gate powered landing, chosen per capsule
// (guidance_mode) beside the classic laws.
//
// Everything here is on-board knowledge: the planet's constants, a nominal
// atmosphere, the capsule's own aerodynamic and engine figures, and what the
// capsule senses through its ordinary host queries. The predictor works in a
// planet-centred frame whose axes are physically right-handed (x, y in the
// equator, z the spin axis towards north), so the textbook equations of
// motion apply to its coordinates as they stand.
#pragma once

#include <cmath>

#include "edl/precision_landing.h"
#include "host/api.h"
#include "module/units.h"

namespace ostrel1 {

// guidance_mode values; the scenario line GUID 1 selects the precision mode.
enum GuidanceMode { kGuidanceClassic = 0, kGuidancePrecision = 1 };

// Bits of PrecisionGuidance::warnings, shown on the HUD.
enum PrecisionWarning : unsigned {
  kWarnTargetOutOfReach = 1u,  // even the limiting bank cannot null the predicted miss
  kWarnCannotStop = 2u,        // the propellant cannot stop the capsule from its predicted hand-over
};

namespace precision {

// The planet the guidance is built for (on-board constants).
const double kOnboardMu = 4.282831e13;        // m^3/s^2
const double kOnboardRadius = 3389920.0;      // m
const double kOnboardRotationPeriod = 88642.66;  // s, sidereal
const double kOnboardOmega = kTwoPi / kOnboardRotationPeriod;  // rad/s

// Nominal density at an altitude, kg/m^3 (on-board table, log-linear).
double NominalDensity(double altitude);

// The capsule's own entry aerodynamics with its axis 10 deg off the airflow:
// drag and lift areas (force / dynamic pressure, m^2) at an altitude.
void EntryAreas(double altitude, double *drag_area, double *lift_area);

// The bank as the attitude control turns it to a new command. The bank
// turns the short way round within the roll's rate and acceleration limits
// (reversals flown reached 15 deg/s after some two seconds of speeding up),
// while the pitch and yaw holds move the axis straight towards its new
// target: the lean's tip cuts inside the circle, and the lean (with it the
// lift) shrinks where the straight way from the old bank's tip to the new
// one's passes inside, no further in than kLeanInTurn (reversals flown of
// 70-160 deg kept 0.61-0.66 of the full lean half way; turns of 25-40 deg
// followed the straight way). A lean that came out smaller (a reversal
// from near 90 deg passes the tip close to the airflow itself, where it
// stayed at 0.1-0.5 for 10-20 s) grows back to the full one over some
// kLeanRecovery.
const double kRollRate = 15.0 * kRadPerDeg;   // rad/s
const double kRollAccel = 8.0 * kRadPerDeg;   // rad/s^2
const double kLeanInTurn = 0.63;              // the least lean over the full one in a turn
const double kLeanRecovery = 10.0;            // s, the time constant of a short lean's growth back

// The lean flown: its direction about the motion (the bank, signed, rad:
// positive right) and its rate, and its size over the full lean.
struct Roll {
  double angle = 0;
  double rate = 0;
  double lean = 1;
};

// The lean over dt towards the full lean at the signed bank wanted (as the
// attitude control turns it).
void StepRoll(Roll *roll, double wanted, double dt);

// The vertical share of the lift the lean gives: the cosine of the bank on
// the full lean, less inside it.
inline double LiftShare(const Roll &roll) { return roll.lean * std::cos(roll.angle); }

// What the predictor needs of the vehicle and the air it flies through.
struct EntryModel {
  double mass;            // kg
  double drag_factor;     // measured drag over the nominal model's
  double lift_factor;     // measured lift-to-drag ratio over the model's
  double end_altitude;    // m, the powered-landing hand-over
  // The bank's late profile: below late_from (m/s, ground-relative) the
  // vertical share of the lift moves linearly from the flown bank cosine to
  // late_cos at late_to, and holds there. late_from = 0: one bank throughout.
  double late_cos = 1.0;
  double late_from = 0.0;
  double late_to = 0.0;
  // The roll: with roll_model the lean starts at roll and its tip moves
  // towards the full lean at bank_sign times the profile's bank within the
  // roll limits (a reversal under way, or the time a new bank takes to fly,
  // is in the prediction); without it the profile's bank is flown at once.
  bool roll_model = false;
  Roll roll;
  int bank_sign = 1;
};

// The bank cosine the profile flies at a speed.
double ProfileCos(double bank_cos, double speed, const EntryModel &model);

// A predicted hand-over, planet-fixed frame.
struct Prediction {
  bool reached = false;  // the hand-over altitude was reached (not a skip-out or a time-out)
  VECTOR3 r{0, 0, 0};    // m
  VECTOR3 v{0, 0, 0};    // m/s, relative to the ground
  double time = 0;       // s from now
  int steps = 0;
};

// Integrates the point-mass equations of motion relative to the rotating
// planet from r, v (planet-fixed, m and m/s) flying a bank whose cosine is
// bank_cos (the vertical share of the lift), to the hand-over altitude.
// Bounded work: at most max_steps integration steps.
Prediction PredictEntry(const VECTOR3 &r, const VECTOR3 &v, double bank_cos, const EntryModel &model,
                        int max_steps);

// Along-track and cross-track position of the target seen from a predicted
// point flying with velocity v (m; along positive ahead, cross positive to
// the right).
void TargetOffset(const VECTOR3 &r, const VECTOR3 &v, const VECTOR3 &target, double *along, double *cross);

// The precision landing's gate (height over the target, m, and descent
// speed there, m/s), the share of full thrust at which it lights the
// engines, and the bounds of its time-to-go search (s).
const double kLandingGateHeight = 20.0;
const double kLandingGateSpeed = 2.0;
const double kLandingIgnitionPeak = 0.8;
const double kLandingMinTime = 2.0, kLandingMaxTime = 120.0;
// The thrust never points below this share of its length upwards.
const double kLandingMinUpShare = 0.15;

// The longest time to go the landing considers: three times what an even
// deceleration would take over the ground or the height to go, whichever is
// shorter. Longer plans would overshoot and come back, which asks little
// peak thrust but costs the propellant of a long hover.
double MaxTimeToGo(const VECTOR3 &dr, const VECTOR3 &v);

// The landing from a hand-over at an altitude flying at horizontal speed vh
// and vertical speed vz (< 0 down), for a capsule whose landing engines give
// max_accel along the axis and drag_accel at the hand-over: the distance to
// the target at which it lights at once (the ground it covers), the peak
// thrust acceleration and the velocity change of that plan, and the least
// peak at any distance: near the engines' full thrust the capsule can hardly
// be stopped in the height left.
struct LandingPlan {
  double distance = 0;  // m
  double peak = 0;      // m/s^2
  double delta_v = 0;   // m/s
  double best_peak = 0; // m/s^2, the least peak over every distance
  double time_to_go = 0; // s, of the plan at distance
};
// memo (may be null): the last plan's answers, where this one's searches
// start; a plan from afar falls back on the full searches.
struct LandingPlanMemo {
  double distance = 0;     // m, the last answer (0: none)
  int best_index = -1;     // the grid point asking the least peak (-1: none)
  // The time to go of the last plan flown and of the last at each grid
  // point, as shares of their searches' upper bounds (0: none).
  double time_to_go = 0;
  double grid_t[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
};
LandingPlan PlanLanding(double vh, double vz, double altitude, double max_accel, double drag_accel,
                        LandingPlanMemo *memo = nullptr);

// What the landing from a hand-over (as for PlanLanding) costs, m/s of
// velocity change, terminal descent included. The landing's own plan counts
// half the hand-over's drag throughout, which suits its aim but flatters its
// cost: the drag falls with the square of the speed as the burn slows the
// capsule, to about a third of its first value on average over a steady
// deceleration to rest. Priced with a third, the plan comes within some
// 20 m/s of landings flown from 450-900 m/s at 4-20 deg below the horizon
// (the half-drag plan fell up to 110 m/s short of them).
const double kStopCostDragShare = 1.0 / 3.0;
const double kTerminalDeltaV = 45.0;  // the terminal descent hovers down from the gate some ten seconds
// The price is the landing's own plan from that hand-over (its ground and
// time to go) flown with a third of the drag in place of its half: no
// second search. Over hand-overs of 350-900 m/s, 4-35 deg below the
// horizon and 5,000-6,500 kg it comes within 7 m/s (mostly within 1) of a
// plan searched afresh for the lesser drag.
double PlanCost(const LandingPlan &plan, double vh, double vz, double altitude, double drag_accel);

// The fastest hand-over the landing stops from softly, from a hand-over at
// speed whose stop leaves spare m/s of the velocity change it may spend
// (negative: over) and whose best plan asks best_peak of the thrust, where
// peak_allowed may be asked: the change grows about one for one with the
// speed, the peak with its square.
double SoftHandOverSpeed(double speed, double spare, double best_peak, double peak_allowed);

// Velocity change of the gate plan flown for time t.
double PlanDeltaV(const VECTOR3 &dr, const VECTOR3 &v, const VECTOR3 &vf, const VECTOR3 &ext, double t);

// The engines' velocity change with the propellant left, m/s.
double AvailableDeltaV(double mass, double propellant);

// Guidance to a gate: the thrust acceleration to apply now to go from
// relative position dr (gate minus capsule) and velocity v to velocity vf in
// time t, arriving with no acceleration left, under a constant external
// acceleration ext (gravity and drag). *at_middle gets the thrust
// acceleration half way.
VECTOR3 GateAcceleration(const VECTOR3 &dr, const VECTOR3 &v, const VECTOR3 &vf, const VECTOR3 &ext, double t,
                         VECTOR3 *at_middle);

// The time to go that asks the least peak thrust of GateAcceleration,
// searched over min_t..max_t; *peak gets that peak (m/s^2).
double BestTimeToGo(const VECTOR3 &dr, const VECTOR3 &v, const VECTOR3 &vf, const VECTOR3 &ext, double min_t,
                    double max_t, double *peak);

// The entry as a component: what it knows this step (EntryInput, all of it
// on board: the navigation's state, the acceleration it measured, its own
// mass), its own memory (EntryState) and what it commands (EntryCommand).
// Vectors in the planet-centred frame (the predictor's).
// What a landing plan from a predicted hand-over is made for: its
// horizontal and vertical speed (m/s), the engines' acceleration and the
// drag's there (m/s^2). valid = false: nothing yet.
struct PlanInputs {
  double vh = 0, vz = 0, max_accel = 0, drag = 0;
  bool valid = false;
  PlanInputs() = default;
  PlanInputs(double vh_, double vz_, double max_accel_, double drag_)
      : vh(vh_), vz(vz_), max_accel(max_accel_), drag(drag_), valid(true) {}
  // Within speed_tolerance (m/s) in both speeds, a thousandth in the
  // engines' acceleration and a hundredth in the drag.
  bool Near(const PlanInputs &o, double speed_tolerance) const {
    return valid && o.valid && std::fabs(vh - o.vh) < speed_tolerance && std::fabs(vz - o.vz) < speed_tolerance &&
           std::fabs(max_accel - o.max_accel) < 1e-3 * o.max_accel && std::fabs(drag - o.drag) < 1e-2 * o.drag;
  }
};

struct EntryInput {
  double time = 0;            // s, the clock
  double step = 0;            // s, the step just flown (the roll's slew)
  VECTOR3 r{0, 0, 0};         // m, from the planet's centre (navigation)
  VECTOR3 v{0, 0, 0};         // m/s, over the ground (navigation less the planet's turning)
  bool have_accel = false;    // accel holds a measurement
  VECTOR3 accel{0, 0, 0};     // m/s^2, non-gravitational acceleration measured over the last step
  double mass = 0;            // kg
  double propellant = 0;      // kg, landing propellant
  bool have_bank = false;     // bank holds a measurement
  double bank = 0;            // rad, the bank flown: the capsule's lean about its motion (attitude)
  double lean = 1;            // the lean flown over the full lean (attitude; less while it cuts across)
  bool have_target = false;
  VECTOR3 target{0, 0, 0};    // m, the target's place, planet frame
};

struct EntryState {
  int active = 0;
  double predicted_at = 0;     // s, the clock at the last prediction
  double predict_interval = 0; // s, from the last prediction to the next
  // Sensed aerodynamics: the filtered ratios the predictor flies with.
  double drag_factor = 1.0;
  double lift_factor = 1.0;
  double sensed_drag = 0.0;    // m/s^2, last measured drag deceleration
  int thick_air = 0;           // 1: the drag measured has taken hold (the corrections' rate follows the hand-over)
  double bank_cos = 0.0;       // cosine of the bank magnitude the corrector wants
  double cos_floor = -1.0;     // least bank cosine allowed: raised when the hand-over would be too fast
  double late_cos = 1.0;       // bank cosine the profile ends at (lowered when the target lies too near)
  double speed_slope = 0.0;    // m/s per unit of bank cosine: the last secant of the hand-over speed
  double late_slope = 0.0;     // m/s per unit of the late bank cosine (0: not known yet)
  int late_known = 0;          // late_used and late_speed hold the last prediction's
  double late_used = 0.0;      // the late bank cosine the last nominal prediction flew
  double late_speed = 0.0;     // m/s, its hand-over speed
  double ramp_from = 0.0;      // m/s: the anchored ramp's start (0: the ramp starts afresh at every prediction)
  double ramp_start = 0.0;     // m/s: where the last correction's ramp started (0: it flew one bank), flown to the next
  double speed_allowed = 0.0;  // m/s, the fastest hand-over the landing stops from softly
  double probe_cos = 0.0;      // the second point of the secant
  double secant_cos = 2.0;     // the bank cosine the secants were taken at (2: none yet)
  double miss_slope = 0.0;     // m per unit of bank cosine: the last secant of the miss
  int speed_secant = 0;        // 1: speed_slope holds the last probe's secant
  int probe_age = 0;           // corrections since the last probe
  double miss_at_bank = 0.0;   // m, along-track miss at bank_cos
  int bank_sign = 0;           // +1 right, -1 left
  Roll roll;                   // the lean flown, as last sensed
  double predicted_miss = 0.0;   // m, along-track; positive: the planned landing falls short
  double predicted_cross = 0.0;  // m, cross-track at the hand-over
  double handover_speed = 0.0;   // m/s, predicted
  double landing_distance = 0.0; // m, the ground the landing will cover
  // The nominal hand-over's landing plan and its stop price (PlanCost),
  // what they were made for, and where the next plan's searches start.
  LandingPlan plan;
  double price = 0.0;  // m/s
  PlanInputs plan_for;
  LandingPlanMemo plan_memo;
  unsigned warnings = 0u;        // PrecisionWarning bits the entry owns
};

struct EntryCommand {
  double bank = 0;         // rad, signed (positive right)
  bool reversed = false;   // the bank's sign changed this step
};

// One step of the entry guidance.
EntryCommand StepEntry(const EntryInput &in, EntryState &state);

// The non-gravitational acceleration the capsule measured between two
// navigated states (inertial velocities vel0, vel1 at positions pos0, pos1
// from the planet's centre, dt apart): the velocity's change less gravity.
VECTOR3 MeasuredAcceleration(const VECTOR3 &pos0, const VECTOR3 &vel0, const VECTOR3 &pos1, const VECTOR3 &vel1,
                             double dt);

// Golden-section steps about a minimum bracketed by [a, b]: `at(t)` gives
// what is judged at a time, `better(x, y)` says x is the better of two.
// The last bracket's inner points and their values, for the caller to pick.
template <class Value>
struct GoldenBracket {
  double c, d;
  Value fc, fd;
};

template <class At, class Better>
auto GoldenSection(double a, double b, int steps, At at, Better better) -> GoldenBracket<decltype(at(a))> {
  const double g = 0.6180339887498949;
  double c = b - g * (b - a), d = a + g * (b - a);
  auto fc = at(c), fd = at(d);
  for (int i = 0; i < steps; ++i) {
    if (better(fc, fd)) {
      b = d;
      d = c;
      fd = fc;
      c = b - g * (b - a);
      fc = at(c);
    } else {
      a = c;
      c = d;
      fc = fd;
      d = a + g * (b - a);
      fd = at(d);
    }
  }
  return {c, d, fc, fd};
}

}  // namespace precision

// The per-capsule memory of the precision mode. Not kept in the scenario:
// every value rebuilds within seconds of a reload.
struct PrecisionGuidance {
  // Planet-centred frame: unit axes in global coordinates.
  int frame_ready = 0;
  VECTOR3 axis_x = {0, 0, 0};
  VECTOR3 axis_y = {0, 0, 0};
  VECTOR3 axis_z = {0, 0, 1};

  // The navigated state of the previous pre-step, for the measured
  // acceleration.
  int have_prev_velocity = 0;
  VECTOR3 prev_velocity = {0, 0, 0};  // global axes, relative to the planet, m/s
  VECTOR3 prev_position = {0, 0, 0};  // global axes, relative to the planet, m

  // The airflow of the present pre-step (horizon frame, m/s), once made.
  int airflow_valid = 0;
  double airflow_time = 0.0;  // s, the pre-step's clock
  VECTOR3 airflow = {0, 0, 0};

  precision::EntryState entry;
  double predicted_miss = 0.0;  // m, shown: the entry's
  unsigned warnings = 0u;       // PrecisionWarning bits

  // Powered landing.
  precision::LandingState landing;
  double divert = 0.0;       // m, gate shift from the natural stop
  // Without a target the landing aims at the ground point where lighting
  // at the hand-over would bring it down, fixed then (frame coordinates at
  // ground_point_time, turning with the planet from there).
  int ground_point_set = 0;
  VECTOR3 ground_point = {0, 0, 0};  // m
  double ground_point_time = 0.0;    // s, simulation time
};

}  // namespace ostrel1
