// Cost of one capsule pre-step in each phase of the automatic entry,
// descent and landing (guided entry with the energy predictor, the fallback
// bank schedule, the powered landing), and of the EDL work alone, in both
// guidance modes. The world runs without physics so every iteration sees
// the same state. BM_MissionPreSteps flies the whole default mission with
// physics and times every pre-step: the mean and the longest are its
// counters (the budget: 20 us on average, none over 1 ms). Each step is
// timed twice: by the wall clock and by the thread's own processor time; on
// a loaded machine the wall clock also counts the time the thread waited for
// a core, which is no cost of the step.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "module/ostrel1_capsule.h"
#include "sim/files/scenario.h"
#include "sim/units.h"
#include "sim/world/world.h"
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

  Bench(Phase phase, int mode) {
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
    cap->guidance_mode = mode;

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

const char *ModeName(int mode) { return mode == ostrel1::kGuidancePrecision ? "precision" : "classic"; }

void BM_PreStep(benchmark::State &state) {
  Bench b(static_cast<Phase>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    b.world->RunPreSteps(0.05);
    benchmark::DoNotOptimize(b.cap->bank_command);
  }
  state.SetLabel(std::string(b.cap->edl_state == 3 ? "landing " : "entry ") + ModeName(b.cap->guidance_mode));
}

// The module's EDL share of the step: tracking and the EDL block.
void BM_EdlWork(benchmark::State &state) {
  Bench b(static_cast<Phase>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    b.cap->UpdateTargetTracking();
    b.cap->EdlStep();
    benchmark::DoNotOptimize(b.cap->bank_command);
  }
}

double ThreadMicros() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e6 + t.tv_nsec * 1e-3;
}

// The default mission from 180 km to touchdown at the automatic mode's 10x,
// every pre-step timed (all vessels': the capsule and the parts it sheds).
void BM_MissionPreSteps(benchmark::State &state) {
  const int mode = static_cast<int>(state.range(0));
  double total = 0, longest = 0, total_cpu = 0, longest_cpu = 0, steps = 0;
  for (auto _ : state) {
    sim::WorldOptions options;
    options.data_dir = testing_support::InternalModuleDataDir();
    sim::World world(options);
    sim::LoadScenario(world, options.data_dir + "/Scenarios/default_entry.scn");
    sim::Vessel *rec = nullptr;
    for (const auto &v : world.vessels())
      if (v->class_name == "ostrel1_capsule") rec = v.get();
    if (rec == nullptr) {
      state.SkipWithError("no capsule in the default mission");
      return;
    }
    auto *cap = static_cast<ostrel1_capsule *>(rec->iface);
    cap->guidance_mode = mode;
    world.Step();
    // What the crew script does: trunk off, target named, mode on.
    cap->JettisonTrunk();
    std::strcpy(cap->target_name, "Meridian");
    cap->edl_state = ostrel1::kEdlGuidedEntry;
    world.set_time_acceleration(10);
    while (world.sim_time() < 1000 && world.FindVessel(static_cast<OBJHANDLE>(rec)) != nullptr) {
      const double dt = world.frame_dt() * world.time_acceleration();
      const auto t0 = std::chrono::steady_clock::now();
      const double c0 = ThreadMicros();
      world.RunPreSteps(dt);
      const double cpu = ThreadMicros() - c0;
      const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
      total += us;
      total_cpu += cpu;
      longest = std::max(longest, us);
      longest_cpu = std::max(longest_cpu, cpu);
      steps += 1;
      sim::AdvancePhysics(world, dt);
      world.UpdateChildren();
      world.set_sim_time(world.sim_time() + dt);
      world.RunPostSteps(dt);
      if (cap->edl_state == ostrel1::kEdlOff) break;  // touched down: the mode switched itself off
    }
  }
  state.counters["prestep_mean_us"] = total / std::max(1.0, steps);
  state.counters["prestep_max_us"] = longest;
  state.counters["prestep_cpu_mean_us"] = total_cpu / std::max(1.0, steps);
  state.counters["prestep_cpu_max_us"] = longest_cpu;
  state.counters["presteps"] = steps / std::max<double>(1.0, static_cast<double>(state.iterations()));
  state.SetLabel(ModeName(mode));
}

BENCHMARK(BM_PreStep)
    ->ArgNames({"phase", "mode"})
    ->ArgsProduct({{kGuided, kSchedule, kLanding}, {ostrel1::kGuidanceClassic, ostrel1::kGuidancePrecision}});
BENCHMARK(BM_EdlWork)
    ->ArgNames({"phase", "mode"})
    ->ArgsProduct({{kGuided, kSchedule, kLanding}, {ostrel1::kGuidanceClassic, ostrel1::kGuidancePrecision}});
BENCHMARK(BM_MissionPreSteps)
    ->ArgName("mode")
    ->Arg(ostrel1::kGuidanceClassic)
    ->Arg(ostrel1::kGuidancePrecision)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
