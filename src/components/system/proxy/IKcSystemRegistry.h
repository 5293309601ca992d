#ifndef IKCSYSTEMREGISTRY_H
#define IKCSYSTEMREGISTRY_H

#include <QList>
#include <QMap>
#include <QSharedPointer>
#include <QString>
#include <QVariant>

class KcComponentId;
class KcProxy;
class KcSystemClaim;

// What a proxy asks of the system registry, which lives in a higher layer and registers
// itself with KcProxyRelay::setRegistry.
class IKcSystemRegistry
{
public:
    virtual ~IKcSystemRegistry() = default;
    // Writes the component's current calibration back into the description file it was
    // loaded from; 0 on success, a negative code otherwise.
    virtual int saveComponentConfiguration(const KcComponentId& id) = 0;
    // The context information of a connected system or component (metadata of acquired
    // data); empty when the registry does not know it.
    virtual QMap<QString, QVariant> contextInfo(const KcComponentId& id) const
    {
        Q_UNUSED(id);
        return {};
    }
    // Every proxy of the connected system of id (a component id names its system), in the
    // system's order; empty when the registry does not know it.
    virtual QList<QSharedPointer<KcProxy>> systemProxyList(const KcComponentId& id) const
    {
        Q_UNUSED(id);
        return {};
    }
    // The claim of the connection that holds this very proxy (compared by identity, never by
    // id: a system connected again is another connection); null when no connected system
    // holds it.
    virtual QSharedPointer<KcSystemClaim> systemClaim(const KcProxy* proxy) const
    {
        Q_UNUSED(proxy);
        return {};
    }
};

#endif // IKCSYSTEMREGISTRY_H
