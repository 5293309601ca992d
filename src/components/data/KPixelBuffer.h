#ifndef KPIXELBUFFER_H
#define KPIXELBUFFER_H

#include "util/KThreadOwned.h"

#include <QVector>

#include <cstddef>
#include <cstdint>
#include <atomic>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <functional>
#include <new>
#include <memory>
#include <type_traits>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace KPixelBuffer {

constexpr size_t kHugePage = size_t(2) << 20;

// Whether a request for a block of pixels of `bytes` is to fail as one beyond the memory fails
// (see RefusedAllocations); false but while tests make memory run out.
bool allocationRefused(size_t bytes);

// While one lives, every request for pixel memory (keptPixels, freshPixels, allocateBlock) of
// `bytes` for which refuse(bytes) is true fails as a request the memory cannot meet fails: no
// kept block, std::bad_alloc from a fresh vector (as Qt reports a failed allocation), a null
// block. refuse is called from any thread that asks for pixel memory. Tests make the memory
// run out at a chosen point with it, whatever the machine. One at a time.
class RefusedAllocations
{
public:
    explicit RefusedAllocations(std::function<bool(size_t bytes)> refuse);
    ~RefusedAllocations();
    RefusedAllocations(const RefusedAllocations&) = delete;
    RefusedAllocations& operator=(const RefusedAllocations&) = delete;
};

// Whether blocks of a huge page or more start on a huge-page boundary: true unless the process
// has an address-space limit (RLIMIT_AS). The boundary is reached by asking for a huge page more
// than the block (a vector) or by an aligned request, whose slack the C library maps as well
// (a block of its own, or the part of a heap below the block): address space never written, so
// no memory, but under a limit a plane of 2 MiB would take up to twice its size of it and the
// work counted beforehand would run out halfway. Under a limit blocks are asked for as they are.
// Read at each large request (a getrlimit call, far below the cost of the block's first page
// faults), so that a limit set meanwhile (by the process itself, as the file check's child
// does, or from outside) holds at once. While an AddressLimitPlay lives, its answer instead.
bool alignsToHugePages();

// Makes alignsToHugePages() answer as in a process with (limited true) or without an
// address-space limit while it lives, so that tests play either whatever their own limit; the
// answer before comes back afterwards.
class AddressLimitPlay
{
public:
    explicit AddressLimitPlay(bool limited);
    ~AddressLimitPlay();
    AddressLimitPlay(const AddressLimitPlay&) = delete;
    AddressLimitPlay& operator=(const AddressLimitPlay&) = delete;

private:
    int m_before;
};

// Asks the kernel to back the whole 2 MiB pages inside [data, data + bytes) with huge pages:
// a fresh plane then costs a few page faults instead of one per 4 KiB page, which on some
// systems (virtual machines above all) costs more than the arithmetic. Only advice: nothing
// changes when the kernel ignores it.
inline void adviseHugePages(void* data, size_t bytes)
{
#ifdef MADV_HUGEPAGE
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~uintptr_t(kHugePage - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    Q_UNUSED(data);
    Q_UNUSED(bytes);
#endif
}

// Blocks below this size come from the C library's heap, where freed memory is found again
// by the next allocations; larger ones are mapped afresh (and given huge pages).
constexpr size_t kPlaneHeapLimit = size_t(32) << 20;
// Freed memory the heap keeps for the next planes before it gives its top back to the system.
constexpr size_t kKeptFreeMemory = size_t(256) << 20;

// Makes freed plane memory serve the next planes (see the .cpp): a cube of small planes made
// after another was freed then takes no fresh pages, hence no page faults. Set once per
// process, on the first call; true when the C library took the settings.
bool keepPlaneMemory();

// Pixel blocks of freed images, kept for the next images' pixels (see the .cpp), up to
// keptBlockLimit() bytes in all: a sixteenth of the machine's memory within [kKeptBlocksMin,
// kKeptBlocksMax]. Blocks of huge-page planes on: smaller planes are served as well by the
// heap of the thread that makes them (measured), which also tends to hand a thread the block
// it wrote last. (Kept at 4 MiB on, the 2 MiB planes ran up to three times slower next to
// kept blocks of larger planes: their threads' heaps no longer had those to reuse.)
constexpr size_t kKeptBlockFrom = kHugePage;
constexpr size_t kKeptBlocksMin = size_t(256) << 20;
constexpr size_t kKeptBlocksMax = size_t(1) << 30;
size_t keptBlockLimit(size_t physicalMemory);

// Hands block (from malloc, usable bytes of it from malloc_usable_size) to the kept blocks,
// which give it back to the system at once or later; the oldest kept blocks are given back
// first to make room.
void keepBlock(void* block);
// A kept block of at least bytes and at most an eighth more, taken out of the kept blocks
// (the caller owns it and frees it with free()), or null; usable receives its usable size.
// Null means the caller makes a fresh block: as many kept bytes (the oldest) are given back.
void* takeKeptBlock(size_t bytes, size_t* usable);
// Sets the limit on the kept blocks' bytes (at first keptBlockLimit() of the machine's
// memory), giving back the oldest blocks beyond it; returns the limit it replaces.
size_t setKeptBlockLimit(size_t bytes);
// Gives every kept block back to the system (the limit stays); true when there was one.
bool giveBackKeptBlocks();
// The same for the kept blocks no run holds for its planes (keptFreeBytes).
bool giveBackFreeKeptBlocks();
// Bytes in the kept blocks now.
size_t keptBytes();
// Bytes in the kept blocks that no run holds for its planes (KeptBlockReservation): what new
// work may count on, where the others are a running acquisition's planes made ahead.
size_t keptFreeBytes();
// Sees that `blocks` kept blocks serve requests of `bytes` (as takeKeptBlock serves them),
// counting those kept already; each missing one is made by keepOneMore, which hands a fresh
// block whose pages have all been written to the kept blocks. Room is made within the limit
// by giving back the oldest blocks of other sizes; no more blocks are made than the limit
// holds. Returns how many kept blocks serve such requests.
size_t reserveKeptBlocks(size_t bytes, size_t blocks, const std::function<void()>& keepOneMore);

// A run's hold on the kept blocks made for its planes (reservePlanes). While it lasts, the
// kept blocks that serve its requests may go beyond the limit by what was made for it (less
// what its planes have taken since), and neither other blocks coming nor fresh blocks made
// beside them give them back: only memory running out does (giveBackKeptBlocks). Released
// when the run ends (at the latest when destroyed): what is then beyond the limit goes back,
// the oldest first. Move-only.
class KeptBlockReservation
{
public:
    KeptBlockReservation() = default;
    explicit KeptBlockReservation(quint64 id) : m_id(id) {}
    KeptBlockReservation(KeptBlockReservation&& other) noexcept : m_id(other.m_id) { other.m_id = 0; }
    KeptBlockReservation& operator=(KeptBlockReservation&& other) noexcept
    {
        if (this != &other) {
            release();
            m_id = other.m_id;
            other.m_id = 0;
        }
        return *this;
    }
    KeptBlockReservation(const KeptBlockReservation&) = delete;
    KeptBlockReservation& operator=(const KeptBlockReservation&) = delete;
    ~KeptBlockReservation() { release(); }

    void release();
    bool isHeld() const { return m_id != 0; }

private:
    quint64 m_id = 0;
};

// Sees that `blocks` kept blocks serve requests of `bytes`, as reserveKeptBlocks, but whatever
// the limit: room is made first by giving back the oldest blocks of other sizes, then the
// limit is lifted by what is still missing, and the missing blocks are made by makeOne on up
// to `threads` threads at once (0: KParallelBlocks' count, one per core), each call handing a
// fresh block whose pages have all been written to the kept blocks (false when it could not:
// no more are made). Stops making them once stop() is true. served receives how many kept
// blocks serve such requests at the end. The caller sees first that the memory is there.
KeptBlockReservation reserveKeptBlocksBeyondLimit(size_t bytes, size_t blocks, const std::function<bool()>& makeOne,
                                                  const std::function<bool()>& stop, int threads, size_t* served);
// Calls visit for every kept block that serves requests of bytes, under the kept blocks' lock
// (visit must neither keep nor take a block).
void visitKeptBlocks(size_t bytes, const std::function<void(const void* block, size_t usable)>& visit);
// True when every page of [data, data + bytes) is in memory (false where the system cannot tell).
bool pagesInMemory(const void* data, size_t bytes);

// Where the pixels of a vector's block start: QTypedArrayData's own header layout.
template <typename T>
constexpr size_t pixelOffset()
{
    return (sizeof(QArrayData) + alignof(T) - 1) / alignof(T) * alignof(T);
}

struct FreeBlock {
    void operator()(void* p) const { std::free(p); }
};

// An uninitialised block of pixels or working values, freed with the owner.
template <typename T>
using Block = std::unique_ptr<T[], FreeBlock>;

// Blocks from this size on are rounded up to whole huge pages, so that their last page is a
// huge one too: at most an eighth more memory. Smaller ones are not rounded (a block of a few
// hundred kilobytes would otherwise hold a whole 2 MiB page per thread).
constexpr size_t kRoundToHugePagesFrom = 8 * kHugePage;

// The one way the kernels take a buffer of their own (not handed to a QVector): count
// elements, not initialised. A block of a huge page or more starts on a 2 MiB boundary and
// its whole huge pages are advised to huge pages (under an address-space limit it starts on a
// cache line, and is neither rounded nor aligned: see alignsToHugePages); a smaller one starts
// on a cache line. Null when the memory is not there.
template <typename T>
Block<T> allocateBlock(size_t count)
{
    static_assert(std::is_trivial<T>::value, "only plain values may start uninitialised");
    if (count == 0 || count > (SIZE_MAX - kHugePage) / sizeof(T) || allocationRefused(count * sizeof(T)))
        return Block<T>();
    keepPlaneMemory();
    size_t bytes = count * sizeof(T);
    const bool huge = bytes >= kHugePage;
    const bool aligned = huge && alignsToHugePages();
    if (aligned && bytes >= kRoundToHugePagesFrom)
        bytes = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    const size_t alignment = aligned ? kHugePage : 64;
    void* data = nullptr;
    if (posix_memalign(&data, alignment, bytes) != 0 &&
        (!giveBackKeptBlocks() || posix_memalign(&data, alignment, bytes) != 0))
        return Block<T>();
    if (huge)
        adviseHugePages(data, bytes);
    return Block<T>(static_cast<T*>(data));
}

// Writes one byte of every page of [data, data + bytes), so that whoever writes there next
// takes no page fault.
inline void touchPages(void* data, size_t bytes)
{
    if (bytes == 0)
        return;
    volatile char* p = static_cast<char*>(data);
    for (size_t i = 0; i < bytes; i += 4096)
        p[i] = 0;
    // Pixels that do not start on a page boundary (no huge-page alignment under an
    // address-space limit) end on a page the strides above do not reach.
    p[bytes - 1] = 0;
}

// Working memory of bytes more that the calling thread keeps (threadScratch grew): taken for the
// work the thread works for (KMemoryBudget::workingMade).
void scratchGrew(size_t bytes);

// Working memory a thread keeps from one call to the next: the kernels that need a buffer per
// band of rows ask for it here, so that the second and later planes of a cube find it in place
// (no allocation, no page faults) instead of taking fresh memory per plane. slot tells apart
// buffers used at the same time by one thread. Grown when a call needs more; given back when
// the thread ends (the threads of a run's own pool end with the run). Null when the memory is
// not there.
template <typename T>
T* threadScratch(size_t count, int slot = 0)
{
    static_assert(std::is_trivial<T>::value, "only plain values may start uninitialised");
    constexpr int kSlots = 4;
    struct Kept {
        Block<T> data;
        size_t count = 0;
    };
    struct Slots {
        Kept kept[kSlots];
    };
    thread_local KThreadOwned::Slot<Slots> threadSlots;
    if (slot < 0 || slot >= kSlots)
        return nullptr;
    Slots* held = KThreadOwned::find(threadSlots);
    if (!held) {
        try {
            held = &KThreadOwned::get(threadSlots);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    Kept& k = held->kept[slot];
    if (k.count < count) {
        const size_t before = k.count;
        k.data.reset();
        k.count = 0;
        k.data = allocateBlock<T>(count);
        if (!k.data)
            return nullptr;
        k.count = count;
        // In memory before it is counted as taken (a fresh block is not until written).
        touchPages(k.data.get(), count * sizeof(T));
        scratchGrew((count - before) * sizeof(T));
    }
    return k.data.get();
}

} // namespace KPixelBuffer

namespace KPixelBuffer {

// The bytes of a vector's block of count pixels as freshPixels asks for it: the header, the
// pixels and, when they start on a huge-page boundary (aligned, for 2 MiB of pixels or more),
// a huge page to reach it. The kept blocks that serve such a vector are sized so.
template <typename T>
size_t pixelBlockBytes(int count, bool aligned)
{
    const size_t bytes = size_t(count) * sizeof(T);
    return pixelOffset<T>() + bytes + (aligned && bytes >= kHugePage ? kHugePage : 0);
}

// Where the pixels of a vector in the block at block start, as the block was sized for them.
template <typename T>
uintptr_t pixelsInBlock(const void* block, int count, bool aligned)
{
    const uintptr_t first = reinterpret_cast<uintptr_t>(block) + pixelOffset<T>();
    if (!aligned || size_t(count) * sizeof(T) < kHugePage)
        return first;
    return (first + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
}

// The header of a kept block set up as a vector's of count pixels, or null when no kept block
// fits. With aligned, a block of 2 MiB of pixels or more has them start on a 2 MiB boundary,
// as a fresh one (see alignsToHugePages): blocks are asked for and found under one rule.
template <typename T>
QTypedArrayData<T>* takeKeptPixels(int count, bool aligned)
{
    static_assert(alignof(T) <= alignof(std::max_align_t), "pixels aligned as malloc aligns");
    const size_t bytes = size_t(count) * sizeof(T);
    size_t usable = 0;
    void* block = takeKeptBlock(pixelBlockBytes<T>(count, aligned), &usable);
    if (!block)
        return nullptr;
    const uintptr_t header = reinterpret_cast<uintptr_t>(block);
    const uintptr_t first = pixelsInBlock<T>(block, count, aligned);
    if (first - header + bytes > usable) { // cannot happen for a block of at least `wanted`
        std::free(block);
        return nullptr;
    }
    auto* data = static_cast<QTypedArrayData<T>*>(block);
    data->ref.atomic.storeRelaxed(1);
    data->size = count;
    data->alloc = uint(count);
    data->capacityReserved = 0;
    data->offset = qptrdiff(first - header);
    return data;
}

// Takes the block of pixels out of the vector (left empty) into the kept blocks, when the
// vector is its only owner and the block large enough; otherwise leaves the vector as it is.
template <typename T>
void keepPixels(QVector<T>& pixels)
{
    // QVector holds nothing but the pointer to its block's header (which Qt 5 does not hand
    // out): the vector's address is that pointer's.
    static_assert(std::is_standard_layout<QVector<T>>::value && sizeof(QVector<T>) == sizeof(void*),
                  "QVector is a pointer to its header");
    QTypedArrayData<T>*& data = *reinterpret_cast<QTypedArrayData<T>**>(&pixels);
    if (size_t(data->alloc) * sizeof(T) < kKeptBlockFrom || data->ref.atomic.loadRelaxed() != 1)
        return;
    void* block = data;
    data = QTypedArrayData<T>::sharedNull();
    keepBlock(block);
}

} // namespace KPixelBuffer

namespace KPixelBuffer {

// A vector of count pixels in a kept block of a freed image, set up as uninitialisedPixels
// sets up a fresh one, or an empty vector when no kept block fits (then nothing is allocated,
// and as many kept bytes as asked are given back: see takeKeptBlock). aligned as
// alignsToHugePages() tells (the rule the block is looked for under).
template <typename T>
QVector<T> keptPixels(int count, bool aligned)
{
    static_assert(std::is_trivial<T>::value, "only plain pixel types may start uninitialised");
    if (count <= 0 || size_t(count) * sizeof(T) < kKeptBlockFrom || allocationRefused(size_t(count) * sizeof(T)))
        return QVector<T>();
    QTypedArrayData<T>* data = takeKeptPixels<T>(count, aligned);
    return data ? QVector<T>(QArrayDataPointerRef<T>{data}) : QVector<T>();
}

template <typename T>
QVector<T> keptPixels(int count)
{
    return keptPixels<T>(count, size_t(count) * sizeof(T) >= kKeptBlockFrom && alignsToHugePages());
}

// A vector of count pixels in a block fresh from the C library (never a kept one), shaped as
// uninitialisedPixels describes; with aligned false (an address-space limit: see
// alignsToHugePages), a large one is not moved to a huge-page boundary and takes no more than
// its header and pixels.
template <typename T>
QVector<T> freshPixels(int count, bool aligned)
{
    static_assert(std::is_trivial<T>::value, "only plain pixel types may start uninitialised");
    if (count <= 0)
        return QVector<T>();
    const size_t bytes = size_t(count) * sizeof(T);
    if (allocationRefused(bytes))
        throw std::bad_alloc();
    keepPlaneMemory();
    QTypedArrayData<T>* data = nullptr;
    if (aligned && bytes >= kHugePage) {
        // Null when the padded block is beyond what QArrayData may allocate: then unaligned.
        data = QTypedArrayData<T>::allocate(size_t(count) + kHugePage / sizeof(T));
        if (data) {
            const uintptr_t header = reinterpret_cast<uintptr_t>(data);
            const uintptr_t first = reinterpret_cast<uintptr_t>(data->data());
            const uintptr_t boundary = (first + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
            data->offset = qptrdiff(boundary - header);
            data->alloc = uint(count);
        }
    }
    if (!data)
        data = QTypedArrayData<T>::allocate(size_t(count));
    if (!data && giveBackKeptBlocks()) // the kept blocks must not make it fail
        data = QTypedArrayData<T>::allocate(size_t(count));
    Q_CHECK_PTR(data);
    if (bytes >= kHugePage)
        adviseHugePages(data->data(), bytes);
    data->size = count;
    return QVector<T>(QArrayDataPointerRef<T>{data});
}

template <typename T>
QVector<T> freshPixels(int count)
{
    return freshPixels<T>(count, size_t(count) * sizeof(T) >= kHugePage && alignsToHugePages());
}

// Has `planes` kept blocks ready, each to serve a vector of count pixels (uninitialisedPixels
// and keptPixels take them), their pages in memory: a run that knows how many planes of a size
// it will keep makes their memory before it starts instead of while its data streams in. Kept
// blocks of that size count; at most as many as the kept blocks' limit holds are made. Returns
// how many kept blocks serve such vectors.
template <typename T>
int reservePixels(int planes, int count)
{
    static_assert(std::is_trivial<T>::value, "only plain pixel types may start uninitialised");
    if (planes <= 0 || count <= 0 || size_t(count) * sizeof(T) < kKeptBlockFrom)
        return 0;
    const bool aligned = alignsToHugePages();
    return int(reserveKeptBlocks(pixelBlockBytes<T>(count, aligned), size_t(planes), [count, aligned] {
        QVector<T> pixels = freshPixels<T>(count, aligned);
        touchPages(pixels.data(), size_t(count) * sizeof(T));
        keepPixels(pixels);
    }));
}

// Every plane of a run of `planes` planes of count pixels made before the run starts, kept
// blocks whose pages are all in memory, whatever the kept blocks' limit (see
// reserveKeptBlocksBeyondLimit): the frames then stream into memory made beforehand on several
// threads, and none takes a fresh page. Blocks of that size kept already count. The caller
// has seen that the memory is there. ready receives how many kept blocks serve such vectors;
// planes below the kept size are not reserved (0). outOfMemory (when given) tells whether the
// memory ran out after all while the blocks were made (another program took it meanwhile):
// the making then ended there. madeOne (when given) is called, on the thread that made it, as
// each block made is in memory: the run takes it then, not once all are made.
template <typename T>
KeptBlockReservation reservePlanes(int planes, int count, const std::function<bool()>& stop = {}, int threads = 0,
                                   int* ready = nullptr, bool* outOfMemory = nullptr,
                                   const std::function<void()>& madeOne = {})
{
    static_assert(std::is_trivial<T>::value, "only plain pixel types may start uninitialised");
    if (ready)
        *ready = 0;
    if (outOfMemory)
        *outOfMemory = false;
    if (planes <= 0 || count <= 0 || size_t(count) * sizeof(T) < kKeptBlockFrom)
        return KeptBlockReservation();
    const bool aligned = alignsToHugePages();
    size_t served = 0;
    std::atomic<bool> ranOut{false};
    KeptBlockReservation hold = reserveKeptBlocksBeyondLimit(
        pixelBlockBytes<T>(count, aligned), size_t(planes),
        [count, aligned, &ranOut, &madeOne] {
            try {
                QVector<T> pixels = freshPixels<T>(count, aligned);
                touchPages(pixels.data(), size_t(count) * sizeof(T));
                keepPixels(pixels);
                if (madeOne)
                    madeOne();
                return true;
            } catch (const std::bad_alloc&) {
                ranOut = true;
                return false;
            }
        },
        stop, threads, &served);
    if (ready)
        *ready = int(std::min<size_t>(served, size_t(INT_MAX)));
    if (outOfMemory)
        *outOfMemory = ranOut.load();
    return hold;
}

// How many kept blocks serve vectors of count pixels, and (resident, when given) how many of
// those have every page of their pixels in memory: what a reservation has made ready.
template <typename T>
int keptPlanes(int count, int* resident = nullptr)
{
    if (resident)
        *resident = 0;
    if (count <= 0 || size_t(count) * sizeof(T) < kKeptBlockFrom)
        return 0;
    const size_t bytes = size_t(count) * sizeof(T);
    const bool aligned = alignsToHugePages();
    int blocks = 0;
    int inMemory = 0;
    visitKeptBlocks(pixelBlockBytes<T>(count, aligned), [&](const void* block, size_t) {
        ++blocks;
        // Where takeKeptPixels puts the pixels.
        const uintptr_t first = pixelsInBlock<T>(block, count, aligned);
        if (resident && pagesInMemory(reinterpret_cast<const void*>(first), bytes))
            ++inMemory;
    });
    if (resident)
        *resident = inMemory;
    return blocks;
}

} // namespace KPixelBuffer

// A vector of count pixels whose values are NOT initialised, for a caller that writes every
// element before anyone reads one. QVector(int) would first fill it with zeros: a whole extra
// pass over the plane, made by one thread and taking all the page faults of the new memory
// while the worker threads wait. Built through QVector's array-data constructor, as Qt builds
// its own vectors; a failed allocation is reported as QVector reports it (Q_CHECK_PTR).
//
// A vector of 2 MiB or more also starts on a 2 MiB boundary and is advised to huge pages: the
// block is allocated one huge page larger and the array's data offset (the distance from the
// header, which stays the start of the block and is what Qt frees) moved up to the boundary.
// The capacity is set to count, which the block holds from there on; QVector grows by
// allocating a new block and copying, so a later append works as for any vector. Under an
// address-space limit the block is its header and pixels only (KPixelBuffer::alignsToHugePages).
template <typename T>
QVector<T> uninitialisedPixels(int count)
{
    // One reading of the rule for both: a kept block is looked for as a fresh one is made.
    const bool aligned = size_t(std::max(count, 0)) * sizeof(T) >= KPixelBuffer::kHugePage
                         && KPixelBuffer::alignsToHugePages();
    // A freed image's block of the same size serves first: its pages are in memory already,
    // where fresh ones would cost a page fault and the kernel clearing them.
    QVector<T> kept = KPixelBuffer::keptPixels<T>(count, aligned);
    if (!kept.isEmpty())
        return kept;
    return KPixelBuffer::freshPixels<T>(count, aligned);
}

#endif // KPIXELBUFFER_H
