// Automatic calibration of a transmission grating from a synthetic line-lamp cube of
// CORVANE_GRATCAL_PLANES planes (default 100) of 1024 x 1024 16-bit pixels, on one thread and
// on every core; the central-wavelength step alone; and its heaviest part, the shift search of
// one plane, on inputs that bench/compare/grating_calibration_compare.py rebuilds from the same
// formula for numpy.
#include "BenchCubeSupport.h"

#include "data/KcCube.h"
#include "data/KcImage.h"
#include "devices/filter/KcCalibratorUtil.h"
#include "devices/filter/KcGratingTransmission.h"
#include "util/KCpuDispatch.h"
#include "util/KParallelBlocks.h"

#include <QCoreApplication>
#include <QFile>
#include <QSharedPointer>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kGratBenchSide = 1024;

// Period 500 nm, regular 400-500 nm, FWHM 0.5 nm, 50 mm optics; an uneven lamp.
QSharedPointer<KcGratingTransmission> gratBenchGrating()
{
    KcGratingDescription d;
    d.generalInfo.gratingName = QStringLiteral("Bench");
    d.generalInfo.fwhm = 0.5;
    d.generalInfo.calibStep = 1.0;
    d.ranges = KcGratingRanges{400, 500, 390, 510};
    d.currentCalibration.focalLength = 50000.0;
    d.rays.points = {QPointF(404.7, 0.6), QPointF(420.0, 1.0), QPointF(435.8, 0.8), QPointF(447.1, 0.4),
                     QPointF(468.0, 1.0), QPointF(479.9, 0.5), QPointF(492.2, 0.7)};
    return QSharedPointer<KcGratingTransmission>::create(d, 500.0);
}

// The lamp seen through the grating at factor 0.998 and offset -0.4 degrees: each plane's
// centre-row profile repeated down the rows with a little fixed-pattern noise.
const KcCubeT<quint16>& gratBenchCube()
{
    static const KcCubeT<quint16> cube = [] {
        const auto g = gratBenchGrating();
        const QVector<QPointF> rays = g->getCalibrationSource().points;
        const int planes = benchcube::planeCount("CORVANE_GRATCAL_PLANES");
        const double sigma = 0.5 * 0.998 / 2.23548;
        KcCubeT<quint16> c;
        std::vector<double> row(kGratBenchSide);
        for (int p = 0; p < planes; ++p) {
            const double angle = 148.5 + 10.0 * p / planes;
            for (int j = 0; j < kGratBenchSide; ++j) {
                const double u = (j - (kGratBenchSide - 1) * 0.5) * 6500.0 / 50000000.0;
                const double lambda =
                    g->wavelengthFromCalibration(angle - std::atan(u) * 57.29577951308232, 0.998, -0.4);
                double v = 200.0;
                for (const QPointF& r : rays)
                    v += 3000.0 * r.y() * std::exp(-(r.x() - lambda) * (r.x() - lambda) / (2.0 * sigma * sigma));
                row[size_t(j)] = v;
            }
            QVector<quint16> pixels(kGratBenchSide * kGratBenchSide);
            for (int k = 0; k < pixels.size(); ++k)
                pixels[k] = quint16(row[size_t(k % kGratBenchSide)] + ((quint32(k) * 2654435761u) >> 28));
            QMap<QString, QVariant> info;
            info.insert(QStringLiteral("Angle"), angle);
            info.insert(QStringLiteral("Wavelength"), g->wavelengthFromCalibration(angle, 1.0, 0.0));
            c.appendImage(KcImageT<quint16>(pixels, KcImageInfo(QSize(kGratBenchSide, kGratBenchSide), info)));
        }
        c.setInfoInt(QStringLiteral("Camera/PixelSizeNm"), 6500);
        return c;
    }();
    return cube;
}

void BM_AutoCalibrate(benchmark::State& state)
{
    KParallelBlocks::setThreadCount(int(state.range(0)));
    const KcCubeT<quint16>& cube = gratBenchCube();
    const auto g = gratBenchGrating();
    int result = 0;
    for (auto _ : state) {
        KcCalibrationVerdict verdict;
        result = g->autoCalibrate(&cube, g->getCalibrationSource().points, RAY_EMISSION, &verdict);
    }
    KParallelBlocks::setThreadCount(0);
    if (result != 0)
        state.SkipWithError("calibration failed");
    state.counters["planes"] = cube.getImageCount();
    state.counters["factor"] = g->getNewCalibration().factor;
    state.counters["offset"] = g->getNewCalibration().offset;
    state.SetBytesProcessed(state.iterations() * qint64(cube.getImageCount()) * kGratBenchSide * kGratBenchSide * 2);
}

void BM_CentralWavelength(benchmark::State& state)
{
    KParallelBlocks::setThreadCount(int(state.range(0)));
    const KcCubeT<quint16>& cube = gratBenchCube();
    const auto g = gratBenchGrating();
    const int n = cube.getImageCount();
    QVector<bool> mask;
    buildMask(g.data(), &cube, g->getCalibrationSource().points, mask);
    QVector<double> offsets(n), wavelengths(n);
    int result = 0;
    for (auto _ : state)
        result = centralWavelength(g.data(), &cube, g->getCalibrationSource().points, mask, 1.0, 50000.0, 0.0,
                                   offsets, wavelengths);
    KParallelBlocks::setThreadCount(0);
    if (result != 0)
        state.SkipWithError("central wavelength failed");
    // The comparison script checks numpy's offsets against these.
    if (const char* path = std::getenv("CORVANE_GRATCAL_OFFSETS")) {
        QFile file(QString::fromLocal8Bit(path));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            for (int i = 0; i < n; ++i)
                if (mask[i])
                    file.write(QByteArray::number(i) + " " + QByteArray::number(offsets[i], 'g', 17) + "\n");
        }
    }
    state.counters["planes"] = mask.count(true);
    state.SetBytesProcessed(state.iterations() * qint64(mask.count(true)) * kGratBenchSide * 60 * 2);
}

// The inputs of one plane's shift search, from integer formulas: the spectrum is a sum of
// Lorentzian lines on the 0.001 degree grid, the columns sit every 3.7 grid steps, and the
// profile is the spectrum seen 137 steps away, centred.
struct GratBenchShift
{
    std::vector<double> centred, spectrum;
    std::vector<int> grid;
    double energy = 0.0;
};

GratBenchShift gratBenchShiftInputs()
{
    GratBenchShift in;
    const int width = kGratBenchSide;
    in.grid.resize(width);
    for (int j = 0; j < width; ++j)
        in.grid[size_t(j)] = 2100 + (j * 37) / 10;
    const int samples = in.grid.back() + 2100;
    in.spectrum.resize(size_t(samples));
    for (int k = 0; k < samples; ++k) {
        double y = 0.0;
        for (int l = 0; l < 9; ++l) {
            const double d = (k - (2300 + 617 * l)) / 25.0;
            y += (1 + (l * 7) % 5) / (1.0 + d * d);
        }
        in.spectrum[size_t(k)] = y;
    }
    std::vector<double> raw(width);
    double sum = 0.0;
    for (int j = 0; j < width; ++j) {
        raw[size_t(j)] = in.spectrum[size_t(in.grid[size_t(j)] + 137)];
        sum += raw[size_t(j)];
    }
    const double mean = sum / width;
    in.centred.resize(width);
    for (int j = 0; j < width; ++j) {
        in.centred[size_t(j)] = raw[size_t(j)] - mean;
        in.energy += in.centred[size_t(j)] * in.centred[size_t(j)];
    }
    return in;
}

// Argument 1: the 512-bit build where the processor has one; 0: the 256-bit build.
void BM_ShiftSearch(benchmark::State& state)
{
    KCpuDispatch::setWideVectorsAllowed(state.range(0) != 0);
    const GratBenchShift in = gratBenchShiftInputs();
    int shift = 0;
    for (auto _ : state) {
        shift = correlationShiftSearch(in.centred.data(), in.grid.data(), kGratBenchSide, in.spectrum.data(),
                                       in.energy);
        benchmark::DoNotOptimize(shift);
    }
    KCpuDispatch::setWideVectorsAllowed(true);
    state.counters["best_shift"] = shift;
    // Two spectra rows of 4000 values read for each column.
    state.SetBytesProcessed(state.iterations() * qint64(kGratBenchSide) * 2 * 2 * kCalibrationShiftRange * 8);
}

} // namespace

BENCHMARK(BM_AutoCalibrate)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_CentralWavelength)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ShiftSearch)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
