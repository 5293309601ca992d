// Flat-field computation on a cube of 50 frames of 2048 x 2048 unsigned 16-bit pixels:
// the whole run (sums over the frames, gain and offset maps, medians, bad-pixel map) and a
// later run after a threshold change (bad-pixel map only). CORVANE_FLATFIELD_FRAMES
// overrides the frame count (for quick runs).

#include "data/KcCube.h"
#include "data/KcImage.h"
#include "processor/cube/KcProcFlatField.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

constexpr int kWidth = 2048;
constexpr int kHeight = 2048;

int frameCount()
{
    const char* text = std::getenv("CORVANE_FLATFIELD_FRAMES");
    const int n = text ? std::atoi(text) : 50;
    return (n >= 2 && n <= 500) ? n : 50;
}

// Half the frames at a low level, half at a high one, with a per-pixel response and noise
// from an integer hash, and a few dead and hot pixels.
KcCubeCPtr flatCube()
{
    static const KcCubeCPtr cube = [] {
        auto made = QSharedPointer<KcCubeT<quint16>>::create();
        const int frames = frameCount();
        for (int f = 0; f < frames; ++f) {
            const bool high = f >= frames / 2;
            QVector<quint16> pixels(kWidth * kHeight);
            for (quint32 k = 0; k < quint32(pixels.size()); ++k) {
                const quint32 h = (k * 2654435761u) ^ (quint32(f) * 40503u);
                const quint32 response = 900 + ((k * 40503u) >> 22);      // 900 .. 1923
                const quint32 noise = (h >> 26);                          // 0 .. 63
                quint32 v = (high ? 6 * response : response) + noise;
                if (k % 50021 == 0)
                    v = 20; // dead
                if (k % 70001 == 0)
                    v = 60000; // hot
                pixels[int(k)] = quint16(v);
            }
            made->appendImage(KcImageT<quint16>(pixels, KcImageInfo(QSize(kWidth, kHeight), {})));
        }
        return KcCubeCPtr(made);
    }();
    return cube;
}

void deleteResult(KError, KcFlatFieldData* maps)
{
    delete maps;
}

void BM_FlatFieldFullRun(benchmark::State& state)
{
    const KcCubeCPtr cube = flatCube();
    for (auto _ : state) {
        KcProcFlatField processor(cube, 3, 3, 0.5);
        QObject::connect(&processor, &KcProcFlatField::sigDone, &deleteResult);
        processor.start();
        processor.wait();
    }
    state.SetBytesProcessed(state.iterations() * qint64(frameCount()) * kWidth * kHeight * 2);
}

void BM_FlatFieldThresholdChange(benchmark::State& state)
{
    const KcCubeCPtr cube = flatCube();
    KcProcFlatField processor(cube, 3, 3, 0.5);
    QObject::connect(&processor, &KcProcFlatField::sigDone, &deleteResult);
    processor.start();
    processor.wait();
    double threshold = 2.0;
    for (auto _ : state) {
        processor.setBadPixelThresholds(threshold, 0.5, threshold);
        threshold += 0.5;
        processor.start();
        processor.wait();
    }
}

// Nearly every pixel bad: the replacement search stays linear.
void BM_ReplacementNearlyAllBad(benchmark::State& state)
{
    std::vector<char> bad(size_t(kWidth) * kHeight, 1);
    bad[bad.size() / 2] = 0;
    std::vector<int> replacement(bad.size());
    for (auto _ : state) {
        KcProcFlatField::findReplacementPixels(bad, kWidth, replacement.data(), [] { return false; });
        benchmark::DoNotOptimize(replacement.data());
    }
}

} // namespace

BENCHMARK(BM_FlatFieldFullRun)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FlatFieldThresholdChange)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ReplacementNearlyAllBad)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
