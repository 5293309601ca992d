#include "KuiProcessorWorker.h"

#include "cube/KuiProcCubeArithmetic.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/data-viewer/mdi/KuiMdiChild.h"
#include "image/KuiProcImgArithmetic.h"

KuiProcessorWorker::KuiProcessorWorker(KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer, QObject* parent)
    : QObject(parent)
    , m_dataMgr(dataMgr)
    , m_progressExplorer(progressExplorer)
{
}

int KuiProcessorWorker::idAt(int index, t_ObjectType type) const
{
    const QList<int> ids = m_dataMgr->mdiIdsByType(type);
    return index >= 0 && index < ids.size() ? ids.at(index) : -1;
}

void KuiProcessorWorker::slotBinaryOperators()
{
    const KuiMdiChild* window = m_dataMgr->currentMdiChild();
    if (!window)
        return;
    KuiProcessor* command = nullptr;
    if (window->getObjectType() == KObjectType::Image)
        command = new KuiProcImgArithmetic(m_dataMgr, m_progressExplorer);
    else
        command = new KuiProcCubeArithmetic(m_dataMgr, m_progressExplorer);
    command->start(nullptr);
}

int KuiProcessorWorker::removeDark(int index, t_ObjectType type, int darkIndex, t_ObjectType darkType,
                                   KuiSeqNode* node)
{
    const int id = idAt(index, type);
    const int darkId = idAt(darkIndex, darkType);
    if (id < 0 || darkId < 0)
        return -1;
    auto* command = new KuiProcCubeArithmetic(m_dataMgr, m_progressExplorer);
    command->setMdiId(id);
    command->startSubtractImage(darkId, node);
    return 0;
}

int KuiProcessorWorker::arithmeticWithConstant(int index, t_ObjectType type, double constant, int outputType,
                                               int operation, KuiSeqNode* node)
{
    const int id = idAt(index, type);
    if (id < 0)
        return -1;
    auto* command = new KuiProcCubeArithmetic(m_dataMgr, m_progressExplorer);
    command->setMdiId(id);
    command->startWithConstant(operation, constant, outputType, node);
    return 0;
}

int KuiProcessorWorker::arithmeticWithSpectrum(int index, t_ObjectType type, int graphId, int curveIndex,
                                               int outputType, int operation, KuiSeqNode* node)
{
    const int id = idAt(index, type);
    if (id < 0)
        return -1;
    auto* command = new KuiProcCubeArithmetic(m_dataMgr, m_progressExplorer);
    command->setMdiId(id);
    command->startWithSpectrum(operation, graphId, curveIndex, outputType, node);
    return 0;
}

int KuiProcessorWorker::arithmeticWithCube(int index, t_ObjectType type, int secondIndex, t_ObjectType secondType,
                                           const QString& key, int outputType, int operation, KuiSeqNode* node)
{
    const int id = idAt(index, type);
    const int secondId = idAt(secondIndex, secondType);
    if (id < 0 || secondId < 0)
        return -1;
    auto* command = new KuiProcCubeArithmetic(m_dataMgr, m_progressExplorer);
    command->setMdiId(id);
    command->startWithData(operation, secondId, key, outputType, node);
    return 0;
}
