/*
 * Wraps a filter proxy so that a Z stage follows it: while achromaticity is on, a state change of
 * the filter sends the stage to the focus looked up in the corrector. The path is
 * slotFilterStateChanged() to applyFocus(), which asks focusForState() for the position and
 * moveStage() to travel there, then announces "Focus State". Two operations are added,
 * "Achromaticity" to switch the following on or off and "Focus State" to set the stage by hand;
 * executing any other goes to the master. init() must run before changes are followed.
 */
#include "KcProxyAchromaticFilter.h"

#include "KcProxyZStage.h"
#include "util/KAppOptions.h"
#include "util/KError.h"
#include "util/KLog.h"

#include <cmath>
#include <utility>

namespace {
const QString achromaticFocusStateName = QStringLiteral("Focus State");
const QString achromaticityName = QStringLiteral("Achromaticity");
// The stage's own operation name, used to read its position and to recognise its signals.
const QString achromaticStagePositionName = QStringLiteral("Position");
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
    // Direct connections run the slots in the emitting thread; unique ones keep a second init()
    // from moving the stage twice per change.
    const auto once = Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection);
    connect(master().data(), &KcProxy::sigStateChanged, this, &KcProxyAchromaticFilter::slotFilterStateChanged, once);
    connect(m_zStage.data(), &KcProxy::sigStateChanged, this, &KcProxyAchromaticFilter::slotZStageStateChanged, once);
    // The result is ignored: a missing polynomial or offset does not fail the initialisation.
    applyFocus();
    return KErr::Ok;
}

int KcProxyAchromaticFilter::focusForState(double& focus)
{
    bool filtering = true;
    if (isFiltering(filtering) != 0)
        return KErr::Failure;
    // A local, so that the caller's focus stays untouched on every failure path.
    double position = 0.0;
    // Without filtering one fixed offset applies; with it the polynomial of the current grating is
    // evaluated at the real wavelength.
    if (!filtering) {
        if (m_corrector.getBroadbandOffset(position) != 0)
            return KErr::Failure;
    } else {
        QString grating;
        double wavelength = 0.0;
        if (getCurrentFilter(grating) != 0 || getRealWavelength(wavelength) != 0)
            return KErr::Failure;
        if (m_corrector.focusFor(grating, wavelength, position) != 0)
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
    // Waits for the motion only if the request was accepted; the error code of either call is
    // passed on.
    int result = m_zStage->setFocusPosition(position);
    if (result == 0)
        result = m_zStage->waitMotionDone();
    return result;
}

int KcProxyAchromaticFilter::applyFocus()
{
    // Switched off counts as success: there is nothing to follow.
    if (!m_achromaticity || !m_zStage)
        return KErr::Ok;
    // Without a position for the present state the stage stays where it is.
    double focus = 0.0;
    if (focusForState(focus) != 0)
        return KErr::Failure;
    if (moveStage(focus) != 0)
        return KErr::Failure;
    // Where the stage says it stands, not the unquantised request.
    QVariant position;
    if (m_zStage->getValue(achromaticStagePositionName, position) != 0)
        return KErr::Failure;
    emit sigStateChanged(achromaticFocusStateName, position.toDouble());
    return KErr::Ok;
}

void KcProxyAchromaticFilter::slotFilterStateChanged()
{
    applyFocus();
}

void KcProxyAchromaticFilter::slotZStageStateChanged(QString key, QVariant value)
{
    // Position changes announced by the stage are relayed here whatever caused them, not only
    // those started by applyFocus().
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
        // Each prepend goes to the front, so "Focus State" ends up before "Achromaticity".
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
        // The exact type is required: an integer 1 is refused rather than converted.
        if (value.userType() != QMetaType::Bool)
            return KErr::Failure;
        m_achromaticity = value.toBool();
        // Switching on refocuses at once; switching off leaves the stage where it is.
        applyFocus();
        // Announced even if the refocusing failed, since the switch itself has changed.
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
    // The master answers first; its error code is the answer for names that are neither of the two
    // added here.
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
    // Both count as available at any run level, though operations() lists them only with hidden
    // features on.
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
    // Without a stage no motion state can be given, so done is left as it was.
    if (!m_zStage)
        return KErr::Failure;
    return motorStatusWith([this](bool& stageDone) { return m_zStage->isMotionDone(stageDone); }, done);
}
