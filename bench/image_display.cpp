// Rendering a plane to the screen picture of an image window: the feeder's conversion
// followed by the display's crop and nearest-neighbour scaling. Large pictures share their rows
// out among the shared pool's threads, as in the program; slider_1024x100_1thread keeps every
// pass on the calling thread.
//
//   zoom1_2048      one 2048 x 2048 16-bit plane, absolute Gray 1000 .. 60000, shown at zoom 1
//                   in a 1000 x 800 display (conversion plus crop of the visible part)
//   fit_2048        the same plane fitted into a 1000 x 1000 display (conversion plus resize)
//   slider_1024x100 one slider step through a 100-plane 1024 x 1024 cube fitted into a
//                   1000 x 1000 display (source, conversion, resize), per step
//   slider_1024x100_1thread  the same on one thread
//   change_2048_relative  a plane change of a 2048 x 2048 cube in the windows' default
//                   relative mode (99 %), fitted: what the user waits for
//
// The pixel formula is the one of the colour benchmark: k -> ((k * 2654435761) mod 2^32) >> 16,
// plane p adding 37 * p. With CORVANE_DISPLAY_DUMP=folder the zoom-1 and fit pictures are
// written there (raw 0xAARRGGBB words after a "x y width height" text line) for
// bench/compare/image_display_compare.py.
#include "data/KcCube.h"
#include "data/KcImage.h"
#include "gui/data-viewer/KuiImageDisplay.h"
#include "gui/data-viewer/KuiImageFeeder.h"
#include "gui/data-viewer/mdi/KuiMdiChildImageViewer.h"
#include "data/KMetaTypes.h"
#include "util/KParallelBlocks.h"
#include "processor/image/KcIntensityRgbConverterImpl.h"

#include <QApplication>
#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

QVector<quint16> plane(int width, int height, int p)
{
    QVector<quint16> pixels(width * height);
    for (int k = 0; k < pixels.size(); ++k)
        pixels[k] = quint16((((quint64(k) * 2654435761ull) & 0xFFFFFFFFull) >> 16) + 37u * unsigned(p));
    return pixels;
}

KcCubeCPtr makeCube(int width, int height, int planes)
{
    QSharedPointer<KcCubeT<quint16>> cube(new KcCubeT<quint16>());
    for (int p = 0; p < planes; ++p)
        cube->appendImage(KcImageT<quint16>(plane(width, height, p), KcImageInfo(QSize(width, height), {})));
    return cube;
}

// A display of a given size with a feeder on a cube, wired directly (one thread).
struct Screen {
    Screen(KcCubeCPtr cube, QSize size, bool fit, bool relative)
        : feeder(cube)
    {
        display.resize(size);
        display.show();
        if (relative)
            feeder.setRelativeScale(0.99);
        else
            feeder.setAbsoluteRange(1000, 60000);
        QObject::connect(&feeder, &KuiImageFeeder::sigImage, &display,
                         [this](KcImageCPtr, QImage picture, double, double) { display.setImage(picture); });
        feeder.setImageIndex(0);
        feeder.processImage();
        if (fit)
            display.zoomFit();
        else
            display.zoomNormal();
        QObject::connect(&display, &KuiImageDisplay::sigZoomFit, &display, &KuiImageDisplay::zoomFit);
    }
    void show(int index)
    {
        feeder.setImageIndex(index);
        feeder.processImage();
    }
    QImage picture() const { return display.surface()->pixmap(Qt::ReturnByValue).toImage(); }

    KuiImageDisplay display {nullptr, nullptr};
    KuiImageFeeder feeder;
};

const KcCubeCPtr& cube2048()
{
    static const KcCubeCPtr cube = makeCube(2048, 2048, 2);
    return cube;
}

const KcCubeCPtr& cube1024x100()
{
    static const KcCubeCPtr cube = makeCube(1024, 1024, 100);
    return cube;
}

void BM_Zoom1(benchmark::State& state)
{
    Screen screen(cube2048(), QSize(1000, 800), false, false);
    for (auto _ : state)
        screen.show(0);
    state.SetLabel("zoom1_2048");
}

void BM_Fit(benchmark::State& state)
{
    Screen screen(cube2048(), QSize(1000, 1000), true, false);
    for (auto _ : state)
        screen.show(0);
    state.SetLabel("fit_2048");
}

void BM_Slider(benchmark::State& state)
{
    Screen screen(cube1024x100(), QSize(1000, 1000), true, false);
    int index = 0;
    for (auto _ : state) {
        index = (index + 1) % 100;
        screen.show(index);
    }
    state.SetLabel("slider_1024x100");
}

// The same steps with every pass on the calling thread (the peers run on one thread).
void BM_SliderOneThread(benchmark::State& state)
{
    Screen screen(cube1024x100(), QSize(1000, 1000), true, false);
    KParallelBlocks::setThreadCount(1);
    int index = 0;
    for (auto _ : state) {
        index = (index + 1) % 100;
        screen.show(index);
    }
    KParallelBlocks::setThreadCount(0);
    state.SetLabel("slider_1024x100_1thread");
}

void BM_ChangeRelative(benchmark::State& state)
{
    Screen screen(cube2048(), QSize(1000, 1000), true, true);
    int index = 0;
    for (auto _ : state) {
        index ^= 1;
        screen.show(index);
    }
    state.SetLabel("change_2048_relative");
}

void dump(const QString& folder)
{
    QDir().mkpath(folder);
    const struct {
        const char* name;
        bool fit;
        QSize size;
    } cases[] = {{"zoom1_2048", false, QSize(1000, 800)}, {"fit_2048", true, QSize(1000, 1000)}};
    for (const auto& c : cases) {
        Screen screen(cube2048(), c.size, c.fit, false);
        screen.show(0);
        const QImage picture = screen.picture().convertToFormat(QImage::Format_RGB32);
        const QRect crop = screen.display.cropRect();
        QFile file(folder + "/" + c.name + ".bin");
        if (!file.open(QIODevice::WriteOnly))
            continue;
        file.write(QString("%1 %2 %3 %4 %5 %6\n")
                       .arg(crop.x()).arg(crop.y()).arg(crop.width()).arg(crop.height())
                       .arg(picture.width()).arg(picture.height()).toLatin1());
        for (int y = 0; y < picture.height(); ++y)
            file.write(reinterpret_cast<const char*>(picture.constScanLine(y)), picture.width() * 4);
    }
}

} // namespace

BENCHMARK(BM_Zoom1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Slider)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SliderOneThread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChangeRelative)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    registerCorvaneMetaTypes();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (const char* folder = std::getenv("CORVANE_DISPLAY_DUMP"))
        dump(QString::fromLocal8Bit(folder));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
