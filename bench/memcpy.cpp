// A plain copy of 256 MiB, on one thread and on one thread per core: the limit the memory
// sets to every kernel that streams its data once. Bytes counted as the kernels count
// theirs: every byte read plus every byte written.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr size_t kBytes = size_t(256) << 20;

void BM_Copy(benchmark::State& state)
{
    const int threads = state.range(0) > 0 ? int(state.range(0))
                                           : int(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<char> source(kBytes);
    for (size_t i = 0; i < kBytes; ++i)
        source[i] = char(i * 131);
    std::vector<char> target(kBytes, 1);
    auto copyPart = [&](int t) {
        const size_t first = kBytes / size_t(threads) * size_t(t);
        const size_t end = t == threads - 1 ? kBytes : first + kBytes / size_t(threads);
        std::memcpy(target.data() + first, source.data() + first, end - first);
    };
    for (auto _ : state) {
        std::vector<std::thread> others;
        for (int t = 1; t < threads; ++t)
            others.emplace_back(copyPart, t);
        copyPart(0);
        for (std::thread& other : others)
            other.join();
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(target.data());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(2 * kBytes));
}

} // namespace

// Argument: threads (0 = one per core).
BENCHMARK(BM_Copy)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

BENCHMARK_MAIN();
