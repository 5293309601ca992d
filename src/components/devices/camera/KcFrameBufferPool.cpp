#include "KcFrameBufferPool.h"

#include "data/KPixelBuffer.h"
#include "util/KLog.h"

#include <QMutex>
#include <QMutexLocker>
#include <QThreadPool>

#include <unistd.h>

// Shared with the helper's tasks, so that a task still running when the pool is gone only
// drops its buffer.
struct KcFrameBufferPool::Spares
{
    // Room for every spare from the start: a spare made never fails to find its place.
    Spares() { ready.reserve(kSpares); }

    QMutex mutex;
    std::vector<QVector<KCamData>> ready;
    int pixels = 0;
    bool pending = false;
    // A spare the memory could not hold has been logged: the next ones are not.
    bool failureLogged = false;
};

namespace {

// One helper thread for every pool of the process: spares are made one after the other.
QThreadPool& frameBufferPoolHelper()
{
    static QThreadPool helper;
    static const bool configured = [] {
        helper.setMaxThreadCount(1);
        helper.setExpiryTimeout(5000);
        return true;
    }();
    Q_UNUSED(configured);
    return helper;
}

// Hands a buffer nothing else holds to the kept blocks, where the next frames or images of its
// size find it; a buffer a receiver still holds stays with the receiver.
void keepBuffer(QVector<KCamData>& buffer)
{
    KPixelBuffer::keepPixels(buffer);
    buffer = QVector<KCamData>();
}

// A buffer of n pixels whose every page has been written once, so that whoever writes the
// frame into it takes no page fault: a kept block (already in memory) or a fresh one touched
// here.
QVector<KCamData> touchedBuffer(int n)
{
    QVector<KCamData> buffer = KPixelBuffer::keptPixels<KCamData>(n);
    if (!buffer.isEmpty())
        return buffer;
    buffer = KPixelBuffer::freshPixels<KCamData>(n);
    static const long page = sysconf(_SC_PAGESIZE);
    const int step = int(qMax<long>(page, 64) / long(sizeof(KCamData)));
    KCamData* pixels = buffer.data();
    for (int i = 0; i < n; i += step)
        pixels[i] = 0;
    return buffer;
}

} // namespace

KcFrameBufferPool::KcFrameBufferPool()
    : m_slots(kSlots)
    , m_spares(std::make_shared<Spares>())
{
}

KcFrameBufferPool::~KcFrameBufferPool()
{
    for (QVector<KCamData>& slot : m_slots)
        keepBuffer(slot);
    QMutexLocker lock(&m_spares->mutex);
    for (QVector<KCamData>& spare : m_spares->ready)
        keepBuffer(spare);
    m_spares->ready.clear();
    // A task still making a spare sees the pool gone and drops it.
    m_spares->pixels = -1;
}

QVector<KCamData>& KcFrameBufferPool::take(int n)
{
    n = qMax(n, 0);
    for (QVector<KCamData>& slot : m_slots) {
        if (slot.size() == n && slot.isDetached())
            return slot;
    }
    // No slot is free: a slot of another size (or empty) is replaced first, else the next one
    // in turn; the receiver that holds it keeps its frame.
    int index = -1;
    for (int i = 0; i < kSlots && index < 0; ++i) {
        if (m_slots[i].size() != n)
            index = i;
    }
    const bool keptByReceivers = index < 0;
    if (keptByReceivers) {
        index = m_next;
        m_next = (m_next + 1) % kSlots;
    }
    QVector<KCamData>& slot = m_slots[index];
    // A buffer of another size that no receiver holds serves other images as a kept block.
    keepBuffer(slot);
    {
        QMutexLocker lock(&m_spares->mutex);
        if (m_spares->pixels != n) {
            for (QVector<KCamData>& spare : m_spares->ready)
                keepBuffer(spare);
            m_spares->ready.clear();
            m_spares->pixels = n;
        }
        if (!m_spares->ready.empty()) {
            slot = std::move(m_spares->ready.back());
            m_spares->ready.pop_back();
        }
    }
    if (slot.size() != n && n > 0) {
        slot = KPixelBuffer::keptPixels<KCamData>(n);
        if (slot.size() == n) {
            ++m_keptBlocksTaken;
        } else {
            try {
                slot = KPixelBuffer::freshPixels<KCamData>(n);
                ++m_inlineAllocations;
            } catch (const std::bad_alloc&) {
                // The caller sees the empty buffer and tells its receivers; the next frame
                // tries again.
                slot = QVector<KCamData>();
                ++m_failedAllocations;
                KLOG_FAILURE(QStringLiteral("Camera frame path: no memory for a frame of %1 pixels").arg(n));
                return slot;
            }
        }
    }
    // Frames are being kept: have the next buffers ready before they are needed.
    if (keptByReceivers && n > 0)
        requestSpares(n);
    return slot;
}

void KcFrameBufferPool::requestSpares(int n)
{
    {
        QMutexLocker lock(&m_spares->mutex);
        if (m_spares->pending || int(m_spares->ready.size()) >= kSpares)
            return;
        m_spares->pending = true;
    }
    std::shared_ptr<Spares> spares = m_spares;
    const auto makeSpares = [spares, n] {
        for (;;) {
            {
                QMutexLocker lock(&spares->mutex);
                if (spares->pixels != n || int(spares->ready.size()) >= kSpares || spares.use_count() == 1) {
                    spares->pending = false;
                    return;
                }
            }
            QVector<KCamData> buffer;
            try {
                buffer = touchedBuffer(n);
            } catch (const std::bad_alloc&) {
                // A spare is only a head start: without one the frame path takes its buffer
                // itself, and fails the frame only when that fails too. An exception leaving
                // this thread would end the program.
                QMutexLocker lock(&spares->mutex);
                spares->pending = false;
                if (!spares->failureLogged) {
                    spares->failureLogged = true;
                    lock.unlock();
                    KLOG_FAILURE(QStringLiteral("Camera frame path: no memory for a spare frame of %1 pixels").arg(n));
                }
                return;
            }
            QMutexLocker lock(&spares->mutex);
            if (spares->pixels == n && int(spares->ready.size()) < kSpares)
                spares->ready.push_back(std::move(buffer));
            else
                keepBuffer(buffer);
        }
    };
    try {
        frameBufferPoolHelper().start(makeSpares);
    } catch (const std::bad_alloc&) {
        QMutexLocker lock(&m_spares->mutex);
        m_spares->pending = false;
    }
}

bool KcFrameBufferPool::waitForSpares(int msecs)
{
    return frameBufferPoolHelper().waitForDone(msecs);
}

int KcFrameBufferPool::heldCount() const
{
    int held = 0;
    for (const QVector<KCamData>& slot : m_slots)
        held += (!slot.isEmpty() && !slot.isDetached()) ? 1 : 0;
    return held;
}

int KcFrameBufferPool::ownedCount() const
{
    int owned = 0;
    for (const QVector<KCamData>& slot : m_slots)
        owned += slot.isEmpty() ? 0 : 1;
    QMutexLocker lock(&m_spares->mutex);
    return owned + int(m_spares->ready.size());
}
