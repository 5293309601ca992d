/*
 * Adds and removes explorer rows for the components of a system. Both add functions look the proxy
 * up by component name, fill the row while a unique_ptr owns it, and release it to the model as
 * the last step, so a failure leaves the model unchanged.
 */
#include "KuiSystemExplorerItems.h"

#include "IKuiSystemProxies.h"
#include "explorer/KuiSystemModel.h"
#include "explorer/items/composite/KuiPropertyItemCamera.h"
#include "explorer/items/composite/KuiPropertyItemProxy.h"
#include "system/proxy/KcProxy.h"
#include "system/camera/KcProxyCamera.h"
#include "util/KLog.h"

#include <algorithm>
#include <memory>

int KuiSystemExplorerItems::addExplorerItem(IKuiSystemProxies& system, const KcComponentId& id,
                                            KuiSystemModel* model, QString* message)
{
    if (!model)
        return 0;
    const QString name = id.componentName();
    // The lookup goes by name, so loaders such as loadFilter append their proxy to the system
    // before asking for a row.
    const QSharedPointer<KcProxy> proxy = system.systemProxy(name);
    if (!proxy) {
        const QString text = QStringLiteral("Failure to get proxy model for id:[%1]").arg(name);
        KLOG_FAILURE(text);
        if (message)
            *message = text;
        return -6;
    }
    const QList<KcOperation> operations = proxy->operations();
    // On an empty list any_of yields false, so a proxy without operations gets no row and still
    // counts as success.
    const bool visible = std::any_of(operations.begin(), operations.end(),
                                     [](const KcOperation& operation) { return !operation.isHidden(); });
    if (!visible)
        return 0;
    auto item = std::make_unique<KuiPropertyItemProxy>(name, model, nullptr);
    item->setProxy(proxy);
    model->addProxyItem(item.release());
    return 0;
}

int KuiSystemExplorerItems::addCameraExplorerItem(IKuiSystemProxies& system, const KcComponentId& id,
                                                  KuiSystemModel* model, QString* message)
{
    if (!model)
        return 0;
    const QString name = id.componentName();
    const QSharedPointer<KcProxyCamera> camera = system.systemCameraProxy(name, message);
    auto item = std::make_unique<KuiPropertyItemCamera>(name, model, nullptr);
    // A missing camera short-circuits the test, so setCameraProxy is not called with null; on
    // either failure the unique_ptr deletes the unused row.
    if (!camera || item->setCameraProxy(camera) != 0) {
        KLOG_FAILURE(QStringLiteral("Failure to create camera model for %1").arg(name));
        return -6;
    }
    model->addProxyItem(item.release());
    return 0;
}

void KuiSystemExplorerItems::removePartItem(KuiSystemModel* model, const QString& partName)
{
    if (model)
        model->removeSystemItem(partName);
}
