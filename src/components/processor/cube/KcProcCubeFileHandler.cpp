#include "KcProcCubeFileHandler.h"

#include "data/KDataFormats.h"
#include "data/KMemoryBudget.h"
#include "data/KPixelBuffer.h"
#include "data/KcCube.h"
#include "processor/KDataFileLocks.h"
#include "processor/KHdfReadGuard.h"
#include "processor/KHdfUtils.h"
#include "processor/cube/KFitsCubeFile.h"
#include "util/KFailureCapture.h"
#include "util/KLog.h"
#include "util/KSafeWrite.h"
#include "util/KSystemMemory.h"

#include <H5Cpp.h>

#include <QFile>
#include <QMutexLocker>

#include <algorithm>
#include <limits>
#include <map>
#include <vector>

const char* const cubeGroupName = "Cube";
const char* const cubeImagesName = "Images";

namespace {

// Bounds on what a cube file may make us allocate besides one plane: the plane count (each
// plane costs per-image values) and the per-image text datasets.
constexpr hsize_t maxPlanes = hsize_t(1) << 22;
constexpr hsize_t maxTextDataSetBytes = hsize_t(1) << 28;

// Takes hdfMutex back when a transfer ends, before its HDF5 objects (declared before this
// guard) are closed: every call into the library, closing included, holds the lock.
class RelockBeforeClose
{
public:
    explicit RelockBeforeClose(QMutexLocker& locker) : locker(locker) {}
    ~RelockBeforeClose() { locker.relock(); }
    RelockBeforeClose(const RelockBeforeClose&) = delete;
    RelockBeforeClose& operator=(const RelockBeforeClose&) = delete;

private:
    QMutexLocker& locker;
};

// Closes the library objects of one cube transfer, innermost first; closing the file flushes it.
void closeTransfer(H5::DataSpace& memSpace, H5::DataSpace& fileSpace, H5::DataSet& images, H5::Group& group,
                   H5::H5File& file)
{
    memSpace.close();
    fileSpace.close();
    images.close();
    group.close();
    file.close();
}

bool isFitsFormat(int format)
{
    return format == 6 || format == 7;
}

// Element kind of a per-image metadata dataset, decided over the planes' values.
enum class InfoKind { Undecided, Integer, Double, Text, None };

InfoKind infoKindOf(const QVector<QVariant>& values)
{
    InfoKind kind = InfoKind::Undecided;
    for (const QVariant& value : values) {
        if (value.userType() == QMetaType::Int)
            kind = (kind == InfoKind::Undecided || kind == InfoKind::Integer) ? InfoKind::Integer : InfoKind::Text;
        else if (value.userType() == QMetaType::Double)
            kind = (kind == InfoKind::Undecided || kind == InfoKind::Double) ? InfoKind::Double : InfoKind::Text;
        else
            kind = value.canConvert<QString>() ? InfoKind::Text : InfoKind::None;
    }
    return kind;
}

// One per-image dataset of numbers: every value converted to V.
template <typename V>
void writeNumbers(const H5::Group& group, const QByteArray& name, const H5::PredType& type, const H5::DataSpace& space,
                  const QVector<QVariant>& values)
{
    std::vector<V> numbers;
    numbers.reserve(size_t(values.size()));
    for (const QVariant& value : values)
        numbers.push_back(value.value<V>());
    group.createDataSet(name.constData(), type, space).write(numbers.data(), type);
}

QString cubeNameFromFileName(const QString& fileName)
{
    QString name = fileName.mid(fileName.lastIndexOf('/') + 1);
    name.remove("." + dataFileExtensions().value(KDataFormat::Hdf5), Qt::CaseInsensitive);
    return name;
}

// One plane [1][h][w] at plane index in the three-dimensional dataset.
void selectPlane(H5::DataSpace& fileSpace, hsize_t index, hsize_t h, hsize_t w)
{
    const hsize_t start[3] = {index, 0, 0};
    const hsize_t count[3] = {1, h, w};
    fileSpace.selectHyperslab(H5S_SELECT_SET, count, start);
}

} // namespace

KcProcCubeFileHandler::KcProcCubeFileHandler() = default;

KcProcCubeFileHandler::~KcProcCubeFileHandler()
{
    stopAndWait();
}

void KcProcCubeFileHandler::setImport(const QString& name, int type)
{
    saveMode = false;
    fileName = name;
    dataType = type;
}

void KcProcCubeFileHandler::setExport(KcCubeCPtr data, const QString& name, int formatCode)
{
    saveMode = true;
    cube = data;
    fileName = name;
    format = formatCode;
}

void KcProcCubeFileHandler::setHandover(KHdfHandover* out)
{
    handover = out;
}

QMap<int, QString> KcProcCubeFileHandler::importFormats()
{
    const QMap<int, QString> table = dataFileExtensions();
    QMap<int, QString> formats;
    for (int code : {int(KDataFormat::Hdf5), int(KDataFormat::Fits), int(KDataFormat::Fts)})
        formats.insert(code, table.value(code));
    return formats;
}

H5::DataType KcProcCubeFileHandler::hdfType(quint16)
{
    H5::IntType type(H5::PredType::NATIVE_USHORT);
    type.setOrder(H5T_ORDER_LE);
    return type;
}

H5::DataType KcProcCubeFileHandler::hdfType(qint32)
{
    H5::IntType type(H5::PredType::NATIVE_INT);
    type.setOrder(H5T_ORDER_LE);
    return type;
}

H5::DataType KcProcCubeFileHandler::hdfType(float)
{
    return H5::FloatType(H5::PredType::NATIVE_FLOAT);
}

H5::DataType KcProcCubeFileHandler::hdfType(double)
{
    return H5::FloatType(H5::PredType::NATIVE_DOUBLE);
}

void KcProcCubeFileHandler::process()
{
    if (saveMode) {
        emit sigDescription("Saving data");
        KError result = KErr::UnsupportedPixelType;
        // An abort that arrived before the thread started ends the run before any file is touched.
        if (isAbortRequested())
            result = KErr::Aborted;
        else if (cube)
            result = exportAnyCube(fileName, *cube, format);
        KcCubePtr copy;
        if (cube) {
            copy = KcCubePtr(cube->clone());
            // Only a cube that was really written carries the file's path and the saved state.
            if (result == 0) {
                copy->setFilePath(isFitsFormat(format) ? fitsExportFileName(fileName) : fileName);
                copy->setFileState(KcCube::FileSaved);
            }
        }
        emit sigProcessDone(result, copy);
        return;
    }

    emit sigDescription("Opening data: " + fileName);
    KError result = KErr::UnsupportedPixelType;
    KcCubePtr loaded;
    if (isAbortRequested()) {
        emit sigProcessDone(KErr::Aborted, loaded);
        return;
    }
    // The cube is held before the import fills it, so a failed import still hands it back.
    const auto importAs = [this, &result](auto* typed) {
        KcCubePtr held(typed);
        result = importCube(fileName, typed);
        return held;
    };
    switch (dataType) {
    case 0: loaded = importAs(new KcCubeT<quint16>()); break;
    case 1: loaded = importAs(new KcCubeT<qint32>()); break;
    case 2: loaded = importAs(new KcCubeT<float>()); break;
    case 3: loaded = importAs(new KcCubeT<double>()); break;
    default: break;
    }
    if (loaded) {
        loaded->setFileState(KcCube::FileSaved);
        loaded->setFilePath(fileName);
    }
    emit sigProcessDone(result, loaded);
}

KError KcProcCubeFileHandler::exportAnyCube(const QString& name, const KcCube& data, int formatCode)
{
    switch (data.getDataType()) {
    case 0: return exportCube(name, static_cast<const KcCubeT<quint16>*>(&data), formatCode);
    case 1: return exportCube(name, static_cast<const KcCubeT<qint32>*>(&data), formatCode);
    case 2: return exportCube(name, static_cast<const KcCubeT<float>*>(&data), formatCode);
    case 3: return exportCube(name, static_cast<const KcCubeT<double>*>(&data), formatCode);
    default: return KErr::UnsupportedPixelType;
    }
}

template <typename T>
KError KcProcCubeFileHandler::exportCube(const QString& name, const KcCubeT<T>* data, int formatCode)
{
    QMutexLocker cubeLock(&cubeFileMutex);
    if (isFitsFormat(formatCode))
        return exportFitsCube(name, data);
    return exportHdf5Cube(name, data);
}

template <typename T>
KError KcProcCubeFileHandler::importCube(const QString& name, KcCubeT<T>* data)
{
    QMutexLocker cubeLock(&cubeFileMutex);
    const QMap<int, QString> table = dataFileExtensions();
    if (name.endsWith(table.value(KDataFormat::Fits), Qt::CaseInsensitive)
        || name.endsWith(table.value(KDataFormat::Fts), Qt::CaseInsensitive))
        return importFitsCube(name, data);
    return importHdf5Cube(name, data);
}

template <typename T>
KError KcProcCubeFileHandler::exportHdf5Cube(const QString& name, const KcCubeT<T>* data)
{
    emit sigProgress(0.0);
    QMutexLocker locker(&hdfMutex);
    H5::Exception::dontPrint();

    if (data->isEmpty()) {
        KLOG_FAILURE("Cube is empty");
        return -1;
    }
    if (name.isEmpty()) {
        KLOG_FAILURE("Filename is empty");
        return -1;
    }
    const int n = data->getImageCount();
    QSize size;
    KError result = data->getImageSize(0, size);
    if (result != 0)
        return result;
    // Every plane is written with the size of plane 0: a cube whose planes differ is refused.
    for (int i = 1; i < n; ++i) {
        QSize planeSize;
        result = data->getImageSize(i, planeSize);
        if (result != 0)
            return result;
        if (planeSize != size) {
            KLOG_FAILURE(QString("Cannot export %1: plane %2 is %3 x %4, plane 0 is %5 x %6.")
                             .arg(name)
                             .arg(i)
                             .arg(planeSize.width())
                             .arg(planeSize.height())
                             .arg(size.width())
                             .arg(size.height()));
            return -1;
        }
    }
    if (size.width() <= 0 || size.height() <= 0) {
        KLOG_FAILURE(QString("Cannot export %1: empty planes.").arg(name));
        return -1;
    }
    const hsize_t h = hsize_t(size.height());
    const hsize_t w = hsize_t(size.width());

    KTempFileTarget target(name);
    if (!target.isValid()) {
        KLOG_FAILURE(QString("Cannot export %1: cannot create a file in its folder.").arg(name));
        return -1;
    }

    // The library builds the file's structure in memory: the metadata, then the pixels'
    // dataset, its storage placed at once and never filled. The pixels themselves go from
    // the planes straight into the temporary file at that place, so the library never
    // writes to a disk file (a failed write there crashes it at exit) and no second copy
    // of the cube is held.
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "the stored pixels are the planes' little-endian bytes");
    result = 0;
    KHdfMemoryImage image;
    haddr_t dataOffset = HADDR_UNDEF;
    const quint64 planeBytes = quint64(h) * w * sizeof(T);
    {
        H5::H5File file;
        H5::Group group;
        H5::DataSet images;
        try {
            const H5::DataType type = hdfType(T());
            static_cast<H5::IdComponent&>(file) = H5::H5File(QFile::encodeName(target.tempPath()).constData(),
                                                             H5F_ACC_TRUNC, H5::FileCreatPropList::DEFAULT,
                                                             image.accessList());
            static_cast<H5::IdComponent&>(group) = file.createGroup(cubeGroupName, 0);
            writeInfoTree(group, data->getInfoMap());
            result = writeHdf5ImageInfo(group, data);
            if (result == 0) {
                const hsize_t dims[3] = {hsize_t(n), h, w};
                H5::DSetCreatPropList layout;
                layout.setLayout(H5D_CONTIGUOUS);
                if (H5Pset_alloc_time(layout.getId(), H5D_ALLOC_TIME_EARLY) < 0
                    || H5Pset_fill_time(layout.getId(), H5D_FILL_TIME_NEVER) < 0)
                    throw H5::PropListIException("exportHdf5Cube", "storage placement refused");
                images = group.createDataSet(cubeImagesName, type, H5::DataSpace(3, dims), layout);
                dataOffset = H5Dget_offset(images.getId());
                images.close();
                group.close();
                file.close();
            }
        } catch (...) {
            H5::Exception::clearErrorStack();
            KLOG_FAILURE(QString("Cannot export %1: unknown exception.").arg(name));
            result = -1;
        }
    }
    locker.unlock();
    if (result != 0)
        return result;

    const auto writePlanes = [&]() -> KError {
        for (int i = 0; i < n; ++i) {
            QVector<T> pixels;
            const KError planeResult = data->getImageData(i, pixels);
            if (planeResult != 0)
                return planeResult;
            if (hsize_t(pixels.size()) < h * w) {
                KLOG_FAILURE(QString("Cannot export %1: plane %2 holds fewer pixels than its size.").arg(name).arg(i));
                return -1;
            }
            if (!target.write(reinterpret_cast<const char*>(pixels.constData()), qint64(planeBytes)))
                return -1;
            if (isAbortRequested())
                return KErr::Aborted;
            emit sigProgress(double(i) / double(n));
        }
        return 0;
    };
    result = image.writeTo(target, dataOffset, planeBytes * quint64(n), writePlanes);
    if (result == -1 || (result == 0 && target.commit() != 0)) {
        KLOG_FAILURE(QString("Cannot export %1: the file cannot be replaced.").arg(name));
        result = -1;
    }
    return result;
}

template <typename T>
KError KcProcCubeFileHandler::writeHdf5ImageInfo(const H5::Group& cubeGroup, const KcCubeT<T>* data)
{
    QList<QMap<QString, QVariant>> maps;
    const int n = data->getImageCount();
    for (int i = 0; i < n; ++i) {
        QMap<QString, QVariant> map;
        const KError result = data->getImageInfoMap(i, map);
        if (result != 0)
            return result;
        maps << map;
    }
    return writeImageInfoDataSets(cubeGroup, maps);
}

KError KcProcCubeFileHandler::writeImageInfoDataSets(const H5::Group& group, const QList<QMap<QString, QVariant>>& maps)
{
    const int n = maps.size();
    std::map<QString, QVector<QVariant>> columns;
    for (int i = 0; i < n; ++i) {
        for (auto it = maps[i].constBegin(); it != maps[i].constEnd(); ++it) {
            auto column = columns.find(it.key());
            if (column == columns.end())
                column = columns.emplace(it.key(), QVector<QVariant>(n)).first;
            column->second[i] = it.value();
        }
    }

    const hsize_t dims[1] = {hsize_t(n)};
    for (const auto& column : columns) {
        const QByteArray dataSetName = QString(column.first).replace('/', '_').toUtf8();
        const QVector<QVariant>& values = column.second;
        const H5::DataSpace space(1, dims);
        switch (infoKindOf(values)) {
        case InfoKind::Integer:
            writeNumbers<int>(group, dataSetName, H5::PredType::NATIVE_INT, space, values);
            break;
        case InfoKind::Double:
            writeNumbers<double>(group, dataSetName, H5::PredType::NATIVE_DOUBLE, space, values);
            break;
        case InfoKind::Text: {
            // UTF-8 texts; the element size is the longest text's byte count.
            QVector<QByteArray> texts;
            texts.reserve(n);
            int length = 1;
            for (const QVariant& value : values) {
                texts << value.toString().toUtf8();
                length = qMax(length, texts.last().size());
            }
            std::vector<char> bytes(size_t(n) * size_t(length), '\0');
            for (int i = 0; i < n; ++i)
                std::copy(texts[i].constBegin(), texts[i].constEnd(), bytes.begin() + ptrdiff_t(i) * length);
            const H5::StrType type(H5::PredType::C_S1, size_t(length));
            H5::DataSet d = group.createDataSet(dataSetName.constData(), type, space);
            d.write(bytes.data(), type);
            break;
        }
        case InfoKind::Undecided:
        case InfoKind::None:
            break;
        }
    }
    return 0;
}

KError KcProcCubeFileHandler::readImageInfoDataSets(const H5::Group& group, int n, QStringList& keys,
                                                    QList<QVariantList>& values)
{
    const hsize_t count = group.getNumObjs();
    for (hsize_t index = 0; index < count; ++index) {
        if (group.getObjTypeByIdx(index) != H5G_DATASET)
            continue;
        const std::string storedName = group.getObjnameByIdx(index);
        const H5::DataSet dataSet = group.openDataSet(storedName);
        const H5::DataSpace space = dataSet.getSpace();
        if (space.getSimpleExtentType() != H5S_SIMPLE || space.getSimpleExtentNdims() != 1
            || space.getSimpleExtentNpoints() != hssize_t(n))
            continue;
        const H5::DataType type = dataSet.getDataType();
        const H5T_class_t typeClass = type.getClass();
        const size_t size = type.getSize();
        QVariantList column;
        column.reserve(n);
        if (typeClass == H5T_INTEGER && size == 4) {
            if (H5Tget_sign(type.getId()) == H5T_SGN_NONE) {
                std::vector<quint32> v(size_t(n), 0);
                dataSet.read(v.data(), H5::PredType::NATIVE_UINT32);
                for (quint32 x : v)
                    column << (x <= quint32(std::numeric_limits<int>::max()) ? QVariant(int(x)) : QVariant(double(x)));
            } else {
                std::vector<qint32> v(size_t(n), 0);
                dataSet.read(v.data(), H5::PredType::NATIVE_INT32);
                for (qint32 x : v)
                    column << QVariant(int(x));
            }
        } else if (typeClass == H5T_FLOAT && size == 8) {
            std::vector<double> v(size_t(n), 0.0);
            dataSet.read(v.data(), H5::PredType::NATIVE_DOUBLE);
            for (double x : v)
                column << QVariant(x);
        } else if (typeClass == H5T_STRING && !H5::StrType(dataSet.getStrType()).isVariableStr()) {
            if (size < 1) {
                for (int i = 0; i < n; ++i)
                    column << QVariant(QString());
            } else {
                if (hsize_t(size) > maxTextDataSetBytes / hsize_t(qMax(n, 1))) {
                    KLOG_FAILURE(QString("HDF5: Cannot import %1 per-image texts (%2 bytes each)")
                                     .arg(QString::fromUtf8(storedName.c_str()))
                                     .arg(qulonglong(size)));
                    continue;
                }
                std::vector<char> bytes(size_t(n) * size, '\0');
                dataSet.read(bytes.data(), type);
                for (int i = 0; i < n; ++i) {
                    const char* text = bytes.data() + size_t(i) * size;
                    int length = int(size);
                    while (length > 0 && text[length - 1] == '\0')
                        --length;
                    column << QVariant(QString::fromUtf8(text, length));
                }
            }
        } else {
            continue;
        }
        keys << QString::fromUtf8(storedName.data(), int(storedName.size()));
        values << column;
    }
    return 0;
}

QString KcProcCubeFileHandler::wayInText()
{
    return QStringLiteral("its copy on the way in, a plane at a time,");
}

KcProcessor::OpenNeeds KcProcCubeFileHandler::handedOverNeeds(const KHdfHandover& transfer,
                                                              const KHdfPlanesHeader& header, qint64 pixelBytes) const
{
    OpenNeeds needs;
    const qint64 planeBytes = header.height * header.width * pixelBytes;
    needs.pixels = header.planes * planeBytes;
    needs.working = recordBytes(int(qMin<qint64>(header.planes, std::numeric_limits<int>::max())));
    needs.window = shownWindowBytes(header.height * header.width);
    if (header.raw.offset < 0) {
        // Each block of the memory file goes back once its plane is read: the memory it holds
        // is the cube's on its way in, and a plane is held twice at a time.
        needs.copy = planeBytes;
        needs.copyText = wayInText();
        needs.held.unmapped = transfer.heldBytes();
    }
    return needs;
}

template <typename T>
KError KcProcCubeFileHandler::importHandedOverCube(const QString& name, KcCubeT<T>* data)
{
    KHdfHandover transfer;
    // Most of the time goes to the child's read, the rest to taking the planes.
    constexpr double readShare = 0.8;
    // A cube the child refused to hand over through memory: its refusal is the run's message.
    const KFailureCause cause;
    // The open holds its entry from the moment the child has told what it reads and how it hands
    // it over (after its own check of the memory, before it fills its memory file), not only once
    // the cube is handed over: the child fills its memory file with the whole cube first, and
    // work checked meanwhile must count what the open will take. Checked and admitted as the
    // cube will be taken; what the file holds is taken as it fills.
    qint64 filled = 0;
    const auto working = [this, &name, &transfer, &filled](qint64 work, qint64 planeBytes, bool raw) -> KError {
        const qint64 pixelBytes = qint64(sizeof(T));
        if (planeBytes < pixelBytes || work < planeBytes)
            return 0;
        const qint64 now = transfer.heldBytes();
        if (memoryAdmission().isAdmitted()) {
            if (now > filled)
                memoryAdmission().takenAhead(now - filled);
            filled = std::max(filled, now);
            return 0;
        }
        KHdfPlanesHeader header;
        header.planes = work / planeBytes;
        header.height = 1;
        header.width = planeBytes / pixelBytes;
        header.raw.offset = raw ? 0 : -1;
        filled = now;
        return admitOpen(name, QStringLiteral("cube"), handedOverNeeds(transfer, header, pixelBytes));
    };
    const KError checked = guardHdfRead(
        name, KHdfFileKind::Cube, data->getDataType(), [this] { return isAbortRequested(); }, nullptr, &transfer,
        [this](double fraction) { emit sigProgress(readShare * fraction); }, working);
    if (checked == KErr::OutOfMemory)
        adoptHandoverRefusal(name, cause.first());
    if (checked != 0)
        return checked;
    return takeHandedOverCube(transfer, name, data);
}

template <typename T>
KError KcProcCubeFileHandler::takeHandedOverCube(KHdfHandover& transfer, const QString& name, KcCubeT<T>* data)
{
    constexpr double readShare = 0.8;
    KHdfPlanesHeader header;
    if (!readPlanesHeader(transfer, header, data->getDataType(), qint64(maxPlanes), name))
        return -1;
    // The header's counts are checked: planes times an acceptable plane size fits in 64 bits.
    const KError admitted = admitOpen(name, QStringLiteral("cube"), handedOverNeeds(transfer, header, qint64(sizeof(T))));
    if (admitted != 0)
        return admitted;
    data->setInfoString("Cube/Name", cubeNameFromFileName(name));
    QMap<QString, QVariant> info = data->getInfoMap();
    for (auto it = header.info.constBegin(); it != header.info.constEnd(); ++it)
        info.insert(it.key(), it.value());
    data->setInfoMap(info);
    const int count = int(header.height * header.width);
    const QSize size(int(header.width), int(header.height));
    // Planes taken a batch at a time (read from the file over the cores when the child found
    // them stored as they are held), then appended and reported one by one.
    const qint64 planeBytes = qint64(count) * qint64(sizeof(T));
    const qint64 batch = qMax<qint64>(1, (qint64(32) << 20) / qMax<qint64>(1, planeBytes));
    std::vector<QVector<T>> planes;
    std::vector<char*> targets;
    // Planes read straight from the file come out of nothing the open held: each is taken as
    // its pages come into memory, before it is read into.
    const bool fromFile = header.raw.offset >= 0;
    const KMemoryBudget::WorkRef work = KMemoryBudget::currentWork();
    for (qint64 first = 0; first < header.planes; first += batch) {
        const qint64 n = qMin(batch, header.planes - first);
        planes.clear();
        targets.clear();
        planes.reserve(size_t(n));
        for (qint64 k = 0; k < n; ++k) {
            // Every element is overwritten by the block.
            planes.push_back(uninitialisedPixels<T>(count));
            targets.push_back(reinterpret_cast<char*>(planes.back().data()));
            if (fromFile)
                work.freshPixelsMade(targets.back(), planeBytes);
        }
        const qint64 heldBefore = transfer.heldBytes();
        if (!transfer.readBlocks(targets, planeBytes))
            return -1;
        // Through the memory file, each block goes back as its plane is read: the batch is
        // taken once read, less what the memory file gave back for it (taken at the admission
        // already), so that what the open holds and what it has still to take stay its figure
        // within a plane, and the planes then lower it only by their records.
        if (!fromFile) {
            const qint64 givenBack = std::max<qint64>(0, heldBefore - transfer.heldBytes());
            work.pixelsMade(std::max<qint64>(0, KMemoryBudget::bytesTimes(n, planeBytes) - givenBack));
        }
        for (qint64 k = 0; k < n; ++k) {
            const qint64 i = first + k;
            data->appendImage(KcImageT<T>(planes[size_t(k)], KcImageInfo(size, header.planeInfo.at(int(i)))));
            planes[size_t(k)] = QVector<T>();
            if (isAbortRequested())
                return KErr::Aborted;
            emit sigProgress(readShare + (1.0 - readShare) * double(i) / double(header.planes));
        }
    }
    return 0;
}

template <typename T>
KError KcProcCubeFileHandler::importHdf5Cube(const QString& name, KcCubeT<T>* data)
{
    emit sigProgress(0.0);
    // The program never reads an outside HDF5 file itself: the file check's child reads it
    // and hands the cube over.
    if (hdfReadGuardEnabled())
        return importHandedOverCube(name, data);
    QMutexLocker locker(&hdfMutex);

    H5::H5File file;
    H5::Group group;
    H5::DataSet images;
    H5::DataSpace fileSpace;
    H5::DataSpace memSpace;
    RelockBeforeClose relock(locker);

    if (openHdfFile(name, file) != 0)
        return -1;
    try {
        if (!openGroupIfExists(file, cubeGroupName, group)) {
            KLOG_FAILURE(QString("Cannot open %1 group in the file %2: unknown exception.").arg(cubeGroupName, name));
            return -1;
        }
        data->setInfoString("Cube/Name", cubeNameFromFileName(name));
        QMap<QString, QVariant> info = data->getInfoMap();
        // A refused item of the tree is logged and skipped; the cube itself stays readable.
        readInfoTree(group, info);
        data->setInfoMap(info);

        // The pixel dataset: the first of rank 3 in member order, else the first of rank 2.
        int rank = 3;
        bool found = openFirstDataSetOfRank(group, rank, images);
        if (!found) {
            rank = 2;
            found = openFirstDataSetOfRank(group, rank, images);
        }
        if (!found) {
            KLOG_FAILURE("No cube DataSet found in this file.");
            return -1;
        }

        const H5::DataType stored = images.getDataType();
        if (!hdfMatchesPixelType(stored, hdfType(T())))
            return -1;

        hsize_t dims[3] = {1, 0, 0};
        fileSpace = images.getSpace();
        if (rank == 3)
            fileSpace.getSimpleExtentDims(dims);
        else
            fileSpace.getSimpleExtentDims(dims + 1);
        const hsize_t n = dims[0];
        const hsize_t h = dims[1];
        const hsize_t w = dims[2];
        if (n < 1 || n > maxPlanes || !hdfPlaneSizeAcceptable(h, w)) {
            KLOG_FAILURE(QString("Cannot import %1: cube DataSet of %2 x %3 x %4 refused.")
                             .arg(name)
                             .arg(qulonglong(n))
                             .arg(qulonglong(h))
                             .arg(qulonglong(w)));
            return -1;
        }

        reportHdfReadWork(qint64(n * h * w * sizeof(T)), qint64(h * w * sizeof(T)));
        // Read here, the planes come straight from the library into the cube's own; beside them
        // the library's buffers and the plane records.
        OpenNeeds needs;
        needs.pixels = qint64(n * h * w * sizeof(T));
        needs.working = recordBytes(int(n)) + hdfPlaneReadWorkingBytes(images, rank, qint64(sizeof(T)));
        needs.window = shownWindowBytes(qint64(h * w));
        if (!handover) {
            const KError admitted = admitOpen(name, QStringLiteral("cube"), needs);
            if (admitted != 0)
                return admitted;
        }
        QStringList keys;
        QList<QVariantList> columns;
        readImageInfoDataSets(group, int(n), keys, columns);

        // Native memory type of the stored class, size and sign: the library converts the
        // byte order only, so the stored bit patterns reach the pixels unchanged.
        const H5::DataType memType = hdfNativeMemoryType(stored);
        const hsize_t planeDims[2] = {h, w};
        memSpace = H5::DataSpace(2, planeDims);
        const QSize size(static_cast<int>(w), static_cast<int>(h));

        const auto planeInfoOf = [&keys, &columns](hsize_t i) {
            QMap<QString, QVariant> planeInfo;
            for (int k = 0; k < keys.size(); ++k)
                planeInfo.insert(keys[k], columns[k].value(int(i)));
            return planeInfo;
        };
        if (handover) {
            KHdfPlanesHeader header;
            header.pixelType = data->getDataType();
            header.planes = qint64(n);
            header.height = qint64(h);
            header.width = qint64(w);
            header.info = data->getInfoMap();
            for (hsize_t i = 0; i < n; ++i)
                header.planeInfo << planeInfoOf(i);
            // Pixels stored exactly as the program holds them are read by the program from the
            // file itself, once: only their place is handed over, not a copy of every byte.
            const bool raw = hdfRawDataPlace(file, images, memType, quint64(n * h * w * sizeof(T)), header.raw);
            // Through the memory file the cube is held once, a plane at a time twice: here the
            // plane read before it is copied in, in the program the plane read out before its
            // block goes back (KHdfHandover::readBlock).
            needs.copy = qint64(h * w * sizeof(T));
            needs.copyText = wayInText();
            if (!raw) {
                const QString refusal = handoverRefusal(QStringLiteral("cube"), needs);
                if (!refusal.isEmpty()) {
                    KLOG_FAILURE(QStringLiteral("Cannot import %1: %2").arg(name, refusal));
                    return KErr::OutOfMemory;
                }
            }
            reportHdfHandover(raw);
            if (!writePlanesHeader(*handover, header)) {
                KLOG_FAILURE(QString("Cannot import %1: the cube cannot be handed over.").arg(name));
                return -1;
            }
            if (raw) {
                closeTransfer(memSpace, fileSpace, images, group, file);
                return 0;
            }
        }

        QVector<T> pixels;
        for (hsize_t i = 0; i < n; ++i) {
            locker.unlock();
            // Every element is overwritten by the read below, so no zero-fill first. A child
            // that hands the planes over reads them all into the one buffer; an import gives
            // each plane its own.
            if (!handover || pixels.isEmpty())
                pixels = uninitialisedPixels<T>(int(h * w));
            const QMap<QString, QVariant> planeInfo = handover ? QMap<QString, QVariant>() : planeInfoOf(i);
            locker.relock();
            if (rank == 3) {
                selectPlane(fileSpace, i, h, w);
                images.read(pixels.data(), memType, memSpace, fileSpace);
            } else {
                images.read(pixels.data(), memType);
            }
            locker.unlock();
            if (!handover) {
                data->appendImage(KcImageT<T>(pixels, KcImageInfo(size, planeInfo)));
            } else if (!handover->writeBlock(pixels.constData(), qint64(pixels.size()) * qint64(sizeof(T)))) {
                KLOG_FAILURE(QString("Cannot import %1: the cube cannot be handed over.").arg(name));
                locker.relock();
                return -1;
            }
            if (rank == 3) {
                if (isAbortRequested())
                    return KErr::Aborted;
                emit sigProgress(double(i) / double(n));
            }
        }
        locker.relock();
        closeTransfer(memSpace, fileSpace, images, group, file);
    } catch (...) {
        locker.relock();
        const QString reason = hdfCaughtFailure();
        H5::Exception::clearErrorStack();
        KLOG_FAILURE(QString("Cannot import %1: %2.").arg(name, reason));
        return -1;
    }
    return 0;
}

int checkCubeFile(const QString& fileName, int format)
{
    if (isFitsFormat(format))
        return getFitsPixelType(fileName);
    if (hdfReadGuardEnabled()) {
        int type = 4;
        return guardHdfRead(fileName, KHdfFileKind::CubeType, 4, {}, &type) == 0 ? type : 4;
    }
    QMutexLocker locker(&hdfMutex);
    return hdfPixelType(fileName, cubeGroupName, cubeImagesName);
}

template KError KcProcCubeFileHandler::exportCube<quint16>(const QString&, const KcCubeT<quint16>*, int);
template KError KcProcCubeFileHandler::exportCube<qint32>(const QString&, const KcCubeT<qint32>*, int);
template KError KcProcCubeFileHandler::exportCube<float>(const QString&, const KcCubeT<float>*, int);
template KError KcProcCubeFileHandler::exportCube<double>(const QString&, const KcCubeT<double>*, int);
template KError KcProcCubeFileHandler::importCube<quint16>(const QString&, KcCubeT<quint16>*);
template KError KcProcCubeFileHandler::importCube<qint32>(const QString&, KcCubeT<qint32>*);
template KError KcProcCubeFileHandler::importCube<float>(const QString&, KcCubeT<float>*);
template KError KcProcCubeFileHandler::importCube<double>(const QString&, KcCubeT<double>*);
template KError KcProcCubeFileHandler::exportHdf5Cube<quint16>(const QString&, const KcCubeT<quint16>*);
template KError KcProcCubeFileHandler::exportHdf5Cube<qint32>(const QString&, const KcCubeT<qint32>*);
template KError KcProcCubeFileHandler::exportHdf5Cube<float>(const QString&, const KcCubeT<float>*);
template KError KcProcCubeFileHandler::exportHdf5Cube<double>(const QString&, const KcCubeT<double>*);
template KError KcProcCubeFileHandler::importHandedOverCube<quint16>(const QString&, KcCubeT<quint16>*);
template KError KcProcCubeFileHandler::importHandedOverCube<qint32>(const QString&, KcCubeT<qint32>*);
template KError KcProcCubeFileHandler::importHandedOverCube<float>(const QString&, KcCubeT<float>*);
template KError KcProcCubeFileHandler::importHandedOverCube<double>(const QString&, KcCubeT<double>*);
template KError KcProcCubeFileHandler::takeHandedOverCube<quint16>(KHdfHandover&, const QString&, KcCubeT<quint16>*);
template KError KcProcCubeFileHandler::takeHandedOverCube<qint32>(KHdfHandover&, const QString&, KcCubeT<qint32>*);
template KError KcProcCubeFileHandler::takeHandedOverCube<float>(KHdfHandover&, const QString&, KcCubeT<float>*);
template KError KcProcCubeFileHandler::takeHandedOverCube<double>(KHdfHandover&, const QString&, KcCubeT<double>*);
template KError KcProcCubeFileHandler::importHdf5Cube<quint16>(const QString&, KcCubeT<quint16>*);
template KError KcProcCubeFileHandler::importHdf5Cube<qint32>(const QString&, KcCubeT<qint32>*);
template KError KcProcCubeFileHandler::importHdf5Cube<float>(const QString&, KcCubeT<float>*);
template KError KcProcCubeFileHandler::importHdf5Cube<double>(const QString&, KcCubeT<double>*);
template KError KcProcCubeFileHandler::writeHdf5ImageInfo<quint16>(const H5::Group&, const KcCubeT<quint16>*);
template KError KcProcCubeFileHandler::writeHdf5ImageInfo<qint32>(const H5::Group&, const KcCubeT<qint32>*);
template KError KcProcCubeFileHandler::writeHdf5ImageInfo<float>(const H5::Group&, const KcCubeT<float>*);
template KError KcProcCubeFileHandler::writeHdf5ImageInfo<double>(const H5::Group&, const KcCubeT<double>*);
