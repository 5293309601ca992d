// Live video of the simulated camera at 2048 x 2048 pixels (16-bit), loaded from its plug-in,
// shown in a camera window of the data manager's area (offscreen): the frames shown per
// second, the camera's own rate, the longest pause of the GUI thread's event loop while the
// video runs, and the growth of the resident memory between the first and the last second.
// Argument: the exposure time in milliseconds (0: the camera runs as fast as it can).

#include "devices/KcSimulatedBench.h"
#include "devices/camera/KcCamFactory.h"
#include "devices/camera/KcSimulatedCamera.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/data-viewer/mdi/KuiMdiChildCamera.h"
#include "system/camera/KcProxyCamera.h"
#include "data/KMetaTypes.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

namespace {

constexpr int kSide = 2048;
// The measured run; CORVANE_CAMERA_RUN_MS sets another length (a longer run shows whether the
// memory stays flat).
int runMs()
{
    const int ms = qEnvironmentVariableIntValue("CORVANE_CAMERA_RUN_MS");
    return ms > 0 ? ms : 5000;
}

int64_t threadCpuNs()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

double residentMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0.0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0.0;
}

void BM_CameraWindowVideo(benchmark::State& state)
{
    KcCamFactory::setPluginFolder(CORVANE_CAMERA_PLUGIN_DIR);
    QSharedPointer<KcCamera> camera(KcCamFactory::createCamera(10));
    auto* simulated = dynamic_cast<KcSimulatedCamera*>(camera.data());
    if (!simulated) {
        state.SkipWithError("no simulated camera plug-in");
        return;
    }
    simulated->setSensorSize(QSize(kSide, kSide));
    QString serial;
    camera->initialize(serial);
    camera->setExposureTime(double(state.range(0)) / 1000.0);
    auto proxy = QSharedPointer<KcProxyCamera>::create(
        KcComponentId("/tmp/bench.xml", "Bench", "Cam", ComponentCamera, ""), camera);
    proxy->init();
    std::atomic<int64_t> cameraFrames{0};
    QObject::connect(
        proxy.data(), &KcProxyCamera::sigImage, proxy.data(),
        [&cameraFrames](KError code, QVector<KCamData>, QSize) {
            if (code == 0)
                ++cameraFrames;
        },
        Qt::DirectConnection);

    KuiDataMgr manager;
    std::unique_ptr<KuiMdiArea> area(manager.setupMdiArea());
    area->resize(1200, 900);
    area->show();
    const int id = manager.newCameraWindow(proxy);
    auto* window = qobject_cast<KuiMdiChildCamera*>(manager.mdiChildById(id));
    int64_t shown = 0;
    QObject::connect(window, &KuiMdiChildImageViewer::sigMouseOnImage, [&shown](QPoint) { ++shown; });

    // The event loop's pauses: a 1 ms timer that fires late by the time the loop was busy.
    QElapsedTimer clock;
    // With each pause, the processor time the GUI thread used in it: a long pause with little
    // processor time is a thread that was not scheduled, not work done in the loop.
    int64_t lastTick = -1;
    int64_t lastCpu = 0;
    std::vector<int64_t> pauses;
    int64_t longestCpu = 0;
    int64_t longestWall = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const int64_t now = clock.nsecsElapsed();
        const int64_t cpu = threadCpuNs();
        if (lastTick >= 0) {
            pauses.push_back(now - lastTick);
            if (now - lastTick > longestWall) {
                longestWall = now - lastTick;
                longestCpu = cpu - lastCpu;
            }
        }
        lastTick = now;
        lastCpu = cpu;
    });

    for (auto _ : state) {
        window->videoToggle()->click();
        // The first second fills the buffers; then the measured run.
        QElapsedTimer warmUp;
        warmUp.start();
        while (warmUp.elapsed() < 1000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        const double rssStart = residentMegabytes();
        const int64_t shownStart = shown;
        const int64_t framesStart = cameraFrames.load();
        clock.start();
        lastTick = -1;
        longestWall = longestCpu = 0;
        pauses.clear();
        pauses.reserve(size_t(runMs()) * 2);
        ticker.start(1);
        QEventLoop loop;
        QTimer::singleShot(runMs(), &loop, &QEventLoop::quit);
        loop.exec();
        ticker.stop();
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        window->videoToggle()->click();
        state.SetIterationTime(seconds);
        state.counters["shown_fps"] = double(shown - shownStart) / seconds;
        state.counters["camera_fps"] = double(cameraFrames.load() - framesStart) / seconds;
        // The longest pause, the 99th percentile, and how many pauses passed 50 ms (on a
        // loaded machine the longest one also counts the time the thread was not scheduled).
        std::sort(pauses.begin(), pauses.end());
        const int64_t longest = pauses.empty() ? 0 : pauses.back();
        const int64_t p99 = pauses.empty() ? 0 : pauses[size_t(double(pauses.size() - 1) * 0.99)];
        state.counters["max_pause_ms"] = double(longest) / 1e6;
        state.counters["max_pause_cpu_ms"] = double(longestCpu) / 1e6;
        state.counters["p99_pause_ms"] = double(p99) / 1e6;
        state.counters["pauses_over_50ms"] = double(std::count_if(pauses.begin(), pauses.end(),
                                                                  [](int64_t p) { return p > 50000000; }));
        state.counters["rss_growth_MB"] = residentMegabytes() - rssStart;
    }
    proxy->abort();
    window->setCloseAllowed();
    manager.closeMdi(id);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
BENCHMARK(BM_CameraWindowVideo)->Arg(0)->Arg(20)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    registerCorvaneMetaTypes();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
