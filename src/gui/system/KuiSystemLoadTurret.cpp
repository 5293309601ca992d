// Loader of the filter turret of a connected system.

#include "KuiSystem.h"

#include "devices/KcFilterTurret.h"
#include "devices/KcOlympusProtocol.h"
#include "system/filter/KcProxyFilterTurret.h"
#include "description/KcFilterTurretConfig.h"

#include <QMutexLocker>

namespace {

// Connects a filter turret: its configuration is read, the device is created according to its
// kind, and a proxy around it joins the system's list and explorer. The turret and its protocol
// are members shared through m_listMutex, which is taken for short stretches only. Failures of
// reading, opening or proxy initialisation are logged, copied to the message if there is one, and
// end in -2.
int turretFailure(const QString& text, QString* message)
{
    KLOG_FAILURE(text);
    if (message)
        *message = text;
    return -2;
}

} // namespace

// The caller gets its own reference, so its turret outlives a later reset of the member.
QSharedPointer<KcFilterTurret> KuiSystem::filterTurret() const
{
    QMutexLocker lock(&m_listMutex);
    return m_filterTurret;
}

int KuiSystem::loadFilterTurret(const KcComponentId& id, KuiSystemModel* model, QString* message)
{
    const QDomNode parent = m_description.currentNode();
    const QString name = id.componentName();
    KcFilterTurretConfig config;
    if (m_description.readFilterTurret(name, &config) != 0) {
        return turretFailure(
            QStringLiteral("Unable to unserialize filter turret %1 information. Configuration file may be corrupted.")
                .arg(name),
            message);
    }

    if (id.kind() == QLatin1String("Fake")) {
        // The first slot is the starting position: slots "A" and "B" start at "A", and an empty
        // list gives an empty name.
        const QString current = config.slotNames.isEmpty() ? QString() : config.slotNames.first();
        const QSharedPointer<KcFilterTurret> turret(
            new KcFilterTurretFake(config.slotNames, current, config.hasShutter));
        // Released at the end of this branch, before filterTurret() below takes the same mutex.
        QMutexLocker lock(&m_listMutex);
        m_filterTurret = turret;
    } else if (id.kind() == QLatin1String("OlympusCBM")) {
        // Kept local until it has opened, so the member never holds a protocol whose search
        // failed.
        const auto protocol = QSharedPointer<KcOlympusProtocol>::create();
        // The search over the serial ports runs on the pool while the event loop turns.
        if (runOnPool([protocol] { return protocol->open(); }) != 0) {
            {
                QMutexLocker lock(&m_listMutex);
                m_olympusProtocol.reset();
            }
            return turretFailure(QStringLiteral("Failure to initialize filter turret %1").arg(config.info), message);
        }
        const QSharedPointer<KcFilterTurret> turret(new KcFilterTurretOlympus(config.slotNames, protocol));
        // Both members change under one lock, so no reader holding it finds the new turret beside
        // the old protocol.
        QMutexLocker lock(&m_listMutex);
        m_olympusProtocol = protocol;
        m_filterTurret = turret;
    }
    // Any other kind takes the turret already in the system, if any.

    const QSharedPointer<KcProxy> proxy(new KcProxyFilterTurret(id, filterTurret()));
    if (initProxy(proxy, parent) != 0) {
        {
            // The proxy is not in the list yet, so dropping these two members is enough to undo
            // the load.
            QMutexLocker lock(&m_listMutex);
            m_filterTurret.reset();
            m_olympusProtocol.reset();
        }
        return turretFailure(
            QStringLiteral("Unable to initialize filter turret %1 information. Configuration file may be corrupted.")
                .arg(name),
            message);
    }
    {
        QMutexLocker lock(&m_listMutex);
        m_proxies.append(proxy);
    }
    addExplorerItem(id, model, nullptr);
    return 0;
}
