#ifndef HEAPCOUNT_H
#define HEAPCOUNT_H

// The bytes this process's heap holds, counted at every allocation and every free on every
// thread, and their peak: what a piece of work really takes beside what it had, for the tests
// that hold an estimate of memory against it. Under the sanitizers the counts come from their
// allocator's hooks; elsewhere from allocation functions of the test program's own that count
// and hand the work on to the C library's. Sizes are the sizes asked for.

#include <QtGlobal>

#include <cstddef>

namespace heapcount {

// Whether this build counts (false where neither way is available: nothing can be held
// against an estimate then).
bool counting();

// Bytes held now.
qint64 heldBytes();

// Bytes the calling thread has asked for so far, its frees not taken off: what one call asks,
// seen apart from what other threads free or take meanwhile.
qint64 askedOnThisThread();

// Starts a new peak at what is held now; peakBytes() is then the most held since.
void restartPeak();
qint64 peakBytes();

// A pixel vector of `planeBytes` bytes or more asks for one huge page beyond its pixels, so
// that they can start on a huge-page boundary: that page is address space, never written,
// hence never in memory. While one lives, a request of exactly the vector header, `planeBytes`
// and that page counts as the header and `planeBytes`. One at a time.
class AlignmentPadOf
{
public:
    explicit AlignmentPadOf(std::initializer_list<size_t> planeBytes);
    ~AlignmentPadOf();
    AlignmentPadOf(const AlignmentPadOf&) = delete;
    AlignmentPadOf& operator=(const AlignmentPadOf&) = delete;
};

} // namespace heapcount

#endif // HEAPCOUNT_H
