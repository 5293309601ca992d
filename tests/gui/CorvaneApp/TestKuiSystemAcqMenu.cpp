// The acquisitions of a connected system's menu, through the main window on the shipped
// simulated systems: each entry adds its node to the current sequence tab, which runs it
// into a data window.
#include "ShippedSystemFixture.h"

#include "TestSupport.h"
#include "data/KcCube.h"
#include "data/KcImage.h"
#include "data/KcSpectrum.h"
#include "devices/KcSimulatedBench.h"
#include "devices/camera/KcCamFactory.h"
#include "drivers/KdClock.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "data/KuiGraphContainer.h"
#include "data/KuiGraphData.h"
#include "gui/data-viewer/mdi/KuiMdiChildGraph.h"
#include "gui/data-viewer/mdi/KuiMdiChildImageViewer.h"
#include "gui/system/KuiSystemMgr.h"
#include "system/acquisition/spectroscopy/KSpectrometerXYCube.h"
#include "system/spectroscopy/KcProxySpectrometer.h"
#include "system/spectroscopy/KcProxySpectrometerXY.h"
#include "gui/sequencer/KuiSeqModel.h"
#include "gui/sequencer/KuiSeqWidget.h"
#include "gui/sequencer/KuiSequencer.h"
#include "gui/sequencer/KuiSequencerDock.h"
#include "gui/sequencer/node/KuiSeqNode.h"
#include "gui/sequencer/node/KuiSeqNodeFactory.h"
#include "gui/sequencer/node/entry/KuiSeqEntryVideo.h"

#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QMenu>
#include <QSignalSpy>
#include <QSpinBox>

#include <functional>

namespace {

class AcqMenuTest : public ShippedSystemTest
{
protected:
    void SetUp() override
    {
        ShippedSystemTest::SetUp();
        // The system choice picks `choice`; a parameter dialog gets the values of `fields`.
        answer = [this](const KuiDialogs::Request& request) {
            KuiDialogs::Answer reply;
            if (request.kind != KuiDialogs::Kind::Dialog || !request.dialog)
                return reply;
            if (auto* combo = request.dialog->findChild<QComboBox*>()) {
                for (int i = 0; i < combo->count(); ++i) {
                    if (combo->itemText(i).endsWith(choice)) {
                        combo->setCurrentIndex(i);
                        reply.dialogResult = QDialog::Accepted;
                    }
                }
                return reply;
            }
            for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
                if (auto* real = request.dialog->findChild<QDoubleSpinBox*>(it.key()))
                    real->setValue(it.value());
                else if (auto* whole = request.dialog->findChild<QSpinBox*>(it.key()))
                    whole->setValue(int(it.value()));
            }
            reply.dialogResult = QDialog::Accepted;
            return reply;
        };
    }

    // The entry `entry` of component `component` in the system's acquisition menu.
    QAction* acquisitionEntry(const QString& system, const QString& component, const QString& entry) const
    {
        for (QMenu* menu : KuiCorvaneApp::instance()->findChildren<QMenu*>()) {
            if (menu->title() != system + " Acquisitions")
                continue;
            for (QMenu* sub : menu->findChildren<QMenu*>()) {
                if (sub->title() != component)
                    continue;
                for (QAction* action : sub->actions()) {
                    if (action->text() == entry)
                        return action;
                }
            }
        }
        return nullptr;
    }


    // The curve of the one graph window open; null (after a failure) otherwise.
    static KcSpectrumCPtr onlyGraphCurve(KuiCorvaneApp* window)
    {
        const QList<int> graphs = window->dataMgr()->mdiIdsByType(KObjectType::Graph);
        EXPECT_EQ(graphs.size(), 1);
        auto* graph = graphs.size() == 1 ? qobject_cast<KuiMdiChildGraph*>(window->dataMgr()->mdiChildById(graphs.first()))
                                         : nullptr;
        EXPECT_NE(graph, nullptr);
        return graph && graph->getGraphContainer()->count() == 1 ? graph->getGraphContainer()->at(0)->spectrum()
                                                                 : KcSpectrumCPtr();
    }

    QStringList warnings() const
    {
        QStringList texts;
        for (const KuiDialogs::Request& request : questions) {
            if (request.kind == KuiDialogs::Kind::Warning)
                texts << request.title + ": " + request.text;
        }
        return texts;
    }

    QMap<QString, double> fields;
};

} // namespace

// A spectrometer's "Spectrum Acquisition" entry puts a spectrum node, set in its edit dialog,
// into the current sequence tab; run there, it opens the simulated detector's spectrum in a graph.
TEST_F(AcqMenuTest, SpectrumEntryOfTheShippedSpectrometerAddsANodeThatOpensAGraph)
{
    KuiCorvaneApp* window = connectShipped("SimulatedSpectrometer");
    QAction* entry = acquisitionEntry("SimulatedSpectrometer", "SimulatedSpectrometer", "Spectrum Acquisition");
    ASSERT_NE(entry, nullptr);

    KuiSeqNode* node = addNodeFrom(entry, [](KuiSeqNode* added) {
        added->getPropertyEntry("Start")->setInputText("540");
        added->getPropertyEntry("Stop")->setInputText("555");
    });
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->getType(), KNodeType::SpectrometerAcq);
    EXPECT_EQ(window->dataMgr()->mdiIdsByType(KObjectType::Graph).size(), 0) << "the entry starts nothing by itself";
    EXPECT_EQ(runLastNode(), KExecState::Done);
    const KcSpectrumCPtr spectrum = onlyGraphCurve(window);
    ASSERT_TRUE(spectrum);
    const QVector<QPointF> points = spectrum->getPoints();
    ASSERT_GT(points.size(), 200);
    EXPECT_NEAR(points.first().x(), 540.0, 0.1);
    // The 640 x 512 simulated detector looks at the line lamp: dark (100 counts, and 7.5 of the
    // fixed pattern's mean over the rows, within the noise) but for the line at 546.07 nm,
    // which peaks at 0.90 x 1000 counts in 100 ms (0.92 of that at least on a pixel's side).
    EXPECT_NEAR(points[0].y(), 107.5, 0.5);
    QPointF peak = points.first();
    for (const QPointF& p : points)
        peak = p.y() > peak.y() ? p : peak;
    EXPECT_NEAR(peak.x(), 546.07, 0.02);
    EXPECT_GT(peak.y(), 107.5 + 820.0);
    EXPECT_LT(peak.y(), 107.5 + 905.0);
    EXPECT_EQ(spectrum->getInfoMap().value("Cube/AcqMode").toString(), "Spectrometer Acquisition");

    // A range the grating cannot reach ends the node in error, and no graph is added.
    node->getPropertyEntry("Start")->setInputText("5000");
    node->getPropertyEntry("Stop")->setInputText("5100");
    EXPECT_EQ(runLastNode(), KExecState::Error);
    EXPECT_EQ(window->dataMgr()->mdiIdsByType(KObjectType::Graph).size(), 1);
}

// A camera's "Video record" entry adds a video node; run, it opens its cube. Disconnect takes
// the entry away.
TEST_F(AcqMenuTest, VideoRecordEntryOfTheShippedCameraAddsANodeAndDisconnectTakesTheEntryAway)
{
    KuiCorvaneApp* window = connectShipped("SimulatedCamera");
    QAction* entry = acquisitionEntry("SimulatedCamera", "SimulatedCamera", "Video record");
    ASSERT_NE(entry, nullptr);

    KuiSeqNode* node = addNodeFrom(entry, [](KuiSeqNode* added) {
        auto* video = dynamic_cast<KuiSeqEntryVideo*>(added->getPropertyEntry("Duration"));
        ASSERT_NE(video, nullptr);
        KuiSeqEntryChoice unit = video->getTypeEntry();
        unit.setCurrentIndex(unit.getChoices().indexOf("frames"));
        video->setTypeEntry(unit);
        video->setCountInput("3");
    });
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->getType(), KNodeType::VideoAcq);
    EXPECT_EQ(runLastNode(), KExecState::Done);
    ASSERT_TRUE(testsupport::waitUntil(
        [window] { return window->dataMgr()->mdiIdsByType(KObjectType::Cube).size() == 1; }, testsupport::kGenerousWaitMs));
    const QList<int> cubes = window->dataMgr()->mdiIdsByType(KObjectType::Cube);
    auto* viewer = qobject_cast<KuiMdiChildImageViewer*>(window->dataMgr()->mdiChildById(cubes.first()));
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(viewer->getData());
    EXPECT_EQ(viewer->getData()->getImageCount(), 3);
    EXPECT_EQ(viewer->getData()->getInfoMap().value("Cube/AcqMode").toString(), "Video Record");

    action("Disconnect")->trigger();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(acquisitionEntry("SimulatedCamera", "SimulatedCamera", "Video record"), nullptr);
}

// The shipped filter and power meter pair, through the nodes their entries add: a spectral
// power scan adds one point per wavelength, the simulated meter's reading, to the open graph;
// a filter scan of its filter records nothing.
TEST_F(AcqMenuTest, SpectralPowerAndFilterScanOfTheShippedFilterPowerMeter)
{
    KuiCorvaneApp* window = connectShipped("SimulatedFilterPowerMeter");
    window->dataMgr()->newGraphWindow(nullptr);
    QAction* power = acquisitionEntry("SimulatedFilterPowerMeter", "FilterPowerMeter", "Spectral Power Acquisition");
    ASSERT_NE(power, nullptr);
    KuiSeqNode* node = addNodeFrom(power, [](KuiSeqNode* added) {
        added->getPropertyEntry("Start")->setInputText("500");
        added->getPropertyEntry("Stop")->setInputText("520");
        added->getPropertyEntry("Step")->setInputText("10");
        added->getPropertyEntry("PowerMeterWaitingTime")->setInputText("0.5");
    });
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->getType(), KNodeType::FilterPowerMeterAcq);
    EXPECT_FALSE(onlyGraphCurve(window)) << "the entry starts nothing by itself";
    EXPECT_EQ(runLastNode(), KExecState::Done);
    EXPECT_TRUE(warnings().isEmpty()) << warnings().join("\n").toStdString();
    const KcSpectrumCPtr spectrum = onlyGraphCurve(window);
    ASSERT_TRUE(spectrum);
    const QVector<QPointF> points = spectrum->getPoints();
    ASSERT_EQ(points.size(), 3);
    EXPECT_EQ(points.at(0).x(), 500.0);
    EXPECT_EQ(points.at(2).x(), 520.0);
    // The simulated meter's first draw: 100 + 10 u1 sqrt(-2 ln s / s) from the C library's
    // first two numbers, 16838 and 5758.
    EXPECT_NEAR(points.at(0).y(), 100.5618387549, 1e-9);

    QAction* scan = acquisitionEntry("SimulatedFilterPowerMeter", "ScanFilter", "Filter Scan");
    ASSERT_NE(scan, nullptr);
    node = addNodeFrom(scan, [](KuiSeqNode* added) {
        added->getPropertyEntry("Start")->setInputText("600");
        added->getPropertyEntry("Stop")->setInputText("560");
        added->getPropertyEntry("Step")->setInputText("20");
        added->getPropertyEntry("FilterScanDelay")->setInputText("5");
    });
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->getType(), KNodeType::FilterScan);
    EXPECT_EQ(runLastNode(), KExecState::Done);
    EXPECT_TRUE(warnings().isEmpty()) << warnings().join("\n").toStdString();
    EXPECT_EQ(window->dataMgr()->mdiIdsByType(KObjectType::Graph).size(), 1);
    EXPECT_TRUE(onlyGraphCurve(window));
}

// The map of the shipped XY spectrometer, from its menu entry through the node it adds: one
// spectrum per grid point, one plane per camera column.
TEST_F(AcqMenuTest, MapOfTheShippedXYSpectrometerOpensASpectraCube)
{
    KuiCorvaneApp* window = connectShipped("SimulatedXYSpectrometer");
    QAction* entry
        = acquisitionEntry("SimulatedXYSpectrometer", "SimulatedXYSpectrometer", "Multi-Spectrum Acquisition");
    ASSERT_NE(entry, nullptr);

    KuiSeqNode* node = addNodeFrom(entry, [](KuiSeqNode* added) {
        added->getPropertyEntry("X_Steps_number")->setInputText("3");
        added->getPropertyEntry("Y_Steps_number")->setInputText("2");
        added->getPropertyEntry("Step_size")->setInputText("2");
    });
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->getType(), KNodeType::SpectrometerXYAcq);
    EXPECT_EQ(runLastNode(), KExecState::Done);
    ASSERT_TRUE(testsupport::waitUntil(
        [window] { return window->dataMgr()->mdiIdsByType(KObjectType::Cube).size() == 1; }, testsupport::kGenerousWaitMs));
    const QList<int> cubes = window->dataMgr()->mdiIdsByType(KObjectType::Cube);
    auto* viewer = qobject_cast<KuiMdiChildImageViewer*>(window->dataMgr()->mdiChildById(cubes.first()));
    ASSERT_NE(viewer, nullptr);
    const KcCubeCPtr cube = viewer->getData();
    ASSERT_TRUE(cube);
    EXPECT_EQ(cube->getImageCount(), 640); // the simulated detector's columns
    QSize size;
    ASSERT_EQ(cube->getImageSize(0, size), 0);
    EXPECT_EQ(size, QSize(3, 2));
    EXPECT_EQ(cube->getInfoMap().value("Cube/AcqMode").toString(), "XY Spectrometer Acquisition Step");
}

// The multipoint modes on the shipped multipoint system, through the nodes their entries add:
// the 2 x 2 pattern over a grid of positions, one 2 x 2 block of pixels per position, less the
// dark of the first image window. Mode B grows the area from the first position by the grid's
// extent and the pattern's.
TEST_F(AcqMenuTest, MultipointModesOfTheShippedSystemOpenBlockCubes)
{
    KuiCorvaneApp* window = connectShipped("SimulatedXYMultipoint");
    EXPECT_EQ(acquisitionEntry("SimulatedXYMultipoint", "SimulatedXYMultipoint", "Multi-Spectrum Acquisition"),
              nullptr);
    // A dark of nothing from the spectrometer's camera, with the camera's axes as on its own
    // images: a one-plane cube opens as an image.
    QSharedPointer<KcProxySpectrometerXY> xy;
    KuiSystemMgr::instance()->getProxy<KcProxySpectrometerXY>("SimulatedXYMultipoint", &xy, nullptr);
    ASSERT_TRUE(xy);
    QSharedPointer<KcCubeT<quint16>> dark(new KcCubeT<quint16>());
    ASSERT_EQ(dark->appendImage(KcImageT<quint16>(QVector<quint16>(640 * 512, 0), KcImageInfo(QSize(640, 512), {}))),
              0);
    fillXYCubeInfo("Dark", "dark", 0.1, xy->spectrometer()->currentCameraProxy(), dark.data());
    window->dataMgr()->newCubeWindow(dark);
    ASSERT_EQ(window->dataMgr()->mdiIdsByType(KObjectType::Image).size(), 1);
    struct Case
    {
        const char* entry;
        t_NodeType type;
        QMap<QString, QString> values;
        QSize grid;
        double stepX;
        double stepY;
    };
    const Case cases[] = {
        // Area 40 x 20 swept by a pattern 10 wide: steps (40 - 10) / 2 and (20 - 10) / 1.
        {"Multipoint Spectrum Acquisition - Mode A",
         KNodeType::SpectrometerXYMultipointAAcq,
         {{"LeftUm", "-20"}, {"TopUm", "-10"}, {"RightUm", "20"}, {"BottomUm", "10"}, {"XPositionCount", "3"},
          {"YPositionCount", "2"}},
         QSize(3, 2),
         15.0,
         10.0},
        // Steps given: the area is (2 - 1) x 4 + 10 wide and 10 high, so the steps come back.
        {"Multipoint Spectrum Acquisition - Mode B",
         KNodeType::SpectrometerXYMultipointBAcq,
         {{"LeftUm", "0"}, {"TopUm", "0"}, {"XStepSizeUm", "4"}, {"YStepSizeUm", "3"}, {"XPositionCount", "2"},
          {"YPositionCount", "1"}},
         QSize(2, 1),
         4.0,
         0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        QAction* entry = acquisitionEntry("SimulatedXYMultipoint", "SimulatedXYMultipoint", c.entry);
        ASSERT_NE(entry, nullptr);
        const int before = window->dataMgr()->mdiIdsByType(KObjectType::Cube).size();
        KuiSeqNode* node = addNodeFrom(entry, [&c](KuiSeqNode* added) {
            for (auto it = c.values.cbegin(); it != c.values.cend(); ++it)
                added->getPropertyEntry(it.key())->setInputText(it.value());
        });
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->getType(), c.type);
        EXPECT_EQ(runLastNode(), KExecState::Done);
        EXPECT_TRUE(warnings().isEmpty()) << warnings().join("\n").toStdString();
        const QList<int> cubes = window->dataMgr()->mdiIdsByType(KObjectType::Cube);
        ASSERT_EQ(cubes.size(), before + 1);
        auto* viewer = qobject_cast<KuiMdiChildImageViewer*>(window->dataMgr()->mdiChildById(cubes.last()));
        ASSERT_NE(viewer, nullptr);
        const KcCubeCPtr cube = viewer->getData();
        ASSERT_TRUE(cube);
        EXPECT_EQ(cube->getImageCount(), 640);
        QSize size;
        ASSERT_EQ(cube->getImageSize(0, size), 0);
        EXPECT_EQ(size, c.grid * 2);
        const QMap<QString, QVariant> info = cube->getInfoMap();
        EXPECT_EQ(info.value("Cube/AcqMode").toString(), "XY Multipoint Acquisition");
        EXPECT_DOUBLE_EQ(info.value("Cube/StepSizeX").toDouble(), c.stepX);
        EXPECT_DOUBLE_EQ(info.value("Cube/StepSizeY").toDouble(), c.stepY);
        EXPECT_TRUE(info.contains("Camera/XAxis/Values"));
    }
}
