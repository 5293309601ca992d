/*
 * Supplies the shared parts of a sequence editor and the defaults it may override. Look-ups by
 * name go through an index that is rebuilt once the variable list no longer shares data with the
 * copy kept beside it. An abort is both stored as a flag and emitted as a signal.
 */
#include "IKuiSequencer.h"

#include "gui/CorvaneApp/KuiCorvaneApp.h"
#include "system/proxy/KcSystemClaim.h"

IKuiSequencer::~IKuiSequencer() = default;

void IKuiSequencer::requestAbort()
{
    // The flag is set first, so that a slot called directly by the signal already finds the abort
    // requested.
    m_abortRequested.store(true);
    emit m_abortRelay.sigAbort();
}

KError IKuiSequencer::getVariable(const QString& name, KuiSeqVar& out) const
{
    const int index = variableIndex().find(name);
    const QList<KuiSeqVar>& list = variables();
    if (index < 0 || index >= list.size())
        return -1;
    out = list.at(index);
    return 0;
}

const KuiSeqVarIndex& IKuiSequencer::variableIndex() const
{
    const QList<KuiSeqVar>& list = variables();
    // Any change of the list detaches it from the copy kept here.
    if (!m_defaultIndexBuilt || !m_defaultIndexed.isSharedWith(list)) {
        m_defaultIndexed = list;
        m_defaultIndex = KuiSeqVarIndex(list);
        m_defaultIndexBuilt = true;
    }
    return m_defaultIndex;
}

qint64 IKuiSequencer::variablesTextLength() const
{
    return totalTextLength(variables());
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
