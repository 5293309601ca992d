#ifndef KUIPROCCUBEROTATE_H
#define KUIPROCCUBEROTATE_H

#include "KuiProcCubeCommand.h"

// Turns every plane of a cube window's cube by a multiple of 90 degrees, optionally mirrored
// top to bottom (with a half turn, the mirror left to right). Asks nothing.
class KuiProcCubeRotate : public KuiProcCubeCommand
{
    Q_OBJECT
public:
    KuiProcCubeRotate(KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer, int angle, bool flip);
    void start(KuiSeqNode* node) override;

    int getAngle() const { return angle; }
    bool getFlip() const { return flip; }

private:
    int angle;
    bool flip;
};

#endif // KUIPROCCUBEROTATE_H
