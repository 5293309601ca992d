/*
 * Implements the pixel-type-free part of an image, which forwards metadata access to its per-image
 * record, and the template that stores the pixels and converts them to and from double. Access by
 * column and row goes through linearIndex, which takes the width from the record and the limit
 * from the pixel vector. Nothing here compares the recorded size with the vector's length, so
 * callers must supply a matching pair.
 */
#include "data/KcImage.h"

#include "data/KDataFormats.h"
#include "data/KPixelBuffer.h"
#include "data/KHeldData.h"
#include "data/KcCube.h"
#include "util/KLog.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <type_traits>

// ---------------------------------------------------------------- KcImage

// Every image counts itself as data held while it lives (KHeldData).
KcImage::KcImage()
    : dataType(KDataType::NotSet)
{
    KHeldData::add();
}

KcImage::KcImage(const KcImageInfo& info)
    : dataType(KDataType::NotSet)
    , imageInfo(info)
{
    KHeldData::add();
}

KcImage::KcImage(const KcImage& other)
    : KcData(other)
    , dataType(other.dataType)
    , imageInfo(other.imageInfo)
{
    KHeldData::add();
}

// Assignment leaves KHeldData alone: the target was already counted by its constructor, and the
// number of living images does not change.
KcImage& KcImage::operator=(const KcImage& other) = default;

KcImage::~KcImage()
{
    KHeldData::remove();
}

void KcImage::copyImageInfo(const KcImage& other)
{
    copyInfo(other);
    // The size comes along but the pixels do not, and linearIndex uses the new width at once:
    // going from width 10 to 20 moves pixel (0, 1) from element 10 to element 20. Code that calls
    // this alone must make sure the pixels fit.
    imageInfo = KcImageInfo(other.imageInfo.getSize(), other.imageInfo.getMap());
}

KError KcImage::getImageInfoValue(const QString& key, QVariant& out, bool quiet) const
{
    return imageInfo.getValue(key, out, quiet);
}

KError KcImage::getImageInfoString(const QString& key, QString& out, bool quiet) const
{
    return imageInfo.getString(key, out, quiet);
}

KError KcImage::getImageInfoDouble(const QString& key, double& out, bool quiet) const
{
    return imageInfo.getDouble(key, out, quiet);
}

KError KcImage::getImageInfoInt(const QString& key, int& out, bool quiet) const
{
    return imageInfo.getInt(key, out, quiet);
}

KError KcImage::getImageInfoIntVector(const QString& key, QVector<int>& out, bool quiet) const
{
    return imageInfo.getIntVector(key, out, quiet);
}

KError KcImage::getImageInfoDoubleVector(const QString& key, QVector<double>& out, bool quiet) const
{
    return imageInfo.getDoubleVector(key, out, quiet);
}

void KcImage::setImageInfoValue(const QString& key, const QVariant& value)
{
    imageInfo.setValue(key, value);
}

void KcImage::setImageInfoString(const QString& key, const QString& value)
{
    imageInfo.setString(key, value);
}

void KcImage::setImageInfoDouble(const QString& key, double value)
{
    imageInfo.setDouble(key, value);
}

void KcImage::setImageInfoInt(const QString& key, int value)
{
    imageInfo.setInt(key, value);
}

// ---------------------------------------------------------------- KcImageT<T>

namespace {

// The extension of a new image: the first image file format.
const QString& newImageExtension()
{
    // Initialised on the first call and then shared by the images of all pixel types. first()
    // requires a list that is not empty.
    static const QString extension = imageFileExtensions().first();
    return extension;
}

} // namespace

// T is fixed in each instantiation, so at most one comparison holds. A type without a branch here
// would report NotSet.
template <typename T>
int KcImageT<T>::pixelTypeCode()
{
    if (std::is_same<T, quint16>::value)
        return KDataType::UInt16;
    if (std::is_same<T, qint32>::value)
        return KDataType::Int32;
    if (std::is_same<T, float>::value)
        return KDataType::Float32;
    if (std::is_same<T, double>::value)
        return KDataType::Float64;
    return KDataType::NotSet;
}

template <typename T>
KcImageT<T>::KcImageT()
{
    // The base constructor leaves the type at NotSet because it does not know T.
    setDataType(pixelTypeCode());
    setExtension(newImageExtension());
}

template <typename T>
KcImageT<T>::KcImageT(const QVector<T>& data, const KcImageInfo& info)
    : KcImage(info)
    , pixels(data)
{
    setDataType(pixelTypeCode());
    setExtension(newImageExtension());
}

// Needs no setDataType call, since the base copy constructor already takes the other image's code.
template <typename T>
KcImageT<T>::KcImageT(const KcImageT<T>& other)
    : KcImage(other)
    , pixels(other.pixels)
{
}

template <typename T>
KcImageT<T>& KcImageT<T>::operator=(const KcImageT<T>& other)
{
    KcImage::operator=(other);
    pixels = other.pixels;
    return *this;
}

template <typename T>
KcImageT<T>::~KcImageT()
{
    // A large block of pixels nobody else holds serves the next image's pixels (see
    // uninitialisedPixels) instead of going back to the system.
    KPixelBuffer::keepPixels(pixels);
}

template <typename T>
KcImageT<T>* KcImageT<T>::clone() const
{
    return new KcImageT<T>(*this);
}

template <typename T>
KcCube* KcImageT<T>::toCube() const
{
    auto* cube = new KcCubeT<T>();
    cube->appendImage(*this);
    cube->setInfoMap(getInfoMap());
    cube->setFilePath(getFullPath());
    return cube;
}

template <typename T>
QVector<double> KcImageT<T>::getValues(const QVector<int>& indices) const
{
    // Prefilled with 0.0, so an invalid index is simply skipped and results stay aligned with the
    // request: with 4 pixels, indices {2, 9, -1} give {pixel 2, 0.0, 0.0}.
    QVector<double> values(indices.size(), 0.0);
    const T* src = pixels.constData();
    const int count = pixels.size();
    double* dst = values.data();
    for (int i = 0; i < indices.size(); ++i) {
        const int index = indices.at(i);
        if (index >= 0 && index < count)
            dst[i] = double(src[index]);
    }
    return values;
}

template <typename T>
QVector<double> KcImageT<T>::getDataAsDouble() const
{
    const int count = pixels.size();
    // The conversion loses nothing: a double represents each quint16, qint32 and float value
    // exactly.
    QVector<double> values(count);
    const T* src = pixels.constData();
    double* dst = values.data();
    for (int i = 0; i < count; ++i)
        dst[i] = double(src[i]);
    return values;
}

template <typename T>
KError KcImageT<T>::getPixel(int col, int row, double& out) const
{
    const qint64 index = linearIndex(col, row);
    if (index < 0) {
        out = 0.0;
        return KErr::OutOfRange;
    }
    // The narrowing to int is harmless because linearIndex returns only values below
    // pixels.size().
    out = double(pixels.at(int(index)));
    return KErr::Ok;
}

template <typename T>
KError KcImageT<T>::setPixel(int col, int row, double value)
{
    // The value is converted first and the position checked in setValue. In a quint16 image
    // 65537.9 is truncated to 65537 and stored as 1, and -1.0 is stored as 65535. The write
    // detaches the pixel vector, so images sharing it keep their old values.
    return setValue(col, row, fromDouble(value));
}

template <typename T>
KcImageCPtr KcImageT<T>::getImagePtr(int index) const
{
    if (index != 0) {
        KLOG_FAILURE(QString("No Image with the index %1 in this cube.").arg(index));
        return KcImageCPtr();
    }
    // The clone shares the pixel vector until one side writes, so this is cheap, and later changes
    // to this image do not show in the returned one.
    return KcImageCPtr(clone());
}

template <typename T>
void KcImageT<T>::setData(const QVector<T>& data, const KcImageInfo& info)
{
    // Set again because setDataType is public and the code may have been changed since
    // construction.
    setDataType(pixelTypeCode());
    pixels = data;
    imageInfo = info;
}

template <typename T>
void KcImageT<T>::copyFrom(const KcImageT<T>& other)
{
    // Brings the size, and the next line the pixels that belong to it; both are needed to keep
    // linearIndex right.
    copyImageInfo(other);
    pixels = other.pixels;
}

// These must match the extern template declarations in the header. A further pixel type needs an
// entry in both places and a branch in pixelTypeCode.
template class KcImageT<quint16>;
template class KcImageT<qint32>;
template class KcImageT<float>;
template class KcImageT<double>;
