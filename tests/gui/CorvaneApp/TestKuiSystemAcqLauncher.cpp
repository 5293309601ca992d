// The acquisitions of a connected system's menu, through the main window on the shipped
// simulated systems: parameters asked through the dialog seam, the result in a data window.
#include "MainWindowFixture.h"

#include "TestSupport.h"
#include "data/KcCube.h"
#include "data/KcSpectrum.h"
#include "devices/KcSimulatedBench.h"
#include "devices/camera/KcCamFactory.h"
#include "drivers/KdClock.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/data-viewer/KuiGraphContainer.h"
#include "gui/data-viewer/KuiGraphData.h"
#include "gui/data-viewer/mdi/KuiMdiChildGraph.h"
#include "gui/data-viewer/mdi/KuiMdiChildImageViewer.h"
#include "gui/system/KuiSystemAcqLauncher.h"
#include "gui/system/KuiSystemMgr.h"

#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QMenu>
#include <QSpinBox>

namespace {

// Runs the acquisitions of a connected system's menu with no user at hand. SetUp installs an
// answer function that reads `choice` and `fields` at the moment a dialog is asked for, so a test
// must set them before it triggers the menu action. A test then connects a system, finds the entry
// by its titles, triggers it, waits for `idle()` and reads the result from the data windows or the
// failure from `warnings()`. Time comes from a virtual clock that lasts as long as the fixture.
class AcqLauncherTest : public MainWindowTest
{
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        // The bench is reached through a shared instance, so it is reset before a test connects
        // its system; otherwise settings made by an earlier test could change the counts expected
        // here.
        KcSimulatedBench::instance().reset();
        KcCamFactory::setPluginFolder(CORVANE_CAMERA_PLUGIN_DIR);
        // The system choice picks `choice`; a parameter dialog gets the values of `fields`.
        answer = [this](const KuiDialogs::Request& request) {
            KuiDialogs::Answer reply;
            // Warnings and other requests that carry no dialog get the default reply; the tests
            // read them afterwards through `warnings()`.
            if (request.kind != KuiDialogs::Kind::Dialog || !request.dialog)
                return reply;
            // A combo box is what tells the system choice from a parameter dialog. A parameter
            // dialog that held one would be handled here and never get its `fields`.
            if (auto* combo = request.dialog->findChild<QComboBox*>()) {
                for (int i = 0; i < combo->count(); ++i) {
                    // Only the end of the item's text has to match. With no match the reply keeps
                    // its default result instead of being accepted.
                    if (combo->itemText(i).endsWith(choice)) {
                        combo->setCurrentIndex(i);
                        reply.dialogResult = QDialog::Accepted;
                    }
                }
                return reply;
            }
            for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
                // Each key is the object name of a spin box, tried first as a real and then as a
                // whole number: "Images" with 3.0 ends as int(3.0) = 3. A name that fits neither
                // is skipped silently, and Qt clamps a value outside the box's range.
                if (auto* real = request.dialog->findChild<QDoubleSpinBox*>(it.key()))
                    real->setValue(it.value());
                else if (auto* whole = request.dialog->findChild<QSpinBox*>(it.key()))
                    whole->setValue(int(it.value()));
            }
            reply.dialogResult = QDialog::Accepted;
            return reply;
        };
    }

    void TearDown() override
    {
        // The systems go first, while the plugin folder is still set and before the base fixture
        // is torn down.
        for (const KcComponentId& id : KuiSystemMgr::instance()->systemIds())
            KuiSystemMgr::instance()->removeSystem(id);
        KcCamFactory::setPluginFolder(QString());
        MainWindowTest::TearDown();
    }

    // The entry `entry` of component `component` in the system's acquisition menu.
    QAction* acquisitionEntry(const QString& system, const QString& component, const QString& entry) const
    {
        // The search goes by titles from the system's menu to the component's submenu to the
        // action, so a changed title gives null just as a missing entry does.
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

    // This also holds before anything has started, so it means "finished" only after an entry was
    // triggered.
    bool idle() const { return KuiCorvaneApp::instance()->acquisitionLauncher()->runningCount() == 0; }

    // Opens the main window on a shipped description and connects its one system.
    KuiCorvaneApp* connectShipped(const QString& system)
    {
        KuiCorvaneApp* window = openWindow({"--conffile=" + QString(CORVANE_DEVICES_DIR) + "/" + system + ".xml"});
        // Set before the trigger, because the dialog is answered while Connect runs.
        choice = system;
        action("Connect...")->trigger();
        EXPECT_EQ(KuiSystemMgr::instance()->systemIds().size(), 1);
        return window;
    }

    // The curve of the one graph window open; null (after a failure) otherwise.
    static KcSpectrumCPtr onlyGraphCurve(KuiCorvaneApp* window)
    {
        // EXPECT is used because ASSERT cannot stand in a function that returns a value; the size
        // is therefore tested again before `first()`, and callers must check the result for null.
        const QList<int> graphs = window->dataMgr()->mdiIdsByType(KObjectType::Graph);
        EXPECT_EQ(graphs.size(), 1);
        auto* graph = graphs.size() == 1 ? qobject_cast<KuiMdiChildGraph*>(window->dataMgr()->mdiChildById(graphs.first()))
                                         : nullptr;
        EXPECT_NE(graph, nullptr);
        return graph && graph->getGraphContainer()->count() == 1 ? graph->getGraphContainer()->at(0)->spectrum()
                                                                 : KcSpectrumCPtr();
    }

    // Gathers the warnings of the whole test so far, so a check for none has to come before a step
    // that is meant to fail.
    QStringList warnings() const
    {
        QStringList texts;
        for (const KuiDialogs::Request& request : questions) {
            if (request.kind == KuiDialogs::Kind::Warning)
                texts << request.title + ": " + request.text;
        }
        return texts;
    }

    // Declared before `scope`, which holds its address: members are destroyed in reverse order, so
    // the scope ends while the clock still exists.
    KdVirtualClock clock;
    KdClockScope scope{&clock};
    QString choice;
    QMap<QString, double> fields;
};

} // namespace

TEST_F(AcqLauncherTest, SpectrumOfTheShippedSpectrometerOpensAGraph)
{
    KuiCorvaneApp* window
        = openWindow({"--conffile=" + QString(CORVANE_DEVICES_DIR) + "/SimulatedSpectrometer.xml"});
    choice = "SimulatedSpectrometer";
    action("Connect...")->trigger();
    ASSERT_EQ(KuiSystemMgr::instance()->systemIds().size(), 1);
    QAction* entry = acquisitionEntry("SimulatedSpectrometer", "SimulatedSpectrometer", "Spectrum Acquisition");
    ASSERT_NE(entry, nullptr);

    fields = {{"Lower", 550.0}, {"Upper", 560.0}};
    entry->trigger();
    ASSERT_TRUE(testsupport::waitUntil([this] { return idle(); }, 10000));
    EXPECT_TRUE(warnings().isEmpty()) << warnings().join("\n").toStdString();
    const QList<int> graphs = window->dataMgr()->mdiIdsByType(KObjectType::Graph);
    ASSERT_EQ(graphs.size(), 1);
    auto* graph = qobject_cast<KuiMdiChildGraph*>(window->dataMgr()->mdiChildById(graphs.first()));
    ASSERT_NE(graph, nullptr);
    ASSERT_EQ(graph->getGraphContainer()->count(), 1);
    const KcSpectrumCPtr spectrum = graph->getGraphContainer()->at(0)->spectrum();
    ASSERT_TRUE(spectrum);
    const QVector<QPointF> points = spectrum->getPoints();
    // Guards the read of point 200 below.
    ASSERT_GT(points.size(), 200);
    EXPECT_NEAR(points.first().x(), 550.0, 0.1);
    // The 640 x 512 simulated detector at 550 nm: the second of its four stripes is lit
    // (1000 counts in 100 ms), and the fixed pattern averages to 7.5 over the rows.
    EXPECT_DOUBLE_EQ(points[0].y(), 107.5);
    // The fixed pattern repeats every 16 rows and 512 rows hold 32 whole repeats, so its mean is
    // exactly 7.5: 100 + 7.5 = 107.5 in the dark, and 1000 more where lit.
    EXPECT_DOUBLE_EQ(points[200].y(), 1107.5);
    EXPECT_EQ(spectrum->getInfoMap().value("Cube/AcqMode").toString(), "Spectrometer Acquisition");

    // A range the grating cannot reach ends in a failure that is shown.
    fields = {{"Lower", 5000.0}, {"Upper", 5100.0}};
    entry->trigger();
    // Waits for the warning as well as for the end of the run, since the text is compared next.
    ASSERT_TRUE(testsupport::waitUntil([this] { return !warnings().isEmpty() && idle(); }, 10000));
    // Comparing the whole list also proves that the failure was reported just once.
    EXPECT_EQ(warnings(), QStringList({"Acquisition Failure: Failure with the Spectrum Acquisition acquisition!\n"
                                       "Cannot get acquisition list."}));
    // The one graph is that of the first run; the failed one added none.
    EXPECT_EQ(window->dataMgr()->mdiIdsByType(KObjectType::Graph).size(), 1);
}

TEST_F(AcqLauncherTest, VideoRecordOfTheShippedCameraOpensACubeAndDisconnectTakesTheEntryAway)
{
    KuiCorvaneApp* window = openWindow({"--conffile=" + QString(CORVANE_DEVICES_DIR) + "/SimulatedCamera.xml"});
    choice = "SimulatedCamera";
    action("Connect...")->trigger();
    ASSERT_EQ(KuiSystemMgr::instance()->systemIds().size(), 1);
    QAction* entry = acquisitionEntry("SimulatedCamera", "SimulatedCamera", "Video record");
    ASSERT_NE(entry, nullptr);

    fields = {{"Images", 3.0}};
    entry->trigger();
    ASSERT_TRUE(testsupport::waitUntil([this] { return idle(); }, 10000));
    EXPECT_TRUE(warnings().isEmpty()) << warnings().join("\n").toStdString();
    const QList<int> cubes = window->dataMgr()->mdiIdsByType(KObjectType::Cube);
    ASSERT_EQ(cubes.size(), 1);
    auto* viewer = qobject_cast<KuiMdiChildImageViewer*>(window->dataMgr()->mdiChildById(cubes.first()));
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(viewer->getData());
    EXPECT_EQ(viewer->getData()->getImageCount(), 3);
    EXPECT_EQ(viewer->getData()->getInfoMap().value("Cube/AcqMode").toString(), "Video Record");
    EXPECT_EQ(viewer->getData()->getName(), "Video Record");

    action("Disconnect")->trigger();
    // Objects released with `deleteLater()` go only when their event is handled, so it is
    // delivered here; otherwise the old menu could still be found.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(acquisitionEntry("SimulatedCamera", "SimulatedCamera", "Video record"), nullptr);
}

// The shipped filter and power meter pair: a spectral power scan opens a graph with one point
// per wavelength, the simulated meter's reading; a filter scan of its filter records nothing.
TEST_F(AcqLauncherTest, SpectralPowerAndFilterScanOfTheShippedFilterPowerMeter)
{
    KuiCorvaneApp* window = connectShipped("SimulatedFilterPowerMeter");
    QAction* power = acquisitionEntry("SimulatedFilterPowerMeter", "FilterPowerMeter", "Spectral Power Acquisition");
    ASSERT_NE(power, nullptr);
    fields = {{"Start", 500.0}, {"Stop", 520.0}, {"Step", 10.0}, {"Time", 0.5}};
    // The first value checked below is the generator's first draw, so nothing may draw from it
    // before this scan. Scaled to -1..1 by 32767, the two numbers give u1 = 0.0277 and u2 =
    // -0.6485, s = u1² + u2² = 0.4214, and so 100 + 0.277 x 2.025 = 100.562.
    power->trigger();
    ASSERT_TRUE(testsupport::waitUntil([this] { return idle(); }, 10000));
    EXPECT_TRUE(warnings().isEmpty()) << warnings().join("\n").toStdString();
    const KcSpectrumCPtr spectrum = onlyGraphCurve(window);
    ASSERT_TRUE(spectrum);
    const QVector<QPointF> points = spectrum->getPoints();
    // Both ends count: 500, 510 and 520.
    ASSERT_EQ(points.size(), 3);
    EXPECT_EQ(points.at(0).x(), 500.0);
    EXPECT_EQ(points.at(2).x(), 520.0);
    // The simulated meter's first draw: 100 + 10 u1 sqrt(-2 ln s / s) from the C library's
    // first two numbers, 16838 and 5758.
    EXPECT_NEAR(points.at(0).y(), 100.5618387549, 1e-9);

    QAction* scan = acquisitionEntry("SimulatedFilterPowerMeter", "ScanFilter", "Filter Scan");
    ASSERT_NE(scan, nullptr);
    // Start lies above Stop while Step stays positive, so this covers a downward range.
    fields = {{"Start", 600.0}, {"Stop", 560.0}, {"Step", 20.0}, {"Time", 5.0}};
    scan->trigger();
    ASSERT_TRUE(testsupport::waitUntil([this] { return idle(); }, 10000));
    EXPECT_TRUE(warnings().isEmpty()) << warnings().join("\n").toStdString();
    // Still the graph of the power scan alone.
    EXPECT_EQ(window->dataMgr()->mdiIdsByType(KObjectType::Graph).size(), 1);
}
