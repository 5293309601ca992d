#ifndef KUIPROCCUBERECTIFY_H
#define KUIPROCCUBERECTIFY_H

#include "KuiProcCubeCommand.h"

// Resamples the grating cube of a cube window into planes of one wavelength each. From a menu
// it asks for the output pixel type; run by a sequencer node it keeps the source's type.
class KuiProcCubeRectify : public KuiProcCubeCommand
{
    Q_OBJECT
public:
    KuiProcCubeRectify(KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer);
    void start(KuiSeqNode* node) override;
};

#endif // KUIPROCCUBERECTIFY_H
