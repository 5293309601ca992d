// Building a connected system from a description: the result codes and texts of the
// loaders, the look-ups of a proxy by name and type, one initialisation per proxy, and the
// release.

#include "SystemFixture.h"
#include "TestSupport.h"

#include "devices/camera/KcCamFactory.h"
#include "devices/camera/KcCamera.h"
#include "drivers/KdClock.h"
#include "gui/data-viewer/KuiSourceCamera.h"
#include "gui/system/KuiSystem.h"
#include "operation/KcOpEntryDbl.h"
#include "system/camera/KcProxyCamera.h"
#include "system/camera/KcProxyCameraQuarvo.h"
#include "description/KcDataConverter.h"
#include "util/KLog.h"

#include <QAction>
#include <QFile>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QThread>

#include <atomic>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <new>

namespace {

// A proxy whose initialisation result is chosen by the test; it counts its initialisations
// and records the operations it executes. What duringInit does runs inside its initialisation.
class CountingProxy : public KcProxy
{
public:
    CountingProxy(const KcComponentId& id, int initResult) : KcProxy(id), m_initResult(initResult) {}

    int init() override
    {
        ++initCount;
        if (duringInit)
            duringInit();
        return m_initResult;
    }
    void release() override {}
    void menus(QList<QAction*>&) override {}
    void updateContextInfo(QMap<QString, QVariant>&) override {}
    void saveSettings(QSettings&) override {}
    void loadSettings(QSettings&) override {}
    QList<KcOperation> operations() override { return {KcOperation(QStringLiteral("Gain"), 1.0)}; }
    int execute(const KcOperation& operation, bool) override
    {
        executed.append(operation.name() + "=" + operation.value().toString());
        return 0;
    }

    std::atomic<int> initCount{0};
    QStringList executed;
    std::function<void()> duringInit;

private:
    int m_initResult;
};

KcDataConverter parsed(const QByteArray& xml)
{
    KcDataConverter converter;
    EXPECT_EQ(converter.parse(xml), 0);
    converter.resetCurrentNode();
    return converter;
}

QStringList proxyNames(const KuiSystem& system)
{
    QStringList names;
    for (const QSharedPointer<KcProxy>& proxy : system.proxies())
        names << proxy->componentId().componentName();
    return names;
}

} // namespace

// Every result code the building gives at the top of a connection, with the message the
// user sees, what the registry keeps and the failure logged.
TEST_F(SystemTest, BuildingGivesTheCodeAndMessageOfEachCase)
{
    const QString filter = "<Component Type=\"Filter\" Id=\"F\" Kind=\"Lightbay\"/>";
    const QString stage = "<Component Type=\"Z-Stage\" Id=\"Z\" Kind=\"Virtual\"/>";
    struct Case {
        const char* name;
        QString elements;
        QString top;
        t_ComponentType type;
        int result;
        QString message;
        QStringList proxies;
        QString logged; // a failure line expected among the logged ones; empty: none checked
    };
    const QList<Case> cases = {
        {"camera alone", camera("Cam", "S1"), "Cam", ComponentCamera, 0, "", {"Cam"}, ""},
        {"a broken part leaves the system built in part",
         "<System Type=\"System\" Id=\"Sys\">" + camera("C", "S1") + filter + stage + "</System>", "Sys",
         ComponentSystem, -5, "Cannot instantiate component F\n", {"C", "Z"}, ""},
        {"a part built in part",
         "<System Type=\"System\" Id=\"Sys\"><Component Type=\"System\" Id=\"Inner\">" + camera("C", "S1") + filter
             + "</Component>" + camera("D", "S2") + "</System>",
         "Sys", ComponentSystem, -5, "Cannot fully instantiate component Inner (Cannot instantiate component F\n)\n",
         {"C", "D"}, ""},
        {"broken component at the top", filter, "F", ComponentFilter, -2, "System F is not currently available.", {},
         "Unable to unserialize filter F information. Configuration file may be corrupted."},
        {"type code outside the table", "<Component Type=\"Gizmo\" Id=\"G\"/>", "G", ComponentNone, -6,
         "System G is not currently available.", {}, ""},
        {"vendor without plug-in", camera("C", "S1", "Nobody"), "C", ComponentCamera, -2,
         "System C is not currently available.", {}, "Failure to create camera "},
        {"camera description unreadable", "<Component Type=\"Camera\" Id=\"C\"><Sn>S1</Sn></Component>", "C",
         ComponentCamera, -2, "System C is not currently available.", {},
         "Unable to unserialize camera C information. Configuration file may be corrupted."},
        {"system without parts", "<System Type=\"System\" Id=\"Sys\"/>", "Sys", ComponentSystem, -2,
         "System Sys is not currently available.", {}, ""},
        {"every part failed", "<System Type=\"System\" Id=\"Sys\">" + filter + "</System>", "Sys", ComponentSystem, -2,
         "System Sys is not currently available.", {}, ""},
        {"one camera described twice", "<System Type=\"System\" Id=\"Sys\">" + camera("A", "S1") + camera("B", "S1")
             + "</System>",
         "Sys", ComponentSystem, 0, "", {"A"}, ""},
        // Every part built: the system keeps what its last part said.
        {"a part listed again last warns of its second set of parameters",
         "<System Type=\"System\" Id=\"Sys\">" + camera("A", "S1") + camera("A", "S1") + "</System>", "Sys",
         ComponentSystem, 0,
         "System created, but component 'A' have more than one set of parameters in the system file: possible "
         "inconsistencies.",
         {"A"}, ""},
        {"a part built after the repeated one says nothing",
         "<System Type=\"System\" Id=\"Sys\">" + camera("A", "S1") + camera("A", "S1") + camera("C", "S2")
             + "</System>",
         "Sys", ComponentSystem, 0, "", {"A", "C"}, ""},
    };
    int fileIndex = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = writeDescription(QString("case%1.xml").arg(fileIndex++), c.elements);
        const KcComponentId id = systemId(path, c.top, c.type);
        testsupport::LogCapture log("WRN");
        QString message = "stale";
        const int result = KuiSystemMgr::instance()->addSystem(id, nullptr, &message);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(message, c.message);
        const QSharedPointer<KuiSystem> system = KuiSystemMgr::instance()->system(id);
        EXPECT_EQ(system != nullptr, result == 0 || result == -5);
        if (system) {
            EXPECT_EQ(proxyNames(*system), c.proxies);
        }
        if (!c.logged.isEmpty()) {
            EXPECT_TRUE(log.takeFailures().contains(c.logged)) << c.logged.toStdString();
        }
        for (const KcComponentId& connected : KuiSystemMgr::instance()->systemIds())
            KuiSystemMgr::instance()->removeSystem(connected);
    }
}

TEST_F(SystemTest, CameraIsConfiguredFromItsDescription)
{
    const QString path = writeDescription(
        "cam.xml", "<Component Type=\"Camera\" Id=\"Cam\" Kind=\"VirtualCam\"><Sn>S7</Sn><Mfg>VirtualCam</Mfg>"
                   "<Flip>1</Flip><Rotation>90</Rotation><GradientOrientation>2</GradientOrientation>"
                   "<Context><Site Type=\"String\">Lab</Site></Context></Component>");
    ASSERT_EQ(KuiSystemMgr::instance()->addSystem(systemId(path, "Cam", ComponentCamera), nullptr, nullptr), 0);
    const QSharedPointer<KuiSystem> system = KuiSystemMgr::instance()->system(systemId(path, "Cam", ComponentCamera));
    ASSERT_TRUE(system);
    ASSERT_EQ(system->cameras().size(), 1);
    const QSharedPointer<KcCamera> camera = system->cameras().first();
    QString serial;
    EXPECT_EQ(camera->getSerialNumber(serial), 0);
    EXPECT_EQ(serial, "S7");
    int rotation = 0;
    bool flip = false;
    int gradient = 0;
    EXPECT_EQ(camera->getTransformation(rotation, flip), 0);
    EXPECT_EQ(camera->getGradientOrientation(gradient), 0);
    EXPECT_EQ(rotation, 90);
    EXPECT_TRUE(flip);
    EXPECT_EQ(gradient, 2);
    EXPECT_EQ(camera->configName(), "Cam");
    EXPECT_EQ(camera->contextInfo().value("Site"), "Lab");
    const QMap<QString, QVariant> info = system->contextInfo();
    EXPECT_EQ(info.value("System/SoftwareVersion"), "2.9.0b");
    EXPECT_EQ(info.value("System/SN"), "Cam");
    EXPECT_EQ(info.value("System/Type"), "Camera");
    EXPECT_EQ(info.value("Camera/Site"), "Lab");
}

// A loader that built nothing (the second element of one camera) hands out no proxy: the
// component's proxy is not whichever came last.
TEST_F(SystemTest, BuildHandsOutOnlyTheProxyItsLoaderAdded)
{
    KuiSystem system(parsed(("<Description>" + camera("A", "S1") + camera("B", "S1") + "</Description>").toUtf8()));
    const QString path;
    QSharedPointer<KcProxy> first;
    ASSERT_EQ(system.buildComponent(KcComponentId(path, "A", "A", ComponentCamera, ""), nullptr, nullptr, &first), 0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->componentId().componentName(), "A");
    QSharedPointer<KcProxy> second = first;
    QString message = "stale";
    EXPECT_EQ(system.buildComponent(KcComponentId(path, "B", "B", ComponentCamera, ""), nullptr, &message, &second), 0);
    EXPECT_FALSE(second);
    EXPECT_EQ(message, "");
    // Asking for A again reuses it; its element here carries parameters, which may differ.
    QSharedPointer<KcProxy> again;
    EXPECT_EQ(system.buildComponent(KcComponentId(path, "A", "A", ComponentCamera, ""), nullptr, &message, &again), 0);
    EXPECT_EQ(again, first);
    EXPECT_EQ(message, "System created, but component 'A' have more than one set of parameters in the system file: "
                       "possible inconsistencies.");
    EXPECT_EQ(system.proxies().size(), 1);
}

// A plug-in refused because another user could change it: the user is told why, not only that
// the system is not available.
TEST_F(SystemTest, APluginRefusedIsNamedWithItsReasonToTheUser)
{
    QTemporaryDir plugins;
    ASSERT_TRUE(plugins.isValid());
    const QString file = plugins.filePath("corvane-camera-andor.so");
    ASSERT_TRUE(QFile::copy(QStringLiteral(CORVANE_CAMERA_PLUGIN_DIR "/corvane-camera-virtualcam.so"), file));
    ASSERT_TRUE(QFile::setPermissions(plugins.path(), QFileDevice::Permissions(0x7777)));
    KcCamFactory::setPluginFolder(plugins.path());
    const QString refusal = "Cannot load library " + file + ": plug-in folder writable by others";
    struct Case
    {
        const char* what;
        QString elements;
        QString top;
        t_ComponentType type;
        int result;
        QString message;
    };
    const Case cases[] = {
        {"the camera alone", camera("C", "S1", "Andor"), "C", ComponentCamera, -2,
         "System C is not currently available.\n" + refusal},
        {"the camera in a system",
         "<System Type=\"System\" Id=\"Sys\">" + camera("C", "S1", "Andor")
             + "<Component Type=\"Z-Stage\" Id=\"Z\" Kind=\"Virtual\"/></System>",
         "Sys", ComponentSystem, -5, "Cannot instantiate component C\n" + refusal},
    };
    int fileIndex = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = writeDescription(QString("refused%1.xml").arg(fileIndex++), c.elements);
        QString message;
        EXPECT_EQ(KuiSystemMgr::instance()->addSystem(systemId(path, c.top, c.type), nullptr, &message), c.result);
        EXPECT_EQ(message, c.message);
    }
}

// A system of 20,000 components is refused, with its reason; one of as many components as a
// system may hold is built with look-ups whose work grows with the components (before, each
// component walked the description's children and the proxy list: Connect took 3.4 s for 2,000
// and 177 s for 20,000). The work is counted, not timed, and held from both sides: the
// children the description's look-ups stepped onto and the entries of the proxy and camera
// lists walked, in whatever thread they were asked for, a few per component; and the look-ups
// of the description that an index answered, as many per component as a component asks (a
// walk of the children, which counts none, would leave them short).
TEST_F(SystemTest, LargeSystemsAreBuiltWithLinearLookUpsOrRefused)
{
    const auto description = [this](const QString& name, int count) {
        QString parts;
        for (int i = 0; i < count; ++i)
            parts += QString("<Component Type=\"Z-Stage\" Id=\"Z%1\" Kind=\"Virtual\"/>").arg(i);
        return writeDescription(name, "<System Type=\"System\" Id=\"Sys\">" + parts + "</System>");
    };
    struct Case
    {
        int components;
        int result;
        QString message;
    };
    const Case cases[] = {
        {20000, -2,
         "System Sys is not currently available.\nSystem Sys lists 20000 components, more than the 1000 a system may "
         "hold."},
        {50, 0, ""},
        {1000, 0, ""},
    };
    struct Work
    {
        qint64 children = 0;
        qint64 indexed = 0;
        qint64 entries = 0;
    };
    std::map<int, Work> work; // the look-ups' work of each build, by its components
    for (const Case& c : cases) {
        SCOPED_TRACE(c.components);
        const QString path = description(QString("large%1.xml").arg(c.components), c.components);
        testsupport::LogCapture log("WRN");
        QString message;
        const KcComponentId id = systemId(path, "Sys", ComponentSystem);
        EXPECT_EQ(KuiSystemMgr::instance()->addSystem(id, nullptr, &message), c.result);
        EXPECT_EQ(message, c.message);
        if (c.result == 0) {
            const QSharedPointer<KuiSystem> system = KuiSystemMgr::instance()->system(id);
            ASSERT_TRUE(system);
            work[c.components] = {system->description().childrenVisited(), system->description().indexedLookUps(),
                                  system->listEntriesWalked()};
            EXPECT_EQ(system->proxies().size(), c.components);
            KuiSystemMgr::instance()->removeSystem(id);
        }
    }
    // Per component: the same few look-ups of the description at both sizes, each answered by
    // the index; the children stepped onto are the index made once (a child each) and a child
    // per look-up, with a few to tell the root and the system; the proxy list's entries are
    // two (the place indexed last checked, the proxy added since indexed).
    ASSERT_EQ(work.size(), 2u);
    const Work smallest = work.begin()->second;
    for (const auto& built : work) {
        const qint64 components = built.first;
        const Work& w = built.second;
        SCOPED_TRACE(components);
        std::cout << "[ MEASURE  ] Look-up work of building " << components << " components: " << w.children
                  << " children stepped onto, " << w.indexed << " look-ups answered by an index, " << w.entries
                  << " list entries" << std::endl;
        EXPECT_GE(w.indexed, components);
        EXPECT_LE(w.indexed, 8 * components);
        EXPECT_EQ(w.indexed * work.begin()->first, smallest.indexed * components);
        EXPECT_GE(w.children, components + w.indexed);
        EXPECT_LE(w.children, components + w.indexed + 64);
        EXPECT_GE(w.entries, 2 * components - 8);
        EXPECT_LE(w.entries, 2 * components);
    }
}

TEST_F(SystemTest, ProxyLookUpRules)
{
    const QString first = writeDescription("one.xml", camera("Cam", "S1"));
    const QString second = writeDescription("two.xml", camera("Cam", "S2"));
    const KcComponentId firstId = systemId(first, "Cam", ComponentCamera);
    const KcComponentId secondId = systemId(second, "Cam", ComponentCamera);
    KuiSystemMgr* registry = KuiSystemMgr::instance();
    ASSERT_EQ(registry->addSystem(firstId, nullptr, nullptr), 0);
    ASSERT_EQ(registry->addSystem(secondId, nullptr, nullptr), 0);
    const QSharedPointer<KuiSystem> one = registry->system(firstId);
    const QSharedPointer<KuiSystem> two = registry->system(secondId);
    ASSERT_TRUE(one && two);

    // In one system: not found leaves out as it was; another type nulls it.
    const QSharedPointer<KcProxyCamera> sentinel(new KcProxyCamera(firstId, QSharedPointer<KcCamera>()));
    QSharedPointer<KcProxyCamera> out = sentinel;
    QString message;
    testsupport::LogCapture log("WRN");
    EXPECT_EQ(one->getProxy<KcProxyCamera>("Nope", &out, &message), -7);
    EXPECT_EQ(message, "Proxy Nope not found");
    EXPECT_EQ(out, sentinel);
    QSharedPointer<KcProxyCameraQuarvo> quarvo(new KcProxyCameraQuarvo(firstId, QSharedPointer<KcCamera>()));
    EXPECT_EQ(one->getProxy<KcProxyCameraQuarvo>("Cam", &quarvo, &message), -7);
    EXPECT_EQ(message, "Cannot cast proxy Cam to the desired type");
    EXPECT_FALSE(quarvo);
    // Both keep their fixed lines, which log readers match.
    const QStringList lines = log.allLines();
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines.at(lines.size() - 2).endsWith("Proxy Nope not found|596|gui/system/KuiSystem"));
    EXPECT_TRUE(lines.last().endsWith("Cannot cast proxy Cam to the desired type|605|gui/system/KuiSystem"));
    EXPECT_EQ(log.takeFailures(),
              QStringList({"Proxy Nope not found", "Cannot cast proxy Cam to the desired type"}));
    EXPECT_EQ(one->getProxy<KcProxyCamera>("Cam", &out, nullptr), 0);
    EXPECT_EQ(out, one->proxies().first());
    EXPECT_EQ(one->getProxies<KcProxyCamera>(), QList<KcComponentId>({firstId}));
    EXPECT_TRUE(one->getProxies<KcProxyCameraQuarvo>().isEmpty());

    // Over the registry: the first connected system answers; a name nobody has changes nothing.
    QSharedPointer<KcProxyCamera> found;
    EXPECT_EQ(registry->getProxy<KcProxyCamera>("Cam", &found, nullptr), 0);
    EXPECT_EQ(found, one->proxies().first());
    found = sentinel;
    EXPECT_EQ(registry->getProxy<KcProxyCamera>("Nope", &found, nullptr), 0);
    EXPECT_EQ(found, sentinel);
    EXPECT_TRUE(log.takeFailures().isEmpty());
    EXPECT_EQ(registry->getProxies<KcProxyCamera>(secondId), QList<KcComponentId>({secondId}));

    // The proxies of one system never include another system's proxy of the same name.
    const QList<QSharedPointer<KcProxyCamera>> own = registry->systemProxies<KcProxyCamera>(secondId);
    ASSERT_EQ(own.size(), 1);
    EXPECT_EQ(own.first(), two->proxies().first());
    EXPECT_NE(own.first(), found);
}

// The proxy's initialisation runs once; its overrides follow a successful one only.
TEST_F(SystemTest, ProxyInitialisationRunsOnceAndOverridesFollowSuccessOnly)
{
    const QByteArray xml = "<Description><Component Type=\"Camera\" Id=\"P\">"
                           "<Context><Site Type=\"String\">Lab</Site></Context>"
                           "<DefaultOverride><O Tag=\"Gain\"><Hidden>1</Hidden><Value Type=\"Double\">2.5</Value></O>"
                           "</DefaultOverride></Component></Description>";
    for (int initResult : {0, -3}) {
        SCOPED_TRACE(initResult);
        KuiSystem system(parsed(xml));
        KcDataConverter reader = parsed(xml);
        auto* raw = new CountingProxy(KcComponentId("", "P", "P", ComponentCamera, ""), initResult);
        const QSharedPointer<KcProxy> proxy(raw);
        EXPECT_EQ(system.initProxy(proxy, reader.currentNode()), initResult);
        EXPECT_EQ(system.initProxy(proxy, reader.currentNode()), initResult);
        EXPECT_EQ(raw->initCount.load(), 1);
        EXPECT_EQ(proxy->KcProxy::contextInfo().value("Site"), "Lab");
        if (initResult == 0) {
            EXPECT_EQ(raw->executed, QStringList({"Gain=2.5"}));
            ASSERT_EQ(proxy->configuredOperations().size(), 1);
            EXPECT_TRUE(proxy->configuredOperations().first().isHidden());
        } else {
            EXPECT_TRUE(raw->executed.isEmpty());
            EXPECT_TRUE(proxy->configuredOperations().isEmpty());
        }
    }
}

// A proxy's initialisation runs on the pool: what it logs as a failure there reaches the sink
// of the thread that asked for it (the connection that names the cause), and the pool's thread
// keeps no sink once it is over, however it ended: a sink left there would take that thread's
// later failures, another task's, for an initialisation that is over.
TEST_F(SystemTest, ProxyInitialisationTellsItsFailureToTheCallerAndLeavesNoSinkOnThePool)
{
    const QByteArray xml = "<Description><Component Type=\"Camera\" Id=\"P\"/></Description>";
    const struct {
        const char* what;
        bool lineFindsNoMemory; // the failure line throws std::bad_alloc
        bool allocationFails;   // the initialisation throws std::bad_alloc after its line
    } cases[] = {
        {"it ends with its result", false, false},
        {"its failure line finds no memory", true, false},
        {"a failed allocation ends it", false, true},
    };
    testsupport::LogCapture log("WRN");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KuiSystem system(parsed(xml));
        KcDataConverter reader = parsed(xml);
        auto* raw = new CountingProxy(KcComponentId("", "P", "P", ComponentCamera, ""), -3);
        raw->duringInit = [&c] {
            KLOG_FAILURE(QStringLiteral("Camera P does not answer"));
            if (c.allocationFails)
                throw std::bad_alloc();
        };
        const QSharedPointer<KcProxy> proxy(raw);
        const testsupport::RecordingSink caller(c.lineFindsNoMemory);
        if (c.lineFindsNoMemory || c.allocationFails) {
            EXPECT_THROW(system.initProxy(proxy, reader.currentNode()), std::bad_alloc);
        } else {
            EXPECT_EQ(system.initProxy(proxy, reader.currentNode()), -3);
        }
        EXPECT_EQ(raw->initCount.load(), 1);
        EXPECT_EQ(caller.heard(), QStringList{"Camera P does not answer"});
        EXPECT_EQ(caller.holders(), 1) << "a thread kept the sink after the initialisation";
    }
}

// The shipped camera system's override sets the camera's exposure after initialisation.
TEST_F(SystemTest, ShippedCameraSystemAppliesItsOverride)
{
    const QString path = QString(CORVANE_DEVICES_DIR) + "/SimulatedCamera.xml";
    const QList<KcComponentId> systems = KcDataConverter::listSystems(path);
    ASSERT_EQ(systems.size(), 1);
    ASSERT_EQ(KuiSystemMgr::instance()->addSystem(systems.first(), nullptr, nullptr), 0);
    QSharedPointer<KcProxyCamera> camera;
    KuiSystemMgr::instance()->getProxy<KcProxyCamera>("SimulatedCamera", &camera, nullptr);
    ASSERT_TRUE(camera);
    double exposure = 0.0;
    EXPECT_EQ(camera->getExposureTime(exposure), 0);
    EXPECT_DOUBLE_EQ(exposure, 0.01);
}

TEST_F(SystemTest, ReleaseDropsDevicesAndProxiesHeldElsewhereFindThemGone)
{
    KuiSystem system(parsed(("<Description>" + camera("Cam", "S1") + "</Description>").toUtf8()));
    QSignalSpy destroyed(&system, &KuiSystem::sigRessourceDestroyed);
    ASSERT_EQ(system.initialize(KcComponentId("", "Cam", "Cam", ComponentCamera, ""), nullptr, nullptr), 0);
    const QSharedPointer<KcProxyCamera> proxy = system.proxies().first().dynamicCast<KcProxyCamera>();
    ASSERT_TRUE(proxy);
    const QWeakPointer<KcCamera> camera = system.cameras().first();
    EXPECT_EQ(system.release(), 0);
    EXPECT_TRUE(system.proxies().isEmpty());
    EXPECT_TRUE(camera.isNull());
    double exposure = 0.0;
    EXPECT_EQ(proxy->getExposureTime(exposure), -2);
    EXPECT_EQ(system.release(), 0);
    EXPECT_EQ(destroyed.count(), 2);
}

// Disconnect and the program's end release a camera system whose live video runs at the
// shortest exposure, its view gone first (a camera window leaves the video on): the system lets
// its proxies go before its cameras, while frames are on their way through them. Each round lets
// frames reach the view before the release (run under the address sanitizer to see a frame
// reach a proxy half destroyed).
TEST_F(SystemTest, ReleaseDuringFastVideoLetsNoFrameThroughAGoingProxy)
{
    KdVirtualClock clock;
    KdClockScope scope(&clock);
    const QString path = writeDescription("cam.xml", camera("Cam", "S1"));
    const KcComponentId id = systemId(path, "Cam", ComponentCamera);
    KuiSystemMgr* registry = KuiSystemMgr::instance();
    testsupport::TableWaits waits;
    for (int round = 0; round < 40 && !waits.ranOut(); ++round) {
        const bool programEnd = round % 2 == 1;
        SCOPED_TRACE(programEnd ? "the program's end" : "Disconnect");
        ASSERT_EQ(registry->addSystem(id, nullptr, nullptr), 0);
        const auto frames = std::make_shared<std::atomic<int>>(0);
        {
            QSharedPointer<KcProxyCamera> proxy;
            registry->getProxy<KcProxyCamera>("Cam", &proxy, nullptr);
            ASSERT_TRUE(proxy);
            // Frames of a few pixels at the shortest exposure: as many as the camera can make.
            ASSERT_EQ(proxy->setRoi(QRect(0, 0, 8, 4)), 0);
            ASSERT_EQ(proxy->setExposureTime(0.0), 0);
            KuiSourceCamera view(proxy);
            QObject::connect(proxy.data(), &KcProxyCamera::sigImage,
                             [frames](KError code, QVector<KCamData>, QSize) {
                                 if (code == 0)
                                     ++*frames;
                             });
            ASSERT_EQ(proxy->launchVideo(), 0);
            ASSERT_TRUE(waits.until([&] { return frames->load() >= 3; })) << "round " << round;
        }
        if (programEnd)
            registry->releaseAll();
        registry->removeSystem(id);
        EXPECT_TRUE(registry->systemIds().isEmpty());
    }
}

// The registry's lists are read by acquisition threads while the GUI thread connects and
// disconnects: each read works on a copy (run under the thread sanitizer to see a race).
TEST_F(SystemTest, RegistryListsCanBeReadFromAnotherThread)
{
    const QString path = writeDescription("cam.xml", camera("Cam", "S1"));
    const KcComponentId id = systemId(path, "Cam", ComponentCamera);
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    QThread* reader = QThread::create([&] {
        while (!stop.load()) {
            KuiSystemMgr* registry = KuiSystemMgr::instance();
            QSharedPointer<KcProxyCamera> camera;
            registry->getProxy<KcProxyCamera>("Cam", &camera, nullptr);
            registry->getProxies<KcProxyCamera>(id);
            registry->systemIds();
            ++reads;
        }
    });
    reader->start();
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(KuiSystemMgr::instance()->addSystem(id, nullptr, nullptr), 0);
        KuiSystemMgr::instance()->removeSystem(id);
    }
    EXPECT_TRUE(testsupport::waitUntil([&] { return reads.load() > 10; }, testsupport::kGenerousWaitMs));
    stop = true;
    EXPECT_TRUE(reader->wait(testsupport::kGenerousWaitMs));
    delete reader;
    EXPECT_TRUE(KuiSystemMgr::instance()->systemIds().isEmpty());
}
