// Work started while other work runs counts what that work was admitted for and has not taken
// yet: a stepped acquisition on the simulated bench (virtual time), held at one of its
// snapshots, or a rotation held between two of its planes, then a second work started with the
// memory reading played. The second work is refused at once when the first one's rest, its own
// need and its margin do not fit the reading, and runs to its end when they do; the account is
// empty again once the works have ended, whichever way.

#include "components/system/imager/ImagerAcqRig.h"

#include "data/KMemoryBudget.h"
#include "data/KPixelBuffer.h"
#include "data/KcCube.h"
#include "data/KcImage.h"
#include "devices/camera/KcFrameBufferPool.h"
#include "processor/cube/KcProcCubeFileHandler.h"
#include "processor/cube/KcProcCubeGaussianFilter.h"
#include "processor/cube/KRowBlocks.h"
#include "processor/cube/KcProcCubeRotate.h"
#include "system/acquisition/camera/KcCameraAcq.h"
#include "system/imager/KcImagerAcqStep.h"
#include "util/KSystemMemory.h"

#include <gtest/gtest.h>

#include <QSemaphore>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <memory>

namespace workbeside {

constexpr qint64 kRecord = KMemoryBudget::kPlaneRecordBytes;
constexpr qint64 kInFlight = KcFrameBufferPool::kSlots + KcFrameBufferPool::kSpares;

qint64 withMargin(qint64 bytes)
{
    return bytes + KMemoryBudget::marginFor(bytes);
}

// A float cube of `planes` planes of w x h pixels, each pixel its own index.
KcCubePtr floatCube(int planes, int w, int h)
{
    auto cube = QSharedPointer<KcCubeT<float>>::create();
    for (int p = 0; p < planes; ++p) {
        QVector<float> pixels(w * h);
        for (int i = 0; i < pixels.size(); ++i)
            pixels[i] = float(p * 1000 + i);
        cube->appendImage(KcImageT<float>(pixels, KcImageInfo(QSize(w, h), {})));
    }
    cube->setName(QStringLiteral("source"));
    return cube;
}

// How one processor's run ended, told in the test's thread.
struct ProcessorEnd
{
    bool done = false;
    KError code = 1;
    KcCubeCPtr cube;

    void attach(KcProcessor* processor, QObject* context)
    {
        QObject::connect(processor, &KcProcessor::sigProcessDone, context, [this](KError result, KcCubeCPtr made) {
            done = true;
            code = result;
            cube = made;
        });
    }
};

class WorkBesideARunTest : public ::testing::Test, public imageracqrig::Fixture
{
protected:
    WorkBesideARunTest() : limitBefore(KPixelBuffer::setKeptBlockLimit(0))
    {
        setDevices(automaticModeName(), 500.0, 0.1);
        // A second system: a camera of its own.
        otherCamera->setSensorSize(QSize(6, 5));
        QString serial = "VC-Other";
        otherCamera->initialize(serial);
        otherProxy = QSharedPointer<KcProxyCamera>::create(
            KcComponentId("/tmp/other.xml", "Other", "OtherCam", ComponentCamera, ""), otherCamera);
        EXPECT_EQ(otherProxy->init(), 0);
        EXPECT_TRUE(dir.isValid());
    }
    ~WorkBesideARunTest() override
    {
        release();
        camera->onSnap = nullptr;
        KPixelBuffer::setKeptBlockLimit(limitBefore);
    }

    // The stepped acquisition of `planes` planes, held at its snapshot number `at` until
    // release(); started, and waited for (bounded) until it is held there.
    ::testing::AssertionResult startHeldAcquisition(int planes, int at)
    {
        return startHeldAcquisition(planes, at, imager, *camera);
    }
    ::testing::AssertionResult startHeldAcquisition(int planes, int at, const QSharedPointer<KcProxyImager>& on,
                                                    imageracqrig::Camera& snapping)
    {
        snapping.snaps = 0;
        snapping.onSnap = [this, at](int call) {
            if (call != at)
                return;
            held = true;
            // Bounded: a test that fails before it releases still ends.
            gate.tryAcquire(1, testsupport::kGenerousWaitMs);
        };
        first = std::make_unique<KcImagerAcqStep>(on);
        first->setName("first");
        first->setAcquisitionPoints(KcImagerAcq::makePlan(500.0, 500.0 + planes - 1, 1.0, 0.1), 1.0);
        record.attach(first.get(), &context);
        QMetaObject::invokeMethod(first.get(), "slotStart", Qt::QueuedConnection);
        if (!waits.until([this] { return held.load() || record.finished > 0; }))
            return ::testing::AssertionFailure() << "the acquisition never reached snapshot " << at << " (waited "
                                                 << testsupport::kPromptWaitMs / 1000 << " s at most)";
        if (!held)
            return ::testing::AssertionFailure() << "the acquisition ended first: " << record.events.join(" / ").toStdString();
        return ::testing::AssertionSuccess();
    }

    // Lets the held acquisition go on, and waits for its end.
    ::testing::AssertionResult finishHeldAcquisition()
    {
        release();
        if (!first)
            return ::testing::AssertionSuccess();
        return testsupport::waitForRunEnd(*first, [this] { return record.finished > 0; })
               << " (events: " << record.events.join(" / ").toStdString() << ")";
    }

    void release()
    {
        if (held.exchange(false))
            gate.release();
    }

    // What a camera run that keeps `planes` frames of frameBytes counts at its start.
    static qint64 framesHeld(int planes, qint64 frameBytes)
    {
        return qint64(planes) * (frameBytes + kRecord) + kInFlight * frameBytes;
    }

    size_t limitBefore;
    imageracqrig::PacedClock clock;
    KdClockScope scope{&clock};
    QSemaphore gate;
    std::atomic<bool> held{false};
    std::unique_ptr<KcImagerAcqStep> first;
    QSharedPointer<KcSimulatedCamera> otherCamera = QSharedPointer<KcSimulatedCamera>::create();
    QSharedPointer<KcProxyCamera> otherProxy;
    QTemporaryDir dir;
    // Every wait of a case bounded by the prompt bound: a fault that holds one fails on its own
    // line, and the waits after it at once, well within the program's limit for a case.
    testsupport::TableWaits waits;
};

// A second work as a row runs it: made fresh for each run, started by the test and told back.
struct SecondWork
{
    QString name;
    // What its start check counts (measured once with the memory ample).
    std::function<qint64()> need;
    // Starts it and waits (bounded) for its end: true when it ran to its end with a result,
    // false when it was refused, its message in `message`.
    std::function<::testing::AssertionResult(bool& completed, QString& message)> run;
    // The refusal's lead and subject, for the exact sentence; an empty subject: the lead only.
    QString lead;
    QString needs;
};

TEST_F(WorkBesideARunTest, ASecondWorkCountsWhatTheRunningAcquisitionHasStillToTake)
{
    // The running acquisition: 12 planes of 8 x 4, held at its 5th snapshot, 4 planes made.
    constexpr int kPlanes = 12;
    constexpr int kHeldAt = 5;
    const qint64 frame = 8 * 4 * qint64(sizeof(KCamData));
    const qint64 rest = qint64(kPlanes - (kHeldAt - 1)) * (frame + kRecord);

    // A FITS cube to open, of 3 planes of 8 x 4 floats.
    const QString fits = dir.filePath("three.fits");
    {
        KcProcCubeFileHandler save;
        save.setExport(floatCube(3, 8, 4), fits, 6);
        ProcessorEnd end;
        end.attach(&save, &context);
        save.start();
        ASSERT_TRUE(waits.until([&] { return end.done; })) << "the end of the FITS file's save";
        ASSERT_EQ(end.code, 0);
    }
    const KcCubePtr smoothed = floatCube(4, 16, 16);
    const qint64 otherFrame = 6 * 5 * qint64(sizeof(KCamData));

    const auto runProcessor = [this](KcProcessor& processor, bool& completed, QString& message) {
        ProcessorEnd end;
        end.attach(&processor, &context);
        processor.start();
        const ::testing::AssertionResult ended = waits.until([&] { return end.done; });
        if (!ended)
            return ::testing::AssertionFailure() << "the second work's end: " << ended.message();
        completed = end.code == 0 && end.cube && end.cube->getImageCount() > 0;
        message = processor.getErrorMessage();
        return ::testing::AssertionSuccess();
    };
    const QList<SecondWork> works = {
        {"an open",
         [&] {
             KcProcCubeFileHandler open;
             open.setImport(fits, 2);
             bool completed = false;
             QString message;
             EXPECT_TRUE(runProcessor(open, completed, message));
             EXPECT_TRUE(completed) << message.toStdString();
             return open.admittedBytes();
         },
         [&](bool& completed, QString& message) {
             KcProcCubeFileHandler open;
             open.setImport(fits, 2);
             return runProcessor(open, completed, message);
         },
         "Not enough memory to open the file", QString()},
        {"a Gaussian",
         [&] { return KcProcCubeGaussianFilter(smoothed, 2, {0, 1, 2, 3}, 5, 1.0).estimatedBytes(); },
         [&](bool& completed, QString& message) {
             KcProcCubeGaussianFilter gaussian(smoothed, 2, {0, 1, 2, 3}, 5, 1.0);
             return runProcessor(gaussian, completed, message);
         },
         "Not enough memory for the processing", "the result and its working memory need"},
        {"an acquisition on a second system", [&] { return framesHeld(3, otherFrame); },
         [&](bool& completed, QString& message) {
             KcCameraAcq video(otherProxy);
             video.setName("second");
             video.setImageCount(3);
             imageracqrig::Record told;
             told.attach(&video, &context);
             QMetaObject::invokeMethod(&video, "slotStart", Qt::QueuedConnection);
             const ::testing::AssertionResult ended
                 = testsupport::waitForRunEnd(video, [&] { return told.finished > 0; });
             completed = told.cubes.size() == 1 && told.cubes.first()->getImageCount() == 3;
             message = told.events.filter("finished").join("").section(' ', 2);
             return ended;
         },
         "Not enough memory for the acquisition", "the cube and the camera's frames in flight need"},
    };

    for (const SecondWork& work : works) {
        const qint64 need = work.need();
        ASSERT_GT(need, 0) << work.name.toStdString();
        for (const bool fits : {false, true}) {
            SCOPED_TRACE(work.name.toStdString() + (fits ? ", room for both" : ", one byte short"));
            ASSERT_EQ(KMemoryBudget::pendingBytes(), 0);
            record = imageracqrig::Record();
            ASSERT_TRUE(startHeldAcquisition(kPlanes, kHeldAt));
            EXPECT_EQ(KMemoryBudget::pendingBytes(), rest)
                << "the run's planes and frames in flight taken, the rest still to come";
            const qint64 reading = rest + withMargin(need) - (fits ? 0 : 1);
            bool completed = false;
            QString message;
            QString expected;
            {
                const KSystemMemory::AvailableOverride played(reading);
                EXPECT_TRUE(work.run(completed, message));
                EXPECT_TRUE(held.load()) << "the second work ended while the first was still held";
                expected = KMemoryBudget::refusal(work.lead, work.needs, need, reading - rest,
                                                  work.lead.endsWith("acquisition") ? KSystemMemory::Swap::Excluded
                                                                                    : KSystemMemory::Swap::Counted);
            }
            if (fits) {
                EXPECT_TRUE(completed) << message.toStdString();
                EXPECT_TRUE(message.isEmpty()) << message.toStdString();
            } else {
                EXPECT_FALSE(completed);
                const QString beside = QStringLiteral("are available beside the acquisition that is running, which "
                                                      "has %1 still to take. It can be started again when that acquisition "
                                                      "has ended and enough of the data")
                                           .arg(KSystemMemory::sizeText(rest));
                if (work.needs.isEmpty()) {
                    EXPECT_TRUE(message.startsWith(work.lead + ": ")) << message.toStdString();
                    EXPECT_TRUE(message.contains(beside)) << message.toStdString();
                } else {
                    EXPECT_EQ(message.toStdString(), expected.toStdString());
                }
            }
            EXPECT_TRUE(finishHeldAcquisition());
            ASSERT_EQ(record.cubes.size(), 1);
            EXPECT_EQ(record.cubes.first()->getImageCount(), kPlanes) << "the first run is whole";
            EXPECT_EQ(KMemoryBudget::pendingBytes(), 0);
            first.reset();
        }
    }
}

// The reverse: an acquisition started while a processing builds its result counts the planes
// the processing has still to make.
TEST_F(WorkBesideARunTest, AnAcquisitionCountsWhatTheRunningProcessingHasStillToMake)
{
    // Few enough planes that those not yet appended are all handed out to the pool at once (four
    // a thread at least), on a pool of a known size: one of as many threads as this process may
    // run on processors would take five planes at most on one or two of them.
    const testsupport::ScopedPoolSize poolSize(KRowBlocks::sharedPool(), 2);
    constexpr int kPlanes = 6;
    constexpr int kMadeWhenHeld = 2;
    const KcCubePtr source = floatCube(kPlanes, 64, 32);
    const qint64 plane = 64 * 32 * qint64(sizeof(float));
    const qint64 frame = 8 * 4 * qint64(sizeof(KCamData));
    const qint64 need = framesHeld(2, frame);

    for (const bool fits : {false, true}) {
        SCOPED_TRACE(fits ? "room for both" : "one byte short");
        ASSERT_EQ(KMemoryBudget::pendingBytes(), 0);
        KcProcCubeRotate rotation(source, 90, false);
        const qint64 estimated = rotation.estimatedBytes();
        ASSERT_GT(estimated, kPlanes * plane);
        // Held in its thread as it tells its progress: once at its start, then after each plane.
        std::atomic<int> told{0};
        std::atomic<bool> rotationHeld{false};
        QSemaphore rotationGate;
        QObject::connect(
            &rotation, &KcProcessor::sigProgress, &rotation,
            [&](double) {
                if (++told == kMadeWhenHeld + 1) {
                    rotationHeld = true;
                    rotationGate.tryAcquire(1, testsupport::kGenerousWaitMs);
                }
            },
            Qt::DirectConnection);
        ProcessorEnd end;
        end.attach(&rotation, &context);
        rotation.start();
        ASSERT_TRUE(waits.until([&] { return rotationHeld.load() || end.done; }))
            << "the rotation held after its plane " << kMadeWhenHeld << ", or its end";
        ASSERT_TRUE(rotationHeld.load()) << "the rotation ended before it was held";
        // The planes handed to the pool's threads are made meanwhile: each is taken once made
        // whole, before it is appended, and once only (its record when appended).
        const qint64 rest = estimated - kPlanes * plane - kMadeWhenHeld * kRecord;
        EXPECT_TRUE(
            testsupport::waitUntil([&] { return KMemoryBudget::pendingBytes() <= rest; }, testsupport::kPromptWaitMs))
            << "the planes handed out taken as they are made";
        EXPECT_EQ(KMemoryBudget::pendingBytes(), rest);

        const qint64 reading = rest + withMargin(need) - (fits ? 0 : 1);
        KcCameraAcq video(cameraProxy);
        video.setName("video");
        video.setImageCount(2);
        record = imageracqrig::Record();
        record.attach(&video, &context);
        QString expected;
        {
            const KSystemMemory::AvailableOverride played(reading);
            QMetaObject::invokeMethod(&video, "slotStart", Qt::QueuedConnection);
            EXPECT_TRUE(testsupport::waitForRunEnd(video, [&] { return record.finished > 0; }));
            expected = KMemoryBudget::refusal("Not enough memory for the acquisition",
                                              "the cube and the camera's frames in flight need", need, reading - rest);
        }
        rotationGate.release();
        ASSERT_TRUE(waits.until([&] { return end.done; })) << "the rotation's end, let go";
        EXPECT_EQ(end.code, 0);
        ASSERT_TRUE(end.cube);
        EXPECT_EQ(end.cube->getImageCount(), kPlanes) << "the rotation is whole";
        const QString finished = record.events.filter("finished").join("");
        if (fits) {
            EXPECT_EQ(record.cubes.size(), 1) << record.events.join(" / ").toStdString();
            EXPECT_EQ(finished.section(' ', 1, 1).toInt(), KExecState::Done) << finished.toStdString();
        } else {
            EXPECT_TRUE(record.cubes.isEmpty());
            EXPECT_EQ(finished.section(' ', 1, 1).toInt(), KExecState::Error) << finished.toStdString();
            EXPECT_TRUE(expected.contains("beside the processing that is running")) << expected.toStdString();
            EXPECT_EQ(finished.section(' ', 2).toStdString(), expected.toStdString());
        }
        EXPECT_TRUE(waits.until([&] { return rotation.isFinished(); })) << "the rotation's thread to end";
        EXPECT_EQ(KMemoryBudget::pendingBytes(), 0);
    }
}

// A Gaussian's planes, smoothed on its pipeline's threads, are taken as their bands of rows are
// written, before they join its result, and so are the buffers those threads keep: held as its first plane is
// about to be appended, its rest is its records alone, less than its planes and its threads'
// buffers, never less than those records.
TEST_F(WorkBesideARunTest, AGaussiansPlanesAndBuffersAreTakenAsTheyAreMade)
{
    constexpr int kPlanes = 3; // no more than its pipeline holds at once
    // Planes far larger than a thread's buffers: each is seen taken on its own.
    constexpr int kSide = 1024;
    constexpr int kMask = 5;
    const KcCubePtr source = floatCube(kPlanes, kSide, kSide);
    KcProcCubeGaussianFilter gaussian(source, 2, {0, 1, 2}, kMask, 1.0);
    const qint64 estimated = gaussian.estimatedBytes();
    const qint64 plane = qint64(kSide) * kSide * qint64(sizeof(float));
    std::atomic<bool> gaussianHeld{false};
    QSemaphore gaussianGate;
    QObject::connect(
        &gaussian, &KcProcessor::sigProgress, &gaussian,
        [&](double value) {
            if (value == 1.0 && !gaussianHeld.exchange(true))
                gaussianGate.tryAcquire(1, testsupport::kGenerousWaitMs);
        },
        Qt::DirectConnection);
    ProcessorEnd end;
    end.attach(&gaussian, &context);
    const KSystemMemory::AvailableOverride ample(qint64(64) << 30);
    gaussian.start();
    ASSERT_TRUE(waits.until([&] { return gaussianHeld.load() || end.done; }))
        << "the Gaussian held as its first plane is appended, or its end";
    ASSERT_TRUE(gaussianHeld.load()) << "the Gaussian ended before it was held";
    const qint64 records = KcProcessor::recordBytes(kPlanes);
    const qint64 made = estimated - kPlanes * plane - KcProcCubeGaussianFilter::bandScratchBytes(kSide, kMask);
    EXPECT_TRUE(testsupport::waitUntil([&] { return KMemoryBudget::pendingBytes() <= made; }, testsupport::kPromptWaitMs))
        << KMemoryBudget::pendingBytes() << " still to take of " << estimated;
    EXPECT_GE(KMemoryBudget::pendingBytes(), records) << "no more taken than was made";
    gaussianGate.release();
    ASSERT_TRUE(waits.until([&] { return end.done; })) << "the Gaussian's end, let go";
    EXPECT_EQ(end.code, 0);
    ASSERT_TRUE(end.cube);
    EXPECT_EQ(end.cube->getImageCount(), kPlanes);
    EXPECT_TRUE(waits.until([&] { return gaussian.isFinished(); })) << "the Gaussian's thread to end";
    EXPECT_EQ(KMemoryBudget::pendingBytes(), 0);
}

// Planes made ahead (of 2 MiB and more) are taken at once: the run's rest is only their
// records, and the kept blocks held for its planes still to come are nobody else's room.
TEST_F(WorkBesideARunTest, PlanesMadeAheadAreTakenAtOnceAndHeldForTheRun)
{
    const auto large = QSharedPointer<imageracqrig::Camera>::create();
    large->setSensorSize(QSize(1024, 1024));
    QString serial = "VC-Large";
    large->initialize(serial);
    const auto largeProxy = QSharedPointer<KcProxyCamera>::create(cameraId("LargeCam"), large);
    ASSERT_EQ(largeProxy->init(), 0);
    ASSERT_EQ(largeProxy->setExposureTime(0.1), 0);
    const auto largeImager = QSharedPointer<KcProxyImager>::create(
        KcComponentId("/tmp/bench.xml", "Bench", "LargeImager", ComponentImager, ""), filter, largeProxy);
    const qint64 frame = 1024 * 1024 * qint64(sizeof(KCamData));
    ASSERT_GE(size_t(frame), KPixelBuffer::kKeptBlockFrom);
    constexpr int kPlanes = 8;
    const qint64 reading = qint64(64) << 30;
    const KSystemMemory::AvailableOverride ample(reading);
    ASSERT_TRUE(startHeldAcquisition(kPlanes, 2, largeImager, *large));
    const qint64 rest = KMemoryBudget::pendingBytes();
    EXPECT_GE(rest, qint64(kPlanes - 1) * kRecord) << "the records of the planes still to come";
    EXPECT_LT(rest, frame) << "every plane and frame in flight made ahead";
    EXPECT_GE(KPixelBuffer::keptBytes(), size_t(frame)) << "blocks kept for the planes still to come";
    EXPECT_EQ(KPixelBuffer::keptFreeBytes(), 0u);
    EXPECT_EQ(KMemoryBudget::available(KSystemMemory::Swap::Excluded), reading - rest)
        << "the blocks held for the run are not counted as free";
    ASSERT_TRUE(finishHeldAcquisition());
    ASSERT_EQ(record.cubes.size(), 1);
    EXPECT_EQ(record.cubes.first()->getImageCount(), kPlanes);
    EXPECT_EQ(KMemoryBudget::pendingBytes(), 0);
    large->onSnap = nullptr;
}

// Whichever way a run ends, its entry leaves the account.
TEST_F(WorkBesideARunTest, TheAccountIsEmptyAgainWhicheverWayARunEnds)
{
    constexpr int kPlanes = 6;
    const qint64 frame = 8 * 4 * qint64(sizeof(KCamData));
    const struct {
        const char* end;
        // Set before the start; -1: no failing snapshot.
        int failSnapAt;
        bool abortWhenHeld;
        qint64 reading; // 0: ample
        int state;
    } cases[] = {
        {"completed", -1, false, 0, KExecState::Done},
        {"aborted", -1, true, 0, KExecState::Aborted},
        {"failed on the camera", 4, false, 0, KExecState::Error},
        {"refused", -1, false, framesHeld(kPlanes, frame), KExecState::Error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.end);
        ASSERT_EQ(KMemoryBudget::pendingBytes(), 0);
        record = imageracqrig::Record();
        camera->snaps = 0;
        camera->failSnapAt = c.failSnapAt;
        const KSystemMemory::AvailableOverride played(c.reading > 0 ? c.reading : qint64(64) << 30);
        if (c.abortWhenHeld) {
            ASSERT_TRUE(startHeldAcquisition(kPlanes, 3));
            EXPECT_GT(KMemoryBudget::pendingBytes(), 0);
            first->slotAbort();
        } else {
            camera->onSnap = nullptr;
            first = std::make_unique<KcImagerAcqStep>(imager);
            first->setAcquisitionPoints(KcImagerAcq::makePlan(500.0, 500.0 + kPlanes - 1, 1.0, 0.1), 1.0);
            record.attach(first.get(), &context);
            QMetaObject::invokeMethod(first.get(), "slotStart", Qt::QueuedConnection);
        }
        EXPECT_TRUE(finishHeldAcquisition());
        const QString finished = record.events.filter("finished").join("");
        EXPECT_EQ(finished.section(' ', 1, 1).toInt(), c.state) << finished.toStdString();
        EXPECT_EQ(KMemoryBudget::pendingBytes(), 0);
        first.reset();
        camera->failSnapAt = -1;
    }

    // A processing and an open, completed, aborted and refused.
    const KcCubePtr source = floatCube(4, 16, 16);
    for (const qint64 reading : {qint64(64) << 30, qint64(1)}) {
        KcProcCubeRotate rotation(source, 180, true);
        ProcessorEnd end;
        end.attach(&rotation, &context);
        const KSystemMemory::AvailableOverride played(reading);
        rotation.start();
        ASSERT_TRUE(waits.until([&] { return end.done; })) << "the rotation's end";
        EXPECT_TRUE(waits.until([&] { return rotation.isFinished(); })) << "the rotation's thread to end";
        EXPECT_EQ(end.code, reading > 1 ? KErr::Ok : KErr::OutOfMemory);
        EXPECT_EQ(KMemoryBudget::pendingBytes(), 0);
    }
    {
        KcProcCubeRotate rotation(source, 180, true);
        std::atomic<bool> seen{false};
        QObject::connect(
            &rotation, &KcProcessor::sigProgress, &rotation,
            [&](double) {
                if (!seen.exchange(true)) {
                    EXPECT_GT(KMemoryBudget::pendingBytes(), 0);
                }
                rotation.slotAbort();
            },
            Qt::DirectConnection);
        ProcessorEnd end;
        end.attach(&rotation, &context);
        rotation.start();
        ASSERT_TRUE(waits.until([&] { return end.done; })) << "the rotation's end";
        EXPECT_TRUE(waits.until([&] { return rotation.isFinished(); })) << "the rotation's thread to end";
        EXPECT_EQ(end.code, KErr::Aborted);
        EXPECT_EQ(KMemoryBudget::pendingBytes(), 0);
    }
}

} // namespace workbeside
