#include "KcFrameBufferPool.h"

#include <QMutex>
#include <QMutexLocker>
#include <QThreadPool>

// Shared with the helper's tasks, so that a task still running when the pool is gone only
// drops its buffer.
struct KcFrameBufferPool::Spares
{
    QMutex mutex;
    std::vector<QVector<KCamData>> ready;
    int pixels = 0;
    bool pending = false;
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

} // namespace

KcFrameBufferPool::KcFrameBufferPool()
    : m_slots(kSlots)
    , m_spares(std::make_shared<Spares>())
{
}

KcFrameBufferPool::~KcFrameBufferPool() = default;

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
    slot = QVector<KCamData>();
    {
        QMutexLocker lock(&m_spares->mutex);
        if (m_spares->pixels != n) {
            m_spares->ready.clear();
            m_spares->pixels = n;
        }
        if (!m_spares->ready.empty()) {
            slot = std::move(m_spares->ready.back());
            m_spares->ready.pop_back();
        }
    }
    if (slot.size() != n) {
        slot = QVector<KCamData>(n);
        ++m_inlineAllocations;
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
    frameBufferPoolHelper().start([spares, n] {
        for (;;) {
            {
                QMutexLocker lock(&spares->mutex);
                if (spares->pixels != n || int(spares->ready.size()) >= kSpares || spares.use_count() == 1) {
                    spares->pending = false;
                    return;
                }
            }
            // Allocated and cleared here: every page is touched before the frame path gets it.
            QVector<KCamData> buffer(n);
            QMutexLocker lock(&spares->mutex);
            if (spares->pixels == n && int(spares->ready.size()) < kSpares)
                spares->ready.push_back(std::move(buffer));
        }
    });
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
