#include "KFitsCubeFile.h"

#include "KFitsGzipStream.h"
#include "KFitsImageInfoCsv.h"
#include "KFitsLibrary.h"
#include "KFitsTransfer.h"
#include "data/KMemoryBudget.h"
#include "data/KPixelBuffer.h"
#include "data/KcCube.h"
#include "processor/cube/KRowBlocks.h"
#include "util/KLog.h"
#include "util/KRegularFile.h"
#include "util/KSafeWrite.h"

#include <QFile>
#include <QFileInfo>
#include <QCryptographicHash>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <type_traits>
#include <new>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace KFitsTransfer;

namespace {

// Largest plane a cube can hold: its pixel vector counts its elements in an int.
template <typename T> constexpr qint64 maxPlanePixels()
{
    return (static_cast<qint64>(INT_MAX) - 64) / static_cast<qint64>(sizeof(T));
}

// A key of the current header as a number, or fallback when the header has none. False when
// the key cannot be read as a number.
bool fitsNumberKey(fitsfile* fptr, const char* name, double fallback, double& value)
{
    int status = 0;
    value = fallback;
    if (ffgky(fptr, TDOUBLE, name, &value, nullptr, &status) == 0)
        return true;
    ffcmsg(); // the library's message stack holds the miss; nothing to report
    value = fallback;
    return status == KEY_NO_EXIST;
}

// Byte offset of the primary array in the file when its pixels are stored exactly as the
// program's type after the byte order (that type's BITPIX, BSCALE 1, BZERO 32768 for unsigned
// 16-bit and 0 otherwise, not tile-compressed): they are then read as plain bytes and swapped
// in vector blocks, instead of through the library's buffer and its pixel-by-pixel conversion.
// -1 when the library must convert them.
template <typename T> qint64 fitsRawDataStart(fitsfile* fptr, int bitpix)
{
    constexpr int rawBitpix = std::is_floating_point<T>::value ? -8 * int(sizeof(T)) : 8 * int(sizeof(T));
    constexpr double rawZero = std::is_same<T, quint16>::value ? 32768.0 : 0.0;
    int status = 0;
    if (bitpix != rawBitpix || fits_is_compressed_image(fptr, &status) != 0 || status != 0)
        return -1;
    double scale = 0.0;
    double zero = 0.0;
    if (!fitsNumberKey(fptr, "BSCALE", 1.0, scale) || !fitsNumberKey(fptr, "BZERO", 0.0, zero) || scale != 1.0
        || zero != rawZero)
        return -1;
    LONGLONG headStart = 0;
    LONGLONG dataStart = 0;
    LONGLONG dataEnd = 0;
    if (ffghadll(fptr, &headStart, &dataStart, &dataEnd, &status) != 0 || headStart != 0 || dataStart <= 0)
        return -1;
    return qint64(dataStart);
}

// Reads planes of raw pixels from a FITS file with plain reads, each piece converted while it
// is still in cache. Only a file stored as it is read qualifies: one that the library would
// decompress (gzip and the like) does not begin with the primary header. Reads only use the
// file's descriptor at given offsets, so several threads may read through one reader at once.
template <typename T>
class FitsRawReader
{
    using Bits = typename FitsBits<T>::Bits;
    static constexpr qint64 chunkBytes = qint64(1) << 18;

public:
    FitsRawReader() = default;
    FitsRawReader(const FitsRawReader&) = delete;
    FitsRawReader& operator=(const FitsRawReader&) = delete;
    ~FitsRawReader()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // Reads through a descriptor of its own on the file already open as fd.
    bool open(int fd)
    {
        m_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        char start[9];
        if (m_fd >= 0 && readAt(0, start, sizeof(start)) == 0 && std::memcmp(start, "SIMPLE  =", sizeof(start)) == 0)
            return true;
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        return false;
    }

    // count pixels from the byte offset on into pixels: 0, or the library's code for what failed.
    int read(qint64 offset, T* pixels, qint64 count)
    {
        char* out = reinterpret_cast<char*>(pixels);
        const qint64 bytes = count * qint64(sizeof(T));
        for (qint64 done = 0; done < bytes;) {
            const qint64 piece = std::min(chunkBytes, bytes - done);
            const int status = readAt(offset + done, out + done, piece);
            if (status != 0)
                return status;
            FitsBits<T>::convert(out + done, reinterpret_cast<Bits*>(out + done), piece / qint64(sizeof(T)),
                                 &FitsBits<T>::held);
            done += piece;
        }
        return 0;
    }

private:
    int readAt(qint64 offset, char* data, qint64 bytes)
    {
        for (qint64 got = 0; got < bytes;) {
            const ssize_t n = ::pread(m_fd, data + got, size_t(bytes - got), off_t(offset + got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return READ_ERROR;
            if (n == 0)
                return END_OF_FILE;
            got += n;
        }
        return 0;
    }

    int m_fd = -1;
};

// The library's handle of one open file, closed on every way out unless closed before.
class FitsHandle
{
public:
    FitsHandle() = default;
    ~FitsHandle()
    {
        if (fptr) {
            int status = 0;
            ffclos(fptr, &status);
        }
    }
    FitsHandle(const FitsHandle&) = delete;
    FitsHandle& operator=(const FitsHandle&) = delete;

    fitsfile** address() { return &fptr; }
    fitsfile* get() const { return fptr; }
    // The library's status of closing (0 when nothing was open).
    int close()
    {
        int status = 0;
        if (fptr)
            ffclos(fptr, &status);
        fptr = nullptr;
        return status;
    }

private:
    fitsfile* fptr = nullptr;
};

// True when the companion beside a FITS file belongs to it: the header's checksum matches
// the companion's (files written before the checksum existed are taken as they are).
// Otherwise the mismatch is logged and the planes get no per-image values from it.
bool companionBelongs(const QString& fileName, fitsfile* fptr)
{
    const QByteArray expected = readFitsPairValue(fptr);
    if (expected.isEmpty())
        return true;
    const QString csvPath = fitsCompanionToRead(fileName);
    QFile csv(csvPath);
    if (!csv.exists()) {
        if (expected != fitsCompanionChecksum(QByteArray()))
            KLOG_FAILURE(QStringLiteral("Cannot import the per-image values of %1: its csv (%2) file is missing.")
                             .arg(fileName, csvPath));
        return false;
    }
    QString reason;
    if (!openRegularFile(csv, &reason)) {
        KLOG_FAILURE(QStringLiteral("Cannot import the per-image values of %1: its csv (%2) file cannot be read (%3).")
                         .arg(fileName, csvPath, reason));
        return false;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&csv) || fitsChecksumText(hash.result()) != expected) {
        KLOG_FAILURE(QStringLiteral("Cannot import the per-image values of %1: the csv (%2) file does not belong to it "
                                    "(left by an earlier or interrupted export, or changed since); the planes are "
                                    "read without them.")
                         .arg(fileName, csvPath));
        return false;
    }
    return true;
}

// Why a FITS file could not be opened for an import: a file that is not regular is named as
// such; any other failure (a missing or unreadable file) in the library's own words for a file
// it cannot open.
QString fitsOpenFailure(const QString& fileName, const KRegularFile& held)
{
    if (held.errorString() == KRegularFile::notRegularText())
        return QStringLiteral("Cannot import %1: %2.").arg(fileName, held.errorString());
    return QStringLiteral("Cannot import %1: fits_open_file error (code %2).").arg(fileName).arg(FILE_NOT_OPENED);
}

// Whether the image dimensions are within the cube's limits.
bool dimensionsValid(const long axes[3], qint64 planeLimit)
{
    if (axes[0] < 1 || axes[1] < 1 || axes[2] < 1 || axes[0] > INT_MAX || axes[1] > INT_MAX || axes[2] > INT_MAX)
        return false;
    return static_cast<qint64>(axes[0]) * axes[1] <= planeLimit;
}

// Checks the image dimensions against the cube's limits and the bytes the file holds: its size
// on the disk, or what it uncompresses to when it is compressed.
bool dimensionsFit(qint64 fileSize, int bitpix, const long axes[3], qint64 planeLimit)
{
    if (!dimensionsValid(axes, planeLimit))
        return false;
    // The stored pixels must lie in the file: a header cannot make us allocate planes
    // that are not there.
    const qint64 planePixels = static_cast<qint64>(axes[0]) * axes[1];
    const qint64 pixels = planePixels * axes[2];
    if (pixels / axes[2] != planePixels || pixels > fileSize)
        return false;
    return pixels * (std::abs(bitpix) / 8) <= fileSize;
}

// The size of the file open as fd on the disk; -1 when it cannot be told.
qint64 storedFileSize(int fd)
{
    struct stat status;
    return ::fstat(fd, &status) == 0 ? qint64(status.st_size) : -1;
}

void logDimensionsMisfit(const QString& fileName, const long axes[3])
{
    KLOG_FAILURE(QStringLiteral("Cannot import %1: the image dimensions %2 x %3 x %4 do not fit the file.")
                     .arg(fileName)
                     .arg(axes[0])
                     .arg(axes[1])
                     .arg(axes[2]));
}

void logAxisCount(const QString& fileName, int axisCount)
{
    KLOG_FAILURE(QStringLiteral("Cannot import %1: a cube should have 3 dimensions, only %2 found.")
                     .arg(fileName)
                     .arg(axisCount));
}

// A FITS file is made of blocks of this size.
constexpr qint64 kFitsBlockBytes = 2880;

std::mutex gzipStepWatchMutex;
std::function<void(bool, qint64)> gzipStepWatch;

void watchGzipStep(bool uncompressing, qint64 bytes)
{
    std::function<void(bool, qint64)> watch;
    {
        std::lock_guard<std::mutex> lock(gzipStepWatchMutex);
        watch = gzipStepWatch;
    }
    if (watch)
        watch(uncompressing, bytes);
}

// Uncompressed bytes counted between two checks of the memory, and between two polls of the
// abort flag, while a compressed file is counted.
constexpr qint64 kCountCheckBytes = qint64(32) << 20;
constexpr qint64 kCountPollBytes = qint64(4) << 20;

// A gzip-compressed file, open as fd, before it is uncompressed: the primary array's shape read
// from the stream's first cards, and the bytes the stream uncompresses to counted without keeping
// them (into uncompressed). The open is admitted (hooks.admit) from the first cards on with what
// the stream holds at least, then with what the count has reached as it goes beyond, so that a
// second work checked meanwhile counts it, and with the whole count at the end, against which the dimensions are checked as a plain file's are against its size. A part
// that does not fit is not the refusal: the count goes on to the end, so that the refusal names
// the whole need and room made for it is enough at the next try. 0, or the result that ends the
// import.
template <typename T>
KError checkCompressedFits(const QString& fileName, int fd, const KFitsTransferHooks& hooks,
                           KFitsGzipStream::Shape& shape, qint64& uncompressed)
{
    KFitsGzipStream stream(fd);
    if (!stream.readShape(shape)) {
        KLOG_FAILURE(QStringLiteral("Cannot import %1: %2.").arg(fileName, stream.error()));
        return -1;
    }
    if (shape.axisCount != 2 && shape.axisCount != 3) {
        logAxisCount(fileName, shape.axisCount);
        return -1;
    }
    if (!dimensionsValid(shape.axes, maxPlanePixels<T>())) {
        logDimensionsMisfit(fileName, shape.axes);
        return -1;
    }
    const int planeCount = int(shape.axes[2]);
    const qint64 planePixels = qint64(shape.axes[0]) * qint64(shape.axes[1]);
    const qint64 bytes = planePixels * planeCount * qint64(sizeof(T));
    // What the stream holds at least, from its header: the header's blocks and the primary
    // array's pixels as stored, in whole blocks (all that a file of one image holds). The open
    // holds that from the start, so that work checked while it counts on sees what it will take,
    // not only what it has counted, and it needs no second check unless the stream holds more.
    // A header of more than a few thousand cards is not looked through: its blocks are counted.
    if (!stream.readHeaderEnd(64) && !stream.error().isEmpty()) {
        KLOG_FAILURE(QStringLiteral("Cannot import %1: %2.").arg(fileName, stream.error()));
        return -1;
    }
    const qint64 storedPixels = planePixels * planeCount * qint64(std::abs(shape.bitpix) / 8);
    const auto wholeBlocks = [](qint64 n) { return (n + kFitsBlockBytes - 1) / kFitsBlockBytes * kFitsBlockBytes; };
    const qint64 leastStream = wholeBlocks(std::max<qint64>(stream.uncompressed(), 1)) + wholeBlocks(storedPixels);
    bool admitParts = bool(hooks.admit);
    for (qint64 nextCheck = 0;;) {
        if (admitParts && stream.uncompressed() >= nextCheck) {
            const KError admitted = hooks.admit(bytes, planeCount, planePixels,
                                                std::max(leastStream, stream.uncompressed()), true);
            if (admitted == KErr::OutOfMemory)
                admitParts = false; // counted to the end all the same, for the whole need
            else if (admitted != 0)
                return admitted;
            nextCheck = stream.uncompressed() + kCountCheckBytes;
        }
        watchGzipStep(false, stream.uncompressed());
        if (abortRequested(hooks))
            return KErr::Aborted;
        const KFitsGzipStream::Progress progress = stream.countUntil(stream.uncompressed() + kCountPollBytes);
        if (progress == KFitsGzipStream::Progress::Failed) {
            KLOG_FAILURE(QStringLiteral("Cannot import %1: %2.").arg(fileName, stream.error()));
            return -1;
        }
        if (progress == KFitsGzipStream::Progress::Ended)
            break;
    }
    if (!dimensionsFit(stream.uncompressed(), shape.bitpix, shape.axes, maxPlanePixels<T>())) {
        logDimensionsMisfit(fileName, shape.axes);
        return -1;
    }
    uncompressed = stream.uncompressed();
    return hooks.admit ? hooks.admit(bytes, planeCount, planePixels, stream.uncompressed(), false) : 0;
}

// Bytes uncompressed between two polls of the abort flag, each taken from the open's entry as it
// is made.
constexpr qint64 kUncompressStepBytes = qint64(4) << 20;

// The gzip-compressed file open as fd uncompressed whole into copy, of the `bytes` the count
// found: each step taken from the work the thread works for as it is written (the copy is in the
// open's figure), so that what the open holds and what it has still to take stay its figure
// while the copy is made. The copy goes back once the library has closed it, and the planes
// read from it are taken as they join the cube: nothing is taken twice. 0, or the result that
// ends the import.
KError uncompressFits(const QString& fileName, int fd, qint64 bytes, const KFitsTransferHooks& hooks,
                      std::unique_ptr<unsigned char, void (*)(void*)>& copy)
{
    if (bytes <= 0 || quint64(bytes) > quint64(std::numeric_limits<size_t>::max())) {
        KLOG_FAILURE(QStringLiteral("Cannot import %1: its uncompressed size cannot be held.").arg(fileName));
        return -1;
    }
    copy.reset(static_cast<unsigned char*>(std::malloc(size_t(bytes))));
    if (!copy)
        throw std::bad_alloc();
    KFitsGzipStream stream(fd);
    const KMemoryBudget::WorkRef work = KMemoryBudget::currentWork();
    for (qint64 made = 0; made < bytes;) {
        if (abortRequested(hooks))
            return KErr::Aborted;
        const qint64 step = std::min(kUncompressStepBytes, bytes - made);
        const qint64 got = stream.read(copy.get() + made, step);
        if (got < 0) {
            KLOG_FAILURE(QStringLiteral("Cannot import %1: %2.").arg(fileName, stream.error()));
            return -1;
        }
        work.workingMade(got);
        made += got;
        watchGzipStep(true, made);
        if (got < step) {
            KLOG_FAILURE(QStringLiteral("Cannot import %1: it changed while it was read.").arg(fileName));
            return -1;
        }
    }
    // The file must end where the count ended.
    if (stream.countUntil(bytes + 1) != KFitsGzipStream::Progress::Ended || stream.uncompressed() != bytes) {
        KLOG_FAILURE(QStringLiteral("Cannot import %1: it changed while it was read.").arg(fileName));
        return -1;
    }
    return 0;
}

// Refuses a file compressed in a form that the library detects but cannot uncompress as the
// FITS reader opens files: true (after a logged failure) for such a file.
bool refuseOtherCompression(const QString& fileName, KFitsGzipStream::Storage storage)
{
    if (storage != KFitsGzipStream::Storage::OtherCompression)
        return false;
    KLOG_FAILURE(QStringLiteral("Cannot import %1: it is compressed in a form other than gzip, which the FITS reader "
                                "cannot uncompress.")
                     .arg(fileName));
    return true;
}

// Bytes of raw planes read together, over the cores.
constexpr qint64 kFitsReadBatchBytes = qint64(32) << 20;

// Planes first .. first + count - 1 of the primary array read raw into planes (fresh vectors),
// the work shared over the cube processors' threads in blocks of whole pieces of planes; each
// plane's status is 0 or the code of a failed read in it. Each piece is taken from the work the
// calling thread works for as its pages come into memory, before it is read into: the batch is
// made ahead of the cube its planes join one by one, and each plane then lowers it only by its
// record.
template <typename T>
void readRawPlanes(FitsRawReader<T>& raw, qint64 rawStart, int first, int count, qint64 planePixels,
                   std::vector<QVector<T>>& planes, std::vector<int>& status)
{
    planes.assign(size_t(count), QVector<T>());
    status.assign(size_t(count), 0);
    std::vector<T*> targets(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) {
        planes[size_t(k)] = uninitialisedPixels<T>(int(planePixels));
        targets[size_t(k)] = planes[size_t(k)].data(); // made writable here, not in the threads
    }
    std::mutex failures;
    const KMemoryBudget::WorkRef work = KMemoryBudget::currentWork();
    KRowBlocks::forRowBlocks(
        KRowBlocks::sharedPool(), 1, qint64(count) * planePixels,
        [&](qint64 begin, qint64 end) {
            for (qint64 at = begin; at < end;) {
                const qint64 k = at / planePixels;
                const qint64 inPlane = at - k * planePixels;
                const qint64 n = std::min(end, (k + 1) * planePixels) - at;
                work.freshPixelsMade(targets[size_t(k)] + inPlane, n * qint64(sizeof(T)));
                const int failed = raw.read(rawStart + ((first + k) * planePixels + inPlane) * qint64(sizeof(T)),
                                            targets[size_t(k)] + inPlane, n);
                if (failed != 0) {
                    std::lock_guard<std::mutex> lock(failures);
                    if (status[size_t(k)] == 0)
                        status[size_t(k)] = failed;
                }
                at += n;
            }
        },
        qint64(1) << 18);
}

template <typename T>
KError readFitsCube(const QString& fileName, KcCubeT<T>& cube, const KFitsTransferHooks& hooks)
{
    // Declared before the library's handle, so that it is closed after it: the library opens
    // the file through its held name, which no other file can take while it is open.
    KRegularFile held(fileName);
    if (!held.isOpen()) {
        KLOG_FAILURE(fitsOpenFailure(fileName, held));
        return -1;
    }
    // A compressed file is uncompressed whole into the library's memory as it opens it: what it
    // holds is read and admitted first.
    const KFitsGzipStream::Storage storage = KFitsGzipStream::storageOf(held.descriptor());
    if (refuseOtherCompression(fileName, storage))
        return -1;
    const bool compressed = storage == KFitsGzipStream::Storage::Gzip;
    KFitsGzipStream::Shape checked;
    // The uncompressed copy, declared before the library's handle so that it outlives it: the
    // library reads it in place and leaves it to its owner.
    std::unique_ptr<unsigned char, void (*)(void*)> copy(nullptr, std::free);
    void* copyAddress = nullptr;
    size_t copySize = 0;
    if (compressed) {
        qint64 uncompressed = 0;
        KError result = checkCompressedFits<T>(fileName, held.descriptor(), hooks, checked, uncompressed);
        if (result == 0)
            result = uncompressFits(fileName, held.descriptor(), uncompressed, hooks, copy);
        if (result != 0)
            return result;
        copyAddress = copy.get();
        copySize = size_t(uncompressed);
    }
    FitsHandle file;
    int status = 0;
    // The name goes to the library as a label only: a memory file's name is not interpreted.
    const int opened = compressed ? ffomem(file.address(), held.heldName().constData(), READONLY, &copyAddress,
                                           &copySize, 0, nullptr, &status)
                                  : openFitsFile(file.address(), held.heldName(), READONLY, &status);
    if (opened != 0) {
        KLOG_FAILURE(QStringLiteral("Cannot import %1: fits_open_file error (code %2).").arg(fileName).arg(status));
        return -1;
    }

    cube.setInfoString(QStringLiteral("Cube/Name"), fitsCubeName(fileName));
    // The header's own name, if any, overrides the file's.
    QMap<QString, QVariant> meta = cube.getInfoMap();
    readFitsMetaInfo(file.get(), meta);
    cube.setInfoMap(meta);

    int bitpix = 0;
    int axisCount = 0;
    long axes[3] = {0, 0, 0};
    if (ffgipr(file.get(), 3, &bitpix, &axisCount, axes, &status) != 0) {
        KLOG_FAILURE(
            QStringLiteral("Cannot import %1: fits_get_img_param error (code %2).").arg(fileName).arg(status));
        return -1;
    }
    if (axisCount == 2) {
        axes[2] = 1;
    } else if (axisCount != 3) {
        logAxisCount(fileName, axisCount);
        return -1;
    }
    if (compressed) {
        // Admitted before the opening, by the shape the stream's cards gave: the library must
        // read the same.
        if (bitpix != checked.bitpix || axisCount != checked.axisCount
            || !std::equal(axes, axes + 3, checked.axes)) {
            KLOG_FAILURE(QStringLiteral("Cannot import %1: its header reads differently once the library has "
                                        "uncompressed it.")
                             .arg(fileName));
            return -1;
        }
    } else if (!dimensionsFit(storedFileSize(held.descriptor()), bitpix, axes, maxPlanePixels<T>())) {
        logDimensionsMisfit(fileName, axes);
        return -1;
    }
    const int width = static_cast<int>(axes[0]);
    const int height = static_cast<int>(axes[1]);
    const int planeCount = static_cast<int>(axes[2]);
    const int planePixels = width * height;
    if (hooks.admit && !compressed) {
        const KError admitted = hooks.admit(qint64(planeCount) * qint64(planePixels) * qint64(sizeof(T)), planeCount,
                                            qint64(planePixels), 0, false);
        if (admitted != 0)
            return admitted;
    }

    QStringList keys;
    QList<QVariantList> values;
    if (companionBelongs(fileName, file.get()))
        readFitsImageInfoCsv(fileName, planeCount, keys, values);

    bool hasExposure = false;
    double exposure = meta.value(QStringLiteral("Cube/ExposureTime")).toDouble(&hasExposure);
    hasExposure = hasExposure && exposure > 0.0 && !keys.contains(QStringLiteral("TimeExposure"));

    int dataType = FitsPixel<T>::dataType;
    const T zero = T();
    const short shortZero = 0;
    const qint64 rawStart = fitsRawDataStart<T>(file.get(), bitpix);
    FitsRawReader<T> raw;
    const bool rawPlanes = rawStart >= 0 && raw.open(held.descriptor());
    // Raw planes are read a batch at a time, the reading shared over the cores: one thread
    // copies from the system's file cache at a few GB/s, well below what the memory allows.
    // They are still checked, appended and reported one by one, in order.
    const int batchPlanes = int(std::max<qint64>(1, kFitsReadBatchBytes / (qint64(planePixels) * qint64(sizeof(T)))));
    std::vector<QVector<T>> batch;
    std::vector<int> batchStatus;
    for (int i = 0; i < planeCount; ++i) {
        // The library writes every element of a plane it reads without error; a plane read
        // with an error is dropped, so no zero-fill first.
        QVector<T> pixels;
        if (rawPlanes) {
            if (i % batchPlanes == 0) {
                const int count = std::min(batchPlanes, planeCount - i);
                readRawPlanes(raw, rawStart, i, count, planePixels, batch, batchStatus);
            }
            pixels = std::move(batch[size_t(i % batchPlanes)]);
            status = batchStatus[size_t(i % batchPlanes)];
        } else {
            pixels = uninitialisedPixels<T>(planePixels);
        }
        long firstPixel[3] = {1, 1, i + 1};
        int anyNull = 0;
        if (!rawPlanes)
            ffgpxv(file.get(), dataType, firstPixel, planePixels,
                   const_cast<void*>(dataType == TSHORT ? static_cast<const void*>(&shortZero)
                                                        : static_cast<const void*>(&zero)),
                   pixels.data(), &anyNull, &status);
        if (status == NUM_OVERFLOW && dataType == TUSHORT) {
            // Values outside the unsigned range (a signed 16-bit file) keep their 16-bit
            // pattern, here and in every later plane.
            status = 0;
            dataType = TSHORT;
            ffgpxv(file.get(), dataType, firstPixel, planePixels, const_cast<short*>(&shortZero), pixels.data(),
                   &anyNull, &status);
        }
        if (status != 0) {
            KLOG_FAILURE(QStringLiteral("Cannot import %1: error reading pixels (code %2).").arg(fileName).arg(status));
            return -1;
        }
        KcImageT<T> image(pixels, KcImageInfo(QSize(width, height), QMap<QString, QVariant>()));
        for (int k = 0; k < keys.size() && k < values.size(); ++k) {
            if (i < values.at(k).size())
                image.setImageInfoValue(keys.at(k), values.at(k).at(i));
        }
        if (hasExposure)
            image.setImageInfoDouble(QStringLiteral("TimeExposure"), exposure);
        cube.appendImage(image);
        if (abortRequested(hooks))
            return KErr::Aborted;
        reportProgress(hooks, static_cast<double>(i) / planeCount);
    }

    status = file.close();
    if (status != 0) {
        KLOG_FAILURE(QStringLiteral("Cannot import %1: error closing the file (code %2).").arg(fileName).arg(status));
        return -1;
    }
    return 0;
}

} // namespace

template <typename T>
KError importFitsCube(const QString& fileName, KcCubeT<T>* cube, const KFitsTransferHooks& hooks)
{
    reportProgress(hooks, 0.0);
    if (!cube)
        return -1;
    try {
        return readFitsCube(fileName, *cube, hooks);
    } catch (const std::bad_alloc&) {
        // Memory that ran out is the run's to tell (the processor's guard names it), not an
        // unknown failure of the file.
        throw;
    } catch (...) {
        KLOG_FAILURE(QStringLiteral("Cannot import %1: unknown exception.").arg(fileName));
        return -1;
    }
}

int getFitsPixelType(const QString& fileName)
{
    try {
        KRegularFile held(fileName); // outlives the library's handle, as in readFitsCube
        if (!held.isOpen()) {
            KLOG_FAILURE(fitsOpenFailure(fileName, held));
            return 4;
        }
        // The library would uncompress a compressed file whole to tell its pixel type: the
        // stream's first cards tell it here, and the import checks the rest.
        const KFitsGzipStream::Storage storage = KFitsGzipStream::storageOf(held.descriptor());
        if (refuseOtherCompression(fileName, storage))
            return 4;
        int bitpix = 0;
        if (storage == KFitsGzipStream::Storage::Gzip) {
            KFitsGzipStream stream(held.descriptor());
            KFitsGzipStream::Shape shape;
            if (!stream.readShape(shape)) {
                KLOG_FAILURE(QStringLiteral("Cannot import %1: %2.").arg(fileName, stream.error()));
                return 4;
            }
            bitpix = shape.bitpix;
        } else {
            FitsHandle file;
            int status = 0;
            if (openFitsFile(file.address(), held.heldName(), READONLY, &status) != 0) {
                KLOG_FAILURE(
                    QStringLiteral("Cannot import %1: fits_open_file error (code %2).").arg(fileName).arg(status));
                return 4;
            }
            int axisCount = 0;
            long axes[3] = {0, 0, 0};
            if (ffgipr(file.get(), 3, &bitpix, &axisCount, axes, &status) != 0) {
                KLOG_FAILURE(
                    QStringLiteral("Cannot import %1: fits_get_img_param error (code %2).").arg(fileName).arg(status));
                return 4;
            }
            file.close();
        }
        switch (bitpix) {
        case SHORT_IMG:
            return 0;
        case LONG_IMG:
            return 1;
        case FLOAT_IMG:
            return 2;
        case DOUBLE_IMG:
            return 3;
        default:
            return 4;
        }
    } catch (...) {
        KLOG_FAILURE(QStringLiteral("Cannot import %1: unknown exception.").arg(fileName));
        return 4;
    }
}

template KError importFitsCube<quint16>(const QString&, KcCubeT<quint16>*, const KFitsTransferHooks&);
template KError importFitsCube<qint32>(const QString&, KcCubeT<qint32>*, const KFitsTransferHooks&);
template KError importFitsCube<float>(const QString&, KcCubeT<float>*, const KFitsTransferHooks&);
template KError importFitsCube<double>(const QString&, KcCubeT<double>*, const KFitsTransferHooks&);

void setFitsGzipStepWatch(std::function<void(bool uncompressing, qint64 bytes)> watch)
{
    std::lock_guard<std::mutex> lock(gzipStepWatchMutex);
    gzipStepWatch = std::move(watch);
}
