// Cost of the airfoil coefficient functions the host calls inside its step,
// once per airfoil and physics sub-step, over a sweep of angles.
#include <benchmark/benchmark.h>

#include "module/ostrel1_capsule.h"

namespace {

template <AirfoilCoeffFunc F>
void BM_Coefficient(benchmark::State &state) {
  const int kAngles = 1024;
  double angles[kAngles];
  for (int i = 0; i < kAngles; ++i) angles[i] = -3.14159 + 6.28318 * i / (kAngles - 1);
  int i = 0;
  for (auto _ : state) {
    double cl, cm, cd;
    F(angles[i], 20.0, 1e6, &cl, &cm, &cd);
    benchmark::DoNotOptimize(cl);
    benchmark::DoNotOptimize(cd);
    i = (i + 1) & (kAngles - 1);
  }
}

BENCHMARK_TEMPLATE(BM_Coefficient, &ostrel1_capsule::VerticalLiftCoeff);
BENCHMARK_TEMPLATE(BM_Coefficient, &ostrel1_capsule::HorizontalLiftCoeff);
BENCHMARK_TEMPLATE(BM_Coefficient, &ostrel1_capsule::EntryLiftCoeff);

}  // namespace

BENCHMARK_MAIN();
