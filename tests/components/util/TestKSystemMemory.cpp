// The machine's available memory as the acquisitions read it, and byte counts as users read them.

#include "util/KSystemMemory.h"

#include "PlayedMachine.h"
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
        qint64 used, group, groupLimit;
    } cases[] = {
        {"no limit anywhere", "0::/user.slice/run.scope\n",
         {{"user.slice/run.scope/memory.max", "max\n"}, {"user.slice/run.scope/memory.current", "5000\n"}},
         -1, -1, -1, -1},
        {"limit on the group", "0::/user.slice/run.scope\n",
         {{"user.slice/run.scope/memory.max", "300000000\n"}, {"user.slice/run.scope/memory.current", "100000000\n"}},
         -1, -1, 200000000, 300000000},
        {"tighter limit on a parent", "0::/user.slice/run.scope\n",
         {{"user.slice/run.scope/memory.max", "300000000\n"},
          {"user.slice/run.scope/memory.current", "100000000\n"},
          {"user.slice/memory.max", "150000000\n"},
          {"user.slice/memory.current", "120000000\n"}},
         -1, -1, 30000000, 150000000},
        // The least headroom and the least limit need not be the same group's.
        {"the parent's limit larger, its headroom smaller", "0::/user.slice/run.scope\n",
         {{"user.slice/run.scope/memory.max", "300000000\n"},
          {"user.slice/run.scope/memory.current", "100000000\n"},
          {"user.slice/memory.max", "400000000\n"},
          {"user.slice/memory.current", "390000000\n"}},
         -1, -1, 10000000, 300000000},
        {"group over its limit", "0::/a\n", {{"a/memory.max", "100\n"}, {"a/memory.current", "400\n"}}, -1, -1, 0,
         100},
        {"unified beside the older hierarchies", "4:memory:/old\n0::/new\n",
         {{"unified/new/memory.max", "9000\n"}, {"unified/new/memory.current", "1000\n"}}, -1, -1, 8000, 9000},
        {"older memory hierarchy", "5:cpu,cpuacct:/x\n4:memory:/box/job\n0::/\n",
         {{"memory/box/job/memory.limit_in_bytes", "64000\n"},
          {"memory/box/job/memory.usage_in_bytes", "4000\n"},
          {"memory/memory.limit_in_bytes", "9223372036854771712\n"},
          {"memory/memory.usage_in_bytes", "5000000\n"}},
         -1, -1, 60000, 64000},
        {"a path leading out is not followed", "0::/../../etc\n", {{"memory.max", "100\n"}}, -1, -1, -1, -1},
        {"not a number", "0::/a\n", {{"a/memory.max", "lots\n"}}, -1, -1, -1, -1},
        {"address-space limit reads the mapped size", "", {}, 2000000000, 1200 * 1024, -1, -1},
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
        EXPECT_EQ(r.memTotal, 8000 * 1024);
        EXPECT_EQ(r.swapTotal, 4000 * 1024);
        EXPECT_EQ(r.addressSpaceLimit, c.limit);
        EXPECT_EQ(r.addressSpaceUsed, c.used);
        EXPECT_EQ(r.groupHeadroom, c.group);
        EXPECT_EQ(r.groupLimit, c.groupLimit);
        // The heaps' free memory is read where it counts: under an address-space limit.
        EXPECT_EQ(r.heapFree, c.limit >= 0 ? 4096 : -1);
    }
    // Sources that are not there tell nothing.
    KSystemMemory::Sources missing;
    missing.meminfo = missing.status = missing.cgroup = missing.cgroupRoot = "/nonexistent/corvane";
    missing.addressSpaceLimit = -1;
    const KSystemMemory::Readings none = KSystemMemory::read(missing);
    EXPECT_EQ(KSystemMemory::availableOf(none), -1);
    EXPECT_EQ(KSystemMemory::boundOf(none).bytes, -1);
    // This process: its own figure never exceeds the machine's.
    const KSystemMemory::Readings own = KSystemMemory::read();
    EXPECT_GT(own.memAvailable, 0);
    EXPECT_LE(KSystemMemory::availableOf(own), own.memAvailable);
}

// The memory.stat of a group of the unified hierarchy whose page cache holds `inactive` and
// `active` bytes on the two lists, of which `dirty`, `writeback` and `mapped`: its rows among
// others, in the kernel's order.
QByteArray unifiedStat(qint64 inactive, qint64 active, qint64 dirty = 0, qint64 writeback = 0, qint64 mapped = 0)
{
    return "anon 157286400\nfile " + QByteArray::number(inactive) + "\nkernel 9437184\nshmem 0\nfile_mapped "
           + QByteArray::number(mapped) + "\nfile_dirty " + QByteArray::number(dirty) + "\nfile_writeback "
           + QByteArray::number(writeback) + "\nanon_thp 0\ninactive_anon 157286400\nactive_anon 4096\ninactive_file "
           + QByteArray::number(inactive) + "\nactive_file " + QByteArray::number(active)
           + "\nunevictable 0\nworkingset_refault_file 12\n";
}

// The same for a group of the older hierarchy, whose own pages are few (its processes sit in a
// child group, whose cache its "total_" rows count).
QByteArray olderStat(qint64 inactive, qint64 active, qint64 dirty = 0, qint64 writeback = 0, qint64 mapped = 0)
{
    return "cache 8192\nrss 4096\nmapped_file 0\ndirty 0\nwriteback 0\ninactive_anon 4096\nactive_anon 0\n"
           "inactive_file 8192\nactive_file 0\nunevictable 0\nhierarchical_memory_limit 1500000000\n"
           "total_cache " + QByteArray::number(inactive) + "\ntotal_rss 157286400\ntotal_mapped_file "
           + QByteArray::number(mapped) + "\ntotal_dirty " + QByteArray::number(dirty) + "\ntotal_writeback "
           + QByteArray::number(writeback) + "\ntotal_inactive_anon 157286400\ntotal_active_anon 4096\n"
           "total_inactive_file " + QByteArray::number(inactive) + "\ntotal_active_file "
           + QByteArray::number(active) + "\ntotal_unevictable 0\n";
}

// A group's clean, unmapped page cache is not memory in use: the kernel gives it back to the
// next allocation (a cube just read from its file must not refuse the processing of it). Its
// usage counts less that cache, read from the group's memory.stat (both lists of file pages,
// less the dirty, written-back and mapped ones), in each group with a limit; a stat missing or
// not numbers counts no cache, and the headroom stays between 0 and the limit.
TEST(KSystemMemory, TheGroupsReclaimablePageCacheIsNotCountedAsUsed)
{
    // A 1.5 GB group using 1.4 GB: 100 MB of headroom without its cache.
    const QByteArray limit = "1500000000\n";
    const QByteArray usage = "1400000000\n";
    const qint64 bare = 100000000;
    const qint64 most = std::numeric_limits<qint64>::max();
    const QString unified = "user.slice/run.scope/";
    const QString older = "memory/box/job/";
    const QByteArray unifiedCgroup = "0::/user.slice/run.scope\n";
    const QByteArray olderCgroup = "5:cpu,cpuacct:/x\n4:memory:/box/job\n";
    const char junk[] = "\x00\xff\x01inactive_file\n\n\x7f active_file 5";
    QByteArray rowMissing = unifiedStat(631000000, 0);
    rowMissing.replace("file_mapped 0\n", "");
    const struct {
        const char* what;
        QByteArray cgroup;
        QList<QPair<QString, QByteArray>> files; // under the cgroup root
        qint64 headroom, limit;
    } cases[] = {
        {"the clean file just read, on the inactive list", unifiedCgroup,
         {{unified + "memory.max", limit}, {unified + "memory.current", usage},
          {unified + "memory.stat", unifiedStat(631000000, 0)}},
         731000000, 1500000000},
        {"read again: on the active list as well", unifiedCgroup,
         {{unified + "memory.max", limit}, {unified + "memory.current", usage},
          {unified + "memory.stat", unifiedStat(331000000, 300000000)}},
         731000000, 1500000000},
        {"dirty, under writeback and mapped pages are not counted", unifiedCgroup,
         {{unified + "memory.max", limit}, {unified + "memory.current", usage},
          {unified + "memory.stat", unifiedStat(631000000, 100000000, 50000000, 20000000, 60000000)}},
         701000000, 1500000000},
        {"more dirty than cached", unifiedCgroup,
         {{unified + "memory.max", limit}, {unified + "memory.current", usage},
          {unified + "memory.stat", unifiedStat(10000, 0, 20000)}},
         bare, 1500000000},
        {"no memory.stat", unifiedCgroup, {{unified + "memory.max", limit}, {unified + "memory.current", usage}},
         bare, 1500000000},
        {"a row missing", unifiedCgroup,
         {{unified + "memory.max", limit}, {unified + "memory.current", usage}, {unified + "memory.stat", rowMissing}},
         bare, 1500000000},
        {"a row not a number", unifiedCgroup,
         {{unified + "memory.max", limit}, {unified + "memory.current", usage},
          {unified + "memory.stat",
           "inactive_file lots\nactive_file 0\nfile_dirty 0\nfile_writeback 0\nfile_mapped 0\n"}},
         bare, 1500000000},
        {"a negative row", unifiedCgroup,
         {{unified + "memory.max", limit}, {unified + "memory.current", usage},
          {unified + "memory.stat",
           "inactive_file -631000000\nactive_file 0\nfile_dirty 0\nfile_writeback 0\nfile_mapped 0\n"}},
         bare, 1500000000},
        {"a row beyond 64 bits", unifiedCgroup,
         {{unified + "memory.max", limit}, {unified + "memory.current", usage},
          {unified + "memory.stat",
           "inactive_file 99999999999999999999\nactive_file 0\nfile_dirty 0\nfile_writeback 0\nfile_mapped 0\n"}},
         bare, 1500000000},
        {"a row with more than its number", unifiedCgroup,
         {{unified + "memory.max", limit}, {unified + "memory.current", usage},
          {unified + "memory.stat",
           "inactive_file 631000000 bytes\nactive_file 0\nfile_dirty 0\nfile_writeback 0\nfile_mapped 0\n"}},
         bare, 1500000000},
        {"not text at all", unifiedCgroup,
         {{unified + "memory.max", limit}, {unified + "memory.current", usage},
          {unified + "memory.stat", QByteArray(junk, sizeof junk - 1)}},
         bare, 1500000000},
        // The cache cannot make the usage less than nothing, nor the headroom more than the limit.
        {"rows beyond 64 bits together", unifiedCgroup,
         {{unified + "memory.max", limit}, {unified + "memory.current", usage},
          {unified + "memory.stat", unifiedStat(most, most)}},
         1500000000, 1500000000},
        {"more cache than usage (read a moment apart)", unifiedCgroup,
         {{unified + "memory.max", limit}, {unified + "memory.current", "1000\n"},
          {unified + "memory.stat", unifiedStat(5000, 0)}},
         1500000000, 1500000000},
        {"over the limit beyond its cache", unifiedCgroup,
         {{unified + "memory.max", "1000\n"}, {unified + "memory.current", "5000\n"},
          {unified + "memory.stat", unifiedStat(1000, 0)}},
         0, 1000},
        // Each group with a limit counts its own cache; the least headroom wins.
        {"a parent tighter once each counts its own cache", unifiedCgroup,
         {{unified + "memory.max", "1000000000\n"}, {unified + "memory.current", "900000000\n"},
          {unified + "memory.stat", unifiedStat(500000000, 0)},
          {"user.slice/memory.max", "1200000000\n"}, {"user.slice/memory.current", "1100000000\n"},
          {"user.slice/memory.stat", unifiedStat(150000000, 50000000)}},
         300000000, 1000000000},
        {"a parent without its stat", unifiedCgroup,
         {{unified + "memory.max", "1000000000\n"}, {unified + "memory.current", "900000000\n"},
          {unified + "memory.stat", unifiedStat(500000000, 0)},
          {"user.slice/memory.max", "1200000000\n"}, {"user.slice/memory.current", "1100000000\n"}},
         100000000, 1000000000},
        {"unified beside the older hierarchies", "4:memory:/old\n0::/new\n",
         {{"unified/new/memory.max", limit}, {"unified/new/memory.current", usage},
          {"unified/new/memory.stat", unifiedStat(631000000, 0)}},
         731000000, 1500000000},
        // The older hierarchy: the rows that count the group's children, as its usage does.
        {"older hierarchy, the cache in a child group", olderCgroup,
         {{older + "memory.limit_in_bytes", limit}, {older + "memory.usage_in_bytes", usage},
          {older + "memory.stat", olderStat(331000000, 300000000)}},
         731000000, 1500000000},
        {"older hierarchy, dirty, under writeback and mapped", olderCgroup,
         {{older + "memory.limit_in_bytes", limit}, {older + "memory.usage_in_bytes", usage},
          {older + "memory.stat", olderStat(631000000, 100000000, 50000000, 20000000, 60000000)}},
         701000000, 1500000000},
        {"older hierarchy, the group's own rows alone", olderCgroup,
         {{older + "memory.limit_in_bytes", limit}, {older + "memory.usage_in_bytes", usage},
          {older + "memory.stat",
           "cache 631000000\nmapped_file 0\ndirty 0\nwriteback 0\ninactive_file 631000000\nactive_file 0\n"}},
         bare, 1500000000},
        {"older hierarchy, unified rows", olderCgroup,
         {{older + "memory.limit_in_bytes", limit}, {older + "memory.usage_in_bytes", usage},
          {older + "memory.stat", unifiedStat(631000000, 0)}},
         bare, 1500000000},
        {"older hierarchy, no memory.stat", olderCgroup,
         {{older + "memory.limit_in_bytes", limit}, {older + "memory.usage_in_bytes", usage}}, bare, 1500000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        KSystemMemory::Sources sources =
            testsupport::playedMachine(dir, "MemTotal: 16000000 kB\nMemAvailable: 9000000 kB\n");
        writeFile(sources.cgroup, c.cgroup);
        for (const auto& f : c.files)
            writeFile(sources.cgroupRoot + "/" + f.first, f.second);
        const KSystemMemory::Readings r = KSystemMemory::read(sources);
        EXPECT_EQ(r.groupHeadroom, c.headroom);
        EXPECT_EQ(r.groupLimit, c.limit);
        EXPECT_EQ(KSystemMemory::availableOf(r), std::min<qint64>(c.headroom, qint64(9000000) * 1024));
    }
}

// The most memory this process could ever be given, and what sets it: the least of the
// machine's memory (with its swap when that counts), the address-space limit and the control
// groups' limit, among those told; the machine's memory where two are equal.
TEST(KSystemMemory, TheBoundIsTheLeastOfTheLimitsTold)
{
    const qint64 gib = qint64(1) << 30;
    const qint64 most = std::numeric_limits<qint64>::max();
    const char* const machine = "the machine's memory";
    const char* const machineAndSwap = "the machine's memory and swap";
    const char* const address = "the address-space limit";
    const char* const group = "the control group's memory limit";
    const struct {
        const char* what;
        qint64 memTotal, swapTotal, addressSpaceLimit, groupLimit;
        qint64 excluded;
        const char* excludedWhat;
        qint64 counted;
        const char* countedWhat;
    } cases[] = {
        {"nothing told", -1, -1, -1, -1, -1, "", -1, ""},
        {"the machine alone", 8 * gib, -1, -1, -1, 8 * gib, machine, 8 * gib, machine},
        {"the machine and its swap", 8 * gib, 4 * gib, -1, -1, 8 * gib, machine, 12 * gib, machineAndSwap},
        {"no swap", 8 * gib, 0, -1, -1, 8 * gib, machine, 8 * gib, machine},
        {"the swap told, the machine not", -1, 4 * gib, -1, -1, -1, "", -1, ""},
        {"the address-space limit below the machine", 8 * gib, 4 * gib, 1200000000, -1, 1200000000, address,
         1200000000, address},
        {"the address-space limit above the machine", 8 * gib, -1, 64 * gib, -1, 8 * gib, machine, 8 * gib, machine},
        {"the address-space limit alone", -1, -1, 2 * gib, -1, 2 * gib, address, 2 * gib, address},
        {"no address space at all", 8 * gib, -1, 0, -1, 0, address, 0, address},
        {"the group below both", 8 * gib, 4 * gib, 4 * gib, 1500000000, 1500000000, group, 1500000000, group},
        {"the group alone", -1, -1, -1, 3 * gib, 3 * gib, group, 3 * gib, group},
        {"the older hierarchy's root: no limit in effect", 8 * gib, -1, -1, 9223372036854771712, 8 * gib, machine,
         8 * gib, machine},
        {"the swap lifts the machine above the group", 8 * gib, 8 * gib, -1, 12 * gib, 8 * gib, machine, 12 * gib,
         group},
        {"the swap lifts the machine above the address-space limit", 8 * gib, 8 * gib, 10 * gib, -1, 8 * gib,
         machine, 10 * gib, address},
        {"the group as large as the machine", 8 * gib, -1, -1, 8 * gib, 8 * gib, machine, 8 * gib, machine},
        {"the address-space limit as large as the machine", 8 * gib, -1, 8 * gib, -1, 8 * gib, machine, 8 * gib,
         machine},
        {"the group as large as the address-space limit", 8 * gib, -1, 2 * gib, 2 * gib, 2 * gib, address, 2 * gib,
         address},
        {"beyond 64 bits together", qint64(1) << 62, qint64(3) << 61, -1, -1, qint64(1) << 62, machine, most,
         machineAndSwap},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KSystemMemory::Readings r;
        r.memTotal = c.memTotal;
        r.swapTotal = c.swapTotal;
        r.addressSpaceLimit = c.addressSpaceLimit;
        r.groupLimit = c.groupLimit;
        // What is available now plays no part.
        r.memAvailable = gib;
        r.swapFree = gib;
        r.groupHeadroom = 0;
        const KSystemMemory::Bound excluded = KSystemMemory::boundOf(r);
        EXPECT_EQ(excluded.bytes, c.excluded);
        EXPECT_EQ(excluded.what.toStdString(), c.excludedWhat);
        EXPECT_EQ(KSystemMemory::boundOf(r, KSystemMemory::Swap::Excluded).bytes, c.excluded);
        const KSystemMemory::Bound counted = KSystemMemory::boundOf(r, KSystemMemory::Swap::Counted);
        EXPECT_EQ(counted.bytes, c.counted);
        EXPECT_EQ(counted.what.toStdString(), c.countedWhat);
    }
}

// While a SourcesOverride lives, the readings come from its files: the available memory, the
// machine's, and the bound (nested ones give back the sources before them). An AvailableOverride
// still wins, and leaves no bound.
TEST(KSystemMemory, ASourcesOverrideReplacesTheFilesRead)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const KSystemMemory::Sources played = testsupport::playedMachine(
        dir, "MemTotal: 8388608 kB\nMemAvailable: 1048576 kB\nSwapTotal: 4194304 kB\nSwapFree: 3145728 kB\n");
    writeFile(played.status, "VmSize:\t 102400 kB\n");
    // The same machine in a shell with a 500 MiB address-space limit, 100 MiB of it mapped.
    KSystemMemory::Sources limited = played;
    limited.addressSpaceLimit = 500 * kMiB;
    const qint64 gib = qint64(1) << 30;
    {
        const KSystemMemory::SourcesOverride machine(played);
        EXPECT_EQ(KSystemMemory::availableBytes(), gib);
        EXPECT_EQ(KSystemMemory::availableBytes(KSystemMemory::Swap::Counted), 4 * gib);
        EXPECT_EQ(KSystemMemory::machineAvailableBytes(KSystemMemory::Swap::Excluded), gib);
        EXPECT_EQ(KSystemMemory::machineAvailableBytes(KSystemMemory::Swap::Counted), 4 * gib);
        EXPECT_EQ(KSystemMemory::bound().bytes, 8 * gib);
        EXPECT_EQ(KSystemMemory::bound().what.toStdString(), "the machine's memory");
        EXPECT_EQ(KSystemMemory::bound(KSystemMemory::Swap::Counted).bytes, 12 * gib);
        {
            const KSystemMemory::SourcesOverride shell(limited);
            EXPECT_EQ(KSystemMemory::availableBytes(KSystemMemory::Swap::Counted), 400 * kMiB);
            // Memory another process maps leaves the limit out.
            EXPECT_EQ(KSystemMemory::machineAvailableBytes(KSystemMemory::Swap::Counted), 4 * gib);
            EXPECT_EQ(KSystemMemory::bound(KSystemMemory::Swap::Counted).bytes, 500 * kMiB);
            EXPECT_EQ(KSystemMemory::bound().what.toStdString(), "the address-space limit");
        }
        EXPECT_EQ(KSystemMemory::availableBytes(KSystemMemory::Swap::Counted), 4 * gib);
        {
            const KSystemMemory::AvailableOverride figure(3 * kMiB);
            EXPECT_EQ(KSystemMemory::availableBytes(KSystemMemory::Swap::Counted), 3 * kMiB);
            EXPECT_EQ(KSystemMemory::machineAvailableBytes(KSystemMemory::Swap::Counted), 3 * kMiB);
            EXPECT_EQ(KSystemMemory::bound(KSystemMemory::Swap::Counted).bytes, -1);
            EXPECT_EQ(KSystemMemory::bound().what.toStdString(), "");
        }
        EXPECT_EQ(KSystemMemory::bound().bytes, 8 * gib);
    }
    // This machine again: it tells its memory, and the bound is never below what is available.
    const KSystemMemory::Bound real = KSystemMemory::bound();
    EXPECT_GT(real.bytes, 0);
    EXPECT_FALSE(real.what.isEmpty());
    EXPECT_LE(KSystemMemory::availableBytes(), real.bytes);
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
