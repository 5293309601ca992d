/*
 * Declares one required cube reference and, when run, passes the window the base resolves for it
 * to the worker's rectifyData.
 */
#include "KuiSeqNodeRectify.h"

#include "gui/sequencer/node/entry/KuiSeqEntryDataRef.h"
#include "gui/processors/KuiProcessorWorker.h"

namespace {
// The same key serves to add, describe, check and run the property, so these always address one
// entry.
const QString seqRectifyDataTag = QStringLiteral("DataToRectify");
}

KuiSeqNodeRectify::KuiSeqNodeRectify(IKuiSequencer* sequencer) : KuiSeqNodeDataStep(sequencer, KNodeType::Rectify)
{
    setName(QStringLiteral("Rectify Cube"));
    setIcon(QStringLiteral(":/opProcessing_Ico"));
    addProperty(t_NodeProperty(seqRectifyDataTag, QStringLiteral("Cube to rectify"), QString(), true,
                               new KuiSeqEntryDataRef(sequencer, KuiSeqEntryDataRef::CubeRef)));
    // Called after addProperty because the text is made from that property's reference.
    updateDescription();
}

KuiSeqNodeRectify::KuiSeqNodeRectify(const KuiSeqNodeRectify& other) : KuiSeqNodeDataStep(other)
{
    readyAfterCopy();
}

KuiSeqNodeRectify::~KuiSeqNodeRectify() = default;

KuiSeqNode* KuiSeqNodeRectify::clone() const
{
    return new KuiSeqNodeRectify(*this);
}

void KuiSeqNodeRectify::updateDescription()
{
    describeReference(QStringLiteral("Rectify: "), seqRectifyDataTag);
}

bool KuiSeqNodeRectify::hasRequiredProperties() const
{
    return hasEntries({seqRectifyDataTag});
}

void KuiSeqNodeRectify::slotExecute(bool /*fromJump*/)
{
    // One tag is passed in, so the callback reads only the pair at index 0.
    runProcessing({seqRectifyDataTag}, [this](KuiProcessorWorker* worker, const QList<QPair<int, int>>& windows) {
        return worker->rectifyData(windows.at(0).first, windows.at(0).second, this);
    });
}
