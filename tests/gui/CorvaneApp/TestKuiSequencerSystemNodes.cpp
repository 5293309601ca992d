// A connected imager's acquisition entry in the sequence editor's "Add Node..." menu adds a
// node to the tab; run from the tab, the node's cube opens in a window of the program.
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
#include "gui/sequencer/node/entry/KuiSeqEntry.h"
#include "gui/system/KuiSystemMgr.h"

#include <QComboBox>

namespace {

// The entry of that text in the menu or its submenus.
QAction* seqSystemNodesEntry(const QMenu* menu, const QString& text)
{
    // Depth-first: a submenu is searched in full before the entries after it, and the first match
    // wins. An action that opens a submenu is never matched by its own text, and the comparison is
    // exact, so a label differing by an ellipsis gives null.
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

// Replaces the two points where a user would be asked something, the system choice and the node's
// parameters, so the test runs unattended; SetUp installs both and the edit handler is put back in
// TearDown.
class SeqSystemNodesTest : public MainWindowTest
{
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        // The bench is shared by the whole process, so it is reset here and again at the end of
        // TearDown to keep one test's state out of the next.
        KcSimulatedBench::instance().reset();
        KcCamFactory::setPluginFolder(CORVANE_CAMERA_PLUGIN_DIR);
        // The handler belongs to the factory, not to this fixture. The one installed below
        // captures this, so leaving it in place would let later calls reach a destroyed object.
        previousHandler = KuiSeqNodeFactory::editHandler();
        KuiSeqNodeFactory::setEditHandler([this](KuiSeqNode* node, QWidget*) {
            edited << node->getDescription();
            return true;
        });
        // The system choice is answered; anything else (an acquisition's own dialog) is not.
        answer = [](const KuiDialogs::Request& request) {
            KuiDialogs::Answer reply;
            // A request may come without a dialog, so the combo is looked up only when there is
            // one; without a combo the default reply goes back.
            auto* combo = request.dialog ? request.dialog->findChild<QComboBox*>() : nullptr;
            if (request.title == "Connect To System" && combo) {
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

    // Joined into the failure message when no node was edited, to show which dialogs came up
    // instead.
    QStringList titles() const
    {
        QStringList texts;
        for (const KuiDialogs::Request& request : questions)
            texts << request.title;
        return texts;
    }

    // Declared before scope, which holds its address: members are destroyed in reverse order, so
    // the scope ends while the clock still exists. Both outlive SetUp and TearDown.
    KdVirtualClock clock;
    KdClockScope scope{&clock};
    KuiSeqNodeEditHandler previousHandler;
    QStringList edited;
};

} // namespace

TEST_F(SeqSystemNodesTest, EditorEntryAddsAnImagerNodeWhoseCubeOpensInAWindow)
{
    KuiCorvaneApp* window = openWindow({"--conffile=" + QString(CORVANE_DEVICES_DIR) + "/SimulatedImager.xml"});
    action("Connect...")->trigger();
    ASSERT_EQ(KuiSystemMgr::instance()->systemIds().size(), 1);
    KuiSequencer* editor = window->sequencerDock()->currentEditor();
    ASSERT_NE(editor, nullptr);
    QAction* inEditor = seqSystemNodesEntry(editor->addNodeMenu(), "Hyperspectral acquisition");
    ASSERT_NE(inEditor, nullptr);

    // The entry asks the node's parameters and adds it.
    inEditor->trigger();
    QCoreApplication::processEvents();
    ASSERT_FALSE(edited.isEmpty()) << titles().join('|').toStdString();
    EXPECT_EQ(edited.first(), "Imager HyperSpectral Acquisition");
    KuiSeqModel* model = editor->sequencePanel()->model();
    ASSERT_EQ(model->nodes().size(), 1);
    KuiSeqNode* node = model->nodes().first();
    EXPECT_EQ(node->getType(), KNodeType::ImagerAcqStep);
    EXPECT_EQ(node->getPropertyEntry("Proxy")->getInputText(), "Imager");

    // Run from the tab, the node's cube opens in a window of the program.
    node->getPropertyEntry("CubeName")->setInputText("from sequence");
    node->getPropertyEntry("Start")->setInputText("460");
    node->getPropertyEntry("Stop")->setInputText("480");
    node->getPropertyEntry("Step")->setInputText("20");
    // Counted before the run so that the later check is for exactly one additional cube window.
    const int before = window->dataMgr()->mdiIdsByType(KObjectType::Cube).size();
    editor->slotExecuteAllNode();
    // The state is read only once the run has ended.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !editor->isRunning(); }, testsupport::kGenerousWaitMs));
    EXPECT_EQ(node->getState(), KExecState::Done);
    // The window is waited for separately, since the end of the run does not by itself show that
    // it has opened.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return window->dataMgr()->mdiIdsByType(KObjectType::Cube).size() == before + 1; }, testsupport::kGenerousWaitMs));
    KuiMdiChildImageViewer* viewer =
        window->dataMgr()->imageViewerById(window->dataMgr()->mdiIdsByType(KObjectType::Cube).last());
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->getData()->getName(), "from sequence");
    // 460 and 480, and a plane more on either side for the grating's spread across the detector.
    EXPECT_EQ(viewer->getData()->getImageCount(), 4);
    double wavelength = 0.0;
    // Plane 0 is the extra one below the range, so 460 is plane 1 and 480 is plane 2.
    ASSERT_EQ(viewer->getData()->getImageInfoDouble(2, "Wavelength", wavelength), 0);
    EXPECT_EQ(wavelength, 480.0);
    EXPECT_TRUE(testsupport::waitUntil([&] { return window->progressExplorer()->rowCount() == 0; }, testsupport::kGenerousWaitMs));
}
