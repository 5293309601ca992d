// Cost of reading HDF5 files first in the file-check child: the import of a 200 MiB cube
// (100 planes of 1024 x 1024 unsigned 16-bit pixels) with the check and without it, and the
// check alone. The ratio of the first two is the check's cost. The open is what the Open
// command does: the question of what the file holds and its pixel type, then the import.

#include "data/KcCube.h"
#include "data/KcImage.h"
#include "processor/KHdfReadGuard.h"
#include "processor/cube/KcProcCubeFileHandler.h"

#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

#include <benchmark/benchmark.h>

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 1024;
constexpr int kPlanes = 100;

const QString& cubeFile()
{
    static QTemporaryDir folder;
    static const QString name = [] {
        const QString file = folder.filePath("guarded.h5");
        KcCubeT<quint16> cube;
        QVector<quint16> plane(kWidth * kHeight);
        for (int i = 0; i < kPlanes; ++i) {
            for (int p = 0; p < plane.size(); ++p)
                plane[p] = quint16((i * 7 + p) & 0xFFFF);
            cube.appendImage(KcImageT<quint16>(plane, KcImageInfo(QSize(kWidth, kHeight), {{"Wavelength", 400.0 + i}})));
        }
        KcProcCubeFileHandler handler;
        setHdfReadGuardEnabled(false);
        handler.exportCube(file, &cube, 0);
        // One untimed read, so that every variant reads from the page cache.
        KcCubeT<quint16> warmUp;
        handler.importCube(file, &warmUp);
        return file;
    }();
    return name;
}

// spaced: a pause (not timed) before each import, in which the check's spare child has loaded,
// as when a user opens one file at a time; back to back, each check may find its spare still
// loading the program.
void import(benchmark::State& state, bool guarded, bool spaced = false)
{
    const QString& file = cubeFile();
    setHdfProbeProgram(QStringLiteral(CORVANE_PROBE_PROGRAM));
    setHdfReadGuardEnabled(guarded);
    KcProcCubeFileHandler handler;
    for (auto _ : state) {
        if (spaced) {
            state.PauseTiming();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            state.ResumeTiming();
        }
        KcCubeT<quint16> cube;
        if (handler.importCube(file, &cube) != 0 || cube.getImageCount() != kPlanes)
            state.SkipWithError("import failed");
    }
    setHdfReadGuardEnabled(true);
    state.SetBytesProcessed(state.iterations() * qint64(kPlanes) * kWidth * kHeight * 2);
}

void BM_ImportWithFileCheck(benchmark::State& state) { import(state, true); }
void BM_ImportWithoutFileCheck(benchmark::State& state) { import(state, false); }
void BM_ImportWithFileCheckOneAtATime(benchmark::State& state) { import(state, true, true); }

void BM_FileCheckAlone(benchmark::State& state)
{
    const QString& file = cubeFile();
    setHdfProbeProgram(QStringLiteral(CORVANE_PROBE_PROGRAM));
    setHdfReadGuardEnabled(true);
    for (auto _ : state) {
        if (guardHdfRead(file, KHdfFileKind::Cube, 0) != 0)
            state.SkipWithError("check failed");
    }
    state.SetBytesProcessed(state.iterations() * qint64(kPlanes) * kWidth * kHeight * 2);
}

// The Open command's whole read: a new time stamp each time, so no earlier answer is taken.
void BM_OpenWithFileCheck(benchmark::State& state)
{
    const QString& file = cubeFile();
    setHdfProbeProgram(QStringLiteral(CORVANE_PROBE_PROGRAM));
    setHdfReadGuardEnabled(true);
    KcProcCubeFileHandler handler;
    long stamp = 1000000000;
    for (auto _ : state) {
        const timespec times[2] = {{stamp, 0}, {stamp, 0}};
        ++stamp;
        utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0);
        int image = 4;
        int type = 4;
        askHdfOpen(file, image, type);
        KcCubeT<quint16> cube;
        if (image != 4 || type != 0 || handler.importCube(file, &cube) != 0 || cube.getImageCount() != kPlanes)
            state.SkipWithError("open failed");
    }
    state.SetBytesProcessed(state.iterations() * qint64(kPlanes) * kWidth * kHeight * 2);
}

BENCHMARK(BM_ImportWithoutFileCheck)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_ImportWithFileCheck)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_ImportWithFileCheckOneAtATime)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();
BENCHMARK(BM_FileCheckAlone)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_OpenWithFileCheck)->Unit(benchmark::kMillisecond)->Iterations(8);

} // namespace

BENCHMARK_MAIN();
