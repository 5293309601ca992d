#ifndef KCPROXYRELAY_H
#define KCPROXYRELAY_H

#include "KNodeType.h"
#include "operation/KcComponentId.h"
#include "operation/KcOperation.h"
#include "KcSystemClaim.h"

#include <QObject>
#include <QSharedPointer>

#include <atomic>

class IKcSystemRegistry;
class KcProxy;

// The proxies' one way up to the system registry. Every proxy connects its node requests to
// the relay's signals, which the registry connects to its own; calls the registry answers go
// through the interface it registers. With no registry registered the requests go nowhere
// and the calls fail.
class KcProxyRelay : public QObject
{
    Q_OBJECT
public:
    // The process-wide relay, created on first use in the application's thread and kept until
    // the process ends.
    static KcProxyRelay* instance();

    // The registry answering proxies' calls; null unregisters. The registry unregisters
    // itself before it goes.
    void setRegistry(IKcSystemRegistry* registry);
    IKcSystemRegistry* registry() const;

    // Asks the registry to write the component's calibration back; -3 (logged) without one.
    int saveComponentConfiguration(const KcComponentId& id);

    // Takes, for user, the claim of the connection that holds the proxy (see KcSystemClaim).
    // True with the lease in *lease, which stays null when no connected system holds the
    // proxy (nothing shares its devices); false, nothing touched, when another holds the
    // system (its name in *holder).
    bool claimSystem(const KcProxy* proxy, const QString& user, KcSystemClaim::AbortFunction abort,
                     QSharedPointer<KcSystemLease>* lease, QString* holder = nullptr);
    // The message of a run refused because another holds its system.
    static QString inUseMessage() { return QStringLiteral("System in use"); }
    // The same, naming the system and the run that holds it, so the user knows what to wait
    // for or abort.
    static QString inUseMessage(const QString& systemName, const QString& holder)
    {
        return QStringLiteral("%1: %2 is using the system %3.").arg(inUseMessage(), holder, systemName);
    }

signals:
    void sigAddSeqSystemNode(t_NodeType type, const KcComponentId& id);
    void sigAddSeqSystemSetupNode(const KcComponentId& id, const KcOperation& operation);

private:
    KcProxyRelay();
    ~KcProxyRelay() override;

    std::atomic<IKcSystemRegistry*> m_registry{nullptr};
};

#endif // KCPROXYRELAY_H
