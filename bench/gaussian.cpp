// Gaussian smoothing of one 2048 x 2048 plane (16-bit unsigned, 32-bit and 64-bit float, into
// the same type) with kernel sizes 5, 21 and 51, and the Gaussian filter processor on a 50-plane
// 1024 x 1024 16-bit cube (every plane smoothed, kernel size 21).
//
// When CORVANE_GAUSSIAN_DUMP_DIR names a folder, the program first writes there, raw and
// little-endian, the three input planes ("input_u16.raw", "input_f32.raw", "input_f64.raw") and
// the smoothed planes ("out_u16_<size>.raw" and so on), which bench/compare/gaussian_compare.py
// compares with scipy and OpenCV.

#include "data/KcCube.h"
#include "data/KcImage.h"
#include "processor/cube/KcProcCubeGaussianFilter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>

namespace {

// Times the smoothing of single planes and of a whole cube, and on request writes inputs and
// results as raw files. One formula supplies the pixels for both; each plane type and the cube are
// built on first use and then kept, so the dump and the benchmarks read the same data. Single
// planes go straight through gaussianSoft, while the cube goes through a processor that is
// started, waited for and read through its signal. The dump runs before the benchmarks, and its
// failure ends the program.
constexpr int kSide = 2048;
constexpr int kCubeSide = 1024;
constexpr int kCubePlanes = 50;

// Deterministic test planes: a smooth pattern with integer texture.
template <typename T>
QVector<T> pattern(int w, int h, int seed)
{
    QVector<T> pixels(w * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The sum stays between 10000 and 54098 (at most 50000 plus a texture of 4098), so it
            // fits quint16. The floor keeps it whole, so float and double hold the same numbers as
            // quint16. At x = 1, y = 0, seed 0 it is 30259 + 37 = 30296.
            const double smooth = std::sin(x * 0.013 + seed) * std::cos(y * 0.021) * 20000.0 + 30000.0;
            const int texture = (x * 37 + y * 101 + x * y * 7 + seed * 13) % 4099;
            pixels[x + y * w] = static_cast<T>(std::floor(smooth) + texture);
        }
    }
    return pixels;
}

template <typename T>
const KcImageT<T>& plane()
{
    static const KcImageT<T> image(pattern<T>(kSide, kSide, 0), KcImageInfo(QSize(kSide, kSide), {}));
    return image;
}

// The argument only selects the overload by pixel type and is not read, so a null pointer will do.
const char* typeTag(quint16*) { return "u16"; }
const char* typeTag(float*) { return "f32"; }
const char* typeTag(double*) { return "f64"; }

template <typename T>
void BM_SmoothPlane(benchmark::State& state)
{
    const int size = int(state.range(0));
    // Fetched before the loop, so that building the plane on first use is not timed.
    const KcImageT<T>& src = plane<T>();
    KcProcCubeGaussianFilter filter;
    for (auto _ : state) {
        // A new target in each pass, so that no pass can write into the pixels left by the one
        // before.
        KcImageT<T> dst;
        if (filter.gaussianSoft(src, dst, size, 0.5) != 0)
            state.SkipWithError("gaussianSoft failed");
        benchmark::DoNotOptimize(dst.getData().constData());
    }
    // Counts the input alone, 2048 * 2048 * 2 = 8388608 bytes a pass for quint16. BM_SmoothCube
    // counts both directions, so the two rates do not compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * int64_t(sizeof(T)));
}

const KcCubeCPtr& smoothingCube()
{
    static const KcCubeCPtr cube = [] {
        auto c = QSharedPointer<KcCubeT<quint16>>::create();
        // The plane number is also the seed, which shifts the pattern, so the planes differ from
        // one another.
        for (int p = 0; p < kCubePlanes; ++p)
            c->appendImage(KcImageT<quint16>(pattern<quint16>(kCubeSide, kCubeSide, p),
                                             KcImageInfo(QSize(kCubeSide, kCubeSide), {{"Wavelength", 400.0 + p}})));
        return KcCubeCPtr(c);
    }();
    return cube;
}

// Every plane of the cube smoothed into unsigned 16-bit; null when the run fails.
KcCubeCPtr smoothCube(int size)
{
    QList<int> all;
    for (int p = 0; p < kCubePlanes; ++p)
        all.append(p);
    // The 0 asks for unsigned 16-bit output; dumpCube relies on it when it casts the result to
    // KcCubeT<quint16>.
    KcProcCubeGaussianFilter processor(smoothingCube(), 0, all, size, 0.5);
    // Starts as a failure, so a run that ends without the signal yields a null cube.
    KError result = -1;
    KcCubeCPtr smoothed;
    // Direct, so the lambda runs at once in the thread that emits. A queued call would need an
    // event loop in this thread, which only blocks in wait below, and the result would not be
    // there when it is read.
    QObject::connect(&processor, &KcProcessor::sigProcessDone, &processor,
                     [&](KError r, KcCubeCPtr c) {
                         result = r;
                         smoothed = c;
                     },
                     Qt::DirectConnection);
    processor.start();
    // The captured result may be read only once wait has reported the end of the run; the limit is
    // 600000 ms, ten minutes.
    if (!processor.wait(600000) || result != 0)
        return {};
    return smoothed;
}

void BM_SmoothCube(benchmark::State& state)
{
    // Builds the cube now, so that the first timed pass does not pay for it.
    smoothingCube();
    const int size = int(state.range(0));
    for (auto _ : state) {
        if (!smoothCube(size))
            state.SkipWithError("cube filter failed");
    }
    // Read and written: 16 bits per pixel each way.
    state.SetBytesProcessed(int64_t(state.iterations()) * kCubePlanes * kCubeSide * kCubeSide * 4);
}

// The cube and its smoothing with a kernel of 21, plane after plane, for the comparison.
bool dumpCube(const QDir& dir)
{
    const auto* source = dynamic_cast<const KcCubeT<quint16>*>(smoothingCube().data());
    const KcCubeCPtr smoothed = smoothCube(21);
    const auto* result = dynamic_cast<const KcCubeT<quint16>*>(smoothed.data());
    // One test covers two cases: a failed run gives a null pointer, which the cast passes on, and
    // a cube of another pixel type makes the cast itself return null.
    if (!source || !result)
        return false;
    QFile in(dir.filePath("cube_input_u16.raw")), out(dir.filePath("cube_out_u16_21.raw"));
    if (!in.open(QIODevice::WriteOnly) || !out.open(QIODevice::WriteOnly))
        return false;
    for (int p = 0; p < kCubePlanes; ++p) {
        QVector<quint16> a, b;
        source->getImageData(p, a);
        result->getImageData(p, b);
        // The size of the source plane serves both writes, so the smoothed plane must have as many
        // pixels. With 2097152 bytes a plane, each file ends at 104857600 bytes.
        const qint64 bytes = qint64(a.size()) * 2;
        if (in.write(reinterpret_cast<const char*>(a.constData()), bytes) != bytes
            || out.write(reinterpret_cast<const char*>(b.constData()), bytes) != bytes)
            return false;
    }
    return true;
}

template <typename T>
bool writeRaw(const QString& path, const QVector<T>& pixels)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const qint64 bytes = qint64(pixels.size()) * qint64(sizeof(T));
    // A short write counts as a failure too.
    return file.write(reinterpret_cast<const char*>(pixels.constData()), bytes) == bytes;
}

template <typename T>
bool dumpType(const QDir& dir)
{
    T* tag = nullptr;
    bool ok = writeRaw(dir.filePath(QString("input_%1.raw").arg(typeTag(tag))), plane<T>().getData());
    // The same sizes as the BM_SmoothPlane registrations; keep the two lists in step, or the files
    // no longer cover what is timed.
    for (int size : {5, 21, 51}) {
        KcProcCubeGaussianFilter filter;
        KcImageT<T> dst;
        // After a first failure the && chain skips the remaining filtering and writing, and ok
        // stays false.
        ok = ok && filter.gaussianSoft(plane<T>(), dst, size, 0.5) == 0
             && writeRaw(dir.filePath(QString("out_%1_%2.raw").arg(typeTag(tag)).arg(size)), dst.getData());
    }
    return ok;
}

} // namespace

BENCHMARK_TEMPLATE(BM_SmoothPlane, quint16)->Arg(5)->Arg(21)->Arg(51)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_SmoothPlane, float)->Arg(5)->Arg(21)->Arg(51)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_SmoothPlane, double)->Arg(5)->Arg(21)->Arg(51)->UseRealTime()->Unit(benchmark::kMillisecond);
// Wall-clock time, because the calling thread merely waits while the processor works, and its own
// CPU time would miss that work.
BENCHMARK(BM_SmoothCube)->Arg(21)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QByteArray dumpDir = qgetenv("CORVANE_GAUSSIAN_DUMP_DIR");
    if (!dumpDir.isEmpty()) {
        const QDir dir(QString::fromLocal8Bit(dumpDir));
        // The folder must already exist, as it is not created here. The chain stops at the first
        // dump that fails.
        if (!dir.exists() || !dumpType<quint16>(dir) || !dumpType<float>(dir) || !dumpType<double>(dir)
            || !dumpCube(dir)) {
            fprintf(stderr, "cannot write the smoothed planes into %s\n", dumpDir.constData());
            return 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the options it knows, so anything left over ends the run. The dump is
    // already written by then.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
