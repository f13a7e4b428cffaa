// The precision mode's on-board models: nominal atmosphere, the capsule's
// entry aerodynamics, the entry predictor, and the landing's gate guidance
// and budget estimates. Plain functions of their arguments, so the guidance
// members and the tests share them.
#include <cmath>

#include "edl/precision.h"
#include "module/units.h"
#include "vehicle/landing_engines.h"

namespace ostrel1 {
namespace precision {

namespace {


// Nominal density every 10 km from 0 to 140 km (kg/m^3): the reference
// profile of the planet's published engineering atmosphere, sampled once;
// log-linear in between, the top layer's scale height beyond. Its errors
// (and the day's) are taken out by the density factor measured in flight.
const int kDensityNodes = 15;
const double kDensityStep = 10000.0;  // m
const double kDensity[kDensityNodes] = {
    1.448e-2, 6.125e-3, 2.350e-3, 8.001e-4, 2.394e-4, 6.803e-5, 1.941e-5, 5.606e-6,
    1.619e-6, 4.673e-7, 1.349e-7, 3.896e-8, 1.125e-8, 3.248e-9, 9.379e-10,
};

// The bare capsule as class set-up and the entry aerodynamics define it:
// body drag over 8 m^2 with coefficient 0.8 on the heat-shield face and 1.0
// across; variable drag elements of factors 1 and 19 at the level
// drag_scale, which falls from 1 at 200 km to 0.65 at 50 km; the
// vertical-lift airfoil of 3 m^2 / drag_scale lifting 18 times its table
// value, 0.1 per 22.5 deg of lean.
const double kLean = 10.0 * kRadPerDeg;
const double kBodyArea = 8.0;
const double kBodyCwShield = 0.8, kBodyCwSide = 1.0;
const double kDragElementFactor = 20.0;
const double kAirfoilArea = 3.0;
const double kAirfoilLiftPerLean = 18.0 * 0.1 / (22.5 * kRadPerDeg);  // per rad

struct LogDensities {
  double at[kDensityNodes];
  LogDensities() {
    for (int i = 0; i < kDensityNodes; ++i) at[i] = std::log(kDensity[i]);
  }
};

double DragScale(double altitude) {
  const double s = (altitude - 50000.0) * 0.35 / 150000.0 + 0.65;
  return s < 0.65 ? 0.65 : (s > 1.0 ? 1.0 : s);
}

// Surface gravity the landing budget works with, m/s^2.
const double kSurfaceGravity = kOnboardMu / (kOnboardRadius * kOnboardRadius);
// The landing engines' exhaust velocity along the capsule's axis, m/s: each
// engine is canted and burns propellant for its full thrust at 3,137 m/s, so
// only the axial share of that counts towards stopping the capsule.
const double kIsp = 3137.0 * kLandingEngineAxialThrust / kLandingEngineThrust;

// Acceleration relative to the rotating planet: gravity, Coriolis,
// centrifugal, drag and the vertical share of the lift.
// bank_cos: the profile's high bank, or with roll_model the lift's
// vertical share as the lean is flown.
VECTOR3 Acceleration(const VECTOR3 &r, const VECTOR3 &v, double bank_cos_high, const EntryModel &m) {
  const double rr = length(r);
  const double w = kOnboardOmega;
  VECTOR3 a = r * (-kOnboardMu / (rr * rr * rr));
  a.x += 2.0 * w * v.y + w * w * r.x;
  a.y += -2.0 * w * v.x + w * w * r.y;
  const double speed = length(v);
  if (speed > 1e-3) {
    const double bank_cos = m.roll_model ? bank_cos_high : ProfileCos(bank_cos_high, speed, m);
    const double h = rr - kOnboardRadius;
    double drag_area, lift_area;
    EntryAreas(h, &drag_area, &lift_area);
    const double q = 0.5 * NominalDensity(h) * speed * speed;
    const double drag = q * drag_area * m.drag_factor / m.mass;
    const double lift = q * lift_area * m.drag_factor * m.lift_factor / m.mass;
    const VECTOR3 vu = v / speed;
    const VECTOR3 up = r / rr;
    VECTOR3 lu = up - vu * dotp(up, vu);
    const double ll = length(lu);
    a = a - vu * drag;
    if (ll > 1e-9) a = a + lu * (lift * bank_cos / ll);
  }
  return a;
}

// The roll's own integration step in the predictor (s): well inside the
// second or two over which it speeds up and slows down.
const double kRollSubStep = 0.25;

// The roll over dt in sub-steps of at most kRollSubStep. Once at the
// bank wanted and still, it stays there: the sub-steps left change nothing.
void AdvanceRoll(Roll *roll, double wanted, double dt) {
  while (dt > 1e-9) {
    if (roll->rate == 0.0 && roll->angle == wanted && roll->lean == 1.0) return;
    const double h = std::fmin(dt, kRollSubStep);
    StepRoll(roll, wanted, h);
    dt -= h;
  }
}

// The signed bank the profile asks for at a speed.
double WantedBank(double bank_cos, double speed, const EntryModel &m) {
  return m.bank_sign * std::acos(Limit(ProfileCos(bank_cos, speed, m), -1.0, 1.0));
}

}  // namespace

void StepRoll(Roll *roll, double wanted, double dt) {
  if (!(dt > 0.0)) return;
  double e = wanted - roll->angle;
  if (e > kPi) e -= 2.0 * kPi;
  if (e < -kPi) e += 2.0 * kPi;
  // The rate that can still stop at the bank wanted, and the rate change
  // one step allows.
  const double stop_rate = std::sqrt(2.0 * kRollAccel * std::fabs(e));
  const double want_rate = (e > 0 ? 1.0 : -1.0) * std::fmin(kRollRate, stop_rate);
  const double dv = Limit(want_rate - roll->rate, -kRollAccel * dt, kRollAccel * dt);
  roll->rate += dv;
  const double step = roll->rate * dt;
  // Within one step of it: there.
  if (std::fabs(e) <= std::fabs(step) || std::fabs(e) < 1e-4) {
    roll->angle = wanted;
    roll->rate = 0.0;
    // A lean still short of the full one grows back to it.
    roll->lean = roll->lean < 0.99 ? roll->lean + (1.0 - roll->lean) * std::fmin(1.0, dt / kLeanRecovery) : 1.0;
    return;
  }
  // The lean's tip cuts across, on the straight way from where it is to
  // the full lean at the bank wanted, as far in as the roll lets it: its
  // size at the new bank is where that way crosses it, and no more than it
  // has grown back to since it was last smaller.
  const double px = roll->lean * std::cos(roll->angle), py = roll->lean * std::sin(roll->angle);
  const double dx = std::cos(wanted) - px, dy = std::sin(wanted) - py;
  roll->angle += step;
  if (roll->angle > kPi) roll->angle -= 2.0 * kPi;
  if (roll->angle < -kPi) roll->angle += 2.0 * kPi;
  const double cx = std::cos(roll->angle), cy = std::sin(roll->angle);
  const double across = cx * dy - cy * dx;
  double lean = 1.0;
  if (std::fabs(across) > 1e-9) {
    const double t = -(cx * py - cy * px) / across;
    if (t >= 0.0 && t <= 1.0) lean = cx * (px + t * dx) + cy * (py + t * dy);
  }
  roll->lean = std::fmin(Limit(lean, kLeanInTurn, 1.0), roll->lean + (1.0 - roll->lean) * std::fmin(1.0, dt / kLeanRecovery));
}

VECTOR3 MeasuredAcceleration(const VECTOR3 &pos0, const VECTOR3 &vel0, const VECTOR3 &pos1, const VECTOR3 &vel1,
                             double dt) {
  const VECTOR3 mid = (pos0 + pos1) * 0.5;
  const double rm = length(mid);
  return (vel1 - vel0) / dt + mid * (kOnboardMu / (rm * rm * rm));
}

double ProfileCos(double bank_cos, double speed, const EntryModel &model) {
  if (!(speed < model.late_from)) return bank_cos;
  if (!(speed > model.late_to)) return model.late_cos;
  const double f = (model.late_from - speed) / (model.late_from - model.late_to);
  return bank_cos + f * (model.late_cos - bank_cos);
}

double NominalDensity(double altitude) {
  if (!(altitude > 0.0)) return kDensity[0];
  const double x = altitude / kDensityStep;
  // Above the table the last segment carries on; the node is picked before
  // any cast, since a place far out (a damaged or hostile scenario) gives a
  // quotient no int holds.
  const int i = x < kDensityNodes - 2 ? static_cast<int>(x) : kDensityNodes - 2;
  const double f = x - i;
  // The nodes' logarithms once, not three a call: the predictor asks twice
  // a step, and the very same values come out.
  static const LogDensities logs;
  return std::exp(logs.at[i] + f * (logs.at[i + 1] - logs.at[i]));
}

void EntryAreas(double altitude, double *drag_area, double *lift_area) {
  const double s = DragScale(altitude);
  const double c = std::cos(kLean), sn = std::sin(kLean);
  *drag_area = kBodyArea * (kBodyCwShield * c * c + kBodyCwSide * sn * sn) + kDragElementFactor * s;
  *lift_area = kAirfoilArea / s * kAirfoilLiftPerLean * kLean;
}

Prediction PredictEntry(const VECTOR3 &r0, const VECTOR3 &v0, double bank_cos, const EntryModel &model,
                        int max_steps) {
  Prediction p;
  VECTOR3 r = r0, v = v0;
  double t = 0.0;
  double h = length(r) - kOnboardRadius;
  if (h <= model.end_altitude) {
    p.reached = true;
    p.r = r;
    p.v = v;
    return p;
  }
  Roll roll = model.roll;
  // Once the roll has caught up with the profile it keeps up (the profile's
  // bank moves a few degrees a second at most, the roll up to 15), so from
  // there the profile's bank is flown as it is, without the roll's steps.
  EntryModel profile = model;
  profile.roll_model = false;
  bool caught_up = !model.roll_model;
  for (int i = 0; i < max_steps; ++i) {
    // Long steps where the air is thin and the path nearly a conic, short
    // ones where the deceleration is high or the hand-over is near (or
    // the bank is still rolling in thick air).
    const double vr = dotp(v, r) / length(r);
    double dt = h > 60000.0 ? 4.0 : 3.0;
    if (vr < -1.0) dt = std::fmin(dt, std::fmax(0.5, 0.5 * (h - model.end_altitude) / -vr));
    // Midpoint rule: second order, two evaluations per step. With the
    // roll, the bank at the start and half way is the one rolled to then,
    // each half rolled towards the profile's bank at the speed it ends at
    // (the profile's bank moves with the speed; aiming a whole step at the
    // bank of its start let the roll trail the profile by a step, an error
    // of the first order that put hand-overs kilometres off).
    VECTOR3 rm, vm, rn, vn;
    if (caught_up) {
      const VECTOR3 a1 = Acceleration(r, v, bank_cos, profile);
      rm = r + v * (0.5 * dt);
      vm = v + a1 * (0.5 * dt);
      const VECTOR3 a2 = Acceleration(rm, vm, bank_cos, profile);
      rn = r + vm * dt;
      vn = v + a2 * dt;
    } else {
      const VECTOR3 a1 = Acceleration(r, v, LiftShare(roll), model);
      rm = r + v * (0.5 * dt);
      vm = v + a1 * (0.5 * dt);
      AdvanceRoll(&roll, WantedBank(bank_cos, length(vm), model), 0.5 * dt);
      const VECTOR3 a2 = Acceleration(rm, vm, LiftShare(roll), model);
      rn = r + vm * dt;
      vn = v + a2 * dt;
      const double wanted = WantedBank(bank_cos, length(vn), model);
      AdvanceRoll(&roll, wanted, 0.5 * dt);
      caught_up = roll.rate == 0.0 && roll.angle == wanted && roll.lean == 1.0;
    }
    const double hn = length(rn) - kOnboardRadius;
    p.steps = i + 1;
    if (hn <= model.end_altitude) {
      const double f = (h - model.end_altitude) / (h - hn);
      p.reached = true;
      p.r = r + (rn - r) * f;
      p.v = v + (vn - v) * f;
      p.time = t + dt * f;
      return p;
    }
    r = rn;
    v = vn;
    h = hn;
    t += dt;
    // Climbing out of the sensible atmosphere: a skip, no hand-over.
    if (h > 150000.0 && dotp(v, r) > 0.0) break;
  }
  p.r = r;
  p.v = v;
  p.time = t;
  return p;
}

void TargetOffset(const VECTOR3 &r, const VECTOR3 &v, const VECTOR3 &target, double *along, double *cross) {
  const VECTOR3 up = r / length(r);
  VECTOR3 fwd = v - up * dotp(v, up);
  const double fl = length(fwd);
  const VECTOR3 d = target - r;
  if (!(fl > 1e-6)) {
    *along = length(d - up * dotp(d, up));
    *cross = 0.0;
    return;
  }
  fwd = fwd / fl;
  const VECTOR3 right = crossp(fwd, up);  // right-handed coordinates: forward x up is to the right
  *along = dotp(d, fwd);
  *cross = dotp(d, right);
}

double MaxTimeToGo(const VECTOR3 &dr, const VECTOR3 &v) {
  // Each axis with motion to stop bounds the plan; the tighter bound holds,
  // so neither the ground track nor the descent is flown past and back.
  const double ground = std::sqrt(dr.x * dr.x + dr.z * dr.z);
  const double vh = std::sqrt(v.x * v.x + v.z * v.z);
  double t = kLandingMaxTime;
  if (vh > 1.0) t = std::fmin(t, 3.0 * ground / vh);
  if (v.y < -1.0 && dr.y < 0.0) t = std::fmin(t, 3.0 * dr.y / v.y);
  return t < kLandingMinTime ? kLandingMinTime : t;
}

namespace {
// What a plan needing the thrust below kLandingMinUpShare of upwards adds
// to its peak (m/s^2).
const double kUnflyable = 1000.0;
}  // namespace

LandingPlan PlanLanding(double vh, double vz, double altitude, double max_accel, double drag_accel,
                        LandingPlanMemo *memo) {
  // The ground to the target at which the landing lights its engines at
  // once: where the least peak thrust that reaches the gate comes to the
  // ignition share. Nearer, the gate asks more; further, the landing coasts
  // first. The drag counts at half its hand-over value, as in the landing.
  LandingPlan plan;
  const double speed = std::sqrt(vh * vh + vz * vz);
  if (!(speed > 1e-3)) return plan;
  const VECTOR3 v{vh, vz, 0.0};
  const VECTOR3 ext{-0.5 * drag_accel * vh / speed, -kSurfaceGravity - 0.5 * drag_accel * vz / speed, 0.0};
  const VECTOR3 vf{0.0, -kLandingGateSpeed, 0.0};
  const double wanted = kLandingIgnitionPeak * max_accel;
  // Each plan's time-to-go search starts about the last answer at the same
  // grid point, or on the way to the crossing about the plan before: the
  // plans flown here lie close together, and so do their times. The answer
  // is kept as its share of the search's upper bound, which moves with the
  // distance: a plan held at the bound stays there.
  const int kGrid = 8;
  const double kGridStep = 4000.0;  // m
  double near_t = 0.0;  // share of the bound
  auto fly_near = [&](double x, double share) {
    const VECTOR3 dr{x, kLandingGateHeight - altitude, 0.0};
    const double max_t = MaxTimeToGo(dr, v);
    const TimeToGo best =
        SearchTimeToGo(dr, v, vf, ext, kLandingMinTime, max_t, std::fmin(share, 1.0 - 1e-6) * max_t);
    near_t = best.t / max_t;
    plan.distance = x;
    plan.peak = best.flyable ? best.peak : best.peak + kUnflyable;
    plan.delta_v = PlanDeltaV(dr, v, vf, ext, best.t);
    plan.time_to_go = best.t;
    return plan.peak;
  };
  auto fly = [&](double x) { return fly_near(x, near_t); };
  auto grid = [&](int i) {
    const double p = fly_near(i * kGridStep, memo != nullptr ? memo->grid_t[i] : 0.0);
    if (memo != nullptr) memo->grid_t[i] = near_t;
    return p;
  };
  auto remember = [&](int best_index) {
    if (memo == nullptr) return;
    memo->distance = plan.distance;
    memo->best_index = best_index;
    memo->time_to_go = near_t;
  };
  // Nearer than the best distance the peak falls with the distance; beyond
  // it the descent's time runs out and it rises again. Find the best on a
  // coarse grid, then the nearest distance that asks no more than the
  // ignition share.
  const double at_zero = grid(0);
  plan.best_peak = at_zero;
  if (at_zero <= wanted) {
    remember(0);
    return plan;
  }
  // The grid's best: from the last one's, climbing down to a neighbour as
  // long as one asks less (the peak has one valley over the distance), or
  // over the whole grid the first time.
  int best_i = 0;
  double best = at_zero;
  if (memo != nullptr && memo->best_index >= 0) {
    best_i = memo->best_index;
    best = best_i == 0 ? at_zero : grid(best_i);
    for (int dir = -1; dir <= 1; dir += 2) {
      for (int i = best_i + dir; i >= 0 && i <= kGrid; i += dir) {
        const double p = i == 0 ? at_zero : grid(i);
        // Ties go to the nearer point, as a scan from zero picks them.
        if (p < best || (p == best && i < best_i)) {
          best = p;
          best_i = i;
        } else {
          break;
        }
      }
    }
  } else {
    for (int i = 1; i <= kGrid; ++i) {
      const double p = grid(i);
      if (p < best) {
        best = p;
        best_i = i;
      }
    }
  }
  const double best_x = best_i * kGridStep;
  if (best > wanted) {
    fly(best_x);
    plan.best_peak = best;
    remember(best_i);
    return plan;
  }
  // The crossing: about the last answer first, where it still lies within
  // a few hundred metres, at the grid's resolution otherwise.
  double lo = -1.0, hi = -1.0;
  if (memo != nullptr && memo->distance > 0.0) {
    const double w = std::fmax(100.0, 0.02 * memo->distance);
    const double a = std::fmax(0.0, memo->distance - w), b = std::fmin(best_x, memo->distance + w);
    near_t = memo->time_to_go;
    if (b > a && fly(b) <= wanted && (a == 0.0 || fly(a) > wanted)) {
      lo = a;
      hi = b;
    }
  }
  if (hi < 0.0) {
    lo = std::fmax(0.0, best_x - kGridStep);
    hi = best_x;
    // The grid point before the best may already be below the share: then
    // the crossing lies between the grid points before it.
    while (lo > 0 && fly(lo) <= wanted) {
      hi = lo;
      lo = std::fmax(0.0, lo - kGridStep);
    }
  }
  // Halvings down to 16 m, well inside what the landing's divert takes up.
  while (hi - lo > 16.0) {
    const double x = 0.5 * (lo + hi);
    if (fly(x) > wanted)
      lo = x;
    else
      hi = x;
  }
  fly(hi);
  plan.best_peak = best;
  remember(best_i);
  return plan;
}

double PlanCost(const LandingPlan &plan, double vh, double vz, double altitude, double drag_accel) {
  const double speed = std::sqrt(vh * vh + vz * vz);
  if (!(speed > 1e-3)) return kTerminalDeltaV;
  const double d = kStopCostDragShare * drag_accel;
  const VECTOR3 v{vh, vz, 0.0}, vf{0.0, -kLandingGateSpeed, 0.0};
  const VECTOR3 ext{-d * vh / speed, -kSurfaceGravity - d * vz / speed, 0.0};
  const VECTOR3 dr{plan.distance, kLandingGateHeight - altitude, 0.0};
  return PlanDeltaV(dr, v, vf, ext, plan.time_to_go) + kTerminalDeltaV;
}

double SoftHandOverSpeed(double speed, double spare, double best_peak, double peak_allowed) {
  const double by_propellant = speed + spare;
  const double by_thrust = best_peak > 0.0 ? speed * std::sqrt(peak_allowed / best_peak) : INFINITY;
  return std::fmin(by_propellant, by_thrust);
}

double PlanDeltaV(const VECTOR3 &dr, const VECTOR3 &v, const VECTOR3 &vf, const VECTOR3 &ext, double t) {
  VECTOR3 middle;
  const VECTOR3 now = GateAcceleration(dr, v, vf, ext, t, &middle);
  // Simpson's rule over the thrust's magnitude; at the gate it holds
  // against the external acceleration alone.
  return t / 6.0 * (length(now) + 4.0 * length(middle) + length(ext));
}

double AvailableDeltaV(double mass, double propellant) {
  if (!(mass > propellant) || !(propellant > 0.0)) return 0.0;
  return kIsp * std::log(mass / (mass - propellant));
}

VECTOR3 GateAcceleration(const VECTOR3 &dr, const VECTOR3 &v, const VECTOR3 &vf, const VECTOR3 &ext, double t,
                         VECTOR3 *at_middle) {
  // Acceleration quadratic in time, A + B s + C s^2, meeting the gate's
  // place and velocity with no acceleration left at it (the thrust then just
  // holds the weight, as the terminal descent takes over): the lunar-landing
  // targeting law with a zero final acceleration.
  const VECTOR3 p = dr - v * t;
  const VECTOR3 q = vf - v;
  const VECTOR3 a = p * (12.0 / (t * t)) - q * (6.0 / t);
  const VECTOR3 bt = q * (30.0 / t) - p * (48.0 / (t * t));  // B t
  const VECTOR3 ct = p * (36.0 / (t * t)) - q * (24.0 / t);  // C t^2
  if (at_middle != nullptr) *at_middle = a + bt * 0.5 + ct * 0.25 - ext;
  return a - ext;
}

double BestTimeToGo(const VECTOR3 &dr, const VECTOR3 &v, const VECTOR3 &vf, const VECTOR3 &ext, double min_t,
                    double max_t, double *peak) {
  // The same at every time to go: worked out once for the whole search.
  const double at_gate = length(ext);
  auto peak_at = [&](double t) {
    // The thrust at the start, half way and at the gate (where it only
    // holds against the external acceleration) bounds its peak closely
    // enough for a quadratic.
    VECTOR3 middle;
    const VECTOR3 now = GateAcceleration(dr, v, vf, ext, t, &middle);
    const double at_now = length(now), at_middle = length(middle);
    const double peak = std::fmax(std::fmax(at_now, at_middle), at_gate);
    // The engines only push up: a plan that needs the thrust below the
    // horizon at its start or half way (a descent it would have to speed
    // up) cannot be flown, so it counts as far worse than any that can.
    const bool up = now.y >= kLandingMinUpShare * at_now && middle.y >= kLandingMinUpShare * at_middle;
    return up ? peak : peak + kUnflyable;
  };
  // A coarse scan, then a golden-section refinement around its best.
  const int kScan = 24;
  double best_t = min_t, best = peak_at(min_t);
  const double step = (max_t - min_t) / kScan;
  for (int i = 1; i <= kScan; ++i) {
    const double t = min_t + step * i;
    const double p = peak_at(t);
    if (p < best) {
      best = p;
      best_t = t;
    }
  }
  const double a = std::fmax(min_t, best_t - step), b = std::fmin(max_t, best_t + step);
  const auto last = GoldenSection(a, b, 16, peak_at, [](double x, double y) { return x < y; });
  const double t = last.fc < last.fd ? last.c : last.d;
  const double p = std::fmin(last.fc, last.fd);
  if (p < best) {
    best = p;
    best_t = t;
  }
  if (peak != nullptr) *peak = best;
  return best_t;
}

}  // namespace precision
}  // namespace ostrel1
