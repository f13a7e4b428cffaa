// Counter-based random numbers for the world's drawn conditions (the
// density waves, the turbulence, the navigation errors) and the campaign's
// dispersions. A number is a pure function of (seed, stream, counter): no
// state passes from one draw to the next, so a world draws the same profiles
// whatever else asked for numbers first, and a campaign run draws the same
// values on any worker.
#pragma once

#include <cmath>
#include <cstdint>

#include "sim/units.h"

namespace sim {

// SplitMix64's finaliser: a bijection on 64-bit words whose output bits each
// depend on every input bit.
constexpr uint64_t Mix64(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// The word for (seed, stream, counter), each folded in after a full mixing
// round of what came before, so neighbouring streams or counters give
// unrelated words.
constexpr uint64_t RandomWord(uint64_t seed, uint64_t stream, uint64_t counter) {
  uint64_t h = Mix64(seed + 0x9e3779b97f4a7c15ULL);
  h = Mix64(h ^ (stream * 0xd1b54a32d192ed03ULL + 0x8cb92ba72f3d8dd7ULL));
  return Mix64(h ^ counter);
}

// Uniform in [0, 1): the top 53 bits, exactly representable.
inline double UnitInterval(uint64_t word) { return static_cast<double>(word >> 11) * 0x1.0p-53; }

// A standard normal value from two words (Box-Muller; 1 - u keeps the
// logarithm's argument in (0, 1]).
inline double StandardNormal(uint64_t w1, uint64_t w2) {
  const double u1 = 1.0 - UnitInterval(w1);
  const double u2 = UnitInterval(w2);
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(kTwoPi * u2);
}

// The i-th standard normal value of a stream (words 2i and 2i + 1).
inline double NormalDraw(uint64_t seed, uint64_t stream, uint64_t i) {
  return StandardNormal(RandomWord(seed, stream, 2 * i), RandomWord(seed, stream, 2 * i + 1));
}

}  // namespace sim
