#ifndef KHDFMEMORYIMAGE_H
#define KHDFMEMORYIMAGE_H

#include <H5Cpp.h>

#include "util/KError.h"

#include <QtGlobal>

#include <cstddef>
#include <functional>

class KTempFileTarget;

// An HDF5 file built in memory and written out by our own safe writer. HDF5 1.10 crashes
// the process at exit once a write to a file has failed (a full disk), so the library
// never writes to a disk file: the file is built with the core driver without a backing
// file, its memory is kept when the library closes it (no copy is made), and writeTo puts
// its bytes into the temporary file, where a failure is ours to report.
// Peak memory: the file's size beside the data it holds.
class KHdfMemoryImage
{
public:
    KHdfMemoryImage() = default;
    ~KHdfMemoryImage();
    KHdfMemoryImage(const KHdfMemoryImage&) = delete;
    KHdfMemoryImage& operator=(const KHdfMemoryImage&) = delete;

    // The access list to create the file with (H5F_ACC_TRUNC; the name is not touched
    // on disk). Call with hdfMutex held; only one file per image.
    H5::FileAccPropList accessList();
    // After the file is closed: writes its bytes into target (not committed).
    // False after a logged failure.
    bool writeTo(KTempFileTarget& target);
    // The same for a file whose one large dataset was placed (early allocation, never
    // filled) at dataOffset with dataSize bytes that the library never wrote: writeData
    // writes exactly those bytes into target in their place. 0, the non-zero result of
    // writeData, or -1 after a logged failure.
    KError writeTo(KTempFileTarget& target, haddr_t dataOffset, quint64 dataSize,
                   const std::function<KError()>& writeData);

private:
    static void* resize(void* buffer, size_t size, H5FD_file_image_op_t, void* self);
    static herr_t release(void* buffer, H5FD_file_image_op_t op, void* self);
    void unmap();
    // The file's end by its superblock, 0 (logged) when unreadable.
    quint64 endOfFile(const KTempFileTarget& target) const;
    // Writes [from, to) of the image (zeros past the memory the library used).
    bool writeRange(KTempFileTarget& target, quint64 from, quint64 to) const;

    void* m_buffer = nullptr;
    size_t m_capacity = 0;
    bool m_closed = false;
};

#endif // KHDFMEMORYIMAGE_H
