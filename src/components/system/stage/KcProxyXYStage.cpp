/*
 * Turns the named move operations into relative moves of a weakly held stage. execute() takes a
 * strong reference and hands executeMove() a function that drives the right axis; executeMove()
 * finds the axis, checks the distance and logs failures. The static helpers know no particular
 * stage class, which lets the XYZ stage proxy use them with its own names and motors.
 */
#include "KcProxyXYStage.h"

#include "devices/KcXYStage.h"
#include "util/KError.h"
#include "util/KLog.h"

#include <cmath>

namespace {
// The position of a name is its axis index: it selects the letter in axisLetters and the motor in
// execute(), so the order of the three must agree.
const QStringList axisNames{QStringLiteral("Move X"), QStringLiteral("Move Y")};
const char axisLetters[] = {'X', 'Y', 'Z'};
}

KcProxyXYStage::KcProxyXYStage(const KcComponentId& id, const QSharedPointer<KcXYStage>& stage)
    : KcProxy(id), m_stage(stage)
{
}

KcProxyXYStage::~KcProxyXYStage() = default;

QSharedPointer<KcXYStage> KcProxyXYStage::lockStage() const
{
    QSharedPointer<KcXYStage> stage = m_stage.toStrongRef();
    if (!stage)
        KLOG_FAILURE(QStringLiteral("Error: Missing xy-stage resource"));
    return stage;
}

int KcProxyXYStage::init()
{
    return KErr::Ok;
}

void KcProxyXYStage::release()
{
}

void KcProxyXYStage::menus(QList<QAction*>& actions)
{
    appendStandardMenu(operations(), actions);
}

void KcProxyXYStage::updateContextInfo(QMap<QString, QVariant>& info)
{
    Q_UNUSED(info);
}

void KcProxyXYStage::saveSettings(QSettings& settings)
{
    Q_UNUSED(settings);
}

void KcProxyXYStage::loadSettings(QSettings& settings)
{
    Q_UNUSED(settings);
}

QList<KcOperation> KcProxyXYStage::moveOperations(const QStringList& names)
{
    QList<KcOperation> list;
    for (const QString& name : names)
        list.append(KcOperation(name, defaultStep));
    return list;
}

QList<KcOperation> KcProxyXYStage::operations()
{
    return applyOperationFlags(moveOperations(axisNames));
}

int KcProxyXYStage::executeMove(const KcOperation& operation, bool wait, const QStringList& names,
                                const std::function<int(int, double, bool)>& moveAxis, const QString& failurePrefix)
{
    const int axis = names.indexOf(operation.name());
    // The letters are single chars, so sizeof is their number, 3. A longer list of names would run
    // past them and is refused from index 3 on.
    if (axis < 0 || axis >= int(sizeof(axisLetters)))
        return KErr::NotSupportedByProxy;
    // For "Move Y" the index is 1, and the XY prefix gives "Failure to move XY-Stage Y-axis".
    const QString failure = failurePrefix + QChar(axisLetters[axis]) + QStringLiteral("-axis");
    // A value that is no number moves by 0; one that is no finite number is never sent.
    const double distance = operation.value().toDouble();
    if (!std::isfinite(distance)) {
        KLOG_FAILURE(failure);
        return KErr::Failure;
    }
    // The stage's own error code is not passed on: whatever is not 0 becomes the general failure.
    if (moveAxis(axis, distance, wait) != 0) {
        KLOG_FAILURE(failure);
        return KErr::Failure;
    }
    return KErr::Ok;
}

int KcProxyXYStage::moveValue(const QString& operation, QVariant& value)
{
    // The stage keeps no position and the step is no state: there is nothing to report, and
    // the caller's value stays as it was, whatever the name and whether the stage is there.
    Q_UNUSED(operation);
    Q_UNUSED(value);
    return KErr::Ok;
}

int KcProxyXYStage::execute(const KcOperation& operation, bool wait)
{
    // Comes before the name check in executeMove(), so a missing stage gives -3 even for an
    // unknown name. The reference is held until the move call returns.
    QSharedPointer<KcXYStage> stage = lockStage();
    if (!stage)
        return -3;
    return executeMove(
        operation, wait, axisNames,
        [&stage](int axis, double distance, bool w) {
            return axis == 0 ? stage->moveX(distance, w) : stage->moveY(distance, w);
        },
        QStringLiteral("Failure to move XY-Stage "));
}

int KcProxyXYStage::getValue(const QString& operation, QVariant& value)
{
    return moveValue(operation, value);
}
