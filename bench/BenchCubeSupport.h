#ifndef BENCHCUBESUPPORT_H
#define BENCHCUBESUPPORT_H

// Helpers shared by the cube benchmark programs: the plane count from the environment, the
// plain memory copy they are measured against, and the digest of a result cube that the
// comparison scripts check.

#include "data/KcCube.h"
#include "util/KProcessors.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QVector>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace benchcube {

// The plane count named by the environment variable, 1 to 1000, else 100.
inline int planeCount(const char* variable)
{
    const char* text = std::getenv(variable);
    const int n = text ? std::atoi(text) : 100;
    return (n > 0 && n <= 1000) ? n : 100;
}


// Copies bytes from source to target in one slice per thread, each slice by a thread of its
// own (the calling thread takes the first): the memory's limit for the kernels that spread
// their work over the cores.
inline void copyOnThreads(const char* source, char* target, size_t bytes, size_t threads)
{
    auto copySlice = [&](size_t t) {
        const size_t first = bytes / threads * t;
        const size_t end = t + 1 == threads ? bytes : first + bytes / threads;
        std::memcpy(target + first, source + first, end - first);
    };
    std::vector<std::thread> others;
    for (size_t t = 1; t < threads; ++t)
        others.emplace_back(copySlice, t);
    copySlice(0);
    for (std::thread& other : others)
        other.join();
}

// The processors the kernels' pools are sized for: those this process may run on.
inline size_t coreCount()
{
    return size_t(KProcessors::usable());
}

// A plain copy of bytes on threads threads (see copyOnThreads); bytesCounted says what the
// processed bytes of one copy are. Both buffers are touched before timing, as the kernels'
// inputs and reused outputs are.
inline void copyBenchmark(benchmark::State& state, size_t bytes, qint64 bytesCounted, size_t threads = 1)
{
    std::vector<char> source(bytes);
    for (size_t i = 0; i < bytes; ++i)
        source[i] = char(i * 131);
    std::vector<char> target(bytes, 1);
    for (auto _ : state) {
        copyOnThreads(source.data(), target.data(), bytes, threads);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(target.data());
    state.SetBytesProcessed(state.iterations() * bytesCounted);
}

// SHA-256 of the cube's pixels, raw, plane after plane (hex).
template <typename T>
QByteArray cubeDigest(const KcCubeT<T>& cube)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (int p = 0; p < cube.getImageCount(); ++p) {
        QVector<T> pixels;
        cube.getImageData(p, pixels);
        hash.addData(reinterpret_cast<const char*>(pixels.constData()), int(pixels.size() * int(sizeof(T))));
    }
    return hash.result().toHex();
}

} // namespace benchcube

#endif // BENCHCUBESUPPORT_H
