// Precision powered landing: a divert to a gate a few metres over the
// target, then a steady upright descent onto it.
//
// Coast: the attitude holds point the axis along the thrust the gate will
// need. The engines light once the least peak thrust that reaches the gate
// (over every time to go) comes to kIgnitionPeak of what they give; from
// then on the time to go counts down and each step flies the gate guidance's
// acceleration for the time left, less gravity and the drag. Near the gate
// the terminal descent takes over: vertical speed by height, horizontal
// motion nulled, the axis within a few degrees of upright. A gate the
// propellant cannot reach is moved back along the track, so the capsule
// lands soft short of the target rather than hard on it.
#include "edl/precision_landing.h"

#include <cmath>

#include "edl/precision.h"
#include "module/units.h"
#include "vehicle/landing_engines.h"

namespace ostrel1 {
namespace precision {

namespace {

const double kEngineAxialThrust = kLandingEnginesAxialThrust;

const double kGateHeight = kLandingGateHeight;
const double kGateSpeed = kLandingGateSpeed;
const double kIgnitionPeak = kLandingIgnitionPeak;
const double kMinTimeToGo = kLandingMinTime;
// Hand to the terminal descent this close to the gate (s).
const double kTerminalTime = 1.0;
// A divert is planned within these shares of the propellant's velocity
// change and of the full thrust: the closed loop flies a little less
// efficiently than the plan.
const double kReachShare = 0.85;
const double kReachPeak = 0.95;
// Propellant kept back from the divert's plan for the terminal descent.
const double kReserveDeltaV = 25.0;  // m/s
// Bisections of the gate's shift towards the natural stop.
const int kShiftHalvings = 12;

// Terminal descent: the vertical speed wanted falls from the gate's to this
// at the touchdown height, within kDescentTime per metre; time constants of
// the vertical and horizontal speed loops (s); tilt limits (rad).
const double kTouchdownHeight = 0.65;
const double kFinalDescentSpeed = 0.5;
const double kDescentSlope = 0.5;  // (m/s) per m
const double kVerticalTime = 0.4;
const double kHorizontalTime = 1.0;
const double kMaxTerminalTilt = 25.0 * kRadPerDeg;
// Above this ground speed (m/s) the terminal descent first brakes, tilted
// up to kBrakingTilt, holding its height.
const double kSettledSpeed = 1.5;
const double kBrakingTilt = 50.0 * kRadPerDeg;
const double kLastMetresTilt = 1.0 * kRadPerDeg;
const double kLastMetres = 4.0;
const double kMinUpShare = kLandingMinUpShare;

VECTOR3 Horizontal(const VECTOR3 &v) { return {v.x, 0.0, v.z}; }

// What every phase of one step works with.
struct StepContext {
  const LandingInput &in;
  VECTOR3 drag;   // m/s^2
  VECTOR3 gvec;   // m/s^2
  VECTOR3 vf;     // m/s, at the gate
  double max_accel;  // m/s^2, the engines' full thrust along the axis
  double have;       // m/s, the propellant's velocity change less the reserve
};

// Gate relative to the capsule: over the target at the gate height,
// shifted back along the track when the target lies beyond the
// propellant's reach; without an aim point, where the motion stops at an
// even deceleration.
VECTOR3 GateOffset(const StepContext &c, double time_to_go, const VECTOR3 &shift) {
  VECTOR3 d = c.in.aim ? Horizontal(c.in.target_hor) + shift : Horizontal(c.in.vel_hor) * (0.5 * time_to_go);
  d.y = kGateHeight - c.in.altitude;
  return d;
}

// The plan for a gate: the time to go asking the least peak thrust, that
// peak, and the velocity change it costs.
struct GatePlan {
  double t = 0, peak = 0, need = 0;
};
GatePlan PlanGate(const StepContext &c, const VECTOR3 &ext, const VECTOR3 &shift) {
  GatePlan p;
  const VECTOR3 dr = GateOffset(c, 60.0, shift);
  p.t = BestTimeToGo(dr, c.in.vel_hor, c.vf, ext, kMinTimeToGo, MaxTimeToGo(dr, c.in.vel_hor), &p.peak);
  p.need = PlanDeltaV(GateOffset(c, p.t, shift), c.in.vel_hor, c.vf, ext, p.t);
  return p;
}

bool OutOfReach(const StepContext &c, const GatePlan &p) {
  return p.need > kReachShare * c.have || p.peak > kReachPeak * c.max_accel;
}

// A target out of reach (further than the propellant carries the capsule,
// or so near or behind that stopping there asks more thrust than the
// engines give): the gate moves from over the target towards where lighting
// at once would bring the capsule down along its track (natural_point),
// just far enough to be flown, so the capsule lands soft and as near the
// target as it can rather than hard on it.
VECTOR3 ShiftWithinReach(const StepContext &c, const VECTOR3 &ext, const VECTOR3 &natural_point, GatePlan *plan) {
  const VECTOR3 to_natural = natural_point - Horizontal(c.in.target_hor);
  double lo = 0.0, hi = 1.0;  // share of the way from the target to the natural point
  for (int i = 0; i < kShiftHalvings; ++i) {
    const double f = 0.5 * (lo + hi);
    if (OutOfReach(c, PlanGate(c, ext, to_natural * f)))
      lo = f;
    else
      hi = f;
  }
  const VECTOR3 shift = to_natural * hi;
  *plan = PlanGate(c, ext, shift);
  return shift;
}

// Coast: plan the gate, move it within reach, and light the engines once
// the gate needs them near their peak, or when the ground comes closer than
// the plan's time allows.
VECTOR3 CoastStep(const StepContext &c, LandingState &state, LandingCommand &cmd) {
  const LandingInput &in = c.in;
  // Half the present drag: it fades as the burn slows the capsule.
  const VECTOR3 ext = c.gvec + c.drag * 0.5;
  VECTOR3 shift{0, 0, 0};
  GatePlan plan = PlanGate(c, ext, shift);
  const double vh = length(Horizontal(in.vel_hor));
  const LandingPlan own = PlanLanding(vh, in.vel_hor.y, in.altitude, c.max_accel, length(c.drag));
  const VECTOR3 natural_point = vh > 1e-3 ? Horizontal(in.vel_hor) * (own.distance / vh) : VECTOR3{0, 0, 0};
  if (in.aim && OutOfReach(c, plan)) {
    shift = ShiftWithinReach(c, ext, natural_point, &plan);
    cmd.out_of_reach = true;
  }
  state.gate_shift = shift;
  state.time_to_go = plan.t;
  VECTOR3 end;
  const VECTOR3 thrust = GateAcceleration(GateOffset(c, plan.t, shift), in.vel_hor, c.vf, ext, plan.t, &end);
  cmd.divert = length(Horizontal(GateOffset(c, plan.t, shift)) - natural_point);
  cmd.cannot_stop = own.best_peak > 0.9 * c.max_accel || own.delta_v > c.have + kReserveDeltaV;
  const double time_to_ground = in.vel_hor.y < -1.0 ? (in.altitude - kGateHeight) / -in.vel_hor.y : INFINITY;
  if (plan.peak >= kIgnitionPeak * c.max_accel || time_to_ground < 0.6 * plan.t || in.altitude < 2.0 * kGateHeight)
    state.phase = kPlBraking;
  return thrust;
}

// Braking: the gate law for the time left. The plan may dip a little under
// the gate before its time is up; only well under it does the terminal
// descent take over early.
VECTOR3 BrakingStep(const StepContext &c, LandingState &state) {
  state.time_to_go -= c.in.step;
  if (state.time_to_go < kTerminalTime || c.in.altitude < 0.5 * kGateHeight) {
    state.phase = kPlTerminal;
    return {0, 1, 0};
  }
  VECTOR3 end;
  return GateAcceleration(GateOffset(c, state.time_to_go, state.gate_shift), c.in.vel_hor, c.vf, c.gvec + c.drag,
                          state.time_to_go, &end);
}

// Terminal descent: vertical speed by height, horizontal speed nulled (and
// what is left of the offset from the target taken out slowly). While the
// capsule still moves across the ground it holds its height and may tilt far
// to brake; in the last metres it comes down upright.
VECTOR3 TerminalStep(const StepContext &c, const LandingState &state) {
  const LandingInput &in = c.in;
  const double h = in.altitude;
  const VECTOR3 &v = in.vel_hor;
  const double ground_speed = length(Horizontal(v));
  double wanted_vz =
      -Limit(kFinalDescentSpeed + kDescentSlope * (h - kTouchdownHeight), kFinalDescentSpeed, kGateSpeed);
  const bool braking = ground_speed > kSettledSpeed && h > kLastMetres;
  if (braking) wanted_vz = 0.0;
  // The wanted speed eases with the height: its change along the descent
  // is fed forward, so the loop does not trail it.
  const bool on_slope = !braking && -wanted_vz > kFinalDescentSpeed && -wanted_vz < kGateSpeed;
  const double ease = on_slope ? -kDescentSlope * v.y : 0.0;
  const double up = c.in.gravity + (wanted_vz - v.y) / kVerticalTime + ease - c.drag.y;
  VECTOR3 across = Horizontal(v) * (-1.0 / kHorizontalTime) - Horizontal(c.drag);
  if (in.aim && h > kLastMetres) across = across + Horizontal(in.target_hor + state.gate_shift) * 0.02;
  const double tilt = h <= kLastMetres ? kLastMetresTilt : (braking ? kBrakingTilt : kMaxTerminalTilt);
  const double limit = std::tan(tilt) * std::fmax(up, 0.0);
  const double len = length(across);
  if (len > limit && len > 0) across = across * (limit / len);
  return {across.x, std::fmax(up, 0.0), across.z};
}

}  // namespace

VECTOR3 LandingDrag(const LandingInput &in) {
  double drag_area, lift_area;
  EntryAreas(in.altitude, &drag_area, &lift_area);
  const double air_speed = length(in.air_hor);
  if (!(air_speed > 1e-3)) return {0, 0, 0};
  return in.air_hor *
         (-0.5 * NominalDensity(in.altitude) * air_speed * drag_area * in.drag_factor / in.mass);
}

VECTOR3 LimitUpShare(const VECTOR3 &wanted) {
  VECTOR3 thrust = wanted;
  const double tl = length(thrust);
  if (!(tl > 1e-9)) return {0, 1e-9, 0};
  if (thrust.y < kMinUpShare * tl) {
    const VECTOR3 hz = Horizontal(thrust);
    const double hl = length(hz);
    const double side = tl * std::sqrt(1.0 - kMinUpShare * kMinUpShare);
    thrust = hl > 0 ? VECTOR3{hz.x / hl * side, kMinUpShare * tl, hz.z / hl * side} : VECTOR3{0, tl, 0};
  }
  return thrust;
}

LandingCommand StepLanding(const LandingInput &in, bool burning, LandingState &state) {
  const StepContext c{in,
                      LandingDrag(in),
                      {0, -in.gravity, 0},
                      {0, -kGateSpeed, 0},
                      kEngineAxialThrust / in.mass,
                      AvailableDeltaV(in.mass, in.propellant) - kReserveDeltaV};
  LandingCommand cmd;
  VECTOR3 thrust{0, 1, 0};  // wanted thrust acceleration
  if (state.phase == kPlCoast)
    thrust = CoastStep(c, state, cmd);
  else if (state.phase == kPlBraking)
    thrust = BrakingStep(c, state);
  if (state.phase == kPlTerminal) thrust = TerminalStep(c, state);
  cmd.burn = burning || state.phase != kPlCoast;

  thrust = LimitUpShare(thrust);
  const double tl = length(thrust);
  cmd.thrust_dir_hor = thrust / tl;
  // Collective: the wanted thrust's share along the axis as it points now.
  const double along = dotp(thrust, in.axis_hor / length(in.axis_hor));
  cmd.collective = cmd.burn ? Limit(along * in.mass / kEngineAxialThrust, 0.0, 1.0) : 0.0;
  return cmd;
}

}  // namespace precision
}  // namespace ostrel1
