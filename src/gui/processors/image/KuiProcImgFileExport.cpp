#include "KuiProcImgFileExport.h"

#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/data-viewer/mdi/KuiMdiChildImageViewer.h"
#include "processor/KcProcImgFileHandler.h"
#include "util/KLog.h"

#include <QCoreApplication>

KuiProcImgFileExport::KuiProcImgFileExport(KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer)
    : KuiProcFileTransfer(QStringLiteral("Save"), dataMgr, progressExplorer)
{
}

void KuiProcImgFileExport::start(KuiSeqNode* node)
{
    setNode(node);
    const int id = getMdiId();
    if (getFile().isEmpty() || !dataMgr()->imageViewerById(id)) {
        slotProcessDone(-1);
        return;
    }
    lockData(id);

    // Let a pending rendering reach the display first. The pass may also close the window,
    // so it is looked up again afterwards rather than trusted from before.
    QCoreApplication::processEvents();
    KuiMdiChildImageViewer* window = dataMgr()->imageViewerById(id);
    if (!window) {
        KLOG_FAILURE(QString("The window to save as %1 was closed before its picture was taken.").arg(getFile()));
        slotProcessDone(-1);
        return;
    }
    auto* handler = new KcProcImgFileHandler;
    handler->setExport(window->getImageForExport(), getFile(), getFormat());
    attachWorker(handler);
    startWorker();
}
