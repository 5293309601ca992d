// Video of the simulated camera at 2048 x 2048 pixels (16-bit) and exposure 0, loaded from its
// plug-in as the program loads it: the frames per second that reach a receiver, and what the
// frame path costs per frame (check, turn or average, one new frame), against a plain copy
// of one frame. Bytes are counted as read plus written.

#include "devices/KcSimulatedBench.h"
#include "devices/camera/KcCamFactory.h"
#include "devices/camera/KcSimulatedCamera.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr int kSide = 2048;
constexpr int64_t kFrameBytes = int64_t(kSide) * kSide * int64_t(sizeof(KCamData));

// Counts the frames a receiver gets and wakes the benchmark at each one.
struct Receiver
{
    std::mutex mutex;
    std::condition_variable arrived;
    int64_t frames = 0;
    int64_t pixelSum = 0;
};

void BM_SimulatedVideo(benchmark::State& state)
{
    // Declared first: it outlives the camera, whose thread calls it until it stops.
    Receiver receiver;
    KcCamFactory::setPluginFolder(CORVANE_CAMERA_PLUGIN_DIR);
    std::unique_ptr<KcCamera> camera(KcCamFactory::createCamera(10));
    KcSimulatedCamera* simulated = dynamic_cast<KcSimulatedCamera*>(camera.get());
    if (!simulated) {
        state.SkipWithError("no simulated camera plug-in");
        return;
    }
    simulated->setSensorSize(QSize(kSide, kSide));
    QString serial;
    camera->initialize(serial);
    camera->setExposureTime(0.0);
    camera->setTransformation(int(state.range(0)), false);
    QObject::connect(camera.get(), &KcCamera::sigImage,
                     [&receiver](KError, QVector<KCamData> image, QSize) {
                         std::lock_guard<std::mutex> lock(receiver.mutex);
                         ++receiver.frames;
                         receiver.pixelSum += image.isEmpty() ? 0 : image.at(image.size() / 2);
                         receiver.arrived.notify_all();
                     });
    camera->launchVideo();
    int64_t seen = 0;
    {
        std::unique_lock<std::mutex> lock(receiver.mutex);
        receiver.arrived.wait_for(lock, std::chrono::seconds(10), [&] { return receiver.frames > 0; });
        seen = receiver.frames;
    }
    for (auto _ : state) {
        std::unique_lock<std::mutex> lock(receiver.mutex);
        if (!receiver.arrived.wait_for(lock, std::chrono::seconds(10), [&] { return receiver.frames > seen; })) {
            state.SkipWithError("no frame within 10 s");
            break;
        }
        seen = receiver.frames;
    }
    camera->abort();
    benchmark::DoNotOptimize(receiver.pixelSum);
    state.SetItemsProcessed(state.iterations());
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SimulatedVideo)->Arg(0)->Arg(90)->Unit(benchmark::kMillisecond)->UseRealTime();

// The frame path alone, in the calling thread.
class PathCamera : public KcSimulatedCamera
{
public:
    using KcCamera::processFrame;
    void configure(int rotation, int count)
    {
        m_roi = QRect(0, 0, kSide, kSide);
        m_rotation = rotation;
        m_averagingMode = count > 1 ? 1 : 0;
        m_averagingCount = count;
    }
};

void BM_FramePath(benchmark::State& state)
{
    PathCamera camera;
    camera.configure(int(state.range(0)), int(state.range(1)));
    int64_t emitted = 0;
    QObject::connect(&camera, &KcCamera::sigImage, [&emitted](KError, QVector<KCamData>, QSize) { ++emitted; });
    QVector<KCamData> frame(kSide * kSide);
    for (int i = 0; i < frame.size(); ++i)
        frame[i] = KCamData(i * 7);
    for (auto _ : state)
        camera.processFrame(frame, QSize(kSide, kSide));
    benchmark::DoNotOptimize(emitted);
    state.SetBytesProcessed(state.iterations() * 2 * kFrameBytes);
}
BENCHMARK(BM_FramePath)
    ->Args({0, 1})
    ->Args({90, 1})
    ->Args({180, 1})
    ->Args({0, 4})
    ->ArgNames({"rotation", "mean"})
    ->Unit(benchmark::kMicrosecond);

void BM_FrameMemcpy(benchmark::State& state)
{
    std::vector<KCamData> source(size_t(kSide) * kSide);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = KCamData(i * 7);
    std::vector<KCamData> target(source.size(), 1);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), size_t(kFrameBytes));
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(target.data());
    state.SetBytesProcessed(state.iterations() * 2 * kFrameBytes);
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
