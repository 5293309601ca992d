#ifndef KUISEQSYSTEMHOLD_H
#define KUISEQSYSTEMHOLD_H

#include <QList>
#include <QSharedPointer>
#include <QString>

#include <functional>

class KcProxy;
class KcSystemAcq;
class KcSystemClaim;
class KcSystemLease;
class KuiSeqNode;

// The systems a running sequence holds. A sequence claims every system its nodes drive when
// its run starts and gives them back only at its end: a time-lapse keeps its system through
// its Delays and loops, so no other tab, menu command or calibration slips in between two of
// its acquisitions and changes what the next one measures. Its own nodes' runs go under these
// leases (a lease shared by the holder, never a second claim), so the sequence is never
// refused by itself.
//
// The holder's abort function stops the whole sequence: Disconnect and quitting reach it
// through the claim. GUI thread only.
class KuiSeqSystemHold
{
public:
    using AbortFunction = std::function<void()>;

    KuiSeqSystemHold() = default;
    ~KuiSeqSystemHold();
    KuiSeqSystemHold(const KuiSeqSystemHold&) = delete;
    KuiSeqSystemHold& operator=(const KuiSeqSystemHold&) = delete;

    // Claims, for holder, the system of every node that names a component of a connected
    // system (its "Proxy" property). True when all are held (or none is named); false when
    // another run holds one of them: nothing is held then, and *refusal (when given) says
    // "System in use" with the system and its holder.
    bool take(const QList<KuiSeqNode*>& nodes, const QString& holder, AbortFunction abort,
              QString* refusal = nullptr);
    // Gives every system back (the nodes' runs still going keep theirs until they end).
    void release();
    bool isHolding() const { return m_holding; }

    // The lease this hold has on the system of proxy. A system the run did not hold yet (it
    // was connected during the run) is claimed now and held to the end; null while nothing
    // runs, when no connected system has the proxy, or when another run holds its system.
    QSharedPointer<KcSystemLease> leaseFor(const KcProxy* proxy);

    // The lease the node's sequence holds on proxy's system (null without a sequence, or when
    // it holds none).
    static QSharedPointer<KcSystemLease> leaseOf(const KuiSeqNode& node, const KcProxy* proxy);
    // Lets the node's acquisition run under the lease its sequence holds on the acquisition's
    // system; the acquisition claims the system itself when there is none.
    static void lendTo(const KuiSeqNode& node, KcSystemAcq& acquisition);

private:
    QSharedPointer<KcSystemLease> heldLease(const QSharedPointer<KcSystemClaim>& claim) const;

    QList<QSharedPointer<KcSystemLease>> m_leases;
    QString m_holder;
    AbortFunction m_abort;
    bool m_holding = false;
};

#endif // KUISEQSYSTEMHOLD_H
