#include "data/KMemoryBudget.h"

#include "data/KPixelBuffer.h"

#include <algorithm>
#include <functional>
#include <limits>

qint64 KMemoryBudget::available(KSystemMemory::Swap swap)
{
    return available(swap, KSystemMemory::Held());
}

qint64 KMemoryBudget::available(KSystemMemory::Swap swap, const KSystemMemory::Held& held)
{
    const qint64 system = held.mapped > 0 || held.unmapped > 0 ? KSystemMemory::availableBytes(swap, held)
                                                                : KSystemMemory::availableBytes(swap);
    if (system < 0)
        return -1;
    // Kept blocks are this process's own memory: already counted as used by the system, ready
    // to serve new planes or to go back.
    const qint64 kept
        = qint64(std::min<size_t>(KPixelBuffer::keptBytes(), size_t(std::numeric_limits<qint64>::max() / 2)));
    return system > std::numeric_limits<qint64>::max() - kept ? std::numeric_limits<qint64>::max() : system + kept;
}

namespace {

// reading(), read again once giveBack() made room (true when it gave some memory back) where
// bytes would not fit in the first.
qint64 readAgainFor(qint64 bytes, const std::function<qint64()>& reading, const std::function<bool()>& giveBack)
{
    const qint64 first = reading();
    if (!KMemoryBudget::exceeds(bytes, first) || !giveBack())
        return first;
    return reading();
}

} // namespace

qint64 KMemoryBudget::availableFor(qint64 bytes, KSystemMemory::Swap swap, const KSystemMemory::Held& held)
{
    return readAgainFor(
        bytes, [swap, &held] { return available(swap, held); }, [] { return KSystemMemory::giveBackFreeHeapMemory(); });
}

qint64 KMemoryBudget::availableForChildren(qint64 bytes, KSystemMemory::Swap swap)
{
    return readAgainFor(
        bytes, [swap] { return KSystemMemory::machineAvailableBytes(swap); },
        [] {
            // Both go back, whichever gave some.
            const bool heaps = KSystemMemory::giveBackFreeHeapMemory();
            const bool kept = KPixelBuffer::giveBackKeptBlocks();
            return heaps || kept;
        });
}

qint64 KMemoryBudget::bytesPlus(qint64 a, qint64 b)
{
    a = std::max<qint64>(a, 0);
    b = std::max<qint64>(b, 0);
    return a > std::numeric_limits<qint64>::max() - b ? std::numeric_limits<qint64>::max() : a + b;
}

qint64 KMemoryBudget::bytesTimes(qint64 count, qint64 each)
{
    if (count <= 0 || each <= 0)
        return 0;
    return count > std::numeric_limits<qint64>::max() / each ? std::numeric_limits<qint64>::max() : count * each;
}

qint64 KMemoryBudget::bytesSum(std::initializer_list<qint64> parts)
{
    qint64 sum = 0;
    for (const qint64 part : parts)
        sum = bytesPlus(sum, part);
    return sum;
}

qint64 KMemoryBudget::marginFor(qint64 bytes)
{
    return std::max(kLeastMargin, std::max<qint64>(bytes, 0) / 20);
}

qint64 KMemoryBudget::windowBytes(qint64 planePixels)
{
    if (planePixels <= 0)
        return 0;
    return planePixels > (std::numeric_limits<qint64>::max() - kWindowScreenBytes) / kWindowBytesPerPixel
               ? std::numeric_limits<qint64>::max()
               : planePixels * kWindowBytesPerPixel + kWindowScreenBytes;
}

namespace {

// bytes and its margin, saturated.
qint64 withMargin(qint64 bytes)
{
    const qint64 margin = KMemoryBudget::marginFor(bytes);
    return bytes > std::numeric_limits<qint64>::max() - margin ? std::numeric_limits<qint64>::max() : bytes + margin;
}

// The decimals (1 to 3) at which the figure compared reads apart from the work with its margin
// and from the work alone, where they differ; 0 when they do not at 3 either (sizes are then
// written in bytes).
int decimalsApart(qint64 bytes, qint64 needed, qint64 compared)
{
    const auto apart = [compared](qint64 figure, int decimals) {
        return figure == compared
            || KSystemMemory::sizeText(figure, decimals) != KSystemMemory::sizeText(compared, decimals);
    };
    for (int decimals = 1; decimals <= 3; ++decimals)
        if (apart(needed, decimals) && apart(bytes, decimals))
            return decimals;
    return 0;
}

QString sizeAt(qint64 bytes, int decimals)
{
    return decimals > 0 ? KSystemMemory::sizeText(bytes, decimals) : QStringLiteral("%1 bytes").arg(bytes);
}

} // namespace

bool KMemoryBudget::exceeds(qint64 bytes, qint64 available)
{
    // Compared without a sum, which would saturate: work beyond any memory must not come to
    // equal the most that can be read.
    return bytes > 0 && available >= 0 && (available < marginFor(bytes) || bytes > available - marginFor(bytes));
}

QString KMemoryBudget::refusal(const QString& lead, const QString& needs, qint64 bytes, qint64 available,
                               KSystemMemory::Swap swap)
{
    bytes = std::max<qint64>(bytes, 0);
    available = std::max<qint64>(available, 0);
    const qint64 margin = marginFor(bytes);
    const qint64 needed = withMargin(bytes);
    const KSystemMemory::Bound bound = KSystemMemory::bound(swap);
    if (bound.bytes >= 0 && needed > bound.bytes) {
        // Closing data cannot make room that the limit itself does not hold.
        const int decimals = decimalsApart(bytes, needed, bound.bytes);
        return QStringLiteral("%1: %2 %3 and %4 kept free beside it, more than the %5 that %6 allows. Closing "
                              "data cannot make that room: work on a part of the data (fewer planes, a smaller "
                              "region, a smaller pixel type), or give Corvane more memory.")
            .arg(lead, needs, sizeAt(bytes, decimals), sizeAt(margin, decimals), sizeAt(bound.bytes, decimals),
                 bound.what);
    }
    const int decimals = decimalsApart(bytes, needed, available);
    return QStringLiteral("%1: %2 %3 and %4 kept free beside it, %5 are available. %6")
        .arg(lead, needs, sizeAt(bytes, decimals), sizeAt(margin, decimals), sizeAt(available, decimals),
             KSystemMemory::whatToDoText());
}
