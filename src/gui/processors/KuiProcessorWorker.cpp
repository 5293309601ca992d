#include "KuiProcessorWorker.h"

#include "gui/processors/cube/KuiProcCubeGaussianFilter.h"
#include "gui/processors/cube/KuiProcCubeNormalize.h"
#include "gui/processors/graph/KuiProcGraphFitCurve.h"

KuiProcessorWorker::KuiProcessorWorker(KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer, QObject* parent)
    : QObject(parent)
    , m_dataMgr(dataMgr)
    , m_progressExplorer(progressExplorer)
{
}

void KuiProcessorWorker::slotGaussianFilter()
{
    (new KuiProcCubeGaussianFilter(m_dataMgr, m_progressExplorer))->start(nullptr);
}

void KuiProcessorWorker::slotPseudoNormFilter()
{
    (new KuiProcCubePseudoNormFilter(m_dataMgr, m_progressExplorer))->start(nullptr);
}

void KuiProcessorWorker::slotNormalization()
{
    (new KuiProcCubeNormalize(m_dataMgr, m_progressExplorer))->start(nullptr);
}

void KuiProcessorWorker::slotFitCurve()
{
    // The fitted curve is added to the source graph window.
    auto* command = new KuiProcGraphFitCurve(m_dataMgr, m_progressExplorer);
    command->setReplaceData(true);
    command->start(nullptr);
}
