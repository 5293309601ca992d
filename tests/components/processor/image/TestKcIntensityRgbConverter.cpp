#include "util/KParallelBlocks.h"
#include "processor/image/KcIntensityRgbConverterImpl.h"

#include "components/processor/SpectraTestSupport.h"
#include "components/util/WideVectorsAllowed.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <new>
#include <limits>
#include <type_traits>
#include <typeinfo>

#include <gtest/gtest.h>

namespace {

using spectratest::LogCapture;

QRgb gray(int i)
{
    return qRgb(i, i, i);
}

TEST(ColorTables, GrayAndJetEntries)
{
    const QVector<QRgb> g = makeGrayColorTable();
    ASSERT_EQ(g.size(), 256);
    EXPECT_EQ(g[0], 0xff000000u);
    EXPECT_EQ(g[200], gray(200));
    EXPECT_EQ(g[255], 0xffffffffu);

    const QVector<QRgb> j = makeJetColorTable();
    ASSERT_EQ(j.size(), 1024);
    const struct
    {
        int entry;
        QRgb colour;
    } cases[] = {{0, qRgb(0, 0, 127)},     {127, qRgb(0, 0, 254)},  {128, qRgb(0, 0, 255)},
                 {383, qRgb(0, 255, 255)}, {384, qRgb(0, 255, 255)}, {511, qRgb(127, 255, 128)},
                 {639, qRgb(255, 255, 0)}, {640, qRgb(255, 255, 0)}, {895, qRgb(255, 0, 0)},
                 {896, qRgb(255, 0, 0)},   {1023, qRgb(128, 0, 0)}};
    for (const auto& c : cases)
        EXPECT_EQ(j[c.entry], c.colour) << c.entry;
    for (QRgb c : j)
        EXPECT_EQ(qAlpha(c), 255);
}

TEST(IntensityRgbConverter, NewConverterMapsSixteenBitsOnGrayBetweenTheFullRange)
{
    KcIntensityRgbConverterImpl c;
    EXPECT_TRUE(c.isAbsolute());
    EXPECT_EQ(c.getColorMap(), 0);
    const QVector<unsigned short> values{0, 65535, 32768, 256};
    QImage picture;
    int lo = -1, hi = -1;
    c.convert(values, 2, 2, picture, &lo, &hi);
    ASSERT_EQ(picture.size(), QSize(2, 2));
    EXPECT_EQ(picture.format(), QImage::Format_RGB32);
    EXPECT_EQ(picture.pixel(0, 0), gray(0));
    EXPECT_EQ(picture.pixel(1, 0), gray(254)); // 254.99999994 truncated
    EXPECT_EQ(picture.pixel(0, 1), gray(127));
    EXPECT_EQ(picture.pixel(1, 1), gray(0)); // 256 * 0.0038910506 = 0.996
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 65535);
}

// Equal bounds: the 16-bit table takes entry h / 2, the other types n / 2.
TEST(IntensityRgbConverter, EqualBoundsGiveTheMiddleEntry)
{
    const struct
    {
        int map;
        QRgb table16;
        QRgb others;
    } cases[] = {{0, gray(127), gray(128)}, {1, makeJetColorTable()[511], makeJetColorTable()[512]}};
    for (const auto& k : cases) {
        KcIntensityRgbConverterImpl c;
        c.setColorMap(k.map);
        c.setAbsoluteScale(100, 100);
        c.setAbsoluteScale(5.0f, 5.0f);
        QImage p;
        c.convert(QVector<unsigned short>{0, 100, 60000}, 3, 1, p, nullptr, nullptr);
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(p.pixel(x, 0), k.table16) << k.map;
        c.convert(QVector<int>{-5, 100, 70000}, 3, 1, p, nullptr, nullptr);
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(p.pixel(x, 0), k.others) << k.map;
        c.convert(QVector<float>{-5.f, 5.f, 1e30f}, 3, 1, p, nullptr, nullptr);
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(p.pixel(x, 0), k.others) << k.map;
        c.convert(QVector<double>{-5., 5., 1e300}, 3, 1, p, nullptr, nullptr);
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(p.pixel(x, 0), k.others) << k.map;
    }
}

TEST(IntensityRgbConverter, BoundsMapToFirstAndLastEntryForEveryType)
{
    KcIntensityRgbConverterImpl c;
    c.setColorMap(1);
    c.setAbsoluteScale(1000, 2000);
    c.setAbsoluteScale(-1.5f, 2.5f);
    const QVector<QRgb> jet = makeJetColorTable();
    QImage p;
    // lower bound, inside (1500 -> 1023 * 0.5 = 511), upper bound, upper + 1
    c.convert(QVector<unsigned short>{1000, 1500, 2000, 2001}, 4, 1, p, nullptr, nullptr);
    EXPECT_EQ(p.pixel(0, 0), jet[0]);
    EXPECT_EQ(p.pixel(1, 0), jet[511]);
    EXPECT_EQ(p.pixel(2, 0), jet[1023]); // 1000 * float(1023 / 1000) = 1023.0000019
    EXPECT_EQ(p.pixel(3, 0), jet[1023]);
    c.convert(QVector<int>{999, 1000, 2000, 2001}, 4, 1, p, nullptr, nullptr);
    EXPECT_EQ(p.pixel(0, 0), jet[0]);
    EXPECT_EQ(p.pixel(1, 0), jet[0]);
    EXPECT_EQ(p.pixel(3, 0), jet[1023]);
    float flo = 0, fhi = 0;
    c.convert(QVector<float>{-1.5f, 0.5f, 2.5f, 3.f}, 4, 1, p, &flo, &fhi);
    EXPECT_EQ(p.pixel(0, 0), jet[0]);
    EXPECT_EQ(p.pixel(1, 0), jet[511]);
    EXPECT_EQ(p.pixel(3, 0), jet[1023]);
    EXPECT_EQ(flo, -1.5f);
    EXPECT_EQ(fhi, 2.5f);
    c.convert(QVector<double>{-2., 0.5, 2.5, 3.}, 4, 1, p, &flo, &fhi);
    EXPECT_EQ(p.pixel(0, 0), jet[0]);
    EXPECT_EQ(p.pixel(1, 0), jet[511]);
    EXPECT_EQ(p.pixel(2, 0), jet[1023]);
}

TEST(IntensityRgbConverter, RelativeScaleAcceptsItsRangeOnly)
{
    LogCapture log;
    KcIntensityRgbConverterImpl c;
    c.setRelativeScale(0.01);
    EXPECT_FALSE(c.isAbsolute());
    EXPECT_EQ(c.relativeScale(), 0.01);
    c.setRelativeScale(0.9999);
    EXPECT_EQ(c.relativeScale(), 0.9999);
    EXPECT_TRUE(log.takeLines().isEmpty());

    c.setAbsoluteScale(1, 2);
    c.setRelativeScale(1.0);
    EXPECT_TRUE(c.isAbsolute());
    EXPECT_EQ(c.relativeScale(), 0.9999);
    EXPECT_EQ(log.takeLines(), QStringList{"WRN Invalid scale relative value, out of range [0.01, 0.9999]: 1.00"});
    c.setRelativeScale(std::nan(""));
    EXPECT_TRUE(c.isAbsolute());
    EXPECT_EQ(log.takeLines().size(), 1);
}

TEST(IntensityRgbConverter, AbsoluteScaleKeepsBoundsOrdered)
{
    KcIntensityRgbConverterImpl c;
    c.setAbsoluteScale(200, 100);
    EXPECT_EQ(c.integerLower(), 100);
    EXPECT_EQ(c.integerUpper(), 200);
    c.setAbsoluteScale(3.0f, -1.0f);
    EXPECT_EQ(c.floatLowerBound(), -1.0f);
    EXPECT_EQ(c.floatUpperBound(), 3.0f);
    // The int form rebuilds the table at once.
    EXPECT_EQ(c.lookupTable()[100], gray(0));
    EXPECT_EQ(c.lookupTable()[201], gray(255));
}

// The sampling and rank rules on a million values 0 .. 999999 (the values are the ranks).
TEST(IntensityRgbConverter, RelativeRangeSamplesAndRanks)
{
    QVector<int> values(1000000);
    for (int i = 0; i < values.size(); ++i)
        values[i] = values.size() - 1 - i; // descending: ranks come from the selection, not the order
    KcIntensityRgbConverterImpl c;
    const struct
    {
        double fraction;
        int lower, upper;
    } cases[] = {
        {0.99, 4901, 995099},                              // m = 10000, step 999999 / 9999, ranks 49 and 9950
        {0.9999, 49, 999950},                              // every value sampled
        {0.5, 999999 - 753768, 999999 - 246230},          // m = 200, step 999999 / 199, ranks 49 and 150
    };
    for (const auto& k : cases) {
        int lo = -1, hi = -1;
        ASSERT_TRUE(c.computeRelativeRange(values.constData(), values.size(), values.size(), k.fraction, &lo, &hi));
        EXPECT_EQ(lo, k.lower) << k.fraction;
        EXPECT_EQ(hi, k.upper) << k.fraction;
    }
}

TEST(IntensityRgbConverter, RelativeConversionOfASmallSixteenBitImage)
{
    QVector<unsigned short> values(100);
    for (int i = 0; i < 100; ++i)
        values[i] = (unsigned short)(i * 7 % 100);
    KcIntensityRgbConverterImpl c;
    c.setRelativeScale(0.5); // m = 100, g = trunc(99 * 0.25) = 24: ranks 24 and 75
    QImage p;
    int lo = 0, hi = 0;
    c.convert(values, 10, 10, p, &lo, &hi);
    EXPECT_EQ(lo, 24);
    EXPECT_EQ(hi, 75);
    const int at24 = 32; // 32 * 7 % 100 = 24
    const int at99 = 57; // 57 * 7 % 100 = 99
    EXPECT_EQ(p.pixel(at24 % 10, at24 / 10), gray(0));
    EXPECT_EQ(p.pixel(at99 % 10, at99 / 10), gray(255));
    // Stored integer bounds stay the absolute ones.
    EXPECT_EQ(c.integerLower(), 0);
    EXPECT_EQ(c.integerUpper(), 65535);
}

TEST(IntensityRgbConverter, FloatInfinitiesAndNaN)
{
    const QVector<float> values{-std::numeric_limits<float>::infinity(), 1.f, 2.f, 3.f,
                                std::numeric_limits<float>::infinity(), std::nanf("")};
    KcIntensityRgbConverterImpl c;
    c.setRelativeScale(0.9999);
    QImage p;
    float lo = 0, hi = 0;
    c.convert(values, 6, 1, p, &lo, &hi);
    EXPECT_EQ(lo, 1.f); // the smallest finite sample
    EXPECT_EQ(hi, 3.f); // the largest finite sample
    EXPECT_EQ(p.pixel(0, 0), gray(0));
    EXPECT_EQ(p.pixel(4, 0), gray(255));
    EXPECT_EQ(p.pixel(5, 0), gray(127));
    EXPECT_EQ(p.pixel(2, 0), gray(127)); // (2 - 1) * 127.5 = 127.5

    const QVector<double> d{-std::numeric_limits<double>::infinity(), 1., 2., 3.,
                            std::numeric_limits<double>::infinity(), std::nan("")};
    c.setColorMap(1);
    c.convert(d, 6, 1, p, &lo, &hi);
    EXPECT_EQ(lo, 1.f);
    EXPECT_EQ(hi, 3.f);
    EXPECT_EQ(p.pixel(5, 0), makeJetColorTable()[511]);
}

TEST(IntensityRgbConverter, OnePixelAndEmptyImagesHaveDefinedResults)
{
    LogCapture log;
    KcIntensityRgbConverterImpl c;
    c.setRelativeScale(0.99);
    QImage p;
    int lo = -1, hi = -1;
    c.convert(QVector<unsigned short>{1234}, 1, 1, p, &lo, &hi);
    EXPECT_EQ(lo, 1234);
    EXPECT_EQ(hi, 1234);
    EXPECT_EQ(p.pixel(0, 0), gray(127));
    EXPECT_TRUE(log.takeLines().isEmpty());

    c.convert(QVector<unsigned short>{}, 0, 0, p, &lo, &hi);
    EXPECT_TRUE(p.isNull());
    EXPECT_EQ(log.takeLines(), QStringList{"WRN Intensity Data size is 0"});

    // Fewer values than width x height: refused, never read past the end.
    p = QImage();
    c.convert(QVector<int>{1, 2, 3}, 2, 2, p, &lo, &hi);
    EXPECT_TRUE(p.isNull());
    EXPECT_EQ(log.takeLines(), QStringList{"WRN Invalid Intensity Data size"});
}

// A picture the memory cannot hold (QImage gives a null picture, with no pixels) ends the
// conversion with std::bad_alloc, as the program's own allocations do, for the feeder thread's
// failure path: its rows are never written (that crashed the thread). Every pixel type, with
// spread and with equal bounds (the one-colour path); the next conversion, memory back, works.
TEST(IntensityRgbConverter, APictureTheMemoryCannotHoldEndsTheConversionWithBadAlloc)
{
    LogCapture log;
    struct Case {
        const char* name;
        std::function<void(KcIntensityRgbConverterImpl&, QImage&)> convert;
    };
    const Case cases[] = {
        {"16-bit", [](KcIntensityRgbConverterImpl& c, QImage& p) {
             int lo = 0, hi = 0;
             c.convert(QVector<unsigned short>{1, 2, 3, 4, 5, 6}, 3, 2, p, &lo, &hi);
         }},
        {"16-bit equal", [](KcIntensityRgbConverterImpl& c, QImage& p) {
             int lo = 0, hi = 0;
             c.convert(QVector<unsigned short>(6, 9), 3, 2, p, &lo, &hi);
         }},
        {"32-bit", [](KcIntensityRgbConverterImpl& c, QImage& p) {
             int lo = 0, hi = 0;
             c.convert(QVector<int>{-1, 2, 3, 4, 5, 6}, 3, 2, p, &lo, &hi);
         }},
        {"32-bit equal", [](KcIntensityRgbConverterImpl& c, QImage& p) {
             int lo = 0, hi = 0;
             c.convert(QVector<int>(6, -4), 3, 2, p, &lo, &hi);
         }},
        {"float", [](KcIntensityRgbConverterImpl& c, QImage& p) {
             float lo = 0, hi = 0;
             c.convert(QVector<float>{1, 2, 3, 4, 5, 6.5f}, 3, 2, p, &lo, &hi);
         }},
        {"double equal", [](KcIntensityRgbConverterImpl& c, QImage& p) {
             float lo = 0, hi = 0;
             c.convert(QVector<double>(6, 2.5), 3, 2, p, &lo, &hi);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        KcIntensityRgbConverterImpl c;
        QImage picture;
        {
            const KcIntensityRgbConverterImpl::RefusedPictures refused;
            EXPECT_THROW(k.convert(c, picture), std::bad_alloc);
        }
        k.convert(c, picture);
        EXPECT_EQ(picture.size(), QSize(3, 2));
        EXPECT_FALSE(picture.isNull());
    }
}

TEST(IntensityRgbConverter, InvalidFractionOfADirectRangeCallIsLogged)
{
    LogCapture log;
    KcIntensityRgbConverterImpl c;
    const float values[2] = {1.f, 2.f};
    float lo = 7, hi = 7;
    EXPECT_FALSE(c.computeRelativeRange(values, 2, 2, 1.5, &lo, &hi));
    EXPECT_EQ(lo, 7);
    EXPECT_EQ(log.takeLines(), QStringList{"WRN Invalid scale parameter : 150 %"});
}

TEST(IntensityRgbConverter, TargetIsReusedWhenItFits)
{
    KcIntensityRgbConverterImpl c;
    QImage p(2, 1, QImage::Format_RGB32);
    const uchar* before = p.constBits();
    c.convert(QVector<unsigned short>{0, 65535}, 2, 1, p, nullptr, nullptr);
    EXPECT_EQ(p.constBits(), before);
    QImage other(2, 1, QImage::Format_ARGB32);
    c.convert(QVector<unsigned short>{0, 65535}, 2, 1, other, nullptr, nullptr);
    EXPECT_EQ(other.format(), QImage::Format_RGB32);
}

TEST(IntensityRgbConverter, CubeScope)
{
    // Two 16-bit planes: 0..99 and 100..199; fraction 0.5 on each gives (24, 75) and (124, 175).
    auto cube = spectratest::makeCube<unsigned short>(10, 10, 2, [](int p, int x, int y) { return p * 100 + x + 10 * y; });
    KcIntensityRgbConverterImpl c;
    c.setRelativeScale(0.5);
    c.setCubeScope(cube);
    EXPECT_TRUE(c.isCubeScope());
    EXPECT_EQ(c.sampleLimit(), 500000);
    EXPECT_EQ(c.integerLower(), 24);
    EXPECT_EQ(c.integerUpper(), 175);
    QImage p;
    int lo = 0, hi = 0;
    c.convert(QVector<unsigned short>{24, 175, 176}, 3, 1, p, &lo, &hi);
    EXPECT_EQ(lo, 24);
    EXPECT_EQ(hi, 175);
    EXPECT_EQ(p.pixel(0, 0), gray(0));
    EXPECT_EQ(p.pixel(2, 0), gray(255));

    // Four float planes: a quarter of the sample budget each.
    auto floats = spectratest::makeCube<float>(4, 4, 4, [](int p, int x, int) { return p - x * 0.5; });
    c.setCubeScope(floats);
    EXPECT_EQ(c.sampleLimit(), 250000);
    EXPECT_LT(c.floatLowerBound(), c.floatUpperBound());

    // One plane: back to per-image bounds and the full sample budget.
    c.setCubeScope(spectratest::makeCube<unsigned short>(2, 2, 1, [](int, int, int) { return 1; }));
    EXPECT_FALSE(c.isCubeScope());
    EXPECT_EQ(c.sampleLimit(), 1000000);
    c.setCubeScope(KcCubeCPtr());
    EXPECT_FALSE(c.isCubeScope());
}

TEST(IntensityRgbConverter, ColorMapChangeRebuildsTheStoredTable)
{
    KcIntensityRgbConverterImpl c;
    c.setAbsoluteScale(0, 1023);
    c.setColorMap(1);
    EXPECT_EQ(c.lookupTable()[0], makeJetColorTable()[0]);
    EXPECT_EQ(c.lookupTable()[1024], makeJetColorTable()[1023]);
    EXPECT_EQ(c.lookupTable()[512], makeJetColorTable()[512]);
}

} // namespace

namespace {

// Values of every kind a picture can hold: ordinary ones, beyond either bound, NaN for the
// floating types.
template <typename T>
QVector<T> largeImage(int width, int height)
{
    QVector<T> values(width * height);
    quint32 x = 2463534242u;
    for (T& v : values) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v = T(x % 70000);
        if constexpr (std::is_floating_point<T>::value) {
            if (x % 101 == 0)
                v = std::numeric_limits<T>::quiet_NaN();
            else
                v = v / T(7) - T(500);
        }
    }
    return values;
}

template <typename T, typename B>
void expectSamePictureOnEveryThreadCount(KcIntensityRgbConverterImpl& c, int width, int height, B* lo, B* hi)
{
    const QVector<T> values = largeImage<T>(width, height);
    QImage alone, shared;
    KParallelBlocks::setThreadCount(1);
    c.convert(values, width, height, alone, lo, hi);
    for (int threads : {3, 0}) {
        KParallelBlocks::setThreadCount(threads);
        c.convert(values, width, height, shared, lo, hi);
        EXPECT_TRUE(shared == alone) << typeid(T).name() << " on " << threads << " threads";
    }
    KParallelBlocks::setThreadCount(0);
}

} // namespace

// Large pictures are converted by several threads, rows shared out in blocks whose edges fall
// anywhere: the picture is the one a single thread makes, for every pixel type and both the
// absolute and the relative scale.
TEST(IntensityRgbConverter, LargePicturesAreTheSameOnEveryThreadCount)
{
    const int width = 1500, height = 1031; // 1031 rows: no even split
    for (const bool relative : {false, true}) {
        SCOPED_TRACE(relative ? "relative" : "absolute");
        KcIntensityRgbConverterImpl c;
        c.setColorMap(1);
        if (relative) {
            c.setRelativeScale(0.9);
        } else {
            c.setAbsoluteScale(1000, 60000);
            c.setAbsoluteScale(-300.0f, 9000.0f);
        }
        int ilo = 0, ihi = 0;
        float flo = 0, fhi = 0;
        expectSamePictureOnEveryThreadCount<unsigned short>(c, width, height, &ilo, &ihi);
        expectSamePictureOnEveryThreadCount<int>(c, width, height, &ilo, &ihi);
        expectSamePictureOnEveryThreadCount<float>(c, width, height, &flo, &fhi);
        expectSamePictureOnEveryThreadCount<double>(c, width, height, &flo, &fhi);

        // The 16-bit picture is the lookup table read at every pixel.
        const QVector<unsigned short> values = largeImage<unsigned short>(width, height);
        QImage p;
        c.convert(values, width, height, p, &ilo, &ihi);
        int wrong = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                wrong += p.pixel(x, y) != c.lookupTable()[values[y * width + x]];
        EXPECT_EQ(wrong, 0);
    }
}

namespace {

// Every pixel of a converted 16-bit picture against the table entry of its value.
int pixelsOffTheTable(const KcIntensityRgbConverterImpl& c, const QVector<unsigned short>& values, int width,
                      const QImage& picture)
{
    int wrong = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < width; ++x)
            wrong += picture.pixel(x, y) != c.lookupTable()[values[y * width + x]];
    return wrong;
}

// The row lookup reads sixteen table entries at once on the 512-bit path and eight on the
// AVX2 one, then the pixels after the last whole group alone: rows of every length around
// those groups, holding every 16-bit value (the first and last entries of the table too),
// give the table entry at every pixel on both paths.
TEST(IntensityRgbConverter, SixteenBitLookupOnBothVectorPaths)
{
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "512-bit path allowed" : "512-bit path off");
        const WideVectorsAllowed path(wide);
        KcIntensityRgbConverterImpl c;
        c.setColorMap(1);
        c.setAbsoluteScale(1000, 60000);
        for (const int width : {1, 7, 8, 9, 15, 16, 17, 31, 33, 256, 1023}) {
            const int height = 65536 / width + 1;
            QVector<unsigned short> values(width * height);
            for (int k = 0; k < values.size(); ++k)
                values[k] = (unsigned short)(quint32(k) * 40503u); // odd factor: every value once per 65536
            QImage picture;
            c.convert(values, width, height, picture, nullptr, nullptr);
            ASSERT_EQ(picture.width(), width);
            EXPECT_EQ(pixelsOffTheTable(c, values, width, picture), 0) << "width " << width;
        }
    }
}

// The 512-bit path works each pixel's colour out from the bounds and from the evenly stepping
// runs of the colour table (one for Gray, several for Jet) instead of reading the lookup
// table: every 16-bit value gives the table's entry
// on both paths, for bounds inside, around and outside the 16-bit range, one step apart,
// equal and crossed (a cube whose planes all failed leaves them so), on both colour maps.
// Rows of 4099 pixels: whole groups of sixteen and stretches, then a tail.
TEST(IntensityRgbConverter, EveryValueGivesTheTableEntryForAnyBounds)
{
    const struct
    {
        int lower;
        int upper;
    } bounds[] = {{0, 65535},      {1000, 60000},   {-5000, 70000}, {30000, 30001}, {0, 1},
                  {65534, 65535},  {-10, -1},       {70000, 80000}, {123, 123},     {INT_MIN, INT_MAX},
                  {INT_MIN, -100}, {40000, INT_MAX}, {10, 5}};
    const int width = 4099, height = 65536 / width + 1;
    QVector<unsigned short> values(width * height);
    for (int k = 0; k < values.size(); ++k)
        values[k] = (unsigned short)(quint32(k) * 40503u); // every value once per 65536
    for (const bool wide : {false, true}) {
        const WideVectorsAllowed path(wide);
        for (const int map : {0, 1}) {
            for (const auto& b : bounds) {
                SCOPED_TRACE(QStringLiteral("%1 path, map %2, bounds %3 %4")
                                 .arg(wide ? "512-bit" : "narrow")
                                 .arg(map)
                                 .arg(b.lower)
                                 .arg(b.upper)
                                 .toStdString());
                KcIntensityRgbConverterImpl c;
                c.setColorMap(map);
                c.buildLookupTable(map, b.lower, b.upper);
                QImage picture;
                c.convert(values, width, height, picture, nullptr, nullptr);
                ASSERT_EQ(picture.size(), QSize(width, height));
                EXPECT_EQ(pixelsOffTheTable(c, values, width, picture), 0);
            }
        }
    }
    // The table itself at hand-worked entries: Jet between 0 and 1023 has factor 1.
    KcIntensityRgbConverterImpl c;
    c.buildLookupTable(1, 0, 1023);
    const QVector<QRgb> jet = makeJetColorTable();
    for (const int v : {0, 1, 2, 511, 1022, 1023, 1024, 65535})
        EXPECT_EQ(c.lookupTable()[v], jet[std::min(v, 1023)]) << v;
    // Crossed bounds: everything at or below the lower one comes first.
    c.buildLookupTable(1, 10, 5);
    for (const int v : {0, 5, 10})
        EXPECT_EQ(c.lookupTable()[v], jet[0]) << v;
    EXPECT_EQ(c.lookupTable()[11], jet[1023]);
}

// Relative bounds are found for every image; the table follows them whether they change from
// one image to the next or not.
TEST(IntensityRgbConverter, RelativeBoundsOfEachImageRebuildTheTableWhenTheyChange)
{
    const int width = 64, height = 64;
    QVector<unsigned short> dim(width * height), bright(width * height);
    for (int k = 0; k < dim.size(); ++k) {
        dim[k] = (unsigned short)(100 + k % 900);
        bright[k] = (unsigned short)(30000 + (k * 7) % 20000);
    }
    KcIntensityRgbConverterImpl c;
    c.setRelativeScale(0.9);
    QVector<int> lowers;
    for (const QVector<unsigned short>* values : {&dim, &dim, &bright, &dim}) {
        QImage picture;
        int lower = 0, upper = 0;
        c.convert(*values, width, height, picture, &lower, &upper);
        lowers << lower;
        // A converter that never saw another image draws the same picture.
        KcIntensityRgbConverterImpl fresh;
        fresh.setRelativeScale(0.9);
        QImage expected;
        fresh.convert(*values, width, height, expected, nullptr, nullptr);
        EXPECT_TRUE(picture == expected);
        EXPECT_EQ(pixelsOffTheTable(c, *values, width, picture), 0);
    }
    // The images do have bounds of their own.
    EXPECT_EQ(lowers[0], lowers[1]);
    EXPECT_NE(lowers[1], lowers[2]);
    EXPECT_EQ(lowers[3], lowers[0]);
}

} // namespace
