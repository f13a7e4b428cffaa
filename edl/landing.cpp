// Powered landing on the four canted engines, below the hand-over altitude
// of the automatic mode: retrograde attitude, a constant-deceleration stop
// at 0.75 m, pitch and yaw by differential throttle while burning,
// shut-down at touchdown and roll-rate damping throughout.
#include <cmath>

#include "edl/landing.h"
#include "edl/precision.h"
#include "module/ostrel1_capsule.h"
#include "vehicle/landing_engines.h"

using namespace ostrel1;

namespace {

using ostrel1::kPi;
using ostrel1::kRadPerDeg;
using ostrel1::Limit;

// The constant-deceleration stop aims at this height, m.
const double kStopHeight = 0.75;
// Below this height the capsule is down: engines off, mode over.
const double kTouchdownHeight = 0.8;
// Above this height the thrust axis leans against the horizontal motion;
// below the upright height it points straight up.
const double kLeanFloor = 300.0;
const double kUprightHeight = 5.0;

const double kEngineAxialThrust = kLandingEngineAxialThrust;  // N, one engine
const int kEngines = kLandingEngineCount;
// The burn starts once the stop needs this share of the full axial
// thrust. Starting any later than at full thrust loses the landing: the
// collective is capped at 1, so a stop that already needs more than the
// engines give cannot be made. Starting at 90 % leaves a margin for the
// thrust lost to the lean and the attitude corrections.
const double kBurnStartThrustFraction = 0.9;

// Engine differential: a throttle difference of 1 between the two sides
// changes the rate by this over J (rad/s within a second).
const double kEngineTorqueConstant = 139192.2;  // N m
// Wanted pitch and yaw rates are twice the error, limited to this, rad/s.
const double kMaxEngineSteerRate = 30.0 * kRadPerDeg;
const double kSteerGain = 2.0;

// Roll damping levels below this are not worth firing.
const double kRollDeadBand = 0.01;

const double kMinSpeed = 1e-6;       // m/s
const double kMinProjection = 1e-9;  // of a unit vector

}  // namespace

namespace {

// What one call of the landing works from, read from the host once.
struct LandingInputs {
  double mass;        // kg
  double altitude;    // m
  VECTOR3 ship_air;   // airspeed, vessel frame, m/s
  VECTOR3 omega;      // rad/s
  double weight;      // N
  VECTOR3 air;        // airspeed, horizon frame (x east, y up, z north), m/s
  double level;       // main group level as the previous call left the engines
};

// The thrust direction the burn leans to (horizon frame): against the
// airspeed, leaned further from the vertical against the horizontal motion
// by up to a quarter of the descent angle, less as the throttle nears full.
VECTOR3 LeanedThrustDirection(const VECTOR3 &air, double speed, double level) {
  // Full lean up to three-quarter throttle, none at full throttle, so the
  // lean never costs the thrust a hard stop needs.
  const double lean_fraction = level == 0.0 ? 0.0 : Limit(4.0 * (1.0 - level), 0.0, 1.0);
  const double descent_angle = std::acos(Limit(-air.y / speed, -1.0, 1.0));
  double lean = descent_angle * lean_fraction / 4.0;
  // Never lean the thrust past horizontal.
  if (descent_angle + lean > kPi / 2) lean = kPi / 2 - descent_angle;
  const double across = std::sqrt(air.x * air.x + air.z * air.z);
  // A vertical airspeed has no across-track axis; there is no horizontal
  // motion to lean against either, so the thrust stays along it.
  if (lean != 0.0 && across > kMinProjection * speed) {
    const VECTOR3 axis{-air.z / across, 0.0, air.x / across};
    return -ostrel1_capsule::RotateAboutAxis(air, axis, lean);
  }
  return -air;
}

// Share of the full axial thrust that stops the descent at the stop height
// with constant deceleration; c is the vertical share of the thrust axis.
// Infinite at or below the stop height, where the stop cannot be made.
double StopDemand(const LandingInputs &in, double c) {
  const double margin = in.altitude - kStopHeight;
  if (!(margin > 0.0)) return INFINITY;
  const double vz = in.air.y;
  const double decel = vz * vz / (2.0 * margin);
  return (in.mass * decel + in.weight) / (c * kEngines * kEngineAxialThrust);
}

}  // namespace

namespace ostrel1 {

void MixLandingEngines(double collective, const VECTOR3 &attitude_target, const VECTOR3 &omega, double mass,
                       double e[4]) {
  // Pitch and yaw rates towards the target: twice the error, limited; the
  // differential that reaches them within a second.
  const double inertia = kInertiaPerMassPitchYaw * mass;
  const VECTOR3 &p = attitude_target;
  const double pitch_rate = Limit(kSteerGain * std::atan2(p.y, p.z), -kMaxEngineSteerRate, kMaxEngineSteerRate);
  const double yaw_rate = Limit(-kSteerGain * std::atan2(p.x, p.z), -kMaxEngineSteerRate, kMaxEngineSteerRate);
  double y_diff = (omega.x - pitch_rate) * inertia / kEngineTorqueConstant;
  double x_diff = (yaw_rate - omega.y) * inertia / kEngineTorqueConstant;
  if (!std::isfinite(y_diff)) y_diff = 0.0;
  if (!std::isfinite(x_diff)) x_diff = 0.0;

  const double lo = collective - y_diff;  // engines [1], [3], on the -y side
  const double hi = collective + y_diff;  // engines [0], [2], on the +y side
  double shift1 = 0.0;
  if (lo < 0)
    shift1 = -lo;
  else if (hi < 0)
    shift1 = -hi;
  else if (lo > 1)
    shift1 = 1 - lo;
  else if (hi > 1)
    shift1 = 1 - hi;
  e[0] = hi + shift1 + x_diff;
  e[2] = hi + shift1 - x_diff;
  e[1] = lo + shift1 + x_diff;
  e[3] = lo + shift1 - x_diff;

  // The second shift starts from the first, which is thus applied twice
  // when no level is out of range; the worked levels of the landing rely
  // on exactly this.
  const int order[3] = {2, 1, 3};
  double shift2 = shift1;
  if (e[0] > 1) shift2 = 1 - e[0];
  for (int i : order)
    if (e[i] > 1 && 1 - e[i] < shift2) shift2 = 1 - e[i];
  if (e[0] < 0) shift2 = -e[0];
  for (int i : order)
    if (e[i] < 0 && -e[i] > shift2) shift2 = -e[i];
  for (int i = 0; i < kEngines; ++i) e[i] = Limit(e[i] + shift2, 0.0, 1.0);
}

double RollDampingLevel(double omega_z, double mass, double dt) {
  const double authority = kRcsBankCouple / (kInertiaPerMassRoll * mass);
  double roll;
  if (dt > 0.0) {
    roll = Limit(-(omega_z / dt) / authority, -1.0, 1.0);
  } else {
    // No step length yet: full level against any roll rate.
    roll = omega_z > 0 ? -1.0 : (omega_z < 0 ? 1.0 : 0.0);
  }
  if (std::fabs(roll) < kRollDeadBand) roll = 0.0;
  return roll;
}

}  // namespace ostrel1

// One call, in steps: read the inputs; point the attitude target; hold it
// with the thrusters while the engines are off; the collective of the stop;
// mix in the differential; end at touchdown; command the engines; damp the
// roll.
void ostrel1_capsule::PoweredLanding(const ostrel1::SensedState &s) {
  LandingInputs in;
  in.mass = GetMass();
  in.altitude = s.altitude;
  VECTOR3 weight;
  in.ship_air = s.ship_air;
  GetAngularVel(in.omega);
  GetWeightVector(weight);
  in.air = s.horizon_air;
  in.weight = length(weight);
  in.level = GetThrusterGroupLevel(THGROUP_MAIN);
  const double h = in.altitude;

  // Attitude target: against the airspeed, with the burn's lean above the
  // lean floor, straight up in the last metres. With no airspeed at all
  // there is neither a flight direction to oppose nor a motion to lean
  // against: the capsule is held upright instead.
  const double speed = length(in.air);
  const bool moving = speed > kMinSpeed && std::isfinite(speed);
  VECTOR3 upright;
  HorizonInvRot(_V(0.0, 1.0, 0.0), upright);
  if (moving) {
    attitude_target = -in.ship_air;
    if (h > kLeanFloor) HorizonInvRot(LeanedThrustDirection(in.air, speed, in.level), attitude_target);
  } else {
    attitude_target = upright;
  }
  if (h < kUprightHeight) attitude_target = upright;
  // A capsule the burn has stopped (or pushed back up) has an upward
  // airspeed; pointing against it would turn the engines towards the ground.
  const bool descending = in.air.y < 0.0;
  if (landing_burn_active == 1 && !descending) attitude_target = upright;

  // Engines off: the reaction-control holds keep the attitude. Burning: the
  // engines alone do, by differential throttle.
  if (h > kTouchdownHeight && in.level == 0.0)
    PitchYawHold();
  else
    ZeroAttitudeGroups();

  // Collective for a constant-deceleration stop at the stop height.
  VECTOR3 axis_up;
  HorizonRot(_V(0.0, 0.0, 1.0), axis_up);
  const double axis_len = length(axis_up);
  const double c = axis_len > 0.0 ? axis_up.y / axis_len : 0.0;
  double collective = 0.0;
  // Not descending, there is nothing to stop: the squared vertical speed
  // would otherwise ask for more thrust the faster the capsule climbs, and
  // a stop that overshoots near the ground would turn into a climb on full
  // thrust. Without collective it settles back and the stop resumes.
  // With the axis horizontal or pointing down (c <= 0) the engines cannot
  // slow the descent, and firing them upside down would speed it up: no
  // collective, and no burn is started; a running burn keeps only the
  // differential, which helps right the capsule. At or below the stop
  // height the demand is infinite: full collective and the burn called for
  // (touchdown below then shuts it all down in this same call).
  if (c > kMinProjection && descending) {
    const double needed = StopDemand(in, c);
    collective = needed > 1.0 ? 1.0 : needed;
    if (needed > kBurnStartThrustFraction) landing_burn_active = 1;
  }
  if (std::isnan(collective)) collective = 0.0;

  double e[4];
  MixLandingEngines(collective, attitude_target, in.omega, in.mass, e);

  if (h < kTouchdownHeight) {
    if (landing_burn_active == 1) ZeroAttitudeGroups();
    landing_burn_active = 0;
    edl_state = kEdlOff;
  }
  CommandLandingEngines(e);
  DampLandingRoll(in.omega.z, in.mass);
}

// The engines are driven one by one: while the burn runs to the levels
// given, in the order [0], [2], [1], [3]; otherwise all at 0.
void ostrel1_capsule::CommandLandingEngines(const double e[4]) {
  if (landing_burn_active == 1) {
    SetThrusterLevel(landing_engines[0], e[0]);
    SetThrusterLevel(landing_engines[2], e[2]);
    SetThrusterLevel(landing_engines[1], e[1]);
    SetThrusterLevel(landing_engines[3], e[3]);
  } else {
    for (int i = 0; i < kEngines; ++i) SetThrusterLevel(landing_engines[i], 0.0);
  }
}

// Roll-rate damping only; no roll angle is held while landing.
void ostrel1_capsule::DampLandingRoll(double omega_z, double mass) {
  const double roll = RollDampingLevel(omega_z, mass, sim_dt);
  if (roll > 0) {
    SetThrusterGroupLevel(THGROUP_ATT_BANKRIGHT, roll);
    SetThrusterGroupLevel(THGROUP_ATT_BANKLEFT, 0.0);
  } else if (roll < 0) {
    SetThrusterGroupLevel(THGROUP_ATT_BANKLEFT, -roll);
    SetThrusterGroupLevel(THGROUP_ATT_BANKRIGHT, 0.0);
  } else {
    SetThrusterGroupLevel(THGROUP_ATT_BANKLEFT, 0.0);
    SetThrusterGroupLevel(THGROUP_ATT_BANKRIGHT, 0.0);
  }
}
