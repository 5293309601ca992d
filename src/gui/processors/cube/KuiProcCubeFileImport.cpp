/*
 * Passes the file path and pixel type to a new file handler and starts it as the worker; the path
 * is not checked here, even when empty.
 */
#include "KuiProcCubeFileImport.h"

#include "processor/cube/KcProcCubeFileHandler.h"

KuiProcCubeFileImport::KuiProcCubeFileImport(KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer,
                                             const QString& path, int pixelType)
    : KuiProcFileTransfer(QStringLiteral("Open Data"), dataMgr, progressExplorer, path, pixelType)
{
}

void KuiProcCubeFileImport::start(KuiSeqNode* node)
{
    setNode(node);
    auto* handler = new KcProcCubeFileHandler;
    handler->setImport(getFile(), getPixelType());
    attachWorker(handler);
    startWorker();
}
