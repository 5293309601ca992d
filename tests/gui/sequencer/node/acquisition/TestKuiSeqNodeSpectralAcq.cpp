// The spectrometer, XY-spectrometer, spectrum-analyser and power-meter nodes: their defaults
// and sequence-file form, the runs they refuse, and small sequences on simulated systems
// (the shipped spectrometers and a description of an analyser and a power meter) in virtual
// time, with aborts and device failures.

#include "gui/sequencer/node/SeqEditDialogProbe.h"
#include "gui/sequencer/node/acquisition/SeqSystemNodeFixture.h"
#include "gui/sequencer/SeqTestNodes.h"
#include "TestSupport.h"

#include "data/KcCube.h"
#include "data/KcImage.h"
#include "data/KcSpectrum.h"
#include "devices/KcSimulatedBench.h"
#include "devices/KcSimulatedScene.h"
#include "devices/camera/KcCamFactory.h"
#include "drivers/KdClock.h"
#include "KdFtdiFakeBackend.h"
#include "KdFtdiFamilySims.h"
#include "KdPtySim.h"
#include "KdSerialFamilySims.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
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
#include "gui/sequencer/node/acquisition/KuiSeqNodeSpectralAcq.h"
#include "gui/sequencer/node/entry/KuiSeqEntryDataRef.h"
#include "gui/sequencer/node/entry/KuiSeqEntryString.h"
#include "gui/system/KuiSystem.h"
#include "gui/system/KuiSystemMgr.h"
#include "system/acquisition/spectroscopy/KSpectrometerXYCube.h"
#include "system/spectroscopy/KcProxyOpticSpectrumAnalyzer.h"
#include "system/acquisition/filter/KcFilterScan.h"
#include "system/camera/KcProxyCamera.h"
#include "system/spectroscopy/KcProxySpectrometer.h"
#include "system/spectroscopy/KcProxySpectrometerXY.h"
#include "system/acquisition/spectroscopy/KcSpectrometerXYAcq.h"
#include "system/acquisition/spectroscopy/KcSpectrometerXYAcqStep.h"
#include "system/acquisition/KcSystemAcq.h"
#include "description/KcDataConverter.h"

#include <QFile>
#include <QSet>

#include <cmath>
#include <iostream>

#include <memory>

namespace {

// The four kinds, as the factory builds them for a component.
struct SpectralAcqKind {
    t_NodeType type;
    const char* name;
    const char* description;
    QStringList tags;
    QStringList hidden;
};

const QList<SpectralAcqKind>& spectralAcqKinds()
{
    static const QList<SpectralAcqKind> kinds = {
        {KNodeType::SpectrometerAcq, "Set spectrum acquisition", "Spectrum Acquisition",
         {"Proxy", "DataName", "Start", "Stop"}, {"Proxy"}},
        {KNodeType::SpectrometerXYAcq, "Set Multi-Spectrum Acquisition", "Multi-Spectrum Acquisition",
         {"Proxy", "DataName", "X_Steps_number", "Y_Steps_number", "Step_size"}, {"Proxy"}},
        {KNodeType::OpticSpectrumAnalyzerAcq, "OSA Acquisition", "Osa Acquisition [ Graphic: ]{}",
         {"Proxy", "GraphicId", "SpectrumName"}, {"Proxy"}},
        {KNodeType::PowerMeterTemporalAcq, "Set Acquisition", "PowerMeter Acquisition [ Graphic: ]{}",
         {"Proxy", "GraphicId", "SpectrumName", "Duration", "Interval", "Wavelenght"}, {"Proxy"}},
        // No connected system offers the fast mode: it stays hidden.
        {KNodeType::SpectrometerXYMultipointAAcq, "Set Multi-Spectrum Acquisition", "Multipoint Spectrum Acquisition",
         {"Proxy", "DataName", "LeftUm", "TopUm", "RightUm", "BottomUm", "XPositionCount", "YPositionCount",
          "DarkData", "FastAcq"},
         {"Proxy", "FastAcq"}},
        {KNodeType::SpectrometerXYMultipointBAcq, "Set Multi-Spectrum Acquisition", "Multipoint Spectrum Acquisition",
         {"Proxy", "DataName", "LeftUm", "TopUm", "XStepSizeUm", "YStepSizeUm", "XPositionCount", "YPositionCount",
          "DarkData", "FastAcq"},
         {"Proxy", "FastAcq"}},
        {KNodeType::FilterPowerMeterAcq, "Set Acquisition", "Device A | Spectral Power Acquisition",
         {"Proxy", "GraphicId", "SpectrumName", "Start", "Stop", "Step", "PowerMeterWaitingTime"}, {"Proxy"}},
        {KNodeType::FilterScan, "Set Filter Scan", "Device A Scan", {"Proxy", "Start", "Stop", "Step", "FilterScanDelay"},
         {"Proxy"}},
    };
    return kinds;
}

QStringList spectralAcqTags(const KuiSeqNode& node, bool hiddenOnly)
{
    QStringList tags;
    for (const t_NodeProperty& property : node.getProperties()) {
        if (!hiddenOnly || !property.visible)
            tags << property.tag;
    }
    return tags;
}

// Points the node's graph reference at a choice ("First Graph", "Last Graph").
void spectralAcqChooseGraph(KuiSeqNode& node, const QString& text)
{
    auto* reference = dynamic_cast<KuiSeqEntryDataRef*>(node.getPropertyEntry("GraphicId"));
    ASSERT_NE(reference, nullptr);
    KuiSeqEntryChoice choice = reference->getChoiceEntry();
    ASSERT_GE(choice.setCurrentChoice(text), 0) << text.toStdString();
    reference->setChoiceEntry(choice);
}

} // namespace

TEST(SeqSpectralAcqNodes, KindsBuildWithTheirDefaultsAndRoundTripThroughASequenceFile)
{
    SeqHarness h;
    h.vars = {KuiSeqVar("lambda", 600.0), KuiSeqVar("label", QString("run"))};
    QList<KuiSeqNode*> nodes;
    for (const SpectralAcqKind& kind : spectralAcqKinds()) {
        SCOPED_TRACE(kind.name);
        EXPECT_TRUE(KuiSeqNodeFactory::isAvailable(kind.type));
        KuiSeqNode* node = KuiSeqNode::createSystemNode(&h, kind.type, "Device A");
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->getType(), kind.type);
        EXPECT_EQ(node->getName(), kind.name);
        EXPECT_EQ(node->getDescription(), kind.description);
        EXPECT_EQ(spectralAcqTags(*node, false), kind.tags);
        EXPECT_EQ(spectralAcqTags(*node, true), kind.hidden);
        EXPECT_EQ(node->getPropertyEntry("Proxy")->getInputText(), "Device A");
        EXPECT_TRUE(node->hasRequiredProperties());
        nodes << node;
    }
    // Values of every entry kind, variables included, must come back as written.
    nodes[0]->getPropertyEntry("Start")->setInputText("$lambda");
    nodes[0]->getPropertyEntry("DataName")->setInputText("$label");
    nodes[1]->getPropertyEntry("X_Steps_number")->setInputText("3");
    nodes[2]->getPropertyEntry("SpectrumName")->setInputText("trace");
    nodes[3]->getPropertyEntry("Wavelenght")->setInputText("1550.5");
    spectralAcqChooseGraph(*nodes[3], "Last Graph");
    nodes[4]->getPropertyEntry("RightUm")->setInputText("-2.5");
    nodes[4]->getPropertyEntry("FastAcq")->setInputText("Enabled");
    nodes[5]->getPropertyEntry("XStepSizeUm")->setInputText("$lambda");
    nodes[6]->getPropertyEntry("Step")->setInputText("2.5");
    nodes[7]->getPropertyEntry("FilterScanDelay")->setInputText("20");
    auto* darkRef = dynamic_cast<KuiSeqEntryDataRef*>(nodes[5]->getPropertyEntry("DarkData"));
    ASSERT_NE(darkRef, nullptr);
    KuiSeqEntryChoice darkChoice = darkRef->getChoiceEntry();
    ASSERT_GE(darkChoice.setCurrentChoice("Last Image"), 0);
    darkRef->setChoiceEntry(darkChoice);
    nodes[2]->updateDescription();
    EXPECT_EQ(nodes[2]->getDescription(), "Osa Acquisition [ Graphic: ]{trace}");

    // The spectrometer node's element, exactly.
    QDomDocument document;
    QDomElement element = document.createElement("Node");
    document.appendChild(element);
    nodes[0]->serialize(element);
    EXPECT_EQ(compactXml(element),
              "<Node><Type>SpectrometerAcq</Type><Properties>"
              "<Property><Tag>Proxy</Tag><Name>Proxy Name</Name><Unit></Unit><IsVisible>0</IsVisible>"
                  + writeEntryXml(*nodes[0]->getPropertyEntry("Proxy"))
                  + "</Property>"
                    "<Property><Tag>DataName</Tag><Name>Spectrum Name</Name><Unit></Unit><IsVisible>1</IsVisible>"
                  + writeEntryXml(*nodes[0]->getPropertyEntry("DataName"))
                  + "</Property>"
                    "<Property><Tag>Start</Tag><Name>Minimum Wavelength</Name><Unit>nm</Unit><IsVisible>1</IsVisible>"
                  + writeEntryXml(*nodes[0]->getPropertyEntry("Start"))
                  + "</Property>"
                    "<Property><Tag>Stop</Tag><Name>Maximum Wavelength</Name><Unit>nm</Unit><IsVisible>1</IsVisible>"
                  + writeEntryXml(*nodes[0]->getPropertyEntry("Stop")) + "</Property></Properties></Node>");
    EXPECT_EQ(writeEntryXml(*nodes[0]->getPropertyEntry("Start")).toStdString(),
              "<Entry><EntryType>NumEntry</EntryType><InputedValue>$lambda</InputedValue></Entry>");

    QByteArray bytes;
    ASSERT_EQ(KuiSeqFile::serialize(h.vars, nodes, bytes), 0);
    QList<KuiSeqVar> vars;
    QList<KuiSeqNode*> read;
    ASSERT_EQ(KuiSeqFile::unserialize(&h, bytes, vars, read), 0);
    ASSERT_EQ(read.size(), nodes.size());
    for (int i = 0; i < nodes.size(); ++i) {
        SCOPED_TRACE(spectralAcqKinds().at(i).name);
        EXPECT_EQ(read[i]->getType(), nodes[i]->getType());
        EXPECT_EQ(read[i]->getDescription(), nodes[i]->getDescription());
        ASSERT_EQ(read[i]->getProperties().size(), nodes[i]->getProperties().size());
        for (int p = 0; p < nodes[i]->getProperties().size(); ++p) {
            const t_NodeProperty& want = nodes[i]->getProperties().at(p);
            const t_NodeProperty& got = read[i]->getProperties().at(p);
            EXPECT_EQ(got.tag, want.tag);
            EXPECT_EQ(got.visible, want.visible);
            EXPECT_EQ(got.entry->getInputText(), want.entry->getInputText()) << want.tag.toStdString();
        }
    }
    EXPECT_EQ(read[0]->getPropertyEntry("Start")->getValue().toDouble(), 600.0);
    auto* readLast = dynamic_cast<KuiSeqEntryDataRef*>(read[3]->getPropertyEntry("GraphicId"));
    ASSERT_NE(readLast, nullptr);
    EXPECT_EQ(readLast->getChoiceEntry().getInputText(), "Last Graph");
    EXPECT_TRUE(read[4]->getPropertyEntry("FastAcq")->getValue().toBool());
    auto* readDark = dynamic_cast<KuiSeqEntryDataRef*>(read[5]->getPropertyEntry("DarkData"));
    ASSERT_NE(readDark, nullptr);
    EXPECT_EQ(readDark->getChoiceEntry().getInputText(), "Last Image");
    EXPECT_EQ(read[6]->getDescription(), "Device A | Spectral Power Acquisition");
    QByteArray again;
    ASSERT_EQ(KuiSeqFile::serialize(vars, read, again), 0);
    EXPECT_EQ(again, bytes);

    // A clone is a fresh node of the same kind: ready, without an acquisition.
    nodes[1]->setState(KExecState::Running);
    std::unique_ptr<KuiSeqNode> copy(nodes[1]->clone());
    EXPECT_EQ(copy->getState(), KExecState::Ready);
    EXPECT_EQ(copy->getPropertyEntry("X_Steps_number")->getInputText(), "3");
    EXPECT_EQ(static_cast<KuiSeqNodeSpectralAcq*>(copy.get())->acquisition(), nullptr);
    qDeleteAll(nodes);
    qDeleteAll(read);
}

// Runs refused before any acquisition exists: no system is connected and no window is open.
TEST(SeqSpectralAcqNodes, RunsWithoutTheirComponentOrGraphAreRefused)
{
    struct Case {
        t_NodeType type;
        const char* graph; // choice of "GraphicId", or null
        bool abort;
        int state;
        QString message;
    };
    const QList<Case> cases = {
        {KNodeType::SpectrometerAcq, nullptr, false, KExecState::Error,
         "Execution failure: component 'Nowhere' not found."},
        {KNodeType::SpectrometerXYAcq, nullptr, false, KExecState::Error,
         "Execution failure: component 'Nowhere' not found."},
        {KNodeType::SpectrometerAcq, nullptr, true, KExecState::Aborted, "Aborted by user"},
        // The graph is checked first, whatever the component.
        {KNodeType::OpticSpectrumAnalyzerAcq, "First Graph", false, KExecState::Error,
         "The referenced graph (0) do not exist"},
        {KNodeType::PowerMeterTemporalAcq, "Last Graph", false, KExecState::Error,
         "The referenced graph (-1) do not exist"},
        {KNodeType::PowerMeterTemporalAcq, "Last Graph", true, KExecState::Aborted, "Aborted by user"},
        {KNodeType::SpectrometerXYMultipointAAcq, nullptr, false, KExecState::Error,
         "Execution failure: component 'Nowhere' not found."},
        {KNodeType::SpectrometerXYMultipointBAcq, nullptr, true, KExecState::Aborted, "Aborted by user"},
        {KNodeType::FilterPowerMeterAcq, "First Graph", false, KExecState::Error,
         "The referenced graph (0) do not exist"},
        {KNodeType::FilterScan, nullptr, false, KExecState::Error, "Execution failure: component 'Nowhere' not found."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(KuiSeqNode::typeToString(c.type).toStdString() + (c.abort ? " aborted" : ""));
        SeqHarness h;
        std::unique_ptr<KuiSeqNode> node(KuiSeqNode::createSystemNode(&h, c.type, "Nowhere"));
        ASSERT_TRUE(node);
        if (c.graph)
            spectralAcqChooseGraph(*node, c.graph);
        if (c.abort)
            h.requestAbort();
        QSignalSpy finished(node.get(), &KuiSeqNode::sigFinished);
        node->slotExecute();
        ASSERT_EQ(finished.count(), 1);
        EXPECT_EQ(finished.first().at(0).toInt(), c.state);
        EXPECT_EQ(finished.first().at(1).toString(), c.message);
        EXPECT_EQ(node->getState(), c.state);
        EXPECT_EQ(static_cast<KuiSeqNodeSpectralAcq*>(node.get())->acquisition(), nullptr);
    }
    // A file may hold an entry of another kind under a tag: the run is refused, not guessed.
    SeqHarness h;
    std::unique_ptr<KuiSeqNode> node(KuiSeqNode::createSystemNode(&h, KNodeType::SpectrometerXYAcq, "Nowhere"));
    node->setPropertyEntry("Step_size", new KuiSeqEntryString(&h));
    QSignalSpy finished(node.get(), &KuiSeqNode::sigFinished);
    node->slotExecute();
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.first().at(1).toString(), "Invalid acquisition node state");

    // The filter scan names its own refusal.
    std::unique_ptr<KuiSeqNode> scan(KuiSeqNode::createSystemNode(&h, KNodeType::FilterScan, "Nowhere"));
    scan->setPropertyEntry("FilterScanDelay", new KuiSeqEntryString(&h));
    QSignalSpy scanFinished(scan.get(), &KuiSeqNode::sigFinished);
    scan->slotExecute();
    ASSERT_EQ(scanFinished.count(), 1);
    EXPECT_EQ(scanFinished.first().at(1).toString(), "Invalid scan node state");
    EXPECT_EQ(scan->getState(), KExecState::Error);
}

namespace {

// The spectral nodes' tests, each connecting the systems it drives.
class SpectralAcqNodeTest : public SeqSystemNodeTest<SeqMainWindowHarness>
{
protected:
    KuiSeqNodeSpectralAcq* add(t_NodeType type, const QString& component)
    {
        auto* node = static_cast<KuiSeqNodeSpectralAcq*>(KuiSeqNode::createSystemNode(&h, type, component));
        h.model.insertNode(h.model.nodes().size(), node);
        return node;
    }

    // A node of the simulated spectrometer recording the spectrum `name` from start to stop (nm).
    KuiSeqNodeSpectralAcq* addSpectrometer(const QString& name, const QString& start, const QString& stop)
    {
        KuiSeqNodeSpectralAcq* node = add(KNodeType::SpectrometerAcq, "SimulatedSpectrometer");
        node->getPropertyEntry("DataName")->setInputText(name);
        node->getPropertyEntry("Start")->setInputText(start);
        node->getPropertyEntry("Stop")->setInputText(stop);
        return node;
    }

    // Runs one node of the sequence and gives its end (state, message).
    std::pair<int, QString> runNode(KuiSeqNode* node)
    {
        QSignalSpy finished(node, &KuiSeqNode::sigFinished);
        EXPECT_TRUE(h.run(h.model.nodes().indexOf(node)));
        if (finished.isEmpty())
            return {-1, QString()};
        return {finished.first().at(0).toInt(), finished.first().at(1).toString()};
    }

    QList<int> windows(t_ObjectType type) const { return window->dataMgr()->mdiIdsByType(type); }

    KuiGraphContainer* graph(int position) const
    {
        auto* child = window->dataMgr()->graphWindowById(windows(KObjectType::Graph).value(position, -1));
        return child ? child->getGraphContainer() : nullptr;
    }
};

} // namespace

TEST_F(SpectralAcqNodeTest, SpectrometerNodeRecordsASpectrumIntoANewGraph)
{
    connectSystems(QString(CORVANE_DEVICES_DIR) + "/SimulatedSpectrometer.xml");
    KuiSeqNodeSpectralAcq* node = addSpectrometer("sky", "550", "560");
    QSignalSpy inUse(node, &KuiSeqNode::sigSystemInUse);
    EXPECT_EQ(runNode(node), std::make_pair(int(KExecState::Done), QString()));
    ASSERT_EQ(windows(KObjectType::Graph).size(), 1);
    ASSERT_EQ(graph(0)->count(), 1);
    const KcSpectrumCPtr spectrum = graph(0)->at(0)->spectrum();
    ASSERT_TRUE(spectrum);
    EXPECT_NEAR(spectrum->getPoints().first().x(), 550.0, 0.1);
    EXPECT_EQ(spectrum->getName(), "sky");
    ASSERT_EQ(inUse.count(), 2);
    EXPECT_TRUE(inUse.first().at(1).toBool());
    EXPECT_FALSE(inUse.last().at(1).toBool());
    KcSystemAcq* first = node->acquisition();
    ASSERT_NE(first, nullptr);

    // Wavelengths that are no wavelengths are refused; the last acquisition stays.
    for (const char* bad : {"0", "-5", "abc", "$missing"}) {
        SCOPED_TRACE(bad);
        node->getPropertyEntry("Start")->setInputText(bad);
        const auto end = runNode(node);
        EXPECT_EQ(end.first, KExecState::Error);
        EXPECT_TRUE(end.second.startsWith("Invalid minimum wavelength")) << end.second.toStdString();
        EXPECT_EQ(node->acquisition(), first);
    }
    // A range the grating cannot reach: the device's failure ends the node.
    node->getPropertyEntry("Start")->setInputText("5000");
    node->getPropertyEntry("Stop")->setInputText("5100");
    EXPECT_EQ(runNode(node), std::make_pair(int(KExecState::Error), QString("Cannot get acquisition list.")));
    EXPECT_EQ(windows(KObjectType::Graph).size(), 1);
}

// A start that finds no memory ends the run in error; the node keeps no acquisition of it and
// is not taken for measuring still: its next run records.
TEST_F(SpectralAcqNodeTest, AStartThatFindsNoMemoryLeavesTheNodeReadyToRunAgain)
{
    connectSystems(QString(CORVANE_DEVICES_DIR) + "/SimulatedSpectrometer.xml");
    KuiSeqNodeSpectralAcq* node = addSpectrometer("sky", "550", "560");
    {
        KuiSeqNodeStart::RefusedMemory refused(KuiSeqNodeStart::Step::StartSent);
        ASSERT_TRUE(h.run(0));
        EXPECT_EQ(refused.refused(), 1);
    }
    EXPECT_EQ(node->getState(), KExecState::Error);
    EXPECT_EQ(node->acquisition(), nullptr);
    EXPECT_EQ(runNode(node), std::make_pair(int(KExecState::Done), QString()));
    EXPECT_EQ(windows(KObjectType::Graph).size(), 1);
}

// The spectrometer's node request reaches the sequence tab of the main window: the node is
// bound to the component, joins the sequence once edited and runs from the tab.
TEST_F(SpectralAcqNodeTest, SystemRequestAddsARunnableNodeToTheSequenceTab)
{
    connectSystems(QString(CORVANE_DEVICES_DIR) + "/SimulatedSpectrometer.xml");
    auto* dock = window->findChild<KuiSequencerDock*>();
    ASSERT_NE(dock, nullptr);
    KuiSequencer* editor = dock->currentEditor();
    ASSERT_NE(editor, nullptr);
    KuiSeqNodeFactory::setEditHandler([](KuiSeqNode* node, QWidget*) {
        node->getPropertyEntry("Start")->setInputText("600");
        node->getPropertyEntry("Stop")->setInputText("605");
        return true;
    });
    const KcComponentId id = KuiSystemMgr::instance()->systemIds().first();
    editor->slotAddSystemNode(KNodeType::SpectrometerAcq,
                              KcComponentId(id.configurationLocation(), id.systemName(), "SimulatedSpectrometer",
                                            ComponentSpectrometer, "Virtual"));
    KuiSeqNodeFactory::setEditHandler(nullptr);
    const QList<KuiSeqNode*> nodes = editor->sequencePanel()->model()->nodes();
    ASSERT_EQ(nodes.size(), 1);
    EXPECT_EQ(nodes.first()->getType(), KNodeType::SpectrometerAcq);
    EXPECT_EQ(nodes.first()->getPropertyEntry("Proxy")->getInputText(), "SimulatedSpectrometer");

    editor->slotExecuteAllNode();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !editor->isRunning(); }, testsupport::kGenerousWaitMs));
    EXPECT_EQ(nodes.first()->getState(), KExecState::Done);
    ASSERT_EQ(windows(KObjectType::Graph).size(), 1);
    EXPECT_NEAR(graph(0)->at(0)->spectrum()->getPoints().first().x(), 600.0, 0.1);
    editor->sequencePanel()->model()->setNodes({});
}

TEST_F(SpectralAcqNodeTest, XYSpectrometerNodeMapsAGridStepByStep)
{
    connectSystems(QString(CORVANE_DEVICES_DIR) + "/SimulatedXYSpectrometer.xml");
    KuiSeqNodeSpectralAcq* node = add(KNodeType::SpectrometerXYAcq, "SimulatedXYSpectrometer");
    node->getPropertyEntry("DataName")->setInputText("map");
    node->getPropertyEntry("X_Steps_number")->setInputText("3");
    node->getPropertyEntry("Y_Steps_number")->setInputText("2");
    node->getPropertyEntry("Step_size")->setInputText("2.5");
    EXPECT_EQ(runNode(node), std::make_pair(int(KExecState::Done), QString()));
    const QList<int> cubes = windows(KObjectType::Cube);
    ASSERT_EQ(cubes.size(), 1);
    const KcCubeCPtr cube = window->dataMgr()->imageViewerById(cubes.first())->getData();
    ASSERT_TRUE(cube);
    EXPECT_EQ(cube->getName(), "map");
    QSize size;
    ASSERT_EQ(cube->getImageSize(0, size), 0);
    EXPECT_EQ(size, QSize(3, 2));
    KcSystemAcq* done = node->acquisition();
    EXPECT_TRUE(qobject_cast<KcSpectrometerXYAcqStep*>(done));

    // Plans that cannot be measured end the node before anything moves.
    struct Bad {
        const char* x;
        const char* y;
        const char* step;
        const char* start;
    };
    for (const Bad& bad : {Bad{"0", "2", "1", "Invalid X position count"}, Bad{"2", "-3", "1", "Invalid Y position"},
                           Bad{"2", "2", "0", "Invalid step size"}, Bad{"2", "2", "-1", "Invalid step size"},
                           Bad{"2000", "2000", "1", "Too many positions: 2000 x 2000"}}) {
        SCOPED_TRACE(std::string(bad.x) + " x " + bad.y + " step " + bad.step);
        node->getPropertyEntry("X_Steps_number")->setInputText(bad.x);
        node->getPropertyEntry("Y_Steps_number")->setInputText(bad.y);
        node->getPropertyEntry("Step_size")->setInputText(bad.step);
        const auto end = runNode(node);
        EXPECT_EQ(end.first, KExecState::Error);
        EXPECT_TRUE(end.second.startsWith(bad.start)) << end.second.toStdString();
        EXPECT_EQ(node->acquisition(), done);
    }

    // A grid beyond the galvanometer's reach: the device refuses, the node ends in state 4.
    node->getPropertyEntry("X_Steps_number")->setInputText("3");
    node->getPropertyEntry("Y_Steps_number")->setInputText("3");
    node->getPropertyEntry("Step_size")->setInputText("500");
    EXPECT_EQ(runNode(node).first, KExecState::Error);
    EXPECT_NE(node->acquisition(), done);

    // The same node maps on the fly once the spectrometer's camera announces the fast mode.
    node->getPropertyEntry("Step_size")->setInputText("1");
    node->getPropertyEntry("Y_Steps_number")->setInputText("2");
    QSharedPointer<KcProxySpectrometerXY> xy;
    KuiSystemMgr::instance()->getProxy<KcProxySpectrometerXY>("SimulatedXYSpectrometer", &xy, nullptr);
    ASSERT_TRUE(xy);
    const QSharedPointer<KcProxyCamera> camera = xy->spectrometer()->currentCameraProxy();
    QMap<QString, QVariant> info = camera->contextInfo();
    info.insert("FastAcqSupport", true);
    camera->setContextInfo(info);
    EXPECT_EQ(runNode(node), std::make_pair(int(KExecState::Done), QString()));
    EXPECT_TRUE(qobject_cast<KcSpectrometerXYAcq*>(node->acquisition()));
    EXPECT_EQ(windows(KObjectType::Cube).size(), 2);

    // An abort while the map runs ends it as aborted.
    QSignalSpy finished(node, &KuiSeqNode::sigFinished);
    h.model.executeNode(h.model.nodes().indexOf(node));
    h.requestAbort();
    ASSERT_TRUE(finished.count() == 1 || finished.wait(testsupport::kGenerousWaitMs));
    EXPECT_EQ(finished.first().at(0).toInt(), KExecState::Aborted);
}

// The shipped spectrometer looks at the simulated line lamp: a spectrum over 540..585 nm has its
// peaks at the lamp's lines there (546.07, 576.96 and 579.07 nm), each within a pixel's width
// (0.018 nm), and no other.
TEST_F(SpectralAcqNodeTest, SpectrometerSpectrumPeaksAtTheLampsLines)
{
    connectSystems(QString(CORVANE_DEVICES_DIR) + "/SimulatedSpectrometer.xml");
    KuiSeqNodeSpectralAcq* node = addSpectrometer("lamp", "540", "585");
    ASSERT_EQ(runNode(node), std::make_pair(int(KExecState::Done), QString()));
    ASSERT_EQ(windows(KObjectType::Graph).size(), 1);
    const KcSpectrumCPtr spectrum = graph(0)->at(0)->spectrum();
    ASSERT_TRUE(spectrum);
    const QVector<QPointF> points = spectrum->getPoints();
    ASSERT_GT(points.size(), 100);
    double lowest = points.first().y(), highest = lowest;
    for (const QPointF& p : points) {
        lowest = std::min(lowest, p.y());
        highest = std::max(highest, p.y());
    }
    // Local maxima well above the floor, each placed by the parabola through its neighbours.
    QList<double> peaks;
    for (int i = 1; i + 1 < points.size(); ++i) {
        const double a = points[i - 1].y(), b = points[i].y(), c = points[i + 1].y();
        if (b > a && b >= c && b > lowest + 0.1 * (highest - lowest)) {
            const double shift = 0.5 * (a - c) / (a - 2.0 * b + c);
            peaks << points[i].x() + shift * (points[i + 1].x() - points[i - 1].x()) * 0.5;
        }
    }
    QList<double> lines;
    for (const KcSimulatedScene::Line& line : KcSimulatedScene::lineLamp()) {
        if (line.first > points.first().x() && line.first < points.last().x())
            lines << line.first;
    }
    ASSERT_EQ(lines, (QList<double>{546.07, 576.96, 579.07}));
    ASSERT_EQ(peaks.size(), lines.size()) << "peaks found";
    double worst = 0.0;
    for (int i = 0; i < lines.size(); ++i) {
        EXPECT_NEAR(peaks[i], lines[i], 0.018) << lines[i];
        worst = std::max(worst, std::fabs(peaks[i] - lines[i]));
    }
    std::cout << "[ MEASURE  ] spectrometer: " << peaks.size() << " lamp lines found, worst " << worst
              << " nm from its known wavelength" << std::endl;
}

// The shipped XY spectrometer maps the simulated card: over a grid across it, every point's
// spectrum is the one of its class (patch, target bar, background) at that point under the
// broadband lamp: each map pixel is the column's mean over the camera's rows, 100 counts of
// dark level and 7.5 of fixed pattern over the signal, truncated.
TEST_F(SpectralAcqNodeTest, XYSpectrometerMapShowsTheCard)
{
    connectSystems(QString(CORVANE_DEVICES_DIR) + "/SimulatedXYSpectrometer.xml");
    KuiSeqNodeSpectralAcq* node = add(KNodeType::SpectrometerXYAcq, "SimulatedXYSpectrometer");
    node->getPropertyEntry("DataName")->setInputText("card");
    node->getPropertyEntry("X_Steps_number")->setInputText("8");
    node->getPropertyEntry("Y_Steps_number")->setInputText("8");
    node->getPropertyEntry("Step_size")->setInputText("25");
    ASSERT_EQ(runNode(node), std::make_pair(int(KExecState::Done), QString()));
    const QList<int> cubes = windows(KObjectType::Cube);
    ASSERT_EQ(cubes.size(), 1);
    const KcCubeCPtr cube = window->dataMgr()->imageViewerById(cubes.first())->getData();
    ASSERT_TRUE(cube);
    QSharedPointer<KcProxyCamera> camera;
    KuiSystemMgr::instance()->getProxy<KcProxyCamera>("XYSpectrometerCamera", &camera, nullptr);
    ASSERT_TRUE(camera);
    double exposure = 0.0;
    ASSERT_EQ(camera->getExposureTime(exposure), 0);
    QSet<int> classes;
    double worst = 0.0;
    for (int plane = 0; plane < cube->getImageCount(); plane += 32) {
        double lambda = 0.0;
        ASSERT_EQ(cube->getImageInfoDouble(plane, "Wavelength", lambda), 0);
        ASSERT_GT(lambda, 640.0) << "the spectrograph starts at 650 nm";
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) {
                const int cls = KcSimulatedScene::classAtSample(-87.5 + 25.0 * c, -87.5 + 25.0 * r);
                classes << cls;
                const double signal =
                    std::floor(KcSimulatedBench::defaultLightLevel * exposure * 1000.0
                               * KcSimulatedScene::broadbandLamp(lambda) * KcSimulatedScene::reflectance(cls, lambda));
                double pixel = 0.0;
                ASSERT_EQ(cube->getPixel(plane, c, r, pixel), 0);
                // The mean of 512 rows, truncated (half a count down on average): within five of
                // its standard errors and one count.
                const double error = std::sqrt((signal + 4.0) / 512.0);
                EXPECT_NEAR(pixel, 107.0 + signal, 5.0 * error + 1.0) << "plane " << plane << " at " << c << ", " << r;
                worst = std::max(worst, std::fabs(pixel - 107.0 - signal) / error);
            }
    }
    // The grid saw every patch and the background.
    for (int cls = KcSimulatedScene::Background; cls <= KcSimulatedScene::patchCount; ++cls)
        EXPECT_TRUE(classes.contains(cls)) << cls;
    std::cout << "[ MEASURE  ] XY map of the card: worst pixel " << worst
              << " standard errors from its class's spectrum" << std::endl;
}

TEST_F(SpectralAcqNodeTest, AnalyserAndPowerMeterNodesAddTheirCurvesToTheReferencedGraph)
{
    connectSystems(benchDescription());
    window->dataMgr()->newGraphWindow(nullptr);
    window->dataMgr()->newGraphWindow(nullptr);
    KuiSeqNodeSpectralAcq* osa = add(KNodeType::OpticSpectrumAnalyzerAcq, "BenchOsa");
    osa->getPropertyEntry("SpectrumName")->setInputText("trace");
    KuiSeqNodeSpectralAcq* meter = add(KNodeType::PowerMeterTemporalAcq, "BenchMeter");
    meter->getPropertyEntry("SpectrumName")->setInputText("drift");
    spectralAcqChooseGraph(*meter, "Last Graph");
    meter->getPropertyEntry("Duration")->setInputText("3");
    meter->getPropertyEntry("Interval")->setInputText("1");

    // The wavelength starts empty: no reading at 0 nm.
    const auto refused = runNode(meter);
    EXPECT_EQ(refused.first, KExecState::Error);
    EXPECT_TRUE(refused.second.startsWith("Invalid wavelength ''")) << refused.second.toStdString();
    EXPECT_EQ(meter->acquisition(), nullptr);
    meter->getPropertyEntry("Wavelenght")->setInputText("650");

    // Both in one sequence: the trace into the first graph, named after the analyser's
    // centre, the series into the last.
    QSharedPointer<KcProxyOpticSpectrumAnalyzer> analyser;
    KuiSystemMgr::instance()->getProxy<KcProxyOpticSpectrumAnalyzer>("BenchOsa", &analyser, nullptr);
    ASSERT_TRUE(analyser);
    ASSERT_EQ(analyser->setCenterWavelength(812.5), 0);
    ASSERT_TRUE(h.run());
    EXPECT_EQ(osa->getState(), KExecState::Done);
    EXPECT_EQ(meter->getState(), KExecState::Done);
    ASSERT_EQ(graph(0)->count(), 1);
    EXPECT_EQ(graph(0)->at(0)->spectrum()->getName().toStdString(), "trace [812.5nm]");
    EXPECT_EQ(graph(0)->at(0)->spectrum()->getPoints().size(), 100);
    ASSERT_EQ(graph(1)->count(), 1);
    EXPECT_EQ(graph(1)->at(0)->spectrum()->getName().toStdString(), "drift");
    EXPECT_GE(graph(1)->at(0)->spectrum()->getPoints().size(), 3);

    // Plans the meter cannot follow.
    for (const auto& bad : {std::make_pair("3", "0"), std::make_pair("-1", "1"), std::make_pair("2000000", "1")}) {
        SCOPED_TRACE(std::string(bad.first) + " every " + bad.second);
        meter->getPropertyEntry("Duration")->setInputText(bad.first);
        meter->getPropertyEntry("Interval")->setInputText(bad.second);
        EXPECT_EQ(runNode(meter).first, KExecState::Error);
    }

    // A curve arriving after its graph was closed opens in a graph of its own.
    window->dataMgr()->discardAllFiles();
    ASSERT_TRUE(windows(KObjectType::Graph).isEmpty());
    KcSpectrumPtr late(new KcSpectrum());
    late->setPoints({QPointF(1.0, 2.0), QPointF(2.0, 3.0)});
    late->setName("late");
    osa->slotNewPlot(late);
    ASSERT_EQ(windows(KObjectType::Graph).size(), 1);
    ASSERT_EQ(graph(0)->count(), 1);
    EXPECT_EQ(graph(0)->at(0)->spectrum()->getName().toStdString(), "late");

    // A long series aborted while it runs.
    meter->getPropertyEntry("Duration")->setInputText("360000");
    meter->getPropertyEntry("Interval")->setInputText("1");
    QSignalSpy finished(meter, &KuiSeqNode::sigFinished);
    h.model.executeNode(h.model.nodes().indexOf(meter));
    KcSystemAcq* measuring = meter->acquisition();
    // Started again while it measures: refused, the measuring acquisition is left alone.
    meter->slotExecute();
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.first().at(0).toInt(), KExecState::Error);
    EXPECT_EQ(finished.first().at(1).toString().toStdString(),
              "Invalid sequencer node state: the acquisition is still running.");
    EXPECT_EQ(meter->acquisition(), measuring);
    EXPECT_EQ(meter->getState(), KExecState::Running);
    finished.clear();
    h.requestAbort();
    ASSERT_TRUE(finished.count() == 1 || finished.wait(testsupport::kGenerousWaitMs));
    EXPECT_EQ(finished.first().at(0).toInt(), KExecState::Aborted);

}

// The analyser of the maker's kind on the simulated FTDI bus: a trace it cannot list ends the
// node in state 4, and the graph stays as it was.
TEST_F(SpectralAcqNodeTest, AnalyserFailureEndsTheNode)
{
    KdFtdiFakeBackend backend;
    KdFtdiBackendScope backendScope(&backend);
    auto sim = std::make_shared<KdAndoSim>();
    backend.addDevice("FT2", "AQ6317B", sim);
    const QString path = folder.filePath("Ando.xml");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<Description><Component Type=\"Osa\" Id=\"BenchAndo\" Kind=\"OSA_ANDO\"><Sn>AQ6317B</Sn>"
               "</Component></Description>");
    file.close();
    connectSystems(path);
    window->dataMgr()->newGraphWindow(nullptr);
    KuiSeqNodeSpectralAcq* osa = add(KNodeType::OpticSpectrumAnalyzerAcq, "BenchAndo");
    EXPECT_EQ(runNode(osa).first, KExecState::Done);
    ASSERT_EQ(graph(0)->count(), 1);
    EXPECT_EQ(graph(0)->at(0)->spectrum()->getPoints().size(), 3);

    sim->script("WDATA R1-R1001", "garbage\r\n");
    const auto end = runNode(osa);
    EXPECT_EQ(end.first, KExecState::Error);
    EXPECT_EQ(end.second.toStdString(), "OSA error : data aquisition failed.");
    EXPECT_EQ(graph(0)->count(), 1);
    // The analyser is closed while the simulated bus still stands.
    disconnectAll();
}

// A power meter of the maker's kind on a pseudo-terminal: a reading it cannot give ends the
// node in state 4 with the meter's message.
TEST_F(SpectralAcqNodeTest, PowerMeterFailureEndsTheNode)
{
    KdPortFolder ports;
    auto sim = std::make_shared<KdGentecSim>();
    KdPtyPort port(ports.path(), 4, sim);
    ASSERT_TRUE(port.ok());
    const QString path = folder.filePath("Gentec.xml");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<Description><Component Type=\"Power Meter\" Id=\"BenchGentec\" Kind=\"Gentec\"/></Description>");
    file.close();
    connectSystems(path);
    window->dataMgr()->newGraphWindow(nullptr);
    KuiSeqNodeSpectralAcq* meter = add(KNodeType::PowerMeterTemporalAcq, "BenchGentec");
    meter->getPropertyEntry("Duration")->setInputText("2");
    meter->getPropertyEntry("Interval")->setInputText("1");
    meter->getPropertyEntry("Wavelenght")->setInputText("1064");
    EXPECT_EQ(runNode(meter).first, KExecState::Done);
    ASSERT_EQ(graph(0)->count(), 1);
    EXPECT_EQ(graph(0)->at(0)->spectrum()->getPoints().first().y(), 1.234e-3);

    sim->withState([&sim] { sim->power = "no reading"; });
    const auto end = runNode(meter);
    EXPECT_EQ(end.first, KExecState::Error);
    EXPECT_TRUE(end.second.startsWith("Photodetector fail to retrieve power with error_code : "))
        << end.second.toStdString();
    // The meter is closed while its port still stands.
    disconnectAll();
}

namespace {

// A one-plane image of the multipoint camera's size holding one value, with the camera's axes
// as on its own images; it opens as an image window, and its id is returned.
int spectralAcqOpenDark(KuiCorvaneApp* window, quint16 value)
{
    QSharedPointer<KcProxySpectrometerXY> xy;
    KuiSystemMgr::instance()->getProxy<KcProxySpectrometerXY>("SimulatedXYMultipoint", &xy, nullptr);
    if (!xy || !xy->spectrometer())
        return -1;
    QSharedPointer<KcCubeT<quint16>> dark(new KcCubeT<quint16>());
    if (dark->appendImage(KcImageT<quint16>(QVector<quint16>(640 * 512, value), KcImageInfo(QSize(640, 512), {})))
        != 0)
        return -1;
    fillXYCubeInfo("Dark", "dark", 0.1, xy->spectrometer()->currentCameraProxy(), dark.data());
    return window->dataMgr()->newCubeWindow(dark);
}

void spectralAcqChooseDark(KuiSeqNode& node, const QString& text, const QString& index = QString())
{
    auto* reference = dynamic_cast<KuiSeqEntryDataRef*>(node.getPropertyEntry("DarkData"));
    ASSERT_NE(reference, nullptr);
    KuiSeqEntryChoice choice = reference->getChoiceEntry();
    ASSERT_GE(choice.setCurrentChoice(text), 0) << text.toStdString();
    reference->setChoiceEntry(choice);
    if (!index.isEmpty())
        reference->setIndexInput(index);
}

} // namespace

// Both multipoint kinds in one sequence on the shipped multipoint system, each less the dark
// it names; then the plans and references that are refused before anything moves.
TEST_F(SpectralAcqNodeTest, MultipointNodesMapTheirAreaLessTheDark)
{
    connectSystems(QString(CORVANE_DEVICES_DIR) + "/SimulatedXYMultipoint.xml");
    // Without the frames' noise, two maps of the same area differ by their darks alone.
    KuiSystemMgr::instance()->system(KuiSystemMgr::instance()->systemIds().first())->simulatedBench()->setLive(false);
    ASSERT_GE(spectralAcqOpenDark(window, 0), 0);
    ASSERT_GE(spectralAcqOpenDark(window, 3), 0);
    KuiSeqNodeSpectralAcq* a = add(KNodeType::SpectrometerXYMultipointAAcq, "SimulatedXYMultipoint");
    // The shipped system has no fast mode: the property is hidden and off.
    EXPECT_FALSE(a->getProperties().last().visible);
    EXPECT_FALSE(a->getPropertyEntry("FastAcq")->getValue().toBool());
    a->getPropertyEntry("DataName")->setInputText("edges");
    a->getPropertyEntry("LeftUm")->setInputText("-20");
    a->getPropertyEntry("TopUm")->setInputText("-10");
    a->getPropertyEntry("RightUm")->setInputText("20");
    a->getPropertyEntry("BottomUm")->setInputText("10");
    a->getPropertyEntry("XPositionCount")->setInputText("3");
    a->getPropertyEntry("YPositionCount")->setInputText("2");
    KuiSeqNodeSpectralAcq* b = static_cast<KuiSeqNodeSpectralAcq*>(a->clone());
    h.model.insertNode(h.model.nodes().size(), b);
    spectralAcqChooseDark(*b, "Last Image");
    KuiSeqNodeSpectralAcq* steps = add(KNodeType::SpectrometerXYMultipointBAcq, "SimulatedXYMultipoint");
    steps->getPropertyEntry("DataName")->setInputText("steps");
    steps->getPropertyEntry("XStepSizeUm")->setInputText("4");
    steps->getPropertyEntry("YStepSizeUm")->setInputText("3");
    steps->getPropertyEntry("XPositionCount")->setInputText("2");
    steps->getPropertyEntry("YPositionCount")->setInputText("1");
    ASSERT_TRUE(h.run());
    for (KuiSeqNode* node : h.model.nodes())
        EXPECT_EQ(node->getState(), KExecState::Done);
    const QList<int> cubes = windows(KObjectType::Cube);
    ASSERT_EQ(cubes.size(), 3);
    KcCubeCPtr maps[3];
    for (int i = 0; i < 3; ++i) {
        maps[i] = window->dataMgr()->imageViewerById(cubes.at(i))->getData();
        ASSERT_TRUE(maps[i]);
        EXPECT_EQ(maps[i]->getImageCount(), 640);
    }
    QSize size;
    ASSERT_EQ(maps[0]->getImageSize(0, size), 0);
    EXPECT_EQ(size, QSize(6, 4));
    EXPECT_EQ(maps[0]->getName(), "edges");
    EXPECT_DOUBLE_EQ(maps[0]->getInfoMap().value("Cube/StepSizeX").toDouble(), 15.0);
    EXPECT_DOUBLE_EQ(maps[0]->getInfoMap().value("Cube/StepSizeY").toDouble(), 10.0);
    // Mode B: the pattern (10 um) grown by one step of 4 um gives the steps back.
    ASSERT_EQ(maps[2]->getImageSize(0, size), 0);
    EXPECT_EQ(size, QSize(4, 2));
    EXPECT_EQ(maps[2]->getName(), "steps");
    EXPECT_DOUBLE_EQ(maps[2]->getInfoMap().value("Cube/StepSizeX").toDouble(), 4.0);
    EXPECT_DOUBLE_EQ(maps[2]->getInfoMap().value("Cube/StepSizeY").toDouble(), 0.0);
    // The same map less a dark of 3 counts is 3 below, pixel by pixel.
    for (int plane : {0, 320, 639}) {
        const auto* plain = dynamic_cast<const KcCubeT<float>*>(maps[0].data());
        const auto* less = dynamic_cast<const KcCubeT<float>*>(maps[1].data());
        ASSERT_TRUE(plain && less);
        QVector<float> zero;
        QVector<float> three;
        ASSERT_EQ(plain->getImageData(plane, zero), 0);
        ASSERT_EQ(less->getImageData(plane, three), 0);
        ASSERT_FALSE(zero.isEmpty());
        ASSERT_EQ(zero.size(), three.size());
        for (int p = 0; p < zero.size(); ++p)
            EXPECT_NEAR(three[p], zero[p] - 3.0, 1e-3) << "plane " << plane << " pixel " << p;
    }

    // Refused before an acquisition is made.
    struct Bad {
        t_NodeType type;
        QMap<QString, QString> values;
        const char* message;
    };
    const QList<Bad> bads = {
        {KNodeType::SpectrometerXYMultipointBAcq, {{"XPositionCount", "0"}}, "Scan position count should be positive"},
        {KNodeType::SpectrometerXYMultipointAAcq, {{"YPositionCount", "-2"}}, "Scan position count should be positive"},
        {KNodeType::SpectrometerXYMultipointAAcq,
         {{"XPositionCount", "5000"}, {"YPositionCount", "1000"}},
         "Too many positions: 5000 x 1000"},
        {KNodeType::SpectrometerXYMultipointBAcq, {{"XStepSizeUm", "0"}}, "Invalid step size"},
        {KNodeType::SpectrometerXYMultipointBAcq, {{"YStepSizeUm", "-1"}}, "Invalid step size"},
        {KNodeType::SpectrometerXYMultipointAAcq, {{"LeftUm", "abc"}}, "Invalid left edge 'abc'"},
        {KNodeType::SpectrometerXYMultipointAAcq, {{"BottomUm", "$nowhere"}}, "Invalid Bottom (um) '$nowhere'"},
        // The count is checked before the fast mode.
        {KNodeType::SpectrometerXYMultipointBAcq,
         {{"FastAcq", "Enabled"}, {"XPositionCount", "0"}},
         "Scan position count should be positive"},
        {KNodeType::SpectrometerXYMultipointAAcq,
         {{"FastAcq", "Enabled"}},
         "Fast acquisition requested, but not supported by the device"},
    };
    for (const Bad& bad : bads) {
        SCOPED_TRACE(bad.values.firstKey().toStdString() + " " + bad.values.first().toStdString());
        KuiSeqNodeSpectralAcq* node = add(bad.type, "SimulatedXYMultipoint");
        for (auto it = bad.values.cbegin(); it != bad.values.cend(); ++it)
            node->getPropertyEntry(it.key())->setInputText(it.value());
        const auto end = runNode(node);
        EXPECT_EQ(end.first, KExecState::Error);
        EXPECT_TRUE(end.second.startsWith(bad.message)) << end.second.toStdString();
        EXPECT_EQ(node->acquisition(), nullptr);
    }

    // Dark references that name no image window; the last acquisition stays.
    KcSystemAcq* last = steps->acquisition();
    ASSERT_NE(last, nullptr);
    spectralAcqChooseDark(*steps, "Image At", "5");
    EXPECT_EQ(runNode(steps),
              std::make_pair(int(KExecState::Error), QString("Invalid dark image reference (index = 5, list count = 2)")));
    EXPECT_EQ(steps->acquisition(), last);
    // A file may name a graph: a graph window is no image.
    const int graphId = window->dataMgr()->newGraphWindow(nullptr);
    auto* graphRef = new KuiSeqEntryDataRef(&h, KuiSeqEntryDataRef::GraphRef);
    steps->setPropertyEntry("DarkData", graphRef);
    EXPECT_EQ(runNode(steps), std::make_pair(int(KExecState::Error),
                                             QString("Invalid dark image reference (index = 0, mdi = %1)").arg(graphId)));
    EXPECT_EQ(steps->acquisition(), last);
}

// The shipped filter and power meter pair: a spectral power scan and a filter scan in one
// sequence, the curve into the graph the node names; then the plans that are refused.
// The filter kinds' edit dialogs mark a Start or a Stop their filter cannot reach (the
// simulated scan filter reaches 420 to 780 nm), with the range in the mark's tool tip, and
// keep OK disabled until the plan is within it.
TEST_F(SpectralAcqNodeTest, FilterNodesMarkAStartOrStopBeyondTheFilter)
{
    connectSystems(QString(CORVANE_DEVICES_DIR) + "/SimulatedFilterPowerMeter.xml");
    window->dataMgr()->newGraphWindow(nullptr);
    const QString outside = "Outside the filter's range (420 to 780 nm)";
    for (KuiSeqNodeSpectralAcq* node :
         {add(KNodeType::FilterPowerMeterAcq, "FilterPowerMeter"), add(KNodeType::FilterScan, "ScanFilter")}) {
        SCOPED_TRACE(node->getDescription().toStdString());
        SeqEditDialogProbe probe;
        probe.typed = {{"Start (nm):", "400"}, {"Stop (nm):", "780"}};
        EXPECT_FALSE(probe.edit(*node));
        EXPECT_EQ(probe.marks.value("Start (nm):").text, "X");
        EXPECT_EQ(probe.marks.value("Start (nm):").toolTip.toStdString(), outside.toStdString());
        EXPECT_TRUE(probe.marks.value("Stop (nm):").text.isEmpty());
        EXPECT_FALSE(probe.okEnabled);
        EXPECT_EQ(node->getPropertyEntry("Start")->getInputText(), "500.0");

        probe.typed = {{"Start (nm):", "700"}, {"Stop (nm):", "800"}};
        EXPECT_FALSE(probe.edit(*node));
        EXPECT_TRUE(probe.marks.value("Start (nm):").text.isEmpty());
        EXPECT_EQ(probe.marks.value("Stop (nm):").toolTip.toStdString(), outside.toStdString());

        probe.typed = {{"Start (nm):", "420"}, {"Stop (nm):", "700"}};
        EXPECT_TRUE(probe.edit(*node));
        EXPECT_TRUE(probe.marks.value("Start (nm):").text.isEmpty());
        EXPECT_EQ(node->getPropertyEntry("Start")->getInputText(), "420");
    }
}

TEST_F(SpectralAcqNodeTest, FilterNodesScanTheirWavelengthPlans)
{
    connectSystems(QString(CORVANE_DEVICES_DIR) + "/SimulatedFilterPowerMeter.xml");
    window->dataMgr()->newGraphWindow(nullptr);
    window->dataMgr()->newGraphWindow(nullptr);
    KuiSeqNodeSpectralAcq* power = add(KNodeType::FilterPowerMeterAcq, "FilterPowerMeter");
    EXPECT_EQ(power->getDescription(), "FilterPowerMeter | Spectral Power Acquisition");
    spectralAcqChooseGraph(*power, "Last Graph");
    power->getPropertyEntry("SpectrumName")->setInputText("power");
    power->getPropertyEntry("Start")->setInputText("500");
    power->getPropertyEntry("Stop")->setInputText("520");
    power->getPropertyEntry("Step")->setInputText("7");
    KuiSeqNodeSpectralAcq* scan = add(KNodeType::FilterScan, "ScanFilter");
    EXPECT_EQ(scan->getDescription(), "ScanFilter Scan");
    scan->getPropertyEntry("Start")->setInputText("600");
    scan->getPropertyEntry("Stop")->setInputText("555");
    scan->getPropertyEntry("Step")->setInputText("-20");
    scan->getPropertyEntry("FilterScanDelay")->setInputText("5");
    ASSERT_TRUE(h.run());
    EXPECT_EQ(power->getState(), KExecState::Done);
    EXPECT_EQ(scan->getState(), KExecState::Done);
    // The node's own description is back once the progress texts are over.
    EXPECT_EQ(scan->getDescription(), "ScanFilter Scan");
    EXPECT_EQ(graph(0)->count(), 0);
    ASSERT_EQ(graph(1)->count(), 1);
    const KcSpectrumCPtr spectrum = graph(1)->at(0)->spectrum();
    EXPECT_EQ(spectrum->getName(), "power");
    // 520 lies between two steps of 7 and is not reached.
    QList<double> lambdas;
    for (const QPointF& point : spectrum->getPoints())
        lambdas << point.x();
    EXPECT_EQ(lambdas, QList<double>({500.0, 507.0, 514.0}));
    auto* scanned = qobject_cast<KcFilterScan*>(scan->acquisition());
    ASSERT_NE(scanned, nullptr);
    // The scan always ends on its stop; the negative step counts by its size.
    EXPECT_EQ(scanned->wavelengths(), QList<double>({600.0, 580.0, 560.0, 555.0}));
    EXPECT_EQ(scanned->dwell(), 5.0);

    // Plans refused before an acquisition is made; the last one stays.
    KcSystemAcq* lastPower = power->acquisition();
    KcSystemAcq* lastScan = scan->acquisition();
    struct Bad {
        KuiSeqNodeSpectralAcq* node;
        const char* tag;
        const char* value;
        const char* message;
    };
    for (const Bad& bad : {Bad{power, "Step", "0", "Invalid wavelength plan: the step must be greater than 0"},
                           Bad{power, "Step", "-7", "Invalid wavelength plan: the step must be greater than 0"},
                           Bad{power, "Step", "0.0000001", "Invalid wavelength plan: more than 100000 points"},
                           Bad{power, "PowerMeterWaitingTime", "-1", "Invalid waiting time '-1'"},
                           Bad{power, "Start", "$missing", "Invalid start wavelength '$missing'"},
                           Bad{scan, "Step", "0", "Invalid wavelength plan: the step must be greater than 0"},
                           Bad{scan, "FilterScanDelay", "-5", "Invalid delay '-5'"}}) {
        SCOPED_TRACE(std::string(bad.tag) + " " + bad.value);
        const QString before = bad.node->getPropertyEntry(bad.tag)->getInputText();
        bad.node->getPropertyEntry(bad.tag)->setInputText(bad.value);
        const auto end = runNode(bad.node);
        EXPECT_EQ(end.first, KExecState::Error);
        EXPECT_TRUE(end.second.startsWith(bad.message)) << end.second.toStdString();
        bad.node->getPropertyEntry(bad.tag)->setInputText(before);
    }
    EXPECT_EQ(power->acquisition(), lastPower);
    EXPECT_EQ(scan->acquisition(), lastScan);
    EXPECT_EQ(graph(1)->count(), 1);

    // The power kind names a graph; the scan kind needs a filter, not the pair.
    power->getPropertyEntry("Proxy")->setInputText("ScanFilter");
    EXPECT_EQ(runNode(power),
              std::make_pair(int(KExecState::Error), QString("Execution failure: component 'ScanFilter' not found.")));
    window->dataMgr()->discardAllFiles();
    EXPECT_EQ(runNode(power),
              std::make_pair(int(KExecState::Error), QString("The referenced graph (-1) do not exist")));

    // A long scan aborted while the filter dwells.
    scan->getPropertyEntry("Start")->setInputText("400");
    scan->getPropertyEntry("Stop")->setInputText("800");
    scan->getPropertyEntry("Step")->setInputText("1");
    scan->getPropertyEntry("FilterScanDelay")->setInputText("100000");
    QSignalSpy finished(scan, &KuiSeqNode::sigFinished);
    h.model.executeNode(h.model.nodes().indexOf(scan));
    h.requestAbort();
    ASSERT_TRUE(finished.count() == 1 || finished.wait(testsupport::kGenerousWaitMs));
    EXPECT_EQ(finished.first().at(0).toInt(), KExecState::Aborted);
    EXPECT_EQ(scan->getState(), KExecState::Aborted);
}
