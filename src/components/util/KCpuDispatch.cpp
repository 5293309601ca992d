/*
 * Answers whether a kernel may take its AVX-512 or AVX2 path: a switch that can be changed at run
 * time is combined with what the processor supports. Both switches start on, and turning one on
 * cannot enable what the processor lacks.
 */
#include "KCpuDispatch.h"

#include <atomic>

namespace {
std::atomic<bool> allowedFlag{true};
std::atomic<bool> avx2AllowedFlag{true};

bool processorHasAvx512()
{
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    // Also false when the system does not save the 512-bit registers.
    static const bool has = __builtin_cpu_supports("avx512f");
    return has;
#else
    return false;
#endif
}

bool processorHasAvx2()
{
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    // Asked once; later calls reuse the answer.
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
#else
    return false;
#endif
}
}

namespace KCpuDispatch {

bool wideVectors()
{
    // Relaxed order is enough, as the flag guards no other data.
    return allowedFlag.load(std::memory_order_relaxed) && processorHasAvx512();
}

bool avx2Vectors()
{
    return avx2AllowedFlag.load(std::memory_order_relaxed) && processorHasAvx2();
}

void setWideVectorsAllowed(bool allowed)
{
    allowedFlag.store(allowed, std::memory_order_relaxed);
}

void setAvx2VectorsAllowed(bool allowed)
{
    avx2AllowedFlag.store(allowed, std::memory_order_relaxed);
}

}
