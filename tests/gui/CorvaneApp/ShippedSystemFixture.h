#ifndef SHIPPEDSYSTEMFIXTURE_H
#define SHIPPEDSYSTEMFIXTURE_H

#include "MainWindowFixture.h"

#include "TestSupport.h"
#include "devices/KcSimulatedBench.h"
#include "devices/camera/KcCamFactory.h"
#include "drivers/KdClock.h"
#include "gui/sequencer/KuiSeqModel.h"
#include "gui/sequencer/KuiSeqWidget.h"
#include "gui/sequencer/KuiSequencer.h"
#include "gui/sequencer/KuiSequencerDock.h"
#include "gui/sequencer/node/KuiSeqNode.h"
#include "gui/sequencer/node/KuiSeqNodeFactory.h"
#include "gui/system/KuiSystemMgr.h"

#include <QSignalSpy>

#include <functional>

// The main window on a shipped simulated system, connected from the System menu as a lab
// user does, in virtual time: the system selection accepts the entry ending with `choice`,
// and the menu entries that ask for a sequence node are set in place of their edit dialog and
// run in the current sequence tab.
class ShippedSystemTest : public MainWindowTest
{
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        KcSimulatedBench::instance().reset();
        KcCamFactory::setPluginFolder(CORVANE_CAMERA_PLUGIN_DIR);
        answer = [this](const KuiDialogs::Request& request) {
            KuiDialogs::Answer reply;
            chooseSystem(request, choice, reply);
            return reply;
        };
    }

    void TearDown() override
    {
        for (const KcComponentId& id : KuiSystemMgr::instance()->systemIds())
            KuiSystemMgr::instance()->removeSystem(id);
        KcCamFactory::setPluginFolder(QString());
        MainWindowTest::TearDown();
        KcSimulatedBench::instance().reset();
    }

    // Opens the main window on a shipped description (with more command-line arguments) and
    // connects its one system.
    KuiCorvaneApp* connectShipped(const QString& system, const QStringList& extra = {})
    {
        KuiCorvaneApp* window =
            openWindow(QStringList{"--conffile=" + QString(CORVANE_DEVICES_DIR) + "/" + system + ".xml"} + extra);
        choice = system;
        action("Connect...")->trigger();
        EXPECT_EQ(KuiSystemMgr::instance()->systemIds().size(), 1);
        return window;
    }

    // Triggers a system menu entry whose kind is a sequence node, setting the node in place of
    // its edit dialog; the node it added to the current sequence tab (null when none).
    KuiSeqNode* addNodeFrom(QAction* entry, const std::function<void(KuiSeqNode*)>& set)
    {
        KuiSequencer* editor = KuiCorvaneApp::instance()->sequencerDock()->currentEditor();
        if (!editor || !entry)
            return nullptr;
        const int before = editor->sequencePanel()->model()->nodes().size();
        const KuiSeqNodeEditHandler previous = KuiSeqNodeFactory::editHandler();
        KuiSeqNodeFactory::setEditHandler([&set](KuiSeqNode* node, QWidget*) {
            set(node);
            return true;
        });
        entry->trigger();
        KuiSeqNodeFactory::setEditHandler(previous);
        const QList<KuiSeqNode*> nodes = editor->sequencePanel()->model()->nodes();
        return nodes.size() == before + 1 ? nodes.last() : nullptr;
    }

    // Runs the last node of the current tab, the virtual clock moving meanwhile; its state.
    int runLastNode()
    {
        KuiSeqModel* model = KuiCorvaneApp::instance()->sequencerDock()->currentEditor()->sequencePanel()->model();
        QSignalSpy complete(model, &KuiSeqModel::sigExecutionComplete);
        model->executeNode(model->nodes().size() - 1);
        EXPECT_TRUE(testsupport::waitUntil(
            [&] {
                clock.advance(50);
                return !complete.isEmpty();
            },
            testsupport::kGenerousWaitMs));
        return model->nodes().last()->getState();
    }

    KdVirtualClock clock;
    KdClockScope scope{&clock};
    QString choice;
};

#endif // SHIPPEDSYSTEMFIXTURE_H
