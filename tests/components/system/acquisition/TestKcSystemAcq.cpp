#include "components/system/CameraProxyFixture.h"
#include "TestSupport.h"
#include "data/KcCube.h"
#include "drivers/KdClock.h"
#include "system/proxy/IKcSystemRegistry.h"
#include "system/proxy/KcProxyRelay.h"
#include "system/acquisition/KcSystemAcq.h"
#include "system/proxy/KcSystemClaim.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMutex>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// A registry that knows one context key of every system.
class ContextRegistry : public IKcSystemRegistry
{
public:
    int saveComponentConfiguration(const KcComponentId&) override { return 0; }
    QMap<QString, QVariant> contextInfo(const KcComponentId& id) const override
    {
        return {{"System/Name", id.systemName()}, {"Cube/Name", "from the system"}};
    }
};

// The smallest acquisition kind: planes of 2 x 2 pixels, one per queued step, optionally a
// camera to wait for first. At pauseAt it waits (bounded) for an abort; at failAt it fails
// twice, so that the first message must survive.
class StepAcq : public KcSystemAcq
{
public:
    using KcSystemAcq::KcSystemAcq;

    int planes = 3;
    int pauseAt = -1;
    int failAt = -1;
    KcProxyCamera* camera = nullptr;
    std::atomic<int> restored{0};
    std::atomic<bool> paused{false};
    std::atomic<bool> waitingForCamera{false};
    std::atomic<int> deviceCalls{0};

    void slotStart() override
    {
        if (!beginRun(systemProxy() ? systemProxy()->componentId() : KcComponentId()))
            return;
        if (!systemProxy()) {
            fail("System not defined.");
            finish();
            return;
        }
        ++deviceCalls;
        if (camera) {
            waitingForCamera = true;
            if (waitCameraIdle(*camera, 50) != 0) {
                finish();
                return;
            }
        }
        prepareCube();
        QMetaObject::invokeMethod(this, [this] { step(); }, Qt::QueuedConnection);
    }

protected:
    void restoreSettings() override { ++restored; }

private:
    void step()
    {
        if (checkAbort()) {
            finish();
            return;
        }
        if (planeIndex == pauseAt) {
            paused = true;
            for (int i = 0; i < testsupport::kGenerousWaitMs && !isAbortRequested(); ++i)
                QThread::msleep(1);
            if (checkAbort()) {
                finish();
                return;
            }
        }
        if (planeIndex == failAt) {
            fail("first failure");
            fail("second failure");
            finish();
            return;
        }
        auto cube = data().dynamicCast<KcCubeT<quint16>>();
        cube->appendImage(KcImageT<quint16>(QVector<quint16>(4, quint16(planeIndex)), KcImageInfo(QSize(2, 2), {})));
        ++planeIndex;
        emit sigProgress(double(planeIndex) / planes);
        if (planeIndex == planes)
            finish();
        else
            QMetaObject::invokeMethod(this, [this] { step(); }, Qt::QueuedConnection);
    }
};

// What reaches the creator, in the creator's thread and in order.
struct Record
{
    QStringList events;
    KcCubeCPtr cube;

    void attach(KcSystemAcq* acq, QObject* context)
    {
        QObject::connect(acq, &KcSystemAcq::sigSystemInUse, context,
                         [this](const KcComponentId& id, bool inUse) {
                             events << QString("inUse %1 %2").arg(id.componentName()).arg(inUse);
                         });
        QObject::connect(acq, &KcSystemAcq::sigNewCube, context, [this](KcCubeCPtr made) {
            cube = made;
            QString status;
            made->getInfoString("Cube/AcqStatus", status, true);
            events << QString("cube %1 %2").arg(made->getImageCount()).arg(status).trimmed();
        });
        QObject::connect(acq, &KcSystemAcq::sigExecFinished, context, [this](t_ExecState state, QString message) {
            events << QString("finished %1 %2").arg(state).arg(message).trimmed();
        });
    }
};

class SystemAcqTest : public ::testing::Test
{
protected:
    SystemAcqTest()
    {
        KcProxyRelay::instance()->setRegistry(&registry);
        systemCamera = QSharedPointer<KcSimulatedCamera>::create();
        system = QSharedPointer<KcProxyCamera>::create(cameraId("System"), systemCamera);
    }
    ~SystemAcqTest() override { KcProxyRelay::instance()->setRegistry(nullptr); }

    // Starts the acquisition as a creator does and waits for its end.
    void run(StepAcq& acq, bool abortBeforeStart = false)
    {
        record.attach(&acq, &context);
        if (abortBeforeStart)
            acq.slotAbort();
        QMetaObject::invokeMethod(&acq, "slotStart", Qt::QueuedConnection);
        ASSERT_TRUE(testsupport::waitUntil([this] { return record.events.join(",").contains("finished"); }, testsupport::kGenerousWaitMs));
    }

    ContextRegistry registry;
    QObject context;
    QSharedPointer<KcSimulatedCamera> systemCamera;
    QSharedPointer<KcProxyCamera> system;
    Record record;
};

TEST_F(SystemAcqTest, CompletedRunEmitsItsCubeBeforeItEndsAndReleasesTheSystem)
{
    StepAcq acq(system);
    ASSERT_NE(acq.thread(), QThread::currentThread());
    acq.setName("run");
    acq.setInfo("Cube/Name", "mine");
    EXPECT_EQ(acq.execState(), KExecState::Invalid);
    run(acq);
    EXPECT_EQ(record.events, QStringList({"inUse System 1", "cube 3", "inUse System 0", "finished 3"}));
    ASSERT_TRUE(record.cube);
    EXPECT_EQ(record.cube->getName(), "run");
    QString text;
    EXPECT_EQ(record.cube->getInfoString("Cube/Name", text), 0);
    EXPECT_EQ(text, "mine") << "the creator's keys win over the system's and the kind's";
    EXPECT_EQ(record.cube->getInfoString("System/Name", text), 0);
    EXPECT_EQ(text, "Bench");
    EXPECT_EQ(record.cube->getInfoString("Cube/Type", text), 0);
    EXPECT_EQ(text, "INT-16");
    EXPECT_EQ(acq.execState(), KExecState::Done);
}

// Every way a run can end, each with what the creator sees.
TEST_F(SystemAcqTest, EndsOfARunAsTheCreatorSeesThem)
{
    struct Case
    {
        const char* what;
        bool withSystem;
        bool abortBeforeStart;
        int pauseAt; // aborted while it waits there
        int failAt;
        QStringList events;
        t_ExecState state;
        int deviceCalls;
    };
    const QList<Case> cases {
        {"abort before the start is kept", true, true, -1, -1,
         {"inUse System 1", "inUse System 0", "finished 6 Acquisition aborted by user."}, KExecState::Aborted, 0},
        {"abort before the first plane", true, false, 0, -1,
         {"inUse System 1", "inUse System 0", "finished 6 Acquisition aborted by user."}, KExecState::Aborted, 1},
        {"abort during the run", true, false, 2, -1,
         {"inUse System 1", "cube 2 Aborted", "inUse System 0", "finished 6 Acquisition aborted by user."},
         KExecState::Aborted, 1},
        {"device error after some planes", true, false, -1, 1,
         {"inUse System 1", "cube 1 Error", "inUse System 0", "finished 4 first failure"}, KExecState::Error, 1},
        {"no system", false, false, -1, -1, {"inUse  1", "inUse  0", "finished 4 System not defined."},
         KExecState::Error, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        record = Record();
        StepAcq acq(c.withSystem ? system.staticCast<KcProxy>() : QSharedPointer<KcProxy>());
        acq.pauseAt = c.pauseAt;
        acq.failAt = c.failAt;
        if (c.pauseAt >= 0) {
            record.attach(&acq, &context);
            QMetaObject::invokeMethod(&acq, "slotStart", Qt::QueuedConnection);
            ASSERT_TRUE(testsupport::waitUntil([&] { return acq.paused.load(); }, testsupport::kGenerousWaitMs));
            acq.slotAbort(); // from the creator's thread while the acquisition is busy
            ASSERT_TRUE(testsupport::waitUntil([this] { return record.events.join(",").contains("finished"); }, testsupport::kGenerousWaitMs));
        } else {
            run(acq, c.abortBeforeStart);
        }
        EXPECT_EQ(record.events, c.events);
        EXPECT_EQ(acq.execState(), c.state);
        EXPECT_EQ(acq.deviceCalls.load(), c.deviceCalls);
    }
}

// A camera that stays busy: its snapshot waits for an external trigger that never comes.
class BusyCameraTest : public SystemAcqTest
{
protected:
    void makeBusy()
    {
        QString serial;
        ASSERT_EQ(busyCamera->initialize(serial), 0);
        ASSERT_EQ(busyCamera->setTrigger("External"), 0);
        ASSERT_EQ(busyCamera->snapShot(), 0);
        ASSERT_TRUE(testsupport::waitUntil([this] {
            bool busy = false;
            return busyProxy->isBusy(busy) == 0 && busy;
        }));
    }

    QSharedPointer<KcSimulatedCamera> busyCamera = QSharedPointer<KcSimulatedCamera>::create();
    QSharedPointer<KcProxyCamera> busyProxy = QSharedPointer<KcProxyCamera>::create(cameraId("Busy"), busyCamera);
};

TEST_F(BusyCameraTest, CameraThatStaysBusyEndsTheRunAfterTheBoundedWait)
{
    KdVirtualClock clock;
    KdClockScope scope(&clock);
    makeBusy();
    StepAcq acq(system);
    acq.camera = busyProxy.data();
    run(acq);
    EXPECT_EQ(record.events,
              QStringList({"inUse System 1", "inUse System 0", "finished 4 Camera still busy after 30 s"}));
    EXPECT_GE(clock.elapsed(), KcSystemAcq::kCameraIdleTimeoutMs);
    busyCamera->abort();
}

// On a virtual clock the pauses between the queries take no time: a camera that ends its shot
// a moment later in real time is waited for, not given up once the instrument clock has run
// through its 30 s in a few hundred queries.
TEST_F(BusyCameraTest, CameraBusyForAMomentOfRealTimeIsWaitedForOnAVirtualClock)
{
    KdVirtualClock clock;
    KdClockScope scope(&clock);
    makeBusy();
    StepAcq acq(system);
    acq.camera = busyProxy.data();
    std::thread release([this] {
        QThread::msleep(500);
        busyProxy->abort();
    });
    run(acq);
    release.join();
    EXPECT_EQ(record.events, QStringList({"inUse System 1", "cube 3", "inUse System 0", "finished 3"}));
}

// Deleting an acquisition that waits on a device stops its thread cooperatively: the wait sees
// the abort flag at its next query and the thread ends by itself, never killed.
TEST_F(BusyCameraTest, DeletingAnAcquisitionWaitingOnTheCameraReturnsPromptly)
{
    makeBusy();
    auto acq = std::make_unique<StepAcq>(system);
    acq->camera = busyProxy.data();
    record.attach(acq.get(), &context);
    QMetaObject::invokeMethod(acq.get(), "slotStart", Qt::QueuedConnection);
    ASSERT_TRUE(testsupport::waitUntil([&] { return acq->waitingForCamera.load(); }, testsupport::kGenerousWaitMs));
    QThread::msleep(60); // inside its wait, between two queries
    QPointer<QThread> thread(acq.get());
    acq.reset();
    // Ended by the abort (6), not by the camera's bounded wait running out.
    EXPECT_TRUE(testsupport::waitUntil([this] { return record.events.join(",").contains("finished 6"); },
                                       testsupport::kGenerousWaitMs));
    busyCamera->abort();
}

// The registry of one connection: the system proxy's claim (any other proxy has none).
class ClaimRegistry : public ContextRegistry
{
public:
    QSharedPointer<KcSystemClaim> systemClaim(const KcProxy* proxy) const override
    {
        return proxy == system ? claim : nullptr;
    }
    const KcProxy* system = nullptr;
    QSharedPointer<KcSystemClaim> claim = QSharedPointer<KcSystemClaim>::create();
};

class ClaimedSystemAcqTest : public SystemAcqTest
{
protected:
    ClaimedSystemAcqTest()
    {
        claims.system = system.data();
        KcProxyRelay::instance()->setRegistry(&claims);
    }
    ClaimRegistry claims;
};

// A run takes the system before its first device call and gives it back before its end is
// reported (the next run of a sequence starts from that report); while another holds it, a
// run ends at once in error and touches nothing, not even the settings it would put back.
TEST_F(ClaimedSystemAcqTest, RunsTakeTheSystemAloneAndGiveItBackBeforeTheirEnd)
{
    struct Case
    {
        const char* what;
        QString otherHolder; // empty: the system is free at the start
        bool underOthersLease; // the creator hands its own lease to the run
        QStringList events;
        int deviceCalls;
        int restored;
        bool inUseAfter;
    };
    const QList<Case> cases {
        {"free system", "", false, {"inUse System 1", "cube 3", "inUse System 0", "finished 3"}, 1, 1, false},
        {"held by another run", "Acquisition 'first'", false,
         {"finished 4 System in use: Acquisition 'first' is using the system Bench."}, 0, 0, true},
        {"run under its creator's lease", "Calibration", true,
         {"inUse System 1", "cube 3", "inUse System 0", "finished 3"}, 1, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        record = Record();
        QSharedPointer<KcSystemLease> other;
        if (!c.otherHolder.isEmpty())
            other = claims.claim->tryClaim(c.otherHolder);
        auto made = std::make_unique<StepAcq>(system);
        StepAcq& acq = *made;
        acq.setName("run");
        if (c.underOthersLease)
            acq.setLease(other);
        // Written in the acquisition's thread.
        std::atomic<bool> heldWhileRunning{false};
        std::atomic<bool> freeAtTheEnd{false};
        const QString holder = other ? c.otherHolder : QStringLiteral("Acquisition 'run'");
        QObject::connect(&acq, &KcProcessor::sigProgress, &acq,
                         [&] { heldWhileRunning = claims.claim->holder() == holder; }, Qt::DirectConnection);
        QObject::connect(&acq, &KcSystemAcq::sigExecFinished, &acq, [&] { freeAtTheEnd = !claims.claim->isInUse(); },
                         Qt::DirectConnection);
        run(acq);
        EXPECT_EQ(record.events, c.events);
        EXPECT_EQ(acq.deviceCalls.load(), c.deviceCalls);
        EXPECT_EQ(acq.restored.load(), c.restored);
        EXPECT_EQ(claims.claim->isInUse(), c.inUseAfter);
        if (c.deviceCalls > 0) {
            EXPECT_TRUE(heldWhileRunning);
        }
        EXPECT_EQ(freeAtTheEnd.load(), !c.inUseAfter);
        // The creator's lease is given back by the creator (and by the run's own copy going).
        made.reset();
        EXPECT_EQ(claims.claim->isInUse(), !c.otherHolder.isEmpty());
        other.reset();
        EXPECT_FALSE(claims.claim->isInUse());
    }
}

// Disconnect and quitting stop a run through its system's claim: the run ends as an abort
// does, its planes handed over marked, and the system comes back.
TEST_F(ClaimedSystemAcqTest, AbortingTheHolderEndsTheRunAsAnAbort)
{
    StepAcq acq(system);
    acq.pauseAt = 2;
    record.attach(&acq, &context);
    QMetaObject::invokeMethod(&acq, "slotStart", Qt::QueuedConnection);
    ASSERT_TRUE(testsupport::waitUntil([&] { return acq.paused.load(); }, testsupport::kGenerousWaitMs));
    EXPECT_TRUE(claims.claim->abortHolder());
    EXPECT_TRUE(claims.claim->waitUntilFree(testsupport::kGenerousWaitMs));
    ASSERT_TRUE(testsupport::waitUntil([this] { return record.events.join(",").contains("finished"); }, testsupport::kGenerousWaitMs));
    EXPECT_EQ(record.events, QStringList({"inUse System 1", "cube 2 Aborted", "inUse System 0",
                                          "finished 6 Acquisition aborted by user."}));
    EXPECT_FALSE(claims.claim->abortHolder()) << "nobody holds the system any more";
}

} // namespace
