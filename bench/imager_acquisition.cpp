// Fast hyperspectral acquisition of 100 or 400 planes of 2048 x 2048 (16-bit) from the simulated
// camera, loaded from its plug-in, at exposure 0, through a tunable filter that moves at once
// (the filter proxy over the Lightbay simulator, its trajectory calls answered at once: the
// simulator's serial exchanges would otherwise add their read time-outs to every frame):
//  - CameraFrames: the camera's video through its proxy to a receiver, the camera-only frame
//    time the acquisition is measured against; keep_all=1 has the receiver keep every frame,
//    as a cube does, so that the camera's frame path needs a new buffer for each frame;
//  - FastAcquisition/planes:N: four acquisitions of N planes, one after the other, each cube
//    freed before the next starts (as a user closes a cube before taking the next); 400 planes
//    (3.1 GiB) are beyond the kept blocks' limit (1 GiB), so every acquisition makes most of its
//    planes' memory afresh, and the first one of a process (run it alone with
//    --benchmark_filter=FastAcquisition/planes:400) is the one a user meets first. Counters: time
//    per frame (the planes and the lead-in and closing frames, while the video streams), its
//    overhead over both CameraFrames times, frames the camera generated but never delivered,
//    and the process's peak resident memory during each acquisition against the cube's size
//    (peak_run1 .. peak_run4; peak_over_cube is the largest); and the camera alone just before
//    each acquisition, against which that acquisition's overhead is taken (overhead_run1 ..
//    overhead_run4, the time per frame frame_ms_run1 ..; overhead_max_pct is the largest); the
//    time from the start to the first frame's report, in which the planes' memory is made
//    (prepare_ms_run1 ..).
// Targets: overhead at most 10 % of the frame time, peak memory at most 1.2 x the cube in every
// acquisition, no frame lost. Run with and without the C library's huge pages
// (GLIBC_TUNABLES=glibc.malloc.hugetlb=1) by bench/compare/imager_acquisition_compare.py. Not
// built in CI.

#include "components/devices/filter/GratingFixtures.h"
#include "components/system/FilterProxyRig.h"
#include "data/KcCube.h"
#include "BenchCameraSupport.h"
#include "devices/camera/KcCamFactory.h"
#include "devices/camera/KcSimulatedCamera.h"
#include "operation/KcComponentId.h"
#include "system/camera/KcProxyCamera.h"
#include "system/imager/KcImagerAcqNoStep.h"
#include "system/imager/KcProxyImager.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QSharedPointer>

#include <QFile>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kImagerBenchSide = 2048;
// The frames CameraFrames keeps with keep_all, as the smaller cube does.
constexpr int kImagerBenchPlanes = 100;

double imagerBenchCubeBytes(int planes)
{
    return double(kImagerBenchSide) * kImagerBenchSide * sizeof(KCamData) * planes;
}

// The camera-only frame times measured by CameraFrames, in seconds (0 until it ran): with the
// receiver keeping only the last frame, and keeping every frame as a cube does.
double imagerBenchCameraFrameSeconds = 0.0;
double imagerBenchKeptFrameSeconds = 0.0;

constexpr int kImagerBenchRuns = 4;

double imagerBenchPeakRssBytes()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) * 1024.0;
}

// The process's peak resident memory since the last resetPeak (VmHWM), in bytes; the peak of
// the whole process when the kernel does not tell.
double imagerBenchPeakSinceReset()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').value(0).toDouble() * 1024.0;
    }
    return imagerBenchPeakRssBytes();
}

// Starts a new peak from the memory resident now (Linux: "5" into clear_refs).
void imagerBenchResetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// The filter proxy with the calls an acquisition makes per frame answered at once: the motor
// is always there and the trajectory angle is the last point's.
class ImagerBenchInstantFilter : public KcProxyFilter
{
public:
    using KcProxyFilter::KcProxyFilter;
    int getMotorStatus(bool& done) override
    {
        done = true;
        return 0;
    }
    int getTrajectoryAngle(double& angle) override
    {
        angle = m_last.load();
        return 0;
    }
    int addTrajectoryPoint(QString, double wavelength, double) override
    {
        m_last = wavelength;
        return 0;
    }
    int clearTrajectory() override { return 0; }
    int setTrigger(bool) override { return 0; }

private:
    std::atomic<double> m_last{0.0};
};

struct ImagerBenchCounter
{
    std::mutex mutex;
    std::condition_variable arrived;
    int64_t frames = 0;
    void add()
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++frames;
        arrived.notify_all();
    }
    bool waitFor(int64_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return arrived.wait_for(lock, std::chrono::seconds(20), [&] { return frames >= count; });
    }
};

void BM_CameraFrames(benchmark::State& state)
{
    QSharedPointer<KcCamera> camera = benchSimulatedCamera(state, kImagerBenchSide);
    if (!camera)
        return;
    KcProxyCamera proxy(KcComponentId("bench.xml", "Bench", "Cam", ComponentCamera, ""), camera);
    proxy.init();
    proxy.setExposureTime(0.0);
    ImagerBenchCounter counter;
    const bool keepAll = state.range(0) != 0;
    QVector<KCamData> last;
    QList<QVector<KCamData>> kept;
    QObject::connect(&proxy, &KcProxyCamera::sigImage, [&](KError, QVector<KCamData> image, QSize) {
        // A display keeps its last frame; a cube keeps them all (each one a new buffer).
        if (keepAll && kept.size() < kImagerBenchPlanes)
            kept.append(image);
        else
            last = image;
        counter.add();
    });
    proxy.launchVideo();
    int64_t seen = 1;
    if (!counter.waitFor(seen)) {
        state.SkipWithError("no first frame");
        proxy.abort();
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!counter.waitFor(++seen)) {
            state.SkipWithError("no frame within 20 s");
            break;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    proxy.abort();
    proxy.release();
    camera.reset();
    const double perFrame = state.iterations() > 0 ? seconds / double(state.iterations()) : 0.0;
    (keepAll ? imagerBenchKeptFrameSeconds : imagerBenchCameraFrameSeconds) = perFrame;
    state.counters["frame_ms"] = perFrame * 1e3;
}
BENCHMARK(BM_CameraFrames)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("keep_all")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kImagerBenchPlanes);

// The camera alone through its proxy (its video to a receiver that keeps the last frame), in
// seconds per frame: measured just before each acquisition, so that the acquisition's overhead
// compares two times of the same minute on a shared machine.
double imagerBenchCameraAlone(KcProxyCamera& proxy)
{
    // The camera keeps a frame period (1 ms at exposure 0) and, when its first frames come late
    // (a video's first frames take fresh buffers), makes the frames it owes back to back until
    // it is on time again: timed too soon, the camera alone looks up to three times faster than
    // its period. The lead covers that catching up; the timed frames are the steady rate.
    constexpr int kLead = 100;
    constexpr int kTimed = 100;
    // The acquisition before may still be closing its video.
    auto waitIdle = [&proxy] {
        for (int i = 0; i < 500; ++i) {
            bool busy = true;
            if (proxy.isBusy(busy) != 0 || !busy)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    waitIdle();
    ImagerBenchCounter counter;
    QVector<KCamData> last;
    const QMetaObject::Connection connection =
        QObject::connect(&proxy, &KcProxyCamera::sigImage, [&](KError, QVector<KCamData> image, QSize) {
            last = image;
            counter.add();
        });
    double seconds = 0.0;
    if (proxy.launchVideo() == 0 && counter.waitFor(kLead)) {
        const auto start = std::chrono::steady_clock::now();
        if (counter.waitFor(kLead + kTimed))
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kTimed;
    }
    proxy.abort();
    waitIdle();
    QObject::disconnect(connection);
    return seconds;
}

void BM_FastAcquisition(benchmark::State& state)
{
    QSharedPointer<KcCamera> camera = benchSimulatedCamera(state, kImagerBenchSide);
    if (!camera)
        return;
    const auto cameraProxy = QSharedPointer<KcProxyCamera>::create(
        KcComponentId("bench.xml", "Bench", "Cam", ComponentCamera, ""), camera);
    cameraProxy->init();
    cameraProxy->setExposureTime(0.0);
    filterrig::Rig rig;
    const auto filter = QSharedPointer<ImagerBenchInstantFilter>::create(filterrig::filterId(), rig.unit,
                                                                         filterrig::config());
    if (filter->init() != 0 || filter->setFilteringMode("G500") != 0) {
        state.SkipWithError("filter refused");
        return;
    }
    const auto imager = QSharedPointer<KcProxyImager>::create(
        KcComponentId("bench.xml", "Bench", "Imager", ComponentImager, ""), filter, cameraProxy);
    const int wanted = int(state.range(0));
    // The plan's wavelengths: `wanted` of them over 500-600 nm (steps of 1 or 0.25 nm, exact).
    const double step = 100.0 / double(wanted);

    std::atomic<int64_t> generated{0};
    std::atomic<int64_t> delivered{0};
    // When the acquisition received its first and its last frame (acquisition thread).
    std::atomic<int64_t> firstFrameNs{0};
    std::atomic<int64_t> lastFrameNs{0};
    std::atomic<int64_t> reports{0};
    QObject::connect(camera.data(), &KcCamera::sigInternalImg, [&](KError, QVector<KCamData>, QSize) { ++generated; });
    QObject::connect(cameraProxy.data(), &KcProxyCamera::sigImage,
                     [&](KError, QVector<KCamData>, QSize) { ++delivered; });

    int64_t frames = 0;
    int64_t lost = 0;
    int planes = 0;
    std::vector<double> peaks;
    std::vector<double> overheads;
    std::vector<double> runFrameMs;
    std::vector<double> prepareMs;
    double seconds = 0.0;
    double streamSeconds = 0.0;
    // The camera's first frame in the process builds its scene, a long frame after which it
    // catches up for well over a hundred frames: a video before the first measure takes that.
    imagerBenchCameraAlone(*cameraProxy);
    for (auto _ : state) {
        state.PauseTiming();
        const double alone = imagerBenchCameraAlone(*cameraProxy);
        state.ResumeTiming();
        const double streamBefore = streamSeconds;
        KcImagerAcqNoStep acq(imager);
        acq.setAcquisitionPoints(KcImagerAcq::makePlan(500.0, 500.0 + step * (wanted - 1), step, 0.0), step);
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        KcCubeCPtr cube;
        QObject::connect(&acq, &KcSystemAcq::sigNewCube, &acq, [&](KcCubeCPtr made) { cube = made; },
                         Qt::DirectConnection);
        // Connected after the acquisition's own frame slot, so each stamp follows its frame's handling.
        firstFrameNs = 0;
        reports = 0;
        QObject::connect(&acq, &KcProcessor::sigProgress, &acq,
                         [&](double) {
                             const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                     std::chrono::steady_clock::now().time_since_epoch())
                                                     .count();
                             int64_t none = 0;
                             firstFrameNs.compare_exchange_strong(none, now);
                             lastFrameNs = now;
                             ++reports;
                         },
                         Qt::DirectConnection);
        QObject::connect(&acq, &KcSystemAcq::sigExecFinished, &acq,
                         [&](t_ExecState, QString) {
                             std::lock_guard<std::mutex> lock(mutex);
                             done = true;
                             ended.notify_all();
                         },
                         Qt::DirectConnection);
        imagerBenchResetPeak();
        const auto start = std::chrono::steady_clock::now();
        QMetaObject::invokeMethod(&acq, "slotStart", Qt::QueuedConnection);
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (!ended.wait_for(lock, std::chrono::seconds(120), [&] { return done; })) {
                state.SkipWithError("acquisition did not end within 120 s");
                break;
            }
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Progress comes once before the video starts and once per frame after: the frames'
        // stream runs from the first to the last report, the preparation (the planes' memory
        // made among it) up to the first.
        streamSeconds += double(lastFrameNs.load() - firstFrameNs.load()) / 1e9;
        const int64_t startNs =
            std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count();
        prepareMs.push_back(double(firstFrameNs.load() - startNs) / 1e6);
        if (acq.execState() != KExecState::Done || !cube) {
            state.SkipWithError(acq.message().toStdString().c_str());
            break;
        }
        planes = cube->getImageCount();
        // The filter's gradient may add planes beyond the plan's ends, never take one away.
        if (planes < wanted) {
            state.SkipWithError("the cube lacks planned planes");
            break;
        }
        // The frames of the stream: one per report after the first (the lead-in and closing
        // frames the filter's gradient asks for included).
        const int64_t runFrames = reports.load() - 1;
        frames += runFrames;
        peaks.push_back(imagerBenchPeakSinceReset() / imagerBenchCubeBytes(planes));
        const double runFrame = runFrames > 0 ? (streamSeconds - streamBefore) / double(runFrames) : 0.0;
        runFrameMs.push_back(runFrame * 1e3);
        if (alone > 0.0)
            overheads.push_back((runFrame / alone - 1.0) * 100.0);
        // Frames the camera made before the end that never reached the acquisition's queue.
    }
    // Every frame the camera made, delivered or not, once its thread has ended.
    filter->release();
    cameraProxy->release();
    camera.reset();
    lost = generated.load() - delivered.load();
    const int64_t runs = state.iterations();
    const double perFrame = frames > 0 ? streamSeconds / double(frames) : 0.0;
    state.counters["frame_ms"] = perFrame * 1e3;
    state.counters["run_ms"] = runs > 0 ? seconds / double(runs) * 1e3 : 0.0;
    state.counters["planes"] = planes;
    state.counters["lost"] = double(lost);
    if (imagerBenchCameraFrameSeconds > 0.0)
        state.counters["overhead_pct"] = (perFrame / imagerBenchCameraFrameSeconds - 1.0) * 100.0;
    if (imagerBenchKeptFrameSeconds > 0.0)
        state.counters["overhead_kept_pct"] = (perFrame / imagerBenchKeptFrameSeconds - 1.0) * 100.0;
    for (size_t i = 0; i < peaks.size(); ++i)
        state.counters["peak_run" + std::to_string(i + 1)] = peaks[i];
    // Each acquisition's time per frame and its overhead over the camera alone just before it.
    for (size_t i = 0; i < runFrameMs.size(); ++i)
        state.counters["frame_ms_run" + std::to_string(i + 1)] = runFrameMs[i];
    for (size_t i = 0; i < overheads.size(); ++i)
        state.counters["overhead_run" + std::to_string(i + 1)] = overheads[i];
    for (size_t i = 0; i < prepareMs.size(); ++i)
        state.counters["prepare_ms_run" + std::to_string(i + 1)] = prepareMs[i];
    if (!overheads.empty())
        state.counters["overhead_max_pct"] = *std::max_element(overheads.begin(), overheads.end());
    state.counters["peak_over_cube"] = peaks.empty() ? 0.0 : *std::max_element(peaks.begin(), peaks.end());
    state.counters["cube_MB"] = imagerBenchCubeBytes(planes) / 1e6;
}
BENCHMARK(BM_FastAcquisition)
    ->Arg(100)
    ->Arg(400)
    ->ArgName("planes")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kImagerBenchRuns);

} // namespace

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
