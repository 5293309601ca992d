// The connected system's write-back of a new calibration into its description file.
#include "KuiSystem.h"

#include "devices/KcSpectrographImpl.h"
#include "system/filter/IKcProxyFilter.h"

#include <QMutexLocker>

int KuiSystem::writeComponentConfiguration(const KcComponentId& id)
{
    // The description has one current node shared by every write-back of this system: one at
    // a time (a manual dialog in the GUI thread and an automatic calibration may meet here).
    QMutexLocker writing(&m_writeMutex);
    const QString name = id.componentName();
    const auto parent = m_parentElement.constFind(name);
    if (parent != m_parentElement.constEnd())
        m_description.setCurrentNode(parent.value());
    else
        m_description.resetCurrentNode();

    // The proxy that speaks for the component: its own, or the composite filter that took the
    // place of the filter it forwards to (the last one that does).
    QSharedPointer<KcProxy> proxy;
    QSharedPointer<IKcProxyFilter> filter;
    for (const QSharedPointer<KcProxy>& candidate : proxies()) {
        if (!candidate)
            continue;
        if (candidate->componentId() == id) {
            proxy = candidate;
            filter = candidate.dynamicCast<IKcProxyFilter>();
            break;
        }
        const QSharedPointer<IKcProxyFilter> composite = candidate.dynamicCast<IKcProxyFilter>();
        if (composite && composite->filterComponentId() == id)
            filter = composite;
    }
    if (!proxy)
        proxy = filter;
    if (!proxy)
        return -8;

    if (filter) {
        const KcComponentId physical = filter->filterComponentId();
        if (m_description.saveFilterCalibration(physical.componentName(), filter->componentId().componentName(),
                                                currentCalibrations(filter))
            != 0)
            return -8;
        if (m_description.save(nullptr) != 0)
            return -8;
    }

    const QSharedPointer<IKcSpectrograph> spectrograph = m_spectrographs.value(name);
    if (spectrograph) {
        auto* own = dynamic_cast<KcSpectrographImpl*>(spectrograph.data());
        if (!own)
            return -8;
        const QDomNode element = m_description.findNodeById(name);
        if (element.isNull() || KcSpectrographImpl::writeConfiguration(element, own) != 0)
            return -8;
        if (m_description.save(nullptr) != 0)
            return -8;
    }
    return 0;
}
