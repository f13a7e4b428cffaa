// The host's force model: everything a vessel's set-up defined (tanks and
// thrusters, cross sections and drag coefficients, variable drag elements,
// airfoils, rotational drag) turned into one force and one torque in the
// vessel frame.
//
// Two ways in, one set of laws: the integrator's lean path (the constants of
// a held step gathered once by PrepareStepConstants, then EvaluateLoads at
// every stage, giving only acceleration and torque), and the breakdown of
// ComputeForcesAt for those who want each contribution (the trajectory
// record, tests), which runs the same functions with a place to put the
// parts.
//
// Sign conventions: the frames are left-handed and every cross product here
// is the componentwise one (crossp). In these coordinates the torque of a
// force F applied at r is crossp(F, r): that is the physical right-hand rule
// expressed in left-handed axes, and it is what makes the attitude groups
// turn the vessel the way their names say.
#include <cmath>

#include "sim/physics/integrator.h"
#include "sim/units.h"

namespace sim {
namespace {

// Dynamic viscosity of the CO2 atmosphere near its mean temperature, Pa s.
// Only the airfoil coefficient functions see the Reynolds number it gives.
constexpr double kViscosity = 1.1e-5;

// Airflow quantities at the vessel in its present state.
struct Airflow {
  VECTOR3 v{0, 0, 0};  // airspeed in the vessel frame, m/s (the vessel's motion through the air)
  double speed = 0;    // |v|, m/s
  double q = 0;        // dynamic pressure, Pa
  double density = 0;  // kg/m^3
  double mach = 0;
};

// The air at a state whose position lies at r (length rr) from the planet's
// centre.
Airflow AirflowAt(const StepConstants &c, const BodyState &s, const VECTOR3 &r, double rr) {
  Airflow a;
  // Only the airfoils' coefficients see the Mach number; without airfoils
  // the speed of sound is not worked out.
  double density, speed_of_sound = 0;
  if (c.airfoils) {
    const AtmState atm = Atmosphere(rr - c.radius);
    density = atm.density;
    speed_of_sound = atm.speed_of_sound;
  } else {
    density = AtmosphereDensity(rr - c.radius);
  }
  // The co-rotating atmosphere (the same field as World::AtmosphereVelocity)
  // and the world's wind.
  VECTOR3 air{-c.spin * r.z, 0, c.spin * r.x};
  if (c.wind) air += c.world->WindVelocity(s.pos);
  a.v = tmul(s.rot, s.vel - air);
  a.speed = length(a.v);
  a.density = density * c.density_scale;
  if (c.density_waves != nullptr) a.density *= std::exp(c.density_waves->At(rr - c.radius));
  a.q = 0.5 * a.density * a.speed * a.speed;
  a.mach = speed_of_sound > 0 ? a.speed / speed_of_sound : 0;
  return a;
}

// Body drag. The coefficient of each axis is picked by the face the air
// meets (+z or -z face along z), and the axes are blended by the squared
// direction cosines of the airspeed, so the effective drag area is
//   A = S_x C_x vx^2 + S_y C_y vy^2 + S_z C_z(sign vz) vz^2   (v unit)
// and the force D = -q A v̂ acts exactly against the airspeed: body drag
// never produces lift of its own, the airfoils alone do.
VECTOR3 BodyDrag(const StepConstants &c, const Airflow &a, const VECTOR3 &u) {
  const double az = u.z >= 0 ? c.area_z_pos : c.area_z_neg;
  const double area = c.area_x * u.x * u.x + c.area_y * u.y * u.y + az * u.z * u.z;
  return u * (-a.q * area * c.drag_scale);
}

// One airfoil. A vertical-lift airfoil sees the angle of attack in the y-z
// plane and lifts perpendicular to the airspeed within that plane; the
// horizontal-lift one is the same law with x in place of y.
// The world's lift and drag factors scale the two parts of the force; the
// torque follows from the scaled force at the reference point, the airfoil's
// own moment coefficient is left as it is.
void AirfoilForce(const Airfoil &af, const Airflow &a, const VECTOR3 &u, double lift_scale, double drag_scale,
                  VECTOR3 &force, VECTOR3 &torque) {
  force = torque = {0, 0, 0};
  if (af.cf == nullptr) return;
  const double side = af.align == LIFT_VERTICAL ? a.v.y : a.v.x;
  const double plane = std::sqrt(side * side + a.v.z * a.v.z);
  const double aoa = std::atan2(-side, a.v.z);
  const double reynolds = a.density * a.speed * af.chord / kViscosity;
  double cl = 0, cm = 0, cd = 0;
  af.cf(aoa, a.mach, reynolds, &cl, &cm, &cd);
  if (!std::isfinite(cl)) cl = 0;
  if (!std::isfinite(cd)) cd = 0;
  if (!std::isfinite(cm)) cm = 0;
  force = u * (-a.q * af.area * cd * drag_scale);
  if (plane > 1e-9) {
    const VECTOR3 lift_dir = af.align == LIFT_VERTICAL ? VECTOR3{0, a.v.z / plane, -side / plane}
                                                       : VECTOR3{a.v.z / plane, 0, -side / plane};
    force += lift_dir * (a.q * af.area * cl * lift_scale);
  }
  torque = crossp(force, af.ref);
  // Pitching (vertical) or yawing (horizontal) moment about the reference
  // point, positive nose up / nose right as the coefficient convention goes.
  const double m = a.q * af.area * af.chord * cm;
  if (af.align == LIFT_VERTICAL) {
    torque.x += m;
  } else {
    torque.y -= m;
  }
}

// Everything the air does to the vessel (vessel frame), added to force and
// torque; with `parts`, each contribution is also kept apart there.
void AddAirLoads(const StepConstants &c, const Airflow &a, const VECTOR3 &omega, VECTOR3 &force, VECTOR3 &torque,
                 ForceBreakdown *parts) {
  if (!(a.q > 0) || !(a.speed > 1e-9)) return;
  const VECTOR3 u = a.v / a.speed;
  const VECTOR3 body = BodyDrag(c, a, u);
  // The drag elements all push against the airspeed: their forces add up by
  // factor, their torques by the factor-weighted reference points.
  const double ke = -a.q * c.drag_scale;
  const VECTOR3 elements = u * (ke * c.element_factor);
  VECTOR3 aero_torque = crossp(u, c.element_moment * ke);
  VECTOR3 foils{0, 0, 0};
  if (c.airfoils) {
    for (const auto &af : c.vessel->airfoils) {
      VECTOR3 f, t;
      AirfoilForce(*af, a, u, c.lift_scale, c.drag_scale, f, t);
      foils += f;
      aero_torque += t;
    }
  }
  // Rotational drag: a damping torque per axis, tau_i = -c_i q size^3 w_i
  // (c_i the SetRotDrag coefficients, size the vessel's mean radius), so
  // it scales with the air the vessel turns in and vanishes in vacuum.
  const VECTOR3 rot{-c.rot_drag.x * a.q * omega.x, -c.rot_drag.y * a.q * omega.y, -c.rot_drag.z * a.q * omega.z};
  force += body + elements + foils;
  torque += aero_torque + rot;
  if (parts != nullptr) {
    parts->body_drag = body;
    parts->drag_elements = elements;
    parts->airfoils = foils;
    parts->torque_aero = aero_torque;
    parts->torque_rot_drag = rot;
  }
}

// The engines a vessel lands on are those of its main or hover group (the
// capsule keeps its four landing engines in the main group); attitude
// thrusters are never scaled.
bool IsLandingEngine(const Vessel &v, const Thruster &th) {
  for (const auto &g : v.groups) {
    if (g->type != THGROUP_MAIN && g->type != THGROUP_HOVER) continue;
    for (const Thruster *m : g->members)
      if (m == &th) return true;
  }
  return false;
}

}  // namespace

double VesselMass(const Vessel &v) {
  double m = v.empty_mass;
  for (const auto &p : v.propellants) m += p->mass;
  return m;
}

double ThrustScale(const World &world, const Vessel &v, const Thruster &th) {
  const Environment &e = world.environment();
  if (e.engine_thrust_scale == 1 || !e.Scales(v.class_name) || !IsLandingEngine(v, th)) return 1;
  return e.engine_thrust_scale;
}

void ThrustForceAndTorque(const Vessel &v, VECTOR3 &force, VECTOR3 &torque) {
  force = torque = {0, 0, 0};
  for (const auto &th : v.thrusters) {
    // A thruster with nothing to burn (no tank, or an empty one) gives nothing.
    if (th->level <= 0 || th->tank == nullptr || th->tank->mass <= 0) continue;
    const VECTOR3 f = th->dir * (th->level * th->max_thrust);
    force += f;
    torque += crossp(f, th->pos);
  }
}

void ThrustForceAndTorque(const World &world, const Vessel &v, VECTOR3 &force, VECTOR3 &torque) {
  force = torque = {0, 0, 0};
  for (const auto &th : v.thrusters) {
    if (th->level <= 0 || th->tank == nullptr || th->tank->mass <= 0) continue;
    const VECTOR3 f = th->dir * (th->level * th->max_thrust * ThrustScale(world, v, *th));
    force += f;
    torque += crossp(f, th->pos);
  }
}

void PrepareStepConstants(const World &world, const Vessel &v, StepConstants &c) {
  const Planet &planet = world.planet();
  const Environment &env = world.environment();
  c.world = &world;
  c.vessel = &v;
  c.planet_pos = planet.pos;
  c.gm = planet.gm;
  c.radius = planet.radius;
  c.spin = kTwoPi / planet.rotation_period;
  c.wind = env.HasWind();
  c.density_scale = env.density_scale;
  c.density_waves = env.density_wave_sigma > 0 ? &world.DensityWaves() : nullptr;

  c.thrust = c.thrust_torque = {0, 0, 0};
  c.mass_flow = 0;
  bool any_lit = false;
  for (const auto &th : v.thrusters) {
    if (v.thrusters_idle) break;  // known: nothing lit since the last look
    if (th->level <= 0) continue;
    any_lit = true;
    if (th->tank == nullptr || th->tank->mass <= 0) continue;
    const double thrust = th->level * th->max_thrust * ThrustScale(world, v, *th);
    const VECTOR3 f = th->dir * thrust;
    c.thrust += f;
    c.thrust_torque += crossp(f, th->pos);
    if (th->isp <= 0) continue;
    const double eff = th->tank->efficiency > 0 ? th->tank->efficiency : 1.0;
    c.mass_flow += thrust / (th->isp * eff);
  }
  v.thrusters_idle = !any_lit;
  c.thrusting = c.mass_flow != 0 || length(c.thrust) != 0;

  c.mass = VesselMass(v);
  c.pmi = v.pmi;

  const bool scaled = env.Scales(v.class_name);
  c.lift_scale = scaled ? env.lift_scale : 1.0;
  c.drag_scale = scaled ? env.drag_scale : 1.0;
  c.area_x = v.cross_sections.x * v.cw_x;
  c.area_y = v.cross_sections.y * v.cw_y;
  c.area_z_pos = v.cross_sections.z * v.cw_z_pos;
  c.area_z_neg = v.cross_sections.z * v.cw_z_neg;
  c.element_factor = 0;
  c.element_moment = {0, 0, 0};
  for (const DragElement &d : v.drag_elements) {
    const double level = d.level != nullptr ? *d.level : 0.0;
    if (!std::isfinite(level) || level == 0) continue;
    c.element_factor += d.factor * level;
    c.element_moment += d.ref * (d.factor * level);
  }
  c.rot_drag = v.rot_drag * (v.size * v.size * v.size);
  c.airfoils = !v.airfoils.empty();
}

void EvaluateLoads(const StepConstants &c, const BodyState &s, double mass, VECTOR3 &accel, VECTOR3 &torque,
                   const AirLoads *held, AirLoads *air) {
  const VECTOR3 r = s.pos - c.planet_pos;
  const double rr2 = dotp(r, r);
  const double rr = std::sqrt(rr2);
  accel = rr > 0 ? r * (-c.gm / (rr2 * rr)) : VECTOR3{0, 0, 0};
  AirLoads found;
  if (held == nullptr) {
    AddAirLoads(c, AirflowAt(c, s, r, rr), s.omega, found.force, found.torque, nullptr);
    if (air != nullptr) *air = found;
    held = &found;
  }
  const VECTOR3 force = c.thrust + held->force;
  torque = c.thrust_torque + held->torque;
  accel += mul(s.rot, force) / mass;
}

ForceBreakdown ComputeForcesAt(const World &world, const Vessel &v, const BodyState &s) {
  StepConstants c;
  PrepareStepConstants(world, v, c);
  ForceBreakdown b;
  const VECTOR3 r = s.pos - c.planet_pos;
  const double rr = length(r);
  if (rr > 0) b.gravity = tmul(s.rot, r * (-c.gm * s.mass / (rr * rr * rr)));
  b.thrust = c.thrust;
  b.torque_thrust = c.thrust_torque;
  b.mass_flow = c.mass_flow;
  VECTOR3 air_force{0, 0, 0}, air_torque{0, 0, 0};
  AddAirLoads(c, AirflowAt(c, s, r, rr), s.omega, air_force, air_torque, &b);
  b.total = b.gravity + b.body_drag + b.drag_elements + b.airfoils + b.thrust;
  b.torque = b.torque_aero + b.torque_thrust + b.torque_rot_drag;
  return b;
}

ForceBreakdown ComputeForces(const World &world, const Vessel &v) {
  BodyState s;
  s.pos = v.pos_G;
  s.vel = v.vel_G;
  s.rot = v.rot_VG;
  s.omega = v.omega_V;
  s.mass = VesselMass(v);
  return ComputeForcesAt(world, v, s);
}

}  // namespace sim
