// The HDF5 file built in memory (see the header): its pages, the callbacks the library's
// core driver calls, and the writing of its bytes into the temporary file.
#include "KHdfMemoryImage.h"

#include "util/KLog.h"
#include "util/KSafeWrite.h"

#include <hdf5.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Growth step of a file built in memory.
constexpr size_t memoryImageIncrement = size_t(1) << 20;

void* keepUserData(void* userData)
{
    return userData;
}

herr_t dropUserData(void*)
{
    return 0;
}

void* copyBytes(void* destination, const void* source, size_t size, H5FD_file_image_op_t, void*)
{
    return std::memcpy(destination, source, size);
}

void* allocate(size_t size, H5FD_file_image_op_t, void*)
{
    return std::malloc(size);
}

// The end of the file as its superblock records it (what a file written to disk would be
// cut to): 0 when the superblock cannot be read.
quint64 superblockEndOfFile(const unsigned char* bytes, size_t size)
{
    static const unsigned char signature[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};
    if (size < 16 || std::memcmp(bytes, signature, 8) != 0)
        return 0;
    const int version = bytes[8];
    size_t offsetSize = 0;
    size_t position = 0;
    if (version == 0 || version == 1) {
        offsetSize = bytes[13];
        // versions, sizes, tree ranks, flags (and for version 1 the indexed storage rank),
        // then the base address and the free-space address precede the end address.
        position = (version == 0 ? 24 : 28) + 2 * offsetSize;
    } else if (version == 2 || version == 3) {
        offsetSize = bytes[9];
        position = 12 + 2 * offsetSize;
    } else {
        return 0;
    }
    if (offsetSize == 0 || offsetSize > 8 || position + offsetSize > size)
        return 0;
    quint64 end = 0;
    for (size_t i = 0; i < offsetSize; ++i)
        end |= quint64(bytes[position + i]) << (8 * i);
    return end;
}

} // namespace

KHdfMemoryImage::~KHdfMemoryImage()
{
    unmap();
}

void* KHdfMemoryImage::resize(void* buffer, size_t size, H5FD_file_image_op_t, void* self)
{
    // The file's memory is mapped pages that grow by remapping: never copied, however
    // large the file (a heap block may be copied at every growth).
    auto* image = static_cast<KHdfMemoryImage*>(self);
    if (buffer != image->m_buffer)
        return std::realloc(buffer, size);
    if (buffer && size <= image->m_capacity)
        return buffer;
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    const size_t capacity = (size + page - 1) / page * page;
    void* grown = buffer ? ::mremap(buffer, image->m_capacity, capacity, MREMAP_MAYMOVE)
                         : ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (grown == MAP_FAILED)
        return nullptr;
    // Large pages: first touching hundreds of megabytes of small pages costs more than
    // writing them.
    ::madvise(grown, capacity, MADV_HUGEPAGE);
    image->m_buffer = grown;
    image->m_capacity = capacity;
    return grown;
}

herr_t KHdfMemoryImage::release(void* buffer, H5FD_file_image_op_t op, void* self)
{
    auto* image = static_cast<KHdfMemoryImage*>(self);
    // The file's memory outlives its closing: writeTo still needs it.
    if (op == H5FD_FILE_IMAGE_OP_FILE_CLOSE && buffer == image->m_buffer) {
        image->m_closed = true;
        return 0;
    }
    if (buffer && buffer == image->m_buffer) {
        image->unmap();
        return 0;
    }
    std::free(buffer);
    return 0;
}

void KHdfMemoryImage::unmap()
{
    if (m_buffer)
        ::munmap(m_buffer, m_capacity);
    m_buffer = nullptr;
    m_capacity = 0;
}

H5::FileAccPropList KHdfMemoryImage::accessList()
{
    H5::FileAccPropList list;
    if (H5Pset_fapl_core(list.getId(), memoryImageIncrement, 0) < 0)
        throw H5::PropListIException("KHdfMemoryImage", "core driver refused");
    H5FD_file_image_callbacks_t callbacks;
    callbacks.image_malloc = allocate;
    callbacks.image_memcpy = copyBytes;
    callbacks.image_realloc = resize;
    callbacks.image_free = release;
    callbacks.udata_copy = keepUserData;
    callbacks.udata_free = dropUserData;
    callbacks.udata = this;
    if (H5Pset_file_image_callbacks(list.getId(), &callbacks) < 0)
        throw H5::PropListIException("KHdfMemoryImage", "file image callbacks refused");
    return list;
}

quint64 KHdfMemoryImage::endOfFile(const KTempFileTarget& target) const
{
    const quint64 end = m_closed && m_buffer
                            ? superblockEndOfFile(static_cast<const unsigned char*>(m_buffer), m_capacity)
                            : 0;
    if (end == 0)
        KLOG_FAILURE(QStringLiteral("Cannot save %1: the file built in memory is not complete.")
                         .arg(target.targetPath()));
    return end;
}

bool KHdfMemoryImage::writeRange(KTempFileTarget& target, quint64 from, quint64 to) const
{
    static const std::vector<char> zeros(size_t(1) << 20, '\0');
    const char* bytes = static_cast<const char*>(m_buffer);
    while (from < to) {
        const bool inMemory = from < m_capacity;
        const quint64 n = inMemory ? std::min<quint64>(to, m_capacity) - from : std::min<quint64>(to - from, zeros.size());
        if (!target.write(inMemory ? bytes + from : zeros.data(), qint64(n)))
            return false;
        from += n;
    }
    return true;
}

bool KHdfMemoryImage::writeTo(KTempFileTarget& target)
{
    const quint64 end = endOfFile(target);
    const bool written = end != 0 && writeRange(target, 0, end);
    unmap();
    return written;
}

KError KHdfMemoryImage::writeTo(KTempFileTarget& target, haddr_t dataOffset, quint64 dataSize,
                                const std::function<KError()>& writeData)
{
    const quint64 end = endOfFile(target);
    if (end == 0)
        return -1;
    if (dataOffset == HADDR_UNDEF || dataOffset > end || dataSize > end - dataOffset) {
        KLOG_FAILURE(QStringLiteral("Cannot save %1: the data has no place in the file.").arg(target.targetPath()));
        return -1;
    }
    if (!writeRange(target, 0, dataOffset))
        return -1;
    const KError result = writeData();
    if (result != 0)
        return result;
    const bool written = writeRange(target, dataOffset + dataSize, end);
    unmap();
    return written ? 0 : -1;
}
