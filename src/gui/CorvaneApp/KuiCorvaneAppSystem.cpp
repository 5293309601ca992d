// The System menu's connection commands of the main window.
#include "KuiCorvaneApp.h"

#include "KuiDataMgr.h"
#include "KuiDialogs.h"
#include "gui/sequencer/KuiSequencerDock.h"
#include "gui/system/KuiSystemAcqMenu.h"
#include "gui/system/KuiSystemDialog.h"
#include "gui/system/KuiSystemMgr.h"
#include "gui/system/explorer/KuiSystemModel.h"
#include "gui/system/explorer/KuiSystemWidget.h"
#include "system/camera/KcProxyCamera.h"
#include "util/KFailureCapture.h"

#include <QAction>
#include <QDockWidget>
#include <QMenu>

namespace {

// The id of the system a dock shows, held by its explorer widget.
KcComponentId dockSystemId(const QDockWidget* dock)
{
    const auto* widget = qobject_cast<const KuiSystemWidget*>(dock->widget());
    return widget ? widget->systemId() : KcComponentId();
}

// Keeps Connect and Disconnect disabled while a connection is being built: the event loop
// turns during the building and must not start another one.
class CommandsBlocked
{
public:
    CommandsBlocked(QAction* connect, QAction* disconnect) : m_connect(connect), m_disconnect(disconnect)
    {
        m_disconnectWasEnabled = m_disconnect->isEnabled();
        m_connect->setEnabled(false);
        m_disconnect->setEnabled(false);
    }
    ~CommandsBlocked()
    {
        m_connect->setEnabled(true);
        m_disconnect->setEnabled(m_disconnectWasEnabled);
    }
    CommandsBlocked(const CommandsBlocked&) = delete;
    CommandsBlocked& operator=(const CommandsBlocked&) = delete;

private:
    QAction* m_connect;
    QAction* m_disconnect;
    bool m_disconnectWasEnabled = false;
};

} // namespace

namespace {

// The system the user picks in the selection dialog; an empty id when cancelled.
KcComponentId chooseSystem(const QList<KcComponentId>& systems, bool connect, QWidget* parent)
{
    KuiSystemDialog dialog(systems, connect, parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
    if (KuiDialogs::exec(&dialog) != QDialog::Accepted)
        return KcComponentId();
    return dialog.selectedSystem();
}

} // namespace

void KuiCorvaneApp::slotSystemConnect()
{
    QList<KcComponentId> systems;
    QString cause;
    {
        // A description that cannot be read offers no system: its reader says why.
        const KFailureCause failure;
        systems = KuiSystemMgr::instance()->availableSystems();
        cause = failure.first();
    }
    if (systems.isEmpty()) {
        KuiDialogs::warning(this, QStringLiteral("No System Available"),
                            KuiDialogs::withCause(QStringLiteral("There is currently no system available!"), cause));
        return;
    }
    const KcComponentId id = chooseSystem(systems, true, this);
    if (!id.componentName().isEmpty())
        connectSystem(id);
}

void KuiCorvaneApp::slotSystemDisconnect()
{
    const QList<KcComponentId> systems = KuiSystemMgr::instance()->systemIds();
    if (systems.isEmpty())
        return;
    const KcComponentId id = chooseSystem(systems, false, this);
    if (!id.componentName().isEmpty())
        disconnectSystem(id);
}

int KuiCorvaneApp::connectSystem(const KcComponentId& id)
{
    {
        const CommandsBlocked blocked(m_systemConnectAct, m_systemDisconnectAct);
        if (createSystemDock(id) != 0)
            return -1;
    }
    openSystemCameras(id);
    addSystemMenus(id);
    // Every sequence tab offers the system's node kinds in its "Add Node..." menu.
    if (m_sequencerDock)
        m_sequencerDock->addSystemNodes(id);
    // The acquisitions of the system (its id in the entry, so Disconnect takes it away).
    if (m_systemMenu) {
        if (QMenu* acquisitions = KuiSystemAcqMenu::acquisitionMenu(id)) {
            acquisitions->setParent(m_systemMenu, acquisitions->windowFlags());
            acquisitions->setTitle(id.componentName() + QStringLiteral(" Acquisitions"));
            m_systemMenu->addMenu(acquisitions);
        }
    }
    m_systemDisconnectAct->setEnabled(true);
    return 0;
}

int KuiCorvaneApp::createSystemDock(const KcComponentId& id)
{
    // The loaders append the rows of the system's components to this model while it is built.
    auto* model = new KuiSystemModel(nullptr);
    QString message;
    QString cause;
    QString partialNote;
    int result = 0;
    {
        // The devices' own failures (a port that does not answer, a plug-in not found) come
        // before the system's summary: the first of them is what the user needs to know.
        const KFailureCause failure;
        result = KuiSystemMgr::instance()->addSystem(id, model, &message, &partialNote);
        cause = failure.first();
    }
    if (result != 0) {
        message = message.trimmed();
        QString text = KuiDialogs::withCause(message, message.contains(cause.trimmed()) ? QString() : cause);
        // A system kept without some of its components: after OK it is connected all the same,
        // which the user must not have to guess from a missing row.
        if (!partialNote.isEmpty())
            text += QLatin1Char('\n') + partialNote;
        KuiDialogs::warning(this, QStringLiteral("System Creation Failure"), text);
        if (result != -5) {
            delete model;
            return -1;
        }
    }
    // The widget owns the model from here on.
    auto* explorer = new KuiSystemWidget(id, model, this);
    auto* dock = new QDockWidget(QStringLiteral(" System ") + id.componentName(), this);
    dock->setObjectName(QStringLiteral("System"));
    dock->setWidget(explorer);
    m_systemDocks.append(dock);
    addDockWidget(Qt::LeftDockWidgetArea, dock);
    return 0;
}

void KuiCorvaneApp::openSystemCameras(const KcComponentId& id)
{
    // The cameras of this system only: a camera of another connected system may have the
    // same component name.
    for (const QSharedPointer<KcProxyCamera>& camera : KuiSystemMgr::instance()->systemProxies<KcProxyCamera>(id)) {
        if (m_dataMgr)
            m_dataMgr->newCameraWindow(camera);
        emit sigSystemCamera(camera);
    }
}

QDockWidget* KuiCorvaneApp::systemDock(const KcComponentId& id) const
{
    for (QDockWidget* dock : m_systemDocks) {
        if (dockSystemId(dock) == id)
            return dock;
    }
    return nullptr;
}

void KuiCorvaneApp::removeSystemDock(const KcComponentId& id)
{
    QDockWidget* dock = systemDock(id);
    if (!dock)
        return;
    m_systemDocks.removeOne(dock);
    removeDockWidget(dock);
    delete dock;
}

void KuiCorvaneApp::disconnectSystem(const KcComponentId& id)
{
    if (!endRunsOfSystem(id))
        return;
    removeSystemDock(id);
    if (m_dataMgr)
        m_dataMgr->closeCameraWindows(id);
    if (m_sequencerDock)
        m_sequencerDock->removeSystemNodes(id);
    removeSystemMenus(id);
    if (m_systemMenu) {
        for (QAction* action : m_systemMenu->actions()) {
            if (KuiSystemAcqMenu::menuSystem(action).isSameSystem(id) && action->menu()) {
                m_systemMenu->removeAction(action);
                delete action->menu();
            }
        }
    }
    KuiSystemMgr::instance()->removeSystem(id);
    m_systemDisconnectAct->setEnabled(!KuiSystemMgr::instance()->systemIds().isEmpty());
}

void KuiCorvaneApp::slotSystemInUse(const KcComponentId& id, bool inUse)
{
    // The end of one run (or a late one of a connection since gone) gives nothing back that
    // another run of the present connection holds.
    const bool used = inUse || KuiSystemMgr::instance()->isInUse(id);
    for (QDockWidget* dock : m_systemDocks) {
        if (dockSystemId(dock).isSameSystem(id))
            dock->setEnabled(!used);
    }
    // Disabling a camera window also stops its video.
    if (m_dataMgr)
        m_dataMgr->setCameraWindowsEnabled(id, !used);
}
