#include <gtest/gtest.h>

#include "data/KcImage.h"
#include "processor/image/KFocusMeasure.h"

#include <cmath>

namespace {

template <typename T>
KcImageT<T> makeImage(int w, int h, const QVector<T>& pixels)
{
    return KcImageT<T>(pixels, KcImageInfo(QSize(w, h), {}));
}

// Only pixel (2, 2) is at least two pixels inside a 5 x 5 image.
// Row 2 is 2 6 [9] 4 0 and column 2 is 2 5 [9] 5 2:
//   Sx = 9 * ((4 - 0) + (6 - 2)) = 72, Sy = 9 * ((5 - 2) + (5 - 2)) = 54, E = 2 * 81 = 162.
const QVector<quint16> peak = {0, 1, 2, 1, 0,
                               1, 3, 5, 3, 1,
                               2, 6, 9, 4, 0,
                               1, 3, 5, 3, 1,
                               0, 1, 2, 1, 0};

} // namespace

TEST(KFocusMeasureTest, HandComputedOnOnePixel)
{
    const KcImageT<quint16> image = makeImage<quint16>(5, 5, peak);
    double both = 0, x = 0, y = 0;
    EXPECT_EQ(computeFocusMeasure(&image, {}, &both), 0);
    EXPECT_EQ(computeFocusMeasureX(&image, {}, &x), 0);
    EXPECT_EQ(computeFocusMeasureY(&image, {}, &y), 0);
    EXPECT_DOUBLE_EQ(both, std::sqrt(72.0 * 54.0) * 100000.0 / 162.0);
    EXPECT_DOUBLE_EQ(x, 72.0 * 100000.0 / 162.0);
    EXPECT_DOUBLE_EQ(y, 54.0 * 100000.0 / 162.0);

    // The same values from every pixel type.
    QVector<double> asDouble;
    QVector<float> asFloat;
    QVector<qint32> asInt;
    for (quint16 v : peak) {
        asDouble.append(v);
        asFloat.append(v);
        asInt.append(v);
    }
    const KcImageT<double> d = makeImage<double>(5, 5, asDouble);
    const KcImageT<float> f = makeImage<float>(5, 5, asFloat);
    const KcImageT<qint32> i = makeImage<qint32>(5, 5, asInt);
    for (const KcImage* img : {static_cast<const KcImage*>(&d), static_cast<const KcImage*>(&f),
                               static_cast<const KcImage*>(&i)}) {
        double v = 0;
        computeFocusMeasure(img, {}, &v);
        EXPECT_DOUBLE_EQ(v, both);
    }
}

TEST(KFocusMeasureTest, NegativeSumsAreClampedOnlyInTheCombinedMeasure)
{
    // A dip: the centre is darker than its far neighbours, so Sx and Sy are negative.
    // Row 2: 8 2 [1] 2 8, column 2 likewise: Sx = Sy = 1 * ((2 - 8) + (2 - 8)) = -12, E = 2.
    QVector<double> dip(25, 5.0);
    const double row[5] = {8, 2, 1, 2, 8};
    for (int k = 0; k < 5; ++k) {
        dip[2 * 5 + k] = row[k];
        dip[k * 5 + 2] = row[k];
    }
    const KcImageT<double> image = makeImage<double>(5, 5, dip);
    double both = -1, x = 0, y = 0;
    computeFocusMeasure(&image, {}, &both);
    computeFocusMeasureX(&image, {}, &x);
    computeFocusMeasureY(&image, {}, &y);
    EXPECT_DOUBLE_EQ(both, 0.0);
    EXPECT_DOUBLE_EQ(x, -12.0 * 100000.0 / 2.0);
    EXPECT_DOUBLE_EQ(y, -12.0 * 100000.0 / 2.0);
}

TEST(KFocusMeasureTest, PointListSelectsUsablePixels)
{
    // 7 x 6 image, I(x, y) = (x * x) + 3 * y: usable pixels have 2 <= x <= 4 and 2 <= y <= 3.
    QVector<double> pixels;
    for (int yy = 0; yy < 6; ++yy)
        for (int xx = 0; xx < 7; ++xx)
            pixels.append(xx * xx + 3 * yy);
    const KcImageT<double> image = makeImage<double>(7, 6, pixels);
    auto I = [](int xx, int yy) { return double(xx * xx + 3 * yy); };
    auto sx = [&](int xx, int yy) {
        return I(xx, yy) * (I(xx + 1, yy) - I(xx + 2, yy)) + I(xx, yy) * (I(xx - 1, yy) - I(xx - 2, yy));
    };
    auto e = [&](int xx, int yy) { return I(xx, yy) * 2.0 * I(xx, yy); };

    // Points on or past the border band are skipped; a point given twice counts twice.
    const QVector<QPoint> points = {QPoint(1, 2), QPoint(3, 2), QPoint(5, 3), QPoint(2, 1),
                                    QPoint(4, 4), QPoint(3, 2), QPoint(4, 3)};
    double x = 0;
    computeFocusMeasureX(&image, points, &x);
    const double expected = (sx(3, 2) + sx(3, 2) + sx(4, 3)) * 100000.0 / (e(3, 2) + e(3, 2) + e(4, 3));
    EXPECT_NEAR(x, expected, 1e-9 * std::fabs(expected));

    double all = 0;
    computeFocusMeasureX(&image, {}, &all);
    double sumX = 0, sumE = 0;
    for (int xx = 2; xx <= 4; ++xx)
        for (int yy = 2; yy <= 3; ++yy) {
            sumX += sx(xx, yy);
            sumE += e(xx, yy);
        }
    EXPECT_NEAR(all, sumX * 100000.0 / sumE, 1e-9 * std::fabs(all));
}

TEST(KFocusMeasureTest, DegenerateImages)
{
    double v = 0;
    const KcImageT<quint16> constant = makeImage<quint16>(6, 6, QVector<quint16>(36, 700));
    computeFocusMeasure(&constant, {}, &v);
    EXPECT_DOUBLE_EQ(v, 0.0);
    computeFocusMeasureX(&constant, {}, &v);
    EXPECT_DOUBLE_EQ(v, 0.0);

    const KcImageT<quint16> zeros = makeImage<quint16>(6, 6, QVector<quint16>(36, 0));
    computeFocusMeasure(&zeros, {}, &v);
    EXPECT_TRUE(std::isnan(v));

    // A 4 x 4 image has no usable pixel: 0 / 0.
    const KcImageT<quint16> small = makeImage<quint16>(4, 4, QVector<quint16>(16, 9));
    EXPECT_EQ(computeFocusMeasureY(&small, {}, &v), 0);
    EXPECT_TRUE(std::isnan(v));
    // No usable point in the list.
    computeFocusMeasure(&constant, {QPoint(0, 0), QPoint(5, 5)}, &v);
    EXPECT_TRUE(std::isnan(v));

    // A pixel vector shorter than the size reads as zeros instead of past its end.
    const KcImageT<quint16> truncated = makeImage<quint16>(5, 5, peak.mid(0, 12));
    EXPECT_EQ(computeFocusMeasureX(&truncated, {}, &v), 0);
}
