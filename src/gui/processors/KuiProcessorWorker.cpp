#include "KuiProcessorWorker.h"

KuiProcessorWorker::KuiProcessorWorker(KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer, QObject* parent)
    : QObject(parent)
    , m_dataMgr(dataMgr)
    , m_progressExplorer(progressExplorer)
{
}
