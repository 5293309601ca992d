#ifndef KUIPROCCUBEREGISTRATION_H
#define KUIPROCCUBEREGISTRATION_H

#include "KuiProcCubeCommand.h"

// Aligns the planes of a cube window's cube with the registration parameters stored in the
// cube, translation and scaling. From a menu it asks for the output pixel type; run by a
// sequencer node it keeps the source's type.
class KuiProcCubeRegistration : public KuiProcCubeCommand
{
    Q_OBJECT
public:
    KuiProcCubeRegistration(KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer);
    void start(KuiSeqNode* node) override;
};

#endif // KUIPROCCUBEREGISTRATION_H
