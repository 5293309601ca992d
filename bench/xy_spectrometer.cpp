// XY-spectrometer map of 100 x 100 points on the shipped simulated XY spectrometer
// (Devices/SimulatedXYSpectrometer.xml: the simulated galvanometer driver and the simulated
// camera, loaded from its plug-in, connected as the program connects it). The camera reads a
// band of 16 rows of its 640 columns, as a spectrometer camera does, at exposure 0 and 2 ms.
//  - CameraFrames: the camera alone through its proxy, the yardstick: snapshot after snapshot
//    (kind 0, what the step kind asks for) or video frames (kind 1, what the streamed kind uses);
//  - Map: one whole acquisition per iteration, the step kind (0) or the streamed kind (1);
//    counters: time per grid point, its overhead over the camera's frame time (absolute and in
//    percent), and the run's total time including the conversion into the spectra cube.
// Target: overhead per point at most 10 % of the frame time. Not built in CI.

#include "BenchCameraSupport.h"
#include "data/KcCube.h"
#include "gui/system/KuiSystemMgr.h"
#include "system/camera/KcProxyCamera.h"
#include "system/spectroscopy/KcProxySpectrometer.h"
#include "system/spectroscopy/KcProxySpectrometerXY.h"
#include "system/acquisition/spectroscopy/KcSpectrometerXYAcq.h"
#include "system/acquisition/spectroscopy/KcSpectrometerXYAcqStep.h"
#include "description/KcDataConverter.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <map>
#include <thread>

namespace {

constexpr int kXYBenchSide = 100;
const QRect kXYBenchBand(0, 248, 640, 16);

// Camera-only frame times by (kind, exposure in ms), in seconds.
std::map<std::pair<int, int>, double> xyBenchFrameSeconds;

double xyBenchNow()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The shipped XY spectrometer, connected once for the whole program.
QSharedPointer<KcProxySpectrometerXY> xyBenchSystem(benchmark::State& state)
{
    static QSharedPointer<KcProxySpectrometerXY> system;
    if (system)
        return system;
    KcCamFactory::setPluginFolder(CORVANE_CAMERA_PLUGIN_DIR);
    const QList<KcComponentId> ids = KcDataConverter::listSystems(CORVANE_DEVICES_DIR "/SimulatedXYSpectrometer.xml");
    QString message;
    if (ids.size() != 1 || KuiSystemMgr::instance()->addSystem(ids.first(), nullptr, &message) != 0
        || KuiSystemMgr::instance()->getProxy<KcProxySpectrometerXY>("SimulatedXYSpectrometer", &system, nullptr) != 0
        || !system->spectrometer() || !system->spectrometer()->currentCameraProxy()) {
        state.SkipWithError(("cannot connect the simulated XY spectrometer: " + message).toStdString().c_str());
        system.reset();
    }
    return system;
}

// Runs the event loop until done() or the time-out (seconds); false on time-out. The thread
// sleeps until an event comes (a queued frame or end), so it takes no processor from the run.
bool xyBenchWait(const std::function<bool()>& done, double timeout)
{
    const double end = xyBenchNow() + timeout;
    QTimer tick; // wakes the loop now and then to look at the time-out
    tick.start(100);
    while (!done()) {
        if (xyBenchNow() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// One benchmark's set-up from its arguments (kind, exposure in ms): the system with its camera
// reading the band at the exposure; system null (after SkipWithError) on failure.
struct XYBenchSetUp
{
    int kind = 0;
    int exposureMs = 0;
    QSharedPointer<KcProxySpectrometerXY> system;
    QSharedPointer<KcProxyCamera> camera;

    explicit XYBenchSetUp(benchmark::State& state)
        : kind(int(state.range(0)))
        , exposureMs(int(state.range(1)))
        , system(xyBenchSystem(state))
    {
        if (!system)
            return;
        camera = system->spectrometer()->currentCameraProxy();
        if (camera->setRoi(kXYBenchBand) != 0 || camera->setExposureTime(exposureMs / 1000.0) != 0) {
            state.SkipWithError("camera set-up refused");
            system.reset();
        }
    }
};

void BM_CameraFrames(benchmark::State& state)
{
    const XYBenchSetUp setUp(state);
    if (!setUp.system)
        return;
    const int kind = setUp.kind;
    const int exposureMs = setUp.exposureMs;
    const QSharedPointer<KcProxyCamera> camera = setUp.camera;
    int frames = 0;
    QObject context;
    QObject::connect(camera.data(), &KcProxyCamera::sigImage, &context, [&](KError, QVector<KCamData>, QSize) { ++frames; });
    auto idle = [&camera] {
        bool busy = true;
        return camera->isBusy(busy) == 0 && !busy;
    };
    if (kind == 1)
        camera->launchVideo();
    double start = 0.0;
    int counted = 0;
    for (auto _ : state) {
        const int target = frames + 1;
        // The next snapshot asked for as soon as the last image came, as the step kind does;
        // asked again while the camera refuses it.
        if (kind == 0) {
            const double end = xyBenchNow() + 10.0;
            while (camera->snapShot() != 0 && xyBenchNow() < end)
                std::this_thread::yield();
            if (xyBenchNow() >= end) {
                state.SkipWithError("snapshot refused");
                break;
            }
        }
        if (!xyBenchWait([&] { return frames >= target; }, 10.0)) {
            state.SkipWithError("no frame within 10 s");
            break;
        }
        // The first frame of a video starts the clock.
        if (start == 0.0)
            start = xyBenchNow();
        else
            ++counted;
    }
    const double seconds = xyBenchNow() - start;
    camera->abort();
    xyBenchWait(idle, 10.0);
    const double perFrame = counted > 0 ? seconds / counted : 0.0;
    xyBenchFrameSeconds[{kind, exposureMs}] = perFrame;
    state.counters["frame_ms"] = perFrame * 1e3;
}
BENCHMARK(BM_CameraFrames)
    ->ArgsProduct({{0, 1}, {0, 2}})
    ->ArgNames({"kind", "exposure_ms"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(301);

void BM_Map(benchmark::State& state)
{
    const XYBenchSetUp setUp(state);
    if (!setUp.system)
        return;
    const int kind = setUp.kind;
    const int exposureMs = setUp.exposureMs;
    const QSharedPointer<KcProxySpectrometerXY> system = setUp.system;
    const int points = kXYBenchSide * kXYBenchSide;
    double streamSeconds = 0.0;
    double runSeconds = 0.0;
    int planes = 0;
    for (auto _ : state) {
        std::unique_ptr<KcSpectrometerXYAcqBase> acq;
        const QSize grid(kXYBenchSide, kXYBenchSide);
        if (kind == 0)
            acq = std::make_unique<KcSpectrometerXYAcqStep>(system, "map", 0.1, grid);
        else
            acq = std::make_unique<KcSpectrometerXYAcq>(system, "map", 0.1, grid);
        bool ended = false;
        KcCubeCPtr cube;
        // Progress is reported before the first point and after the images; its first and last
        // reports bound the points' stream, the end adds the conversion.
        double first = 0.0, last = 0.0;
        QObject::connect(acq.get(), &KcSystemAcq::sigNewCube, acq.get(), [&](KcCubeCPtr made) { cube = made; },
                         Qt::DirectConnection);
        QObject::connect(acq.get(), &KcProcessor::sigProgress, acq.get(),
                         [&](double) {
                             const double now = xyBenchNow();
                             if (first == 0.0)
                                 first = now;
                             last = now;
                         },
                         Qt::DirectConnection);
        QObject::connect(acq.get(), &KcSystemAcq::sigExecFinished, qApp, [&](t_ExecState, QString) { ended = true; });
        const double start = xyBenchNow();
        QMetaObject::invokeMethod(acq.get(), "slotStart", Qt::QueuedConnection);
        if (!xyBenchWait([&] { return ended; }, 600.0)) {
            state.SkipWithError("map did not end within 600 s");
            break;
        }
        runSeconds += xyBenchNow() - start;
        if (acq->execState() != KExecState::Done || !cube) {
            state.SkipWithError(acq->message().toStdString().c_str());
            break;
        }
        QSize size;
        cube->getImageSize(0, size);
        planes = cube->getImageCount();
        streamSeconds += last - first;
        if (size != grid)
            state.SkipWithError("spectra cube of another size");
    }
    const double runs = double(state.iterations());
    // The step kind reports before each point: N - 1 intervals between the first and last
    // reports; the streamed kind reports once it streams and after each stored frame: N + 1
    // frames (the dropped first one included) between its first and last reports.
    const double perPoint = runs > 0 ? streamSeconds / runs / (kind == 0 ? points - 1 : points + 1) : 0.0;
    const double frame = xyBenchFrameSeconds[{kind, exposureMs}];
    state.counters["point_ms"] = perPoint * 1e3;
    state.counters["frame_ms"] = frame * 1e3;
    state.counters["overhead_ms"] = (perPoint - frame) * 1e3;
    if (frame > 0.0)
        state.counters["overhead_pct"] = (perPoint / frame - 1.0) * 100.0;
    state.counters["run_ms"] = runs > 0 ? runSeconds / runs * 1e3 : 0.0;
    state.counters["planes"] = planes;
}
BENCHMARK(BM_Map)
    ->ArgsProduct({{0, 1}, {0, 2}})
    ->ArgNames({"kind", "exposure_ms"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The camera-only receiver gets frames queued from the camera's thread.
    qRegisterMetaType<KError>("KError");
    qRegisterMetaType<QVector<KCamData>>("QVector<KCamData>");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const KcComponentId& id : KuiSystemMgr::instance()->systemIds())
        KuiSystemMgr::instance()->removeSystem(id);
    return 0;
}
