#include "KuiProcessorWorker.h"

#include "gui/processors/cube/KuiProcCubeDuplicate.h"
#include "gui/processors/cube/KuiProcCubeReduce.h"
#include "gui/processors/cube/KuiProcCubeRotate.h"
#include "gui/processors/cube/KuiProcCubeSynthesisImage.h"
#include "gui/processors/cube/KuiProcCubeUnary.h"

KuiProcessorWorker::KuiProcessorWorker(KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer, QObject* parent)
    : QObject(parent)
    , m_dataMgr(dataMgr)
    , m_progressExplorer(progressExplorer)
{
}

// Each command owns itself once started from a menu (no sequencer node) and ends through its
// base's done handling.
void KuiProcessorWorker::slotUnaryOperators()
{
    (new KuiProcCubeUnary(m_dataMgr, m_progressExplorer))->start(nullptr);
}

void KuiProcessorWorker::slotDuplicate()
{
    (new KuiProcCubeDuplicate(m_dataMgr, m_progressExplorer))->start(nullptr);
}

void KuiProcessorWorker::slotCubeImgCrop()
{
    (new KuiProcCubeReduce(m_dataMgr, m_progressExplorer))->start(nullptr);
}

// The rotation processor's flip mirrors top to bottom; with a half turn it mirrors left to right.
void KuiProcessorWorker::slotCubeRotate90()
{
    (new KuiProcCubeRotate(m_dataMgr, m_progressExplorer, 90, false))->start(nullptr);
}

void KuiProcessorWorker::slotCubeRotate180()
{
    (new KuiProcCubeRotate(m_dataMgr, m_progressExplorer, 180, false))->start(nullptr);
}

void KuiProcessorWorker::slotCubeRotate270()
{
    (new KuiProcCubeRotate(m_dataMgr, m_progressExplorer, 270, false))->start(nullptr);
}

void KuiProcessorWorker::slotCubeFlipH()
{
    (new KuiProcCubeRotate(m_dataMgr, m_progressExplorer, 180, true))->start(nullptr);
}

void KuiProcessorWorker::slotCubeFlipV()
{
    (new KuiProcCubeRotate(m_dataMgr, m_progressExplorer, 0, true))->start(nullptr);
}

void KuiProcessorWorker::slotCubeMinimumImage()
{
    (new KuiProcCubeSynthesisImage(m_dataMgr, m_progressExplorer, 0))->start(nullptr);
}

void KuiProcessorWorker::slotCubeMaximumImage()
{
    (new KuiProcCubeSynthesisImage(m_dataMgr, m_progressExplorer, 1))->start(nullptr);
}

void KuiProcessorWorker::slotCubeMedianImage()
{
    (new KuiProcCubeSynthesisImage(m_dataMgr, m_progressExplorer, 2))->start(nullptr);
}

void KuiProcessorWorker::slotCubeMeanImage()
{
    (new KuiProcCubeSynthesisImage(m_dataMgr, m_progressExplorer, 3))->start(nullptr);
}

void KuiProcessorWorker::slotCubeExtractImage()
{
    (new KuiProcCubeSynthesisImage(m_dataMgr, m_progressExplorer, 4))->start(nullptr);
}
