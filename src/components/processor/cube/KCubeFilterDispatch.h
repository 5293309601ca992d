#ifndef KCUBEFILTERDISPATCH_H
#define KCUBEFILTERDISPATCH_H

#include "data/KcCube.h"
#include "util/KError.h"

#include <QSharedPointer>

// Pixel-type dispatch shared by the cube filters that read a cube of any pixel type and
// build a new cube of a chosen one. The body is a generic callable taking
// (const KcCubeT<Src>& source, KcCubeT<Dst>& destination); each filter's .cpp instantiates
// it for the 16 pairs through this dispatch.
namespace KCubeFilterDispatch {

// Calls body with the source cube seen as its own pixel type; -3 when the cube is missing
// or of no known pixel type.
template <typename Dst, typename Body>
KError withSourceType(const KcCube* source, KcCubeT<Dst>& destination, Body&& body)
{
    if (!source)
        return KErr::UnsupportedPixelType;
    switch (source->getDataType()) {
    case KDataType::UInt16:
        if (auto c = dynamic_cast<const KcCubeT<quint16>*>(source))
            return body(*c, destination);
        break;
    case KDataType::Int32:
        if (auto c = dynamic_cast<const KcCubeT<qint32>*>(source))
            return body(*c, destination);
        break;
    case KDataType::Float32:
        if (auto c = dynamic_cast<const KcCubeT<float>*>(source))
            return body(*c, destination);
        break;
    case KDataType::Float64:
        if (auto c = dynamic_cast<const KcCubeT<double>*>(source))
            return body(*c, destination);
        break;
    default:
        break;
    }
    return KErr::UnsupportedPixelType;
}

// Creates the result cube of the output type (0 to 3) in result and runs body on it; an
// output type outside 0 to 3 gives -3 and a null result, without looking at the source.
template <typename Body>
KError intoNewCube(const KcCube* source, int outputType, KcCubePtr& result, Body&& body)
{
    result.reset();
    switch (outputType) {
    case KDataType::UInt16: {
        auto cube = QSharedPointer<KcCubeT<quint16>>::create();
        result = cube;
        return withSourceType(source, *cube, body);
    }
    case KDataType::Int32: {
        auto cube = QSharedPointer<KcCubeT<qint32>>::create();
        result = cube;
        return withSourceType(source, *cube, body);
    }
    case KDataType::Float32: {
        auto cube = QSharedPointer<KcCubeT<float>>::create();
        result = cube;
        return withSourceType(source, *cube, body);
    }
    case KDataType::Float64: {
        auto cube = QSharedPointer<KcCubeT<double>>::create();
        result = cube;
        return withSourceType(source, *cube, body);
    }
    default:
        return KErr::UnsupportedPixelType;
    }
}

} // namespace KCubeFilterDispatch

#endif // KCUBEFILTERDISPATCH_H
