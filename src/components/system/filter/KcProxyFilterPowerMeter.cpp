/*
 * Offers a spectral power acquisition for a filter paired with a power meter. Its one active path
 * runs from the menu action through slotAcqAction to a signal asking for the acquisition node; it
 * has no operations, settings or context entries of its own. Both devices are held by shared
 * pointers and are not driven here.
 */
#include "KcProxyFilterPowerMeter.h"

#include "system/proxy/KcProxyMenus.h"
#include "util/KError.h"

#include <QAction>
#include <QMenu>

#include <utility>

KcProxyFilterPowerMeter::KcProxyFilterPowerMeter(const KcComponentId& id, QSharedPointer<IKcProxyFilter> filter,
                                                 QSharedPointer<KcProxyPowerMeter> powerMeter)
    : KcProxy(id), m_filter(std::move(filter)), m_powerMeter(std::move(powerMeter))
{
}

KcProxyFilterPowerMeter::~KcProxyFilterPowerMeter() = default;

int KcProxyFilterPowerMeter::init()
{
    return KErr::Ok;
}

void KcProxyFilterPowerMeter::release()
{
}

void KcProxyFilterPowerMeter::menus(QList<QAction*>& actions)
{
    QMenu* menu = createComponentMenu();
    QAction* action = addAcquisitionAction(menu, componentId(), QStringLiteral("Spectral Power Acquisition"),
                                           QStringLiteral("Configure a spectral power acquisition"));
    // Connected on each call, because each call builds a new menu with a new action.
    connect(action, &QAction::triggered, this, &KcProxyFilterPowerMeter::slotAcqAction);
    actions.append(menu->menuAction());
}

void KcProxyFilterPowerMeter::updateContextInfo(QMap<QString, QVariant>& info)
{
    Q_UNUSED(info);
}

void KcProxyFilterPowerMeter::saveSettings(QSettings& settings)
{
    Q_UNUSED(settings);
}

void KcProxyFilterPowerMeter::loadSettings(QSettings& settings)
{
    Q_UNUSED(settings);
}

QList<KcOperation> KcProxyFilterPowerMeter::operations()
{
    // The empty list still passes through the flag step, like the lists of other proxies.
    return applyOperationFlags(QList<KcOperation>());
}

int KcProxyFilterPowerMeter::execute(const KcOperation& operation, bool wait)
{
    Q_UNUSED(operation);
    Q_UNUSED(wait);
    // Nothing to do, and nothing done: no name is one of this proxy's.
    return KErr::NotSupportedByProxy;
}

void KcProxyFilterPowerMeter::slotAcqAction()
{
    // Nothing is measured here: the signal carries only the node type and this proxy's id.
    emit sigAddSystemNode(spectralPowerAcquisitionNode, componentId());
}
