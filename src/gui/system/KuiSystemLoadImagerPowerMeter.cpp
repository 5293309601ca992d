// Loader of the imager with power meter of a connected system: a camera looking through the
// tunable filter of a "Filter - Power Meter" pair, all built from the composite's own parts.

#include "KuiSystem.h"

#include "system/camera/KcProxyCamera.h"
#include "system/filter/KcProxyFilterPowerMeter.h"
#include "system/imager/KcProxyImagerMhrc.h"


// Builds an imager from the parts of a composite component and adds it to the system.
// buildImagerParts creates the parts and calls back the lambda, which picks the filter pair and
// the camera out of them or returns the text of what is lacking. Only with both in hand is the
// imager proxy made and handed to addImagerProxy.
int KuiSystem::loadImagerPowerMeter(const KcComponentId& id, KuiSystemModel* model, QString* message)
{
    // Read before any part is built, so the imager goes under the node that was current on entry.
    const QDomNode parent = m_description.currentNode();
    QList<QSharedPointer<KcProxy>> built;
    QSharedPointer<KcProxyFilterPowerMeter> filterWithPowerMeter;
    QSharedPointer<KcProxyCamera> camera;
    const int status = buildImagerParts(
        id, model, message,
        QStringLiteral("Cannot create system: need at least 2 components, a filter with its power meter and a camera, "
                       "for an MHRC"),
        &built,
        [&filterWithPowerMeter, &camera](const QList<QSharedPointer<KcProxy>>& parts) {
            for (const QSharedPointer<KcProxy>& proxy : parts) {
                // A later match replaces an earlier one: of two such pairs, the last in the list
                // serves.
                if (const auto asPair = proxy.dynamicCast<KcProxyFilterPowerMeter>())
                    filterWithPowerMeter = asPair;
                if (const auto asCamera = proxy.dynamicCast<KcProxyCamera>())
                    camera = asCamera;
            }
            return filterWithPowerMeter && camera
                       ? QString()
                       : QStringLiteral(
                           "Cannot create system: need at least a filter, a camera and a power meter for a MHRC imager");
        });
    if (status == -4 || !filterWithPowerMeter || !camera)
        return status;
    const int added =
        addImagerProxy(QSharedPointer<KcProxy>(new KcProxyImagerMhrc(id, filterWithPowerMeter, camera)), parent,
                       QStringLiteral("Proxy %1 initialization failure").arg(id.componentName()), message);
    // A failure to add the imager outranks the parts' status; otherwise that status still reaches
    // the caller, so added 0 with status -5 returns -5.
    return added != 0 ? added : status;
}
