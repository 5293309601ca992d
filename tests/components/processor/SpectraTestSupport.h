#ifndef SPECTRATESTSUPPORT_H
#define SPECTRATESTSUPPORT_H

#include "data/KcCube.h"
#include "data/KcImage.h"
#include "util/KLog.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <functional>

namespace spectratest {

// The shared capture, at every level.
using LogCapture = testsupport::LogCapture;

// A cube of planes of width x height, pixel (x, y) of plane p given by value(p, x, y),
// plane p's per-image map by info(p) (may be empty).
template <typename T>
QSharedPointer<KcCubeT<T>> makeCube(int width, int height, int planes, const std::function<double(int, int, int)>& value,
                                    const std::function<QMap<QString, QVariant>(int)>& info = nullptr)
{
    QSharedPointer<KcCubeT<T>> cube(new KcCubeT<T>());
    for (int p = 0; p < planes; ++p) {
        QVector<T> pixels(width * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                pixels[x + y * width] = T(value(p, x, y));
        const QMap<QString, QVariant> map = info ? info(p) : QMap<QString, QVariant>();
        cube->appendImage(KcImageT<T>(pixels, KcImageInfo(QSize(width, height), map)));
    }
    return cube;
}

template <typename T>
KcImageT<T> makeImage(int width, int height, const QVector<T>& pixels)
{
    return KcImageT<T>(pixels, KcImageInfo(QSize(width, height), QMap<QString, QVariant>()));
}

inline QVariantList variantList(std::initializer_list<double> values)
{
    QVariantList list;
    for (double v : values)
        list.append(v);
    return list;
}

inline QVariantList intList(std::initializer_list<int> values)
{
    QVariantList list;
    for (int v : values)
        list.append(v);
    return list;
}

} // namespace spectratest

#endif // SPECTRATESTSUPPORT_H
