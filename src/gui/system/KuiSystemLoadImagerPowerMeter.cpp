// Loader of the imager with power meter of a connected system: a camera looking through the
// tunable filter of a "Filter - Power Meter" pair, all built from the composite's own parts.

#include "KuiSystem.h"

#include "system/KcProxyCamera.h"
#include "system/KcProxyFilterPowerMeter.h"
#include "system/imager/KcProxyImagerMhrc.h"

#include <QMutexLocker>

int KuiSystem::loadImagerPowerMeter(const KcComponentId& id, KuiSystemModel* model, QString* message)
{
    const QDomNode parent = m_description.currentNode();
    const QDomNode element = m_description.findNodeById(id.componentName());
    m_description.setCurrentNode(element);
    const QList<KcComponentId> parts = m_description.componentList();
    if (parts.size() < 2) {
        if (message)
            *message = QStringLiteral("Cannot create system: need a least 2 components for an MHRC");
        return -4;
    }

    // The status is the last part's: 0, or -5 when that part failed.
    int status = 0;
    QSharedPointer<KcProxyFilterPowerMeter> filterWithPowerMeter;
    QSharedPointer<KcProxyCamera> camera;
    for (const KcComponentId& part : parts) {
        m_description.setCurrentNode(element);
        QSharedPointer<KcProxy> proxy;
        if (buildComponent(part, model, message, &proxy) != 0 || !proxy) {
            status = -5;
            continue;
        }
        status = 0;
        if (const auto asPair = proxy.dynamicCast<KcProxyFilterPowerMeter>())
            filterWithPowerMeter = asPair;
        if (const auto asCamera = proxy.dynamicCast<KcProxyCamera>())
            camera = asCamera;
    }
    if (!filterWithPowerMeter || !camera) {
        if (message && message->isEmpty())
            *message = QStringLiteral("Cannot create system: need a least a filter, a camera and a power meter for a "
                                      "MHRC imager");
        return -5;
    }

    const QSharedPointer<KcProxyImagerMhrc> proxy(new KcProxyImagerMhrc(id, filterWithPowerMeter, camera));
    if (initProxy(proxy, parent) != 0) {
        const QString text = QStringLiteral("Proxy %1 initialization failure").arg(id.componentName());
        KLOG_FAILURE(text);
        if (message)
            *message = text;
        return -2;
    }
    {
        QMutexLocker lock(&m_listMutex);
        m_proxies.append(proxy);
    }
    return status;
}
