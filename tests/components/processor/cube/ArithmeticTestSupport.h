#ifndef ARITHMETICTESTSUPPORT_H
#define ARITHMETICTESTSUPPORT_H

// Helpers shared by the cube arithmetic tests: typed images and cubes from doubles, and the
// expected value of a case for each result type.

#include "data/KcCube.h"
#include "data/KcImage.h"

#include <QMap>
#include <QSize>
#include <QVariant>
#include <QVector>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>
#include <type_traits>

namespace arithtest {

typedef QMap<QString, QVariant> InfoMap;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const float kNaNf = std::numeric_limits<float>::quiet_NaN();
const float kInff = std::numeric_limits<float>::infinity();

// One expected result per result type: 16-bit, 32-bit, float, double.
struct Expected {
    quint16 u16;
    qint32 i32;
    float f32;
    double f64;
};

template <typename Dst>
Dst expectedFor(const Expected& e)
{
    return std::get<Dst>(std::make_tuple(e.u16, e.i32, e.f32, e.f64));
}

// Equal values, NaN equal to NaN, and the sign of a floating zero compared too.
template <typename Dst>
::testing::AssertionResult samePixel(Dst actual, Dst expected)
{
    if constexpr (std::is_floating_point<Dst>::value) {
        if (std::isnan(expected) && std::isnan(actual))
            return ::testing::AssertionSuccess();
        if (actual == expected && std::signbit(actual) == std::signbit(expected))
            return ::testing::AssertionSuccess();
    } else if (actual == expected) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "got " << double(actual) << ", expected " << double(expected);
}

template <typename T>
KcImageT<T> imageOf(const QSize& size, const QVector<double>& values, const InfoMap& imageInfo = InfoMap())
{
    QVector<T> pixels;
    for (double v : values) {
        // Integer pixels are given in range; a float takes the nearest float (1e39 an infinity).
        if constexpr (std::is_same<T, float>::value)
            pixels.append(KPixelConversion::toNearestFloat(v));
        else
            pixels.append(static_cast<T>(v));
    }
    return KcImageT<T>(pixels, KcImageInfo(size, imageInfo));
}

// A cube whose plane p holds the one value values[p] in every pixel, with the per-image
// metadata maps[p].
template <typename T>
QSharedPointer<KcCubeT<T>> cubeOf(const QSize& size, const QVector<double>& values, const QVector<InfoMap>& maps = {})
{
    auto cube = QSharedPointer<KcCubeT<T>>::create();
    for (int p = 0; p < values.size(); ++p)
        cube->appendImage(imageOf<T>(size, QVector<double>(size.width() * size.height(), values[p]), maps.value(p)));
    return cube;
}

template <typename T>
QVector<T> planeOf(const KcCube* cube, int index)
{
    QVector<T> pixels;
    if (const auto* typed = dynamic_cast<const KcCubeT<T>*>(cube))
        typed->getImageData(index, pixels);
    return pixels;
}

// The first pixel of every plane, as doubles.
inline QVector<double> firstPixels(const KcCube* cube)
{
    QVector<double> values;
    for (int p = 0; cube && p < cube->getImageCount(); ++p) {
        double v = 0.0;
        cube->getPixel(p, 0, 0, v);
        values.append(v);
    }
    return values;
}

inline InfoMap wavelength(double value)
{
    return {{"Wavelength", value}};
}

} // namespace arithtest

#endif // ARITHMETICTESTSUPPORT_H
