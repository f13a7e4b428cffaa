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

}  // namespace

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
  in.drag_factor = g.drag_factor;
  in.air_hor = s.horizon_air;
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
    const double natural = PlanLanding(vh, v.y, h, max_accel, drag).distance;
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
