// The stepped hyperspectral acquisition on the simulated bench, in virtual time.

#include "ImagerAcqRig.h"
#include "data/KPixelBuffer.h"
#include "devices/camera/KcFrameBufferPool.h"
#include "system/imager/KcImagerAcqStep.h"
#include "util/KThreadStart.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QRegularExpression>

#include <limits>
#include <memory>
#include <thread>

namespace {

using imageracqrig::scenePixel;

class ImagerAcqStepTest : public ::testing::Test, public imageracqrig::Fixture
{
protected:
    ImagerAcqStepTest() : scope(&clock)
    {
        // The state the acquisition must give back: automatic filter choice, filtering on,
        // the filter at 450 nm, the camera at 0.2 s.
        setDevices(automaticModeName(), 450.0, 0.2);
    }

    KdVirtualClock clock;
    KdClockScope scope;
};

// The plan 460 to 540 nm crosses both gratings; every plane is the scene at its own
// wavelength, the last one included, and the devices get their settings back.
TEST_F(ImagerAcqStepTest, EveryPlaneIsTheSceneAtItsOwnWavelength)
{
    KcImagerAcqStep acq(imager);
    acq.setName("scan");
    const QList<QPointF> plan = KcImagerAcq::makePlan(460.0, 540.0, 20.0, 0.1);
    ASSERT_EQ(plan.size(), 5);
    acq.setAcquisitionPoints(plan, 20.0);
    ASSERT_TRUE(run(acq));
    EXPECT_EQ(record.events, QStringList({"inUse ImagerCam 1", "cube 5", "inUse ImagerCam 0", "finished 3"}));
    EXPECT_EQ(filter->moved(), QList<double>({460.0, 480.0, 500.0, 520.0, 540.0}));
    ASSERT_EQ(record.cubes.size(), 1);
    const KcCubeCPtr cube = record.cubes.first();
    EXPECT_EQ(cube->getName(), "scan");

    QString text;
    EXPECT_EQ(cube->getInfoString("Cube/AcqMode", text), 0);
    EXPECT_EQ(text, "Hyperspectral Acquisition");
    EXPECT_NE(cube->getInfoString("Cube/AcqStatus", text, true), 0) << "a complete cube carries no status";
    double value = 0.0;
    EXPECT_EQ(cube->getInfoDouble("Cube/LowerWavelength", value), 0);
    EXPECT_EQ(value, 460.0);
    EXPECT_EQ(cube->getInfoDouble("Cube/UpperWavelength", value), 0);
    EXPECT_EQ(value, 540.0);
    EXPECT_EQ(cube->getInfoDouble("Cube/WavelengthStep", value), 0);
    EXPECT_EQ(value, 20.0);
    int fixed = -1;
    EXPECT_EQ(cube->getInfoInt("Cube/FixedTimeExposure", fixed), 0);
    EXPECT_EQ(fixed, 1);
    EXPECT_EQ(cube->getInfoString("Cube/Name", text), 0);
    EXPECT_EQ(text, "scan");
    // The camera's keys are those of its state at the start.
    EXPECT_FALSE(cube->getInfoMap().keys().filter(QRegularExpression("^Camera/")).isEmpty());

    const QStringList gratings = filter->physicalFilterList();
    for (int k = 0; k < plan.size(); ++k) {
        SCOPED_TRACE(k);
        const double wavelength = plan.at(k).x();
        EXPECT_EQ(cube->getImageInfoDouble(k, "Wavelength", value), 0);
        EXPECT_EQ(value, wavelength);
        EXPECT_EQ(cube->getImageInfoDouble(k, "TimeExposure", value), 0);
        EXPECT_EQ(value, 0.1);
        EXPECT_EQ(cube->getImageInfoDouble(k, "Angle", value), 0);
        EXPECT_EQ(cube->getImageInfoString(k, "Timestamp", text), 0);
        EXPECT_TRUE(QDateTime::fromString(text, "yyyy/MM/dd hh:mm:ss.zzz").isValid()) << text.toStdString();
        int grating = -1;
        EXPECT_EQ(cube->getImageInfoInt(k, "GratingID", grating), 0);
        EXPECT_EQ(gratings.value(grating), filter->filterForWavelength(wavelength));
        // One pixel of each spectral band: the spectrum the scene predicts at this wavelength.
        for (int x : {0, 2, 4, 6}) {
            double pixel = 0.0;
            ASSERT_EQ(cube->getPixel(k, x, 1, pixel), 0);
            EXPECT_EQ(int(pixel), scenePixel(wavelength, 0.1, x, 1)) << "x " << x;
        }
    }
    expectDevicesRestored();
}

// A plan the acquisition cannot run is refused before any device is touched.
TEST_F(ImagerAcqStepTest, UnusablePlansAreRefused)
{
    struct Case
    {
        const char* what;
        QList<QPointF> plan;
        double step;
        QString message;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const QList<Case> cases{
        {"no wavelength", {}, 10.0, "Hyperspectral acquisition requires at least one wavelength."},
        {"step 0", {{500.0, 0.1}, {510.0, 0.1}}, 0.0, "Invalid wavelength step (0 nm): the step must be positive."},
        {"negative step", {{500.0, 0.1}}, -5.0, "Invalid wavelength step (-5 nm): the step must be positive."},
        {"step not a number", {{500.0, 0.1}}, nan, "Invalid wavelength step (nan nm): the step must be positive."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        record = imageracqrig::Record();
        KcImagerAcqStep acq(imager);
        acq.setAcquisitionPoints(c.plan, c.step);
        ASSERT_TRUE(run(acq));
        EXPECT_EQ(record.events, QStringList({"inUse ImagerCam 1", "inUse ImagerCam 0", "finished 4 " + c.message}));
        EXPECT_EQ(acq.execState(), KExecState::Error);
        EXPECT_EQ(filter->moves.load(), 0);
        EXPECT_EQ(camera->snaps.load(), 0);
        expectDevicesRestored();
    }
    // The plan builder refuses the same steps.
    EXPECT_TRUE(KcImagerAcq::makePlan(500.0, 600.0, 0.0, 0.1).isEmpty());
    EXPECT_TRUE(KcImagerAcq::makePlan(500.0, 600.0, -1.0, 0.1).isEmpty());
    EXPECT_EQ(KcImagerAcq::makePlan(500.0, 500.0, 0.0, 0.1).size(), 1);
}

// Aborts and device failures at several stages: the planes taken so far come as a cube
// marked with the reason, the run ends once with its state and message, and the devices
// get their settings back.
TEST_F(ImagerAcqStepTest, AbortsAndFailuresHandOverTheMarkedPartialCube)
{
    struct Case
    {
        const char* what;
        int abortAtMove;
        int abortAtSnap;
        int failMoveAt;
        int failSnapAt;
        QStringList events;
    };
    const QStringList begin{"inUse ImagerCam 1"};
    const QString aborted = "finished 6 Acquisition aborted by user.";
    const QList<Case> cases{
        {"abort at the first move", 1, -1, -1, -1, begin + QStringList{"inUse ImagerCam 0", aborted}},
        {"abort while the third plane is on its way", 3, -1, -1, -1,
         begin + QStringList{"cube 2 Aborted", "inUse ImagerCam 0", aborted}},
        {"abort after the last snapshot was asked for", -1, 5, -1, -1,
         begin + QStringList{"cube 4 Aborted", "inUse ImagerCam 0", aborted}},
        {"the filter cannot reach the third wavelength", -1, -1, 3, -1,
         begin + QStringList{"cube 1 Error", "inUse ImagerCam 0", "finished 4 Cannot set filter (wavelength = 500 nm)"}},
        {"the camera refuses the third snapshot", -1, -1, -1, 3,
         begin + QStringList{"cube 2 Error", "inUse ImagerCam 0",
                             "finished 4 Camera error: cannot request image (wavelength = 500 nm)."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        record = imageracqrig::Record();
        filter->moves = 0;
        camera->snaps = 0;
        filter->failMoveAt = c.failMoveAt;
        camera->failSnapAt = c.failSnapAt;
        KcImagerAcqStep acq(imager);
        filter->onMove = [&](int call) {
            if (call == c.abortAtMove)
                acq.slotAbort();
        };
        camera->onSnap = [&](int call) {
            if (call == c.abortAtSnap)
                acq.slotAbort();
        };
        acq.setAcquisitionPoints(KcImagerAcq::makePlan(460.0, 540.0, 20.0, 0.1), 20.0);
        ASSERT_TRUE(run(acq));
        // A frame asked for before the end arrives late: it must not end the run again.
        ASSERT_TRUE(testsupport::waitUntil([this] {
            bool busy = true;
            return cameraProxy->isBusy(busy) == 0 && !busy;
        }));
        QThread::msleep(20);
        QCoreApplication::processEvents();
        EXPECT_EQ(record.events.join(" / ").toStdString(), c.events.join(" / ").toStdString());
        EXPECT_EQ(record.finished, 1);
        for (const KcCubeCPtr& cube : record.cubes) {
            // The planes that were stored are whole, with their own wavelengths.
            for (int k = 0; k < cube->getImageCount(); ++k) {
                double wavelength = 0.0;
                EXPECT_EQ(cube->getImageInfoDouble(k, "Wavelength", wavelength), 0);
                EXPECT_EQ(wavelength, 460.0 + 20.0 * k);
            }
        }
        filter->onMove = nullptr;
        camera->onSnap = nullptr;
        expectDevicesRestored();
    }
}

// A camera that takes the request but never delivers (it waits for an external trigger):
// the run ends in error after the frame wait, with the planes taken before. The first frame,
// which comes, is given all the time it needs; only the wait for the one that never comes is
// short (the frame wait is read when a frame is asked for, in the thread that asks). The
// time-out comes with its timer's own event, which the run's event handling does not see: when
// the end it makes runs out of memory (the cube's news given up), the run still ends once, the
// same, and says so; an exception leaving the timer's event would end the run's thread with the
// run and its system held (in the program, the event lost with them). The next run completes.
TEST_F(ImagerAcqStepTest, FrameThatNeverComesEndsTheRun)
{
    for (bool outOfMemory : {false, true}) {
        SCOPED_TRACE(outOfMemory ? "the end runs out of memory" : "the end finds its memory");
        testsupport::LogCapture log;
        record = imageracqrig::Record();
        camera->snaps = 0;
        {
            KcImagerAcqStep acq(imager);
            acq.setFrameTimeoutMs(testsupport::kGenerousWaitMs);
            acq.setAcquisitionPoints(KcImagerAcq::makePlan(460.0, 500.0, 20.0, 0.1), 20.0);
            camera->onSnap = [this, &acq](int call) {
                if (call == 2) {
                    camera->setTrigger("External");
                    acq.setFrameTimeoutMs(50);
                }
            };
            KcSystemAcq::RefusedEndNews noNews(0, outOfMemory ? 1 : 0);
            ASSERT_TRUE(run(acq));
            QThread::msleep(20);
            QCoreApplication::processEvents();
            EXPECT_EQ(noNews.refused(), outOfMemory ? 1 : 0);
        }
        EXPECT_EQ(record.events.join(" / ").toStdString(),
                  "inUse ImagerCam 1 / cube 1 Error / inUse ImagerCam 0 / finished 4 Camera error: no image received "
                  "(wavelength = 480 nm).");
        EXPECT_EQ(log.takeFailures().filter("Not enough memory for the acquisition").size(), outOfMemory ? 1 : 0);
        camera->onSnap = nullptr;
        camera->abort();
        EXPECT_TRUE(testsupport::waitUntil([this] {
            bool busy = true;
            return cameraProxy->isBusy(busy) == 0 && !busy;
        }));
        camera->setTrigger("Internal");
        expectDevicesRestored();

        record = imageracqrig::Record();
        KcImagerAcqStep next(imager);
        next.setAcquisitionPoints(KcImagerAcq::makePlan(460.0, 500.0, 20.0, 0.1), 20.0);
        ASSERT_TRUE(run(next));
        EXPECT_EQ(record.events.join(" / ").toStdString(),
                  "inUse ImagerCam 1 / cube 3 / inUse ImagerCam 0 / finished 3");
    }
}

// A filter whose exposure times differ per plane: the camera is set only on a change, and
// the cube says its exposure is not fixed.
TEST_F(ImagerAcqStepTest, ExposureIsSetOnlyWhenItChanges)
{
    KcImagerAcqStep acq(imager);
    acq.setAcquisitionPoints({{500.0, 0.05}, {510.0, 0.05}, {520.0, 0.1}}, 10.0);
    const int before = camera->exposuresSet().size();
    ASSERT_TRUE(run(acq));
    ASSERT_EQ(record.cubes.size(), 1);
    const KcCubeCPtr cube = record.cubes.first();
    int fixed = -1;
    EXPECT_EQ(cube->getInfoInt("Cube/FixedTimeExposure", fixed), 0);
    EXPECT_EQ(fixed, 0);
    double exposure = 0.0;
    EXPECT_EQ(cube->getImageInfoDouble(2, "TimeExposure", exposure), 0);
    EXPECT_EQ(exposure, 0.1);
    double pixel = 0.0;
    ASSERT_EQ(cube->getPixel(0, 2, 0, pixel), 0);
    EXPECT_EQ(int(pixel), scenePixel(500.0, 0.05, 2, 0));
    ASSERT_EQ(cube->getPixel(2, 2, 0, pixel), 0);
    EXPECT_EQ(int(pixel), scenePixel(520.0, 0.1, 2, 0));
    // Two changes in the run (0.05, then 0.1) and the restore to 0.2.
    EXPECT_EQ(camera->exposuresSet().mid(before), QList<double>({0.05, 0.1, 0.2}));
    expectDevicesRestored();
}

} // namespace

// ---- Plans in both directions, and what a cube cut short says of its range ----------------

namespace {

QList<double> stepAcqTestPlaneWavelengths(const KcCube& cube)
{
    QList<double> wavelengths;
    for (int k = 0; k < cube.getImageCount(); ++k) {
        double value = 0.0;
        EXPECT_EQ(cube.getImageInfoDouble(k, "Wavelength", value), 0);
        wavelengths << value;
    }
    return wavelengths;
}

} // namespace

// A filter spreading +-15 nm over the region: two 10 nm steps beyond each end of the plan, in
// the plan's order. Every planned wavelength is taken once and every plane is the scene at
// its own wavelength, upward and downward alike.
TEST_F(ImagerAcqStepTest, PlansInBothDirectionsTakeEachWavelengthOnceWithTheGradientBeyondTheirEnds)
{
    struct Case
    {
        const char* what;
        double first;
        double last;
        QList<double> planes;
    };
    const QList<Case> cases{
        {"upward", 530.0, 570.0, {510, 520, 530, 540, 550, 560, 570, 580, 590}},
        {"downward", 570.0, 530.0, {590, 580, 570, 560, 550, 540, 530, 520, 510}},
    };
    filter->gradient = 15.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        record = imageracqrig::Record();
        filter->clearMoves();
        KcImagerAcqStep acq(imager);
        acq.setAcquisitionPoints(KcImagerAcq::makePlan(c.first, c.last, 10.0, 0.1), 10.0);
        ASSERT_TRUE(run(acq));
        EXPECT_EQ(record.events, QStringList({"inUse ImagerCam 1", "cube 9", "inUse ImagerCam 0", "finished 3"}));
        EXPECT_EQ(filter->moved(), c.planes);
        ASSERT_EQ(record.cubes.size(), 1);
        const KcCubeCPtr cube = record.cubes.first();
        EXPECT_EQ(stepAcqTestPlaneWavelengths(*cube), c.planes);
        for (int k = 0; k < c.planes.size(); ++k) {
            double pixel = 0.0;
            ASSERT_EQ(cube->getPixel(k, 4, 1, pixel), 0);
            EXPECT_EQ(int(pixel), scenePixel(c.planes.at(k), 0.1, 4, 1)) << "plane " << k;
        }
        // A whole cube's range is the plan's, in its order.
        const QMap<QString, QVariant> keys = cube->getInfoMap();
        EXPECT_EQ(keys.value("Cube/LowerWavelength").toDouble(), c.first);
        EXPECT_EQ(keys.value("Cube/UpperWavelength").toDouble(), c.last);
        EXPECT_EQ(keys.value("Cube/WavelengthStep").toDouble(), 10.0);
        expectDevicesRestored();
    }
}

// A run cut short (abort or failure, at several places of the plan, in both directions, with
// and without gradient points) hands over a cube whose range is the part of the plan its
// planes hold, never the plan's whole range.
TEST_F(ImagerAcqStepTest, CutShortCubeGivesTheRangeOfThePlanesItHolds)
{
    struct Case
    {
        const char* what;
        double first;
        double last;
        double step;
        double gradient;
        int abortAtMove;
        int failMoveAt;
        QList<double> planes;
        double lower;
        double upper;
        const char* status;
    };
    const QList<Case> cases{
        {"upward, aborted at the third plane", 460, 540, 20, 0, 3, -1, {460, 480}, 460, 480, "Aborted"},
        {"downward, aborted at the third plane", 540, 460, 20, 0, 3, -1, {540, 520}, 540, 520, "Aborted"},
        {"downward, the filter fails at the fourth plane", 540, 460, 20, 0, -1, 4, {540, 520}, 540, 520, "Error"},
        {"upward with gradient, aborted inside the plan", 530, 570, 10, 15, 6, -1, {510, 520, 530, 540, 550}, 530,
         550, "Aborted"},
        {"downward with gradient, aborted inside the plan", 570, 530, 10, 15, 6, -1, {590, 580, 570, 560, 550}, 570,
         550, "Aborted"},
        {"downward with gradient, aborted in the last gradient points", 570, 530, 10, 15, 9, -1,
         {590, 580, 570, 560, 550, 540, 530, 520}, 570, 530, "Aborted"},
        // Nothing of the plan yet: the range is the one plane's.
        {"upward with gradient, aborted before the plan", 530, 570, 10, 15, 2, -1, {510}, 510, 510, "Aborted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        record = imageracqrig::Record();
        filter->gradient = c.gradient;
        filter->moves = 0;
        filter->failMoveAt = c.failMoveAt;
        KcImagerAcqStep acq(imager);
        filter->onMove = [&](int call) {
            if (call == c.abortAtMove)
                acq.slotAbort();
        };
        acq.setAcquisitionPoints(KcImagerAcq::makePlan(c.first, c.last, c.step, 0.1), c.step);
        ASSERT_TRUE(run(acq));
        filter->onMove = nullptr;
        filter->failMoveAt = -1;
        ASSERT_EQ(record.cubes.size(), 1);
        const KcCubeCPtr cube = record.cubes.first();
        EXPECT_EQ(stepAcqTestPlaneWavelengths(*cube), c.planes);
        const QMap<QString, QVariant> keys = cube->getInfoMap();
        EXPECT_EQ(keys.value("Cube/AcqStatus").toString(), c.status);
        EXPECT_EQ(keys.value("Cube/LowerWavelength").toDouble(), c.lower);
        EXPECT_EQ(keys.value("Cube/UpperWavelength").toDouble(), c.upper);
        EXPECT_EQ(keys.value("Cube/WavelengthStep").toDouble(), c.step);
        ASSERT_TRUE(testsupport::waitUntil([this] {
            bool busy = true;
            return cameraProxy->isBusy(busy) == 0 && !busy;
        }));
        QThread::msleep(20);
        QCoreApplication::processEvents();
        expectDevicesRestored();
    }
}

// A stepped run over six wavelengths that cannot go on: its thread refused by the system (the
// run ends at once in error with the cause, touching no device and holding no system), the
// memory gone at the sixth frame (the frame path's and the spare
// helper's allocations refused, and the failure lines with them, as under an exhausted address
// space; a second time with the run's own line as well, whose failed allocation leaves the
// run's handler of that frame; a third time with each news of the run's end finding no memory
// twice, as when the window of the partial cube has not given memory back yet: told again, not
// lost; a fourth time as the second, with the cube's news giving up at once: the end is made
// again, not left to an event that never comes), or the camera failing the sixth frame. Each hands over what it took, says why as the
// streamed runs do, ends once, and the next run completes.
TEST_F(ImagerAcqStepTest, ARunThatCannotGoOnEndsInErrorAndTheNextCompletes)
{
    enum Stop { ThreadRefused, MemoryGone, MemoryGoneUnsaid, MemoryGoneNewsRefused, MemoryGoneEndRedone, CameraFails };
    const struct {
        const char* what;
        Stop stop;
        QStringList events;
        int newsRefused; // tellings of the end's news that found no memory
    } cases[] = {
        {"its thread refused", ThreadRefused,
         {"finished 4 The acquisition cannot start: the system could not start a thread for it (Invalid argument)."},
         0},
        {"the memory gone at the sixth frame", MemoryGone,
         {"inUse ImagerCam 1", "cube 5 Error", "inUse ImagerCam 0",
          "finished 4 Not enough memory for the acquisition: no memory was left for frame 6. Save and close the data "
          "you no longer need, then try again."},
         0},
        {"the memory gone at the sixth frame, and the run's words with it", MemoryGoneUnsaid,
         {"inUse ImagerCam 1", "cube 5 Error", "inUse ImagerCam 0",
          "finished 4 Not enough memory for the acquisition: it was stopped. Save and close the data you no longer "
          "need, then try again."},
         0},
        {"the memory gone at the sixth frame, and the end's news refused twice each", MemoryGoneNewsRefused,
         {"inUse ImagerCam 1", "cube 5 Error", "inUse ImagerCam 0",
          "finished 4 Not enough memory for the acquisition: no memory was left for frame 6. Save and close the data "
          "you no longer need, then try again."},
         6},
        {"the memory gone at the sixth frame with the run's words, and the cube's news given up", MemoryGoneEndRedone,
         {"inUse ImagerCam 1", "cube 5 Error", "inUse ImagerCam 0",
          "finished 4 Not enough memory for the acquisition: it was stopped. Save and close the data you no longer "
          "need, then try again."},
         1},
        {"the camera fails the sixth frame", CameraFails,
         {"inUse ImagerCam 1", "cube 5 Error", "inUse ImagerCam 0",
          "finished 4 Camera error: cannot retreive image (wavelength = 560 nm)."},
         0},
    };
    const QList<QPointF> plan = KcImagerAcq::makePlan(460.0, 560.0, 20.0, 0.1);
    ASSERT_EQ(plan.size(), 6);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        record = imageracqrig::Record();
        filter->moves = 0;
        camera->snaps = 0;
        std::unique_ptr<KThreadStart::RefusedStarts> noThread;
        if (c.stop == ThreadRefused)
            noThread = std::make_unique<KThreadStart::RefusedStarts>(
                [](const QString& name) { return name == "KcSystemAcq"; });
        auto acq = std::make_unique<KcImagerAcqStep>(imager);
        noThread.reset();
        acq->setAcquisitionPoints(plan, 20.0);
        // Every frame is kept by the cube: from the fourth on, the frame path asks its helper
        // for spares, which the memory refuses from the start.
        const auto linesRefused = std::make_shared<std::atomic<int>>(0);
        std::unique_ptr<KPixelBuffer::RefusedAllocations> noMemory;
        const bool unsaid = c.stop == MemoryGoneUnsaid || c.stop == MemoryGoneEndRedone;
        const bool memoryGone = c.stop == MemoryGone || unsaid || c.stop == MemoryGoneNewsRefused;
        if (memoryGone)
            noMemory = std::make_unique<KPixelBuffer::RefusedAllocations>([this, linesRefused](size_t) {
                const bool pooled = QThread::currentThread()->objectName() == "Thread (pooled)";
                if (!pooled && QThread::currentThread() != camera.data())
                    return false;
                if (!pooled && camera->snaps.load() < 6)
                    return false;
                testsupport::refuseNextFailureLine(linesRefused);
                return true;
            });
        // The sixth frame is the camera's error, from a thread of its own; the exposure asked
        // for waits for a trigger that never comes.
        std::thread cameraError;
        if (c.stop == CameraFails)
            camera->onSnap = [this, &cameraError](int call) {
                if (call != 6)
                    return;
                camera->setTrigger("External");
                cameraError = std::thread([this] {
                    emit camera->sigInternalImg(KcSimulatedCamera::InvalidArgument, {}, QSize(-1, -1));
                });
            };
        // The run's first failure line, the frame's, finds no memory in the run's thread.
        const auto runLineRefused = std::make_shared<std::atomic<int>>(0);
        if (unsaid)
            QMetaObject::invokeMethod(
                acq.get(), [runLineRefused] { testsupport::refuseNextFailureLine(runLineRefused); },
                Qt::BlockingQueuedConnection);
        std::unique_ptr<KcSystemAcq::RefusedEndNews> noNews;
        if (c.stop == MemoryGoneNewsRefused)
            noNews = std::make_unique<KcSystemAcq::RefusedEndNews>(2);
        else if (c.stop == MemoryGoneEndRedone)
            noNews = std::make_unique<KcSystemAcq::RefusedEndNews>(0, 1);
        ASSERT_TRUE(run(*acq));
        // The cube, the system free and the end: each told on its third try; or the cube's
        // news given up once, and the end made again.
        EXPECT_EQ(noNews ? noNews->refused() : 0, c.newsRefused);
        noNews.reset();
        if (cameraError.joinable()) {
            cameraError.join();
            camera->abort();
        }
        ASSERT_TRUE(testsupport::waitUntil([this] {
            bool busy = true;
            return cameraProxy->isBusy(busy) == 0 && !busy;
        }));
        camera->setTrigger("Internal");
        EXPECT_TRUE(KcFrameBufferPool::waitForSpares(testsupport::kGenerousWaitMs));
        noMemory.reset();
        camera->onSnap = nullptr;
        QThread::msleep(20);
        QCoreApplication::processEvents();
        EXPECT_EQ(record.events.join(" / ").toStdString(), c.events.join(" / ").toStdString());
        if (c.stop == ThreadRefused) {
            EXPECT_EQ(filter->moves.load(), 0);
            EXPECT_EQ(camera->snaps.load(), 0);
        } else {
            ASSERT_EQ(record.cubes.size(), 1);
            EXPECT_EQ(stepAcqTestPlaneWavelengths(*record.cubes.first()),
                      QList<double>({460.0, 480.0, 500.0, 520.0, 540.0}));
            expectDevicesRestored();
        }
        if (c.stop == MemoryGone) {
            EXPECT_GE(linesRefused->load(), 1) << "the helper's failure line found no memory";
        }
        EXPECT_EQ(runLineRefused->load(), unsaid ? 1 : 0);

        // The next run, with its thread and its memory, completes.
        record = imageracqrig::Record();
        KcImagerAcqStep next(imager);
        next.setAcquisitionPoints(plan, 20.0);
        ASSERT_TRUE(run(next));
        EXPECT_EQ(record.events.join(" / ").toStdString(),
                  "inUse ImagerCam 1 / cube 6 / inUse ImagerCam 0 / finished 3");
    }
}

// The range held of a plan, from the planes' wavelengths, on small hand-worked cases.
TEST(ImagerAcqHeldRange, RangeIsThePartOfThePlanThePlanesReach)
{
    struct Case
    {
        const char* what;
        double planFirst;
        double planLast;
        QList<double> held;
        double first;
        double last;
    };
    const QList<Case> cases{
        {"upward, gradient planes below", 400, 750, {380, 390, 400, 410, 420, 430}, 400, 430},
        {"downward", 750, 400, {770, 760, 750, 740}, 750, 740},
        {"every planned wavelength and some beyond", 400, 500, {390, 400, 450, 500, 510}, 400, 500},
        {"two filters' runs overlapping", 480, 520, {470, 480, 490, 500, 500, 510}, 480, 510},
        {"downward runs overlapping", 520, 480, {530, 520, 510, 500, 500, 490}, 520, 490},
        {"only gradient planes, upward", 400, 750, {380, 390}, 380, 390},
        {"only gradient planes, downward", 530, 510, {550, 540}, 550, 540},
        {"a one-wavelength plan", 460, 460, {440, 450, 460}, 460, 460},
        // A plane off the plan's end by rounding is the plan's end.
        {"rounding at the plan's end", 400, 400.3, {400, 400.1, 400.2, 400.30000000000007}, 400, 400.3},
        {"unreadable wavelengths are left out", 400, 500, {std::nan(""), 400, 410}, 400, 410},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        double first = -1.0;
        double last = -1.0;
        ASSERT_TRUE(KcImagerAcq::heldWavelengthRange(c.planFirst, c.planLast, c.held, first, last));
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(last, c.last);
    }
    double first = -1.0;
    double last = -1.0;
    EXPECT_FALSE(KcImagerAcq::heldWavelengthRange(400, 500, {}, first, last));
    EXPECT_FALSE(KcImagerAcq::heldWavelengthRange(400, 500, {std::nan("")}, first, last));
}
