// Unary operations, crop and binning, and quarter turns and flips over whole cubes, through
// the processors' own cube loops (the unary operations share each plane's rows out over the
// cores, the others run on one thread, as the processors run), with a plain memory copy of the
// source cube for reference.
//
// Two cubes: "small" 64 planes of 512 x 512 and "large" 32 planes of 2048 x 2048, each as
// unsigned 16-bit and as 32-bit float. Pixel k of plane p: the 16-bit value
// ((k * 2654435761 + 97 p) mod 2^32) >> 20 (0 to 4095, zeros included), and as float that
// value / 16 - 100 (negatives included). bench/compare/unary_crop_rotate_compare.py builds
// the same cubes in numpy.
//
// Environment: CORVANE_REDUCTION_SIZES ("small", "large" or "small,large", the default)
// chooses the cubes. When CORVANE_REDUCTION_DIGESTS names a folder, the program instead runs
// every kernel once on the small cube and writes there, per kernel, "<name>.sha256" (the
// SHA-256 of the result's raw pixels, plane after plane) and "<name>.sample" (every 61st
// pixel, raw), for the comparison script.

#include "data/KcCube.h"
#include "data/KcImage.h"
#include "processor/cube/KcProcCubeRotate.h"
#include "processor/cube/KcProcCubeUnary.h"
#include "processor/cube/KcProcReduce.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <sys/resource.h>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

struct CubeShape
{
    const char* name;
    int planes, width, height;
};

const CubeShape kShapes[] = {{"small", 64, 512, 512}, {"large", 32, 2048, 2048}};

template <typename T>
QSharedPointer<KcCubeT<T>> makeCube(const CubeShape& shape)
{
    auto cube = QSharedPointer<KcCubeT<T>>::create();
    const int count = shape.width * shape.height;
    for (int p = 0; p < shape.planes; ++p) {
        QVector<T> pixels(count);
        for (quint64 k = 0; k < quint64(count); ++k) {
            const quint16 v = quint16(((k * 2654435761ull + quint64(p) * 97ull) & 0xFFFFFFFFull) >> 20);
            pixels[int(k)] = std::is_same<T, quint16>::value ? T(v) : T(float(v) / 16.0f - 100.0f);
        }
        cube->appendImage(KcImageT<T>(pixels, KcImageInfo(QSize(shape.width, shape.height), {{"Index", p}})));
    }
    return cube;
}

struct Sources
{
    QSharedPointer<KcCubeT<quint16>> u16;
    QSharedPointer<KcCubeT<float>> f32;
};

const Sources& sources(const CubeShape& shape)
{
    static std::map<std::string, Sources> made;
    Sources& s = made[shape.name];
    if (!s.u16) {
        s.u16 = makeCube<quint16>(shape);
        s.f32 = makeCube<float>(shape);
    }
    return s;
}

const char* typeName(int type)
{
    static const char* names[] = {"u16", "i32", "f32", "f64"};
    return names[type];
}

// One kernel: builds its result cube from the shape's sources; bytes moved (read + written)
// give the bandwidth figure.
struct Kernel
{
    std::string name;
    std::function<KcCubePtr(const Sources&, const CubeShape&)> run;
    std::function<qint64(const CubeShape&)> bytes;
};

template <typename Src, typename Dst>
KcCubePtr unaryInto(const KcCubeT<Src>& source, int operation)
{
    KcProcCubeUnary processor(KcCubeCPtr(), KcImageT<Dst>::pixelTypeCode(), operation);
    auto cube = QSharedPointer<KcCubeT<Dst>>::create();
    processor.processCubeUnary(source, *cube, operation);
    return cube;
}

template <typename Src>
KcCubePtr unary(const KcCubeT<Src>& source, int outputType, int operation)
{
    switch (outputType) {
    case 0:
        return unaryInto<Src, quint16>(source, operation);
    case 1:
        return unaryInto<Src, qint32>(source, operation);
    case 2:
        return unaryInto<Src, float>(source, operation);
    default:
        return unaryInto<Src, double>(source, operation);
    }
}

// Binning 1 is the plain crop of the central three quarters; other factors bin the whole planes.
template <typename Dst>
KcCubePtr reduce(const KcCubeT<quint16>& source, int binning, const CubeShape& shape)
{
    KcProcReduce processor(KcCubeCPtr(), KcImageT<Dst>::pixelTypeCode(), binning, binning, 0, 0, 0, 0);
    auto cube = QSharedPointer<KcCubeT<Dst>>::create();
    const bool crop = binning == 1;
    const int x = crop ? shape.width / 8 : 0, y = crop ? shape.height / 8 : 0;
    const int w = crop ? shape.width * 3 / 4 : shape.width, h = crop ? shape.height * 3 / 4 : shape.height;
    processor.reduceCube(source, *cube, binning, binning, x, y, w, h);
    return cube;
}

template <typename T>
KcCubePtr rotate(const KcCubeT<T>& source, int angle, bool flip)
{
    KcProcCubeRotate processor;
    auto cube = QSharedPointer<KcCubeT<T>>::create();
    processor.rotateCube(source, *cube, angle, flip);
    return cube;
}

qint64 sizeOf(int type)
{
    return type == 0 ? 2 : type == 3 ? 8 : 4;
}

qint64 pixelCount(const CubeShape& s)
{
    return qint64(s.planes) * s.width * s.height;
}

std::vector<Kernel> kernels()
{
    std::vector<Kernel> list;
    for (int op : {0, 1, 4, 5, 6, 7})
        for (int src : {0, 2})
            for (int dst = 0; dst < 4; ++dst)
                list.push_back({std::string("unary_op") + std::to_string(op) + "_" + typeName(src) + "_to_" +
                                    typeName(dst),
                                [=](const Sources& s, const CubeShape&) {
                                    return src == 0 ? unary(*s.u16, dst, op) : unary(*s.f32, dst, op);
                                },
                                [=](const CubeShape& s) { return pixelCount(s) * (sizeOf(src) + sizeOf(dst)); }});
    for (int binning : {1, 2, 4}) {
        const std::string base =
            binning == 1 ? std::string("crop") : "bin" + std::to_string(binning) + "x" + std::to_string(binning);
        for (int dst : {0, 2}) {
            list.push_back({base + "_u16_to_" + typeName(dst),
                            [=](const Sources& s, const CubeShape& shape) {
                                return dst == 0 ? reduce<quint16>(*s.u16, binning, shape)
                                                : reduce<float>(*s.u16, binning, shape);
                            },
                            [=](const CubeShape& s) {
                                const qint64 in = binning == 1 ? pixelCount(s) * 9 / 16 : pixelCount(s);
                                const qint64 out = binning == 1 ? in : in / (binning * binning);
                                return in * 2 + out * sizeOf(dst);
                            }});
        }
    }
    const struct
    {
        const char* name;
        int angle;
        bool flip;
    } turns[] = {{"rot90", 90, false}, {"rot180", 180, false}, {"rot270", 270, false},
                 {"fliplr", 180, true}, {"flipud", 0, true}};
    for (const auto& t : turns)
        for (int src : {0, 2})
            list.push_back({std::string(t.name) + "_" + typeName(src),
                            [=](const Sources& s, const CubeShape&) {
                                return src == 0 ? rotate(*s.u16, t.angle, t.flip) : rotate(*s.f32, t.angle, t.flip);
                            },
                            [=](const CubeShape& s) { return pixelCount(s) * sizeOf(src) * 2; }});
    return list;
}

void copyBenchmark(benchmark::State& state, const CubeShape& shape)
{
    const Sources& s = sources(shape);
    const qint64 bytes = pixelCount(shape) * 2;
    std::vector<char> target(static_cast<size_t>(bytes)); // touched once before timing
    std::memset(target.data(), 1, target.size());
    for (auto _ : state) {
        qint64 offset = 0;
        for (int p = 0; p < s.u16->getImageCount(); ++p) {
            QVector<quint16> pixels;
            s.u16->getImageData(p, pixels);
            std::memcpy(target.data() + offset, pixels.constData(), size_t(pixels.size()) * 2);
            offset += pixels.size() * 2;
        }
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.counters["GBps"] = benchmark::Counter(double(bytes) * 2, benchmark::Counter::kIsIterationInvariantRate);
}

// Raw pixels of a result cube, plane after plane.
template <typename T>
bool appendPixels(const KcCube& cube, QCryptographicHash& hash, QByteArray& sample, qint64& index)
{
    const auto* typed = dynamic_cast<const KcCubeT<T>*>(&cube);
    if (!typed)
        return false;
    for (int p = 0; p < typed->getImageCount(); ++p) {
        QVector<T> pixels;
        typed->getImageData(p, pixels);
        hash.addData(reinterpret_cast<const char*>(pixels.constData()), int(pixels.size() * sizeof(T)));
        for (int i = 0; i < pixels.size(); ++i, ++index)
            if (index % 61 == 0)
                sample.append(reinterpret_cast<const char*>(&pixels[i]), int(sizeof(T)));
    }
    return true;
}

int writeDigests(const QString& folder)
{
    QDir().mkpath(folder);
    const CubeShape& shape = kShapes[0];
    const Sources& s = sources(shape);
    for (const Kernel& k : kernels()) {
        const KcCubePtr cube = k.run(s, shape);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        QByteArray sample;
        qint64 index = 0;
        appendPixels<quint16>(*cube, hash, sample, index) || appendPixels<qint32>(*cube, hash, sample, index) ||
            appendPixels<float>(*cube, hash, sample, index) || appendPixels<double>(*cube, hash, sample, index);
        QFile digest(folder + "/" + QString::fromStdString(k.name) + ".sha256");
        QFile samples(folder + "/" + QString::fromStdString(k.name) + ".sample");
        if (!digest.open(QIODevice::WriteOnly) || !samples.open(QIODevice::WriteOnly))
            return 1;
        digest.write(hash.result().toHex() + "\n");
        samples.write(sample);
    }
    return 0;
}

} // namespace

// Page faults of the whole process so far (the kernels' worker threads included).
static double pageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_minflt + usage.ru_majflt);
}

int main(int argc, char** argv)
{
    if (const char* folder = std::getenv("CORVANE_REDUCTION_DIGESTS"))
        return writeDigests(QString::fromLocal8Bit(folder));
    const std::string sizes = std::getenv("CORVANE_REDUCTION_SIZES") ? std::getenv("CORVANE_REDUCTION_SIZES")
                                                                     : "small,large";
    for (const CubeShape& shape : kShapes) {
        if (sizes.find(shape.name) == std::string::npos)
            continue;
        benchmark::RegisterBenchmark((std::string("copy/") + shape.name).c_str(),
                                     [&shape](benchmark::State& state) { copyBenchmark(state, shape); })
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.3);
        for (const Kernel& k : kernels()) {
            benchmark::RegisterBenchmark((k.name + "/" + shape.name).c_str(),
                                         [k, &shape](benchmark::State& state) {
                                             const Sources& s = sources(shape);
                                             // One untimed run first: the figures are those of a
                                             // process whose allocator already holds the memory
                                             // (first-touch page faults cost ~40 us each on a
                                             // loaded virtual machine and would swamp them).
                                             k.run(s, shape).clear();
                                             const double faultsBefore = pageFaults();
                                             for (auto _ : state) {
                                                 KcCubePtr cube = k.run(s, shape);
                                                 benchmark::DoNotOptimize(cube.data());
                                             }
                                             state.counters["GBps"] = benchmark::Counter(
                                                 double(k.bytes(shape)), benchmark::Counter::kIsIterationInvariantRate);
                                             state.counters["bytes"] = double(k.bytes(shape));
                                             // Fresh pages per run: near 0 when result memory is
                                             // reused, which is what the figures assume.
                                             state.counters["faults"] = benchmark::Counter(
                                                 pageFaults() - faultsBefore, benchmark::Counter::kAvgIterations);
                                         })
                ->Unit(benchmark::kMillisecond)
                ->MinTime(0.5)
                // Real time: the unary operations share each plane out over the cores.
                ->UseRealTime();
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
