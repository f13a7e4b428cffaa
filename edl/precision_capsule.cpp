// The capsule's side of the precision landing: it reads what the landing
// needs from its host queries, hands it to the component and flies the
// command it gets back (the attitude target, the engines, the roll damping).
#include <cmath>

#include "edl/landing.h"
#include "edl/precision.h"
#include "edl/precision_landing.h"
#include "module/ostrel1_capsule.h"
#include "vehicle/landing_engines.h"
#include "module/units.h"

using namespace ostrel1;
using namespace ostrel1::precision;

namespace {

// The engines stop this high (m): just above where the legs of an upright
// capsule meet the ground (0.5 m), so little of the fall is left.
const double kTouchdownHeight = 0.65;

VECTOR3 Horizontal(const VECTOR3 &v) { return {v.x, 0.0, v.z}; }

VECTOR3 InFrame(const PrecisionGuidance &g, const VECTOR3 &global) {
  return {dotp(global, g.axis_x), dotp(global, g.axis_y), dotp(global, g.axis_z)};
}

}  // namespace

// The capsule's place relative to the planet's centre, global axes (m).
VECTOR3 ostrel1_capsule::PositionFromPlanet() const {
  VECTOR3 own, planet;
  GetGlobalPos(own);
  oapiGetGlobalPos(gravity_body, &planet);
  return own - planet;
}

// Sets up the planet-centred frame once, from the capsule's own horizon:
// its north picks the spin axis's sense among the planet's two poles.
void ostrel1_capsule::SetUpPrecisionFrame() {
  PrecisionGuidance &g = precision;
  VECTOR3 north_v, north, east_v, east;
  HorizonInvRot(_V(0, 0, 1), north_v);
  GlobalRot(north_v, north);
  HorizonInvRot(_V(1, 0, 0), east_v);
  GlobalRot(east_v, east);
  const VECTOR3 pos = PositionFromPlanet();
  // The planet's spin axis lies along the global y axis (its constants as
  // the guidance knows them); the capsule's north says which way.
  g.axis_z = _V(0, north.y >= 0 ? 1.0 : -1.0, 0);
  VECTOR3 x = pos - g.axis_z * dotp(pos, g.axis_z);
  if (!(length(x) > 1.0)) return;  // over a pole: try again next step
  g.axis_x = x / length(x);
  VECTOR3 y = east - g.axis_x * dotp(east, g.axis_x) - g.axis_z * dotp(east, g.axis_z);
  if (!(length(y) > 1e-6)) return;
  g.axis_y = y / length(y);
  g.frame_ready = 1;
}

// The entry's input: the navigated state in the planet frame, the
// acceleration measured from the navigated velocity's change over the last
// step less gravity, the mass and the propellant, the target. No airspeed
// and no air data: the capsule knows only its own motion.
void ostrel1_capsule::PrecisionBankCommand(const ostrel1::SensedState &) {
  gravity_body = GetGravityRef();
  const OBJHANDLE target = FindLandingTarget();
  // Without a target there is nothing to predict for: the schedule flies
  // this step, as in the classic mode.
  if (target == nullptr) {
    edl_state = kEdlFallbackSchedule;
    return;
  }
  PrecisionGuidance &g = precision;
  if (g.frame_ready != 1) SetUpPrecisionFrame();
  const VECTOR3 pos = PositionFromPlanet();
  VECTOR3 vel;
  GetRelativeVel(gravity_body, vel);
  EntryInput in;
  const double dt = post_step_dt;
  if (g.have_prev_velocity == 1 && dt > 0.0) {
    in.have_accel = true;
    in.accel = MeasuredAcceleration(g.prev_position, g.prev_velocity, pos, vel, dt);
  }
  g.prev_position = pos;
  g.prev_velocity = vel;
  g.have_prev_velocity = 1;
  if (g.frame_ready != 1) return;

  VECTOR3 planet, tpos;
  oapiGetGlobalPos(gravity_body, &planet);
  oapiGetGlobalPos(target, &tpos);
  in.time = step_time;
  in.step = dt;
  in.r = InFrame(g, pos);
  const VECTOR3 vin = InFrame(g, vel);
  // Over the ground: less the planet's turning, omega x r.
  in.v = {vin.x + kOnboardOmega * in.r.y, vin.y - kOnboardOmega * in.r.x, vin.z};
  in.accel = InFrame(g, in.accel);
  in.mass = GetMass();
  in.propellant = GetPropellantMass(propellant_tank);
  in.have_target = true;
  in.target = InFrame(g, tpos - planet);
  in.have_bank = FlownBank(&in.bank, &in.lean);

  const EntryCommand cmd = StepEntry(in, g.entry);
  g.predicted_miss = g.entry.predicted_miss;
  const unsigned entry_bits = kWarnTargetOutOfReach | kWarnCannotStop;
  g.warnings = (g.warnings & ~entry_bits) | (g.entry.warnings & entry_bits);
  if (cmd.reversed) ++bank_reversal_count;
  bank_reversal_state = g.entry.bank_sign > 0 ? kBankedRight : kBankedLeft;
  bank_command = cmd.bank;
}

// The bank flown: the capsule's axis leans about its motion over the
// ground, measured from the lean the attitude target starts from (straight
// up off the motion) as the attitude target turns it; and the lean's size
// over the one the attitude holds (smaller while the axis cuts across to a
// new bank).
bool ostrel1_capsule::FlownBank(double *bank, double *lean) {
  const VECTOR3 a = PrecisionAirflow();
  const double speed = length(a);
  if (!(speed > 1.0)) return false;
  const VECTOR3 u = a * (-1.0 / speed);
  const double across = std::sqrt(u.x * u.x + u.z * u.z);
  if (!(across > 1e-9)) return false;
  const VECTOR3 w{-u.z / across, 0.0, u.x / across};
  const VECTOR3 l = RotateAboutAxis(u, w, 10.0 * kRadPerDeg);
  VECTOR3 axis;
  HorizonRot(_V(0.0, 0.0, 1.0), axis);
  const VECTOR3 lp = l - u * dotp(l, u), ap = axis - u * dotp(axis, u);
  if (!(length(lp) > 1e-9) || !(length(ap) > 1e-6)) return false;
  // Rodrigues' rotation on the horizon frame's coordinates as they are.
  const VECTOR3 kxl{u.y * lp.z - u.z * lp.y, u.z * lp.x - u.x * lp.z, u.x * lp.y - u.y * lp.x};
  *bank = std::atan2(dotp(ap, kxl), dotp(ap, lp));
  *lean = std::atan2(length(ap), dotp(axis, u)) / (10.0 * kRadPerDeg);
  return true;
}

// The airflow the precision mode flies its attitude against: its own
// navigated motion over the ground, in the horizon frame. The host's
// airspeed knows the wind, which the capsule cannot. Asked for within a
// pre-step only (it is kept for the rest of the pre-step).
VECTOR3 ostrel1_capsule::PrecisionAirflow() {
  PrecisionGuidance &g = precision;
  // Nothing moves within a pre-step: the sensing and the bank flown ask
  // for the same airflow.
  if (g.airflow_valid == 1 && g.airflow_time == step_time) return g.airflow;
  gravity_body = GetGravityRef();
  if (g.frame_ready != 1) SetUpPrecisionFrame();
  VECTOR3 own_pos, own_vel, vel_local, hor;
  GetGlobalPos(own_pos);
  GetRelativeVel(gravity_body, own_vel);
  if (g.frame_ready == 1) {
    const VECTOR3 d = PositionFromPlanet();
    const VECTOR3 dp = InFrame(g, d);
    const VECTOR3 turn = (g.axis_x * -dp.y + g.axis_y * dp.x) * kOnboardOmega;
    own_vel = own_vel - turn;
  }
  Global2Local(own_pos + own_vel, vel_local);
  HorizonRot(vel_local, hor);
  g.airflow = hor;
  g.airflow_time = step_time;
  g.airflow_valid = g.frame_ready;
  return hor;
}

// The landing's input from the host's queries: ground velocity and the
// target's place in the horizon frame (x east, y up, z north).
LandingInput ostrel1_capsule::SenseLanding(const ostrel1::SensedState &s, OBJHANDLE target) {
  PrecisionGuidance &g = precision;
  LandingInput in;
  in.altitude = s.altitude;
  in.step = sim_dt;
  in.mass = GetMass();
  in.propellant = GetPropellantMass(propellant_tank);
  VECTOR3 weight;
  GetWeightVector(weight);
  in.gravity = length(weight) / in.mass;
  in.drag_factor = g.entry.drag_factor;
  HorizonRot(_V(0.0, 0.0, 1.0), in.axis_hor);

  if (g.frame_ready != 1) SetUpPrecisionFrame();
  VECTOR3 own_pos, own_vel, vel_local;
  GetGlobalPos(own_pos);
  GetRelativeVel(gravity_body, own_vel);
  if (target != nullptr) {
    VECTOR3 target_pos, local;
    oapiGetGlobalPos(target, &target_pos);
    Global2Local(target_pos, local);
    HorizonRot(local, in.target_hor);
  }
  if (g.frame_ready == 1) {
    // The ground under the capsule moves with the planet's turning, omega x
    // r (r from the planet's centre): less that, the velocity relative to
    // the planet is the motion over the ground.
    const VECTOR3 d = PositionFromPlanet();
    const VECTOR3 dp{dotp(d, g.axis_x), dotp(d, g.axis_y), dotp(d, g.axis_z)};
    // omega x d in the frame's right-handed coordinates, back to global axes.
    const VECTOR3 turn = (g.axis_x * -dp.y + g.axis_y * dp.x) * kOnboardOmega;
    own_vel = own_vel - turn;
  }
  Global2Local(own_pos + own_vel, vel_local);
  HorizonRot(vel_local, in.vel_hor);
  // The drag is reckoned against the motion over the ground: the capsule
  // does not know the wind.
  in.air_hor = in.vel_hor;

  // Without a target, a ground point to land on: where lighting at the
  // hand-over would bring the capsule down, fixed on the ground then. (A
  // gate that moved on with the capsule, half the time to go ahead of it,
  // kept the burn chasing it: from a shallow hand-over the capsule ran dry
  // and fell.)
  in.aim = target != nullptr || g.frame_ready == 1;
  if (target == nullptr && in.aim)
    in.target_hor = GroundPoint(in.vel_hor, in.altitude, kLandingEnginesAxialThrust / in.mass, length(LandingDrag(in)));
  return in;
}

void ostrel1_capsule::PrecisionLanding(const ostrel1::SensedState &s) {
  PrecisionGuidance &g = precision;
  gravity_body = GetGravityRef();
  const LandingInput in = SenseLanding(s, FindLandingTarget());
  const bool planning = g.landing.phase == kPlCoast;
  const LandingCommand cmd = StepLanding(in, landing_burn_active == 1, g.landing);
  if (planning) {
    g.divert = cmd.divert;
    if (cmd.out_of_reach) g.warnings |= kWarnTargetOutOfReach;
    if (cmd.cannot_stop)
      g.warnings |= kWarnCannotStop;
    else
      g.warnings &= ~kWarnCannotStop;
  } else if (cmd.out_of_reach) {
    g.warnings |= kWarnTargetOutOfReach;
  } else {
    // Braking to a gate over the target (the re-plan may bring a moved one
    // back): the target is in reach, whatever the entry or the coast said.
    g.warnings &= ~kWarnTargetOutOfReach;
  }
  if (cmd.burn) landing_burn_active = 1;
  HorizonInvRot(cmd.thrust_dir_hor, attitude_target);

  const double h = s.altitude;
  VECTOR3 omega;
  GetAngularVel(omega);
  if (h > kTouchdownHeight && landing_burn_active == 0)
    PitchYawHold();
  else
    ZeroAttitudeGroups();

  double e[4];
  MixLandingEngines(cmd.collective, attitude_target, omega, in.mass, e);
  if (h < kTouchdownHeight) {
    if (landing_burn_active == 1) ZeroAttitudeGroups();
    landing_burn_active = 0;
    edl_state = kEdlOff;
  }
  CommandLandingEngines(e);
  DampLandingRoll(omega.z, in.mass);
}

// Fixes the landing's ground point at the first call of a landing (from
// the ground velocity v and the drag deceleration there), and gives its
// place now in the horizon frame (m from the capsule).
VECTOR3 ostrel1_capsule::GroundPoint(const VECTOR3 &v, double h, double max_accel, double drag) {
  PrecisionGuidance &g = precision;
  VECTOR3 planet;
  oapiGetGlobalPos(gravity_body, &planet);
  const double now = step_time;
  if (g.ground_point_set != 1) {
    const double vh = length(Horizontal(v));
    const double natural = NaturalStop(vh, v.y, h, max_accel, drag);
    VECTOR3 below = vh > 1e-3 ? Horizontal(v) * (natural / vh) : VECTOR3{0, 0, 0};
    below.y = -h;
    VECTOR3 local, rotated, own;
    HorizonInvRot(below, local);
    GlobalRot(local, rotated);
    GetGlobalPos(own);
    const VECTOR3 d = own + rotated - planet;
    g.ground_point = {dotp(d, g.axis_x), dotp(d, g.axis_y), dotp(d, g.axis_z)};
    g.ground_point_time = now;
    g.ground_point_set = 1;
  }
  // The planet has turned about its axis (the frame's z) since.
  const double a = kOnboardOmega * (now - g.ground_point_time);
  const VECTOR3 &p = g.ground_point;
  const VECTOR3 turned{p.x * std::cos(a) - p.y * std::sin(a), p.x * std::sin(a) + p.y * std::cos(a), p.z};
  const VECTOR3 global = planet + g.axis_x * turned.x + g.axis_y * turned.y + g.axis_z * turned.z;
  VECTOR3 local, to_point;
  Global2Local(global, local);
  HorizonRot(local, to_point);
  return to_point;
}
