// The host's integrator: 6-DOF flight of every free vessel between the
// pre-step and the post-step, ground contact and vessels at rest.
//
// Translation is integrated in the global (non-rotating) frame, attitude as
// a unit quaternion, rates with Euler's equations in the vessel frame. The
// thruster levels are held through a host step as the module left them, so
// everything that depends on them alone (thrust, torque, propellant flow)
// and on the set-up (drag areas, inertia per unit mass) is gathered once per
// step (StepConstants) and each stage evaluates only what the state changes.
//
// Two ways to cut a host step into sub-steps (see docs/host-step.md):
//  - by default the sub-step follows the dynamics: an embedded Runge-Kutta
//    5(4) pair (Dormand and Prince) whose error estimate, held within fixed
//    tolerances, lets a vessel coast through vacuum in steps as long as the
//    host step while it takes short ones in dense air, under changing loads
//    and near the ground; the propellant burns continuously through the
//    sub-step, the vessel's mass following it at every stage;
//  - as the reference, equal classical Runge-Kutta sub-steps of at most a
//    given length (World::set_fixed_sub_step, 0.02 s), the mass held through
//    each and the propellant burned after it.
//
// Rotation in these left-handed coordinates: the body-frame rate of a
// vessel-fixed vector r seen from outside is crossp(r, w). Written with the
// ordinary right-handed formulas that is the rotation by -w, so the
// quaternion is driven by -w, and Euler's equations read
//   I dw/dt = tau + crossp(w, I w).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "sim/physics/integrator.h"
#include "sim/physics/matrix.h"
#include "sim/units.h"

namespace sim {
namespace {

// ---- the adaptive sub-step

// What one accepted sub-step may be wrong by, as the embedded estimate
// measures it (the solution carried on is the fifth-order one, which is
// better still). Chosen so that the flown paths stay on the 0.02 s
// reference to far inside what the flights are judged by (10 m, 0.05 m/s at
// touchdown; 10 m after a day in orbit): see the accuracy tests.
struct Tolerances {
  double pos;    // m
  double vel;    // m/s
  double att;    // quaternion components (about half the attitude angle, rad)
  double omega;  // rad/s
};
constexpr Tolerances kTolerances{1e-4, 1e-6, 1e-7, 1e-6};

// A separated part with no thrusters, airfoils or anything attached is
// flown to looser tolerances: nothing steers it and nothing rides on its
// attitude, so only its place and its landing matter. The factor keeps its
// landing within the bound the accuracy tests state.
constexpr double kPartLoosening = 100;

// The step controller: the next length is the last one times
// kSafety * err^(-1/5), held within [kMinShrink, kMaxGrowth] of it.
constexpr double kSafety = 0.9;
constexpr double kMinShrink = 0.2;
constexpr double kMaxGrowth = 5.0;
// The length a vessel's first host step starts from.
constexpr double kFirstSubStep = 0.02;  // s
// Sub-steps that may reach the ground are no longer than the reference
// step, so a touchdown is found as closely as the reference finds it.
constexpr double kContactSubStep = 0.02;  // s
constexpr double kContactMargin = 1.0;    // m of extra reach counted as "may touch"
// Shortest sub-step: the controller accepts what it gets there rather than
// creep; as a share of the host step it also bounds the sub-step count.
// No vessel this host flies needs less than 0.1 ms (the capsule's engines,
// contact and dense air ask for milliseconds); a class whose motion would
// (a drag coefficient of 1e100 was seen) costs at most 10,000 sub-steps a
// simulated second, and if its motion cannot be followed there, it ends
// non-finite and the host stops flying it with a warning.
constexpr double kMinSubStep = 1e-4;        // s
constexpr double kMinSubStepShare = 1e-6;   // of the host step

// A sub-step over which the vessel turns by more than this at its starting
// rate carries its attitude relative to that steady turn, which it takes
// exactly: a spinning part then needs no short steps for the spin itself,
// only for what changes the spin.
constexpr double kSpinFrameAngle = 0.05;  // rad

// The reference: a host step is cut into equal sub-steps, no more than this
// many (a longer host step gets longer sub-steps, with a warning).
constexpr double kMaxFixedSubSteps = 1e7;

// ---- attitude as a quaternion

struct Quat {
  double w = 1, x = 0, y = 0, z = 0;
};

inline Quat operator*(const Quat &a, const Quat &b) {
  return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
          a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

inline Quat Normalised(const Quat &q) {
  const double n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
  if (n <= 0 || !std::isfinite(n)) return {};
  return {q.w / n, q.x / n, q.y / n, q.z / n};
}

inline MATRIX3 ToMatrix(const Quat &q) {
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

// ---- the integrated state

struct State {
  VECTOR3 pos, vel;
  Quat att;
  VECTOR3 omega;
};

// A state's rate of change, and also a weighted sum of rates. Not cleared
// when made: the stages' rates are all written before they are read, and
// clearing the seven of a sub-step was a visible share of a coasting
// vessel's step. A sum starts from NoRates().
struct Derivative {
  VECTOR3 dpos, dvel;
  Quat datt;
  VECTOR3 domega;
};

inline Derivative NoRates() {
  Derivative d;
  d.dpos = d.dvel = d.domega = VECTOR3{0, 0, 0};
  d.datt = Quat{0, 0, 0, 0};
  return d;
}

inline void AddScaled(Derivative &sum, const Derivative &k, double a) {
  sum.dpos += k.dpos * a;
  sum.dvel += k.dvel * a;
  sum.datt = {sum.datt.w + k.datt.w * a, sum.datt.x + k.datt.x * a, sum.datt.y + k.datt.y * a,
              sum.datt.z + k.datt.z * a};
  sum.domega += k.domega * a;
}

bool Finite(const State &s) {
  return std::isfinite(s.pos.x) && std::isfinite(s.pos.y) && std::isfinite(s.pos.z) &&
         std::isfinite(s.vel.x) && std::isfinite(s.vel.y) && std::isfinite(s.vel.z) &&
         std::isfinite(s.att.w) && std::isfinite(s.att.x) && std::isfinite(s.att.y) &&
         std::isfinite(s.att.z) && std::isfinite(s.omega.x) && std::isfinite(s.omega.y) &&
         std::isfinite(s.omega.z);
}

inline State Advance(const State &s, const Derivative &d, double h) {
  State r;
  r.pos = s.pos + d.dpos * h;
  r.vel = s.vel + d.dvel * h;
  r.att = {s.att.w + d.datt.w * h, s.att.x + d.datt.x * h, s.att.y + d.datt.y * h, s.att.z + d.datt.z * h};
  r.omega = s.omega + d.domega * h;
  return r;
}

inline Quat HalfRate(const VECTOR3 &omega) { return {0, -0.5 * omega.x, -0.5 * omega.y, -0.5 * omega.z}; }

// The attitude matrix of the last quaternion the stages were evaluated at.
// A vessel that does not turn reaches every stage of a sub-step (and the
// next sub-step) with the very same quaternion, so its matrix is worked out
// once instead of at each stage; the bits are compared, so a reused matrix
// is exactly the one that would have been computed.
// The two quaternions hold the very same bits. Compared word by word in
// line rather than through memcmp, which the fuzz builds intercept and
// book on every call.
inline bool SameBits(const Quat &a, const Quat &b) {
  static_assert(sizeof(Quat) == 4 * sizeof(uint64_t), "a quaternion is four doubles");
  uint64_t x[4], y[4];
  std::memcpy(x, &a, sizeof x);
  std::memcpy(y, &b, sizeof y);
  return ((x[0] ^ y[0]) | (x[1] ^ y[1]) | (x[2] ^ y[2]) | (x[3] ^ y[3])) == 0;
}

struct AttitudeMemo {
  bool valid = false;
  Quat att;
  MATRIX3 rot;

  const MATRIX3 &Of(const Quat &q) {
    if (!valid || !SameBits(q, att)) {
      att = q;
      rot = ToMatrix(Normalised(q));
      valid = true;
    }
    return rot;
  }
};

// The rates at a state whose attitude is `att` (the state's own quaternion
// may be one relative to a turning frame; see FlyAdaptive). The attitude
// rate is left to the caller.
// With `held`, those air loads stand for the air at the state (see
// AirBelowRounding); otherwise, with `air`, the air loads found go there.
Derivative Evaluate(const StepConstants &c, const State &s, const Quat &att, double mass, AttitudeMemo &memo,
                    const AirLoads *held = nullptr, AirLoads *air = nullptr) {
  BodyState b{s.pos, s.vel, memo.Of(att), s.omega, mass};
  VECTOR3 accel, torque;
  EvaluateLoads(c, b, mass, accel, torque, held, air);

  Derivative d = NoRates();
  d.dpos = s.vel;
  d.dvel = accel;
  const VECTOR3 inertia = c.pmi * mass;
  const VECTOR3 iw{inertia.x * s.omega.x, inertia.y * s.omega.y, inertia.z * s.omega.z};
  const VECTOR3 rhs = torque + crossp(s.omega, iw);
  d.domega = {inertia.x > 0 ? rhs.x / inertia.x : 0, inertia.y > 0 ? rhs.y / inertia.y : 0,
              inertia.z > 0 ? rhs.z / inertia.z : 0};
  return d;
}

Derivative Evaluate(const StepConstants &c, const State &s, double mass, AttitudeMemo &memo,
                    const AirLoads *held = nullptr, AirLoads *air = nullptr) {
  Derivative d = Evaluate(c, s, s.att, mass, memo, held, air);
  d.datt = s.att * HalfRate(s.omega);
  return d;
}

void Store(Vessel &v, const State &s) {
  v.pos_G = s.pos;
  v.vel_G = s.vel;
  v.rot_VG = ToMatrix(s.att);
  v.omega_V = s.omega;
}

// Burns a sub-step's propellant at the held levels; a tank never goes below
// empty. Returns true when a tank ran dry, so the thrust it fed has ended.
bool BurnPropellant(const World &world, Vessel &v, double h) {
  bool ran_dry = false;
  for (const auto &th : v.thrusters) {
    Propellant *tank = th->tank;
    if (th->level <= 0 || tank == nullptr || tank->mass <= 0 || th->isp <= 0) continue;
    const double eff = tank->efficiency > 0 ? tank->efficiency : 1.0;
    const double thrust = th->level * th->max_thrust * ThrustScale(world, v, *th);
    const double use = thrust / (th->isp * eff) * h;
    // What rounding leaves of a tank the sub-step was cut to empty is empty.
    const double left = tank->mass - use;
    tank->mass = left > 1e-9 * use ? left : 0.0;
    ran_dry = ran_dry || tank->mass <= 0;
  }
  return ran_dry;
}

// Time until the first tank fed at the held levels runs dry (infinite when
// none is being drawn on).
double TimeToFirstDryTank(const World &world, const Vessel &v, double total_flow) {
  // Usually every lit thruster draws on one tank.
  const Propellant *only = nullptr;
  bool one_tank = true;
  for (const auto &th : v.thrusters) {
    if (th->level <= 0 || th->tank == nullptr || th->tank->mass <= 0 || th->isp <= 0) continue;
    if (only == nullptr) only = th->tank;
    one_tank = one_tank && th->tank == only;
  }
  if (only == nullptr || !(total_flow > 0)) return INFINITY;
  if (one_tank) return only->mass / total_flow;
  double first = INFINITY;
  for (const auto &th : v.thrusters) {
    const Propellant *tank = th->tank;
    if (th->level <= 0 || tank == nullptr || tank->mass <= 0 || th->isp <= 0) continue;
    // Every lit thruster on the same tank draws on it.
    double flow = 0;
    for (const auto &o : v.thrusters) {
      if (o->tank != tank || o->level <= 0 || o->isp <= 0) continue;
      const double eff = tank->efficiency > 0 ? tank->efficiency : 1.0;
      flow += o->level * o->max_thrust * ThrustScale(world, v, *o) / (o->isp * eff);
    }
    if (flow > 0) first = std::min(first, tank->mass / flow);
  }
  return first;
}

VECTOR3 Up(const World &world, const VECTOR3 &gpos) { return unit(gpos - world.planet().pos); }

double HeightOf(const World &world, const VECTOR3 &gpos) {
  return length(gpos - world.planet().pos) - world.planet().radius;
}

// Farthest any touchdown point reaches from the vessel's origin (one
// square root of the largest square: the same as the largest root).
double TouchdownReach(const Vessel &v) {
  double reach2 = 0;
  for (const VECTOR3 &p : v.touchdown) reach2 = std::max(reach2, dotp(p, p));
  return std::sqrt(reach2);
}

// The surface is the sphere of the mean radius.
// Checks the touchdown points after a sub-step ending at simulation time
// `time` with mean acceleration `accel` (global, m/s^2); on contact while
// descending records the touchdown and sets the vessel at rest there.
// `reach` is the vessel's TouchdownReach: a vessel whose origin is higher
// than that (with a metre to spare for rounding) has no point on the ground.
bool CheckGroundContact(World &world, Vessel &v, double time, const VECTOR3 &accel, double reach) {
  if (HeightOf(world, v.pos_G) > reach + 1.0) return false;
  double lowest = 0;
  for (const VECTOR3 &p : v.touchdown) lowest = std::min(lowest, HeightOf(world, v.pos_G + mul(v.rot_VG, p)));
  if (lowest >= 0) return false;

  const VECTOR3 up = Up(world, v.pos_G);
  const VECTOR3 ground_vel = v.vel_G - world.AtmosphereVelocity(v.pos_G);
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
  const double c = std::clamp(dotp(unit(mul(v.rot_VG, n)), up), -1.0, 1.0);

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
  const VECTOR3 a = unit(mul(v.rot_VG, n));
  if (c > -0.999) {
    const VECTOR3 k = crossp(a, up);
    const MATRIX3 kx{0, -k.z, k.y, k.z, 0, -k.x, -k.y, k.x, 0};
    const MATRIX3 kx2 = MatMul(kx, kx);
    const double f = 1.0 / (1.0 + c);
    const MATRIX3 settle{1 + kx.m11 + kx2.m11 * f, kx.m12 + kx2.m12 * f,     kx.m13 + kx2.m13 * f,
                         kx.m21 + kx2.m21 * f,     1 + kx.m22 + kx2.m22 * f, kx.m23 + kx2.m23 * f,
                         kx.m31 + kx2.m31 * f,     kx.m32 + kx2.m32 * f,     1 + kx.m33 + kx2.m33 * f};
    v.rot_VG = MatMul(settle, v.rot_VG);
  }
  double settled_low = 0;
  bool first = true;
  for (const VECTOR3 &p : v.touchdown) {
    const double hp = HeightOf(world, v.pos_G + mul(v.rot_VG, p));
    settled_low = first ? hp : std::min(settled_low, hp);
    first = false;
  }
  v.pos_G += up * (-settled_low);
  // The world's clock still stands at the start of the step; the place is
  // read on the planet as it has turned by the end of this sub-step.
  double alt = 0;
  world.GlobalToEquatorialAt(v.pos_G, time, v.landed_lat, v.landed_lon, alt);
  v.touchdown_lat = v.landed_lat;
  v.touchdown_lon = v.landed_lon;
  v.vel_G = world.AtmosphereVelocity(v.pos_G);
  v.omega_V = {0, 0, 0};
  v.landed = true;
  return true;
}

// The turn of the planet over a time, as the rotation that carries a
// resting vessel (about global +y).
MATRIX3 PlanetTurn(const World &world, double dt) {
  const Planet &planet = world.planet();
  double angle = kTwoPi * dt / planet.rotation_period;
  // Take the sense of rotation from the atmosphere's motion, so this agrees
  // with the frames whatever way round they were set up: the rotation below
  // carries +x towards -z for a positive angle.
  const VECTOR3 va = world.AtmosphereVelocity(planet.pos + VECTOR3{1, 0, 0});
  if (va.z > 0) angle = -angle;
  const double ca = std::cos(angle), sa = std::sin(angle);
  return MATRIX3{ca, 0, sa, 0, 1, 0, -sa, 0, ca};
}

// A vessel at rest turns with the planet: its position and attitude are
// carried about the planet's axis by the given turn.
void CarryResting(World &world, Vessel &v, const MATRIX3 &turn) {
  const Planet &planet = world.planet();
  v.pos_G = planet.pos + mul(turn, v.pos_G - planet.pos);
  v.rot_VG = MatMul(turn, v.rot_VG);
  v.vel_G = world.AtmosphereVelocity(v.pos_G);
  v.omega_V = {0, 0, 0};
}

void CarryResting(World &world, Vessel &v, double dt) {
  if (world.planet().rotation_period == 0) return;
  CarryResting(world, v, PlanetTurn(world, dt));
}

bool AnyThrusterLit(const Vessel &v) {
  for (const auto &th : v.thrusters)
    if (th->level > 0) return true;
  return false;
}

// Thrust along the local vertical greater than the weight lifts a resting
// vessel off again.
bool LiftsOff(const World &world, const Vessel &v) {
  if (!AnyThrusterLit(v)) return false;
  VECTOR3 f, t;
  ThrustForceAndTorque(world, v, f, t);
  const VECTOR3 r = v.pos_G - world.planet().pos;
  const double rr = length(r);
  const double weight = world.planet().gm * VesselMass(v) / (rr * rr);
  return dotp(mul(v.rot_VG, f), r / rr) > weight;
}

void WarnNonFinite(World &world, const Vessel &v) {
  // A broken force (a coefficient function gone wild, a state loaded from
  // nonsense) must not turn the vessel's state into NaN: it keeps its last
  // sound state and the driver hears about it.
  world.Warn("vessel '" + v.name + "': physics step gave a non-finite state; state kept");
}

VECTOR3 Gravity(const StepConstants &c, const VECTOR3 &pos) {
  const VECTOR3 r = pos - c.planet_pos;
  const double rr2 = dotp(r, r);
  return rr2 > 0 ? r * (-c.gm / (rr2 * std::sqrt(rr2))) : VECTOR3{0, 0, 0};
}

// ---- the reference: equal classical Runge-Kutta sub-steps

void FlyFixed(World &world, Vessel &v, double dt, double max_sub_step) {
  double count = std::ceil(dt / max_sub_step - 1e-9);
  if (count > kMaxFixedSubSteps) {
    char text[160];
    std::snprintf(text, sizeof text, "vessel '%.40s': a %.6g s step in sub-steps of %.6g s is too many; %.0f longer ones flown",
                  v.name.c_str(), dt, max_sub_step, kMaxFixedSubSteps);
    world.Warn(text);
    count = kMaxFixedSubSteps;
  }
  const long n = std::max(1L, static_cast<long>(count));
  const double h = dt / static_cast<double>(n);
  const double reach = TouchdownReach(v);
  StepConstants c;
  PrepareStepConstants(world, v, c);
  State s{v.pos_G, v.vel_G, FromMatrix(v.rot_VG), v.omega_V};
  AttitudeMemo memo;
  for (long i = 0; i < n; ++i) {
    const double mass = VesselMass(v);
    if (mass <= 0) return;
    const Derivative k1 = Evaluate(c, s, mass, memo);
    const Derivative k2 = Evaluate(c, Advance(s, k1, h / 2), mass, memo);
    const Derivative k3 = Evaluate(c, Advance(s, k2, h / 2), mass, memo);
    const Derivative k4 = Evaluate(c, Advance(s, k3, h), mass, memo);
    Derivative sum = NoRates();
    AddScaled(sum, k1, 1.0 / 6);
    AddScaled(sum, k2, 2.0 / 6);
    AddScaled(sum, k3, 2.0 / 6);
    AddScaled(sum, k4, 1.0 / 6);
    const State next = Advance(s, sum, h);
    if (!Finite(next)) {
      WarnNonFinite(world, v);
      return;
    }
    s = next;
    s.att = Normalised(s.att);
    if (c.thrusting && BurnPropellant(world, v, h)) PrepareStepConstants(world, v, c);
    Store(v, s);
    if (CheckGroundContact(world, v, world.sim_time() + h * static_cast<double>(i + 1), sum.dvel, reach)) {
      // The rest of the step is spent at rest on the ground.
      CarryResting(world, v, h * static_cast<double>(n - i - 1));
      v.sensed_accel_G = {0, 0, 0};
      return;
    }
  }
  const double mass = VesselMass(v);
  if (mass > 0) v.sensed_accel_G = Evaluate(c, s, mass, memo).dvel - Gravity(c, s.pos);
}

// ---- the default: sub-steps under error control

// The Dormand-Prince 5(4) tableau: stage times, stage weights, the
// fifth-order solution (which is also the last stage's state, so its rate
// starts the next sub-step) and the difference to the embedded fourth-order
// one.
constexpr double kC[7] = {0, 1.0 / 5, 3.0 / 10, 4.0 / 5, 8.0 / 9, 1, 1};
constexpr double kA[7][6] = {
    {0, 0, 0, 0, 0, 0},
    {1.0 / 5, 0, 0, 0, 0, 0},
    {3.0 / 40, 9.0 / 40, 0, 0, 0, 0},
    {44.0 / 45, -56.0 / 15, 32.0 / 9, 0, 0, 0},
    {19372.0 / 6561, -25360.0 / 2187, 64448.0 / 6561, -212.0 / 729, 0, 0},
    {9017.0 / 3168, -355.0 / 33, 46732.0 / 5247, 49.0 / 176, -5103.0 / 18656, 0},
    {35.0 / 384, 0, 500.0 / 1113, 125.0 / 192, -2187.0 / 6784, 11.0 / 84},
};
constexpr double kE[7] = {71.0 / 57600,  0, -71.0 / 16695, 71.0 / 1920, -17253.0 / 339200,
                          22.0 / 525, -1.0 / 40};

// A vessel nothing steers and nothing rides on.
bool IsLoosePart(const Vessel &v) {
  if (!v.thrusters.empty() || !v.airfoils.empty()) return false;
  if (v.attached_points != 0)
    for (const auto &a : v.attachments)
      if (a->mate_vessel != nullptr || a->mate != nullptr) return false;
  for (const auto &d : v.docks)
    if (d->mate != nullptr) return false;
  return true;
}

double ErrorRatio(const Derivative &e, double h, const Tolerances &tol) {
  const double pos = length(e.dpos) * h / tol.pos;
  const double vel = length(e.dvel) * h / tol.vel;
  const double att =
      std::sqrt(e.datt.w * e.datt.w + e.datt.x * e.datt.x + e.datt.y * e.datt.y + e.datt.z * e.datt.z) * h /
      tol.att;
  const double omega = length(e.domega) * h / tol.omega;
  return std::max(std::max(pos, vel), std::max(att, omega));
}

// The rounding of a double, relative.
constexpr double kRounding = 0x1p-53;

// In air this thin (a vessel coasting in orbit) the air loads are worked
// out at a sub-step's start and end only, and held through the stages
// between: their whole pull over the sub-step changes the velocity by less
// than its rounding, and the change of the rates they cause could not turn
// the attitude by a rounding step within it either. What holding errs by is
// the loads' change over the sub-step, a fraction of an effect the state
// cannot even carry; the drag and the torque themselves still act in full.
bool AirBelowRounding(const StepConstants &c, const AirLoads &air, const State &s, double step, double mass) {
  const double dv = length(air.force) / mass * step;
  if (!(dv <= kRounding * length(s.vel))) return false;
  const VECTOR3 inertia = c.pmi * mass;
  const VECTOR3 &t = air.torque;
  double alpha = 0;
  if (inertia.x > 0) alpha = std::max(alpha, std::fabs(t.x) / inertia.x);
  if (inertia.y > 0) alpha = std::max(alpha, std::fabs(t.y) / inertia.y);
  if (inertia.z > 0) alpha = std::max(alpha, std::fabs(t.z) / inertia.z);
  return alpha * step * step <= kRounding;
}

bool SameVector(const VECTOR3 &a, const VECTOR3 &b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

bool SameMatrix(const MATRIX3 &a, const MATRIX3 &b) {
  return a.m11 == b.m11 && a.m12 == b.m12 && a.m13 == b.m13 && a.m21 == b.m21 && a.m22 == b.m22 &&
         a.m23 == b.m23 && a.m31 == b.m31 && a.m32 == b.m32 && a.m33 == b.m33;
}

// One vessel's flight through a host step under error control: what the
// named steps below share.
struct AdaptiveFlight {
  AdaptiveFlight(World &w, Vessel &vessel, double length, double from)
      : world(w), v(vessel), dt(length), start(from) {}
  World &world;
  Vessel &v;
  double dt, start;  // the host step's length and its simulation time
  StepConstants c;
  Tolerances tol;
  double reach = 0;     // the vessel's TouchdownReach
  double min_step = 0;  // the shortest sub-step
  double dry_at = INFINITY;  // time into the step when the first tank runs dry
  double h = 0;              // the next sub-step's proposed length
  double t = 0;              // time flown into the host step
  State s;
  AttitudeMemo memo;
  Derivative k[7];
  AirLoads air0, air6;  // at the sub-step's start (k[0]) and end (k[6])
};

// A sub-step tried from the flight's state: where it ends and what the
// embedded estimate makes of it.
struct TriedStep {
  State next;
  double err = 0;
};

// The constants, the tolerances and the starting state with its rates,
// from the record. False when the vessel has no mass to fly.
bool StartAdaptive(AdaptiveFlight &f) {
  Vessel &v = f.v;
  PrepareStepConstants(f.world, v, f.c);
  if (!(f.c.mass > 0)) return false;
  const double loosen = IsLoosePart(v) ? kPartLoosening : 1.0;
  f.tol = Tolerances{kTolerances.pos * loosen, kTolerances.vel * loosen, kTolerances.att * loosen,
                     kTolerances.omega * loosen};
  f.reach = TouchdownReach(v);
  f.min_step = std::max(kMinSubStep, f.dt * kMinSubStepShare);
  f.dry_at = f.c.thrusting ? TimeToFirstDryTank(f.world, v, f.c.mass_flow) : INFINITY;
  f.h = v.sub_step > 0 && std::isfinite(v.sub_step) ? v.sub_step : kFirstSubStep;
  f.s = State{v.pos_G, v.vel_G, FromMatrix(v.rot_VG), v.omega_V};
  f.k[0] = Evaluate(f.c, f.s, f.s.att, f.c.mass, f.memo, nullptr, &f.air0);
  return true;
}

// Could the lowest point reach the ground within `step`?
bool MayTouch(const AdaptiveFlight &f, double step) {
  const StepConstants &c = f.c;
  const VECTOR3 r = f.s.pos - c.planet_pos;
  const double rr = length(r);
  const VECTOR3 ground_vel = f.s.vel - VECTOR3{-c.spin * r.z, 0, c.spin * r.x};
  const double descent = std::max(0.0, -dotp(ground_vel, r) / rr);
  const double clearance = rr - c.radius - f.reach;
  const double travel = descent * step + 0.5 * length(f.k[0].dvel) * step * step + kContactMargin;
  return clearance <= travel;
}

// The next sub-step's length: the proposal, cut to end on the host step's
// end without leaving a sliver, where a tank runs dry, and to the contact
// length where the ground may be reached. `capped`: cut short of the
// proposal.
double ChooseSubStep(const AdaptiveFlight &f, bool &capped) {
  const double remaining = f.dt - f.t;
  const double h = f.h;
  double step = remaining <= 1.01 * h ? remaining : remaining < 2 * h ? remaining / 2 : h;
  capped = step < h;
  // A tank running dry ends the thrust it feeds: the sub-step ends there.
  if (f.dry_at - f.t < step) {
    step = std::max(f.dry_at - f.t, f.min_step);
    capped = true;
  }
  if (step > kContactSubStep && MayTouch(f, step)) {
    step = kContactSubStep;
    capped = true;
  }
  return step;
}

// The turn at a constant rate w0 (norm w0n) over tau, as a quaternion.
Quat SteadyTurn(const VECTOR3 &w0, double w0n, double tau) {
  const double half = 0.5 * w0n * tau;
  const double k_sin = -std::sin(half) / w0n;
  return Quat{std::cos(half), k_sin * w0.x, k_sin * w0.y, k_sin * w0.z};
}

// The Dormand-Prince stages of one sub-step from the flight's state, and
// the estimate of its error. The attitude the stages carry is the
// quaternion itself, or, for a fast turn, the quaternion relative to the
// steady turn at the starting rate (q = q0 * turn(tau) * r, r starting at
// 1), whose rate is
//   dr/dt = r * (0, -w/2) - (0, -w0/2) * r.
// Each stage sees the mass the propellant flow has left by its time; the
// last one always sees the air at the new state, which starts the next
// sub-step.
TriedStep TrySubStep(AdaptiveFlight &f, double step) {
  const StepConstants &c = f.c;
  Derivative *k = f.k;
  const State &s = f.s;
  const Quat q0 = s.att;
  const VECTOR3 w0 = s.omega;
  const double w0n = length(w0);
  const bool turning = w0n * step > kSpinFrameAngle;
  State base = s;
  if (turning) {
    base.att = Quat{};
    k[0].datt = Quat{0, 0, 0, 0};
  } else {
    k[0].datt = s.att * HalfRate(s.omega);
  }
  const AirLoads *held = AirBelowRounding(c, f.air0, s, step, c.mass) ? &f.air0 : nullptr;
  State stage;
  for (int i = 1; i < 7; ++i) {
    const AirLoads *held_i = i < 6 ? held : nullptr;
    AirLoads *air_i = i == 6 ? &f.air6 : nullptr;
    Derivative sum = NoRates();
    for (int j = 0; j < i; ++j)
      if (kA[i][j] != 0) AddScaled(sum, k[j], kA[i][j]);
    stage = Advance(base, sum, step);
    const double mass = c.mass - c.mass_flow * kC[i] * step;
    if (turning) {
      k[i] = Evaluate(c, stage, q0 * SteadyTurn(w0, w0n, kC[i] * step) * stage.att, mass, f.memo, held_i, air_i);
      const Quat a = stage.att * HalfRate(stage.omega);
      const Quat b = HalfRate(w0) * stage.att;
      k[i].datt = {a.w - b.w, a.x - b.x, a.y - b.y, a.z - b.z};
    } else {
      k[i] = Evaluate(c, stage, mass, f.memo, held_i, air_i);
    }
  }
  // The last stage was taken at the fifth-order solution itself.
  TriedStep tried{stage};
  if (turning) tried.next.att = q0 * SteadyTurn(w0, w0n, step) * stage.att;
  Derivative error = NoRates();
  for (int j = 0; j < 7; ++j)
    if (kE[j] != 0) AddScaled(error, k[j], kE[j]);
  tried.err = ErrorRatio(error, step, f.tol);
  return tried;
}

// After an accepted sub-step: the propellant it burned, the record, the
// ground, and the rates the next sub-step starts from.
enum class AfterStep { kFlyOn, kAtRest, kNoMass };
AfterStep AfterSubStep(AdaptiveFlight &f, double step, const VECTOR3 &mean_accel) {
  Vessel &v = f.v;
  bool changed = false;
  if (f.c.thrusting) {
    changed = BurnPropellant(f.world, v, step);
    f.c.mass = VesselMass(v);
  }
  Store(v, f.s);
  if (CheckGroundContact(f.world, v, f.start + f.t, mean_accel, f.reach)) {
    // The rest of the host step is spent at rest on the ground.
    CarryResting(f.world, v, f.dt - f.t);
    v.sub_step = f.h;
    v.sensed_accel_G = {0, 0, 0};
    return AfterStep::kAtRest;
  }
  if (changed) {
    // A tank ran dry: the thrust it fed has ended.
    PrepareStepConstants(f.world, v, f.c);
    if (!(f.c.mass > 0)) return AfterStep::kNoMass;
    f.dry_at = f.c.thrusting ? f.t + TimeToFirstDryTank(f.world, v, f.c.mass_flow) : INFINITY;
    f.k[0] = Evaluate(f.c, f.s, f.s.att, f.c.mass, f.memo, nullptr, &f.air0);
  } else {
    // The last stage's rates are those at the new state (the attitude rate
    // is set for the next sub-step's frame at its start).
    f.k[0] = f.k[6];
    f.air0 = f.air6;
  }
  return AfterStep::kFlyOn;
}

// Flies a vessel from its record over dt from simulation time `start`.
// Returns false when it could not (no mass, a non-finite state).
bool FlyAdaptive(World &world, Vessel &v, double dt, double start) {
  AdaptiveFlight f(world, v, dt, start);
  if (!StartAdaptive(f)) return false;
  while (f.t < dt) {
    bool capped = false;
    const double step = ChooseSubStep(f, capped);
    const TriedStep tried = TrySubStep(f, step);
    if (!Finite(tried.next) || !std::isfinite(tried.err)) {
      WarnNonFinite(world, v);
      return false;
    }
    const double err = tried.err;
    const double factor =
        err > 0 ? std::clamp(kSafety * std::pow(err, -0.2), kMinShrink, kMaxGrowth) : kMaxGrowth;
    // A step up to 1 % over the floor counts as at the floor: the host
    // step's last sliver is taken whole within that margin, so at h =
    // min_step a rejected sliver would come back unchanged and be rejected
    // for ever.
    if (err > 1 && step > 1.01 * f.min_step) {
      f.h = std::max(step * factor, f.min_step);
      continue;  // rejected: the same start, a shorter step
    }
    const VECTOR3 mean_accel = (tried.next.vel - f.s.vel) / step;
    f.s = tried.next;
    f.s.att = Normalised(f.s.att);
    f.t += step;
    // Never below the shortest sub-step: a step accepted there with a large
    // error would otherwise shrink the next one without end, and time would
    // stop advancing.
    f.h = std::max(capped ? std::max(f.h, step * factor) : step * factor, f.min_step);
    const AfterStep after = AfterSubStep(f, step, mean_accel);
    if (after != AfterStep::kFlyOn) return after == AfterStep::kAtRest;
  }
  v.sub_step = f.h;
  v.sensed_accel_G = f.k[0].dvel - Gravity(f.c, f.s.pos);
  return true;
}

// ---- loose parts: integrated every so often, carried on between

// How far the carried place of a loose part may stray from its integrated
// path before the next integration; the span between integrations follows
// from what the last one showed (the error of carrying grows with the cube
// of the span).
constexpr double kCoastPlaceError = 0.02;  // m
constexpr double kCoastSpeedError = 0.005;  // m/s
constexpr double kMaxCoastSpan = 60;      // s

// The state `tau` after the coast's start, on its starting acceleration,
// the change of acceleration the last span showed, and its starting rate.
void Carry(const Vessel::Coast &c, double tau, VECTOR3 &pos, VECTOR3 &vel, MATRIX3 &rot) {
  pos = c.pos + c.vel * tau + c.accel * (0.5 * tau * tau) + c.jerk * (tau * tau * tau / 6);
  vel = c.vel + c.accel * tau + c.jerk * (0.5 * tau * tau);
  const double wn = length(c.omega);
  Quat q{c.att[0], c.att[1], c.att[2], c.att[3]};
  if (wn > 0) {
    const double half = 0.5 * wn * tau;
    const double k = -std::sin(half) / wn;
    q = q * Quat{std::cos(half), k * c.omega.x, k * c.omega.y, k * c.omega.z};
  }
  rot = ToMatrix(Normalised(q));
}

void StartCoast(const World &world, Vessel &v, double flown) {
  Vessel::Coast &c = v.coast;
  const VECTOR3 before = c.accel;
  c.pos = v.pos_G;
  c.vel = v.vel_G;
  c.omega = v.omega_V;
  const Quat q = FromMatrix(v.rot_VG);
  c.att[0] = q.w, c.att[1] = q.x, c.att[2] = q.y, c.att[3] = q.z;
  const VECTOR3 r = v.pos_G - world.planet().pos;
  c.accel = v.sensed_accel_G + r * (-world.planet().gm / (dotp(r, r) * length(r)));
  c.jerk = flown > 0 ? (c.accel - before) / flown : VECTOR3{0, 0, 0};
  c.since = 0;
  c.shown_pos = v.pos_G, c.shown_vel = v.vel_G, c.shown_rot = v.rot_VG, c.shown_omega = v.omega_V;
  c.active = true;
}

void FlyLoosePart(World &world, Vessel &v, double dt) {
  Vessel::Coast &c = v.coast;
  const bool untouched = c.active && SameVector(v.pos_G, c.shown_pos) && SameVector(v.vel_G, c.shown_vel) &&
                         SameMatrix(v.rot_VG, c.shown_rot) && SameVector(v.omega_V, c.shown_omega);
  if (!untouched) {
    // A part seen for the first time (or moved by someone else) is flown
    // one host step first, which gives the acceleration to carry it on.
    if (FlyAdaptive(world, v, dt, world.sim_time()) && !v.landed) {
      c.span = std::max(dt, v.sub_step);
      StartCoast(world, v, 0);
    } else {
      c.active = false;
    }
    return;
  }
  c.since += dt;
  VECTOR3 pos, vel;
  MATRIX3 rot;
  Carry(c, c.since, pos, vel, rot);
  // Integrate now when the span is over or the ground may be near by the
  // next step (the integration itself finds the touchdown).
  const Planet &planet = world.planet();
  const VECTOR3 r = pos - planet.pos;
  const double rr = length(r);
  const double descent = std::max(0.0, -dotp(vel - world.AtmosphereVelocity(pos), r / rr));
  const double ahead = c.span + 2 * dt;
  const double clearance = rr - planet.radius - TouchdownReach(v);
  const bool near_ground = clearance <= descent * ahead + length(c.accel) * ahead * ahead + kContactMargin;
  if (c.since < c.span && !near_ground) {
    v.pos_G = pos, v.vel_G = vel, v.rot_VG = rot, v.omega_V = c.omega;
    c.shown_pos = v.pos_G, c.shown_vel = v.vel_G, c.shown_rot = v.rot_VG, c.shown_omega = v.omega_V;
    return;
  }
  const double flown = c.since;
  Quat q{c.att[0], c.att[1], c.att[2], c.att[3]};
  v.pos_G = c.pos, v.vel_G = c.vel, v.rot_VG = ToMatrix(Normalised(q)), v.omega_V = c.omega;
  if (!FlyAdaptive(world, v, flown, world.sim_time() + dt - flown) || v.landed) {
    c.active = false;
    return;
  }
  // Carrying errs by about the fourth power of the span in place and the
  // third in velocity.
  const double off = length(v.pos_G - pos) / kCoastPlaceError;
  const double off_vel = length(v.vel_G - vel) / kCoastSpeedError;
  const double grow = std::min(off > 0 ? std::pow(off, -0.25) : 2.0, off_vel > 0 ? std::cbrt(1 / off_vel) : 2.0);
  c.span = std::min(kMaxCoastSpan, flown * std::clamp(0.9 * grow, 0.5, 2.0));
  StartCoast(world, v, flown);
}

}  // namespace

void AdvancePhysics(World &world, double dt) {
  if (!(dt > 0) || !std::isfinite(dt)) return;
  const double fixed = world.fixed_sub_step();
  const bool reference = fixed > 0 && std::isfinite(fixed);
  // Every vessel at rest turns with the planet by the same rotation.
  bool have_turn = false;
  MATRIX3 turn{1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (const auto &vp : world.vessels()) {
    Vessel &v = *vp;
    if (v.parent_point != nullptr) {  // carried by its parent
      v.sensed_accel_G = {0, 0, 0};
      continue;
    }
    if (v.landed) {
      if (!LiftsOff(world, v)) {
        if (world.planet().rotation_period == 0) continue;
        if (!have_turn) {
          turn = PlanetTurn(world, dt);
          have_turn = true;
        }
        CarryResting(world, v, turn);
        v.sensed_accel_G = {0, 0, 0};
        continue;
      }
      v.landed = false;
      v.sub_step = 0;
    }
    if (reference) {
      v.coast.active = false;
      FlyFixed(world, v, dt, fixed);
    } else if (IsLoosePart(v)) {
      FlyLoosePart(world, v, dt);
    } else {
      v.coast.active = false;
      FlyAdaptive(world, v, dt, world.sim_time());
    }
  }
}

void World::set_time_acceleration(double w) {
  char text[160];
  if (!std::isfinite(w) || w <= 0) {
    std::snprintf(text, sizeof text, "time acceleration %g refused; it stays at %g", w, warp_);
    Warn(text);
    return;
  }
  const double held = std::clamp(w, kMinTimeAcceleration, kMaxTimeAcceleration);
  if (held != w) {
    std::snprintf(text, sizeof text, "time acceleration %g is outside %g..%g: held at %g", w,
                  kMinTimeAcceleration, kMaxTimeAcceleration, held);
    Warn(text);
  }
  warp_ = held;
}

void World::set_fixed_sub_step(double h) {
  if (!std::isfinite(h) || h < 0) {
    char text[120];
    std::snprintf(text, sizeof text, "fixed sub-step of %g s refused", h);
    Warn(text);
    return;
  }
  options_.fixed_sub_step = h;
}

}  // namespace sim
