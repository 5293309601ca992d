/*
 * Checks the image turns, from the raw buffer kernels up to rotateImage, and then the reflection
 * of polynomial coefficients. One table of the eight turns drives most of the rotation tests: its
 * hand-written rows check a 3 x 2 image in each pixel type, and its landing formulas check larger
 * images pixel by pixel, on one thread or in bands. The remaining tests cover special floating
 * values, turns that cancel out, empty images, unsupported angles and refused input. The
 * polynomial tests are independent of the table and compare coefficients or evaluated values.
 */
#include "data/KcImage.h"
#include "processor/image/KImageRotate.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QMap>
#include <QPoint>
#include <QVariant>

#include <cmath>
#include <functional>
#include <limits>

namespace {

// The angle is in degrees, clockwise with y pointing down. The flip comes after the turn and
// reverses the order of the result's rows: 90 gives (4, 1), (5, 2), (6, 3), and 90 with flip gives
// (6, 3), (5, 2), (4, 1).
struct Turn
{
    int angle;
    bool flip;
};

// The eight (angle, flip) pairs with the 3 x 2 image of rows (1, 2, 3), (4, 5, 6) turned by
// hand, and where source pixel (x, y) of a W x H image lands.
struct RotationCase
{
    Turn turn;
    int outWidth;
    QVector<int> rows; // the turned pixels, row after row
    // Takes the source size w x h, not the turned one. For 90 without flip, pixel 4 at (0, 1) with
    // h = 2 lands at (2 - 1 - 1, 0) = (0, 0), the first entry of that case's rows.
    std::function<QPoint(int x, int y, int w, int h)> lands;
};

const QVector<RotationCase>& rotationCases()
{
    // Built on the first call and then shared, so the returned reference stays valid for the rest
    // of the run.
    static const QVector<RotationCase> cases = {
        {{0, false}, 3, {1, 2, 3, 4, 5, 6}, [](int x, int y, int, int) { return QPoint(x, y); }},
        {{0, true}, 3, {4, 5, 6, 1, 2, 3}, [](int x, int y, int, int h) { return QPoint(x, h - 1 - y); }},
        {{90, false}, 2, {4, 1, 5, 2, 6, 3}, [](int x, int y, int, int h) { return QPoint(h - 1 - y, x); }},
        {{90, true}, 2, {6, 3, 5, 2, 4, 1}, [](int x, int y, int w, int h) { return QPoint(h - 1 - y, w - 1 - x); }},
        {{180, false}, 3, {6, 5, 4, 3, 2, 1}, [](int x, int y, int w, int h) { return QPoint(w - 1 - x, h - 1 - y); }},
        {{180, true}, 3, {3, 2, 1, 6, 5, 4}, [](int x, int y, int w, int) { return QPoint(w - 1 - x, y); }},
        {{270, false}, 2, {3, 6, 2, 5, 1, 4}, [](int x, int y, int w, int) { return QPoint(y, w - 1 - x); }},
        {{270, true}, 2, {1, 4, 2, 5, 3, 6}, [](int x, int y, int, int) { return QPoint(y, x); }},
    };
    return cases;
}

template <typename T>
void checkSmallImage()
{
    const QMap<QString, QVariant> perImage {{"Wavelength", 610.5}, {"GratingID", 2}};
    KcImageT<T> source;
    source.setData({1, 2, 3, 4, 5, 6}, KcImageInfo(QSize(3, 2), perImage));
    for (const RotationCase& c : rotationCases()) {
        SCOPED_TRACE(testing::Message() << c.turn.angle << (c.turn.flip ? " flip" : ""));
        KcImageT<T> turned;
        turned.setInfoMap({{"Own", 1}});
        EXPECT_EQ(rotateImage<T>(source, turned, c.turn.angle, c.turn.flip), 0);
        // The image has 6 pixels, so the height follows from the width: 6 / 2 = 3 for the quarter
        // turns.
        EXPECT_EQ(turned.getSize(), QSize(c.outWidth, 6 / c.outWidth));
        QVector<T> expected;
        for (int v : c.rows)
            expected.append(T(v));
        EXPECT_EQ(turned.getData(), expected);
        EXPECT_EQ(turned.getImageInfoMap(), perImage);
        EXPECT_EQ(turned.getInfoMap().value("Own").toInt(), 1); // the destination's own map stays
        EXPECT_EQ(turned.getDataType(), KcImageT<T>::pixelTypeCode());
    }
}

TEST(ImageRotate, EightTurnsOfASmallImageForEveryPixelType)
{
    checkSmallImage<quint16>();
    checkSmallImage<qint32>();
    checkSmallImage<float>();
    checkSmallImage<double>();
}

// Images larger than the kernel's tiles, of odd sizes, against the landing positions. With
// alignedDestination the result starts on a 64-byte boundary, as large result planes do, so
// that results of a megabyte or more whose rows are whole 16-byte units take the path that
// writes past the caches. With threads, the turn runs in bands of source rows on that many
// threads (the camera frames' road).
template <typename T>
void checkLargeImage(int w, int h, bool alignedDestination = false, int threads = 0)
{
    QVector<T> pixels(w * h);
    // Values run from 1 to 60000, which fits quint16, and are never 0, so a result pixel that was
    // not written still holds the buffer's 0 and fails the comparison.
    for (int i = 0; i < w * h; ++i)
        pixels[i] = T(i % 60000 + 1);
    for (const RotationCase& c : rotationCases()) {
        SCOPED_TRACE(testing::Message() << w << "x" << h << " turn " << c.turn.angle << (c.turn.flip ? " flip" : "")
                                        << " threads " << threads);
        // The 64 spare elements leave room to move the start forward to a 64-byte boundary, at
        // most 31 steps for quint16, with w * h elements still behind it.
        QVector<T> buffer(w * h + 64, T(0));
        T* out = buffer.data();
        while (alignedDestination && reinterpret_cast<quintptr>(out) % 64 != 0)
            ++out;
        // Impossible sizes, so the check below fails if the kernel does not set them.
        int ow = -1, oh = -1;
        if (threads > 0)
            transformImageBufferParallel<T>(pixels.constData(), w, h, out, ow, oh, c.turn.angle, c.turn.flip,
                                            threads);
        else
            transformImageBuffer<T>(pixels.constData(), w, h, out, ow, oh, c.turn.angle, c.turn.flip);
        const bool quarter = c.turn.angle == 90 || c.turn.angle == 270;
        ASSERT_EQ(ow, quarter ? h : w);
        ASSERT_EQ(oh, quarter ? w : h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The landing formulas send different source pixels to different places, so
                // checking each source pixel also covers the whole result.
                const QPoint p = c.lands(x, y, w, h);
                ASSERT_EQ(out[p.x() + p.y() * ow], pixels[x + y * w]) << "source pixel " << x << "," << y;
            }
    }
}

TEST(ImageRotate, LargeNonSquareImagesLandWhereTheTableSays)
{
    checkLargeImage<quint16>(131, 70);
    checkLargeImage<qint32>(70, 131);
    checkLargeImage<float>(65, 1);
    checkLargeImage<float>(67, 45);
    checkLargeImage<quint16>(8, 9);
    checkLargeImage<double>(1, 97);
    checkLargeImage<double>(100, 33);
    // 1032 pixels of 2 bytes are 2064 bytes, or 129 units of 16, so the quarter turns meet the row
    // condition, while the unturned rows of 1061 pixels (2122 bytes) do not. The float and double
    // sizes below split the same way. 64 x 4096 of 4 bytes is exactly one megabyte, the lower
    // limit, with whole units in both directions.
    checkLargeImage<quint16>(1061, 1032, true);
    checkLargeImage<float>(523, 1036, true);
    checkLargeImage<double>(259, 520, true);
    checkLargeImage<qint32>(64, 4096, true);
}

// In bands on several threads: bands of 256 source rows, the last one short or whole, each
// writing its own columns of every result row, in the tiled and the untiled parts alike.
TEST(ImageRotate, TurnsInBandsOnSeveralThreadsLandWhereTheTableSays)
{
    // 1032 rows make four bands of 256 and a last one of 8.
    checkLargeImage<quint16>(1061, 1032, true, 3);
    // 768 rows make three whole bands, fewer than the four threads asked for.
    checkLargeImage<quint16>(300, 768, false, 4);
    checkLargeImage<quint16>(77, 600, true, 8);
    checkLargeImage<float>(523, 1036, true, 2);
    checkLargeImage<double>(259, 520, true, 3);
    checkLargeImage<qint32>(64, 4096, true, 5);
    checkLargeImage<quint16>(131, 70, false, 4); // too few rows for bands: one thread
}

TEST(ImageRotate, FloatingPixelsKeepSpecialValues)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    KcImageT<double> source;
    // The values are compared one at a time below because NaN would make a comparison of whole
    // vectors fail, and a lost sign on -0.0 would go unnoticed in it.
    source.setData({nan, inf, -inf, -0.0}, KcImageInfo(QSize(2, 2), {}));
    KcImageT<double> turned;
    ASSERT_EQ(rotateImage<double>(source, turned, 90, false), 0);
    const QVector<double> p = turned.getData(); // rows (-inf, nan), (-0, inf)
    EXPECT_EQ(p[0], -inf);
    EXPECT_TRUE(std::isnan(p[1]));
    EXPECT_TRUE(p[2] == 0.0 && std::signbit(p[2]));
    EXPECT_EQ(p[3], inf);
}

TEST(ImageRotate, TurnsUndoEachOther)
{
    KcImageT<qint32> source;
    QVector<qint32> pixels;
    for (int i = 0; i < 5 * 3; ++i)
        pixels.append(i * 37 - 100);
    source.setData(pixels, KcImageInfo(QSize(5, 3), {}));
    // A turn by 90 needs 270 to undo it. The others are their own inverse: 180 with flip mirrors
    // left and right, and 270 with flip swaps x and y.
    const std::pair<Turn, Turn> pairs[] = {{{90, false}, {270, false}},
                                           {{0, true}, {0, true}},
                                           {{180, true}, {180, true}},
                                           {{180, false}, {180, false}},
                                           {{270, true}, {270, true}}};
    for (const auto& pair : pairs) {
        KcImageT<qint32> once, twice;
        rotateImage<qint32>(source, once, pair.first.angle, pair.first.flip);
        rotateImage<qint32>(once, twice, pair.second.angle, pair.second.flip);
        EXPECT_EQ(twice.getData(), pixels) << pair.first.angle;
        // The source is not square, so this also shows that a width and height swapped by the
        // first turn are swapped back by the second.
        EXPECT_EQ(twice.getSize(), QSize(5, 3));
    }
}

TEST(ImageRotate, OnePixelAndEmptyImages)
{
    for (const RotationCase& c : rotationCases()) {
        KcImageT<float> one, turned;
        one.setData({4.5f}, KcImageInfo(QSize(1, 1), {}));
        rotateImage<float>(one, turned, c.turn.angle, c.turn.flip);
        EXPECT_EQ(turned.getData(), QVector<float> {4.5f});
        EXPECT_EQ(turned.getSize(), QSize(1, 1));

        KcImageT<float> empty, emptyTurned;
        // No pixels but a height of 7: a quarter turn still has to swap the size to 7 x 0.
        empty.setData({}, KcImageInfo(QSize(0, 7), {}));
        EXPECT_EQ(rotateImage<float>(empty, emptyTurned, c.turn.angle, c.turn.flip), 0);
        EXPECT_TRUE(emptyTurned.getData().isEmpty());
        const bool quarter = c.turn.angle == 90 || c.turn.angle == 270;
        EXPECT_EQ(emptyTurned.getSize(), quarter ? QSize(7, 0) : QSize(0, 7));
    }
}

TEST(ImageRotate, OtherAnglesMoveNothing)
{
    const quint16 source[6] = {1, 2, 3, 4, 5, 6};
    // Angles are matched as they are and not reduced to a full circle: -90 is not taken as 270,
    // nor 360 as 0.
    for (int angle : {45, -90, 360, 1}) {
        quint16 out[6] = {9, 9, 9, 9, 9, 9};
        // Markers that differ from any size the kernel would set for this 3 x 2 image, so they
        // show that it wrote nothing.
        int ow = 11, oh = 12;
        transformImageBuffer<quint16>(source, 3, 2, out, ow, oh, angle, true);
        EXPECT_EQ(ow, 11);
        EXPECT_EQ(oh, 12);
        EXPECT_EQ(QVector<quint16>(out, out + 6), QVector<quint16>(6, 9));

        KcImageT<quint16> image, turned;
        image.setData(QVector<quint16>(source, source + 6), KcImageInfo(QSize(3, 2), {{"Index", 1}}));
        // The call still returns 0. The result then holds as many pixels as the source, all 0,
        // with a size of 0 x 0.
        EXPECT_EQ(rotateImage<quint16>(image, turned, angle, false), 0);
        EXPECT_EQ(turned.getSize(), QSize(0, 0));
        EXPECT_EQ(turned.getData(), QVector<quint16>(6, 0));
    }
}

TEST(ImageRotate, PixelCountThatDoesNotFillTheSizeIsRefused)
{
    testsupport::LogCapture capture("WRN");
    KcImageT<quint16> image, turned;
    image.setData({1, 2, 3, 4, 5}, KcImageInfo(QSize(3, 2), {}));
    turned.setData({7}, KcImageInfo(QSize(1, 1), {}));
    EXPECT_EQ(rotateImage<quint16>(image, turned, 90, false), -1);
    // The refusal leaves the pixel that was there before.
    EXPECT_EQ(turned.getData(), QVector<quint16> {7});
    EXPECT_EQ(capture.takeFailures(), QStringList {"rotateImage : 5 pixels do not fill an image of 3 x 2"});
}

// Coefficients run from the constant term upwards, and the result is p(a - x) written out in
// powers of x. For 1 + 2x + 3x^2 and a = 10 the constant is 1 + 20 + 300 = 321, the x term -2 - 60
// = -62 and the square stays 3.
TEST(ReflectPolynomial, HandComputedReflections)
{
    struct Case
    {
        QVector<double> coefficients;
        double a;
        QVector<double> expected;
    };
    const Case cases[] = {
        {{1, 2, 3}, 10, {321, -62, 3}},
        {{5}, 10, {5}},
        {{}, 3, {}},
        {{7, 0.5}, 4, {9, -0.5}},
        {{400, 0.5}, 1023, {911.5, -0.5}},
        // p(x) = x^3 about 2: (2 - x)^3 = 8 - 12x + 6x^2 - x^3.
        {{0, 0, 0, 1}, 2, {8, -12, 6, -1}},
        // 1 + x + x^2 + x^3 + x^4 about 1: the powers of (1 - x) summed.
        {{1, 1, 1, 1, 1}, 1, {5, -10, 10, -5, 1}},
    };
    for (const Case& c : cases) {
        // Plain equality works because the inputs and results here are small integers or halves,
        // which doubles hold exactly.
        EXPECT_EQ(reflectPolynomial(c.coefficients, c.a), c.expected);
    }
}

TEST(ReflectPolynomial, ReflectingTwiceGivesBackTheCoefficients)
{
    const QVector<double> coefficients {400.25, 0.51, -1.5e-4, 3e-8, 2e-12, -7e-16};
    // Reflecting about the same point twice gives p(511 - (511 - x)) = p(x), but rounding may
    // change the coefficients slightly, so the values are compared instead.
    const QVector<double> back = reflectPolynomial(reflectPolynomial(coefficients, 511.0), 511.0);
    ASSERT_EQ(back.size(), coefficients.size());
    // Evaluated over the axis the two polynomials agree to rounding.
    for (double x = 0; x <= 1023; x += 31) {
        double p = 0, q = 0;
        // Horner's scheme, starting from the highest power, evaluates both polynomials in the same
        // way.
        for (int k = coefficients.size() - 1; k >= 0; --k) {
            p = p * x + coefficients[k];
            q = q * x + back[k];
        }
        // The tolerance is relative for values above 1 and an absolute 1e-9 below, so it does not
        // vanish where p comes close to zero.
        EXPECT_NEAR(q, p, 1e-9 * std::max(1.0, std::fabs(p))) << x;
    }
}

} // namespace
