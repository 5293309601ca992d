// The System menu's per-system entries of the main window and the calibration commands they
// offer.

#include "KuiCorvaneApp.h"

#include "KuiDialogs.h"
#include "gui/system/KuiImagerAcqLauncher.h"
#include "gui/system/KuiManualCalibrateDialog.h"
#include "gui/system/KuiManualCalibrateSpectrograph.h"
#include "gui/system/KuiSystemMgr.h"
#include "system/IKcProxyFilter.h"
#include "system/KcProxyCamera.h"
#include "system/KcProxySpectrograph.h"

#include <QAction>
#include <QCoreApplication>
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

// The T proxy of the id's own system named by the id: another connected system may use the
// same component name. Null when none.
template <class T>
QSharedPointer<T> calibrationProxyOf(const KcComponentId& id)
{
    for (const QSharedPointer<T>& proxy : KuiSystemMgr::instance()->systemProxies<T>(id)) {
        if (proxy->componentId() == id)
            return proxy;
    }
    return {};
}

// The T proxy named by the id of the action that sent a command; null when the sender is no
// such action or the proxy is gone.
template <class T>
QSharedPointer<T> calibrationSenderProxy(QObject* sender)
{
    const auto* action = qobject_cast<QAction*>(sender);
    return action ? calibrationProxyOf<T>(calibrationActionId(action)) : QSharedPointer<T>();
}

// A System-menu entry of one component: titled with its name, carrying its id.
QMenu* calibrationMenuOf(const KcComponentId& id)
{
    auto* menu = new QMenu(id.componentName());
    menu->menuAction()->setData(QVariant::fromValue(id));
    return menu;
}

QAction* calibrationEntry(QMenu* menu, const QString& text, const KcComponentId& id)
{
    QAction* action = menu->addAction(text);
    action->setData(QVariant::fromValue(id));
    return action;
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
        QMenu* menu = calibrationMenuOf(spectrograph);
        connect(calibrationEntry(menu, QStringLiteral("Calibrate..."), spectrograph), &QAction::triggered, this,
                &KuiCorvaneApp::slotCalibrateSpectrographManual);
        menus.append(menu);
    }
    return menus;
}

QList<QMenu*> KuiCorvaneApp::filterCalibrationMenus(const KcComponentId& id)
{
    QList<QMenu*> menus;
    for (const KcComponentId& filter : KuiSystemMgr::instance()->getProxies<IKcProxyFilter>(id)) {
        QMenu* menu = calibrationMenuOf(filter);
        connect(calibrationEntry(menu, QStringLiteral("Calibrate Manually..."), filter), &QAction::triggered, this,
                &KuiCorvaneApp::slotCalibrateFilterManual);
        connect(calibrationEntry(menu, QStringLiteral("Reset Calibration..."), filter), &QAction::triggered, this,
                &KuiCorvaneApp::slotCalibrateFilterFactory);
        menus.append(menu);
    }
    return menus;
}

QList<QMenu*> KuiCorvaneApp::flatFieldMenus(const KcComponentId& id)
{
    QList<QMenu*> menus;
    for (const QSharedPointer<KcProxyCamera>& camera : KuiSystemMgr::instance()->systemProxies<KcProxyCamera>(id)) {
        bool supported = false;
        if (camera->isFlatFieldSupported(supported) != 0 || !supported)
            continue;
        const KcComponentId cameraId = camera->componentId();
        QMenu* menu = calibrationMenuOf(cameraId);
        // The flat-field utility (acquisition wizard and preview) is not part of this program yet.
        calibrationEntry(menu, QStringLiteral("Create Flat-field..."), cameraId)->setEnabled(false);
        connect(calibrationEntry(menu, QStringLiteral("Import Flat-field..."), cameraId), &QAction::triggered, this,
                &KuiCorvaneApp::slotLoadFlatFieldSystem);
        connect(calibrationEntry(menu, QStringLiteral("Export Flat-field..."), cameraId), &QAction::triggered, this,
                &KuiCorvaneApp::slotSaveFlatFieldSystem);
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
    const QList<QMenu*> menus = filterCalibrationMenus(id) + spectrographCalibrationMenus(id) + flatFieldMenus(id)
                                + KuiImagerAcqLauncher::imagerMenus(id);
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
    KuiManualCalibrateSpectrograph dialog(calibrationSenderProxy<KcProxySpectrograph>(sender()), this);
    // Without a spectrograph the dialog has said so already.
    if (dialog.init() == 0)
        KuiDialogs::exec(&dialog);
}

void KuiCorvaneApp::slotCalibrateFilterManual()
{
    const QSharedPointer<IKcProxyFilter> filter = calibrationSenderProxy<IKcProxyFilter>(sender());
    if (!filter)
        return;
    KuiManualCalibrateDialog dialog(filter, this);
    QString current;
    filter->getCurrentFilter(current);
    if (!filter->isTunable(current)) {
        // The name comes from the description file: escaped inside the rich text.
        KuiDialogs::warning(this, QStringLiteral("System Warning"),
                            QStringLiteral("<h3>Filter \"%1\" doesn't require a calibration.</h3>")
                                    .arg(current.toHtmlEscaped())
                                + QStringLiteral("<p>Select a filter requiring a calibration in the filter list</p>"));
        return;
    }
    dialog.init(current);
    KuiDialogs::exec(&dialog);
}

void KuiCorvaneApp::slotCalibrateFilterFactory()
{
    const QSharedPointer<IKcProxyFilter> filter = calibrationSenderProxy<IKcProxyFilter>(sender());
    if (!filter)
        return;
    const QStringList gratings = tunableFilterList(filter);
    if (gratings.isEmpty())
        return;
    QStringList summaries;
    for (const QString& grating : gratings)
        summaries << filterCalibrationSummary(filter, grating);
    bool ok = false;
    const QString chosen = KuiDialogs::getItem(this, QStringLiteral("Calibration"),
                                               QStringLiteral("Restore manufacturer calibration for grating"),
                                               summaries, 0, false, &ok);
    const int index = summaries.indexOf(chosen);
    if (!ok || index < 0)
        return;
    // The proxy logs its own failures; a calibration it could not write is said so.
    if (filter->factoryCalibrate(gratings.at(index)) == 0 && filter->applyCalibration(gratings.at(index)) == -8)
        KuiManualCalibrateDialog::reportUnsavedCalibration(QStringLiteral("Calibration"));
}

void KuiCorvaneApp::slotLoadFlatFieldSystem()
{
    const QSharedPointer<KcProxyCamera> camera = calibrationSenderProxy<KcProxyCamera>(sender());
    if (!camera)
        return;
    const QString path = KuiDialogs::getOpenFileName(this, QStringLiteral("Open Flat-Field"),
                                                     QCoreApplication::applicationDirPath(),
                                                     QStringLiteral("Flat-Field Files (*.bin)"));
    if (path.isEmpty())
        return;
    if (camera->importFlatField(path) != 0) {
        KuiDialogs::critical(this, QStringLiteral("Flat-Field Import"),
                             QStringLiteral("The flat-field file is missing or corrupted and cannot be loaded into "
                                            "the camera."));
    }
}

void KuiCorvaneApp::slotSaveFlatFieldSystem()
{
    const QSharedPointer<KcProxyCamera> camera = calibrationSenderProxy<KcProxyCamera>(sender());
    if (!camera)
        return;
    QString name;
    camera->currentFlatField(name);
    const QString path =
        KuiDialogs::getSaveFileName(this, QStringLiteral("Save File"), name, QStringLiteral("Flat-Field (*.bin)"));
    if (path.isEmpty())
        return;
    if (camera->exportFlatField(path) != 0) {
        KuiDialogs::critical(this, QStringLiteral("Flat-Field Export"),
                             QStringLiteral("Flat-field cannot be exported. ")
                                 + QStringLiteral("Check that the selected flat-field is valid and that the file is "
                                                  "not used in another program."));
    }
}
