// A plain copy of 256 MiB on 1, 2, 3, 4, 6 and 8 threads and on one thread per core: the limit
// the memory sets to every kernel that streams its data once. More threads do not always copy
// faster (on some machines 4 threads copy fastest), so the table takes the best of them as the
// all-core yardstick. Bytes counted as the kernels count theirs: every byte read plus every
// byte written. The buffers are made once per process, on huge pages as the program's planes
// are, and written before any timing.

#include "BenchCubeSupport.h"
#include "data/KPixelBuffer.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

constexpr size_t kBytes = size_t(256) << 20;

struct CopyBuffers
{
    KPixelBuffer::Block<char> source = KPixelBuffer::allocateBlock<char>(kBytes);
    KPixelBuffer::Block<char> target = KPixelBuffer::allocateBlock<char>(kBytes);
    CopyBuffers()
    {
        if (!source || !target)
            return;
        for (size_t i = 0; i < kBytes; ++i)
            source[i] = char(i * 131);
        std::memset(target.get(), 1, kBytes);
    }
};

void BM_Copy(benchmark::State& state)
{
    static CopyBuffers buffers;
    if (!buffers.source || !buffers.target) {
        state.SkipWithError("no memory for the copy");
        return;
    }
    const size_t threads = state.range(0) > 0 ? size_t(state.range(0)) : benchcube::coreCount();
    for (auto _ : state) {
        benchcube::copyOnThreads(buffers.source.get(), buffers.target.get(), kBytes, threads);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(2 * kBytes));
    state.counters["threads"] = double(threads);
}

} // namespace

// Argument: threads (0 = one per core).
BENCHMARK(BM_Copy)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Arg(6)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond)
    ->UseRealTime()->MinTime(0.3);

BENCHMARK_MAIN();
