// Which systems the registry offers for connection, and how it finds a connected one.

#include "SystemFixture.h"
#include "TestSupport.h"

#include <QDir>

namespace {

// Runs the test from the private folder (the registry lists the current directory) and
// comes back afterwards.
class CurrentDirectory
{
public:
    // The old path is saved in the initializer, before the body changes directory; reading it any
    // later would save the test folder itself.
    explicit CurrentDirectory(const QString& path) : m_saved(QDir::currentPath()) { QDir::setCurrent(path); }
    // Runs on any way out of the test body, including the early return of a failed ASSERT, so the
    // next test starts in the original directory.
    ~CurrentDirectory() { QDir::setCurrent(m_saved); }
    // A copy would restore the directory a second time, when the copy dies, and could move a
    // running test out of its folder.
    CurrentDirectory(const CurrentDirectory&) = delete;
    CurrentDirectory& operator=(const CurrentDirectory&) = delete;

private:
    QString m_saved;
};

// Flattens each id to location:system:component, for example "here.xml:H:H", so one list
// comparison checks the content and the order of the offer together.
QStringList names(const QList<KcComponentId>& ids)
{
    QStringList list;
    for (const KcComponentId& id : ids)
        list << id.configurationLocation() + ":" + id.systemName() + ":" + id.componentName();
    return list;
}

} // namespace

TEST_F(SystemTest, OffersDevicesFolderThenCurrentDirectoryLessConnectedFiles)
{
    ASSERT_TRUE(QDir(folder.path()).mkdir("Devices"));
    writeDescription("Devices/pair.xml", camera("A", "S1") + camera("B", "S2"));
    // A description with a usable camera but another file extension: it must not appear in the
    // expected list.
    writeDescription("Devices/notes.txt", camera("T", "S3"));
    writeDescription("here.xml", camera("H", "S4"));
    ASSERT_TRUE(QDir(folder.path()).mkdir("folder.xml")); // a folder is no description
    // Must stay alive until the last registry call, because the names offered, such as
    // "Devices/pair.xml", are relative to the current directory.
    const CurrentDirectory here(folder.path());
    KuiSystemMgr* registry = KuiSystemMgr::instance();
    // A component standing alone in a file is offered as a system of its own, so system and
    // component name are equal. Both entries of pair.xml come before the file of the current
    // directory.
    EXPECT_EQ(names(registry->availableSystems()),
              QStringList({"Devices/pair.xml:A:A", "Devices/pair.xml:B:B", "here.xml:H:H"}));

    // One system of a file connected: the file offers none until it is disconnected.
    const KcComponentId a("Devices/pair.xml", "A", "A", ComponentCamera, "VirtualCam");
    ASSERT_EQ(registry->addSystem(a, nullptr, nullptr), 0);
    EXPECT_EQ(names(registry->availableSystems()), QStringList({"here.xml:H:H"}));
    // The lookup goes by file and system name: another component name, type and kind still find
    // entry 0, while system B of the same file gives -1.
    EXPECT_EQ(registry->indexOf(KcComponentId("Devices/pair.xml", "A", "other", ComponentFilter, "")), 0);
    EXPECT_EQ(registry->indexOf(KcComponentId("Devices/pair.xml", "B", "B", ComponentCamera, "")), -1);
    registry->removeSystem(a);
    EXPECT_TRUE(registry->systemIds().isEmpty());
    EXPECT_EQ(registry->availableSystems().size(), 3);
}

TEST_F(SystemTest, ConfFileOptionOffersThatFileOnly)
{
    ASSERT_TRUE(QDir(folder.path()).mkdir("Devices"));
    writeDescription("Devices/other.xml", camera("O", "S1"));
    // Written beside the Devices folder, in the current directory, where it would also be found by
    // the ordinary listing; the result must still hold it once, under the path given in the
    // property.
    const QString chosen = writeDescription("chosen.xml", camera("C", "S2"));
    const CurrentDirectory here(folder.path());
    qApp->setProperty("conffile", chosen);
    EXPECT_EQ(names(KuiSystemMgr::instance()->availableSystems()), QStringList({chosen + ":C:C"}));
}

TEST_F(SystemTest, UnknownSystemIsLoggedAndAnsweredEmpty)
{
    const KcComponentId unknown("nowhere.xml", "Sys", "Part", ComponentCamera, "");
    const QString text = "System not found: File: nowhere.xml | System: Sys | Component: Part | ";
    // Must exist before the first registry call, since the test counts the warnings logged from
    // here on.
    testsupport::LogCapture log("WRN");
    KuiSystemMgr* registry = KuiSystemMgr::instance();
    EXPECT_TRUE(registry->contextInfo(unknown).isEmpty());
    EXPECT_TRUE(registry->systemMenus(unknown).isEmpty());
    registry->removeSystem(unknown);
    // One identical warning for each of the three calls: contextInfo, systemMenus and
    // removeSystem.
    EXPECT_EQ(log.takeFailures(), QStringList({text, text, text}));
}

// Node requests of any proxy come out of the registry with the same arguments.
TEST_F(SystemTest, RegistryRelaysNodeRequestsOfProxies)
{
    const QString path = writeDescription("cam.xml", camera("Cam", "S1"));
    const KcComponentId id = systemId(path, "Cam", ComponentCamera);
    ASSERT_EQ(KuiSystemMgr::instance()->addSystem(id, nullptr, nullptr), 0);
    QList<KcComponentId> requested;
    // With no receiver object the lambda is called directly inside the emit, so the list is
    // already filled when the emit returns.
    const QMetaObject::Connection connection = QObject::connect(
        KuiSystemMgr::instance(), &KuiSystemMgr::sigAddSeqSystemNode,
        [&requested](t_NodeType, KcComponentId component) { requested << component; });
    const QSharedPointer<KcProxy> proxy = KuiSystemMgr::instance()->system(id)->proxies().first();
    emit proxy->sigAddSystemNode(t_NodeType(), proxy->componentId());
    // The lambda holds a reference to a local list while the registry outlives this test; a
    // connection left in place would write to a dead list at the next request.
    QObject::disconnect(connection);
    EXPECT_EQ(requested, QList<KcComponentId>({proxy->componentId()}));
}
