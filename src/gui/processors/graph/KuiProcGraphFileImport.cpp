#include "KuiProcGraphFileImport.h"

#include "gui/CorvaneApp/KuiDataMgr.h"
#include "data/KuiGraphContainer.h"
#include "processor/KcProcGraphFileHandler.h"

KuiProcGraphFileImport::KuiProcGraphFileImport(KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer,
                                               const QString& path, int code)
    : KuiProcFileTransfer(QStringLiteral("Open Graph"), dataMgr, progressExplorer, path, code)
{
    if (dataMgr)
        connect(this, &KuiProcGraphFileImport::sigNewGraph, dataMgr, &KuiDataMgr::slotGraphImported);
}

KuiProcGraphFileImport::~KuiProcGraphFileImport()
{
    // Only when the command ends abnormally is a reader still held: it may be filling the graph.
    if (KcProcessor* reader = getWorker())
        reader->wait();
    delete m_graph;
}

void KuiProcGraphFileImport::start(KuiSeqNode* node)
{
    setNode(node);
    m_graph = new KuiGraphContainer;
    m_graph->setFileState(0);
    m_graph->setFilePath(getFile());

    auto* handler = new KcProcGraphFileHandler;
    handler->setImport(m_graph, getFile());
    attachWorker(handler);
    connect(handler, qOverload<KError, KuiGraphContainer*>(&KcProcGraphFileHandler::sigProcessDone), this,
            qOverload<KError, KuiGraphContainer*>(&KuiProcGraphFileImport::slotProcessDone));
    startWorker();
}

void KuiProcGraphFileImport::slotProcessDone(KError code, KuiGraphContainer*)
{
    // The graph handed back is the one given to the reader; this command's own pointer decides.
    KuiGraphContainer* graph = m_graph;
    m_graph = nullptr;
    if (code == 0 && graph && dataMgr())
        emit sigNewGraph(graph); // the graph window takes it over
    else
        delete graph;
    KuiProcessor::slotProcessDone(code);
}

QStringList KuiProcGraphFileImport::failureDetails(const QString& cause) const
{
    // The reader passes over a file without a graph in silence; the file commands send only
    // HDF5 files that hold no image and no cube here, so that is what the user is told.
    return KuiProcFileTransfer::failureDetails(cause.isEmpty() ? QStringLiteral("the file holds no image, cube or graph.")
                                                               : cause);
}
