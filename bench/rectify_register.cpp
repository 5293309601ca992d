// Spectral rectification and registration of a 100-plane 1024 x 1024 unsigned 16-bit cube.
//
// Rectification: a reflexion grating cube whose planes were taken at 500, 501, .. 599 nm
// ("Angle" = 180 - (lambda - 400) / 2 with Bragg coefficients {400, 2}), on a 1024 x 1024
// detector of 6.5 um pixels behind a 50 mm focal length with a slope of 0.05: each pixel sees
// its plane's wavelength moved by up to about 8 nm. The cube is resampled onto 500 .. 599 nm
// by 1 nm, into unsigned 16-bit and into double.
//
// Registration: the same pixels moved plane by plane by translations in 32nds of a pixel
// (tx = (p mod 7) * 13/32 - 1.25, ty = 0.75 - (p mod 5) * 11/32), bilinear, outside the
// plane the mean of plane 0, into unsigned 16-bit and into double.
//
// Pixels: plane p, index k: ((k * 2654435761 + 97 p) mod 2^32) >> 18, values 0 .. 16383, as
// bench/compare/rectify_register_compare.py builds them. When CORVANE_RECTREG_DUMP names a
// folder, the program writes there, after the benchmarks, the planes 0, 37 and the last of each
// result (rectify_u16.bin, rectify_f64.bin, register_u16.bin, register_f64.bin), raw and
// little-endian, for the script to compare. CORVANE_RECTREG_PLANES overrides the plane count
// (38 to 1000; the grid and the wavelengths follow it).

#include "data/KcCube.h"
#include "data/KcImage.h"
#include "processor/cube/KcProcCubeRectify.h"
#include "processor/cube/KcProcCubeRegistration.h"

#include "BenchCubeSupport.h"

#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 1024;
constexpr quint64 kMask = 0xFFFFFFFFull;

int planeCount()
{
    const int n = benchcube::planeCount("CORVANE_RECTREG_PLANES");
    return n >= 38 ? n : 100;
}

double planeWavelength(int p)
{
    return 500.0 + p;
}

QVector<quint16> plane(int p)
{
    QVector<quint16> pixels(kWidth * kHeight);
    for (quint64 k = 0; k < quint64(pixels.size()); ++k)
        pixels[int(k)] = quint16(((k * 2654435761ull + quint64(p) * 97) & kMask) >> 18);
    return pixels;
}

const QSharedPointer<KcCubeT<quint16>>& gratingCube()
{
    static const QSharedPointer<KcCubeT<quint16>> made = [] {
        auto c = QSharedPointer<KcCubeT<quint16>>::create();
        const int n = planeCount();
        for (int p = 0; p < n; ++p) {
            const double lambda = planeWavelength(p);
            c->appendImage(KcImageT<quint16>(
                plane(p), KcImageInfo(QSize(kWidth, kHeight), {{"GratingID", 1},
                                                               {"Wavelength", lambda},
                                                               {"Angle", 180.0 - (lambda - 400.0) / 2.0}})));
        }
        c->setInfoMap({{"Cube/LowerWavelength", planeWavelength(0)},
                       {"Cube/UpperWavelength", planeWavelength(n - 1)},
                       {"Cube/WavelengthStep", 1.0},
                       {"Camera/PixelSizeNm", 6500.0},
                       {"Camera/CaptorSize", QVariantList {kWidth, kHeight}},
                       {"Camera/Binning", QVariantList {1, 1}},
                       {"Camera/RoiStart", QVariantList {0, 0}},
                       {"Grating/1/Type", "Reflexion"},
                       {"Grating/1/BeamSide", "Left"},
                       {"Grating/1/MinWavelength", planeWavelength(0)},
                       {"Grating/1/MaxWavelength", planeWavelength(n - 1)},
                       {"Grating/1/Calibration/StageOffset", 0.0},
                       {"Grating/1/Calibration/BraggCoefficients", QVariantList {400.0, 2.0}},
                       {"Grating/1/Calibration/Offset", 0.0},
                       {"Grating/1/Calibration/Factor", 1.0},
                       {"Grating/1/Calibration/FocalLengthUm", 50000.0},
                       {"Grating/1/Calibration/FocalLengthCoef", 0.0},
                       {"Grating/1/Calibration/Slope", QVariantList {0.05}},
                       {"Grating/1/Calibration/Curve", QVariantList {0.0}}});
        return c;
    }();
    return made;
}

QVector<t_RegistrationParams> translations()
{
    QVector<t_RegistrationParams> vector(planeCount());
    for (int p = 0; p < vector.size(); ++p) {
        vector[p].translationX = (p % 7) * 13.0 / 32.0 - 1.25;
        vector[p].translationY = 0.75 - (p % 5) * 11.0 / 32.0;
    }
    return vector;
}

qint64 cubeBytes()
{
    return qint64(planeCount()) * kWidth * kHeight * qint64(sizeof(quint16));
}

template <typename D>
KError rectify(KcCubeT<D>* out)
{
    KcProcCubeRectify proc(gratingCube(), 0);
    return proc.rectify<quint16, D>(gratingCube().data(), out);
}

template <typename D>
KError registration(KcCubeT<D>* out)
{
    KcProcCubeRegistration proc(gratingCube(), 0, false);
    return proc.applyRegistration<quint16, D>(*gratingCube(), translations(), *out);
}

template <typename D>
void timed(benchmark::State& state, KError (*work)(KcCubeT<D>*))
{
    gratingCube();
    for (auto _ : state) {
        auto out = std::make_unique<KcCubeT<D>>();
        if (work(out.get()) != 0)
            state.SkipWithError("processing failed");
        benchmark::DoNotOptimize(out.get());
        state.PauseTiming();
        out.reset();
        state.ResumeTiming();
    }
    // The source read and a result of the same number of planes written.
    state.SetBytesProcessed(state.iterations() * (cubeBytes() + cubeBytes() / qint64(sizeof(quint16)) * qint64(sizeof(D))));
}

void BM_Memcpy(benchmark::State& state)
{
    benchcube::copyBenchmark(state, size_t(cubeBytes()), 2 * cubeBytes());
}

template <typename D>
bool dump(const QString& folder, const char* name, KError (*work)(KcCubeT<D>*))
{
    KcCubeT<D> out;
    if (work(&out) != 0)
        return false;
    QFile file(QDir(folder).filePath(QString::fromLatin1(name)));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const int count = out.getImageCount();
    for (int p : {0, 37, count - 1}) {
        QVector<D> pixels;
        if (p < 0 || p >= count || out.getImageData(p, pixels) != 0)
            return false;
        const qint64 bytes = qint64(pixels.size()) * qint64(sizeof(D));
        if (file.write(reinterpret_cast<const char*>(pixels.constData()), bytes) != bytes)
            return false;
    }
    return file.flush();
}

} // namespace

int main(int argc, char** argv)
{
    // Real time: the work runs on several threads.
    benchmark::RegisterBenchmark("Rectify/ushort", [](benchmark::State& s) { timed<quint16>(s, rectify<quint16>); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("Rectify/ushort_to_double",
                                 [](benchmark::State& s) { timed<double>(s, rectify<double>); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("Register/ushort",
                                 [](benchmark::State& s) { timed<quint16>(s, registration<quint16>); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("Register/ushort_to_double",
                                 [](benchmark::State& s) { timed<double>(s, registration<double>); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("Memcpy/ushort", BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if (const char* folder = std::getenv("CORVANE_RECTREG_DUMP")) {
        const QString f = QString::fromLocal8Bit(folder);
        if (!dump<quint16>(f, "rectify_u16.bin", rectify<quint16>) || !dump<double>(f, "rectify_f64.bin", rectify<double>)
            || !dump<quint16>(f, "register_u16.bin", registration<quint16>)
            || !dump<double>(f, "register_f64.bin", registration<double>))
            return 1;
    }
    return 0;
}
