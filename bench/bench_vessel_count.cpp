// Host cost against the number of vessels: many capsules coasting in
// circular orbits (automatic mode off, as created), stepped at time
// acceleration 1 with the host's physics. Each capsule casts off its nose
// cone at its first step (it is above 150 km), so N capsules fly as 2N
// vessels, which the "vessels" counter shows. The "x_real_time" counter is
// simulated seconds per CPU second; a world of N vessels must step in time
// linear in N, so it falls no faster than 1/N.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>

#include "sim/units.h"
#include "sim/world/world.h"

namespace {

// Capsules spread over circular orbits 300 km up, at different inclinations
// and places along them, so no two share a state.
std::unique_ptr<sim::World> OrbitingCapsules(int count) {
  sim::WorldOptions o;
  o.data_dir = sim::DefaultDataDir();
  o.physics = true;
  auto world = std::make_unique<sim::World>(o);
  const double r = world->planet().radius + 300e3;
  const double speed = std::sqrt(world->planet().gm / r);
  for (int i = 0; i < count; ++i) {
    const double along = 2 * sim::kPi * i / count;
    const double incl = 0.1 + 1.3 * (i % 17) / 17.0;
    // A position on the orbit and the velocity along it, both in the
    // orbit's plane tilted about the x axis.
    const VECTOR3 p{std::cos(along), std::sin(along) * std::sin(incl), std::sin(along) * std::cos(incl)};
    const VECTOR3 t{-std::sin(along), std::cos(along) * std::sin(incl), std::cos(along) * std::cos(incl)};
    VESSELSTATUS vs{};
    vs.rbody = &world->planet();
    vs.rpos = p * r;
    vs.rvel = t * speed;
    vs.status = 0;
    world->CreateVessel("Ostrel" + std::to_string(i), "ostrel1_capsule", vs);
  }
  world->set_time_acceleration(1.0);
  return world;
}

void BM_CoastingCapsules(benchmark::State &state) {
  auto world = OrbitingCapsules(static_cast<int>(state.range(0)));
  if (static_cast<int64_t>(world->vessels().size()) != state.range(0)) {
    state.SkipWithError("not every capsule was created");
    return;
  }
  double simulated = 0;
  for (auto _ : state) simulated += world->Step();
  state.counters["x_real_time"] = benchmark::Counter(simulated, benchmark::Counter::kIsRate);
  state.counters["vessels"] = static_cast<double>(world->vessels().size());
  if (world->WarningCount() != 0) state.SkipWithError(world->messages().front().text.c_str());
}
BENCHMARK(BM_CoastingCapsules)->Arg(100)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);

// The first step of a world of N capsules: every capsule casts off its nose
// cone, and each new cone needs a name no other vessel holds (the host
// makes one from the cone's name and a suffix).
void BM_FirstStepOfCapsules(benchmark::State &state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto world = OrbitingCapsules(static_cast<int>(state.range(0)));
    state.ResumeTiming();
    world->Step();
    state.PauseTiming();
    if (static_cast<int64_t>(world->vessels().size()) != 2 * state.range(0))
      state.SkipWithError("not every capsule cast off its nose cone");
    world.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstStepOfCapsules)->Arg(10000)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
