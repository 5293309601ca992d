// Flat-field computation on a cube of 50 frames of 2048 x 2048 unsigned 16-bit pixels:
// the whole run (sums over the frames, gain and offset maps, medians, bad-pixel map) and a
// later run after a threshold change (bad-pixel map only). CORVANE_FLATFIELD_FRAMES
// overrides the frame count (for quick runs). When CORVANE_FLATFIELD_DIGESTS names a file,
// the program writes there, after the benchmarks, the SHA-256 of each map of one full run
// (raw little-endian floats) and the number of bad pixels, for
// bench/compare/flatfield_compare.py to check against numpy.

#include "data/KcCube.h"
#include "data/KcFlatFieldData.h"
#include "data/KcImage.h"
#include "processor/cube/KcProcFlatField.h"

#include <QCryptographicHash>
#include <QFile>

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
    // Read: the frames; written: five float maps, the correlations (double) and the
    // replacement map (int).
    state.SetBytesProcessed(state.iterations() * qint64(kWidth) * kHeight * (qint64(frameCount()) * 2 + 5 * 4 + 8 + 4));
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

bool writeDigests(const QString& path)
{
    KcFlatFieldData* maps = nullptr;
    {
        KcProcFlatField processor(flatCube(), 3, 3, 0.5);
        QObject::connect(&processor, &KcProcFlatField::sigDone, [&maps](KError rc, KcFlatFieldData* m) {
            if (rc == 0)
                maps = m;
            else
                delete m;
        });
        processor.start();
        processor.wait();
    }
    if (!maps)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    auto digest = [](const QVector<float>* map) {
        return QCryptographicHash::hash(QByteArray::fromRawData(reinterpret_cast<const char*>(map->constData()),
                                                                int(map->size() * int(sizeof(float)))),
                                        QCryptographicHash::Sha256)
            .toHex();
    };
    file.write("gain " + digest(maps->getFloatMap(0)) + "\n");
    file.write("offset " + digest(maps->getFloatMap(2)) + "\n");
    file.write("gain_score " + digest(maps->getFloatMapByType(0)) + "\n");
    file.write("linearity_score " + digest(maps->getFloatMapByType(1)) + "\n");
    file.write("offset_score " + digest(maps->getFloatMapByType(2)) + "\n");
    const QVector<int>* replacement = maps->getIntMap();
    int bad = 0;
    for (int j = 0; j < replacement->size(); ++j)
        bad += (*replacement)[j] != j;
    file.write("bad " + QByteArray::number(bad) + "\n");
    delete maps;
    return file.flush();
}

} // namespace

BENCHMARK(BM_FlatFieldFullRun)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FlatFieldThresholdChange)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ReplacementNearlyAllBad)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (const char* path = std::getenv("CORVANE_FLATFIELD_DIGESTS"))
        return writeDigests(QString::fromLocal8Bit(path)) ? 0 : 1;
    return 0;
}
