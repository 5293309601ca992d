#include "util/KProcessors.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace {

// The number of processors in the calling thread's affinity mask; 0 when it cannot be read. A
// machine with more processors than a fixed cpu_set_t holds (1024) refuses that set with
// EINVAL: a set twice as large is tried then, up to a bound no machine reaches.
int affinityCount()
{
    cpu_set_t fixed;
    CPU_ZERO(&fixed);
    if (::sched_getaffinity(0, sizeof(fixed), &fixed) == 0)
        return CPU_COUNT(&fixed);
    if (errno != EINVAL)
        return 0;
    constexpr int kMostProcessors = 1 << 20;
    for (int processors = 2 * CPU_SETSIZE; processors <= kMostProcessors; processors *= 2) {
        cpu_set_t* set = CPU_ALLOC(processors);
        if (!set)
            return 0;
        const size_t bytes = CPU_ALLOC_SIZE(processors);
        CPU_ZERO_S(bytes, set);
        const int read = ::sched_getaffinity(0, bytes, set);
        const int error = errno;
        const int count = read == 0 ? CPU_COUNT_S(bytes, set) : 0;
        CPU_FREE(set);
        if (read == 0 || error != EINVAL)
            return count;
    }
    return 0;
}

} // namespace

int KProcessors::usable()
{
    const int count = affinityCount();
    if (count > 0)
        return count;
    const int online = machine();
    return online > 0 ? online : 1;
}

int KProcessors::machine()
{
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? int(online < INT_MAX ? online : INT_MAX) : 0;
}
