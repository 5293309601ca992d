#ifndef WIDEVECTORSALLOWED_H
#define WIDEVECTORSALLOWED_H

#include "util/KCpuDispatch.h"

// The 512-bit builds of the kernels allowed or not while it lives (a test runs a kernel on
// both paths and compares); allowed again afterwards.
class WideVectorsAllowed
{
public:
    explicit WideVectorsAllowed(bool allowed) { KCpuDispatch::setWideVectorsAllowed(allowed); }
    ~WideVectorsAllowed() { KCpuDispatch::setWideVectorsAllowed(true); }
    WideVectorsAllowed(const WideVectorsAllowed&) = delete;
    WideVectorsAllowed& operator=(const WideVectorsAllowed&) = delete;
};

// The same for the AVX2 builds: with both off, a test runs the 128-bit build even on a
// processor that has more.
class Avx2VectorsAllowed
{
public:
    explicit Avx2VectorsAllowed(bool allowed) { KCpuDispatch::setAvx2VectorsAllowed(allowed); }
    ~Avx2VectorsAllowed() { KCpuDispatch::setAvx2VectorsAllowed(true); }
    Avx2VectorsAllowed(const Avx2VectorsAllowed&) = delete;
    Avx2VectorsAllowed& operator=(const Avx2VectorsAllowed&) = delete;
};

#endif // WIDEVECTORSALLOWED_H
