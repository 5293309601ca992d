#ifndef IMAGERACQRIG_H
#define IMAGERACQRIG_H

// An imager on the simulated bench for the acquisition tests: the simulated camera (8 x 4
// pixels, four spectral bands across) behind a tunable filter on the Lightbay simulator
// (gratings G400 for 400-500 nm and G500 for 500-600 nm). The filter passes the wavelength it
// moved to to the bench, so each frame shows the scene at that wavelength. Filter moves and
// camera snapshots can be made to fail, or to raise the acquisition's abort flag, at a
// given call.

#include "../CameraProxyFixture.h"
#include "../FilterProxyRig.h"
#include "TestSupport.h"
#include "data/KcCube.h"
#include "SimulatedScenePixel.h"
#include "devices/KcSimulatedBench.h"
#include "drivers/KdClock.h"
#include "system/imager/KcImagerAcq.h"
#include "system/imager/KcProxyImager.h"

#include <gtest/gtest.h>

#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>

namespace imageracqrig {

class Filter : public KcProxyFilter
{
public:
    using KcProxyFilter::KcProxyFilter;

    int moveToWavelength(double wavelength) override
    {
        const int call = ++moves;
        if (onMove)
            onMove(call);
        if (call == failMoveAt)
            return -2;
        const int code = KcProxyFilter::moveToWavelength(wavelength);
        if (code == 0) {
            QMutexLocker lock(&mutex);
            movedTo.append(wavelength);
            KcSimulatedBench::instance().setWavelength(wavelength);
        }
        return code;
    }
    // A gradient of +- gradient nm around every wavelength (none by default).
    int getGradientBounds(QString, double wavelength, int, int, double, double, int, int, int, int, double* lower,
                          double* upper) override
    {
        *lower = wavelength - gradient;
        *upper = wavelength + gradient;
        return 0;
    }
    int addTrajectoryPoint(QString filter, double wavelength, double seconds) override
    {
        {
            QMutexLocker lock(&mutex);
            trajectory.append(wavelength);
        }
        return KcProxyFilter::addTrajectoryPoint(filter, wavelength, seconds);
    }
    void clearMoves()
    {
        QMutexLocker lock(&mutex);
        movedTo.clear();
        moves = 0;
    }
    QList<double> moved()
    {
        QMutexLocker lock(&mutex);
        return movedTo;
    }
    QList<double> trajectoryPoints()
    {
        QMutexLocker lock(&mutex);
        return trajectory;
    }

    std::function<void(int)> onMove;
    std::atomic<int> moves{0};
    int failMoveAt = -1;
    double gradient = 0.0;

private:
    QMutex mutex;
    QList<double> movedTo;
    QList<double> trajectory;
};

class Camera : public KcSimulatedCamera
{
public:
    ~Camera() override { stopThread(); }
    KError snapShot() override
    {
        const int call = ++snaps;
        if (onSnap)
            onSnap(call);
        if (call == failSnapAt)
            return InvalidArgument;
        return KcSimulatedCamera::snapShot();
    }
    KError setExposureTime(double seconds) override
    {
        {
            QMutexLocker lock(&mutex);
            exposures.append(seconds);
        }
        return KcSimulatedCamera::setExposureTime(seconds);
    }
    QList<double> exposuresSet()
    {
        QMutexLocker lock(&mutex);
        return exposures;
    }
    // A frame rate of its own when set (frames longer than the exposure); the video keeps
    // the simulated camera's pace.
    KError getFrameRate(double& fps) override
    {
        if (fixedFrameRate > 0.0) {
            fps = fixedFrameRate;
            return 0;
        }
        return KcSimulatedCamera::getFrameRate(fps);
    }
    std::atomic<double> fixedFrameRate{0.0};
    // Whether the camera cannot tell whether it is busy.
    KError isBusy(bool& busy) override
    {
        if (failBusy)
            return InvalidArgument;
        return KcSimulatedCamera::isBusy(busy);
    }
    std::atomic<bool> failBusy{false};

    std::function<void(int)> onSnap;
    std::atomic<int> snaps{0};
    int failSnapAt = -1;

private:
    QMutex mutex;
    QList<double> exposures;
};

// What the creator receives, in its own thread.
struct Record
{
    QStringList events;
    QList<KcCubeCPtr> cubes;
    int finished = 0;

    void attach(KcSystemAcq* acq, QObject* context)
    {
        QObject::connect(acq, &KcSystemAcq::sigSystemInUse, context, [this](const KcComponentId& id, bool inUse) {
            events << QString("inUse %1 %2").arg(id.componentName()).arg(inUse);
        });
        QObject::connect(acq, &KcSystemAcq::sigNewCube, context, [this](KcCubeCPtr cube) {
            cubes << cube;
            QString status;
            cube->getInfoString("Cube/AcqStatus", status, true);
            events << QString("cube %1 %2").arg(cube->getImageCount()).arg(status).trimmed();
        });
        QObject::connect(acq, &KcSystemAcq::sigExecFinished, context, [this](t_ExecState state, QString message) {
            ++finished;
            events << QString("finished %1 %2").arg(state).arg(message).trimmed();
        });
    }
};

// The simulated camera's value of unbinned pixel (x, y) of the rig's 8 x 4 detector at the
// wavelength, for the exposure (s), in focus, at the bench's default light level.
inline int scenePixel(double wavelength, double exposure, int x, int y)
{
    return testsupport::simulatedScenePixel(x, y, 8, 4, exposure * 1000.0, wavelength);
}

// Virtual time that lets a little real time pass on long sleeps, so the simulated camera's
// video does not run ahead of the acquisition thread.
class PacedClock : public KdVirtualClock
{
public:
    void sleepMs(int ms) override
    {
        KdVirtualClock::sleepMs(ms);
        if (ms >= 10)
            QThread::usleep(300);
    }
};

class Fixture
{
public:
    Fixture() : camera(QSharedPointer<Camera>::create())
    {
        KcSimulatedBench::instance().reset();
        camera->setSensorSize(QSize(8, 4));
        QString serial = "VC-1";
        camera->initialize(serial);
        cameraProxy = QSharedPointer<KcProxyCamera>::create(cameraId("ImagerCam"), camera);
        cameraProxy->init();
        filter = QSharedPointer<Filter>(new Filter(filterrig::filterId(), rig.unit, filterrig::config()));
        filter->init();
        imager = QSharedPointer<KcProxyImager>::create(
            KcComponentId("/tmp/bench.xml", "Bench", "Imager", ComponentImager, ""), filter, cameraProxy);
    }
    ~Fixture() { KcSimulatedBench::instance().reset(); }

    // Starts the acquisition as a creator does and waits (bounded) for its end; the failure
    // says what did not happen.
    ::testing::AssertionResult run(KcImagerAcq& acq)
    {
        record.attach(&acq, &context);
        QMetaObject::invokeMethod(&acq, "slotStart", Qt::QueuedConnection);
        return testsupport::waitForRunEnd(acq, [this] { return record.finished > 0; })
               << " (events: " << record.events.join(" / ").toStdString() << ")";
    }

    // The state a run must give back: the filter filtering in mode at the wavelength, the
    // camera at the exposure (s).
    void setDevices(const QString& mode, double wavelength, double exposure)
    {
        modeBefore = mode;
        exposureBefore = exposure;
        EXPECT_EQ(filter->setFilteringMode(mode), 0);
        EXPECT_EQ(filter->moveToWavelength(wavelength), 0);
        EXPECT_EQ(filter->getAngle(angleBefore), 0);
        EXPECT_EQ(cameraProxy->setExposureTime(exposure), 0);
        filter->clearMoves();
    }
    // The state of setDevices is back, the trajectory trigger is off and no video runs.
    void expectDevicesRestored()
    {
        QString mode;
        EXPECT_EQ(filter->getFilteringMode(mode), 0);
        EXPECT_EQ(mode, modeBefore);
        bool filtering = false;
        EXPECT_EQ(filter->isFiltering(filtering), 0);
        EXPECT_TRUE(filtering);
        double angle = 0.0;
        EXPECT_EQ(filter->getAngle(angle), 0);
        EXPECT_NEAR(angle, angleBefore, 1e-9);
        double exposure = 0.0;
        EXPECT_EQ(cameraProxy->getExposureTime(exposure), 0);
        EXPECT_NEAR(exposure, exposureBefore, 1e-12);
        bool trigger = true;
        EXPECT_EQ(filter->getTrigger(trigger), 0);
        EXPECT_FALSE(trigger);
        EXPECT_TRUE(testsupport::waitUntil([this] {
            bool busy = true;
            return cameraProxy->isBusy(busy) == 0 && !busy;
        })) << "no video left running";
    }

    filterrig::Rig rig;
    QSharedPointer<Camera> camera;
    QSharedPointer<KcProxyCamera> cameraProxy;
    QSharedPointer<Filter> filter;
    QSharedPointer<KcProxyImager> imager;
    QObject context;
    Record record;
    QString modeBefore;
    double angleBefore = 0.0;
    double exposureBefore = 0.0;
};

} // namespace imageracqrig

#endif // IMAGERACQRIG_H
