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
// then drops its own reference to the oldest held one and puts a new buffer in its place. That
// new buffer comes from a few spares that a helper thread has allocated and touched beforehand,
// so the frame path neither clears memory nor takes page faults for it; only when the spares
// run short is a buffer allocated in the frame path itself. The pool holds at most
// kSlots + kSpares buffers of its own.
//
// take() is called from one thread (the camera's frame path); the spares are made elsewhere.
class KcFrameBufferPool
{
public:
    static constexpr int kSlots = 3;
    static constexpr int kSpares = 2;

    KcFrameBufferPool();
    ~KcFrameBufferPool();
    KcFrameBufferPool(const KcFrameBufferPool&) = delete;
    KcFrameBufferPool& operator=(const KcFrameBufferPool&) = delete;

    // A buffer of n pixels that nothing but the pool references, to be written through this
    // reference (no copy on write) and then handed out as a frame. Its content is the previous
    // frame's or zeros. Valid until the next call. n <= 0 gives an empty buffer.
    QVector<KCamData>& take(int n);

    // Buffers of the pool referenced by a receiver at this moment, and buffers of its own in
    // all (slots in use and spares made); for the tests and benchmarks.
    int heldCount() const;
    int ownedCount() const;
    // Buffers the frame path had to allocate itself (no spare was ready).
    long long inlineAllocations() const { return m_inlineAllocations; }

private:
    struct Spares;
    // Asks the helper for spares of n pixels until kSpares are ready.
    void requestSpares(int n);

    std::vector<QVector<KCamData>> m_slots;
    int m_next = 0;
    long long m_inlineAllocations = 0;
    std::shared_ptr<Spares> m_spares;
};

#endif // KCFRAMEBUFFERPOOL_H
