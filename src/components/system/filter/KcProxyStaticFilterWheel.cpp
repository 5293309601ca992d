/*
 * Lets callers choose among the fixed filters of a wheel by name. The wheel is held weakly and
 * locked for each access. execute checks the request, moves through moveToFilter, pauses if asked
 * to wait, and reads the position back through getFilter before announcing it; getValue uses the
 * same getFilter. Device error codes end in the log, and callers see the proxy's own codes.
 */
#include "KcProxyStaticFilterWheel.h"

#include "devices/KcStaticFilterWheel.h"
#include "drivers/KdClock.h"
#include "util/KError.h"
#include "util/KLog.h"

namespace {
const QString filterOperation = QStringLiteral("Filter");
}

KcProxyStaticFilterWheel::KcProxyStaticFilterWheel(const KcComponentId& id,
                                                   const QSharedPointer<KcStaticFilterWheel>& wheel)
    : KcProxy(id), m_wheel(wheel)
{
}

KcProxyStaticFilterWheel::~KcProxyStaticFilterWheel() = default;

// Callers keep the returned strong pointer in a local, so the wheel cannot be destroyed in the
// middle of their work.
QSharedPointer<KcStaticFilterWheel> KcProxyStaticFilterWheel::lockWheel() const
{
    QSharedPointer<KcStaticFilterWheel> wheel = m_wheel.toStrongRef();
    if (!wheel)
        KLOG_FAILURE(QStringLiteral("Error: Missing filter resource"));
    return wheel;
}

int KcProxyStaticFilterWheel::init()
{
    return KErr::Ok;
}

void KcProxyStaticFilterWheel::release()
{
}

void KcProxyStaticFilterWheel::menus(QList<QAction*>& actions)
{
    appendStandardMenu(operations(), actions);
}

void KcProxyStaticFilterWheel::updateContextInfo(QMap<QString, QVariant>& info)
{
    Q_UNUSED(info);
}

void KcProxyStaticFilterWheel::saveSettings(QSettings& settings)
{
    Q_UNUSED(settings);
}

void KcProxyStaticFilterWheel::loadSettings(QSettings& settings)
{
    Q_UNUSED(settings);
}

QList<KcOperation> KcProxyStaticFilterWheel::operations()
{
    QList<KcOperation> list;
    QSharedPointer<KcStaticFilterWheel> wheel = lockWheel();
    // A wheel that is gone leaves the list empty instead of offering a choice without names.
    if (wheel)
        list.append(KcOperation(filterOperation, wheel->filterNames(), 0));
    return applyOperationFlags(list);
}

// The name is not checked against the wheel's list here; the wheel decides. If it refuses "Red"
// with code 7, the log reads "Filter Wheel failure to move to filter Red [7]" and the caller gets
// -1.
int KcProxyStaticFilterWheel::moveToFilter(const QString& name)
{
    QSharedPointer<KcStaticFilterWheel> wheel = lockWheel();
    if (!wheel)
        return -2;
    const int result = wheel->setFilter(name);
    if (result != 0) {
        KLOG_FAILURE(QStringLiteral("%1 [%2]")
                         .arg(QStringLiteral("Filter Wheel failure to move to filter %1").arg(name))
                         .arg(result));
        return KErr::Failure;
    }
    return KErr::Ok;
}

int KcProxyStaticFilterWheel::getFilter(QString& name)
{
    QSharedPointer<KcStaticFilterWheel> wheel = lockWheel();
    if (!wheel)
        return -2;
    QString current;
    const int result = wheel->getCurrentFilter(current);
    if (result != 0) {
        KLOG_FAILURE(QStringLiteral("%1 [%2]").arg(QStringLiteral("Filter Wheel failure get filter")).arg(result));
        return KErr::Failure;
    }
    name = current;
    return KErr::Ok;
}

int KcProxyStaticFilterWheel::execute(const KcOperation& operation, bool wait)
{
    const QVariant value = operation.value();
    // The request is checked before the wheel is locked, so a wrong name or value gives -101 even
    // when the wheel is gone.
    if (operation.name() != filterOperation || !value.isValid() || !value.canConvert<QString>())
        return KErr::NotSupportedByProxy;
    const int result = moveToFilter(value.toString());
    if (result != 0)
        return result;
    // The pause comes before the read-back, so with wait set the announced filter is the one
    // reported after settling. It holds up the calling thread.
    if (wait)
        kdSleepMs(settleMs);
    // Announce the filter the wheel reports, not the one asked for.
    QString current;
    // If the read-back fails, nothing is announced, but the move still counts as done because the
    // wheel accepted it.
    if (getFilter(current) == 0)
        emit sigStateChanged(filterOperation, current);
    return KErr::Ok;
}

int KcProxyStaticFilterWheel::getValue(const QString& operation, QVariant& value)
{
    if (operation != filterOperation)
        return KErr::NotSupportedByProxy;
    QString name;
    const int result = getFilter(name);
    if (result == 0)
        value = name;
    return result;
}

int KcProxyStaticFilterWheel::isAvailable(const QString& operation, bool& available)
{
    // The weak pointer is tested directly, not through lockWheel, so that asking for availability
    // does not log a missing wheel.
    if (m_wheel.toStrongRef())
        return KcProxy::isAvailable(operation, available);
    // Availability only enables the editor; a move of a wheel that is gone fails by itself
    // with the missing-resource code.
    if (operation != filterOperation)
        return KErr::NotSupportedByProxy;
    available = true;
    return KErr::Ok;
}
