#include "util/KSystemMemory.h"

#include "util/KDataHeld.h"
#include "util/KProcessors.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <QMutex>
#include <QMutexLocker>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

namespace {

// The override's figure, and whether one is set: read by any thread that starts a run.
std::atomic<bool> systemMemoryOverridden{false};
std::atomic<qint64> systemMemoryOverride{-1};

// The files read here are small; anything longer is not what they should be.
constexpr qint64 kMostRead = 1 << 16;

// The text of a small file (pseudo-files have size 0 and are read until their end); empty when
// it cannot be read.
QByteArray readSmall(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.read(kMostRead);
}

// The value in bytes of the "key:   123 kB" line of a /proc file; -1 when the line is missing
// or its number is not one.
qint64 kibField(const QByteArray& text, const QByteArray& key)
{
    for (const QByteArray& line : text.split('\n')) {
        if (!line.startsWith(key))
            continue;
        const QList<QByteArray> fields = line.mid(key.size()).simplified().split(' ');
        bool ok = false;
        const qint64 kib = fields.value(0).toLongLong(&ok);
        if (!ok || kib < 0 || kib > std::numeric_limits<qint64>::max() / 1024
            || (fields.size() > 1 && fields.at(1) != "kB"))
            return -1;
        return kib * 1024;
    }
    return -1;
}

// A byte count written alone in a control-group file; -1 for "max" (no limit), a missing file
// or anything else.
qint64 groupValue(const QString& path)
{
    const QByteArray text = readSmall(path).trimmed();
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok && value >= 0 ? value : -1;
}

// a + b for two counts of 0 or more, the largest count where the sum has none.
qint64 saturatedSum(qint64 a, qint64 b)
{
    return b > std::numeric_limits<qint64>::max() - a ? std::numeric_limits<qint64>::max() : a + b;
}

// The files of a memory hierarchy: a group's limit and usage, and the rows of its memory.stat
// that tell its page cache. The older hierarchy's "total_" rows count the group's children
// too, as its usage does; the unified hierarchy's rows always do.
struct GroupFiles
{
    const char* limit;
    const char* usage;
    const char* inactiveFile;
    const char* activeFile;
    const char* dirty;
    const char* writeback;
    const char* mapped;
};

constexpr GroupFiles kUnifiedFiles = {"memory.max", "memory.current", "inactive_file", "active_file",
                                      "file_dirty", "file_writeback", "file_mapped"};
constexpr GroupFiles kOlderFiles = {"memory.limit_in_bytes", "memory.usage_in_bytes", "total_inactive_file",
                                    "total_active_file", "total_dirty", "total_writeback", "total_mapped_file"};

// The value of the "key 123" row of a memory.stat text (the key matched whole); -1 when the
// row is missing or its number is not one.
qint64 statRow(const QByteArray& text, const char* key)
{
    const QByteArray wanted(key);
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() != 2 || fields.at(0) != wanted)
            continue;
        bool ok = false;
        const qint64 value = fields.at(1).toLongLong(&ok);
        return ok && value >= 0 ? value : -1;
    }
    return -1;
}

// The page cache that a group's memory.stat shows the kernel would give back on demand, as
// MemAvailable counts the machine's: without it, a file just read (a cube opened) would count
// as used until the group had no room left, though the kernel drops it for the next
// allocation. Both lists of file pages count, as in MemAvailable: in a group of 600 MiB holding
// 500 MiB of a clean file read three times (every page on the active list, none inactive), a
// process allocated 592 MiB and the kernel gave back all but 2 MiB of the file's pages, killing
// nothing. What cannot go back at once does not count: dirty pages and those under writeback
// must reach the disk first, as slowly as the disk takes them; mapped pages (the program's own
// code and libraries, a mapped file) go back only to be read in again at their next touch, so
// the running code would thrash. Pages both dirty and mapped are left out twice, on the safe
// side. 0 when a row is missing or not a number: nothing is counted that the group does not
// tell.
qint64 reclaimableCache(const QByteArray& stat, const GroupFiles& files)
{
    const qint64 inactive = statRow(stat, files.inactiveFile);
    const qint64 active = statRow(stat, files.activeFile);
    const qint64 dirty = statRow(stat, files.dirty);
    const qint64 writeback = statRow(stat, files.writeback);
    const qint64 mapped = statRow(stat, files.mapped);
    if (inactive < 0 || active < 0 || dirty < 0 || writeback < 0 || mapped < 0)
        return 0;
    const qint64 cache = saturatedSum(inactive, active);
    const qint64 held = saturatedSum(saturatedSum(dirty, writeback), mapped);
    return std::max<qint64>(cache - held, 0);
}

// What the control groups of a process tell: the least headroom and the least limit over a
// group and its parents; -1 where no limit is set.
struct GroupReading
{
    qint64 headroom = -1;
    qint64 limit = -1;
};

qint64 leastKnown(qint64 a, qint64 b)
{
    if (a < 0)
        return b;
    if (b < 0)
        return a;
    return std::min(a, b);
}

// The least headroom (the limit minus what the group uses beyond its reclaimable page cache,
// at least 0) and the least limit of the group at path under root and of its parents up to
// root, where a limit is set.
GroupReading groupReading(const QString& root, const QString& path, const GroupFiles& files)
{
    GroupReading reading;
    // The path comes from a file: it must not lead out of the hierarchy.
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.contains(QStringLiteral("..")) || parts.contains(QStringLiteral(".")))
        return reading;
    for (int depth = parts.size(); depth >= 0; --depth) {
        const QString dir = root + QLatin1Char('/') + QStringList(parts.mid(0, depth)).join(QLatin1Char('/'));
        const qint64 limit = groupValue(dir + QLatin1Char('/') + QLatin1String(files.limit));
        if (limit < 0)
            continue;
        const qint64 usage = std::max<qint64>(groupValue(dir + QLatin1Char('/') + QLatin1String(files.usage)), 0);
        const qint64 cache = reclaimableCache(readSmall(dir + QStringLiteral("/memory.stat")), files);
        // The cache is part of the usage: a stat read a moment apart cannot make it more.
        const qint64 used = std::max<qint64>(usage - cache, 0);
        reading.headroom = leastKnown(reading.headroom, std::max<qint64>(limit - used, 0));
        reading.limit = leastKnown(reading.limit, limit);
    }
    return reading;
}

// The address-space limit in bytes, -1 for none; -2 asks the system.
qint64 addressSpaceLimitOf(qint64 limit)
{
    if (limit != -2)
        return limit;
    rlimit address{};
    if (getrlimit(RLIMIT_AS, &address) != 0 || address.rlim_cur == RLIM_INFINITY)
        return -1;
    return address.rlim_cur > rlim_t(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max()
                                                                         : qint64(address.rlim_cur);
}

// The free bytes inside the C library's heaps, all of them together; -1 where the library
// does not tell.
qint64 freeHeapBytes()
{
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 33)
    const struct mallinfo2 info = mallinfo2();
    return info.fordblks > size_t(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max()
                                                                      : qint64(info.fordblks);
#else
    return -1;
#endif
}

} // namespace

qint64 KSystemMemory::availableInMeminfo(const QByteArray& meminfo)
{
    // "MemAvailable:   12345678 kB"
    return kibField(meminfo, "MemAvailable:");
}

KSystemMemory::Readings KSystemMemory::read(const Sources& sources)
{
    Readings readings;
    const QByteArray meminfo = readSmall(sources.meminfo);
    readings.memAvailable = availableInMeminfo(meminfo);
    readings.swapFree = kibField(meminfo, "SwapFree:");
    readings.memTotal = kibField(meminfo, "MemTotal:");
    readings.swapTotal = kibField(meminfo, "SwapTotal:");
    const qint64 limit = addressSpaceLimitOf(sources.addressSpaceLimit);
    if (limit >= 0) {
        readings.addressSpaceLimit = limit;
        readings.addressSpaceUsed = kibField(readSmall(sources.status), "VmSize:");
        readings.heapFree = sources.heapFree == -2 ? freeHeapBytes() : sources.heapFree;
    }
    // "0::/path" for the unified hierarchy, "N:memory:/path" (among other controllers) for
    // the older one.
    for (const QByteArray& line : readSmall(sources.cgroup).split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(':');
        if (fields.size() < 3)
            continue;
        const QString path = QString::fromUtf8(line.trimmed().mid(fields.at(0).size() + fields.at(1).size() + 2));
        GroupReading group;
        if (fields.at(0) == "0" && fields.at(1).isEmpty()) {
            // Mounted alone, or beside the older hierarchies under "unified".
            const QString root = QDir(sources.cgroupRoot + QStringLiteral("/unified")).exists()
                                     ? sources.cgroupRoot + QStringLiteral("/unified")
                                     : sources.cgroupRoot;
            group = groupReading(root, path, kUnifiedFiles);
        } else if (fields.at(1).split(',').contains("memory")) {
            group = groupReading(sources.cgroupRoot + QStringLiteral("/memory"), path, kOlderFiles);
        }
        readings.groupHeadroom = leastKnown(readings.groupHeadroom, group.headroom);
        readings.groupLimit = leastKnown(readings.groupLimit, group.limit);
    }
    return readings;
}

qint64 KSystemMemory::availableOf(const Readings& readings, Swap swap)
{
    qint64 available = readings.memAvailable;
    if (swap == Swap::Counted && available >= 0 && readings.swapFree > 0)
        available = readings.swapFree > std::numeric_limits<qint64>::max() - available
                        ? std::numeric_limits<qint64>::max()
                        : available + readings.swapFree;
    if (readings.addressSpaceLimit >= 0) {
        // A process whose mapped size is not told is taken as having mapped nothing.
        const qint64 used = std::max<qint64>(readings.addressSpaceUsed, 0);
        const qint64 headroom = std::max<qint64>(readings.addressSpaceLimit - used, 0);
        const qint64 heapFree = std::max<qint64>(readings.heapFree, 0);
        available = leastKnown(available, heapFree > std::numeric_limits<qint64>::max() - headroom
                                              ? std::numeric_limits<qint64>::max()
                                              : headroom + heapFree);
    }
    return leastKnown(available, readings.groupHeadroom);
}

namespace {

// The sources a SourcesOverride set, and whether one is set: read by any thread that starts a
// run.
QMutex sourcesMutex;
bool sourcesOverridden = false;
KSystemMemory::Sources overriddenSources;

KSystemMemory::Sources currentSources()
{
    QMutexLocker lock(&sourcesMutex);
    return sourcesOverridden ? overriddenSources : KSystemMemory::Sources();
}

} // namespace

qint64 KSystemMemory::availableOf(const Readings& readings, Swap swap, const Held& held)
{
    const qint64 mapped = std::max<qint64>(held.mapped, 0);
    const qint64 memory = saturatedSum(mapped, std::max<qint64>(held.unmapped, 0));
    Readings raised = readings;
    if (raised.memAvailable >= 0)
        raised.memAvailable = saturatedSum(raised.memAvailable, memory);
    if (raised.groupHeadroom >= 0)
        raised.groupHeadroom = saturatedSum(raised.groupHeadroom, memory);
    // The mapped memory is part of the address space in use: what it frees counts as headroom.
    if (raised.addressSpaceLimit >= 0)
        raised.addressSpaceUsed = std::max<qint64>(raised.addressSpaceUsed, 0) - std::min(
            mapped, std::max<qint64>(raised.addressSpaceUsed, 0));
    return availableOf(raised, swap);
}

qint64 KSystemMemory::availableBytes(Swap swap, const Held& held)
{
    if (systemMemoryOverridden.load()) {
        const qint64 played = systemMemoryOverride.load();
        return played < 0 ? played
                          : saturatedSum(played, saturatedSum(std::max<qint64>(held.mapped, 0),
                                                              std::max<qint64>(held.unmapped, 0)));
    }
    return availableOf(read(currentSources()), swap, held);
}

qint64 KSystemMemory::availableBytes(Swap swap)
{
    if (systemMemoryOverridden.load())
        return systemMemoryOverride.load();
    return availableOf(read(currentSources()), swap);
}

qint64 KSystemMemory::machineAvailableBytes(Swap swap)
{
    if (systemMemoryOverridden.load())
        return systemMemoryOverride.load();
    Sources sources = currentSources();
    sources.addressSpaceLimit = -1;
    return availableOf(read(sources), swap);
}

KSystemMemory::Bound KSystemMemory::boundOf(const Readings& readings, Swap swap)
{
    Bound bound;
    // Where two bounds are equal the first named stays: the machine's memory before the limits
    // set within it, which raising would not help.
    auto consider = [&bound](qint64 bytes, const QString& what) {
        if (bytes >= 0 && (bound.bytes < 0 || bytes < bound.bytes)) {
            bound.bytes = bytes;
            bound.what = what;
        }
    };
    if (readings.memTotal >= 0) {
        if (swap == Swap::Counted && readings.swapTotal > 0)
            consider(saturatedSum(readings.memTotal, readings.swapTotal),
                     QStringLiteral("the machine's memory and swap"));
        else
            consider(readings.memTotal, QStringLiteral("the machine's memory"));
    }
    consider(readings.addressSpaceLimit, QStringLiteral("the address-space limit"));
    consider(readings.groupLimit, QStringLiteral("the control group's memory limit"));
    return bound;
}

KSystemMemory::Bound KSystemMemory::bound(Swap swap)
{
    // A played machine has no bound of the real one.
    if (systemMemoryOverridden.load())
        return Bound();
    return boundOf(read(currentSources()), swap);
}

namespace {

// Constant-initialised: set by a static object of a higher layer, in whatever order they start.
std::atomic<KDataHeld::Query> dataHeldQuery{nullptr};

} // namespace

void KDataHeld::setQuery(Query query)
{
    dataHeldQuery.store(query);
}

bool KDataHeld::held()
{
    const Query query = dataHeldQuery.load();
    return !query || query();
}

QString KSystemMemory::whatToDoText()
{
    // With no data of its own held, closing data cannot help.
    if (!KDataHeld::held())
        return QStringLiteral("Close other programs to free memory, then try again.");
    return QStringLiteral("Save and close the data you no longer need, then try again.");
}

QString KSystemMemory::sizeText(qint64 bytes)
{
    return sizeText(bytes, 1);
}

QString KSystemMemory::sizeText(qint64 bytes, int decimals)
{
    if (bytes < 1024)
        return QStringLiteral("%1 bytes").arg(bytes);
    decimals = std::max(decimals, 1);
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = double(bytes) / 1024.0;
    int unit = 0;
    // The decimals shown must not round up to 1024 of a unit ("1024.0 MiB" is "1.0 GiB").
    const double roundsUp = 1024.0 - 0.5 * std::pow(10.0, -decimals);
    while (unit < 3 && value >= roundsUp) {
        value /= 1024.0;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', decimals).arg(QLatin1String(units[unit]));
}

std::pair<QString, QString> KSystemMemory::sizeTexts(qint64 first, qint64 second)
{
    for (int decimals = 1; decimals <= 3; ++decimals) {
        std::pair<QString, QString> texts(sizeText(first, decimals), sizeText(second, decimals));
        if (first == second || texts.first != texts.second)
            return texts;
    }
    return {QStringLiteral("%1 bytes").arg(first), QStringLiteral("%1 bytes").arg(second)};
}

int KSystemMemory::heapCountFor(qint64 addressSpaceLimit, int cores)
{
    if (addressSpaceLimit < 0)
        return 0;
    const qint64 ownRule = qint64(std::max(cores, 1)) * 8;
    return int(std::max<qint64>(std::min(addressSpaceLimit / 16 / kThreadHeapBytes, ownRule), 1));
}

qint64 KSystemMemory::threadStackBytesFor(qint64 addressSpaceLimit, qint64 defaultBytes)
{
    if (addressSpaceLimit < 0 || defaultBytes <= kLeastThreadStackBytes)
        return defaultBytes;
    return std::min(defaultBytes, std::max(addressSpaceLimit / 512, kLeastThreadStackBytes));
}

KSystemMemory::ThreadBounds KSystemMemory::boundThreadsToAddressLimit(qint64 addressSpaceLimit)
{
    ThreadBounds bounds;
    const qint64 limit = addressSpaceLimitOf(addressSpaceLimit);
    if (limit < 0)
        return bounds;
    bounds.limit = limit;
#if defined(__GLIBC__)
    const int heaps = heapCountFor(limit, std::min(KProcessors::usable(), 4096));
    if (mallopt(M_ARENA_MAX, heaps) == 1)
        bounds.heaps = heaps;
    pthread_attr_t attributes;
    size_t stack = 0;
    if (pthread_getattr_default_np(&attributes) == 0) {
        if (pthread_attr_getstacksize(&attributes, &stack) == 0) {
            const long page = std::max<long>(::sysconf(_SC_PAGESIZE), 4096);
            const qint64 bounded = threadStackBytesFor(limit, qint64(stack)) / page * page;
            if (bounded < qint64(stack) && pthread_attr_setstacksize(&attributes, size_t(bounded)) == 0
                && pthread_setattr_default_np(&attributes) == 0)
                bounds.stackBytes = bounded;
        }
        pthread_attr_destroy(&attributes);
    }
#endif
    return bounds;
}

bool KSystemMemory::giveBackFreeHeapMemory()
{
#if defined(__GLIBC__)
    return malloc_trim(0) == 1;
#else
    return false;
#endif
}

namespace {

QMutex reserveMutex;
void* reserveBlock = nullptr;
qint64 reserveSize = 0;

// Under reserveMutex.
qint64 releaseReserveLocked()
{
    const qint64 released = reserveSize;
    if (reserveBlock)
        ::munmap(reserveBlock, size_t(reserveSize));
    reserveBlock = nullptr;
    reserveSize = 0;
    return released;
}

} // namespace

bool KSystemMemory::keepReserve(qint64 bytes)
{
    QMutexLocker lock(&reserveMutex);
    releaseReserveLocked();
    if (bytes <= 0)
        return false;
    void* block = ::mmap(nullptr, size_t(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        return false;
    // Every page written: the reserve holds memory, not only address space, whatever the
    // system's way of counting.
    const long page = std::max<long>(::sysconf(_SC_PAGESIZE), 4096);
    for (qint64 offset = 0; offset < bytes; offset += page)
        static_cast<volatile char*>(block)[offset] = 1;
    reserveBlock = block;
    reserveSize = bytes;
    return true;
}

qint64 KSystemMemory::reserveBytes()
{
    QMutexLocker lock(&reserveMutex);
    return reserveSize;
}

qint64 KSystemMemory::releaseReserve()
{
    QMutexLocker lock(&reserveMutex);
    return releaseReserveLocked();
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

KSystemMemory::SourcesOverride::SourcesOverride(const Sources& sources)
{
    QMutexLocker lock(&sourcesMutex);
    m_wasSet = sourcesOverridden;
    m_before = overriddenSources;
    overriddenSources = sources;
    sourcesOverridden = true;
}

KSystemMemory::SourcesOverride::~SourcesOverride()
{
    QMutexLocker lock(&sourcesMutex);
    overriddenSources = m_before;
    sourcesOverridden = m_wasSet;
}
