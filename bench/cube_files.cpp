// Export and import of a 100-plane 1024 x 1024 unsigned 16-bit cube as an HDF5 file and as a
// FITS file, through the cube file handler's dispatch (the file locks and the safe write
// included, the thread start not).
//
// Pixel (column c, row r) of plane i is (i * 7 + r * 3 + c) mod 65536, the formula that
// bench/compare/cube_files_compare.py repeats in numpy. The files go to a temporary folder,
// or to the folder named by CORVANE_CUBE_FILES_DIR, where they are kept for the script to
// check with h5py and astropy. CORVANE_CUBE_FILES_PLANES overrides the plane count.

#include "data/KcCube.h"
#include "data/KcImage.h"
#include "processor/cube/KcProcCubeFileHandler.h"

#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 1024;

int planeCount()
{
    const char* text = std::getenv("CORVANE_CUBE_FILES_PLANES");
    const int n = text ? std::atoi(text) : 100;
    return (n > 0 && n <= 1000) ? n : 100;
}

const KcCubeT<quint16>& benchCube()
{
    static const std::unique_ptr<KcCubeT<quint16>> cube = [] {
        auto c = std::make_unique<KcCubeT<quint16>>();
        QVector<quint16> plane(kWidth * kHeight);
        for (int i = 0; i < planeCount(); ++i) {
            for (int r = 0; r < kHeight; ++r)
                for (int x = 0; x < kWidth; ++x)
                    plane[x + r * kWidth] = quint16((i * 7 + r * 3 + x) & 0xFFFF);
            c->appendImage(KcImageT<quint16>(plane, KcImageInfo(QSize(kWidth, kHeight), {{"Wavelength", 400.0 + i}})));
        }
        QMap<QString, QVariant> info;
        info["Camera/ExposureTime"] = 0.1;
        c->setInfoMap(info);
        return c;
    }();
    return *cube;
}

QString benchFolder()
{
    static QTemporaryDir temporary;
    const QByteArray named = qgetenv("CORVANE_CUBE_FILES_DIR");
    if (!named.isEmpty()) {
        QDir().mkpath(QString::fromLocal8Bit(named));
        return QString::fromLocal8Bit(named);
    }
    return temporary.path();
}

QString fileName(int format)
{
    return benchFolder() + (format == 6 ? "/ours.fits" : "/ours.h5");
}

void exportCube(benchmark::State& state, int format)
{
    const KcCubeT<quint16>& cube = benchCube();
    KcProcCubeFileHandler handler;
    // One untimed export first, as the comparison script runs its writers once before timing
    // them (and as the import below does).
    if (handler.exportCube(fileName(format), &cube, format) != 0) {
        state.SkipWithError("export failed");
        return;
    }
    for (auto _ : state) {
        if (handler.exportCube(fileName(format), &cube, format) != 0)
            state.SkipWithError("export failed");
    }
    state.SetBytesProcessed(state.iterations() * qint64(cube.getImageCount()) * kWidth * kHeight * 2);
}

void importCube(benchmark::State& state, int format)
{
    KcProcCubeFileHandler handler;
    if (handler.exportCube(fileName(format), &benchCube(), format) != 0) {
        state.SkipWithError("export failed");
        return;
    }
    // One untimed import first, as the comparison script warms its reader up too.
    {
        KcCubeT<quint16> warmUp;
        handler.importCube(fileName(format), &warmUp);
    }
    int planes = 0;
    for (auto _ : state) {
        KcCubeT<quint16> cube;
        if (handler.importCube(fileName(format), &cube) != 0)
            state.SkipWithError("import failed");
        planes = cube.getImageCount();
    }
    state.SetBytesProcessed(state.iterations() * qint64(planes) * kWidth * kHeight * 2);
}

void BM_HdfExport(benchmark::State& state) { exportCube(state, 0); }
void BM_HdfImport(benchmark::State& state) { importCube(state, 0); }
void BM_FitsExport(benchmark::State& state) { exportCube(state, 6); }
void BM_FitsImport(benchmark::State& state) { importCube(state, 6); }

BENCHMARK(BM_HdfExport)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_HdfImport)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FitsExport)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FitsImport)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
