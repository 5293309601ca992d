// One run at a time on a connected system, through the main window on the shipped simulated
// imager in virtual time: two runs started together, Disconnect, Exit and a termination signal
// during a run, and the commands that would move or reconfigure a device meanwhile.
#include "MainWindowFixture.h"
#include "SimulatedImagerChecks.h"

#include "TestSupport.h"
#include "data/KcCube.h"
#include "devices/KcSimulatedBench.h"
#include "devices/KcSimulatedScene.h"
#include "devices/camera/KcCamFactory.h"
#include "drivers/KdClock.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/CorvaneApp/KuiTerminationSignals.h"
#include "gui/data-viewer/mdi/KuiMdiChildImageViewer.h"
#include "gui/sequencer/KuiSeqModel.h"
#include "gui/sequencer/KuiSeqWidget.h"
#include "gui/sequencer/KuiSequencer.h"
#include "gui/sequencer/KuiSequencerDock.h"
#include "gui/sequencer/node/KuiSeqNode.h"
#include "gui/sequencer/node/KuiSeqNodeFactory.h"
#include "gui/sequencer/node/entry/KuiSeqEntry.h"
#include "gui/system/KuiSystemMgr.h"
#include "processor/cube/KcProcCubeFileHandler.h"
#include "system/camera/KcProxyCamera.h"
#include "system/proxy/KcSystemClaim.h"
#include "system/imager/KcProxyImager.h"

#include <QAbstractButton>
#include <QRegularExpression>
#include <QDir>
#include <QDockWidget>
#include <QMenu>
#include <QMessageBox>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <functional>
#include <map>

namespace {

constexpr int runWaitMs = testsupport::kGenerousWaitMs;

class SystemInUseTest : public MainWindowTest
{
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        KcSimulatedBench::instance().reset();
        KcCamFactory::setPluginFolder(CORVANE_CAMERA_PLUGIN_DIR);
        // Selection dialogs pick the imager; boxes get the button the test set for their title.
        answer = [this](const KuiDialogs::Request& request) {
            KuiDialogs::Answer reply;
            // The program's own message boxes (the unsaved-data questions) are gone afterwards.
            if (auto* box = qobject_cast<QMessageBox*>(request.dialog))
                messageBoxes << box->text();
            if (chooseSystem(request, "SimulatedImager", reply))
                return reply;
            const auto button = buttons.find(request.title);
            if (button != buttons.end())
                reply.button = button->second;
            return reply;
        };
        window = openWindow({"--conffile=" + QString(CORVANE_DEVICES_DIR) + "/SimulatedImager.xml"});
        window->show();
        connectImager();
    }

    void TearDown() override
    {
        for (const KcComponentId& id : KuiSystemMgr::instance()->systemIds())
            KuiSystemMgr::instance()->removeSystem(id);
        KcCamFactory::setPluginFolder(QString());
        MainWindowTest::TearDown();
        KcSimulatedBench::instance().reset();
    }

    void connectImager()
    {
        action("Connect...")->trigger();
        ASSERT_EQ(KuiSystemMgr::instance()->systemIds().size(), 1);
        system = KuiSystemMgr::instance()->systemIds().first();
        QSharedPointer<KcProxyImager> imager;
        KuiSystemMgr::instance()->getProxy<KcProxyImager>("Imager", &imager, nullptr);
        ASSERT_TRUE(imager && imager->camera());
        camera = imager->camera();
        ASSERT_EQ(camera->getExposureTime(exposure), 0);
    }

    // The entry of that text in the System menu's component menu of that title.
    QAction* componentEntry(const QString& title, const QString& text) const
    {
        for (QMenu* menu : window->findChildren<QMenu*>()) {
            if (menu->title().trimmed() != title)
                continue;
            for (QAction* entry : menu->actions()) {
                if (entry->text() == text)
                    return entry;
            }
        }
        return nullptr;
    }

    // A stepped acquisition node added to the current sequence tab through the imager's menu.
    KuiSeqNode* addSteppedNode(const QString& name, double start, double stop, double step)
    {
        QAction* entry = componentEntry("Imager", "Hyperspectral acquisition");
        KuiSequencer* editor = window->sequencerDock()->currentEditor();
        if (!entry || !editor)
            return nullptr;
        const KuiSeqNodeEditHandler previous = KuiSeqNodeFactory::editHandler();
        KuiSeqNodeFactory::setEditHandler([&](KuiSeqNode* node, QWidget*) {
            node->getPropertyEntry("CubeName")->setInputText(name);
            node->getPropertyEntry("Start")->setInputText(QString::number(start));
            node->getPropertyEntry("Stop")->setInputText(QString::number(stop));
            node->getPropertyEntry("Step")->setInputText(QString::number(step));
            return true;
        });
        entry->trigger();
        KuiSeqNodeFactory::setEditHandler(previous);
        const QList<KuiSeqNode*> nodes = editor->sequencePanel()->model()->nodes();
        return nodes.isEmpty() ? nullptr : nodes.last();
    }

    // Calls act (once, from the event loop) when the node's run has gone past that fraction.
    void whenPast(KuiSeqNode* node, double fraction, std::function<void()> act)
    {
        auto done = std::make_shared<bool>(false);
        QObject::connect(node, &KuiSeqNode::sigProgressChanged, window, [this, fraction, act, done](double progress) {
            if (*done || progress <= fraction)
                return;
            *done = true;
            QTimer::singleShot(0, window, act);
        });
    }

    bool waitUntil(const std::function<bool()>& predicate)
    {
        return testsupport::waitUntil(
            [&] {
                clock.advance(10);
                return predicate();
            },
            runWaitMs);
    }

    // The cube windows opened since before.
    QList<KcCubeCPtr> cubesSince(const QList<int>& before) const
    {
        QList<KcCubeCPtr> cubes;
        for (int id : window->dataMgr()->mdiIdsByType(KObjectType::Cube)) {
            if (before.contains(id))
                continue;
            if (KuiMdiChildImageViewer* viewer = window->dataMgr()->imageViewerById(id))
                cubes << viewer->getData();
        }
        return cubes;
    }

    static QString status(const KcCubeCPtr& cube)
    {
        QString text;
        cube->getInfoString("Cube/AcqStatus", text, true);
        return text;
    }

    // Every plane shows the scene at the wavelength it was taken at: the mean of each of the
    // scene's patches at its known spectrum, within the noise.
    void expectScene(const KcCube& cube) const
    {
        const simulatedimager::PatchFit fit = simulatedimager::fitPatches(
            cube, QSize(640, 512), simulatedimager::kImagerFocalLengthUm, simulatedimager::steppedAngle());
        ASSERT_TRUE(fit.readable);
        EXPECT_EQ(fit.compared, cube.getImageCount() * KcSimulatedScene::patchCount);
        EXPECT_LT(fit.worstErrors, 5.0);
        EXPECT_LT(fit.worstCounts, 2.0);
    }

    QStringList boxTitles() const
    {
        QStringList titles;
        for (const KuiDialogs::Request& request : questions) {
            if (request.kind != KuiDialogs::Kind::Dialog)
                titles << request.title;
        }
        return titles;
    }

    QString boxText(const QString& title) const
    {
        for (const KuiDialogs::Request& request : questions) {
            if (request.title == title)
                return request.text;
        }
        return QString();
    }

    QDockWidget* dock() const { return window->systemDock(KuiSystemMgr::instance()->systemIds().value(0)); }

    KdVirtualClock clock;
    KdClockScope scope{&clock};
    KuiCorvaneApp* window = nullptr;
    KcComponentId system;
    QSharedPointer<KcProxyCamera> camera;
    double exposure = 0.0;
    std::map<QString, QMessageBox::StandardButton> buttons;
    QStringList messageBoxes;
};

} // namespace

// Two tabs' runs started in the same turn of the event loop: the first takes the system, the
// other is refused at its start, before any of its nodes runs, with a box naming the system and
// the sequence that holds it; the cube that ends "Done" holds only its own planes.
TEST_F(SystemInUseTest, TwoRunsStartedTogetherNeverShareTheSystem)
{
    KuiSequencerDock* sequencer = window->sequencerDock();
    KuiSequencer* firstTab = sequencer->currentEditor();
    KuiSeqNode* first = addSteppedNode("first", 460, 540, 20);
    sequencer->addSequencer(new KuiSequencer());
    KuiSequencer* secondTab = sequencer->currentEditor();
    ASSERT_NE(firstTab, secondTab);
    KuiSeqNode* second = addSteppedNode("second", 460, 540, 20);
    ASSERT_TRUE(first && second && first != second);
    QSignalSpy firstEnd(first, &KuiSeqNode::sigFinished);
    QSignalSpy secondEnd(second, &KuiSeqNode::sigFinished);
    const QList<int> before = window->dataMgr()->mdiIdsByType(KObjectType::Cube);

    questions.clear();
    firstTab->slotExecuteAllNode();
    secondTab->slotExecuteAllNode();
    EXPECT_FALSE(secondTab->isRunning());
    ASSERT_TRUE(waitUntil([&] { return !firstTab->isRunning(); }));

    ASSERT_EQ(firstEnd.count(), 1);
    EXPECT_EQ(firstEnd.first().at(0).toInt(), KExecState::Done);
    EXPECT_TRUE(secondEnd.isEmpty()) << "no node of the refused sequence ran";
    EXPECT_EQ(boxTitles(), QStringList({"Sequence Error"}));
    EXPECT_EQ(boxText("Sequence Error"),
              "System in use: Sequence 'New Sequence' is using the system SimulatedImager.");
    const QList<KcCubeCPtr> cubes = cubesSince(before);
    ASSERT_EQ(cubes.size(), 1) << "the refused run hands over nothing";
    EXPECT_EQ(cubes.first()->getName(), "first");
    EXPECT_TRUE(status(cubes.first()).isEmpty());
    // The plan and a plane more on either side, for the grating's spread across the detector.
    ASSERT_EQ(cubes.first()->getImageCount(), 7);
    expectScene(*cubes.first());
    double after = 0.0;
    ASSERT_EQ(camera->getExposureTime(after), 0);
    EXPECT_EQ(after, exposure) << "the refused run put back no settings of its own";
    EXPECT_TRUE(waitUntil([&] { return dock()->isEnabled(); }));
}

// Disconnect while a run uses the system asks first: cancelled, the run goes on; accepted, the
// run is aborted at once and hands over its planes marked "Aborted", and the system goes. A new
// connection of the same system is another claim: nothing of the old run gives it back.
TEST_F(SystemInUseTest, DisconnectDuringARunAbortsItFirstAndKeepsItsPlanes)
{
    KuiSeqNode* node = addSteppedNode("long", 460, 740, 1);
    ASSERT_TRUE(node);
    KuiSequencer* editor = window->sequencerDock()->currentEditor();
    QSignalSpy ended(node, &KuiSeqNode::sigFinished);
    const QList<int> before = window->dataMgr()->mdiIdsByType(KObjectType::Cube);
    bool stillConnectedAfterCancel = false;
    whenPast(node, 0.02, [&] {
        buttons["System In Use"] = QMessageBox::Cancel;
        action("Disconnect")->trigger();
        stillConnectedAfterCancel = KuiSystemMgr::instance()->systemIds().size() == 1 && editor->isRunning();
    });
    whenPast(node, 0.05, [&] {
        buttons["System In Use"] = QMessageBox::Abort;
        action("Disconnect")->trigger();
    });
    editor->slotExecuteAllNode();
    ASSERT_TRUE(waitUntil([&] { return !editor->isRunning() && KuiSystemMgr::instance()->systemIds().isEmpty(); }));

    EXPECT_TRUE(stillConnectedAfterCancel);
    EXPECT_EQ(boxTitles(), QStringList({"System In Use", "System In Use"})) << "no error box";
    EXPECT_TRUE(boxText("System In Use").startsWith("Sequence 'New Sequence' is using the system SimulatedImager."))
        << boxText("System In Use").toStdString();
    ASSERT_EQ(ended.count(), 1);
    EXPECT_EQ(ended.first().at(0).toInt(), KExecState::Aborted);
    const QList<KcCubeCPtr> cubes = cubesSince(before);
    ASSERT_EQ(cubes.size(), 1);
    EXPECT_EQ(status(cubes.first()), "Aborted");
    EXPECT_GT(cubes.first()->getImageCount(), 0);
    EXPECT_LT(cubes.first()->getImageCount(), 281);
    expectScene(*cubes.first());
    EXPECT_TRUE(window->systemDock(system) == nullptr);

    // Connected again: free, then held by a run of its own, which no late end of the old one
    // (a queued "no longer in use" of its id) gives back.
    connectImager();
    questions.clear();
    ASSERT_TRUE(dock());
    EXPECT_TRUE(dock()->isEnabled());
    QSharedPointer<KcSystemLease> newRun = KuiSystemMgr::instance()->claimOf(system)->tryClaim("Acquisition 'new'");
    ASSERT_TRUE(newRun);
    EXPECT_TRUE(waitUntil([&] { return !dock()->isEnabled(); }));
    window->slotSystemInUse(system, false);
    EXPECT_FALSE(dock()->isEnabled());
    newRun.reset();
    EXPECT_TRUE(waitUntil([&] { return dock()->isEnabled(); }));
    EXPECT_TRUE(questions.isEmpty());
}

// File > Exit during a run asks first: cancelled, nothing stops; accepted, the run is aborted,
// its planes arrive in a window marked "Aborted", and the unsaved-data question covers them
// (cancelled here, so the program stays).
TEST_F(SystemInUseTest, ExitDuringARunAsksThenKeepsWhatWasAcquired)
{
    KuiSeqNode* node = addSteppedNode("long", 460, 740, 1);
    ASSERT_TRUE(node);
    KuiSequencer* editor = window->sequencerDock()->currentEditor();
    QSignalSpy ended(node, &KuiSeqNode::sigFinished);
    const QList<int> before = window->dataMgr()->mdiIdsByType(KObjectType::Cube);
    bool runningAfterCancel = false;
    whenPast(node, 0.02, [&] {
        buttons["Acquisition Running"] = QMessageBox::Cancel;
        action("Exit")->trigger();
        runningAfterCancel = window->isVisible() && editor->isRunning();
    });
    whenPast(node, 0.05, [&] {
        buttons["Acquisition Running"] = QMessageBox::Abort;
        buttons["Close Sequence"] = QMessageBox::Discard;
        action("Exit")->trigger();
    });
    editor->slotExecuteAllNode();
    ASSERT_TRUE(waitUntil([&] { return !editor->isRunning() && ended.count() == 1; }));
    QCoreApplication::processEvents();

    EXPECT_TRUE(runningAfterCancel);
    // The run is asked about first, then the sequence it ran (modified: a node was added).
    EXPECT_EQ(boxTitles(), QStringList({"Acquisition Running", "Acquisition Running", "Close Sequence"}));
    EXPECT_EQ(ended.first().at(0).toInt(), KExecState::Aborted);
    const QList<KcCubeCPtr> cubes = cubesSince(before);
    ASSERT_EQ(cubes.size(), 1);
    EXPECT_EQ(status(cubes.first()), "Aborted");
    EXPECT_GT(cubes.first()->getImageCount(), 0);
    expectScene(*cubes.first());
    // The usual question about unsaved data came last, about that cube.
    ASSERT_FALSE(questions.isEmpty());
    EXPECT_EQ(questions.last().kind, KuiDialogs::Kind::Dialog);
    ASSERT_EQ(messageBoxes.size(), 1);
    EXPECT_TRUE(messageBoxes.first().startsWith("Do you want to save the cube")) << messageBoxes.first().toStdString();
    EXPECT_TRUE(messageBoxes.first().contains("long")) << messageBoxes.first().toStdString();
    EXPECT_TRUE(window->isVisible()) << "the unsaved-data question was cancelled";
    // The log tells the abort, and no close that did not happen.
    QString log = QString::fromUtf8(testsupport::readFile(logPath()));
    EXPECT_EQ(log.count("Closing Corvane: the running acquisitions and sequences are aborted."), 1)
        << log.toStdString();
    EXPECT_FALSE(log.contains("Corvane closes")) << log.toStdString();

    // Exit again, the sequence and the cube let go: the program closes, and only now does the
    // log say so.
    answer = [](const KuiDialogs::Request& request) {
        KuiDialogs::Answer reply;
        if (request.title == "Close Sequence")
            reply.button = QMessageBox::Discard;
        if (auto* box = qobject_cast<QMessageBox*>(request.dialog)) {
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == "Don't Save") {
                    button->click();
                    break;
                }
            }
        }
        return reply;
    };
    action("Exit")->trigger();
    QCoreApplication::processEvents();
    EXPECT_FALSE(window->isVisible());
    log = QString::fromUtf8(testsupport::readFile(logPath()));
    EXPECT_EQ(log.count("Corvane closes."), 1) << log.toStdString();
    EXPECT_TRUE(log.trimmed().endsWith("Corvane closes.")) << log.toStdString();
}

// Told to end by a signal, the program asks nothing: the run is aborted and what it acquired is
// written as an HDF5 file into the application's data folder, which the log names.
TEST_F(SystemInUseTest, TerminationDuringARunSavesWhatWasAcquired)
{
    const QByteArray savedDataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", folder.filePath("data").toLocal8Bit());
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    ASSERT_TRUE(dataFolder.startsWith(folder.filePath("data"))) << dataFolder.toStdString();

    KuiSeqNode* node = addSteppedNode("long", 460, 740, 1);
    ASSERT_TRUE(node);
    KuiSequencer* editor = window->sequencerDock()->currentEditor();
    QSignalSpy closed(window, &KuiCorvaneApp::sigClosedWithoutQuestions);
    questions.clear();
    whenPast(node, 0.05, [&] { window->slotCloseWithoutQuestions(SIGTERM); });
    editor->slotExecuteAllNode();
    const bool ended = waitUntil([&] { return closed.count() == 1; });
    if (savedDataHome.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", savedDataHome);
    ASSERT_TRUE(ended);

    EXPECT_TRUE(questions.isEmpty());
    EXPECT_EQ(window->exitCode(), 0);
    const QStringList files = QDir(dataFolder).entryList({"*.h5"}, QDir::Files);
    ASSERT_EQ(files.size(), 1) << files.join(", ").toStdString();
    const QString path = QDir(dataFolder).filePath(files.first());
    EXPECT_TRUE(files.first().startsWith("long-")) << files.first().toStdString();
    const QString log = QString::fromUtf8(testsupport::readFile(logPath()));
    EXPECT_TRUE(log.contains(QRegularExpression("the unsaved data of '\\*[0-9]+: long' was saved to "
                                                + QRegularExpression::escape(path))))
        << log.toStdString();
    EXPECT_FALSE(log.contains("'long' was discarded")) << log.toStdString();

    KcCubeT<quint16> saved;
    KcProcCubeFileHandler reader;
    ASSERT_EQ(reader.importCube(path, &saved), 0);
    EXPECT_GT(saved.getImageCount(), 0);
    EXPECT_LT(saved.getImageCount(), 281);
    QString acquisition;
    ASSERT_EQ(saved.getInfoString("Cube/AcqStatus", acquisition), 0);
    EXPECT_EQ(acquisition, "Aborted");
    expectScene(saved);
}

// Ctrl+C pressed again while the program closes on the first one (here just as the aborted run
// has ended, before its planes are saved): the second signal is logged, the closing goes on,
// and what the run acquired is written into the data folder all the same.
TEST_F(SystemInUseTest, RepeatedSignalDoesNotCutTheRescueShort)
{
    const QByteArray savedDataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", folder.filePath("data").toLocal8Bit());
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);

    KuiSeqNode* node = addSteppedNode("long", 460, 740, 1);
    ASSERT_TRUE(node);
    KuiSequencer* editor = window->sequencerDock()->currentEditor();
    KuiTerminationSignals termination;
    ASSERT_TRUE(termination.isInstalled());
    // Counted before the closing that each signal starts runs.
    QSignalSpy requested(&termination, &KuiTerminationSignals::sigTerminationRequested);
    QObject::connect(&termination, &KuiTerminationSignals::sigTerminationRequested, window,
                     &KuiCorvaneApp::slotCloseWithoutQuestions);
    QSignalSpy closed(window, &KuiCorvaneApp::sigClosedWithoutQuestions);
    bool secondRaised = false;
    QObject::connect(node, &KuiSeqNode::sigFinished, window, [&] {
        if (closed.count() != 0 || requested.count() != 1)
            return;
        // The test process would end here if the first signal had left SIGINT unhandled.
        struct sigaction now {};
        ASSERT_EQ(::sigaction(SIGINT, nullptr, &now), 0);
        ASSERT_NE(now.sa_handler, SIG_DFL) << "a second Ctrl+C would end the program";
        secondRaised = ::raise(SIGINT) == 0;
    });
    whenPast(node, 0.05, [] { ::raise(SIGINT); });
    editor->slotExecuteAllNode();
    const bool ended = waitUntil([&] { return closed.count() == 1 && requested.count() == 2; });
    if (savedDataHome.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", savedDataHome);
    ASSERT_TRUE(secondRaised);
    ASSERT_TRUE(ended);
    EXPECT_EQ(window->exitCode(), 0);

    EXPECT_EQ(requested.at(1).at(0).toInt(), SIGINT);
    const QString log = QString::fromUtf8(testsupport::readFile(logPath()));
    EXPECT_EQ(log.count("Signal 2 received: Corvane closes without questions."), 1) << log.toStdString();
    EXPECT_EQ(log.count("Signal 2 received again: Corvane goes on saving the unsaved data before it closes."), 1)
        << log.toStdString();
    const QStringList files = QDir(dataFolder).entryList({"*.h5"}, QDir::Files);
    ASSERT_EQ(files.size(), 1) << files.join(", ").toStdString();
    EXPECT_TRUE(log.contains("' was saved to " + QDir(dataFolder).filePath(files.first()))) << log.toStdString();
    KcCubeT<quint16> saved;
    KcProcCubeFileHandler reader;
    ASSERT_EQ(reader.importCube(QDir(dataFolder).filePath(files.first()), &saved), 0);
    EXPECT_GT(saved.getImageCount(), 0);
    expectScene(saved);
}

// While a run holds the imager, every command that would move or reconfigure its devices is
// refused with the run's name and opens nothing; the run's planes all stand at their labelled
// wavelengths. Once it has ended, the calibration holds the system while its dialogs are open.
TEST_F(SystemInUseTest, CommandsThatChangeADeviceWaitForTheRun)
{
    struct Case
    {
        QString menu;
        QString entry;
        QString user;
    };
    const QList<Case> cases {
        {"Imager", "Calibrate Automatically...", "The automatic calibration"},
        {"Imager", "Calibrate Manually...", "The manual calibration"},
        {"Imager", "Reset Calibration...", "The calibration reset"},
        {"ImagerCamera", "Create Flat-field...", "The flat-field creation"},
        {"ImagerCamera", "Import Flat-field...", "The flat-field import"},
    };
    for (const Case& c : cases)
        ASSERT_TRUE(componentEntry(c.menu, c.entry)) << c.entry.toStdString();

    KuiSeqNode* node = addSteppedNode("run", 460, 560, 2);
    ASSERT_TRUE(node);
    KuiSequencer* editor = window->sequencerDock()->currentEditor();
    const QList<int> before = window->dataMgr()->mdiIdsByType(KObjectType::Cube);
    QList<QList<KuiDialogs::Request>> asked;
    bool dockDisabled = false;
    whenPast(node, 0.05, [&] {
        dockDisabled = !dock()->isEnabled();
        for (const Case& c : cases) {
            questions.clear();
            componentEntry(c.menu, c.entry)->trigger();
            asked << questions;
        }
    });
    editor->slotExecuteAllNode();
    ASSERT_TRUE(waitUntil([&] { return !editor->isRunning(); }));

    EXPECT_TRUE(dockDisabled);
    ASSERT_EQ(asked.size(), cases.size());
    for (int i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases.at(i).entry.toStdString());
        ASSERT_EQ(asked.at(i).size(), 1) << "only the refusal";
        EXPECT_EQ(asked.at(i).first().title, "System In Use");
        EXPECT_EQ(asked.at(i).first().text, cases.at(i).user
                                                 + " cannot start while Sequence 'New Sequence' uses the system "
                                                   "SimulatedImager.\nWait for its end or abort it first.");
    }
    const QList<KcCubeCPtr> cubes = cubesSince(before);
    ASSERT_EQ(cubes.size(), 1);
    EXPECT_TRUE(status(cubes.first()).isEmpty());
    // The 51 planes of the plan and the 19 around it that cover the grating's spread across the
    // detector.
    EXPECT_EQ(cubes.first()->getImageCount(), 70);
    expectScene(*cubes.first());
    EXPECT_TRUE(waitUntil([&] { return dock()->isEnabled(); }));

    // Free again: the calibration's own dialog comes up, the system held meanwhile by it.
    questions.clear();
    QString holder;
    answer = [&](const KuiDialogs::Request&) {
        holder = KuiSystemMgr::instance()->claimOf(system)->holder();
        KuiDialogs::Answer reply;
        reply.dialogResult = QDialog::Rejected;
        return reply;
    };
    componentEntry("Imager", "Calibrate Automatically...")->trigger();
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(questions.first().kind, KuiDialogs::Kind::Dialog);
    EXPECT_EQ(holder, "The automatic calibration");
    EXPECT_FALSE(KuiSystemMgr::instance()->isInUse(system)) << "a cancelled calibration gives the system back";
}
