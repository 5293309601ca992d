#ifndef REDUCTIONTESTSUPPORT_H
#define REDUCTIONTESTSUPPORT_H

// Small cubes and abort helpers shared by the tests of the unary, crop-and-binning and
// rotation processors.

#include "FilterTestSupport.h"

#include "data/KcCube.h"
#include "data/KcImage.h"

#include <QMap>
#include <QSharedPointer>
#include <QVariant>

#include <cmath>

namespace reductiontest {

// A cube of count planes of w x h pixels; pixel (c, r) of plane p holds value(p, c, r); plane p
// has the per-image keys "Wavelength" 500 + 10 p and "Index" p.
template <typename T, typename F>
QSharedPointer<KcCubeT<T>> makeCube(int count, int w, int h, F value, const QMap<QString, QVariant>& info = {})
{
    auto cube = QSharedPointer<KcCubeT<T>>::create();
    for (int p = 0; p < count; ++p) {
        QVector<T> pixels;
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                pixels.append(static_cast<T>(value(p, c, r)));
        KcImageT<T> plane;
        plane.setData(pixels, KcImageInfo(QSize(w, h), {{"Wavelength", 500.0 + 10 * p}, {"Index", p}}));
        cube->appendImage(plane);
    }
    cube->setInfoMap(info);
    cube->setFilePath("/data/cubes/sample.h5");
    return cube;
}

template <typename T>
QSharedPointer<KcCubeT<T>> numberedCube(int count, int w, int h, const QMap<QString, QVariant>& info = {})
{
    return makeCube<T>(count, w, h, [](int p, int c, int r) { return 1000 * p + 10 * r + c; }, info);
}

// A cube that announces pixel type code 4 (not set), with metadata.
class UnsetTypeCube : public KcCubeT<quint16>
{
public:
    UnsetTypeCube()
    {
        dataType = 4;
        setInfoMap({{"Camera/Orientation", 90}});
    }
};

inline KcCubeCPtr cubeOfUnknownType()
{
    return QSharedPointer<UnsetTypeCube>::create();
}

// Asks the processor to stop as soon as it reports the given progress value (from its own
// thread, so the next check sees it).
inline void abortAtProgress(KcProcessor* processor, double value)
{
    QObject::connect(
        processor, &KcProcessor::sigProgress, processor,
        [processor, value](double v) {
            if (std::fabs(v - value) < 1e-12)
                processor->slotAbort();
        },
        Qt::DirectConnection);
}

template <typename T>
const KcCubeT<T>* as(const KcCubeCPtr& cube)
{
    return dynamic_cast<const KcCubeT<T>*>(cube.data());
}

inline QVector<int> intVector(const KcData& data, const QString& key)
{
    QVector<int> out;
    data.getInfoIntVector(key, out, true);
    return out;
}

inline QVector<double> doubleVector(const KcData& data, const QString& key)
{
    QVector<double> out;
    data.getInfoDoubleVector(key, out, true);
    return out;
}

} // namespace reductiontest

#endif // REDUCTIONTESTSUPPORT_H
