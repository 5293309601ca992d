/*
 * Steers the end of a loop pass through the node given to sigFinished: its linked node when
 * reached from the body, none when reached by a jump, which lets the run go on below.
 */
#include "KuiSeqNodeForEnd.h"

KuiSeqNodeForEnd::KuiSeqNodeForEnd(IKuiSequencer* sequencer) : KuiSeqNode(sequencer, KNodeType::ForEnd)
{
    setName(QStringLiteral("End For"));
    setIcon(QStringLiteral(":/opLogicalEnd_Ico"));
    setLoopRole(2);
    setLoopOpener(false);
    setDescription(QStringLiteral("End For"));
}

KuiSeqNodeForEnd::KuiSeqNodeForEnd(const KuiSeqNodeForEnd& other) : KuiSeqNode(other)
{
    readyAfterCopy();
}

KuiSeqNodeForEnd::~KuiSeqNodeForEnd() = default;

KuiSeqNode* KuiSeqNodeForEnd::clone() const
{
    return new KuiSeqNodeForEnd(*this);
}

void KuiSeqNodeForEnd::updateDescription()
{
}

bool KuiSeqNodeForEnd::hasRequiredProperties() const
{
    return true;
}

void KuiSeqNodeForEnd::slotExecute(bool fromJump)
{
    // No abort test here: the For it sends the run back to reports the abort.
    setState(KExecState::Done);
    // With a count of 2, two arrivals name the For; the third, its jump, names none.
    emit sigFinished(KExecState::Done, QString(), fromJump ? nullptr : getLinkedNode());
}
