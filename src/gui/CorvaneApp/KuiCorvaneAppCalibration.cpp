// The System menu's per-system entries of the main window and the calibration commands they
// offer.

#include "KuiCorvaneApp.h"

#include "KuiDialogs.h"
#include "gui/system/KuiImagerAcqLauncher.h"
#include "gui/system/KuiManualCalibrateSpectrograph.h"
#include "gui/system/KuiSystemMgr.h"
#include "system/KcProxySpectrograph.h"

#include <QAction>
#include <QFont>
#include <QMenu>

namespace {

// The component id an action or menu action carries; an empty id when it carries none.
KcComponentId calibrationActionId(const QAction* action)
{
    if (!action || !action->data().canConvert<KcComponentId>())
        return KcComponentId();
    return action->data().value<KcComponentId>();
}

bool calibrationActionHasId(const QAction* action)
{
    return action && action->data().userType() == qMetaTypeId<KcComponentId>();
}

void setCalibrationActionFont(QAction* action, bool bold)
{
    QFont font = action->font();
    font.setBold(bold);
    font.setItalic(!bold);
    action->setFont(font);
}

} // namespace

QList<QMenu*> KuiCorvaneApp::spectrographCalibrationMenus(const KcComponentId& id)
{
    QList<QMenu*> menus;
    for (const KcComponentId& spectrograph : KuiSystemMgr::instance()->getProxies<KcProxySpectrograph>(id)) {
        auto* menu = new QMenu(spectrograph.componentName());
        menu->menuAction()->setData(QVariant::fromValue(spectrograph));
        QAction* calibrate = menu->addAction(QStringLiteral("Calibrate..."));
        calibrate->setData(QVariant::fromValue(spectrograph));
        connect(calibrate, &QAction::triggered, this, &KuiCorvaneApp::slotCalibrateSpectrographManual);
        menus.append(menu);
    }
    return menus;
}

void KuiCorvaneApp::addSystemMenus(const KcComponentId& id)
{
    if (!m_systemMenu)
        return;
    const int before = m_systemMenu->actions().size();
    // Entries are put in before the first one of this system, so the system's own stays first.
    auto place = [this, before](QAction* action) {
        const QList<QAction*> actions = m_systemMenu->actions();
        if (actions.size() == before)
            m_systemMenu->addAction(action);
        else
            m_systemMenu->insertAction(actions.at(before), action);
    };
    // The calibration builders of the other component kinds join this list as they come.
    QList<QMenu*> menus = spectrographCalibrationMenus(id);
    menus += KuiImagerAcqLauncher::imagerMenus(id);
    bool ownListed = false;
    for (QMenu* menu : menus) {
        QAction* action = menu->menuAction();
        // The System menu owns the entries it shows.
        menu->setParent(m_systemMenu, menu->windowFlags());
        if (calibrationActionId(action) == id) {
            ownListed = true;
            setCalibrationActionFont(action, true);
            place(action);
        } else {
            setCalibrationActionFont(action, false);
            menu->setTitle(QStringLiteral("    ") + menu->title());
            m_systemMenu->addAction(action);
        }
    }
    if (menus.isEmpty() || ownListed)
        return;
    const KcComponentId first = calibrationActionId(menus.first()->menuAction());
    auto* header = new QAction(first.systemName(), m_systemMenu);
    header->setData(QVariant::fromValue(first));
    setCalibrationActionFont(header, true);
    place(header);
}

void KuiCorvaneApp::removeSystemMenus(const KcComponentId& id)
{
    if (!m_systemMenu)
        return;
    for (QAction* action : m_systemMenu->actions()) {
        if (!calibrationActionHasId(action) || !calibrationActionId(action).isSameSystem(id))
            continue;
        m_systemMenu->removeAction(action);
        if (QMenu* menu = action->menu())
            delete menu;
        else
            delete action;
    }
}

void KuiCorvaneApp::slotCalibrateSpectrographManual()
{
    const KcComponentId id = calibrationActionId(qobject_cast<QAction*>(sender()));
    // The spectrograph of the entry's own system: another system may use the same name.
    QSharedPointer<KcProxySpectrograph> spectrograph;
    for (const QSharedPointer<KcProxySpectrograph>& proxy :
         KuiSystemMgr::instance()->systemProxies<KcProxySpectrograph>(id)) {
        if (proxy->componentId() == id) {
            spectrograph = proxy;
            break;
        }
    }
    KuiManualCalibrateSpectrograph dialog(spectrograph, this);
    // Without a spectrograph the dialog has said so already.
    if (dialog.init() == 0)
        KuiDialogs::exec(&dialog);
}
