/*
 * Joins two inner entries, a count and a unit choice, into one parameter and leaves parsing,
 * saving and checking to them. Only the count can refer to a variable, so renaming, checking and
 * collecting references go to it alone. The value is assembled afresh at each read, and
 * readWidget() takes both parts back from the editor's copy.
 */
#include "KuiSeqEntryVideo.h"

#include "KuiSeqEntryVideoWidget.h"

namespace {
// The same strings are offered as choices and compared in isSeconds(), which keeps the two in
// agreement.
const QString kuiSeqVideoSeconds = QStringLiteral("seconds");
const QString kuiSeqVideoFrames = QStringLiteral("frames");
}

KuiSeqEntryVideo::KuiSeqEntryVideo(IKuiSequencer* sequencer)
    : KuiSeqEntry(sequencer, VideoEntry), m_unit(sequencer, {kuiSeqVideoSeconds, kuiSeqVideoFrames}, 0),
      m_count(sequencer, QStringLiteral("1"))
{
    // The local static makes the registration run once, at the first construction, however many
    // entries follow.
    static const int id = qRegisterMetaType<t_videoInfo>("KuiSeqEntryVideo::t_videoInfo");
    Q_UNUSED(id)
}

KuiSeqEntryVideo::~KuiSeqEntryVideo() = default;

KuiSeqEntry* KuiSeqEntryVideo::clone() const
{
    return new KuiSeqEntryVideo(*this);
}

KcOpEntry* KuiSeqEntryVideo::createOpEntry() const
{
    return nullptr;
}

int KuiSeqEntryVideo::unserialize(const QDomNode& entry)
{
    // The count is loaded first, so a failure in the unit returns -1 with the count already
    // replaced.
    if (unserializeWrapped("CountEntry", m_count, entry) != 0)
        return -1;
    if (unserializeWrapped("TypeEntry", m_unit, entry) != 0)
        return -1;
    return 0;
}

void KuiSeqEntryVideo::serialize(QDomNode& parent) const
{
    QDomNode entry;
    createEntryElement(parent, entry);
    serializeWrapped("CountEntry", m_count, entry);
    serializeWrapped("TypeEntry", m_unit, entry);
}

QString KuiSeqEntryVideo::getInputText() const
{
    // A pair of entries has no single input text; read the parts through getCountEntry() and
    // getTypeEntry().
    return QString();
}

bool KuiSeqEntryVideo::isSeconds() const
{
    return m_unit.getCurrentChoice() == kuiSeqVideoSeconds;
}

QVariant KuiSeqEntryVideo::getValue() const
{
    t_videoInfo info;
    info.count = m_count.getNumber();
    // A count of "2.5" with "seconds" gives {2.5, 1}; with "frames" it gives {2.5, 0}.
    info.seconds = isSeconds() ? 1 : 0;
    return QVariant::fromValue(info);
}

KuiSeqEntry::t_entryValidity KuiSeqEntryVideo::validate(QString* message) const
{
    // The unit is checked only once the count is Valid, so the message describes the first part
    // that fails. On success the caller's message is left untouched.
    QString text;
    t_entryValidity result = m_count.validate(&text);
    if (result == Valid)
        result = m_unit.validate(&text);
    if (result != Valid && message != nullptr)
        *message = text;
    return result;
}

void KuiSeqEntryVideo::renameVariable(const QString& oldName, const QString& newName, int* nodeState)
{
    m_count.renameVariable(oldName, newName, nodeState);
}

void KuiSeqEntryVideo::checkVariables(int* nodeState) const
{
    m_count.checkVariables(nodeState);
}

void KuiSeqEntryVideo::collectReferences(QStringList& names) const
{
    m_count.collectReferences(names);
}

KuiSeqEntryWidget* KuiSeqEntryVideo::createWidget(QWidget* parent) const
{
    return new KuiSeqEntryVideoWidget(*this, parent);
}

void KuiSeqEntryVideo::readWidget(const KuiSeqEntryWidget* widget)
{
    const auto* editor = dynamic_cast<const KuiSeqEntryVideoWidget*>(widget);
    if (editor == nullptr)
        return;
    const KuiSeqEntryVideo edited = editor->getEntry();
    // The count takes over just the text, while the unit is replaced as a whole.
    m_count.setInputText(edited.m_count.getInputText());
    m_unit = edited.m_unit;
}
