#include "data/KMemoryBudget.h"

#include "data/KPixelBuffer.h"

#include <algorithm>
#include <limits>

qint64 KMemoryBudget::available(KSystemMemory::Swap swap)
{
    const qint64 system = KSystemMemory::availableBytes(swap);
    if (system < 0)
        return -1;
    // Kept blocks are this process's own memory: already counted as used by the system, ready
    // to serve new planes or to go back.
    const qint64 kept
        = qint64(std::min<size_t>(KPixelBuffer::keptBytes(), size_t(std::numeric_limits<qint64>::max() / 2)));
    return system > std::numeric_limits<qint64>::max() - kept ? std::numeric_limits<qint64>::max() : system + kept;
}

qint64 KMemoryBudget::availableFor(qint64 bytes, KSystemMemory::Swap swap)
{
    const qint64 first = available(swap);
    if (!exceeds(bytes, first) || !KSystemMemory::giveBackFreeHeapMemory())
        return first;
    return available(swap);
}

QString KMemoryBudget::refusal(const QString& lead, const QString& needs, qint64 bytes, qint64 available)
{
    const std::pair<QString, QString> sizes = KSystemMemory::sizeTexts(bytes, std::max<qint64>(available, 0));
    return QStringLiteral("%1: %2 %3, %4 are available. %5")
        .arg(lead, needs, sizes.first, sizes.second, KSystemMemory::whatToDoText());
}
