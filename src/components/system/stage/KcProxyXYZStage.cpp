/*
 * Drives a three-axis stage through the helpers of KcProxyXYStage, adding only its own axis names,
 * the choice of motor and the strong reference to the weakly held stage. Distance checks, failure
 * codes and log texts therefore follow executeMove(), and a change there affects both proxies.
 */
#include "KcProxyXYZStage.h"

#include "KcProxyXYStage.h"
#include "devices/KcXYStage.h"
#include "util/KError.h"
#include "util/KLog.h"

namespace {
// The order is the axis index that execute() receives: 0 for X, 1 for Y, 2 for Z.
const QStringList xyzAxisNames{QStringLiteral("Move X"), QStringLiteral("Move Y"), QStringLiteral("Move Z")};
}

KcProxyXYZStage::KcProxyXYZStage(const KcComponentId& id, const QSharedPointer<KcXYZStage>& stage)
    : KcProxy(id), m_stage(stage)
{
}

KcProxyXYZStage::~KcProxyXYZStage() = default;

QSharedPointer<KcXYZStage> KcProxyXYZStage::lockStage() const
{
    QSharedPointer<KcXYZStage> stage = m_stage.toStrongRef();
    if (!stage)
        KLOG_FAILURE(QStringLiteral("Error: Missing xyz-stage resource"));
    return stage;
}

int KcProxyXYZStage::init()
{
    return KErr::Ok;
}

void KcProxyXYZStage::release()
{
}

void KcProxyXYZStage::menus(QList<QAction*>& actions)
{
    appendStandardMenu(operations(), actions);
}

void KcProxyXYZStage::updateContextInfo(QMap<QString, QVariant>& info)
{
    Q_UNUSED(info);
}

void KcProxyXYZStage::saveSettings(QSettings& settings)
{
    Q_UNUSED(settings);
}

void KcProxyXYZStage::loadSettings(QSettings& settings)
{
    Q_UNUSED(settings);
}

QList<KcOperation> KcProxyXYZStage::operations()
{
    return KcProxyXYStage::moveOperations(xyzAxisNames);
}

int KcProxyXYZStage::execute(const KcOperation& operation, bool wait)
{
    // Held for the whole move, so the stage cannot be destroyed while an axis call is running.
    QSharedPointer<KcXYZStage> stage = lockStage();
    if (!stage)
        return -3;
    return KcProxyXYStage::executeMove(
        operation, wait, xyzAxisNames,
        [&stage](int axis, double distance, bool w) {
            if (axis == 0)
                return stage->moveX(distance, w);
            // executeMove() passes on only indices found in xyzAxisNames, so what is neither 0 nor
            // 1 here is 2, the Z axis.
            return axis == 1 ? stage->moveY(distance, w) : stage->moveZ(distance, w);
        },
        QStringLiteral("Failure to move XYZ-Stage "));
}

int KcProxyXYZStage::getValue(const QString& operation, QVariant& value)
{
    return KcProxyXYStage::moveValue(operation, value);
}
