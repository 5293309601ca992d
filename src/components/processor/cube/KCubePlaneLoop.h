#ifndef KCUBEPLANELOOP_H
#define KCUBEPLANELOOP_H

#include "data/KMemoryBudget.h"
#include "data/KcCube.h"
#include "data/KcImage.h"
#include "processor/KcProcessor.h"
#include "util/KLog.h"
#include "util/KPoolTask.h"

#include <QThreadPool>

#include <algorithm>
#include <deque>
#include <vector>

// The plane loop shared by the cube processors that build a new cube one plane at a time
// (unary operations, crop and binning, rotation): progress 0; the new cube takes the
// source's metadata and file path; then, for each source plane, read it, make the new plane
// with planeOp(const KcImageT<Src>&, KcImageT<Dst>&) -> KError, append it, stop with -1000
// when an abort was requested, and report the plane just finished over the plane count.
// planeOp gets the plane as stored (pixels, size, per-image metadata), not dressed with the
// cube's metadata and path: appending keeps none of those, and dressing each plane costs
// more than cropping a small one.
//
// With a pool, planeOp runs on the pool's threads and on the calling thread, several planes at
// once (each thread takes the next plane as soon as it is free, so a thread slowed down by
// other programs holds no other back; the calling thread, while it waits for the oldest plane,
// makes those no pool thread has begun), and must not touch shared state; the planes are still
// read, appended, checked and reported one after the other in the calling thread, in order,
// and every plane handed out is over before the loop returns. The first plane runs alone: a
// plane operation that fails for one plane usually fails for all, and then logs once, as
// without a pool. Small planes go to the threads a few at a time (kPixelsPerTask together):
// handing over a task and waking the thread that waits for it cost about as much as a plane
// of a quarter million pixels takes to copy.
//
// An abort requested before the loop starts (also before the thread started) ends the run
// with -1000 before the first plane. Failures log "<prefix>: Failure to get image %1 in the
// first cube" or "<prefix>: Failure to process image" at the given source lines and give -1.
namespace KCubePlaneLoop {

// Pixels handed to a thread at once when the planes are small.
constexpr qint64 kPixelsPerTask = qint64(1) << 19;

template <typename Src, typename Dst, typename PlaneOp>
KError transformPlanes(KcProcessor& processor, const KcCubeT<Src>& source, KcCubeT<Dst>& destination,
                       const QString& prefix, int readFailureLine, int processFailureLine, const char* path,
                       PlaneOp&& planeOp, QThreadPool* pool = nullptr)
{
    emit processor.sigProgress(0.0);
    destination.setInfoMap(source.getInfoMap());
    destination.setFilePath(source.getFullPath());
    if (processor.isAbortRequested())
        return KErr::Aborted;
    const int count = source.getImageCount();
    struct Plane {
        KcImageT<Src> in;
        KcImageT<Dst> out;
        KError done = KErr::Ok;
        KPoolTask work;
    };
    // Planes handed out and not yet appended (references stay valid as planes come and go at
    // the ends). Several per thread: a thread that finishes finds the next plane waiting, and
    // the calling thread, which has to wake up for each plane it appends, finds several done
    // when it does (on a busy machine a wake-up may take longer than a small plane's work).
    std::deque<Plane> inFlight;
    const int window = pool ? 4 * std::max(1, pool->maxThreadCount()) : 1;
    const KMemoryBudget::WorkRef run = KMemoryBudget::currentWork();
    int batch = 1; // planes per task, from the first plane's size
    int next = 0;
    bool readFailed = false;
    auto waitForAll = [&inFlight]() {
        for (Plane& plane : inFlight)
            plane.work.wait();
    };
    // A plane whose work throws (no memory for its pixels), or a plane that cannot be handed
    // out, ends the loop with that exception only once no plane handed out is still being
    // made: their work writes into the planes of this frame.
    try {
        for (int i = 0; i < count; ++i) {
            const int limit = i == 0 ? 1 : window;
            while (!readFailed && next < count && int(inFlight.size()) < limit) {
                // Up to `batch` planes read, then handed out together (the deque keeps references
                // to its elements valid as planes are added at the back and removed at the front).
                std::vector<Plane*> group;
                while (next < count && int(inFlight.size()) < limit && int(group.size()) < (i == 0 ? 1 : batch)) {
                    inFlight.emplace_back();
                    Plane& plane = inFlight.back();
                    if (source.getStoredImage(next, plane.in) != KErr::Ok) {
                        inFlight.pop_back();
                        readFailed = true;
                        break;
                    }
                    group.push_back(&plane);
                    ++next;
                }
                if (group.empty())
                    break;
                if (pool) {
                    // A plane made whole on a pool's thread (or on this one, which runs the task
                    // when no pool thread has begun it) is the run's memory taken, before it is
                    // appended; that thread's buffers are too.
                    const KPoolTask work = KPoolTask::run(pool, [&planeOp, group, run]() {
                        const KMemoryBudget::ActingFor acting(run);
                        for (Plane* plane : group) {
                            plane->done = planeOp(plane->in, plane->out);
                            if (plane->done == KErr::Ok)
                                run.pixelsMade(qint64(plane->out.getData().size()) * qint64(sizeof(Dst)));
                        }
                    });
                    for (Plane* plane : group)
                        plane->work = work;
                } else {
                    for (Plane* plane : group)
                        plane->done = planeOp(plane->in, plane->out);
                }
            }
            if (inFlight.empty()) {
                KLog::logFailure(1, QString("%1: Failure to get image %2 in the first cube").arg(prefix).arg(i),
                                 readFailureLine, path);
                return KErr::Failure;
            }
            // The pool has a thread fewer than the processors: while one of its threads makes the
            // oldest plane, this thread makes the next planes none has begun.
            Plane& plane = inFlight.front();
            KPoolTask::waitRunningQueued(plane.work, inFlight,
                                         [](const Plane& queued) -> const KPoolTask& { return queued.work; });
            if (plane.done != KErr::Ok) {
                waitForAll();
                KLog::logFailure(1, prefix + ": Failure to process image", processFailureLine, path);
                return KErr::Failure;
            }
            if (i == 0 && pool) {
                const qint64 pixels = std::max<qint64>(1, plane.in.getData().size());
                batch = int(std::max<qint64>(1, std::min<qint64>(kPixelsPerTask / pixels, window / 4)));
            }
            destination.appendImage(plane.out);
            inFlight.pop_front();
            if (processor.isAbortRequested()) {
                waitForAll();
                return KErr::Aborted;
            }
            emit processor.sigProgress(double(i) / double(count));
        }
    } catch (...) {
        for (Plane& plane : inFlight) {
            try {
                plane.work.wait();
            } catch (...) {
                // The first failure is the one the loop ends with.
            }
        }
        throw;
    }
    return KErr::Ok;
}

} // namespace KCubePlaneLoop

#endif // KCUBEPLANELOOP_H
