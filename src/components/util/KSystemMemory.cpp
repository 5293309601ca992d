#include "util/KSystemMemory.h"

#include <QFile>

#include <atomic>
#include <limits>

namespace {

// The override's figure, and whether one is set: read by any thread that starts a run.
std::atomic<bool> systemMemoryOverridden{false};
std::atomic<qint64> systemMemoryOverride{-1};

} // namespace

qint64 KSystemMemory::availableInMeminfo(const QByteArray& meminfo)
{
    for (const QByteArray& line : meminfo.split('\n')) {
        if (!line.startsWith("MemAvailable:"))
            continue;
        // "MemAvailable:   12345678 kB"
        const QList<QByteArray> fields = line.mid(13).simplified().split(' ');
        bool ok = false;
        const qint64 kib = fields.value(0).toLongLong(&ok);
        if (!ok || kib < 0 || kib > std::numeric_limits<qint64>::max() / 1024
            || (fields.size() > 1 && fields.at(1) != "kB"))
            return -1;
        return kib * 1024;
    }
    return -1;
}

qint64 KSystemMemory::availableBytes()
{
    if (systemMemoryOverridden.load())
        return systemMemoryOverride.load();
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (!meminfo.open(QIODevice::ReadOnly))
        return -1;
    // A pseudo-file: its size is 0, it is read until its end.
    return availableInMeminfo(meminfo.readAll());
}

QString KSystemMemory::sizeText(qint64 bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 bytes").arg(bytes);
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = double(bytes) / 1024.0;
    int unit = 0;
    // The one decimal shown must not round up to 1024 of a unit ("1024.0 MiB" is "1.0 GiB").
    while (unit < 3 && value >= 1023.95) {
        value /= 1024.0;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

KSystemMemory::AvailableOverride::AvailableOverride(qint64 bytes)
    : m_wasSet(systemMemoryOverridden.load())
    , m_before(systemMemoryOverride.load())
{
    systemMemoryOverride = bytes;
    systemMemoryOverridden = true;
}

KSystemMemory::AvailableOverride::~AvailableOverride()
{
    systemMemoryOverride = m_before;
    systemMemoryOverridden = m_wasSet;
}
