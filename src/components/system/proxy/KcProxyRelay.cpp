/*
 * Passes the proxies' calls to whichever registry is registered at that moment. The registry sits
 * in one atomic pointer, and each call loads it once into a local, so the null check and the use
 * see the same registry. Without a registry, saving a configuration fails with -3, while claiming
 * a system succeeds with a null lease.
 */
#include "KcProxyRelay.h"

#include "IKcSystemRegistry.h"
#include "util/KLog.h"

#include <QCoreApplication>
#include <QThread>

KcProxyRelay::KcProxyRelay() : QObject(nullptr)
{
    // Queued signals copy their arguments through the meta-type system, so these types must be
    // known before the first queued request.
    qRegisterMetaType<t_NodeType>("t_NodeType");
    qRegisterMetaType<KcComponentId>("KcComponentId");
    qRegisterMetaType<KcOperation>("KcOperation");
    // Queued node requests from worker threads are delivered where the registry lives.
    if (QCoreApplication* app = QCoreApplication::instance())
        moveToThread(app->thread());
}

KcProxyRelay::~KcProxyRelay() = default;

KcProxyRelay* KcProxyRelay::instance()
{
    // Never destroyed: proxies may still be torn down after the application object is gone.
    static KcProxyRelay* const relay = new KcProxyRelay;
    return relay;
}

void KcProxyRelay::setRegistry(IKcSystemRegistry* registry)
{
    m_registry.store(registry);
}

IKcSystemRegistry* KcProxyRelay::registry() const
{
    return m_registry.load();
}

int KcProxyRelay::saveComponentConfiguration(const KcComponentId& id)
{
    IKcSystemRegistry* const target = m_registry.load();
    if (!target) {
        KLOG_FAILURE(QStringLiteral("System registry not available: File: %1 | System: %2 | Component: %3 | ")
                         .arg(id.configurationLocation(), id.systemName(), id.componentName()));
        return -3;
    }
    return target->saveComponentConfiguration(id);
}

bool KcProxyRelay::claimSystem(const KcProxy* proxy, const QString& user, KcSystemClaim::AbortFunction abort,
                               QSharedPointer<KcSystemLease>* lease, QString* holder)
{
    // Drops a lease the caller still had here before claiming, so a refusal leaves it null.
    lease->reset();
    IKcSystemRegistry* const target = m_registry.load();
    const QSharedPointer<KcSystemClaim> claim = target && proxy ? target->systemClaim(proxy) : nullptr;
    if (!claim)
        return true;
    *lease = claim->tryClaim(user, std::move(abort), holder);
    return !lease->isNull();
}
