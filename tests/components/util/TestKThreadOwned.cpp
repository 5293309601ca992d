// What a thread keeps for itself: one object per thread and slot, made at its first use and
// not before, deleted when its thread ends (a std::thread, a QThread, a pool's thread), the
// objects of the thread that goes on untouched.

#include "util/KThreadOwned.h"

#include "TestSupport.h"

#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

std::atomic<int> made{0};
std::atomic<int> deleted{0};

struct Counted {
    Counted() { ++made; }
    ~Counted() { ++deleted; }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    std::string text;
};

thread_local KThreadOwned::Slot<Counted> first;
thread_local KThreadOwned::Slot<Counted> second;

// In the calling thread: nothing before the first use, then one object per slot, the same at
// every call; the texts written are the thread's own.
void useBothSlots(const std::string& text)
{
    EXPECT_EQ(KThreadOwned::find(first), nullptr);
    EXPECT_EQ(KThreadOwned::find(second), nullptr);
    Counted& a = KThreadOwned::get(first);
    Counted& b = KThreadOwned::get(second);
    EXPECT_NE(&a, &b);
    EXPECT_EQ(&KThreadOwned::get(first), &a);
    EXPECT_EQ(KThreadOwned::find(second), &b);
    EXPECT_TRUE(a.text.empty());
    a.text = text;
    b.text = text + "-2";
}

TEST(ThreadOwned, EachThreadHasItsOwnObjectsUntilItEnds)
{
    // This thread's, made before the others and kept after them.
    Counted& mine = KThreadOwned::get(first);
    mine.text = "main";
    const int madeBefore = made.load();
    const int deletedBefore = deleted.load();

    const struct {
        const char* what;
        int threads;
    } cases[] = {{"std::thread", 3}, {"QThread", 2}, {"pool threads", 4}};
    int threadsRun = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "std::thread") {
            for (int i = 0; i < c.threads; ++i)
                std::thread([i] { useBothSlots("std" + std::to_string(i)); }).join();
        } else if (std::string(c.what) == "QThread") {
            for (int i = 0; i < c.threads; ++i) {
                QThread* thread = QThread::create([i] { useBothSlots("qt" + std::to_string(i)); });
                thread->start();
                ASSERT_TRUE(thread->wait(60000));
                delete thread;
            }
        } else {
            // A pool of its own, so that its threads end when it goes.
            auto* pool = new QThreadPool;
            pool->setMaxThreadCount(c.threads);
            std::atomic<int> started{0};
            for (int i = 0; i < c.threads; ++i)
                pool->start([i, &started] {
                    // Each task holds its thread until all have begun: one per thread.
                    ++started;
                    while (started.load() < 4)
                        QThread::yieldCurrentThread();
                    useBothSlots("pool" + std::to_string(i));
                });
            ASSERT_TRUE(pool->waitForDone(60000));
            delete pool;
        }
        threadsRun += c.threads;
        // Two objects made in each thread, and both deleted as it ended: a QThread's wait, and
        // so a pool's, returns once its run has ended, a little before its system thread does.
        EXPECT_EQ(made.load() - madeBefore, 2 * threadsRun);
        EXPECT_TRUE(testsupport::waitUntil([&] { return deleted.load() - deletedBefore >= 2 * threadsRun; }));
        EXPECT_EQ(deleted.load() - deletedBefore, 2 * threadsRun);
    }
    EXPECT_EQ(KThreadOwned::find(first), &mine);
    EXPECT_EQ(mine.text, "main");
    EXPECT_EQ(KThreadOwned::find(second), nullptr);
}

} // namespace
