/*
 * Reduces the results of many runs to summary figures: percentiles, a 99 % scatter ellipse and
 * flat map offsets from an origin. The functions keep no state between calls; EastNorthOf yields
 * the Point2 values that Ellipse99 takes.
 */
#include "tools/campaign/statistics.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "sim/units.h"

namespace campaign {

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
  std::sort(values.begin(), values.end());
  // With four values and p = 50, h is 1.5, so the result lies halfway between the second and
  // third. A p outside 0..100 is clamped.
  const double h = (static_cast<double>(values.size()) - 1) * std::clamp(p, 0.0, 100.0) / 100.0;
  const size_t lo = static_cast<size_t>(std::floor(h));
  // The top rank, or a single value, has no upper neighbour to interpolate with.
  if (lo + 1 >= values.size()) return values.back();
  return values[lo] + (h - static_cast<double>(lo)) * (values[lo + 1] - values[lo]);
}

Ellipse Ellipse99(const std::vector<Point2> &points) {
  Ellipse e;
  const size_t n = points.size();
  // The n - 1 divisor below needs two points; with fewer, the ellipse goes back with valid still
  // false.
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
  // Eigenvalues of the symmetric 2x2 covariance, in closed form.
  const double mid = (see + snn) / 2;
  const double half_diff = (see - snn) / 2;
  const double rad = std::hypot(half_diff, sen);
  // Rounding can push the smaller eigenvalue just below zero when the points lie on a line, and
  // its square root would then be NaN.
  const double l1 = mid + rad, l2 = std::max(0.0, mid - rad);
  // Major axis angle from east, counter-clockwise; as an azimuth, clockwise
  // from north.
  const double theta = 0.5 * std::atan2(2 * sen, see - snn);
  double az = 90.0 - theta * 180.0 / sim::kPi;
  // An axis has no direction, so 180 folds to 0. Scatter along east has theta 0 and azimuth 90.
  az = std::fmod(az, 180.0);
  if (az < 0) az += 180.0;
  e.valid = true;
  e.center_east = me;
  e.center_north = mn;
  e.semi_major = kChi2Scale99 * std::sqrt(l1);
  e.semi_minor = kChi2Scale99 * std::sqrt(l2);
  e.azimuth_deg = az;
  return e;
}

Point2 EastNorthOf(double lat_deg, double lon_deg, double lat0_deg, double lon0_deg, double radius) {
  constexpr double kRad = sim::kRadPerDeg;
  const double lat = lat_deg * kRad, lon = lon_deg * kRad, lat0 = lat0_deg * kRad, lon0 = lon0_deg * kRad;
  // Haversine form, which stays accurate for points close together; a longitude difference across
  // the 180 degree meridian needs no special case.
  const double s1 = std::sin((lat - lat0) / 2), s2 = std::sin((lon - lon0) / 2);
  const double a = s1 * s1 + std::cos(lat0) * std::cos(lat) * s2 * s2;
  // Rounding may lift the root above 1 near the antipode, where asin would return NaN.
  const double dist = 2 * radius * std::asin(std::min(1.0, std::sqrt(a)));
  const double dlon = lon - lon0;
  const double bearing =
      std::atan2(std::sin(dlon) * std::cos(lat),
                 std::cos(lat0) * std::sin(lat) - std::sin(lat0) * std::cos(lat) * std::cos(dlon));
  // The bearing runs clockwise from north, so its sine gives east and its cosine north.
  return {dist * std::sin(bearing), dist * std::cos(bearing)};
}

}  // namespace campaign
