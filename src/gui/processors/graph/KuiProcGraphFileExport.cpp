#include "KuiProcGraphFileExport.h"

#include "gui/CorvaneApp/KuiDataMgr.h"
#include "data/KuiGraphContainer.h"
#include "data/KuiGraphData.h"
#include "gui/data-viewer/mdi/KuiMdiChildGraph.h"
#include "processor/KcProcGraphFileHandler.h"
#include "util/KLog.h"

KuiProcGraphFileExport::KuiProcGraphFileExport(KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer)
    : KuiProcFileTransfer(QStringLiteral("Save Graph"), dataMgr, progressExplorer)
{
}

void KuiProcGraphFileExport::start(KuiSeqNode* node)
{
    setNode(node);
    if (getFile().isEmpty()) {
        KuiProcessor::slotProcessDone(-1);
        return;
    }
    auto* window = qobject_cast<KuiMdiChildGraph*>(dataMgr()->mdiChildById(getMdiId()));
    const KuiGraphContainer* graph = window ? window->getGraphContainer() : nullptr;
    if (!graph) {
        KuiProcessor::slotProcessDone(-1);
        return;
    }
    lockData(getMdiId());

    // Hidden curves are written too unless the user says otherwise for a CSV file.
    bool exportHidden = true;
    if (getFormat() == 1) {
        const QMessageBox::StandardButton keep = askQuestion(
            nullptr, QStringLiteral("Type warning"),
            QStringLiteral("CVS file do not support all features and some informations will be lost.\n"
                           " Do you still want to save in this format?"),
            // A sequence's export node names its format itself: run by a node, the choice of CSV stands.
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No, true, QMessageBox::Yes);
        if (keep != QMessageBox::Yes) {
            KuiProcessor::slotProcessDone(KErr::Aborted);
            return;
        }
        for (int i = 0; i < graph->count(); ++i) {
            if (graph->at(i)->isVisible())
                continue;
            exportHidden = askQuestion(nullptr, QStringLiteral("Export Option"),
                                       QStringLiteral("Do you want to export data that weren't displayed on "
                                                      "the graph?"),
                                       QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes)
                           == QMessageBox::Yes;
            break;
        }
    }

    // The thread writes its own copy: the window's graph may change or go while it runs.
    KuiGraphContainer* snapshot = graph->clone();
    auto* handler = new KcProcGraphFileHandler;
    handler->setExport(snapshot, getFile(), getFormat());
    handler->setExportHidden(exportHidden);
    // The copy goes with the handler, whose destruction first waits for its thread.
    connect(handler, &QObject::destroyed, [snapshot] { delete snapshot; });
    attachWorker(handler);
    connect(handler, qOverload<KError, const KuiGraphContainer*>(&KcProcGraphFileHandler::sigProcessDone), this,
            qOverload<KError, const KuiGraphContainer*>(&KuiProcGraphFileExport::slotProcessDone));
    startWorker();
}

void KuiProcGraphFileExport::slotProcessDone(KError code, const KuiGraphContainer* graph)
{
    auto* window = qobject_cast<KuiMdiChildGraph*>(dataMgr() ? dataMgr()->mdiChildById(getMdiId()) : nullptr);
    KuiGraphContainer* shown = window ? window->getGraphContainer() : nullptr;
    if (code == 0 && shown) {
        if (!graph || shown->hasSameContent(*graph)) {
            window->setFileSaved(getFile());
        } else {
            // Edited while the file was written: the file is now the graph's file, but it does
            // not hold the latest changes, so the graph stays unsaved.
            shown->setFilePath(getFile());
            shown->setFileState(1);
            window->updateTitle();
            KLog::instance()->log(2, QStringLiteral("The graph was changed while %1 was written; it stays unsaved.")
                                         .arg(getFile()));
        }
    }
    KuiProcessor::slotProcessDone(code);
}
