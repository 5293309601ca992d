#include "KuiSystemMgr.h"

#include "system/camera/KcProxyCamera.h"
#include "system/proxy/KcProxyRelay.h"
#include "util/KAppOptions.h"
#include "util/KLog.h"
#include "description/KcDataConverter.h"

#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMutexLocker>
#include <QThread>

namespace {

// A system is deleted in its own thread: a copy of the list held by an acquisition thread
// may hold the last reference.
void deleteSystem(KuiSystem* system)
{
    if (!system)
        return;
    if (QThread::currentThread() == system->thread())
        delete system;
    else
        system->deleteLater();
}

// The "*.xml" files directly in the folder (regular files only, by name), each as its path
// relative to the current directory.
QStringList descriptionFilesIn(const QString& folder)
{
    const QDir current = QDir::current();
    QStringList files;
    const QFileInfoList entries = QDir(folder).entryInfoList({QStringLiteral("*.xml")}, QDir::Files, QDir::Name);
    for (const QFileInfo& entry : entries)
        files.append(current.relativeFilePath(entry.absoluteFilePath()));
    return files;
}

} // namespace

KuiSystemMgr::KuiSystemMgr() : QObject(nullptr)
{
    // Camera proxies of a new system travel to their windows by signal.
    qRegisterMetaType<QSharedPointer<KcProxyCamera>>("QSharedPointer<KcProxyCamera>");
    KcProxyRelay* relay = KcProxyRelay::instance();
    connect(relay, &KcProxyRelay::sigAddSeqSystemNode, this, &KuiSystemMgr::sigAddSeqSystemNode);
    connect(relay, &KcProxyRelay::sigAddSeqSystemSetupNode, this, &KuiSystemMgr::sigAddSeqSystemSetupNode);
    relay->setRegistry(this);
}

KuiSystemMgr::~KuiSystemMgr()
{
    KcProxyRelay::instance()->setRegistry(nullptr);
}

KuiSystemMgr* KuiSystemMgr::instance()
{
    // Never destroyed: systems are released by the main window before the application goes,
    // and nothing of theirs may run after the application object.
    static KuiSystemMgr* const registry = new KuiSystemMgr;
    return registry;
}

QList<QSharedPointer<KuiSystem>> KuiSystemMgr::snapshot() const
{
    QMutexLocker lock(&m_mutex);
    return m_systems;
}

void KuiSystemMgr::logNotFound(const KcComponentId& id) const
{
    KLOG_FAILURE(QStringLiteral("System not found: File: %1 | System: %2 | Component: %3 | ")
                     .arg(id.configurationLocation(), id.systemName(), id.componentName()));
}

QList<KcComponentId> KuiSystemMgr::availableSystems() const
{
    QStringList files;
    const QString confFile = confFileOption();
    if (!confFile.isEmpty()) {
        files.append(confFile);
    } else {
        files = descriptionFilesIn(QDir::currentPath() + QStringLiteral("/Devices"));
        files += descriptionFilesIn(QDir::currentPath());
    }
    for (const QSharedPointer<KuiSystem>& system : snapshot())
        files.removeOne(system->configurationLocation());
    QList<KcComponentId> systems;
    for (const QString& file : files)
        systems += KcDataConverter::listSystems(file);
    return systems;
}

int KuiSystemMgr::addSystem(const KcComponentId& id, KuiSystemModel* model, QString* message, QString* partialNote)
{
    if (m_adding || KuiSystem::isBuilding()) {
        // Only the event loop of a running connection can get here.
        KLOG_FAILURE(QStringLiteral("A system is already being connected"));
        if (message)
            *message = QStringLiteral("System %1 is not currently available.").arg(id.componentName());
        return -2;
    }
    m_adding = true;
    KcDataConverter description;
    // An unreadable file leaves an empty document: the building then fails with its own text.
    description.open(id, nullptr);
    QSharedPointer<KuiSystem> system(new KuiSystem(description), deleteSystem);
    const int result = system->initialize(id, model, message);
    if (result == 0 || result == -5) {
        // Runs take and give back the system in their own threads; the news comes here.
        const KcComponentId systemId = system->componentId();
        system->claim()->setListener([this, systemId](bool) {
            QMetaObject::invokeMethod(
                this, [this, systemId] { emit sigSystemInUseChanged(systemId); }, Qt::QueuedConnection);
        });
        QMutexLocker lock(&m_mutex);
        m_systems.append(system);
    }
    if (result == -5) {
        // The warning tells what failed; the user (through partialNote) and the log learn, once,
        // that the system is in use all the same without those components.
        const QStringList unbuilt = system->unbuiltComponents();
        QString text;
        if (unbuilt.isEmpty()) {
            text = QStringLiteral("System %1 is connected, but not every component was fully initialised.")
                       .arg(id.componentName());
        } else {
            text = QStringLiteral("System %1 is connected without its %2 %3.")
                       .arg(id.componentName(),
                            unbuilt.size() == 1 ? QStringLiteral("component") : QStringLiteral("components"),
                            unbuilt.join(QStringLiteral(", ")));
        }
        KLog::instance()->log(1, text);
        if (partialNote)
            *partialNote = text;
    }
    m_adding = false;
    return result;
}

void KuiSystemMgr::removeSystem(const KcComponentId& id)
{
    const QSharedPointer<KuiSystem> found = system(id);
    if (!found) {
        logNotFound(id);
        return;
    }
    found->release();
    // A run of this connection that still ends later tells nobody: a new connection of the
    // same system is another claim.
    found->claim()->setListener(nullptr);
    {
        QMutexLocker lock(&m_mutex);
        m_systems.removeOne(found);
    }
    emit sigSystemInUseChanged(found->componentId());
}

void KuiSystemMgr::releaseAll()
{
    for (const QSharedPointer<KuiSystem>& system : snapshot())
        system->release();
}

QList<KcComponentId> KuiSystemMgr::systemIds() const
{
    QList<KcComponentId> ids;
    for (const QSharedPointer<KuiSystem>& system : snapshot())
        ids.append(system->componentId());
    return ids;
}

int KuiSystemMgr::indexOf(const KcComponentId& id) const
{
    const QList<QSharedPointer<KuiSystem>> systems = snapshot();
    for (int i = 0; i < systems.size(); ++i) {
        if (systems.at(i)->componentId().isSameSystem(id))
            return i;
    }
    return -1;
}

QSharedPointer<KuiSystem> KuiSystemMgr::system(const KcComponentId& id) const
{
    for (const QSharedPointer<KuiSystem>& system : snapshot()) {
        if (system->componentId().isSameSystem(id))
            return system;
    }
    return {};
}

QMap<QString, QVariant> KuiSystemMgr::contextInfo(const KcComponentId& id) const
{
    const QSharedPointer<KuiSystem> found = system(id);
    if (!found) {
        logNotFound(id);
        return {};
    }
    return found->contextInfo();
}

int KuiSystemMgr::saveComponentConfiguration(const KcComponentId& id)
{
    const QSharedPointer<KuiSystem> found = system(id);
    if (!found) {
        logNotFound(id);
        return -3;
    }
    return found->writeComponentConfiguration(id);
}

QList<QMenu*> KuiSystemMgr::systemMenus(const KcComponentId& id) const
{
    const QSharedPointer<KuiSystem> found = system(id);
    if (!found) {
        logNotFound(id);
        return {};
    }
    return found->menus();
}

QSharedPointer<KcSystemClaim> KuiSystemMgr::systemClaim(const KcProxy* proxy) const
{
    if (!proxy)
        return {};
    for (const QSharedPointer<KuiSystem>& system : snapshot()) {
        for (const QSharedPointer<KcProxy>& own : system->proxies()) {
            if (own.data() == proxy)
                return system->claim();
        }
    }
    return {};
}

QSharedPointer<KcSystemClaim> KuiSystemMgr::claimOf(const KcComponentId& id) const
{
    const QSharedPointer<KuiSystem> found = system(id);
    return found ? found->claim() : QSharedPointer<KcSystemClaim>();
}

bool KuiSystemMgr::isInUse(const KcComponentId& id) const
{
    const QSharedPointer<KcSystemClaim> claim = claimOf(id);
    return claim && claim->isInUse();
}

bool KuiSystemMgr::isAnySystemInUse() const
{
    for (const QSharedPointer<KuiSystem>& system : snapshot()) {
        if (system->claim()->isInUse())
            return true;
    }
    return false;
}
