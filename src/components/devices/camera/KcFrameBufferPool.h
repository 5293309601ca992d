#ifndef KCFRAMEBUFFERPOOL_H
#define KCFRAMEBUFFERPOOL_H

#include "data/KDataTypes.h"

#include <QVector>

#include <memory>
#include <vector>

// The frame buffers of one camera's frame path. A frame is written into a buffer that only the
// pool holds, then handed out by sharing (never copied); receivers that let go of their frames
// give the buffer back, so a steady video writes into the same few buffers again. A buffer
// still referenced anywhere is never written.
//
// A receiver that keeps every frame (a cube being filled) takes each buffer for good: the pool
// then drops its own reference to the oldest held one and puts another buffer in its place.
// That buffer is, first, one of a few spares made ready beforehand by a helper thread, else a
// kept block of a freed image of the same size (KPixelBuffer's kept blocks: the planes of the
// last cube), whose pages are in memory already; only when neither is there is a buffer
// allocated in the frame path itself. Buffers are shaped as every large plane is
// (uninitialisedPixels), so that a cube's planes, which are these very buffers, go back to the
// kept blocks when the cube is freed and serve the next acquisition's frames: one memory for
// frames, cubes and kept blocks. The pool holds at most kSlots + kSpares buffers of its own,
// and hands its own back to the kept blocks when it goes or the frame size changes.
//
// take() is called from one thread (the camera's frame path); the spares are made elsewhere.
class KcFrameBufferPool
{
public:
    static constexpr int kSlots = 3;
    static constexpr int kSpares = 1;

    KcFrameBufferPool();
    ~KcFrameBufferPool();
    KcFrameBufferPool(const KcFrameBufferPool&) = delete;
    KcFrameBufferPool& operator=(const KcFrameBufferPool&) = delete;

    // A buffer of n pixels that nothing but the pool references, to be written through this
    // reference (no copy on write) and then handed out as a frame. Its content is left from
    // an earlier frame or image: the writer writes every pixel. Valid until the next call.
    // n <= 0 gives an empty buffer; so does a buffer the memory cannot hold (logged), which the
    // caller reports as its frame's failure. Never throws.
    QVector<KCamData>& take(int n);

    // Buffers of the pool referenced by a receiver at this moment, and buffers of its own in
    // all (slots in use and spares made); for the tests and benchmarks.
    int heldCount() const;
    int ownedCount() const;
    // Buffers the frame path had to allocate itself (neither a spare nor a kept block was
    // there), and buffers taken from the kept blocks.
    long long inlineAllocations() const { return m_inlineAllocations; }
    long long keptBlocksTaken() const { return m_keptBlocksTaken; }
    // Buffers the frame path needed and the memory could not hold.
    long long failedAllocations() const { return m_failedAllocations; }
    // Waits up to msecs for the helper to finish the spares it is making, of every pool (a
    // pool gone meanwhile hands its spare to the kept blocks then); for the tests and
    // benchmarks that count the kept blocks. False if the helper was still busy.
    static bool waitForSpares(int msecs);
    // Hands the spares every pool has ready to the kept blocks (which the caller then gives
    // back to the system): for the closing rescue, which must not start with the memory full.
    // The number of spares handed over.
    static int releaseSpares();

private:
    struct Spares;
    // The spares of every pool alive, for releaseSpares.
    static std::vector<std::weak_ptr<Spares>>& allSpares();
    // Asks the helper for spares of n pixels until kSpares are ready.
    void requestSpares(int n);
    // take() itself, which may throw when the memory refuses what it needs.
    QVector<KCamData>& takeBuffer(int n);

    std::vector<QVector<KCamData>> m_slots;
    // What take() hands out when it could not have a buffer: always empty.
    QVector<KCamData> m_noBuffer;
    int m_next = 0;
    long long m_inlineAllocations = 0;
    long long m_keptBlocksTaken = 0;
    long long m_failedAllocations = 0;
    std::shared_ptr<Spares> m_spares;
};

#endif // KCFRAMEBUFFERPOOL_H
