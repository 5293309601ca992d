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
    // The free memory inside the C library's heaps (read only under an address-space limit): it
    // is mapped, so counted in the mapped size, yet the next allocations take it first. Freed
    // planes stay there (a closed cube, a result dropped halfway) whenever a live block lies
    // above them; without it a cube just closed could not be opened again.
    qint64 heapFree = -1;
    // The memory the process's control group may still be charged, the least over it and its
    // parents of memory.max minus memory.current (memory.limit_in_bytes minus
    // memory.usage_in_bytes for the older hierarchy) where a limit is set, the usage less the
    // clean, unmapped page cache of its memory.stat, which the kernel gives back on demand (a
    // file just read is not memory in use).
    qint64 groupHeadroom = -1;
    // What bounds the memory whatever is freed: "MemTotal" and "SwapTotal" of /proc/meminfo,
    // and the least memory limit of the control group and its parents.
    qint64 memTotal = -1;
    qint64 swapTotal = -1;
    qint64 groupLimit = -1;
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
    // The free bytes inside the C library's heaps (-1: not told); -2 asks the library. Read
    // only where there is an address-space limit.
    qint64 heapFree = -2;
};

// The readings of the sources; a source missing or unreadable gives -1.
Readings read(const Sources& sources = Sources());

// Whether the free swap counts as memory. Work that a camera times must not wait for the
// system to swap (frames would be lost): it counts only memory. Work that no device times (a
// processing, an open) may: it runs slower once the system swaps, but ends, where beyond memory
// and swap together the system would end the program.
enum class Swap { Excluded, Counted };

// The memory a run may count on: the least of what the machine has available (with its free
// swap, when counted and told), the headroom of the address-space limit (never below 0, plus
// the free memory inside the heaps, which takes no new address space) and the control group's
// headroom, among those that are told; -1 when none is.
qint64 availableOf(const Readings& readings, Swap swap = Swap::Excluded);

// availableOf(read(), swap): bytes that new allocations can take without the system swapping
// (or, with the swap counted, without its running out of both), ending a process or refusing
// them; -1 when the system does not tell. While an AvailableOverride lives, its figure instead;
// while a SourcesOverride lives, read from its sources.
qint64 availableBytes(Swap swap = Swap::Excluded);

// The most memory this process could ever be given, and what sets it: the least of the
// machine's memory ("MemTotal", with "SwapTotal" when the swap counts), the address-space limit
// and the control groups' memory limits, among those told. bytes is -1 when none is told (and
// while an AvailableOverride lives); what names the bound as a sentence's subject ("the
// address-space limit", "the control group's memory limit", "the machine's memory", "the
// machine's memory and swap").
struct Bound
{
    qint64 bytes = -1;
    QString what;
};
// The bound of readings (memTotal, swapTotal, addressSpaceLimit, groupLimit). Where two are
// equal the first in that order is named: the machine's memory before the limits set within
// it, which raising would not help.
Bound boundOf(const Readings& readings, Swap swap = Swap::Excluded);
// boundOf(read(), swap); from a SourcesOverride's sources while one lives.
Bound bound(Swap swap = Swap::Excluded);

// As availableBytes, but whatever this process's address-space limit: for memory that is not
// mapped in it (a memory file that another process reads).
qint64 machineAvailableBytes(Swap swap);

// Memory that work holds already when it asks what it may count on, and counts in what it
// needs: the readings do not show it as available, yet it is the work's own.
struct Held
{
    // Mapped in this process: memory and address space alike (a file a library uncompressed
    // into this process's heap).
    qint64 mapped = 0;
    // Not mapped in this process: memory only (a memory file that this process reads and frees
    // as it goes).
    qint64 unmapped = 0;
};

// availableOf(readings, swap) with held counted as available: the memory readings (the
// machine's, the control group's) are raised by both kinds, the address space's headroom by
// the mapped one only. Readings that are not told stay so.
qint64 availableOf(const Readings& readings, Swap swap, const Held& held);

// availableBytes(swap) with held counted as available (availableOf). While an AvailableOverride
// lives, its figure plus what is held: the played figure is what the system would read.
qint64 availableBytes(Swap swap, const Held& held);

// What a refusal for want of memory tells the user to do, as a sentence of its own (KDataHeld).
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

// The address space each heap of the C library holds for a thread that allocates (glibc keeps
// one per thread up to eight per core, each a 64 MiB reservation on a 64-bit system, besides
// the free memory it keeps): under an address-space limit, a handful of them take what the data
// would need, and a thread's freed memory serves no other thread's heap.
constexpr qint64 kThreadHeapBytes = qint64(64) << 20;

// How many heaps the C library may keep under an address-space limit of `addressSpaceLimit`
// bytes for `cores` processors (those the process may run on): as many as hold in a sixteenth of the limit, at least one, never
// more than the library's own rule allows (eight per core); 0 without a limit (-1), which leaves
// that rule in place.
int heapCountFor(qint64 addressSpaceLimit, int cores);

// The stack a new thread is given under an address-space limit of `addressSpaceLimit` bytes,
// where the system's default (`defaultBytes`, 8 MiB on most systems) would reserve that much per
// thread: at most a 512th of the limit, never below kLeastThreadStackBytes nor above the
// default; the default itself without a limit (-1).
constexpr qint64 kLeastThreadStackBytes = qint64(2) << 20;
qint64 threadStackBytesFor(qint64 addressSpaceLimit, qint64 defaultBytes);

// What boundThreadsToAddressLimit set: the heaps of the C library (0: its own rule stays) and
// the stack of new threads (0: the system's default stays), under the address-space limit of
// `limit` bytes (-1: none, nothing set).
struct ThreadBounds
{
    int heaps = 0;
    qint64 stackBytes = 0;
    qint64 limit = -1;
};

// Under an address-space limit, bounds what every thread reserves of it without need: the C
// library's heaps to heapCountFor(the limit), and the default stack of the threads started
// afterwards (those that set no size of their own) to threadStackBytesFor(the limit).
// `addressSpaceLimit` -2 asks the system (getrlimit), as Sources does. The library fixes its
// bound on the heaps as threads come: this is called before any other thread starts. Nothing
// changes without a limit.
ThreadBounds boundThreadsToAddressLimit(qint64 addressSpaceLimit = -2);

// Gives the free memory of the C library's heaps back to the system (and, from the main heap's
// top, its address space too); true when some went back. For the moments that need every byte,
// such as the closing rescue or work about to be refused for want of memory; it costs the next
// allocations fresh pages.
bool giveBackFreeHeapMemory();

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

// Makes availableBytes(), machineAvailableBytes() and bound() read `sources` while it lives
// (an AvailableOverride, while one lives too, still gives its figure), so that tests can play a
// machine through its files (its swap, its control groups) and see which reading each caller
// takes; the sources before come back afterwards.
class SourcesOverride
{
public:
    explicit SourcesOverride(const Sources& sources);
    ~SourcesOverride();
    SourcesOverride(const SourcesOverride&) = delete;
    SourcesOverride& operator=(const SourcesOverride&) = delete;

private:
    bool m_wasSet;
    Sources m_before;
};

} // namespace KSystemMemory

#endif // KSYSTEMMEMORY_H
