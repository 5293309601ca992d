/*
 * Hands the cube of an image window, with the file and format already set on the processor, to a
 * worker that writes it; a missing file name, window or cube ends the run with -1 before a worker
 * is made.
 */
#include "KuiProcCubeFileExport.h"

#include "data/KcCube.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/CorvaneApp/KuiDialogs.h"
#include "gui/data-viewer/mdi/KuiMdiChildImageViewer.h"
#include "processor/cube/KFitsKeywords.h"
#include "processor/cube/KcProcCubeFileHandler.h"

KuiProcCubeFileExport::KuiProcCubeFileExport(KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer)
    : KuiProcFileTransfer(QStringLiteral("Save"), dataMgr, progressExplorer)
{
}

void KuiProcCubeFileExport::start(KuiSeqNode* node)
{
    setNode(node);
    if (getFile().isEmpty()) {
        slotProcessDone(-1);
        return;
    }
    KuiMdiChildImageViewer* window = dataMgr()->imageViewerById(getMdiId());
    KcCubeCPtr cube = window ? window->getData() : KcCubeCPtr();
    if (!cube) {
        slotProcessDone(-1);
        return;
    }
    lockData(getMdiId());

    // The note about metadata a FITS header cannot hold is for a user at the screen; a
    // sequence writes the file without it.
    if (!node) {
        QString message;
        // The check only informs: a non-zero result or an empty message shows no box, and the
        // export goes on in either case.
        if (checkFitsMetaInfo(*cube, getFormat(), message) == 0 && !message.isEmpty())
            KuiDialogs::warning(window, QStringLiteral("FITS Export"), message);
    }

    auto* handler = new KcProcCubeFileHandler;
    handler->setExport(cube, getFile(), getFormat());
    attachWorker(handler);
    startWorker();
}
