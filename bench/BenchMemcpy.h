#ifndef BENCHMEMCPY_H
#define BENCHMEMCPY_H

// A plain single-threaded copy of `bytes` bytes, the machine's memory bandwidth against which
// the benchmarks compare the kernels that stream a cube.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

inline void benchmarkMemcpy(benchmark::State& state, size_t bytes)
{
    std::vector<char> source(bytes);
    for (size_t i = 0; i < bytes; ++i)
        source[i] = char(i * 131);
    std::vector<char> target(bytes, 1);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), bytes);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(target.data());
    state.SetBytesProcessed(state.iterations() * int64_t(bytes));
}

#endif // BENCHMEMCPY_H
