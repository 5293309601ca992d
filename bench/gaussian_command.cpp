// The Gaussian filter command as the user sees it: from the start of the command on the
// cube window of a 50-plane 1024 x 1024 16-bit cube (dialog answered with its defaults:
// whole cube, mask 11, same pixel type) until the result window is open.
//
//   command_50x1024     start of the command to the result window (front-end, worker
//                       thread, hand-over, new window)
//   worker_50x1024      the worker alone, run in the calling thread, for the ratio
//
// Run offscreen: QT_QPA_PLATFORM=offscreen ./bench/corvane_bench_gaussian_command
#include "data/KcCube.h"
#include "data/KcImage.h"
#include "gui/CorvaneApp/KuiCorvaneApp.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/CorvaneApp/KuiDialogs.h"
#include "gui/data-viewer/mdi/KuiMdiChild.h"
#include "gui/processors/cube/KuiProcCubeGaussianFilter.h"
#include "processor/cube/KcProcCubeGaussianFilter.h"
#include "util/KAppOptions.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Measures the same smoothing twice: through the application's command, window and dialog
// included, and through the processor alone. Both runs get cubes with equal pixels and report
// times taken with their own timer, so preparation and clean-up stay out of the figures. The
// command run depends on the application instance that main creates first, and drives it by
// pumping events itself, as no event loop is running. Each pass must leave only the source window
// open, because the next one recognises its result by the window count.
constexpr int side = 1024;
constexpr int planes = 50;
// Integer division gives 1024 / 200 = 5, hence 2 * 5 + 1 = 11. Only the worker receives this
// value; the command takes its dialog's default, so the ratio means something only while the two
// agree.
constexpr int mask = 2 * (side / 200) + 1;

KcCubeCPtr makeCube()
{
    QSharedPointer<KcCubeT<quint16>> cube(new KcCubeT<quint16>());
    for (int p = 0; p < planes; ++p) {
        QVector<quint16> pixels(side * side);
        // The upper half of a 32-bit product, plus 37 per plane, wrapped to 16 bits. Pixel 1 is
        // 40503 in plane 0 and 40540 in plane 1. The 64-bit factor keeps the product from
        // overflowing before the masking.
        for (int k = 0; k < pixels.size(); ++k)
            pixels[k] = quint16((((quint64(k) * 2654435761ull) & 0xFFFFFFFFull) >> 16) + 37u * unsigned(p));
        cube->appendImage(KcImageT<quint16>(pixels, KcImageInfo(QSize(side, side), {})));
    }
    cube->setName("bench");
    return cube;
}

void command_50x1024(benchmark::State& state)
{
    KuiDataMgr* manager = KuiCorvaneApp::instance()->dataMgr();
    const int source = manager->newCubeWindow(makeCube());
    // Accepts every dialog without looking at the request and leaves the other answer fields at
    // their defaults. It has to be in place before the command starts.
    KuiScopedDialogResponder responder([](const KuiDialogs::Request&) {
        KuiDialogs::Answer answer;
        answer.dialogResult = QDialog::Accepted;
        return answer;
    });
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        auto* command = new KuiProcCubeGaussianFilter(manager, KuiCorvaneApp::instance()->progressExplorer());
        // Nothing here deletes the command; this pointer turns null once it is gone, which the
        // second wait below looks for.
        QPointer<KuiProcessor> alive(command);
        command->setMdiId(source);
        command->start(nullptr);
        // Two windows mean the source and the result. Events must be processed here, or the
        // command could not get its result back to this thread and open the window.
        while (manager->mdiIds().size() < 2 && timer.elapsed() < 600000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Taken before the waiting and closing below, which therefore do not count. The value is
        // in seconds: 250000000 ns becomes 0.25.
        state.SetIterationTime(timer.nsecsElapsed() * 1e-9);
        while (alive)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        state.PauseTiming();
        // Closes everything but the source; a result window left open would end the next pass's
        // wait at once.
        for (int id : manager->mdiIds()) {
            if (id != source) {
                manager->mdiChildById(id)->setAskOnClose(false);
                manager->closeMdi(id);
            }
        }
        // Deferred deletions normally wait for a running event loop, so they are sent explicitly
        // to free the closed windows before the next pass.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    manager->mdiChildById(source)->setAskOnClose(false);
    manager->closeMdi(source);
    state.SetBytesProcessed(state.iterations() * qint64(side) * side * planes * 2);
}
BENCHMARK(command_50x1024)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void worker_50x1024(benchmark::State& state)
{
    const KcCubeCPtr cube = makeCube();
    QList<int> all;
    for (int p = 0; p < planes; ++p)
        all << p;
    for (auto _ : state) {
        // Built outside the timer, which covers only start to the return of wait. All planes and
        // the cube's own pixel type are chosen to match the command's defaults.
        KcProcCubeGaussianFilter worker(cube, cube->getDataType(), all, mask, 0.5);
        QElapsedTimer timer;
        timer.start();
        worker.start();
        worker.wait();
        state.SetIterationTime(timer.nsecsElapsed() * 1e-9);
    }
    state.SetBytesProcessed(state.iterations() * qint64(side) * side * planes * 2);
}
BENCHMARK(worker_50x1024)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    // Must come before QApplication, which picks its platform when constructed. A value set by the
    // user is kept.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QTemporaryDir folder;
    // Points the configuration folder at a temporary one before the application starts, so the
    // user's own settings neither influence the run nor get changed.
    qputenv("XDG_CONFIG_HOME", folder.path().toLocal8Bit());
    // The application gets a made-up command line; the real arguments are left for the benchmark
    // library.
    parseCommandLine(QStringList {"corvane", "--logfile=" + folder.filePath("corvane.log")});
    KuiCorvaneApp::createInstance();
    KuiCorvaneApp::instance()->init();
    KuiCorvaneApp::instance()->resize(1000, 800);
    KuiCorvaneApp::instance()->show();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Deleted by hand because the windows must go before the QApplication, which is destroyed when
    // main returns.
    KuiCorvaneApp::deleteInstance();
    return 0;
}
