/*
 * Checks that the shared data types are known to Qt's meta-type system by name, and that a cube
 * pointer emitted in a worker thread arrives in the test's thread.
 */
#include "data/KcCube.h"
#include "data/KcSpectrum.h"
#include "data/KMetaTypes.h"

#include "TestSupport.h"

#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

namespace {

TEST(KMetaTypesTest, SharedTypesAreKnownByName)
{
    for (const char* name : {"KError", "t_ObjectType", "QVector<KCamData>", "KcCubeCPtr", "KcSpectrumCPtr",
                              "KcCubePtr", "KcImageCPtr", "KcDataCPtr", "KcComponentId"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(QMetaType::type(name), int(QMetaType::UnknownType));
    }
}

// A cube sent from another thread through a queued signal by its registered name.
class CubeSender : public QObject
{
    Q_OBJECT
signals:
    void sigCube(KError code, KcCubeCPtr cube);
};

TEST(KMetaTypesTest, CubePointerCrossesThreadsInAQueuedSignal)
{
    CubeSender sender;
    QThread thread;
    sender.moveToThread(&thread);
    // Differs from the 0 sent, so the check below proves delivery.
    KError received = 1;
    KcCubeCPtr cube;
    QObject context;
    // The context object lives in the test's thread, so the lambda runs there and the captured
    // locals need no lock.
    QObject::connect(&sender, &CubeSender::sigCube, &context,
                     [&](KError code, KcCubeCPtr c) {
                         received = code;
                         cube = c;
                     },
                     Qt::QueuedConnection);
    thread.start();
    // Runs in the worker thread, where sender now lives.
    QMetaObject::invokeMethod(&sender, [&sender] {
        auto* c = new KcCubeT<float>();
        c->setName("sent");
        emit sender.sigCube(0, KcCubeCPtr(c));
    });
    EXPECT_TRUE(testsupport::waitUntil([&] { return bool(cube); }, testsupport::kGenerousWaitMs));
    // The thread must finish before its destructor runs, as destroying a running QThread aborts
    // the program.
    thread.quit();
    EXPECT_TRUE(thread.wait(testsupport::kGenerousWaitMs));
    EXPECT_EQ(received, 0);
    ASSERT_TRUE(cube);
    EXPECT_EQ(cube->getName(), "sent");
}

} // namespace

#include "TestKMetaTypes.moc"
