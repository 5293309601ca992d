// The imager acquisition nodes: their plans, their runs in small sequences on the shipped
// simulated imaging system (virtual time), their refusals, aborts and device failures, their
// place in sequence files, and a sequence that loops over wavelengths, acquires, normalises and
// saves.
#include "gui/sequencer/SeqTestNodes.h"
#include "gui/sequencer/node/SeqEditDialogProbe.h"
#include "TestSupport.h"

#include "data/KcCube.h"
#include "data/KcImage.h"
#include "data/KcImageInfo.h"
#include "devices/KcSimulatedBench.h"
#include "gui/CorvaneApp/SimulatedImagerChecks.h"
#include "gui/system/KuiSystem.h"
#include "devices/camera/KcCamFactory.h"
#include "drivers/KdClock.h"
#include "gui/CorvaneApp/KuiDialogs.h"
#include "gui/sequencer/KuiSeqFile.h"
#include "gui/sequencer/node/KuiSeqNodeFactory.h"
#include "gui/sequencer/node/KuiSeqNodeStart.h"
#include "gui/sequencer/node/acquisition/KuiSeqNodeImagerAcqNoStep.h"
#include "gui/sequencer/node/acquisition/KuiSeqNodeImagerAcqStep.h"
#include "gui/sequencer/node/acquisition/KuiSeqNodeImagerAcqStepRaman.h"
#include "gui/sequencer/node/entry/KuiSeqEntryString.h"
#include "gui/system/KuiSystemMgr.h"
#include "processor/cube/KcProcCubeFileHandler.h"
#include "processor/cube/KcProcCubeNormalize.h"
#include "system/camera/KcProxyCamera.h"
#include "system/imager/KcImagerAcq.h"
#include "system/imager/KcProxyImager.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

constexpr int imagerNodeWaitMs = testsupport::kGenerousWaitMs;

// The shipped simulated imaging system, connected in virtual time, with its camera at a known
// exposure; the registry is emptied afterwards.
class ImagerNodeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KcSimulatedBench::instance().reset();
        KcCamFactory::setPluginFolder(CORVANE_CAMERA_PLUGIN_DIR);
        const QString path = QString(CORVANE_DEVICES_DIR) + "/SimulatedImager.xml";
        const KcComponentId id(path, "SimulatedImager", "SimulatedImager", ComponentSystem, QString());
        QString message;
        ASSERT_EQ(KuiSystemMgr::instance()->addSystem(id, nullptr, &message), 0) << message.toStdString();
        // Without the frames' noise, every pixel can be told.
        KuiSystemMgr::instance()->system(id)->simulatedBench()->setLive(false);
        KuiSystemMgr::instance()->getProxy<KcProxyImager>("Imager", &imager, nullptr);
        ASSERT_TRUE(imager);
        ASSERT_TRUE(imager->camera());
        ASSERT_EQ(imager->camera()->setExposureTime(exposure), 0);
    }

    void TearDown() override
    {
        for (const KcComponentId& id : KuiSystemMgr::instance()->systemIds())
            KuiSystemMgr::instance()->removeSystem(id);
        KcCamFactory::setPluginFolder(QString());
        KcSimulatedBench::instance().reset();
    }

    // A node of the kind for the imager with the range, in a one-node sequence.
    template <typename Node>
    Node* put(const QString& start, const QString& stop, const QString& step, const QString& component = "Imager")
    {
        auto* node = new Node(&h, component);
        node->getPropertyEntry("CubeName")->setInputText("scene");
        node->getPropertyEntry("Start")->setInputText(start);
        node->getPropertyEntry("Stop")->setInputText(stop);
        node->getPropertyEntry("Step")->setInputText(step);
        node->updateDescription();
        QObject::connect(node, &KuiSeqNodeImagerAcq::sigNewCube, node, [this](KcCubeCPtr cube) { cubes << cube; });
        h.model.insertNode(h.model.nodes().size(), node);
        return node;
    }

    // Runs the sequence (or one row) and waits for its end; true when the node finished
    // expectedRuns times (once for a row), the last finish in `state` and `message`, the cubes
    // it handed over in `cubes`.
    bool runNode(KuiSeqNodeImagerAcq* node, int row = -2)
    {
        QSignalSpy finished(node, &KuiSeqNode::sigFinished);
        QSignalSpy done(&h.model, &KuiSeqModel::sigExecutionComplete);
        h.setAbortRequested(false);
        if (row == -2)
            h.model.executeAll();
        else
            h.model.executeNode(row);
        if (!testsupport::waitUntil([&] { return done.count() == 1; }, imagerNodeWaitMs))
            return false;
        state = finished.isEmpty() ? -1 : finished.last().at(0).toInt();
        message = finished.isEmpty() ? QString() : finished.last().at(1).toString();
        runs = finished.count();
        return runs == (row == -2 ? expectedRuns : 1);
    }

    // The scene's count at pixel (200, 104) of a plane: the dark level (the fixed pattern is 0
    // there) and patch 2, whose absorption band lies at 480 nm, seen at that column's
    // wavelength with the grating at the plane's angle.
    double sceneCount(const KcCube& cube, int plane) const
    {
        double angle = 0.0;
        if (cube.getImageInfoDouble(plane, "Angle", angle) != 0)
            return -1.0;
        return simulatedimager::imagerPixel(200, 104, QSize(640, 512), simulatedimager::motorStep(angle), exposure,
                                            simulatedimager::kImagerFocalLengthUm);
    }

    KdVirtualClock clock;
    KdClockScope scope{&clock};
    // The model's failure boxes are recorded and answered "No".
    QStringList boxes;
    KuiScopedDialogResponder responder{[this](const KuiDialogs::Request& request) {
        boxes << request.title + ": " + request.text;
        return KuiDialogs::Answer();
    }};
    SeqHarness h;
    QSharedPointer<KcProxyImager> imager;
    const double exposure = 0.05;
    QList<KcCubeCPtr> cubes;
    int state = -1;
    QString message;
    int runs = 0;
    int expectedRuns = 1;
};

// ---- Plans -----------------------------------------------------------------------------------

TEST(ImagerNodePlan, RangesGiveThePlannedWavelengths)
{
    struct Case {
        double start, stop, step;
        int count;
        double first, last;
    };
    const Case cases[] = {
        {500, 800, 10, 31, 500, 800}, {500, 800, 7, 43, 500, 794}, {800, 500, 10, 31, 800, 500},
        {600, 600, 10, 1, 600, 600},  {0.1, 0.3, 0.1, 3, 0.1, 0.3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " " << c.stop << " " << c.step);
        QString why;
        const QList<QPointF> plan = KuiSeqNodeImagerAcq::checkedPlan(c.start, c.stop, c.step, 0.02, &why);
        ASSERT_EQ(plan.size(), c.count) << why.toStdString();
        EXPECT_NEAR(plan.first().x(), c.first, 1e-12);
        EXPECT_NEAR(plan.last().x(), c.last, 1e-12);
        for (const QPointF& point : plan)
            EXPECT_EQ(point.y(), 0.02);
    }
}

TEST(ImagerNodePlan, StepsThatNeverEndAndAbsurdCountsAreRefused)
{
    const double cases[][3] = {{500, 800, 0}, {500, 800, -10}, {600, 600, 0},  {500, 800, NAN},
                               {500, NAN, 10}, {0, 1e9, 1e-3},  {500, 800, 1e-12}};
    for (const auto& c : cases) {
        QString why;
        EXPECT_TRUE(KuiSeqNodeImagerAcq::checkedPlan(c[0], c[1], c[2], 0.02, &why).isEmpty())
            << c[0] << " " << c[1] << " " << c[2];
        EXPECT_FALSE(why.isEmpty());
    }
}

TEST(ImagerNodePlan, RamanPlanIsEvenInWavelengthAndBoundByTheMaxStepAtBothEnds)
{
    QList<QPointF> plan;
    double step = 0.0;
    QString why;
    ASSERT_EQ(KuiSeqNodeImagerAcqStepRaman::ramanPlan(100, 3000, 10, 532, 0.1, plan, step, &why), 0)
        << why.toStdString();
    const double ws = 1.0 / (1.0 / 532.0 - 100.0 / 1e7);
    const double we = 1.0 / (1.0 / 532.0 - 3000.0 / 1e7);
    const double bound = 1.0 / (1.0 / 532.0 - 110.0 / 1e7) - ws; // one Max Step at the start end
    ASSERT_EQ(plan.size(), 345);
    EXPECT_NEAR(plan.first().x(), ws, 1e-9);
    EXPECT_NEAR(plan.last().x(), we, 1e-9);
    EXPECT_NEAR(step, (we - ws) / 344.0, 1e-12);
    EXPECT_LE(step, bound);
    EXPECT_NEAR(bound, 0.2862, 1e-4);
    for (int i = 1; i < plan.size(); ++i)
        EXPECT_NEAR(plan.at(i).x() - plan.at(i - 1).x(), step, 1e-9);

    // Downwards, the last wavelength is kept as well.
    ASSERT_EQ(KuiSeqNodeImagerAcqStepRaman::ramanPlan(3000, 100, 10, 532, 0.1, plan, step, &why), 0);
    ASSERT_EQ(plan.size(), 345);
    EXPECT_NEAR(plan.last().x(), ws, 1e-9);
    // One shift: one point.
    ASSERT_EQ(KuiSeqNodeImagerAcqStepRaman::ramanPlan(500, 500, 10, 532, 0.1, plan, step, &why), 0);
    EXPECT_EQ(plan.size(), 1);
    EXPECT_GT(step, 0.0);

    // A zero step bound, a shift past the laser's own wavenumber and an absurd count fail.
    EXPECT_NE(KuiSeqNodeImagerAcqStepRaman::ramanPlan(100, 3000, 0, 532, 0.1, plan, step, &why), 0);
    EXPECT_NE(KuiSeqNodeImagerAcqStepRaman::ramanPlan(100, 3000, -10, 532, 0.1, plan, step, &why), 0);
    EXPECT_EQ(why, "Invalid Raman step: -10 cm-1 (a positive number is needed).");
    EXPECT_NE(KuiSeqNodeImagerAcqStepRaman::ramanPlan(100, 20000, 10, 532, 0.1, plan, step, &why), 0);
    EXPECT_EQ(why, "Cannot convert 20000 cm-1 in wavelength");
    EXPECT_NE(KuiSeqNodeImagerAcqStepRaman::ramanPlan(100, 3000, 1e-6, 532, 0.1, plan, step, &why), 0);
    EXPECT_TRUE(plan.isEmpty());
}

TEST(ImagerNodePlan, RemainingTimeReadsInMinutesOrHours)
{
    EXPECT_EQ(KuiSeqNodeImagerAcq::remainingText(3725000.0), " (Remains 1:02:06)");
    EXPECT_EQ(KuiSeqNodeImagerAcq::remainingText(245000.0), " (Remains 4:06)");
    EXPECT_EQ(KuiSeqNodeImagerAcq::remainingText(244500.0), " (Remains 4:05)");
    EXPECT_EQ(KuiSeqNodeImagerAcq::remainingText(-1000.0), "");
    EXPECT_EQ(KuiSeqNodeImagerAcq::remainingText(NAN), "");
    FakeSequencer sequencer;
    KuiSeqNodeImagerAcqStep node(&sequencer, "Imager");
    EXPECT_EQ(node.remainingTimeText(), "");
    EXPECT_EQ(node.getDescription(), "Imager HyperSpectral Acquisition");
}

// ---- Kinds, factory and sequence files ---------------------------------------------------------

TEST(ImagerNodeKinds, FactoryBuildsTheKindsAndFilesReadThemBack)
{
    struct Kind {
        t_NodeType type;
        const char* typeString;
        const char* description;
    };
    const Kind kinds[] = {{KNodeType::ImagerAcqStep, "ImagerHyperAcq", "Cam1 HyperSpectral Acquisition"},
                          {KNodeType::ImagerAcqNoStep, "ImagerHyperAcqFast", "Cam1 Fast HyperSpectral Acquisition"},
                          {KNodeType::ImagerAcqStepRaman, "ImagerHyperAcqRaman", "Cam1 Raman Acquisition"}};
    SeqHarness h;
    h.vars = {KuiSeqVar("w", 520.0)};
    for (const Kind& kind : kinds) {
        std::unique_ptr<KuiSeqNode> node(KuiSeqNode::createSystemNode(&h, kind.type, "Cam1"));
        ASSERT_TRUE(node) << kind.typeString;
        EXPECT_EQ(node->getType(), kind.type);
        EXPECT_EQ(node->getName(), "Set Acquisition");
        EXPECT_EQ(node->getDescription(), kind.description);
        EXPECT_EQ(KuiSeqNode::typeToString(kind.type), kind.typeString);
        EXPECT_TRUE(KuiSeqNodeFactory::isAvailable(kind.type));
        node->getPropertyEntry("Start")->setInputText("$w");
        node->getPropertyEntry("CubeName")->setInputText("scene");
        h.model.insertNode(h.model.nodes().size(), node.release());
    }
    // Saved to a sequence file and opened again.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath("imager.seq");
    QByteArray bytes;
    ASSERT_EQ(KuiSeqFile::serialize(h.vars, h.model.nodes(), bytes), 0);
    ASSERT_EQ(KuiSeqFile::writeFile(path, bytes), 0);
    bytes.clear();
    ASSERT_EQ(KuiSeqFile::readFile(path, bytes), 0);
    QList<KuiSeqVar> vars;
    QList<KuiSeqNode*> read;
    ASSERT_EQ(KuiSeqFile::unserialize(&h, bytes, vars, read), 0) << bytes.toStdString();
    ASSERT_EQ(read.size(), 3);
    for (int i = 0; i < 3; ++i) {
        std::unique_ptr<KuiSeqNode> back(read.at(i));
        EXPECT_EQ(back->getType(), kinds[i].type);
        EXPECT_EQ(back->getDescription(), kinds[i].description);
        EXPECT_EQ(back->getPropertyEntry("Proxy")->getInputText(), "Cam1");
        EXPECT_EQ(back->getPropertyEntry("Start")->getInputText(), "$w");
        EXPECT_EQ(back->getPropertyEntry("CubeName")->getInputText(), "scene");
        EXPECT_EQ(back->getPropertyEntry("Step")->getInputText(), "10.0");
    }
    // The Raman kind keeps its units and its step's name.
    EXPECT_EQ(h.model.nodes().at(2)->getPropertyUnit("Start"), "cm-1");
    EXPECT_EQ(h.model.nodes().at(2)->getPropertyName("Step"), "Max Step");
    EXPECT_EQ(h.model.nodes().at(0)->getPropertyUnit("Start"), "");
    std::unique_ptr<KuiSeqNode> raman(KuiSeqNode::createFromXml(
        &h, parseFragment(QString::fromUtf8(bytes)).elementsByTagName("Node").at(2).toElement()));
    ASSERT_TRUE(raman);
    EXPECT_EQ(raman->getPropertyName("Step"), "Max Step");

    // A clone is ready, with its own entries.
    h.model.nodes().at(0)->setState(KExecState::Error);
    std::unique_ptr<KuiSeqNode> copy(h.model.nodes().at(0)->clone());
    EXPECT_EQ(copy->getType(), KNodeType::ImagerAcqStep);
    EXPECT_EQ(copy->getState(), KExecState::Ready);
    EXPECT_NE(copy->getPropertyEntry("Start"), h.model.nodes().at(0)->getPropertyEntry("Start"));
    EXPECT_EQ(copy->getPropertyEntry("Start")->getInputText(), "$w");
}

// ---- Runs on the simulated imaging system -------------------------------------------------------

TEST_F(ImagerNodeTest, SteppedNodeAcquiresTheScenesPlanes)
{
    auto* node = put<KuiSeqNodeImagerAcqStep>("460", "540", "20");
    QSignalSpy inUse(node, &KuiSeqNode::sigSystemInUse);
    ASSERT_TRUE(runNode(node));
    EXPECT_EQ(state, KExecState::Done) << message.toStdString();
    EXPECT_EQ(node->getState(), KExecState::Done);
    EXPECT_EQ(node->getDescription(), "Imager HyperSpectral Acquisition");
    ASSERT_EQ(cubes.size(), 1);
    const KcCubeCPtr cube = cubes.first();
    EXPECT_EQ(cube->getName(), "scene");
    QString status;
    EXPECT_NE(cube->getInfoString("Cube/AcqStatus", status, true), 0);
    // The plan and a step more on either side, for the +-17 nm the grating spreads across the
    // detector.
    ASSERT_EQ(cube->getImageCount(), 7);
    for (int k = 0; k < 7; ++k) {
        double wavelength = 0.0;
        double time = 0.0;
        ASSERT_EQ(cube->getImageInfoDouble(k, "Wavelength", wavelength), 0);
        ASSERT_EQ(cube->getImageInfoDouble(k, "TimeExposure", time), 0);
        EXPECT_EQ(wavelength, 440.0 + 20.0 * k);
        EXPECT_DOUBLE_EQ(time, exposure);
        double pixel = 0.0;
        ASSERT_EQ(cube->getPixel(k, 200, 104, pixel), 0);
        EXPECT_EQ(pixel, sceneCount(*cube, k)) << "plane " << k;
    }
    // The system was marked in use for the run, then released.
    ASSERT_GE(inUse.count(), 2);
    EXPECT_TRUE(inUse.first().at(1).toBool());
    EXPECT_FALSE(inUse.last().at(1).toBool());

    // A second run deletes the first acquisition and creates a new one.
    KcImagerAcq* first = node->acquisition();
    ASSERT_NE(first, nullptr);
    QSignalSpy deleted(first, &QObject::destroyed);
    ASSERT_TRUE(runNode(node));
    EXPECT_EQ(state, KExecState::Done) << message.toStdString();
    EXPECT_EQ(deleted.count(), 1);
    EXPECT_EQ(cubes.size(), 2);
    EXPECT_EQ(cubes.last()->getImageCount(), 7);

    // Started again while it runs: refused, and the running acquisition goes on to its end.
    QSignalSpy finished(node, &KuiSeqNode::sigFinished);
    node->slotExecute();
    node->slotExecute();
    ASSERT_GE(finished.count(), 1);
    EXPECT_EQ(finished.first().at(0).toInt(), KExecState::Error);
    EXPECT_EQ(finished.first().at(1).toString(), "Invalid sequencer node state: the acquisition is still running.");
    ASSERT_TRUE(testsupport::waitUntil([&] { return finished.count() == 2; }, imagerNodeWaitMs));
    EXPECT_EQ(finished.last().at(0).toInt(), KExecState::Done);
    EXPECT_EQ(cubes.size(), 3);
}

// A start that finds no memory ends the run in error; the node keeps no acquisition of it and
// is not taken for running still: its next run acquires.
TEST_F(ImagerNodeTest, AStartThatFindsNoMemoryLeavesTheNodeReadyToRunAgain)
{
    auto* node = put<KuiSeqNodeImagerAcqStep>("460", "500", "20");
    {
        KuiSeqNodeStart::RefusedMemory refused(KuiSeqNodeStart::Step::StartSent);
        ASSERT_TRUE(h.run(0));
        EXPECT_EQ(refused.refused(), 1);
    }
    EXPECT_EQ(node->getState(), KExecState::Error);
    EXPECT_EQ(node->acquisition(), nullptr);
    EXPECT_EQ(node->getDescription(), "Imager HyperSpectral Acquisition");
    ASSERT_TRUE(runNode(node, 0));
    EXPECT_EQ(state, KExecState::Done) << message.toStdString();
    ASSERT_EQ(cubes.size(), 1);
    EXPECT_EQ(cubes.first()->getImageCount(), 5);
}

TEST_F(ImagerNodeTest, FastNodeSweepsTheRange)
{
    auto* node = put<KuiSeqNodeImagerAcqNoStep>("460", "540", "20");
    ASSERT_TRUE(runNode(node));
    EXPECT_EQ(state, KExecState::Done) << message.toStdString();
    ASSERT_EQ(cubes.size(), 1);
    const KcCubeCPtr cube = cubes.first();
    EXPECT_EQ(cube->getName(), "scene");
    ASSERT_GE(cube->getImageCount(), 4);
    double first = 0.0;
    double last = 0.0;
    ASSERT_EQ(cube->getImageInfoDouble(0, "Wavelength", first), 0);
    ASSERT_EQ(cube->getImageInfoDouble(cube->getImageCount() - 1, "Wavelength", last), 0);
    EXPECT_GT(last, first);
    EXPECT_NEAR(first, 460.0, 20.0);
    EXPECT_NEAR(last, 540.0, 20.0);
}

// Both kinds, upward and downward: the planes run strictly in the plan's direction, so each
// planned wavelength is taken once and the gradient's planes lie beyond the plan's ends; the
// stepped kind's are one or two steps (the grating spreads +-17 nm across the detector), each
// the scene at its own angle. A whole cube's range is the plan's, in its order.
TEST_F(ImagerNodeTest, NodesTakeEachWavelengthOnceInEitherDirection)
{
    struct Case
    {
        const char* what;
        bool fast;
        double start;
        double stop;
        double step;
        QList<double> stepped;
    };
    const QList<Case> cases{
        {"stepped, upward", false, 510, 530, 10, {490, 500, 510, 520, 530, 540, 550}},
        {"stepped, downward", false, 530, 510, 10, {550, 540, 530, 520, 510, 500, 490}},
        {"fast, upward", true, 460, 540, 20, {}},
        {"fast, downward", true, 540, 460, 20, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cubes.clear();
        const QString start = QString::number(c.start);
        const QString stop = QString::number(c.stop);
        const QString step = QString::number(c.step);
        KuiSeqNodeImagerAcq* node = nullptr;
        if (c.fast)
            node = put<KuiSeqNodeImagerAcqNoStep>(start, stop, step);
        else
            node = put<KuiSeqNodeImagerAcqStep>(start, stop, step);
        ASSERT_TRUE(runNode(node, h.model.nodes().size() - 1));
        EXPECT_EQ(state, KExecState::Done) << message.toStdString();
        ASSERT_EQ(cubes.size(), 1);
        const KcCubeCPtr cube = cubes.first();
        QList<double> planes;
        for (int k = 0; k < cube->getImageCount(); ++k) {
            double wavelength = 0.0;
            ASSERT_EQ(cube->getImageInfoDouble(k, "Wavelength", wavelength), 0);
            planes << wavelength;
        }
        const double direction = c.stop > c.start ? 1.0 : -1.0;
        for (int k = 1; k < planes.size(); ++k)
            EXPECT_GT((planes.at(k) - planes.at(k - 1)) * direction, 0.0) << "plane " << k;
        for (double w = c.start; (c.stop - w) * direction >= 0.0; w += direction * c.step) {
            const auto same = [w](double p) { return std::fabs(p - w) < 1e-6; };
            EXPECT_EQ(std::count_if(planes.cbegin(), planes.cend(), same), 1) << w << " nm";
        }
        if (!c.fast) {
            EXPECT_EQ(planes, c.stepped);
            for (int k = 0; k < planes.size(); ++k) {
                double pixel = 0.0;
                ASSERT_EQ(cube->getPixel(k, 200, 104, pixel), 0);
                EXPECT_EQ(pixel, sceneCount(*cube, k)) << "plane " << k;
            }
        }
        const QMap<QString, QVariant> keys = cube->getInfoMap();
        EXPECT_EQ(keys.value("Cube/LowerWavelength").toDouble(), c.start);
        EXPECT_EQ(keys.value("Cube/UpperWavelength").toDouble(), c.stop);
    }
}

TEST_F(ImagerNodeTest, RefusalsEndInErrorBeforeAnyAcquisition)
{
    struct Case {
        const char* start;
        const char* stop;
        const char* step;
        const char* component;
        const char* message;
    };
    const Case cases[] = {
        {"460", "540", "0", "Imager", "Invalid acquisition step: 0 (a positive number is needed)."},
        {"460", "540", "-20", "Imager", "Invalid acquisition step: -20 (a positive number is needed)."},
        {"0", "1e9", "0.001", "Imager", "Invalid acquisition plan: more than 100000 wavelengths."},
        {"460", "540", "20", "Nope", "Execution failure: component 'Nope' not found."},
        {"460", "540", "20", "ImagerCamera", "Execution failure: component 'ImagerCamera' not found."},
        {"fast", "540", "20", "Imager", nullptr},
        {"$missing", "540", "20", "Imager", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " " << c.stop << " " << c.step << " " << c.component);
        auto* node = put<KuiSeqNodeImagerAcqStep>(c.start, c.stop, c.step, c.component);
        ASSERT_TRUE(runNode(node, h.model.nodes().size() - 1));
        EXPECT_EQ(state, KExecState::Error);
        if (c.message)
            EXPECT_EQ(message, c.message);
        else
            EXPECT_TRUE(message.startsWith("Invalid acquisition node state")) << message.toStdString();
        EXPECT_EQ(node->acquisition(), nullptr);
    }
    EXPECT_TRUE(cubes.isEmpty());

    // A missing property: the kind's own message.
    auto* node = put<KuiSeqNodeImagerAcqStep>("460", "540", "20");
    node->setPropertyEntry("Step", new KuiSeqEntryString(&h));
    ASSERT_TRUE(runNode(node, h.model.nodes().size() - 1));
    EXPECT_EQ(state, KExecState::Error);
    EXPECT_EQ(message, "Invalid acquisition node state");

    // The Raman kind on an imager without a Raman filter.
    auto* raman = put<KuiSeqNodeImagerAcqStepRaman>("100", "3000", "10");
    ASSERT_TRUE(runNode(raman, h.model.nodes().size() - 1));
    EXPECT_EQ(state, KExecState::Error);
    EXPECT_EQ(message, "'Imager' is not configured as a Raman system");
}

// ---- Plans beyond the filter ------------------------------------------------------------------

// The edit dialog marks a Start or a Stop the imager's filter cannot reach (the simulated
// imager's grating reaches 420 to 780 nm) as it marks an invalid text: an "X" whose tool tip
// gives the range, and OK disabled, so the edit is cancelled and the node keeps its plan. Both
// ends of the range are reachable; a variable is left to the run (it may change before).
TEST_F(ImagerNodeTest, EditDialogMarksAStartOrStopBeyondTheFilter)
{
    h.vars = {KuiSeqVar("w", 10.0)};
    const QString outside = "Outside the filter's range (420 to 780 nm)";
    struct Case
    {
        bool fast;
        const char* start;
        const char* stop;
        QString startTip; // empty: not marked
        QString stopTip;
    };
    const QList<Case> cases{
        {true, "10", "800", outside, outside},
        {false, "10", "800", outside, outside},
        {false, "419.9", "700", outside, ""},
        {true, "500", "780.5", "", outside},
        {false, "700", "-500", "", outside},
        {true, "420", "780", "", ""},
        {false, "500", "700", "", ""},
        {false, "$w", "700", "", ""},
        {true, "abc", "700", KuiSeqEntry::messageInvalidText, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.fast ? "fast " : "stepped ") << c.start << " to " << c.stop);
        KuiSeqNodeImagerAcq* node = nullptr;
        if (c.fast)
            node = put<KuiSeqNodeImagerAcqNoStep>("460", "540", "20");
        else
            node = put<KuiSeqNodeImagerAcqStep>("460", "540", "20");
        SeqEditDialogProbe probe;
        probe.typed = {{"Start:", c.start}, {"Stop:", c.stop}};
        const bool accepted = probe.edit(*node);
        ASSERT_EQ(probe.dialogs, 1);
        EXPECT_EQ(probe.marks.value("Start:").toolTip.toStdString(), c.startTip.toStdString());
        EXPECT_EQ(probe.marks.value("Start:").text, c.startTip.isEmpty() ? "" : "X");
        EXPECT_EQ(probe.marks.value("Stop:").toolTip.toStdString(), c.stopTip.toStdString());
        EXPECT_EQ(probe.marks.value("Stop:").text, c.stopTip.isEmpty() ? "" : "X");
        EXPECT_TRUE(probe.marks.value("Step:").text.isEmpty());
        const bool runnable = c.startTip.isEmpty() && c.stopTip.isEmpty();
        EXPECT_EQ(probe.okEnabled, runnable);
        EXPECT_EQ(accepted, runnable);
        EXPECT_EQ(node->getPropertyEntry("Start")->getInputText(), runnable ? c.start : "460");
        EXPECT_EQ(node->getPropertyEntry("Stop")->getInputText(), runnable ? c.stop : "540");
        EXPECT_EQ(node->getState(), KExecState::Ready);
    }
}

// An imager that is not connected cannot tell its range: nothing is marked, and the plan is
// accepted as typed (its run fails for want of the imager).
TEST_F(ImagerNodeTest, EditDialogMarksNothingWithoutTheImager)
{
    KuiSeqNodeImagerAcq* disconnected = put<KuiSeqNodeImagerAcqNoStep>("460", "540", "20");
    KuiSeqNodeImagerAcq* elsewhere = put<KuiSeqNodeImagerAcqStep>("460", "540", "20", "Nope");
    for (const KcComponentId& id : KuiSystemMgr::instance()->systemIds())
        KuiSystemMgr::instance()->removeSystem(id);
    for (KuiSeqNodeImagerAcq* each : {disconnected, elsewhere}) {
        SeqEditDialogProbe probe;
        probe.typed = {{"Start:", "10"}, {"Stop:", "800"}};
        EXPECT_TRUE(probe.edit(*each));
        EXPECT_TRUE(probe.marks.value("Start:").text.isEmpty());
        EXPECT_TRUE(probe.marks.value("Stop:").text.isEmpty());
        EXPECT_EQ(each->getPropertyEntry("Start")->getInputText(), "10");
    }
}

// A plan beyond the filter that reaches a run all the same (read from a file, or through a
// variable) fails before any frame, naming the wavelength it could not set, in nm (the fast
// sweep's lead-in starts two and a half steps before the start), and the filter's range.
TEST_F(ImagerNodeTest, RunOfAPlanBeyondTheFilterNamesTheRange)
{
    for (bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast" : "stepped");
        KuiSeqNodeImagerAcq* node = nullptr;
        if (fast)
            node = put<KuiSeqNodeImagerAcqNoStep>("10", "800", "10");
        else
            node = put<KuiSeqNodeImagerAcqStep>("10", "800", "10");
        ASSERT_TRUE(runNode(node, h.model.nodes().size() - 1));
        EXPECT_EQ(state, KExecState::Error);
        EXPECT_EQ(message.toStdString(),
                  std::string("Cannot set filter at the first wavelength (") + (fast ? "-15" : "10")
                      + " nm; the filter's range is 420 to 780 nm)");
    }
    EXPECT_TRUE(cubes.isEmpty());
}

// The Raman kind plans in shifts: its range is the filter's (535 to 780 nm) as shifts from
// the 532 nm laser, (1/532 - 1/535) x 1e7 = 105.404 to (1/532 - 1/780) x 1e7 = 5976.48 cm-1.
TEST_F(ImagerNodeTest, RamanEditDialogMarksShiftsBeyondTheFilter)
{
    const QString path = QString(CORVANE_DEVICES_DIR) + "/SimulatedRamanSystem.xml";
    QString error;
    ASSERT_EQ(KuiSystemMgr::instance()->addSystem(
                  KcComponentId(path, "SimulatedRamanSystem", "SimulatedRamanSystem", ComponentSystem, QString()),
                  nullptr, &error),
              0)
        << error.toStdString();
    auto* node = put<KuiSeqNodeImagerAcqStepRaman>("500", "1000", "100", "RamanImager");
    SeqEditDialogProbe probe;
    probe.typed = {{"Start (cm-1):", "100"}, {"Stop (cm-1):", "5900"}};
    EXPECT_FALSE(probe.edit(*node));
    EXPECT_EQ(probe.marks.value("Start (cm-1):").toolTip.toStdString(),
              "Outside the filter's range (105.404 to 5976.48 cm-1)");
    EXPECT_TRUE(probe.marks.value("Stop (cm-1):").text.isEmpty());
    probe.typed = {{"Start (cm-1):", "110"}, {"Stop (cm-1):", "5900"}};
    EXPECT_TRUE(probe.edit(*node));
    EXPECT_EQ(node->getPropertyEntry("Start")->getInputText(), "110");
}

TEST_F(ImagerNodeTest, AbortHandsOverThePartialCubeMarked)
{
    // Pending before the start: nothing runs.
    auto* node = put<KuiSeqNodeImagerAcqStep>("460", "740", "10");
    h.setAbortRequested(true);
    QSignalSpy finished(node, &KuiSeqNode::sigFinished);
    node->slotExecute();
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.first().at(0).toInt(), KExecState::Aborted);
    EXPECT_EQ(finished.first().at(1).toString(), "Aborted by user");
    EXPECT_EQ(node->acquisition(), nullptr);
    QCoreApplication::processEvents(); // the model sees that finish while idle

    // During the run, once two planes are in: the planes taken so far, marked aborted.
    QObject::connect(node, &KuiSeqNode::sigProgressChanged, node, [this](double progress) {
        if (progress > 0.05 && !h.isAbortRequested())
            h.requestAbort();
    });
    ASSERT_TRUE(runNode(node)) << runs << " " << state << " " << message.toStdString();
    EXPECT_EQ(state, KExecState::Aborted) << message.toStdString();
    ASSERT_EQ(cubes.size(), 1);
    const KcCubeCPtr cube = cubes.first();
    EXPECT_GT(cube->getImageCount(), 0);
    EXPECT_LT(cube->getImageCount(), 29);
    QString status;
    ASSERT_EQ(cube->getInfoString("Cube/AcqStatus", status, true), 0);
    EXPECT_EQ(status, "Aborted");
    // The node's description has no estimate left.
    EXPECT_EQ(node->getDescription(), "Imager HyperSpectral Acquisition");
}

TEST_F(ImagerNodeTest, DeviceFailureEndsInErrorWithThePartialCubeMarked)
{
    // The filter cannot pass 900 nm: the run fails when the plan reaches beyond its range.
    auto* node = put<KuiSeqNodeImagerAcqStep>("740", "900", "40");
    ASSERT_TRUE(runNode(node));
    EXPECT_EQ(state, KExecState::Error);
    EXPECT_EQ(message, "Cannot set filter (wavelength = 860 nm)");
    // The planes stored before the failure are handed over, marked as failed.
    ASSERT_EQ(cubes.size(), 1);
    QString status;
    ASSERT_EQ(cubes.first()->getInfoString("Cube/AcqStatus", status, true), 0);
    EXPECT_EQ(status, "Error");
    // 700 (a step below the plan for the grating's spread), 740 and 780.
    ASSERT_EQ(cubes.first()->getImageCount(), 3);
    double wavelength = 0.0;
    ASSERT_EQ(cubes.first()->getImageInfoDouble(2, "Wavelength", wavelength), 0);
    EXPECT_EQ(wavelength, 780.0);
    // Its range is the part of the plan those planes hold, not the plan's 740-900 nm.
    EXPECT_EQ(cubes.first()->getInfoMap().value("Cube/LowerWavelength").toDouble(), 740.0);
    EXPECT_EQ(cubes.first()->getInfoMap().value("Cube/UpperWavelength").toDouble(), 780.0);
    // The node can run again with a sound range.
    node->getPropertyEntry("Start")->setInputText("460");
    node->getPropertyEntry("Stop")->setInputText("480");
    node->getPropertyEntry("Step")->setInputText("20");
    cubes.clear();
    ASSERT_TRUE(runNode(node));
    EXPECT_EQ(state, KExecState::Done) << message.toStdString();
    ASSERT_EQ(cubes.size(), 1);
    EXPECT_EQ(cubes.first()->getImageCount(), 4);
}

// The shipped Raman set-up's imager: its camera behind the Raman filter.
TEST_F(ImagerNodeTest, RamanNodeAcquiresOverWavenumbers)
{
    const QString path = QString(CORVANE_DEVICES_DIR) + "/SimulatedRamanSystem.xml";
    QString error;
    ASSERT_EQ(KuiSystemMgr::instance()->addSystem(
                  KcComponentId(path, "SimulatedRamanSystem", "SimulatedRamanSystem", ComponentSystem, QString()),
                  nullptr, &error),
              0)
        << error.toStdString();

    auto* node = put<KuiSeqNodeImagerAcqStepRaman>("500", "1000", "100", "RamanImager");
    EXPECT_EQ(node->getDescription(), "RamanImager Raman Acquisition");
    ASSERT_TRUE(runNode(node));
    ASSERT_EQ(state, KExecState::Done) << message.toStdString();
    ASSERT_EQ(cubes.size(), 1);
    const KcCubeCPtr cube = cubes.first();
    QString key;
    QString unit;
    ASSERT_EQ(cube->getInfoString("Cube/ZAxis/Key", key), 0);
    ASSERT_EQ(cube->getInfoString("Cube/ZAxis/Unit", unit), 0);
    EXPECT_EQ(key, "Wavenumber");
    EXPECT_EQ(unit, "cm-1");
    // Planes evenly spaced in wavelength from 500 to 1000 cm-1, none further apart than 100 cm-1.
    ASSERT_GE(cube->getImageCount(), 6);
    double first = 0.0;
    double last = 0.0;
    ASSERT_EQ(cube->getImageInfoDouble(0, "Wavenumber", first), 0);
    ASSERT_EQ(cube->getImageInfoDouble(cube->getImageCount() - 1, "Wavenumber", last), 0);
    EXPECT_NEAR(first, 500.0, 1.0);
    EXPECT_NEAR(last, 1000.0, 1.0);
    for (int k = 1; k < cube->getImageCount(); ++k) {
        double previous = 0.0;
        double shift = 0.0;
        ASSERT_EQ(cube->getImageInfoDouble(k - 1, "Wavenumber", previous), 0);
        ASSERT_EQ(cube->getImageInfoDouble(k, "Wavenumber", shift), 0);
        EXPECT_GT(shift, previous);
        EXPECT_LE(shift - previous, 100.0 + 1.0);
    }
}

// ---- A loop over wavelengths that acquires, normalises and saves --------------------------------

// A sequence step standing in for a processing node: normalises the last cube acquired (with a
// white reference and the camera's dark) and saves the result as HDF5 into the folder, named after
// the pass.
class ImagerNodeNormaliseAndSave : public KuiSeqNode
{
public:
    ImagerNodeNormaliseAndSave(IKuiSequencer* sequencer, const QList<KcCubeCPtr>* cubes, const QString& folder,
                               double whiteCount)
        : KuiSeqNode(sequencer, 0), m_cubes(cubes), m_folder(folder), m_white(whiteCount)
    {
        setDescription("normalise and save");
    }

    void slotExecute(bool /*fromJump*/ = false) override
    {
        if (finishIfAborted())
            return;
        if (m_cubes->isEmpty()) {
            finish(KExecState::Error, "no cube");
            return;
        }
        const KcCubeCPtr cube = m_cubes->last();
        QSize size;
        if (cube->getImageSize(0, size) != 0) {
            finish(KExecState::Error, "no plane");
            return;
        }
        const int pixels = size.width() * size.height();
        auto* reference = new KcCubeT<quint16>();
        for (int p = 0; p < cube->getImageCount(); ++p) {
            QMap<QString, QVariant> info;
            cube->getImageInfoMap(p, info);
            reference->appendImage(KcImageT<quint16>(QVector<quint16>(pixels, quint16(100 + m_white)),
                                                     KcImageInfo(size, info)));
        }
        const KcImageCPtr dark(new KcImageT<quint16>(QVector<quint16>(pixels, 100), KcImageInfo(size, {})));
        KcCubeCPtr normalised;
        KcProcCubeNormalize normalise(cube, KcCubeCPtr(reference), dark, dark, 2);
        QObject::connect(&normalise, &KcProcessor::sigProcessDone, [&normalised](KError code, KcCubeCPtr result) {
            if (code == 0)
                normalised = result;
        });
        normalise.start();
        if (!normalise.wait(imagerNodeWaitMs) || !normalised) {
            finish(KExecState::Error, "normalisation failed");
            return;
        }
        const QString path = QStringLiteral("%1/pass%2.h5").arg(m_folder).arg(++m_pass);
        KcProcCubeFileHandler writer;
        if (writer.exportHdf5Cube(path, static_cast<const KcCubeT<float>*>(normalised.data())) != 0) {
            finish(KExecState::Error, "save failed");
            return;
        }
        saved << path;
        finish(KExecState::Done, QString());
    }

    QStringList saved;

private:
    const QList<KcCubeCPtr>* m_cubes;
    QString m_folder;
    double m_white;
    int m_pass = 0;
};

KcCubeCPtr imagerNodeReadCube(const QString& path)
{
    KcProcCubeFileHandler reader;
    reader.setImport(path, checkCubeFile(path, 0));
    KcCubeCPtr read;
    QObject::connect(&reader, &KcProcessor::sigProcessDone, [&read](KError code, KcCubeCPtr cube) {
        if (code == 0)
            read = cube;
    });
    reader.start();
    EXPECT_TRUE(reader.wait(imagerNodeWaitMs));
    QCoreApplication::processEvents();
    return read;
}

TEST_F(ImagerNodeTest, LoopOverWavelengthsAcquiresNormalisesAndSaves)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Three passes, two planned planes each: from w to w + 10 nm, w going 440, 470, 500.
    h.vars = {KuiSeqVar("w", 440.0), KuiSeqVar("w2", 450.0)};
    const auto loop = h.loop("3");
    h.model.insertNode(0, loop.first);
    auto* acquire = put<KuiSeqNodeImagerAcqStep>("$w", "$w2", "10");
    const double white = KcSimulatedBench::defaultLightLevel * exposure * 1000.0;
    auto* step = new ImagerNodeNormaliseAndSave(&h, &cubes, folder.path(), white);
    h.model.insertNode(h.model.nodes().size(), step);
    h.model.insertNode(h.model.nodes().size(), h.varEdit("w", "w+30"));
    h.model.insertNode(h.model.nodes().size(), h.varEdit("w2", "w2+30"));
    h.model.insertNode(h.model.nodes().size(), loop.second);

    expectedRuns = 3;
    ASSERT_TRUE(runNode(acquire)) << runs;
    EXPECT_EQ(state, KExecState::Done) << message.toStdString();
    EXPECT_EQ(step->getState(), KExecState::Done);
    ASSERT_EQ(cubes.size(), 3);
    ASSERT_EQ(step->saved.size(), 3);
    EXPECT_EQ(h.vars.at(0).getNumber(), 530.0);

    // Each saved file holds the pass's two planes and two more on either side (the grating's
    // +-17 nm spread in steps of 10), normalised: the scene over the white.
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        const KcCubeCPtr back = imagerNodeReadCube(step->saved.at(pass));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->getDataType(), 2);
        ASSERT_EQ(back->getImageCount(), 6);
        for (int k = 0; k < 6; ++k) {
            double wavelength = 0.0;
            ASSERT_EQ(back->getImageInfoDouble(k, "Wavelength", wavelength), 0);
            EXPECT_EQ(wavelength, 420.0 + 30.0 * pass + 10.0 * k);
            double pixel = 0.0;
            ASSERT_EQ(back->getPixel(k, 200, 104, pixel), 0);
            EXPECT_NEAR(pixel, (sceneCount(*cubes.at(pass), k) - 100.0) / white, 1e-3 / white) << "plane " << k;
        }
    }
}

} // namespace
