// Precision entry guidance: a numerical predictor-corrector on the bank.
//
// At each correction the predictor integrates the point-mass equations of
// motion from the present state to the powered-landing hand-over for one
// bank profile (the flown bank now, easing to lift up late); two such
// predictions from the same state (the flown bank and a probe beside it)
// give the secant that corrects the bank so that the hand-over falls the
// landing's own ground short of the target. The sign of the bank follows the predicted
// cross-range at the hand-over, within a corridor that narrows with speed
// (bank reversals).
// The drag and lift the predictor flies with are the capsule's own model
// scaled by what it measures: the acceleration it sensed, split along and
// across its own navigated motion over the ground (the capsule cannot see
// the air move, so a wind reads as a small error in these ratios).
// The predictor turns the lean from the one flown (sensed from the
// attitude) within the attitude control's limits, cutting inside as the
// attitude holds turn the axis, so a reversal's lift (smaller half way
// through it and for some seconds after) and the seconds a new bank takes
// to fly are in every prediction.
// A component: no host call here (the capsule's side is in
// precision_capsule.cpp).
#include <cmath>

#include "edl/precision.h"
#include "module/units.h"
#include "vehicle/landing_engines.h"

using namespace ostrel1;
using namespace ostrel1::precision;

namespace {

// A correction (the nominal prediction and its probe) every hundredth of
// the predicted time to the hand-over, within 0.6-2 s: the state
// the predictor starts from moves its hand-over by metres in that time, and
// the roll takes seconds to answer a new bank, so predicting every step at
// a short step (1x) would spend the module's time on the same answer; late
// in the entry, where the hand-over is near and the predictions short,
// corrections come quickest. (Up to 4 s apart in the thick air, the
// corrections fell behind the drag pulse: 4 % of a standard campaign
// landed more than a kilometre off; every 1.5 % of the time to go, 0.2 %
// of it and 0.8 % of a realistic one, against none and 0.2 %.)
const double kPredictInterval = 0.6;
const double kPredictShare = 0.01;
const double kMaxPredictInterval = 2.0;
// Before the air takes hold (the drag measured has not yet reached
// kThickAirDrag) the capsule coasts down a path the bank cannot change:
// a correction every kThinAirInterval keeps the bank ready for the air.
const double kThickAirDrag = 2.0;  // m/s^2
const double kThinAirInterval = 5.0;
const int kMaxPredictorSteps = 400;
// The probe sits this far (in bank cosine) from the flown bank.
const double kProbe = 0.15;
const int kProbeEvery = 2;
const double kProbeReach = 0.1;
// Bank magnitude limits: a little off full lift up and down keeps some lift
// across the track for the reversals to steer with.
const double kCosMax = std::cos(15.0 * kRadPerDeg);
const double kCosMin = std::cos(165.0 * kRadPerDeg);
// Largest change of the bank cosine per correction, and the share of the
// secant step taken (damps the iteration against the model's roughness).
const double kMaxCosStep = 0.25;
const double kCorrectionGain = 0.7;
// A miss the predictor cannot express (skip-out, time-out) counts as this
// long (m): the bank must come down.
const double kSkipMiss = -1.0e6;

// Below this speed a reversal costs more than it gains: the sign is held.
const double kNoReversalSpeed = 500.0;
// The predicted cross-range at the hand-over decides the reversals, within a
// corridor of kCrossCorridorLow at the slowest plus kCrossCorridorPerSpeed
// for every m/s above it (m, s). The prediction flies no lift across, so
// the corridor is where the lift across still to come can take the rest
// out. (A heading-error corridor, the usual rule, let the cross-range grow
// to 15-20 km at 20 km up, which the late profile, near lift up, has too
// little lift across to remove.)
const double kCrossCorridorLow = 100.0;
const double kCrossCorridorPerSpeed = 1.5;

// Sensed aerodynamics: only decelerations above this are measured (m/s^2),
// and each measurement moves the filtered factors by this share.
const double kMinSensedDrag = 0.3;
const double kSenseGain = 0.2;
// The lift's measure dips while a new bank cuts across (the lean is
// smaller), so it is filtered harder. It is taken over the full lean: the
// lift a short lean loses counts in the factor, as the air's, so after a
// reversal or a large change of bank the predictions err fast, on the safe
// side. (Taken over the lean flown, the predictions agreed with the flown
// hand-over within 43 m/s on the shallow entries, against 124 m/s, but the
// capsule then counted on lift it did not get while a large change of bank
// after a reversal kept the lean short for 20 s and more: the default
// mission with its target 100 km up-range handed over at 1,000 m/s and
// crashed, where it lands on target.)
const double kLiftSenseGain = 0.05;

// The fastest hand-over planned for is one whose stop (PlanCost) needs
// this share of the propellant's velocity change: the bank's floor holds
// the predicted hand-over there. The rest is for what the prediction
// cannot see coming: the reversals still to fly, each some seconds rolling
// through lift down, and the air below. (With 0.9 the bank sat on the
// floor for most of a shallow entry and a late reversal pushed the
// hand-over past what the propellant stops: a shallow entry's campaign ran
// dry in one run of eleven; with 0.8, one in seventy-five, the standard
// set's figures unchanged; with 0.7 every shallow run landed soft but most
// of them long, and the standard set's tail grew to kilometres.)
const double kStopShare = 0.8;
// A hand-over whose best landing plan needs more than this share of the
// full thrust is too fast to land from softly (the attitude has to turn
// a long way while the thrust is high); above kCannotStopPeak it is hopeless.
const double kFastPeak = 0.65;
const double kCannotStopPeak = 0.9;
// The floor's step when the secant says nothing, and the share of the
// secant's step taken.
const double kFloorStep = 0.1;
const double kFloorGain = 0.7;
// The floor moves by the secant only where more lift up clearly slows the
// hand-over: by more than 150 m/s over the bank cosine's whole unit (some
// 20 m/s across the probe's step). A shallow entry shows 300-1,000 there, a
// capsule with a tonne of ballast 0-60.
const double kFloorSlope = -150.0;

// The bank profile the predictor plans with: the flown bank now, moving
// linearly with the ground speed to near full lift up at kRampEndSpeed and
// held there. Lift up late keeps the capsule in the thicker air longer, so
// for the same range it reaches the hand-over far slower than one bank held
// throughout (some 250 m/s for a shallow entry), at the price of a few km of
// the shortest reach; a target nearer than the profile reaches lowers the
// profile's end (kLateStep per correction), back to the full reach of lift
// down throughout. The ramp starts afresh from the speed of every
// correction (the corrector keeps its authority), and is flown from there
// to the next. Below kRampEndSpeed + kRampMinSpan the bank is one value
// again, so the corrector keeps its authority to the end.
const double kRampEndSpeed = 1200.0;
const double kRampMinSpan = 200.0;
const double kLateStep = 0.05;

const double kHandOverAltitude = 2500.0;
const double kEngineAxialThrust = kLandingEnginesAxialThrust;
// The nominal hand-over's landing plan is kept while its horizontal and
// vertical speeds stay within this of the ones it was made for (m/s).
const double kPlanTolerance = 0.5;



// The bank's floor: the least bank cosine whose profile still hands over
// slow enough to land softly (PrecisionGuidance::speed_allowed), from the
// secant of the predicted hand-over speed between the flown bank and the
// probe (more lift up, slower). The range gives way to a soft landing.
// (The secant's first point is always the flown bank, so this solves for
// the floor at the bank the capsule flies.)
// Solving for the floor at every correction, rather than stepping it after
// a run of too-fast predictions, keeps up with a hand-over that grows too
// fast quickly (a shallow entry asked to lose much range); each correction
// moves it at most kMaxCosStep, so one prediction that is off (a gust, the
// lift measured through a reversal) cannot pin the bank for long.
void UpdateBankFloor(EntryState &g) {
  const double nominal_speed = g.handover_speed;
  const double slope = g.speed_slope;
  double wanted;
  if (slope < kFloorSlope)
    wanted = g.bank_cos + (g.speed_allowed - nominal_speed) / slope * kFloorGain;
  else if (nominal_speed < g.speed_allowed)
    wanted = g.cos_floor - kFloorStep;  // slow enough: the floor gives way
  else
    // More lift up would hardly slow the hand-over (a heavy capsule comes
    // down near its terminal speed whatever the bank), or would make it
    // faster still: range given away would buy nothing, so the floor holds.
    wanted = g.cos_floor;
  // A floor that does not bind sits below the flown bank, so it only moves
  // once the hand-over nears its limit.
  wanted = Limit(wanted, kCosMin, kCosMax);
  g.cos_floor = Limit(wanted, g.cos_floor - kMaxCosStep, g.cos_floor + kMaxCosStep);
}

// The bank cosine flown at a ground speed: the profile the last correction
// predicted with, from the corrector's at the ramp's start (the speed that
// correction was made at, or with the ramp anchored, where it was
// anchored) to the late bank at kRampEndSpeed. Between two corrections the
// capsule flies the very bank its prediction flew: holding the
// corrector's bank still there instead, where every prediction had it
// easing towards lift up, left each correction finding the target a
// little further than the last, and the predicted hand-overs of a shallow
// entry (-15.4 deg) up to 60 m/s faster than the one flown (now 39).
double ProfileBankCos(const EntryState &g, double ground_speed) {
  const double from = g.ramp_from > 0.0 ? g.ramp_from : g.ramp_start;
  if (!(from > 0.0)) return g.bank_cos;
  EntryModel profile;
  profile.late_cos = std::fmax(g.late_cos, g.cos_floor);
  profile.late_from = from;
  profile.late_to = kRampEndSpeed;
  return Limit(ProfileCos(g.bank_cos, ground_speed, profile), kCosMin, kCosMax);
}


// What the predictor flies with: the measured aerodynamics, the roll as
// sensed, and the bank profile (the ramp to the late bank, anchored or
// from the speed now).
EntryModel PredictionModel(const EntryInput &in, const EntryState &g, double ground_speed) {
  EntryModel model;
  model.mass = in.mass;
  model.drag_factor = g.drag_factor;
  model.lift_factor = g.lift_factor;
  model.end_altitude = kHandOverAltitude;
  model.roll_model = true;
  model.roll = g.roll;
  model.bank_sign = g.bank_sign;
  if (g.ramp_from > 0.0) {
    model.late_cos = std::fmax(g.late_cos, g.cos_floor);
    model.late_from = g.ramp_from;
    model.late_to = kRampEndSpeed;
  } else if (ground_speed > kRampEndSpeed + kRampMinSpan) {
    model.late_cos = std::fmax(g.late_cos, g.cos_floor);
    model.late_from = ground_speed;
    model.late_to = kRampEndSpeed;
  }
  return model;
}

// The nominal prediction's hand-over judged: the miss, the cross-range,
// the landing's ground and price, what the landing can stop from softly,
// and the warning when it cannot stop at all. The miss of a hand-over not
// reached is kSkipMiss.
double JudgeNominal(const EntryInput &in, EntryState &g, const EntryModel &model, const Prediction &p) {
  if (!p.reached) return kSkipMiss;
  double along, cross;
  TargetOffset(p.r, p.v, in.target, &along, &cross);
  const VECTOR3 up = p.r / length(p.r);
  const double vz = dotp(p.v, up);
  const double vh = length(p.v - up * vz);
  const double speed = length(p.v);
  const double max_accel = kEngineAxialThrust / model.mass;
  double drag_area, lift_area;
  EntryAreas(kHandOverAltitude, &drag_area, &lift_area);
  const double drag = 0.5 * NominalDensity(kHandOverAltitude) * speed * speed * drag_area * g.drag_factor / model.mass;
  // The landing's plan, and its stop price with it, are made again only
  // once the predicted hand-over has moved enough to change them: the
  // plan's ground moves some 20-40 m per m/s of the hand-over's speed
  // (kPlanTolerance keeps that within what the landing's divert takes up).
  // Late in the entry, where corrections come quickest, the hand-over
  // barely moves from one to the next.
  const PlanInputs now{vh, vz, max_accel, drag};
  if (!g.plan_for.Near(now, kPlanTolerance)) {
    g.plan = PlanLanding(vh, vz, kHandOverAltitude, max_accel, drag, &g.plan_memo);
    g.price = PlanCost(g.plan, vh, vz, kHandOverAltitude, drag);
    g.plan_for = now;
  }
  const LandingPlan &landing = g.plan;
  g.predicted_cross = cross;
  g.handover_speed = speed;
  g.landing_distance = landing.distance;
  const double have = AvailableDeltaV(model.mass, in.propellant);
  // Cannot stop: more than the propellant, or more than the engines give
  // in the height left.
  const double stop = landing.best_peak > kCannotStopPeak * max_accel ? INFINITY : g.price;
  if (stop > have)
    g.warnings |= kWarnCannotStop;
  else
    g.warnings &= ~kWarnCannotStop;
  // The fastest hand-over this landing can still stop from softly: the
  // speed at which its velocity change would reach kStopShare of what the
  // propellant gives (the change grows about one for one with the speed),
  // or its best plan kFastPeak of the full thrust (the peak grows with the
  // square of the speed).
  g.speed_allowed = SoftHandOverSpeed(speed, kStopShare * have - stop, landing.best_peak, kFastPeak * max_accel);
  return along - landing.distance;
}

// One correction: the flown bank's prediction and the probe's beside it,
// both from the state now, give the secant that moves the bank (and the
// floor that keeps the hand-over soft).
void Correct(const EntryInput &in, EntryState &g, double ground_speed) {
  // The bank flown now, on the last correction's ramp, is where this one
  // starts.
  if (g.ramp_from == 0.0 && g.ramp_start > 0.0) {
    g.bank_cos = ProfileBankCos(g, ground_speed);
    g.ramp_start = 0.0;
  }
  const EntryModel model = PredictionModel(in, g, ground_speed);
  if (g.ramp_from == 0.0) g.ramp_start = model.late_from;
  const Prediction p = PredictEntry(in.r, in.v, g.bank_cos, model, kMaxPredictorSteps);
  g.predicted_at = in.time;
  g.predict_interval =
      !p.reached ? kPredictInterval
                 : (g.thick_air == 1 ? Limit(kPredictShare * p.time, kPredictInterval, kMaxPredictInterval)
                                     : kThinAirInterval);
  const double miss_at_bank = JudgeNominal(in, g, model, p);
  // The hand-over speed's change with the late bank, from the last
  // correction that moved it (the bank's floor may have moved with it,
  // which makes this a little steeper than the late bank's own).
  if (p.reached && model.late_from > 0.0) {
    if (g.late_known == 1 && std::fabs(model.late_cos - g.late_used) > 1e-6) {
      const double slope = (g.handover_speed - g.late_speed) / (model.late_cos - g.late_used);
      if (slope < kFloorSlope) g.late_slope = slope;
    }
    g.late_used = model.late_cos;
    g.late_speed = g.handover_speed;
    g.late_known = 1;
  }
  g.miss_at_bank = miss_at_bank;
  g.predicted_miss = miss_at_bank;

  // The probe beside the flown bank gives the secants of the miss and of
  // the hand-over speed over the bank cosine. They change slowly: a fresh
  // probe every kProbeEvery corrections, or once the bank has moved more
  // than kProbeReach from where they were taken; in between the last
  // secants serve (a chord step).
  if (g.probe_age >= kProbeEvery - 1 || !(std::fabs(g.bank_cos - g.secant_cos) < kProbeReach)) {
    g.probe_cos = g.bank_cos + kProbe <= kCosMax ? g.bank_cos + kProbe : g.bank_cos - kProbe;
    // Its hand-over lies close enough beside the nominal's to share its
    // landing's ground.
    const Prediction q = PredictEntry(in.r, in.v, g.probe_cos, model, kMaxPredictorSteps);
    double miss = kSkipMiss;
    g.speed_secant = 0;
    if (q.reached) {
      double along, cross;
      TargetOffset(q.r, q.v, in.target, &along, &cross);
      miss = along - g.landing_distance;
      g.speed_slope = (length(q.v) - g.handover_speed) / (g.probe_cos - g.bank_cos);
      g.speed_secant = 1;
    }
    g.miss_slope = (miss - g.miss_at_bank) / (g.probe_cos - g.bank_cos);
    g.secant_cos = g.bank_cos;
    g.probe_age = 0;
  } else {
    ++g.probe_age;
  }
  if (g.speed_secant == 1 && p.reached) UpdateBankFloor(g);
  // More lift up flies further: the miss (target beyond the planned
  // landing) falls as the cosine grows. A secant of the wrong sign (the
  // model's roughness, or both points saturated) steps by the sign alone.
  const double slope = g.miss_slope;
  double step;
  if (slope < -1.0)
    step = -g.miss_at_bank / slope * kCorrectionGain;
  else
    step = g.miss_at_bank > 0 ? kMaxCosStep : -kMaxCosStep;
  step = Limit(step, -kMaxCosStep, kMaxCosStep);
  const double wanted = g.bank_cos + step;
  const double lowest = std::fmax(kCosMin, g.cos_floor);
  g.bank_cos = Limit(wanted, lowest, kCosMax);
  // Pinned at a limit and still asking past it: the target is beyond what
  // this lift can reach (or, held at the floor, beyond what it can reach
  // and still land soft).
  const bool pinned = (wanted > kCosMax && g.miss_at_bank > 0) || (wanted < lowest && g.miss_at_bank < 0);
  // Pinned at lift down with the target still nearer: the profile's end
  // comes down too, as long as the hand-over stays slow enough. Pinned at
  // lift up short, or held at the floor, it goes back up: lift up late is
  // what slows the hand-over most for the range it costs, so the floor on
  // the flown bank is the last to give.
  const bool at_floor = wanted < lowest && g.cos_floor > kCosMin;
  if (wanted < kCosMin && g.miss_at_bank < 0 && !at_floor && g.handover_speed < g.speed_allowed) {
    // No further down than the hand-over speed allows: a whole kLateStep
    // is worth some 70 m/s of it on a shallow entry, and stepping past the
    // speed allowed had the floor come up and the late bank go back up
    // again at the next correction, round and round, every prediction
    // 35 m/s off what was flown.
    double down = kLateStep;
    if (g.late_slope < kFloorSlope) down = std::fmin(down, (g.speed_allowed - g.handover_speed) / -g.late_slope);
    g.late_cos = std::fmax(kCosMin, g.late_cos - down);
  } else if (wanted > kCosMax && g.miss_at_bank > 0) {
    g.late_cos = std::fmin(kCosMax, g.late_cos + kLateStep);
  } else if (at_floor) {
    // Back up as far as brings the hand-over back to the speed allowed.
    double up = kLateStep;
    if (g.late_slope < kFloorSlope)
      up = Limit((g.handover_speed - g.speed_allowed) / -g.late_slope, 0.0, kLateStep);
    g.late_cos = std::fmin(kCosMax, g.late_cos + up);
  }
  if (pinned && std::fabs(g.miss_at_bank) > 1000.0)
    g.warnings |= kWarnTargetOutOfReach;
  else if (!pinned)
    g.warnings &= ~kWarnTargetOutOfReach;
}

}  // namespace

namespace ostrel1 {
namespace precision {

EntryCommand StepEntry(const EntryInput &in, EntryState &g) {
  EntryCommand cmd;
  const double ground_speed = length(in.v);
  const double h = length(in.r) - kOnboardRadius;

  // Sensed aerodynamics: the measured acceleration along and across the
  // capsule's motion, against the model at the navigated height and speed.
  if (in.have_accel && ground_speed > 10.0 && in.mass > 0.0) {
    const VECTOR3 u = in.v / ground_speed;
    const double drag = -dotp(in.accel, u);
    const double lift = length(in.accel + u * drag);
    if (drag > kMinSensedDrag) {
      double drag_area, lift_area;
      EntryAreas(h, &drag_area, &lift_area);
      const double model = 0.5 * NominalDensity(h) * ground_speed * ground_speed * drag_area / in.mass;
      const double factor = Limit(drag / model, 0.2, 5.0);
      g.drag_factor += kSenseGain * (factor - g.drag_factor);
      const double lift_factor = Limit((lift / drag) / (lift_area / drag_area), 0.0, 3.0);
      g.lift_factor += kLiftSenseGain * (lift_factor - g.lift_factor);
      g.sensed_drag = drag;
      if (drag > kThickAirDrag) g.thick_air = 1;
    }
  }

  if (g.active != 1) {
    g.active = 1;
    g.bank_cos = std::cos(60.0 * kRadPerDeg);
    g.cos_floor = kCosMin;
    g.late_cos = kCosMax;
    g.predict_interval = kPredictInterval;
    g.predicted_at = in.time - kPredictInterval;  // the first prediction now
    if (g.bank_sign == 0) g.bank_sign = 1;
    g.roll = Roll{};
    g.roll.angle = g.bank_sign * std::acos(g.bank_cos);
  }

  // The lean flown and its bank's rate, from the attitude the capsule
  // senses: where the predictor's roll starts. Without a measure, the
  // command.
  if (in.have_bank) {
    if (in.step > 0.0) {
      double d = in.bank - g.roll.angle;
      if (d > kPi) d -= 2.0 * kPi;
      if (d < -kPi) d += 2.0 * kPi;
      g.roll.rate = Limit(d / in.step, -kRollRate, kRollRate);
    }
    g.roll.angle = in.bank;
    g.roll.lean = Limit(in.lean, 0.0, 1.0);
  }

  // Out of reach short at the floor and still too fast, where more lift up
  // does slow the hand-over: the range is lost whatever the bank, and the
  // late lift up the floor counts on must be flown, not only planned. The ramp is anchored where it stands (the bank flown the
  // profile's at each speed from here) until its end, where the bank is
  // one value again with the floor there.
  if (g.ramp_from == 0.0 && (g.warnings & kWarnTargetOutOfReach) != 0 && g.miss_at_bank < 0.0 &&
      g.cos_floor > kCosMin && g.handover_speed > g.speed_allowed && g.speed_slope < kFloorSlope &&
      ground_speed > kRampEndSpeed + kRampMinSpan) {
    g.bank_cos = ProfileBankCos(g, ground_speed);
    g.ramp_start = 0.0;
    g.ramp_from = ground_speed;
  }
  if (g.ramp_from > 0.0 && !(ground_speed > kRampEndSpeed)) {
    g.bank_cos = ProfileBankCos(g, ground_speed);
    g.cos_floor = std::fmax(g.cos_floor, g.bank_cos);
    g.ramp_from = 0.0;
  }

  if (in.have_target && !(in.time - g.predicted_at < g.predict_interval)) Correct(in, g, ground_speed);

  // Reversals: bank towards the target once the predicted cross-range at
  // the hand-over leaves the corridor.
  int wanted_sign = g.bank_sign;
  if (ground_speed > kNoReversalSpeed) {
    const double cross_corridor = kCrossCorridorLow + kCrossCorridorPerSpeed * (ground_speed - kNoReversalSpeed);
    if (g.bank_sign > 0 && g.predicted_cross < -cross_corridor) wanted_sign = -1;
    if (g.bank_sign < 0 && g.predicted_cross > cross_corridor) wanted_sign = 1;
  }
  if (wanted_sign != g.bank_sign) {
    g.bank_sign = wanted_sign;
    cmd.reversed = true;
  }
  cmd.bank = g.bank_sign * std::acos(Limit(ProfileBankCos(g, ground_speed), -1.0, 1.0));
  return cmd;
}

}  // namespace precision
}  // namespace ostrel1
