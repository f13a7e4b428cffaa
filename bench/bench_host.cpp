// One host step (every vessel's pre-step, the physics, the post-step) with
// the capsule in each phase of the default entry: coasting with its trunk
// on, guided entry, terminal descent and the landing burn. The state is put
// back every ten steps so each benchmark stays in its phase.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "sim/files/mesh.h"
#include "sim/world/world.h"
#include "tests/support/allocation_counter.h"
#include "tools/flight/flight.h"


namespace {

std::string DataDir() { return sim::DefaultDataDir(); }

// A capsule's scenario block on the ground.
const std::vector<std::string> kLandedLines = {"STATUS Landed Mars", "POS 17.388 0", "HEADING 30",
                                               "TRGT Meridian 0 0 0 0 0 0 0"};

struct Snapshot {
  VECTOR3 pos, vel, omega;
  MATRIX3 rot;
  std::vector<double> tanks;
  void Take(const sim::Vessel &v) {
    pos = v.pos_G, vel = v.vel_G, omega = v.omega_V, rot = v.rot_VG;
    tanks.clear();
    for (const auto &p : v.propellants) tanks.push_back(p->mass);
  }
  void Restore(sim::Vessel &v) const {
    v.pos_G = pos, v.vel_G = vel, v.omega_V = omega, v.rot_VG = rot;
    for (size_t i = 0; i < tanks.size(); ++i) v.propellants[i]->mass = tanks[i];
    v.landed = false;
  }
};

void StepInPhase(benchmark::State &state, const std::function<bool(const flight::Flight &)> &reached,
                 const char *scenario = "default_entry.scn") {
  flight::FlightOptions o;
  o.data_dir = DataDir();
  o.scenario = o.data_dir + "/Scenarios/" + scenario;
  // Its crew script beside it, of the same name.
  o.actions = flight::ReadScript(o.scenario.substr(0, o.scenario.size() - 4) + ".script");
  flight::Flight f(o);
  while (!reached(f) && !f.Finished()) {
    f.RunDueActions();
    f.StepOnce();
  }
  if (f.Finished()) {
    state.SkipWithError("the mission never reached this phase");
    return;
  }
  Snapshot snap;
  snap.Take(f.record_to_set_up());
  int n = 0;
  for (auto _ : state) {
    f.world().Step();
    if (++n % 10 == 0) {
      state.PauseTiming();
      snap.Restore(f.record_to_set_up());
      state.ResumeTiming();
    }
  }
}

void BM_StepCoastTrunkOn(benchmark::State &state) {
  StepInPhase(state, [](const flight::Flight &) { return true; });
}
void BM_StepGuidedEntry(benchmark::State &state) {
  StepInPhase(state, [](const flight::Flight &f) {
    const auto &s = f.result().samples;
    return !s.empty() && s.back().altitude < 60000;
  });
}
// The powered landing before its burn: the classic laws coast some seconds
// after the hand-over (the precision landing lights at once).
void BM_StepTerminalDescent(benchmark::State &state) {
  StepInPhase(
      state,
      [](const flight::Flight &f) {
        const Ostrel1Telemetry *t = f.telemetry();
        return t != nullptr && t->edl_state == OSTREL1_EDL_POWERED_LANDING && t->landing_burn_active == 0;
      },
      "default_entry_classic.scn");
}
void BM_StepLandingBurn(benchmark::State &state) {
  StepInPhase(state, [](const flight::Flight &f) {
    const Ostrel1Telemetry *t = f.telemetry();
    return t != nullptr && t->landing_burn_active == 1;
  });
}
// A capsule made from a scenario block on the ground and deleted again: the
// class set-up (thrusters, meshes, animations), the block's lines and the
// creation callbacks, then the deletion. This is most of what a scenario
// with many vessels, or a fuzz input, costs before the first step.
void BM_CreateAndDeleteCapsule(benchmark::State &state) {
  sim::WorldOptions options;
  options.data_dir = DataDir();
  sim::World world(options);
  world.AddBase("Meridian", 0.0, 0.3);
  long long made = 0;
  const long long before = testing_support::g_allocations.load();
  for (auto _ : state) {
    sim::Vessel *v = world.CreateVesselFromLines("Ostrel", "ostrel1_capsule", kLandedLines);
    world.DeleteVessel(v);
    ++made;
  }
  state.counters["allocations"] =
      benchmark::Counter(static_cast<double>(testing_support::g_allocations.load() - before) / static_cast<double>(made));
}

// A world made, a capsule created in it, and both gone again: what every
// flight costs before its first step, and every input of a fuzz target that
// flies. With 1, the worlds share one MeshParses (the mesh files parsed
// once), as a driver that makes many worlds may give them.
void BM_FirstCapsuleOfAWorld(benchmark::State &state) {
  sim::MeshParses parses;
  sim::WorldOptions options;
  options.data_dir = DataDir();
  if (state.range(0) == 1) options.parsed_meshes = &parses;
  for (auto _ : state) {
    sim::World world(options);
    world.AddBase("Meridian", 0.0, 0.3);
    benchmark::DoNotOptimize(world.CreateVesselFromLines("Ostrel", "ostrel1_capsule", kLandedLines));
  }
}

BENCHMARK(BM_CreateAndDeleteCapsule);
BENCHMARK(BM_FirstCapsuleOfAWorld)->ArgName("parses")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StepCoastTrunkOn);
BENCHMARK(BM_StepGuidedEntry);
BENCHMARK(BM_StepTerminalDescent);
BENCHMARK(BM_StepLandingBurn);

}  // namespace

BENCHMARK_MAIN();
