// Video of the simulated camera at 2048 x 2048 pixels (16-bit) and exposure 0, loaded from its
// plug-in as the program loads it, delivered through the camera proxy to a receiver:
//  - CameraGeneration: the camera's own frames, its frame path cut off (what the camera alone costs);
//  - ProxyVideo: frames per second that reach a receiver of the proxy, the time each frame spends
//    between leaving the camera's generator and reaching the receiver (frame path and relay),
//    and the frames lost on the way (generated but never delivered);
//  - ProxyFramePath: the frame path and the proxy relay alone, in the calling thread;
//  - FrameMemcpy: a plain copy of one frame, the yardstick.
// Target: ProxyVideo's time per frame exceeds CameraGeneration's by at most 3 FrameMemcpy.
// Bytes are counted as read plus written.

#include "BenchCameraSupport.h"
#include "devices/camera/KcCamFactory.h"
#include "devices/camera/KcSimulatedCamera.h"
#include "system/KcComponentId.h"
#include "system/KcProxyCamera.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QSharedPointer>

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

// Runs the benchmark loop, one frame per iteration, and stops the video.
template <typename Abort>
void videoBenchLoop(benchmark::State& state, VideoBenchReceiver& receiver, int64_t& firstFrame, Abort abort)
{
    // The first frame is not timed: it includes starting the acquisition.
    if (!receiver.waitBeyond(firstFrame)) {
        abort();
        state.SkipWithError("no first frame within 10 s");
        return;
    }
    int64_t seen = firstFrame;
    for (auto _ : state) {
        if (!receiver.waitBeyond(seen)) {
            state.SkipWithError("no frame within 10 s");
            break;
        }
    }
    abort();
}

void BM_CameraGeneration(benchmark::State& state)
{
    VideoBenchReceiver receiver;
    QSharedPointer<KcCamera> camera = benchSimulatedCamera(state, kVideoBenchSide);
    if (!camera)
        return;
    camera->setExposureTime(0.0);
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
BENCHMARK(BM_CameraGeneration)->Unit(benchmark::kMillisecond)->UseRealTime();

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
    // Stamps around the frame path, in the camera thread: one before it (connected ahead of the
    // camera's own entry) and one when the proxy hands the frame on.
    std::atomic<int64_t> generated{0};
    std::atomic<int64_t> pathNs{0};
    int64_t enteredNs = 0;
    QObject::disconnect(camera.data(), &KcCamera::sigInternalImg, camera.data(),
                        &VideoBenchCameraAccess::slotInternalImg);
    QObject::connect(camera.data(), &KcCamera::sigInternalImg, [&](KError, QVector<KCamData>, QSize) {
        enteredNs = videoBenchNowNs();
        ++generated;
    });
    QObject::connect(camera.data(), &KcCamera::sigInternalImg, camera.data(),
                     &VideoBenchCameraAccess::slotInternalImg, Qt::DirectConnection);
    QObject::connect(&proxy, &KcProxyCamera::sigImage, [&](KError code, QVector<KCamData> image, QSize) {
        pathNs += videoBenchNowNs() - enteredNs;
        receiver.take(code, image);
    });
    proxy.launchVideo();
    int64_t first = 0;
    videoBenchLoop(state, receiver, first, [&] { proxy.abort(); });
    proxy.release();
    camera.reset(); // waits for the camera thread: every count below is final
    benchmark::DoNotOptimize(receiver.pixelSum);
    const double delivered = double(receiver.frames);
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["path_ms"] = delivered > 0 ? double(pathNs.load()) / delivered / 1e6 : 0.0;
    state.counters["dropped"] = double(generated.load() - receiver.frames);
    state.counters["failed"] = double(receiver.failures);
}
BENCHMARK(BM_ProxyVideo)->Arg(0)->Arg(90)->ArgName("rotation")->Unit(benchmark::kMillisecond)->UseRealTime();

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
