#ifndef KPARALLELBLOCKS_H
#define KPARALLELBLOCKS_H

#include <functional>

// Runs body(first, end) over the blocks of [0, count) cut into at most `threads` blocks
// (0: one per processor the process may run on), on Qt's global thread pool. The calling thread claims blocks
// too and returns once every block is done. Blocks are claimed, not assigned: when the pool is
// busy (a caller running on one of its threads, say) the calling thread simply takes them
// all, so no call ever waits for a pool thread to become free. A block is never smaller than
// minimumPerBlock units (one block for a small count). An exception a block throws (on any
// thread) comes out of run() in the calling thread, once every block started has ended; the
// blocks not started by then are skipped.
namespace KParallelBlocks {

void run(int count, int minimumPerBlock, int threads, const std::function<void(int first, int end)>& body);

// The same with up to blocksPerThread blocks for each thread, still claimed one at a time by
// at most `threads` threads: for short jobs on a busy machine, where a thread that starts late
// or is held up elsewhere then takes fewer blocks and the others share out the rest instead
// of waiting for it.
void run(int count, int minimumPerBlock, int threads, int blocksPerThread,
         const std::function<void(int first, int end)>& body);

// Threads a call with threads 0 uses (the colour conversion, the flat field's per-pixel
// passes), and the pool of a plane pipeline of count 0: 0 (the default) gives one per
// processor the process may run on (KProcessors::usable); 1 keeps all work on the calling
// thread, as the benchmarks do to time one thread.
void setThreadCount(int threads);
int threadCount();

} // namespace KParallelBlocks

#endif // KPARALLELBLOCKS_H
