#include "KcFrameBufferPool.h"

#include "data/KPixelBuffer.h"
#include "util/KLog.h"
#include "util/KPoolTask.h"

#include <QMutex>
#include <QMutexLocker>
#include <QThreadPool>

#include <unistd.h>

#include <algorithm>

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

// Longest wait for the helper's last spare when the process ends.
constexpr int kHelperExitWaitMs = 10000;

// Guards the list of every pool's spares (KcFrameBufferPool::allSpares).
QMutex allSparesMutex;

// One helper thread for every pool of the process: spares are made one after the other.
struct FrameBufferPoolHelper
{
    FrameBufferPoolHelper()
    {
        pool->setMaxThreadCount(1);
        pool->setExpiryTimeout(5000);
    }
    // A helper thread the system could not start stays counted by the pool for good, and the
    // pool's own wait at its end would never return: the process's end waits for the spare
    // being made a bounded time only.
    ~FrameBufferPoolHelper() { KPoolTask::endPool(pool, kHelperExitWaitMs); }
    QThreadPool* const pool = new QThreadPool;
};

QThreadPool& frameBufferPoolHelper()
{
    static FrameBufferPoolHelper helper;
    return *helper.pool;
}

// Logs that a buffer could not be had, where even the log line may find no memory.
void logNoMemory(const char* what, int n)
{
    try {
        KLOG_FAILURE(
            QStringLiteral("Camera frame path: no memory for %1 of %2 pixels").arg(QLatin1String(what)).arg(n));
    } catch (...) {
    }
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

std::vector<std::weak_ptr<KcFrameBufferPool::Spares>>& KcFrameBufferPool::allSpares()
{
    static std::vector<std::weak_ptr<Spares>> spares;
    return spares;
}

KcFrameBufferPool::KcFrameBufferPool()
    : m_slots(kSlots)
    , m_spares(std::make_shared<Spares>())
{
    QMutexLocker lock(&allSparesMutex);
    std::vector<std::weak_ptr<Spares>>& all = allSpares();
    all.erase(std::remove_if(all.begin(), all.end(), [](const std::weak_ptr<Spares>& s) { return s.expired(); }),
              all.end());
    all.push_back(m_spares);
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
    try {
        return takeBuffer(n);
    } catch (...) {
        // The memory refused the buffer, or the bookkeeping of the kept blocks or of the spares
        // on the way: the caller sees the empty buffer and tells its receivers; the next frame
        // tries again.
        ++m_failedAllocations;
        logNoMemory("a frame", n);
        m_noBuffer = QVector<KCamData>();
        return m_noBuffer;
    }
}

QVector<KCamData>& KcFrameBufferPool::takeBuffer(int n)
{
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
            // Emptied first: a buffer the memory refuses leaves no buffer of another size here.
            slot = QVector<KCamData>();
            slot = KPixelBuffer::freshPixels<KCamData>(n);
            ++m_inlineAllocations;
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
        // A spare is only a head start: without one the frame path takes its buffer itself,
        // and fails the frame only when that fails too. Nothing may leave the task (a spare
        // the memory refused, a buffer handed back, the log line): an exception leaving a pool
        // thread ends the program.
        try {
            for (;;) {
                {
                    QMutexLocker lock(&spares->mutex);
                    if (spares->pixels != n || int(spares->ready.size()) >= kSpares || spares.use_count() == 1) {
                        spares->pending = false;
                        return;
                    }
                }
                QVector<KCamData> buffer = touchedBuffer(n);
                QMutexLocker lock(&spares->mutex);
                if (spares->pixels == n && int(spares->ready.size()) < kSpares)
                    spares->ready.push_back(std::move(buffer));
                else
                    keepBuffer(buffer);
            }
        } catch (...) {
            QMutexLocker lock(&spares->mutex);
            spares->pending = false;
            if (!spares->failureLogged) {
                spares->failureLogged = true;
                lock.unlock();
                logNoMemory("a spare frame", n);
            }
        }
    };
    try {
        frameBufferPoolHelper().start(makeSpares);
    } catch (...) {
        QMutexLocker lock(&m_spares->mutex);
        m_spares->pending = false;
    }
}

bool KcFrameBufferPool::waitForSpares(int msecs)
{
    return frameBufferPoolHelper().waitForDone(msecs);
}

int KcFrameBufferPool::releaseSpares()
{
    int released = 0;
    QMutexLocker lock(&allSparesMutex);
    for (const std::weak_ptr<Spares>& entry : allSpares()) {
        const std::shared_ptr<Spares> spares = entry.lock();
        if (!spares)
            continue;
        QMutexLocker sparesLock(&spares->mutex);
        for (QVector<KCamData>& spare : spares->ready) {
            keepBuffer(spare);
            ++released;
        }
        spares->ready.clear();
    }
    return released;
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
