/*
 * Checks selectionBoundingBox and the two forms of reduceImage: a plain crop given x, y, width and
 * height, and a binned crop that takes two block factors before them. A typical test builds a
 * small source whose pixel values tell their own position, reduces it into a fresh target and
 * compares pixels and size with values worked out by hand or by a plain loop. Refusals show as a
 * return of -1, a target left alone and one warning. Warnings collect in a capture owned by the
 * fixture, and a takeFailures call is expected to return just those logged since the previous one.
 */
#include "data/KcImage.h"
#include "processor/image/KImageReduce.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QMap>
#include <QVariant>

#include <climits>
#include <cmath>
#include <limits>

namespace {

// Compared as a whole string with the logged text, so the wording has to match letter for letter.
const QString kImageReduceSizeMessage = "reduceImage : Insuffisant image size for theses crop parameters";

class ReduceImageTest : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture for each test, so a warning left over in one test cannot
    // reach the next.
    testsupport::LogCapture capture {"WRN"};
};

// A w x h image whose pixel (c, r) holds c + 100 r, with one per-image key.
template <typename T>
KcImageT<T> numbered(int w, int h)
{
    // Filled row after row, so pixel (c, r) sits at index c + r * w. The values stay distinct up
    // to a width of 100; at (2, 3) the pixel is 302.
    QVector<T> pixels;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            pixels.append(T(c + 100 * r));
    KcImageT<T> image;
    // The per-image key lets a test see whether this map travels from the source to the result.
    image.setData(pixels, KcImageInfo(QSize(w, h), {{"Wavelength", 532.0}}));
    return image;
}

// Both corners belong to the box, so a size is max - min + 1: x from 2 to 6 and y from 3 to 9 give
// 5 x 7, and a single point gives 1 x 1.
TEST_F(ReduceImageTest, BoundingBoxOfSelections)
{
    struct Case
    {
        QVector<QPoint> points;
        QPoint topLeft;
        QSize size;
    };
    // The corner need not be a selected point: in the third case x = 1 comes from (1, 8) and y = 0
    // from (9, 0). Repeated points change nothing.
    const Case cases[] = {
        {{{5, 7}}, {5, 7}, {1, 1}},
        {{{2, 9}, {6, 3}, {4, 4}}, {2, 3}, {5, 7}},
        {{{3, 3}, {3, 3}, {1, 8}, {9, 0}}, {1, 0}, {9, 9}},
        {{{4, 4}, {2, 2}, {6, 6}}, {2, 2}, {5, 5}},
    };
    for (const Case& c : cases) {
        QPoint topLeft;
        QSize size;
        EXPECT_EQ(selectionBoundingBox(c.points, topLeft, size), 0);
        EXPECT_EQ(topLeft, c.topLeft);
        EXPECT_EQ(size, c.size);
    }
    // Values that no real box would produce, so any write to the outputs on an empty selection
    // shows up below.
    QPoint topLeft(-7, -7);
    QSize size(-8, -8);
    EXPECT_EQ(selectionBoundingBox({}, topLeft, size), -1);
    EXPECT_EQ(topLeft, QPoint(-7, -7));
    EXPECT_EQ(size, QSize(-8, -8));
    EXPECT_EQ(capture.takeFailures(), QStringList {"reduceImage : Empty Selection"});
}

TEST_F(ReduceImageTest, PlainCropCopiesTheRectangle)
{
    const KcImageT<quint16> source = numbered<quint16>(10, 10);
    KcImageT<qint32> target;
    // The target's own map has to survive the crop, while its per-image map is replaced by that of
    // the source.
    target.setInfoMap({{"Own", 5}});
    // The inner parentheses are needed: without them the preprocessor would split the macro
    // argument at the comma between the template arguments.
    ASSERT_EQ((reduceImage<quint16, qint32>(source, target, 2, 3, 4, 2)), 0);
    EXPECT_EQ(target.getSize(), QSize(4, 2));
    // Columns 2 to 5 of rows 3 and 4, converted from quint16 to qint32.
    EXPECT_EQ(target.getData(), (QVector<qint32> {302, 303, 304, 305, 402, 403, 404, 405}));
    EXPECT_EQ(target.getImageInfoMap(), source.getImageInfoMap());
    EXPECT_EQ(target.getInfoMap().value("Own").toInt(), 5);
    EXPECT_EQ(target.getDataType(), 1);

    // Ending exactly at the right and bottom edges is accepted.
    KcImageT<quint16> whole;
    ASSERT_EQ((reduceImage<quint16, quint16>(source, whole, 0, 0, 10, 10)), 0);
    EXPECT_EQ(whole.getData(), source.getData());
    KcImageT<double> corner;
    // 7 + 3 and 8 + 2 both equal 10, the first position outside the image, so this is the furthest
    // corner a 3 x 2 crop can reach.
    ASSERT_EQ((reduceImage<quint16, double>(source, corner, 7, 8, 3, 2)), 0);
    EXPECT_EQ(corner.getData(), (QVector<double> {807, 808, 809, 907, 908, 909}));
    EXPECT_TRUE(capture.takeFailures().isEmpty());
}

// Factors of 1 x 1 count as no binning here: a zero width or height is accepted as in the plain
// crop. With a larger factor on either axis the same size is refused as a null roi, as the next
// test shows.
TEST_F(ReduceImageTest, ZeroSizesGiveEmptyImagesWithoutBinning)
{
    const KcImageT<float> source = numbered<float>(4, 3);
    struct Case
    {
        int w, h;
    };
    for (const Case& c : {Case {0, 2}, Case {3, 0}, Case {0, 0}}) {
        KcImageT<float> plain, oneByOne;
        EXPECT_EQ((reduceImage<float, float>(source, plain, 1, 1, c.w, c.h)), 0);
        EXPECT_TRUE(plain.getData().isEmpty());
        // The size keeps the requested numbers, so 0 x 2 and 3 x 0 stay distinguishable although
        // both hold no pixels.
        EXPECT_EQ(plain.getSize(), QSize(c.w, c.h));
        EXPECT_EQ((reduceImage<float, float>(source, oneByOne, 1, 1, 1, 1, c.w, c.h)), 0);
        EXPECT_EQ(oneByOne.getSize(), QSize(c.w, c.h));
    }
    EXPECT_TRUE(capture.takeFailures().isEmpty());
}

// Every refusal: -1, one message, the target untouched, nothing read outside the pixels.
TEST_F(ReduceImageTest, RefusedRectanglesAndFactors)
{
    struct Case
    {
        const char* what;
        int bx, by, x, y, w, h;
        QString message;
    };
    // The order of the checks is visible in the message: a zero factor is reported first, even
    // when the width is zero too. A zero size comes next, and negative values or rectangles
    // outside the image give the size message.
    const QString nullBinning = "reduceImage : null binning", nullRoi = "reduceImage : null roi size";
    // The INT_MAX rows guard the bounds check itself. A plain int sum such as 5 + INT_MAX
    // overflows, which is undefined and in practice often wraps to a negative number that would
    // pass as inside the image. For the binned rows only whole blocks count: x = 6 with width 4
    // and factor 2 keeps 4 columns and ends at 10, past the 8 of the source.
    const Case cases[] = {
        {"one column past the right edge", 1, 1, 1, 0, 10, 2, kImageReduceSizeMessage},
        {"one row past the bottom edge", 1, 1, 0, 1, 2, 8, kImageReduceSizeMessage},
        {"negative x", 1, 1, -1, 0, 2, 2, kImageReduceSizeMessage},
        {"negative y", 1, 1, 0, -3, 2, 2, kImageReduceSizeMessage},
        {"negative width", 1, 1, 4, 0, -2, 2, kImageReduceSizeMessage},
        {"negative height", 1, 1, 0, 4, 2, -1, kImageReduceSizeMessage},
        {"x + width overflowing int", 1, 1, INT_MAX, 0, 1, 1, kImageReduceSizeMessage},
        {"width overflowing with x", 1, 1, 5, 0, INT_MAX, 1, kImageReduceSizeMessage},
        {"binned part past the right edge", 2, 2, 6, 0, 4, 2, kImageReduceSizeMessage},
        {"binned part past the bottom edge", 2, 2, 0, 6, 2, 4, kImageReduceSizeMessage},
        {"zero binning X", 0, 2, 0, 0, 4, 4, nullBinning},
        {"zero binning Y", 3, 0, 0, 0, 4, 4, nullBinning},
        {"zero binning before zero size", 0, 1, 0, 0, 0, 4, nullBinning},
        {"zero width with binning", 2, 2, 0, 0, 0, 4, nullRoi},
        {"zero height with binning", 1, 2, 0, 0, 4, 0, nullRoi},
        {"negative binning X", -2, 2, 0, 0, 4, 4, kImageReduceSizeMessage},
        {"negative binning Y", 2, -1, 0, 0, 4, 4, kImageReduceSizeMessage},
        {"negative size with binning", 2, 2, 0, 0, -4, 4, kImageReduceSizeMessage},
        {"negative position with binning", 2, 2, -2, 0, 4, 4, kImageReduceSizeMessage},
        {"huge binning overflowing the kept part", INT_MAX, 1, 0, 0, INT_MAX, 1, kImageReduceSizeMessage},
    };
    const KcImageT<qint32> source = numbered<qint32>(8, 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KcImageT<quint16> target;
        // A target that already holds a pixel proves that the refusal comes before anything is
        // written to it.
        target.setData({42}, KcImageInfo(QSize(1, 1), {{"Old", 1}}));
        EXPECT_EQ((reduceImage<qint32, quint16>(source, target, c.bx, c.by, c.x, c.y, c.w, c.h)), -1);
        EXPECT_EQ(target.getData(), QVector<quint16> {42});
        EXPECT_EQ(target.getSize(), QSize(1, 1));
        // Taking the messages inside the loop ties one message to one case; a second warning from
        // the same call would fail too.
        EXPECT_EQ(capture.takeFailures(), QStringList {c.message});
    }
}

TEST_F(ReduceImageTest, PixelsThatDoNotFillTheSizeAreRefused)
{
    KcImageT<double> source;
    // Three pixels for a size of 2 x 2. The 1 x 1 crop at (0, 0) would find its pixel, yet it is
    // refused, because the pixel count is held against the whole image size and not against the
    // rectangle.
    source.setData({1, 2, 3}, KcImageInfo(QSize(2, 2), {}));
    KcImageT<double> target;
    EXPECT_EQ((reduceImage<double, double>(source, target, 0, 0, 1, 1)), -1);
    EXPECT_EQ((reduceImage<double, double>(source, target, 2, 2, 0, 0, 2, 2)), -1);
    EXPECT_EQ(capture.takeFailures(), (QStringList {kImageReduceSizeMessage, kImageReduceSizeMessage}));
}

// The block means of a tiny image, into every output type.
TEST_F(ReduceImageTest, BinningMeansIntoEveryType)
{
    KcImageT<quint16> block;
    // The sum is 11 and the mean 11 / 4 = 2.75, which float and double hold exactly, so the
    // results can be compared with plain equality.
    block.setData({1, 2, 3, 5}, KcImageInfo(QSize(2, 2), {{"Index", 4}}));
    KcImageT<quint16> u16;
    KcImageT<qint32> i32;
    KcImageT<float> f32;
    KcImageT<double> f64;
    ASSERT_EQ((reduceImage<quint16, quint16>(block, u16, 2, 2, 0, 0, 2, 2)), 0);
    ASSERT_EQ((reduceImage<quint16, qint32>(block, i32, 2, 2, 0, 0, 2, 2)), 0);
    ASSERT_EQ((reduceImage<quint16, float>(block, f32, 2, 2, 0, 0, 2, 2)), 0);
    ASSERT_EQ((reduceImage<quint16, double>(block, f64, 2, 2, 0, 0, 2, 2)), 0);
    EXPECT_EQ(u16.getData(), QVector<quint16> {2}); // the floor of 2.75, never rounded up
    EXPECT_EQ(i32.getData(), QVector<qint32> {2});
    EXPECT_EQ(f32.getData(), QVector<float> {2.75f});
    EXPECT_EQ(f64.getData(), QVector<double> {2.75});
    EXPECT_EQ(f64.getSize(), QSize(1, 1));
    EXPECT_EQ(f64.getImageInfoMap(), block.getImageInfoMap());
}

// The grid of blocks starts at (x, y) of the rectangle, not at the image origin, and the output
// size is w / bx by h / by in integer division. The bounds apply to the whole blocks only: x = 4,
// w = 5, bx = 2 keeps 4 columns and ends at 8, the image width, so the fifth column is dropped
// unread.
TEST_F(ReduceImageTest, BinningBlocksStartAtTheRectangle)
{
    struct Case
    {
        const char* what;
        int bx, by, x, y, w, h;
        QSize size;
        // A width of 1 with factor 2 gives 1 / 2 = 0 columns and an accepted empty image of 0 x 3,
        // unlike a requested width of 0, which is refused. For 5 x 2 blocks from (2, 3), columns 2
        // to 6 average 4 and rows 3 and 4 average 3.5, hence 354.
        QVector<double> means;
    };
    // Pixel (c, r) of the 8 x 7 source is c + 100 r: a block's mean is its centre.
    const Case cases[] = {
        {"2 x 2 from (1, 1)", 2, 2, 1, 1, 4, 2, {2, 1}, {151.5, 153.5}},
        {"remainders dropped", 2, 2, 1, 1, 5, 3, {2, 1}, {151.5, 153.5}},
        {"dropped column may lie past the edge", 2, 1, 4, 0, 5, 1, {2, 1}, {4.5, 6.5}},
        {"width 1 with binning 2", 2, 1, 0, 0, 1, 3, {0, 3}, {}},
        {"3 x 1", 3, 1, 0, 2, 6, 2, {2, 2}, {201, 204, 301, 304}},
        {"4 x 4", 4, 4, 0, 0, 8, 7, {2, 1}, {151.5, 155.5}},
        {"1 x 3", 1, 3, 6, 1, 2, 6, {2, 2}, {206, 207, 506, 507}},
        {"5 x 2", 5, 2, 2, 3, 5, 4, {1, 2}, {354, 554}},
    };
    const KcImageT<qint32> source = numbered<qint32>(8, 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KcImageT<double> target;
        ASSERT_EQ((reduceImage<qint32, double>(source, target, c.bx, c.by, c.x, c.y, c.w, c.h)), 0);
        EXPECT_EQ(target.getSize(), c.size);
        EXPECT_EQ(target.getData(), c.means);
    }
    EXPECT_TRUE(capture.takeFailures().isEmpty());
}

// Unsigned 16-bit sources take exact integer block sums: every mean must be the double mean
// of the block converted by the pixel rule, over factors with fast forms (1, 2, 4 wide, block
// sizes that are powers of two or not, the largest exact block and one past it), odd starts and
// widths that leave partial vectors, and pixels at 65535.
TEST_F(ReduceImageTest, Unsigned16BitMeansAreTheDoubleMeans)
{
    struct Case
    {
        int bx, by, x, y, w, h;
        bool allTop; // every pixel 65535: the largest sums
    };
    // 65537 pixels of 65535 add up to 4294967295, the largest value of an unsigned 32-bit sum; one
    // pixel more goes beyond it. The 32768 x 2 block has 65536 pixels, a power of two just below
    // that limit, and 3 x 21846 has 65538 spread over many rows.
    const Case cases[] = {
        {2, 2, 0, 0, 70, 6, false},          {2, 2, 1, 1, 67, 5, false},      {4, 4, 3, 0, 69, 9, false},
        {2, 1, 1, 0, 71, 3, false},          {1, 2, 5, 1, 33, 8, false},      {4, 1, 0, 2, 68, 4, false},
        {3, 3, 2, 1, 66, 9, false},          {5, 2, 1, 0, 70, 6, false},      {1, 3, 0, 0, 17, 9, false},
        {16, 16, 1, 0, 64, 16, false},       {8, 2, 0, 1, 72, 4, false},      {65537, 1, 0, 0, 65537, 1, true},
        {65538, 1, 0, 0, 65538, 1, true},    {32768, 2, 0, 0, 32768, 2, true}, {3, 21846, 0, 0, 3, 21846, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bx << " x " << c.by << " from (" << c.x << ", " << c.y << ") over "
                                        << c.w << " x " << c.h);
        // The spare column makes the image wider than the rectangle, so code that steps by the
        // rectangle's width instead of the image's reads wrong pixels.
        const int width = c.x + c.w + 1, height = c.y + c.h;
        QVector<quint16> pixels(width * height);
        // The state restarts for each case and wraps modulo 2^32, so the pixels are the same on
        // every run and a failure can be repeated.
        quint32 state = 12345u;
        for (int i = 0; i < pixels.size(); ++i) {
            state = state * 1664525u + 1013904223u;
            pixels[i] = c.allTop || (state >> 28) < 5 ? 65535 : quint16(state >> 16); // many pixels at the top
        }
        KcImageT<quint16> source;
        source.setData(pixels, KcImageInfo(QSize(width, height), {}));
        KcImageT<quint16> u16;
        KcImageT<qint32> i32;
        KcImageT<float> f32;
        KcImageT<double> f64;
        ASSERT_EQ((reduceImage<quint16, quint16>(source, u16, c.bx, c.by, c.x, c.y, c.w, c.h)), 0);
        ASSERT_EQ((reduceImage<quint16, qint32>(source, i32, c.bx, c.by, c.x, c.y, c.w, c.h)), 0);
        ASSERT_EQ((reduceImage<quint16, float>(source, f32, c.bx, c.by, c.x, c.y, c.w, c.h)), 0);
        ASSERT_EQ((reduceImage<quint16, double>(source, f64, c.bx, c.by, c.x, c.y, c.w, c.h)), 0);
        const int outW = c.w / c.bx, outH = c.h / c.by;
        ASSERT_EQ(f64.getSize(), QSize(outW, outH));
        int wrong = 0;
        for (int oy = 0; oy < outH; ++oy) {
            for (int ox = 0; ox < outW; ++ox) {
                // The reference sum is exact: even the largest block stays near 2^32, far below
                // the 2^53 up to which a double holds every integer. Only the division rounds.
                double sum = 0;
                for (int r = 0; r < c.by; ++r)
                    for (int k = 0; k < c.bx; ++k)
                        sum += pixels[(c.y + oy * c.by + r) * width + c.x + ox * c.bx + k];
                const double mean = sum / (double(c.bx) * double(c.by));
                const int i = oy * outW + ox;
                // Adds at most 1 per output pixel, however many of the four types differ. One
                // count keeps a broken case from printing thousands of failures.
                wrong += u16.getData()[i] != quint16(qint32(mean)) || i32.getData()[i] != qint32(mean) ||
                         f32.getData()[i] != float(mean) || f64.getData()[i] != mean;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
    EXPECT_TRUE(capture.takeFailures().isEmpty());
}

// Sums run row by row, left to right: 1e16 + 1 loses the 1 before -1e16 cancels the rest.
TEST_F(ReduceImageTest, BlockSumOrderIsRowByRow)
{
    // Doubles near 1e16 are 2 apart, so 1e16 + 1 rounds back to 1e16. Row by row the sum is then 0
    // + 1 = 1 and the mean 0.25; column by column it would be 2 and the mean 0.5.
    KcImageT<double> source;
    source.setData({1e16, 1, -1e16, 1}, KcImageInfo(QSize(2, 2), {}));
    KcImageT<double> target;
    ASSERT_EQ((reduceImage<double, double>(source, target, 2, 2, 0, 0, 2, 2)), 0);
    EXPECT_EQ(target.getData(), QVector<double> {0.25});
}

// Conversions of single pixels, through the plain crop and through a 1 x 2 binning mean.
TEST_F(ReduceImageTest, ConversionRulesOfCropAndMean)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* what;
        double value;
        // Expected values are kept as double, which holds any quint16 or qint32 exactly and can
        // also express NaN and infinity.
        double toU16, toI32, toF32;
    };
    // The quint16 result is the low 16 bits of the qint32 result: 70000 - 65536 = 4464. NaN and
    // values beyond the int range become INT_MIN, whose low 16 bits are 0; that is why 3e9 gives 0
    // and not 24064, its own low 16 bits.
    const Case fromDouble[] = {
        {"-0.7", -0.7, 0, 0, float(-0.7)},
        {"70000.9", 70000.9, 4464, 70000, float(70000.9)},
        {"3e9", 3e9, 0, double(INT_MIN), 3e9f},
        {"-1", -1, 65535, -1, -1},
        {"NaN", nan, 0, double(INT_MIN), nan},
        {"-inf", -inf, 0, double(INT_MIN), -inf},
        {"1e300", 1e300, 0, double(INT_MIN), inf},
    };
    for (const Case& c : fromDouble) {
        SCOPED_TRACE(c.what);
        KcImageT<double> one, two;
        one.setData({c.value}, KcImageInfo(QSize(1, 1), {}));
        // Doubling and halving these values is exact in double, and even 2e300 stays finite, so
        // the mean must convert just like the single pixel.
        two.setData({c.value, c.value}, KcImageInfo(QSize(1, 2), {})); // mean of twice the value
        KcImageT<quint16> u16, u16Mean;
        KcImageT<qint32> i32, i32Mean;
        KcImageT<float> f32, f32Mean;
        ASSERT_EQ((reduceImage<double, quint16>(one, u16, 0, 0, 1, 1)), 0);
        ASSERT_EQ((reduceImage<double, qint32>(one, i32, 0, 0, 1, 1)), 0);
        ASSERT_EQ((reduceImage<double, float>(one, f32, 0, 0, 1, 1)), 0);
        ASSERT_EQ((reduceImage<double, quint16>(two, u16Mean, 1, 2, 0, 0, 1, 2)), 0);
        ASSERT_EQ((reduceImage<double, qint32>(two, i32Mean, 1, 2, 0, 0, 1, 2)), 0);
        ASSERT_EQ((reduceImage<double, float>(two, f32Mean, 1, 2, 0, 0, 1, 2)), 0);
        for (const auto& u : {u16.getData(), u16Mean.getData()})
            EXPECT_EQ(double(u.value(0)), c.toU16);
        for (const auto& i : {i32.getData(), i32Mean.getData()})
            EXPECT_EQ(double(i.value(0)), c.toI32);
        for (const auto& f : {f32.getData(), f32Mean.getData()}) {
            // NaN compares unequal even to itself, so it needs a test of its own.
            if (std::isnan(c.toF32))
                EXPECT_TRUE(std::isnan(f.value(0)));
            else
                EXPECT_EQ(f.value(0), float(c.toF32));
        }
    }
    // Integer sources: low 16 bits, and the nearest float.
    KcImageT<qint32> ints;
    // 16777217 is 2^24 + 1: its low 16 bits are 1, and float, with 24 significant bits, has to
    // round it to 16777216.
    ints.setData({-1, 16777217, 70000}, KcImageInfo(QSize(3, 1), {}));
    KcImageT<quint16> u16;
    KcImageT<float> f32;
    ASSERT_EQ((reduceImage<qint32, quint16>(ints, u16, 0, 0, 3, 1)), 0);
    ASSERT_EQ((reduceImage<qint32, float>(ints, f32, 0, 0, 3, 1)), 0);
    EXPECT_EQ(u16.getData(), (QVector<quint16> {65535, 1, 4464}));
    EXPECT_EQ(f32.getData(), (QVector<float> {-1.0f, 16777216.0f, 70000.0f}));
    // A float source into float is copied as it is.
    KcImageT<float> floats, floatsOut;
    floats.setData({-0.0f, 1e-45f}, KcImageInfo(QSize(2, 1), {}));
    ASSERT_EQ((reduceImage<float, float>(floats, floatsOut, 0, 0, 2, 1)), 0);
    // -0.0f == 0.0f is true, so only the sign bit shows that the zero was copied unchanged.
    EXPECT_TRUE(std::signbit(floatsOut.getData()[0]));
    EXPECT_EQ(floatsOut.getData()[1], 1e-45f);
}

} // namespace
