// The entry, descent and landing work runs every step for the whole
// descent; it must not allocate. Global operator new is replaced in this
// executable (the module, loaded into the same process, uses it too) and
// counts while a window is open.
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "tests/test_edl_fixture.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void *Allocate(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  if (void *p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void *operator new(std::size_t size) { return Allocate(size); }
void *operator new[](std::size_t size) { return Allocate(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }

namespace {

using edl_testing::EdlTest;
using edl_testing::kDeg;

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
    allocations = 0;
    counting = true;
    for (int i = 0; i < steps; ++i) EdlWork();
    counting = false;
    return allocations;
  }
};

TEST_F(EdlAllocationTest, TheCounterSeesAllocationsInsideTheLoadedLibraries) {
  // Without this the zero below could just mean the libraries bypass the
  // replaced operator.
  const std::string name = "Zed";
  allocations = 0;
  counting = true;
  world->AddBase(name, 0.0, 0.0);  // the host library allocates the base record
  counting = false;
  EXPECT_GT(allocations, 0);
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
    int edl_state, rcs_mode;
  } phases[] = {
      {"guided entry", "Alpha", 40000, {300, -80, 2500}, 1, 0},
      {"bank schedule", "Nowhere", 30000, {0, -20, 1500}, 1, 0},
      {"powered landing", "Alpha", 400, {5, -60, 10}, 3, 0},
      {"manual entry coupling", "Alpha", 60000, {0, -100, 3000}, 0, 1},
  };
  for (const Phase &p : phases) {
    At(p.alt, p.velocity, testing_support::HorizonAttitude(3.0, 0.2, 0.1));
    SetTarget(p.target);
    cap->edl_state = p.edl_state;
    cap->reentry_rcs_mode = p.rcs_mode;
    SetGroup(7, 0.6);
    const long n = CountOver(300);
    EXPECT_EQ(n, 0) << p.what;
    EXPECT_EQ(cap->edl_state, p.edl_state) << p.what << ": the phase must hold over the window";
  }
}

}  // namespace
