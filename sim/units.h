// The host's one value of pi and the factors between degrees and radians,
// named by their units; the host, the tools and their tests take them from
// here. (The vessel module keeps its own, as it depends on nothing of ours.)
#pragma once

namespace sim {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;
constexpr double kRadPerDeg = kPi / 180.0;
constexpr double kDegPerRad = 180.0 / kPi;

}  // namespace sim
