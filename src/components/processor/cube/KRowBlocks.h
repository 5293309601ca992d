#ifndef KROWBLOCKS_H
#define KROWBLOCKS_H

#include <QtGlobal>

#include <functional>

class QThreadPool;

// Splitting the pixels of one plane over threads, for the kernels that compute each output
// pixel from the input pixels at the same position.
namespace KRowBlocks {

// Planes below this many pixels are computed by the calling thread alone: handing them to
// other threads would cost more than it saves.
constexpr qint64 kMinPixelsPerTask = 1 << 16;

// Runs body(firstPixel, endPixel) over whole rows of a width x height plane: the calling
// thread takes the first block of rows, the pool's threads the others, and the call returns
// once all are done. Without a pool the calling thread does everything. Costly pixels may
// be handed out in smaller blocks (minPixelsPerTask).
void forRowBlocks(QThreadPool* pool, qint64 width, qint64 height, const std::function<void(qint64, qint64)>& body,
                  qint64 minPixelsPerTask = kMinPixelsPerTask);

// Gives the pool one thread per processor the process may run on (KProcessors::usable) but
// one: the calling thread takes a share itself (the first block of rows; in a plane loop, the
// planes no pool thread has begun while it waits for the oldest), so that as many threads
// compute as there are processors. On one processor the pool is allowed none, and is handed
// nothing (KPoolTask::run): the calling thread computes alone.
void shareWithAllCores(QThreadPool* pool);

// The pool the cube processors' plane loops share, sized as shareWithAllCores: made on first
// use and kept, so that a run starts no threads of its own (starting and ending a thread per
// core costs more than cropping or turning a cube of small planes). Its threads end after a
// while without work, as any pool's.
QThreadPool* sharedPool();

} // namespace KRowBlocks

#endif // KROWBLOCKS_H
