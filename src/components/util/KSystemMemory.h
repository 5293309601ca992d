#ifndef KSYSTEMMEMORY_H
#define KSYSTEMMEMORY_H

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <utility>

// What the machine's memory can still take, for work that would rather be refused at its start
// than run out of memory halfway (a large acquisition's cube), and byte counts in the units a
// user reads.
namespace KSystemMemory {

// What bounds the memory this process may still take, each in bytes, -1 where there is no such
// bound or the system does not tell.
struct Readings
{
    // "MemAvailable" of /proc/meminfo: what new allocations take without the system swapping.
    qint64 memAvailable = -1;
    // "SwapFree" of /proc/meminfo: what the system can still move out to swap to make room.
    qint64 swapFree = -1;
    // The address-space limit (RLIMIT_AS) and the address space the process has mapped already
    // ("VmSize" of /proc/self/status): an allocation beyond the difference fails whatever the
    // machine's memory.
    qint64 addressSpaceLimit = -1;
    qint64 addressSpaceUsed = -1;
    // The memory the process's control group may still be charged, the least over it and its
    // parents of memory.max minus memory.current (memory.limit_in_bytes minus
    // memory.usage_in_bytes for the older hierarchy) where a limit is set.
    qint64 groupHeadroom = -1;
};

// Where the readings come from; tests point them at files of their own.
struct Sources
{
    QString meminfo = QStringLiteral("/proc/meminfo");
    QString status = QStringLiteral("/proc/self/status");
    // The process's control groups ("hierarchy:controllers:path" lines) and where their
    // hierarchies are mounted (the unified one there or under "unified", the older memory one
    // under "memory").
    QString cgroup = QStringLiteral("/proc/self/cgroup");
    QString cgroupRoot = QStringLiteral("/sys/fs/cgroup");
    // The address-space limit in bytes (-1: none); -2 asks the system (getrlimit).
    qint64 addressSpaceLimit = -2;
};

// The readings of the sources; a source missing or unreadable gives -1.
Readings read(const Sources& sources = Sources());

// Whether the free swap counts as memory. Work that a camera times must not wait for the
// system to swap (frames would be lost): it counts only memory. Work that no device times (a
// processing, an open) may: it runs slower once the system swaps, but ends, where beyond memory
// and swap together the system would end the program.
enum class Swap { Excluded, Counted };

// The memory a run may count on: the least of what the machine has available (with its free
// swap, when counted and told), the headroom of the address-space limit (never below 0) and the
// control group's headroom, among those that are told; -1 when none is.
qint64 availableOf(const Readings& readings, Swap swap = Swap::Excluded);

// availableOf(read(), swap): bytes that new allocations can take without the system swapping
// (or, with the swap counted, without its running out of both), ending a process or refusing
// them; -1 when the system does not tell. While an AvailableOverride lives, its figure instead.
qint64 availableBytes(Swap swap = Swap::Excluded);

// As availableBytes, but whatever this process's address-space limit: for memory that is not
// mapped in it (a memory file that another process reads).
qint64 machineAvailableBytes(Swap swap);

// What a refusal for want of memory tells the user to do, as a sentence of its own.
QString whatToDoText();

// "MemAvailable" (given in kB) of the text of a meminfo file, in bytes; -1 when the line is
// missing or its number is not one.
qint64 availableInMeminfo(const QByteArray& meminfo);

// A byte count in binary units: "512 bytes" below 1 KiB, else one decimal of the largest unit
// (KiB, MiB, GiB, TiB) that keeps it at 1 or more ("3.1 GiB"), in the C locale.
QString sizeText(qint64 bytes);
// The same with `decimals` decimals (at least 1).
QString sizeText(qint64 bytes, int decimals);

// Two byte counts shown side by side ("the cube needs ..., ... are available"): as sizeText
// gives them while that tells them apart, else with up to three decimals, else in bytes, so
// that two counts that differ never read the same.
std::pair<QString, QString> sizeTexts(qint64 first, qint64 second);

// A reserve of memory kept from the start for the closing rescue, which writes the unsaved
// cubes when the program is told to end. After a run has taken the memory (or the address
// space) to its limit, the file library the rescue uses would find none, and it does not check
// its allocations: it crashes and the cube is lost. The reserve is mapped and its every page
// written, so that it holds address space and memory alike; releaseReserve() gives it back
// just before the rescue. keepReserve replaces a reserve kept before; false (nothing kept)
// when the system refuses the memory.
bool keepReserve(qint64 bytes);
// Bytes of the reserve now held (0 when none).
qint64 reserveBytes();
// Gives the reserve back to the system; the bytes it held.
qint64 releaseReserve();
// The reserve the program keeps for its rescue: 64 MiB, well beyond what the file library
// needs to create a file and its structure.
constexpr qint64 kRescueReserveBytes = qint64(64) << 20;

// Makes availableBytes() give `bytes` while it lives (-1: the system does not tell), so that
// tests can play a machine of any memory; the figure before comes back afterwards.
class AvailableOverride
{
public:
    explicit AvailableOverride(qint64 bytes);
    ~AvailableOverride();
    AvailableOverride(const AvailableOverride&) = delete;
    AvailableOverride& operator=(const AvailableOverride&) = delete;

private:
    bool m_wasSet;
    qint64 m_before;
};

} // namespace KSystemMemory

#endif // KSYSTEMMEMORY_H
