// The camera recordings (video by count and by duration, variable exposure times) and the
// camera property series, against the simulated camera on the virtual clock.
#include "components/system/CameraProxyFixture.h"
#include "components/system/FilterProxyRig.h"
#include "TestSupport.h"

#include "data/KcCube.h"
#include "data/KcSpectrum.h"
#include "SimulatedScenePixel.h"
#include "devices/KcSimulatedBench.h"
#include "drivers/KdClock.h"
#include "system/proxy/IKcSystemRegistry.h"
#include "system/acquisition/camera/KcCameraAcq.h"
#include "system/acquisition/camera/KcCameraAcqVariable.h"
#include "system/acquisition/camera/KcCameraPropertyAcq.h"
#include "system/proxy/KcProxyRelay.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QMutex>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

// The registry of one system: its context (with a stale camera key the recordings replace)
// and its proxies.
class CamAcqRegistry : public IKcSystemRegistry
{
public:
    int saveComponentConfiguration(const KcComponentId&) override { return 0; }
    QMap<QString, QVariant> contextInfo(const KcComponentId& id) const override
    {
        // The answer is the same whichever component asks, apart from its system name. The stale
        // key sits in the camera's own group, so a recording that merely merged this context would
        // carry it into its cube.
        return {{"System/SN", id.systemName()}, {"Camera/Stale", 1}};
    }
    QList<QSharedPointer<KcProxy>> systemProxyList(const KcComponentId&) const override { return proxies; }

    QList<QSharedPointer<KcProxy>> proxies;
};

// The simulated camera with refusals on demand, counted from the test's start.
class CamAcqCamera : public KcSimulatedCamera
{
public:
    // The stop has to happen here, while this class's overrides and atomics still exist. By the
    // time the base destructor runs they are gone.
    ~CamAcqCamera() override { stopThread(); }
    std::atomic<bool> refuseLaunch{false};
    // Index, from 0, of the setExposureTime call to refuse. The default of -1 matches no call,
    // because the counter starts at 0 and goes up.
    std::atomic<int> refuseExposureAt{-1};
    std::atomic<int> exposureSets{0};

    KError launchVideo() override { return refuseLaunch ? KError(NotSupported) : KcSimulatedCamera::launchVideo(); }
    KError setExposureTime(double seconds) override
    {
        // The count before the increment is compared, so with refuseExposureAt = 1 the first call
        // passes, the second is refused and the third passes again. A refused call is counted too,
        // but never reaches the simulated camera, which keeps its previous exposure.
        if (exposureSets++ == refuseExposureAt)
            return InvalidArgument;
        return KcSimulatedCamera::setExposureTime(seconds);
    }
};

// What reaches the creator, in its thread and in order.
struct CamAcqRecord
{
    QStringList events;
    KcCubeCPtr cube;
    KcSpectrumCPtr plot;
    QList<double> progress;

    // The lambdas hold the address of this record, so it must stay in place while acq and context
    // live. Assigning a fresh CamAcqRecord over it between runs is fine, as that clears the
    // contents and leaves the address alone. With context as receiver, the handlers run in that
    // object's thread even if the signal is emitted from another one.
    void attach(KcSystemAcq* acq, QObject* context)
    {
        QObject::connect(acq, &KcSystemAcq::sigSystemInUse, context, [this](const KcComponentId& id, bool inUse) {
            events << QString("inUse %1 %2").arg(id.componentName()).arg(inUse);
        });
        QObject::connect(acq, &KcSystemAcq::sigNewCube, context, [this](KcCubeCPtr made) {
            cube = made;
            QString status;
            made->getInfoString("Cube/AcqStatus", status, true);
            // A cube without a status would leave a trailing space, which trimmed() removes: a
            // complete one reads "cube 4", a marked one "cube 1 Error".
            events << QString("cube %1 %2").arg(made->getImageCount()).arg(status).trimmed();
        });
        QObject::connect(acq, &KcSystemAcq::sigNewPlot, context, [this](KcSpectrumCPtr made) {
            plot = made;
            QString status;
            made->getInfoString("Cube/AcqStatus", status, true);
            events << QString("plot %1 %2").arg(made->getPoints().size()).arg(status).trimmed();
        });
        QObject::connect(acq, &KcSystemAcq::sigProgress, context, [this](double p) { progress << p; });
        // The state is recorded as its number. The tests expect 3 for a run that completes, 4 for
        // one that fails and 6 for one that is aborted.
        QObject::connect(acq, &KcSystemAcq::sigExecFinished, context, [this](t_ExecState state, QString message) {
            events << QString("finished %1 %2").arg(state).arg(message).trimmed();
        });
    }
    bool finished() const { return events.join(",").contains("finished"); }
};

// Events as one text, so that a failed comparison shows them.
std::string camAcqText(const QStringList& events)
{
    return events.join(" | ").toStdString();
}

// The documented scene of the simulated camera at the bench's defaults (550 nm, in focus), on
// the 8 x 4 sensor.
int camAcqScenePixel(int x, int y, int width, double exposureMs)
{
    // The exposure is in milliseconds here, while the camera takes seconds: 0.05 set on the camera
    // corresponds to 50.0 in this call. Wavelength and light level are read from the bench at the
    // time of the call.
    const KcSimulatedBench& bench = KcSimulatedBench::instance();
    return testsupport::simulatedScenePixel(x, y, width, 4, exposureMs, bench.wavelength(), 0.0, bench.lightLevel());
}

// Sets up one camera system on the virtual clock: the bench, a registry that the relay points to,
// and a camera behind its proxy. A test starts an acquisition through the helpers, which attach
// the record, and then compares the recorded events as one text. A test that runs several
// acquisitions must assign a new record between them, since events and progress accumulate.
class CameraAcqTest : public ::testing::Test
{
protected:
    CameraAcqTest() : scope(&clock)
    {
        // The bench is a single instance shared by the tests, so settings left by an earlier one
        // have to be cleared first.
        KcSimulatedBench::instance().reset();
        KcProxyRelay::instance()->setRegistry(&registry);
        EXPECT_EQ(camera->setSensorSize(QSize(8, 4)), 0);
        QString serial = "VC-9";
        EXPECT_EQ(camera->initialize(serial), 0);
        EXPECT_EQ(camera->setExposureTime(0.05), 0);
        // The exposure set just above has already been counted. Starting again from 0 lets
        // refuseExposureAt count from the acquisition's own first call.
        camera->exposureSets = 0;
        proxy = QSharedPointer<KcProxyCamera>::create(cameraId("Cam"), camera);
        EXPECT_EQ(proxy->init(), 0);
        registry.proxies << proxy;
    }
    ~CameraAcqTest() override
    {
        camera->abort();
        // The relay holds a plain pointer to a member of this fixture, so it must let go before
        // the registry is destroyed.
        KcProxyRelay::instance()->setRegistry(nullptr);
    }

    void start(KcSystemAcq& acq)
    {
        // Connecting comes before the start, so that the first signals are not missed. The queued
        // call returns at once and slotStart runs when the acquisition's thread handles its
        // events; a caller therefore has to wait for some result before checking anything.
        record.attach(&acq, &context);
        QMetaObject::invokeMethod(&acq, "slotStart", Qt::QueuedConnection);
    }
    void run(KcSystemAcq& acq)
    {
        start(acq);
        // A failed ASSERT leaves this helper and not the test, which carries on with its own
        // checks. The events are printed to show how far the run came.
        ASSERT_TRUE(testsupport::waitUntil([this] { return record.finished(); }, testsupport::kGenerousWaitMs))
            << camAcqText(record.events);
    }
    // Starts the acquisition and waits until it has reported its progress `count` times.
    void startUntilProgress(KcSystemAcq& acq, int count = 1)
    {
        start(acq);
        ASSERT_TRUE(testsupport::waitUntil([&] { return record.progress.size() >= count; }, testsupport::kGenerousWaitMs));
    }
    // Aborts from this thread, as the Abort button does, and waits for the end.
    void abortAndWait(KcSystemAcq& acq)
    {
        acq.slotAbort();
        ASSERT_TRUE(testsupport::waitUntil([this] { return record.finished(); }, testsupport::kGenerousWaitMs));
    }
    double exposure()
    {
        double seconds = 0.0;
        EXPECT_EQ(camera->getExposureTime(seconds), 0);
        return seconds;
    }

    // The order of these members matters. The clock is built before the scope that takes its
    // address, and the scope before the camera. Destruction goes the other way, so the last
    // reference to the camera, held by way of the registry's proxies, is dropped while scope and
    // clock still exist.
    KdVirtualClock clock;
    KdClockScope scope;
    CamAcqRegistry registry;
    // Kept under its concrete type so that tests can reach the refusal switches. The proxy is
    // given the same object.
    QSharedPointer<CamAcqCamera> camera = QSharedPointer<CamAcqCamera>::create();
    QSharedPointer<KcProxyCamera> proxy;
    QObject context;
    CamAcqRecord record;
};

TEST_F(CameraAcqTest, VideoByCountStoresTheSceneWithItsMetadata)
{
    KcCameraAcq acq(proxy);
    acq.setName("video");
    // One key that the recording sets itself and one that it does not: the first is overridden,
    // the second survives into the cube.
    acq.setInfo("Cube/AcqMode", "creator's");
    acq.setInfo("Cube/Name", "creator's name");
    acq.setImageCount(4);
    run(acq);
    EXPECT_EQ(camAcqText(record.events), camAcqText({"inUse Cam 1", "cube 4", "inUse Cam 0", "finished 3"}));
    ASSERT_TRUE(record.cube);
    EXPECT_EQ(record.cube->getName(), "video");
    QMap<QString, QVariant> info = record.cube->getInfoMap();
    EXPECT_EQ(info.value("Cube/AcqMode").toString(), "Video Record") << "the recording's keys win";
    EXPECT_EQ(info.value("Cube/Name").toString(), "creator's name");
    EXPECT_EQ(info.value("Cube/ZAxis/Key").toString(), "Index");
    EXPECT_EQ(info.value("System/SN").toString(), "Bench");
    EXPECT_FALSE(info.contains("Camera/Stale")) << "the camera's keys are the camera's own";
    EXPECT_EQ(info.value("Camera/Name").toString(), "Cam");
    EXPECT_FALSE(info.contains("Cube/BroadBand")) << "no filter in this system";
    EXPECT_FALSE(info.contains("Cube/AcqStatus"));
    // Row by row with x running fastest, so pixel (x, y) is at y * 8 + x. One set of values serves
    // for the four planes, as neither the scene nor the exposure changes during the video.
    QVector<quint16> expected;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            expected << quint16(camAcqScenePixel(x, y, 8, 50.0));
    const auto* cube = dynamic_cast<const KcCubeT<quint16>*>(record.cube.data());
    ASSERT_TRUE(cube);
    for (int plane = 0; plane < 4; ++plane) {
        QVector<quint16> pixels;
        ASSERT_EQ(cube->getImageData(plane, pixels), 0);
        EXPECT_EQ(pixels, expected) << "plane " << plane;
        QMap<QString, QVariant> planeInfo;
        ASSERT_EQ(cube->getImageInfoMap(plane, planeInfo), 0);
        EXPECT_DOUBLE_EQ(planeInfo.value("TimeExposure").toDouble(), 0.05);
        const QString stamp = planeInfo.value("Timestamp").toString();
        EXPECT_TRUE(QDateTime::fromString(stamp, "yyyy/MM/dd hh:mm:ss.zzz").isValid()) << stamp.toStdString();
        EXPECT_FALSE(planeInfo.contains("Wavelength"));
        EXPECT_FALSE(planeInfo.contains("Angle"));
    }
    // Progress is the share of planes stored before the next one is taken: 0/4, 1/4, 2/4 and 3/4.
    // The video does not report 1.0 at its end.
    EXPECT_EQ(record.progress, QList<double>({0.0, 0.25, 0.5, 0.75}));
    // Starts as true so that the wait ends only when the query has succeeded and has reported an
    // idle camera.
    bool busy = true;
    EXPECT_TRUE(testsupport::waitUntil([&] { return camera->isBusy(busy) == 0 && !busy; }, testsupport::kGenerousWaitMs))
        << "the video is stopped at the end";
}

// The ends of a video record without frames to keep.
TEST_F(CameraAcqTest, VideoWithNothingToRecordPublishesAnEmptyCube)
{
    // Neither request leaves room for a frame, yet both count as completed runs: the cube is still
    // published, with no planes and no status, and the state is 3 and not an error.
    for (int negativeDuration = 0; negativeDuration < 2; ++negativeDuration) {
        SCOPED_TRACE(negativeDuration ? "a negative duration" : "no image asked for");
        record = CamAcqRecord();
        KcCameraAcq acq(proxy);
        if (negativeDuration)
            acq.setDuration(-1.0);
        else
            acq.setImageCount(0);
        run(acq);
        EXPECT_EQ(camAcqText(record.events), camAcqText({"inUse Cam 1", "cube 0", "inUse Cam 0", "finished 3"}));
    }
}

// By duration: frames paced by triggers, one at a time, 50 ms of exposure each on the
// instrument clock. The first frame stored after the second has run out is the last.
TEST_F(CameraAcqTest, VideoByDurationKeepsTheFramesOfItsTime)
{
    ASSERT_EQ(camera->setTrigger("External"), 0);
    KcCameraAcq acq(proxy);
    acq.setDuration(1.0);
    startUntilProgress(acq);
    for (int frame = 0; frame < 40 && !record.finished(); ++frame) {
        // Taken before the trigger is fired. Read afterwards, it could already include the new
        // frame, and the wait would then look for one that never comes.
        const int before = record.progress.size();
        camera->fireTrigger();
        // Either outcome releases the wait, because the frame that ends the video need not be
        // followed by another progress report.
        ASSERT_TRUE(testsupport::waitUntil([&] { return record.progress.size() > before || record.finished(); }, testsupport::kGenerousWaitMs));
    }
    ASSERT_TRUE(testsupport::waitUntil([this] { return record.finished(); }, testsupport::kGenerousWaitMs));
    // Frame n is complete at n * 0.05 s. Frame 20 arrives at 1.0 s, which is not yet past the
    // duration, so frame 21 at 1.05 s is still stored and closes the record. The loop's limit of
    // 40 leaves ample room for that.
    EXPECT_EQ(camAcqText(record.events), camAcqText({"inUse Cam 1", "cube 21", "inUse Cam 0", "finished 3"}));
    ASSERT_GE(record.progress.size(), 2);
    // The first report, at index 0, precedes any frame. The next follows one frame: 0.05 s out of
    // 1.0 s.
    EXPECT_DOUBLE_EQ(record.progress[1], 0.05);
}

TEST_F(CameraAcqTest, AbortKeepsThePlanesTakenMarkedAsAborted)
{
    KcCameraAcq acq(proxy);
    // Far more images than can be taken before the abort, so the run cannot complete by itself.
    acq.setImageCount(100000);
    // The first report comes before any frame, so four reports mean that at least three planes are
    // stored.
    startUntilProgress(acq, 4);
    abortAndWait(acq);
    ASSERT_TRUE(record.cube);
    // How many planes are in depends on when the abort takes effect, so the expected text is built
    // from the cube's own count.
    const int planes = record.cube->getImageCount();
    EXPECT_GE(planes, 3);
    EXPECT_EQ(camAcqText(record.events), camAcqText({"inUse Cam 1", QString("cube %1 Aborted").arg(planes),
                                                     "inUse Cam 0", "finished 6 Acquisition aborted by user."}));
}

// A camera that delivers no frame (waiting for a trigger that never comes) cannot hold the
// run: the abort ends it without a frame.
TEST_F(CameraAcqTest, AbortEndsARecordWhoseCameraDeliversNothing)
{
    ASSERT_EQ(camera->setTrigger("External"), 0);
    KcCameraAcq acq(proxy);
    acq.setImageCount(3);
    // The report that precedes the first frame is enough to know that the record is running; no
    // trigger is ever fired here.
    startUntilProgress(acq);
    abortAndWait(acq);
    // No cube event at all, unlike a completed run without frames, which publishes an empty cube.
    EXPECT_EQ(camAcqText(record.events),
              camAcqText({"inUse Cam 1", "inUse Cam 0", "finished 6 Acquisition aborted by user."}));
}

TEST_F(CameraAcqTest, FailuresEndTheRunWithTheirMessage)
{
    {
        SCOPED_TRACE("the video cannot start");
        camera->refuseLaunch = true;
        KcCameraAcq acq(proxy);
        acq.setImageCount(3);
        run(acq);
        EXPECT_EQ(camAcqText(record.events), camAcqText({"inUse Cam 1", "inUse Cam 0",
                                              "finished 4 Camera error: cannot launch video mode."}));
    }
    {
        SCOPED_TRACE("no camera");
        record = CamAcqRecord();
        // The braces are needed: with parentheses this line would declare a function and not an
        // object.
        KcCameraAcq acq{QSharedPointer<KcProxyCamera>()};
        run(acq);
        // The two spaces are the empty component name between the word and the flag. The in-use
        // pair is sent even without a camera.
        EXPECT_EQ(camAcqText(record.events), camAcqText({"inUse  1", "inUse  0", "finished 4 System not defined."}));
    }
}

TEST_F(CameraAcqTest, VariableExposureTakesEachPlaneWithItsTimeAndRestoresTheExposure)
{
    KcCameraAcqVariable acq(proxy);
    acq.setName("ramp");
    acq.setInfo("Cube/AcqMode", "creator's");
    acq.setExposureTimes({0.01, 0.02, 0.03});
    run(acq);
    EXPECT_EQ(camAcqText(record.events), camAcqText({"inUse Cam 1", "cube 3", "inUse Cam 0", "finished 3"}));
    ASSERT_TRUE(record.cube);
    const QMap<QString, QVariant> info = record.cube->getInfoMap();
    EXPECT_EQ(info.value("Cube/AcqMode").toString(), "creator's") << "the creator's keys win here";
    EXPECT_EQ(info.value("Cube/ZAxis/Key").toString(), "TimeExposure");
    EXPECT_EQ(info.value("Cube/ZAxis/Name").toString(), "Exposure Time");
    EXPECT_EQ(info.value("Cube/ZAxis/Unit").toString(), "s");
    const auto* cube = dynamic_cast<const KcCubeT<quint16>*>(record.cube.data());
    ASSERT_TRUE(cube);
    for (int plane = 0; plane < 3; ++plane) {
        double time = 0.0;
        ASSERT_EQ(cube->getImageInfoDouble(plane, "TimeExposure", time), 0);
        // The planes follow the order of the list: 0.01, 0.02 and 0.03 s for planes 0, 1 and 2.
        // The pixel check below shows that the camera really exposed for that time and that it is
        // not just a label.
        EXPECT_DOUBLE_EQ(time, 0.01 * (plane + 1));
        double pixel = 0.0;
        ASSERT_EQ(cube->getPixel(plane, 2, 0, pixel), 0); // second stripe, lit
        EXPECT_EQ(int(pixel), camAcqScenePixel(2, 0, 8, 10.0 * (plane + 1)));
    }
    // Reported after each plane, so the series runs from 1/3 to 1.0, whereas the video starts at 0
    // and stops short of 1.
    EXPECT_EQ(record.progress, QList<double>({1.0 / 3, 2.0 / 3, 1.0}));
    // The fixture's exposure, and not the last one of the list, is in force after the run.
    EXPECT_DOUBLE_EQ(exposure(), 0.05);
}

TEST_F(CameraAcqTest, VariableExposureFailureHandsOverAMarkedPartialCubeAndRestoresTheExposure)
{
    // Call 0 sets 0.01 s and gives the one plane of the cube, call 1 for 0.02 s is refused and
    // ends the run. The later call that restores 0.05 s passes, since one index alone is refused.
    camera->refuseExposureAt = 1;
    KcCameraAcqVariable acq(proxy);
    acq.setExposureTimes({0.01, 0.02, 0.03});
    run(acq);
    EXPECT_EQ(camAcqText(record.events), camAcqText({"inUse Cam 1", "cube 1 Error", "inUse Cam 0",
                                          "finished 4 Camera error: cannot set exposure Time"}));
    EXPECT_DOUBLE_EQ(exposure(), 0.05);

    // The counter is past the refused index by now, so the second run meets no refusal. With no
    // exposure times it completes at once with an empty cube.
    record = CamAcqRecord();
    KcCameraAcqVariable empty(proxy);
    run(empty);
    EXPECT_EQ(camAcqText(record.events), camAcqText({"inUse Cam 1", "cube 0", "inUse Cam 0", "finished 3"}));
}

TEST_F(CameraAcqTest, PlanesRecordTheFilterOfTheCameraSystem)
{
    filterrig::Rig rig;
    auto filter = QSharedPointer<KcProxyFilter>::create(filterrig::filterId(), rig.unit, filterrig::config());
    ASSERT_EQ(filter->init(), 0);
    ASSERT_EQ(filter->moveToWavelength(550.0), 0);
    // Being listed in the registry is what makes the filter part of the camera's system. It is
    // added after it has been initialised and tuned, so the recordings find it at 550 nm.
    registry.proxies << filter;
    for (int kind = 0; kind < 2; ++kind) {
        SCOPED_TRACE(kind == 0 ? "video" : "variable exposure");
        record = CamAcqRecord();
        std::unique_ptr<KcSystemAcq> acq;
        if (kind == 0) {
            // Each kind is configured through its concrete type before it moves into the base
            // pointer, because the two take different settings.
            auto video = std::make_unique<KcCameraAcq>(proxy);
            video->setImageCount(1);
            acq = std::move(video);
        } else {
            auto variable = std::make_unique<KcCameraAcqVariable>(proxy);
            variable->setExposureTimes({0.02});
            acq = std::move(variable);
        }
        run(*acq);
        ASSERT_TRUE(record.cube);
        // Present with the value 0, whereas a system without a filter has no such key. A missing
        // key would give an invalid QVariant and fail the comparison.
        EXPECT_EQ(record.cube->getInfoMap().value("Cube/BroadBand"), QVariant(0));
        QMap<QString, QVariant> plane;
        ASSERT_EQ(record.cube->getImageInfoMap(0, plane), 0);
        EXPECT_NEAR(plane.value("Wavelength").toDouble(), 550.0, 0.5);
        EXPECT_EQ(plane.value("GratingID"), QVariant(1)) << "the second grating passes 550 nm";
        EXPECT_NEAR(plane.value("Angle").toDouble(), 55.0, 0.01);
    }
}

// Adds control over time to the camera fixture: the virtual clock moves when the test advances it,
// so the moments of the readings are exact.
class CameraPropertyAcqTest : public CameraAcqTest
{
protected:
    // Advances the instrument clock by ms and waits until the series has taken its next point.
    void advanceToNextReading(std::int64_t ms)
    {
        // Noted before the clock moves, since the reading may be taken as soon as it does.
        const int before = record.progress.size();
        clock.advance(ms);
        ASSERT_TRUE(testsupport::waitUntil([&] { return record.progress.size() > before || record.finished(); }, testsupport::kGenerousWaitMs));
    }
};

TEST_F(CameraPropertyAcqTest, TemperatureIsReadAtTheIntervalForTheDuration)
{
    // The sensor starts at 20 degrees and loses one a second, so after ten seconds it is still far
    // from -20 and the cooling stays linear.
    ASSERT_EQ(proxy->setCoolerTarget(-20.0), 0);
    ASSERT_EQ(proxy->setCoolerState(true), 0);
    KcCameraPropertyAcq acq(proxy);
    acq.setName("temperature");
    acq.setPropertyName("Temperature");
    acq.setDuration(10.0);
    acq.setInterval(1.0);
    startUntilProgress(acq);
    // The extra millisecond puts this reading just past the interval, and the steps of 1000 ms
    // keep that offset: 1.001, 2.001 and so on up to 10.001 s. The last is the first beyond the
    // duration of 10 s, which with the reading at 0 makes 11 points.
    advanceToNextReading(1001);
    for (int k = 2; k <= 10 && !record.finished(); ++k)
        advanceToNextReading(1000);
    ASSERT_TRUE(testsupport::waitUntil([this] { return record.finished(); }, testsupport::kGenerousWaitMs));
    // The plot arrives after the camera has been released, while the recordings hand over their
    // cube before that.
    EXPECT_EQ(camAcqText(record.events), camAcqText({"inUse Cam 1", "inUse Cam 0", "plot 11", "finished 3"}));
    ASSERT_TRUE(record.plot);
    const QVector<QPointF> points = record.plot->getPoints();
    ASSERT_EQ(points.size(), 11);
    EXPECT_EQ(points[0].x(), 0.0);
    for (int k = 0; k < points.size(); ++k) {
        const double t = k == 0 ? 0.0 : k + 0.001;
        EXPECT_DOUBLE_EQ(points[k].x(), t);
        EXPECT_NEAR(points[k].y(), 20.0 - t, 1e-6) << "the sensor cools by one degree a second";
    }
    // The last reading is taken at 10.001 s of 10 s, so the progress ends slightly above 1 and is
    // not clamped.
    EXPECT_GT(record.progress.last(), 1.0);
    const QMap<QString, QVariant> info = record.plot->getInfoMap();
    EXPECT_EQ(info.value("Plot/XAxis/Name").toString(), "Time");
    EXPECT_EQ(info.value("Plot/XAxis/Unit").toString(), "seconds");
    EXPECT_EQ(info.value("Plot/YAxis/Name").toString(), "Unit");
    EXPECT_EQ(info.value("Plot/YAxis/Unit").toString(), "count");
    EXPECT_EQ(record.plot->getName(), "temperature");
    EXPECT_FALSE(info.contains("Cube/AcqStatus"));
}

TEST_F(CameraPropertyAcqTest, AbortAndRefusedPropertiesEndTheSeries)
{
    {
        SCOPED_TRACE("abort after three readings: the series so far, marked");
        KcCameraPropertyAcq acq(proxy);
        acq.setPropertyName("Temperature");
        acq.setDuration(100.0);
        acq.setInterval(1.0);
        start(acq);
        ASSERT_TRUE(testsupport::waitUntil([this] { return !record.progress.isEmpty(); }, testsupport::kGenerousWaitMs));
        // The reading at time 0 is already in; these two steps bring the series to three points.
        // The duration of 100 s is far off, so only the abort can end it.
        advanceToNextReading(1001);
        advanceToNextReading(1000);
        abortAndWait(acq);
        EXPECT_EQ(camAcqText(record.events),
                  camAcqText({"inUse Cam 1", "inUse Cam 0", "plot 3 Aborted", "finished 6"}));
    }
    {
        SCOPED_TRACE("abort after the first reading: no plot");
        record = CamAcqRecord();
        KcCameraPropertyAcq acq(proxy);
        acq.setPropertyName("Temperature");
        acq.setDuration(100.0);
        acq.setInterval(1.0);
        start(acq);
        ASSERT_TRUE(testsupport::waitUntil([this] { return !record.progress.isEmpty(); }, testsupport::kGenerousWaitMs));
        abortAndWait(acq);
        // A single reading is not published, and the abort carries no message here, unlike that of
        // the video.
        EXPECT_EQ(camAcqText(record.events), camAcqText({"inUse Cam 1", "inUse Cam 0", "finished 6"}));
    }
    {
        SCOPED_TRACE("a value that is not a number");
        record = CamAcqRecord();
        KcCameraPropertyAcq acq(proxy);
        acq.setPropertyName("Cooler Status");
        acq.setDuration(10.0);
        acq.setInterval(1.0);
        // The clock is not advanced, so the run has to fail at its first reading; otherwise it
        // would wait for the next interval until the test's time limit.
        run(acq);
        EXPECT_EQ(camAcqText(record.events),
                  camAcqText({"inUse Cam 1", "inUse Cam 0", "finished 4 Property cannot be acquired"}));
    }
    {
        SCOPED_TRACE("no camera");
        record = CamAcqRecord();
        KcCameraPropertyAcq acq{QSharedPointer<KcProxyCamera>()};
        run(acq);
        // Ends before the system is marked as in use, so there is no in-use pair as there is for
        // the video without a camera.
        EXPECT_EQ(camAcqText(record.events), camAcqText({"finished 4 Camera not defined"}));
    }
}

} // namespace
