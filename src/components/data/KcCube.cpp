/*
 * Holds a stack of image planes of one pixel type behind a base class that knows only the type
 * code, the file state and the lock. Planes enter through addImage or appendImage, which store a
 * private copy stripped of its info map. They leave through getImagePtr or getImage, where
 * dressImage puts the cube's metadata and path on the outgoing copy. Access by index is
 * bounds-checked first, and a bad index gives KErr::ImageNotFound or a null pointer. Copied cubes
 * share their plane objects through shared pointers, so a write to a plane through one cube shows
 * in the others.
 */
#include "data/KcCube.h"

#include "data/KDataFormats.h"
#include "data/KMemoryBudget.h"
#include "util/KLog.h"

namespace {

// These failures of the typed cube are logged with fixed lines and unit, whatever the layout
// of this file, so that log readers that match them keep working.
constexpr char kcCubeTypedUnit[] = "components/data/KcCubeT";
constexpr int kcCubeInfoMapNotFoundLine = 44;
constexpr int kcCubeSizeNotFoundLine = 140;
constexpr int kcCubeDataNotFoundLine = 294;
constexpr int kcCubeIncompatibleImageLine = 308;

void kcCubeLogFailure(const QString& message, int line)
{
    // sizeof counts the terminating zero, so one is taken off: the length passed here is 23, not
    // 24.
    KLog::logFailure(1, message, line, kcCubeTypedUnit, int(sizeof kcCubeTypedUnit) - 1);
}

// An index outside 0 .. count - 1 logs "Image <index> not found" at the line given.
bool kcCubeImageFound(int index, int count, int line)
{
    // With three planes, 0 to 2 pass while -1 and 3 are logged; an empty cube refuses every index.
    if (index >= 0 && index < count)
        return true;
    kcCubeLogFailure(QString("Image %1 not found").arg(index), line);
    return false;
}

} // namespace

// ---------------------------------------------------------------- KcCube

KcCube::KcCube()
    : dataType(KDataType::NotSet)
    , fileState(FileNew)
    , locked(false)
{
}

// The lock is not copied: a copy of a locked cube starts unlocked.
KcCube::KcCube(const KcCube& other)
    : KcData(other)
    , dataType(other.dataType)
    , fileState(other.fileState)
    , locked(false)
{
}

// The lock is left as it was, since it belongs to this object and not to the contents assigned.
KcCube& KcCube::operator=(const KcCube& other)
{
    KcData::operator=(other);
    dataType = other.dataType;
    fileState = other.fileState;
    return *this;
}

KcCube::~KcCube() = default;

// The info is copied in either case; only the type can be refused. A cube still at NotSet takes
// the other's type, an equal type passes silently, and a different one is logged while this cube
// keeps its own.
void KcCube::copyInfoAndType(const KcData& other)
{
    copyInfo(other);
    // A cube whose pixel type is fixed by its planes keeps it: code that trusts the
    // code to pick the plane type would otherwise read the planes as another type.
    const int otherType = other.getDataType();
    if (dataType == KDataType::NotSet)
        dataType = otherType;
    else if (otherType != dataType)
        KLOG_FAILURE(QString("Pixel type %1 not taken by a cube of pixel type %2").arg(otherType).arg(dataType));
}

// ---------------------------------------------------------------- KcCubeT<T>

namespace {

// The extension of a new cube: the first cube file format.
const QString& newCubeExtension()
{
    // Read once, at the first call, so the reference returned stays valid for later callers. The
    // extension list must have at least one entry by then, because first() needs an element.
    static const QString extension = cubeFileExtensions().first();
    return extension;
}

} // namespace

// The base constructor leaves the type at NotSet; setting it here fixes it to T, so that
// copyInfoAndType can no longer change it.
template <typename T>
KcCubeT<T>::KcCubeT()
{
    setExtension(newCubeExtension());
    dataType = KcImageT<T>::pixelTypeCode();
}

// Copies the list of shared pointers, not the pixels. Planes appended later to either cube stay
// its own, but setValue or a setImageInfo call on a plane held by both is seen by both.
template <typename T>
KcCubeT<T>::KcCubeT(const KcCubeT<T>& other)
    : KcCube(other)
    , images(other.images)
{
}

template <typename T>
KcCubeT<T>& KcCubeT<T>::operator=(const KcCubeT<T>& other)
{
    KcCube::operator=(other);
    images = other.images;
    return *this;
}

template <typename T>
KcCubeT<T>::~KcCubeT() = default;

// The planes are shared with the original, as in the copy constructor. The new cube belongs to the
// caller, who must delete it.
template <typename T>
KcCubeT<T>* KcCubeT<T>::clone() const
{
    return new KcCubeT<T>(*this);
}

// quiet silences only the log line; the result is the same. Callers must stop on false, since
// images.at() needs a valid index.
template <typename T>
bool KcCubeT<T>::checkIndex(int index, bool quiet) const
{
    if (index >= 0 && index < images.size())
        return true;
    if (!quiet)
        KLOG_FAILURE(QString("Image %1 not found").arg(index));
    return false;
}

// Reads the plane's own metadata, which is kept apart from the cube's info map. On a bad index out
// is left untouched.
template <typename T>
KError KcCubeT<T>::getImageInfoMap(int index, QMap<QString, QVariant>& out) const
{
    if (!kcCubeImageFound(index, images.size(), kcCubeInfoMapNotFoundLine))
        return KErr::ImageNotFound;
    out = images.at(index)->getImageInfoMap();
    return KErr::Ok;
}

template <typename T>
KError KcCubeT<T>::setImageInfoMap(int index, const QMap<QString, QVariant>& map)
{
    if (!checkIndex(index, false))
        return KErr::ImageNotFound;
    images.at(index)->setImageInfoMap(map);
    return KErr::Ok;
}

// quiet is used twice: for the index check here and, passed on, for the plane's own lookup of the
// key. The typed getters below work the same way.
template <typename T>
KError KcCubeT<T>::getImageInfoValue(int index, const QString& key, QVariant& out, bool quiet) const
{
    if (!checkIndex(index, quiet))
        return KErr::ImageNotFound;
    return images.at(index)->getImageInfoValue(key, out, quiet);
}

template <typename T>
KError KcCubeT<T>::getImageInfoIntVector(int index, const QString& key, QVector<int>& out, bool quiet) const
{
    if (!checkIndex(index, quiet))
        return KErr::ImageNotFound;
    return images.at(index)->getImageInfoIntVector(key, out, quiet);
}

template <typename T>
KError KcCubeT<T>::getImageInfoDoubleVector(int index, const QString& key, QVector<double>& out, bool quiet) const
{
    if (!checkIndex(index, quiet))
        return KErr::ImageNotFound;
    return images.at(index)->getImageInfoDoubleVector(key, out, quiet);
}

template <typename T>
KError KcCubeT<T>::getImageInfoInt(int index, const QString& key, int& out, bool quiet) const
{
    if (!checkIndex(index, quiet))
        return KErr::ImageNotFound;
    return images.at(index)->getImageInfoInt(key, out, quiet);
}

template <typename T>
KError KcCubeT<T>::getImageInfoDouble(int index, const QString& key, double& out, bool quiet) const
{
    if (!checkIndex(index, quiet))
        return KErr::ImageNotFound;
    return images.at(index)->getImageInfoDouble(key, out, quiet);
}

template <typename T>
KError KcCubeT<T>::getImageInfoString(int index, const QString& key, QString& out, bool quiet) const
{
    if (!checkIndex(index, quiet))
        return KErr::ImageNotFound;
    return images.at(index)->getImageInfoString(key, out, quiet);
}

template <typename T>
KError KcCubeT<T>::getImageSize(int index, QSize& out) const
{
    if (!kcCubeImageFound(index, images.size(), kcCubeSizeNotFoundLine))
        return KErr::ImageNotFound;
    out = images.at(index)->getSize();
    return KErr::Ok;
}

template <typename T>
KError KcCubeT<T>::setImageInfoValue(int index, const QString& key, const QVariant& value)
{
    if (!checkIndex(index, false))
        return KErr::ImageNotFound;
    images.at(index)->setImageInfoValue(key, value);
    return KErr::Ok;
}

template <typename T>
KError KcCubeT<T>::setImageInfoInt(int index, const QString& key, int value)
{
    if (!checkIndex(index, false))
        return KErr::ImageNotFound;
    images.at(index)->setImageInfoInt(key, value);
    return KErr::Ok;
}

template <typename T>
KError KcCubeT<T>::setImageInfoDouble(int index, const QString& key, double value)
{
    if (!checkIndex(index, false))
        return KErr::ImageNotFound;
    images.at(index)->setImageInfoDouble(key, value);
    return KErr::Ok;
}

template <typename T>
KError KcCubeT<T>::setImageInfoString(int index, const QString& key, const QString& value)
{
    if (!checkIndex(index, false))
        return KErr::ImageNotFound;
    images.at(index)->setImageInfoString(key, value);
    return KErr::Ok;
}

template <typename T>
KError KcCubeT<T>::getPixel(int index, int col, int row, double& out) const
{
    if (!checkIndex(index, false))
        return KErr::ImageNotFound;
    return images.at(index)->getPixel(col, row, out);
}

template <typename T>
void KcCubeT<T>::dressImage(int index, KcImageT<T>& image) const
{
    // A plane taken out of the cube stands alone: the cube's metadata and file path,
    // with the plane's own exposure time where it has one.
    image.setInfoMap(getInfoMap());
    image.setFilePath(getFullPath());
    QVariant exposure;
    // Asked quietly, because a plane without its own exposure time is an ordinary case; the image
    // then keeps what the cube's map gave. This must follow setInfoMap, so that the plane's value
    // is the one that remains.
    if (getImageInfoValue(index, "TimeExposure", exposure, true) == KErr::Ok)
        image.setInfoValue("Camera/ExposureTime", exposure);
}

template <typename T>
KcImageCPtr KcCubeT<T>::getImagePtr(int index) const
{
    // The quiet check leaves the logging to the message below, so a bad index is reported once.
    // Callers must be ready for a null pointer.
    if (!checkIndex(index, true)) {
        KLOG_FAILURE(QString("No Image with the index %1 in this cube.").arg(index));
        return KcImageCPtr();
    }
    // Dressing works on a clone, so the stored plane does not pick up the cube's metadata.
    QSharedPointer<KcImageT<T>> image(images.at(index)->clone());
    dressImage(index, *image);
    return image;
}

template <typename T>
KError KcCubeT<T>::addImage(const KcImage* image)
{
    // No pixel conversion takes place: a quint16 image offered to a float cube is refused. A null
    // image also ends here, since dynamic_cast of null gives null.
    const auto* typed = dynamic_cast<const KcImageT<T>*>(image);
    if (!typed) {
        kcCubeLogFailure(QStringLiteral("Incompatible type between cube and the image to add."),
                         kcCubeIncompatibleImageLine);
        return -6;
    }
    return appendImage(*typed);
}

template <typename T>
KError KcCubeT<T>::getImage(int index, KcImageT<T>& image) const
{
    if (!checkIndex(index, false))
        return KErr::ImageNotFound;
    image.copyFrom(*images.at(index));
    dressImage(index, image);
    return KErr::Ok;
}

// Unlike getImage, this hands out the plane as stored, without the cube's metadata, path or
// exposure time.
template <typename T>
KError KcCubeT<T>::getStoredImage(int index, KcImageT<T>& image) const
{
    if (!checkIndex(index, false))
        return KErr::ImageNotFound;
    image = *images.at(index);
    return KErr::Ok;
}

template <typename T>
KError KcCubeT<T>::getImageData(int index, QVector<T>& pixels) const
{
    if (!kcCubeImageFound(index, images.size(), kcCubeDataNotFoundLine))
        return KErr::ImageNotFound;
    pixels = images.at(index)->getData();
    return KErr::Ok;
}

// The sizes of the planes are not compared, which is why getImageSize takes an index. The byte
// count is formed in 64 bits: a double plane of 20000 x 20000 pixels counts 3,200,000,000 bytes,
// more than a signed 32-bit integer holds.
template <typename T>
KError KcCubeT<T>::appendImage(const KcImageT<T>& image)
{
    // A private copy: later changes to the caller's image do not reach the cube.
    QSharedPointer<KcImageT<T>> copy(image.clone());
    // The metadata is held once, by the cube, and dressImage supplies it on the way out. What the
    // added image carried in its info map is therefore not kept.
    copy->setInfoMap(QMap<QString, QVariant>());
    images.append(copy);
    // The plane is made: what the work that adds it was admitted for is taken by that much.
    KMemoryBudget::planeTaken(qint64(copy->getData().size()) * qint64(sizeof(T)));
    return KErr::Ok;
}

// Only the plane index is checked here; position goes to the plane as given, and the plane's
// result is returned.
template <typename T>
KError KcCubeT<T>::setValue(int position, int index, T value)
{
    if (!checkIndex(index, false))
        return KErr::ImageNotFound;
    return images.at(index)->setValue(position, value);
}

// The member templates are defined in this source file, so other units can link only against the
// types instantiated here. A further pixel type needs its own line.
template class KcCubeT<quint16>;
template class KcCubeT<qint32>;
template class KcCubeT<float>;
template class KcCubeT<double>;
