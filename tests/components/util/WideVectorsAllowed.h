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

#endif // WIDEVECTORSALLOWED_H
