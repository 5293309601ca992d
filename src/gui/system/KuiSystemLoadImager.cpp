// Loader of the imager composite of a connected system: a camera looking through a tunable
// filter, both built from the composite's own parts.

#include "KuiSystem.h"

#include "system/filter/IKcProxyFilter.h"
#include "system/camera/KcProxyCamera.h"
#include "system/imager/KcProxyImager.h"

#include <QMutexLocker>

int KuiSystem::buildImagerParts(const KcComponentId& id, KuiSystemModel* model, QString* message,
                                const QString& tooFew, QList<QSharedPointer<KcProxy>>* built)
{
    const QDomNode element = m_description.findNodeById(id.componentName());
    m_description.setCurrentNode(element);
    const QList<KcComponentId> parts = m_description.componentList();
    if (parts.size() < 2) {
        // Logged as well: the caller may put a general text in the message's place, and the
        // log (and the warning's cause, taken from it) is then where the user learns why.
        KLOG_FAILURE(tooFew);
        if (message)
            *message = tooFew;
        return -4;
    }
    // The status is the last part's: 0, or -5 when that part failed.
    int status = 0;
    for (const KcComponentId& part : parts) {
        m_description.setCurrentNode(element);
        QSharedPointer<KcProxy> proxy;
        if (buildComponent(part, model, message, &proxy) != 0 || !proxy) {
            status = -5;
            continue;
        }
        status = 0;
        built->append(proxy);
    }
    return status;
}

int KuiSystem::addImagerProxy(const QSharedPointer<KcProxy>& proxy, const QDomNode& parent, const QString& failure,
                              QString* message)
{
    if (initProxy(proxy, parent) != 0) {
        KLOG_FAILURE(failure);
        if (message)
            *message = failure;
        return -2;
    }
    QMutexLocker lock(&m_listMutex);
    m_proxies.append(proxy);
    return 0;
}

int KuiSystem::loadImager(const KcComponentId& id, KuiSystemModel* model, QString* message)
{
    const QDomNode parent = m_description.currentNode();
    QList<QSharedPointer<KcProxy>> built;
    const int status = buildImagerParts(
        id, model, message, QStringLiteral("Cannot create system: need a least 2 components for an imager"), &built);
    if (status == -4)
        return status;
    QSharedPointer<IKcProxyFilter> filter;
    QSharedPointer<KcProxyCamera> camera;
    for (const QSharedPointer<KcProxy>& proxy : built) {
        if (const QSharedPointer<IKcProxyFilter> asFilter = proxy.dynamicCast<IKcProxyFilter>())
            filter = asFilter;
        if (const QSharedPointer<KcProxyCamera> asCamera = proxy.dynamicCast<KcProxyCamera>())
            camera = asCamera;
    }
    if (!filter || !camera) {
        const QString lacking =
            QStringLiteral("Cannot create system: need a least a filter and a camera for an imager");
        KLOG_FAILURE(lacking);
        if (message && message->isEmpty())
            *message = lacking;
        return -5;
    }
    const int added = addImagerProxy(QSharedPointer<KcProxy>(new KcProxyImager(id, filter, camera)), parent,
                                     QStringLiteral("Imager proxy %1 initialization failure").arg(id.componentName()),
                                     message);
    return added != 0 ? added : status;
}
