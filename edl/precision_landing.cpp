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
#include <cmath>


#include "edl/landing.h"
#include "edl/precision.h"
#include "module/units.h"
#include "module/ostrel1_capsule.h"

using namespace ostrel1;
using namespace ostrel1::precision;

namespace {

const double kEngineAxialThrust = 4 * 49497.0;  // N, all four landing engines
// The engines stop this high (m): just above where the legs of an upright
// capsule meet the ground (0.5 m), so little of the fall is left.
const double kTouchdownHeight = 0.65;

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

// Terminal descent: the vertical speed wanted falls from the gate's to this
// at the touchdown height, within kDescentTime per metre; time constants of
// the vertical and horizontal speed loops (s); tilt limits (rad).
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

}  // namespace

void ostrel1_capsule::PrecisionLanding(const ostrel1::SensedState &s) {
  PrecisionGuidance &g = precision;
  gravity_body = GetGravityRef();
  const OBJHANDLE target = FindLandingTarget();

  const double m = GetMass();
  const double h = s.altitude;
  VECTOR3 omega, weight;
  GetAngularVel(omega);
  GetWeightVector(weight);
  const VECTOR3 &air = s.horizon_air;
  const double gravity = length(weight) / m;
  const double max_accel = kEngineAxialThrust / m;

  // Ground velocity and the target's place, both in the horizon frame
  // (x east, y up, z north).
  if (precision.frame_ready != 1) SetUpPrecisionFrame();
  VECTOR3 own_pos, own_vel, vel_local, v;
  GetGlobalPos(own_pos);
  GetRelativeVel(gravity_body, own_vel);
  VECTOR3 to_target{0, 0, 0};
  if (target != nullptr) {
    VECTOR3 target_pos, local;
    oapiGetGlobalPos(target, &target_pos);
    Global2Local(target_pos, local);
    HorizonRot(local, to_target);
  }
  {
    // The ground under the capsule moves with the planet's turning, omega x
    // r (r from the planet's centre): less that, the velocity relative to
    // the planet is the motion over the ground.
    const PrecisionGuidance &f = precision;
    const VECTOR3 d = PositionFromPlanet();
    const VECTOR3 dp{dotp(d, f.axis_x), dotp(d, f.axis_y), dotp(d, f.axis_z)};
    // omega x d in the frame's right-handed coordinates, back to global axes.
    const VECTOR3 turn = (f.axis_x * -dp.y + f.axis_y * dp.x) * kOnboardOmega;
    if (f.frame_ready == 1) own_vel = own_vel - turn;
  }
  Global2Local(own_pos + own_vel, vel_local);
  HorizonRot(vel_local, v);

  // The drag the landing flies with: the model's, scaled as the entry
  // measured it, against the airspeed.
  double drag_area, lift_area;
  EntryAreas(h, &drag_area, &lift_area);
  const double air_speed = length(air);
  VECTOR3 drag{0, 0, 0};
  if (air_speed > 1e-3)
    drag = air * (-0.5 * NominalDensity(h) * air_speed * drag_area * g.drag_factor / m);
  const VECTOR3 gvec{0, -gravity, 0};
  const VECTOR3 vf{0, -kGateSpeed, 0};

  // Without a target, a ground point to land on: where lighting at the
  // hand-over would bring the capsule down, fixed on the ground then. (A
  // gate that moved on with the capsule, half the time to go ahead of it,
  // kept the burn chasing it: from a shallow hand-over the capsule ran dry
  // and fell.)
  const bool aim = target != nullptr || g.frame_ready == 1;
  if (target == nullptr && aim) to_target = GroundPoint(v, h, max_accel, length(drag));

  // Gate relative to the capsule: over the target at the gate height,
  // shifted back along the track when the target lies beyond the
  // propellant's reach; without a target, where the motion stops at an even
  // deceleration.
  auto gate_offset = [&](double time_to_go, const VECTOR3 &shift) {
    VECTOR3 d = aim ? Horizontal(to_target) + shift : Horizontal(v) * (0.5 * time_to_go);
    d.y = kGateHeight - h;
    return d;
  };
  const double have = AvailableDeltaV(m, GetPropellantMass(propellant_tank)) - kReserveDeltaV;

  VECTOR3 thrust{0, 1, 0};  // wanted thrust acceleration, horizon frame
  if (g.landing_phase == kPlCoast) {
    // Half the present drag: it fades as the burn slows the capsule.
    const VECTOR3 ext = gvec + drag * 0.5;
    // The plan for a gate: the time to go asking the least peak thrust, that
    // peak, and the velocity change it costs.
    double t = 0, peak = 0, need = 0;
    auto plan = [&](const VECTOR3 &shift) {
      const VECTOR3 dr = gate_offset(60.0, shift);
      t = BestTimeToGo(dr, v, vf, ext, kMinTimeToGo, MaxTimeToGo(dr, v), &peak);
      need = PlanDeltaV(gate_offset(t, shift), v, vf, ext, t);
    };
    VECTOR3 shift{0, 0, 0};
    plan(shift);
    const double vh = length(Horizontal(v));
    const LandingPlan own = PlanLanding(vh, v.y, h, max_accel, length(drag));
    const double natural = own.distance;
    // A target out of reach (further than the propellant carries the
    // capsule, or so near or behind that stopping there asks more thrust
    // than the engines give): the gate moves from over the target towards
    // where lighting at once would bring the capsule down along its track,
    // just far enough to be flown, so the capsule lands soft and as near the
    // target as it can rather than hard on it.
    auto out_of_reach = [&]() { return need > kReachShare * have || peak > kReachPeak * max_accel; };
    if (aim && out_of_reach()) {
      const VECTOR3 natural_point = vh > 1e-3 ? Horizontal(v) * (natural / vh) : VECTOR3{0, 0, 0};
      const VECTOR3 to_natural = natural_point - Horizontal(to_target);
      double lo = 0.0, hi = 1.0;  // share of the way from the target to the natural point
      for (int i = 0; i < 12; ++i) {
        const double f = 0.5 * (lo + hi);
        plan(to_natural * f);
        if (out_of_reach())
          lo = f;
        else
          hi = f;
      }
      shift = to_natural * hi;
      plan(shift);
      g.warnings |= kWarnTargetOutOfReach;
    }
    g.gate_shift = shift;
    VECTOR3 end;
    thrust = GateAcceleration(gate_offset(t, shift), v, vf, ext, t, &end);
    g.time_to_go = t;
    // The divert: how far the gate lies from where lighting at once would
    // naturally bring the capsule down, along its present track.
    const VECTOR3 along = vh > 1e-3 ? Horizontal(v) * (natural / vh) : VECTOR3{0, 0, 0};
    g.divert = length(Horizontal(gate_offset(t, shift)) - along);
    if (own.best_peak > 0.9 * max_accel || own.delta_v > have + kReserveDeltaV)
      g.warnings |= kWarnCannotStop;
    else
      g.warnings &= ~kWarnCannotStop;
    // Light the engines once the gate needs them near their peak, or when
    // the ground comes closer than the plan's time allows.
    const double time_to_ground = v.y < -1.0 ? (h - kGateHeight) / -v.y : INFINITY;
    if (peak >= kIgnitionPeak * max_accel || time_to_ground < 0.6 * t || h < 2.0 * kGateHeight) {
      g.landing_phase = kPlBraking;
      landing_burn_active = 1;
    }
  } else if (g.landing_phase == kPlBraking) {
    g.time_to_go -= sim_dt;
    // The plan may dip a little under the gate before its time is up; only
    // well under it does the terminal descent take over early.
    if (g.time_to_go < kTerminalTime || h < 0.5 * kGateHeight) {
      g.landing_phase = kPlTerminal;
    } else {
      VECTOR3 end;
      thrust = GateAcceleration(gate_offset(g.time_to_go, g.gate_shift), v, vf, gvec + drag, g.time_to_go, &end);
    }
  }
  if (g.landing_phase == kPlTerminal) {
    // Vertical speed by height, horizontal speed nulled (and what is left of
    // the offset from the target taken out slowly). While the capsule still
    // moves across the ground it holds its height and may tilt far to brake;
    // in the last metres it comes down upright.
    const double ground_speed = length(Horizontal(v));
    double wanted_vz = -Limit(kFinalDescentSpeed + kDescentSlope * (h - kTouchdownHeight), kFinalDescentSpeed,
                              kGateSpeed);
    const bool braking = ground_speed > kSettledSpeed && h > kLastMetres;
    if (braking) wanted_vz = 0.0;
    // The wanted speed eases with the height: its change along the descent
    // is fed forward, so the loop does not trail it.
    const bool on_slope = !braking && -wanted_vz > kFinalDescentSpeed && -wanted_vz < kGateSpeed;
    const double ease = on_slope ? -kDescentSlope * v.y : 0.0;
    const double up = gravity + (wanted_vz - v.y) / kVerticalTime + ease - drag.y;
    VECTOR3 across = Horizontal(v) * (-1.0 / kHorizontalTime) - Horizontal(drag);
    if (aim && h > kLastMetres) across = across + Horizontal(to_target + g.gate_shift) * 0.02;
    const double tilt = h <= kLastMetres ? kLastMetresTilt : (braking ? kBrakingTilt : kMaxTerminalTilt);
    const double limit = std::tan(tilt) * std::fmax(up, 0.0);
    const double len = length(across);
    if (len > limit && len > 0) across = across * (limit / len);
    thrust = {across.x, std::fmax(up, 0.0), across.z};
  }


  // The engines push only upwards: a plan asking for thrust below the
  // horizon is flown with a minimum upward share.
  double tl = length(thrust);
  if (!(tl > 1e-9)) {
    thrust = {0, 1e-9, 0};
    tl = 1e-9;
  }
  if (thrust.y < kMinUpShare * tl) {
    VECTOR3 hz = Horizontal(thrust);
    const double hl = length(hz);
    const double side = tl * std::sqrt(1.0 - kMinUpShare * kMinUpShare);
    thrust = hl > 0 ? VECTOR3{hz.x / hl * side, kMinUpShare * tl, hz.z / hl * side} : VECTOR3{0, tl, 0};
  }
  HorizonInvRot(thrust / tl, attitude_target);

  // Collective: the wanted thrust's share along the axis as it points now.
  VECTOR3 axis;
  HorizonRot(_V(0.0, 0.0, 1.0), axis);
  const double along = dotp(thrust, axis / length(axis));
  double collective = Limit(along * m / kEngineAxialThrust, 0.0, 1.0);

  if (landing_burn_active != 1) collective = 0.0;

  if (h > kTouchdownHeight && landing_burn_active == 0)
    PitchYawHold();
  else
    ZeroAttitudeGroups();

  double e[4];
  MixLandingEngines(collective, attitude_target, omega, m, e);
  if (h < kTouchdownHeight) {
    if (landing_burn_active == 1) ZeroAttitudeGroups();
    landing_burn_active = 0;
    edl_state = kEdlOff;
  }
  CommandLandingEngines(e);
  DampLandingRoll(omega.z, m);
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
    const VECTOR3 point = own + rotated;
    const VECTOR3 d = point - planet;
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
