/*
 * Offers a filter turret's positions and its optional shutter as named operations. The turret is
 * held weakly, so each access first locks it into a strong pointer and gives up when it is gone.
 * execute passes the change to the turret and then goes through readState, the same reader
 * getValue uses, so announced and queried states come from one place. The operation list is built
 * anew from the turret on each call, with its present position and shutter state.
 */
#include "KcProxyFilterTurret.h"

#include "devices/KcFilterTurret.h"
#include "util/KError.h"
#include "util/KLog.h"

namespace {
const QString positionName = QStringLiteral("Position");
const QString shutterName = QStringLiteral("Shutter");
}

KcProxyFilterTurret::KcProxyFilterTurret(const KcComponentId& id, const QSharedPointer<KcFilterTurret>& turret)
    : KcProxy(id), m_turret(turret)
{
}

KcProxyFilterTurret::~KcProxyFilterTurret() = default;

// The strong pointer returned keeps the turret alive until the caller drops it, so callers hold it
// in a local for the whole operation. It is null, and logged, once the turret is gone.
QSharedPointer<KcFilterTurret> KcProxyFilterTurret::lockTurret() const
{
    QSharedPointer<KcFilterTurret> turret = m_turret.toStrongRef();
    if (!turret)
        KLOG_FAILURE(QStringLiteral("Error: Missing turret resource"));
    return turret;
}

int KcProxyFilterTurret::init()
{
    QSharedPointer<KcFilterTurret> turret = lockTurret();
    if (!turret)
        return -2;
    return turret->init();
}

void KcProxyFilterTurret::release()
{
}

void KcProxyFilterTurret::menus(QList<QAction*>& actions)
{
    appendStandardMenu(operations(), actions);
}

void KcProxyFilterTurret::updateContextInfo(QMap<QString, QVariant>& info)
{
    Q_UNUSED(info);
}

void KcProxyFilterTurret::saveSettings(QSettings& settings)
{
    Q_UNUSED(settings);
}

void KcProxyFilterTurret::loadSettings(QSettings& settings)
{
    Q_UNUSED(settings);
}

QList<KcOperation> KcProxyFilterTurret::operations()
{
    QList<KcOperation> list;
    QSharedPointer<KcFilterTurret> turret = lockTurret();
    if (turret) {
        const QStringList names = turret->filterNames();
        if (!names.isEmpty()) {
            // The first name is just a starting value for the call. If the read fails, "Position"
            // is left out of the list altogether; with names A, B, C and the turret at B, the
            // entry gets index 1.
            QString current = names.first();
            if (turret->getCurrentFilter(current) != 0)
                KLOG_FAILURE(QStringLiteral("Failure to get filter turret filter."));
            else
                list.append(KcOperation(positionName, names, names.indexOf(current)));
        }
        if (turret->hasShutter()) {
            bool open = false;
            if (turret->isShutterOpen(open) != 0)
                KLOG_FAILURE(QStringLiteral("Failure to get filter turret shutter state."));
            else
                list.append(KcOperation(shutterName, QStringLiteral("Opened"), QStringLiteral("Closed"), open));
        }
    }
    return applyOperationFlags(list);
}

// A name other than "Position" is read as the shutter, so callers must screen names first: execute
// gets here after a change it recognised, and getValue after its own checks.
int KcProxyFilterTurret::readState(KcFilterTurret& turret, const QString& operation, QVariant& value)
{
    if (operation == positionName) {
        QString name;
        if (turret.getCurrentFilter(name) != 0)
            return KErr::Failure;
        value = name;
        return KErr::Ok;
    }
    bool open = false;
    if (turret.isShutterOpen(open) != 0)
        return KErr::Failure;
    value = open;
    return KErr::Ok;
}

int KcProxyFilterTurret::execute(const KcOperation& operation, bool wait)
{
    QSharedPointer<KcFilterTurret> turret = lockTurret();
    if (!turret)
        return -2;
    const QString name = operation.name();
    const QVariant value = operation.value();
    int result = KErr::Failure;
    // An invalid value is refused before the turret is touched, since its empty text would
    // otherwise be sent as a position name.
    if (name == positionName && value.isValid() && value.canConvert<QString>())
        result = turret->setFilter(value.toString(), wait);
    // A turret without a shutter is not asked to move one: it might say it did.
    else if (name == shutterName && turret->hasShutter() && value.isValid() && value.canConvert<bool>())
        result = turret->setShutterOpen(value.toBool(), wait);
    else
        return KErr::Failure;
    if (result != 0)
        return KErr::Failure;
    // Announce where the turret really stands: a move it took but did not finish, or a
    // position it maps to another name, shows as it is.
    QVariant state;
    // A failed read-back drops the announcement but not the success: the turret has already
    // accepted the change.
    if (readState(*turret, name, state) == 0)
        emit sigStateChanged(name, state);
    return KErr::Ok;
}

int KcProxyFilterTurret::getValue(const QString& operation, QVariant& value)
{
    QSharedPointer<KcFilterTurret> turret = lockTurret();
    if (!turret)
        return -2;
    // Checked before the shutter test, so an unknown name gives -3 while a missing shutter gives
    // the plain failure code.
    if (operation != positionName && operation != shutterName)
        return -3;
    if (operation == shutterName && !turret->hasShutter())
        return KErr::Failure;
    return readState(*turret, operation, value);
}
