// The entry, descent and landing work runs every step for the whole
// descent; it must not allocate. Allocations are counted through the
// replaced global operator new.
#include <string>

#include "tests/support/allocation_counter.h"
#include "tests/test_edl_fixture.h"

namespace {

using edl_testing::EdlTest;
using edl_testing::kDeg;
using testing_support::g_allocations;

class EdlAllocationTest : public EdlTest {
 protected:
  // The module's share of a pre-step, in the pre-step's order.
  void EdlWork() {
    cap->UpdateTargetTracking();
    cap->EdlStep();
    if (cap->reentry_rcs_mode == 1 && cap->edl_state == 0) cap->ReentryRollYawCoupling();
  }

  long CountOver(int steps) {
    for (int i = 0; i < 20; ++i) EdlWork();  // warm-up
    const long before = g_allocations;
    for (int i = 0; i < steps; ++i) EdlWork();
    return g_allocations - before;
  }
};

TEST_F(EdlAllocationTest, TheCounterSeesAllocationsInsideTheLoadedLibraries) {
  // Without this the zero below could just mean the libraries bypass the
  // replaced operator.
  const std::string name = "Zed";
  const long before = g_allocations;
  world->AddBase(name, 0.0, 0.0);  // the host library allocates the base record
  EXPECT_GT(g_allocations - before, 0);
}

TEST_F(EdlAllocationTest, NoPhaseAllocates) {
  world->AddBase("Alpha", 0.0, 5 * kDeg);
  cap->sim_dt = 0.1;
  cap->post_step_dt = 0.1;
  struct Phase {
    const char *what;
    const char *target;
    double alt;
    VECTOR3 velocity;
    int edl_state, rcs_mode, mode;
  } phases[] = {
      {"guided entry", "Alpha", 40000, {300, -80, 2500}, 1, 0, ostrel1::kGuidanceClassic},
      {"bank schedule", "Nowhere", 30000, {0, -20, 1500}, 1, 0, ostrel1::kGuidanceClassic},
      {"powered landing", "Alpha", 400, {5, -60, 10}, 3, 0, ostrel1::kGuidanceClassic},
      {"manual entry coupling", "Alpha", 60000, {0, -100, 3000}, 0, 1, ostrel1::kGuidanceClassic},
      // The precision mode: the predictor-corrector with its landing plan,
      // the landing's coast (gate search, divert), braking and terminal
      // descent.
      {"precision entry", "Alpha", 40000, {300, -80, 2500}, 1, 0, ostrel1::kGuidancePrecision},
      {"precision bank schedule", "Nowhere", 30000, {0, -20, 1500}, 1, 0, ostrel1::kGuidancePrecision},
      {"precision landing coast", "Alpha", 2400, {150, -120, 40}, 3, 0, ostrel1::kGuidancePrecision},
      {"precision landing terminal", "Alpha", 15, {1, -2, 0}, 3, 0, ostrel1::kGuidancePrecision},
  };
  for (const Phase &p : phases) {
    At(p.alt, p.velocity, testing_support::HorizonAttitude(3.0, 0.2, 0.1));
    SetTarget(p.target);
    cap->edl_state = p.edl_state;
    cap->reentry_rcs_mode = p.rcs_mode;
    cap->guidance_mode = p.mode;
    cap->precision = ostrel1::PrecisionGuidance();
    SetGroup(7, 0.6);
    const long n = CountOver(300);
    EXPECT_EQ(n, 0) << p.what;
    EXPECT_EQ(cap->edl_state, p.edl_state) << p.what << ": the phase must hold over the window";
  }
}

}  // namespace
