// Angles and limits for every part of the capsule module: the one value of
// pi, the factors between degrees and radians named by their units, and the
// one rule for holding a value inside its range.
#pragma once

#include <cmath>

namespace ostrel1 {

const double kPi = 3.14159265358979323846;
const double kTwoPi = 2.0 * kPi;
const double kRadPerDeg = kPi / 180.0;
const double kDegPerRad = 180.0 / kPi;

// v held to lo..hi. A NaN has no side, so it becomes the value of lo..hi
// nearest to 0 (0 itself when the range holds it): a NaN from a host query
// never reaches a thruster level, a drag element or the glow.
inline double Limit(double v, double lo, double hi) {
  if (std::isnan(v)) v = 0.0;
  return v < lo ? lo : (v > hi ? hi : v);
}

}  // namespace ostrel1
