// Cost of one capsule pre-step in each phase of the automatic entry,
// descent and landing (guided entry with the energy predictor, the fallback
// bank schedule, the powered landing), and of the EDL work alone. The world
// runs without physics so every iteration sees the same state.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "module/ostrel1_capsule.h"
#include "sim/units.h"
#include "sim/world.h"
#include "tests/support/data_dir.h"

namespace {

constexpr double kDeg = sim::kRadPerDeg;

// Vessel +z up, +y towards the south: the landing's upright attitude.
const MATRIX3 kUpright{1, 0, 0, 0, 0, 1, 0, -1, 0};

enum Phase { kGuided = 0, kSchedule = 1, kLanding = 2 };

struct Bench {
  std::unique_ptr<sim::World> world;
  sim::Vessel *rec = nullptr;
  ostrel1_capsule *cap = nullptr;

  explicit Bench(Phase phase) {
    sim::WorldOptions options;
    // The folder whose module is the internal build linked here.
    options.data_dir = testing_support::InternalModuleDataDir();
    options.physics = false;
    world = std::make_unique<sim::World>(options);
    world->AddBase("Alpha", 0.0, 5 * kDeg);

    VESSELSTATUS vs{};
    vs.rbody = &world->planet();
    vs.rpos = world->SurfacePoint(0, 0, 100000) - world->planet().pos;
    rec = world->CreateVessel("Ostrel", "ostrel1_capsule", vs);
    cap = static_cast<ostrel1_capsule *>(rec->iface);
    ostrel1::free_payload_slots = 0;

    switch (phase) {
      case kGuided:
        world->PlaceVessel(rec, 0, 0, 40000, {300, -80, 2500}, kUpright);
        std::strcpy(cap->target_name, "Alpha");
        cap->edl_state = 1;
        break;
      case kSchedule:
        world->PlaceVessel(rec, 0, 0, 30000, {0, -20, 1500}, kUpright);
        std::strcpy(cap->target_name, "Nowhere");
        cap->edl_state = 1;
        break;
      case kLanding:
        world->PlaceVessel(rec, 0, 0, 400, {5, -60, 10}, kUpright);
        std::strcpy(cap->target_name, "Alpha");
        cap->edl_state = 3;
        break;
    }
    cap->sim_dt = 0.05;
    cap->post_step_dt = 0.05;
    for (int i = 0; i < 10; ++i) world->RunPreSteps(0.05);
  }
};

void BM_PreStep(benchmark::State &state) {
  Bench b(static_cast<Phase>(state.range(0)));
  for (auto _ : state) {
    b.world->RunPreSteps(0.05);
    benchmark::DoNotOptimize(b.cap->bank_command);
  }
  state.SetLabel(b.cap->edl_state == 3 ? "landing" : "entry");
}

// The module's EDL share of the step: tracking and the EDL block.
void BM_EdlWork(benchmark::State &state) {
  Bench b(static_cast<Phase>(state.range(0)));
  for (auto _ : state) {
    b.cap->UpdateTargetTracking();
    b.cap->EdlStep();
    benchmark::DoNotOptimize(b.cap->bank_command);
  }
}

BENCHMARK(BM_PreStep)->ArgName("phase")->Arg(kGuided)->Arg(kSchedule)->Arg(kLanding);
BENCHMARK(BM_EdlWork)->ArgName("phase")->Arg(kGuided)->Arg(kSchedule)->Arg(kLanding);

}  // namespace

BENCHMARK_MAIN();
