/*
 * Reduces the results of many runs to percentiles, landing ellipses and the share of points inside
 * them. EastNorthOf turns latitudes and longitudes into the flat east/north metres that the
 * ellipse functions work in. Both ellipse fits gather second moments and pass them to Axes for
 * their shape; one measures about the mean, the other about the origin. ScaledDistance2 then
 * decides what lies inside, both for counting and for sizing the containment ellipse. Too little
 * data gives NaN or an ellipse with valid unset, so callers must check before using a figure.
 */
#include "tools/campaign/statistics.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "sim/units.h"

namespace campaign {

// Taken by value, so sorting leaves the caller's order alone. The values must hold no NaN, which
// std::sort cannot order.
double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
  std::sort(values.begin(), values.end());
  // For 10, 20, 30, 40 and p = 50, h is 1.5, so the result lies halfway between 20 and 30: 25.
  const double h = (static_cast<double>(values.size()) - 1) * std::clamp(p, 0.0, 100.0) / 100.0;
  const size_t lo = static_cast<size_t>(std::floor(h));
  // At p = 100, or with a single value, there is no upper neighbour to interpolate towards.
  if (lo + 1 >= values.size()) return values.back();
  return values[lo] + (h - static_cast<double>(lo)) * (values[lo + 1] - values[lo]);
}

namespace {

// Principal axes of the symmetric 2x2 matrix [see sen; sen snn]: the
// eigenvalues (l1 >= l2) and the major axis as an azimuth, clockwise from
// north, 0..180.
void Axes(double see, double snn, double sen, double &l1, double &l2, double &azimuth_deg) {
  const double mid = (see + snn) / 2;
  const double rad = std::hypot((see - snn) / 2, sen);
  l1 = mid + rad;
  // For points on one line, rounding can push the smaller eigenvalue just below zero, and its
  // square root would be NaN.
  l2 = std::max(0.0, mid - rad);
  const double theta = 0.5 * std::atan2(2 * sen, see - snn);  // from east, counter-clockwise
  // An axis has no direction, so 180 folds to 0. With see = 4, snn = 1, sen = 0, theta is 0 and
  // the azimuth 90, due east.
  azimuth_deg = std::fmod(90.0 - theta * 180.0 / sim::kPi, 180.0);
  if (azimuth_deg < 0) azimuth_deg += 180.0;
}

// (u / a)^2 + (v / b)^2 of the point in the ellipse's own axes: 1 on its edge.
double ScaledDistance2(const Ellipse &e, const Point2 &p) {
  const double az = e.azimuth_deg * sim::kPi / 180;
  const double de = p.east - e.center_east, dn = p.north - e.center_north;
  // The major axis points along (sin az, cos az) in east and north; u is the offset along it and v
  // the offset across it. Both semi-axes must be above zero for the division below.
  const double u = de * std::sin(az) + dn * std::cos(az), v = de * std::cos(az) - dn * std::sin(az);
  return (u * u) / (e.semi_major * e.semi_major) + (v * v) / (e.semi_minor * e.semi_minor);
}

}  // namespace

Ellipse Ellipse99(const std::vector<Point2> &points) {
  Ellipse e;
  const size_t n = points.size();
  // Also keeps n - 1 below from being zero.
  if (n < 2) return e;
  double me = 0, mn = 0;
  for (const Point2 &p : points) {
    me += p.east;
    mn += p.north;
  }
  me /= static_cast<double>(n);
  mn /= static_cast<double>(n);
  double see = 0, snn = 0, sen = 0;
  for (const Point2 &p : points) {
    const double de = p.east - me, dn = p.north - mn;
    see += de * de;
    snn += dn * dn;
    sen += de * dn;
  }
  const double k = 1.0 / static_cast<double>(n - 1);
  see *= k;
  snn *= k;
  sen *= k;
  double l1 = 0, l2 = 0, az = 0;
  Axes(see, snn, sen, l1, l2, az);
  e.valid = true;
  e.center_east = me;
  e.center_north = mn;
  e.semi_major = kChi2Scale99 * std::sqrt(l1);
  // Zero for points on one line: the ellipse is still valid, but FractionInside answers NaN for
  // it.
  e.semi_minor = kChi2Scale99 * std::sqrt(l2);
  e.azimuth_deg = az;
  return e;
}


double FractionInside(const Ellipse &e, const std::vector<Point2> &points) {
  if (!e.valid || points.empty() || !(e.semi_minor > 0)) return std::numeric_limits<double>::quiet_NaN();
  size_t inside = 0;
  // The small tolerance keeps points on the edge inside despite rounding.
  for (const Point2 &p : points) inside += ScaledDistance2(e, p) <= 1 + 1e-12;
  return static_cast<double>(inside) / static_cast<double>(points.size());
}

Ellipse ContainmentEllipse99(const std::vector<Point2> &points) {
  Ellipse e;
  const size_t n = points.size();
  if (n < 2) return e;
  // The points that must be inside: the ceil(0.99 n) nearest the target.
  const size_t rank = std::min(n, static_cast<size_t>(std::ceil(0.99 * static_cast<double>(n))));
  std::vector<double> r;
  for (const Point2 &p : points) r.push_back(std::hypot(p.east, p.north));
  std::nth_element(r.begin(), r.begin() + static_cast<long>(rank - 1), r.end());
  const double reach = r[rank - 1];
  double see = 0, snn = 0, sen = 0;
  size_t used = 0;
  for (const Point2 &p : points) {
    // Points tied at the reach all count, so used can exceed rank.
    if (std::hypot(p.east, p.north) > reach) continue;
    see += p.east * p.east;
    snn += p.north * p.north;
    sen += p.east * p.north;
    ++used;
  }
  const double k = 1.0 / static_cast<double>(std::max<size_t>(used, 1));
  constexpr double kFloor = 1e-6;  // m^2
  double l1 = 0, l2 = 0;
  // Adding the same floor to both diagonal terms raises both eigenvalues equally and does not turn
  // the axes.
  Axes(see * k + kFloor, snn * k + kFloor, sen * k, l1, l2, e.azimuth_deg);
  e.valid = true;
  e.semi_major = std::sqrt(std::max(l1, kFloor));
  e.semi_minor = std::sqrt(std::max(l2, kFloor));
  // Scaled to the ceil(0.99 n)-th smallest scaled distance: at least 99 %
  // of the points inside, and the ellipse no larger than that needs.
  std::vector<double> d2;
  for (const Point2 &p : points) d2.push_back(ScaledDistance2(e, p));
  std::sort(d2.begin(), d2.end());
  // The distances are squared, hence the root: a value of 4 doubles both axes. The lower bound
  // keeps them above zero when the points all sit on the target.
  const double scale = std::sqrt(std::max(d2[rank - 1], 1e-18));
  e.semi_major *= scale;
  e.semi_minor *= scale;
  return e;
}

Point2 EastNorthOf(double lat_deg, double lon_deg, double lat0_deg, double lon0_deg, double radius) {
  constexpr double kRad = sim::kRadPerDeg;
  const double lat = lat_deg * kRad, lon = lon_deg * kRad, lat0 = lat0_deg * kRad, lon0 = lon0_deg * kRad;
  const double s1 = std::sin((lat - lat0) / 2), s2 = std::sin((lon - lon0) / 2);
  const double a = s1 * s1 + std::cos(lat0) * std::cos(lat) * s2 * s2;
  // Rounding can lift the root just above 1 for opposite points, where asin would return NaN.
  const double dist = 2 * radius * std::asin(std::min(1.0, std::sqrt(a)));
  const double dlon = lon - lon0;
  const double bearing =
      std::atan2(std::sin(dlon) * std::cos(lat),
                 std::cos(lat0) * std::sin(lat) - std::sin(lat0) * std::cos(lat) * std::cos(dlon));
  // The bearing runs clockwise from north, so east takes the sine.
  return {dist * std::sin(bearing), dist * std::cos(bearing)};
}

}  // namespace campaign
