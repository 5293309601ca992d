// The sequencer nodes that drive a connected instrument (camera video and property series,
// component set-up, galvanometer signals), run in small sequences on the shipped simulated
// systems on the virtual clock, with a main window for the data windows they feed.
#include "gui/sequencer/SeqTestNodes.h"
#include "TestSupport.h"

#include "data/KcCube.h"
#include "data/KcSpectrum.h"
#include "devices/KcSimulatedBench.h"
#include "devices/camera/KcCamFactory.h"
#include "drivers/KdClock.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/CorvaneApp/MainWindowFixture.h"
#include "data/KuiGraphContainer.h"
#include "data/KuiGraphData.h"
#include "gui/data-viewer/mdi/KuiMdiChildGraph.h"
#include "gui/data-viewer/mdi/KuiMdiChildImageViewer.h"
#include "gui/sequencer/KuiSeqFile.h"
#include "gui/sequencer/KuiSeqWidget.h"
#include "gui/sequencer/KuiSequencer.h"
#include "gui/sequencer/KuiSequencerDock.h"
#include "gui/sequencer/node/KuiSeqNodeFactory.h"
#include "gui/sequencer/node/KuiSeqNodeStart.h"
#include "gui/sequencer/node/acquisition/KuiSeqNodeCameraPropertyAcq.h"
#include "gui/sequencer/node/system/KuiSeqNodeSystemSetup.h"
#include "gui/sequencer/node/acquisition/KuiSeqNodeVideoAcq.h"
#include "gui/sequencer/node/acquisition/KuiSeqNodeVideoVarAcq.h"
#include "gui/sequencer/node/entry/KuiSeqEntryVideo.h"
#include "gui/sequencer/node/flow/KuiSeqNodeDelay.h"
#include "gui/system/KuiSystemMgr.h"
#include "system/acquisition/camera/KcCameraAcq.h"
#include "operation/KcOpEntryInt.h"
#include "system/camera/KcProxyCamera.h"
#include "system/stage/KcProxyGalvanometerXY.h"
#include "system/proxy/KcSystemClaim.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// Runs instrument nodes against a simulated system connected through a real main window, on a
// virtual clock that the helpers move forward. A test puts one node in row 0 of the harness model
// with put, then calls runNode or runSeries, which execute the row, step the clock and return the
// state and message of the finish signal. Recorded data ends up in windows of the data manager,
// and error dialogs collect in questions. The derived fixtures swap the system file or the
// harness, and further tests check node values and sequence files without a connected system.
class SeqInstrumentNodeTest : public MainWindowTest
{
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        KcSimulatedBench::instance().reset();
        // Set before the system is connected below, because connecting it is what needs the camera
        // plugin.
        KcCamFactory::setPluginFolder(CORVANE_CAMERA_PLUGIN_DIR);
        // The configuration file on the command line is what makes the system available, and it
        // must offer exactly one, which is then connected.
        window = openWindow({"--conffile=" + QString(CORVANE_DEVICES_DIR) + "/" + systemFile()});
        const QList<KcComponentId> systems = KuiSystemMgr::instance()->availableSystems();
        ASSERT_EQ(systems.size(), 1);
        QString message;
        ASSERT_EQ(KuiSystemMgr::instance()->addSystem(systems.first(), nullptr, &message), 0) << message.toStdString();
        h = std::make_unique<SeqHarness>();
        // Dialogs raised while the window opened and the system connected are dropped, so
        // nodeErrors reports only what the nodes raise.
        questions.clear();
    }

    void TearDown() override
    {
        // The harness goes first, so its nodes are destroyed while the systems they drive are
        // still connected.
        h.reset();
        for (const KcComponentId& id : KuiSystemMgr::instance()->systemIds())
            KuiSystemMgr::instance()->removeSystem(id);
        KcCamFactory::setPluginFolder(QString());
        MainWindowTest::TearDown();
    }

    // The shipped description of the system the test connects.
    virtual QString systemFile() const { return QStringLiteral("SimulatedCamera.xml"); }

    // A node for the simulated camera, made as the system's menu asks for it, alone in the sequence.
    template <class Node>
    Node* put(t_NodeType type, const QString& component = QStringLiteral("SimulatedCamera"))
    {
        // The cast gives null when the factory made another class. ASSERT cannot be used in a
        // function that returns a value, so the failure is only recorded here and callers check
        // the pointer.
        auto* node = dynamic_cast<Node*>(KuiSeqNode::createSystemNode(h.get(), type, component));
        EXPECT_NE(node, nullptr);
        // Replaces whatever the model held, so the node is always row 0, the row that runNode and
        // runSeries execute.
        h->model.setNodes({node});
        return node;
    }

    // Runs row 0, advancing the virtual clock while the node works; its (state, message).
    std::pair<int, QString> runNode()
    {
        KuiSeqNode* node = h->model.nodes().first();
        QSignalSpy finished(node, &KuiSeqNode::sigFinished);
        // The wait below is on the model's completion, not on the node's finish signal, because
        // the model refuses a new run until its own has ended.
        QSignalSpy complete(&h->model, &KuiSeqModel::sigExecutionComplete);
        // An abort requested by an earlier step of the test would otherwise end this run before it
        // starts.
        h->setAbortRequested(false);
        h->model.executeNode(0);
        EXPECT_TRUE(testsupport::waitUntil(
            [&] {
                // Each poll moves the clock 50 ms, so a record of one second takes about twenty
                // polls and hardly any real time.
                clock.advance(50);
                return complete.count() > 0;
            },
            testsupport::kGenerousWaitMs));
        // State -1 means that the node never sent a finish signal although the model's run ended.
        // The out-of-memory tests expect this result for a start that fails.
        if (finished.isEmpty())
            return {-1, QString()};
        return {finished.first().at(0).toInt(), finished.first().at(1).toString()};
    }

    // Runs row 0, a property series, stepping the virtual clock one interval (1 s) at a time
    // once the previous reading has been taken, so that no reading is skipped.
    std::pair<int, QString> runSeries(int readings)
    {
        KuiSeqNode* node = h->model.nodes().first();
        QSignalSpy finished(node, &KuiSeqNode::sigFinished);
        QSignalSpy progress(node, &KuiSeqNode::sigProgressChanged);
        QSignalSpy complete(&h->model, &KuiSeqModel::sigExecutionComplete);
        h->setAbortRequested(false);
        h->model.executeNode(0);
        // The running state, then the first reading at once.
        EXPECT_TRUE(testsupport::waitUntil([&] { return progress.count() >= 2 || !finished.isEmpty(); }));
        // The first reading needs no step of the clock, so four readings take three steps. A
        // finish signal ends the loop early, which keeps a failed run from waiting for readings
        // that will not come.
        for (int k = 1; k < readings && finished.isEmpty(); ++k) {
            const int before = progress.count();
            // The one extra millisecond puts each step just past its due time. Four readings then
            // fall at 0, 1001, 2001 and 3001 ms, which is why the temperature curve ends at 3.001.
            clock.advance(k == 1 ? 1001 : 1000);
            // The count is taken before the clock moves, so a reading that comes in at once is
            // still noticed. A finish counts too, as the last step may end the series.
            EXPECT_TRUE(testsupport::waitUntil([&] { return progress.count() > before || !finished.isEmpty(); }));
        }
        // The model's run ends too (its finish is queued), so the next run is not refused.
        EXPECT_TRUE(testsupport::waitUntil([&] { return !finished.isEmpty() && !complete.isEmpty(); }));
        if (finished.isEmpty())
            return {-1, QString()};
        return {finished.first().at(0).toInt(), finished.first().at(1).toString()};
    }

    QSharedPointer<KcProxyCamera> camera() const
    {
        // Looked up on each call, so no test keeps a reference to the proxy that would outlive the
        // removal of the system in TearDown. The pointer is null when the camera is not connected.
        QSharedPointer<KcProxyCamera> proxy;
        KuiSystemMgr::instance()->getProxy<KcProxyCamera>(QStringLiteral("SimulatedCamera"), &proxy, nullptr);
        return proxy;
    }

    QStringList nodeErrors() const
    {
        // Holds every dialog text since questions was last cleared, so tests that loop over cases
        // clear it for each one.
        QStringList texts;
        for (const KuiDialogs::Request& request : questions)
            texts << request.text;
        return texts;
    }

    KdVirtualClock clock;
    KdClockScope scope{&clock};
    KuiCorvaneApp* window = nullptr;
    std::unique_ptr<SeqHarness> h;
};

// The simulated point-scanning spectrometer: a galvanometer and a camera behind a spectrograph.
class SeqInstrumentXYNodeTest : public SeqInstrumentNodeTest
{
protected:
    QString systemFile() const override { return QStringLiteral("SimulatedXYSpectrometer.xml"); }
};

// The text of a sequence holding the nodes, and the shape of the nodes read back from it.
QString seqInstrShape(const QList<KuiSeqNode*>& nodes)
{
    QStringList out;
    for (const KuiSeqNode* node : nodes) {
        QStringList properties;
        // Each property becomes tag=name/unit/value, with a dash for one that has no entry. A
        // difference in any of the four shows up when two shapes are compared as text.
        for (const t_NodeProperty& property : node->getProperties())
            properties << property.tag + "=" + property.name + "/" + property.unit + "/"
                              + (property.entry ? property.entry->getInputText() : "-");
        out << KuiSeqNode::typeToString(node->getType()) + ":" + node->getDescription() + "["
                   + properties.join(",") + "]";
    }
    return out.join(" | ");
}

TEST_F(SeqInstrumentNodeTest, VideoNodeRecordsItsRoundedFrameCountIntoACubeWindow)
{
    auto* node = put<KuiSeqNodeVideoAcq>(KNodeType::VideoAcq);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->getDescription(), "SimulatedCamera Video Record { 1 } (seconds)");
    node->getPropertyEntry("CubeName")->setInputText("clip");
    auto* video = dynamic_cast<KuiSeqEntryVideo*>(node->getPropertyEntry("Duration"));
    ASSERT_NE(video, nullptr);
    // This is a copy of the unit entry. Changing it does nothing to the node until setTypeEntry
    // puts it back.
    KuiSeqEntryChoice unit = video->getTypeEntry();
    unit.setCurrentIndex(unit.getChoices().indexOf("frames"));
    video->setTypeEntry(unit);
    // 2.7 frames are rounded to 3 images when the node runs, while the description keeps the
    // number as typed.
    video->setCountInput("2.7");
    node->updateDescription();
    EXPECT_EQ(node->getDescription(), "SimulatedCamera Video Record { 2.7 } (frames)");

    QSignalSpy inUse(node, &KuiSeqNode::sigSystemInUse);
    EXPECT_EQ(runNode(), std::make_pair(int(KExecState::Done), QString()));
    EXPECT_TRUE(nodeErrors().isEmpty()) << nodeErrors().join("\n").toStdString();
    // The cube window may open after the run has ended, so it is waited for instead of read at
    // once.
    ASSERT_TRUE(
        testsupport::waitUntil([this] { return window->dataMgr()->mdiIdsByType(KObjectType::Cube).size() == 1; }));
    auto* viewer = qobject_cast<KuiMdiChildImageViewer*>(
        window->dataMgr()->mdiChildById(window->dataMgr()->mdiIdsByType(KObjectType::Cube).first()));
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(viewer->getData());
    EXPECT_EQ(viewer->getData()->getImageCount(), 3);
    EXPECT_EQ(viewer->getData()->getName(), "clip");
    // The system is reported as taken once and as given back once, in that order.
    ASSERT_EQ(inUse.count(), 2);
    EXPECT_TRUE(inUse.at(0).at(1).toBool());
    EXPECT_FALSE(inUse.at(1).at(1).toBool());

    // A second run replaces the first run's acquisition.
    const KcSystemAcq* first = node->acquisition();
    // A finished video node keeps its acquisition, unlike the property series, which drops it at
    // the end of the run.
    ASSERT_NE(first, nullptr);
    video->setCountInput("1");
    EXPECT_EQ(runNode().first, KExecState::Done);
    EXPECT_NE(node->acquisition(), first);
    EXPECT_EQ(dynamic_cast<const KcCameraAcq*>(node->acquisition())->imageCount(), 1);
}

TEST_F(SeqInstrumentNodeTest, VideoNodesRefuseWhatTheyCannotRecordWithoutTouchingTheCamera)
{
    struct Case {
        const char* what;
        t_NodeType type;
        QString component;
        QMap<QString, QString> inputs; // tag (or "Duration" for the count) -> text
        // Chooses the unit of the Duration count: true for frames, false for seconds. Nodes
        // without such an entry ignore it.
        bool frames;
        int state;
        QString message;
    };
    const QString invalid = "Invalid acquisition node state";
    // 0.4 frames round to 0 and are refused like a time of zero. The variable $gone is not defined
    // in the harness, so it has no value. The rows with an unknown camera keep the valid defaults,
    // which lets them get as far as the lookup and end with its message instead.
    const QList<Case> cases = {
        {"zero frames", KNodeType::VideoAcq, "SimulatedCamera", {{"Duration", "0.4"}}, true, 4, invalid},
        {"no time", KNodeType::VideoAcq, "SimulatedCamera", {{"Duration", "0"}}, false, 4, invalid},
        {"negative time", KNodeType::VideoAcq, "SimulatedCamera", {{"Duration", "-3"}}, false, 4, invalid},
        {"absurd count", KNodeType::VideoAcq, "SimulatedCamera", {{"Duration", "1e12"}}, true, 4, invalid},
        {"not a number", KNodeType::VideoAcq, "SimulatedCamera", {{"Duration", "nan"}}, false, 4, invalid},
        {"missing variable", KNodeType::VideoAcq, "SimulatedCamera", {{"Duration", "$gone"}}, false, 4, invalid},
        {"unknown camera", KNodeType::VideoAcq, "Nowhere", {}, false, 4,
         "Execution failure: component 'Nowhere' not found."},
        {"one image", KNodeType::VideoVarAcq, "SimulatedCamera", {{"NbImages", "1"}}, false, 4, invalid},
        {"absurd image count", KNodeType::VideoVarAcq, "SimulatedCamera", {{"NbImages", "1000000"}}, false, 4,
         invalid},
        {"no exposure", KNodeType::VideoVarAcq, "SimulatedCamera", {{"FirstTime", "0"}}, false, 4, invalid},
        {"negative exposure", KNodeType::VideoVarAcq, "SimulatedCamera", {{"LastTime", "-0.1"}}, false, 4, invalid},
        {"unknown camera (variable)", KNodeType::VideoVarAcq, "Nowhere", {}, false, 4,
         "Execution failure: component 'Nowhere' not found."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        questions.clear();
        KuiSeqNode* node = KuiSeqNode::createSystemNode(h.get(), c.type, c.component);
        ASSERT_NE(node, nullptr);
        h->model.setNodes({node});
        for (auto it = c.inputs.cbegin(); it != c.inputs.cend(); ++it) {
            // Only the video node's Duration is a combined count and unit. For every other entry
            // the cast gives null and the text is set directly.
            if (auto* video = dynamic_cast<KuiSeqEntryVideo*>(node->getPropertyEntry(it.key()))) {
                KuiSeqEntryChoice unit = video->getTypeEntry();
                unit.setCurrentIndex(unit.getChoices().indexOf(c.frames ? "frames" : "seconds"));
                video->setTypeEntry(unit);
                video->setCountInput(it.value());
            } else {
                node->getPropertyEntry(it.key())->setInputText(it.value());
            }
        }
        EXPECT_EQ(runNode(), std::make_pair(c.state, c.message));
        // Exactly one dialog, with the same text as the finish signal. A second question about the
        // same failure would make the lists differ.
        EXPECT_EQ(nodeErrors(), QStringList{c.message});
        // No acquisition was even made, which is how the test knows that the camera was left
        // alone.
        EXPECT_EQ(dynamic_cast<KuiSeqNodeCameraAcqBase*>(node)->acquisition(), nullptr);
    }

    // An abort pending: nothing starts.
    auto* node = put<KuiSeqNodeVideoAcq>(KNodeType::VideoAcq);
    QSignalSpy finished(node, &KuiSeqNode::sigFinished);
    h->requestAbort();
    // Called directly because runNode clears the abort request first. The finish signal has to be
    // there as soon as the call returns: nothing waits for it.
    node->slotExecute();
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), KExecState::Aborted);
    EXPECT_EQ(finished.at(0).at(1).toString(), "Aborted by user");
    EXPECT_EQ(node->acquisition(), nullptr);
}

TEST_F(SeqInstrumentNodeTest, AbortReachesARunningRecordAndARunningSeries)
{
    // An hour's record at 10 s a frame: every plane of it is made before the video starts, and
    // at the camera's default rate an hour would not fit in memory and would be refused.
    ASSERT_EQ(camera()->setExposureTime(10.0), 0);
    auto* video = put<KuiSeqNodeVideoAcq>(KNodeType::VideoAcq);
    // The unit is left at its default of seconds: 3600 s at 10 s a frame come to 360 planes.
    dynamic_cast<KuiSeqEntryVideo*>(video->getPropertyEntry("Duration"))->setCountInput("3600");
    QSignalSpy finished(video, &KuiSeqNode::sigFinished);
    QSignalSpy inUse(video, &KuiSeqNode::sigSystemInUse);
    QSignalSpy complete(&h->model, &KuiSeqModel::sigExecutionComplete);
    h->setAbortRequested(false);
    h->model.executeNode(0);
    // The abort has to wait until the system is reported in use. Sent earlier, it would only test
    // the refusal to start, which the previous test covers.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !inUse.isEmpty(); }));
    h->requestAbort();
    // The clock is not advanced here, so the run can end only through the abort and not by
    // reaching its last frame.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !complete.isEmpty(); }, testsupport::kGenerousWaitMs));
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.first().at(0).toInt(), KExecState::Aborted) << finished.first().at(1).toString().toStdString();
    EXPECT_LT(clock.elapsed(), 3600 * 1000) << "the record did not run its hour";

    auto* series = put<KuiSeqNodeCameraPropertyAcq>(KNodeType::CameraPropertyAcq);
    // The series draws into a graph window and refuses to start without one, so the window is
    // opened before the run.
    window->dataMgr()->newGraphWindow(nullptr);
    QSignalSpy seriesFinished(series, &KuiSeqNode::sigFinished);
    QSignalSpy progress(series, &KuiSeqNode::sigProgressChanged);
    h->setAbortRequested(false);
    h->model.executeNode(0);
    // The first progress signal is the change to the running state and the second is a reading, so
    // at two the series is really under way.
    ASSERT_TRUE(testsupport::waitUntil([&] { return progress.count() >= 2 || !seriesFinished.isEmpty(); }));
    // The message is built only when the check fails, and then the list has a first element to
    // read.
    ASSERT_TRUE(seriesFinished.isEmpty()) << seriesFinished.first().at(1).toString().toStdString();
    h->requestAbort();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !seriesFinished.isEmpty(); }, testsupport::kGenerousWaitMs));
    EXPECT_EQ(seriesFinished.first().at(0).toInt(), KExecState::Aborted);
    EXPECT_EQ(series->acquisition(), nullptr);
}

TEST_F(SeqInstrumentNodeTest, VariableVideoTakesEachImageWithItsTime)
{
    // Five values from 0.1 to 0.5 leave four gaps, so the step is 0.4 / 4 = 0.1. The descending
    // list holds the same values from the other end.
    const QVector<double> up = KuiSeqNodeVideoVarAcq::exposureTimes(0.1, 0.5, 5);
    const QVector<double> down = KuiSeqNodeVideoVarAcq::exposureTimes(0.5, 0.1, 5);
    ASSERT_EQ(up.size(), 5);
    ASSERT_EQ(down.size(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(up[i], 0.1 * (i + 1), 1e-12);
        EXPECT_NEAR(down[i], 0.1 * (5 - i), 1e-12);
    }
    // The ends are held to a stricter comparison than the values between them: they have to be the
    // times that were typed, without rounding left over from the steps.
    EXPECT_DOUBLE_EQ(up.first(), 0.1);
    EXPECT_DOUBLE_EQ(up.last(), 0.5);

    auto* node = put<KuiSeqNodeVideoVarAcq>(KNodeType::VideoVarAcq);
    ASSERT_NE(node, nullptr);
    // NbImages refers to this variable, so the run takes 3 images, at 0.01, 0.02 and 0.03 s. The
    // description still shows $n.
    h->vars = {KuiSeqVar("n", 3.0)};
    node->getPropertyEntry("DataName")->setInputText("ramp");
    node->getPropertyEntry("FirstTime")->setInputText("0.01");
    node->getPropertyEntry("LastTime")->setInputText("0.03");
    node->getPropertyEntry("NbImages")->setInputText("$n");
    node->updateDescription();
    EXPECT_EQ(node->getDescription(), "SimulatedCamera Video Record {$n image(s) from 0.01s to 0.03s}");
    EXPECT_EQ(runNode(), std::make_pair(int(KExecState::Done), QString()));
    ASSERT_TRUE(
        testsupport::waitUntil([this] { return window->dataMgr()->mdiIdsByType(KObjectType::Cube).size() == 1; }));
    auto* viewer = qobject_cast<KuiMdiChildImageViewer*>(
        window->dataMgr()->mdiChildById(window->dataMgr()->mdiIdsByType(KObjectType::Cube).first()));
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->getData()->getImageCount(), 3);
    EXPECT_EQ(viewer->getData()->getName(), "ramp");
    // The description file's exposure is back on the camera.
    double exposure = 0.0;
    ASSERT_EQ(camera()->getExposureTime(exposure), 0);
    // The last image was taken with 0.03 s, so a camera left as the run used it would fail here.
    EXPECT_DOUBLE_EQ(exposure, 0.01);
}

TEST_F(SeqInstrumentNodeTest, CameraPropertyNodeAddsTheTemperatureCurveToTheGraph)
{
    auto* node = put<KuiSeqNodeCameraPropertyAcq>(KNodeType::CameraPropertyAcq);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->getDescription(), "SimulatedCamera | Camera Property Acquisition");
    node->getPropertyEntry("SpectrumName")->setInputText("sensor");
    // With readings 1 s apart, a duration of 3 gives four of them, because the one at time 0
    // counts as well.
    node->getPropertyEntry("Duration")->setInputText("3");

    // No graph window open: refused before the camera is looked up.
    EXPECT_EQ(runNode(), std::make_pair(int(KExecState::Error), KuiSeqNodeCameraPropertyAcq::missingGraphMessage));
    EXPECT_EQ(KuiSeqNodeCameraPropertyAcq::missingGraphMessage,
              "Missing graphic to display plot. Create a graphic before acquiring.");
    EXPECT_EQ(node->acquisition(), nullptr);

    const int graph = window->dataMgr()->newGraphWindow(nullptr);
    EXPECT_EQ(runSeries(4), std::make_pair(int(KExecState::Done), QString()));
    EXPECT_EQ(node->acquisition(), nullptr) << "dropped at the end of the run";
    KuiGraphContainer* container = window->dataMgr()->graphWindowById(graph)->getGraphContainer();
    // The curve may be added to the graph after the run has ended, hence the wait.
    ASSERT_TRUE(testsupport::waitUntil([&] { return container->count() == 1; }));
    const KcSpectrumCPtr curve = container->at(0)->spectrum();
    ASSERT_TRUE(curve);
    EXPECT_EQ(curve->getName(), "sensor");
    const QVector<QPointF> points = curve->getPoints();
    ASSERT_EQ(points.size(), 4);
    // Times are counted from the first reading, so the curve starts at exactly 0 whatever the
    // clock shows.
    EXPECT_EQ(points.first().x(), 0.0);
    EXPECT_DOUBLE_EQ(points.last().x(), 3.001);
    EXPECT_DOUBLE_EQ(points.first().y(), 20.0) << "the uncooled sensor sits at room temperature";

    // Failures end in state 4 without an acquisition left behind.
    const QString invalid = "Invalid acquisition node state";
    // An interval of 0 or of 0.001 s is refused as too short. A negative, undefined, huge or
    // non-numeric value is refused with the same message before any acquisition is made.
    const QList<std::pair<QString, QString>> refused = {{"Interval", "0"},     {"Interval", "0.001"},
                                                        {"Duration", "-1"},    {"Duration", "$gone"},
                                                        {"Duration", "1e300"}, {"Interval", "nan"}};
    for (const auto& input : refused) {
        SCOPED_TRACE((input.first + " " + input.second).toStdString());
        // The clone is taken before setNodes replaces the node it is copied from, and node then
        // moves on to the clone, so the next round again copies from a node in the model. Values
        // refused earlier therefore stay in later clones.
        auto* bad = dynamic_cast<KuiSeqNodeCameraPropertyAcq*>(node->clone());
        bad->getPropertyEntry(input.first)->setInputText(input.second);
        h->model.setNodes({bad});
        EXPECT_EQ(runNode(), std::make_pair(int(KExecState::Error), invalid));
        EXPECT_EQ(bad->acquisition(), nullptr);
        node = bad;
    }
    auto* elsewhere = put<KuiSeqNodeCameraPropertyAcq>(KNodeType::CameraPropertyAcq, "Nowhere");
    // The graph window from above is still open, so the run gets past that check and fails on the
    // camera's name.
    EXPECT_EQ(runNode(), std::make_pair(int(KExecState::Error), QString("Missing Camera 'Nowhere' to acquire from")));
    EXPECT_EQ(elsewhere->acquisition(), nullptr);
}

TEST_F(SeqInstrumentNodeTest, CameraPropertyCurveIsDroppedWhenItsGraphClosedMeanwhile)
{
    auto* node = put<KuiSeqNodeCameraPropertyAcq>(KNodeType::CameraPropertyAcq);
    node->getPropertyEntry("Duration")->setInputText("2");
    const int graph = window->dataMgr()->newGraphWindow(nullptr);
    QSignalSpy finished(node, &KuiSeqNode::sigFinished);
    QSignalSpy progress(node, &KuiSeqNode::sigProgressChanged);
    h->setAbortRequested(false);
    h->model.executeNode(0);
    // Closing must happen after a reading has been taken, when the run has already settled on this
    // graph window.
    ASSERT_TRUE(testsupport::waitUntil([&] { return progress.count() > 1; }));
    // Without this, closing the window would first ask the user.
    window->dataMgr()->graphWindowById(graph)->setAskOnClose(false);
    ASSERT_TRUE(window->dataMgr()->closeMdi(graph));
    ASSERT_TRUE(testsupport::waitUntil([&] {
        clock.advance(100);
        return !finished.isEmpty();
    }));
    // Losing the graph is no failure: the series runs to its end, its curve is dropped, and no new
    // window is opened for it.
    EXPECT_EQ(finished.first().at(0).toInt(), KExecState::Done);
    EXPECT_TRUE(window->dataMgr()->mdiIdsByType(KObjectType::Graph).isEmpty());
}

TEST_F(SeqInstrumentNodeTest, SystemSetupNodeSetsTheCameraInItsOwnThread)
{
    // The value has more digits than the entry keeps: it is held as 0.02, with six significant
    // digits. The comparison after the run would fail if 0.0200000001 had reached the camera.
    std::unique_ptr<KuiSeqNode> made(KuiSeqNode::createSystemSetupNode(
        h.get(), "SimulatedCamera", KcOperation(QStringLiteral("Exposure Time"), 0.0200000001)));
    auto* node = dynamic_cast<KuiSeqNodeSystemSetup*>(made.release());
    ASSERT_NE(node, nullptr);
    h->model.setNodes({node});
    EXPECT_EQ(node->getName(), "Set System Operation");
    EXPECT_EQ(node->getDescription(), "SimulatedCamera | Set: Exposure Time { 0.02 }");
    ASSERT_EQ(node->getProperties().size(), 2);
    // The first property is not shown to the user. The second is the value to set, and it is
    // absent when the operation has none.
    EXPECT_FALSE(node->getProperties().at(0).visible);
    EXPECT_TRUE(node->getProperties().at(1).visible);

    // A set-up step reports a text on success, whereas the acquisition nodes end with an empty
    // message.
    EXPECT_EQ(runNode(), std::make_pair(int(KExecState::Done), QString("Executed Successfully")));
    double exposure = 0.0;
    ASSERT_EQ(camera()->getExposureTime(exposure), 0);
    EXPECT_DOUBLE_EQ(exposure, 0.02);

    // A variable is resolved when the node runs; the description keeps the reference.
    h->vars = {KuiSeqVar("t", 0.05)};
    node->getPropertyEntry("OperationData")->setInputText("$t");
    node->updateDescription();
    EXPECT_EQ(node->getDescription(), "SimulatedCamera | Set: Exposure Time { $t }");
    EXPECT_EQ(runNode().first, KExecState::Done);
    ASSERT_EQ(camera()->getExposureTime(exposure), 0);
    EXPECT_DOUBLE_EQ(exposure, 0.05);

    struct Case {
        const char* what;
        QString component;
        KcOperation operation;
        QString input; // empty: the operation's own value
        int state;
        QString message;
    };
    // The first two rows have valid input and fail on the component: it rejects the operation, or
    // it is not connected. The other three are refused earlier, for a value that is undefined or
    // not finite, or for an operation without a name.
    const QList<Case> cases = {
        {"unsupported operation", "SimulatedCamera", KcOperation("Warp Drive", 1.0), "", 4, "Execution failure"},
        {"disconnected component", "Camera9", KcOperation("Exposure Time", 0.1), "", 4,
         "Execution failure: component 'Camera9' not found."},
        {"missing variable", "SimulatedCamera", KcOperation("Exposure Time", 0.1), "$gone", 4, "Invalid node state"},
        {"no number", "SimulatedCamera", KcOperation("Exposure Time", 0.1), "inf", 4, "Invalid node state"},
        {"no operation name", "SimulatedCamera", KcOperation(), "", 4, "Invalid node state"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KuiSeqNode* bad = KuiSeqNode::createSystemSetupNode(h.get(), c.component, c.operation);
        if (!c.input.isEmpty())
            bad->getPropertyEntry("OperationData")->setInputText(c.input);
        h->model.setNodes({bad});
        EXPECT_EQ(runNode(), std::make_pair(c.state, c.message));
    }
    ASSERT_EQ(camera()->getExposureTime(exposure), 0);
    EXPECT_DOUBLE_EQ(exposure, 0.05) << "no refused value reached the camera";

    // An abort pending: the component is not looked up.
    KuiSeqNode* late = KuiSeqNode::createSystemSetupNode(h.get(), "SimulatedCamera", KcOperation("Exposure Time", 0.3));
    h->model.setNodes({late});
    QSignalSpy finished(late, &KuiSeqNode::sigFinished);
    h->requestAbort();
    // Called directly, since runNode would clear the abort. The wait that follows allows for a
    // finish signal that comes later than the call returns.
    late->slotExecute();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !finished.isEmpty(); }));
    EXPECT_EQ(finished.first().at(0).toInt(), KExecState::Aborted);
    EXPECT_EQ(finished.first().at(1).toString(), "Aborted by user");
    ASSERT_EQ(camera()->getExposureTime(exposure), 0);
    EXPECT_DOUBLE_EQ(exposure, 0.05);
}

// While another run holds the camera's system, the camera's nodes end at once in error and
// leave the camera as that run set it; once it is given back they run.
TEST_F(SeqInstrumentNodeTest, CameraNodesAreRefusedWhileAnotherRunHoldsTheSystem)
{
    const KcComponentId system = KuiSystemMgr::instance()->systemIds().first();
    // The claim lasts as long as this pointer or a copy of it exists, so it stands in for a run in
    // progress until it is reset near the end of the test.
    QSharedPointer<KcSystemLease> other = KuiSystemMgr::instance()->claimOf(system)->tryClaim("Acquisition 'other'");
    ASSERT_TRUE(other);
    double exposure = 0.0;
    // Read before the attempts, as the value that each refused node has to leave in place.
    ASSERT_EQ(camera()->getExposureTime(exposure), 0);
    // The property series draws into a graph window.
    window->dataMgr()->newGraphWindow(nullptr);
    struct Case
    {
        const char* what;
        std::function<KuiSeqNode*()> make;
    };
    // Functions rather than finished nodes, because each round hands its node to the model, and
    // setNodes replaces it in the next round. The first one is also called again at the end.
    const QList<Case> cases {
        {"set-up step",
         [this] { return KuiSeqNode::createSystemSetupNode(h.get(), "SimulatedCamera", KcOperation("Exposure Time", 0.3)); }},
        {"video record", [this] { return KuiSeqNode::createSystemNode(h.get(), KNodeType::VideoAcq, "SimulatedCamera"); }},
        {"property series",
         [this] { return KuiSeqNode::createSystemNode(h.get(), KNodeType::CameraPropertyAcq, "SimulatedCamera"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KuiSeqNode* node = c.make();
        ASSERT_NE(node, nullptr);
        h->model.setNodes({node});
        // The message says who holds which system, so the user knows what to wait for.
        EXPECT_EQ(runNode(),
                  std::make_pair(int(KExecState::Error),
                                 "System in use: Acquisition 'other' is using the system " + system.systemName() + "."));
        double now = 0.0;
        ASSERT_EQ(camera()->getExposureTime(now), 0);
        EXPECT_EQ(now, exposure);
        // The refused node neither took the claim over nor released it on behalf of its holder.
        EXPECT_EQ(KuiSystemMgr::instance()->claimOf(system)->holder(), "Acquisition 'other'");
    }
    // The refused video opened no cube window, and the only graph window is the one this test
    // opened.
    EXPECT_TRUE(window->dataMgr()->mdiIdsByType(KObjectType::Cube).isEmpty());
    EXPECT_EQ(window->dataMgr()->mdiIdsByType(KObjectType::Graph).size(), 1);

    // Gives the system back. The same kind of node that was refused above now runs and sets 0.3.
    other.reset();
    h->model.setNodes({cases.first().make()});
    EXPECT_EQ(runNode(), std::make_pair(int(KExecState::Done), QString("Executed Successfully")));
    ASSERT_EQ(camera()->getExposureTime(exposure), 0);
    EXPECT_DOUBLE_EQ(exposure, 0.3);
    // The node claimed the system for its own run, and that claim must end with the run.
    EXPECT_FALSE(KuiSystemMgr::instance()->isInUse(system));
}

// A sequence that holds its systems, as a running sequence editor does: its nodes' runs go
// under this lease.
class SeqLeaseHarness : public SeqHarness
{
public:
    // One lease serves whichever component asks. When it is null the nodes can still run, as the
    // last run of the worker-step test shows.
    QSharedPointer<KcSystemLease> runLease(const KcProxy*) override { return lease; }
    QSharedPointer<KcSystemLease> lease;
};

// The nodes whose run goes on in another thread: a delay and a set-up step (a worker in the
// node's own thread) and a video record (an acquisition's thread), on the simulated camera.
KuiSeqNode* seqInstrDelay(IKuiSequencer* sequencer)
{
    auto* delay = new KuiSeqNodeDelay(sequencer);
    // 0.2 s is four polls of runNode at 50 ms each, so the delay needs the clock to move before it
    // can end.
    delay->getPropertyEntry("Delay")->setInputText("0.2");
    return delay;
}

KuiSeqNode* seqInstrSetUp(IKuiSequencer* sequencer)
{
    // 0.3 differs from the camera's starting exposure, which lets the tests tell whether the step
    // was carried out.
    return KuiSeqNode::createSystemSetupNode(sequencer, "SimulatedCamera", KcOperation("Exposure Time", 0.3));
}

KuiSeqNode* seqInstrVideo(IKuiSequencer* sequencer)
{
    return KuiSeqNode::createSystemNode(sequencer, KNodeType::VideoAcq, "SimulatedCamera");
}

// Such nodes run alone in a sequence that holds the camera's system, while the memory runs out
// at a point of their start.
class SeqNodeNoMemoryTest : public SeqInstrumentNodeTest
{
protected:
    void SetUp() override
    {
        SeqInstrumentNodeTest::SetUp();
        auto sequence = std::make_unique<SeqLeaseHarness>();
        // A plain pointer to the harness that h owns from the next line on. It is taken before the
        // move and gives access to the lease, which the base type does not show.
        holder = sequence.get();
        h = std::move(sequence);
        system = KuiSystemMgr::instance()->systemIds().first();
    }

    // A node made by make, alone in the sequence.
    KuiSeqNode* putAlone(KuiSeqNode* (*make)(IKuiSequencer*))
    {
        // The node is made with this fixture's harness as its sequencer, and so runs under the
        // lease set there.
        KuiSeqNode* node = make(h.get());
        h->model.setNodes({node});
        return node;
    }

    // Runs the node while the sequence holds the system, then gives it back: the node's end,
    // and whether the system was free then (nothing the node made kept a copy of the lease).
    std::pair<int, QString> runHeld(bool* freed)
    {
        // Taken before the run, so that the node finds its system held by its own sequence and has
        // to run under that lease.
        holder->lease = KuiSystemMgr::instance()->claimOf(system)->tryClaim("Sequence");
        EXPECT_TRUE(holder->lease);
        const std::pair<int, QString> end = runNode();
        // After this only copies kept by the node could still hold the system. A failed run is
        // checked at once with no waiting, so a copy left over from a broken start is noticed;
        // only a run that ended in Done gets time to let go.
        holder->lease.reset();
        // The acquisition of a run that ended lets go of its copy in its own thread.
        *freed = end.first == KExecState::Done
                     ? testsupport::waitUntil([this] { return !KuiSystemMgr::instance()->isInUse(system); })
                     : !KuiSystemMgr::instance()->isInUse(system);
        return end;
    }

    SeqLeaseHarness* holder = nullptr;
    KcComponentId system;
};

// A start that finds no memory (making the node's worker, or sending the start to its worker
// or acquisition) ends the run in error. The node keeps nothing of it: its next run runs to
// its end, and nothing it made holds the system once the sequence gives it back.
TEST_F(SeqNodeNoMemoryTest, AStartThatFindsNoMemoryLeavesTheNodeReadyToRunAgain)
{
    using Step = KuiSeqNodeStart::Step;
    // The video has no row for a worker being made, because it runs in an acquisition's thread and
    // not through a worker of the node.
    const struct
    {
        const char* what;
        KuiSeqNode* (*make)(IKuiSequencer*);
        Step step;
    } cases[] = {
        {"delay, its worker made", seqInstrDelay, Step::WorkerMade},
        {"delay, its start sent", seqInstrDelay, Step::StartSent},
        {"set-up step, its worker made", seqInstrSetUp, Step::WorkerMade},
        {"set-up step, its start sent", seqInstrSetUp, Step::StartSent},
        {"video record, its start sent", seqInstrVideo, Step::StartSent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KuiSeqNode* node = putAlone(c.make);
        bool freed = false;
        {
            // Memory is refused at the chosen step while this object lives. Its scope closes
            // before the second run, which therefore starts normally.
            KuiSeqNodeStart::RefusedMemory refused(c.step);
            // The run ends itself: the node never got as far as a finish of its own.
            ASSERT_EQ(runHeld(&freed), std::make_pair(-1, QString()));
            // Shows that the chosen step was reached and refused once. Without this check an error
            // from some other cause could pass for the one under test.
            EXPECT_EQ(refused.refused(), 1);
        }
        // The state is set to Error even though no finish signal was sent, so the state is the
        // only sign of the failure on the node itself.
        EXPECT_EQ(node->getState(), KExecState::Error);
        EXPECT_TRUE(freed);
        // The same node is run again, not a new one: anything left from the failed start would get
        // in its way here.
        ASSERT_EQ(runHeld(&freed).first, KExecState::Done);
        EXPECT_TRUE(freed);
    }
    double exposure = 0.0;
    ASSERT_EQ(camera()->getExposureTime(exposure), 0);
    // The repeated runs of the set-up step really wrote their value, and the video record that
    // came after them left it alone.
    EXPECT_DOUBLE_EQ(exposure, 0.3);
}

// A worker's step that finds no memory in the node's thread ends the node in error, naming
// the cause, instead of leaving it running for good; the set-up step lets go of the lease it
// was lent, and leaves the camera as it was. The node's next run runs.
TEST_F(SeqNodeNoMemoryTest, AWorkerStepThatFindsNoMemoryEndsTheNodeInError)
{
    double before = 0.0;
    ASSERT_EQ(camera()->getExposureTime(before), 0);
    // If the camera already stood at 0.3, the check that a failed step changed nothing would prove
    // nothing.
    ASSERT_NE(before, 0.3);
    const struct
    {
        const char* what;
        KuiSeqNode* (*make)(IKuiSequencer*);
        const char* message;
    } cases[] = {
        {"delay", seqInstrDelay, "Not enough memory for the delay: it was stopped."},
        {"set-up step", seqInstrSetUp, "Not enough memory for the system set-up: it was stopped."},
    };
    // The order of the rows matters: the set-up step's second run writes 0.3, so a row placed
    // after it would find an exposure that no longer equals before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KuiSeqNode* node = putAlone(c.make);
        bool freed = false;
        {
            KuiSeqNodeStart::RefusedMemory refused(KuiSeqNodeStart::Step::WorkerSlot);
            // Here the node sends its finish signal with a message, unlike a failed start: the
            // worker was already running when the memory ran out.
            ASSERT_EQ(runHeld(&freed), std::make_pair(int(KExecState::Error), QString(c.message)));
            EXPECT_EQ(refused.refused(), 1);
        }
        EXPECT_EQ(node->getState(), KExecState::Error);
        EXPECT_TRUE(freed);
        double exposure = 0.0;
        ASSERT_EQ(camera()->getExposureTime(exposure), 0);
        EXPECT_EQ(exposure, before);

        // Run without the sequence's lease, which runHeld has given back, so the node also has to
        // manage without one.
        EXPECT_EQ(runNode(), std::make_pair(int(KExecState::Done), QString("Executed Successfully")));
    }
}

// What a connected system's proxies ask for lands in the current sequence tab, and runs there.
TEST_F(SeqInstrumentXYNodeTest, ProxyRequestsBecomeNodesOfTheCurrentTab)
{
    const KuiSeqNodeEditHandler previous = KuiSeqNodeFactory::editHandler();
    // Accepts each node without opening its edit dialog. It is needed only while the three
    // requests are made, and the previous handler is put back right after them.
    KuiSeqNodeFactory::setEditHandler([](KuiSeqNode*, QWidget*) { return true; });
    KuiSequencer* editor = window->sequencerDock()->currentEditor();
    ASSERT_NE(editor, nullptr);
    QSharedPointer<KcProxyGalvanometerXY> galvanometer;
    KuiSystemMgr::instance()->getProxy<KcProxyGalvanometerXY>("XYGalvanometer", &galvanometer, nullptr);
    ASSERT_TRUE(galvanometer);
    QSharedPointer<KcProxyCamera> xyCamera;
    KuiSystemMgr::instance()->getProxy<KcProxyCamera>("XYSpectrometerCamera", &xyCamera, nullptr);
    ASSERT_TRUE(xyCamera);

    galvanometer->slotWaitTTLSetup();
    galvanometer->slotSendTTLSetup();
    // The signal is sent on the proxy's behalf, as if its own controls had asked for the set-up
    // step.
    emit xyCamera->sigAddSystemSetupNode(xyCamera->componentId(), KcOperation("Exposure Time", 0.04));
    KuiSeqNodeFactory::setEditHandler(previous);

    QStringList shape;
    for (const KuiSeqNode* node : editor->sequencePanel()->nodes())
        shape << QString::number(node->getType()) + " " + node->getDescription();
    // The test does not depend on the order in which the requests arrive. Sorting the texts puts
    // them by type number, since each starts with one: 30, 34, 35.
    std::sort(shape.begin(), shape.end());
    EXPECT_EQ(shape, QStringList({"30 XYSpectrometerCamera | Set: Exposure Time { 0.04 }", "34 Wait TTL input",
                                  "35 Send TTL output"}));

    KuiSeqModel* model = editor->sequencePanel()->model();
    int row = -1;
    // The row is searched for, for the same reason. It stays -1 when there is no set-up node, and
    // the check below then stops the test.
    for (int i = 0; i < model->nodes().size(); ++i) {
        if (model->nodes().at(i)->getType() == KNodeType::SystemSetup)
            row = i;
    }
    ASSERT_GE(row, 0);
    QSignalSpy complete(model, &KuiSeqModel::sigExecutionComplete);
    model->executeNode(row);
    // The clock is not moved: a set-up step does not need time to pass in order to end.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !complete.isEmpty(); }));
    EXPECT_EQ(model->nodes().at(row)->getState(), KExecState::Done);
    double exposure = 0.0;
    ASSERT_EQ(xyCamera->getExposureTime(exposure), 0);
    EXPECT_NEAR(exposure, 0.04, 1e-9);
}

TEST(SeqSystemSetupNode, EachValueKindGetsItsEntry)
{
    FakeSequencer sequencer;
    struct Case {
        KcOperation operation;
        KuiSeqEntry::t_entryType entryType;
        QString input;
    };
    // The kind of value decides the entry: a two-state value gives its current label, a list gives
    // the text at its index (1 is Closed), and a real number is written with six significant
    // digits, so 0.123456789 becomes 0.123457.
    const QList<Case> cases = {
        {KcOperation("Cooler", QStringLiteral("On"), QStringLiteral("Off"), true), KuiSeqEntry::BoolEntry, "On"},
        {KcOperation("Shutter", QStringList{"Open", "Closed"}, 1), KuiSeqEntry::ChoiceEntry, "Closed"},
        {KcOperation("Exposure Time", 0.123456789), KuiSeqEntry::NumEntry, "0.123457"},
        {KcOperation("Binning", 4), KuiSeqEntry::IntEntry, "4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation.name().toStdString());
        KuiSeqNodeSystemSetup node(&sequencer, "Cam", c.operation);
        const KuiSeqEntry* entry = node.getPropertyEntry("OperationData");
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->getEntryType(), c.entryType);
        EXPECT_EQ(entry->getInputText(), c.input);
        // The property is labelled with the operation's name, while its tag is the same for every
        // operation.
        EXPECT_EQ(node.getPropertyName("OperationData"), c.operation.name());
    }
    // No value: no second property, and the node cannot run.
    KuiSeqNodeSystemSetup empty(&sequencer, "Cam", KcOperation("Nothing", static_cast<KcOpEntry*>(nullptr)));
    // Only the property for the component is left, and with no value to set the node reports that
    // it lacks what it needs.
    EXPECT_EQ(empty.getProperties().size(), 1);
    EXPECT_FALSE(empty.hasRequiredProperties());
    // The file reader's default: no component, no name, the integer 0.
    std::unique_ptr<KuiSeqNode> fresh(KuiSeqNode::createNode(&sequencer, KNodeType::SystemSetup));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->getPropertyName("OperationData"), "");
    // The reader needs an entry to put the file's value into, so even a fresh node has one.
    EXPECT_EQ(fresh->getPropertyEntry("OperationData")->getInputText(), "0");
}

TEST(SeqGalvanometerSignalNode, PlaceholdersEndInAnErrorAndKeepTheirStateWhenCopied)
{
    SeqHarness h;
    // The failing runs raise dialogs. They are answered with a default reply, so none waits for a
    // user.
    KuiScopedDialogResponder quiet([](const KuiDialogs::Request&) { return KuiDialogs::Answer(); });
    for (t_NodeType type : {KNodeType::WaitSignalGalvanometer, KNodeType::SendSignalGalvanometer}) {
        SCOPED_TRACE(type);
        KuiSeqNode* node = KuiSeqNode::createSystemNode(&h, type, "XYGalvanometer");
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->getType(), type);
        EXPECT_EQ(node->getDescription(),
                  type == KNodeType::WaitSignalGalvanometer ? "Wait TTL input" : "Send TTL output");
        // There are no settings to show, so the edit is accepted without a dialog even though no
        // parent widget is given.
        EXPECT_TRUE(node->edit(nullptr)) << "nothing to edit";
        h.model.setNodes({node});
        QSignalSpy finished(node, &KuiSeqNode::sigFinished);
        QSignalSpy progress(node, &KuiSeqNode::sigProgressChanged);
        ASSERT_TRUE(h.run(0));
        ASSERT_EQ(finished.count(), 1);
        EXPECT_EQ(finished.at(0).at(0).toInt(), KExecState::Error);
        EXPECT_EQ(finished.at(0).at(1).toString(), "No system connected");
        // The node goes straight to the error and never reports a running state.
        EXPECT_TRUE(progress.isEmpty());
        std::unique_ptr<KuiSeqNode> copy(node->clone());
        // A copy takes over the result of the last run along with the settings.
        EXPECT_EQ(copy->getState(), KExecState::Error);
        EXPECT_EQ(copy->getDescription(), node->getDescription());

        h.requestAbort();
        // The abort is looked at before the error: the same node that ended with no system
        // connected now ends as aborted. The count of 2 includes the finish signal of the first
        // run.
        node->slotExecute();
        ASSERT_EQ(finished.count(), 2);
        EXPECT_EQ(finished.at(1).at(0).toInt(), KExecState::Aborted);
        EXPECT_EQ(finished.at(1).at(1).toString(), "Aborted by user");
    }
}

// Every instrument kind of this file is written to a sequence file and read back with its
// values, whatever defaults the reader builds the nodes with.
TEST(SeqInstrumentNodeFile, EveryKindRoundTripsThroughASequenceFile)
{
    SeqHarness h;
    h.vars = {KuiSeqVar("n", 4.0)};
    QList<KuiSeqNode*> nodes;
    auto* video = KuiSeqNode::createSystemNode(&h, KNodeType::VideoAcq, "Cam A");
    // The angle brackets here and the ampersand in a component name below are special in XML, so
    // they come back intact only if they are escaped on writing.
    video->getPropertyEntry("CubeName")->setInputText("clip <1>");
    dynamic_cast<KuiSeqEntryVideo*>(video->getPropertyEntry("Duration"))->setCountInput("$n");
    auto* variable = KuiSeqNode::createSystemNode(&h, KNodeType::VideoVarAcq, "Cam B");
    variable->getPropertyEntry("NbImages")->setInputText("7");
    variable->getPropertyEntry("LastTime")->setInputText("0.25");
    auto* property = KuiSeqNode::createSystemNode(&h, KNodeType::CameraPropertyAcq, "Cam C");
    property->getPropertyEntry("Interval")->setInputText("2.5");
    property->getPropertyEntry("SpectrumName")->setInputText("T");
    auto* setup = KuiSeqNode::createSystemSetupNode(&h, "Filter & Co",
                                                    KcOperation("Shutter", QStringList{"Open", "Closed"}, 1));
    auto* exposure = KuiSeqNode::createSystemSetupNode(&h, "Cam A", KcOperation("Exposure Time", 0.5));
    // The unit is set by hand because the operation was made without one. It has to be stored in
    // the file, since the reader's default node could not supply it.
    exposure->setPropertyUnit("OperationData", "s");
    nodes << video << variable << property << setup << exposure
          << KuiSeqNode::createSystemNode(&h, KNodeType::WaitSignalGalvanometer, "Galvo")
          << KuiSeqNode::createSystemNode(&h, KNodeType::SendSignalGalvanometer, "Galvo");
    for (KuiSeqNode* node : nodes) {
        ASSERT_NE(node, nullptr);
        // Descriptions are rebuilt after the inputs have changed, because the shapes compared
        // below contain them and would otherwise show the text from before the changes.
        node->updateDescription();
    }
    h.model.setNodes(nodes);

    QByteArray bytes;
    ASSERT_EQ(KuiSeqFile::serialize(h.vars, h.model.nodes(), bytes), 0);
    // Six names cover the seven nodes, as two of them are set-up steps. Saved sequences contain
    // these texts, so they must stay as they are.
    for (const char* type : {"CameraVideoAcq", "CameraVideoVarAcq", "CameraPropertiesAcq", "SystemSetup",
                             "WaitSignalGalvanometer", "SendSignalGalvanometer"})
        EXPECT_TRUE(bytes.contains(QByteArray("<Type>") + type + "</Type>")) << type;
    QList<KuiSeqVar> vars;
    QList<KuiSeqNode*> read;
    ASSERT_EQ(KuiSeqFile::unserialize(&h, bytes, vars, read), 0);
    EXPECT_EQ(seqInstrShape(read).toStdString(), seqInstrShape(h.model.nodes()).toStdString());
    // Index 3 is the shutter step and index 4 the exposure step, in the order the nodes were
    // added. Both were rebuilt from a default node holding the integer 0, so the kind of value
    // came from the file as well.
    EXPECT_EQ(read.at(3)->getDescription(), "Filter & Co | Set: Shutter { Closed }");
    EXPECT_EQ(read.at(4)->getDescription(), "Cam A | Set: Exposure Time { 0.5 }");
    EXPECT_EQ(read.at(4)->getPropertyUnit("OperationData"), "s");
    QByteArray again;
    KuiSeqFile::serialize(vars, read, again);
    // Writing what was read gives the same bytes, so repeated saving does not change a file.
    EXPECT_EQ(again, bytes);
    // The nodes that were read never went into a model, so they are deleted here. The written ones
    // belong to the harness's model.
    qDeleteAll(read);
}

} // namespace
