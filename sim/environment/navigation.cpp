// The navigation and sensor layer: what a vessel's state queries read when
// the world asks for navigation error. The physics, and everything the
// tools record, keep the truth; only the queries a module flies on go
// through here.
//
// The error model, per vessel, in global axes:
// - at the start, position and velocity errors of the given standard
//   deviations per axis;
// - inertial propagation: an accelerometer bias b, constant in the vessel
//   frame, integrated exactly over each step for the attitude at its end,
//   e_v' = R b, e_p' = e_v (so a vessel that holds its attitude has
//   e_p = e_p0 + e_v0 t + R b t^2 / 2);
// - a radar altimeter below its height: the altitude read is h (1 + e) and
//   the vertical part of the position error is e h;
// - a terrain-relative fix on first passing its height: the horizontal
//   position error becomes a fresh draw, the rest goes on from there;
// - a velocimeter below its height: the velocity error is held at one draw.
// Left out: a navigation filter's blending (each sensor replaces what it
// measures), gravity-model feedback of the position error (Schuler and the
// vertical channel: over an entry's minutes it is small beside the bias),
// gyro drift, sensor noise from sample to sample.
#include <cmath>

#include "sim/environment/random.h"
#include "sim/world/world.h"

namespace sim {
namespace {

constexpr double kMicroG = 9.80665e-6;  // m/s^2: accelerometers are rated in standard g

// Counters of a vessel's stream, one per drawn component.
enum : uint64_t {
  kPosition = 0,      // 0..2
  kVelocity = 3,      // 3..5
  kBias = 6,          // 6..8
  kAltimeter = 9,     // 9
  kFix = 10,          // 10..11
  kVelocimeter = 12,  // 12..14
};

// A vessel's stream: from its name, so that a vessel draws the same errors
// whatever other vessels the world holds or in what order they were made.
uint64_t StreamOf(const std::string &name) {
  uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a
  for (unsigned char c : name) h = (h ^ c) * 0x100000001b3ULL;
  return Mix64(h ^ 0x6e61766967617465ULL);
}

VECTOR3 NormalVector(uint64_t seed, uint64_t stream, uint64_t first, double sigma) {
  return {sigma * NormalDraw(seed, stream, first), sigma * NormalDraw(seed, stream, first + 1),
          sigma * NormalDraw(seed, stream, first + 2)};
}

bool SameNavigation(const Environment &a, const Environment &b) {
  return a.navigation == b.navigation && a.seed == b.seed && a.scaled_class == b.scaled_class &&
         a.nav_position_sigma_m == b.nav_position_sigma_m && a.nav_velocity_sigma_mps == b.nav_velocity_sigma_mps &&
         a.nav_accel_bias_ug == b.nav_accel_bias_ug && a.radar_altitude_m == b.radar_altitude_m &&
         a.radar_altitude_sigma == b.radar_altitude_sigma && a.nav_fix_altitude_m == b.nav_fix_altitude_m &&
         a.nav_fix_sigma_m == b.nav_fix_sigma_m && a.velocimeter_altitude_m == b.velocimeter_altitude_m &&
         a.velocimeter_sigma_mps == b.velocimeter_sigma_mps;
}

}  // namespace

World::NavigationRecord *World::NavigationOf(const Vessel &v) const {
  const Environment &e = environment_;
  if (!e.navigation || !e.Scales(v.class_name)) return nullptr;
  const auto it = navigation_.find(&v);
  if (it != navigation_.end() && SameNavigation(it->second.drawn_for, e)) return &it->second;
  NavigationRecord &r = navigation_[&v];
  r.drawn_for = e;
  const uint64_t stream = StreamOf(v.name);
  NavigationError &n = r.error;
  n = NavigationError{};
  n.pos = NormalVector(e.seed, stream, kPosition, e.nav_position_sigma_m);
  n.vel = NormalVector(e.seed, stream, kVelocity, e.nav_velocity_sigma_mps);
  n.bias = NormalVector(e.seed, stream, kBias, e.nav_accel_bias_ug * kMicroG);
  n.altimeter = e.radar_altitude_sigma * NormalDraw(e.seed, stream, kAltimeter);
  n.time = sim_time_;
  return &r;
}

const NavigationError *World::Navigation(const Vessel &v) const {
  const NavigationRecord *r = NavigationOf(v);
  return r != nullptr ? &r->error : nullptr;
}

VECTOR3 World::NavigatedPosition(const Vessel &v) const {
  const NavigationRecord *r = NavigationOf(v);
  return r != nullptr ? v.pos_G + r->error.pos : v.pos_G;
}

VECTOR3 World::NavigatedVelocity(const Vessel &v) const {
  const NavigationRecord *r = NavigationOf(v);
  return r != nullptr ? v.vel_G + r->error.vel : v.vel_G;
}

double World::NavigatedAltitude(const Vessel &v) const {
  const double radius = planet_.radius;
  const double truth = length(v.pos_G - planet_.pos) - radius;
  const NavigationRecord *r = NavigationOf(v);
  if (r == nullptr) return truth;
  const Environment &e = environment_;
  if (e.radar_altitude_m > 0 && truth <= e.radar_altitude_m) return truth * (1.0 + r->error.altimeter);
  return length(v.pos_G + r->error.pos - planet_.pos) - radius;
}

void World::AdvanceNavigation(double dt) {
  const Environment &e = environment_;
  if (!e.navigation) return;
  for (const auto &vp : vessels_) {
    const Vessel &v = *vp;
    NavigationRecord *r = NavigationOf(v);
    if (r == nullptr) continue;
    NavigationError &n = r->error;
    const VECTOR3 a = mul(v.rot_VG, n.bias);
    n.pos += n.vel * dt + a * (0.5 * dt * dt);
    n.vel += a * dt;
    n.time += dt;

    // The sensors see the true vessel where it now is; their errors are
    // laid out in its horizon frame (rows east, up, north).
    const double h = length(v.pos_G - planet_.pos) - planet_.radius;
    const MATRIX3 frame = HorizonFrame(v.pos_G);
    const uint64_t stream = StreamOf(v.name);
    const bool fix = e.nav_fix_altitude_m > 0 && !n.fixed && h <= e.nav_fix_altitude_m;
    const bool altimeter = e.radar_altitude_m > 0 && h <= e.radar_altitude_m;
    if (fix || altimeter) {
      VECTOR3 local = mul(frame, n.pos);
      if (fix) {
        n.fixed = true;
        local.x = e.nav_fix_sigma_m * NormalDraw(e.seed, stream, kFix);
        local.z = e.nav_fix_sigma_m * NormalDraw(e.seed, stream, kFix + 1);
      }
      if (altimeter) local.y = n.altimeter * h;
      n.pos = tmul(frame, local);
    }
    if (e.velocimeter_altitude_m > 0 && h <= e.velocimeter_altitude_m) {
      if (!n.velocimeter) {
        n.velocimeter = true;
        n.velocimeter_error = NormalVector(e.seed, stream, kVelocimeter, e.velocimeter_sigma_mps);
      }
      n.vel = n.velocimeter_error;
    }
  }
  // Records of vessels gone are dropped with them (World::EraseRecord).
}

}  // namespace sim
