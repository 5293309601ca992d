/*
 * Writes a rendered picture to a file, or reads one HDF5 image into a typed image that becomes a
 * one-plane cube. An import goes from process() to readHdfImage(), which has two paths: with the
 * read guard on, a child reads the file and takeHandedOverImage() builds the image from its
 * handover; otherwise the HDF5 library is called here under hdfMutex. The child's side is the same
 * function with a handover set, so the header written there and the one read back must stay in
 * step.
 */
#include "KcProcImgFileHandler.h"

#include "data/KDataFormats.h"
#include "data/KcCube.h"
#include "data/KPixelBuffer.h"
#include "data/KcImage.h"
#include "processor/KDataFileLocks.h"
#include "processor/KHdfReadGuard.h"
#include "processor/KHdfUtils.h"
#include "processor/cube/KcProcCubeFileHandler.h"
#include "util/KFailureCapture.h"
#include "util/KLog.h"
#include "util/KRegularFile.h"
#include "util/KSafeWrite.h"

#include <H5Cpp.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QMutexLocker>

namespace {

// The reader takes the first two-dimensional dataset of the group whatever its name; the dataset
// name matters to the type check in checkImageFile().
const char* const imageGroupName = "Image";
const char* const imageDataName = "Data";

} // namespace

KcProcImgFileHandler::KcProcImgFileHandler() = default;

KcProcImgFileHandler::~KcProcImgFileHandler()
{
    // The thread must end here, while the members still exist: process() uses fileName and image,
    // which are destroyed before the base class destructor runs.
    stopAndWait();
}

void KcProcImgFileHandler::setExport(const QImage& picture, const QString& name, int code)
{
    // The setters take no lock, so they belong before the start of the thread that runs process().
    // The QImage copy shares its pixels until one side changes them, so keeping it here is cheap.
    exportMode = true;
    image = picture;
    fileName = name;
    formatCode = code;
}

void KcProcImgFileHandler::setHandover(KHdfHandover* out)
{
    // The pointer is kept without taking ownership: the handover must outlive the read.
    handover = out;
}

void KcProcImgFileHandler::setImport(const QString& name, int type)
{
    exportMode = false;
    fileName = name;
    pixelType = type;
}

QMap<int, QString> KcProcImgFileHandler::importFormats()
{
    QMap<int, QString> formats;
    formats.insert(KDataFormat::Hdf5, dataFileExtensions().value(KDataFormat::Hdf5));
    return formats;
}

int KcProcImgFileHandler::saveImage(const QImage& picture, const QString& name)
{
    // The writer is the one Qt picks for the suffix, as QImage::save(name) would; the file is
    // written under a temporary name and replaces the target only when complete.
    const QByteArray format = QFileInfo(name).suffix().toLower().toLatin1();
    // Refused before the temporary file exists. The suffix is what follows the last dot, in lower
    // case: "scan.PNG" gives "png", and a name without a dot gives an empty format.
    if (format.isEmpty() || picture.isNull())
        return -1;
    KTempFileTarget target(name);
    if (!target.isValid())
        return -1;
    QImageWriter writer(&target.device(), format);
    if (!writer.write(picture)) {
        // Returning without commit() leaves the target file as it was.
        target.logDeviceError();
        return -1;
    }
    return target.commit();
}

template <typename T>
int KcProcImgFileHandler::readHdfImage(const QString& name, KcImageT<T>& target)
{
    emit sigProgress(0.0);
    // The ending is tested before the file is touched, on both paths, and without regard to case.
    if (!name.endsWith(importFormats().value(KDataFormat::Hdf5), Qt::CaseInsensitive)) {
        KLOG_FAILURE("Only HDF5 import is supported.");
        return -1;
    }
    // This path returns before hdfMutex is taken, since the library is not called in this process.
    if (hdfReadGuardEnabled()) {
        KHdfHandover transfer;
        // An image the child refused to hand over through memory: its refusal is the run's
        // message.
        const KFailureCause cause;
        const KError checked = guardHdfRead(name, KHdfFileKind::Image, target.getDataType(), {}, nullptr, &transfer);
        if (checked == KErr::OutOfMemory)
            adoptHandoverRefusal(name, cause.first());
        // Any failure of the check ends the import with its own code, so a caller can tell a lack
        // of memory from the general -1.
        if (checked != 0)
            return checked;
        return takeHandedOverImage(transfer, name, target);
    }
    KRegularFile held;
    if (!holdHdfFile(name, QStringLiteral("Cannot open the file %1"), held))
        return -1;
    // Held until the function returns, on the error paths too, so no other holder of the mutex
    // calls the library in between.
    QMutexLocker locker(&hdfMutex);
    emit sigProgress(0.05);
    QCoreApplication::processEvents();
    hdfRecordFailures();
    try {
        H5::H5File file;
        try {
            // Opened under the name that the held file supplies; the messages keep the name the
            // caller gave.
            file.openFile(held.heldName().constData(), H5F_ACC_RDONLY, H5::FileAccPropList::DEFAULT);
        } catch (...) {
            H5::Exception::clearErrorStack();
            KLOG_FAILURE(QString("Cannot open the file %2: unknown exception.").arg(name));
            return -1;
        }

        emit sigProgress(0.1);
        QCoreApplication::processEvents();
        H5::Group group;
        try {
            static_cast<H5::IdComponent&>(group) = file.openGroup(imageGroupName);
        } catch (...) {
            H5::Exception::clearErrorStack();
            KLOG_FAILURE(QString("Cannot open %1 group in the file %2: unknown exception.").arg(imageGroupName, name));
            return -1;
        }

        emit sigProgress(0.15);
        QCoreApplication::processEvents();
        QMap<QString, QVariant> info;
        H5::Group infoGroup;
        // The metadata group is optional: without it info stays empty and the image is still
        // imported.
        if (openGroupIfExists(group, hdfInfoGroupName, infoGroup))
            readAttributeTree(infoGroup, QString(), info);

        // The image: the first two-dimensional dataset, whatever its name.
        H5::DataSet dataSet;
        const bool found = openFirstDataSetOfRank(group, 2, dataSet);
        emit sigProgress(0.7);
        QCoreApplication::processEvents();
        if (!found) {
            KLOG_FAILURE("No image DataSet found in this file.");
            return -1;
        }

        // Two elements are enough because the dataset was looked up by rank 2; the library writes
        // one extent per dimension.
        hsize_t dims[2] = {0, 0};
        dataSet.getSpace().getSimpleExtentDims(dims);
        const H5::DataType stored = dataSet.getDataType();
        // The stored type must fit T before anything is sized by sizeof(T) or read into a buffer
        // of T.
        if (!hdfMatchesPixelType(stored, KcProcCubeFileHandler::hdfType(T())))
            return -1;
        const hsize_t height = dims[0];
        const hsize_t width = dims[1];
        // This test has to come before the products below: height * width * sizeof(T) and the
        // later cast of height * width to int have no range check of their own.
        if (!hdfPlaneSizeAcceptable(height, width)) {
            KLOG_FAILURE(QString("Cannot import %1: image DataSet of %2 x %3 refused.")
                             .arg(name)
                             .arg(qulonglong(height))
                             .arg(qulonglong(width)));
            return -1;
        }

        reportHdfReadWork(qint64(height * width * sizeof(T)), qint64(height * width * sizeof(T)));
        // Read here, the library fills the image's own pixels; beside them its buffers and the
        // image's record.
        OpenNeeds needs;
        // An image of 1024 rows and 2048 columns of quint16 needs 1024 * 2048 * 2 = 4194304 bytes
        // here.
        needs.pixels = qint64(height * width * sizeof(T));
        needs.working = recordBytes(1) + hdfPlaneReadWorkingBytes(dataSet, 2, qint64(sizeof(T)));
        needs.window = shownWindowBytes(qint64(height * width));
        // With a handover the decision waits until it is known whether the pixels have to be
        // copied. The receiving side makes its own admission in takeHandedOverImage().
        if (!handover) {
            const KError admitted = admitOpen(name, QStringLiteral("image"), needs);
            if (admitted != 0)
                return admitted;
        }
        emit sigProgress(0.8);
        QCoreApplication::processEvents();
        // Native memory type of the stored class, size and sign: byte order converted, bits kept.
        const H5::DataType memType = hdfNativeMemoryType(stored);

        // Keys with "/" are the image's metadata, the others its per-image values.
        QMap<QString, QVariant> metadata;
        // "Camera/XAxis/Name" moves to the metadata, while "TimeExposure" stays in info. erase()
        // returns the next iterator, so the loop must not advance again after it.
        for (auto it = info.begin(); it != info.end();) {
            if (it.key().contains('/')) {
                metadata.insert(it.key(), it.value());
                it = info.erase(it);
            } else {
                ++it;
            }
        }
        KHdfPlanesHeader header;
        if (handover) {
            header.pixelType = target.getDataType();
            header.planes = 1;
            header.height = qint64(height);
            header.width = qint64(width);
            header.info = metadata;
            // The list gets exactly one entry, matching planes = 1; the receiving side reads it
            // with first().
            header.planeInfo << info;
            // Pixels stored exactly as the program holds them are read by the program from the
            // file itself: only their place is handed over, not a copy of every byte.
            if (hdfRawDataPlace(file, dataSet, memType, quint64(height * width * sizeof(T)), header.raw)) {
                if (!writePlanesHeader(*handover, header)) {
                    KLOG_FAILURE(QString("Cannot import %1: the image cannot be handed over.").arg(name));
                    return -1;
                }
                // Success without pixels: target is still empty at this point, and just the header
                // has been written.
                return 0;
            }
            // Through the memory file the image is held twice: here once it is read, in the
            // program until its one block is read out.
            needs.copy = needs.pixels;
            needs.copyText = copyText();
            const QString refusal = handoverRefusal(QStringLiteral("image"), needs);
            if (!refusal.isEmpty()) {
                KLOG_FAILURE(QStringLiteral("Cannot import %1: %2").arg(name, refusal));
                // The guarded branch above looks for this code to take over the logged refusal as
                // the message of the run.
                return KErr::OutOfMemory;
            }
        }
        // Every element is overwritten by the read: no zero-fill first.
        QVector<T> pixels = uninitialisedPixels<T>(static_cast<int>(height * width));
        dataSet.read(pixels.data(), memType);
        if (handover) {
            // The header goes first and the pixels follow as a single block, the order in which
            // takeHandedOverImage() reads them.
            if (!writePlanesHeader(*handover, header)
                || !handover->writeBlock(pixels.constData(), qint64(pixels.size()) * qint64(sizeof(T)))) {
                KLOG_FAILURE(QString("Cannot import %1: the image cannot be handed over.").arg(name));
                return -1;
            }
        }
        // HDF5 gives rows first and QSize takes the width first: extents {1024, 2048} become
        // QSize(2048, 1024).
        target.setData(pixels, KcImageInfo(QSize(int(width), int(height)), info));
        target.setInfoMap(metadata);
    } catch (...) {
        // The reason is fetched before the error stack is cleared.
        const QString reason = hdfCaughtFailure();
        H5::Exception::clearErrorStack();
        KLOG_FAILURE(QString("Cannot import %1: %2.").arg(name, reason));
        return -1;
    }
    return 0;
}

QString KcProcImgFileHandler::copyText()
{
    return QStringLiteral("its copy on the way in");
}

void KcProcImgFileHandler::process()
{
    if (exportMode) {
        emit sigDescription("Exporting image: " + fileName);
        const KError result = saveImage(image, fileName);
        // An export has no cube to deliver, so the signal carries a null one; the result alone
        // tells how it went.
        emit sigProcessDone(result, KcCubeCPtr());
        return;
    }

    emit sigDescription("Opening data: " + fileName);
    KError result = KErr::UnsupportedPixelType;
    KcCubePtr cube;
    // Whatever the reader's result, the image becomes a one-plane cube.
    const auto importAs = [this, &result](auto picture) {
        // The picture is a fresh empty image of the wanted type, taken by value. The result is
        // stored through the reference, because the lambda's return value is the cube.
        result = readHdfImage(fileName, picture);
        return KcCubePtr(picture.toCube());
    };
    switch (pixelType) {
    case 0: cube = importAs(KcImageT<quint16>()); break;
    case 1: cube = importAs(KcImageT<qint32>()); break;
    case 2: cube = importAs(KcImageT<float>()); break;
    case 3: cube = importAs(KcImageT<double>()); break;
    // Any other type, such as the initial 4, leaves the cube null and the result at
    // UnsupportedPixelType.
    default: break;
    }
    // This depends on the cube and not on the result, so a receiver has to look at the result
    // before using the cube.
    if (cube) {
        cube->setFileState(KcCube::FileSaved);
        cube->setFilePath(fileName);
    }
    emit sigProcessDone(result, cube);
}

int checkImageFile(const QString& fileName)
{
    if (hdfReadGuardEnabled()) {
        int type = 4;
        // A failed check reports 4, whatever was written to type.
        return guardHdfRead(fileName, KHdfFileKind::ImageType, 4, {}, &type) == 0 ? type : 4;
    }
    QMutexLocker locker(&hdfMutex);
    return hdfPixelType(fileName, imageGroupName, imageDataName);
}

template <typename T>
int KcProcImgFileHandler::takeHandedOverImage(KHdfHandover& transfer, const QString& name, KcImageT<T>& target)
{
    KHdfPlanesHeader header;
    // One plane of T's own type is demanded, so a handover for another pixel type ends here,
    // before memory is asked for.
    if (!readPlanesHeader(transfer, header, target.getDataType(), 1, name))
        return -1;
    OpenNeeds needs;
    needs.pixels = header.height * header.width * qint64(sizeof(T));
    needs.working = recordBytes(1);
    needs.window = shownWindowBytes(header.height * header.width);
    // A negative offset means that the pixels came through the memory file. Otherwise the header
    // names their place in the HDF5 file and no second copy is counted.
    if (header.raw.offset < 0) {
        // The memory file's block goes back only once the whole image is read out of it: the
        // image is held twice meanwhile, the memory file's copy being the image's own already.
        needs.copy = needs.pixels;
        needs.copyText = copyText();
        needs.held.unmapped = transfer.heldBytes();
    }
    // Admission comes before the allocation, so a refused image costs no pixel memory.
    const KError admitted = admitOpen(name, QStringLiteral("image"), needs);
    if (admitted != 0)
        return admitted;
    QVector<T> pixels = uninitialisedPixels<T>(int(header.height * header.width));
    // target is filled after the whole block has arrived; a short or failed read leaves it as the
    // caller passed it.
    if (!transfer.readBlock(pixels.data(), qint64(pixels.size()) * qint64(sizeof(T))))
        return -1;
    target.setData(pixels, KcImageInfo(QSize(int(header.width), int(header.height)), header.planeInfo.first()));
    target.setInfoMap(header.info);
    return 0;
}

// The template bodies live in this source file, so the four pixel types are instantiated here for
// callers in other files. A new pixel type needs a line in both groups.
template int KcProcImgFileHandler::takeHandedOverImage<quint16>(KHdfHandover&, const QString&, KcImageT<quint16>&);
template int KcProcImgFileHandler::takeHandedOverImage<qint32>(KHdfHandover&, const QString&, KcImageT<qint32>&);
template int KcProcImgFileHandler::takeHandedOverImage<float>(KHdfHandover&, const QString&, KcImageT<float>&);
template int KcProcImgFileHandler::takeHandedOverImage<double>(KHdfHandover&, const QString&, KcImageT<double>&);
template int KcProcImgFileHandler::readHdfImage<quint16>(const QString&, KcImageT<quint16>&);
template int KcProcImgFileHandler::readHdfImage<qint32>(const QString&, KcImageT<qint32>&);
template int KcProcImgFileHandler::readHdfImage<float>(const QString&, KcImageT<float>&);
template int KcProcImgFileHandler::readHdfImage<double>(const QString&, KcImageT<double>&);
