// Time from the Open command to the first plane on screen for a 200 MiB HDF5 cube
// (1024 x 1024 x 100, unsigned 16-bit), through the real main window: probe, read in the
// import thread, new cube window, first rendering. The file is written once and read warm
// from the page cache. Alongside: the bare read by the file handler (same file, same run),
// and the longest pause of the GUI thread's event loop while the Open ran.
//
//   QT_QPA_PLATFORM=offscreen ./build/bench/corvane_bench_open_first_plane [runs]
#include "data/KcCube.h"
#include "data/KcImage.h"
#include "gui/CorvaneApp/KuiCorvaneApp.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/CorvaneApp/KuiDialogs.h"
#include "gui/data-viewer/mdi/KuiMdiChildImageViewer.h"
#include "gui/processors/KuiProcessorWorker.h"
#include "processor/cube/KcProcCubeFileHandler.h"
#include "util/KAppOptions.h"
#include "data/KMetaTypes.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

KcCubeCPtr makeCube(int width, int height, int planes)
{
    QSharedPointer<KcCubeT<quint16>> cube(new KcCubeT<quint16>());
    for (int p = 0; p < planes; ++p) {
        QVector<quint16> pixels(width * height);
        for (int k = 0; k < pixels.size(); ++k)
            pixels[k] = quint16((((quint64(k) * 2654435761ull) & 0xFFFFFFFFull) >> 16) + 37u * unsigned(p));
        cube->appendImage(KcImageT<quint16>(pixels, KcImageInfo(QSize(width, height), {})));
    }
    cube->setName(QStringLiteral("bench"));
    return cube;
}

bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QTemporaryDir folder;
    const QString path = folder.filePath("bench.h5");
    {
        KcProcCubeFileHandler writer;
        writer.setExport(makeCube(1024, 1024, 100), path, 0);
        writer.start();
        writer.wait();
    }
    std::printf("file: %s, %.1f MiB\n", qPrintable(path), QFileInfo(path).size() / 1048576.0);

    KuiScopedDialogResponder quiet([](const KuiDialogs::Request&) { return KuiDialogs::Answer(); });
    parseCommandLine({"corvane", "--logfile=" + folder.filePath("bench.log")});
    KuiCorvaneApp::createInstance();
    KuiCorvaneApp* window = KuiCorvaneApp::instance();
    window->init();
    window->resize(1280, 800);
    window->show();
    KuiDataMgr* manager = window->dataMgr();

    std::vector<double> open, read, pause;
    for (int run = 0; run < runs; ++run) {
        // The bare read, for comparison.
        QElapsedTimer clock;
        {
            KcProcCubeFileHandler reader;
            reader.setImport(path, 0);
            clock.start();
            reader.start();
            reader.wait();
            read.push_back(clock.nsecsElapsed() / 1e6);
        }
        QCoreApplication::processEvents();

        // The event loop's longest pause: a 1 ms timer notes the gaps between its ticks.
        qint64 last = 0;
        qint64 longest = 0;
        QElapsedTimer loop;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = loop.elapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
        loop.start();
        ticker.start(1);

        clock.start();
        window->processorWorker()->slotOpenFiles({path});
        const bool shown = waitFor(
            [&] {
                const QList<int> ids = manager->mdiIds();
                KuiMdiChildImageViewer* viewer = ids.isEmpty() ? nullptr : manager->imageViewerById(ids.first());
                return viewer && !viewer->imageDisplay()->image().isNull();
            },
            120000);
        open.push_back(clock.nsecsElapsed() / 1e6);
        ticker.stop();
        pause.push_back(double(longest));
        if (!shown) {
            std::printf("the first plane was not shown within 120 s\n");
            return 1;
        }
        for (int id : manager->mdiIds()) {
            manager->mdiChildById(id)->setAskOnClose(false);
            manager->closeMdi(id);
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    std::printf("runs: %d (medians)\n", runs);
    std::printf("open to first plane shown : %8.1f ms\n", median(open));
    std::printf("bare read by the handler  : %8.1f ms\n", median(read));
    std::printf("ratio open / read         : %8.2f\n", median(open) / median(read));
    std::printf("longest GUI-thread pause  : %8.1f ms\n", median(pause));
    KuiCorvaneApp::deleteInstance();
    return 0;
}
