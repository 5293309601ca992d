// Cube normalisation of a 100-plane 1024 x 1024 16-bit cube with 16-bit darks and a 16-bit
// reference cube, into each output type, and a plain memory copy of the cube's bytes.
//
// The inputs come from an integer formula that bench/compare/normalisation_compare.py repeats
// in numpy. When CORVANE_NORMALISATION_DIGESTS names a file, the program also writes there,
// after the benchmarks, one line per output type: the type and the SHA-256 of the result
// cube's pixels (raw, plane after plane), which the script compares with numpy's.
// CORVANE_NORMALISATION_PLANES overrides the plane count (for quick runs).

#include "BenchCubeSupport.h"
#include "data/KcCube.h"
#include "data/KcImage.h"
#include "data/KMemoryBudget.h"
#include "processor/cube/KcProcCubeNormalize.h"

#include <QCryptographicHash>
#include <QFile>


#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 1024;
constexpr quint64 kMask = 0xFFFFFFFFull;

int planeCount()
{
    return benchcube::planeCount("CORVANE_NORMALISATION_PLANES");
}

struct Inputs {
    QSharedPointer<KcCubeT<quint16>> cube;
    QSharedPointer<KcCubeT<quint16>> ref;
    KcImageCPtr dark;
    KcImageCPtr refDark;
    int planes = 0;
};

QVector<quint16> pattern(quint64 multiplier, quint64 offset, int shift, quint64 base)
{
    QVector<quint16> pixels(kWidth * kHeight);
    for (quint64 k = 0; k < quint64(pixels.size()); ++k)
        pixels[int(k)] = quint16(base + (((k * multiplier + offset) & kMask) >> shift));
    return pixels;
}

const Inputs& inputs()
{
    static const Inputs in = [] {
        Inputs made;
        made.planes = planeCount();
        made.cube = QSharedPointer<KcCubeT<quint16>>::create();
        made.ref = QSharedPointer<KcCubeT<quint16>>::create();
        const QSize size(kWidth, kHeight);
        for (int p = 0; p < made.planes; ++p) {
            const QMap<QString, QVariant> keys{{"GratingID", 0}, {"Wavelength", 400.0 + p}};
            made.cube->appendImage(
                KcImageT<quint16>(pattern(2654435761ull, quint64(p) * 97, 18, 0), KcImageInfo(size, keys)));
            made.ref->appendImage(
                KcImageT<quint16>(pattern(40503ull, quint64(p) * 7, 22, 2000), KcImageInfo(size, keys)));
        }
        const QMap<QString, QVariant> none;
        made.dark = KcImageCPtr(new KcImageT<quint16>(pattern(7919ull, 0, 24, 100), KcImageInfo(size, none)));
        made.refDark =
            KcImageCPtr(new KcImageT<quint16>(pattern(1103515245ull, 0, 22, 2000), KcImageInfo(size, none)));
        return made;
    }();
    return in;
}

qint64 cubeBytes()
{
    return qint64(inputs().planes) * kWidth * kHeight * qint64(sizeof(quint16));
}

template <typename Dst>
std::unique_ptr<KcCubeT<Dst>> normalise(KError* rc)
{
    const Inputs& in = inputs();
    KcProcCubeNormalize processor(in.cube, in.ref, in.dark, in.refDark, 0);
    // Admitted as the program's start check admits it: the planes are then taken as their pages
    // come into memory, which the run pays for as the program's does.
    KMemoryBudget::Admission admission;
    admission.admit(processor.estimatedBytes(), KMemoryBudget::Work::Processing);
    auto destination = std::make_unique<KcCubeT<Dst>>();
    *rc = processor.removeDarkBySource<Dst>(in.cube.data(), in.ref.data(), in.dark, in.refDark, destination.get());
    return destination;
}

template <typename Dst>
void BM_Normalise(benchmark::State& state)
{
    inputs();
    // One run first: the memory of its result is given back and taken again by the timed
    // runs, so they measure the work, not the first faults of fresh memory.
    {
        KError rc = 0;
        normalise<Dst>(&rc);
    }
    for (auto _ : state) {
        KError rc = 0;
        std::unique_ptr<KcCubeT<Dst>> result = normalise<Dst>(&rc);
        if (rc != 0)
            state.SkipWithError("normalisation failed");
        benchmark::DoNotOptimize(result.get());
        // Giving the result's memory back is not part of the work measured.
        state.PauseTiming();
        result.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * cubeBytes());
}

void BM_Memcpy(benchmark::State& state)
{
    benchcube::copyBenchmark(state, size_t(cubeBytes()), cubeBytes());
}

// The yardstick of the normalisation, which runs on every core: a copy on every core of as
// many bytes as it reads (the cube and the reference cube), counted as read plus written.
void BM_MemcpyAllCores(benchmark::State& state)
{
    benchcube::copyBenchmark(state, size_t(2 * cubeBytes()), 4 * cubeBytes(), benchcube::coreCount());
}

template <typename Dst>
QByteArray digestOf()
{
    KError rc = 0;
    const std::unique_ptr<KcCubeT<Dst>> result = normalise<Dst>(&rc);
    if (rc != 0)
        return "failed(" + QByteArray::number(rc) + ")";
    return benchcube::cubeDigest(*result);
}

bool writeDigests(const char* path)
{
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write("ushort " + digestOf<quint16>() + "\n");
    file.write("int " + digestOf<qint32>() + "\n");
    file.write("float " + digestOf<float>() + "\n");
    file.write("double " + digestOf<double>() + "\n");
    return file.flush();
}

} // namespace

int main(int argc, char** argv)
{
    // Real time: the work runs on several threads.
    benchmark::RegisterBenchmark("Normalise/ushort", BM_Normalise<quint16>)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("Normalise/int", BM_Normalise<qint32>)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("Normalise/float", BM_Normalise<float>)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("Normalise/double", BM_Normalise<double>)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("Memcpy", BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("MemcpyAllCores", BM_MemcpyAllCores)->Unit(benchmark::kMillisecond)->UseRealTime();

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if (const char* path = std::getenv("CORVANE_NORMALISATION_DIGESTS")) {
        if (!writeDigests(path))
            return 1;
    }
    return 0;
}
