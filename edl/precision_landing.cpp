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
// A divert is planned within the propellant the landing can spend: what it
// has less the terminal descent's hover and kClosedLoopMargin of the plan
// (the closed loop flies a little less efficiently than the plan), and
// within kReachPeak of the full thrust.
const double kClosedLoopMargin = 0.1;
const double kReachPeak = 0.95;
// Propellant kept back from the divert's plan for the terminal descent.
const double kReserveDeltaV = kTerminalDeltaV;  // m/s
// Bisections of the gate's shift towards the natural stop.
const int kShiftHalvings = 12;
// The braking's re-plan of a moved gate: not within kReplanMinTime of the
// gate, nor to a plan shorter than that (the closed loop needs the time to
// settle onto a new plan: re-planned closer in, fast hand-overs overshot
// the gate upwards and hovered their propellant away over it), not for a
// shift under kReplanMinShift, and a cut no finer than kReplanMinCut of the
// shift. A new plan asks no more than kReplanPeak of the full thrust, and
// no more than kReplanMiddle of it half way, so its second half leaves the
// closed loop room (plans asking more there were flown late, and the gate
// law's last seconds made up for it with commands the engines could not
// give).
const double kReplanMinTime = 6.0;   // s
const double kReplanMinShift = 1.0;  // m
const double kReplanMinCut = 1.0 / 64.0;
const double kReplanPeak = kIgnitionPeak;
const double kReplanMiddle = 0.5;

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
const double kSurfaceGravityOnboard = kOnboardMu / (kOnboardRadius * kOnboardRadius);

VECTOR3 Horizontal(const VECTOR3 &v) { return {v.x, 0.0, v.z}; }

// What every phase of one step works with.
struct StepContext {
  const LandingInput &in;
  VECTOR3 drag;   // m/s^2
  VECTOR3 gvec;   // m/s^2
  VECTOR3 vf;     // m/s, at the gate
  double max_accel;  // m/s^2, the engines' full thrust along the axis
  double have;       // m/s, the propellant's velocity change less the terminal descent's reserve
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
// peak, whether the engines can fly it, and the velocity change it costs.
struct GatePlan {
  double t = 0, peak = 0, need = 0;
  bool flyable = false;
};
GatePlan PlanGate(const StepContext &c, const VECTOR3 &ext, const VECTOR3 &shift, double natural, double near_t,
                  double peak_share = kIgnitionPeak) {
  GatePlan p;
  const VECTOR3 dr = GateOffset(c, 60.0, shift);
  const TimeToGo best = GateTimeToGo(dr, c.in.vel_hor, c.vf, ext, natural, peak_share * c.max_accel, near_t);
  p.t = best.t;
  p.peak = best.peak;
  p.flyable = best.flyable;
  const VECTOR3 gate = GateOffset(c, p.t, shift);
  p.need = PlanDeltaV(gate, c.in.vel_hor, c.vf, ext, p.t);
  // A plan longer than the way to the gate goes past it and comes back. Its
  // drag is no constant help: it fades to nothing as the capsule slows, and
  // the way back is flown against gravity alone. Such a plan is priced
  // without the drag's help as well, the dearer counting; priced with half
  // the drag alone, shallow entries handed over fast ran dry on the way back
  // while a soft landing further on was in reach.
  if (p.t > MaxTimeToGo(dr, c.in.vel_hor) * (1.0 + 1e-9))
    p.need = std::fmax(p.need, PlanDeltaV(gate, c.in.vel_hor, c.vf, c.gvec, p.t));
  return p;
}

// Propellant and thrust: can the gate be reached? Once the engines are
// due to light, the plan must also be one they can fly; before, a plan
// that is merely early (it would have to push down) becomes flyable as
// the capsule coasts on.
bool Reachable(const StepContext &c, const GatePlan &p, bool lighting) {
  return p.need * (1.0 + kClosedLoopMargin) <= c.have && p.peak <= kReachPeak * c.max_accel &&
         (p.flyable || !lighting);
}

bool IgnitionDue(const StepContext &c, const GatePlan &p) {
  return LandingIgnitionDue(p.peak, c.max_accel, c.in.altitude, c.in.vel_hor.y, p.t);
}

// A target out of reach (further than the propellant carries the capsule,
// or so near or behind that stopping there asks more thrust than the
// engines give): the gate moves from over the target towards where lighting
// at once would bring the capsule down along its track (natural_point),
// just far enough to be flown, so the capsule lands soft and as near the
// target as it can rather than hard on it. A gate moved from a target
// behind the capsule is flown to on its way, never past and back: on a
// shallow entry that hover ran the tanks dry.
VECTOR3 ShiftWithinReach(const StepContext &c, const VECTOR3 &ext, const VECTOR3 &natural_point, double natural,
                         bool lighting, GatePlan *plan) {
  const VECTOR3 to_natural = natural_point - Horizontal(c.in.target_hor);
  // Past and back only towards a target ahead: one behind the capsule is
  // too far back for the hover that would take.
  const bool ahead = dotp(Horizontal(c.in.target_hor), Horizontal(c.in.vel_hor)) > 0.0;
  const double past = ahead ? natural : -1.0;
  double lo = 0.0, hi = 1.0;  // share of the way from the target to the natural point
  for (int i = 0; i < kShiftHalvings; ++i) {
    const double f = 0.5 * (lo + hi);
    if (Reachable(c, PlanGate(c, ext, to_natural * f, past, 0.0), lighting))
      hi = f;
    else
      lo = f;
  }
  const VECTOR3 shift = to_natural * hi;
  *plan = PlanGate(c, ext, shift, past, 0.0);
  return shift;
}

// Coast: plan the gate, move it within reach, and light the engines once
// the gate needs them near their peak, or when the ground comes closer than
// the plan's time allows. Each search starts from the last step's answer.
VECTOR3 CoastStep(const StepContext &c, LandingState &state, LandingCommand &cmd) {
  const LandingInput &in = c.in;
  // Half the present drag: it fades as the burn slows the capsule.
  const VECTOR3 ext = c.gvec + c.drag * 0.5;
  const double vh = length(Horizontal(in.vel_hor));
  const double natural =
      NaturalStop(vh, in.vel_hor.y, in.altitude, c.max_accel, length(c.drag), state.natural_distance);
  state.natural_distance = natural;
  const VECTOR3 natural_point = vh > 1e-3 ? Horizontal(in.vel_hor) * (natural / vh) : VECTOR3{0, 0, 0};
  VECTOR3 shift{0, 0, 0};
  GatePlan plan = PlanGate(c, ext, shift, natural, state.time_to_go);
  bool lighting = IgnitionDue(c, plan);
  if (in.aim && !Reachable(c, plan, lighting)) {
    shift = ShiftWithinReach(c, ext, natural_point, natural, lighting, &plan);
    lighting = IgnitionDue(c, plan);
    cmd.out_of_reach = true;
  }
  state.gate_shift = shift;
  state.time_to_go = plan.t;
  VECTOR3 end;
  const VECTOR3 thrust = GateAcceleration(GateOffset(c, plan.t, shift), in.vel_hor, c.vf, ext, plan.t, &end);
  cmd.divert = length(Horizontal(GateOffset(c, plan.t, shift)) - natural_point);
  // The natural stop itself asks too much: more than the engines give, or
  // than the propellant holds.
  const VECTOR3 natural_dr{natural_point.x, kGateHeight - in.altitude, natural_point.z};
  const TimeToGo stop = GateTimeToGo(natural_dr, in.vel_hor, c.vf, ext, natural, kIgnitionPeak * c.max_accel);
  const double stop_need = PlanDeltaV(natural_dr, in.vel_hor, c.vf, ext, stop.t);
  cmd.cannot_stop = stop.peak > 0.9 * c.max_accel || stop_need > c.have;
  if (lighting) {
    state.phase = kPlBraking;
    state.replan_margin = kClosedLoopMargin * plan.need;
  }
  return thrust;
}

// The lowest height (m) the plan to a gate at dr passes through on its way,
// sampled along it: its acceleration is quadratic in time (the gate law's),
// so its height is a quartic, and a long plan to a gate behind may sink
// below the gate, or the ground, before it climbs back to it.
double PlanLowestHeight(double altitude, const VECTOR3 &dr, const VECTOR3 &v, const VECTOR3 &vf, double t) {
  const double p = dr.y - v.y * t, q = vf.y - v.y;
  const double a = p * (12.0 / (t * t)) - q * (6.0 / t);
  const double b = (q * (30.0 / t) - p * (48.0 / (t * t))) / t;
  const double cc = (p * (36.0 / (t * t)) - q * (24.0 / t)) / (t * t);
  double lowest = altitude;
  const int kSamples = 16;
  for (int i = 1; i < kSamples; ++i) {
    const double s = t * i / kSamples;
    const double y = altitude + s * (v.y + s * (a / 2.0 + s * (b / 6.0 + s * cc / 12.0)));
    lowest = std::fmin(lowest, y);
  }
  return lowest;
}

// A gate moved off the target when the engines lit was the nearest the
// plan from then could fly to; as the burn slows the capsule, one nearer
// the target often comes within reach (a target left behind by a steep,
// fast hand-over is reached by stopping and coming back, which the thrust
// could not do at ignition but the propellant can pay for once the
// capsule is slower). One candidate a step: the present shift less a cut
// of it, priced as the coast prices its plans (half the present drag, and
// a plan that goes past the gate and comes back without the drag's help),
// flown only if it asks no more of the engines than the ignition did (and
// half of that half way), stays above the gate until it comes to it, and
// the propellant covers it with the closed loop's margin, and with no less
// of a margin than the plan had when the engines lit: priced afresh against
// what is left at every step, the margin would shrink with the plan, and a
// shallow hand-over re-planned all the way came to the gate with the
// terminal descent's reserve alone (14 kg left at touchdown). Each success
// doubles the next cut, each failure halves it.
bool Replan(const StepContext &c, LandingState &state) {
  if (!c.in.aim || state.time_to_go < kReplanMinTime || !(length(state.gate_shift) > kReplanMinShift))
    return false;
  const VECTOR3 ext = c.gvec + c.drag * 0.5;
  const double cut = Limit(state.replan_cut, kReplanMinCut, 1.0);
  const VECTOR3 shift = state.gate_shift * (1.0 - cut);
  // Past and back allowed (natural 0): that is how a target behind is reached.
  const GatePlan p = PlanGate(c, ext, shift, 0.0, state.replan_time, kReplanPeak);
  state.replan_time = p.t;
  const VECTOR3 gate = GateOffset(c, p.t, shift);
  const bool clear = PlanLowestHeight(c.in.altitude, gate, c.in.vel_hor, c.vf, p.t) >= kGateHeight;
  VECTOR3 middle;
  GateAcceleration(gate, c.in.vel_hor, c.vf, ext, p.t, &middle);
  const bool gentle = length(middle) <= kReplanMiddle * c.max_accel;
  const bool take = clear && gentle && p.flyable && p.t >= kReplanMinTime && p.peak <= kReplanPeak * c.max_accel &&
                    p.need * (1.0 + kClosedLoopMargin) <= c.have && p.need + state.replan_margin <= c.have;
  if (take) {
    state.gate_shift = cut >= 1.0 ? VECTOR3{0, 0, 0} : shift;
    state.time_to_go = p.t;
    state.replan_cut = std::fmin(1.0, 2.0 * cut);
  } else {
    state.replan_cut = std::fmax(kReplanMinCut, 0.5 * cut);
  }
  return take;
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
  Replan(c, state);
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

namespace {

// A plan needing the thrust below the least up share ranks behind every
// plan that does not, by this much of its peak (m/s^2): the searches order
// by it, and report the flyability on its own.
const double kUnflyableRank = 1000.0;

struct Ranked {
  double peak;
  bool up;
  double rank() const { return up ? peak : peak + kUnflyableRank; }
};

Ranked RankPlan(const VECTOR3 &dr, const VECTOR3 &v, const VECTOR3 &vf, const VECTOR3 &ext, double t, double at_gate) {
  // The thrust at the start, half way and at the gate (where it only holds
  // against the external acceleration) bounds its peak closely enough for
  // a quadratic.
  VECTOR3 middle;
  const VECTOR3 now = GateAcceleration(dr, v, vf, ext, t, &middle);
  const double at_now = length(now), at_middle = length(middle);
  const double peak = std::fmax(std::fmax(at_now, at_middle), at_gate);
  const bool up = now.y >= kMinUpShare * at_now && middle.y >= kMinUpShare * at_middle;
  return {peak, up};
}

// A coarse scan of `scan` points over a..b, then golden-section steps
// about its best: the best time and its ranking.
TimeToGo ScanAndRefine(const VECTOR3 &dr, const VECTOR3 &v, const VECTOR3 &vf, const VECTOR3 &ext, double a0,
                       double b0, int scan, int refine, double min_t, double max_t) {
  const double at_gate = length(ext);
  auto rank = [&](double t) { return RankPlan(dr, v, vf, ext, t, at_gate); };
  double best_t = a0;
  Ranked best = rank(a0);
  const double step = (b0 - a0) / scan;
  for (int i = 1; i <= scan; ++i) {
    const double t = a0 + step * i;
    const Ranked r = rank(t);
    if (r.rank() < best.rank()) {
      best = r;
      best_t = t;
    }
  }
  const double a = std::fmax(min_t, best_t - step), b = std::fmin(max_t, best_t + step);
  const auto last = GoldenSection(a, b, refine, rank, [](const Ranked &x, const Ranked &y) { return x.rank() < y.rank(); });
  const bool c_better = last.fc.rank() < last.fd.rank();
  const Ranked r = c_better ? last.fc : last.fd;
  if (r.rank() < best.rank()) {
    best = r;
    best_t = c_better ? last.c : last.d;
  }
  TimeToGo out;
  out.t = best_t;
  out.peak = best.peak;
  out.flyable = best.up;
  return out;
}

}  // namespace

bool LandingIgnitionDue(double peak, double max_accel, double altitude, double vz, double plan_time) {
  const double time_to_ground = vz < -1.0 ? (altitude - kGateHeight) / -vz : INFINITY;
  return peak >= kIgnitionPeak * max_accel || time_to_ground < 0.6 * plan_time || altitude < 2.0 * kGateHeight;
}

TimeToGo SearchTimeToGo(const VECTOR3 &dr, const VECTOR3 &v, const VECTOR3 &vf, const VECTOR3 &ext, double min_t,
                        double max_t, double near_t) {
  // No span to search: the one time there is the answer.
  if (!(max_t > min_t)) {
    const Ranked r = RankPlan(dr, v, vf, ext, min_t, length(ext));
    TimeToGo only;
    only.t = min_t;
    only.peak = r.peak;
    only.flyable = r.up;
    return only;
  }
  if (near_t > min_t && near_t < max_t) {
    // About the last answer: a fifth either way covers what a step moves it.
    const double a = std::fmax(min_t, 0.8 * near_t), b = std::fmin(max_t, 1.25 * near_t);
    const TimeToGo near = ScanAndRefine(dr, v, vf, ext, a, b, 6, 10, a, b);
    const double edge = 0.02 * (b - a);
    const bool inside = (near.t > a + edge || a <= min_t) && (near.t < b - edge || b >= max_t);
    if (near.flyable && inside) return near;
  }
  return ScanAndRefine(dr, v, vf, ext, min_t, max_t, 24, 16, min_t, max_t);
}

TimeToGo GateTimeToGo(const VECTOR3 &dr, const VECTOR3 &v, const VECTOR3 &vf, const VECTOR3 &ext, double natural,
                      double peak_limit, double near_t) {
  const double short_t = MaxTimeToGo(dr, v);
  const TimeToGo within = SearchTimeToGo(dr, v, vf, ext, kLandingMinTime, short_t, near_t);
  if (within.flyable) return within;
  if (natural < 0.0) return within;  // on the way only
  // A gate short of the natural stop is reached by going past it; one about
  // at it may need a little longer than the bound allows (a plan merely
  // late is still a plan).
  const double ground = std::fmax(std::sqrt(dr.x * dr.x + dr.z * dr.z), natural);
  const double vh = std::sqrt(v.x * v.x + v.z * v.z);
  double long_t = 0.0;
  if (vh > 1.0) long_t = std::fmax(long_t, 3.0 * ground / vh);
  if (v.y < -1.0 && dr.y < 0.0) long_t = std::fmax(long_t, 3.0 * dr.y / v.y);
  long_t = std::fmin(long_t, kLandingMaxTime);
  if (!(long_t > short_t)) return within;
  // Going past and back costs a hover, the longer the plan the more: of the
  // times that can be flown, the earliest that asks no more than
  // peak_limit, or the least peak when every one asks more.
  const double at_gate = length(ext);
  const int kScan = 24;
  auto fits = [&](double t) {
    const Ranked r = RankPlan(dr, v, vf, ext, t, at_gate);
    return r.up && r.peak <= peak_limit;
  };
  double lo = short_t, hi = -1.0;
  for (int i = 1; i <= kScan && hi < 0.0; ++i) {
    const double t = short_t + (long_t - short_t) * i / kScan;
    (fits(t) ? hi : lo) = t;
  }
  if (hi < 0.0) {
    const TimeToGo least = ScanAndRefine(dr, v, vf, ext, short_t, long_t, kScan, 16, short_t, long_t);
    return least.flyable ? least : within;
  }
  for (int i = 0; i < 10; ++i) {
    const double t = 0.5 * (lo + hi);
    (fits(t) ? hi : lo) = t;
  }
  const Ranked r = RankPlan(dr, v, vf, ext, hi, at_gate);
  TimeToGo later;
  later.t = hi;
  later.peak = r.peak;
  later.flyable = true;
  return later;
}

double NaturalStop(double vh, double vz, double altitude, double max_accel, double drag_accel, double near) {
  const double speed = std::sqrt(vh * vh + vz * vz);
  if (!(speed > 1e-3)) return 0.0;
  const VECTOR3 v{vh, vz, 0.0};
  // The drag at half its value now, as the landing plans with it.
  const VECTOR3 ext{-0.5 * drag_accel * vh / speed, -kSurfaceGravityOnboard - 0.5 * drag_accel * vz / speed, 0.0};
  const VECTOR3 vf{0.0, -kGateSpeed, 0.0};
  const double wanted = kIgnitionPeak * max_accel;
  auto rank = [&](double x) {
    const VECTOR3 dr{x, kGateHeight - altitude, 0.0};
    // On its way: a plan that goes past the point and comes back is no
    // stop there.
    const TimeToGo p = SearchTimeToGo(dr, v, vf, ext, kMinTimeToGo, MaxTimeToGo(dr, v));
    return p.flyable ? p.peak : p.peak + kUnflyableRank;
  };
  // From the last answer: the crossing still lies within a bracket about it.
  if (near > 0.0) {
    const double w = std::fmax(50.0, 0.1 * near);
    double lo = std::fmax(0.0, near - w), hi = near + w;
    if (rank(hi) <= wanted && (lo == 0.0 ? rank(0.0) > wanted : rank(lo) > wanted)) {
      for (int i = 0; i < 10; ++i) {
        const double x = 0.5 * (lo + hi);
        (rank(x) > wanted ? lo : hi) = x;
      }
      return hi;
    }
  }
  if (rank(0.0) <= wanted) return 0.0;
  // The span to look over: the ground the descent covers in three times
  // its fall at the present speeds (a steep, fast hand-over stops within a
  // few hundred metres; a shallow one goes on for kilometres).
  const double fall = std::fabs(vz) > 1.0 ? 3.0 * altitude / std::fabs(vz) : kLandingMaxTime;
  const double span = Limit(vh * fall, 400.0, 32000.0);
  const int kGrid = 16;
  const double step = span / kGrid;
  double best_x = 0.0, best = INFINITY;
  for (int i = 1; i <= kGrid; ++i) {
    const double p = rank(i * step);
    if (p < best) {
      best = p;
      best_x = i * step;
    }
    if (p <= wanted) break;  // the nearest grid point within the share
  }
  if (best > wanted) return best_x;
  double lo = best_x - step, hi = best_x;
  for (int i = 0; i < 12; ++i) {
    const double x = 0.5 * (lo + hi);
    (rank(x) > wanted ? lo : hi) = x;
  }
  return hi;
}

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

namespace {
StepContext Context(const LandingInput &in) {
  return {in,
          LandingDrag(in),
          {0, -in.gravity, 0},
          {0, -kGateSpeed, 0},
          kEngineAxialThrust / in.mass,
          AvailableDeltaV(in.mass, in.propellant) - kReserveDeltaV};
}
}  // namespace

bool ReplanGate(const LandingInput &in, LandingState &state) { return Replan(Context(in), state); }

LandingCommand StepLanding(const LandingInput &in, bool burning, LandingState &state) {
  const StepContext c = Context(in);
  LandingCommand cmd;
  VECTOR3 thrust{0, 1, 0};  // wanted thrust acceleration
  const bool coasting = state.phase == kPlCoast;
  if (coasting)
    thrust = CoastStep(c, state, cmd);
  else if (state.phase == kPlBraking)
    thrust = BrakingStep(c, state);
  if (state.phase == kPlTerminal) thrust = TerminalStep(c, state);
  // Once lit, the gate says it: off the target or (the re-plan may have
  // brought it back) over it.
  if (!coasting) cmd.out_of_reach = in.aim && length(state.gate_shift) > 0.0;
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
