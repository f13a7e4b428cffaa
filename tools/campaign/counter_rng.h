// The campaign's random numbers. A run's draws are a pure function of the
// campaign seed, the run index, the parameter and a draw counter: no state
// is carried from one number to the next, so a run draws the same values
// whichever worker flies it, in whatever order, on however many cores or
// cluster nodes, and one run can be flown again alone.
#pragma once

#include <cmath>
#include <cstdint>

#include "sim/units.h"

namespace campaign {

// SplitMix64's finaliser: a bijection on 64-bit words whose output bits each
// depend on every input bit.
constexpr uint64_t Mix64(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// The word for (seed, run, stream, counter). Each argument goes through a
// full mixing round before the next is folded in, so neighbouring runs or
// counters give unrelated words. `stream` is fixed per parameter, so adding
// a parameter to a dispersion set leaves every other parameter's draws as
// they were.
constexpr uint64_t CounterWord(uint64_t seed, uint64_t run, uint32_t stream, uint32_t counter) {
  uint64_t h = Mix64(seed + 0x9e3779b97f4a7c15ULL);
  h = Mix64(h ^ (run * 0xd1b54a32d192ed03ULL + 0x8cb92ba72f3d8dd7ULL));
  h = Mix64(h ^ ((static_cast<uint64_t>(stream) << 32) | counter));
  return h;
}

// Uniform in [0, 1): the top 53 bits, exactly representable.
inline double UnitInterval(uint64_t word) { return static_cast<double>(word >> 11) * 0x1.0p-53; }

// A standard normal value from two words (Box-Muller; 1 - u keeps the
// logarithm's argument in (0, 1]).
inline double StandardNormal(uint64_t w1, uint64_t w2) {
  const double u1 = 1.0 - UnitInterval(w1);
  const double u2 = UnitInterval(w2);
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(sim::kTwoPi * u2);
}

}  // namespace campaign
