#include "data/KPixelBuffer.h"

#include "data/KMemoryBudget.h"

#include "util/KParallelBlocks.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/resource.h>
#include <unistd.h>

namespace KPixelBuffer {

bool keepPlaneMemory()
{
    static const bool kept = [] {
#if defined(__GLIBC__) && defined(M_MMAP_THRESHOLD) && defined(M_TRIM_THRESHOLD)
        // The C library's own rule moves these limits as blocks come and go, and gives the top
        // of its heap back as soon as a couple of planes' worth is free there: freeing a result
        // cube of small planes then hands all its pages back, and the next cube pays a page
        // fault per 4 KiB again. Fixed limits: planes up to kPlaneHeapLimit come from the heap
        // (the rule's own upper bound), and up to kKeptFreeMemory of freed memory stays for
        // the next cube.
        return mallopt(M_MMAP_THRESHOLD, int(kPlaneHeapLimit)) == 1 &&
               mallopt(M_TRIM_THRESHOLD, int(kKeptFreeMemory)) == 1;
#else
        return false;
#endif
    }();
    return kept;
}

namespace {

// AddressLimitPlay's answer: -1 none (the system's is read), 0 no limit, 1 a limit.
std::atomic<int> playedAddressLimit{-1};

} // namespace

bool alignsToHugePages()
{
    const int played = playedAddressLimit.load(std::memory_order_relaxed);
    if (played >= 0)
        return played == 0;
    rlimit address{};
    return getrlimit(RLIMIT_AS, &address) != 0 || address.rlim_cur == RLIM_INFINITY;
}

AddressLimitPlay::AddressLimitPlay(bool limited)
    : m_before(playedAddressLimit.exchange(limited ? 1 : 0))
{
}

AddressLimitPlay::~AddressLimitPlay()
{
    playedAddressLimit = m_before;
}

namespace {

std::atomic<bool> refusing{false};
std::mutex refusalMutex;
std::function<bool(size_t)> refusal;

} // namespace

bool allocationRefused(size_t bytes)
{
    if (!refusing.load(std::memory_order_relaxed))
        return false;
    std::lock_guard<std::mutex> lock(refusalMutex);
    return refusal && refusal(bytes);
}

RefusedAllocations::RefusedAllocations(std::function<bool(size_t bytes)> refuse)
{
    std::lock_guard<std::mutex> lock(refusalMutex);
    refusal = std::move(refuse);
    refusing = true;
}

RefusedAllocations::~RefusedAllocations()
{
    std::lock_guard<std::mutex> lock(refusalMutex);
    refusing = false;
    refusal = nullptr;
}

size_t keptBlockLimit(size_t physicalMemory)
{
    return std::min(kKeptBlocksMax, std::max(kKeptBlocksMin, physicalMemory / 16));
}

namespace {

// Why the pixel blocks of freed images are kept here rather than in the C library's heap: each
// thread that allocates has a heap of its own, made of 64 MiB pieces, and a piece is unmapped
// as soon as everything in it is freed, whatever the limits set above. The kernels' worker
// threads make the result planes, so every result cube larger than a piece per thread came
// from fresh pages: a page fault and the kernel clearing the page for each, measured as long
// as the work itself for a float result. (One heap for all threads would keep the pieces, but
// then the threads wait for each other on its lock at every small allocation.)
struct KeptBlocks
{
    std::mutex mutex;
    // Blocks by usable size, then by age; and the same blocks by age, for giving back the
    // oldest first.
    std::map<std::pair<size_t, quint64>, void*> bySize;
    std::map<quint64, size_t> byAge;
    quint64 nextAge = 0;
    size_t bytes = 0;
    size_t limit = 0;
    // The runs' holds on blocks made for their planes (KeptBlockReservation): blocks whose
    // usable size is within [bytes, most] of one are not given back to make room for others,
    // and the kept bytes may exceed the limit by the lifts.
    struct Hold {
        quint64 id;
        size_t bytes;
        size_t most;
        size_t lift;
    };
    std::vector<Hold> holds;
    quint64 nextHold = 1;
};

KeptBlocks& keptBlocks()
{
    // Never destroyed: images freed while the process ends still hand their blocks here.
    static KeptBlocks* const kept = [] {
        auto* k = new KeptBlocks;
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long pageSize = sysconf(_SC_PAGESIZE);
        k->limit = keptBlockLimit(pages > 0 && pageSize > 0 ? size_t(pages) * size_t(pageSize) : 0);
        return k;
    }();
    return *kept;
}

// Whether a kept block of this usable size serves a run that holds its planes' blocks.
bool heldForARun(const KeptBlocks& kept, size_t usable)
{
    for (const KeptBlocks::Hold& hold : kept.holds)
        if (usable >= hold.bytes && usable <= hold.most)
            return true;
    return false;
}

// Gives the kept block of the age entry at back to the system; returns the next age entry.
// Under the lock; allocates nothing.
std::map<quint64, size_t>::iterator freeKeptBlockAt(KeptBlocks& kept, std::map<quint64, size_t>::iterator at)
{
    const auto entry = kept.bySize.find({at->second, at->first});
    std::free(entry->second);
    kept.bytes -= at->second;
    kept.bySize.erase(entry);
    return kept.byAge.erase(at);
}

// The limit with the runs' lifts on top.
size_t liftedLimit(const KeptBlocks& kept)
{
    size_t limit = kept.limit;
    for (const KeptBlocks::Hold& hold : kept.holds)
        limit = hold.lift > SIZE_MAX - limit ? SIZE_MAX : limit + hold.lift;
    return limit;
}

// Gives the oldest blocks back to the system until the kept bytes are at most bytes, passing
// over the blocks runs hold unless evenHeld (memory has run out). Under the lock and without
// allocating anything: it also runs when memory has run out.
void giveBackOldest(KeptBlocks& kept, size_t bytes, bool evenHeld = false)
{
    for (auto oldest = kept.byAge.begin(); kept.bytes > bytes && oldest != kept.byAge.end();) {
        if (!evenHeld && heldForARun(kept, oldest->second)) {
            ++oldest;
            continue;
        }
        oldest = freeKeptBlockAt(kept, oldest);
    }
}

// Kept blocks whose usable size is within [bytes, most].
size_t countServing(const KeptBlocks& kept, size_t bytes, size_t most)
{
    size_t serving = 0;
    for (auto it = kept.bySize.lower_bound({bytes, 0}); it != kept.bySize.end() && it->first.first <= most; ++it)
        ++serving;
    return serving;
}

size_t usableSize(void* block)
{
#if defined(__GLIBC__)
    return malloc_usable_size(block);
#else
    Q_UNUSED(block);
    return 0;
#endif
}

} // namespace

void keepBlock(void* block)
{
    if (!block)
        return;
    const size_t usable = usableSize(block);
    KeptBlocks& kept = keptBlocks();
    std::lock_guard<std::mutex> lock(kept.mutex);
    const size_t limit = liftedLimit(kept);
    if (usable == 0 || usable > limit) {
        std::free(block);
        return;
    }
    giveBackOldest(kept, limit - usable);
    if (kept.bytes + usable > limit) { // what is left is held by runs
        std::free(block);
        return;
    }
    const quint64 age = kept.nextAge;
    try {
        kept.bySize.emplace(std::make_pair(usable, age), block);
        try {
            kept.byAge.emplace(age, usable);
        } catch (...) {
            kept.bySize.erase({usable, age});
            throw;
        }
    } catch (...) {
        // No memory for the bookkeeping (this runs in destructors): the block simply goes back.
        std::free(block);
        return;
    }
    ++kept.nextAge;
    kept.bytes += usable;
}

void* takeKeptBlock(size_t bytes, size_t* usable)
{
    KeptBlocks& kept = keptBlocks();
    std::lock_guard<std::mutex> lock(kept.mutex);
    // The smallest that holds bytes, and of those the last kept: its pages are the likeliest
    // still to be in the caches.
    auto found = kept.bySize.lower_bound({bytes, 0});
    if (found == kept.bySize.end() || found->first.first - bytes > bytes / 8) {
        // The caller makes a fresh block instead: as many kept bytes go back first, the oldest,
        // so that the kept blocks and the images' blocks together never hold more than the
        // images once held at most (blocks of other sizes would otherwise stay kept beside
        // every new one, up to the limit).
        giveBackOldest(kept, kept.bytes > bytes ? kept.bytes - bytes : 0);
        return nullptr;
    }
    found = std::prev(kept.bySize.upper_bound({found->first.first, std::numeric_limits<quint64>::max()}));
    void* block = found->second;
    *usable = found->first.first;
    // A run's plane taking its block: the lift for it is no longer needed.
    for (KeptBlocks::Hold& hold : kept.holds) {
        if (hold.lift > 0 && *usable >= hold.bytes && *usable <= hold.most) {
            hold.lift -= std::min(hold.lift, *usable);
            break;
        }
    }
    kept.bytes -= found->first.first;
    kept.byAge.erase(found->first.second);
    kept.bySize.erase(found);
    return block;
}

size_t setKeptBlockLimit(size_t bytes)
{
    KeptBlocks& kept = keptBlocks();
    std::lock_guard<std::mutex> lock(kept.mutex);
    const size_t before = kept.limit;
    kept.limit = bytes;
    giveBackOldest(kept, liftedLimit(kept));
    return before;
}

bool giveBackKeptBlocks()
{
    KeptBlocks& kept = keptBlocks();
    std::lock_guard<std::mutex> lock(kept.mutex);
    const bool any = !kept.byAge.empty();
    giveBackOldest(kept, 0, true);
    return any;
}

bool giveBackFreeKeptBlocks()
{
    KeptBlocks& kept = keptBlocks();
    std::lock_guard<std::mutex> lock(kept.mutex);
    const size_t before = kept.bytes;
    giveBackOldest(kept, 0);
    return kept.bytes < before;
}

size_t reserveKeptBlocks(size_t bytes, size_t blocks, const std::function<void()>& keepOneMore)
{
    KeptBlocks& kept = keptBlocks();
    const size_t most = bytes + bytes / 8; // the largest usable size that serves bytes
    const size_t room = bytes + 4096;      // a new block's usable size: the heap adds a few bytes
    auto serves = [bytes, most](size_t usable) { return usable >= bytes && usable <= most; };
    size_t serving = 0;
    // At most `blocks` attempts: a block the kept blocks could not take does not loop.
    for (size_t attempt = 0; attempt <= blocks; ++attempt) {
        {
            std::lock_guard<std::mutex> lock(kept.mutex);
            serving = countServing(kept, bytes, most);
            if (serving >= blocks || attempt == blocks)
                return serving;
            // Room for one more: the oldest blocks of other sizes go back first (not those a
            // run holds).
            for (auto it = kept.byAge.begin(); kept.limit - std::min(kept.limit, kept.bytes) < room
                                               && it != kept.byAge.end();) {
                if (serves(it->second) || heldForARun(kept, it->second)) {
                    ++it;
                    continue;
                }
                it = freeKeptBlockAt(kept, it);
            }
            if (kept.limit - std::min(kept.limit, kept.bytes) < room)
                return serving;
        }
        keepOneMore();
    }
    return serving;
}

KeptBlockReservation reserveKeptBlocksBeyondLimit(size_t bytes, size_t blocks, const std::function<bool()>& makeOne,
                                                  const std::function<bool()>& stop, int threads, size_t* served)
{
    KeptBlocks& kept = keptBlocks();
    const size_t most = bytes + bytes / 8; // the largest usable size that serves bytes
    // A new block's usable size at most: the heap adds a few bytes, a mapped block rounds up to
    // whole pages and adds its own header. A little lifted too much does no harm (the lift
    // shrinks as the planes take the blocks, and goes with the hold); too little would leave
    // the last planes unmade.
    const size_t room = bytes + 2 * 4096;
    quint64 id = 0;
    size_t missing = 0;
    bool lifted = false;
    {
        std::lock_guard<std::mutex> lock(kept.mutex);
        const size_t serving = countServing(kept, bytes, most);
        missing = blocks > serving ? blocks - serving : 0;
        const size_t needed = missing > SIZE_MAX / room ? SIZE_MAX : missing * room;
        // Room within the limit first: the oldest blocks of other sizes go back (not those
        // another run holds); the limit is lifted by the rest.
        const size_t limit = liftedLimit(kept);
        auto over = [&] { return kept.bytes > limit || limit - kept.bytes < needed; };
        for (auto it = kept.byAge.begin(); over() && it != kept.byAge.end();) {
            if ((it->second >= bytes && it->second <= most) || heldForARun(kept, it->second)) {
                ++it;
                continue;
            }
            it = freeKeptBlockAt(kept, it);
        }
        const size_t lift = !over() ? 0
                            : (kept.bytes > SIZE_MAX - needed ? SIZE_MAX : kept.bytes + needed) - limit;
        id = kept.nextHold++;
        kept.holds.push_back({id, bytes, most, lift});
        lifted = lift > 0;
    }
    KeptBlockReservation hold(id);
#if defined(__GLIBC__)
    // Beyond the limit, the blocks of the cube before went back to the heaps of the threads that
    // had made them, where they stay in memory, unused, until those very heaps are asked again;
    // the new blocks, made by other threads, would take fresh memory beside them (a 400-plane
    // cube's peak grew from 1.03 to 1.20 of it in four runs). The heaps' free pages go back to the
    // system first: the blocks then cost fresh pages, but here, before the stream.
    if (lifted)
        malloc_trim(0);
#else
    Q_UNUSED(lifted);
#endif
    if (missing > 0) {
        // The blocks are made by several threads at once: most of the time goes to the kernel
        // clearing the fresh pages, which scales with the cores.
        std::atomic<bool> failed{false};
        KParallelBlocks::run(int(std::min<size_t>(missing, size_t(INT_MAX))), 1, threads, 4, [&](int first, int end) {
            for (int i = first; i < end && !failed.load(std::memory_order_relaxed); ++i) {
                if ((stop && stop()) || !makeOne())
                    failed = true;
            }
        });
    }
    if (served) {
        std::lock_guard<std::mutex> lock(kept.mutex);
        *served = countServing(kept, bytes, most);
    }
    return hold;
}

void KeptBlockReservation::release()
{
    if (m_id == 0)
        return;
    KeptBlocks& kept = keptBlocks();
    std::lock_guard<std::mutex> lock(kept.mutex);
    kept.holds.erase(std::remove_if(kept.holds.begin(), kept.holds.end(),
                                    [this](const KeptBlocks::Hold& hold) { return hold.id == m_id; }),
                     kept.holds.end());
    m_id = 0;
    giveBackOldest(kept, liftedLimit(kept));
}

void visitKeptBlocks(size_t bytes, const std::function<void(const void* block, size_t usable)>& visit)
{
    KeptBlocks& kept = keptBlocks();
    std::lock_guard<std::mutex> lock(kept.mutex);
    const size_t most = bytes + bytes / 8;
    for (auto it = kept.bySize.lower_bound({bytes, 0}); it != kept.bySize.end() && it->first.first <= most; ++it)
        visit(it->second, it->first.first);
}

bool pagesInMemory(const void* data, size_t bytes)
{
#ifdef __linux__
    if (!data || bytes == 0)
        return false;
    const long page = sysconf(_SC_PAGESIZE);
    if (page <= 0)
        return false;
    const uintptr_t start = reinterpret_cast<uintptr_t>(data) & ~uintptr_t(page - 1);
    const size_t length = reinterpret_cast<uintptr_t>(data) + bytes - start;
    std::vector<unsigned char> pages((length + size_t(page) - 1) / size_t(page));
    if (mincore(reinterpret_cast<void*>(start), length, pages.data()) != 0)
        return false;
    return std::all_of(pages.begin(), pages.end(), [](unsigned char p) { return (p & 1) != 0; });
#else
    Q_UNUSED(data);
    Q_UNUSED(bytes);
    return false;
#endif
}

size_t keptBytes()
{
    KeptBlocks& kept = keptBlocks();
    std::lock_guard<std::mutex> lock(kept.mutex);
    return kept.bytes;
}

void scratchGrew(size_t bytes)
{
    KMemoryBudget::workingMade(qint64(std::min<size_t>(bytes, size_t(std::numeric_limits<qint64>::max()))));
}

size_t keptFreeBytes()
{
    KeptBlocks& kept = keptBlocks();
    std::lock_guard<std::mutex> lock(kept.mutex);
    if (kept.holds.empty())
        return kept.bytes;
    size_t free = 0;
    for (const auto& block : kept.byAge)
        if (!heldForARun(kept, block.second))
            free += block.second;
    return free;
}

} // namespace KPixelBuffer
