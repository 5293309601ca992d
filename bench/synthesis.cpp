// Synthesis images of a 100-plane 1024 x 1024 cube, 16-bit and float: the per-pixel minimum,
// maximum, mean and median over the planes and the extraction of one plane, each into the
// output type the front-end preselects (the mean into float), and a plain memory copy of the
// cube's bytes for the bandwidth of the machine.
//
// The cubes come from an integer formula that bench/compare/synthesis_compare.py repeats in
// numpy. When CORVANE_SYNTHESIS_DIGESTS names a file, the program also writes there, after
// the benchmarks, one line per benchmark: its name and the SHA-256 of the result image's
// pixels, which the script compares with numpy's. CORVANE_SYNTHESIS_PLANES overrides the plane
// count (for quick runs).

#include "data/KcCube.h"
#include "data/KcImage.h"
#include "processor/cube/KcProcCubeSynthesisImage.h"

#include <QCryptographicHash>
#include <QFile>

#include "BenchCubeSupport.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 1024;
constexpr int kExtractIndex = 37;
constexpr quint64 kMask = 0xFFFFFFFFull;

typedef KcProcCubeSynthesisImage Proc;

int planeCount()
{
    const char* text = std::getenv("CORVANE_SYNTHESIS_PLANES");
    const int n = text ? std::atoi(text) : 100;
    return (n > kExtractIndex && n <= 1000) ? n : 100;
}

// 16-bit plane p: ((k * 2654435761 + p * 97) mod 2^32) >> 18, values 0 .. 16383.
QVector<quint16> ushortPlane(int p)
{
    QVector<quint16> pixels(kWidth * kHeight);
    for (quint64 k = 0; k < quint64(pixels.size()); ++k)
        pixels[int(k)] = quint16(((k * 2654435761ull + quint64(p) * 97) & kMask) >> 18);
    return pixels;
}

// Float plane p: (((k * 40503 + p * 7919) mod 2^32) >> 16) / 2, halves from 0 to 32767.5.
QVector<float> floatPlane(int p)
{
    QVector<float> pixels(kWidth * kHeight);
    for (quint64 k = 0; k < quint64(pixels.size()); ++k)
        pixels[int(k)] = float(((k * 40503ull + quint64(p) * 7919) & kMask) >> 16) * 0.5f;
    return pixels;
}

template <typename S>
const QSharedPointer<KcCubeT<S>>& cube();

template <>
const QSharedPointer<KcCubeT<quint16>>& cube<quint16>()
{
    static const QSharedPointer<KcCubeT<quint16>> made = [] {
        auto c = QSharedPointer<KcCubeT<quint16>>::create();
        for (int p = 0; p < planeCount(); ++p)
            c->appendImage(KcImageT<quint16>(ushortPlane(p), KcImageInfo(QSize(kWidth, kHeight), {{"Wavelength", p}})));
        return c;
    }();
    return made;
}

template <>
const QSharedPointer<KcCubeT<float>>& cube<float>()
{
    static const QSharedPointer<KcCubeT<float>> made = [] {
        auto c = QSharedPointer<KcCubeT<float>>::create();
        for (int p = 0; p < planeCount(); ++p)
            c->appendImage(KcImageT<float>(floatPlane(p), KcImageInfo(QSize(kWidth, kHeight), {{"Wavelength", p}})));
        return c;
    }();
    return made;
}

template <typename S>
qint64 cubeBytes()
{
    return qint64(planeCount()) * kWidth * kHeight * qint64(sizeof(S));
}

template <typename D, typename S>
KError synthesise(int op, KcImageT<D>* image)
{
    const KcCubeT<S>& source = *cube<S>();
    Proc proc(cube<S>(), 0, op, kExtractIndex);
    switch (op) {
    case Proc::OpMinimum:
        return proc.minimumImage<D, S>(source, image);
    case Proc::OpMaximum:
        return proc.maximumImage<D, S>(source, image);
    case Proc::OpMedian:
        return proc.medianImage<D, S>(source, image);
    case Proc::OpMean:
        return proc.meanImage<D, S>(source, image);
    default:
        return proc.extractImage<D, S>(source, image, kExtractIndex);
    }
}

template <typename D, typename S>
void BM_Synthesis(benchmark::State& state, int op)
{
    cube<S>();
    {
        // One run first: the timed runs reuse the memory of its result.
        KcImageT<D> warm;
        synthesise<D, S>(op, &warm);
    }
    for (auto _ : state) {
        auto image = std::make_unique<KcImageT<D>>();
        if (synthesise<D, S>(op, image.get()) != 0)
            state.SkipWithError("synthesis failed");
        benchmark::DoNotOptimize(image.get());
        state.PauseTiming();
        image.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * cubeBytes<S>());
}

template <typename S>
void BM_Memcpy(benchmark::State& state)
{
    benchcube::copyBenchmark(state, size_t(cubeBytes<S>()), qint64(cubeBytes<S>()));
}

template <typename D, typename S>
QByteArray digestOf(int op)
{
    KcImageT<D> image;
    const KError rc = synthesise<D, S>(op, &image);
    if (rc != 0)
        return "failed(" + QByteArray::number(rc) + ")";
    const QVector<D> pixels = image.getData();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(reinterpret_cast<const char*>(pixels.constData()), int(pixels.size() * int(sizeof(D))));
    return hash.result().toHex();
}

struct Case {
    const char* name;
    std::function<void(benchmark::State&)> run;
    std::function<QByteArray()> digest;
};

template <typename D, typename S>
Case makeCase(const char* name, int op)
{
    return {name, [op](benchmark::State& s) { BM_Synthesis<D, S>(s, op); }, [op]() { return digestOf<D, S>(op); }};
}

std::vector<Case> cases()
{
    return {
        makeCase<quint16, quint16>("Synthesis/min/ushort", Proc::OpMinimum),
        makeCase<quint16, quint16>("Synthesis/max/ushort", Proc::OpMaximum),
        makeCase<float, quint16>("Synthesis/mean/ushort", Proc::OpMean),
        makeCase<quint16, quint16>("Synthesis/median/ushort", Proc::OpMedian),
        makeCase<quint16, quint16>("Synthesis/extract/ushort", Proc::OpExtract),
        makeCase<float, quint16>("Synthesis/extract_to_float/ushort", Proc::OpExtract),
        makeCase<float, float>("Synthesis/min/float", Proc::OpMinimum),
        makeCase<float, float>("Synthesis/max/float", Proc::OpMaximum),
        makeCase<float, float>("Synthesis/mean/float", Proc::OpMean),
        makeCase<float, float>("Synthesis/median/float", Proc::OpMedian),
        makeCase<float, float>("Synthesis/extract/float", Proc::OpExtract),
    };
}

} // namespace

int main(int argc, char** argv)
{
    // CORVANE_SYNTHESIS_WORKERS=1 times one thread.
    if (const char* workers = std::getenv("CORVANE_SYNTHESIS_WORKERS"))
        Proc::setWorkerCount(std::atoi(workers));
    const std::vector<Case> all = cases();
    // Real time: the work runs on several threads.
    for (const Case& c : all)
        benchmark::RegisterBenchmark(c.name, c.run)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("Memcpy/ushort", BM_Memcpy<quint16>)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("Memcpy/float", BM_Memcpy<float>)->Unit(benchmark::kMillisecond)->UseRealTime();

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if (const char* path = std::getenv("CORVANE_SYNTHESIS_DIGESTS")) {
        QFile file(QString::fromLocal8Bit(path));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 1;
        for (const Case& c : all)
            file.write(QByteArray(c.name) + " " + c.digest() + "\n");
        if (!file.flush())
            return 1;
    }
    return 0;
}
