/*
 * Passes data from the checking process to the program as length-prefixed blocks in an anonymous
 * memory file, with a second route that reads pixels straight from the checked file. The writer
 * appends blocks with writeBlock; the reader takes them in the same order, with m_offset marking
 * the next block. writePlanesHeader and readPlanesHeader carry the description that must come
 * before the pixels. When that description gives a raw offset of zero or more, openRawPlanes sets
 * m_rawFd, and from then on readBlocks, the pointer form of readBlock, holds and atEnd work on the
 * raw range instead of the memory file.
 */
#include "KHdfReadGuard.h"

#include "processor/KHdfUtils.h"
#include "processor/cube/KRowBlocks.h"
#include "util/KLog.h"
#include "util/KRegularFile.h"

#include <QDataStream>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

// The memory file through which the file check's child hands its data over, the raw planes the
// program then reads straight from the checked file, and the description of planes that leads
// them.

namespace {

// A handover block: its length, then its bytes.
constexpr qint64 blockHeaderBytes = qint64(sizeof(qint64));

} // namespace

KHdfHandover::~KHdfHandover()
{
    close();
}

// Drops whatever was open before, so a handover can be reused. MFD_CLOEXEC closes the descriptor
// on exec: a process started that way has it only if the flag is cleared or the descriptor is
// duplicated for it.
bool KHdfHandover::create()
{
    close();
    m_fd = memfd_create("corvane-probe-handover", MFD_CLOEXEC);
    m_offset = 0;
    if (m_fd < 0)
        KLOG_FAILURE(QStringLiteral("Cannot create the memory file of a file check: %1.").arg(QString::fromLocal8Bit(strerror(errno))));
    return m_fd >= 0;
}

void KHdfHandover::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_offset = 0;
    closeRaw();
}

// Resetting m_rawFd to -1 is what switches the read methods back to the memory file. m_rawName and
// m_raw keep their old values, which are read again only after openRawPlanes has replaced them.
void KHdfHandover::closeRaw()
{
    if (m_rawFd >= 0)
        ::close(m_rawFd);
    m_rawFd = -1;
    m_rawOffset = 0;
    m_rawEnd = 0;
}

namespace {

// The identity of an open file as the child hands it over.
KHdfRawPlanes rawIdentityOf(const struct stat& status)
{
    KHdfRawPlanes identity;
    identity.device = qint64(status.st_dev);
    identity.inode = qint64(status.st_ino);
    identity.size = qint64(status.st_size);
    // Seconds and nanoseconds are joined in one number, so two writes within the same second can
    // still be told apart: 5 s and 250 ns give 5000000250.
    identity.modifiedNs = qint64(status.st_mtim.tv_sec) * 1000000000 + qint64(status.st_mtim.tv_nsec);
    return identity;
}

bool sameRawIdentity(const KHdfRawPlanes& a, const KHdfRawPlanes& b)
{
    return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modifiedNs == b.modifiedNs;
}

} // namespace

// Fills in the four identity fields and leaves raw.offset alone, so a caller may set the offset
// before or after. On failure raw is untouched. Anything but a regular file is refused.
bool hdfRawIdentity(int fd, KHdfRawPlanes& raw)
{
    struct stat status = {};
    if (fd < 0 || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    const KHdfRawPlanes identity = rawIdentityOf(status);
    raw.device = identity.device;
    raw.inode = identity.inode;
    raw.size = identity.size;
    raw.modifiedNs = identity.modifiedNs;
    return true;
}

bool KHdfHandover::openRawPlanes(const QString& fileName, const KHdfRawPlanes& raw, qint64 bytes)
{
    closeRaw();
    // Opened as every outside file is (a name swapped for a FIFO cannot block the open); the
    // identity check below then tells any other file.
    KRegularFile file(fileName);
    if (file.errorString() == KRegularFile::notRegularText()) {
        KLOG_FAILURE(QStringLiteral("Cannot import %1: %2.").arg(fileName, file.errorString()));
        return false;
    }
    // From here the descriptor belongs to this function: each refusal below must close it, and
    // only success passes it to m_rawFd, which closeRaw closes.
    const int fd = file.release();
    KHdfRawPlanes found;
    if (fd < 0 || !hdfRawIdentity(fd, found) || !sameRawIdentity(found, raw)) {
        KLOG_FAILURE(QStringLiteral("Cannot import %1: the file changed after its check.").arg(fileName));
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    // The offset is compared with the size before the subtraction, so size minus offset cannot go
    // negative, and no sum is formed that could overflow. With a size of 1000 and an offset of
    // 400, up to 600 bytes are accepted.
    if (raw.offset < 0 || bytes < 0 || raw.offset > raw.size || bytes > raw.size - raw.offset) {
        KLOG_FAILURE(QStringLiteral("Cannot import %1: its pixels (%2 bytes at byte %3) lie past its end (%4 bytes).")
                         .arg(fileName)
                         .arg(bytes)
                         .arg(raw.offset)
                         .arg(raw.size));
        ::close(fd);
        return false;
    }
    // Only a hint to the system to read ahead; its result is ignored because the read works
    // without it.
    posix_fadvise(fd, off_t(raw.offset), off_t(bytes), POSIX_FADV_SEQUENTIAL);
    m_rawFd = fd;
    m_rawOffset = raw.offset;
    m_rawEnd = raw.offset + bytes;
    m_rawName = fileName;
    // Kept so that readRaw can compare the file with it once more after the last pixels.
    m_raw = raw;
    return true;
}

namespace {

// Reads bytes bytes of fd from offset on into to: 0, or the errno of the read that failed
// (-1: the file ended first).
int hdfReadAllAt(int fd, char* to, qint64 bytes, qint64 offset)
{
    // pread leaves the descriptor's file position alone, so several threads can call this on one
    // descriptor. A request may return fewer bytes than asked, hence the loop, and each one is
    // capped at 1 GiB.
    for (qint64 done = 0; done < bytes;) {
        const ssize_t got = pread(fd, to + done, size_t(qMin<qint64>(bytes - done, qint64(1) << 30)), off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got == 0)
            return -1;
        if (got < 0)
            return errno != 0 ? errno : EIO;
        done += got;
    }
    return 0;
}

} // namespace

// Fills count targets of bytesEach bytes from consecutive places in the raw range. m_rawOffset
// moves on only when every byte was read; after a failure the targets may be partly filled.
bool KHdfHandover::readRaw(char* const* targets, qint64 count, qint64 bytesEach)
{
    // Dividing the bytes left avoids a product that could overflow, and makes count * bytesEach
    // below fit. With 100 bytes left and 30 each, at most 3 targets pass.
    if (count < 0 || bytesEach < 0 || (bytesEach > 0 && count > (m_rawEnd - m_rawOffset) / bytesEach)) {
        KLOG_FAILURE(QStringLiteral("Cannot import %1: more pixels asked than the file holds.").arg(m_rawName));
        return false;
    }
    // Read over the cores in pieces of whole megabytes: one thread copies from the system's file
    // cache at a few GB/s, well below what the memory allows. The failure reported is the one
    // at the smallest offset, as a read from start to end would meet it.
    const qint64 bytes = count * bytesEach;
    std::mutex failures;
    qint64 failedAt = bytes;
    int failure = 0;
    KRowBlocks::forRowBlocks(
        KRowBlocks::sharedPool(), 1, bytes,
        [&](qint64 begin, qint64 end) {
            // A piece may start and end inside a target, so it is cut at target borders. With
            // bytesEach 1000, the piece from 1500 to 3200 reads 500 bytes into target 1 at 500,
            // then 1000 into target 2, then 200 into target 3.
            for (qint64 at = begin; at < end;) {
                const qint64 k = at / bytesEach;
                const qint64 inBlock = at - k * bytesEach;
                const qint64 n = qMin(end, (k + 1) * bytesEach) - at;
                const int error = hdfReadAllAt(m_rawFd, targets[k] + inBlock, n, m_rawOffset + at);
                if (error != 0) {
                    std::lock_guard<std::mutex> lock(failures);
                    // Pieces fail in no fixed order, so the lock guards both values and a later
                    // report wins only with a smaller offset. failedAt starts at the total, above
                    // any real offset.
                    if (at < failedAt) {
                        failedAt = at;
                        failure = error;
                    }
                    return;
                }
                at += n;
            }
        },
        qint64(1) << 20);
    if (failure != 0) {
        KLOG_FAILURE(QStringLiteral("Cannot import %1: %2.")
                         .arg(m_rawName, failure == -1 ? QStringLiteral("the file ends early")
                                                       : QString::fromLocal8Bit(strerror(failure))));
        return false;
    }
    m_rawOffset += bytes;
    // The last pixels read: the file must still be the one checked, unchanged.
    KHdfRawPlanes found;
    // Checked only when the range is used up, so a caller that stops earlier does not get this
    // comparison.
    if (m_rawOffset == m_rawEnd && (!hdfRawIdentity(m_rawFd, found) || !sameRawIdentity(found, m_raw))) {
        KLOG_FAILURE(QStringLiteral("Cannot import %1: the file changed while it was read.").arg(m_rawName));
        return false;
    }
    return true;
}

// Raw planes are read together across the threads; blocks of the memory file are taken one after
// another, each of which must be exactly bytesEach long.
bool KHdfHandover::readBlocks(const std::vector<char*>& targets, qint64 bytesEach)
{
    if (m_rawFd >= 0)
        return readRaw(targets.data(), qint64(targets.size()), bytesEach);
    for (char* target : targets)
        if (!readBlock(target, bytesEach))
            return false;
    return true;
}

// Failures are not logged here. A write that stops midway leaves a cut block, which
// nextBlockLength refuses if nothing is appended after it.
bool KHdfHandover::writeBlock(const void* data, qint64 bytes)
{
    if (m_fd < 0 || bytes < 0)
        return false;
    const auto writeAll = [this](const char* from, qint64 count) {
        while (count > 0) {
            const ssize_t written = ::write(m_fd, from, size_t(qMin<qint64>(count, qint64(1) << 30)));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            from += written;
            count -= written;
        }
        return true;
    };
    // The length goes out in the machine's own byte order, which suits a file that never leaves
    // the machine.
    return writeAll(reinterpret_cast<const char*>(&bytes), blockHeaderBytes)
           && writeAll(static_cast<const char*>(data), bytes);
}

// Looks at the next block without moving m_offset, so the QByteArray form of readBlock can ask for
// the length and the pointer form can ask again.
qint64 KHdfHandover::nextBlockLength()
{
    struct stat status = {};
    if (m_fd < 0 || fstat(m_fd, &status) != 0) {
        KLOG_FAILURE(QStringLiteral("The file check handed nothing over."));
        return -1;
    }
    qint64 length = -1;
    const qint64 size = qint64(status.st_size);
    // The length must fit in what is left after its own 8 bytes: at byte 80 of 100, at most 12.
    // Subtracting from the size keeps a huge length from overflowing a sum.
    if (size - m_offset < blockHeaderBytes
        || pread(m_fd, &length, size_t(blockHeaderBytes), off_t(m_offset)) != ssize_t(blockHeaderBytes) || length < 0
        || length > size - m_offset - blockHeaderBytes) {
        KLOG_FAILURE(QStringLiteral("The file check handed over a damaged block (at byte %1 of %2).").arg(m_offset).arg(size));
        return -1;
    }
    return length;
}

bool KHdfHandover::readBlock(void* data, qint64 bytes)
{
    if (m_rawFd >= 0) {
        char* target = static_cast<char*>(data);
        return readRaw(&target, 1, bytes);
    }
    const qint64 length = nextBlockLength();
    if (length < 0)
        return false;
    if (length != bytes) {
        KLOG_FAILURE(QStringLiteral("The file check handed over %1 bytes where %2 were expected.").arg(length).arg(bytes));
        return false;
    }
    char* to = static_cast<char*>(data);
    qint64 done = 0;
    const qint64 start = m_offset + blockHeaderBytes;
    while (done < length) {
        const ssize_t got = pread(m_fd, to + done, size_t(qMin<qint64>(length - done, qint64(1) << 30)), off_t(start + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            KLOG_FAILURE(QStringLiteral("The file check's handover cannot be read: %1.").arg(QString::fromLocal8Bit(strerror(errno))));
            return false;
        }
        done += got;
    }
    // The block's memory is given back at once: a large cube is not held twice.
    fallocate(m_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(m_offset), off_t(blockHeaderBytes + length));
    // Punching the hole kept the file's size, so offsets and the comparisons with st_size stay
    // valid for the blocks that follow.
    m_offset = start + length;
    return true;
}

// Call this before raw planes are opened, as the length comes from the memory file. The limit is
// checked before the array grows, and the int limit covers the cast for resize.
bool KHdfHandover::readBlock(QByteArray& bytes, qint64 maxBytes)
{
    const qint64 length = nextBlockLength();
    if (length < 0)
        return false;
    if (length > maxBytes || length > qint64(std::numeric_limits<int>::max())) {
        KLOG_FAILURE(QStringLiteral("The file check handed over a block of %1 bytes (at most %2).").arg(length).arg(maxBytes));
        return false;
    }
    bytes.resize(int(length));
    return readBlock(bytes.data(), length);
}

// Compares sizes only, without looking at the blocks' own lengths. In the memory file each block
// also costs its 8-byte header: 3000 bytes left hold three blocks of 992. Raw planes have no
// headers.
bool KHdfHandover::holds(qint64 count, qint64 bytesEach)
{
    if (count < 0 || bytesEach < 0)
        return false;
    if (m_rawFd >= 0)
        return bytesEach == 0 || count <= (m_rawEnd - m_rawOffset) / bytesEach;
    struct stat status = {};
    if (m_fd < 0 || fstat(m_fd, &status) != 0)
        return false;
    const qint64 left = qint64(status.st_size) - m_offset;
    return left >= 0 && count <= left / (blockHeaderBytes + bytesEach);
}

// Counts allocated memory, not file length, in the 512-byte units of st_blocks, so it falls as
// readBlock punches holes.
qint64 KHdfHandover::heldBytes() const
{
    struct stat status = {};
    if (m_fd < 0 || fstat(m_fd, &status) != 0 || status.st_blocks <= 0)
        return 0;
    return qint64(status.st_blocks) * 512;
}

// A missing memory file, or one whose status cannot be read, counts as ended.
bool KHdfHandover::atEnd()
{
    if (m_rawFd >= 0)
        return m_rawOffset >= m_rawEnd;
    struct stat status = {};
    return m_fd < 0 || fstat(m_fd, &status) != 0 || qint64(status.st_size) <= m_offset;
}

// The order and widths of these fields must match both the layout check and the reads in
// readPlanesHeader; change all three together.
bool writePlanesHeader(KHdfHandover& handover, const KHdfPlanesHeader& header)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << qint32(header.pixelType) << header.planes << header.height << header.width << header.info
        << header.planeInfo << header.raw.offset << header.raw.device << header.raw.inode << header.raw.size
        << header.raw.modifiedNs;
    return out.status() == QDataStream::Ok && handover.writeBlock(bytes);
}

bool readPlanesHeader(KHdfHandover& handover, KHdfPlanesHeader& header, int pixelType, qint64 maxPlanes,
                      const QString& fileName)
{
    QByteArray bytes;
    if (!handover.readBlock(bytes, hdfHandoverMetadataBytes))
        return false;
    // Pixel type, planes, height, width, the cube's map, one map per plane, the raw place.
    if (!KHdfStreamCheck(bytes).fixed(4).fixed(3 * 8).variantMap().mapList().fixed(5 * 8).complete()) {
        KLOG_FAILURE(QStringLiteral("The file check handed over a damaged description of planes."));
        return false;
    }
    // Decoded only once the layout check has accepted the whole block.
    QDataStream in(bytes);
    qint32 type = 4;
    in >> type >> header.planes >> header.height >> header.width >> header.info >> header.planeInfo
        >> header.raw.offset >> header.raw.device >> header.raw.inode >> header.raw.size >> header.raw.modifiedNs;
    header.pixelType = type;
    static const qint64 pixelBytes[] = {2, 4, 4, 8};
    // Height and width are tested for being positive before the cast to the unsigned hsize_t,
    // where a negative value would become huge. The type's range is tested here too, before it
    // indexes pixelBytes.
    if (in.status() != QDataStream::Ok || !in.atEnd() || type != pixelType || type < 0 || type > 3
        || header.planes < 1 || header.planes > maxPlanes || header.height < 1 || header.width < 1
        || !hdfPlaneSizeAcceptable(hsize_t(header.height), hsize_t(header.width))
        || header.planeInfo.size() != header.planes || (header.raw.offset >= 0 && fileName.isEmpty())) {
        KLOG_FAILURE(QStringLiteral("The file check handed over a damaged description of %1 x %2 x %3 pixels of type %4.")
                         .arg(header.planes)
                         .arg(header.height)
                         .arg(header.width)
                         .arg(type));
        return false;
    }
    // At most 2^22 planes of 2^28 pixels of 8 bytes: no overflow.
    const qint64 planeBytes = header.height * header.width * pixelBytes[type];
    // Opened only after the header block was read, since readBlock then turns to the raw range.
    // Ten planes of 512 x 512 pixels of type 1 are 1048576 bytes each, so the range is 10485760
    // bytes; in the memory file they would need 80 more for headers.
    if (header.raw.offset >= 0 && !handover.openRawPlanes(fileName, header.raw, header.planes * planeBytes))
        return false;
    // The planes are allocated before they are read: a description of planes the handover does
    // not hold would have the program allocate memory for nothing.
    if (!handover.holds(header.planes, planeBytes)) {
        KLOG_FAILURE(QStringLiteral("The file check handed over a description of %1 planes of %2 bytes, more than it "
                                    "handed over.")
                         .arg(header.planes)
                         .arg(planeBytes));
        return false;
    }
    return true;
}
