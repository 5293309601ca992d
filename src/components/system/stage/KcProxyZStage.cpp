#include "KcProxyZStage.h"

#include "system/proxy/KcMotionPoll.h"

#include "devices/KcZStage.h"
#include "util/KAppOptions.h"
#include "util/KError.h"
#include "util/KLog.h"

#include <cmath>

namespace {
const QString positionName = QStringLiteral("Position");
const QString moveName = QStringLiteral("Move");
}

KcProxyZStage::KcProxyZStage(const KcComponentId& id, const QSharedPointer<KcZStage>& stage)
    : KcProxy(id), m_stage(stage)
{
}

KcProxyZStage::~KcProxyZStage() = default;

QSharedPointer<KcZStage> KcProxyZStage::lockStage() const
{
    QSharedPointer<KcZStage> stage = m_stage.toStrongRef();
    if (!stage)
        KLOG_FAILURE(QStringLiteral("Error: Missing z-stage resource"));
    return stage;
}

int KcProxyZStage::init()
{
    QSharedPointer<KcZStage> stage = lockStage();
    if (!stage)
        return -3;
    int result = stage->initialize();
    if (result == 0) {
        double position = 0.0;
        result = stage->getPosition(&position);
        if (result == 0) {
            m_position = position;
            m_requested = position;
            double resolution = 0.0;
            result = stage->getResolution(&resolution);
            if (result == 0)
                m_resolution = resolution;
        }
    }
    return result == 0 ? KErr::Ok : KErr::Failure;
}

void KcProxyZStage::release()
{
}

void KcProxyZStage::menus(QList<QAction*>& actions)
{
    QList<KcOperation> list = operations();
    list.append(KcOperation(moveName, 0.0));
    appendStandardMenu(applyOperationFlags(list), actions);
}

void KcProxyZStage::updateContextInfo(QMap<QString, QVariant>& info)
{
    Q_UNUSED(info);
}

void KcProxyZStage::saveSettings(QSettings& settings)
{
    Q_UNUSED(settings);
}

void KcProxyZStage::loadSettings(QSettings& settings)
{
    Q_UNUSED(settings);
}

QList<KcOperation> KcProxyZStage::operations()
{
    QList<KcOperation> list;
    // At the developer run level the stage is not asked; a stage that is gone cannot say
    // whether it hides its position, so nothing is listed then.
    bool offer = isHiddenFeaturesRunLevel();
    if (!offer) {
        QSharedPointer<KcZStage> stage = lockStage();
        offer = stage && !stage->hidesPosition();
    }
    if (offer)
        list.append(KcOperation(positionName, m_position));
    return applyOperationFlags(list);
}

int KcProxyZStage::execute(const KcOperation& operation, bool wait)
{
    QSharedPointer<KcZStage> stage = lockStage();
    if (!stage)
        return -3;
    const QString name = operation.name();
    if (name != moveName && name != positionName)
        return KErr::NotSupportedByProxy;
    const QVariant value = operation.value();
    // Only a double moves the stage; an int or any other type is refused.
    if (value.userType() != QMetaType::Double)
        return KErr::Failure;
    double distance = value.toDouble();
    if (name == positionName) {
        if (!(distance >= positionMinimum && distance <= positionMaximum)) {
            KLOG_FAILURE(QString("Cannot move z-stage %1").arg(componentId().componentName()));
            return KErr::Failure;
        }
        distance -= m_requested;
    }
    int result = moveBy(distance);
    if (result == 0 && wait)
        result = waitMotionDone();
    return result;
}

int KcProxyZStage::getValue(const QString& operation, QVariant& value)
{
    // The position of the last move the stage took: the proxy's own record, read also once
    // the stage is gone.
    if (operation != positionName)
        return KErr::NotSupportedByProxy;
    value = m_position;
    return KErr::Ok;
}

int KcProxyZStage::isAvailable(const QString& operation, bool& available)
{
    if (m_stage.toStrongRef())
        return KcProxy::isAvailable(operation, available);
    // Availability only enables the editor; a move of a stage that is gone fails by itself.
    // Nothing is logged: listing the operations again would log the missing stage once more.
    if (operation != positionName)
        return KErr::NotSupportedByProxy;
    available = true;
    return KErr::Ok;
}

int KcProxyZStage::getDoubleRange(const QString& operation, QPair<double, double>& range, int& decimals)
{
    if (operation != positionName)
        return KErr::NotSupportedByProxy;
    range = qMakePair(positionMinimum, positionMaximum);
    decimals = decimalsForResolution(m_resolution);
    return KErr::Ok;
}

int KcProxyZStage::decimalsForResolution(double resolution)
{
    if (!(resolution > 0.0) || !std::isfinite(resolution))
        return 0;
    const double decimals = -std::floor(std::log10(resolution));
    return decimals > 0.0 ? int(decimals) : 0;
}

int KcProxyZStage::moveBy(double distance)
{
    QSharedPointer<KcZStage> stage = lockStage();
    if (!stage)
        return -3;
    const QString failure = QString("Cannot move z-stage %1").arg(componentId().componentName());
    // Without a usable resolution the number of steps is undefined, and a distance that is no
    // finite number has none: nothing moves and the requested position stays.
    if (!(m_resolution > 0.0) || !std::isfinite(m_resolution) || !std::isfinite(distance)) {
        KLOG_FAILURE(failure);
        return KErr::Failure;
    }
    m_requested += distance;
    // Halves round towards positive infinity.
    const double steps = std::floor((m_requested - m_position) / m_resolution + 0.5);
    const double stepDistance = steps * m_resolution;
    double current = 0.0;
    int result = stage->getPosition(&current);
    if (result == 0)
        result = std::isfinite(current + stepDistance) ? stage->moveTo(current + stepDistance) : KErr::Failure;
    if (result != 0) {
        KLOG_FAILURE(failure);
        return KErr::Failure;
    }
    m_position += stepDistance;
    // Listeners learn where the stage was sent, not the unquantised request.
    emit sigStateChanged(positionName, m_position);
    return KErr::Ok;
}

int KcProxyZStage::setFocusPosition(double position)
{
    return moveBy(position - m_requested);
}

int KcProxyZStage::isMotionDone(bool& done)
{
    QSharedPointer<KcZStage> stage = lockStage();
    if (!stage)
        return -3;
    bool arrived = false;
    if (stage->getMotionStatus(&arrived) != 0) {
        KLOG_FAILURE(QString("Failure to get z-stage %1 motion status").arg(componentId().componentName()));
        return KErr::Failure;
    }
    done = arrived;
    return KErr::Ok;
}

int KcProxyZStage::waitMotionDone()
{
    const int result = kcPollUntilDone([this](bool& done) { return isMotionDone(done); }, waitLimitMs, pollPauseMs);
    if (result != kcMotionPollTimedOut)
        return result;
    KLOG_FAILURE(QString("z-stage %1 did not stop within %2 ms").arg(componentId().componentName()).arg(waitLimitMs));
    return KErr::Failure;
}
