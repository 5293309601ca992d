// The acquisition nodes whose start finds no memory: each kind, on a simulated system it drives,
// in a sequence that holds that system as the sequence editor does, in virtual time.
#include "gui/sequencer/node/acquisition/SeqSystemNodeFixture.h"
#include "TestSupport.h"

#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/sequencer/KuiSeqSystemHold.h"
#include "gui/sequencer/node/KuiSeqNodeStart.h"
#include "gui/sequencer/node/acquisition/KuiSeqNodeCameraAcqBase.h"
#include "gui/sequencer/node/acquisition/KuiSeqNodeImagerAcqStaticWheel.h"
#include "gui/sequencer/node/acquisition/KuiSeqNodeImagerFocusAcq.h"
#include "gui/sequencer/node/acquisition/KuiSeqNodeSpectralAcq.h"
#include "gui/system/KuiSystemMgr.h"
#include "system/acquisition/KcSystemAcq.h"
#include "system/imager/KcImagerAcqFocus.h"
#include "system/imager/KcImagerStaticFilterAcq.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace {

// What the table needs of a node kind, through the class that declares its start signal.
struct AcqStartKind
{
    // The acquisition the node keeps (null when it keeps none).
    const QObject* (*acquisition)(const KuiSeqNode& node);
    // Makes the node's start signal find no memory while a KuiSeqNodeStart::RefusedMemory
    // refuses the start: emitting it queues a call to the acquisition's thread, which allocates.
    // Connected first, the refusal comes before that call is queued, as a failed allocation in
    // the emission would.
    void (*refuseStartSignal)(KuiSeqNode& node);
};

template <class Node>
AcqStartKind acqStartKind()
{
    return {[](const KuiSeqNode& node) -> const QObject* {
                const auto* typed = dynamic_cast<const Node*>(&node);
                return typed ? typed->acquisition() : nullptr;
            },
            [](KuiSeqNode& node) {
                auto* typed = dynamic_cast<Node*>(&node);
                ASSERT_NE(typed, nullptr);
                QObject::connect(
                    typed, &Node::sigStart, typed,
                    [] { KuiSeqNodeStart::failIfRefused(KuiSeqNodeStart::Step::StartSent); }, Qt::DirectConnection);
            }};
}

// A sequence that holds the systems of its nodes while it runs, as the sequence editor does:
// the nodes' acquisitions run under its leases, which it gives back at the end of the run.
class AcqStartHarness : public SeqMainWindowHarness
{
public:
    QSharedPointer<KcSystemLease> runLease(const KcProxy* proxy) override { return hold.leaseFor(proxy); }
    KuiSeqSystemHold hold;
};

// The graph kinds draw into the main window's first graph; each case connects its own systems.
class SeqAcqStartTest : public SeqSystemNodeTest<AcqStartHarness>
{
protected:
    void SetUp() override
    {
        SeqSystemNodeTest::SetUp();
        window->dataMgr()->newGraphWindow(nullptr);
    }

    // Lets go of a case's systems, and of what the simulated bench kept of them.
    void endCase()
    {
        h.hold.release();
        disconnectAll();
        KcSimulatedBench::instance().reset();
    }

    // The sequence takes its systems for a run of row 0; true when it holds them all.
    ::testing::AssertionResult takeSystems()
    {
        QString refusal;
        if (h.hold.take(h.model.nodes(), QStringLiteral("Sequence 'start'"), [this] { h.requestAbort(); }, &refusal))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the sequence cannot take its systems: " << refusal.toStdString();
    }

    // Runs row 0 while the sequence holds its systems, advancing the virtual clock while the
    // node works, then gives them back; the node's own end (state, message), (-1, "") when the
    // run ended without one.
    std::pair<int, QString> runHeld()
    {
        KuiSeqNode* node = h.model.nodes().first();
        QSignalSpy finished(node, &KuiSeqNode::sigFinished);
        QSignalSpy complete(&h.model, &KuiSeqModel::sigExecutionComplete);
        h.setAbortRequested(false);
        h.model.executeNode(0);
        EXPECT_TRUE(waits.until([&] {
            clock.advance(50);
            return !complete.isEmpty();
        })) << "the run did not end";
        h.hold.release();
        if (finished.isEmpty())
            return {-1, QString()};
        return {finished.first().at(0).toInt(), finished.first().at(1).toString()};
    }

    // The connected systems that something still holds, by name.
    static std::string heldSystems()
    {
        QStringList held;
        for (const KcComponentId& id : KuiSystemMgr::instance()->systemIds()) {
            if (KuiSystemMgr::instance()->isInUse(id))
                held << id.systemName();
        }
        return held.join(", ").toStdString();
    }

    // The runs take a few steps of virtual time on simulated devices: each ends at once, and
    // a wait for one that runs out fails the rest of the table at once.
    testsupport::TableWaits waits;
};

} // namespace

// Each kind's start finds no memory where it sends the start to its acquisition: the run ends
// in error at once, without a finish of the node's own. The node keeps nothing of it: no
// acquisition that never began (it would hold a copy of the sequence's lease, and the system
// would stay claimed after the run, every later run refused as in use), nothing that marks it
// still measuring. Once the sequence gives its systems back they are free, and the node's next
// run in the same sequence runs to its end.
TEST_F(SeqAcqStartTest, AStartThatFindsNoMemoryLeavesTheSystemFreeAndTheNodeReadyToRunAgain)
{
    const QString devices = QString(CORVANE_DEVICES_DIR) + "/";
    const struct
    {
        const char* what;
        QString description;
        t_NodeType type;
        const char* component;
        AcqStartKind kind;
        QList<std::pair<const char*, QString>> inputs;
    } cases[] = {
        {"focus series", devices + "SimulatedImager.xml", KNodeType::ImagerFocusAcq, "Imager",
         acqStartKind<KuiSeqNodeImagerFocusAcq>(),
         {{"DataName", "focus"}, {"focusNbSteps", "3"}, {"ShowGraph", "False"}, {"FocusFile", folder.path()}}},
        {"static filter wheel", devices + "SimulatedStaticFilterImager.xml", KNodeType::ImagerAcqStaticWheel,
         "StaticFilterImager", acqStartKind<KuiSeqNodeImagerAcqStaticWheel>(), {{"CubeName", "wheel"}}},
        {"camera property series", devices + "SimulatedCamera.xml", KNodeType::CameraPropertyAcq, "SimulatedCamera",
         acqStartKind<KuiSeqNodeCameraAcqBase>(), {{"SpectrumName", "sensor"}, {"Duration", "2"}}},
        {"filter scan", devices + "SimulatedFilterPowerMeter.xml", KNodeType::FilterScan, "ScanFilter",
         acqStartKind<KuiSeqNodeSpectralAcq>(),
         {{"Start", "500"}, {"Stop", "520"}, {"Step", "10"}, {"FilterScanDelay", "5"}}},
        {"filter and power meter", devices + "SimulatedFilterPowerMeter.xml", KNodeType::FilterPowerMeterAcq,
         "FilterPowerMeter", acqStartKind<KuiSeqNodeSpectralAcq>(),
         {{"SpectrumName", "power"}, {"Start", "500"}, {"Stop", "520"}, {"Step", "10"}}},
        {"spectrum analyser", benchDescription(), KNodeType::OpticSpectrumAnalyzerAcq, "BenchOsa",
         acqStartKind<KuiSeqNodeSpectralAcq>(), {{"SpectrumName", "trace"}}},
        {"power meter series", benchDescription(), KNodeType::PowerMeterTemporalAcq, "BenchMeter",
         acqStartKind<KuiSeqNodeSpectralAcq>(),
         {{"SpectrumName", "drift"}, {"Duration", "2"}, {"Interval", "1"}, {"Wavelenght", "650"}}},
        {"XY spectrometer map", devices + "SimulatedXYSpectrometer.xml", KNodeType::SpectrometerXYAcq,
         "SimulatedXYSpectrometer", acqStartKind<KuiSeqNodeSpectralAcq>(),
         {{"DataName", "map"}, {"X_Steps_number", "2"}, {"Y_Steps_number", "2"}, {"Step_size", "2.5"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (waits.ranOut()) {
            ADD_FAILURE() << "not run: an earlier row's wait ran out";
            continue;
        }
        [&] {
            connectSystems(c.description);
            KuiSeqNode* node = KuiSeqNode::createSystemNode(&h, c.type, c.component);
            ASSERT_NE(node, nullptr);
            h.model.setNodes({node});
            for (const auto& input : c.inputs) {
                ASSERT_NE(node->getPropertyEntry(input.first), nullptr) << input.first;
                node->getPropertyEntry(input.first)->setInputText(input.second);
            }
            c.kind.refuseStartSignal(*node);
            {
                KuiSeqNodeStart::RefusedMemory refused(KuiSeqNodeStart::Step::StartSent);
                ASSERT_TRUE(takeSystems());
                EXPECT_EQ(runHeld(), std::make_pair(-1, QString())) << "the start did not fail";
                EXPECT_EQ(refused.refused(), 1);
            }
            EXPECT_EQ(node->getState(), KExecState::Error);
            EXPECT_EQ(c.kind.acquisition(*node), nullptr) << "the acquisition that never began is kept";
            EXPECT_EQ(heldSystems(), "") << "held after the run that could not start";

            ASSERT_TRUE(takeSystems());
            const std::pair<int, QString> end = runHeld();
            EXPECT_EQ(end.first, KExecState::Done) << end.second.toStdString();
            // The acquisition lets go of its copy of the lease in its own thread.
            EXPECT_TRUE(waits.until([] { return heldSystems().empty(); })) << "held after the run: " << heldSystems();
        }();
        endCase();
    }
}
