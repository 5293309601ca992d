#ifndef KCCUBE_H
#define KCCUBE_H

#include "data/KcData.h"
#include "data/KcImage.h"

#include <QList>
#include <QMetaType>
#include <QSharedPointer>
#include <QSize>
#include <QVector>

// A cube: an ordered stack of images (planes) of one pixel type, with the cube's own
// metadata map (KcData) and each plane's per-image record. KcCube is the
// pixel-type-free interface addressed by image index; KcCubeT<T> holds the planes.
// An image index outside 0 .. count - 1 gives -4 ("Image %1 not found").
class KcCube : public KcData
{
public:
    // File state: 2 new, 1 modified since loaded or saved, 0 saved.
    enum { FileSaved = 0, FileModified = 1, FileNew = 2 };

    KcCube();
    // Copies the data part, the pixel type code and the file state; the copy is unlocked.
    KcCube(const KcCube& other);
    // The same, keeping this cube's locked flag.
    KcCube& operator=(const KcCube& other);
    ~KcCube() override;

    KcCube* clone() const override = 0;
    int getDataType() const override { return dataType; }

    virtual KError getImageInfoMap(int index, QMap<QString, QVariant>& out) const = 0;
    virtual KError setImageInfoMap(int index, const QMap<QString, QVariant>& map) = 0;
    virtual KError getImageInfoValue(int index, const QString& key, QVariant& out, bool quiet = false) const = 0;
    virtual KError getImageInfoIntVector(int index, const QString& key, QVector<int>& out,
                                         bool quiet = false) const = 0;
    virtual KError getImageInfoDoubleVector(int index, const QString& key, QVector<double>& out,
                                            bool quiet = false) const = 0;
    virtual KError getImageInfoInt(int index, const QString& key, int& out, bool quiet = false) const = 0;
    virtual KError getImageInfoDouble(int index, const QString& key, double& out, bool quiet = false) const = 0;
    virtual KError getImageInfoString(int index, const QString& key, QString& out, bool quiet = false) const = 0;
    virtual KError getImageSize(int index, QSize& out) const = 0;
    virtual KError setImageInfoValue(int index, const QString& key, const QVariant& value) = 0;
    virtual KError setImageInfoInt(int index, const QString& key, int value) = 0;
    virtual KError setImageInfoDouble(int index, const QString& key, double value) = 0;
    virtual KError setImageInfoString(int index, const QString& key, const QString& value) = 0;
    virtual int getImageCount() const = 0;
    // Pixel (col, row) of image index as a double: 0, -4, or -5 with out set to 0.
    virtual KError getPixel(int index, int col, int row, double& out) const = 0;
    // A new stand-alone copy of image index (the cube's metadata and file path, the
    // plane's "TimeExposure" as "Camera/ExposureTime"); null for a bad index.
    virtual KcImageCPtr getImagePtr(int index) const = 0;
    // Appends a private copy of the image; -6 when it is null or of another pixel type.
    virtual KError addImage(const KcImage* image) = 0;
    // The metadata map becomes a copy of the other's, the pixel type code the other's.
    virtual void copyInfoAndType(const KcData& other);

    int getFileState() const { return fileState; }
    void setFileState(int state) { fileState = state; }
    bool isLocked() const { return locked; }
    void setLocked(bool value) { locked = value; }
    bool isEmpty() const { return getImageCount() == 0; }

protected:
    int dataType;
    int fileState;
    bool locked;
};

// The cube of one pixel type T: quint16 (code 0), qint32 (1), float (2), double (3).
// Copies share the image objects (a per-image change is seen by every cube holding
// the image); adding an image changes one cube's list only.
template <typename T>
class KcCubeT : public KcCube
{
public:
    KcCubeT();
    KcCubeT(const KcCubeT<T>& other);
    KcCubeT<T>& operator=(const KcCubeT<T>& other);
    ~KcCubeT() override;

    KcCubeT<T>* clone() const override;

    KError getImageInfoMap(int index, QMap<QString, QVariant>& out) const override;
    KError setImageInfoMap(int index, const QMap<QString, QVariant>& map) override;
    KError getImageInfoValue(int index, const QString& key, QVariant& out, bool quiet = false) const override;
    KError getImageInfoIntVector(int index, const QString& key, QVector<int>& out,
                                 bool quiet = false) const override;
    KError getImageInfoDoubleVector(int index, const QString& key, QVector<double>& out,
                                    bool quiet = false) const override;
    KError getImageInfoInt(int index, const QString& key, int& out, bool quiet = false) const override;
    KError getImageInfoDouble(int index, const QString& key, double& out, bool quiet = false) const override;
    KError getImageInfoString(int index, const QString& key, QString& out, bool quiet = false) const override;
    KError getImageSize(int index, QSize& out) const override;
    KError setImageInfoValue(int index, const QString& key, const QVariant& value) override;
    KError setImageInfoInt(int index, const QString& key, int value) override;
    KError setImageInfoDouble(int index, const QString& key, double value) override;
    KError setImageInfoString(int index, const QString& key, const QString& value) override;
    int getImageCount() const override { return images.size(); }
    KError getPixel(int index, int col, int row, double& out) const override;
    KcImageCPtr getImagePtr(int index) const override;
    KError addImage(const KcImage* image) override;

    // Fills the caller's image with a stand-alone copy of image index (see getImagePtr).
    KError getImage(int index, KcImageT<T>& image) const;
    // Image index as stored: its pixels (shared until written), size and per-image metadata,
    // without the cube's metadata and file path that getImage adds; for loops that read only
    // those, once per plane. 0, or -4 for a bad index.
    KError getStoredImage(int index, KcImageT<T>& image) const;
    // The pixel vector of image index, row after row (storage shared until written).
    KError getImageData(int index, QVector<T>& pixels) const;
    // Appends a copy of the image with an empty data-level metadata map; always 0.
    KError appendImage(const KcImageT<T>& image);
    // Sets the pixel at linear position (col + row * width) of image index, in place
    // (seen by every cube sharing the image): 0, -4, or -5 past the end.
    KError setValue(int position, int index, T value);

private:
    bool checkIndex(int index, bool quiet) const;
    void dressImage(int index, KcImageT<T>& image) const;

    QList<QSharedPointer<KcImageT<T>>> images;
};

extern template class KcCubeT<quint16>;
extern template class KcCubeT<qint32>;
extern template class KcCubeT<float>;
extern template class KcCubeT<double>;

Q_DECLARE_METATYPE(KcCubeCPtr)
Q_DECLARE_METATYPE(KcCubePtr)

#endif // KCCUBE_H
