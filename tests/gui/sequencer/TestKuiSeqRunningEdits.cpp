// Nothing changes a running sequence by accident: a node asked for from a system's menu while
// the current tab runs goes to a new tab, and every hand edit of the running tab (its commands,
// the node dialog, the variable panel, keys and drops) is refused until the run ends, when it
// works again. The run waits in a Delay held open by a gated clock, so the test acts while it
// runs without racing it.
#include "TestSupport.h"

#include "data/KcCube.h"
#include "devices/KcSimulatedBench.h"
#include "devices/camera/KcCamFactory.h"
#include "drivers/KdClock.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/CorvaneApp/MainWindowFixture.h"
#include "gui/sequencer/KuiSeqModel.h"
#include "gui/sequencer/KuiSeqView.h"
#include "gui/sequencer/KuiSeqWidget.h"
#include "gui/sequencer/KuiSequencer.h"
#include "gui/sequencer/KuiSequencerDock.h"
#include "gui/sequencer/node/KuiSeqNode.h"
#include "gui/sequencer/node/KuiSeqNodeFactory.h"
#include "gui/sequencer/node/entry/KuiSeqEntry.h"
#include "gui/sequencer/variable/KuiExpressionEditDialog.h"
#include "gui/sequencer/variable/KuiSeqVarModel.h"
#include "gui/sequencer/variable/KuiSeqVarView.h"
#include "gui/sequencer/variable/KuiSeqVarWidget.h"
#include "gui/system/KuiSystemMgr.h"
#include "operation/KcOperation.h"
#include "system/camera/KcProxyCamera.h"
#include "system/imager/KcProxyImager.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QDoubleSpinBox>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

// Virtual time with a gate: while it is closed, a sleep of any thread but the GUI thread waits
// (in real time, boundedly) for it to open, so a Delay that starts counting stays in its count
// until the test has acted.
class SeqGateClock : public KdClock
{
public:
    std::int64_t nowMs() override { return m_now.load(); }
    void sleepMs(int ms) override
    {
        if (ms <= 0)
            return;
        if (QThread::currentThread() != qApp->thread()) {
            const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(3);
            while (closed.load() && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        m_now.fetch_add(ms);
    }
    void advance(int ms) { m_now.fetch_add(ms); }

    std::atomic<bool> closed{false};

private:
    std::atomic<std::int64_t> m_now{1000000};
};

bool seqRunningWait(SeqGateClock& clock, const std::function<bool()>& predicate)
{
    return testsupport::waitUntil(
        [&] {
            clock.advance(20);
            return predicate();
        },
        testsupport::kGenerousWaitMs);
}

// Closes the gate when the node starts: its first progress is reported before its worker runs.
void seqCloseGateAtStart(KuiSeqNode* node, SeqGateClock& clock)
{
    auto done = std::make_shared<bool>(false);
    QObject::connect(
        node, &KuiSeqNode::sigProgressChanged, node,
        [&clock, done](double) {
            if (*done)
                return;
            *done = true;
            clock.closed = true;
        },
        Qt::DirectConnection);
}

KuiSeqNode* seqDelay(KuiSequencer* editor, const QString& seconds)
{
    KuiSeqNode* node = KuiSeqNode::createNode(editor, KNodeType::Delay);
    node->getPropertyEntry("Delay")->setInputText(seconds);
    return node;
}

// What a test compares: the nodes (which, in order, of what kind, with which parameters) and
// the variables. Descriptions are left out: a run rewrites them (a Delay's countdown).
std::string seqSnapshot(const KuiSequencer* editor)
{
    QStringList shape;
    for (const KuiSeqNode* node : editor->sequencePanel()->nodes()) {
        QString text = QString::asprintf("%p %d", static_cast<const void*>(node), int(node->getType()));
        for (const t_NodeProperty& property : node->getProperties())
            text += " | " + (property.entry ? property.entry->getInputText() : QString());
        shape << text;
    }
    for (const KuiSeqVar& variable : editor->variables())
        shape << variable.getName() + "=" + QString::number(variable.getNumber()) + "/" + variable.getText();
    return shape.join('\n').toStdString();
}

// ---- The menu road on the shipped simulated imager --------------------------------------

class SeqRunningMenuTest : public MainWindowTest
{
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        KcSimulatedBench::instance().reset();
        KcCamFactory::setPluginFolder(CORVANE_CAMERA_PLUGIN_DIR);
        answer = [](const KuiDialogs::Request& request) {
            KuiDialogs::Answer reply;
            chooseSystem(request, "SimulatedImager", reply);
            return reply;
        };
        window = openWindow({"--conffile=" + QString(CORVANE_DEVICES_DIR) + "/SimulatedImager.xml"});
        window->show();
        action("Connect...")->trigger();
        ASSERT_EQ(KuiSystemMgr::instance()->systemIds().size(), 1);
        previousHandler = KuiSeqNodeFactory::editHandler();
    }

    void TearDown() override
    {
        clock.closed = false;
        KuiSeqNodeFactory::setEditHandler(previousHandler);
        for (const KcComponentId& id : KuiSystemMgr::instance()->systemIds())
            KuiSystemMgr::instance()->removeSystem(id);
        KcCamFactory::setPluginFolder(QString());
        MainWindowTest::TearDown();
        KcSimulatedBench::instance().reset();
    }

    // System > SimulatedImager > Imager > Hyperspectral acquisition, its dialog answered with
    // that cube name and plan (accepted) or cancelled.
    void stepFromMenu(const QString& name, bool accept)
    {
        QAction* entry = componentMenuEntry("Imager", "Hyperspectral acquisition");
        ASSERT_NE(entry, nullptr);
        KuiSeqNodeFactory::setEditHandler([name, accept](KuiSeqNode* node, QWidget*) {
            node->getPropertyEntry("CubeName")->setInputText(name);
            node->getPropertyEntry("Start")->setInputText("460");
            node->getPropertyEntry("Stop")->setInputText("480");
            node->getPropertyEntry("Step")->setInputText("20");
            return accept;
        });
        entry->trigger();
        KuiSeqNodeFactory::setEditHandler(previousHandler);
    }

    int cubeCount() const { return window->dataMgr()->mdiIdsByType(KObjectType::Cube).size(); }

    SeqGateClock clock;
    KdClockScope scope{&clock};
    KuiCorvaneApp* window = nullptr;
    KuiSeqNodeEditHandler previousHandler;
};

} // namespace

// A time-lapse For 3 { stepped acquisition; Delay 20 s } End For runs; during its first Delay,
// with the Delay row current, the imager's menu entry is chosen. The node lands in a new tab; the
// running tab keeps its nodes and its saved state, and the run takes exactly three cubes. A
// cancelled dialog leaves no empty tab behind, and a proxy's set-up request goes the same way.
TEST_F(SeqRunningMenuTest, AMenuNodeDuringTheRunGoesToANewTab)
{
    KuiSequencerDock* dock = window->sequencerDock();
    KuiSequencer* timelapse = dock->currentEditor();
    ASSERT_NE(timelapse, nullptr);
    // The acquisition comes from the menu too, into the idle tab.
    stepFromMenu("pass", true);
    ASSERT_EQ(timelapse->sequencePanel()->nodes().size(), 1);
    KuiSeqNode* acquisition = timelapse->sequencePanel()->nodes().first();
    ASSERT_EQ(acquisition->getType(), KNodeType::ImagerAcqStep);
    KuiSeqNode* loop = KuiSeqNode::createNode(timelapse, KNodeType::For);
    loop->getPropertyEntry("Loop")->setInputText("3");
    KuiSeqNode* loopEnd = KuiSeqNode::createNode(timelapse, KNodeType::ForEnd);
    loop->setLinkedNode(loopEnd);
    loopEnd->setLinkedNode(loop);
    KuiSeqNode* wait = seqDelay(timelapse, "20");
    KuiSeqModel* model = timelapse->sequencePanel()->model();
    model->insertNode(0, loop);
    model->insertNode(2, wait);
    model->insertNode(3, loopEnd);
    ASSERT_EQ(model->nodes(), QList<KuiSeqNode*>({loop, acquisition, wait, loopEnd}));
    QTemporaryDir saved;
    ASSERT_TRUE(saved.isValid());
    ASSERT_EQ(timelapse->saveToFile(saved.filePath("timelapse.seq")), 0);
    ASSERT_EQ(timelapse->fileState(), 0);
    const std::string before = seqSnapshot(timelapse);
    questions.clear();

    seqCloseGateAtStart(wait, clock);
    QSignalSpy acquired(acquisition, &KuiSeqNode::sigFinished);
    timelapse->slotExecuteAllNode();
    ASSERT_TRUE(seqRunningWait(clock, [&] { return clock.closed.load() || !timelapse->isRunning(); }));
    ASSERT_TRUE(timelapse->isRunning());
    ASSERT_EQ(wait->getState(), KExecState::Running);

    // The Delay row current, the entry chosen.
    timelapse->sequencePanel()->view()->selectRow(2);
    stepFromMenu("extra", true);
    EXPECT_EQ(seqSnapshot(timelapse), before);
    EXPECT_EQ(timelapse->fileState(), 0);
    ASSERT_EQ(dock->tabCount(), 2);
    KuiSequencer* fresh = dock->editor(1);
    EXPECT_EQ(dock->currentEditor(), fresh);
    ASSERT_EQ(fresh->sequencePanel()->nodes().size(), 1);
    KuiSeqNode* extra = fresh->sequencePanel()->nodes().first();
    EXPECT_EQ(extra->getType(), KNodeType::ImagerAcqStep);
    EXPECT_EQ(extra->getPropertyEntry("CubeName")->getInputText(), "extra");
    EXPECT_EQ(dock->tabWidget()->tabText(1), "New Sequence*");

    // Back on the running tab: a cancelled dialog leaves no tab, and the running tab is shown.
    dock->tabWidget()->setCurrentIndex(0);
    stepFromMenu("cancelled", false);
    EXPECT_EQ(dock->tabCount(), 2);
    EXPECT_EQ(dock->currentEditor(), timelapse);

    // A proxy's set-up request while the running tab is current: a new tab as well.
    QSharedPointer<KcProxyImager> imager;
    KuiSystemMgr::instance()->getProxy<KcProxyImager>("Imager", &imager, nullptr);
    ASSERT_TRUE(imager && imager->camera());
    KuiSeqNodeFactory::setEditHandler([](KuiSeqNode*, QWidget*) { return true; });
    emit imager->camera()->sigAddSystemSetupNode(imager->camera()->componentId(), KcOperation("Exposure Time", 0.04));
    KuiSeqNodeFactory::setEditHandler(previousHandler);
    ASSERT_EQ(dock->tabCount(), 3);
    EXPECT_EQ(dock->currentEditor(), dock->editor(2));
    ASSERT_EQ(dock->editor(2)->sequencePanel()->nodes().size(), 1);
    EXPECT_EQ(dock->editor(2)->sequencePanel()->nodes().first()->getType(), KNodeType::SystemSetup);
    EXPECT_EQ(seqSnapshot(timelapse), before);
    EXPECT_TRUE(questions.isEmpty()) << questions.first().title.toStdString();

    clock.closed = false;
    ASSERT_TRUE(seqRunningWait(clock, [&] { return !timelapse->isRunning(); }));
    ASSERT_TRUE(seqRunningWait(clock, [&] { return cubeCount() >= 3; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(cubeCount(), 3);
    ASSERT_EQ(acquired.count(), 3);
    for (const QList<QVariant>& finish : acquired)
        EXPECT_EQ(finish.at(0).toInt(), KExecState::Done);
    EXPECT_EQ(timelapse->sequencePanel()->nodes().size(), 4);
    EXPECT_EQ(timelapse->fileState(), 0);
    EXPECT_NE(extra->getState(), KExecState::Done) << "the new tab's node did not run";
}

// Every hand edit of a running tab is refused and leaves it as it was; the same edit works once
// the run has ended.
TEST(SeqRunningEdits, EveryHandEditIsRefusedWhileTheTabRunsAndWorksAfter)
{
    SeqGateClock clock;
    KdClockScope scope(&clock);
    QList<KuiDialogs::Request> boxes;
    KuiScopedDialogResponder responder([&boxes](const KuiDialogs::Request& request) {
        boxes << request;
        return KuiDialogs::Answer();
    });
    const KuiSeqNodeEditHandler previous = KuiSeqNodeFactory::editHandler();
    int dialogs = 0;
    KuiSeqNodeFactory::setEditHandler([&dialogs](KuiSeqNode* node, QWidget*) {
        ++dialogs;
        if (node->getType() == KNodeType::Delay)
            node->getPropertyEntry("Delay")->setInputText("7");
        return true;
    });

    struct Case
    {
        const char* what;
        std::function<void(KuiSequencer*)> edit;
        bool refusalTold; // a box says why, instead of a silent refusal
    };
    const auto entry = [](KuiSequencer* editor, const QString& text) {
        for (QAction* action : editor->addNodeMenu()->actions()) {
            if (action->text() == text)
                return action;
        }
        return static_cast<QAction*>(nullptr);
    };
    const auto varIndex = [](KuiSequencer* editor, int column) {
        return editor->variablePanel()->model()->index(0, column);
    };
    const QList<Case> cases {
        {"Add Node menu: Delay", [&](KuiSequencer* e) { entry(e, "Delay")->trigger(); }, true},
        {"Add Node menu: For-Loop", [&](KuiSequencer* e) { entry(e, "For-Loop")->trigger(); }, true},
        {"remove", [](KuiSequencer* e) { e->sequencePanel()->view()->selectRow(1); e->slotRemove(); }, false},
        {"duplicate", [](KuiSequencer* e) { e->sequencePanel()->view()->selectRow(1); e->slotDuplicate(); }, false},
        {"move up", [](KuiSequencer* e) { e->sequencePanel()->view()->selectRow(1); e->slotMoveUp(); }, false},
        {"move down", [](KuiSequencer* e) { e->sequencePanel()->view()->selectRow(0); e->slotMoveDown(); }, false},
        {"node dialog (double click)",
         [](KuiSequencer* e) {
             KuiSeqView* view = e->sequencePanel()->view();
             view->selectRow(1);
             emit view->doubleClicked(view->currentIndex());
         },
         false},
        {"variable value committed",
         [&](KuiSequencer* e) { e->variablePanel()->model()->setData(varIndex(e, 2), 42.0); }, false},
        {"variable renamed",
         [&](KuiSequencer* e) { e->variablePanel()->model()->setData(varIndex(e, 1), "renamed"); }, false},
        {"variable removed",
         [](KuiSequencer* e) {
             e->variablePanel()->view()->setCurrentIndex(e->variablePanel()->model()->index(0, 1));
             e->variablePanel()->slotRemoveVariable();
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KuiSequencer editor;
        editor.slotAddVariable(KuiSeqVar("n", 1.0));
        KuiSeqNode* wait = seqDelay(&editor, "20");
        editor.sequencePanel()->model()->setNodes({wait, seqDelay(&editor, "1")});
        editor.setFileState(0);
        const std::string before = seqSnapshot(&editor);
        boxes.clear();
        dialogs = 0;

        seqCloseGateAtStart(wait, clock);
        editor.slotExecuteAllNode();
        ASSERT_TRUE(seqRunningWait(clock, [&] { return clock.closed.load(); }));
        ASSERT_TRUE(editor.isRunning());
        c.edit(&editor);
        EXPECT_EQ(seqSnapshot(&editor), before);
        EXPECT_EQ(editor.fileState(), 0);
        EXPECT_EQ(dialogs, 0) << "no node dialog opens on a running tab";
        ASSERT_EQ(boxes.size(), c.refusalTold ? 1 : 0);
        if (c.refusalTold) {
            EXPECT_EQ(boxes.first().title, "Add Node");
            EXPECT_EQ(boxes.first().text,
                      "The sequence 'New Sequence' is running: no node can be added to it before it ends.");
        }
        for (int button = 0; button < 5; ++button)
            EXPECT_FALSE(editor.buttons().at(button)->isEnabled()) << button;

        clock.closed = false;
        ASSERT_TRUE(seqRunningWait(clock, [&] { return !editor.isRunning(); }));
        for (int button = 0; button < 5; ++button)
            EXPECT_TRUE(editor.buttons().at(button)->isEnabled()) << button;
        boxes.clear();
        const std::string ran = seqSnapshot(&editor);
        c.edit(&editor);
        EXPECT_NE(seqSnapshot(&editor), ran) << "the same edit works once the run has ended";
        EXPECT_TRUE(boxes.isEmpty());
    }
    KuiSeqNodeFactory::setEditHandler(previous);
}

// Keys and drops that edit lists elsewhere reach nothing of a running tab; a value being typed
// in the variable panel when the run starts is dropped, not committed into the run; the
// run's own Variable Edition still changes its variable.
TEST(SeqRunningEdits, KeysDropsAndAnOpenValueEditorChangeNothingWhileItRuns)
{
    SeqGateClock clock;
    KdClockScope scope(&clock);
    QList<KuiDialogs::Request> boxes;
    KuiScopedDialogResponder responder([&boxes](const KuiDialogs::Request& request) {
        boxes << request;
        return KuiDialogs::Answer();
    });
    KuiSequencer editor;
    editor.resize(800, 400);
    editor.show();
    editor.slotAddVariable(KuiSeqVar("n", 1.0));
    editor.slotAddVariable(KuiSeqVar("counter", 0.0));
    KuiSeqNode* wait = seqDelay(&editor, "20");
    editor.sequencePanel()->model()->setNodes({seqDelay(&editor, "1"), wait});
    // After the Delay, a Variable Edition: counter = n + 4.
    editor.sequencePanel()->view()->selectRow(1);
    KuiSeqNode* count = nullptr;
    {
        KuiScopedDialogResponder edition([](const KuiDialogs::Request& request) {
            KuiDialogs::Answer answer;
            if (auto* dialog = qobject_cast<KuiExpressionEditDialog*>(request.dialog)) {
                dialog->variableCombo()->setCurrentText("counter");
                dialog->expressionEdit()->setText("n + 4");
                dialog->slotValidateExpression();
                answer.dialogResult = QDialog::Accepted;
            }
            return answer;
        });
        count = editor.addNodeOfType(KNodeType::VarEdit);
    }
    ASSERT_NE(count, nullptr);
    ASSERT_EQ(editor.sequencePanel()->nodes().size(), 3);
    editor.setFileState(0);

    // A value editor open on "n" when the run starts.
    KuiSeqVarView* variables = editor.variablePanel()->view();
    const QModelIndex value = editor.variablePanel()->model()->index(0, 2);
    ASSERT_EQ(editor.variablePanel()->model()->getVariableName(0), "n");
    variables->setCurrentIndex(value);
    variables->edit(value);
    auto* box = qobject_cast<QDoubleSpinBox*>(variables->indexWidget(value));
    ASSERT_NE(box, nullptr);
    box->setValue(99.0);

    seqCloseGateAtStart(wait, clock);
    editor.slotExecuteAllNode();
    ASSERT_TRUE(seqRunningWait(clock, [&] { return clock.closed.load(); }));
    ASSERT_TRUE(editor.isRunning());
    QCoreApplication::processEvents();
    EXPECT_EQ(variables->indexWidget(value), nullptr) << "the open editor is closed";
    const std::string before = seqSnapshot(&editor);

    KuiSeqView* view = editor.sequencePanel()->view();
    view->setFocus();
    view->selectRow(0);
    const QList<QKeySequence> keys {QKeySequence(Qt::Key_Delete), QKeySequence(Qt::Key_Backspace),
                                    QKeySequence::Paste, QKeySequence::Cut, QKeySequence(Qt::CTRL | Qt::Key_D),
                                    QKeySequence(Qt::Key_F2), QKeySequence(Qt::Key_Return)};
    for (const QKeySequence& key : keys) {
        QTest::keySequence(view, key);
        QTest::keySequence(variables, key);
    }
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile("/tmp/other.seq")});
    mime.setText("Wait { 5 } s");
    QDropEvent drop(view->viewport()->rect().center(), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton,
                    Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &drop);
    QCoreApplication::processEvents();
    EXPECT_EQ(seqSnapshot(&editor), before);
    EXPECT_EQ(editor.fileState(), 0);
    EXPECT_TRUE(boxes.isEmpty());

    clock.closed = false;
    ASSERT_TRUE(seqRunningWait(clock, [&] { return !editor.isRunning(); }));
    EXPECT_EQ(count->getState(), KExecState::Done);
    EXPECT_DOUBLE_EQ(editor.variables().at(0).getNumber(), 1.0) << "the typed value never reached the sequence";
    EXPECT_DOUBLE_EQ(editor.variables().at(1).getNumber(), 5.0) << "the run's own edition went through";
    EXPECT_EQ(editor.sequencePanel()->nodes().size(), 3);
}
