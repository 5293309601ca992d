// The exclusive use of a connected system: one holder at a time, given back by the last copy
// of its lease only, stopped through the function the holder left, waited for with a bound.
#include "system/proxy/KcSystemClaim.h"

#include "TestSupport.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <thread>
#include <vector>

namespace {

TEST(SystemClaim, OneHolderAtATimeUntilTheLastCopyOfItsLeaseGoes)
{
    const auto claim = QSharedPointer<KcSystemClaim>::create();
    QStringList changes;
    claim->setListener([&](bool inUse) { changes << (inUse ? "taken" : "free"); });

    QSharedPointer<KcSystemLease> first = claim->tryClaim("Acquisition 'a'");
    ASSERT_TRUE(first);
    EXPECT_TRUE(claim->isInUse());
    EXPECT_EQ(claim->holder(), "Acquisition 'a'");

    QString holder;
    EXPECT_FALSE(claim->tryClaim("Acquisition 'b'", {}, &holder));
    EXPECT_EQ(holder, "Acquisition 'a'");

    // A copy handed to the holder's own acquisition keeps the system taken.
    QSharedPointer<KcSystemLease> copy = first;
    first.reset();
    EXPECT_TRUE(claim->isInUse());
    copy.reset();
    EXPECT_FALSE(claim->isInUse());
    EXPECT_TRUE(claim->holder().isEmpty());

    // A new holder; the lease outlives nothing of the old one.
    QSharedPointer<KcSystemLease> second = claim->tryClaim("Acquisition 'b'");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->user(), "Acquisition 'b'");
    second.reset();
    EXPECT_EQ(changes, QStringList({"taken", "free", "taken", "free"}));
}

// A lease gives the system back in its destructor: when the news of it finds no memory (the
// listener's allocation fails, as once the memory has run out), the system is free all the
// same, its waiters woken, and no exception leaves the destructor (it would end the program).
TEST(SystemClaim, TheSystemIsGivenBackWhenItsNewsFindsNoMemory)
{
    const auto claim = QSharedPointer<KcSystemClaim>::create();
    int freed = 0;
    claim->setListener([&freed](bool inUse) {
        if (!inUse) {
            ++freed;
            throw std::bad_alloc();
        }
    });
    QSharedPointer<KcSystemLease> lease = claim->tryClaim("Acquisition 'a'");
    ASSERT_TRUE(lease);
    std::thread waiter([&claim] { EXPECT_TRUE(claim->waitUntilFree(testsupport::kGenerousWaitMs)); });
    EXPECT_NO_THROW(lease.reset());
    waiter.join();
    EXPECT_EQ(freed, 1);
    EXPECT_FALSE(claim->isInUse());
    EXPECT_TRUE(claim->holder().isEmpty());
    EXPECT_TRUE(claim->tryClaim("Acquisition 'b'"));
}

// A claim whose allocation fails (the memory exhausted) fails with it and leaves the system
// free: no holder, nobody to stop, no wait; the news of a taking is always followed by that of
// the freeing; and the next claim is granted.
TEST(SystemClaim, AClaimThatFindsNoMemoryLeavesTheSystemFree)
{
    const struct {
        const char* what;
        int spared; // claim allocations let through before the refused one (a claim makes three)
        bool newsFindsNoMemory; // the listener's news of the taking throws instead
    } cases[] = {
        {"the lease", 0, false},
        {"the lease's shared count", 1, false},
        {"the copy of the listener", 2, false},
        {"the news of the taking", 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto claim = QSharedPointer<KcSystemClaim>::create();
        QStringList changes;
        bool newsRefused = !c.newsFindsNoMemory;
        claim->setListener([&](bool inUse) {
            changes << (inUse ? "taken" : "free");
            if (inUse && !newsRefused) {
                newsRefused = true;
                throw std::bad_alloc();
            }
        });
        int stopped = 0;
        {
            const KcSystemClaim::RefusedMemory refused(c.spared);
            EXPECT_THROW(claim->tryClaim("Sequence 'a'", [&stopped] { ++stopped; }), std::bad_alloc);
            EXPECT_EQ(refused.refused(), c.newsFindsNoMemory ? 0 : 1);
        }
        EXPECT_FALSE(claim->isInUse());
        EXPECT_TRUE(claim->holder().isEmpty());
        EXPECT_FALSE(claim->abortHolder());
        EXPECT_EQ(stopped, 0);
        EXPECT_TRUE(claim->waitUntilFree(0));
        EXPECT_EQ(changes, c.newsFindsNoMemory ? QStringList({"taken", "free"}) : QStringList());

        changes.clear();
        QString holder;
        QSharedPointer<KcSystemLease> next = claim->tryClaim("Acquisition 'b'", {}, &holder);
        EXPECT_TRUE(next) << "refused: the system is held by " << holder.toStdString();
        if (next) {
            EXPECT_EQ(claim->holder(), "Acquisition 'b'");
            next.reset();
            EXPECT_FALSE(claim->isInUse());
            EXPECT_EQ(changes, QStringList({"taken", "free"}));
        }
    }
}

TEST(SystemClaim, AbortReachesTheHolderAndItsReplacementOnly)
{
    const auto claim = QSharedPointer<KcSystemClaim>::create();
    EXPECT_FALSE(claim->abortHolder()) << "nobody to stop";
    int stopped = 0;
    int stoppedLater = 0;
    QSharedPointer<KcSystemLease> lease = claim->tryClaim("Calibration", [&] { ++stopped; });
    ASSERT_TRUE(lease);
    EXPECT_TRUE(claim->abortHolder());
    EXPECT_EQ(stopped, 1);
    // The worker made after the claim takes over the stopping.
    lease->setAbort([&] { ++stoppedLater; });
    EXPECT_TRUE(claim->abortHolder());
    EXPECT_EQ(stopped, 1);
    EXPECT_EQ(stoppedLater, 1);
    // An abort that gives the system back at once (the run ends in it) is no deadlock.
    lease->setAbort([&] { lease.reset(); });
    EXPECT_TRUE(claim->abortHolder());
    EXPECT_FALSE(claim->isInUse());
    EXPECT_FALSE(claim->abortHolder());
}

TEST(SystemClaim, WaitingForTheSystemIsBounded)
{
    const auto claim = QSharedPointer<KcSystemClaim>::create();
    EXPECT_TRUE(claim->waitUntilFree(0));
    QSharedPointer<KcSystemLease> lease = claim->tryClaim("Acquisition 'a'");
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(claim->waitUntilFree(50));
    EXPECT_GE(timer.elapsed(), 40);
    // Given back in the run's own thread while the other one waits.
    std::thread run([&lease] {
        QThread::msleep(50);
        lease.reset();
    });
    timer.restart();
    // Woken when the lease goes, long before the wait would run out.
    EXPECT_TRUE(claim->waitUntilFree(2 * testsupport::kGenerousWaitMs));
    EXPECT_LT(timer.elapsed(), testsupport::kGenerousWaitMs);
    run.join();
}

TEST(SystemClaim, ConcurrentRunsNeverHoldTheSystemTogether)
{
    const auto claim = QSharedPointer<KcSystemClaim>::create();
    std::atomic<int> holders{0};
    std::atomic<int> most{0};
    std::atomic<int> granted{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> runs;
    for (int t = 0; t < 4; ++t) {
        runs.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                QSharedPointer<KcSystemLease> lease = claim->tryClaim("run");
                if (!lease) {
                    ++refused;
                    continue;
                }
                ++granted;
                const int now = ++holders;
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                --holders;
            }
        });
    }
    for (std::thread& run : runs)
        run.join();
    EXPECT_EQ(most.load(), 1);
    EXPECT_EQ(granted + refused, 2000);
    EXPECT_FALSE(claim->isInUse());
}

} // namespace
