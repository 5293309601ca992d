/*
 * Keeps a list of texts and the position of the selected one; the position, not the text, is the
 * state that gets saved and edited. The input text and the value are both derived from it through
 * getCurrentChoice. An index outside the list can be held: it gives an empty text, and validate
 * reports it.
 */
#include "KuiSeqEntryChoice.h"

#include "description/KcDataConverter.h"
#include "KuiSeqEntryChoiceWidget.h"
#include "operation/KcOpEntryChoice.h"
#include "util/KLog.h"

KuiSeqEntryChoice::KuiSeqEntryChoice(IKuiSequencer* sequencer) : KuiSeqEntry(sequencer, ChoiceEntry)
{
}

KuiSeqEntryChoice::KuiSeqEntryChoice(IKuiSequencer* sequencer, const QStringList& choices, int currentIndex)
    : KuiSeqEntry(sequencer, ChoiceEntry), m_choices(choices), m_currentIndex(currentIndex)
{
}

KuiSeqEntryChoice::~KuiSeqEntryChoice() = default;

KuiSeqEntry* KuiSeqEntryChoice::clone() const
{
    return new KuiSeqEntryChoice(*this);
}

KcOpEntry* KuiSeqEntryChoice::createOpEntry() const
{
    return new KcOpEntryChoice(m_choices, m_currentIndex);
}

int KuiSeqEntryChoice::unserialize(const QDomNode& entry)
{
    // Without the clear, reading into an entry that already has choices would append to them and
    // shift the meaning of the index.
    m_choices.clear();
    // One pass over the siblings: a file with many items costs linear time, not quadratic.
    for (QDomElement item = entry.firstChildElement("ChoiceItem"); !item.isNull();
         item = item.nextSiblingElement("ChoiceItem"))
        m_choices << item.text();
    int index = 0;
    if (KcDataConverter::readInt("CurrentChoice", entry, &index) != 0) {
        KLOG_FAILURE(fieldFailure + "CurrentChoice");
        return -1;
    }
    m_currentIndex = index;
    if (index > m_choices.size()) {
        KLOG_FAILURE(QString("Failure to set node, cannot reach index: %1 out of %2").arg(index).arg(m_choices.size()));
        return -1;
    }
    return 0;
}

// The items are written in list order because CurrentChoice is a position among them.
void KuiSeqEntryChoice::serialize(QDomNode& parent) const
{
    QDomNode entry;
    createEntryElement(parent, entry);
    for (const QString& choice : m_choices)
        KcDataConverter::writeString("ChoiceItem", choice, entry, true);
    KcDataConverter::writeInt("CurrentChoice", m_currentIndex, entry, true);
}

QVariant KuiSeqEntryChoice::getValue() const
{
    return QVariant(getCurrentChoice());
}

KuiSeqEntry::t_entryValidity KuiSeqEntryChoice::validate(QString* message) const
{
    const bool valid = m_currentIndex >= 0 && m_currentIndex < m_choices.size();
    if (message != nullptr)
        *message = valid ? messageOk : messageInvalidText;
    return valid ? Valid : InvalidText;
}

void KuiSeqEntryChoice::renameVariable(const QString& /*oldName*/, const QString& /*newName*/, int* /*nodeState*/)
{
}

void KuiSeqEntryChoice::checkVariables(int* /*nodeState*/) const
{
}

// The old icons must go too: the editor pairs icons with texts by position whenever both lists
// have the same length.
void KuiSeqEntryChoice::setChoices(const QStringList& choices)
{
    m_choices = choices;
    m_icons.clear();
}

void KuiSeqEntryChoice::setChoices(const QList<QPair<QIcon, QString>>& choices)
{
    m_choices.clear();
    m_icons.clear();
    for (const auto& choice : choices) {
        m_icons << choice.first;
        m_choices << choice.second;
    }
}

// With the choices A, B, C, the text B stores 1; an unknown text stores -1, which validate then
// reports as InvalidText.
int KuiSeqEntryChoice::setCurrentChoice(const QString& text)
{
    m_currentIndex = m_choices.indexOf(text);
    return m_currentIndex;
}

QString KuiSeqEntryChoice::getCurrentChoice() const
{
    return m_currentIndex >= 0 && m_currentIndex < m_choices.size() ? m_choices.at(m_currentIndex) : QString();
}

KuiSeqEntryWidget* KuiSeqEntryChoice::createWidget(QWidget* parent) const
{
    return new KuiSeqEntryChoiceWidget(*this, parent);
}

// Takes over only the index, so this entry's choices and icons stay. A null widget or one of
// another type changes nothing.
void KuiSeqEntryChoice::readWidget(const KuiSeqEntryWidget* widget)
{
    if (const auto* editor = dynamic_cast<const KuiSeqEntryChoiceWidget*>(widget))
        m_currentIndex = editor->getEntry().getCurrentIndex();
}
