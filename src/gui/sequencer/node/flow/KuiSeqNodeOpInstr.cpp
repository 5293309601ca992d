#include "KuiSeqNodeOpInstr.h"

#include "gui/sequencer/node/entry/KuiSeqEntryString.h"
#include "gui/CorvaneApp/KuiCorvaneApp.h"
#include "gui/CorvaneApp/KuiDialogs.h"
#include "gui/sequencer/variable/KuiSeqVar.h"

namespace {
const QString seqOpInstrTag = QStringLiteral("Message");
}

KuiSeqNodeOpInstr::KuiSeqNodeOpInstr(IKuiSequencer* sequencer) : KuiSeqNode(sequencer, KNodeType::OpInstr)
{
    setName(QStringLiteral("Set Operator Instructions"));
    setIcon(QStringLiteral(":/opOperator_Ico"));
    auto* entry = new KuiSeqEntryString(sequencer);
    entry->setInputText(QStringLiteral("Operation action"));
    addProperty(t_NodeProperty(seqOpInstrTag, QStringLiteral("Instructions"), QString(), true, entry));
    updateDescription();
}

KuiSeqNodeOpInstr::KuiSeqNodeOpInstr(const KuiSeqNodeOpInstr& other) : KuiSeqNode(other)
{
    readyAfterCopy();
}

KuiSeqNodeOpInstr::~KuiSeqNodeOpInstr() = default;

KuiSeqNode* KuiSeqNodeOpInstr::clone() const
{
    return new KuiSeqNodeOpInstr(*this);
}

void KuiSeqNodeOpInstr::updateDescription()
{
    if (const KuiSeqEntry* entry = getPropertyEntry(seqOpInstrTag))
        // The message may be megabytes long: the description holds what a row can show.
        setDescription(QStringLiteral("Display { %1 }").arg(cutText(entry->getInputText(), boxTextLength)));
}

bool KuiSeqNodeOpInstr::hasRequiredProperties() const
{
    return getPropertyEntry(seqOpInstrTag) != nullptr;
}

void KuiSeqNodeOpInstr::slotExecute(bool /*fromJump*/)
{
    if (finishIfAborted())
        return;
    const KuiSeqEntry* entry = getPropertyEntry(seqOpInstrTag);
    if (entry == nullptr) {
        finish(KExecState::Error, missingParametersMessage);
        return;
    }
    setNodeState(KExecState::Running, 0.0);
    // The dialog seam shows the text as plain text (it may come from a file or a variable), cut
    // to what a box can show: a variable may hold a megabyte.
    KuiDialogs::information(KuiCorvaneApp::instance(), QStringLiteral("Operator instructions"),
                            cutText(entry->getValue().toString(), boxTextLength), QMessageBox::Ok,
                            QMessageBox::NoButton);
    finish(KExecState::Done, QString());
}
