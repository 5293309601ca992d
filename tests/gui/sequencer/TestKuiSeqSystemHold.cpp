// A running sequence holds the systems its nodes drive from its start to its end, Delays
// included: a time-lapse on the shipped simulated camera, in virtual time, with a main window
// for the data windows, the Disconnect question and the menu commands.
#include "TestSupport.h"

#include "data/KcCube.h"
#include "devices/KcSimulatedBench.h"
#include "devices/camera/KcCamFactory.h"
#include "drivers/KdClock.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/CorvaneApp/MainWindowFixture.h"
#include "gui/data-viewer/mdi/KuiMdiChildImageViewer.h"
#include "gui/sequencer/KuiSeqModel.h"
#include "gui/sequencer/KuiSeqView.h"
#include "gui/sequencer/KuiSeqWidget.h"
#include "gui/sequencer/KuiSequencer.h"
#include "gui/sequencer/KuiSequencerDock.h"
#include "gui/sequencer/node/KuiSeqNode.h"
#include "gui/sequencer/node/entry/KuiSeqEntry.h"
#include "gui/sequencer/node/entry/KuiSeqEntryChoice.h"
#include "gui/sequencer/node/entry/KuiSeqEntryVideo.h"
#include "gui/system/KuiSystemMgr.h"
#include "operation/KcOperation.h"
#include "system/camera/KcProxyCamera.h"
#include "system/proxy/KcSystemClaim.h"

#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

namespace {

// Virtual time which, while paced, also lets a little real time pass at each sleep: a Delay of
// ten minutes then lasts long enough for the test to act while it counts, and runs out at once
// when the pace is lifted. Device waits stay in virtual time throughout.
class SeqHoldPacedClock : public KdClock
{
public:
    std::int64_t nowMs() override { return m_now.load(); }
    void sleepMs(int ms) override
    {
        if (ms <= 0)
            return;
        if (paced.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        m_now.fetch_add(ms);
    }
    void advance(int ms) { m_now.fetch_add(ms); }

    std::atomic<bool> paced{false};

private:
    std::atomic<std::int64_t> m_now{1000000};
};

constexpr int seqHoldRunWaitMs = testsupport::kGenerousWaitMs;

class SeqSystemHoldTest : public MainWindowTest
{
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        KcSimulatedBench::instance().reset();
        KcCamFactory::setPluginFolder(CORVANE_CAMERA_PLUGIN_DIR);
        answer = [this](const KuiDialogs::Request& request) {
            KuiDialogs::Answer reply;
            if (chooseSystem(request, "SimulatedCamera", reply))
                return reply;
            const auto button = buttons.find(request.title);
            if (button != buttons.end())
                reply.button = button->second;
            return reply;
        };
        window = openWindow({"--conffile=" + QString(CORVANE_DEVICES_DIR) + "/SimulatedCamera.xml"});
        window->show();
        action("Connect...")->trigger();
        ASSERT_EQ(KuiSystemMgr::instance()->systemIds().size(), 1);
        system = KuiSystemMgr::instance()->systemIds().first();
        ASSERT_TRUE(camera());
        ASSERT_EQ(camera()->getExposureTime(exposureBefore), 0);
        timelapse = window->sequencerDock()->currentEditor();
        ASSERT_TRUE(timelapse);
        timelapse->setFilePath(folder.filePath("timelapse.seq"));
        questions.clear();
    }

    void TearDown() override
    {
        // A failed check must not leave a Delay counting in real time.
        clock.paced = false;
        for (const KcComponentId& id : KuiSystemMgr::instance()->systemIds())
            KuiSystemMgr::instance()->removeSystem(id);
        KcCamFactory::setPluginFolder(QString());
        MainWindowTest::TearDown();
        KcSimulatedBench::instance().reset();
    }

    QSharedPointer<KcProxyCamera> camera() const
    {
        QSharedPointer<KcProxyCamera> proxy;
        KuiSystemMgr::instance()->getProxy<KcProxyCamera>(QStringLiteral("SimulatedCamera"), &proxy, nullptr);
        return proxy;
    }

    QSharedPointer<KcSystemClaim> claim() const { return KuiSystemMgr::instance()->claimOf(system); }

    // A recording of a few frames of the simulated camera into a cube of that name.
    static KuiSeqNode* video(KuiSequencer* editor, const QString& name, int frames = 2)
    {
        KuiSeqNode* node = KuiSeqNode::createSystemNode(editor, KNodeType::VideoAcq, "SimulatedCamera");
        node->getPropertyEntry("CubeName")->setInputText(name);
        auto* record = dynamic_cast<KuiSeqEntryVideo*>(node->getPropertyEntry("Duration"));
        KuiSeqEntryChoice unit = record->getTypeEntry();
        unit.setCurrentIndex(unit.getChoices().indexOf("frames"));
        record->setTypeEntry(unit);
        record->setCountInput(QString::number(frames));
        return node;
    }

    static KuiSeqNode* delay(KuiSequencer* editor, const QString& seconds)
    {
        KuiSeqNode* node = KuiSeqNode::createNode(editor, KNodeType::Delay);
        node->getPropertyEntry("Delay")->setInputText(seconds);
        return node;
    }

    static KuiSeqNode* exposure(KuiSequencer* editor, double seconds, const QString& operation = "Exposure Time")
    {
        return KuiSeqNode::createSystemSetupNode(editor, "SimulatedCamera", KcOperation(operation, seconds));
    }

    // When the Delay starts counting, paces the clock and calls act from the event loop.
    void duringDelay(KuiSeqNode* node, std::function<void()> act)
    {
        auto done = std::make_shared<bool>(false);
        QObject::connect(
            node, &KuiSeqNode::sigProgressChanged, window,
            [this, act, done](double) {
                if (*done)
                    return;
                *done = true;
                // Before the worker takes its first step: the state is set before it starts.
                clock.paced = true;
                QTimer::singleShot(0, window, act);
            },
            Qt::DirectConnection);
    }

    bool waitUntil(const std::function<bool()>& predicate)
    {
        return testsupport::waitUntil(
            [&] {
                clock.advance(20);
                return predicate();
            },
            seqHoldRunWaitMs);
    }

    // The names of the cube windows, in the order they opened.
    QStringList cubeNames() const
    {
        QStringList names;
        for (int id : window->dataMgr()->mdiIdsByType(KObjectType::Cube)) {
            if (KuiMdiChildImageViewer* viewer = window->dataMgr()->imageViewerById(id))
                names << viewer->getData()->getName();
        }
        return names;
    }

    QList<KuiDialogs::Request> boxes() const
    {
        QList<KuiDialogs::Request> shown;
        for (const KuiDialogs::Request& request : questions) {
            if (request.kind != KuiDialogs::Kind::Dialog)
                shown << request;
        }
        return shown;
    }

    SeqHoldPacedClock clock;
    KdClockScope scope{&clock};
    KuiCorvaneApp* window = nullptr;
    KcComponentId system;
    KuiSequencer* timelapse = nullptr;
    double exposureBefore = 0.0;
    std::map<QString, QMessageBox::StandardButton> buttons;
};

} // namespace

// Acquisition, set-up, Delay, Acquisition: the sequence's own steps run under its hold, and
// while it waits another tab's sequence (whole or one node) and a menu command are refused
// before any device call, with a box naming the system and the sequence. At its end the
// system is free, and the other tab's sequence runs.
TEST_F(SeqSystemHoldTest, ATimeLapseHoldsItsSystemThroughItsDelay)
{
    KuiSeqNode* wait = delay(timelapse, "600");
    timelapse->sequencePanel()->model()->setNodes(
        {video(timelapse, "first"), exposure(timelapse, 0.03), wait, video(timelapse, "second")});
    KuiSequencerDock* dock = window->sequencerDock();
    auto* other = new KuiSequencer();
    dock->addSequencer(other);
    KuiSeqNode* intruder = exposure(other, 0.5);
    KuiSeqNode* intruderVideo = video(other, "intruder");
    other->sequencePanel()->model()->setNodes({intruder, intruderVideo});
    QAction* flatField = componentMenuEntry("SimulatedCamera", "Import Flat-field...");
    ASSERT_TRUE(flatField);

    QString holderDuringDelay;
    double exposureDuringDelay = 0.0;
    bool otherRanDuringDelay = true;
    QList<KuiDialogs::Request> refusals;
    duringDelay(wait, [&] {
        holderDuringDelay = claim()->holder();
        questions.clear();
        other->slotExecuteAllNode();
        otherRanDuringDelay = other->isRunning();
        other->sequencePanel()->view()->selectRow(0);
        other->slotExecuteSingleNode();
        otherRanDuringDelay = otherRanDuringDelay || other->isRunning();
        flatField->trigger();
        refusals = questions;
        camera()->getExposureTime(exposureDuringDelay);
        clock.paced = false;
    });
    QSignalSpy intruderEnds(intruder, &KuiSeqNode::sigFinished);
    QSignalSpy waitEnds(wait, &KuiSeqNode::sigFinished);
    timelapse->slotExecuteAllNode();
    ASSERT_TRUE(waitUntil([&] { return !timelapse->isRunning(); }));

    ASSERT_EQ(waitEnds.count(), 1);
    EXPECT_EQ(waitEnds.first().at(0).toInt(), KExecState::Done);
    EXPECT_EQ(holderDuringDelay, "Sequence 'timelapse'");
    EXPECT_FALSE(otherRanDuringDelay);
    EXPECT_TRUE(intruderEnds.isEmpty()) << "no node of the refused sequence ran";
    EXPECT_DOUBLE_EQ(exposureDuringDelay, 0.03) << "the time-lapse's own set-up ran; the intruder's did not";
    ASSERT_EQ(refusals.size(), 3);
    const QString inUse = "System in use: Sequence 'timelapse' is using the system SimulatedCamera.";
    EXPECT_EQ(refusals.at(0).title, "Sequence Error");
    EXPECT_EQ(refusals.at(0).text, inUse);
    EXPECT_EQ(refusals.at(1).title, "Node Error");
    EXPECT_EQ(refusals.at(1).text, inUse);
    EXPECT_EQ(refusals.at(2).title, "System In Use");
    EXPECT_EQ(refusals.at(2).text, "The flat-field import cannot start while Sequence 'timelapse' uses the system "
                                   "SimulatedCamera.\nWait for its end or abort it first.");
    ASSERT_TRUE(waitUntil([&] { return cubeNames().size() == 2; }));
    EXPECT_EQ(cubeNames(), QStringList({"first", "second"}));
    for (KuiSeqNode* node : timelapse->sequencePanel()->nodes())
        EXPECT_EQ(node->getState(), KExecState::Done) << node->getDescription().toStdString();
    EXPECT_TRUE(boxes().size() == refusals.size()) << "no error box of the time-lapse";

    // Given back at its end: the other tab's sequence now runs, under a hold of its own.
    EXPECT_FALSE(claim()->isInUse());
    QString holderOfTheOther;
    QObject::connect(intruder, &KuiSeqNode::sigFinished, window, [&] { holderOfTheOther = claim()->holder(); });
    other->slotExecuteAllNode();
    ASSERT_TRUE(waitUntil([&] { return !other->isRunning(); }));
    ASSERT_EQ(intruderEnds.count(), 1);
    EXPECT_EQ(intruderEnds.first().at(0).toInt(), KExecState::Done);
    EXPECT_EQ(holderOfTheOther, "Sequence 'New Sequence'");
    ASSERT_TRUE(waitUntil([&] { return cubeNames().size() == 3; }));
    EXPECT_EQ(cubeNames().last(), "intruder");
    double now = 0.0;
    ASSERT_EQ(camera()->getExposureTime(now), 0);
    EXPECT_DOUBLE_EQ(now, 0.5);
    EXPECT_FALSE(claim()->isInUse());
}

// Disconnect during the Delay asks as during an acquisition: cancelled, the time-lapse goes on;
// accepted, the sequence is aborted at once (its next acquisition never starts), what it
// acquired stays, and the system goes.
TEST_F(SeqSystemHoldTest, DisconnectDuringTheDelayAsksThenAbortsTheSequence)
{
    KuiSeqNode* wait = delay(timelapse, "600");
    KuiSeqNode* second = video(timelapse, "second");
    timelapse->sequencePanel()->model()->setNodes({video(timelapse, "first"), wait, second});
    bool goingOnAfterCancel = false;
    duringDelay(wait, [&] {
        questions.clear();
        buttons["System In Use"] = QMessageBox::Cancel;
        action("Disconnect")->trigger();
        goingOnAfterCancel = timelapse->isRunning() && KuiSystemMgr::instance()->systemIds().size() == 1;
        buttons["System In Use"] = QMessageBox::Abort;
        action("Disconnect")->trigger();
    });
    QSignalSpy waitEnds(wait, &KuiSeqNode::sigFinished);
    QSignalSpy secondEnds(second, &KuiSeqNode::sigFinished);
    timelapse->slotExecuteAllNode();
    ASSERT_TRUE(waitUntil([&] { return !timelapse->isRunning() && KuiSystemMgr::instance()->systemIds().isEmpty(); }));

    EXPECT_TRUE(goingOnAfterCancel);
    const QList<KuiDialogs::Request> asked = boxes();
    ASSERT_EQ(asked.size(), 2) << "the two questions, no error box";
    for (const KuiDialogs::Request& question : asked) {
        EXPECT_EQ(question.title, "System In Use");
        EXPECT_TRUE(question.text.startsWith("Sequence 'timelapse' is using the system SimulatedCamera."))
            << question.text.toStdString();
    }
    ASSERT_EQ(waitEnds.count(), 1);
    EXPECT_EQ(waitEnds.first().at(0).toInt(), KExecState::Aborted);
    EXPECT_TRUE(secondEnds.isEmpty());
    EXPECT_EQ(cubeNames(), QStringList({"first"}));
    EXPECT_EQ(window->systemDock(system), nullptr);
}

// Whatever ends the run gives its system back: the last node, an error the user does not go on
// after, the Abort command during the Delay, the editor closed during the Delay.
TEST_F(SeqSystemHoldTest, EveryEndOfTheRunGivesTheSystemBack)
{
    struct Case
    {
        const char* what;
        std::function<QList<KuiSeqNode*>(KuiSequencer*)> nodes;
        std::function<void(QPointer<KuiSequencer>&)> duringDelay; // null: no Delay to act in
    };
    buttons["Sequence Error"] = QMessageBox::No;
    const QList<Case> cases {
        {"last node done", [](KuiSequencer* e) { return QList<KuiSeqNode*>{video(e, "a"), delay(e, "1")}; }, {}},
        {"error, not gone on",
         [](KuiSequencer* e) {
             return QList<KuiSeqNode*>{video(e, "a"), exposure(e, 1.0, "Warp Drive"), video(e, "b")};
         },
         {}},
        {"aborted during the delay",
         [](KuiSequencer* e) { return QList<KuiSeqNode*>{video(e, "a"), delay(e, "600"), video(e, "b")}; },
         [](QPointer<KuiSequencer>& editor) { editor->slotAbort(); }},
        {"closed during the delay",
         [](KuiSequencer* e) { return QList<KuiSeqNode*>{video(e, "a"), delay(e, "600"), video(e, "b")}; },
         [](QPointer<KuiSequencer>& editor) { delete editor.data(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QPointer<KuiSequencer> editor(new KuiSequencer());
        const QList<KuiSeqNode*> nodes = c.nodes(editor);
        editor->sequencePanel()->model()->setNodes(nodes);
        bool heldWhileRunning = false;
        for (KuiSeqNode* node : nodes) {
            if (node->getType() == KNodeType::Delay && c.duringDelay) {
                duringDelay(node, [&] {
                    heldWhileRunning = claim()->isInUse();
                    c.duringDelay(editor);
                });
            }
        }
        clock.paced = false;
        editor->slotExecuteAllNode();
        if (!c.duringDelay)
            heldWhileRunning = claim()->isInUse();
        ASSERT_TRUE(waitUntil([&] { return !editor || !editor->isRunning(); }));
        EXPECT_TRUE(heldWhileRunning);
        EXPECT_FALSE(claim()->isInUse()) << claim()->holder().toStdString();
        EXPECT_TRUE(claim()->tryClaim("Acquisition 'later'"));
        delete editor.data();
    }
}

// A system connected while the sequence already runs is held from the first step that drives
// it to the sequence's end, as if it had been there at the start.
TEST_F(SeqSystemHoldTest, ASystemConnectedDuringTheRunIsHeldFromItsFirstUse)
{
    action("Disconnect")->trigger();
    ASSERT_TRUE(KuiSystemMgr::instance()->systemIds().isEmpty());
    KuiSeqNode* before = delay(timelapse, "600");
    KuiSeqNode* after = delay(timelapse, "600");
    timelapse->sequencePanel()->model()->setNodes({before, video(timelapse, "late"), after});
    bool heldAtTheStart = true;
    duringDelay(before, [&] {
        action("Connect...")->trigger();
        system = KuiSystemMgr::instance()->systemIds().value(0);
        heldAtTheStart = claim() && claim()->isInUse();
        clock.paced = false;
    });
    QString holderAfterTheRecording;
    duringDelay(after, [&] {
        holderAfterTheRecording = claim() ? claim()->holder() : QString();
        clock.paced = false;
    });
    timelapse->slotExecuteAllNode();
    ASSERT_TRUE(waitUntil([&] { return !timelapse->isRunning(); }));

    ASSERT_TRUE(claim());
    EXPECT_FALSE(heldAtTheStart);
    EXPECT_EQ(holderAfterTheRecording, "Sequence 'timelapse'");
    EXPECT_EQ(cubeNames(), QStringList({"late"}));
    EXPECT_FALSE(claim()->isInUse());
    EXPECT_TRUE(boxes().isEmpty());
}
