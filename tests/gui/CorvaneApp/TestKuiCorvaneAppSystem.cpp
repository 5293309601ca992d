// Connect and Disconnect through the main window's System menu, with the shipped simulated
// systems and the dialog seam.

#include "MainWindowFixture.h"

#include "devices/camera/KcCamFactory.h"
#include "gui/system/KuiSystemMgr.h"
#include "system/KcProxyCamera.h"
#include "system/KcProxyStaticFilterWheel.h"
#include "system/KcProxyZStage.h"

#include <QComboBox>
#include <QDialog>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QWidget>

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
    EXPECT_LT(connectMs, 1000);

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
    // The window's proxy outlives its camera and says so instead of crashing.
    double exposure = 0.0;
    EXPECT_EQ(camera->getExposureTime(exposure), -2);
}

// The imaging system's tunable filter has no loader: the system is connected in part, with
// the warning, and its stage and wheel work.
TEST_F(SystemCommandsTest, ImagingSystemIsConnectedInPartWithTheWarning)
{
    openWindow({"--conffile=" + QString(CORVANE_DEVICES_DIR) + "/SimulatedImager.xml"});
    choice = "SimulatedImager";
    action("Connect...")->trigger();
    ASSERT_EQ(questions.size(), 2);
    EXPECT_EQ(questions.last().kind, KuiDialogs::Kind::Warning);
    EXPECT_EQ(questions.last().title, "System Creation Failure");
    EXPECT_EQ(questions.last().text, "Cannot instantiate component TunableFilter\n");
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
}

// A system that cannot be built leaves the window as it was.
TEST_F(SystemCommandsTest, FailedSystemLeavesNothingBehind)
{
    const QString path = writeFile("bad.xml", "<Description><Component Type=\"Filter\" Id=\"F\"/></Description>");
    openWindow({"--conffile=" + path});
    choice = "F";
    action("Connect...")->trigger();
    ASSERT_EQ(questions.size(), 2);
    EXPECT_EQ(questions.last().title, "System Creation Failure");
    EXPECT_EQ(questions.last().text, "System F is not currently available.");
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
