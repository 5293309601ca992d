// The static wheel and focus acquisition nodes on a connected simulated imager whose filter is
// the shipped tunable filter combined with a static filter wheel, and whose system has a
// virtual focus stage: each runs in a small sequence, and both go through a sequence file and
// back.

#include "gui/system/SystemFixture.h"
#include "gui/sequencer/SeqTestNodes.h"
#include "TestSupport.h"

#include "data/KcCube.h"
#include "data/KcSpectrum.h"
#include "devices/KcSimulatedBench.h"
#include "drivers/KdClock.h"
#include "gui/sequencer/KuiSeqFile.h"
#include "gui/sequencer/KuiSeqWidget.h"
#include "gui/sequencer/KuiSequencer.h"
#include "gui/sequencer/node/KuiSeqNodeFactory.h"
#include "gui/sequencer/node/acquisition/KuiSeqNodeImagerAcqStaticWheel.h"
#include "gui/sequencer/node/acquisition/KuiSeqNodeImagerFocusAcq.h"
#include "gui/sequencer/node/acquisition/KuiSeqRemainingTime.h"
#include "gui/sequencer/node/entry/KuiSeqEntryChoice.h"
#include "system/filter/KcProxyFilterCombo.h"
#include "system/stage/KcProxyZStage.h"
#include "system/imager/KcImagerAcqFocus.h"
#include "system/imager/KcImagerStaticFilterAcq.h"

#include <QDomDocument>
#include <QSignalSpy>
#include <QTextStream>

#include <gtest/gtest.h>

namespace {

// Builds a small bench from XML text, connects it through the system manager and runs wheel and
// focus nodes on it. The factory makes each node for a component name; SeqFocusWheelRun puts the
// node into the harness model, executes its row and keeps the state and message of its finish
// signal, while cubes and curves arrive through connections the tests make before the run. The
// other tests write nodes to a sequence file and back, add them through the editor's menu request,
// and check the time and filter-run helpers without a bench.
QString focusWheelShippedElement(const QString& id, const QString& asType = QString())
{
    return systemFixtureShippedElement("SimulatedImager.xml", id, asType);
}

class SeqFocusWheelTest : public SystemTest
{
protected:
    void SetUp() override
    {
        SystemTest::SetUp();
        // The bench is a singleton, so positions left on it by an earlier test would carry into
        // this one unless it is reset before the system is connected.
        KcSimulatedBench::instance().reset();
        QString wheel = "<Component Type=\"Static Filter Wheel\" Id=\"Wheel\" Kind=\"Virtual\">";
        const QStringList names = {"Blue", "Green", "Red", "NIR"};
        // Slots count from 1 because slot 0 goes to the open position: Blue is slot 1 at 450,
        // Green slot 2 at 550, Red slot 3 at 650 and NIR slot 4 at 750. The wavelength check of
        // the wheel test relies on this spacing of 100.
        for (int i = 0; i < names.size(); ++i)
            wheel += QString("<StaticFilter><FilterName>%1</FilterName><FWHM>40</FWHM><Slot>%2</Slot>"
                             "<Wavelength>%3</Wavelength></StaticFilter>")
                         .arg(names.at(i))
                         .arg(i + 1)
                         .arg(450 + 100 * i);
        wheel += "<BroadBandStaticFilter><FilterName>Open</FilterName><Slot>0</Slot></BroadBandStaticFilter>"
                 "</Component>";
        // The wheel goes in before the last closing tag, which is the combination's own. A search
        // for the first one could land inside a nested component and attach the wheel there.
        QString combo = focusWheelShippedElement("TunableFilter", "FilterCombo");
        combo.insert(combo.lastIndexOf("</Component>"),
                     "<Context><WheelStageAngle Type=\"Double\">30</WheelStageAngle></Context>" + wheel);
        // The stage is a sibling of the imager under the system, not a child of it. Its resolution
        // of 0.5 is also the tolerance of the focus test.
        const QString stage = "<Component Type=\"Z-Stage\" Id=\"Focus\" Kind=\"Virtual\"><Device>"
                              "<property name=\"Resolution\">0.5</property>"
                              "<property name=\"FocusTarget\">1000</property></Device></Component>";
        const QString path = writeDescription(
            "bench.xml", "<System Type=\"System\" Id=\"Bench\"><Component Type=\"Imager\" Id=\"Imager\">"
                             + focusWheelShippedElement("ImagerCamera") + combo + "</Component>" + stage
                             + "</System>");
        // Kept in the fixture because the menu test builds the imager's id from this system's
        // configuration location.
        systemIdentity = systemId(path, "Bench", ComponentSystem);
        QString message;
        // A fatal failure in SetUp keeps the test body from running, so the tests can take the
        // connected system for granted.
        ASSERT_EQ(KuiSystemMgr::instance()->addSystem(systemIdentity, nullptr, &message), 0) << message.toStdString();
    }
    void TearDown() override
    {
        SystemTest::TearDown();
        KcSimulatedBench::instance().reset();
        setAutomaticModeName("Automatic");
    }

    // Declared before the scope, which holds its address: members are destroyed in reverse order,
    // so the scope ends while the clock still exists. Both exist before SetUp connects the system.
    KdVirtualClock clock;
    KdClockScope scope{&clock};
    KcComponentId systemIdentity;
};

// Runs one node in a sequence and collects what it hands over.
struct SeqFocusWheelRun {
    // The model asks whether to go on after a failure: answered No, and recorded.
    QStringList questions;
    // The lambda holds this, so an object of this struct must stay where it was built. The harness
    // is declared after the responder and is destroyed first, so a dialog raised while the model
    // goes away is still answered.
    KuiScopedDialogResponder responder{[this](const KuiDialogs::Request& request) {
        questions << request.text;
        KuiDialogs::Answer reply;
        reply.button = QMessageBox::No;
        return reply;
    }};
    SeqHarness h;
    QList<KcCubeCPtr> cubes;
    QList<KcSpectrumCPtr> curves;
    int lastState = -1;
    QString lastMessage;

    // True means the run ended with exactly one finish signal, not that it succeeded: a run that
    // ends in Error returns true as well, so callers check lastState and lastMessage themselves.
    bool run(KuiSeqNode* node)
    {
        // Each node is appended and the earlier ones stay in the model, so a test's raw pointer to
        // its first node remains usable after a second run. The first run uses row 0, the second
        // row 1.
        h.model.insertNode(h.model.rowCount(), node);
        QSignalSpy spy(node, &KuiSeqNode::sigFinished);
        const bool ended = h.run(h.model.rowCount() - 1);
        // A bound, not a pause: the focus run takes about 0.2 s, and ten times that under the
        // thread sanitizer.
        testsupport::waitUntil([&spy] { return !spy.isEmpty(); }, testsupport::kGenerousWaitMs);
        lastState = spy.isEmpty() ? -1 : spy.first().at(0).toInt();
        lastMessage = spy.isEmpty() ? QString() : spy.first().at(1).toString();
        return ended && spy.count() == 1;
    }
};

TEST_F(SeqFocusWheelTest, StaticWheelNodeTakesTheChosenRunOfFilters)
{
    SeqFocusWheelRun r;
    std::unique_ptr<KuiSeqNode> made(KuiSeqNodeFactory::createSystemNode(&r.h, KNodeType::ImagerAcqStaticWheel, "Imager"));
    // The cast checks that the factory made the right class. The raw pointer is used after the
    // node has been released to the model.
    auto* node = dynamic_cast<KuiSeqNodeImagerAcqStaticWheel*>(made.get());
    ASSERT_TRUE(node);
    EXPECT_EQ(node->getDescription(), "Imager Static Filter Wheel Acquisition");
    auto* start = dynamic_cast<KuiSeqEntryChoice*>(node->getPropertyEntry("Start"));
    auto* stop = dynamic_cast<KuiSeqEntryChoice*>(node->getPropertyEntry("Stop"));
    ASSERT_TRUE(start && stop);
    // The open position is not offered: only filters with a wavelength can bound a run.
    EXPECT_EQ(start->getChoices(), QStringList({"Blue", "Green", "Red", "NIR"}));
    // Red comes after Blue on the wheel, so this run goes backwards through indexes 2, 1 and 0 and
    // must give three planes.
    start->setCurrentChoice("Red");
    stop->setCurrentChoice("Blue");
    node->getPropertyEntry("CubeName")->setInputText("wheel");
    QObject::connect(node, &KuiSeqNodeImagerAcqStaticWheel::sigNewCube, node,
                     [&r](KcCubeCPtr cube) { r.cubes << cube; });
    ASSERT_TRUE(r.run(made.release()));
    EXPECT_EQ(r.lastState, KExecState::Done) << r.lastMessage.toStdString();
    ASSERT_EQ(r.cubes.size(), 1);
    EXPECT_EQ(r.cubes.first()->getName(), "wheel");
    ASSERT_EQ(r.cubes.first()->getImageCount(), 3);
    // Red, Green, Blue in that order: each plane labelled with its filter's wavelength.
    for (int k = 0; k < 3; ++k) {
        double wavelength = 0.0;
        EXPECT_EQ(r.cubes.first()->getImageInfoDouble(k, "Wavelength", wavelength), 0);
        // Plane 0 is 650, plane 1 is 550 and plane 2 is 450. These values are exact in a double,
        // so plain equality works.
        EXPECT_EQ(wavelength, 650.0 - 100.0 * k);
    }
    EXPECT_EQ(node->getDescription(), "Imager Static Filter Wheel Acquisition") << "no time left after the run";

    // A name the wheel does not have is refused before anything moves.
    stop->setChoices(QStringList({"Amber"}));
    // With its list replaced, Stop now says Amber while Start still says Red. The clone made next
    // carries both, and it is a clone because the node itself is already in the model.
    stop->setCurrentIndex(0);
    ASSERT_TRUE(r.run(node->clone()));
    EXPECT_EQ(r.lastState, KExecState::Error);
    EXPECT_EQ(r.lastMessage, "The filters provided aren't supported by this system.");
}

TEST_F(SeqFocusWheelTest, FocusNodeRunsAndLeavesTheStageAtTheBestFocus)
{
    SeqFocusWheelRun r;
    std::unique_ptr<KuiSeqNode> made(KuiSeqNodeFactory::createSystemNode(&r.h, KNodeType::ImagerFocusAcq, "Imager"));
    auto* node = dynamic_cast<KuiSeqNodeImagerFocusAcq*>(made.get());
    ASSERT_TRUE(node);
    EXPECT_EQ(node->getDescription(), "Focus Acquisition");
    node->getPropertyEntry("DataName")->setInputText("focus");
    node->getPropertyEntry("focusNbSteps")->setInputText("7");
    node->getPropertyEntry("ShowCube")->setInputText("True");
    // The entry takes a folder. The run chooses the file name itself, and autofocus.csv is looked
    // for in that folder below.
    node->getPropertyEntry("FocusFile")->setInputText(folder.path());
    // The stage starts 1 um from the best focus (0 at 550 nm without chromatic shift).
    QSharedPointer<KcProxyZStage> stage;
    KuiSystemMgr::instance()->getProxy<KcProxyZStage>("Focus", &stage, nullptr);
    ASSERT_TRUE(stage);
    // The move is waited for, so that the focus run starts from a stage at rest at 1.0 and not
    // from one still travelling.
    ASSERT_EQ(stage->setFocusPosition(1.0), 0);
    ASSERT_EQ(stage->waitMotionDone(), 0);
    QObject::connect(node, &KuiSeqNodeImagerFocusAcq::sigNewCube, node, [&r](KcCubeCPtr cube) { r.cubes << cube; });
    // The signal is overloaded, so its plain address would be ambiguous. qOverload picks the form
    // that carries only the curve.
    QObject::connect(node, qOverload<KcSpectrumCPtr>(&KuiSeqNodeImagerFocusAcq::sigNewSpectrum), node,
                     [&r](KcSpectrumCPtr curve) { r.curves << curve; });
    ASSERT_TRUE(r.run(made.release()));
    EXPECT_EQ(r.lastState, KExecState::Done) << r.lastMessage.toStdString();
    ASSERT_EQ(r.cubes.size(), 1);
    EXPECT_EQ(r.cubes.first()->getImageCount(), 7);
    ASSERT_EQ(r.curves.size(), 1);
    EXPECT_EQ(r.curves.first()->getPoints().size(), 7);
    // A stage left at its start of 1.0 would be 1.0 away and fail the tolerance of 0.5, so this
    // shows that the run moved it.
    EXPECT_NEAR(stage->focusPosition(), 0.0, 0.5);
    QFile results(folder.filePath("autofocus.csv"));
    ASSERT_TRUE(results.open(QIODevice::ReadOnly));
    // One run adds one line to the results.
    EXPECT_EQ(QString::fromUtf8(results.readAll()).count('\n'), 1);

    // A count of 0 is refused by the acquisition: state 4, nothing moved.
    node->getPropertyEntry("focusNbSteps")->setInputText("0");
    ASSERT_TRUE(r.run(node->clone()));
    EXPECT_EQ(r.lastState, KExecState::Error);
    EXPECT_EQ(r.lastMessage, "Invalid number of focus positions (0).");

    // An imager that is not connected.
    std::unique_ptr<KuiSeqNode> orphan(KuiSeqNodeFactory::createSystemNode(&r.h, KNodeType::ImagerFocusAcq, "Nobody"));
    // Making a node for an unknown component works. The name is looked up when the node runs, so
    // the failure comes as the run's result.
    ASSERT_TRUE(r.run(orphan.release()));
    EXPECT_EQ(r.lastMessage, "Execution failure: component 'Nobody' not found.");
}

// Both kinds are written to a sequence file and read back with their kind and parameters.
TEST_F(SeqFocusWheelTest, NodesRoundTripThroughASequenceFile)
{
    SeqHarness h;
    std::unique_ptr<KuiSeqNode> wheel(KuiSeqNodeFactory::createSystemNode(&h, KNodeType::ImagerAcqStaticWheel, "Imager"));
    std::unique_ptr<KuiSeqNode> focus(KuiSeqNodeFactory::createSystemNode(&h, KNodeType::ImagerFocusAcq, "Imager"));
    ASSERT_TRUE(wheel && focus);
    dynamic_cast<KuiSeqEntryChoice*>(wheel->getPropertyEntry("Stop"))->setCurrentChoice("NIR");
    // No variable of that name exists here. The reference has to survive as text and is not
    // resolved on writing or reading.
    wheel->getPropertyEntry("CubeName")->setInputText("$name");
    focus->getPropertyEntry("focusStep")->setInputText("2.5");
    focus->getPropertyEntry("FocusFile")->setInputText("/data/focus/");
    QByteArray data;
    ASSERT_EQ(KuiSeqFile::serialize({}, {wheel.get(), focus.get()}, data), 0);
    const QString text = QString::fromUtf8(data);
    // The name in the file differs from the enumerator ImagerAcqStaticWheel. Existing sequence
    // files depend on this text, so renaming the enumerator must not change it.
    EXPECT_TRUE(text.contains("<Type>ImagerStaticWheelAcq</Type>"));
    EXPECT_TRUE(text.contains("<Type>ImagerFocusAcq</Type>"));

    QList<KuiSeqVar> variables;
    QList<KuiSeqNode*> nodes;
    ASSERT_EQ(KuiSeqFile::unserialize(&h, data, variables, nodes), 0);
    ASSERT_EQ(nodes.size(), 2);
    // The reader hands over raw pointers that no model has taken, so the test owns them.
    std::unique_ptr<KuiSeqNode> wheelBack(nodes.at(0));
    std::unique_ptr<KuiSeqNode> focusBack(nodes.at(1));
    EXPECT_EQ(wheelBack->getType(), KNodeType::ImagerAcqStaticWheel);
    EXPECT_EQ(focusBack->getType(), KNodeType::ImagerFocusAcq);
    EXPECT_EQ(wheelBack->getPropertyEntry("Stop")->getInputText(), "NIR");
    EXPECT_EQ(wheelBack->getPropertyEntry("CubeName")->getInputText(), "$name");
    EXPECT_EQ(wheelBack->getPropertyEntry("Proxy")->getInputText(), "Imager");
    EXPECT_EQ(focusBack->getPropertyEntry("focusStep")->getInputText(), "2.5");
    EXPECT_EQ(focusBack->getPropertyEntry("FocusFile")->getInputText(), "/data/focus/");
    QByteArray again;
    ASSERT_EQ(KuiSeqFile::serialize({}, {wheelBack.get(), focusBack.get()}, again), 0);
    // Comparing whole files also covers the properties that are not checked one by one above.
    EXPECT_EQ(again, data);
}

// The imager's menu asks for these kinds as nodes: the request adds the node to the sequence
// (after its edit dialog) and no acquisition launcher runs it besides.
TEST_F(SeqFocusWheelTest, MenuRequestsAddTheNodesToTheSequence)
{
    KuiSeqNodeEditHandler previous = KuiSeqNodeFactory::editHandler();
    int edits = 0;
    // The handler is shared by all editors, so the previous one is put back at the end. Returning
    // true stands for an accepted edit dialog, and the count shows that each request asked once.
    KuiSeqNodeFactory::setEditHandler([&edits](KuiSeqNode*, QWidget*) {
        ++edits;
        return true;
    });
    {
        KuiSequencer editor;
        const KcComponentId imager(systemIdentity.configurationLocation(), "Bench", "Imager", ComponentImager, "");
        editor.slotAddSystemNode(KNodeType::ImagerAcqStaticWheel, imager);
        editor.slotAddSystemNode(KNodeType::ImagerFocusAcq, imager);
        ASSERT_EQ(editor.sequencePanel()->nodes().size(), 2);
        EXPECT_EQ(editor.sequencePanel()->nodes().at(0)->getType(), KNodeType::ImagerAcqStaticWheel);
        EXPECT_EQ(editor.sequencePanel()->nodes().at(1)->getPropertyEntry("Proxy")->getInputText(), "Imager");
        EXPECT_EQ(edits, 2);
    }
    KuiSeqNodeFactory::setEditHandler(previous);
}

TEST(SeqRemainingTime, FormatsTheTimeLeft)
{
    // The whole seconds are counted up by one: 3725 s would be 1:02:05 and shows as 1:02:06.
    // Likewise 245 s shows as 4:06, while 244.5 s drops to 244 and shows as 4:05.
    EXPECT_EQ(KuiSeqRemainingTime::format(3725000.0, 0), " (Remains 1:02:06)");
    EXPECT_EQ(KuiSeqRemainingTime::format(245000.0, 0), " (Remains 4:06)");
    EXPECT_EQ(KuiSeqRemainingTime::format(244500.0, 0), " (Remains 4:05)");
    // The second argument is time already spent: 2500 of 1000 ms leaves nothing, and the text is
    // empty instead of negative.
    EXPECT_EQ(KuiSeqRemainingTime::format(1000.0, 2500), "");
    KuiSeqRemainingTime none;
    EXPECT_EQ(none.text(), "");
    // Both ends belong to the run, a start after the stop gives the reverse order, equal ends give
    // one filter, and a name that is not in the list gives an empty run.
    EXPECT_EQ(KuiSeqNodeImagerAcqStaticWheel::filterRun({"A", "B", "C", "D", "E"}, "B", "D"),
              QStringList({"B", "C", "D"}));
    EXPECT_EQ(KuiSeqNodeImagerAcqStaticWheel::filterRun({"A", "B", "C", "D", "E"}, "D", "B"),
              QStringList({"D", "C", "B"}));
    EXPECT_EQ(KuiSeqNodeImagerAcqStaticWheel::filterRun({"A", "B", "C", "D", "E"}, "C", "C"), QStringList({"C"}));
    EXPECT_TRUE(KuiSeqNodeImagerAcqStaticWheel::filterRun({"A", "B"}, "A", "Z").isEmpty());
}

} // namespace
