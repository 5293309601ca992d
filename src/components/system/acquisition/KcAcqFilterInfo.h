#ifndef KCACQFILTERINFO_H
#define KCACQFILTERINFO_H

#include "operation/KcComponentId.h"
#include "system/proxy/KcProxy.h"

#include <QList>
#include <QMap>
#include <QSharedPointer>
#include <QString>
#include <QVariant>

class IKcProxyFilter;

// What the acquisitions without a filter of their own record of the filter found in their
// device's system: its per-plane state and whether it filters at all.
class KcAcqFilterInfo
{
public:
    // The first proxy of class T of the connected system that holds id, in the system's
    // order; null without a registry or without such a proxy.
    template <class T>
    static QSharedPointer<T> findFilter(const KcComponentId& id)
    {
        for (const QSharedPointer<KcProxy>& proxy : systemProxies(id)) {
            if (QSharedPointer<T> typed = proxy.template dynamicCast<T>())
                return typed;
        }
        return {};
    }

    // "Wavelength" (the real wavelength, nm) and "GratingID" (index of the current physical
    // filter) while the filter filters, and "Angle" whatever it does. A key whose value
    // cannot be read keeps what the map held.
    static void fillPlaneInfo(IKcProxyFilter& filter, QMap<QString, QVariant>& info);
    // "Cube/BroadBand": 1 when the filter does not filter, 0 when it does; nothing when the
    // filter cannot tell.
    static void fillBroadBand(IKcProxyFilter& filter, QMap<QString, QVariant>& info);
    // Every key of the map that begins with "Camera" (case-sensitive) taken out.
    static void removeCameraKeys(QMap<QString, QVariant>& info);

private:
    static QList<QSharedPointer<KcProxy>> systemProxies(const KcComponentId& id);
};

#endif // KCACQFILTERINFO_H
