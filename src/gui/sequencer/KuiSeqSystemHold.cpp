#include "KuiSeqSystemHold.h"

#include "IKuiSequencer.h"
#include "gui/sequencer/node/KuiSeqNode.h"
#include "gui/sequencer/node/entry/KuiSeqEntry.h"
#include "gui/system/KuiSystemMgr.h"
#include "system/acquisition/KcSystemAcq.h"
#include "system/proxy/KcProxy.h"
#include "system/proxy/KcProxyRelay.h"
#include "system/proxy/KcSystemClaim.h"
#include "util/KLog.h"

#include <algorithm>

KuiSeqSystemHold::~KuiSeqSystemHold()
{
    release();
}

bool KuiSeqSystemHold::take(const QList<KuiSeqNode*>& nodes, const QString& holder, AbortFunction abort,
                            QString* refusal)
{
    release();
    KuiSystemMgr* registry = KuiSystemMgr::instance();
    QList<QSharedPointer<KcSystemLease>> leases;
    for (const KuiSeqNode* node : nodes) {
        // Every node that drives a device names its component in "Proxy".
        const KuiSeqEntry* entry = node ? node->getPropertyEntry(QStringLiteral("Proxy")) : nullptr;
        const QString component = entry ? entry->getValue().toString() : QString();
        if (component.isEmpty())
            continue;
        QSharedPointer<KcProxy> proxy;
        registry->getProxy<KcProxy>(component, &proxy, nullptr);
        // A component no system has: the node reports it when it runs.
        const QSharedPointer<KcSystemClaim> claim = registry->systemClaim(proxy.data());
        if (!claim)
            continue;
        const bool held = std::any_of(leases.cbegin(), leases.cend(),
                                      [&claim](const QSharedPointer<KcSystemLease>& lease) {
                                          return lease->claim() == claim;
                                      });
        if (held)
            continue;
        QString other;
        QSharedPointer<KcSystemLease> lease = claim->tryClaim(holder, abort, &other);
        if (!lease) {
            const QString system = proxy->componentId().systemName();
            KLOG_FAILURE(QStringLiteral("%1 refused: the system %2 is used by %3").arg(holder, system, other));
            if (refusal)
                *refusal = KcProxyRelay::inUseMessage(system, other);
            // The systems claimed so far go back with the local leases.
            return false;
        }
        leases << lease;
    }
    m_leases = leases;
    m_holder = holder;
    m_abort = std::move(abort);
    m_holding = true;
    return true;
}

void KuiSeqSystemHold::release()
{
    m_holding = false;
    m_abort = nullptr;
    // A lease goes after the hold forgets it: giving a system back tells its listener, which
    // may look at this hold again.
    const QList<QSharedPointer<KcSystemLease>> leases = std::move(m_leases);
    m_leases.clear();
}

QSharedPointer<KcSystemLease> KuiSeqSystemHold::heldLease(const QSharedPointer<KcSystemClaim>& claim) const
{
    for (const QSharedPointer<KcSystemLease>& lease : m_leases) {
        if (lease->claim() == claim)
            return lease;
    }
    return {};
}

QSharedPointer<KcSystemLease> KuiSeqSystemHold::leaseFor(const KcProxy* proxy)
{
    if (!m_holding || !proxy)
        return {};
    const QSharedPointer<KcSystemClaim> claim = KuiSystemMgr::instance()->systemClaim(proxy);
    if (!claim)
        return {};
    if (QSharedPointer<KcSystemLease> lease = heldLease(claim))
        return lease;
    // Connected since the run started: from now on the sequence holds it too. Refused, the
    // node's own claim is refused as well and says by whom.
    QSharedPointer<KcSystemLease> lease = claim->tryClaim(m_holder, m_abort);
    if (lease)
        m_leases << lease;
    return lease;
}

QSharedPointer<KcSystemLease> KuiSeqSystemHold::leaseOf(const KuiSeqNode& node, const KcProxy* proxy)
{
    IKuiSequencer* sequencer = node.getSequencer();
    return sequencer ? sequencer->runLease(proxy) : QSharedPointer<KcSystemLease>();
}

void KuiSeqSystemHold::lendTo(const KuiSeqNode& node, KcSystemAcq& acquisition)
{
    if (QSharedPointer<KcSystemLease> lease = leaseOf(node, acquisition.systemProxy().data()))
        acquisition.setLease(std::move(lease));
}
