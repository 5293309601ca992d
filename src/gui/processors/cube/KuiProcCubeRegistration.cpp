#include "KuiProcCubeRegistration.h"

#include "processor/cube/KcProcCubeRegistration.h"

KuiProcCubeRegistration::KuiProcCubeRegistration(KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer)
    : KuiProcCubeCommand(QStringLiteral("Registration"), dataMgr, progressExplorer)
{
    // A cube without its stored parameters fails on the first key it lacks, which the box names.
    setCauseShown(true);
}

void KuiProcCubeRegistration::start(KuiSeqNode* node)
{
    KcCubeCPtr cube;
    int outputType = 0;
    if (!takeSourceAndOutputType(node, QStringLiteral("Registration Parameters"), false, cube, outputType))
        return;
    // The stored parameters always correct the scaling too.
    attachWorker(new KcProcCubeRegistration(cube, outputType, true));
    startWorker();
}
