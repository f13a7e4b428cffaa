// The campaign's random numbers. A run's draws are a pure function of the
// campaign seed, the run index, the parameter and a draw counter: no state
// is carried from one number to the next, so a run draws the same values
// whichever worker flies it, in whatever order, on however many cores or
// cluster nodes, and one run can be flown again alone.
#pragma once

#include <cstdint>

#include "sim/environment/random.h"

namespace campaign {

using sim::Mix64;
using sim::StandardNormal;
using sim::UnitInterval;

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

}  // namespace campaign
