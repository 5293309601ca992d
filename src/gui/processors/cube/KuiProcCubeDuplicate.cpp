#include "KuiProcCubeDuplicate.h"

#include "processor/cube/KcProcCubeUnary.h"

KuiProcCubeDuplicate::KuiProcCubeDuplicate(KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer)
    : KuiProcCubeCommand(QStringLiteral("Duplicate"), dataMgr, progressExplorer)
{
}

void KuiProcCubeDuplicate::start(KuiSeqNode* node)
{
    KcCubeCPtr cube;
    int outputType = 0;
    if (!takeSourceAndOutputType(node, QStringLiteral("Duplication parameters"), true, cube, outputType))
        return;
    // Operation 0 of the unary processor converts every pixel to the output type.
    attachWorker(new KcProcCubeUnary(cube, outputType, 0));
    startWorker();
}
