#include "data/KPixelBuffer.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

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

} // namespace KPixelBuffer
