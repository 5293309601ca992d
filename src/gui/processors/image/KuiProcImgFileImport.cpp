/*
 * Hands the path and pixel type given at construction to a file handler, which must be configured
 * and attached as the worker before startWorker sets it going.
 */
#include "KuiProcImgFileImport.h"

#include "processor/KcProcImgFileHandler.h"

KuiProcImgFileImport::KuiProcImgFileImport(KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer,
                                           const QString& path, int pixelType)
    : KuiProcFileTransfer(QStringLiteral("Open Data"), dataMgr, progressExplorer, path, pixelType)
{
}

void KuiProcImgFileImport::start(KuiSeqNode* node)
{
    setNode(node);
    auto* handler = new KcProcImgFileHandler;
    handler->setImport(getFile(), getPixelType());
    attachWorker(handler);
    startWorker();
}
