// Video of the simulated camera at 2048 x 2048 pixels (16-bit) and exposure 0, loaded from its
// plug-in as the program loads it, delivered through the camera proxy to a receiver:
//  - CameraGeneration: the camera's own frames, its frame path cut off (what the camera alone costs),
//    unturned and turned (rotation 90: the camera reads its detector out by columns);
//  - ProxyVideo: frames per second that reach a receiver of the proxy, the time each frame spends
//    between leaving the camera's generator and reaching the receiver (frame path and relay),
//    and the frames lost on the way (generated but never delivered);
//  - ProxyFramePath: the frame path and the proxy relay alone, in the calling thread;
//  - FrameMemcpy: a plain copy of one frame, the yardstick.
//  - TurnedVideoShare: one video turned and unturned by turns, a window of frames each (both
//    meet the same load), and the turned frame rate as a share of the unturned one.
// Targets: ProxyVideo's time per frame exceeds CameraGeneration's by at most 3 FrameMemcpy; a
// turned video (rotation 90) keeps at least 95 % of the unturned frame rate (TurnedVideoShare;
// ProxyVideo's of_unturned_pct compares runs a second apart).
// Bytes are counted as read plus written.

#include "BenchCameraSupport.h"
#include "devices/camera/KcCamFactory.h"
#include "devices/camera/KcSimulatedCamera.h"
#include "operation/KcComponentId.h"
#include "system/camera/KcProxyCamera.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QSharedPointer>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr int kVideoBenchSide = 2048;
constexpr int64_t kVideoBenchFrameBytes = int64_t(kVideoBenchSide) * kVideoBenchSide * int64_t(sizeof(KCamData));

int64_t videoBenchNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Counts the frames a receiver gets and wakes the benchmark at each one. It keeps the last
// frame, as a display would, so the frame path can never reuse a buffer still being shown.
struct VideoBenchReceiver
{
    std::mutex mutex;
    std::condition_variable arrived;
    int64_t frames = 0;
    int64_t failures = 0;
    int64_t pixelSum = 0;
    QVector<KCamData> last;

    void take(KError code, const QVector<KCamData>& image, bool keep = true)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (code != 0 || image.isEmpty())
            ++failures;
        else
            pixelSum += image.at(image.size() / 2);
        if (keep)
            last = image;
        ++frames;
        arrived.notify_all();
    }
    // Waits for a frame beyond the `seen` count and updates it; false after 10 s without one.
    bool waitBeyond(int64_t& seen)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!arrived.wait_for(lock, std::chrono::seconds(10), [&] { return frames > seen; }))
            return false;
        seen = frames;
        return true;
    }
};

// Gives the bench the camera's frame entry, protected in the camera interface.
class VideoBenchCameraAccess : public KcSimulatedCamera
{
public:
    using KcCamera::processFrame;
    using KcCamera::slotInternalImg;
    void configure(int rotation)
    {
        m_roi = QRect(0, 0, kVideoBenchSide, kVideoBenchSide);
        m_rotation = rotation;
        m_averagingMode = 0;
        m_averagingCount = 1;
    }
};

// Frames per second of the last unturned ProxyVideo run (0 before it ran).
double videoBenchUnturnedFps = 0.0;

// Runs the benchmark loop, one frame per iteration, and stops the video. Returns the seconds
// the timed frames took.
template <typename Abort>
double videoBenchLoop(benchmark::State& state, VideoBenchReceiver& receiver, int64_t& firstFrame, Abort abort)
{
    // The first frame is not timed: it includes starting the acquisition.
    if (!receiver.waitBeyond(firstFrame)) {
        abort();
        state.SkipWithError("no first frame within 10 s");
        return 0.0;
    }
    const int64_t start = videoBenchNowNs();
    int64_t seen = firstFrame;
    for (auto _ : state) {
        if (!receiver.waitBeyond(seen)) {
            state.SkipWithError("no frame within 10 s");
            break;
        }
    }
    const int64_t end = videoBenchNowNs();
    abort();
    return double(end - start) / 1e9;
}

void BM_CameraGeneration(benchmark::State& state)
{
    VideoBenchReceiver receiver;
    QSharedPointer<KcCamera> camera = benchSimulatedCamera(state, kVideoBenchSide);
    if (!camera)
        return;
    camera->setExposureTime(0.0);
    // A turned camera may read its detector out in another order.
    camera->setTransformation(int(state.range(0)), false);
    // The frame path is cut off: only the camera's own raw frames are counted.
    QObject::disconnect(camera.data(), &KcCamera::sigInternalImg, camera.data(),
                        &VideoBenchCameraAccess::slotInternalImg);
    // The raw frame is not kept, so the camera writes its next frame into the same buffer.
    QObject::connect(camera.data(), &KcCamera::sigInternalImg,
                     [&receiver](KError code, QVector<KCamData> image, QSize) { receiver.take(code, image, false); });
    camera->launchVideo();
    int64_t first = 0;
    videoBenchLoop(state, receiver, first, [&] { camera->abort(); });
    camera.reset();
    benchmark::DoNotOptimize(receiver.pixelSum);
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CameraGeneration)->Arg(0)->Arg(90)->ArgName("rotation")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProxyVideo(benchmark::State& state)
{
    VideoBenchReceiver receiver;
    QSharedPointer<KcCamera> camera = benchSimulatedCamera(state, kVideoBenchSide);
    if (!camera)
        return;
    KcProxyCamera proxy(KcComponentId("bench.xml", "Bench", "Video", ComponentCamera, ""), camera);
    proxy.init();
    if (proxy.setExposureTime(0.0) != 0 || proxy.setOrientation(int(state.range(0)), false) != 0) {
        state.SkipWithError("camera settings refused");
        return;
    }
    // Stamps around the frame path: one in the camera thread before it (connected ahead of the
    // camera's own entry) and one when the proxy hands the frame on (in the camera thread, or
    // in the frame path's turner for a turned frame). The path neither drops nor reorders
    // frames, so the n-th frame handed on is the n-th entered; a few frames are on the path at
    // most at once.
    std::atomic<int64_t> generated{0};
    std::atomic<int64_t> handedOn{0};
    std::atomic<int64_t> pathNs{0};
    std::array<std::atomic<int64_t>, 64> enteredNs {};
    QObject::disconnect(camera.data(), &KcCamera::sigInternalImg, camera.data(),
                        &VideoBenchCameraAccess::slotInternalImg);
    QObject::connect(camera.data(), &KcCamera::sigInternalImg, [&](KError, QVector<KCamData>, QSize) {
        enteredNs[size_t(generated.load() % 64)] = videoBenchNowNs();
        ++generated;
    });
    QObject::connect(camera.data(), &KcCamera::sigInternalImg, camera.data(),
                     &VideoBenchCameraAccess::slotInternalImg, Qt::DirectConnection);
    QObject::connect(&proxy, &KcProxyCamera::sigImage, [&](KError code, QVector<KCamData> image, QSize) {
        pathNs += videoBenchNowNs() - enteredNs[size_t(handedOn.load() % 64)].load();
        ++handedOn;
        receiver.take(code, image);
    });
    proxy.launchVideo();
    int64_t first = 0;
    const double seconds = videoBenchLoop(state, receiver, first, [&] { proxy.abort(); });
    proxy.release();
    camera.reset(); // waits for the camera thread: every count below is final
    benchmark::DoNotOptimize(receiver.pixelSum);
    const double delivered = double(receiver.frames);
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    const double fps = seconds > 0.0 ? double(state.iterations()) / seconds : 0.0;
    if (state.range(0) == 0)
        videoBenchUnturnedFps = fps;
    else if (videoBenchUnturnedFps > 0.0)
        state.counters["of_unturned_pct"] = 100.0 * fps / videoBenchUnturnedFps;
    state.counters["path_ms"] = delivered > 0 ? double(pathNs.load()) / delivered / 1e6 : 0.0;
    state.counters["dropped"] = double(generated.load() - receiver.frames);
    state.counters["failed"] = double(receiver.failures);
}
BENCHMARK(BM_ProxyVideo)->Arg(0)->Arg(90)->ArgName("rotation")->Unit(benchmark::kMillisecond)->UseRealTime();

// One video through the proxy, turned (rotation 90) and unturned by turns, a window of frames
// each, so that both meet the same load on a shared machine: one iteration is a pair of
// windows. The first frames of a window may still have been made with the other setting and
// are not timed. Counters: the frame rate of each setting, and the turned one's as a share of
// the unturned one's (target: at least 95 %). camera_alone=1 cuts the frame path off: the same
// share for the camera's own readout.
void BM_TurnedVideoShare(benchmark::State& state)
{
    constexpr int64_t kSettle = 10;
    constexpr int64_t kWindow = 100;
    VideoBenchReceiver receiver;
    QSharedPointer<KcCamera> camera = benchSimulatedCamera(state, kVideoBenchSide);
    if (!camera)
        return;
    KcProxyCamera proxy(KcComponentId("bench.xml", "Bench", "Share", ComponentCamera, ""), camera);
    proxy.init();
    if (proxy.setExposureTime(0.0) != 0) {
        state.SkipWithError("camera settings refused");
        return;
    }
    const bool alone = state.range(0) != 0;
    if (alone) {
        // The camera alone, its frame path cut off: what its own readout costs in each setting.
        QObject::disconnect(camera.data(), &KcCamera::sigInternalImg, camera.data(),
                            &VideoBenchCameraAccess::slotInternalImg);
        QObject::connect(camera.data(), &KcCamera::sigInternalImg,
                         [&receiver](KError code, QVector<KCamData> image, QSize) { receiver.take(code, image, false); });
    } else {
        QObject::connect(&proxy, &KcProxyCamera::sigImage,
                         [&receiver](KError code, QVector<KCamData> image, QSize) { receiver.take(code, image); });
    }
    proxy.launchVideo();
    int64_t seen = 0;
    double seconds[2] = {0.0, 0.0};
    int64_t frames[2] = {0, 0};
    bool failed = !receiver.waitBeyond(seen);
    for (auto _ : state) {
        for (int turned = 0; turned < 2 && !failed; ++turned) {
            proxy.setOrientation(turned ? 90 : 0, false);
            for (int64_t k = 0; k < kSettle && !failed; ++k)
                failed = !receiver.waitBeyond(seen);
            // Frames are counted as they arrived (a wait may see several at once, when the
            // relay hands them over in a burst), between the arrivals that open and close the
            // window.
            const int64_t start = videoBenchNowNs();
            const int64_t first = seen;
            while (!failed && seen - first < kWindow)
                failed = !receiver.waitBeyond(seen);
            seconds[turned] += double(videoBenchNowNs() - start) / 1e9;
            frames[turned] += seen - first;
        }
        if (failed) {
            state.SkipWithError("no frame within 10 s");
            break;
        }
    }
    proxy.abort();
    proxy.release();
    camera.reset();
    const double unturned = seconds[0] > 0.0 ? double(frames[0]) / seconds[0] : 0.0;
    const double turned = seconds[1] > 0.0 ? double(frames[1]) / seconds[1] : 0.0;
    state.counters["unturned_fps"] = unturned;
    state.counters["turned_fps"] = turned;
    state.counters["turned_pct"] = unturned > 0.0 ? 100.0 * turned / unturned : 0.0;
    state.counters["failed"] = double(receiver.failures);
}
BENCHMARK(BM_TurnedVideoShare)->Arg(0)->Arg(1)->ArgName("camera_alone")->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(12);

// The frame path and the proxy relay alone, in the calling thread.
void BM_ProxyFramePath(benchmark::State& state)
{
    QSharedPointer<VideoBenchCameraAccess> camera(new VideoBenchCameraAccess);
    camera->configure(int(state.range(0)));
    KcProxyCamera proxy(KcComponentId("bench.xml", "Bench", "Path", ComponentCamera, ""),
                        camera.staticCast<KcCamera>());
    proxy.init();
    VideoBenchReceiver receiver;
    QObject::connect(&proxy, &KcProxyCamera::sigImage,
                     [&receiver](KError code, QVector<KCamData> image, QSize) { receiver.take(code, image); });
    QVector<KCamData> frame(kVideoBenchSide * kVideoBenchSide);
    for (int i = 0; i < frame.size(); ++i)
        frame[i] = KCamData(i * 7);
    for (auto _ : state)
        camera->processFrame(frame, QSize(kVideoBenchSide, kVideoBenchSide));
    // Turned frames come out of the frame path's turner: the last ones are waited for.
    int64_t seen = 0;
    while (seen < state.iterations() && receiver.waitBeyond(seen)) {
    }
    proxy.release();
    if (receiver.frames != state.iterations() || receiver.failures != 0)
        state.SkipWithError("frames lost or refused on the path");
    benchmark::DoNotOptimize(receiver.pixelSum);
    state.SetBytesProcessed(state.iterations() * 2 * kVideoBenchFrameBytes);
}
BENCHMARK(BM_ProxyFramePath)->Arg(0)->Arg(90)->ArgName("rotation")->Unit(benchmark::kMicrosecond);

void BM_FrameMemcpy(benchmark::State& state)
{
    std::vector<KCamData> source(size_t(kVideoBenchSide) * kVideoBenchSide);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = KCamData(i * 7);
    std::vector<KCamData> target(source.size(), 1);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), size_t(kVideoBenchFrameBytes));
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(target.data());
    state.SetBytesProcessed(state.iterations() * 2 * kVideoBenchFrameBytes);
}
BENCHMARK(BM_FrameMemcpy)->Unit(benchmark::kMicrosecond);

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
