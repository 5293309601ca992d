#include "IKuiSequencer.h"

#include "gui/CorvaneApp/KuiCorvaneApp.h"
#include "system/proxy/KcSystemClaim.h"

IKuiSequencer::~IKuiSequencer() = default;

void IKuiSequencer::requestAbort()
{
    m_abortRequested.store(true);
    emit m_abortRelay.sigAbort();
}

KError IKuiSequencer::getVariable(const QString& name, KuiSeqVar& out) const
{
    const QList<KuiSeqVar> list = variables();
    const int index = findVariable(list, name);
    if (index < 0)
        return -1;
    out = list.at(index);
    return 0;
}

int IKuiSequencer::dataWindowCount(t_ObjectType type) const
{
    const KuiCorvaneApp* window = KuiCorvaneApp::instance();
    if (window == nullptr)
        return 0;
    switch (type) {
    case KObjectType::Cube:
        return window->cubeCount();
    case KObjectType::Image:
        return window->imageCount();
    case KObjectType::Graph:
        return window->graphCount();
    default:
        return 0;
    }
}

QSharedPointer<KcSystemLease> IKuiSequencer::runLease(const KcProxy* proxy)
{
    Q_UNUSED(proxy);
    return {};
}
