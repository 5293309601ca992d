#include "KcProxyAchromaticFilter.h"

#include "system/stage/KcProxyZStage.h"
#include "util/KAppOptions.h"
#include "util/KError.h"
#include "util/KLog.h"

#include <cmath>
#include <utility>

namespace {
const QString achromaticFocusStateName = QStringLiteral("Focus State");
const QString achromaticityName = QStringLiteral("Achromaticity");
const QString achromaticStagePositionName = QStringLiteral("Position");

// The truth value of an "Achromaticity" setting: a bool or a number as Qt converts it, a text
// only when it says "true", "false", "1" or "0" (Qt would read any other text as true). No value,
// or one without a truth value, gives false: the correction is left as it is rather than
// switched by a value nobody meant.
bool achromaticityValue(const QVariant& value, bool& on)
{
    if (!value.isValid())
        return false;
    if (value.userType() == QMetaType::QString) {
        const QString text = value.toString().trimmed().toLower();
        if (text != QLatin1String("true") && text != QLatin1String("false") && text != QLatin1String("1")
            && text != QLatin1String("0"))
            return false;
        on = text == QLatin1String("true") || text == QLatin1String("1");
        return true;
    }
    if (!value.canConvert<bool>())
        return false;
    on = value.toBool();
    return true;
}
}

KcProxyAchromaticFilter::KcProxyAchromaticFilter(const KcComponentId& id, QSharedPointer<IKcProxyFilter> master,
                                                 const KcFocusCorrector& corrector,
                                                 QSharedPointer<KcProxyZStage> zStage)
    : KcProxyFilterDefaultImpl(id, std::move(master)), m_corrector(corrector), m_zStage(std::move(zStage))
{
}

KcProxyAchromaticFilter::~KcProxyAchromaticFilter() = default;

int KcProxyAchromaticFilter::init()
{
    if (!master() || !m_zStage) {
        KLOG_FAILURE(QStringLiteral("Cannot create Proxy Achromatic Filter with NULL sub-proxy."));
        return KErr::Failure;
    }
    // The master's listeners learn of its change before the stage moves.
    relayMasterSignals();
    const auto once = Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection);
    connect(master().data(), &KcProxy::sigStateChanged, this, &KcProxyAchromaticFilter::slotFilterStateChanged, once);
    connect(m_zStage.data(), &KcProxy::sigStateChanged, this, &KcProxyAchromaticFilter::slotZStageStateChanged, once);
    applyFocus();
    return KErr::Ok;
}

int KcProxyAchromaticFilter::focusForState(double& focus)
{
    bool filtering = true;
    if (isFiltering(filtering) != 0)
        return KErr::Failure;
    double position = 0.0;
    if (!filtering) {
        if (m_corrector.getBroadbandOffset(position) != 0)
            return KErr::Failure;
    } else {
        QString grating;
        double wavelength = 0.0;
        if (getCurrentFilter(grating) != 0 || getRealWavelength(wavelength) != 0)
            return KErr::Failure;
        if (m_corrector.focusForGrating(grating, wavelength, position) != 0)
            return KErr::Failure;
    }
    focus = position;
    return KErr::Ok;
}

int KcProxyAchromaticFilter::moveStage(double position)
{
    // A position that is no number or lies outside the stage's range never reaches it.
    if (!(position >= KcProxyZStage::positionMinimum && position <= KcProxyZStage::positionMaximum)) {
        KLOG_FAILURE(QStringLiteral("Achromatic filter %1: focus position %2 refused")
                         .arg(componentId().componentName())
                         .arg(position));
        return KErr::Failure;
    }
    int result = m_zStage->setFocusPosition(position);
    if (result == 0)
        result = m_zStage->waitMotionDone();
    return result;
}

int KcProxyAchromaticFilter::applyFocus()
{
    if (!m_achromaticity || !m_zStage)
        return KErr::Ok;
    // Without a position for the present state the stage stays where it is.
    double focus = 0.0;
    if (focusForState(focus) != 0)
        return KErr::Ok;
    // A stage that failed has said so in the log; the filter's own change stands.
    if (moveStage(focus) != 0)
        return KErr::Ok;
    // Where the stage says it stands, not the unquantised request.
    QVariant position;
    if (m_zStage->getValue(achromaticStagePositionName, position) == 0)
        emit sigStateChanged(achromaticFocusStateName, position.toDouble());
    return KErr::Ok;
}

void KcProxyAchromaticFilter::slotFilterStateChanged()
{
    applyFocus();
}

void KcProxyAchromaticFilter::slotZStageStateChanged(QString key, QVariant value)
{
    if (key == achromaticStagePositionName)
        emit sigStateChanged(achromaticFocusStateName, value.toDouble());
}

void KcProxyAchromaticFilter::menus(QList<QAction*>& actions)
{
    appendStandardMenu(operations(), actions);
}

QList<KcOperation> KcProxyAchromaticFilter::operations()
{
    QList<KcOperation> list = master() ? master()->operations() : QList<KcOperation>();
    if (isHiddenFeaturesRunLevel()) {
        list.prepend(KcOperation(achromaticityName, QStringLiteral("Enabled"), QStringLiteral("Disabled"),
                                 m_achromaticity.load()));
        list.prepend(KcOperation(achromaticFocusStateName, m_zStage ? m_zStage->focusPosition() : 0.0));
    }
    return applyOperationFlags(list);
}

int KcProxyAchromaticFilter::execute(const KcOperation& operation, bool wait)
{
    const QString name = operation.name();
    const QVariant value = operation.value();
    if (name == achromaticityName) {
        bool on = false;
        if (!achromaticityValue(value, on))
            return KErr::Failure;
        m_achromaticity = on;
        // Switching on refocuses at once; switching off leaves the stage where it is.
        applyFocus();
        emit sigStateChanged(achromaticityName, m_achromaticity.load());
        return KErr::Ok;
    }
    if (name == achromaticFocusStateName) {
        if (value.userType() != QMetaType::Double || !m_zStage)
            return KErr::Failure;
        // Announced by the stage's own "Position".
        return moveStage(value.toDouble());
    }
    return executeOnMaster(operation, wait);
}

int KcProxyAchromaticFilter::getValue(const QString& operation, QVariant& value)
{
    const int result = master() ? master()->getValue(operation, value) : KErr::NotSupportedByProxy;
    if (result == 0)
        return result;
    if (operation == achromaticityName) {
        value = m_achromaticity.load();
        return KErr::Ok;
    }
    if (operation == achromaticFocusStateName)
        return m_zStage ? m_zStage->getValue(achromaticStagePositionName, value) : KErr::Failure;
    return result;
}

int KcProxyAchromaticFilter::isAvailable(const QString& operation, bool& available)
{
    const int result = master() ? master()->isAvailable(operation, available) : KErr::NotSupportedByProxy;
    if (result == 0)
        return result;
    if (operation == achromaticityName || operation == achromaticFocusStateName) {
        available = true;
        return KErr::Ok;
    }
    return result;
}

int KcProxyAchromaticFilter::getDoubleRange(const QString& operation, QPair<double, double>& range, int& decimals)
{
    const int result =
        master() ? master()->getDoubleRange(operation, range, decimals) : KErr::NotSupportedByProxy;
    if (result == 0 || operation != achromaticFocusStateName)
        return result;
    return m_zStage ? m_zStage->getDoubleRange(achromaticStagePositionName, range, decimals) : KErr::Failure;
}

int KcProxyAchromaticFilter::getMotorStatus(bool& done)
{
    if (!m_zStage)
        return KErr::Failure;
    return motorStatusWith([this](bool& stageDone) { return m_zStage->isMotionDone(stageDone); }, done);
}
