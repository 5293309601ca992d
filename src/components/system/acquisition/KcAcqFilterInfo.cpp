/*
 * Reads a filter's state through its proxy and writes it as metadata into a map the caller owns,
 * keeping no state between calls. A query counts as answered only when it returns 0. KcCameraAcq
 * finds the filter through systemProxies, then records the broad-band flag on the cube and the
 * plane values once, before the video starts.
 */
#include "KcAcqFilterInfo.h"

#include "system/filter/IKcProxyFilter.h"
#include "system/proxy/IKcSystemRegistry.h"
#include "system/proxy/KcProxyRelay.h"

void KcAcqFilterInfo::fillPlaneInfo(IKcProxyFilter& filter, QMap<QString, QVariant>& info)
{
    // The result of the query is not decisive: a filter that cannot tell counts as filtering.
    bool filtering = true;
    filter.isFiltering(filtering);
    if (filtering) {
        double wavelength = 0.0;
        if (filter.getRealWavelength(wavelength) == 0)
            info.insert(QStringLiteral("Wavelength"), wavelength);
        QString current;
        if (filter.getCurrentFilter(current) == 0) {
            // The position counts from 0, so the second filter of the list gives 1; a name not in
            // it gives -1, which is not recorded.
            const int index = filter.physicalFilterList().indexOf(current);
            if (index >= 0)
                info.insert(QStringLiteral("GratingID"), index);
        }
    }
    double angle = 0.0;
    if (filter.getAngle(angle) == 0)
        info.insert(QStringLiteral("Angle"), angle);
}

void KcAcqFilterInfo::fillBroadBand(IKcProxyFilter& filter, QMap<QString, QVariant>& info)
{
    // Unlike in fillPlaneInfo, this starting value is not used when the query fails.
    bool filtering = true;
    if (filter.isFiltering(filtering) == 0)
        info.insert(QStringLiteral("Cube/BroadBand"), filtering ? 0 : 1);
}

void KcAcqFilterInfo::removeCameraKeys(QMap<QString, QVariant>& info)
{
    // Erasing invalidates the iterator, so the loop goes on from the one erase returns and
    // advances itself only past kept keys.
    for (auto it = info.begin(); it != info.end();) {
        if (it.key().startsWith(QStringLiteral("Camera")))
            it = info.erase(it);
        else
            ++it;
    }
}

QList<QSharedPointer<KcProxy>> KcAcqFilterInfo::systemProxies(const KcComponentId& id)
{
    IKcSystemRegistry* registry = KcProxyRelay::instance()->registry();
    return registry ? registry->systemProxyList(id) : QList<QSharedPointer<KcProxy>>();
}
