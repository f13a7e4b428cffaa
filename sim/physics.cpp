// The host's integrator: 6-DOF flight of every free vessel between the
// pre-step and the post-step, ground contact and vessels at rest.
//
// Translation is integrated in the global (non-rotating) frame, attitude as
// a unit quaternion, rates with Euler's equations in the vessel frame. One
// host step is cut into equal sub-steps of at most kMaxSubStep so that a
// 10x-warped frame (about 0.17 s) flies as accurately as a real-time one;
// each sub-step is one classical Runge-Kutta step with the forces evaluated
// at every stage and the thruster levels held as the module left them.
//
// Rotation in these left-handed coordinates: the body-frame rate of a
// vessel-fixed vector r seen from outside is crossp(r, w). Written with the
// ordinary right-handed formulas that is the rotation by -w, so the
// quaternion is driven by -w, and Euler's equations read
//   I dw/dt = tau + crossp(w, I w).
#include <algorithm>
#include <cmath>

#include "sim/integrator.h"
#include "sim/units.h"

namespace sim {
namespace {

constexpr double kMaxSubStep = 0.02;  // s

struct Quat {
  double w = 1, x = 0, y = 0, z = 0;
};

Quat operator*(const Quat &a, const Quat &b) {
  return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
          a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

Quat Normalised(const Quat &q) {
  const double n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
  if (n <= 0 || !std::isfinite(n)) return {};
  return {q.w / n, q.x / n, q.y / n, q.z / n};
}

MATRIX3 ToMatrix(const Quat &q) {
  const double w = q.w, x = q.x, y = q.y, z = q.z;
  return {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
          2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
          2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
}

Quat FromMatrix(const MATRIX3 &m) {
  Quat q;
  const double tr = m.m11 + m.m22 + m.m33;
  if (tr > 0) {
    const double s = std::sqrt(tr + 1.0) * 2;
    q = {0.25 * s, (m.m32 - m.m23) / s, (m.m13 - m.m31) / s, (m.m21 - m.m12) / s};
  } else if (m.m11 > m.m22 && m.m11 > m.m33) {
    const double s = std::sqrt(1.0 + m.m11 - m.m22 - m.m33) * 2;
    q = {(m.m32 - m.m23) / s, 0.25 * s, (m.m12 + m.m21) / s, (m.m13 + m.m31) / s};
  } else if (m.m22 > m.m33) {
    const double s = std::sqrt(1.0 + m.m22 - m.m11 - m.m33) * 2;
    q = {(m.m13 - m.m31) / s, (m.m12 + m.m21) / s, 0.25 * s, (m.m23 + m.m32) / s};
  } else {
    const double s = std::sqrt(1.0 + m.m33 - m.m11 - m.m22) * 2;
    q = {(m.m21 - m.m12) / s, (m.m13 + m.m31) / s, (m.m23 + m.m32) / s, 0.25 * s};
  }
  return Normalised(q);
}

MATRIX3 MatMul(const MATRIX3 &a, const MATRIX3 &b) {
  return {a.m11 * b.m11 + a.m12 * b.m21 + a.m13 * b.m31, a.m11 * b.m12 + a.m12 * b.m22 + a.m13 * b.m32,
          a.m11 * b.m13 + a.m12 * b.m23 + a.m13 * b.m33, a.m21 * b.m11 + a.m22 * b.m21 + a.m23 * b.m31,
          a.m21 * b.m12 + a.m22 * b.m22 + a.m23 * b.m32, a.m21 * b.m13 + a.m22 * b.m23 + a.m23 * b.m33,
          a.m31 * b.m11 + a.m32 * b.m21 + a.m33 * b.m31, a.m31 * b.m12 + a.m32 * b.m22 + a.m33 * b.m32,
          a.m31 * b.m13 + a.m32 * b.m23 + a.m33 * b.m33};
}

struct State {
  VECTOR3 pos, vel;
  Quat att;
  VECTOR3 omega;
};

struct Derivative {
  VECTOR3 dpos, dvel;
  Quat datt;
  VECTOR3 domega;
};

bool Finite(const State &s) {
  return std::isfinite(s.pos.x) && std::isfinite(s.pos.y) && std::isfinite(s.pos.z) &&
         std::isfinite(s.vel.x) && std::isfinite(s.vel.y) && std::isfinite(s.vel.z) &&
         std::isfinite(s.att.w) && std::isfinite(s.att.x) && std::isfinite(s.att.y) &&
         std::isfinite(s.att.z) && std::isfinite(s.omega.x) && std::isfinite(s.omega.y) &&
         std::isfinite(s.omega.z);
}

State Advance(const State &s, const Derivative &d, double h) {
  State r;
  r.pos = s.pos + d.dpos * h;
  r.vel = s.vel + d.dvel * h;
  r.att = {s.att.w + d.datt.w * h, s.att.x + d.datt.x * h, s.att.y + d.datt.y * h, s.att.z + d.datt.z * h};
  r.omega = s.omega + d.domega * h;
  return r;
}

Derivative Evaluate(const World &world, const Vessel &v, const State &s, double mass) {
  BodyState b;
  b.pos = s.pos;
  b.vel = s.vel;
  b.rot = ToMatrix(Normalised(s.att));
  b.omega = s.omega;
  b.mass = mass;
  const ForceBreakdown f = ComputeForcesAt(world, v, b);

  Derivative d;
  d.dpos = s.vel;
  d.dvel = mul(b.rot, f.total) / mass;
  const Quat half_rate{0, -0.5 * s.omega.x, -0.5 * s.omega.y, -0.5 * s.omega.z};
  d.datt = s.att * half_rate;
  const VECTOR3 inertia = v.pmi * mass;
  const VECTOR3 iw{inertia.x * s.omega.x, inertia.y * s.omega.y, inertia.z * s.omega.z};
  const VECTOR3 rhs = f.torque + crossp(s.omega, iw);
  d.domega = {inertia.x > 0 ? rhs.x / inertia.x : 0, inertia.y > 0 ? rhs.y / inertia.y : 0,
              inertia.z > 0 ? rhs.z / inertia.z : 0};
  return d;
}

// Burns one sub-step's propellant at the present thruster levels; a tank
// never goes below empty.
void BurnPropellant(const World &world, Vessel &v, double h) {
  for (const auto &th : v.thrusters) {
    Propellant *tank = th->tank;
    if (th->level <= 0 || tank == nullptr || tank->mass <= 0 || th->isp <= 0) continue;
    const double eff = tank->efficiency > 0 ? tank->efficiency : 1.0;
    const double thrust = th->level * th->max_thrust * ThrustScale(world, v, *th);
    tank->mass = std::max(0.0, tank->mass - thrust / (th->isp * eff) * h);
  }
}

VECTOR3 Up(const World &world, const VECTOR3 &gpos) { return unit(gpos - world.planet().pos); }

double HeightOf(const World &world, const VECTOR3 &gpos) {
  return length(gpos - world.planet().pos) - world.planet().radius;
}

// The surface is the sphere of the mean radius.
// Checks the touchdown points after a sub-step ending at simulation time
// `time` with mean acceleration `accel` (global, m/s^2); on contact while
// descending records the touchdown and sets the vessel at rest there.
bool CheckGroundContact(World &world, Vessel &v, double time, const VECTOR3 &accel) {
  double lowest = 0;
  for (const VECTOR3 &p : v.touchdown) lowest = std::min(lowest, HeightOf(world, v.pos + mul(v.rot, p)));
  if (lowest >= 0) return false;

  const VECTOR3 up = Up(world, v.pos);
  const VECTOR3 ground_vel = v.vel - world.AtmosphereVelocity(v.pos);
  const double vertical = dotp(ground_vel, up);
  if (vertical > 0) return false;  // lifting off through the surface point: let it climb

  // The touchdown plane's normal, on the side of the vessel's origin.
  VECTOR3 n = crossp(v.touchdown[1] - v.touchdown[0], v.touchdown[2] - v.touchdown[0]);
  if (length(n) > 0) {
    n = unit(n);
    if (dotp(n, v.touchdown[0]) > 0) n = -n;
  } else {
    n = {0, 0, 1};
  }
  const double c = std::clamp(dotp(unit(mul(v.rot, n)), up), -1.0, 1.0);

  // The sub-step overshot the surface by `depth`: take speed and time back
  // to the moment of contact under the sub-step's acceleration.
  const double depth = -lowest;
  const double down_speed = -vertical;
  const double down_accel = -dotp(accel, up);
  const double contact2 = down_speed * down_speed - 2 * down_accel * depth;
  const double contact_speed = contact2 > 0 ? std::sqrt(contact2) : down_speed;
  const double mean_speed = 0.5 * (down_speed + contact_speed);
  const double back = mean_speed > 1e-9 ? std::min(depth / mean_speed, time) : 0;

  v.touched_down = true;
  v.touchdown_time = time - back;
  v.touchdown_vertical_speed = contact_speed;
  v.touchdown_horizontal_speed = length(ground_vel - up * vertical);
  v.touchdown_tilt = std::acos(c);

  // A vessel cannot balance on one point: it settles onto all three, its
  // touchdown plane on the ground, turned by the least rotation from the
  // attitude it came down in (so its heading is kept).
  const VECTOR3 a = unit(mul(v.rot, n));
  if (c > -0.999) {
    const VECTOR3 k = crossp(a, up);
    const MATRIX3 kx{0, -k.z, k.y, k.z, 0, -k.x, -k.y, k.x, 0};
    const MATRIX3 kx2 = MatMul(kx, kx);
    const double f = 1.0 / (1.0 + c);
    const MATRIX3 settle{1 + kx.m11 + kx2.m11 * f, kx.m12 + kx2.m12 * f,     kx.m13 + kx2.m13 * f,
                         kx.m21 + kx2.m21 * f,     1 + kx.m22 + kx2.m22 * f, kx.m23 + kx2.m23 * f,
                         kx.m31 + kx2.m31 * f,     kx.m32 + kx2.m32 * f,     1 + kx.m33 + kx2.m33 * f};
    v.rot = MatMul(settle, v.rot);
  }
  double settled_low = 0;
  bool first = true;
  for (const VECTOR3 &p : v.touchdown) {
    const double hp = HeightOf(world, v.pos + mul(v.rot, p));
    settled_low = first ? hp : std::min(settled_low, hp);
    first = false;
  }
  v.pos += up * (-settled_low);
  // The world's clock still stands at the start of the step; the place is
  // read on the planet as it has turned by the end of this sub-step.
  double alt = 0;
  world.GlobalToEquatorialAt(v.pos, time, v.landed_lat, v.landed_lon, alt);
  v.touchdown_lat = v.landed_lat;
  v.touchdown_lon = v.landed_lon;
  v.vel = world.AtmosphereVelocity(v.pos);
  v.omega = {0, 0, 0};
  v.landed = true;
  return true;
}

// A vessel at rest turns with the planet: its position and attitude are
// carried about the planet's axis (global +y) by the rotation over dt.
void CarryResting(World &world, Vessel &v, double dt) {
  const Planet &planet = world.planet();
  if (planet.rotation_period == 0) return;
  VECTOR3 r = v.pos - planet.pos;
  double angle = 2 * kPi * dt / planet.rotation_period;
  // Take the sense of rotation from the atmosphere's motion, so this agrees
  // with the frames whatever way round they were set up.
  const VECTOR3 va = world.AtmosphereVelocity(v.pos);
  const VECTOR3 tangent{r.z, 0, -r.x};  // d/dangle of a rotation about +y (see Ry below)
  if (dotp(va, tangent) < 0) angle = -angle;
  const double ca = std::cos(angle), sa = std::sin(angle);
  const MATRIX3 ry{ca, 0, sa, 0, 1, 0, -sa, 0, ca};
  r = mul(ry, r);
  v.pos = planet.pos + r;
  v.rot = MatMul(ry, v.rot);
  v.vel = world.AtmosphereVelocity(v.pos);
  v.omega = {0, 0, 0};
}

// Thrust along the local vertical greater than the weight lifts a resting
// vessel off again.
bool LiftsOff(const World &world, const Vessel &v) {
  VECTOR3 f, t;
  ThrustForceAndTorque(world, v, f, t);
  const VECTOR3 r = v.pos - world.planet().pos;
  const double rr = length(r);
  const double weight = world.planet().gm * VesselMass(v) / (rr * rr);
  return dotp(mul(v.rot, f), r / rr) > weight;
}

void FlyFree(World &world, Vessel &v, double dt) {
  const int n = std::max(1, static_cast<int>(std::ceil(dt / kMaxSubStep - 1e-9)));
  const double h = dt / n;
  State s{v.pos, v.vel, FromMatrix(v.rot), v.omega};
  for (int i = 0; i < n; ++i) {
    const double mass = VesselMass(v);
    if (mass <= 0) return;
    const Derivative k1 = Evaluate(world, v, s, mass);
    const Derivative k2 = Evaluate(world, v, Advance(s, k1, h / 2), mass);
    const Derivative k3 = Evaluate(world, v, Advance(s, k2, h / 2), mass);
    const Derivative k4 = Evaluate(world, v, Advance(s, k3, h), mass);
    Derivative sum;
    sum.dpos = (k1.dpos + k2.dpos * 2 + k3.dpos * 2 + k4.dpos) / 6;
    sum.dvel = (k1.dvel + k2.dvel * 2 + k3.dvel * 2 + k4.dvel) / 6;
    sum.datt = {(k1.datt.w + 2 * k2.datt.w + 2 * k3.datt.w + k4.datt.w) / 6,
                (k1.datt.x + 2 * k2.datt.x + 2 * k3.datt.x + k4.datt.x) / 6,
                (k1.datt.y + 2 * k2.datt.y + 2 * k3.datt.y + k4.datt.y) / 6,
                (k1.datt.z + 2 * k2.datt.z + 2 * k3.datt.z + k4.datt.z) / 6};
    sum.domega = (k1.domega + k2.domega * 2 + k3.domega * 2 + k4.domega) / 6;
    const State next = Advance(s, sum, h);
    if (!Finite(next)) {
      // A broken force (a coefficient function gone wild, a state loaded
      // from nonsense) must not turn the vessel's state into NaN: it keeps
      // its last sound state and the driver hears about it.
      world.Warn("vessel '" + v.name + "': physics step gave a non-finite state; state kept");
      return;
    }
    s = next;
    s.att = Normalised(s.att);
    BurnPropellant(world, v, h);

    v.pos = s.pos;
    v.vel = s.vel;
    v.rot = ToMatrix(s.att);
    v.omega = s.omega;
    if (CheckGroundContact(world, v, world.sim_time() + h * (i + 1), sum.dvel)) {
      // The rest of the step is spent at rest on the ground.
      CarryResting(world, v, h * (n - i - 1));
      return;
    }
  }
}

}  // namespace

void AdvancePhysics(World &world, double dt) {
  if (!(dt > 0) || !std::isfinite(dt)) return;
  for (const auto &vp : world.vessels()) {
    Vessel &v = *vp;
    if (v.parent_point != nullptr) continue;  // carried by its parent
    if (v.landed) {
      if (!LiftsOff(world, v)) {
        CarryResting(world, v, dt);
        continue;
      }
      v.landed = false;
    }
    FlyFree(world, v, dt);
  }
}

}  // namespace sim
