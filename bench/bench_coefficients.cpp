// Cost of the airfoil coefficient functions the host calls inside its step,
// once per airfoil and physics sub-step, over a sweep of angles.
#include <benchmark/benchmark.h>

#include "module/ostrel1_capsule.h"
#include "sim/units.h"

namespace {

template <AirfoilCoeffFunc F>
void BM_Coefficient(benchmark::State &state) {
  const int kAngles = 1024;
  double angles[kAngles];
  for (int i = 0; i < kAngles; ++i) angles[i] = -sim::kPi + sim::kTwoPi * i / (kAngles - 1);
  int i = 0;
  for (auto _ : state) {
    double cl, cm, cd;
    F(angles[i], 20.0, 1e6, &cl, &cm, &cd);
    benchmark::DoNotOptimize(cl);
    benchmark::DoNotOptimize(cd);
    i = (i + 1) & (kAngles - 1);
  }
}

// Baseline: the host's induced-drag formula that EntryLiftCoeff calls.
void BM_HostInducedDrag(benchmark::State &state) {
  double cl = 0.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(oapiGetInducedDrag(cl, 0.16, 0.2));
    cl = cl < 0.2 ? cl + 0.001 : -0.2;
  }
}

BENCHMARK(BM_HostInducedDrag);
BENCHMARK_TEMPLATE(BM_Coefficient, &ostrel1_capsule::VerticalLiftCoeff);
BENCHMARK_TEMPLATE(BM_Coefficient, &ostrel1_capsule::HorizontalLiftCoeff);
BENCHMARK_TEMPLATE(BM_Coefficient, &ostrel1_capsule::EntryLiftCoeff);

}  // namespace

BENCHMARK_MAIN();
