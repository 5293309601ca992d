// Connect and Disconnect through the main window's System menu, with the shipped simulated
// systems and the dialog seam.

#include "MainWindowFixture.h"
#include "MenuAcquisition.h"
#include "SimulatedImagerChecks.h"

#include "TestSupport.h"
#include "components/processor/SpectraTestSupport.h"
#include "gui/data-viewer/mdi/KuiMdiChildCube.h"
#include "system/filter/IKcProxyFilter.h"
#include "devices/KcSimulatedBench.h"
#include "devices/KcSimulatedScene.h"
#include "devices/camera/KcCamFactory.h"
#include "drivers/KdClock.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/data-viewer/mdi/KuiMdiChildCamera.h"
#include "gui/data-viewer/mdi/KuiMdiChildImageViewer.h"
#include "gui/processors/progress/KuiProgressExplorer.h"
#include "gui/system/KuiManualCalibrateSpectrograph.h"
#include "gui/sequencer/KuiSequencer.h"
#include "gui/sequencer/KuiSequencerDock.h"
#include "gui/sequencer/node/KuiSeqNodeFactory.h"
#include "gui/sequencer/node/KuiSeqNode.h"
#include "gui/sequencer/node/entry/KuiSeqEntry.h"
#include "gui/sequencer/KuiSeqWidget.h"
#include "gui/sequencer/KuiSeqModel.h"
#include "gui/system/KuiSystemMgr.h"
#include "gui/system/explorer/KuiSystemModel.h"
#include "gui/system/explorer/KuiSystemView.h"
#include "gui/system/explorer/KuiSystemWidget.h"
#include "gui/system/explorer/editors/KuiTimeExposureWidget.h"
#include "system/proxy/IKcSystemRegistry.h"
#include "system/camera/KcProxyCamera.h"
#include "system/filter/KcProxyFilter.h"
#include "system/proxy/KcProxyRelay.h"
#include "system/filter/KcProxyStaticFilterWheel.h"
#include "system/stage/KcProxyZStage.h"
#include "description/KcDataConverter.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QDialog>
#include <QDir>
#include <QDockWidget>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace {

class SystemCommandsTest : public MainWindowTest
{
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        KcCamFactory::setPluginFolder(CORVANE_CAMERA_PLUGIN_DIR);
        // Every selection dialog picks the entry whose text ends with `choice`.
        answer = [this](const KuiDialogs::Request& request) {
            KuiDialogs::Answer reply;
            if (request.kind != KuiDialogs::Kind::Dialog || !request.dialog)
                return reply;
            auto* combo = request.dialog->findChild<QComboBox*>();
            for (int i = 0; combo && i < combo->count(); ++i) {
                if (combo->itemText(i).endsWith(choice)) {
                    combo->setCurrentIndex(i);
                    reply.dialogResult = QDialog::Accepted;
                }
            }
            return reply;
        };
    }

    void TearDown() override
    {
        for (const KcComponentId& id : KuiSystemMgr::instance()->systemIds())
            KuiSystemMgr::instance()->removeSystem(id);
        KcCamFactory::setPluginFolder(QString());
        MainWindowTest::TearDown();
    }

    QList<QDockWidget*> systemDocks() const
    {
        QList<QDockWidget*> docks;
        for (QDockWidget* dock : KuiCorvaneApp::instance()->findChildren<QDockWidget*>()) {
            if (dock->objectName() == "System")
                docks << dock;
        }
        return docks;
    }

    // The System menu's entries that carry a component id, " (bold)" after a bold one.
    static QStringList systemMenuEntries()
    {
        QStringList texts;
        for (QMenu* menu : KuiCorvaneApp::instance()->findChildren<QMenu*>()) {
            if (menu->title() != "S&ystem")
                continue;
            for (QAction* entry : menu->actions()) {
                if (entry->data().canConvert<KcComponentId>())
                    texts << entry->text() + (entry->font().bold() ? " (bold)" : "");
            }
        }
        return texts;
    }

    // The node that an imager's menu entry adds to the current sequence tab (its edit dialog
    // answered with the name and plan), run there with the virtual clock moving: the cube it
    // opens (null when none), and the node's kind in *kind.
    KcCubeCPtr acquireFromMenu(QAction* entry, const QString& name, double start, double stop, double step,
                               KdVirtualClock& clock, t_NodeType* kind)
    {
        return menuacquisition::acquireFromMenu(entry, name, start, stop, step, clock, kind);
    }

    QString writeFile(const QString& name, const QByteArray& content)
    {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        return file.fileName();
    }

    QString choice;
};

} // namespace

// The road of the shipped camera system: Connect, the camera proxy is found, Disconnect.
TEST_F(SystemCommandsTest, ConnectAndDisconnectTheShippedCameraSystem)
{
    KuiCorvaneApp* window = openWindow({"--conffile=" + QString(CORVANE_DEVICES_DIR) + "/SimulatedCamera.xml"});
    QSignalSpy cameras(window, &KuiCorvaneApp::sigSystemCamera);
    choice = "SimulatedCamera";
    QElapsedTimer clock;
    clock.start();
    action("Connect...")->trigger();
    const qint64 connectMs = clock.elapsed();
    std::cout << "[ MEASURE  ] Connect of the simulated camera system to ready: " << connectMs << " ms" << std::endl;
    RecordProperty("ConnectMs", static_cast<int>(connectMs));

    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(questions.first().title, "Connect To System");
    EXPECT_EQ(questions.first().parent, window);
    ASSERT_EQ(KuiSystemMgr::instance()->systemIds().size(), 1);
    QSharedPointer<KcProxyCamera> camera;
    KuiSystemMgr::instance()->getProxy<KcProxyCamera>("SimulatedCamera", &camera, nullptr);
    ASSERT_TRUE(camera);
    ASSERT_EQ(cameras.count(), 1);
    EXPECT_EQ(cameras.first().first().value<QSharedPointer<KcProxyCamera>>(), camera);
    ASSERT_EQ(systemDocks().size(), 1);
    EXPECT_EQ(systemDocks().first()->windowTitle(), " System SimulatedCamera");
    EXPECT_TRUE(action("Disconnect")->isEnabled());
    EXPECT_TRUE(action("Connect...")->isEnabled());
    // The sequence tab offers the system's nodes under a header named after the system.
    KuiSequencer* sequence = window->sequencerDock()->currentEditor();
    ASSERT_NE(sequence, nullptr);
    const auto addMenuTexts = [sequence] {
        QStringList texts;
        for (QAction* entry : sequence->addNodeMenu()->actions())
            texts << entry->text();
        return texts;
    };
    EXPECT_TRUE(addMenuTexts().contains("SimulatedCamera")) << addMenuTexts().join('|').toStdString();
    // Its file holds a connected system: nothing more to offer.
    action("Connect...")->trigger();
    ASSERT_EQ(questions.size(), 2);
    EXPECT_EQ(questions.last().title, "No System Available");

    action("Disconnect")->trigger();
    ASSERT_EQ(questions.size(), 3);
    EXPECT_EQ(questions.last().title, "System To Disconnect");
    EXPECT_TRUE(KuiSystemMgr::instance()->systemIds().isEmpty());
    EXPECT_TRUE(systemDocks().isEmpty());
    EXPECT_FALSE(action("Disconnect")->isEnabled());
    EXPECT_FALSE(addMenuTexts().contains("SimulatedCamera")) << addMenuTexts().join('|').toStdString();
    // The window's proxy outlives its camera and says so instead of crashing.
    double exposure = 0.0;
    EXPECT_EQ(camera->getExposureTime(exposure), -2);
}

// The imaging system connects whole, its tunable filter on the simulated Lightbay unit
// included: no warning, and its camera, filter, stage and wheel work.
TEST_F(SystemCommandsTest, ImagingSystemIsConnectedWithItsTunableFilter)
{
    openWindow({"--conffile=" + QString(CORVANE_DEVICES_DIR) + "/SimulatedImager.xml"});
    choice = "SimulatedImager";
    action("Connect...")->trigger();
    // Only the choice of the system was asked: no "System Creation Failure" warning.
    ASSERT_EQ(questions.size(), 1);
    EXPECT_NE(questions.last().title, "System Creation Failure");
    EXPECT_EQ(systemDocks().size(), 1);
    EXPECT_TRUE(action("Disconnect")->isEnabled());
    QSharedPointer<KcProxyCamera> camera;
    KuiSystemMgr::instance()->getProxy<KcProxyCamera>("ImagerCamera", &camera, nullptr);
    EXPECT_TRUE(camera);
    QSharedPointer<KcProxyZStage> stage;
    KuiSystemMgr::instance()->getProxy<KcProxyZStage>("FocusStage", &stage, nullptr);
    EXPECT_TRUE(stage);
    QSharedPointer<KcProxyStaticFilterWheel> wheel;
    KuiSystemMgr::instance()->getProxy<KcProxyStaticFilterWheel>("FilterWheel", &wheel, nullptr);
    EXPECT_TRUE(wheel);
    QSharedPointer<KcProxyFilter> filter;
    KuiSystemMgr::instance()->getProxy<KcProxyFilter>("TunableFilter", &filter, nullptr);
    ASSERT_TRUE(filter);

    // The camera window stamps each image with the state of the system's filter.
    const QList<int> cameraWindows = KuiCorvaneApp::instance()->dataMgr()->mdiIdsByType(KObjectType::Camera);
    ASSERT_EQ(cameraWindows.size(), 1);
    auto* cameraWindow = qobject_cast<KuiMdiChildCamera*>(
        KuiCorvaneApp::instance()->dataMgr()->mdiChildById(cameraWindows.first()));
    ASSERT_NE(cameraWindow, nullptr);
    ASSERT_EQ(filter->setFiltering(true), 0);
    ASSERT_EQ(filter->moveToWavelength(620.0), 0);
    double angle = 0.0;
    ASSERT_EQ(filter->getAngle(angle), 0);
    cameraWindow->snapshotButton()->click();
    ASSERT_TRUE(testsupport::waitUntil([&] { return cameraWindow->getState() == KuiMdiChildCamera::Idle; }, testsupport::kGenerousWaitMs));
    KcCubeCPtr shown = cameraWindow->getData();
    ASSERT_EQ(shown->getImageCount(), 1);
    double wavelength = 0.0;
    ASSERT_EQ(shown->getImageInfoDouble(0, "Wavelength", wavelength), 0);
    EXPECT_NEAR(wavelength, 620.0, 1e-9);
    double stamped = -1.0;
    ASSERT_EQ(shown->getImageInfoDouble(0, "Angle", stamped), 0);
    EXPECT_EQ(stamped, angle);
    int grating = -1;
    ASSERT_EQ(shown->getImageInfoInt(0, "GratingID", grating), 0);
    EXPECT_EQ(grating, 0);
    EXPECT_EQ(shown->getInfoMap().value("Cube/BroadBand"), QVariant(0));

    // Broadband: no wavelength or grating, the angle still.
    ASSERT_EQ(filter->setFiltering(false), 0);
    cameraWindow->snapshotButton()->click();
    ASSERT_TRUE(testsupport::waitUntil([&] { return cameraWindow->getState() == KuiMdiChildCamera::Idle; }, testsupport::kGenerousWaitMs));
    shown = cameraWindow->getData();
    ASSERT_EQ(shown->getImageCount(), 1);
    EXPECT_NE(shown->getImageInfoDouble(0, "Wavelength", wavelength, true), 0);
    EXPECT_EQ(shown->getImageInfoDouble(0, "Angle", stamped), 0);
    EXPECT_EQ(shown->getInfoMap().value("Cube/BroadBand"), QVariant(1));
    KcSimulatedBench::instance().reset();
}

// The main road: the imager's menu entry of the connected simulated system acquires a
// stepped cube, which opens in its window with the spectrum of the simulated scene.
TEST_F(SystemCommandsTest, SteppedCubeFromTheImagerMenuOpensItsWindow)
{
    KdVirtualClock clock;
    KdClockScope scope(&clock);
    KcSimulatedBench::instance().reset();
    KuiCorvaneApp* window = openWindow({"--conffile=" + QString(CORVANE_DEVICES_DIR) + "/SimulatedImager.xml"});
    choice = "SimulatedImager";
    action("Connect...")->trigger();
    ASSERT_EQ(KuiSystemMgr::instance()->systemIds().size(), 1);

    QAction* stepped = componentMenuEntry("Imager", "Hyperspectral acquisition");
    QAction* fast = componentMenuEntry("Imager", "Fast Hyperspectral acquisition");
    ASSERT_TRUE(stepped);
    ASSERT_TRUE(fast);
    EXPECT_TRUE(stepped->isEnabled());
    EXPECT_TRUE(fast->isEnabled());

    // A cancelled edit adds no node and starts nothing.
    const QList<int> none = window->dataMgr()->mdiIdsByType(1);
    KuiSeqModel* model = window->sequencerDock()->currentEditor()->sequencePanel()->model();
    const int nodes = model->nodes().size();
    const KuiSeqNodeEditHandler previous = KuiSeqNodeFactory::editHandler();
    KuiSeqNodeFactory::setEditHandler([](KuiSeqNode*, QWidget*) { return false; });
    stepped->trigger();
    KuiSeqNodeFactory::setEditHandler(previous);
    QCoreApplication::processEvents();
    EXPECT_EQ(model->nodes().size(), nodes);
    EXPECT_EQ(window->dataMgr()->mdiIdsByType(1), none);
    EXPECT_EQ(window->progressExplorer()->rowCount(), 0);

    t_NodeType kind = -1;
    const KcCubeCPtr cube = acquireFromMenu(stepped, "scene", 460.0, 540.0, 20.0, clock, &kind);
    EXPECT_EQ(kind, KNodeType::ImagerAcqStep);
    ASSERT_TRUE(cube);
    EXPECT_EQ(cube->getName(), "scene");
    // The plan and one step more on either side: the grating spreads +-17 nm across the field.
    ASSERT_EQ(cube->getImageCount(), 7);
    QString status;
    EXPECT_NE(cube->getInfoString("Cube/AcqStatus", status, true), 0);
    for (int k = 0; k < 7; ++k) {
        double wavelength = 0.0;
        ASSERT_EQ(cube->getImageInfoDouble(k, "Wavelength", wavelength), 0);
        EXPECT_EQ(wavelength, 440.0 + 20.0 * k);
    }
    // The scene's six patches follow their spectra along the planes, at the wavelengths the
    // grating passed (within the noise).
    const simulatedimager::PatchFit fit =
        simulatedimager::fitPatches(*cube, QSize(640, 512), simulatedimager::kImagerFocalLengthUm,
                                    simulatedimager::steppedAngle());
    ASSERT_TRUE(fit.readable);
    EXPECT_EQ(fit.compared, 7 * KcSimulatedScene::patchCount);
    EXPECT_LT(fit.worstErrors, 5.0);
    EXPECT_LT(fit.worstCounts, 2.0);
    // The run is over: its progress row is gone and the system's dock is usable again.
    EXPECT_TRUE(testsupport::waitUntil([&] { return window->progressExplorer()->rowCount() == 0; }, testsupport::kGenerousWaitMs));
    EXPECT_TRUE(systemDocks().first()->isEnabled());

    // Save As HDF5: the acquired cube reaches its file (with CORVANE_ACQUIRED_CUBE_KEEP=<folder>
    // it stays there as scene.h5, for reading it with other HDF5 tools).
    QDir keep(folder.path());
    const QByteArray kept = qgetenv("CORVANE_ACQUIRED_CUBE_KEEP");
    if (!kept.isEmpty()) {
        keep = QDir(QString::fromLocal8Bit(kept));
        ASSERT_TRUE(keep.mkpath("."));
    }
    const QString saved = keep.filePath("scene.h5");
    QFile::remove(saved);
    const int id = window->dataMgr()->mdiIdsByType(1).last();
    KuiMdiChildImageViewer* viewer = window->dataMgr()->imageViewerById(id);
    ASSERT_TRUE(viewer && viewer->getData() == cube);
    answer = [saved](const KuiDialogs::Request& request) {
        KuiDialogs::Answer reply;
        if (request.kind == KuiDialogs::Kind::SaveFile)
            reply.files = QStringList {saved};
        return reply;
    };
    window->dataMgr()->setCurrentMdi(id);
    action("Save As...")->trigger();
    // The window's data is the saved file once the save has ended.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return viewer->getData()->getFullPath() == saved && viewer->getData()->getFileState() == 0; }, testsupport::kGenerousWaitMs))
        << viewer->getData()->getFullPath().toStdString() << " " << viewer->getData()->getFileState();
    EXPECT_TRUE(QFileInfo(saved).size() > 0);
    KcSimulatedBench::instance().reset();
}

// The shipped imager with power meter: its menu offers both kinds; the stepped one acquires
// the scene's planes, each with the simulated meter's reading and reading time, and the sweep
// one plane per wavelength, each with its reading.
TEST_F(SystemCommandsTest, PowerMeterCubeFromTheImagerMenuOpensItsWindow)
{
    KdVirtualClock clock;
    KdClockScope scope(&clock);
    KcSimulatedBench::instance().reset();
    KuiCorvaneApp* window =
        openWindow({"--conffile=" + QString(CORVANE_DEVICES_DIR) + "/SimulatedImagerPowerMeter.xml"});
    choice = "SimulatedImagerPowerMeter";
    action("Connect...")->trigger();
    ASSERT_EQ(KuiSystemMgr::instance()->systemIds().size(), 1);

    QAction* stepped = componentMenuEntry("PowerMeterImager", "Hyperspectral acquisition");
    QAction* fast = componentMenuEntry("PowerMeterImager", "Fast Hyperspectral acquisition");
    ASSERT_TRUE(stepped);
    ASSERT_TRUE(fast);
    EXPECT_TRUE(stepped->isEnabled());
    EXPECT_TRUE(fast->isEnabled());

    t_NodeType kind = -1;
    const KcCubeCPtr cube = acquireFromMenu(stepped, "powered", 460.0, 520.0, 30.0, clock, &kind);
    EXPECT_EQ(kind, KNodeType::MhrcAcqStep);
    ASSERT_TRUE(cube);
    EXPECT_EQ(cube->getName(), "powered");
    ASSERT_EQ(cube->getImageCount(), 3);
    QString status;
    EXPECT_NE(cube->getInfoString("Cube/AcqStatus", status, true), 0);
    double exposure = 0.0;
    EXPECT_EQ(cube->getImageInfoDouble(0, "TimeExposure", exposure), 0);
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        double wavelength = 0.0;
        ASSERT_EQ(cube->getImageInfoDouble(k, "Wavelength", wavelength), 0);
        EXPECT_EQ(wavelength, 460.0 + 30.0 * k);
        // The simulated meter reads about 100 (normal draws of deviation 10).
        double power = 0.0;
        ASSERT_EQ(cube->getImageInfoDouble(k, "MeanPowerReading", power), 0);
        EXPECT_GT(power, 40.0);
        EXPECT_LT(power, 160.0);
        int count = -1;
        EXPECT_EQ(cube->getImageInfoInt(k, "PowerCount", count), 0);
        // Whole seconds of the exposure: the simulated meter's sample count.
        EXPECT_EQ(count, int(exposure));
    }
    const simulatedimager::PatchFit fit =
        simulatedimager::fitPatches(*cube, QSize(640, 512), 0.0, simulatedimager::steppedAngle());
    ASSERT_TRUE(fit.readable);
    EXPECT_EQ(fit.compared, 3 * KcSimulatedScene::patchCount);
    EXPECT_LT(fit.worstErrors, 5.0);
    EXPECT_LT(fit.worstCounts, 2.0);
    EXPECT_TRUE(testsupport::waitUntil([&] { return window->progressExplorer()->rowCount() == 0; }, testsupport::kGenerousWaitMs));

    // The sweep: one plane per wavelength, each paired with a reading.
    const KcCubeCPtr swept = acquireFromMenu(fast, "swept", 520.0, 540.0, 10.0, clock, &kind);
    EXPECT_EQ(kind, KNodeType::MhrcAcqNoStep);
    ASSERT_TRUE(swept);
    EXPECT_EQ(swept->getName(), "swept");
    EXPECT_EQ(swept->getInfoMap().value("Cube/AcqMode").toString(), "Fast Hyperspectral Acquisition");
    ASSERT_EQ(swept->getImageCount(), 3);
    for (int k = 0; k < 3; ++k) {
        double wavelength = 0.0;
        ASSERT_EQ(swept->getImageInfoDouble(k, "Wavelength", wavelength), 0);
        EXPECT_NEAR(wavelength, 520.0 + 10.0 * k, 1e-9);
        double power = 0.0;
        ASSERT_EQ(swept->getImageInfoDouble(k, "MeanPowerReading", power), 0);
        EXPECT_GT(power, 40.0);
        EXPECT_LT(power, 160.0);
    }
    // Each frame was taken while the filter swept its band: the patches follow the sweep.
    const simulatedimager::PatchFit sweptFit =
        simulatedimager::fitPatches(*swept, QSize(640, 512), 0.0, simulatedimager::sweptAngle(10.0));
    ASSERT_TRUE(sweptFit.readable);
    EXPECT_EQ(sweptFit.compared, 3 * KcSimulatedScene::patchCount);
    EXPECT_LT(sweptFit.worstErrors, 5.0);
    EXPECT_LT(sweptFit.worstCounts, 2.0);
    EXPECT_TRUE(testsupport::waitUntil([&] { return window->progressExplorer()->rowCount() == 0; }, testsupport::kGenerousWaitMs));
    answer = nullptr;
    KcSimulatedBench::instance().reset();
}

// A system that cannot be built leaves the window as it was, and the box says why.
TEST_F(SystemCommandsTest, FailedSystemLeavesNothingBehind)
{
    const QString path = writeFile("bad.xml", "<Description><Component Type=\"Filter\" Id=\"F\"/></Description>");
    openWindow({"--conffile=" + path});
    choice = "F";
    action("Connect...")->trigger();
    ASSERT_EQ(questions.size(), 2);
    EXPECT_EQ(questions.last().title, "System Creation Failure");
    EXPECT_EQ(questions.last().text.toStdString(),
              "System F is not currently available.\nCause: Filter F device not found");
    EXPECT_TRUE(systemDocks().isEmpty());
    EXPECT_TRUE(KuiSystemMgr::instance()->systemIds().isEmpty());
    EXPECT_FALSE(action("Disconnect")->isEnabled());
}

// Connecting a second system opens its own camera, not the first system's camera of the
// same name; while it builds, input is blocked, Connect is disabled and a second connection
// is refused.
TEST_F(SystemCommandsTest, ConnectOpensOnlyItsOwnCamerasAndCannotBeReentered)
{
    const QByteArray camera = "<Component Type=\"Camera\" Id=\"Cam\" Kind=\"VirtualCam\"><Sn>%1</Sn><Mfg>VirtualCam</Mfg>"
                              "<Flip>0</Flip><Rotation>0</Rotation><GradientOrientation>0</GradientOrientation>"
                              "</Component>";
    const QString first = writeFile("first.xml", "<Description>" + QByteArray(camera).replace("%1", "S1")
                                                     + "</Description>");
    const QString second = writeFile("second.xml", "<Description>" + QByteArray(camera).replace("%1", "S2")
                                                       + "</Description>");
    KuiCorvaneApp* window = openWindow({"--conffile=" + first});
    choice = "Cam";
    action("Connect...")->trigger();
    ASSERT_EQ(KuiSystemMgr::instance()->systemIds().size(), 1);

    // Watch the busy dialog of the second connection appear.
    struct Watch : QObject {
        QAction* connect = nullptr;
        KcComponentId other;
        bool seen = false;
        bool modal = false;
        bool connectEnabled = true;
        int reentered = 1;
        bool eventFilter(QObject* object, QEvent* event) override
        {
            auto* dialog = qobject_cast<QDialog*>(object);
            if (!seen && dialog && event->type() == QEvent::Show && dialog->windowTitle() == "Initialize System") {
                seen = true;
                modal = dialog->windowModality() == Qt::ApplicationModal;
                connectEnabled = connect->isEnabled();
                QString message;
                reentered = KuiSystemMgr::instance()->addSystem(other, nullptr, &message);
            }
            return false;
        }
    } watch;
    watch.connect = action("Connect...");
    watch.other = KcComponentId(first, "Cam", "Cam", ComponentCamera, "");
    qApp->installEventFilter(&watch);
    QSignalSpy cameras(window, &KuiCorvaneApp::sigSystemCamera);
    qApp->setProperty("conffile", second);
    action("Connect...")->trigger();
    qApp->removeEventFilter(&watch);

    EXPECT_TRUE(watch.seen);
    EXPECT_TRUE(watch.modal);
    EXPECT_FALSE(watch.connectEnabled);
    EXPECT_EQ(watch.reentered, -2);
    ASSERT_EQ(KuiSystemMgr::instance()->systemIds().size(), 2);
    EXPECT_TRUE(action("Connect...")->isEnabled());
    const KcComponentId secondId(second, "Cam", "Cam", ComponentCamera, "");
    const QSharedPointer<KuiSystem> secondSystem = KuiSystemMgr::instance()->system(secondId);
    ASSERT_TRUE(secondSystem);
    ASSERT_EQ(cameras.count(), 1);
    EXPECT_EQ(cameras.first().first().value<QSharedPointer<KcProxyCamera>>(), secondSystem->proxies().first());
    // A name look-up over the registry would have found the first system's camera.
    QSharedPointer<KcProxyCamera> byName;
    KuiSystemMgr::instance()->getProxy<KcProxyCamera>("Cam", &byName, nullptr);
    EXPECT_NE(byName, secondSystem->proxies().first());

    // A node using the second system disables its dock only.
    const KcComponentId firstId = KuiSystemMgr::instance()->systemIds().first();
    window->slotSystemInUse(KcComponentId(second, "Cam", "Other", ComponentFilter, ""), true);
    EXPECT_TRUE(window->systemDock(firstId)->isEnabled());
    EXPECT_FALSE(window->systemDock(KuiSystemMgr::instance()->systemIds().last())->isEnabled());
    window->slotSystemInUse(secondId, false);
    EXPECT_TRUE(window->systemDock(KuiSystemMgr::instance()->systemIds().last())->isEnabled());

    // Disconnecting the first leaves the second and Disconnect enabled.
    window->disconnectSystem(KuiSystemMgr::instance()->systemIds().first());
    ASSERT_EQ(KuiSystemMgr::instance()->systemIds().size(), 1);
    EXPECT_TRUE(KuiSystemMgr::instance()->systemIds().first().isSameSystem(secondId));
    EXPECT_EQ(systemDocks().size(), 1);
    EXPECT_TRUE(action("Disconnect")->isEnabled());
}

// A cancelled choice changes nothing; a system still connected at shutdown is released with
// the window.
TEST_F(SystemCommandsTest, CancelChangesNothingAndShutdownReleasesTheSystem)
{
    openWindow({"--conffile=" + QString(CORVANE_DEVICES_DIR) + "/SimulatedCamera.xml"});
    choice = "no such entry";
    action("Connect...")->trigger();
    ASSERT_EQ(questions.size(), 1);
    EXPECT_TRUE(KuiSystemMgr::instance()->systemIds().isEmpty());
    EXPECT_FALSE(action("Disconnect")->isEnabled());

    choice = "SimulatedCamera";
    action("Connect...")->trigger();
    QSharedPointer<KcProxyCamera> camera;
    KuiSystemMgr::instance()->getProxy<KcProxyCamera>("SimulatedCamera", &camera, nullptr);
    ASSERT_TRUE(camera);
    closeWindow();
    double exposure = 0.0;
    EXPECT_EQ(camera->getExposureTime(exposure), -2);
}

namespace {

// The explorer row of a component's operation, found by the names down the tree.
QModelIndex explorerRow(const QAbstractItemModel* model, const QStringList& path)
{
    QModelIndex parent;
    for (const QString& name : path) {
        QModelIndex found;
        for (int row = 0; row < model->rowCount(parent) && !found.isValid(); ++row) {
            const QModelIndex candidate = model->index(row, 0, parent);
            if (candidate.data().toString() == name)
                found = candidate;
        }
        if (!found.isValid())
            return {};
        parent = found;
    }
    return parent;
}

} // namespace

// The whole road through the main window's actions: Connect shows the explorer tree and the
// camera window, a snapshot is exported into a data window, the exposure is changed from the
// explorer, and Disconnect takes everything down and lets the camera go.
TEST_F(SystemCommandsTest, ConnectedCameraSystemEndToEnd)
{
    KuiCorvaneApp* window = openWindow({"--conffile=" + QString(CORVANE_DEVICES_DIR) + "/SimulatedCamera.xml"});
    window->show();
    choice = "SimulatedCamera";
    // The time from the command to the system's dock on the screen.
    struct DockShown : QObject {
        QElapsedTimer clock;
        qint64 shownMs = -1;
        bool eventFilter(QObject* object, QEvent* event) override
        {
            if (shownMs < 0 && event->type() == QEvent::Show && qobject_cast<QDockWidget*>(object)
                && object->objectName() == "System")
                shownMs = clock.elapsed();
            return false;
        }
    } dockShown;
    qApp->installEventFilter(&dockShown);
    dockShown.clock.start();
    action("Connect...")->trigger();
    // The main window lays out and shows a new dock from its event loop.
    testsupport::waitUntil([&] { return dockShown.shownMs >= 0; }, testsupport::kGenerousWaitMs);
    qApp->removeEventFilter(&dockShown);
    std::cout << "[ MEASURE  ] Connect of the simulated camera system to its dock shown: " << dockShown.shownMs
              << " ms" << std::endl;
    RecordProperty("ConnectToDockMs", static_cast<int>(dockShown.shownMs));
    ASSERT_GE(dockShown.shownMs, 0);
    ASSERT_EQ(questions.size(), 1);
    ASSERT_EQ(KuiSystemMgr::instance()->systemIds().size(), 1);
    const KcComponentId systemId = KuiSystemMgr::instance()->systemIds().first();

    // The dock holds the explorer tree with the camera's rows.
    ASSERT_EQ(systemDocks().size(), 1);
    QPointer<QDockWidget> dock = systemDocks().first();
    EXPECT_EQ(window->dockWidgetArea(dock), Qt::LeftDockWidgetArea);
    auto* explorer = qobject_cast<KuiSystemWidget*>(dock->widget());
    ASSERT_NE(explorer, nullptr);
    EXPECT_EQ(explorer->systemId(), systemId);
    QPointer<KuiSystemModel> model = explorer->model();
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(model->index(0, 0).data().toString(), "SimulatedCamera");
    const QModelIndex exposureName = explorerRow(model, {"SimulatedCamera", "Exposure Time"});
    ASSERT_TRUE(exposureName.isValid());
    const QModelIndex exposure = exposureName.sibling(exposureName.row(), 1);
    EXPECT_EQ(exposure.data().toString(), "0.01s"); // the description's default override
    for (const char* name : {"Temperature", "Binning", "ROI", "Averaging"})
        EXPECT_TRUE(explorerRow(model, {"SimulatedCamera", name}).isValid()) << name;

    // One camera window, on this system's camera.
    KuiDataMgr* data = window->dataMgr();
    const QList<int> cameraWindows = data->mdiIdsByType(KObjectType::Camera);
    ASSERT_EQ(cameraWindows.size(), 1);
    QPointer<KuiMdiChildCamera> cameraWindow = qobject_cast<KuiMdiChildCamera*>(data->mdiChildById(cameraWindows.first()));
    ASSERT_NE(cameraWindow, nullptr);
    EXPECT_EQ(cameraWindow->windowTitle(), "SimulatedCamera");
    QWeakPointer<KcProxyCamera> camera = cameraWindow->getCameraProxy().toWeakRef();
    ASSERT_TRUE(camera);
    EXPECT_TRUE(camera.toStrongRef()->componentId().isSameSystem(systemId));

    // Snapshot, then export: the frame opens in a data window of its own.
    cameraWindow->snapshotButton()->click();
    ASSERT_TRUE(testsupport::waitUntil([&] { return cameraWindow->getState() == KuiMdiChildCamera::Idle; }, testsupport::kGenerousWaitMs));
    ASSERT_EQ(cameraWindow->getData()->getImageCount(), 1);
    cameraWindow->exportImageButton()->click();
    const QList<int> exported = data->mdiIdsByType(KObjectType::Image);
    ASSERT_EQ(exported.size(), 1);
    auto* exportedWindow = qobject_cast<KuiMdiChildImageViewer*>(data->mdiChildById(exported.first()));
    ASSERT_NE(exportedWindow, nullptr);
    EXPECT_EQ(exportedWindow->getData()->getImageCount(), 1);
    EXPECT_EQ(exportedWindow->getData()->getInfoMap().value("Camera/Name"), QVariant("SimulatedCamera"));

    // The exposure typed into the explorer's editor reaches the camera.
    explorer->view()->setCurrentIndex(exposure);
    auto* editor = explorer->view()->viewport()->findChild<KuiTimeExposureWidget*>();
    ASSERT_NE(editor, nullptr);
    editor->unitSelector()->setCurrentIndex(1);
    editor->textField()->clear();
    QTest::keyClicks(editor->textField(), "25");
    QTest::keyClick(editor->textField(), Qt::Key_Return);
    double seconds = 0.0;
    ASSERT_EQ(camera.toStrongRef()->getExposureTime(seconds), 0);
    EXPECT_DOUBLE_EQ(seconds, 0.025);
    EXPECT_EQ(exposure.data().toString(), "25ms");
    EXPECT_EQ(questions.size(), 1);

    // Disconnect: the dock, its tree and the camera window go, and nothing holds the camera.
    action("Disconnect")->trigger();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(KuiSystemMgr::instance()->systemIds().isEmpty());
    EXPECT_TRUE(dock.isNull());
    EXPECT_TRUE(model.isNull());
    EXPECT_TRUE(cameraWindow.isNull());
    EXPECT_TRUE(data->mdiIdsByType(KObjectType::Camera).isEmpty());
    EXPECT_EQ(data->mdiIdsByType(KObjectType::Image), exported) << "the exported data stays";
    EXPECT_TRUE(camera.isNull()) << "the camera proxy is still held after Disconnect";
}

// A node using the system disables its dock and its camera windows (which stops the video) until
// it is done; the registry answers an acquisition's metadata request with the system's context.
TEST_F(SystemCommandsTest, SystemInUseDisablesTheCameraWindowAndContextReachesAcquisitions)
{
    KuiCorvaneApp* window = openWindow({"--conffile=" + QString(CORVANE_DEVICES_DIR) + "/SimulatedCamera.xml"});
    choice = "SimulatedCamera";
    action("Connect...")->trigger();
    ASSERT_EQ(KuiSystemMgr::instance()->systemIds().size(), 1);
    const QList<int> cameraWindows = window->dataMgr()->mdiIdsByType(KObjectType::Camera);
    ASSERT_EQ(cameraWindows.size(), 1);
    auto* cameraWindow = qobject_cast<KuiMdiChildCamera*>(window->dataMgr()->mdiChildById(cameraWindows.first()));
    ASSERT_NE(cameraWindow, nullptr);
    const KcComponentId cameraId = cameraWindow->getComponentId();

    cameraWindow->videoToggle()->click();
    EXPECT_EQ(cameraWindow->getState(), KuiMdiChildCamera::Video);
    window->slotSystemInUse(cameraId, true);
    EXPECT_FALSE(systemDocks().first()->isEnabled());
    EXPECT_EQ(cameraWindow->getState(), KuiMdiChildCamera::Disabled);
    EXPECT_FALSE(cameraWindow->snapshotButton()->isEnabled());
    window->slotSystemInUse(cameraId, false);
    EXPECT_TRUE(systemDocks().first()->isEnabled());
    EXPECT_EQ(cameraWindow->getState(), KuiMdiChildCamera::Idle);
    EXPECT_TRUE(cameraWindow->snapshotButton()->isEnabled());

    IKcSystemRegistry* registry = KcProxyRelay::instance()->registry();
    ASSERT_EQ(registry, KuiSystemMgr::instance());
    const QMap<QString, QVariant> context = registry->contextInfo(cameraId);
    EXPECT_EQ(context, KuiSystemMgr::instance()->contextInfo(cameraId));
    EXPECT_EQ(context.value("Camera/Location"), QVariant("Simulated bench"));
    // A camera keeps no calibration: nothing is written (the shipped file is not rewritten);
    // an unknown system is said so.
    const QDateTime modified = QFileInfo(QString(CORVANE_DEVICES_DIR) + "/SimulatedCamera.xml").lastModified();
    EXPECT_EQ(registry->saveComponentConfiguration(cameraId), 0);
    EXPECT_EQ(QFileInfo(QString(CORVANE_DEVICES_DIR) + "/SimulatedCamera.xml").lastModified(), modified);
    EXPECT_EQ(registry->saveComponentConfiguration(KcComponentId("none.xml", "None", "None", ComponentCamera, "")),
              -3);
}

// A stepped acquisition started during the live view stops it, and the view stays off after
// the run: the status bar and the log say so, naming the camera. After a run that found the
// camera idle nothing is said.
TEST_F(SystemCommandsTest, RunThatStoppedTheLiveViewSaysItStaysOff)
{
    KdVirtualClock clock;
    KdClockScope scope(&clock);
    KcSimulatedBench::instance().reset();
    KuiCorvaneApp* window = openWindow({"--conffile=" + QString(CORVANE_DEVICES_DIR) + "/SimulatedImager.xml"});
    choice = "SimulatedImager";
    action("Connect...")->trigger();
    ASSERT_EQ(KuiSystemMgr::instance()->systemIds().size(), 1);
    QAction* stepped = componentMenuEntry("Imager", "Hyperspectral acquisition");
    ASSERT_TRUE(stepped);
    const QList<int> cameraWindows = window->dataMgr()->mdiIdsByType(KObjectType::Camera);
    ASSERT_EQ(cameraWindows.size(), 1);
    auto* cameraWindow = qobject_cast<KuiMdiChildCamera*>(window->dataMgr()->mdiChildById(cameraWindows.first()));
    ASSERT_NE(cameraWindow, nullptr);
    const QString said = KuiMdiChildCamera::liveViewStoppedText("ImagerCamera");
    EXPECT_EQ(said, "Camera \"ImagerCamera\": the live view was stopped for the acquisition or set-up that used its "
                    "system, and stays off now that it has ended; start it again with the video button "
                    "(Shift+Space).");

    const struct {
        const char* what;
        bool liveView;
    } cases[] = {{"started during the live view", true}, {"started with the camera idle", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        window->statusBar()->clearMessage();
        testsupport::LogCapture log;
        if (c.liveView) {
            cameraWindow->videoToggle()->click();
            ASSERT_EQ(cameraWindow->getState(), KuiMdiChildCamera::Video);
        }
        ASSERT_TRUE(acquireFromMenu(stepped, c.liveView ? "viewed" : "unviewed", 500.0, 520.0, 20.0, clock, nullptr));
        // The run gives the system back: the window is usable again, its video off.
        ASSERT_TRUE(testsupport::waitUntil([&] { return cameraWindow->getState() == KuiMdiChildCamera::Idle; },
                                           testsupport::kGenerousWaitMs));
        EXPECT_FALSE(cameraWindow->videoToggle()->isChecked());
        EXPECT_EQ(log.takeLines().count("INF " + said), c.liveView ? 1 : 0);
        EXPECT_EQ(window->statusBar()->currentMessage(), c.liveView ? said : QString());
    }
    KcSimulatedBench::instance().reset();
}

// Disconnect while the camera window shows live video: the video stops with the window and the
// camera is let go.
TEST_F(SystemCommandsTest, DisconnectDuringVideoLetsTheCameraGo)
{
    KuiCorvaneApp* window = openWindow({"--conffile=" + QString(CORVANE_DEVICES_DIR) + "/SimulatedCamera.xml"});
    choice = "SimulatedCamera";
    action("Connect...")->trigger();
    const QList<int> cameraWindows = window->dataMgr()->mdiIdsByType(KObjectType::Camera);
    ASSERT_EQ(cameraWindows.size(), 1);
    QPointer<KuiMdiChildCamera> cameraWindow =
        qobject_cast<KuiMdiChildCamera*>(window->dataMgr()->mdiChildById(cameraWindows.first()));
    ASSERT_NE(cameraWindow, nullptr);
    QWeakPointer<KcProxyCamera> camera = cameraWindow->getCameraProxy().toWeakRef();
    cameraWindow->videoToggle()->click();
    ASSERT_EQ(cameraWindow->getState(), KuiMdiChildCamera::Video);
    QSignalSpy frames(cameraWindow.data(), &KuiMdiChildImageViewer::sigMouseOnImage);
    ASSERT_TRUE(testsupport::waitUntil([&] { return frames.count() >= 2; }, testsupport::kGenerousWaitMs)) << "no video frames shown";

    window->disconnectSystem(KuiSystemMgr::instance()->systemIds().first());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(cameraWindow.isNull());
    EXPECT_TRUE(systemDocks().isEmpty());
    EXPECT_TRUE(camera.isNull()) << "the camera proxy is still held after Disconnect";
    // Frames still on their way find nothing to reach.
    QTest::qWait(50);
    EXPECT_TRUE(camera.isNull());
}

// A connected spectrometer offers its spectrograph's calibration in the System menu, under the
// system's header; the entry opens the calibration dialog through the dialog seam, and the
// entries go with the system.
TEST_F(SystemCommandsTest, SpectrographCalibrationIsOfferedInTheSystemMenu)
{
    KuiCorvaneApp* window = openWindow({"--conffile=" + QString(CORVANE_DEVICES_DIR) + "/SimulatedSpectrometer.xml"});
    choice = "SimulatedSpectrometer";
    action("Connect...")->trigger();
    ASSERT_EQ(KuiSystemMgr::instance()->systemIds().size(), 1);
    const auto entries = [] { return systemMenuEntries(); };
    EXPECT_EQ(entries(), (QStringList{"SimulatedSpectrometer (bold)", "    SimulatedSpectrograph",
                                      "    SpectrometerCamera"}));

    QAction* calibrate = action("Calibrate...");
    ASSERT_TRUE(calibrate);
    QString dialogClass;
    bool foundSpectrometer = false;
    answer = [&](const KuiDialogs::Request& request) {
        if (request.kind == KuiDialogs::Kind::Dialog && request.dialog) {
            dialogClass = request.dialog->metaObject()->className();
            if (auto* dialog = qobject_cast<KuiManualCalibrateSpectrograph*>(request.dialog))
                foundSpectrometer = !dialog->spectrometer().isNull();
        }
        KuiDialogs::Answer reply;
        reply.dialogResult = QDialog::Rejected;
        return reply;
    };
    const int asked = questions.size();
    calibrate->trigger();
    ASSERT_EQ(questions.size(), asked + 1);
    EXPECT_EQ(questions.last().kind, KuiDialogs::Kind::Dialog);
    EXPECT_EQ(questions.last().parent, window);
    EXPECT_EQ(dialogClass, "KuiManualCalibrateSpectrograph");
    EXPECT_TRUE(foundSpectrometer);

    answer = nullptr;
    choice = "SimulatedSpectrometer";
    window->disconnectSystem(KuiSystemMgr::instance()->systemIds().first());
    EXPECT_TRUE(entries().isEmpty());
    EXPECT_EQ(action("Calibrate..."), nullptr);
}

// The shipped imager's tunable filter gets its calibration entries; the manual one opens the
// filter calibration dialog on the filter's current grating, the reset asks for a grating
// (declined here: the shipped file is not rewritten).
TEST_F(SystemCommandsTest, FilterCalibrationIsOfferedInTheSystemMenu)
{
    KuiCorvaneApp* window = openWindow({"--conffile=" + QString(CORVANE_DEVICES_DIR) + "/SimulatedImager.xml"});
    choice = "SimulatedImager";
    action("Connect...")->trigger();
    ASSERT_EQ(KuiSystemMgr::instance()->systemIds().size(), 1);
    // The imager's filter is calibrated from the imager's own menu, beside its acquisitions;
    // the camera has its flat-field menu.
    EXPECT_EQ(systemMenuEntries(), (QStringList{"SimulatedImager (bold)", "    ImagerCamera", "    Imager"}));
    const QString file = QString(CORVANE_DEVICES_DIR) + "/SimulatedImager.xml";
    const QByteArray before = testsupport::readFile(file);

    QString dialogClass;
    QString selected;
    answer = [&](const KuiDialogs::Request& request) {
        if (request.kind == KuiDialogs::Kind::Dialog && request.dialog) {
            dialogClass = request.dialog->metaObject()->className();
            if (auto* combo = request.dialog->findChild<QComboBox*>("cbGratingList"))
                selected = combo->currentText();
        }
        KuiDialogs::Answer reply;
        reply.dialogResult = QDialog::Rejected;
        return reply;
    };
    const int asked = questions.size();
    ASSERT_TRUE(action("Calibrate Manually..."));
    action("Calibrate Manually...")->trigger();
    ASSERT_EQ(questions.size(), asked + 1);
    EXPECT_EQ(questions.last().parent, window);
    EXPECT_EQ(dialogClass, "KuiManualCalibrateDialog");
    EXPECT_EQ(selected, "VIS");

    ASSERT_TRUE(action("Reset Calibration..."));
    action("Reset Calibration...")->trigger();
    ASSERT_EQ(questions.size(), asked + 2);
    EXPECT_EQ(questions.last().kind, KuiDialogs::Kind::Item);
    EXPECT_EQ(questions.last().title, "Calibration");
    EXPECT_EQ(questions.last().label, "Restore manufacturer calibration for grating");
    ASSERT_EQ(questions.last().items.size(), 1);
    EXPECT_TRUE(questions.last().items.first().startsWith("[ 450 : 750 ] < 2.0 >"))
        << questions.last().items.first().toStdString();
    EXPECT_EQ(testsupport::readFile(file), before);


    answer = nullptr;
    window->disconnectSystem(KuiSystemMgr::instance()->systemIds().first());
    EXPECT_EQ(action("Calibrate Manually..."), nullptr);
    KcSimulatedBench::instance().reset();
}

// "Reset Calibration..." accepted restores the grating's factory calibration and writes it
// into the description (a copy of the shipped imager whose current calibration differs).
TEST_F(SystemCommandsTest, FactoryResetIsWrittenToTheDescription)
{
    QByteArray description = testsupport::readFile(QString(CORVANE_DEVICES_DIR) + "/SimulatedImager.xml");
    const int current = description.indexOf("<Calibration Type=\"Current\">");
    ASSERT_GT(current, 0);
    const int offset = description.indexOf("<Offset>0</Offset>", current);
    ASSERT_GT(offset, current);
    description.replace(offset, int(qstrlen("<Offset>0</Offset>")), "<Offset>0.5</Offset>");
    const QString path = writeFile("imager.xml", description);
    KuiCorvaneApp* window = openWindow({"--conffile=" + path});
    choice = "SimulatedImager";
    action("Connect...")->trigger();
    ASSERT_EQ(KuiSystemMgr::instance()->systemIds().size(), 1);
    QSharedPointer<KcProxyFilter> filter;
    KuiSystemMgr::instance()->getProxy<KcProxyFilter>("TunableFilter", &filter, nullptr);
    ASSERT_TRUE(filter);
    KcFilterCalibration before;
    ASSERT_EQ(filter->getCalibration("VIS", before), 0);
    ASSERT_EQ(before.offset, 0.5);

    answer = [](const KuiDialogs::Request& request) {
        KuiDialogs::Answer reply;
        reply.dialogResult = QDialog::Accepted;
        reply.item = request.items.value(0);
        return reply;
    };
    const int asked = questions.size();
    action("Reset Calibration...")->trigger();
    EXPECT_EQ(questions.size(), asked + 1); // the choice only: nothing to report
    KcFilterCalibration after;
    ASSERT_EQ(filter->getCalibration("VIS", after), 0);
    EXPECT_EQ(after.offset, 0.0);
    KcDataConverter reread;
    ASSERT_EQ(reread.open(KcComponentId(path, "SimulatedImager", "SimulatedImager", ComponentSystem, ""), nullptr), 0);
    KcFilterCalibration written;
    const QDomElement grating = reread.document().documentElement().firstChildElement("System")
                                    .elementsByTagName("Grating").at(0).toElement();
    ASSERT_EQ(KcDataConverter::readCalibration(grating, "Type", "Current", &written), 0);
    EXPECT_EQ(written.offset, 0.0);
    answer = nullptr;
    filter.clear();
    window->disconnectSystem(KuiSystemMgr::instance()->systemIds().first());
    KcSimulatedBench::instance().reset();
}

// The flat-field import and export of a camera named by the sending action: a file that does
// not fit, or no flat field to export, is said so.
TEST_F(SystemCommandsTest, FlatFieldImportAndExportReportFailures)
{
    KuiCorvaneApp* window = openWindow({"--conffile=" + QString(CORVANE_DEVICES_DIR) + "/SimulatedCamera.xml"});
    choice = "SimulatedCamera";
    action("Connect...")->trigger();
    ASSERT_EQ(KuiSystemMgr::instance()->systemIds().size(), 1);
    const QList<QSharedPointer<KcProxyCamera>> cameras =
        KuiSystemMgr::instance()->systemProxies<KcProxyCamera>(KuiSystemMgr::instance()->systemIds().first());
    ASSERT_EQ(cameras.size(), 1);
    QAction importing(nullptr);
    importing.setData(QVariant::fromValue(cameras.first()->componentId()));
    QObject::connect(&importing, &QAction::triggered, window, &KuiCorvaneApp::slotLoadFlatFieldSystem);
    QAction exporting(nullptr);
    exporting.setData(QVariant::fromValue(cameras.first()->componentId()));
    QObject::connect(&exporting, &QAction::triggered, window, &KuiCorvaneApp::slotSaveFlatFieldSystem);

    const QString tooSmall = writeFile("small.bin", QByteArray(12, '\0'));
    const QString target = folder.filePath("out.bin");
    answer = [&](const KuiDialogs::Request& request) {
        KuiDialogs::Answer reply;
        if (request.kind == KuiDialogs::Kind::OpenFile)
            reply.files = QStringList{tooSmall};
        else if (request.kind == KuiDialogs::Kind::SaveFile)
            reply.files = QStringList{target};
        return reply;
    };
    const int asked = questions.size();
    importing.trigger();
    ASSERT_EQ(questions.size(), asked + 2);
    EXPECT_EQ(questions.at(asked).title, "Open Flat-Field");
    EXPECT_EQ(questions.at(asked).filter, "Flat-Field Files (*.bin)");
    EXPECT_EQ(questions.last().kind, KuiDialogs::Kind::Critical);
    EXPECT_EQ(questions.last().title, "Flat-Field Import");
    EXPECT_EQ(questions.last().text,
              "The flat-field file is missing or corrupted and cannot be loaded into the camera.");

    exporting.trigger();
    ASSERT_EQ(questions.size(), asked + 4);
    EXPECT_EQ(questions.at(asked + 2).title, "Save File");
    EXPECT_EQ(questions.at(asked + 2).filter, "Flat-Field (*.bin)");
    EXPECT_EQ(questions.last().title, "Flat-Field Export");
    EXPECT_EQ(questions.last().text, "Flat-field cannot be exported. Check that the selected flat-field is valid and "
                                     "that the file is not used in another program.");
    EXPECT_FALSE(QFile::exists(target));
    answer = nullptr;
}

// The shipped XY spectrometer connects from the System menu without a warning, with its dock.
TEST_F(SystemCommandsTest, ShippedXYSpectrometerConnectsFromTheSystemMenu)
{
    openWindow({"--conffile=" + QString(CORVANE_DEVICES_DIR) + "/SimulatedXYSpectrometer.xml"});
    choice = "SimulatedXYSpectrometer";
    action("Connect...")->trigger();
    ASSERT_EQ(questions.size(), 1) << questions.last().text.toStdString();
    ASSERT_EQ(KuiSystemMgr::instance()->systemIds().size(), 1);
    ASSERT_EQ(systemDocks().size(), 1);
    EXPECT_EQ(systemDocks().first()->windowTitle(), " System SimulatedXYSpectrometer");
    // The galvanometer's row stands in the place of its objective selector's.
    auto* explorer = qobject_cast<KuiSystemWidget*>(systemDocks().first()->widget());
    ASSERT_TRUE(explorer);
    QStringList rows;
    for (int row = 0; row < explorer->model()->rowCount(); ++row)
        rows << explorer->model()->index(row, 0).data(Qt::DisplayRole).toString();
    EXPECT_TRUE(rows.contains("XYGalvanometer")) << rows.join(",").toStdString();
    EXPECT_FALSE(rows.contains("XYObjectives")) << rows.join(",").toStdString();
    // Its spectrograph's calibration is offered too.
    EXPECT_TRUE(action("Calibrate..."));
}

// "@Edit Meta Info" on a cube window of the imaging system: the filter's calibration and
// registration replace those of the cube, in the same window under the same name; a typed
// name that is no listed filter changes nothing.
TEST_F(SystemCommandsTest, EditMetaInfoTakesTheChosenFilterContext)
{
    // The command is shown (and so enabled) only in the developer run level.
    KuiCorvaneApp* window = openWindow(
        {"--conffile=" + QString(CORVANE_DEVICES_DIR) + "/SimulatedImager.xml", "--runlevel=kyrno"});
    choice = "SimulatedImager";
    action("Connect...")->trigger();
    ASSERT_EQ(KuiSystemMgr::instance()->systemIds().size(), 1);
    const KcComponentId system = KuiSystemMgr::instance()->systemIds().first();
    const QList<QSharedPointer<IKcProxyFilter>> filters = KuiSystemMgr::instance()->systemProxies<IKcProxyFilter>(system);
    ASSERT_EQ(filters.size(), 1);
    const QString listed = filters.first()->componentId().componentName() + " ( " + system.systemName() + " ) ";

    KuiDataMgr* manager = window->dataMgr();
    struct Case {
        const char* what;
        int fileState;
        QString typed;
        bool replaced;
        int stateAfter;
    } cases[] = {
        {"saved cube becomes modified", 0, listed, true, 1},
        {"new cube stays new", 2, listed, true, 2},
        {"typed name not listed", 0, "Elsewhere", false, 0},
        {"empty text", 0, "", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QMap<QString, QVariant> original;
        original.insert("Owner", "lab");
        KcCubePtr source = spectratest::makeCube<quint16>(4, 3, 2, [](int p, int x, int y) { return p + x + y; });
        source->setName("scan");
        source->setInfoMap(original);
        source->setFileState(c.fileState);
        const int id = manager->newCubeWindow(source);
        manager->setCurrentMdi(id);
        QStringList items;
        answer = [&](const KuiDialogs::Request& request) {
            KuiDialogs::Answer reply;
            if (request.kind == KuiDialogs::Kind::Item) {
                items = request.items;
                EXPECT_EQ(request.title, "Filter source");
                EXPECT_TRUE(request.editable);
                reply.dialogResult = QDialog::Accepted;
                reply.item = c.typed;
            }
            return reply;
        };
        const int asked = questions.size();
        ASSERT_TRUE(action("@Edit Meta Info")->isEnabled());
        action("@Edit Meta Info")->trigger();
        QCoreApplication::processEvents();
        EXPECT_EQ(items, QStringList{listed});
        EXPECT_EQ(questions.size(), asked + 1) << "no message after the prompt";
        auto* shown = qobject_cast<KuiMdiChildCube*>(manager->mdiChildById(id));
        ASSERT_TRUE(shown);
        const KcCubeCPtr after = shown->getData();
        QMap<QString, QVariant> expected = original;
        if (c.replaced)
            filters.first()->updateContextInfo(expected);
        EXPECT_EQ(after.data() != source.data(), c.replaced);
        EXPECT_EQ(after->getName(), "scan");
        EXPECT_EQ(after->getFileState(), c.stateAfter);
        EXPECT_EQ(after->getInfoMap(), expected);
        EXPECT_EQ(after->getInfoMap().size() > original.size(), c.replaced);
        EXPECT_EQ(source->getInfoMap(), original) << "the source cube is never changed";
        manager->closeMdi(id);
        QCoreApplication::processEvents();
    }
    answer = nullptr;
    window->disconnectSystem(system);
}

