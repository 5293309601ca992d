#include "data/KPixelBuffer.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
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

// Gives the oldest blocks back to the system until the kept bytes are at most bytes. Under the
// lock and without allocating anything: it also runs when memory has run out.
void giveBackOldest(KeptBlocks& kept, size_t bytes)
{
    while (kept.bytes > bytes && !kept.byAge.empty()) {
        const auto oldest = kept.byAge.begin();
        const auto entry = kept.bySize.find({oldest->second, oldest->first});
        std::free(entry->second);
        kept.bytes -= oldest->second;
        kept.bySize.erase(entry);
        kept.byAge.erase(oldest);
    }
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
    if (usable == 0 || usable > kept.limit) {
        std::free(block);
        return;
    }
    giveBackOldest(kept, kept.limit - usable);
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
    giveBackOldest(kept, kept.limit);
    return before;
}

bool giveBackKeptBlocks()
{
    KeptBlocks& kept = keptBlocks();
    std::lock_guard<std::mutex> lock(kept.mutex);
    const bool any = !kept.byAge.empty();
    giveBackOldest(kept, 0);
    return any;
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
            serving = 0;
            for (auto it = kept.bySize.lower_bound({bytes, 0}); it != kept.bySize.end() && it->first.first <= most; ++it)
                ++serving;
            if (serving >= blocks || attempt == blocks)
                return serving;
            // Room for one more: the oldest blocks of other sizes go back first.
            for (auto it = kept.byAge.begin(); kept.limit - std::min(kept.limit, kept.bytes) < room
                                               && it != kept.byAge.end();) {
                if (serves(it->second)) {
                    ++it;
                    continue;
                }
                const auto entry = kept.bySize.find({it->second, it->first});
                std::free(entry->second);
                kept.bytes -= it->second;
                kept.bySize.erase(entry);
                it = kept.byAge.erase(it);
            }
            if (kept.limit - std::min(kept.limit, kept.bytes) < room)
                return serving;
        }
        keepOneMore();
    }
    return serving;
}

size_t keptBytes()
{
    KeptBlocks& kept = keptBlocks();
    std::lock_guard<std::mutex> lock(kept.mutex);
    return kept.bytes;
}

} // namespace KPixelBuffer
