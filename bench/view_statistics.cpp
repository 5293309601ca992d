// Histogram kernels of the Scale Histogram dock and the view explorer's statistics:
// 16-bit and float histograms of a 2048 x 2048 plane (1000 bins over the plane's own range),
// statistics of a 1000 x 1000 selection and one camera-noise accumulation of a 2048 x 2048
// frame. Each on every core, as the program runs them (argument 0), and on the calling
// thread alone (argument 1, label ending in "/1thread"). With CORVANE_VIEWSTATS_DUMP set, the
// results are written there for bench/compare/view_statistics_compare.py.

#include "data/KcImage.h"
#include "gui/data-viewer/KuiHistogramKernels.h"
#include "gui/data-viewer/KuiViewExplorerUtils.h"
#include "util/KParallelBlocks.h"

#include <QFile>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <utility>

namespace {

constexpr int side = 2048;
constexpr int bins = 1000;

// The same pseudo-random plane the comparison script makes.
const QVector<quint16>& plane16()
{
    static const QVector<quint16> plane = [] {
        QVector<quint16> v(side * side);
        for (quint64 k = 0; k < quint64(v.size()); ++k)
            v[int(k)] = quint16((((k * 2654435761ull) & 0xFFFFFFFFull) >> 16) & 0xFFFF);
        return v;
    }();
    return plane;
}

const QVector<float>& planeFloat()
{
    static const QVector<float> plane = [] {
        QVector<float> v(side * side);
        for (int i = 0; i < v.size(); ++i)
            v[i] = float(plane16()[i]) / 16.0f;
        return v;
    }();
    return plane;
}

// The float plane in doubles, a processing's result type: its histogram converts it a block at a
// time.
const QVector<double>& planeDouble()
{
    static const QVector<double> plane = [] {
        QVector<double> v(side * side);
        for (int i = 0; i < v.size(); ++i)
            v[i] = double(planeFloat()[i]);
        return v;
    }();
    return plane;
}

QVector<int> selectionIndices()
{
    QVector<int> indices;
    indices.reserve(1000 * 1000);
    for (int y = 500; y < 1500; ++y)
        for (int x = 500; x < 1500; ++x)
            indices << x + y * side;
    return indices;
}

// The plane's own range, found once as the dock's automatic range does before the kernel.
template <typename T>
std::pair<T, T> rangeOf(const QVector<T>& plane)
{
    T lo = T(), hi = T();
    minMaxOf(plane, lo, hi);
    return {lo, hi};
}

QVector<QwtIntervalSample> histogram16()
{
    static const auto range = rangeOf(plane16());
    return computeHistogramU16(plane16(), range.first, range.second, bins);
}

QVector<QwtIntervalSample> histogramFloat()
{
    static const auto range = rangeOf(planeFloat());
    return computeHistogramFloat(planeFloat(), range.first, range.second, bins);
}

QVector<QwtIntervalSample> histogramDouble()
{
    static const auto range = rangeOf(planeFloat());
    return computeHistogramFloat(planeDouble(), range.first, range.second, bins);
}

// Threads 0 (one per processor core) keeps the row's name; one thread is "<name>/1thread".
std::string threadsLabel(const char* name, const benchmark::State& state)
{
    return state.range(0) == 0 ? std::string(name) : std::string(name) + "/1thread";
}

void BM_Histogram16(benchmark::State& state)
{
    KParallelBlocks::setThreadCount(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(histogram16());
    KParallelBlocks::setThreadCount(0);
    state.SetLabel(threadsLabel("hist16_2048", state));
}

void BM_HistogramFloat(benchmark::State& state)
{
    KParallelBlocks::setThreadCount(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(histogramFloat());
    KParallelBlocks::setThreadCount(0);
    state.SetLabel(threadsLabel("histfloat_2048", state));
}

void BM_HistogramDouble(benchmark::State& state)
{
    KParallelBlocks::setThreadCount(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(histogramDouble());
    KParallelBlocks::setThreadCount(0);
    state.SetLabel(threadsLabel("histdouble_2048", state));
}

void BM_SelectionStats(benchmark::State& state)
{
    KParallelBlocks::setThreadCount(int(state.range(0)));
    const QVector<int> indices = selectionIndices();
    for (auto _ : state)
        benchmark::DoNotOptimize(selectionMoments(plane16().constData(), indices.constData(), indices.size()));
    KParallelBlocks::setThreadCount(0);
    state.SetLabel(threadsLabel("selstats_1000", state));
}

void BM_CameraNoise(benchmark::State& state)
{
    KParallelBlocks::setThreadCount(int(state.range(0)));
    QVector<double> mean(side * side, 100.0);
    QVector<double> sums(side * side, 0.0);
    for (auto _ : state) {
        accumulateFrame(plane16().constData(), plane16().size(), 2, mean.data(), sums.data());
        benchmark::ClobberMemory();
        state.PauseTiming();
        mean.fill(100.0);
        sums.fill(0.0);
        state.ResumeTiming();
    }
    KParallelBlocks::setThreadCount(0);
    state.SetLabel(threadsLabel("camnoise_2048", state));
}

template <typename T>
void write(const QString& path, const QVector<T>& values)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(reinterpret_cast<const char*>(values.constData()), qint64(values.size()) * qint64(sizeof(T)));
}

QVector<double> counts(const QVector<QwtIntervalSample>& samples)
{
    QVector<double> out;
    for (const QwtIntervalSample& s : samples)
        out << (s.value < 1.0 ? 0.0 : s.value);
    return out;
}

void dump(const QString& folder)
{
    write(folder + "/hist16.bin", counts(histogram16()));
    write(folder + "/histfloat.bin", counts(histogramFloat()));
    const QVector<int> indices = selectionIndices();
    const KuiSelectionMoments m = selectionMoments(plane16().constData(), indices.constData(), indices.size());
    write(folder + "/selstats.bin", QVector<double> {m.mean, m.m2, m.min, m.max});
    QVector<double> mean(side * side, 100.0);
    QVector<double> sums(side * side, 0.0);
    accumulateFrame(plane16().constData(), plane16().size(), 2, mean.data(), sums.data());
    write(folder + "/camnoise_mean.bin", mean);
    write(folder + "/camnoise_sums.bin", sums);
}

} // namespace

BENCHMARK(BM_Histogram16)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HistogramFloat)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HistogramDouble)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SelectionStats)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CameraNoise)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (const char* folder = std::getenv("CORVANE_VIEWSTATS_DUMP"))
        dump(QString::fromLocal8Bit(folder));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
