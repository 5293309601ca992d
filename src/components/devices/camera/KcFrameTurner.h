#ifndef KCFRAMETURNER_H
#define KCFRAMETURNER_H

#include "KcFrameBufferPool.h"
#include "data/KDataTypes.h"
#include "util/KError.h"

#include <QSize>
#include <QVector>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Turns and flips a camera's large frames in a thread of its own, so that the camera's thread
// goes on to its next frame at once: a turned video keeps the camera's frame rate as long as a
// turn takes less than a frame (turning a 2048 x 2048 frame in the camera's thread cost it a
// third of its rate). A quarter turn is shared out in bands over a few threads (kTurnThreads),
// as one core turns a 2048 x 2048 frame slower than a fast camera gives them. Frames are delivered in
// the order they were handed over, each into a buffer of the turner's own pool.
//
// At most one frame waits while another is being turned: the camera's thread waits for room
// beyond that, so a turn slower than the camera slows the video down instead of piling frames
// up in memory. post(), drain() and stop() are called from the camera's frame path; busy()
// from anywhere.
class KcFrameTurner
{
public:
    // Frames of at least this many pixels are turned here; smaller ones take less time to
    // turn in the frame path than to hand over.
    static constexpr int kPixelsFrom = 1 << 18;
    // Threads a quarter turn is shared out over. Four keep a turned 2048 x 2048 video at
    // 1,000 frames per second level with the unturned one (100-108 % in nine runs); every core
    // did no better on average and dipped to 81 % in some runs, each frame waking more threads
    // than the turn could use while the camera's thread wrote the next frame.
    static constexpr int kTurnThreads = 4;

    using Deliver = std::function<void(KError code, const QVector<KCamData>& turned, QSize size)>;

    // deliver is called in the turner's thread with each turned frame (code 0), or, for a frame
    // the memory could not hold, with KErr::OutOfMemory and an empty frame of size (-1, -1).
    explicit KcFrameTurner(Deliver deliver);
    ~KcFrameTurner();
    KcFrameTurner(const KcFrameTurner&) = delete;
    KcFrameTurner& operator=(const KcFrameTurner&) = delete;

    // Hands over the width x height frame raw (at least that many pixels) to be turned by
    // rotation (0, 90, 180, 270) and flipped, then delivered. Waits while a frame already
    // waits; the thread starts with the first frame. When the system cannot start it, the
    // frame is turned and delivered here, before post() returns.
    void post(QVector<KCamData> raw, QSize size, int rotation, bool flip);
    // Returns once every frame handed over has been delivered, so that what the frame path
    // sends next comes after them.
    void drain();
    // Frames handed over and not delivered yet.
    bool busy() const;
    // Drops the frames that wait, lets the one being turned be delivered and ends the thread;
    // post() starts it again.
    void stop();
    // Frames delivered so far; for the tests and benchmarks.
    long long delivered() const;

private:
    struct Job
    {
        QVector<KCamData> raw;
        QSize size;
        int rotation = 0;
        bool flip = false;
    };
    void run();
    // Turns the job's frame into a buffer of the pool and delivers it (or its failure).
    void turnAndDeliver(Job& job);

    const Deliver m_deliver;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Job> m_waiting;
    bool m_turning = false;
    bool m_stopping = false;
    long long m_delivered = 0;
    // The thread could not be started (the system's memory or threads exhausted): until the
    // next stop() the frames are turned in the frame path itself, slower but on time.
    bool m_inline = false;
    std::thread m_thread;
    // Written and taken in the turner's thread only (in the frame path while m_inline).
    KcFrameBufferPool m_pool;
};

#endif // KCFRAMETURNER_H
