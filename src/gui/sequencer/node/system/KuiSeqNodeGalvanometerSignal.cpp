/*
 * Gives the galvanometer trigger steps a fixed description and an execution that ends at once
 * without touching a device.
 */
#include "KuiSeqNodeGalvanometerSignal.h"

const QString KuiSeqNodeGalvanometerSignal::noSystemMessage = QStringLiteral("No system connected");

KuiSeqNodeGalvanometerSignal::KuiSeqNodeGalvanometerSignal(IKuiSequencer* sequencer, t_NodeType type,
                                                           const QString& description)
    : KuiSeqNode(sequencer, type), m_fixedDescription(description)
{
    setDescription(m_fixedDescription);
}

void KuiSeqNodeGalvanometerSignal::updateDescription()
{
    setDescription(m_fixedDescription);
}

bool KuiSeqNodeGalvanometerSignal::hasRequiredProperties() const
{
    return true;
}

void KuiSeqNodeGalvanometerSignal::slotExecute(bool /*fromJump*/)
{
    // The abort has already ended the step here, so going on would finish it a second time.
    if (finishIfAborted())
        return;
    finish(KExecState::Error, noSystemMessage);
}
