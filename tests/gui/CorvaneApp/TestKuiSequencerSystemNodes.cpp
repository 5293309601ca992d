// A connected imager's acquisition entries live both in the System menu, which runs the
// acquisition at once, and in the sequence editor's "Add Node..." menu, which adds a node: each
// entry does its own and only its own.
#include "MainWindowFixture.h"

#include "TestSupport.h"
#include "devices/KcSimulatedBench.h"
#include "devices/camera/KcCamFactory.h"
#include "drivers/KdClock.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/data-viewer/mdi/KuiMdiChildImageViewer.h"
#include "data/KcCube.h"
#include "gui/processors/progress/KuiProgressExplorer.h"
#include "gui/sequencer/KuiSeqModel.h"
#include "gui/sequencer/KuiSeqWidget.h"
#include "gui/sequencer/KuiSequencer.h"
#include "gui/sequencer/KuiSequencerDock.h"
#include "gui/sequencer/node/KuiSeqNode.h"
#include "gui/sequencer/node/KuiSeqNodeFactory.h"
#include "gui/sequencer/node/KuiSeqNodeRequest.h"
#include "gui/sequencer/node/entry/KuiSeqEntry.h"
#include "gui/system/KuiImagerAcqDialog.h"
#include "gui/system/KuiSystemMgr.h"

#include <QComboBox>
#include <QLineEdit>

namespace {

// The entry of that text in the menu or its submenus.
QAction* seqSystemNodesEntry(const QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions()) {
        if (action->menu()) {
            if (QAction* found = seqSystemNodesEntry(action->menu(), text))
                return found;
        } else if (action->text() == text) {
            return action;
        }
    }
    return nullptr;
}

class SeqSystemNodesTest : public MainWindowTest
{
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        KcSimulatedBench::instance().reset();
        KcCamFactory::setPluginFolder(CORVANE_CAMERA_PLUGIN_DIR);
        previousHandler = KuiSeqNodeFactory::editHandler();
        KuiSeqNodeFactory::setEditHandler([this](KuiSeqNode* node, QWidget*) {
            edited << node->getDescription();
            return true;
        });
        answer = [](const KuiDialogs::Request& request) {
            KuiDialogs::Answer reply;
            if (auto* dialog = qobject_cast<KuiImagerAcqDialog*>(request.dialog)) {
                dialog->nameEdit()->setText("scene");
                dialog->setRange(460.0, 500.0, 20.0);
                reply.dialogResult = QDialog::Accepted;
            } else if (auto* combo = request.dialog ? request.dialog->findChild<QComboBox*>() : nullptr) {
                combo->setCurrentIndex(combo->findText("SimulatedImager", Qt::MatchEndsWith));
                reply.dialogResult = QDialog::Accepted;
            }
            return reply;
        };
    }

    void TearDown() override
    {
        for (const KcComponentId& id : KuiSystemMgr::instance()->systemIds())
            KuiSystemMgr::instance()->removeSystem(id);
        KcCamFactory::setPluginFolder(QString());
        KuiSeqNodeFactory::setEditHandler(previousHandler);
        MainWindowTest::TearDown();
        KcSimulatedBench::instance().reset();
    }

    QStringList titles() const
    {
        QStringList texts;
        for (const KuiDialogs::Request& request : questions)
            texts << request.title;
        return texts;
    }

    KdVirtualClock clock;
    KdClockScope scope{&clock};
    KuiSeqNodeEditHandler previousHandler;
    QStringList edited;
};

} // namespace

TEST_F(SeqSystemNodesTest, EditorEntriesAddNodesAndSystemMenuEntriesAcquire)
{
    KuiCorvaneApp* window = openWindow({"--conffile=" + QString(CORVANE_DEVICES_DIR) + "/SimulatedImager.xml"});
    action("Connect...")->trigger();
    ASSERT_EQ(KuiSystemMgr::instance()->systemIds().size(), 1);
    KuiSequencer* editor = window->sequencerDock()->currentEditor();
    ASSERT_NE(editor, nullptr);
    QMenu* systemMenu = nullptr;
    for (QMenu* menu : window->findChildren<QMenu*>()) {
        if (menu->title() == "S&ystem")
            systemMenu = menu;
    }
    ASSERT_NE(systemMenu, nullptr);
    QAction* inEditor = seqSystemNodesEntry(editor->addNodeMenu(), "Hyperspectral acquisition");
    QAction* inSystemMenu = seqSystemNodesEntry(systemMenu, "Hyperspectral acquisition");
    ASSERT_NE(inEditor, nullptr);
    ASSERT_NE(inSystemMenu, nullptr);

    // The editor's entry adds a node and starts nothing.
    const int asked = questions.size();
    inEditor->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(edited, QStringList{"Imager HyperSpectral Acquisition"});
    KuiSeqModel* model = editor->sequencePanel()->model();
    ASSERT_EQ(model->nodes().size(), 1);
    EXPECT_EQ(model->nodes().first()->getType(), KNodeType::ImagerAcqStep);
    EXPECT_EQ(questions.size(), asked) << titles().join('|').toStdString();
    EXPECT_EQ(window->progressExplorer()->rowCount(), 0);

    // Run from the tab, the node's cube opens in a window of the program.
    KuiSeqNode* node = model->nodes().first();
    node->getPropertyEntry("CubeName")->setInputText("from sequence");
    node->getPropertyEntry("Start")->setInputText("460");
    node->getPropertyEntry("Stop")->setInputText("480");
    node->getPropertyEntry("Step")->setInputText("20");
    const int before = window->dataMgr()->mdiIdsByType(KObjectType::Cube).size();
    editor->slotExecuteAllNode();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !editor->isRunning(); }, 10000));
    EXPECT_EQ(node->getState(), KExecState::Done);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return window->dataMgr()->mdiIdsByType(KObjectType::Cube).size() == before + 1; }, 10000));
    KuiMdiChildImageViewer* viewer =
        window->dataMgr()->imageViewerById(window->dataMgr()->mdiIdsByType(KObjectType::Cube).last());
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->getData()->getName(), "from sequence");
    EXPECT_EQ(viewer->getData()->getImageCount(), 2);

    // The System menu's entry acquires at once and adds no node.
    const int cubes = window->dataMgr()->mdiIdsByType(KObjectType::Cube).size();
    inSystemMenu->trigger();
    EXPECT_EQ(questions.last().title, "Hyperspectral Acquisition");
    EXPECT_EQ(edited.size(), 1);
    EXPECT_EQ(model->nodes().size(), 1);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return window->dataMgr()->mdiIdsByType(KObjectType::Cube).size() == cubes + 1; }, 10000));

    // An entry put in front of a component's follows it and triggers it in its origin's scope.
    QMenu component("Component");
    QAction* own = component.addAction("Acquire");
    int origin = -1;
    QObject::connect(own, &QAction::triggered, [&origin] { origin = KuiSeqNodeRequest::origin(); });
    KuiSeqNodeRequest::takeEntries(&component, KuiSeqNodeRequest::AcquisitionMenu);
    ASSERT_EQ(component.actions().size(), 1);
    QAction* front = component.actions().first();
    EXPECT_NE(front, own);
    own->setEnabled(false);
    EXPECT_FALSE(front->isEnabled());
    own->setEnabled(true);
    front->trigger();
    EXPECT_EQ(origin, KuiSeqNodeRequest::AcquisitionMenu);

    // Who takes a request: by its origin, and the launchers keep the kinds that are no nodes.
    EXPECT_TRUE(KuiSeqNodeRequest::isForSequence(KNodeType::ImagerAcqStep));
    EXPECT_TRUE(KuiSeqNodeRequest::isForLauncher(KNodeType::ImagerAcqStep));
    {
        const KuiSeqNodeRequest::Scope scope(KuiSeqNodeRequest::SequenceEditor);
        EXPECT_TRUE(KuiSeqNodeRequest::isForSequence(KNodeType::ImagerAcqStep));
        EXPECT_FALSE(KuiSeqNodeRequest::isForLauncher(KNodeType::ImagerAcqStep));
        EXPECT_FALSE(KuiSeqNodeRequest::isForSequence(KNodeType::MhrcAcqStep));
        EXPECT_TRUE(KuiSeqNodeRequest::isForLauncher(KNodeType::MhrcAcqStep));
        {
            const KuiSeqNodeRequest::Scope inner(KuiSeqNodeRequest::AcquisitionMenu);
            EXPECT_FALSE(KuiSeqNodeRequest::isForSequence(KNodeType::ImagerAcqStep));
            EXPECT_TRUE(KuiSeqNodeRequest::isForLauncher(KNodeType::ImagerAcqStep));
        }
        EXPECT_EQ(KuiSeqNodeRequest::origin(), KuiSeqNodeRequest::SequenceEditor);
    }
    EXPECT_EQ(KuiSeqNodeRequest::origin(), KuiSeqNodeRequest::Anywhere);
}
