/*
 * Offers the choice of the current objective as an operation and reports the name in use. The
 * device is held weakly, so the methods that need it first take a strong reference through
 * lockObjective() and give up if that is null. A selection goes through execute() to the device,
 * and the state signal follows only after the device has accepted it.
 */
#include "KcProxyObjective.h"

#include "devices/KcObjective.h"
#include "util/KError.h"
#include "util/KLog.h"

namespace {
const QString objectiveName = QStringLiteral("Objective");
}

KcProxyObjective::KcProxyObjective(const KcComponentId& id, const QSharedPointer<KcObjective>& objective)
    : KcProxy(id), m_objective(objective)
{
}

KcProxyObjective::~KcProxyObjective() = default;

// The returned pointer keeps the objective alive while the caller holds it, so test and use must
// go through the same copy. A null result has already been logged here, and callers just return
// their code.
QSharedPointer<KcObjective> KcProxyObjective::lockObjective() const
{
    QSharedPointer<KcObjective> objective = m_objective.toStrongRef();
    if (!objective)
        KLOG_FAILURE(QStringLiteral("Error: Missing Objective resource"));
    return objective;
}

int KcProxyObjective::init()
{
    // The objective talks to no instrument: there is nothing to initialise but its presence.
    return lockObjective() ? KErr::Ok : -3;
}

void KcProxyObjective::release()
{
}

void KcProxyObjective::menus(QList<QAction*>& actions)
{
    appendStandardMenu(operations(), actions);
}

void KcProxyObjective::updateContextInfo(QMap<QString, QVariant>& info)
{
    // The key is left out, not set to an empty text, when the name cannot be read.
    QVariant value;
    if (getValue(objectiveName, value) == 0)
        info.insert(QStringLiteral("Optics/Objective"), value.toString());
}

void KcProxyObjective::saveSettings(QSettings& settings)
{
    Q_UNUSED(settings);
}

void KcProxyObjective::loadSettings(QSettings& settings)
{
    Q_UNUSED(settings);
}

QList<KcOperation> KcProxyObjective::operations()
{
    QList<KcOperation> list;
    QSharedPointer<KcObjective> objective = lockObjective();
    if (objective) {
        const QStringList names = objective->objectiveNames();
        // An objective without names, like one that is gone, gives an empty list instead of a
        // choice with nothing to choose.
        if (!names.isEmpty())
            list.append(KcOperation(objectiveName, names, 0));
    }
    return applyOperationFlags(list);
}

int KcProxyObjective::execute(const KcOperation& operation, bool wait)
{
    Q_UNUSED(wait);
    // The device is checked before the name, so with the objective gone even an unknown operation
    // gets -3. getValue() checks in the opposite order and answers such a name with -101, without
    // a log entry.
    QSharedPointer<KcObjective> objective = lockObjective();
    if (!objective)
        return -3;
    if (operation.name() != objectiveName)
        return KErr::NotSupportedByProxy;
    const QVariant value = operation.value();
    if (!value.isValid() || !value.canConvert<QString>())
        return KErr::NotSupportedByProxy;
    const int result = objective->setObjective(value.toString());
    if (result != 0)
        return result;
    // The name is read back from the device, so listeners receive what it now reports and not the
    // text that was requested.
    emit sigStateChanged(objectiveName, objective->getCurrentObjective());
    return KErr::Ok;
}

int KcProxyObjective::getValue(const QString& operation, QVariant& value)
{
    if (operation != objectiveName)
        return KErr::NotSupportedByProxy;
    QSharedPointer<KcObjective> objective = lockObjective();
    if (!objective)
        return -3;
    value = objective->getCurrentObjective();
    return KErr::Ok;
}

int KcProxyObjective::isAvailable(const QString& operation, bool& available)
{
    // Taken directly and not through lockObjective(), so that asking for availability does not
    // write a log entry when the objective is gone.
    if (m_objective.toStrongRef())
        return KcProxy::isAvailable(operation, available);
    // Availability only enables the editor; a selection on an objective that is gone fails
    // by itself with the missing-resource code.
    if (operation != objectiveName)
        return KErr::NotSupportedByProxy;
    available = true;
    return KErr::Ok;
}

int KcProxyObjective::currentObjective(QString& name)
{
    QSharedPointer<KcObjective> objective = lockObjective();
    if (!objective)
        return -3;
    name = objective->getCurrentObjective();
    return KErr::Ok;
}
