/*
 * Reads an optical power meter for the acquisitions and offers a menu entry that starts one. The
 * meter is held weakly: a call that needs it takes a strong reference through meterOrLog and keeps
 * it until it returns, so the meter cannot vanish halfway and its owner may still drop it between
 * calls. Non-zero device codes are folded to -1, which leaves -3 to mean only that the meter is
 * gone. The menu entry creates nothing itself; its slot emits a signal asking for the node.
 */
#include "KcProxyPowerMeter.h"

#include "system/proxy/KContextInfo.h"
#include "system/proxy/KcProxyMenus.h"
#include "devices/KcPowerMeter.h"
#include "util/KError.h"
#include "util/KLog.h"

#include <QAction>
#include <QMenu>

#include <cmath>

namespace {
constexpr t_NodeType temporalAcquisitionNode = 36;
}

KcProxyPowerMeter::KcProxyPowerMeter(const KcComponentId& id, QSharedPointer<KcPowerMeter> meter)
    : KcProxy(id), m_meter(meter)
{
}

KcProxyPowerMeter::~KcProxyPowerMeter() = default;

QSharedPointer<KcPowerMeter> KcProxyPowerMeter::meterOrLog() const
{
    QSharedPointer<KcPowerMeter> meter = m_meter.toStrongRef();
    if (!meter)
        KLOG_FAILURE(QStringLiteral("Error: Missing power meter resource"));
    return meter;
}

int KcProxyPowerMeter::init()
{
    return 0;
}

void KcProxyPowerMeter::release()
{
}

void KcProxyPowerMeter::menus(QList<QAction*>& actions)
{
    QMenu* menu = createComponentMenu();
    QAction* action = addAcquisitionAction(menu, componentId(), QStringLiteral("Temporal acquisition"),
                                           QStringLiteral("Configure a temporal acquisition"));
    connect(action, &QAction::triggered, this, &KcProxyPowerMeter::slotAcqAction);
    createSetupActions(operations(), menu);
    actions.append(menu->menuAction());
}

void KcProxyPowerMeter::updateContextInfo(QMap<QString, QVariant>& info)
{
    const QSharedPointer<KcPowerMeter> meter = meterOrLog();
    if (!meter)
        return;
    QString model = QStringLiteral("?");
    QString serial = QStringLiteral("?");
    // A failed query is logged but both keys are still written, with "?" wherever the meter left
    // the string alone.
    if (meter->getSensorInfo(model, serial) != 0)
        KLOG_FAILURE(QStringLiteral("Failure to retrieve sensor info"));
    insertContextValue(info, QStringLiteral("PowerMeter/SensorType"), model);
    insertContextValue(info, QStringLiteral("PowerMeter/SensorSn"), serial);
}

void KcProxyPowerMeter::saveSettings(QSettings& settings)
{
    Q_UNUSED(settings);
}

void KcProxyPowerMeter::loadSettings(QSettings& settings)
{
    Q_UNUSED(settings);
}

QList<KcOperation> KcProxyPowerMeter::operations()
{
    return applyOperationFlags(QList<KcOperation>());
}

int KcProxyPowerMeter::execute(const KcOperation& operation, bool wait)
{
    Q_UNUSED(operation);
    Q_UNUSED(wait);
    return KErr::NotSupportedByProxy;
}

int KcProxyPowerMeter::setReadingTime(double seconds)
{
    const QSharedPointer<KcPowerMeter> meter = meterOrLog();
    if (!meter)
        return -3;
    // NaN and infinities stop here with the device-failure code; zero and negative times go on to
    // the meter, which decides.
    if (!std::isfinite(seconds))
        return -1;
    return meter->setReadingTime(seconds) == 0 ? 0 : -1;
}

int KcProxyPowerMeter::getPower(double wavelength, double& power)
{
    const QSharedPointer<KcPowerMeter> meter = meterOrLog();
    if (!meter)
        return -3;
    if (!std::isfinite(wavelength))
        return -1;
    // The meter writes straight into the caller's variable, so its content counts only when the
    // result is 0.
    return meter->readPower(wavelength, &power) == 0 ? 0 : -1;
}

int KcProxyPowerMeter::getReadingTime(int& time)
{
    const QSharedPointer<KcPowerMeter> meter = meterOrLog();
    if (!meter)
        return -3;
    return meter->getReadingTime(&time) == 0 ? 0 : -1;
}

void KcProxyPowerMeter::slotAcqAction()
{
    emit sigAddSystemNode(temporalAcquisitionNode, componentId());
}
