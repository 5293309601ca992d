// Loader of the imager composite of a connected system: a camera looking through a tunable
// filter, both built from the composite's own parts.

#include "KuiSystem.h"

#include "system/IKcProxyFilter.h"
#include "system/KcProxyCamera.h"
#include "system/imager/KcProxyImager.h"

#include <QMutexLocker>

int KuiSystem::loadImager(const KcComponentId& id, KuiSystemModel* model, QString* message)
{
    const QDomNode parent = m_description.currentNode();
    const QDomNode element = m_description.findNodeById(id.componentName());
    m_description.setCurrentNode(element);
    const QList<KcComponentId> parts = m_description.componentList();
    if (parts.size() < 2) {
        if (message)
            *message = QStringLiteral("Cannot create system: need a least 2 components for an imager");
        return -4;
    }

    // The status is the last part's: 0, or -5 when that part failed.
    int status = 0;
    QSharedPointer<IKcProxyFilter> filter;
    QSharedPointer<KcProxyCamera> camera;
    for (const KcComponentId& part : parts) {
        m_description.setCurrentNode(element);
        QSharedPointer<KcProxy> proxy;
        if (buildComponent(part, model, message, &proxy) != 0 || !proxy) {
            status = -5;
            continue;
        }
        status = 0;
        if (const QSharedPointer<IKcProxyFilter> asFilter = proxy.dynamicCast<IKcProxyFilter>())
            filter = asFilter;
        if (const QSharedPointer<KcProxyCamera> asCamera = proxy.dynamicCast<KcProxyCamera>())
            camera = asCamera;
    }
    if (!filter || !camera) {
        if (message && message->isEmpty())
            *message = QStringLiteral("Cannot create system: need a least a filter and a camera for an imager");
        return -5;
    }

    const QSharedPointer<KcProxyImager> proxy(new KcProxyImager(id, filter, camera));
    if (initProxy(proxy, parent) != 0) {
        const QString text = QStringLiteral("Imager proxy %1 initialization failure").arg(id.componentName());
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
