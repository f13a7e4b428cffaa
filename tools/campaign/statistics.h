// The figures a campaign reports over its runs.
#pragma once

#include <vector>

namespace campaign {

// The p-th percentile (0..100) by linear interpolation between order
// statistics: rank h = (n - 1) p / 100 in the sorted values, and the value
// a fraction of the way between the neighbours of h. `values` need not be
// sorted. Empty input: NaN.
double Percentile(std::vector<double> values, double p);

struct Point2 {
  double east, north;  // m
};

// The 99 % ellipse of a cloud of points from their mean and sample
// covariance: semi-axes are the covariance's principal standard deviations
// scaled by sqrt(chi-square, 2 dof, 0.99) = sqrt(-2 ln 0.01).
struct Ellipse {
  bool valid = false;  // at least two points
  double center_east = 0, center_north = 0;
  double semi_major = 0, semi_minor = 0;  // m
  double azimuth_deg = 0;                 // major axis, clockwise from north, 0..180
};
constexpr double kChi2Scale99 = 3.0348542587702925;  // sqrt(-2 ln 0.01)
Ellipse Ellipse99(const std::vector<Point2> &points);

// The fraction of the points inside the ellipse (its edge counted inside);
// NaN for an invalid ellipse or no points.
double FractionInside(const Ellipse &e, const std::vector<Point2> &points);

// An ellipse that needs no shape assumed for the cloud: centred on the
// target (the origin), shaped by the touchdowns' second moments about it
// taken over the ceil(0.99 n) nearest it (so the farthest 1 % do not
// stretch it), and scaled until it holds 99 % of all
// points (the ceil(0.99 n)-th smallest of their scaled distances). A cloud
// of one line still gives an ellipse: its moments get a floor of 1 mm^2.
Ellipse ContainmentEllipse99(const std::vector<Point2> &points);

// East and north (m) of a point on the mean surface seen from the origin
// point, as an azimuthal equidistant map: the distance along the surface
// and the bearing are kept, so the distance from the origin is the miss
// distance. Angles in degrees.
Point2 EastNorthOf(double lat_deg, double lon_deg, double origin_lat_deg, double origin_lon_deg,
                   double radius);

}  // namespace campaign
