/*
 * Selects the FTDI backend, an installed one or else a libftdi one built on first need, and gives
 * backends a bounded string copy.
 */
#include "KdFtdiBackend.h"

#include "KdFtdiLibBackend.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {
std::atomic<KdFtdiBackend*> installedBackend{nullptr};
}

KdFtdiBackend::~KdFtdiBackend() = default;

KdFtdiBackend& KdFtdiBackend::instance()
{
    KdFtdiBackend* backend = installedBackend.load();
    if (backend)
        return *backend;
    static KdFtdiLibBackend libBackend;
    return libBackend;
}

void KdFtdiBackend::setInstance(KdFtdiBackend* backend)
{
    installedBackend.store(backend);
}

void KdFtdiBackend::copyString(char* buffer, unsigned size, const std::string& text)
{
    if (!buffer || size == 0)
        return;
    // One byte is kept for the terminator: size 16 takes at most 15 characters.
    const std::size_t n = std::min<std::size_t>(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}
