// corvane-probe: reads one HDF5 file with the program's own readers, under limits, and prints
// the result. The program starts it for every HDF5 file it opens (processor/KHdfReadGuard.h),
// so that a file that crashes the HDF5 library ends this short-lived process, not the program.
#include "processor/KHdfReadGuard.h"
#include "util/KSafeWrite.h"

#include <QCoreApplication>

#include <atomic>
#include <cstddef>

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && !defined(CORVANE_NO_MALLOC_WATCH)
// The HDF5 library turns a refused allocation into an ordinary read error, which would look
// like a clean failure of a file that only needs more memory than the child may use. The
// process's allocation functions are watched: glibc's own ones do the work, a refusal is noted.
namespace {
std::atomic<bool> refused{false};
}

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);

void* malloc(size_t size)
{
    void* block = __libc_malloc(size);
    if (!block && size != 0)
        refused = true;
    return block;
}

void* calloc(size_t count, size_t size)
{
    void* block = __libc_calloc(count, size);
    if (!block && count != 0 && size != 0)
        refused = true;
    return block;
}

void* realloc(void* old, size_t size)
{
    void* block = __libc_realloc(old, size);
    if (!block && size != 0)
        refused = true;
    return block;
}
}

static bool allocationRefused()
{
    return refused;
}
#else
static bool allocationRefused()
{
    return false;
}
#endif

int main(int argc, char** argv)
{
    ignoreFileSizeSignal();
    QCoreApplication app(argc, argv);
    runHdfProbe(app.arguments(), &allocationRefused);
}
