// The comparison every start check makes: a piece of work and the margin left free beside it
// against the memory read, and the sentence that refuses it.

#include "data/KMemoryBudget.h"

#include "data/KPixelBuffer.h"
#include "util/KSystemMemory.h"

#include "PlayedMachine.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace {

constexpr qint64 kMiB = qint64(1) << 20;
constexpr qint64 kGiB = qint64(1) << 30;
constexpr qint64 kMost = std::numeric_limits<qint64>::max();

TEST(KMemoryBudget, TheMarginIs64MiBOrATwentiethOfTheWork)
{
    const struct {
        qint64 bytes;
        qint64 margin;
    } cases[] = {
        {-5, 64 * kMiB},
        {0, 64 * kMiB},
        {1, 64 * kMiB},
        {kGiB, 64 * kMiB},
        {20 * 64 * kMiB, 64 * kMiB},         // 1.25 GiB: both rules meet
        {20 * 64 * kMiB + 20, 64 * kMiB + 1}, // beyond, a twentieth
        {4 * kGiB, 4 * kGiB / 20},
        {kMost, kMost / 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(KMemoryBudget::marginFor(c.bytes), c.margin);
    }
}

TEST(KMemoryBudget, WorkExceedsWhatWasReadWhenItAndItsMarginDoNotFit)
{
    const struct {
        const char* what;
        qint64 bytes;
        qint64 available;
        bool exceeds;
    } cases[] = {
        {"nothing to fit", 0, 0, false},
        {"size not known", -1, 0, false},
        {"memory not told", kGiB, -1, false},
        {"the work alone fits", kMiB, kMiB, true},
        {"one byte short of the margin", kMiB, kMiB + 64 * kMiB - 1, true},
        {"exactly the work and its margin", kMiB, kMiB + 64 * kMiB, false},
        {"a twentieth beyond 1.25 GiB, one byte short", 2 * kGiB, 2 * kGiB + 2 * kGiB / 20 - 1, true},
        {"a twentieth beyond 1.25 GiB, exactly", 2 * kGiB, 2 * kGiB + 2 * kGiB / 20, false},
        {"work beyond any memory", kMost, kMost, true},
        {"all the memory there is", kMost - 1, kMost, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(KMemoryBudget::exceeds(c.bytes, c.available), c.exceeds);
    }
}

// The sentence names the work, the margin and what is available, written so that the two
// figures compared (the work with its margin, the memory available) never read the same.
TEST(KMemoryBudget, ARefusalNamesTheWorkItsMarginAndWhatIsAvailable)
{
    // No bound from this machine: the figures are played.
    const KSystemMemory::AvailableOverride played(0);
    const QString what = " Save and close the data you no longer need, then try again.";
    const struct {
        const char* name;
        qint64 bytes;
        qint64 available;
        QString sentence;
    } cases[] = {
        {"far apart", 600 * kMiB, 40,
         "Lead: the result needs 600.0 MiB and 64.0 MiB kept free beside it, 40 bytes are available." + what},
        {"the work alone fits", 600 * kMiB, 620 * kMiB,
         "Lead: the result needs 600.0 MiB and 64.0 MiB kept free beside it, 620.0 MiB are available." + what},
        // 664.0 MiB less 1 KiB reads 664.0 MiB at one decimal: more are written.
        {"a kilobyte short", 600 * kMiB, 664 * kMiB - 1024,
         "Lead: the result needs 600.000 MiB and 64.000 MiB kept free beside it, 663.999 MiB are available." + what},
        // The work alone and what is available read the same at one decimal: more are written.
        {"the work alone nearly all that is available", 600 * kMiB, 600 * kMiB + 10 * 1024,
         "Lead: the result needs 600.00 MiB and 64.00 MiB kept free beside it, 600.01 MiB are available." + what},
        // One byte short reads the same at three decimals: bytes are written.
        {"a byte short", 600 * kMiB, 664 * kMiB - 1,
         "Lead: the result needs 629145600 bytes and 67108864 bytes kept free beside it, 696254463 bytes are "
         "available." + what},
        {"nothing available", 2 * kGiB, -3,
         "Lead: the result needs 2.0 GiB and 102.4 MiB kept free beside it, 0 bytes are available." + what},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KMemoryBudget::refusal("Lead", "the result needs", c.bytes, c.available), c.sentence);
    }
}

// Work beyond all that this process could ever be given: the sentence names that bound and
// says that closing data cannot help, instead of asking to close data.
TEST(KMemoryBudget, ARefusalBeyondWhatTheBoundAllowsNamesTheBound)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    KSystemMemory::Sources played = testsupport::playedMachine(
        dir, "MemTotal: 16777216 kB\nMemAvailable: 8388608 kB\nSwapTotal: 0 kB\nSwapFree: 0 kB\n");
    const QString closing = " Closing data cannot make that room: work on a part of the data (fewer planes, a "
                            "smaller region, a smaller pixel type), or give Corvane more memory.";
    const qint64 gib12 = 1288490189; // 1.2 GiB
    const struct {
        const char* what;
        qint64 addressSpaceLimit;
        qint64 bytes;
        QString sentence;
    } cases[] = {
        {"beyond the address-space limit", 1200000000, gib12,
         "Lead: the result needs 1.2 GiB and 64.0 MiB kept free beside it, more than the 1.1 GiB that the "
         "address-space limit allows." + closing},
        {"its margin beyond it", 1200000000, 1150 * kMiB,
         "Lead: the result needs 1.123 GiB and 64.000 MiB kept free beside it, more than the 1.118 GiB that the "
         "address-space limit allows." + closing},
        {"beyond the machine's memory", -1, 20 * kGiB,
         "Lead: the result needs 20.0 GiB and 1.0 GiB kept free beside it, more than the 16.0 GiB that the "
         "machine's memory allows." + closing},
        {"within the bound: closing data helps", 1200000000, kGiB,
         "Lead: the result needs 1.0 GiB and 64.0 MiB kept free beside it, 40 bytes are available. Save and close "
         "the data you no longer need, then try again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        played.addressSpaceLimit = c.addressSpaceLimit;
        const KSystemMemory::SourcesOverride machine(played);
        EXPECT_EQ(KMemoryBudget::refusal("Lead", "the result needs", c.bytes, 40), c.sentence);
    }
}

// What a child process may take is the machine's memory, not this process's address-space
// headroom, which bounds no other process, nor the pixel blocks this process keeps, which serve
// only its own requests: those go back to the system when a child would not fit otherwise.
TEST(KMemoryBudget, ChildrenCountTheMachinesMemoryAndNotWhatThisProcessKeeps)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    KSystemMemory::Sources played = testsupport::playedMachine(
        dir, "MemTotal: 16777216 kB\nMemAvailable: 8388608 kB\nSwapTotal: 0 kB\nSwapFree: 0 kB\n");
    played.addressSpaceLimit = 100 * kMiB;
    const auto keepBlock = [] {
        void* block = std::malloc(size_t(4 * kMiB));
        ASSERT_NE(block, nullptr);
        std::memset(block, 1, size_t(4 * kMiB));
        KPixelBuffer::keepBlock(block);
    };
    keepBlock();
    const size_t kept = KPixelBuffer::keptBytes();
    ASSERT_GE(kept, size_t(4 * kMiB));
    {
        const KSystemMemory::SourcesOverride machine(played);
        EXPECT_EQ(KMemoryBudget::availableFor(kMiB, KSystemMemory::Swap::Counted), 100 * kMiB + qint64(kept));
        EXPECT_EQ(KMemoryBudget::availableForChildren(kMiB, KSystemMemory::Swap::Counted), 8 * kGiB);
        EXPECT_EQ(KPixelBuffer::keptBytes(), kept);
    }
    // Children that do not fit: the kept blocks go back, and the memory is read again.
    const KSystemMemory::AvailableOverride little(8 * kMiB);
    EXPECT_EQ(KMemoryBudget::availableForChildren(5 * kMiB, KSystemMemory::Swap::Counted), 8 * kMiB);
    EXPECT_EQ(KPixelBuffer::keptBytes(), size_t(0));
}

} // namespace
