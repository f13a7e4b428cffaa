// Attitude control: the attitude target of the guided entry, the pitch/yaw
// and roll holds that fly it with the reaction-control groups, the shared
// vector rotation and group reset, and the roll-to-yaw coupling of a manual
// entry.
//
// The controllers keep no memory: each call starts from the present
// attitude, rates and mass, and leaves its group levels in the host until
// the next call.
#include <cmath>

#include "module/ostrel1_capsule.h"

namespace {

using ostrel1::kPi;
using ostrel1::kRadPerDeg;
using ostrel1::Limit;

// The entry flies with its axis this far off the airflow, leaning upwards
// before the bank turns the lean about the flight direction.
const double kEntryLean = 10.0 * kRadPerDeg;

// Largest pitch and yaw rate the hold commands, rad/s (5 deg/s).
const double kMaxPitchYawRate = 0.0872665;
// The rate command keeps this share of the rate from which full authority
// just stops the rotation at the target.
const double kRateMargin = 0.9;
// Inside this error the holds switch to a plain proportional-damping law;
// its gain is that of a 0.1 s correction at full authority.
const double kFineBand = 1.0 * kRadPerDeg;
const double kFineBandTime = 0.1;

// The roll-to-yaw coupling gives this much yaw per unit of bank command.
const double kRollYawCoupling = 0.3836;

// Below these a direction has no usable length (m/s for the airspeed, and
// a unit vector's component for the projections).
const double kMinSpeed = 1e-6;
const double kMinProjection = 1e-9;

// One axis of the holds: the level, -1..+1, that drives the error e (rad)
// towards 0 from the present rate w (rad/s). `authority` is the angular
// acceleration of full level (rad/s^2), `max_rate` caps the rate command
// (infinite for none), dt is the previous step's length.
double AxisLevel(double e, double w, double authority, double max_rate, double dt) {
  double level;
  if (std::fabs(e) < kFineBand) {
    level = (-e - w) / kFineBandTime / authority;
  } else {
    const double r = std::fmin(max_rate, kRateMargin * std::sqrt(std::fabs(2.0 * authority * e)));
    const double q = e > 0 ? -r : r;
    const double g = authority * dt;
    // With no step length yet (first step after creation) the level that
    // would reach the wanted rate within one step is unbounded: full level
    // in the direction of the rate error, none when there is no error.
    if (g > 0) {
      level = (q - w) / g;
    } else {
      const double diff = q - w;
      level = diff > 0 ? 1.0 : (diff < 0 ? -1.0 : 0.0);
    }
  }
  return Limit(level, -1.0, 1.0);
}

// Writes a signed level into a pair of opposing groups: positive to
// `positive`, negative (as its magnitude) to `negative`, the other one 0.
void SetGroupPair(const VESSEL *v, THGROUP_TYPE positive, THGROUP_TYPE negative, double level) {
  if (level > 0) {
    v->SetThrusterGroupLevel(positive, level);
    v->SetThrusterGroupLevel(negative, 0.0);
  } else if (level < 0) {
    v->SetThrusterGroupLevel(negative, -level);
    v->SetThrusterGroupLevel(positive, 0.0);
  } else {
    v->SetThrusterGroupLevel(positive, 0.0);
    v->SetThrusterGroupLevel(negative, 0.0);
  }
}

}  // namespace

VECTOR3 ostrel1_capsule::RotateAboutAxis(const VECTOR3 &v, const VECTOR3 &k, double theta) {
  // Rodrigues' formula on the host's coordinates as they are.
  const double c = std::cos(theta), s = std::sin(theta);
  const VECTOR3 kxv{k.y * v.z - k.z * v.y, k.z * v.x - k.x * v.z, k.x * v.y - k.y * v.x};
  const double kv = k.x * v.x + k.y * v.y + k.z * v.z;
  return v * c + kxv * s + k * (kv * (1.0 - c));
}

void ostrel1_capsule::ComputeAttitudeTarget(const ostrel1::SensedState &s) {
  const VECTOR3 &a = s.horizon_air;
  const double speed = length(a);
  // With no airspeed, or one exactly along the vertical, there is no flight
  // direction to lean off (or no horizontal axis to lean about); the
  // previous target is kept for this step, which is close to right since
  // the attitude cannot have moved far in one step.
  if (!(speed > kMinSpeed) || !std::isfinite(speed)) return;
  const VECTOR3 u = a * (-1.0 / speed);
  const double across = std::sqrt(u.x * u.x + u.z * u.z);
  if (!(across > kMinProjection)) return;
  const VECTOR3 w{-u.z / across, 0.0, u.x / across};
  const VECTOR3 l = RotateAboutAxis(u, w, kEntryLean);
  const VECTOR3 m = RotateAboutAxis(l, u, bank_command);
  VECTOR3 target;
  HorizonInvRot(m, target);
  if (std::isfinite(target.x) && std::isfinite(target.y) && std::isfinite(target.z)) attitude_target = target;
}

void ostrel1_capsule::PitchYawHold() {
  // Kill-rotation, level-horizon, prograde, retrograde, normal, antinormal
  // and hold-altitude would all fight the hold.
  for (int mode = 1; mode <= 7; ++mode) DeactivateNavmode(mode);

  const VECTOR3 &t = attitude_target;
  const double pitch_error = std::atan2(-t.y, t.z);
  const double yaw_error = std::atan2(t.x, t.z);
  const double authority = ostrel1::kRcsPitchYawCouple / (ostrel1::kInertiaPerMassPitchYaw * GetMass());
  VECTOR3 w;
  GetAngularVel(w);

  const double pitch = AxisLevel(pitch_error, w.x, authority, kMaxPitchYawRate, sim_dt);
  const double yaw = AxisLevel(yaw_error, w.y, authority, kMaxPitchYawRate, sim_dt);
  SetGroupPair(this, THGROUP_ATT_PITCHUP, THGROUP_ATT_PITCHDOWN, pitch);
  SetGroupPair(this, THGROUP_ATT_YAWLEFT, THGROUP_ATT_YAWRIGHT, yaw);
}

void ostrel1_capsule::RollHold(const ostrel1::SensedState &s) {
  VECTOR3 reference{0.0, -1.0, 0.0};  // straight down
  bool has_reference = true;
  if (roll_vertical_reference != 1) {
    const VECTOR3 &a = s.horizon_air;
    const double speed = length(a);
    if (speed > kMinSpeed && std::isfinite(speed))
      reference = a * (-1.0 / speed);
    else
      has_reference = false;
  }
  VECTOR3 p;
  HorizonInvRot(reference, p);
  // A reference along the roll axis has no roll angle either: its
  // projection on the x-y plane has no direction.
  if (!(std::sqrt(p.x * p.x + p.y * p.y) > kMinProjection)) has_reference = false;

  // Without a reference the hold only damps the roll rate (error 0).
  const double roll_error = has_reference ? std::atan2(p.x, -p.y) : 0.0;
  const double authority = ostrel1::kRcsBankCouple / (ostrel1::kInertiaPerMassRoll * GetMass());
  VECTOR3 w;
  GetAngularVel(w);
  const double roll = AxisLevel(roll_error, w.z, authority, INFINITY, sim_dt);
  SetGroupPair(this, THGROUP_ATT_BANKRIGHT, THGROUP_ATT_BANKLEFT, roll);
}

void ostrel1_capsule::ZeroAttitudeGroups() {
  SetThrusterGroupLevel(THGROUP_ATT_PITCHUP, 0.0);
  SetThrusterGroupLevel(THGROUP_ATT_PITCHDOWN, 0.0);
  SetThrusterGroupLevel(THGROUP_ATT_YAWLEFT, 0.0);
  SetThrusterGroupLevel(THGROUP_ATT_YAWRIGHT, 0.0);
  SetThrusterGroupLevel(THGROUP_ATT_BANKLEFT, 0.0);
  SetThrusterGroupLevel(THGROUP_ATT_BANKRIGHT, 0.0);
  SetThrusterGroupLevel(THGROUP_ATT_BACK, 0.0);
}

void ostrel1_capsule::ReentryRollYawCoupling() {
  // A bank-left command adds yaw left, a bank-right command yaw right, so a
  // hand-flown lifting entry turns where it banks.
  const double d = GetThrusterGroupLevel(THGROUP_ATT_BANKLEFT) - GetThrusterGroupLevel(THGROUP_ATT_BANKRIGHT);
  SetGroupPair(this, THGROUP_ATT_YAWLEFT, THGROUP_ATT_YAWRIGHT, kRollYawCoupling * d);
}
