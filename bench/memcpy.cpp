// A plain copy of 256 MiB, on one thread and on one thread per core: the limit the memory
// sets to every kernel that streams its data once. Bytes counted as the kernels count
// theirs: every byte read plus every byte written.

#include "BenchCubeSupport.h"

#include <benchmark/benchmark.h>

namespace {

constexpr size_t kBytes = size_t(256) << 20;

void BM_Copy(benchmark::State& state)
{
    const size_t threads = state.range(0) > 0 ? size_t(state.range(0)) : benchcube::coreCount();
    benchcube::copyBenchmark(state, kBytes, int64_t(2 * kBytes), threads);
}

} // namespace

// Argument: threads (0 = one per core).
BENCHMARK(BM_Copy)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

BENCHMARK_MAIN();
