// The XY-spectrometer acquisitions, step by step and on the fly, against the simulated camera
// and a recording galvanometer controller, in virtual time: the spectra cube, the raw cube
// handed over when a run does not complete, the galvanometer's return and the refusals.
#include "components/system/SpectrometerXYRig.h"
#include "TestSupport.h"

#include "data/KMemoryBudget.h"
#include "data/KPixelBuffer.h"
#include "data/KcCube.h"
#include "data/KcImage.h"
#include "devices/camera/KcFrameBufferPool.h"
#include "devices/KcSimulatedBench.h"
#include "drivers/KdClock.h"
#include "system/acquisition/spectroscopy/KSpectrometerXYCube.h"
#include "system/camera/KcProxyCamera.h"
#include "system/stage/KcProxyGalvanometerXY.h"
#include "system/spectroscopy/KcProxySpectrograph.h"
#include "system/spectroscopy/KcProxySpectrometer.h"
#include "system/spectroscopy/KcProxySpectrometerXY.h"
#include "system/acquisition/spectroscopy/KcSpectrometerXYAcq.h"
#include "system/acquisition/spectroscopy/KcSpectrometerXYAcqMultipoint.h"
#include "system/acquisition/spectroscopy/KcSpectrometerXYAcqMultipointStep.h"
#include "system/acquisition/spectroscopy/KcSpectrometerXYAcqStep.h"
#include "util/KSystemMemory.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMutex>
#include <QTimer>

#include <functional>
#include <memory>

using namespace spectrofixture;

namespace {

// A camera whose video stop can be refused, and which records the triggers asked for; free
// running, it takes them without waiting for trigger pulses (no scan controller sends them).
class XYAcqTestCamera : public PitchCamera
{
public:
    std::atomic<bool> refuseStop{false};
    std::atomic<bool> freeRunning{false};
    std::atomic<int> launches{0};
    std::function<void()> onLaunch;
    KError launchVideo() override
    {
        ++launches;
        if (onLaunch)
            onLaunch();
        return PitchCamera::launchVideo();
    }
    KError abort() override
    {
        const KError stopped = KcSimulatedCamera::abort();
        return refuseStop ? KError(NotSupported) : stopped;
    }
    KError setTrigger(const QString& trigger) override
    {
        {
            QMutexLocker lock(&triggerMutex);
            triggers << trigger;
        }
        return freeRunning ? KError(0) : KcSimulatedCamera::setTrigger(trigger);
    }
    QStringList takeTriggers()
    {
        QMutexLocker lock(&triggerMutex);
        const QStringList taken = triggers;
        triggers.clear();
        return taken;
    }

private:
    QMutex triggerMutex;
    QStringList triggers;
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
    explicit SpectrometerXYAcqTest(const QSize& sensor = QSize(4, 3))
    {
        KcSimulatedBench::instance().setLightLevel(0.0); // frames are dark level + fixed pattern
        camera->setSensorSize(sensor);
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

    // preview: the system's preview camera (the spectrometer's own camera by default).
    QSharedPointer<KcProxySpectrometerXY> makeSystem(bool withCamera = true,
                                                     QSharedPointer<KcProxyCamera> preview = {},
                                                     bool withPreview = true)
    {
        QList<QSharedPointer<KcProxyCamera>> cameras;
        if (withCamera)
            cameras << cameraProxy;
        QSharedPointer<KcProxySpectrometer> spectrometerProxy(new KcProxySpectrometer(
            componentId("Spectrometer", ComponentSpectrometer), rig.spectrometer, rig.spectrographProxy, cameras));
        return QSharedPointer<KcProxySpectrometerXY>(
            new KcProxySpectrometerXY(componentId("XY", ComponentXYSpectrometer), spectrometerProxy,
                                      galvanometerProxy,
                                      withPreview ? (preview ? preview : cameraProxy) : QSharedPointer<KcProxyCamera>()));
    }

    // Starts the acquisition as a creator does; abortAt > 0 aborts at the first progress above it.
    // Waits (bounded) for the run's end; a run that does not tell it fails the caller, which
    // stops there (ASSERT_TRUE(run(...))).
    [[nodiscard]] ::testing::AssertionResult run(KcSpectrometerXYAcqBase& acq, bool abortBeforeStart = false,
                                                 double abortAt = -1.0)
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
        return testsupport::waitForRunEnd(acq, [this] { return record.finished(); })
               << " (events: " << record.events.join(" | ").toStdString() << ")";
    }

    // Stops the camera between cases and waits until it is idle again.
    bool stopCamera()
    {
        camera->abort();
        return testsupport::waitUntil([this] {
            bool busy = true;
            return cameraProxy->isBusy(busy) == 0 && !busy;
        });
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
    ASSERT_TRUE(run(acq));
    EXPECT_EQ(record.events, QStringList({"cube scan 4", "finished 3"}));
    expectSpectra(record.cubes.value(0), QSize(3, 2), "XY Spectrometer Acquisition Step");
    EXPECT_EQ(galvanometerPosition(), QPointF(10.0, 20.0));
    EXPECT_EQ(acq.execState(), KExecState::Done);
}

TEST_F(SpectrometerXYAcqTest, ContinuousKindStreamsTheTrajectoryAndDropsTheFirstFrame)
{
    qApp->setProperty("runlevel", "kyrno"); // the developer run level adds the raw cube
    KcSpectrometerXYAcq acq(makeSystem(), "scan", 0.5, QSize(3, 2));
    ASSERT_TRUE(run(acq));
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
        ASSERT_TRUE(run(*acq, c.abortBeforeStart, c.abortAt));
        EXPECT_EQ(record.events.join(" | ").toStdString(), c.events.join(" | ").toStdString());
        // Back where it was; a run that never read the position leaves it alone.
        EXPECT_EQ(galvanometerPosition(), QPointF(10.0, 20.0));
        EXPECT_FALSE(driver->running);
        ASSERT_TRUE(stopCamera());
    }
}

// A camera that never delivers cannot hold the run: the frame watchdog ends it after the
// time-out plus twice the exposure (50 ms + 2 x 10 ms). The watchdog ticks with its timer's own
// event, which the run's event handling does not see: when the end it makes runs out of memory
// (the first news of it given up), the run still ends once, the same, and says so; an exception
// leaving the timer's event would end the run's thread with the run and its system held (in the
// program, the event lost with them). The next run completes.
TEST_F(SpectrometerXYAcqTest, CameraThatStopsSendingEndsTheRun)
{
    for (bool outOfMemory : {false, true}) {
        SCOPED_TRACE(outOfMemory ? "the end runs out of memory" : "the end finds its memory");
        testsupport::LogCapture log;
        record = XYAcqTestRecord();
        ASSERT_EQ(camera->setTrigger("External"), 0); // snapshots wait for a trigger that never comes
        {
            KcSpectrometerXYAcqStep acq(makeSystem(), "scan", 0.5, QSize(2, 1));
            acq.setFrameTimeoutMs(50);
            KcSystemAcq::RefusedEndNews noNews(0, outOfMemory ? 1 : 0);
            ASSERT_TRUE(run(acq));
            EXPECT_EQ(noNews.refused(), outOfMemory ? 1 : 0);
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(record.events, QStringList({"finished 4 Camera error: no image received for 0.07 s."}));
        EXPECT_EQ(log.takeFailures().filter("Not enough memory for the acquisition").size(), outOfMemory ? 1 : 0);
        EXPECT_EQ(galvanometerPosition(), QPointF(10.0, 20.0));
        ASSERT_TRUE(stopCamera());
        ASSERT_EQ(camera->setTrigger("Internal"), 0);

        record = XYAcqTestRecord();
        KcSpectrometerXYAcqStep next(makeSystem(), "scan", 0.5, QSize(3, 2));
        ASSERT_TRUE(run(next));
        EXPECT_EQ(record.events, QStringList({"cube scan 4", "finished 3"}));
    }
}

// Multipoint runs: four scan points A, B, C, D, point n seeing camera column n alone (its
// spectrum is the one sample 103 + n of the 4 x 3 dark frame), at galvanometer offsets
// (-1, -1), (-1, 1), (1, -1), (1, 1), over a 2 x 2 grid sweeping the area (0, 0, 10, 6): grid
// centre (5, 3), steps (8, 4).
class SpectrometerXYMultipointAcqTest : public SpectrometerXYAcqTest
{
protected:
    explicit SpectrometerXYMultipointAcqTest(const QSize& sensor = QSize(4, 3)) : SpectrometerXYAcqTest(sensor)
    {
        QString serial = QStringLiteral("VC-Preview");
        previewCamera->setSensorSize(QSize(2, 2));
        previewCamera->initialize(serial);
        previewCamera->setConfigName("Preview");
        EXPECT_EQ(previewProxy->init(), 0);
        camera->freeRunning = true;
    }
    ~SpectrometerXYMultipointAcqTest() override { previewCamera->abort(); }

    static QString squarePoints()
    {
        return multipointPointXml("A", "Scan", 0, -1, -1, 0, 1, 3) + multipointPointXml("B", "Scan", 1, -1, 1, 0, 1, 3)
               + multipointPointXml("C", "Scan", 2, 1, -1, 0, 1, 3) + multipointPointXml("D", "Scan", 3, 1, 1, 0, 1, 3);
    }
    QSharedPointer<KcProxySpectrometerXY> makeMultipointSystem(const QString& points, bool withPreview)
    {
        QSharedPointer<KcProxySpectrometerXY> system = makeSystem(true, previewProxy, withPreview);
        QDomDocument document;
        EXPECT_EQ(KcProxySpectrometerXY::loadConfiguration(parseElement(multipointSystemXml(points), document),
                                                           system.data()),
                  0);
        EXPECT_EQ(system->init(), 0);
        EXPECT_EQ(system->spectrometer()->init(), 0);
        return system;
    }
    static std::unique_ptr<KcSpectrometerXYAcqMultipointBase> makeAcq(bool continuous,
                                                                      QSharedPointer<KcProxySpectrometerXY> system,
                                                                      QSharedPointer<const KcCube> dark = {})
    {
        const QRectF area(0.0, 0.0, 10.0, 6.0);
        if (continuous)
            return std::make_unique<KcSpectrometerXYAcqMultipoint>(system, "scan", area, QSize(2, 2), dark);
        return std::make_unique<KcSpectrometerXYAcqMultipointStep>(system, "scan", area, QSize(2, 2), dark);
    }

    QSharedPointer<PitchCamera> previewCamera{new PitchCamera};
    QSharedPointer<KcProxyCamera> previewProxy{new KcProxyCamera(componentId("Preview", ComponentCamera), previewCamera)};
};

// The spectra cube of both kinds: every point's value in its block, the dark taken off, and
// the axes giving, at each pixel, the physical position of the point whose data it holds.
TEST_F(SpectrometerXYMultipointAcqTest, SpectraCubeBlocksAndAxesAgree)
{
    for (const bool continuous : {false, true}) {
        SCOPED_TRACE(continuous ? "continuous" : "step");
        record = XYAcqTestRecord();
        QSharedPointer<KcProxySpectrometerXY> system = makeMultipointSystem(squarePoints(), !continuous);
        // A dark image of ones with the camera's axes, as a dark taken with it carries them.
        QSharedPointer<KcCubeT<quint16>> dark(new KcCubeT<quint16>());
        dark->appendImage(KcImageT<quint16>(QVector<quint16>(12, 1), KcImageInfo(QSize(4, 3), {})));
        fillXYCubeInfo("Dark", "dark", 0.01, cameraProxy, dark.data());
        auto acq = makeAcq(continuous, system, dark);
        ASSERT_TRUE(run(*acq));
        const QStringList expected = continuous ? QStringList{"cube scan 4", "finished 3"}
                                                : QStringList{"cube scan_Preview 1", "cube scan 4", "finished 3"};
        ASSERT_EQ(record.events.join(" | ").toStdString(), expected.join(" | ").toStdString());
        const KcCubeCPtr spectra = record.cubes.last();
        QSize size;
        ASSERT_EQ(spectra->getImageSize(0, size), 0);
        ASSERT_EQ(size, QSize(4, 4));
        QVector<QVector<double>> xs, ys;
        ASSERT_EQ(spectra->getInfoDoubleMatrix("Camera/XAxis/Values", xs), 0);
        ASSERT_EQ(spectra->getInfoDoubleMatrix("Camera/YAxis/Values", ys), 0);
        const QPointF offsets[4] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
        int seen = 0;
        for (int i = 0; i < 2; ++i) {
            for (int j = 0; j < 2; ++j) {
                const QPointF grid(5.0 + (i - 0.5) * 8.0, 3.0 + (j - 0.5) * 4.0);
                for (int column = 2 * i; column < 2 * i + 2; ++column) {
                    for (int row = 2 * j; row < 2 * j + 2; ++row) {
                        double value = 0.0;
                        ASSERT_EQ(spectra->getPixel(0, column, row, value), 0);
                        const int n = int(value) - 102; // 103 + n less the dark's 1
                        ASSERT_TRUE(n >= 0 && n < 4) << value;
                        EXPECT_EQ(QPointF(xs[column][row], ys[column][row]), grid + offsets[n])
                            << "pixel " << column << "," << row;
                        seen |= 1 << n;
                    }
                }
            }
        }
        EXPECT_EQ(seen, 15);
        const QMap<QString, QVariant> info = spectra->getInfoMap();
        EXPECT_EQ(info.value("Cube/AcqMode").toString(), "XY Multipoint Acquisition");
        EXPECT_EQ(info.value("Cube/StepSizeX").toDouble(), 8.0);
        EXPECT_EQ(info.value("Cube/StepSizeY").toDouble(), 4.0);
        double exposure = 0.0;
        EXPECT_EQ(spectra->getImageInfoDouble(0, "TimeExposure", exposure), 0);
        EXPECT_DOUBLE_EQ(exposure, 0.01);
        EXPECT_EQ(spectra->getName(), "scan");
        if (!continuous) {
            const KcCubeCPtr preview = record.cubes.first();
            QString mode;
            ASSERT_EQ(preview->getInfoString("Cube/AcqMode", mode), 0);
            EXPECT_EQ(mode, "XY Multipoint Preview");
            ASSERT_EQ(preview->getImageSize(0, size), 0);
            EXPECT_EQ(size, QSize(2, 2));
            EXPECT_EQ(camera->takeTriggers(), QStringList{"Internal"});
        } else {
            // Streamed: the four positions in the buffer, the scan stopped, the trigger back.
            EXPECT_EQ(driver->buffer(0).size(), 4u);
            EXPECT_FALSE(driver->running);
            EXPECT_EQ(camera->takeTriggers(), QStringList({"External", "Internal"}));
        }
        EXPECT_EQ(galvanometerPosition(), QPointF(10.0, 20.0));
        ASSERT_TRUE(stopCamera());
    }
}

// One camera serving as both the spectrometer's and the preview camera: the preview's frame
// is the preview, not the first raw plane.
TEST_F(SpectrometerXYMultipointAcqTest, PreviewFromTheSpectrometerCameraIsNoRawPlane)
{
    camera->freeRunning = false;
    QSharedPointer<KcProxySpectrometerXY> system = makeSystem();
    QDomDocument document;
    ASSERT_EQ(KcProxySpectrometerXY::loadConfiguration(parseElement(multipointSystemXml(squarePoints()), document),
                                                       system.data()),
              0);
    ASSERT_EQ(system->init(), 0);
    qApp->setProperty("runlevel", "kyrno");
    KcSpectrometerXYAcqMultipointStep acq(system, "scan", QRectF(0.0, 0.0, 10.0, 6.0), QSize(2, 2), {});
    ASSERT_TRUE(run(acq));
    EXPECT_EQ(record.events, QStringList({"cube scan_Preview 1", "cube scan_RAW 4", "cube scan 4", "finished 3"}));
}

// Runs that do not complete, and a conversion that fails: the raw images are handed over.
TEST_F(SpectrometerXYMultipointAcqTest, EndsOfARunThatDoesNotComplete)
{
    struct Case
    {
        const char* what;
        bool continuous;
        QString points;
        bool abortBeforeStart;
        double abortAt;
        bool refuseStop;
        QStringList events;
    };
    const QString three = multipointPointXml("A", "Scan", 0, -1, -1, 0, 1, 3)
                          + multipointPointXml("B", "Scan", 1, -1, 1, 0, 1, 3)
                          + multipointPointXml("C", "Scan", 2, 1, -1, 0, 1, 3);
    const QList<Case> cases{
        {"step: no scan point", false, multipointPointXml("E", "Probe", 0, 0, 0), false, -1, false,
         {"finished 4 Cannot compute galvanometer trajectory parameters."}},
        {"continuous: a pattern of three points", true, three, false, -1, false,
         {"cube scan_RAW 4 Error",
          "finished 4 Acquisition error: cannot build the final cube.\n\nMultipoint scan pattern is not a square."}},
        {"continuous: abort before the start", true, squarePoints(), true, -1, false,
         {"finished 6 Acquisition aborted by user."}},
        {"step: abort after the first image", false, squarePoints(), false, 0.1, false,
         {"cube scan_RAW 1 Aborted", "finished 6 Acquisition aborted by user."}},
        {"continuous: the video does not stop", true, squarePoints(), false, -1, true,
         {"cube scan_RAW 4 Error", "finished 4 Camera error: cannot stop video mode."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        record = XYAcqTestRecord();
        camera->refuseStop = c.refuseStop;
        auto acq = makeAcq(c.continuous, makeMultipointSystem(c.points, false));
        ASSERT_TRUE(run(*acq, c.abortBeforeStart, c.abortAt));
        EXPECT_EQ(record.events.join(" | ").toStdString(), c.events.join(" | ").toStdString());
        EXPECT_EQ(galvanometerPosition(), QPointF(10.0, 20.0));
        EXPECT_FALSE(driver->running);
        ASSERT_TRUE(stopCamera());
    }
}

// A preview camera that never delivers cannot hold the run: the frame watchdog ends it, the
// galvanometer goes back, and an abort while the preview is pending ends it as aborted.
TEST_F(SpectrometerXYMultipointAcqTest, PreviewThatNeverComesEndsTheRun)
{
    ASSERT_EQ(previewCamera->setTrigger("External"), 0); // the snapshot waits for a trigger that never comes
    {
        KcSpectrometerXYAcqMultipointStep acq(makeMultipointSystem(squarePoints(), true), "scan",
                                              QRectF(0.0, 0.0, 10.0, 6.0), QSize(2, 2), {});
        acq.setFrameTimeoutMs(50);
        ASSERT_TRUE(run(acq));
        EXPECT_EQ(record.events, QStringList({"finished 4 Camera error: no image received for 0.07 s."}));
        EXPECT_EQ(galvanometerPosition(), QPointF(10.0, 20.0));
    }
    record = XYAcqTestRecord();
    previewCamera->abort();
    ASSERT_TRUE(testsupport::waitUntil([this] {
        bool busy = true;
        return previewProxy->isBusy(busy) == 0 && !busy;
    }));
    KcSpectrometerXYAcqMultipointStep acq(makeMultipointSystem(squarePoints(), true), "scan",
                                          QRectF(0.0, 0.0, 10.0, 6.0), QSize(2, 2), {});
    // Aborted while the run waits for the preview.
    QTimer::singleShot(30, &context, [&acq] { acq.slotAbort(); });
    ASSERT_TRUE(run(acq));
    EXPECT_EQ(record.events, QStringList({"finished 6 Acquisition aborted by user."}));
    EXPECT_EQ(galvanometerPosition(), QPointF(10.0, 20.0));
}

// The streamed scans' planes' memory. A camera of 1024 x 1024 pixels gives frames of 2 MiB,
// the smallest size kept blocks serve; the kept blocks' limit holds one, so that a raw cube of
// a few planes (and the camera's frame path) is beyond it while the test takes a few MiB.
constexpr int kXYMemorySide = 1024;
constexpr int kXYMemoryPixels = kXYMemorySide * kXYMemorySide;
constexpr qint64 kXYMemoryFrameBytes = qint64(kXYMemoryPixels) * qint64(sizeof(KCamData));
constexpr size_t kXYMemoryBlock =
    KPixelBuffer::pixelOffset<KCamData>() + size_t(kXYMemoryFrameBytes) + KPixelBuffer::kHugePage + 4096;

class SpectrometerXYMemoryTest : public SpectrometerXYMultipointAcqTest
{
protected:
    SpectrometerXYMemoryTest()
        : SpectrometerXYMultipointAcqTest(QSize(kXYMemorySide, kXYMemorySide))
        , limitBefore(KPixelBuffer::setKeptBlockLimit(0))
    {
        KPixelBuffer::setKeptBlockLimit(kXYMemoryBlock);
        QObject::connect(camera.data(), &KcCamera::sigInternalImg, &context,
                         [this](KError, QVector<KCamData>, QSize) { ++frames; }, Qt::DirectConnection);
    }
    ~SpectrometerXYMemoryTest() override
    {
        camera->onLaunch = nullptr;
        KPixelBuffer::setKeptBlockLimit(0);
        KPixelBuffer::setKeptBlockLimit(limitBefore);
    }

    // Both streamed kinds, each with the planes of its raw cube: the scan of a 3 x 1 grid, the
    // multipoint scan of its 2 x 2 grid; and what each holds beside them, the spectra cube it
    // makes at its end from the raw cube (one plane per camera column, each with its record:
    // a 16-bit pixel per grid point, or a float block of the four scan points per grid point).
    struct Kind
    {
        const char* name;
        int planes;
        std::function<std::unique_ptr<KcSpectrometerXYAcqBase>(SpectrometerXYMemoryTest&)> make;
        qint64 spectra;
    };
    static QList<Kind> kinds()
    {
        return {
            {"continuous", 3,
             [](SpectrometerXYMemoryTest& t) -> std::unique_ptr<KcSpectrometerXYAcqBase> {
                 return std::make_unique<KcSpectrometerXYAcq>(t.makeSystem(), "scan", 0.5, QSize(3, 1));
             },
             kXYMemorySide * (3 * qint64(sizeof(quint16)) + KcProcessor::kPlaneRecordBytes)},
            {"multipoint", 4,
             [](SpectrometerXYMemoryTest& t) -> std::unique_ptr<KcSpectrometerXYAcqBase> {
                 return makeAcq(true, t.makeMultipointSystem(squarePoints(), false));
             },
             kXYMemorySide * (2 * 2 * 4 * qint64(sizeof(float)) + KcProcessor::kPlaneRecordBytes)},
        };
    }
    // The raw cube with its planes' records, the camera's frames in flight and the spectra cube.
    static qint64 held(const Kind& kind)
    {
        return (kind.planes + KcFrameBufferPool::kSlots + KcFrameBufferPool::kSpares) * kXYMemoryFrameBytes
               + kind.planes * KcProcessor::kPlaneRecordBytes + kind.spectra;
    }

    size_t limitBefore;
    std::atomic<int> frames{0};
};

// Every plane of the raw cube and the frame path's buffers made, every page in memory, when the
// video is launched: before any frame. Once the run has ended what it left beyond the limit has
// gone back.
TEST_F(SpectrometerXYMemoryTest, EveryPlaneIsInMemoryBeforeTheVideoStarts)
{
    qApp->setProperty("runlevel", "kyrno"); // the raw cube is handed over: its planes are seen
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        // Just holds what the run holds and the margin left free beside it.
        KSystemMemory::AvailableOverride memory(held(kind) + KMemoryBudget::kLeastMargin);
        record = XYAcqTestRecord();
        frames = 0;
        std::atomic<int> ready{-1};
        std::atomic<int> resident{-1};
        std::atomic<int> framesBefore{-1};
        camera->onLaunch = [&] {
            int inMemory = 0;
            ready = KPixelBuffer::keptPlanes<KCamData>(kXYMemoryPixels, &inMemory);
            resident = inMemory;
            framesBefore = frames.load();
        };
        {
            std::unique_ptr<KcSpectrometerXYAcqBase> acq = kind.make(*this);
            ASSERT_TRUE(run(*acq));
            camera->onLaunch = nullptr;
            EXPECT_EQ(acq->execState(), KExecState::Done) << acq->message().toStdString();
        }
        EXPECT_EQ(framesBefore, 0);
        EXPECT_GE(ready, kind.planes + KcFrameBufferPool::kSlots + KcFrameBufferPool::kSpares);
        EXPECT_EQ(resident, ready.load());
        ASSERT_FALSE(record.cubes.isEmpty());
        EXPECT_EQ(record.cubes.first()->getImageCount(), kind.planes);
        EXPECT_LE(KPixelBuffer::keptBytes(), kXYMemoryBlock);
        ASSERT_TRUE(stopCamera());
    }
}

// A raw cube beyond the memory available (the system's and the kept blocks') is refused before
// the galvanometer or the camera is driven, naming both sizes; one within it is taken.
TEST_F(SpectrometerXYMemoryTest, ARawCubeBeyondTheAvailableMemoryIsRefusedBeforeTheScan)
{
    const qint64 mib = qint64(1) << 20;
    // Short of what the run holds (the raw cube, the camera's frames in flight, the spectra cube)
    // and the margin by 1.5 MiB: a kept plane of 2 MiB makes up for it.
    const struct {
        const char* what;
        qint64 short_;
        bool keptPlane; // a freed plane's block kept beforehand
        bool refused;
    } cases[] = {
        {"beyond", 3 * mib / 2, false, true},
        {"within with the kept block", 3 * mib / 2, true, false},
        {"not told", -1, false, false},
    };
    for (const Kind& kind : kinds()) {
        for (const auto& c : cases) {
            const qint64 available = c.short_ < 0 ? -1 : held(kind) + KMemoryBudget::kLeastMargin - c.short_;
            SCOPED_TRACE(std::string(kind.name) + ", " + c.what);
            record = XYAcqTestRecord();
            frames = 0;
            KPixelBuffer::setKeptBlockLimit(0);
            KPixelBuffer::setKeptBlockLimit(kXYMemoryBlock);
            if (c.keptPlane) {
                KcImageT<quint16> plane(uninitialisedPixels<quint16>(kXYMemoryPixels),
                                        KcImageInfo(QSize(kXYMemorySide, kXYMemorySide), {}));
            }
            const int launches = camera->launches.load();
            driver->clear();
            KSystemMemory::AvailableOverride memory(available);
            std::unique_ptr<KcSpectrometerXYAcqBase> acq = kind.make(*this);
            ASSERT_TRUE(run(*acq));
            if (c.refused) {
                EXPECT_EQ(record.events.join(" | ").toStdString(),
                          QString("finished 4 Not enough memory for the acquisition: the cube and the camera's "
                                  "frames in flight need %1 and 64.0 MiB kept free beside it, %2 are "
                                  "available. Close other programs to free memory, then try again.")
                              .arg(KSystemMemory::sizeText(held(kind)), KSystemMemory::sizeText(available))
                              .toStdString());
                EXPECT_EQ(camera->launches.load(), launches);
                EXPECT_TRUE(driver->buffer(0).empty()) << "no point sent to the galvanometer";
                EXPECT_FALSE(driver->running);
                EXPECT_EQ(frames.load(), 0);
                EXPECT_EQ(KPixelBuffer::keptPlanes<KCamData>(kXYMemoryPixels), 0) << "nothing made";
            } else {
                EXPECT_EQ(acq->execState(), KExecState::Done) << acq->message().toStdString();
                EXPECT_EQ(record.events.filter("finished").join("").toStdString(), "finished 3");
            }
            EXPECT_EQ(galvanometerPosition(), QPointF(10.0, 20.0));
            ASSERT_TRUE(stopCamera());
        }
    }
}

} // namespace
