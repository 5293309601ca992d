#include "KuiSeqNodeFor.h"

#include "gui/sequencer/node/entry/KuiSeqEntryInt.h"

namespace {
const QString seqForLoopTag = QStringLiteral("Loop");

// The count as the user gave it: the text typed, or the number its variable holds. The count
// the loop compares is rounded and clamped to an int, which would name 2147483647 for 1e308.
QString givenCount(const KuiSeqEntry& entry)
{
    const QString input = entry.getInputText();
    const auto* number = dynamic_cast<const KuiSeqEntryNum*>(&entry);
    if (!KuiSeqEntry::isReference(input) || number == nullptr)
        return input.trimmed();
    return QString::number(number->getNumber(), 'g', 15);
}
} // namespace

KuiSeqNodeFor::KuiSeqNodeFor(IKuiSequencer* sequencer) : KuiSeqNode(sequencer, KNodeType::For)
{
    setName(QStringLiteral("Set Loop Count"));
    setIcon(QStringLiteral(":/opForLoop_Ico"));
    setLoopRole(1);
    setLoopOpener(true);
    addProperty(t_NodeProperty(seqForLoopTag, QStringLiteral("Loop Count"), QString(), true,
                               new KuiSeqEntryInt(sequencer, QStringLiteral("2"))));
    updateDescription();
}

KuiSeqNodeFor::KuiSeqNodeFor(const KuiSeqNodeFor& other) : KuiSeqNode(other), m_counter(other.m_counter)
{
    readyAfterCopy();
}

KuiSeqNodeFor::~KuiSeqNodeFor() = default;

KuiSeqNode* KuiSeqNodeFor::clone() const
{
    return new KuiSeqNodeFor(*this);
}

void KuiSeqNodeFor::updateDescription()
{
    if (const KuiSeqEntry* entry = getPropertyEntry(seqForLoopTag))
        setDescription(QStringLiteral("Loop { %1 } times").arg(entry->getInputText()));
}

bool KuiSeqNodeFor::hasRequiredProperties() const
{
    return getPropertyEntry(seqForLoopTag) != nullptr;
}

void KuiSeqNodeFor::slotExecute(bool fromJump)
{
    if (finishIfAborted())
        return;
    // A loop that cannot run names its End For as the next node: a user who chooses to go on
    // after the error goes on after the loop. Without it, the run would enter the body, come
    // back here from the End For, fail again and ask again, for ever.
    const KuiSeqEntry* entry = getPropertyEntry(seqForLoopTag);
    if (entry == nullptr) {
        finish(KExecState::Error, missingParametersMessage, getLinkedNode());
        return;
    }
    // The count is read at every visit, so a variable changed inside the body changes the
    // number of passes.
    const int count = entry->getValue().toInt();
    if (count > maxLoopCount) {
        finish(KExecState::Error,
               QStringLiteral("Invalid sequencer node state: loop count %1 is above %2.")
                   .arg(givenCount(*entry))
                   .arg(maxLoopCount),
               getLinkedNode());
        return;
    }
    if (!fromJump) {
        m_counter = 0;
        setNodeState(KExecState::Running, 0.0);
    } else {
        ++m_counter;
        // A count changed to 0 or less during a pass ends the loop now: the work is done.
        slotProgressChanged(count > 0 ? double(m_counter) / count : 1.0);
    }
    KuiSeqNode* jump = nullptr;
    if (m_counter >= count) {
        setState(KExecState::Done);
        jump = getLinkedNode();
    }
    emit sigFinished(KExecState::Done, QString(), jump);
    updateDescription();
}
