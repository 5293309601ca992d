#include "KcFrameTurner.h"

#include "processor/image/KImageRotate.h"
#include "util/KThreadStart.h"

#include <new>
#include <utility>

KcFrameTurner::KcFrameTurner(Deliver deliver)
    : m_deliver(std::move(deliver))
{
}

KcFrameTurner::~KcFrameTurner()
{
    stop();
}

void KcFrameTurner::post(QVector<KCamData> raw, QSize size, int rotation, bool flip)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_thread.joinable() && !m_inline) {
        m_stopping = false;
        m_inline = !KThreadStart::start(m_thread, QStringLiteral("Camera frame turner"), [this] { run(); });
    }
    if (m_inline) {
        // No thread of its own (a start refused is not asked again for every frame): the
        // frame is turned here; the camera's thread is the only one that posts.
        m_turning = true;
        lock.unlock();
        Job job{std::move(raw), size, rotation, flip};
        turnAndDeliver(job);
        lock.lock();
        m_turning = false;
        ++m_delivered;
        m_changed.notify_all();
        return;
    }
    // The turner never stops delivering while frames wait, so this wait ends.
    m_changed.wait(lock, [this] { return m_waiting.empty(); });
    m_waiting.push_back(Job{std::move(raw), size, rotation, flip});
    m_changed.notify_all();
}

void KcFrameTurner::drain()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_waiting.empty() && !m_turning; });
}

bool KcFrameTurner::busy() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_waiting.empty() || m_turning;
}

long long KcFrameTurner::delivered() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_delivered;
}

void KcFrameTurner::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_waiting.clear();
        m_stopping = true;
        m_changed.notify_all();
    }
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_inline = false;
}

void KcFrameTurner::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stopping || !m_waiting.empty(); });
        if (m_waiting.empty())
            return; // stopping, nothing left
        Job job = std::move(m_waiting.front());
        m_waiting.pop_front();
        m_turning = true;
        m_changed.notify_all(); // room for the next frame
        lock.unlock();
        turnAndDeliver(job);
        lock.lock();
        m_turning = false;
        ++m_delivered;
        m_changed.notify_all();
    }
}

void KcFrameTurner::turnAndDeliver(Job& job)
{
    const int width = job.size.width();
    const int height = job.size.height();
    QVector<KCamData>& turned = m_pool.take(width * height);
    int outWidth = 0;
    int outHeight = 0;
    // An exception leaving the thread would end the program: a frame the memory cannot hold
    // goes out as that error instead (the pool has logged it).
    KError code = turned.size() == width * height ? KErr::Ok : KErr::OutOfMemory;
    if (code == KErr::Ok) {
        try {
            // On several cores: one core turns a 2048 x 2048 frame in about 1.6 ms, slower
            // than a fast camera gives them.
            transformImageBufferParallel<KCamData>(job.raw.constData(), width, height, turned.data(), outWidth,
                                                   outHeight, job.rotation, job.flip, kTurnThreads);
        } catch (const std::bad_alloc&) {
            code = KErr::OutOfMemory;
        }
    }
    // The raw frame's buffer goes back to the camera's pool before the delivery, which
    // may take a while.
    job.raw = QVector<KCamData>();
    try {
        if (code == KErr::Ok)
            m_deliver(code, turned, QSize(outWidth, outHeight));
        else
            m_deliver(code, QVector<KCamData>(), QSize(-1, -1));
    } catch (const std::bad_alloc&) {
        // Not even the frame's delivery found memory: the receivers' watch on a silent
        // camera ends them.
    }
}
