#ifndef KUIPROCCUBEREDUCE_H
#define KUIPROCCUBEREDUCE_H

#include "KuiProcCubeCommand.h"

#include <QSize>

// Crops every plane of a cube window's cube to a region and optionally bins it, into a new
// cube of a chosen pixel type.
class KuiProcCubeReduce : public KuiProcCubeCommand
{
    Q_OBJECT
public:
    KuiProcCubeReduce(KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer);
    void start(KuiSeqNode* node) override;

    QSize getImageSize() const { return imageSize; }

private:
    QSize imageSize{-1, -1};
};

#endif // KUIPROCCUBEREDUCE_H
