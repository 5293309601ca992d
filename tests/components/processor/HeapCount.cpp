#include "HeapCount.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <initializer_list>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HEAPCOUNT_SANITIZER_HOOKS 1
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#elif defined(__GLIBC__)
#define HEAPCOUNT_OWN_ALLOCATION 1
#include <malloc.h>
extern "C" {
void* __libc_malloc(size_t);
void __libc_free(void*);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void* __libc_valloc(size_t);
void* __libc_pvalloc(size_t);
}
#endif

namespace {

std::atomic<qint64> held{0};
std::atomic<qint64> peak{0};
// What the calling thread asked for, frees not taken off: plain and zero-initialised, so that
// the first count on a thread allocates nothing of its own.
thread_local qint64 askedHere = 0;

// The padded plane sizes that count without their pad (AlignmentPadOf); 0 ends the list.
constexpr int kPaddedSizes = 8;
std::atomic<size_t> paddedRequests[kPaddedSizes];
std::atomic<size_t> padSaving[kPaddedSizes];

// Blocks from this size on have the size they counted as kept by address, so that a free
// takes off what the allocation added: what the C library hands out for them can be far larger
// than asked (an aligned block keeps the alignment's slack), and a pad is taken off.
constexpr size_t kRecordedFrom = size_t(64) << 10;

// Linear probing with deletion by backward shift; large blocks are few (planes, kept blocks,
// working buffers), far fewer than the entries.
constexpr size_t kEntries = size_t(1) << 17;
struct Entry
{
    uintptr_t key;
    size_t bytes;
};
Entry entries[kEntries];
std::atomic_flag entriesLock = ATOMIC_FLAG_INIT;

struct EntriesLocker
{
    EntriesLocker()
    {
        while (entriesLock.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~EntriesLocker() { entriesLock.clear(std::memory_order_release); }
};

size_t home(uintptr_t key)
{
    return size_t((key >> 4) * 0x9E3779B97F4A7C15ull >> (64 - 17));
}

// False when the table is full (the block then counts by what the library reports).
bool record(uintptr_t key, size_t bytes)
{
    EntriesLocker lock;
    size_t i = home(key);
    for (size_t n = 0; n < kEntries; ++n, i = (i + 1) & (kEntries - 1)) {
        if (entries[i].key == 0 || entries[i].key == key) {
            entries[i] = {key, bytes};
            return true;
        }
    }
    return false;
}

// The bytes recorded for key, taken out of the table; false when it holds none.
bool takeRecord(uintptr_t key, size_t* bytes)
{
    EntriesLocker lock;
    size_t i = home(key);
    for (size_t n = 0; n < kEntries; ++n, i = (i + 1) & (kEntries - 1)) {
        if (entries[i].key == 0)
            return false;
        if (entries[i].key != key)
            continue;
        *bytes = entries[i].bytes;
        // Backward shift: later entries of the same run move into the hole when their home
        // allows it.
        size_t hole = i;
        for (size_t j = (i + 1) & (kEntries - 1); entries[j].key != 0; j = (j + 1) & (kEntries - 1)) {
            const size_t h = home(entries[j].key);
            const bool between = hole <= j ? (h > hole && h <= j) : (h > hole || h <= j);
            if (!between) {
                entries[hole] = entries[j];
                hole = j;
            }
        }
        entries[hole] = {0, 0};
        return true;
    }
    return false;
}

void add(qint64 bytes)
{
    askedHere += bytes;
    const qint64 now = held.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    qint64 before = peak.load(std::memory_order_relaxed);
    while (now > before && !peak.compare_exchange_weak(before, now, std::memory_order_relaxed)) {
    }
}

size_t countedSize(size_t asked)
{
    for (int i = 0; i < kPaddedSizes; ++i) {
        const size_t padded = paddedRequests[i].load(std::memory_order_relaxed);
        if (padded == 0)
            break;
        if (padded == asked)
            return asked - padSaving[i].load(std::memory_order_relaxed);
    }
    return asked;
}

// A block of `asked` bytes came; libraryBytes is what the library reports for it.
void allocated(const volatile void* p, size_t asked, size_t libraryBytes)
{
    if (!p)
        return;
    if (asked >= kRecordedFrom) {
        const size_t counted = countedSize(asked);
        if (record(reinterpret_cast<uintptr_t>(p), counted)) {
            add(qint64(counted));
            return;
        }
    }
    add(qint64(libraryBytes));
}

void freed(const volatile void* p, size_t libraryBytes)
{
    if (!p)
        return;
    size_t bytes = libraryBytes;
    if (libraryBytes >= kRecordedFrom)
        takeRecord(reinterpret_cast<uintptr_t>(p), &bytes);
    held.fetch_sub(qint64(bytes), std::memory_order_relaxed);
}

#if defined(HEAPCOUNT_SANITIZER_HOOKS)
void mallocHook(const volatile void* p, size_t bytes)
{
    allocated(p, bytes, bytes);
}

void freeHook(const volatile void* p)
{
    freed(p, __sanitizer_get_allocated_size(p));
}

const bool hooksInstalled = __sanitizer_install_malloc_and_free_hooks(mallocHook, freeHook) != 0;
#endif

} // namespace

#if defined(HEAPCOUNT_OWN_ALLOCATION)
// The test program's own allocation functions: the C library calls them as well (it is made to
// let a program replace them), and they hand every request on to the library's own.
extern "C" {

void* malloc(size_t bytes)
{
    void* p = __libc_malloc(bytes);
    allocated(p, bytes, p ? malloc_usable_size(p) : 0);
    return p;
}

void free(void* p)
{
    if (!p)
        return;
    freed(p, malloc_usable_size(p));
    __libc_free(p);
}

void* calloc(size_t count, size_t size)
{
    void* p = __libc_calloc(count, size);
    allocated(p, count * size, p ? malloc_usable_size(p) : 0);
    return p;
}

void* realloc(void* old, size_t bytes)
{
    if (!old)
        return malloc(bytes);
    if (bytes == 0) {
        free(old);
        return nullptr;
    }
    const size_t before = malloc_usable_size(old);
    size_t recorded = before;
    const bool wasRecorded = before >= kRecordedFrom && takeRecord(reinterpret_cast<uintptr_t>(old), &recorded);
    void* p = __libc_realloc(old, bytes);
    if (!p) {
        // The old block stays as it was.
        if (wasRecorded)
            record(reinterpret_cast<uintptr_t>(old), recorded);
        return nullptr;
    }
    held.fetch_sub(qint64(recorded), std::memory_order_relaxed);
    allocated(p, bytes, malloc_usable_size(p));
    return p;
}

void* memalign(size_t alignment, size_t bytes)
{
    void* p = __libc_memalign(alignment, bytes);
    allocated(p, bytes, p ? malloc_usable_size(p) : 0);
    return p;
}

void* aligned_alloc(size_t alignment, size_t bytes)
{
    return memalign(alignment, bytes);
}

int posix_memalign(void** result, size_t alignment, size_t bytes)
{
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0 || alignment == 0)
        return EINVAL;
    void* p = memalign(alignment, bytes);
    if (!p)
        return ENOMEM;
    *result = p;
    return 0;
}

void* valloc(size_t bytes)
{
    void* p = __libc_valloc(bytes);
    allocated(p, bytes, p ? malloc_usable_size(p) : 0);
    return p;
}

void* pvalloc(size_t bytes)
{
    void* p = __libc_pvalloc(bytes);
    allocated(p, bytes, p ? malloc_usable_size(p) : 0);
    return p;
}

} // extern "C"
#endif

bool heapcount::counting()
{
#if defined(HEAPCOUNT_SANITIZER_HOOKS)
    return hooksInstalled;
#elif defined(HEAPCOUNT_OWN_ALLOCATION)
    return true;
#else
    return false;
#endif
}

qint64 heapcount::heldBytes()
{
    return held.load();
}

qint64 heapcount::askedOnThisThread()
{
    return askedHere;
}

void heapcount::restartPeak()
{
    peak.store(held.load());
}

qint64 heapcount::peakBytes()
{
    return peak.load();
}

heapcount::AlignmentPadOf::AlignmentPadOf(std::initializer_list<size_t> planeBytes)
{
    // As a pixel vector asks: its header (sizeof(QArrayData), 24 bytes on 64-bit systems), its
    // pixels and one huge page (KPixelBuffer::freshPixels).
    constexpr size_t kHeader = 3 * sizeof(void*);
    constexpr size_t kHugePage = size_t(2) << 20;
    int i = 0;
    for (const size_t bytes : planeBytes) {
        if (i == kPaddedSizes - 1 || bytes < kHugePage)
            continue;
        padSaving[i] = kHugePage;
        paddedRequests[i] = kHeader + bytes + kHugePage;
        ++i;
    }
    paddedRequests[i] = 0;
}

heapcount::AlignmentPadOf::~AlignmentPadOf()
{
    paddedRequests[0] = 0;
}
