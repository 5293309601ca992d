#ifndef KCIMAGE_H
#define KCIMAGE_H

#include "data/KPixelConversion.h"
#include "data/KcData.h"
#include "data/KcImageInfo.h"

#include <QMetaType>
#include <QSize>
#include <QVector>

class KcCube;

// An image: one 2-D array of pixels of one pixel type, a data-level metadata map
// (KcData) and a per-image record (KcImageInfo). KcImage is the pixel-type-free
// interface; KcImageT<T> holds the pixels. Pixel results: 0, or -5 past the end.
class KcImage : public KcData
{
public:
    KcImage();
    explicit KcImage(const KcImageInfo& info);
    KcImage(const KcImage& other);
    KcImage& operator=(const KcImage& other);
    ~KcImage() override;

    KcImage* clone() const override = 0;
    int getDataType() const override { return dataType; }

    // A new one-plane cube of this image's pixel type; the caller owns it.
    virtual KcCube* toCube() const = 0;
    // Pixels at the given linear indices, as doubles (0.0 for an invalid index).
    virtual QVector<double> getValues(const QVector<int>& indices) const = 0;
    // All pixels in storage order, as doubles.
    virtual QVector<double> getDataAsDouble() const = 0;
    // Pixel (col, row) as a double: 0, or -5 with out set to 0.0.
    virtual KError getPixel(int col, int row, double& out) const = 0;
    // Pixel (col, row) from a double, converted by the pixel type's rule: 0 or -5.
    virtual KError setPixel(int col, int row, double value) = 0;
    // An image answers as a one-plane cube: index 0 gives a new copy, any other null.
    virtual KcImageCPtr getImagePtr(int index) const = 0;
    // Takes the other image's data-level metadata and its per-image record (size and
    // map); path, name, extension, pixel type and pixels stay.
    virtual void copyImageInfo(const KcImage& other);

    QSize getSize() const { return imageInfo.getSize(); }

    KError getImageInfoValue(const QString& key, QVariant& out, bool quiet = false) const;
    KError getImageInfoString(const QString& key, QString& out, bool quiet = false) const;
    KError getImageInfoDouble(const QString& key, double& out, bool quiet = false) const;
    KError getImageInfoInt(const QString& key, int& out, bool quiet = false) const;
    KError getImageInfoIntVector(const QString& key, QVector<int>& out, bool quiet = false) const;
    KError getImageInfoDoubleVector(const QString& key, QVector<double>& out, bool quiet = false) const;

    void setImageInfoValue(const QString& key, const QVariant& value);
    void setImageInfoString(const QString& key, const QString& value);
    void setImageInfoDouble(const QString& key, double value);
    void setImageInfoInt(const QString& key, int value);

    QMap<QString, QVariant> getImageInfoMap() const { return imageInfo.getMap(); }
    void setImageInfoMap(const QMap<QString, QVariant>& map) { imageInfo.setMap(map); }
    KcImageInfo getImageInfo() const { return imageInfo; }
    void setImageInfo(const KcImageInfo& info) { imageInfo = info; }
    void setDataType(int code) { dataType = code; }

protected:
    int dataType;
    KcImageInfo imageInfo;
};

// The image of one pixel type T: quint16 (code 0), qint32 (1), float (2), double (3).
// Pixel (col, row) is element col + row * width; only the linear index is checked.
// The pixel vector is implicitly shared: copies share it until one side writes.
template <typename T>
class KcImageT : public KcImage
{
public:
    KcImageT();
    KcImageT(const QVector<T>& data, const KcImageInfo& info);
    KcImageT(const KcImageT<T>& other);
    KcImageT<T>& operator=(const KcImageT<T>& other);
    ~KcImageT() override;

    // Pixel type code of T (0 to 3).
    static int pixelTypeCode();
    // Conversion of a double to T as setPixel stores it, without undefined behaviour
    // (KPixelConversion::toPixel): quint16 keeps the low 16 bits of the truncation to 32
    // bits, NaN and values beyond 32 bits give 0; qint32 truncates toward zero, saturating
    // beyond its range, NaN gives 0; float rounds to nearest, beyond its range to an
    // infinity; double is unchanged.
    static T fromDouble(double value) { return KPixelConversion::toPixel<T>(value); }

    KcImageT<T>* clone() const override;
    KcCube* toCube() const override;
    QVector<double> getValues(const QVector<int>& indices) const override;
    QVector<double> getDataAsDouble() const override;
    KError getPixel(int col, int row, double& out) const override;
    KError setPixel(int col, int row, double value) override;
    KcImageCPtr getImagePtr(int index) const override;

    void setData(const QVector<T>& data, const KcImageInfo& info);
    QVector<T> getData() const { return pixels; }
    // Takes the other image's metadata, per-image record and pixels; keeps this
    // image's path, name, extension and pixel type.
    void copyFrom(const KcImageT<T>& other);

    KError getValue(int col, int row, T& out) const
    {
        const qint64 index = linearIndex(col, row);
        if (index < 0)
            return KErr::OutOfRange;
        out = pixels.at(int(index));
        return KErr::Ok;
    }
    KError setValue(int col, int row, T value)
    {
        const qint64 index = linearIndex(col, row);
        if (index < 0)
            return KErr::OutOfRange;
        pixels[int(index)] = value;
        return KErr::Ok;
    }
    KError setValue(int index, T value)
    {
        if (index < 0 || index >= pixels.size())
            return KErr::OutOfRange;
        pixels[index] = value;
        return KErr::Ok;
    }

private:
    // Linear index of (col, row), or -1 when it lies outside the pixel vector (a
    // negative column or row counts as outside). Computed in 64 bits: no overflow.
    qint64 linearIndex(int col, int row) const
    {
        if (col < 0 || row < 0)
            return -1;
        const qint64 index = qint64(col) + qint64(row) * qint64(imageInfo.getSize().width());
        return (index < 0 || index >= pixels.size()) ? -1 : index;
    }

    QVector<T> pixels;
};

extern template class KcImageT<quint16>;
extern template class KcImageT<qint32>;
extern template class KcImageT<float>;
extern template class KcImageT<double>;

Q_DECLARE_METATYPE(KcImageCPtr)
Q_DECLARE_METATYPE(KcImagePtr)

#endif // KCIMAGE_H
