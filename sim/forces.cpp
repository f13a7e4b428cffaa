// The host's force model: everything a vessel's set-up defined (tanks and
// thrusters, cross sections and drag coefficients, variable drag elements,
// airfoils, rotational drag) turned into one force and one torque in the
// vessel frame.
//
// Sign conventions: the frames are left-handed and every cross product here
// is the componentwise one (crossp). In these coordinates the torque of a
// force F applied at r is crossp(F, r): that is the physical right-hand rule
// expressed in left-handed axes, and it is what makes the attitude groups
// turn the vessel the way their names say.
#include <cmath>

#include "sim/integrator.h"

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

Airflow AirflowAt(const World &world, const BodyState &s) {
  Airflow a;
  const double alt = length(s.pos - world.planet().pos) - world.planet().radius;
  const AtmState atm = world.AtmosphereAt(alt);
  a.v = tmul(s.rot, s.vel - world.AirVelocity(s.pos));
  a.speed = length(a.v);
  a.density = atm.density;
  a.q = 0.5 * atm.density * a.speed * a.speed;
  a.mach = atm.speed_of_sound > 0 ? a.speed / atm.speed_of_sound : 0;
  return a;
}

// Body drag. The coefficient of each axis is picked by the face the air
// meets (+z or -z face along z), and the axes are blended by the squared
// direction cosines of the airspeed, so the effective drag area is
//   A = S_x C_x vx^2 + S_y C_y vy^2 + S_z C_z(sign vz) vz^2   (v unit)
// and the force D = -q A v̂ acts exactly against the airspeed: body drag
// never produces lift of its own, the airfoils alone do.
VECTOR3 BodyDrag(const Vessel &v, const Airflow &a) {
  const VECTOR3 u = a.v / a.speed;
  const double cz = u.z >= 0 ? v.cw_z_pos : v.cw_z_neg;
  const double area = v.cross_sections.x * v.cw_x * u.x * u.x + v.cross_sections.y * v.cw_y * u.y * u.y +
                      v.cross_sections.z * cz * u.z * u.z;
  return u * (-a.q * area);
}

// One airfoil. A vertical-lift airfoil sees the angle of attack in the y-z
// plane and lifts perpendicular to the airspeed within that plane; the
// horizontal-lift one is the same law with x in place of y.
// The world's lift and drag factors scale the two parts of the force; the
// torque follows from the scaled force at the reference point, the airfoil's
// own moment coefficient is left as it is.
void AirfoilForce(const Airfoil &af, const Airflow &a, double lift_scale, double drag_scale, VECTOR3 &force,
                  VECTOR3 &torque) {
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
  const VECTOR3 u = a.v / a.speed;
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

}  // namespace

double VesselMass(const Vessel &v) {
  double m = v.empty_mass;
  for (const auto &p : v.propellants) m += p->mass;
  return m;
}

// The engines a vessel lands on are those of its main or hover group (the
// capsule keeps its four landing engines in the main group); attitude
// thrusters are never scaled.
static bool IsLandingEngine(const Vessel &v, const Thruster &th) {
  for (const auto &g : v.groups) {
    if (g->type != THGROUP_MAIN && g->type != THGROUP_HOVER) continue;
    for (const Thruster *m : g->members)
      if (m == &th) return true;
  }
  return false;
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

ForceBreakdown ComputeForcesAt(const World &world, const Vessel &v, const BodyState &s) {
  ForceBreakdown b;
  const Planet &planet = world.planet();

  const VECTOR3 r = s.pos - planet.pos;
  const double rr = length(r);
  if (rr > 0) b.gravity = tmul(s.rot, r * (-planet.gm * s.mass / (rr * rr * rr)));

  ThrustForceAndTorque(world, v, b.thrust, b.torque_thrust);
  for (const auto &th : v.thrusters) {
    if (th->level <= 0 || th->tank == nullptr || th->tank->mass <= 0 || th->isp <= 0) continue;
    const double eff = th->tank->efficiency > 0 ? th->tank->efficiency : 1.0;
    b.mass_flow += th->level * th->max_thrust * ThrustScale(world, v, *th) / (th->isp * eff);
  }

  const Airflow a = AirflowAt(world, s);
  if (a.q > 0 && a.speed > 1e-9) {
    const Environment &env = world.environment();
    const bool scaled = env.Scales(v.class_name);
    const double lift_scale = scaled ? env.lift_scale : 1.0;
    const double drag_scale = scaled ? env.drag_scale : 1.0;
    b.body_drag = BodyDrag(v, a) * drag_scale;
    const VECTOR3 u = a.v / a.speed;
    for (const DragElement &d : v.drag_elements) {
      const double level = d.level != nullptr ? *d.level : 0.0;
      if (!std::isfinite(level) || level == 0) continue;
      const VECTOR3 f = u * (-a.q * d.factor * level * drag_scale);
      b.drag_elements += f;
      b.torque_aero += crossp(f, d.ref);
    }
    for (const auto &af : v.airfoils) {
      VECTOR3 f, t;
      AirfoilForce(*af, a, lift_scale, drag_scale, f, t);
      b.airfoils += f;
      b.torque_aero += t;
    }
    // Rotational drag: a damping torque per axis, tau_i = -c_i q size^3 w_i
    // (c_i the SetRotDrag coefficients, size the vessel's mean radius), so
    // it scales with the air the vessel turns in and vanishes in vacuum.
    const double k = a.q * v.size * v.size * v.size;
    b.torque_rot_drag = {-v.rot_drag.x * k * s.omega.x, -v.rot_drag.y * k * s.omega.y,
                         -v.rot_drag.z * k * s.omega.z};
  }

  b.total = b.gravity + b.body_drag + b.drag_elements + b.airfoils + b.thrust;
  b.torque = b.torque_aero + b.torque_thrust + b.torque_rot_drag;
  return b;
}

ForceBreakdown ComputeForces(const World &world, const Vessel &v) {
  BodyState s;
  s.pos = v.pos;
  s.vel = v.vel;
  s.rot = v.rot;
  s.omega = v.omega;
  s.mass = VesselMass(v);
  return ComputeForcesAt(world, v, s);
}

}  // namespace sim
