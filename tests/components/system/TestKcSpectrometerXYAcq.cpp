// The XY-spectrometer acquisitions, step by step and on the fly, against the simulated camera
// and a recording galvanometer controller, in virtual time: the spectra cube, the raw cube
// handed over when a run does not complete, the galvanometer's return and the refusals.
#include "SpectrometerXYRig.h"
#include "TestSupport.h"

#include "data/KcCube.h"
#include "devices/KcSimulatedBench.h"
#include "drivers/KdClock.h"
#include "system/KcProxyCamera.h"
#include "system/KcProxyGalvanometerXY.h"
#include "system/KcProxySpectrograph.h"
#include "system/KcProxySpectrometer.h"
#include "system/KcProxySpectrometerXY.h"
#include "system/KcSpectrometerXYAcq.h"
#include "system/KcSpectrometerXYAcqStep.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>

using namespace spectrofixture;

namespace {

// A camera whose video stop can be refused.
class XYAcqTestCamera : public PitchCamera
{
public:
    std::atomic<bool> refuseStop{false};
    KError abort() override
    {
        const KError stopped = KcSimulatedCamera::abort();
        return refuseStop ? KError(NotSupported) : stopped;
    }
};

// What reaches the creator, in order.
struct XYAcqTestRecord
{
    QStringList events;
    QList<KcCubeCPtr> cubes;
    bool finished() const { return events.join(",").contains("finished"); }
};

class SpectrometerXYAcqTest : public ::testing::Test
{
protected:
    SpectrometerXYAcqTest()
    {
        KcSimulatedBench::instance().setLightLevel(0.0); // frames are dark level + fixed pattern
        camera->setSensorSize(QSize(4, 3));
        QString serial = QStringLiteral("VC-Front");
        camera->initialize(serial);
        camera->setConfigName("Front");
        camera->setExposureTime(0.01);
        EXPECT_EQ(cameraProxy->init(), 0);
        QDomDocument document;
        EXPECT_EQ(KcProxyGalvanometerXY::loadConfiguration(parseElement(galvanometerXml(), document),
                                                           galvanometerProxy.data()),
                  0);
        EXPECT_EQ(galvanometerProxy->moveX(10.0), 0);
        EXPECT_EQ(galvanometerProxy->moveY(20.0), 0);
    }
    ~SpectrometerXYAcqTest() override
    {
        camera->abort();
        KcSimulatedBench::instance().reset();
        qApp->setProperty("runlevel", QVariant());
    }

    QSharedPointer<KcProxySpectrometerXY> makeSystem(bool withCamera = true)
    {
        QList<QSharedPointer<KcProxyCamera>> cameras;
        if (withCamera)
            cameras << cameraProxy;
        QSharedPointer<KcProxySpectrometer> spectrometerProxy(new KcProxySpectrometer(
            componentId("Spectrometer", ComponentSpectrometer), rig.spectrometer, rig.spectrographProxy, cameras));
        return QSharedPointer<KcProxySpectrometerXY>(new KcProxySpectrometerXY(
            componentId("XY", ComponentXYSpectrometer), spectrometerProxy, galvanometerProxy, cameraProxy));
    }

    // Starts the acquisition as a creator does; abortAt > 0 aborts at the first progress above it.
    void run(KcSpectrometerXYAcqBase& acq, bool abortBeforeStart = false, double abortAt = -1.0)
    {
        QObject::connect(&acq, &KcSystemAcq::sigNewCube, &context, [this](KcCubeCPtr cube) {
            QString status;
            cube->getInfoString("Cube/AcqStatus", status, true);
            record.events << QString("cube %1 %2 %3").arg(cube->getName()).arg(cube->getImageCount()).arg(status).trimmed();
            record.cubes << cube;
        });
        QObject::connect(&acq, &KcSystemAcq::sigExecFinished, &context, [this](t_ExecState state, QString message) {
            record.events << QString("finished %1 %2").arg(state).arg(message).trimmed();
        });
        if (abortAt > 0.0) {
            QObject::connect(
                &acq, &KcProcessor::sigProgress, &acq,
                [&acq, abortAt](double progress) {
                    if (progress > abortAt)
                        acq.slotAbort();
                },
                Qt::DirectConnection);
        }
        if (abortBeforeStart)
            acq.slotAbort();
        QMetaObject::invokeMethod(&acq, "slotStart", Qt::QueuedConnection);
        ASSERT_TRUE(testsupport::waitUntil([this] { return record.finished(); }, 5000));
    }

    QPointF galvanometerPosition() const
    {
        QPointF position;
        galvanometerProxy->getPosition(position);
        return position;
    }

    // The spectra cube of a 4 x 3 dark frame: plane q is the column mean of
    // 100 + ((q + 3 y) mod 16) over y = 0..2, that is 103 + q, at every grid point.
    void expectSpectra(const KcCubeCPtr& cube, const QSize& grid, const QString& mode)
    {
        ASSERT_TRUE(cube);
        ASSERT_EQ(cube->getImageCount(), 4);
        for (int q = 0; q < 4; ++q) {
            QSize size;
            ASSERT_EQ(cube->getImageSize(q, size), 0);
            EXPECT_EQ(size, grid);
            for (int k = 0; k < grid.width() * grid.height(); ++k) {
                double value = 0.0;
                ASSERT_EQ(cube->getPixel(q, k % grid.width(), k / grid.width(), value), 0);
                EXPECT_EQ(value, 103.0 + q);
            }
            double exposure = 0.0, wavelength = -1.0;
            EXPECT_EQ(cube->getImageInfoDouble(q, "TimeExposure", exposure), 0);
            EXPECT_DOUBLE_EQ(exposure, 0.01);
            EXPECT_EQ(cube->getImageInfoDouble(q, "Wavelength", wavelength), 0);
        }
        QString text;
        EXPECT_EQ(cube->getInfoString("Cube/AcqMode", text), 0);
        EXPECT_EQ(text, mode);
        double step = 0.0;
        EXPECT_EQ(cube->getInfoDouble("Cube/StepSizeXY", step), 0);
        EXPECT_EQ(step, 0.5);
        EXPECT_TRUE(cube->getInfoMap().keys().filter("Camera/XAxis").isEmpty());
    }

    KdVirtualClock clock;
    KdClockScope clockScope{&clock};
    SpectrometerXYRig<XYAcqTestCamera> rig{QSharedPointer<XYAcqTestCamera>(new XYAcqTestCamera)};
    QSharedPointer<XYAcqTestCamera> camera = rig.camera;
    QSharedPointer<KcProxyCamera> cameraProxy = rig.cameraProxy;
    ScanController* driver = rig.driver;
    QSharedPointer<KcProxyGalvanometerXY> galvanometerProxy = rig.galvanometerProxy;
    QObject context;
    XYAcqTestRecord record;
};

TEST_F(SpectrometerXYAcqTest, StepKindMapsEveryGridPointAndReturnsTheGalvanometer)
{
    KcSpectrometerXYAcqStep acq(makeSystem(), "scan", 0.5, QSize(3, 2));
    run(acq);
    EXPECT_EQ(record.events, QStringList({"cube scan 4", "finished 3"}));
    expectSpectra(record.cubes.value(0), QSize(3, 2), "XY Spectrometer Acquisition Step");
    EXPECT_EQ(galvanometerPosition(), QPointF(10.0, 20.0));
    EXPECT_EQ(acq.execState(), KExecState::Done);
}

TEST_F(SpectrometerXYAcqTest, ContinuousKindStreamsTheTrajectoryAndDropsTheFirstFrame)
{
    qApp->setProperty("runlevel", "kyrno"); // the developer run level adds the raw cube
    KcSpectrometerXYAcq acq(makeSystem(), "scan", 0.5, QSize(3, 2));
    run(acq);
    EXPECT_EQ(record.events, QStringList({"cube scan_RAW 6", "cube scan 4", "finished 3"}));
    expectSpectra(record.cubes.value(1), QSize(3, 2), "XY Spectrometer Acquisition");
    // All six points went into the buffer, in trajectory order around (10, 20); the scan was
    // started and stopped, and the galvanometer is back.
    ASSERT_EQ(driver->buffer(0).size(), 6u);
    double first[2], last[2];
    ASSERT_EQ(galvanometerProxy->toRawPosition(9.5, 19.75, first), 0);
    ASSERT_EQ(galvanometerProxy->toRawPosition(10.5, 20.25, last), 0);
    EXPECT_DOUBLE_EQ(driver->buffer(0).front(), first[0]);
    EXPECT_DOUBLE_EQ(driver->buffer(1).back(), last[1]);
    EXPECT_FALSE(driver->running);
    EXPECT_EQ(galvanometerPosition(), QPointF(10.0, 20.0));
    QString text;
    ASSERT_EQ(record.cubes.value(0)->getImageInfoString(0, "Timestamp", text), 0);
    EXPECT_EQ(text.size(), 23);
}

// Runs that do not complete: what the creator gets, and the raw images are never lost.
TEST_F(SpectrometerXYAcqTest, EndsOfARunThatDoesNotComplete)
{
    struct Case
    {
        const char* what;
        bool continuous;
        QSize grid;
        bool withCamera;
        bool abortBeforeStart;
        double abortAt;
        bool refuseStop;
        QStringList events;
    };
    const QList<Case> cases{
        {"step: no camera", false, QSize(3, 2), false, false, -1, false, {"finished 4 System not defined."}},
        {"continuous: no camera", true, QSize(3, 2), false, false, -1, false, {"finished 4 System not defined."}},
        {"step: empty grid", false, QSize(0, 2), true, false, -1, false, {"finished 4 Cannot compute trajectory."}},
        {"continuous: empty grid", true, QSize(3, -1), true, false, -1, false,
         {"finished 4 Cannot compute trajectory."}},
        {"continuous: abort before the start", true, QSize(3, 2), true, true, -1, false,
         {"finished 6 Acquisition aborted by user."}},
        {"step: abort before the third request", false, QSize(3, 2), true, false, 0.3, false,
         {"cube scan_RAW 2 Aborted", "finished 6 Acquisition aborted by user."}},
        {"continuous: abort after two planes", true, QSize(3, 2), true, false, 0.2, false,
         {"cube scan_RAW 2 Aborted", "finished 6 Acquisition aborted by user."}},
        {"continuous: the video does not stop", true, QSize(3, 2), true, false, -1, true,
         {"cube scan_RAW 6 Error", "finished 4 Camera error: cannot stop video mode."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        record = XYAcqTestRecord();
        camera->refuseStop = c.refuseStop;
        std::unique_ptr<KcSpectrometerXYAcqBase> acq;
        if (c.continuous)
            acq.reset(new KcSpectrometerXYAcq(makeSystem(c.withCamera), "scan", 0.5, c.grid));
        else
            acq.reset(new KcSpectrometerXYAcqStep(makeSystem(c.withCamera), "scan", 0.5, c.grid));
        run(*acq, c.abortBeforeStart, c.abortAt);
        EXPECT_EQ(record.events.join(" | ").toStdString(), c.events.join(" | ").toStdString());
        // Back where it was; a run that never read the position leaves it alone.
        EXPECT_EQ(galvanometerPosition(), QPointF(10.0, 20.0));
        EXPECT_FALSE(driver->running);
        camera->abort();
        ASSERT_TRUE(testsupport::waitUntil([this] {
            bool busy = true;
            return cameraProxy->isBusy(busy) == 0 && !busy;
        }));
    }
}

// A camera that never delivers cannot hold the run: the frame watchdog ends it after the
// time-out plus twice the exposure (50 ms + 2 x 10 ms).
TEST_F(SpectrometerXYAcqTest, CameraThatStopsSendingEndsTheRun)
{
    ASSERT_EQ(camera->setTrigger("External"), 0); // snapshots wait for a trigger that never comes
    KcSpectrometerXYAcqStep acq(makeSystem(), "scan", 0.5, QSize(2, 1));
    acq.setFrameTimeoutMs(50);
    run(acq);
    EXPECT_EQ(record.events, QStringList({"finished 4 Camera error: no image received for 0.07 s."}));
    EXPECT_EQ(galvanometerPosition(), QPointF(10.0, 20.0));
}

} // namespace
