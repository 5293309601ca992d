#ifndef SEQSYSTEMNODEFIXTURE_H
#define SEQSYSTEMNODEFIXTURE_H

#include "gui/sequencer/SeqTestNodes.h"

#include "KdPtySim.h"
#include "description/KcDataConverter.h"
#include "devices/KcSimulatedBench.h"
#include "devices/camera/KcCamFactory.h"
#include "drivers/KdClock.h"
#include "gui/CorvaneApp/MainWindowFixture.h"
#include "gui/system/KuiSystemMgr.h"

#include <QFile>

#include <gtest/gtest.h>

// A sequence editor whose window counts are the main window's, so graph references see the
// graphs that are really open.
class SeqMainWindowHarness : public SeqHarness
{
public:
    int dataWindowCount(t_ObjectType type) const override { return IKuiSequencer::dataWindowCount(type); }
};

// The main window (its data manager receives the results), the simulated camera plug-in and
// virtual time, for nodes that drive connected systems; systems are connected by each test. The
// lines of instruments on pseudo-terminals are waited for on the line clock.
template <class Harness>
class SeqSystemNodeTest : public MainWindowTest
{
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        KcSimulatedBench::instance().reset();
        KcCamFactory::setPluginFolder(CORVANE_CAMERA_PLUGIN_DIR);
        window = openWindow();
    }

    void TearDown() override
    {
        disconnectAll();
        KcCamFactory::setPluginFolder(QString());
        MainWindowTest::TearDown();
    }

    // Connects every system of a description file.
    void connectSystems(const QString& path)
    {
        const QList<KcComponentId> systems = KcDataConverter::listSystems(path);
        ASSERT_FALSE(systems.isEmpty()) << path.toStdString();
        for (const KcComponentId& id : systems) {
            QString message;
            ASSERT_EQ(KuiSystemMgr::instance()->addSystem(id, nullptr, &message), 0) << message.toStdString();
        }
    }

    // Nodes (and their acquisitions) first, then the systems.
    void disconnectAll()
    {
        h.model.setNodes({});
        for (const KcComponentId& id : KuiSystemMgr::instance()->systemIds())
            KuiSystemMgr::instance()->removeSystem(id);
    }

    // A description of an analyser and a power meter, each its own system.
    QString benchDescription()
    {
        const QString path = folder.filePath("Bench.xml");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<Description><Component Type=\"Osa\" Id=\"BenchOsa\" Kind=\"Virtual\"/>"
                   "<Component Type=\"Power Meter\" Id=\"BenchMeter\" Kind=\"Virtual\"/></Description>");
        return path;
    }

    KdLineClock clock;
    KdClockScope scope{&clock};
    KuiCorvaneApp* window = nullptr;
    Harness h;
};

#endif // SEQSYSTEMNODEFIXTURE_H
