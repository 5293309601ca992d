// The comparison every start check makes: a piece of work and the margin left free beside it
// against the memory read, and the sentence that refuses it.

#include "data/KMemoryBudget.h"

#include "data/KHeldData.h"
#include "data/KPixelBuffer.h"
#include "data/KcCube.h"
#include "data/KcImage.h"
#include "data/KcSpectrum.h"
#include "util/KSystemMemory.h"

#include "PlayedMachine.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <limits>
#include <string>
#include <thread>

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
    // Data held: the advice is to save and close it.
    const KcImageT<float> held(QVector<float>(1), KcImageInfo(QSize(1, 1), {}));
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
    // Data held: within the bound, the advice is to save and close it.
    const KcImageT<float> held(QVector<float>(1), KcImageInfo(QSize(1, 1), {}));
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

// What running work was admitted for and has not taken yet is not available to the next check:
// the account holds it until the planes of the work's own thread, or what it made ahead, have
// taken it, and gives it back when the work ends.
TEST(KMemoryBudgetAccount, WhatRunningWorkHasStillToTakeIsNotAvailable)
{
    const KSystemMemory::AvailableOverride played(4 * kGiB);
    ASSERT_EQ(KMemoryBudget::pendingBytes(), 0);
    const qint64 before = KMemoryBudget::available(KSystemMemory::Swap::Excluded);
    const qint64 plane = 640 * 1024;
    const qint64 record = KMemoryBudget::kPlaneRecordBytes;
    {
        KMemoryBudget::Admission run;
        run.admit(300 * kMiB, KMemoryBudget::Work::Acquisition);
        EXPECT_EQ(KMemoryBudget::pendingBytes(), 300 * kMiB);
        EXPECT_EQ(KMemoryBudget::available(KSystemMemory::Swap::Excluded), before - 300 * kMiB);
        EXPECT_EQ(KMemoryBudget::available(KSystemMemory::Swap::Counted, KSystemMemory::Held{kMiB, 0}),
                  KMemoryBudget::available(KSystemMemory::Swap::Counted) + kMiB)
            << "held memory is counted as before, the account beside it";

        // A plane of its own thread is taken; one made by another thread is another work's.
        KMemoryBudget::planeTaken(plane);
        EXPECT_EQ(run.rest(), 300 * kMiB - plane - record);
        std::thread([plane] { KMemoryBudget::planeTaken(plane); }).join();
        EXPECT_EQ(run.rest(), 300 * kMiB - plane - record);

        // Made ahead: lowered at once, and the planes that use it up lower only by their records.
        run.takenAhead(3 * plane);
        EXPECT_EQ(run.rest(), 300 * kMiB - 4 * plane - record);
        for (int i = 0; i < 3; ++i)
            KMemoryBudget::planeTaken(plane);
        EXPECT_EQ(run.rest(), 300 * kMiB - 4 * plane - 4 * record);
        KMemoryBudget::planeTaken(plane);
        EXPECT_EQ(run.rest(), 300 * kMiB - 5 * plane - 5 * record) << "beyond what was made ahead";

        // Taken otherwise, never below nothing.
        run.taken(kMiB);
        EXPECT_EQ(run.rest(), 299 * kMiB - 5 * plane - 5 * record);
        run.taken(kGiB);
        EXPECT_EQ(run.rest(), 0);
        EXPECT_EQ(KMemoryBudget::available(KSystemMemory::Swap::Excluded), before);
        EXPECT_TRUE(run.isAdmitted()) << "the work runs on, with nothing left to take";

        // A second work in the same thread: its planes lower the last admitted.
        KMemoryBudget::Admission second;
        run.admit(10 * kMiB, KMemoryBudget::Work::Acquisition);
        second.admit(20 * kMiB, KMemoryBudget::Work::Processing);
        KMemoryBudget::planeTaken(plane);
        EXPECT_EQ(run.rest(), 10 * kMiB);
        EXPECT_EQ(second.rest(), 20 * kMiB - plane - record);
        EXPECT_EQ(KMemoryBudget::pendingBytes(), 30 * kMiB - plane - record);

        // Moved, the entry goes along; replaced, the one before leaves.
        KMemoryBudget::Admission moved(std::move(second));
        EXPECT_FALSE(second.isAdmitted());
        EXPECT_EQ(moved.rest(), 20 * kMiB - plane - record);
        moved = std::move(run);
        EXPECT_EQ(KMemoryBudget::pendingBytes(), 10 * kMiB);
        moved.end();
        EXPECT_EQ(KMemoryBudget::pendingBytes(), 0);
        moved.admit(5 * kMiB, KMemoryBudget::Work::Open);
        moved.admit(0, KMemoryBudget::Work::Open);
        EXPECT_FALSE(moved.isAdmitted()) << "nothing to hold";
        run.admit(7 * kMiB, KMemoryBudget::Work::Open);
    }
    EXPECT_EQ(KMemoryBudget::pendingBytes(), 0) << "an admission leaves with its object";
    EXPECT_EQ(KMemoryBudget::available(KSystemMemory::Swap::Excluded), before);
    KMemoryBudget::planeTaken(plane); // nothing runs: nothing to lower
    EXPECT_EQ(KMemoryBudget::pendingBytes(), 0);

    // Never below nothing, whatever is promised.
    const KSystemMemory::AvailableOverride little(kMiB);
    KMemoryBudget::Admission large;
    large.admit(kGiB, KMemoryBudget::Work::Processing);
    EXPECT_EQ(KMemoryBudget::available(KSystemMemory::Swap::Excluded), 0);
}

TEST(KMemoryBudgetAccount, TheRunningWorksAreNamedByKind)
{
    using W = KMemoryBudget::Work;
    const struct {
        std::vector<W> works;
        QString text;
    } cases[] = {
        {{}, QString()},
        {{W::Acquisition}, "the acquisition that is running"},
        {{W::Open}, "the open that is running"},
        {{W::Processing, W::Acquisition}, "the acquisition and the processing that are running"},
        {{W::Acquisition, W::Acquisition}, "the two acquisitions that are running"},
        {{W::Open, W::Processing, W::Open, W::Acquisition},
         "the acquisition, the processing and the two opens that are running"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        std::vector<KMemoryBudget::Admission> admissions(c.works.size());
        for (size_t i = 0; i < c.works.size(); ++i)
            admissions[i].admit(kMiB, c.works[i]);
        EXPECT_EQ(KMemoryBudget::pendingWorkText().toStdString(), c.text.toStdString());
    }
}

// A refusal while work runs names that work and its rest; where the rest is what stands in the
// way, it says that the work can be started again when that work has ended, named by its kind,
// and data is saved and closed: the rest becomes its data, it does not come free.
TEST(KMemoryBudgetAccount, ARefusalBesideRunningWorkNamesItsRest)
{
    const KSystemMemory::AvailableOverride played(0);
    // Data held, as a refusal beside a run always finds it in the program: the advice is to save
    // and close it.
    const KcImageT<float> held(QVector<float>(4), KcImageInfo(QSize(2, 2), {}));
    using W = KMemoryBudget::Work;
    const struct {
        const char* what;
        std::vector<W> works;
        qint64 available;
        QString beside;
        QString end;
    } cases[] = {
        {"refused for an acquisition's rest", {W::Acquisition}, 620 * kMiB,
         "the acquisition that is running, which has",
         "It can be started again when that acquisition has ended and enough of the data you no longer need is "
         "saved and closed."},
        {"refused for a processing's rest", {W::Processing}, 620 * kMiB, "the processing that is running, which has",
         "It can be started again when that processing has ended and enough of the data you no longer need is "
         "saved and closed."},
        {"refused for an open's rest", {W::Open}, 620 * kMiB, "the open that is running, which has",
         "It can be started again when that open has ended and enough of the data you no longer need is saved and "
         "closed."},
        {"refused for two works' rest", {W::Acquisition, W::Open}, 620 * kMiB,
         "the acquisition and the open that are running, which have",
         "It can be started again when they have ended and enough of the data you no longer need is saved and "
         "closed."},
        {"refused for two processings' rest", {W::Processing, W::Processing}, 620 * kMiB,
         "the two processings that are running, which have",
         "It can be started again when they have ended and enough of the data you no longer need is saved and "
         "closed."},
        {"refused even without the rest", {W::Acquisition}, 500 * kMiB, "the acquisition that is running, which has",
         "Save and close the data you no longer need, then try again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<KMemoryBudget::Admission> running(c.works.size());
        for (size_t i = 0; i < c.works.size(); ++i)
            running[i].admit((i == 0 ? 100 : 28) * kMiB, c.works[i]);
        const qint64 rest = KMemoryBudget::pendingBytes();
        EXPECT_EQ(KMemoryBudget::refusal("Lead", "the result needs", 600 * kMiB, c.available).toStdString(),
                  QStringLiteral("Lead: the result needs 600.0 MiB and 64.0 MiB kept free beside it, %1 are "
                                 "available beside %2 %3 still to take. %4")
                      .arg(KSystemMemory::sizeText(c.available), c.beside, KSystemMemory::sizeText(rest), c.end)
                      .toStdString());
    }
}

// With no data of its own held (no image, plane or spectrum lives), the program has nothing the
// user could save and close: a refusal says to free memory outside it. Any data held brings the
// advice to save and close back.
TEST(KMemoryBudgetAccount, ARefusalWithNoDataHeldSaysToFreeMemoryOutsideTheProgram)
{
    ASSERT_EQ(KHeldData::count(), 0) << "a test before this one left data alive";
    const QString refused = KMemoryBudget::refusal("Lead", "the cube needs", 600 * kMiB, 8 * kMiB);
    EXPECT_EQ(refused.toStdString(), "Lead: the cube needs 600.0 MiB and 64.0 MiB kept free beside it, 8.0 MiB are "
                                     "available. Close other programs to free memory, then try again.");
    const struct {
        const char* what;
        std::function<std::shared_ptr<void>()> hold;
    } held[] = {
        {"an image", [] { return std::make_shared<KcImageT<quint16>>(QVector<quint16>(1), KcImageInfo(QSize(1, 1), {})); }},
        {"a cube's plane",
         [] {
             auto cube = std::make_shared<KcCubeT<float>>();
             cube->appendImage(KcImageT<float>(QVector<float>(1), KcImageInfo(QSize(1, 1), {})));
             return cube;
         }},
        {"a spectrum", [] { return std::make_shared<KcSpectrum>(QVector<QPointF>{{1.0, 2.0}}); }},
    };
    for (const auto& h : held) {
        SCOPED_TRACE(h.what);
        const std::shared_ptr<void> data = h.hold();
        EXPECT_TRUE(KMemoryBudget::refusal("Lead", "the cube needs", 600 * kMiB, 8 * kMiB)
                        .endsWith("Save and close the data you no longer need, then try again."));
    }
    EXPECT_EQ(KHeldData::count(), 0);
    // An empty cube, as a work's cube before its first plane, is no data the user has.
    const KcCubeT<float> empty;
    EXPECT_TRUE(KMemoryBudget::refusal("Lead", "the cube needs", 600 * kMiB, 8 * kMiB)
                    .endsWith("Close other programs to free memory, then try again."));
    // Work still running (an open before its first plane) will leave its data: once it has
    // ended, that data can be saved and closed.
    KMemoryBudget::Admission open;
    open.admit(300 * kMiB, KMemoryBudget::Work::Open);
    EXPECT_TRUE(KMemoryBudget::refusal("Lead", "the cube needs", 600 * kMiB, 8 * kMiB)
                    .endsWith("Save and close the data you no longer need, then try again."));
    open.end();
    EXPECT_TRUE(KMemoryBudget::refusal("Lead", "the cube needs", 600 * kMiB, 8 * kMiB)
                    .endsWith("Close other programs to free memory, then try again."));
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

// A child that checks memory for this process counts what its running work has still to take,
// and the blocks kept for a running acquisition's planes stay when a child would not fit; the
// account travels to the child as a summary that names the same works.
TEST(KMemoryBudgetAccount, ChildrenCountTheRunningWorkAndLeaveItsPlanesKept)
{
    const KSystemMemory::AvailableOverride played(100 * kMiB);
    KMemoryBudget::Admission run;
    run.admit(30 * kMiB, KMemoryBudget::Work::Acquisition);
    EXPECT_EQ(KMemoryBudget::availableForChildren(kMiB, KSystemMemory::Swap::Counted), 70 * kMiB);

    const int count = int(KPixelBuffer::kKeptBlockFrom / sizeof(quint16));
    int ready = 0;
    const KPixelBuffer::KeptBlockReservation hold = KPixelBuffer::reservePlanes<quint16>(2, count, {}, 1, &ready);
    ASSERT_EQ(ready, 2);
    const size_t kept = KPixelBuffer::keptBytes();
    EXPECT_EQ(KMemoryBudget::availableForChildren(kGiB, KSystemMemory::Swap::Counted), 70 * kMiB);
    EXPECT_EQ(KPixelBuffer::keptBytes(), kept) << "the run's planes made ahead stay";

    // The summary, and what another process makes of it.
    KMemoryBudget::Admission open;
    open.admit(2 * kMiB, KMemoryBudget::Work::Open);
    const QString summary = KMemoryBudget::accountSummary();
    EXPECT_EQ(summary, QString("%1:1:0:1").arg(32 * kMiB));
    const QString named = KMemoryBudget::pendingWorkText();
    run.end();
    open.end();
    EXPECT_TRUE(KMemoryBudget::accountSummary().isEmpty());
    {
        std::vector<KMemoryBudget::Admission> held;
        KMemoryBudget::admitAccountSummary(summary, held);
        EXPECT_EQ(KMemoryBudget::pendingBytes(), 32 * kMiB + 1);
        EXPECT_EQ(KMemoryBudget::pendingWorkText(), named);
    }
    for (const char* broken : {"", "12", "x:1:0:0", "5:1:0", "5:1:0:0:0", "5:-1:0:0", "5:1000:0:0", "0:1:0:0"}) {
        SCOPED_TRACE(broken);
        std::vector<KMemoryBudget::Admission> held;
        KMemoryBudget::admitAccountSummary(broken, held);
        EXPECT_EQ(KMemoryBudget::pendingBytes(), 0);
    }
}

// A pool's thread running a task for a work (ActingFor) works for it: what it makes for the work
// lowers the work's entry, a buffer it keeps by what it grew; a work that has ended is lowered no
// more.
TEST(KMemoryBudgetAccount, APoolsThreadWorksForTheWorkItsTaskWasHandedOutFor)
{
    const KSystemMemory::AvailableOverride played(kGiB);
    KMemoryBudget::Admission run;
    run.admit(100 * kMiB, KMemoryBudget::Work::Processing);
    const KMemoryBudget::WorkRef work = KMemoryBudget::currentWork();
    ASSERT_TRUE(work);
    const qint64 plane = kMiB;
    const qint64 record = KMemoryBudget::kPlaneRecordBytes;
    std::thread([&] {
        EXPECT_FALSE(KMemoryBudget::currentWork()) << "a thread works for no work of its own";
        {
            const KMemoryBudget::ActingFor acting(work);
            work.pixelsMade(plane); // a plane made whole here, appended by the work's thread later
            // A buffer kept from one plane to the next: taken by what it grows.
            float* scratch = KPixelBuffer::threadScratch<float>(1024);
            ASSERT_NE(scratch, nullptr);
            EXPECT_EQ(KPixelBuffer::threadScratch<float>(1000), scratch);
            EXPECT_NE(KPixelBuffer::threadScratch<float>(4096), nullptr);
        }
        EXPECT_FALSE(KMemoryBudget::currentWork());
        KMemoryBudget::workingMade(kMiB); // for no work
    }).join();
    EXPECT_EQ(run.rest(), 100 * kMiB - plane - 4096 * qint64(sizeof(float)));
    KMemoryBudget::planeTaken(plane); // the plane made on the pool joins the result
    EXPECT_EQ(run.rest(), 100 * kMiB - plane - 4096 * qint64(sizeof(float)) - record);

    run.end();
    EXPECT_FALSE(KMemoryBudget::currentWork());
    work.pixelsMade(plane);
    work.workingMade(plane);
    KMemoryBudget::Admission next;
    next.admit(10 * kMiB, KMemoryBudget::Work::Processing);
    work.pixelsMade(plane);
    EXPECT_EQ(next.rest(), 10 * kMiB) << "an ended work's reference lowers nothing";
}

} // namespace
