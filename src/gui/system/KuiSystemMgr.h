#ifndef KUISYSTEMMGR_H
#define KUISYSTEMMGR_H

#include "system/KcComponentId.h"

#include <QList>

// The process-wide registry of connected instrument systems. It starts with an empty list;
// nothing is read or opened until the user connects a system.
class KuiSystemMgr
{
public:
    static KuiSystemMgr* instance();

    // Ids of the loaded systems, in loading order.
    QList<KcComponentId> systemIds() const { return m_systemIds; }

    // Ids of the systems that can be connected now. Systems are offered once their
    // descriptions can be read and built; until then no system is offered.
    QList<KcComponentId> availableSystems() const;

    // Releases every loaded system (their devices go with their last reference).
    void releaseAll();

    KuiSystemMgr(const KuiSystemMgr&) = delete;
    KuiSystemMgr& operator=(const KuiSystemMgr&) = delete;

private:
    KuiSystemMgr() = default;

    QList<KcComponentId> m_systemIds;
};

#endif // KUISYSTEMMGR_H
