// Intensity-to-colour conversion of one 2048 x 2048 unsigned 16-bit image into a 32-bit RGB
// picture: absolute bounds on Gray and on Jet (one colour-table entry per pixel) and relative
// bounds on Gray (sampling, two rank selections, table rebuild, then the colours).
//
// The image comes from an integer formula that bench/compare/colour_compare.py repeats in
// numpy. When CORVANE_COLOUR_DIGESTS names a file, the program also writes there, after the
// benchmarks, one line per case: its name, the bounds used and the SHA-256 of the picture's
// pixels (32-bit 0xAARRGGBB words, little-endian, row after row).

#include "util/KParallelBlocks.h"
#include "processor/image/KcIntensityRgbConverterImpl.h"

#include <QCryptographicHash>
#include <QFile>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>

namespace {

constexpr int kWidth = 2048;
constexpr int kHeight = 2048;

const QVector<unsigned short>& image()
{
    static const QVector<unsigned short> pixels = [] {
        QVector<unsigned short> made(kWidth * kHeight);
        for (quint64 k = 0; k < quint64(made.size()); ++k)
            made[int(k)] = (unsigned short)(((k * 2654435761ull) & 0xFFFFFFFFull) >> 16);
        return made;
    }();
    return pixels;
}

struct Case
{
    const char* name;
    std::function<void(KcIntensityRgbConverterImpl&)> setUp;
};

const Case kCases[] = {
    {"absolute_gray", [](KcIntensityRgbConverterImpl& c) { c.setAbsoluteScale(1000, 60000); }},
    {"absolute_jet",
     [](KcIntensityRgbConverterImpl& c) {
         c.setColorMap(1);
         c.setAbsoluteScale(1000, 60000);
     }},
    {"relative_gray", [](KcIntensityRgbConverterImpl& c) { c.setRelativeScale(0.99); }},
};

void BM_Colour(benchmark::State& state)
{
    const Case& k = kCases[state.range(0)];
    // Threads 1: the calling thread alone; 0: one per processor core.
    const int threads = int(state.range(1));
    KParallelBlocks::setThreadCount(threads);
    state.SetLabel(threads == 1 ? QByteArray(k.name).constData() : (QByteArray(k.name) + "/threads").constData());
    KcIntensityRgbConverterImpl converter;
    k.setUp(converter);
    QImage picture;
    int lower = 0, upper = 0;
    for (auto _ : state) {
        converter.convert(image(), kWidth, kHeight, picture, &lower, &upper);
        benchmark::DoNotOptimize(picture.constBits());
    }
    KParallelBlocks::setThreadCount(0);
    state.SetItemsProcessed(state.iterations() * qint64(kWidth) * kHeight);
    // Every byte read and written: the 16-bit image and the 32-bit picture.
    state.SetBytesProcessed(state.iterations() * qint64(kWidth) * kHeight * 6);
}

void writeDigests(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return;
    // One picture serves every case: the converter reuses a target of the right size.
    QImage picture;
    for (const Case& k : kCases) {
        KcIntensityRgbConverterImpl converter;
        k.setUp(converter);
        int lower = 0, upper = 0;
        converter.convert(image(), kWidth, kHeight, picture, &lower, &upper);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        for (int row = 0; row < picture.height(); ++row)
            hash.addData(reinterpret_cast<const char*>(picture.constScanLine(row)), picture.width() * 4);
        file.write(QByteArray(k.name) + ' ' + QByteArray::number(lower) + ' ' + QByteArray::number(upper) + ' '
                   + hash.result().toHex() + '\n');
    }
}

} // namespace

BENCHMARK(BM_Colour)->ArgsProduct({{0, 1, 2}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (const char* path = std::getenv("CORVANE_COLOUR_DIGESTS"))
        writeDigests(QString::fromLocal8Bit(path));
    return 0;
}
