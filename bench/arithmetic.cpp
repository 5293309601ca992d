// Cube arithmetic on a 100-plane 1024 x 1024 16-bit cube: Add, Divide, Power and Min with a
// constant, with a spectrum (one value per plane, matched by "Wavelength") and with a second
// 16-bit cube (planes matched by "Wavelength"), into 16-bit and float results; the
// concatenation of the two cubes into 16-bit and float; a plain memory copy of the cube's
// bytes; and the plane matching of two 1000-plane cubes.
//
// The inputs come from integer formulas that bench/compare/arithmetic_compare.py repeats in
// numpy. When CORVANE_ARITHMETIC_DIGESTS names a file, the program also writes there, after
// the benchmarks, one line per result: its name and the SHA-256 of its pixels (raw, plane
// after plane), which the script compares with numpy's. CORVANE_ARITHMETIC_PLANES overrides
// the plane count (for quick runs).

#include "BenchCubeSupport.h"
#include "data/KcCube.h"
#include "data/KcImage.h"
#include "data/KcSpectrum.h"
#include "processor/cube/KcPlaneMatcher.h"
#include "processor/cube/KcProcCubeArithmetic.h"

#include <QCryptographicHash>
#include <QFile>
#include <QPointF>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 1024;
constexpr quint64 kMask = 0xFFFFFFFFull;

int planeCount()
{
    return benchcube::planeCount("CORVANE_ARITHMETIC_PLANES");
}

struct Inputs {
    QSharedPointer<KcCubeT<quint16>> cube;
    QSharedPointer<KcCubeT<quint16>> second;
    QSharedPointer<KcSpectrum> spectrum;
    int planes = 0;
};

// Pixel k of a plane: ((k * multiplier + offset) mod 2^32) >> shift.
QVector<quint16> pattern(quint64 multiplier, quint64 offset, int shift)
{
    QVector<quint16> pixels(kWidth * kHeight);
    for (quint64 k = 0; k < quint64(pixels.size()); ++k)
        pixels[int(k)] = quint16(((k * multiplier + offset) & kMask) >> shift);
    return pixels;
}

const Inputs& inputs()
{
    static const Inputs in = [] {
        Inputs made;
        made.planes = planeCount();
        made.cube = QSharedPointer<KcCubeT<quint16>>::create();
        made.second = QSharedPointer<KcCubeT<quint16>>::create();
        const QSize size(kWidth, kHeight);
        QVector<QPointF> points;
        for (int p = 0; p < made.planes; ++p) {
            const QMap<QString, QVariant> keys{{"Wavelength", 400.0 + p}};
            made.cube->appendImage(KcImageT<quint16>(pattern(2654435761ull, quint64(p) * 97, 18), KcImageInfo(size, keys)));
            // Small values (0 to 15): exponents, divisors with zeros among them.
            made.second->appendImage(KcImageT<quint16>(pattern(40503ull, quint64(p) * 7, 28), KcImageInfo(size, keys)));
            points.append(QPointF(400.0 + p, 1.5 + 0.25 * p));
        }
        made.spectrum = QSharedPointer<KcSpectrum>::create(points);
        made.spectrum->setInfoString("Plot/XAxis/Key", "Wavelength");
        return made;
    }();
    return in;
}

qint64 cubeBytes()
{
    return qint64(inputs().planes) * kWidth * kHeight * qint64(sizeof(quint16));
}

enum class Mode { Constant, Spectrum, Cube, Concatenate };

// The constant of each operation.
double constantFor(int op)
{
    switch (op) {
    case KArithmeticOp::Add:
        return 37.5;
    case KArithmeticOp::Divide:
        return 3.0;
    case KArithmeticOp::Power:
        return 1.5;
    default:
        return 5000.5;
    }
}

template <typename Dst>
std::unique_ptr<KcCubeT<Dst>> compute(Mode mode, int op, KError* rc)
{
    const Inputs& in = inputs();
    KcProcCubeArithmetic processor(in.cube, 0, op, 0.0);
    auto result = std::make_unique<KcCubeT<Dst>>();
    switch (mode) {
    case Mode::Constant:
        *rc = processor.processValue<quint16, Dst>(in.cube.data(), result.get(), op, constantFor(op));
        break;
    case Mode::Spectrum:
        *rc = processor.processSpectrum<quint16, Dst>(in.cube.data(), result.get(), op, in.spectrum.data());
        break;
    case Mode::Cube:
        *rc = processor.processCube<quint16, quint16, Dst>(in.cube.data(), result.get(), op, in.second.data(),
                                                          "Wavelength");
        break;
    case Mode::Concatenate:
        *rc = processor.concatenateCubes<quint16, quint16, Dst>(in.cube.data(), in.second.data(), result.get());
        break;
    }
    return result;
}

template <typename Dst>
void BM_Arithmetic(benchmark::State& state, Mode mode, int op)
{
    inputs();
    // One run first: the memory of its result is given back and taken again by the timed
    // runs, so they measure the work, not the first faults of fresh memory.
    {
        KError rc = 0;
        compute<Dst>(mode, op, &rc);
    }
    for (auto _ : state) {
        KError rc = 0;
        std::unique_ptr<KcCubeT<Dst>> result = compute<Dst>(mode, op, &rc);
        if (rc != 0)
            state.SkipWithError("arithmetic failed");
        benchmark::DoNotOptimize(result.get());
        state.PauseTiming();
        result.reset();
        state.ResumeTiming();
    }
    // Bytes read and written.
    const qint64 read = mode == Mode::Constant || mode == Mode::Spectrum ? cubeBytes() : 2 * cubeBytes();
    const qint64 written = (mode == Mode::Concatenate ? 2 : 1) * cubeBytes() / qint64(sizeof(quint16)) * qint64(sizeof(Dst));
    state.SetBytesProcessed(state.iterations() * (read + written));
}

void BM_Memcpy(benchmark::State& state)
{
    benchcube::copyBenchmark(state, size_t(cubeBytes()), 2 * cubeBytes());
}

// Matching every plane of a 1000-plane cube to the nearest of another's by "Wavelength".
void BM_PlaneMatching(benchmark::State& state)
{
    const int planes = 1000;
    KcCubeT<quint16> first;
    KcCubeT<quint16> second;
    for (int p = 0; p < planes; ++p) {
        first.appendImage(KcImageT<quint16>(QVector<quint16>(1, 0), KcImageInfo(QSize(1, 1), {{"Wavelength", 400.0 + 0.7 * p}})));
        second.appendImage(KcImageT<quint16>(QVector<quint16>(1, 0), KcImageInfo(QSize(1, 1), {{"Wavelength", 1100.0 - 0.7 * p}})));
    }
    std::vector<KcImageT<quint16>> copies(planes);
    for (int p = 0; p < planes; ++p)
        first.getImage(p, copies[size_t(p)]);
    for (auto _ : state) {
        KcPlaneMatcher matcher("Wavelength", &second);
        long sum = 0;
        for (int i = 0; i < planes; ++i) {
            int j = 0;
            matcher.match(i, copies[size_t(i)], &j);
            sum += j;
        }
        benchmark::DoNotOptimize(sum);
    }
}

template <typename Dst>
QByteArray digestOf(Mode mode, int op)
{
    KError rc = 0;
    const std::unique_ptr<KcCubeT<Dst>> result = compute<Dst>(mode, op, &rc);
    if (rc != 0)
        return "failed(" + QByteArray::number(rc) + ")";
    return benchcube::cubeDigest(*result);
}

struct Kernel {
    const char* name;
    Mode mode;
    int op;
};

const Kernel kKernels[] = {
    {"Constant/Add", Mode::Constant, KArithmeticOp::Add},       {"Constant/Divide", Mode::Constant, KArithmeticOp::Divide},
    {"Constant/Power", Mode::Constant, KArithmeticOp::Power},   {"Constant/Min", Mode::Constant, KArithmeticOp::Min},
    {"Spectrum/Add", Mode::Spectrum, KArithmeticOp::Add},       {"Spectrum/Divide", Mode::Spectrum, KArithmeticOp::Divide},
    {"Spectrum/Power", Mode::Spectrum, KArithmeticOp::Power},   {"Spectrum/Min", Mode::Spectrum, KArithmeticOp::Min},
    {"Cube/Add", Mode::Cube, KArithmeticOp::Add},               {"Cube/Divide", Mode::Cube, KArithmeticOp::Divide},
    {"Cube/Power", Mode::Cube, KArithmeticOp::Power},           {"Cube/Min", Mode::Cube, KArithmeticOp::Min},
    {"Concatenate", Mode::Concatenate, KArithmeticOp::Concatenate},
};

bool writeDigests(const char* path)
{
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    for (const Kernel& k : kKernels) {
        file.write(QByteArray(k.name) + "/ushort " + digestOf<quint16>(k.mode, k.op) + "\n");
        file.write(QByteArray(k.name) + "/float " + digestOf<float>(k.mode, k.op) + "\n");
    }
    return file.flush();
}

} // namespace

int main(int argc, char** argv)
{
    // Real time: the work runs on several threads.
    for (const Kernel& k : kKernels) {
        benchmark::RegisterBenchmark((std::string(k.name) + "/ushort").c_str(), BM_Arithmetic<quint16>, k.mode, k.op)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string(k.name) + "/float").c_str(), BM_Arithmetic<float>, k.mode, k.op)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark("Memcpy", BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("PlaneMatching/1000x1000", BM_PlaneMatching)->Unit(benchmark::kMillisecond);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if (const char* path = std::getenv("CORVANE_ARITHMETIC_DIGESTS")) {
        if (!writeDigests(path))
            return 1;
    }
    return 0;
}
