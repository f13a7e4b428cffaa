// The host's one value of pi and the factors between degrees and radians,
// named by their units, for the host and the tools. (The vessel module keeps
// its own in module/units.h: it depends on nothing but the host interface.)
#pragma once

namespace sim {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;
constexpr double kRadPerDeg = kPi / 180.0;
constexpr double kDegPerRad = 180.0 / kPi;

}  // namespace sim
