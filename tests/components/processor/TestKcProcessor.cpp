#include "processor/KcProcessor.h"

#include "TestSupport.h"
#include "data/KPixelBuffer.h"
#include "data/KcCube.h"
#include "util/KError.h"
#include "util/KSystemMemory.h"

#include <QSignalSpy>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <vector>

namespace {

constexpr int kWaitMs = testsupport::kGenerousWaitMs;

// A processor following the subclass contract: ends at once with -1000 when aborted before
// it started, polls the flag in its loop and ends with -1000 when it is set, 0 otherwise.
class PollingProcessor : public KcProcessor
{
public:
    explicit PollingProcessor(int steps, std::atomic<int>* result = nullptr)
        : steps(steps)
        , result(result)
    {
    }
    ~PollingProcessor() override { stopAndWait(); }

    // What a processor that serves several runs does before it is started again.
    void prepareNextRun() { clearAbortRequest(); }

    std::atomic<int> stepsDone{0};

protected:
    void process() override
    {
        if (isAbortRequested()) {
            finish(KErr::Aborted);
            return;
        }
        emit sigDescription("Polling");
        for (int i = 0; i < steps; ++i) {
            if (isAbortRequested()) {
                finish(KErr::Aborted);
                return;
            }
            emit sigProgress(double(i) / steps);
            ++stepsDone;
            QThread::msleep(2);
        }
        emit sigProgress(1.0);
        finish(KErr::Ok);
    }

private:
    void finish(KError code)
    {
        if (result)
            result->store(code);
        emit sigProcessDone(code, code == KErr::Ok ? KcCubeCPtr(new KcCubeT<quint16>()) : KcCubeCPtr());
    }

    const int steps;
    std::atomic<int>* result;
};

// A processor whose work ignores the abort flag for a fixed time.
class StubbornProcessor : public KcProcessor
{
public:
    StubbornProcessor(unsigned long workMs, std::atomic<bool>* finished)
        : workMs(workMs)
        , finished(finished)
    {
    }
    ~StubbornProcessor() override { stopAndWait(); }

    std::atomic<bool> started{false};

protected:
    void process() override
    {
        started = true;
        QThread::msleep(workMs);
        finished->store(true);
    }

private:
    const unsigned long workMs;
    std::atomic<bool>* finished;
};

// Lives in the test's thread, so the processor's signals reach it queued, as they reach the
// front-ends; the spies then watch the relay from a single thread.
class ProcessorRelay : public QObject
{
    Q_OBJECT

public:
    explicit ProcessorRelay(KcProcessor* processor)
    {
        connect(processor, &KcProcessor::sigProcessDone, this, &ProcessorRelay::onDone);
        connect(processor, &KcProcessor::sigProgress, this, &ProcessorRelay::onProgress);
        connect(processor, &KcProcessor::sigDescription, this, &ProcessorRelay::onDescription);
    }

    QThread* doneThread = nullptr;

signals:
    void done(int result, bool cubeIsNull);
    void progress(double fraction);
    void description(QString text);

private slots:
    void onDone(KError result, KcCubeCPtr cube)
    {
        doneThread = QThread::currentThread();
        emit done(result, cube.isNull());
    }
    void onProgress(double fraction) { emit progress(fraction); }
    void onDescription(QString text) { emit description(text); }
};

TEST(KcProcessorTest, InstanceNumbersAreConsecutive)
{
    PollingProcessor first(1);
    PollingProcessor second(1);
    EXPECT_EQ(second.getId(), first.getId() + 1);
    EXPECT_GE(first.getId(), 0);
}

TEST(KcProcessorTest, InstanceNumbersStayUniqueWhenCreatedInSeveralThreads)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 50;
    std::vector<std::vector<int>> ids(kThreads);
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back(QThread::create([&ids, t] {
            for (int i = 0; i < kPerThread; ++i) {
                PollingProcessor processor(1);
                ids[t].push_back(processor.getId());
            }
        }));
        threads.back()->start();
    }
    for (auto& thread : threads)
        ASSERT_TRUE(thread->wait(kWaitMs));
    std::set<int> unique;
    for (const auto& list : ids)
        unique.insert(list.begin(), list.end());
    EXPECT_EQ(int(unique.size()), kThreads * kPerThread);
}

TEST(KcProcessorTest, NewProcessorState)
{
    PollingProcessor processor(1);
    EXPECT_TRUE(processor.isRunning());
    EXPECT_FALSE(processor.isAborted());
    EXPECT_FALSE(processor.isAbortRequested());
    EXPECT_EQ(processor.getRunState(), 1);
    EXPECT_TRUE(processor.getErrorMessage().isEmpty());
    EXPECT_EQ(processor.parent(), nullptr);
    EXPECT_FALSE(processor.QThread::isRunning());
}

// Run-state rules: abort turns only a running state into aborted, an error always wins, and
// every abort sets the flag and passes itself on to sub-routines.
enum class Step { Abort, Fail };

struct RunStateCase {
    const char* name;
    std::vector<Step> steps;
    int state;
    int subRoutineAborts;
    bool flag;
};

// A failing row is named, not dumped as bytes.
void PrintTo(const RunStateCase& c, std::ostream* os)
{
    *os << c.name;
}

class KcProcessorRunStateTest : public ::testing::TestWithParam<RunStateCase>
{
};

TEST_P(KcProcessorRunStateTest, FollowsAbortAndErrorRules)
{
    const RunStateCase& c = GetParam();
    PollingProcessor processor(1);
    QSignalSpy subRoutine(&processor, &KcProcessor::sigAbortSubRoutine);
    for (Step step : c.steps) {
        if (step == Step::Abort)
            processor.slotAbort();
        else
            processor.setError("camera lost");
    }
    EXPECT_EQ(processor.getRunState(), c.state);
    EXPECT_EQ(processor.isRunning(), c.state == 1);
    EXPECT_EQ(processor.isAborted(), c.state == 3);
    EXPECT_EQ(subRoutine.count(), c.subRoutineAborts);
    EXPECT_EQ(processor.isAbortRequested(), c.flag);
    if (c.state == 2) {
        EXPECT_EQ(processor.getErrorMessage(), QString("camera lost"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KcProcessorRunStateTest,
    ::testing::Values(RunStateCase{"AbortWhileRunning", {Step::Abort}, 3, 1, true},
                      RunStateCase{"SecondAbortOnlySignalsAgain", {Step::Abort, Step::Abort}, 3, 2, true},
                      RunStateCase{"ErrorSetsFailed", {Step::Fail}, 2, 0, false},
                      RunStateCase{"AbortAfterErrorKeepsFailed", {Step::Fail, Step::Abort}, 2, 1, true},
                      RunStateCase{"ErrorAfterAbortFails", {Step::Abort, Step::Fail}, 2, 1, true}),
    [](const ::testing::TestParamInfo<RunStateCase>& info) { return std::string(info.param.name); });

TEST(KcProcessorTest, AbortIsPassedToSubRoutine)
{
    PollingProcessor outer(1);
    PollingProcessor inner(1);
    QObject::connect(&outer, &KcProcessor::sigAbortSubRoutine, &inner, &KcProcessor::slotAbort);
    outer.slotAbort();
    EXPECT_TRUE(inner.isAborted());
    EXPECT_TRUE(inner.isAbortRequested());
}

TEST(KcProcessorTest, RunEndsWithResultAndCubeDeliveredQueuedToOwnerThread)
{
    PollingProcessor processor(5);
    ProcessorRelay relay(&processor);
    QSignalSpy done(&relay, &ProcessorRelay::done);
    QSignalSpy progress(&relay, &ProcessorRelay::progress);
    QSignalSpy description(&relay, &ProcessorRelay::description);
    processor.start();
    ASSERT_TRUE(done.wait(kWaitMs));
    ASSERT_TRUE(processor.wait(kWaitMs));
    QCoreApplication::processEvents();

    ASSERT_EQ(done.count(), 1);
    EXPECT_EQ(done.at(0).at(0).toInt(), 0);
    EXPECT_FALSE(done.at(0).at(1).toBool());
    EXPECT_EQ(relay.doneThread, QThread::currentThread());
    ASSERT_EQ(description.count(), 1);
    EXPECT_EQ(description.at(0).at(0).toString(), QString("Polling"));
    ASSERT_EQ(progress.count(), 6);
    EXPECT_DOUBLE_EQ(progress.at(0).at(0).toDouble(), 0.0);
    EXPECT_DOUBLE_EQ(progress.at(5).at(0).toDouble(), 1.0);
    EXPECT_TRUE(processor.isRunning()); // the run state is the acquisitions' business
}

TEST(KcProcessorTest, AbortBeforeStartIsKeptAndEndsTheRunAtOnce)
{
    PollingProcessor processor(1000);
    ProcessorRelay relay(&processor);
    QSignalSpy done(&relay, &ProcessorRelay::done);
    processor.slotAbort();
    processor.start();
    ASSERT_TRUE(done.wait(kWaitMs));
    EXPECT_EQ(done.at(0).at(0).toInt(), KErr::Aborted);
    EXPECT_TRUE(done.at(0).at(1).toBool());
    EXPECT_EQ(processor.stepsDone.load(), 0);
    EXPECT_TRUE(processor.isAborted());
}

TEST(KcProcessorTest, AbortDuringRunStopsAtNextPoll)
{
    PollingProcessor processor(100000); // minutes of work unless it stops
    ProcessorRelay relay(&processor);
    QSignalSpy done(&relay, &ProcessorRelay::done);
    QSignalSpy progress(&relay, &ProcessorRelay::progress);
    processor.start();
    ASSERT_TRUE(progress.wait(kWaitMs));

    processor.slotAbort(); // from the owner's thread, as the progress widget does
    ASSERT_TRUE(done.wait(kWaitMs));
    EXPECT_EQ(done.at(0).at(0).toInt(), KErr::Aborted);
    EXPECT_TRUE(done.at(0).at(1).toBool());
    ASSERT_TRUE(processor.wait(kWaitMs));
    EXPECT_LT(processor.stepsDone.load(), 100000);
}

TEST(KcProcessorTest, ClearedAbortLetsTheNextRunWork)
{
    PollingProcessor processor(3);
    ProcessorRelay relay(&processor);
    QSignalSpy done(&relay, &ProcessorRelay::done);
    processor.slotAbort();
    processor.start();
    ASSERT_TRUE(done.wait(kWaitMs));
    ASSERT_TRUE(processor.wait(kWaitMs));
    EXPECT_EQ(done.at(0).at(0).toInt(), KErr::Aborted);

    processor.prepareNextRun();
    EXPECT_FALSE(processor.isAbortRequested());
    processor.start();
    ASSERT_TRUE(done.wait(kWaitMs));
    EXPECT_EQ(done.at(1).at(0).toInt(), KErr::Ok);
    EXPECT_EQ(processor.stepsDone.load(), 3);
}

TEST(KcProcessorTest, DeletingAbortsAPollingRunAndWaitsForIt)
{
    std::atomic<int> result{1};
    auto processor = std::make_unique<PollingProcessor>(100000, &result);
    processor->start();
    ASSERT_TRUE(testsupport::waitUntil([&] { return processor->stepsDone.load() > 0; }, kWaitMs));

    processor.reset();
    EXPECT_EQ(result.load(), KErr::Aborted); // run() had returned before the object went
}

TEST(KcProcessorTest, DeletingBlocksUntilAWorkingRunReturns)
{
    std::atomic<bool> finished{false};
    auto processor = std::make_unique<StubbornProcessor>(300, &finished);
    processor->start();
    ASSERT_TRUE(processor->QThread::isRunning());
    processor.reset();
    EXPECT_TRUE(finished.load());
}

TEST(KcProcessorTest, DeletingEndsAnEventLoopRun)
{
    // A processor that keeps QThread::run (as the acquisitions do) runs an event loop.
    class LoopProcessor : public KcProcessor
    {
    };
    auto processor = std::make_unique<LoopProcessor>();
    processor->start();
    ASSERT_TRUE(processor->QThread::isRunning());
    QSignalSpy finished(processor.get(), &QThread::finished);
    processor.reset(); // would wait for ever if the loop were not told to end
    EXPECT_EQ(finished.count(), 1); // the thread ran to its end, as asked
}

// A run that finds no memory, at a chosen point of each of its runs: before its end, after its
// done signal went out, or not at all.
enum class Shortage { None, BeforeItsEnd, AfterItsEnd };

class ShortOfMemoryProcessor : public KcProcessor
{
public:
    explicit ShortOfMemoryProcessor(qint64 bytes) : bytes(bytes) {}
    ~ShortOfMemoryProcessor() override { stopAndWait(); }

    Shortage shortage = Shortage::None;
    // The memory available once the run has started (other programs took the rest meanwhile),
    // as it is read after the failure; the test lets it go after each run.
    qint64 availableOnceRunning = -1;
    std::optional<KSystemMemory::AvailableOverride> shrunk;

protected:
    void process() override
    {
        shrunk.emplace(availableOnceRunning);
        emit sigDescription("Short of memory");
        emit sigProgress(0.0);
        // A partial result that goes with the unwinding.
        QSharedPointer<KcCubeT<quint16>> partial(new KcCubeT<quint16>());
        if (shortage == Shortage::BeforeItsEnd)
            throw std::bad_alloc();
        emit sigProcessDone(KErr::Ok, partial);
        if (shortage == Shortage::AfterItsEnd)
            throw std::bad_alloc();
    }
    qint64 resultBytes() const override { return bytes; }

private:
    const qint64 bytes;
};

struct ShortageCase {
    const char* name;
    std::vector<Shortage> runs;
    qint64 resultBytes;
    qint64 available;
    int refusedNews; // tellings of the failure that find no memory either
    std::vector<int> results; // every done signal's code, in order
    QString message; // of the last run that ran out ("" when none did)
};

void PrintTo(const ShortageCase& c, std::ostream* os)
{
    *os << c.name;
}

class KcProcessorShortageTest : public ::testing::TestWithParam<ShortageCase>
{
};

// A run that runs out of memory ends in error instead of ending the program: one done signal
// with KErr::OutOfMemory and no result, unless its own done had gone out already; the run state
// failed with a message that names what the result needed and what was available.
TEST_P(KcProcessorShortageTest, EndsInErrorWithOneDoneSignal)
{
    const ShortageCase& c = GetParam();
    testsupport::LogCapture log("WRN");
    // Memory enough at the start (nothing told: no refusal there), c.available once it runs;
    // no kept blocks beside it.
    KPixelBuffer::giveBackKeptBlocks();
    const KSystemMemory::AvailableOverride atStart(-1);
    const KcProcessor::RefusedFailureNews refused(c.refusedNews);
    ShortOfMemoryProcessor processor(c.resultBytes);
    processor.availableOnceRunning = c.available;
    ProcessorRelay relay(&processor);
    QSignalSpy done(&relay, &ProcessorRelay::done);
    for (const Shortage shortage : c.runs) {
        processor.shortage = shortage;
        processor.start();
        ASSERT_TRUE(processor.wait(kWaitMs));
        processor.shrunk.reset();
    }
    QCoreApplication::processEvents();
    std::vector<int> results;
    for (const QList<QVariant>& signal : done) {
        results.push_back(signal.at(0).toInt());
        // A failure carries no result; the partial one was dropped.
        EXPECT_EQ(signal.at(1).toBool(), signal.at(0).toInt() != KErr::Ok);
    }
    EXPECT_EQ(results, c.results);
    EXPECT_EQ(refused.refused(), c.refusedNews);
    if (QString(c.message).isEmpty()) {
        EXPECT_EQ(processor.getRunState(), KcProcessor::StateRunning);
        EXPECT_EQ(log.takeFailures(), QStringList());
        return;
    }
    EXPECT_EQ(processor.getRunState(), KcProcessor::StateFailed);
    EXPECT_EQ(processor.getErrorMessage(), c.message);
    const QStringList failures = log.takeFailures();
    ASSERT_FALSE(failures.isEmpty());
    EXPECT_EQ(failures.last(), QString("KcProcessor: %1 Its partial result was dropped.").arg(c.message));
}

const qint64 kMiB = qint64(1) << 20;
// What every refusal for want of memory ends with.
// What a refusal advises where the program holds no data (these processors have none): to free
// memory outside it.
QString whatToDo()
{
    return QStringLiteral(" Close other programs to free memory, then try again.");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KcProcessorShortageTest,
    ::testing::Values(
        ShortageCase{"NoShortage", {Shortage::None}, 3 * kMiB, kMiB, 0, {KErr::Ok}, ""},
        ShortageCase{"BeforeItsEnd",
                     {Shortage::BeforeItsEnd},
                     3 * kMiB,
                     kMiB,
                     0,
                     {KErr::OutOfMemory},
                     QString("Not enough memory for the processing: the result needs 3.0 MiB, 1.0 MiB are "
                             "available.") + whatToDo()},
        // The result alone would have fitted: its making took the rest.
        ShortageCase{"ResultAloneWouldFit",
                     {Shortage::BeforeItsEnd},
                     kMiB,
                     3 * kMiB,
                     0,
                     {KErr::OutOfMemory},
                     QString("Not enough memory for the processing: its result (1.0 MiB) and its working memory "
                             "need more than the 3.0 MiB available.") + whatToDo()},
        // Exactly as much as the result: it would have fitted alone too.
        ShortageCase{"ResultAloneWouldFitExactly",
                     {Shortage::BeforeItsEnd},
                     kMiB,
                     kMiB,
                     0,
                     {KErr::OutOfMemory},
                     QString("Not enough memory for the processing: its result (1.0 MiB) and its working memory "
                             "need more than the 1.0 MiB available.") + whatToDo()},
        // Its receivers have their news: a second done signal would be a second end.
        ShortageCase{"AfterItsEnd",
                     {Shortage::AfterItsEnd},
                     3 * kMiB,
                     kMiB,
                     0,
                     {KErr::Ok},
                     QString("Not enough memory for the processing: the result needs 3.0 MiB, 1.0 MiB are "
                             "available.") + whatToDo()},
        // The failure's news finds no memory at first either: it is told once, later.
        ShortageCase{"NewsFindsNoMemoryAtFirst",
                     {Shortage::BeforeItsEnd},
                     -1,
                     5 * kMiB / 2,
                     3,
                     {KErr::OutOfMemory},
                     QString("Not enough memory for the processing: 2.5 MiB are available.") + whatToDo()},
        ShortageCase{"NothingKnownOfTheMemory",
                     {Shortage::BeforeItsEnd},
                     -1,
                     -1,
                     0,
                     {KErr::OutOfMemory},
                     QString("Not enough memory for the processing.") + whatToDo()},
        // Each run watches its own end: a run after one whose end went out is told again.
        ShortageCase{"EachRunTellsItsOwnEnd",
                     {Shortage::AfterItsEnd, Shortage::BeforeItsEnd, Shortage::None},
                     2 * kMiB,
                     -1,
                     0,
                     {KErr::Ok, KErr::OutOfMemory, KErr::Ok},
                     QString("Not enough memory for the processing: the result needs 2.0 MiB.") + whatToDo()}),
    [](const ::testing::TestParamInfo<ShortageCase>& info) { return std::string(info.param.name); });

// Reaches the sizes the processors give for their results.
struct ResultSizes : KcProcessor {
    static qint64 cube(const KcCube* cube, t_DataType type) { return cubeBytes(cube, type); }
};

TEST(KcProcessorTest, ResultSizesFollowThePlanesAndThePixelType)
{
    QSharedPointer<KcCubeT<quint16>> cube(new KcCubeT<quint16>());
    for (const QSize size : {QSize(3, 2), QSize(5, 1)}) {
        KcImageT<quint16> plane;
        plane.setData(QVector<quint16>(size.width() * size.height(), 1), KcImageInfo(size, {}));
        ASSERT_EQ(cube->appendImage(plane), 0);
    }
    struct Case {
        t_DataType type;
        qint64 bytes;
    };
    // 11 pixels in all; a type not set is the cube's own.
    for (const Case& c : {Case{KDataType::UInt16, 22}, Case{KDataType::Int32, 44}, Case{KDataType::Float32, 44},
                          Case{KDataType::Float64, 88}, Case{KDataType::NotSet, 22}, Case{-7, 22}}) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(ResultSizes::cube(cube.data(), c.type), c.bytes);
    }
    EXPECT_EQ(ResultSizes::cube(nullptr, KDataType::Float64), 0);
}

TEST(KcProcessorTest, DeletingANeverStartedProcessorReturnsAtOnce)
{
    testsupport::LogCapture log("WRN");
    {
        PollingProcessor processor(1);
    }
    // No wait for a thread that never ran, and so no complaint about its stopping.
    EXPECT_EQ(log.takeLines(), QStringList());
}

} // namespace

#include "TestKcProcessor.moc"
