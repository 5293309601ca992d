/*
 * Sequencer step that closes the data window its one reference property points to. The run is
 * synchronous: it takes index and type from the reference, asks the dispatcher's worker to unload
 * that data and finishes at once. Unlike the import and export steps it does not pass the node to
 * the worker, so the returned code alone decides the outcome.
 */
#include "KuiSeqNodeUnloadData.h"

#include "gui/sequencer/node/entry/KuiSeqEntryDataRef.h"
#include "gui/processors/KuiProcessorWorker.h"

namespace {
const QString seqUnloadDataTag = QStringLiteral("DataToUnload");
}

KuiSeqNodeUnloadData::KuiSeqNodeUnloadData(IKuiSequencer* sequencer)
    : KuiSeqNodeDataStep(sequencer, KNodeType::UnloadData)
{
    setName(QStringLiteral("Unload Data"));
    setIcon(QStringLiteral(":/opDataManip_Ico"));
    addProperty(t_NodeProperty(seqUnloadDataTag, QStringLiteral("Data to unload"), QString(), true,
                               new KuiSeqEntryDataRef(sequencer, KuiSeqEntryDataRef::AllRef)));
    updateDescription();
}

KuiSeqNodeUnloadData::KuiSeqNodeUnloadData(const KuiSeqNodeUnloadData& other) : KuiSeqNodeDataStep(other)
{
    readyAfterCopy();
}

KuiSeqNodeUnloadData::~KuiSeqNodeUnloadData() = default;

KuiSeqNode* KuiSeqNodeUnloadData::clone() const
{
    return new KuiSeqNodeUnloadData(*this);
}

void KuiSeqNodeUnloadData::updateDescription()
{
    describeReference(QStringLiteral("Unload: "), seqUnloadDataTag);
}

bool KuiSeqNodeUnloadData::hasRequiredProperties() const
{
    return hasEntries({seqUnloadDataTag});
}

void KuiSeqNodeUnloadData::slotExecute(bool /*fromJump*/)
{
    if (finishIfAborted())
        return;
    const KuiSeqEntryDataRef* data = dataRefEntry(seqUnloadDataTag);
    if (data == nullptr) {
        finish(KExecState::Error, missingParametersMessage);
        return;
    }
    setNodeState(KExecState::Running, 0.0);
    const KuiSeqEntryDataRef::t_refInfo reference = data->getRefInfo();
    KuiProcessorWorker* worker = dispatcher();
    // A missing dispatcher becomes -1 and takes the same error path as an unload that failed.
    const int result = worker != nullptr ? worker->unloadData(reference.index, reference.type) : -1;
    // Only 0 is success; the error text reuses the node's description to tell which data was
    // meant.
    if (result == 0)
        finish(KExecState::Done, QString());
    else
        finish(KExecState::Error, QStringLiteral("Unreachable Data To Unload: ") + getDescription());
}
