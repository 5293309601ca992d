#ifndef KUIPROCCUBEUNARY_H
#define KUIPROCCUBEUNARY_H

#include "KuiProcCubeCommand.h"

// Applies one per-pixel function to every plane of a cube window's cube into a new cube of a
// chosen pixel type.
class KuiProcCubeUnary : public KuiProcCubeCommand
{
    Q_OBJECT
public:
    KuiProcCubeUnary(KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer);
    void start(KuiSeqNode* node) override;
};

#endif // KUIPROCCUBEUNARY_H
