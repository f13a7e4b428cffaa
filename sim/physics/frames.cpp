// The planet's frames: its rotation in the global frame, surface points,
// latitude/longitude/altitude, the local horizon frame and the co-rotating
// atmosphere; and the Euler angles of a vessel status.
//
// Planet-fixed axes: x to latitude 0 longitude 0, y to the north pole, z to
// latitude 0 longitude 90 E. The planet turns about global +y; a positive
// angle carries the surface east (planet-fixed x towards z). Both frames and
// the local horizon frame (x east, y up, z north) are left-handed in the
// same sense as the vessel frame: every rotation matrix between them has
// determinant +1.
#include <cmath>

#include "sim/physics/matrix.h"
#include "sim/units.h"
#include "sim/world/world.h"

namespace sim {

namespace {

// Columns are the planet-fixed axes in global coordinates; x turns towards z.
MATRIX3 RotationAboutY(double a) {
  const double c = std::cos(a), s = std::sin(a);
  return MATRIX3{c, 0, -s, 0, 1, 0, s, 0, c};
}

}  // namespace

double World::PlanetRotationAngle() const { return PlanetRotationAngleAt(sim_time_); }

double World::PlanetRotationAngleAt(double t) const {
  return planet_.rotation_offset + kTwoPi * t / planet_.rotation_period;
}

MATRIX3 World::PlanetRotation() const { return RotationAboutY(PlanetRotationAngle()); }

VECTOR3 World::SurfacePoint(double lat, double lon, double height) const {
  const double r = planet_.radius + height;
  const VECTOR3 fixed{r * std::cos(lat) * std::cos(lon), r * std::sin(lat),
                      r * std::cos(lat) * std::sin(lon)};
  return planet_.pos + mul(PlanetRotation(), fixed);
}

void World::GlobalToEquatorial(const VECTOR3 &gpos, double &lat, double &lon, double &alt) const {
  GlobalToEquatorialAt(gpos, sim_time_, lat, lon, alt);
}

namespace {
bool Same(const VECTOR3 &a, const VECTOR3 &b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
}  // namespace

void World::GlobalToEquatorialAt(const VECTOR3 &gpos, double t, double &lat, double &lon, double &alt) const {
  const double angle = PlanetRotationAngleAt(t);
  PlaceMemo &m = place_memo_;
  if (m.valid && m.angle == angle && m.radius == planet_.radius && Same(m.gpos, gpos) &&
      Same(m.planet_pos, planet_.pos)) {
    lat = m.lat, lon = m.lon, alt = m.alt;
    return;
  }
  const VECTOR3 fixed = tmul(RotationAboutY(angle), gpos - planet_.pos);
  const double r = length(fixed);
  alt = r - planet_.radius;
  if (r <= 0) {
    lat = lon = 0;
  } else {
    lat = std::asin(std::fmax(-1.0, std::fmin(1.0, fixed.y / r)));
    lon = std::atan2(fixed.z, fixed.x);
  }
  m = PlaceMemo{true, gpos, planet_.pos, angle, planet_.radius, lat, lon, alt};
}

MATRIX3 World::HorizonFrame(const VECTOR3 &gpos) const {
  const double angle = PlanetRotationAngle();
  FrameMemo &m = frame_memo_;
  if (m.valid && m.angle == angle && Same(m.gpos, gpos) && Same(m.planet_pos, planet_.pos)) return m.frame;
  m.gpos = gpos, m.planet_pos = planet_.pos, m.angle = angle, m.valid = true;
  // Off the axis the frame follows from the place itself, without a
  // trigonometric call (a step asks for it once for every vessel): up along
  // it, east the way the surface turns there (a turn about the axis leaves
  // that construction as it is), north completing the frame.
  const VECTOR3 r = gpos - planet_.pos;
  const double rr = length(r);
  const double rxz = std::sqrt(r.x * r.x + r.z * r.z);
  if (rxz > 0 && std::isfinite(rr)) {
    const VECTOR3 east{-r.z / rxz, 0, r.x / rxz};
    const VECTOR3 up = r / rr;
    const VECTOR3 north = crossp(east, up);
    m.frame = MATRIX3{east.x, east.y, east.z, up.x, up.y, up.z, north.x, north.y, north.z};
    return m.frame;
  }
  // On the axis: east is taken at longitude 0.
  double lat, lon, alt;
  GlobalToEquatorial(gpos, lat, lon, alt);
  const double cl = std::cos(lat), sl = std::sin(lat), co = std::cos(lon), so = std::sin(lon);
  const MATRIX3 p = RotationAboutY(angle);
  const VECTOR3 east = mul(p, VECTOR3{-so, 0, co});
  const VECTOR3 up = mul(p, VECTOR3{cl * co, sl, cl * so});
  const VECTOR3 north = mul(p, VECTOR3{-sl * co, cl, -sl * so});
  m.frame = MATRIX3{east.x, east.y, east.z, up.x, up.y, up.z, north.x, north.y, north.z};
  return m.frame;
}

VECTOR3 World::AtmosphereVelocity(const VECTOR3 &gpos) const {
  const double w = kTwoPi / planet_.rotation_period;
  const VECTOR3 r = gpos - planet_.pos;
  // d/dt of the rotation above: x' = -w z, z' = w x.
  return VECTOR3{-w * r.z, 0, w * r.x};
}

MATRIX3 RotationFromEuler(const VECTOR3 &a) {
  const double ca = std::cos(a.x), sa = std::sin(a.x);
  const double cb = std::cos(a.y), sb = std::sin(a.y);
  const double cg = std::cos(a.z), sg = std::sin(a.z);
  const MATRIX3 rx{1, 0, 0, 0, ca, sa, 0, -sa, ca};
  const MATRIX3 ry{cb, 0, -sb, 0, 1, 0, sb, 0, cb};
  const MATRIX3 rz{cg, sg, 0, -sg, cg, 0, 0, 0, 1};
  return MatMul(rx, MatMul(ry, rz));
}

VECTOR3 EulerFromRotation(const MATRIX3 &r) {
  // m13 = -sin(b); m23 = sin(a) cos(b), m33 = cos(a) cos(b); m12 = cos(b) sin(g), m11 = cos(b) cos(g).
  const double sb = std::fmax(-1.0, std::fmin(1.0, -r.m13));
  const double b = std::asin(sb);
  if (std::fabs(sb) > 1.0 - 1e-12) {
    // Gimbal lock: only a +/- g is defined; put it all into g with a = 0,
    // where row 2 reduces to (-sin g, cos g, 0).
    return VECTOR3{0, b, std::atan2(-r.m21, r.m22)};
  }
  return VECTOR3{std::atan2(r.m23, r.m33), b, std::atan2(r.m12, r.m11)};
}

}  // namespace sim
