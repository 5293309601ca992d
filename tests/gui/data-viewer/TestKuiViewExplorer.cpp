/*
 * Tests the statistics computed for a view and the tree that shows them. Small synthetic images go
 * straight into the compute functions, whose rows are compared as formatted text, while other
 * tests push data into an explorer and read its tree back. Rows that need computing arrive later
 * through the event loop, so tests that read them call settle first. The last tests run the pixel
 * kernels with several thread counts and require bit-identical results. Camera noise state and the
 * kernel thread count outlive a single call, so tests that change them put them back.
 */
#include "gui/data-viewer/KuiViewExplorer.h"
#include "gui/data-viewer/KuiViewExplorerUtils.h"

#include "TestSupport.h"
#include "data/KcCube.h"
#include "data/KcImage.h"
#include "data/KcSpectrum.h"
#include "util/KParallelBlocks.h"
#include "util/KQueuedCall.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

using Rows = QVector<KuiViewExplorer::t_resultItem>;
// Built from the code point of the micro sign, so the source file's encoding does not matter. The
// Greek letter mu looks the same but is another character and would fail the comparisons.
const QString micro = QString(QChar(0x00B5));

// Builds an image by calling value for each pixel, row by row, so pixel (x, y) lands at x + y *
// width. The double result is cast to T, which drops fractions for integer types.
template <typename T>
QSharedPointer<KcImageT<T>> image(int width, int height, const std::function<double(int, int)>& value,
                                  const QMap<QString, QVariant>& info = {})
{
    QVector<T> pixels(width * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[x + y * width] = T(value(x, y));
    auto made = QSharedPointer<KcImageT<T>>::create(pixels, KcImageInfo(QSize(width, height), {}));
    made->setInfoMap(info);
    return made;
}

// The value of the row with this path, or "<none>".
QString rowValue(const Rows& rows, const QStringList& path)
{
    for (const auto& row : rows)
        if (row.path == path)
            return row.value;
    // A marker instead of an empty string keeps a missing row apart from a row whose value is
    // empty.
    return "<none>";
}

QStringList labels(const Rows& rows)
{
    QStringList out;
    for (const auto& row : rows)
        out << row.path.join('/');
    return out;
}

// Rows the explorer shows under a section, in order, as "label=value".
QStringList sectionRows(KuiViewExplorer& explorer, const QString& section)
{
    // Only direct children are listed, not deeper levels. A missing section and one without rows
    // both give an empty list, so tests that care about the difference also look at the visible
    // sections.
    QStringList out;
    for (int i = 0; i < explorer.topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = explorer.topLevelItem(i);
        if (top->text(0) != section)
            continue;
        for (int c = 0; c < top->childCount(); ++c)
            out << top->child(c)->text(0) + "=" + top->child(c)->text(1);
    }
    return out;
}

QStringList visibleSections(KuiViewExplorer& explorer)
{
    QStringList out;
    for (int i = 0; i < explorer.topLevelItemCount(); ++i)
        if (!explorer.topLevelItem(i)->isHidden())
            out << explorer.topLevelItem(i)->text(0);
    return out;
}

// Runs the event loop until no computation is pending, since answers are delivered through it and
// sleeping would never bring them in. Each pass handles events for at most 20 ms, and the overall
// time limit turns a lost answer into a false result instead of a hang.
bool settle(KuiViewExplorer& explorer)
{
    QElapsedTimer timer;
    timer.start();
    while (explorer.pendingCount() > 0 && timer.elapsed() < testsupport::kGenerousWaitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return explorer.pendingCount() == 0;
}

// Sets the thread count the kernels use and puts back the default (one per core) afterwards.
struct ViewExplorerThreads
{
    explicit ViewExplorerThreads(int threads) { KParallelBlocks::setThreadCount(threads); }
    // Goes back to the default and not to the count set before, so these guards must not be
    // nested: the inner one would end the outer one's setting.
    ~ViewExplorerThreads() { KParallelBlocks::setThreadCount(0); }
};

// One thread, two, an odd count and more threads than a small CI machine has cores.
const int viewExplorerThreadCounts[] = {1, 2, 3, 8};

// Gives repeatable, scattered 32-bit values from an index. The product is taken in unsigned 64-bit
// arithmetic, where wrapping is well defined, and its low 32 bits are kept. Index 0 gives 0.
quint32 viewExplorerHash(qint64 k)
{
    return quint32((quint64(k) * 2654435761ull) & 0xFFFFFFFFull);
}

// Compares the bits of the doubles, which is stricter than ==, as 0.0 and -0.0 differ here. It
// goes field by field because padding bytes in the struct may hold anything.
bool viewExplorerSameBits(const KuiSelectionMoments& a, const KuiSelectionMoments& b)
{
    return a.count == b.count && std::memcmp(&a.mean, &b.mean, sizeof a.mean) == 0 &&
           std::memcmp(&a.m2, &b.m2, sizeof a.m2) == 0 && std::memcmp(&a.min, &b.min, sizeof a.min) == 0 &&
           std::memcmp(&a.max, &b.max, sizeof a.max) == 0;
}

} // namespace

TEST(ViewStatistics, SmallSelectionsAgainstHandComputedValues)
{
    // Pixels 0..11 in a 4 x 3 image: value = x + 4y.
    auto u16 = image<quint16>(4, 3, [](int x, int y) { return x + 4 * y; });
    auto f32 = image<float>(4, 3, [](int x, int y) { return 0.5 * (x + 4 * y); });
    // The standard deviation divides by n - 1: for 0, 1, 2, 3 the squared deviations sum to 5, and
    // sqrt(5 / 3) = 1.29099. A single pixel therefore has no such row. In the third case (9, 9)
    // lies outside the image, so it counts toward the area of 3 but not toward the average (11 +
    // 0) / 2 = 5.5.
    const struct {
        KcImageCPtr img;
        QVector<QPoint> selection;
        const char* area;
        const char* average;
        const char* stdDev;
        const char* min;
        const char* max;
    } cases[] = {
        {u16, {{1, 1}}, "1", "5", "<none>", "5", "5"},
        {u16, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, "4", "1.5", "1.29099", "0", "3"},
        {u16, {{3, 2}, {0, 0}, {9, 9}}, "3", "5.5", "7.77817", "0", "11"},
        {f32, {{1, 0}, {2, 0}}, "2", "0.75", "0.353553", "0.5", "1"},
        {f32, {{0, 2}}, "1", "4", "<none>", "4", "4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.area);
        const Rows rows = computeSelectionStats(c.img, c.selection);
        EXPECT_EQ(rowValue(rows, {"Selection", "Area"}), c.area);
        EXPECT_EQ(rowValue(rows, {"Selection", "Average"}), c.average);
        EXPECT_EQ(rowValue(rows, {"Selection", "Std Dev."}), c.stdDev);
        EXPECT_EQ(rowValue(rows, {"Selection", "Min"}), c.min);
        EXPECT_EQ(rowValue(rows, {"Selection", "Max"}), c.max);
    }
}

TEST(ViewStatistics, LongRowsAndScatteredPointsGiveTheSameExactMoments)
{
    // A 16-bit row of 0..49 (long enough for the block path) against the same points reversed.
    auto img = image<quint16>(50, 2, [](int x, int y) { return x + 1000 * y; });
    QVector<QPoint> row, reversed;
    for (int x = 0; x < 50; ++x) {
        row << QPoint(x, 0);
        // Prepending puts the indices in falling order, so the same pixels no longer form a run of
        // rising neighbours.
        reversed.prepend(QPoint(x, 0));
    }
    for (const auto& selection : {row, reversed}) {
        const Rows rows = computeSelectionStats(img, selection);
        EXPECT_EQ(rowValue(rows, {"Selection", "Average"}), "24.5");
        // The squared deviations of 0 to 49 sum to 10412.5; divided by 49 that is 212.5, whose
        // root is 14.5774.
        EXPECT_EQ(rowValue(rows, {"Selection", "Std Dev."}), "14.5774");
        EXPECT_EQ(rowValue(rows, {"Selection", "Min"}), "0");
        EXPECT_EQ(rowValue(rows, {"Selection", "Max"}), "49");
    }
    // Both rows: the extremes and moments span the two stretches.
    QVector<QPoint> both = row;
    for (int x = 0; x < 50; ++x)
        both << QPoint(x, 1);
    const Rows rows = computeSelectionStats(img, both);
    // The row averages are 24.5 and 1024.5, and both rows have 50 pixels, so the joint mean lies
    // halfway between them.
    EXPECT_EQ(rowValue(rows, {"Selection", "Average"}), "524.5");
    EXPECT_EQ(rowValue(rows, {"Selection", "Max"}), "1049");
}

TEST(ViewStatistics, PointsOutsideTheImageAreLoggedAndLeftOut)
{
    testsupport::LogCapture log;
    auto img = image<qint32>(2, 2, [](int x, int y) { return -(x + 2 * y); });
    const Rows rows = computeSelectionStats(img, {{-1, 0}, {5, 5}});
    // The area is the number of points asked for, even when none of them has a pixel; the value
    // rows are then left out.
    EXPECT_EQ(rowValue(rows, {"Selection", "Area"}), "2");
    EXPECT_EQ(rowValue(rows, {"Selection", "Min"}), "<none>");
    EXPECT_EQ(log.takeFailures(), (QStringList {"Cannot get pixel value for (-1, 0) position.",
                                                 "Cannot get pixel value for (5, 5) position."}));
}

TEST(ViewStatistics, GaussianFitsClipTheBoxAndReportFailures)
{
    // A Gaussian bump along X centred at column 6 of a 13 x 3 image.
    auto img = image<double>(13, 3, [](int x, int) { return 10.0 + 100.0 * std::exp(-std::pow(x - 6.0, 2) / 4.0); });
    QVector<QPoint> selection;
    for (int x = -4; x < 20; ++x) // reaches past both sides of the image
        selection << QPoint(x, 1);
    const Rows x = computeFitGaussX(img, selection);
    EXPECT_EQ(rowValue(x, {"Fit Gauss X", "Position (px)"}), "6.00");
    // Half height is reached where exp(-d * d / 4) = 1/2, so d = 2 * sqrt(ln 2) = 1.66510922232
    // and the full width is twice that, shown as 3.33.
    EXPECT_EQ(rowValue(x, {"Fit Gauss X", "FWHM (px)"}), QString::number(2.0 * 1.66510922232, 'f', 2));
    // The image carries no axis metadata, so there is no scale to turn pixels into nanometres and
    // the row is absent.
    EXPECT_EQ(rowValue(x, {"Fit Gauss X", "Position (nm)"}), "<none>");
    // A box wholly outside the image has nothing to fit.
    const Rows outside = computeFitGaussY(img, {{50, 50}, {60, 60}});
    EXPECT_EQ(labels(outside), (QStringList {"Fit Gauss Y/Position (px)", "Fit Gauss Y/FWHM (px)"}));
    EXPECT_EQ(rowValue(outside, {"Fit Gauss Y", "FWHM (px)"}), "Not found");
}

TEST(ViewStatistics, ComputedSectionsAreAlwaysResetInOrder)
{
    auto img = image<quint16>(4, 4, [](int x, int) { return x; });
    QMap<KuiViewExplorer::t_computeItem, QVector<QVariant>> set;
    const Rows none = computeResultItems(img, {0, 0}, {{1, 1}}, set);
    // A path with just a section name is a heading, and applying it clears that section in the
    // tree. All five headings come back even with nothing to compute, so rows of an earlier view
    // cannot linger.
    EXPECT_EQ(labels(none), (QStringList {"Selection", "Fit Gauss X", "Fit Gauss Y", "Camera Noise", "AutoCorrelation"}));
    set.insert(KuiViewExplorer::SelectionStats, {});
    const Rows empty = computeResultItems(img, {0, 0}, {}, set);
    // The count stays at the five headings: asking for selection statistics on an empty selection
    // adds no rows.
    EXPECT_EQ(empty.size(), 5);
    // Images too small for the sharpness measure give no rows instead of NaN.
    EXPECT_TRUE(computeAutoCorrelation(img, {}).isEmpty());
}

TEST(ViewStatistics, CameraNoiseFollowsNewSixteenBitFramesOnly)
{
    // The noise state is shared by all calls in the process. It is cleared here and again at the
    // end so that the frame counts below start from nothing and later tests do not inherit this
    // series.
    resetCameraNoiseState();
    const QMap<QString, QVariant> preview {{"Cube/AcqMode", "Camera Preview"}};
    auto frame = [&](int seed) {
        // Pixels are 100 or 102 in a pattern that flips with the seed, so going from seed 0 to
        // seed 1 moves each pixel by exactly 2.
        return image<quint16>(2, 2, [seed](int x, int y) { return 100 + ((x + 2 * y + seed) % 2) * 2; }, preview);
    };
    // Another pixel type or another acquisition mode: no rows.
    EXPECT_TRUE(computeCameraNoise(image<float>(2, 2, [](int, int) { return 1; }, preview), {}, {}, {2}).isEmpty());
    EXPECT_TRUE(computeCameraNoise(image<quint16>(2, 2, [](int, int) { return 1; }), {}, {}, {2}).isEmpty());

    const KcImageCPtr first = frame(0);
    Rows rows = computeCameraNoise(first, {0, 0}, {{0, 0}}, {2});
    EXPECT_EQ(rowValue(rows, {"Camera Noise", "Img Count"}), "1");
    // One frame has no spread yet, and the series length of 2 passed in the last argument is not
    // reached, so no number is shown.
    EXPECT_EQ(rowValue(rows, {"Camera Noise", "Img RMS"}), "N/A");
    // A copy of the same frame shares its pixels and is not counted again.
    const KcImageCPtr copy(new KcImageT<quint16>(static_cast<const KcImageT<quint16>&>(*first)));
    rows = computeCameraNoise(copy, {0, 0}, {{0, 0}}, {2});
    EXPECT_EQ(rowValue(rows, {"Camera Noise", "Img Count"}), "1");
    // The second new frame completes the series of 2: every pixel moved by 2, sd = sqrt(2).
    rows = computeCameraNoise(frame(1), {1, 0}, {{0, 0}, {1, 1}}, {2});
    // Completing the series sets the count back to 0 and fills in the results. For the pair 100
    // and 102 the mean is 101 and the squared deviations sum to 2; divided by n - 1 = 1, the root
    // is 1.41421.
    EXPECT_EQ(rowValue(rows, {"Camera Noise", "Img Count"}), "0");
    EXPECT_EQ(rowValue(rows, {"Camera Noise", "Img RMS"}), "1.41421");
    EXPECT_EQ(rowValue(rows, {"Camera Noise", "Selection RMS"}), "1.41421");
    EXPECT_EQ(rowValue(rows, {"Camera Noise", "Pixel RMS"}), "1.41421");
    EXPECT_EQ(rowValue(rows, {"Camera Noise", "Bad Pixels"}), "0");
    // A frame of another size restarts the count and keeps the texts.
    rows = computeCameraNoise(image<quint16>(3, 1, [](int, int) { return 5; }, preview), {}, {}, {2});
    EXPECT_EQ(rowValue(rows, {"Camera Noise", "Img Count"}), "1");
    EXPECT_EQ(rowValue(rows, {"Camera Noise", "Img RMS"}), "1.41421");
    resetCameraNoiseState();
}

TEST(ViewExplorerRows, ApplyingRowsResetsSectionsAndKeepsPlaces)
{
    KuiViewExplorer explorer;
    using Item = KuiViewExplorer::t_resultItem;
    explorer.applyResultItems({Item({"A", "x"}, "1"), Item(QStringList {"B"}), Item({"A", "y"}, "2", "tip"),
                               Item(QStringList(), "ignored"), Item({"A", "x"}, "3"), Item({"C", "n", "m"}, "deep")});
    // The second A/x replaces the first one's value in place, so x stays ahead of y. The row with
    // an empty path adds nothing, which leaves the three sections A, B and C.
    EXPECT_EQ(sectionRows(explorer, "A"), (QStringList {"x=3", "y=2"}));
    EXPECT_EQ(explorer.topLevelItem(0)->child(1)->toolTip(1), "tip");
    EXPECT_EQ(explorer.topLevelItemCount(), 3);
    EXPECT_EQ(explorer.topLevelItem(2)->child(0)->child(0)->text(1), "deep");
    explorer.applyResultItems({Item(QStringList {"A"})});
    EXPECT_TRUE(sectionRows(explorer, "A").isEmpty());
    explorer.restoreExpansion();
    // A was just cleared and B never had rows, so both are hidden while C stays.
    EXPECT_EQ(visibleSections(explorer), (QStringList {"C"}));
}

TEST(ViewExplorerRows, EmptyMetadataShowsTheExactFallbacks)
{
    KuiViewExplorer explorer;
    // With nothing left to compute, the tree holds just the rows taken directly from the data, and
    // the test needs no event loop.
    explorer.computeItems().clear();
    auto spectrum = KcSpectrumCPtr(new KcSpectrum(QVector<QPointF> {{0, 1}}));
    explorer.slotSetData(spectrum);
    EXPECT_EQ(visibleSections(explorer), (QStringList {"Plot", "Acquisition", "Camera"}));
    EXPECT_EQ(sectionRows(explorer, "Acquisition"), (QStringList {"Mode=?"}));
    EXPECT_EQ(sectionRows(explorer, "Camera"),
              (QStringList {"Binning=?:?", "ROI=[(? , ?) , ? x ?]", "Pixel Size=? x ? " + micro + "m"}));
}

TEST(ViewExplorerRows, CameraAndAcquisitionRowsFromMetadata)
{
    // Pixel size is multiplied by the binning and turned from nm into um: 6450 * 2 / 1000 = 12.9.
    // Binning counts only when both it and the pixel size are given as pairs; a binning list of
    // one entry, or a pixel size given as a single number, leaves 6.45 on both axes.
    const struct {
        QMap<QString, QVariant> info;
        const char* section;
        const char* row;
        QString value;
    } cases[] = {
        {{{"Camera/PixelSizeNm", QVariantList {6450, 6450}}, {"Camera/Binning", QVariantList {2, 2}}}, "Camera",
         "Pixel Size", "12.9 x 12.9 " + micro + "m"},
        {{{"Camera/PixelSizeNm", QVariantList {6450, 6450}}, {"Camera/Binning", QVariantList {2}}}, "Camera",
         "Pixel Size", "6.45 x 6.45 " + micro + "m"},
        {{{"Camera/PixelSizeNm", 6450}, {"Camera/Binning", QVariantList {2, 2}}}, "Camera", "Pixel Size",
         "6.45 x 6.45 " + micro + "m"},
        {{{"Camera/Binning", QVariantList {1, 2}}}, "Camera", "Binning", "1:2"},
        {{{"Camera/RoiSize", QVariantList {640, 480}}}, "Camera", "ROI", "[(? , ?) , 640 x 480]"},
        {{{"Camera/BitDepth", 16}}, "Camera", "Bit Depth", "16 bits"},
        {{{"Cube/StepSizeXY", "2.5"}}, "Acquisition", "XY Step Size", "2.5 um"},
        {{{"Optics/FocusStatus", 0}}, "Acquisition", "Motorized Focus", "Disabled"},
        {{{"Cube/BroadBand", 1}}, "Acquisition", "Grating", "None"},
        {{{"Spectro/CenterWavelength", 532.123456}}, "Spectrograph", "Wavelength", "532.123"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.section << "/" << c.row);
        // A fresh explorer for each case keeps rows of the previous metadata out of the
        // comparison.
        KuiViewExplorer explorer;
        auto spectrum = QSharedPointer<KcSpectrum>::create(QVector<QPointF> {{0, 1}});
        spectrum->setInfoMap(c.info);
        explorer.slotSetData(KcSpectrumCPtr(spectrum));
        const QStringList rows = sectionRows(explorer, c.section);
        EXPECT_TRUE(rows.contains(QString(c.row) + "=" + c.value)) << rows.join(" | ").toStdString();
    }
}

TEST(ViewExplorerRows, ImagePixelUserDefinedAndProcessingRows)
{
    KuiViewExplorer explorer;
    QMap<QString, QVariant> info {{"UserDefined/B", "b"},
                                  {"UserDefined/A", "a"},
                                  {"Processings/000/Sigma", 2},
                                  {"Processings/000/Name", "Gaussian"},
                                  {"Processings/001/Name", "Crop"},
                                  {"Processings/7", "x"},
                                  {"Processings/000/a/b", "y"}};
    auto img = image<float>(640, 480, [](int, int) { return 0.1; }, info);
    auto cube = QSharedPointer<KcCubeT<float>>::create();
    cube->appendImage(*img);
    cube->setInfoMap(info);
    explorer.slotSetData(cube, 0, {12, 34}, {});
    EXPECT_EQ(sectionRows(explorer, "Image"),
              (QStringList {"Data Type=32-bits floating-point", "Index=0", "Dimension=640 x 480 pixels"}));
    EXPECT_EQ(sectionRows(explorer, "Pixel"), (QStringList {"Position=(12 , 34)", "Value=0.1"}));
    // The keys were given as B then A; the metadata map is a QMap, which keeps its keys sorted, so
    // A comes first.
    EXPECT_EQ(sectionRows(explorer, "User-Defined"), (QStringList {"A=a", "B=b"}));
    // A numbered step is shown under its number with its Name as the value. The keys without a
    // step number and a single field after it, 7 and 000/a/b, add no row at this level.
    EXPECT_EQ(sectionRows(explorer, "Processings"), (QStringList {"000=Gaussian", "001=Crop"}));
    // The selection is empty, so its computation must finish before the visible sections are
    // final; Selection is then missing from the list below.
    ASSERT_TRUE(settle(explorer));
    EXPECT_EQ(visibleSections(explorer),
              (QStringList {"Acquisition", "Camera", "Image", "Pixel", "User-Defined", "Processings"}));

    // Outside the image the pixel section has no rows and hides.
    explorer.slotSetData(cube, 0, {-1, -1}, {{0, 0}, {1, 0}});
    EXPECT_TRUE(sectionRows(explorer, "Pixel").isEmpty());
    ASSERT_TRUE(settle(explorer));
    EXPECT_EQ(sectionRows(explorer, "Selection"),
              (QStringList {"Area=2", "Average=0.1", "Std Dev.=0", "Min=0.1", "Max=0.1"}));
    EXPECT_EQ(dataTypeNames().value(4, "none"), "none");
    // Type 4 has a label only in the map that includes the unset type; the other one falls back to
    // the default given by the caller.
    EXPECT_EQ(dataTypeNamesWithUnset().value(4), "Unknow");
}

TEST(ViewExplorerRows, AxisPositionsInPhysicalUnits)
{
    // The coefficients are offset and slope: x = 12 gives 0.5 + 1.0 * 12 = 12.50 and y = 15 gives
    // 0.25 + 2.0 * 15 = 30.25.
    const QMap<QString, QVariant> both {{"Camera/XAxis/Unit", "um"},
                                        {"Camera/YAxis/Unit", "um"},
                                        {"Camera/XAxis/Coefs", QVariantList {0.5, 1.0}},
                                        {"Camera/YAxis/Coefs", QVariantList {0.25, 2.0}},
                                        {"Camera/XAxis/Decimals", 2}};
    QMap<QString, QVariant> binned = both;
    binned.insert("Camera/Binning", QVariantList {2, 2});
    binned.insert("Camera/RoiStart", QVariantList {10, 0});
    QMap<QString, QVariant> mixed = both;
    mixed.insert("Camera/YAxis/Unit", "nm");
    // With binning 2 and a region starting at column 10, pixel 1 is sensor column 10 + 1 * 2 = 12,
    // hence 12.50. One negative coordinate is still converted, but (-1, -1) is refused, as are
    // differing units and missing metadata. A refusal returns -1 and leaves both output strings as
    // they were.
    const struct {
        QMap<QString, QVariant> info;
        int x, y;
        int result;
        QString label, value;
    } cases[] = {
        {both, 12, 15, 0, "Position (" + micro + "m)", "(12.50 , 30.25) " + micro + "m"},
        {both, 700, -3, 0, "Position (" + micro + "m)", "(700.50 , -5.75) " + micro + "m"},
        {binned, 1, 1, 0, "Position (" + micro + "m)", "(12.50 , 4.25) " + micro + "m"},
        {both, -1, -1, -1, "unchanged", "unchanged"},
        {mixed, 1, 1, -1, "unchanged", "unchanged"},
        {{}, 1, 1, -1, "unchanged", "unchanged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        auto spectrum = QSharedPointer<KcSpectrum>::create();
        spectrum->setInfoMap(c.info);
        QString label = "unchanged", value = "unchanged";
        EXPECT_EQ(formatAxisPosition(spectrum, c.x, c.y, &label, &value), c.result);
        EXPECT_EQ(label, c.label);
        EXPECT_EQ(value, c.value);
    }
    // Null data is refused before the outputs are written, so null output pointers do no harm in
    // this call.
    EXPECT_EQ(formatAxisPosition(KcDataCPtr(), 1, 1, nullptr, nullptr), -1);
}

TEST(ViewExplorerRows, PushesDuringAComputationCoalesceIntoTheNewest)
{
    KuiViewExplorer explorer;
    auto img = image<quint16>(4, 4, [](int x, int y) { return x + 4 * y; });
    auto cube = QSharedPointer<KcCubeT<quint16>>::create();
    cube->appendImage(*img);
    const int before = explorer.launchedComputations();
    // The running computation only counts as finished once the event loop has run.
    explorer.slotSetData(cube, 0, {0, 0}, {{0, 0}});
    explorer.slotSetData(cube, 0, {0, 0}, {{1, 0}});
    explorer.slotSetData(cube, 0, {0, 0}, {{3, 3}});
    // One computation is running and one is waiting: the third push replaced the second in the
    // waiting place instead of queuing behind it.
    EXPECT_EQ(explorer.pendingCount(), 2);
    ASSERT_TRUE(settle(explorer));
    // The first and the last selection were computed and the middle one never was. The rows belong
    // to pixel (3, 3), whose value is 3 + 4 * 3 = 15.
    EXPECT_EQ(explorer.launchedComputations() - before, 2);
    EXPECT_EQ(sectionRows(explorer, "Selection"), (QStringList {"Area=1", "Average=15", "Min=15", "Max=15"}));
}

// A computation whose answer finds no memory to come back (its pool thread cannot post it)
// would hold the statistics of every later view for good: the next view computes it again,
// then its own, and the loss is logged once.
TEST(ViewExplorerRows, AnAnswerThatFoundNoMemoryIsComputedAgainByTheNextView)
{
    testsupport::LogCapture log;
    KuiViewExplorer explorer;
    auto img = image<quint16>(4, 4, [](int x, int y) { return x + 4 * y; });
    auto cube = QSharedPointer<KcCubeT<quint16>>::create();
    cube->appendImage(*img);
    const int before = explorer.launchedComputations();
    {
        // While this object lives, calls queued to the application object are refused, which
        // stands for an answer that cannot be posted. Other contexts are not touched.
        KQueuedCall::Refused noMemory(
            [](const QObject* context) { return context == QCoreApplication::instance(); });
        explorer.slotSetData(cube, 0, {0, 0}, {{0, 0}});
        // The worker must finish inside this scope; if it ended later, its answer would be posted
        // normally and nothing would be lost.
        ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(testsupport::kGenerousWaitMs));
        EXPECT_EQ(noMemory.count(), 1);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(explorer.pendingCount(), 1) << "no answer came";
    explorer.slotSetData(cube, 0, {0, 0}, {{3, 3}});
    ASSERT_TRUE(settle(explorer));
    // Three launches: the one whose answer was lost, its repetition, and the one for the new
    // selection.
    EXPECT_EQ(explorer.launchedComputations() - before, 3);
    EXPECT_EQ(sectionRows(explorer, "Selection"), (QStringList {"Area=1", "Average=15", "Min=15", "Max=15"}));
    EXPECT_EQ(log.takeFailures(),
              QStringList {"Not enough memory to show the statistics of a view: they are computed again"});
}

// The child's part: the system refuses every thread of Qt's pool (its memory or threads run
// out). The statistics of a selection are computed all the same, in the explorer's thread, and
// pushes during a computation still coalesce into the newest.
TEST(ViewExplorerChild, DISABLED_StatisticsAreComputedWhileThePoolIsRefusedEveryThread)
{
    // Comes before the explorer so that no computation can get a pool thread first. It changes the
    // pool of the whole process, which is why this body runs in a child process.
    testsupport::refuseGlobalPoolThreads();
    KuiViewExplorer explorer;
    auto img = image<quint16>(4, 4, [](int x, int y) { return x + 4 * y; });
    auto cube = QSharedPointer<KcCubeT<quint16>>::create();
    cube->appendImage(*img);
    explorer.slotSetData(cube, 0, {0, 0}, {{0, 0}});
    explorer.slotSetData(cube, 0, {0, 0}, {{1, 0}});
    explorer.slotSetData(cube, 0, {0, 0}, {{3, 3}});
    ASSERT_TRUE(settle(explorer));
    EXPECT_EQ(explorer.launchedComputations(), 2);
    EXPECT_EQ(sectionRows(explorer, "Selection"), (QStringList {"Area=1", "Average=15", "Min=15", "Max=15"}));
    // Without this check the test would also pass if the pool had worked as usual, and would prove
    // nothing about the fallback.
    EXPECT_GT(testsupport::globalPoolThreadsLost(), 0) << "the pool was refused no thread";
}

TEST(ViewExplorerRows, StatisticsAreComputedWhileThePoolIsRefusedEveryThread)
{
    // The DISABLED_ prefix keeps googletest from running the body in an ordinary run; it is
    // started here by its full name, so renaming one means renaming the other.
    EXPECT_TRUE(
        testsupport::childPasses("ViewExplorerChild.DISABLED_StatisticsAreComputedWhileThePoolIsRefusedEveryThread"));
}

TEST(ViewExplorerRows, ExpansionIsRememberedByLabel)
{
    KuiViewExplorer explorer;
    auto spectrum = QSharedPointer<KcSpectrum>::create(QVector<QPointF> {{0, 1}});
    explorer.slotSetData(KcSpectrumCPtr(spectrum));
    QTreeWidgetItem* camera = explorer.findItems("Camera", Qt::MatchExactly).value(0);
    ASSERT_NE(camera, nullptr);
    EXPECT_TRUE(camera->isExpanded());
    camera->setExpanded(false);
    explorer.slotSetData(KcSpectrumCPtr(spectrum));
    // Looked up again because the second push may have rebuilt the tree, which would leave the
    // earlier pointer dangling. The collapsed state must come from the remembered label and not
    // from the item.
    camera = explorer.findItems("Camera", Qt::MatchExactly).value(0);
    ASSERT_NE(camera, nullptr);
    EXPECT_FALSE(camera->isExpanded());
    EXPECT_TRUE(explorer.findItems("Plot", Qt::MatchExactly).value(0)->isExpanded());
}

TEST(ViewStatistics, LargeSelectionMomentsAgainstHandComputedValues)
{
    // 300000 pixels 0, 1, 2, 0, 1, 2, ...: mean 1, squared deviations 100000 * (1 + 0 + 1).
    const int n = 300000;
    QVector<quint16> pixels(n);
    QVector<qint32> signedPixels(n);
    QVector<int> indices(n);
    for (int i = 0; i < n; ++i) {
        pixels[i] = quint16(i % 3);
        // The large negative offset makes the squares huge while the deviations stay at -1, 0 and
        // 1, so precision lost in the sums would show up in m2.
        signedPixels[i] = i % 3 - 1000000; // mean -999999, same deviations
        indices[i] = i;
    }
    for (int threads : viewExplorerThreadCounts) {
        SCOPED_TRACE(threads);
        ViewExplorerThreads use(threads);
        const KuiSelectionMoments m = selectionMoments(pixels.constData(), indices.constData(), n);
        EXPECT_EQ(m.count, n);
        EXPECT_EQ(m.mean, 1.0);
        EXPECT_EQ(m.m2, 200000.0);
        EXPECT_EQ(m.min, 0.0);
        EXPECT_EQ(m.max, 2.0);
        const KuiSelectionMoments s = selectionMoments(signedPixels.constData(), indices.constData(), n);
        EXPECT_EQ(s.mean, -999999.0);
        EXPECT_EQ(s.m2, 200000.0);
        EXPECT_EQ(s.min, -1000000.0);
        EXPECT_EQ(s.max, -999998.0);
    }
}

TEST(ViewStatistics, SelectionMomentsAreTheSameOnEveryThreadCount)
{
    // A 2048-wide image; selections of rows (runs of neighbouring indices cut anywhere by the
    // blocks), scattered points, sizes around the point where the sums move to several
    // threads (2^18 pixels), all-equal extreme values (the largest squares).
    const int side = 2048;
    const int pixelCount = side * 520;
    // Indices stay below 2048 * 520 = 1064960; the longest run of rows, 600001 / 1999, ends in row
    // 300. The index function receives the place in the selection, but the value function receives
    // the pixel index. Scattered indices can repeat, and a repeated pixel then gets the same value
    // again.
    const struct {
        const char* name;
        int count;
        std::function<int(int)> index;
        std::function<quint32(int)> value;
    } cases[] = {
        {"one pixel", 1, [](int) { return 77; }, viewExplorerHash},
        {"odd rows", 1001 * 7, [](int i) { return (i / 1001) * side + 5 + i % 1001; }, viewExplorerHash},
        {"just above", (1 << 18) + 1, [](int i) { return (i / 1000) * side + i % 1000; }, viewExplorerHash},
        {"scattered", 600007, [](int i) { return int(viewExplorerHash(i) % quint32(pixelCount)); },
         viewExplorerHash},
        {"all 65535", 600003, [](int i) { return i % pixelCount; }, [](int) { return 0xFFFFFFFFu; }},
        {"extremes", 600001, [](int i) { return (i / 1999) * side + i % 1999; },
         [](int i) { return i % 2 ? 0x80000000u : 0x7FFFFFFFu; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the selected pixels are given values; the others stay 0 and are never read.
        QVector<quint16> pixels(pixelCount);
        QVector<qint32> signedPixels(pixelCount);
        QVector<int> indices(c.count);
        for (int i = 0; i < c.count; ++i) {
            const int index = c.index(i);
            indices[i] = index;
            // Both images draw on the same 32 bits: the 16-bit one takes the upper half, the
            // signed one all of them. 0x80000000 becomes 32768 in the first and the smallest
            // qint32 in the second.
            pixels[index] = quint16(c.value(index) >> 16);
            signedPixels[index] = qint32(c.value(index));
        }
        KuiSelectionMoments one, oneSigned;
        {
            // The single-threaded result is the reference. This guard has its own scope so that it
            // is gone before the loop below sets other counts.
            ViewExplorerThreads use(1);
            one = selectionMoments(pixels.constData(), indices.constData(), c.count);
            oneSigned = selectionMoments(signedPixels.constData(), indices.constData(), c.count);
        }
        EXPECT_EQ(one.count, c.count);
        for (int threads : viewExplorerThreadCounts) {
            ViewExplorerThreads use(threads);
            EXPECT_TRUE(viewExplorerSameBits(selectionMoments(pixels.constData(), indices.constData(), c.count), one)) << threads;
            EXPECT_TRUE(viewExplorerSameBits(selectionMoments(signedPixels.constData(), indices.constData(), c.count), oneSigned))
                << threads;
        }
    }
}

TEST(ViewStatistics, CameraFramesAccumulateTheSameOnEveryThreadCount)
{
    // Frame 2 onto means of 100: 104 -> mean 102, deviations + 4 * 2; 90 -> 95, + (-10) * (-5).
    {
        const quint16 frame[] = {104, 100, 90};
        double mean[] = {100.0, 100.0, 100.0};
        double sums[] = {1.0, 0.0, 0.0};
        // The third argument is the number of frames including this one, so the mean moves by a
        // half of the difference. The sum grows by the difference to the old mean times the
        // difference to the new one.
        accumulateFrame(frame, 3, 2, mean, sums);
        EXPECT_EQ(mean[0], 102.0);
        EXPECT_EQ(mean[1], 100.0);
        EXPECT_EQ(mean[2], 95.0);
        EXPECT_EQ(sums[0], 9.0);
        EXPECT_EQ(sums[1], 0.0);
        EXPECT_EQ(sums[2], 50.0);
    }
    // The sizes lie on both sides of 2^18, with odd tails so that the blocks cannot all be equal.
    for (int count : {1, 262143, (1 << 18) + 1, (1 << 19) + 7}) {
        SCOPED_TRACE(count);
        QVector<quint16> frame(count);
        QVector<double> startMean(count), startSums(count);
        for (int i = 0; i < count; ++i) {
            frame[i] = quint16(viewExplorerHash(i) >> 16);
            // Dividing by 3 and by 7 gives start values that mostly have no exact binary form.
            // Rounding then takes part in each update, and a different order of operations would
            // change bits.
            startMean[i] = double(viewExplorerHash(i + 1) % 65536) / 3.0;
            startSums[i] = double(viewExplorerHash(i + 2) % 1000) / 7.0;
        }
        QVector<double> oneMean = startMean, oneSums = startSums;
        {
            ViewExplorerThreads use(1);
            accumulateFrame(frame.constData(), count, 3, oneMean.data(), oneSums.data());
        }
        for (int threads : viewExplorerThreadCounts) {
            ViewExplorerThreads use(threads);
            // accumulateFrame updates its arrays in place, so each run needs its own copies.
            // QVector shares data until it is written, and the non-const data() call detaches the
            // copy and leaves the start values intact.
            QVector<double> mean = startMean, sums = startSums;
            accumulateFrame(frame.constData(), count, 3, mean.data(), sums.data());
            EXPECT_EQ(std::memcmp(mean.constData(), oneMean.constData(), size_t(count) * sizeof(double)), 0) << threads;
            EXPECT_EQ(std::memcmp(sums.constData(), oneSums.constData(), size_t(count) * sizeof(double)), 0) << threads;
        }
    }
}
