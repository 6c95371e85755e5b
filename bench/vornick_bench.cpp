// The range product's cost per level of recursion, at depths from one that
// stays in the caches to one that spans 8 MB of stack.
#include <benchmark/benchmark.h>

#include "vornick/vornick.h"

namespace {

void BM_Vornick(benchmark::State& state) {
  const auto depth = static_cast<Natural>(state.range(0));
  for (auto _ : state) {
    Natural base = 1;
    benchmark::DoNotOptimize(base);
    benchmark::DoNotOptimize(vornick(base, base + depth));
  }
  state.SetItemsProcessed(state.iterations() * depth);
  state.counters["per_level"] =
      benchmark::Counter(static_cast<double>(state.iterations() * depth),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Vornick)->Arg(1000)->Arg(100000)->Arg(500000)->Unit(benchmark::kMicrosecond);

}  // namespace
