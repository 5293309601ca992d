// The machine's available memory as the acquisitions read it, and byte counts as users read them.

#include "util/KSystemMemory.h"

#include "TestSupport.h"

#include <QFileInfo>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <pthread.h>
#include <unistd.h>

namespace {

constexpr qint64 kMiB = qint64(1) << 20;

// A file of the hand-made system, its folders made.
void writeFile(const QString& path, const QByteArray& text)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(text), text.size());
}

TEST(KSystemMemory, AvailableIsReadFromMeminfo)
{
    struct Case {
        const char* what;
        QByteArray text;
        qint64 bytes;
    };
    const Case cases[] = {
        {"among other lines", "MemTotal:       24576000 kB\nMemFree:        20000000 kB\n"
                              "MemAvailable:   21000000 kB\nBuffers:          100 kB\n",
         qint64(21000000) * 1024},
        {"last line without its end", "MemTotal: 100 kB\nMemAvailable: 7 kB", 7 * 1024},
        {"zero", "MemAvailable: 0 kB\n", 0},
        {"missing (old kernels)", "MemTotal: 100 kB\nMemFree: 50 kB\n", -1},
        {"not a number", "MemAvailable: lots kB\n", -1},
        {"negative", "MemAvailable: -5 kB\n", -1},
        {"another unit", "MemAvailable: 5 MB\n", -1},
        {"beyond 64 bits once in bytes", "MemAvailable: 9223372036854775807 kB\n", -1},
        {"empty", "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(KSystemMemory::availableInMeminfo(c.text), c.bytes);
    }
    // This machine tells (Linux); an override replaces it for as long as it lives, nested ones
    // give back the figure before them.
    EXPECT_GT(KSystemMemory::availableBytes(), 0);
    {
        KSystemMemory::AvailableOverride outer(5 << 20);
        EXPECT_EQ(KSystemMemory::availableBytes(), 5 << 20);
        {
            KSystemMemory::AvailableOverride inner(-1);
            EXPECT_EQ(KSystemMemory::availableBytes(), -1);
        }
        EXPECT_EQ(KSystemMemory::availableBytes(), 5 << 20);
    }
    EXPECT_GT(KSystemMemory::availableBytes(), 0);
}

// The memory a run may count on is the least of the bounds that are told: the machine's, the
// address-space limit's headroom and the control group's.
TEST(KSystemMemory, AvailableIsTheLeastOfTheBoundsTold)
{
    const struct {
        const char* what;
        qint64 memAvailable, limit, used, group;
        qint64 available;
    } cases[] = {
        {"the machine alone", 900 * kMiB, -1, -1, -1, 900 * kMiB},
        {"nothing told", -1, -1, -1, -1, -1},
        {"address space below the machine", 900 * kMiB, 2000 * kMiB, 1700 * kMiB, -1, 300 * kMiB},
        {"address space above the machine", 900 * kMiB, 4000 * kMiB, 100 * kMiB, -1, 900 * kMiB},
        {"address space used beyond its limit", 900 * kMiB, 2000 * kMiB, 2100 * kMiB, -1, 0},
        {"address space limit, its use not told", 900 * kMiB, 500 * kMiB, -1, -1, 500 * kMiB},
        {"the group below both", 900 * kMiB, 2000 * kMiB, 1000 * kMiB, 200 * kMiB, 200 * kMiB},
        {"the group above both", 900 * kMiB, 2000 * kMiB, 1500 * kMiB, 800 * kMiB, 500 * kMiB},
        {"the group alone told", -1, -1, -1, 70 * kMiB, 70 * kMiB},
        {"the group full", 900 * kMiB, -1, -1, 0, 0},
        // Under AddressSanitizer the mapped size is terabytes of shadow, and there is no limit.
        {"huge mapped size, no limit", 900 * kMiB, -1, qint64(20) << 40, -1, 900 * kMiB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KSystemMemory::Readings r;
        r.memAvailable = c.memAvailable;
        r.addressSpaceLimit = c.limit;
        r.addressSpaceUsed = c.used;
        r.groupHeadroom = c.group;
        EXPECT_EQ(KSystemMemory::availableOf(r), c.available);
    }
}

// Under an address-space limit, the free memory inside the heaps (a cube just closed, a result
// dropped halfway) is mapped already, and the next planes take it before any new address space:
// it adds to the limit's headroom, never to the machine's memory nor beyond the control group.
TEST(KSystemMemory, TheHeapsFreeMemoryAddsToTheAddressSpaceHeadroom)
{
    const struct {
        const char* what;
        qint64 memAvailable, limit, used, heapFree, group;
        qint64 available;
    } cases[] = {
        {"a closed cube's planes in the heap", 900 * kMiB, 1144 * kMiB, 711 * kMiB, 494 * kMiB, -1, 900 * kMiB},
        {"the machine below both", 600 * kMiB, 1144 * kMiB, 711 * kMiB, 494 * kMiB, -1, 600 * kMiB},
        {"a result dropped halfway", 9000 * kMiB, 1144 * kMiB, 1144 * kMiB, 456 * kMiB, -1, 456 * kMiB},
        {"mapped beyond the limit", 9000 * kMiB, 1000 * kMiB, 1100 * kMiB, 300 * kMiB, -1, 300 * kMiB},
        {"the heaps not told", 9000 * kMiB, 1144 * kMiB, 711 * kMiB, -1, -1, 433 * kMiB},
        {"no limit: the machine's reading alone", 900 * kMiB, -1, -1, 494 * kMiB, -1, 900 * kMiB},
        {"the group below", 9000 * kMiB, 1144 * kMiB, 711 * kMiB, 494 * kMiB, 200 * kMiB, 200 * kMiB},
        {"beyond 64 bits together", -1, std::numeric_limits<qint64>::max(), 0, qint64(1) << 62, -1,
         std::numeric_limits<qint64>::max()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KSystemMemory::Readings r;
        r.memAvailable = c.memAvailable;
        r.addressSpaceLimit = c.limit;
        r.addressSpaceUsed = c.used;
        r.heapFree = c.heapFree;
        r.groupHeadroom = c.group;
        EXPECT_EQ(KSystemMemory::availableOf(r), c.available);
    }
}

// Work that no device times counts the free swap beside the machine's memory; the address-space
// limit and the control group bound it all the same. Memory not mapped in the process (a memory
// file another process reads) leaves the address-space limit out.
TEST(KSystemMemory, FreeSwapCountsOnlyWhenAsked)
{
    const struct {
        const char* what;
        qint64 memAvailable, swapFree, limit, used, group;
        qint64 withoutSwap, withSwap;
    } cases[] = {
        {"the machine and its swap", 900 * kMiB, 500 * kMiB, -1, -1, -1, 900 * kMiB, 1400 * kMiB},
        {"no swap told", 900 * kMiB, -1, -1, -1, -1, 900 * kMiB, 900 * kMiB},
        {"no swap left", 900 * kMiB, 0, -1, -1, -1, 900 * kMiB, 900 * kMiB},
        {"the machine not told", -1, 500 * kMiB, -1, -1, -1, -1, -1},
        {"address space below both", 900 * kMiB, 500 * kMiB, 2000 * kMiB, 1000 * kMiB, -1, 900 * kMiB, 1000 * kMiB},
        {"address space below the machine", 900 * kMiB, 500 * kMiB, 2000 * kMiB, 1700 * kMiB, -1, 300 * kMiB,
         300 * kMiB},
        {"the group below both", 900 * kMiB, 500 * kMiB, -1, -1, 1000 * kMiB, 900 * kMiB, 1000 * kMiB},
        {"beyond 64 bits together", qint64(1) << 62, qint64(3) << 61, -1, -1, -1, qint64(1) << 62,
         std::numeric_limits<qint64>::max()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KSystemMemory::Readings r;
        r.memAvailable = c.memAvailable;
        r.swapFree = c.swapFree;
        r.addressSpaceLimit = c.limit;
        r.addressSpaceUsed = c.used;
        r.groupHeadroom = c.group;
        EXPECT_EQ(KSystemMemory::availableOf(r), c.withoutSwap);
        EXPECT_EQ(KSystemMemory::availableOf(r, KSystemMemory::Swap::Excluded), c.withoutSwap);
        EXPECT_EQ(KSystemMemory::availableOf(r, KSystemMemory::Swap::Counted), c.withSwap);
    }
    // This machine tells; an override replaces both readings.
    EXPECT_GT(KSystemMemory::machineAvailableBytes(KSystemMemory::Swap::Counted), 0);
    {
        const KSystemMemory::AvailableOverride played(3 * kMiB);
        EXPECT_EQ(KSystemMemory::machineAvailableBytes(KSystemMemory::Swap::Counted), 3 * kMiB);
        EXPECT_EQ(KSystemMemory::availableBytes(KSystemMemory::Swap::Counted), 3 * kMiB);
    }
}

// The readings of hand-made files: the mapped size only where there is a limit, the control
// group's headroom the least over the group and its parents, from the unified hierarchy (alone
// or beside the older ones) and from the older memory hierarchy.
TEST(KSystemMemory, ReadingsComeFromTheProcessAndItsControlGroups)
{
    const struct {
        const char* what;
        const char* cgroup;                 // the process's /proc/self/cgroup
        QList<QPair<const char*, const char*>> files; // under the cgroup root
        qint64 limit;
        qint64 used, group;
    } cases[] = {
        {"no limit anywhere", "0::/user.slice/run.scope\n",
         {{"user.slice/run.scope/memory.max", "max\n"}, {"user.slice/run.scope/memory.current", "5000\n"}},
         -1, -1, -1},
        {"limit on the group", "0::/user.slice/run.scope\n",
         {{"user.slice/run.scope/memory.max", "300000000\n"}, {"user.slice/run.scope/memory.current", "100000000\n"}},
         -1, -1, 200000000},
        {"tighter limit on a parent", "0::/user.slice/run.scope\n",
         {{"user.slice/run.scope/memory.max", "300000000\n"},
          {"user.slice/run.scope/memory.current", "100000000\n"},
          {"user.slice/memory.max", "150000000\n"},
          {"user.slice/memory.current", "120000000\n"}},
         -1, -1, 30000000},
        {"group over its limit", "0::/a\n", {{"a/memory.max", "100\n"}, {"a/memory.current", "400\n"}}, -1, -1, 0},
        {"unified beside the older hierarchies", "4:memory:/old\n0::/new\n",
         {{"unified/new/memory.max", "9000\n"}, {"unified/new/memory.current", "1000\n"}}, -1, -1, 8000},
        {"older memory hierarchy", "5:cpu,cpuacct:/x\n4:memory:/box/job\n0::/\n",
         {{"memory/box/job/memory.limit_in_bytes", "64000\n"},
          {"memory/box/job/memory.usage_in_bytes", "4000\n"},
          {"memory/memory.limit_in_bytes", "9223372036854771712\n"},
          {"memory/memory.usage_in_bytes", "5000000\n"}},
         -1, -1, 60000},
        {"a path leading out is not followed", "0::/../../etc\n", {{"memory.max", "100\n"}}, -1, -1, -1},
        {"not a number", "0::/a\n", {{"a/memory.max", "lots\n"}}, -1, -1, -1},
        {"address-space limit reads the mapped size", "", {}, 2000000000, 1200 * 1024, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        KSystemMemory::Sources sources;
        sources.meminfo = dir.filePath("meminfo");
        sources.status = dir.filePath("status");
        sources.cgroup = dir.filePath("cgroup");
        sources.cgroupRoot = dir.filePath("fs");
        sources.addressSpaceLimit = c.limit;
        sources.heapFree = 4096;
        writeFile(sources.meminfo, "MemTotal: 8000 kB\nMemAvailable: 7000 kB\nSwapTotal: 4000 kB\nSwapFree: 3000 kB\n");
        writeFile(sources.status, "Name:\tcorvane\nVmPeak:\t 9999 kB\nVmSize:\t 1200 kB\n");
        writeFile(sources.cgroup, c.cgroup);
        for (const auto& f : c.files)
            writeFile(sources.cgroupRoot + "/" + f.first, f.second);
        const KSystemMemory::Readings r = KSystemMemory::read(sources);
        EXPECT_EQ(r.memAvailable, 7000 * 1024);
        EXPECT_EQ(r.swapFree, 3000 * 1024);
        EXPECT_EQ(r.addressSpaceLimit, c.limit);
        EXPECT_EQ(r.addressSpaceUsed, c.used);
        EXPECT_EQ(r.groupHeadroom, c.group);
        // The heaps' free memory is read where it counts: under an address-space limit.
        EXPECT_EQ(r.heapFree, c.limit >= 0 ? 4096 : -1);
    }
    // Sources that are not there tell nothing.
    KSystemMemory::Sources missing;
    missing.meminfo = missing.status = missing.cgroup = missing.cgroupRoot = "/nonexistent/corvane";
    missing.addressSpaceLimit = -1;
    const KSystemMemory::Readings none = KSystemMemory::read(missing);
    EXPECT_EQ(KSystemMemory::availableOf(none), -1);
    // This process: its own figure never exceeds the machine's.
    const KSystemMemory::Readings own = KSystemMemory::read();
    EXPECT_GT(own.memAvailable, 0);
    EXPECT_LE(KSystemMemory::availableOf(own), own.memAvailable);
}

TEST(KSystemMemory, SizesInBinaryUnitsWithOneDecimal)
{
    const qint64 kib = 1024;
    const qint64 mib = kib * 1024;
    const qint64 gib = mib * 1024;
    const struct {
        qint64 bytes;
        const char* text;
    } cases[] = {
        {0, "0 bytes"},
        {1023, "1023 bytes"},
        {kib, "1.0 KiB"},
        {kib + kib / 2, "1.5 KiB"},
        {6 * mib, "6.0 MiB"},
        {mib - 1, "1.0 MiB"},                  // 1023.999 KiB would show as "1024.0 KiB"
        {400 * 8 * mib, "3.1 GiB"},            // a 400-plane cube of 2048 x 2048 16-bit pixels
        {gib * 23 + gib / 10 * 4, "23.4 GiB"},
        {gib * 5000, "4.9 TiB"},
        {gib * 1024 * 4096, "4096.0 TiB"},     // no unit beyond
    };
    for (const auto& c : cases)
        EXPECT_EQ(KSystemMemory::sizeText(c.bytes).toStdString(), c.text) << c.bytes;
}

// Two sizes side by side (a cube's against the memory available): one decimal while that tells
// them apart, more where both would read the same, bytes where three decimals do not do; equal
// sizes read alike.
TEST(KSystemMemory, TwoSizesThatDifferNeverReadTheSame)
{
    const qint64 gib = qint64(1) << 30;
    const struct {
        qint64 first, second;
        const char* firstText;
        const char* secondText;
    } cases[] = {
        {6 * kMiB, 5 * kMiB, "6.0 MiB", "5.0 MiB"},
        {gib * 18 / 10, gib * 18 / 10 - 40 * kMiB, "1.80 GiB", "1.76 GiB"}, // both "1.8 GiB" at one decimal
        {gib * 18 / 10, gib * 18 / 10 - 2 * kMiB, "1.800 GiB", "1.798 GiB"},
        {gib * 18 / 10, gib * 18 / 10 - 4096, "1932735283 bytes", "1932731187 bytes"},
        {gib * 18 / 10, gib * 18 / 10, "1.8 GiB", "1.8 GiB"},
        {1000, 999, "1000 bytes", "999 bytes"},
    };
    for (const auto& c : cases) {
        const std::pair<QString, QString> texts = KSystemMemory::sizeTexts(c.first, c.second);
        EXPECT_EQ(texts.first.toStdString(), c.firstText) << c.first;
        EXPECT_EQ(texts.second.toStdString(), c.secondText) << c.second;
    }
}

// The closing rescue's reserve: held until released, a new one replacing the old, released
// once.
TEST(KSystemMemory, TheReserveIsHeldUntilReleased)
{
    KSystemMemory::releaseReserve();
    ASSERT_TRUE(KSystemMemory::keepReserve(2 * kMiB));
    EXPECT_EQ(KSystemMemory::reserveBytes(), 2 * kMiB);
    ASSERT_TRUE(KSystemMemory::keepReserve(3 * kMiB));
    EXPECT_EQ(KSystemMemory::reserveBytes(), 3 * kMiB);
    EXPECT_EQ(KSystemMemory::releaseReserve(), 3 * kMiB);
    EXPECT_EQ(KSystemMemory::reserveBytes(), 0);
    EXPECT_EQ(KSystemMemory::releaseReserve(), 0);
    EXPECT_FALSE(KSystemMemory::keepReserve(0));
}

// Under an address-space limit the heaps the C library keeps for threads take at most a
// sixteenth of it (at least one heap), never more than the library's own rule of eight per
// core; without a limit that rule stays.
TEST(KSystemMemory, TheHeapsForThreadsAreBoundedUnderAnAddressSpaceLimitOnly)
{
    constexpr qint64 kGiB = qint64(1) << 30;
    const struct {
        const char* what;
        qint64 limit;
        int cores;
        int heaps;
    } cases[] = {
        {"no limit", -1, 8, 0},
        {"the 1.2 GB limit of a lab's shell", 1200000000, 8, 1},
        {"2 GB", 2000000000, 8, 1},
        {"a limit smaller than one heap", 16 * kMiB, 8, 1},
        {"no address space at all", 0, 8, 1},
        {"16 GiB", 16 * kGiB, 8, 16},
        {"a limit beyond the library's own rule", 1024 * kGiB, 2, 16},
        {"a machine that tells no cores", 1024 * kGiB, 0, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(KSystemMemory::heapCountFor(c.limit, c.cores), c.heaps);
    }
    const KSystemMemory::ThreadBounds none = KSystemMemory::boundThreadsToAddressLimit(-1);
    EXPECT_EQ(none.heaps, 0) << "nothing is set without a limit";
    EXPECT_EQ(none.stackBytes, 0) << "nothing is set without a limit";
}

// A new thread's stack under an address-space limit: at most a 512th of it, never below 2 MiB
// nor above the system's default; the default without a limit.
TEST(KSystemMemory, ThreadStacksAreBoundedUnderASmallAddressSpaceLimitOnly)
{
    const struct {
        const char* what;
        qint64 limit;
        qint64 byDefault;
        qint64 stack;
    } cases[] = {
        {"no limit", -1, 8 * kMiB, 8 * kMiB},
        {"the 1.2 GB limit of a lab's shell", 1200000000, 8 * kMiB, 1200000000 / 512},
        {"a limit that leaves less than the least", 256 * kMiB, 8 * kMiB, 2 * kMiB},
        {"a limit large enough for the default", 8 * 1024 * kMiB, 8 * kMiB, 8 * kMiB},
        {"a default already below the least", 256 * kMiB, kMiB, kMiB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(KSystemMemory::threadStackBytesFor(c.limit, c.byDefault), c.stack);
    }
}

#if defined(__GLIBC__)
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The heaps the C library has made so far, as it reports them.
int heapsOfTheCLibrary()
{
    char* text = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&text, &size);
    if (!stream)
        return -1;
    malloc_info(0, stream);
    std::fclose(stream);
    int heaps = 0;
    for (const char* at = text; (at = std::strstr(at, "<heap nr=")) != nullptr; ++at)
        ++heaps;
    std::free(text);
    return heaps;
}
#endif

// The default stack size of new threads, as the C library holds it (0 when it does not tell).
size_t defaultThreadStack()
{
    pthread_attr_t attributes;
    size_t stack = 0;
    if (pthread_getattr_default_np(&attributes) != 0)
        return 0;
    if (pthread_attr_getstacksize(&attributes, &stack) != 0)
        stack = 0;
    pthread_attr_destroy(&attributes);
    return stack;
}

// The stack a running thread was given.
size_t stackOf(pthread_t thread)
{
    pthread_attr_t attributes;
    size_t stack = 0;
    if (pthread_getattr_np(thread, &attributes) != 0)
        return 0;
    if (pthread_attr_getstacksize(&attributes, &stack) != 0)
        stack = 0;
    pthread_attr_destroy(&attributes);
    return stack;
}
#endif

// Threads started under the bounds of a 1.2 GB limit each take a stack of 2.2 MiB instead of
// the system's 8 MiB (those of Qt as well as the plain ones), and those that allocate at the
// same time share one heap of the C library instead of taking one each (64 MiB of address space
// apiece); without a limit nothing changes. In a child process: the bounds hold for the rest of
// a process. A sanitizer's allocator keeps no such heaps (it takes the library's setting and
// does nothing with it): there the stacks alone are bounded, and checked.
TEST(KSystemMemory, UnderAnAddressSpaceLimitThreadsShareTheHeaps)
{
#if !defined(__GLIBC__)
    GTEST_SKIP() << "the bounds are set through the C library";
#else
    EXPECT_TRUE(testsupport::childPasses("KSystemMemoryChild.DISABLED_ThreadsShareTheBoundedHeaps"));
#endif
}

// The child's part.
TEST(KSystemMemoryChild, DISABLED_ThreadsShareTheBoundedHeaps)
{
#if defined(__GLIBC__)
    constexpr qint64 kLimit = 1200000000;
    const size_t byDefault = defaultThreadStack();
    ASSERT_GT(byDefault, size_t(kLimit / 512)) << "a system default the bound does not lower";
    const KSystemMemory::ThreadBounds none = KSystemMemory::boundThreadsToAddressLimit(-1);
    EXPECT_EQ(none.limit, -1);
    EXPECT_EQ(defaultThreadStack(), byDefault) << "changed without a limit";

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    const int before = heapsOfTheCLibrary();
    ASSERT_GE(before, 1);
#endif
    const KSystemMemory::ThreadBounds bounds = KSystemMemory::boundThreadsToAddressLimit(kLimit);
    EXPECT_EQ(bounds.limit, kLimit);
    const size_t page = size_t(std::max<long>(::sysconf(_SC_PAGESIZE), 4096));
    EXPECT_EQ(bounds.stackBytes, qint64(size_t(kLimit / 512) / page * page));
    EXPECT_EQ(defaultThreadStack(), size_t(bounds.stackBytes));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_EQ(bounds.heaps, 1);
#endif
    constexpr int kThreads = 12;
    std::atomic<int> allocated{0};
    std::atomic<bool> release{false};
    // Each thread's block is kept where the others can see it: an allocation nothing looks at
    // may be left out by the compiler.
    std::vector<std::atomic<void*>> blocks(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            void* block = std::malloc(4096);
            blocks[size_t(i)] = block;
            ++allocated;
            // Bounded: a parent that failed still ends its threads.
            for (int waited = 0; !release.load() && waited < testsupport::kGenerousWaitMs; ++waited)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::free(block);
        });
    }
    const bool allAllocated = testsupport::waitUntil([&] { return allocated.load() == kThreads; },
                                                     testsupport::kPromptWaitMs);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    const int during = heapsOfTheCLibrary();
#endif
    const size_t stack = stackOf(threads.front().native_handle());
    release = true;
    for (std::thread& thread : threads)
        thread.join();
    // A thread of Qt's, as the program's are, started with no size of its own.
    size_t qtStack = 0;
    std::unique_ptr<QThread> qtThread(QThread::create([&qtStack] { qtStack = stackOf(pthread_self()); }));
    qtThread->start();
    EXPECT_TRUE(qtThread->wait(testsupport::kPromptWaitMs));
    ASSERT_TRUE(allAllocated);
    EXPECT_TRUE(std::all_of(blocks.begin(), blocks.end(), [](const std::atomic<void*>& block) { return block != nullptr; }));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LE(during, std::max(before, 1)) << before << " heaps before the threads";
#endif
    EXPECT_EQ(stack, size_t(bounds.stackBytes));
    EXPECT_EQ(qtStack, size_t(bounds.stackBytes));
#endif
}

} // namespace
