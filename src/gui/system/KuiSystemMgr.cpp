#include "KuiSystemMgr.h"

KuiSystemMgr* KuiSystemMgr::instance()
{
    static KuiSystemMgr registry;
    return &registry;
}

QList<KcComponentId> KuiSystemMgr::availableSystems() const
{
    return {};
}

void KuiSystemMgr::releaseAll()
{
}
