/*
 * Supplies the parameter editors with a shared combo box, a list of variables and change
 * signalling. A single-combo editor fills its combo, connects it and then reports validity, in
 * that order; later edits run through the connected function into its entry copy and end in
 * entryEdited(). The remembered validity keeps an unchanged result from being signalled again.
 */
#include "KuiSeqEntryWidget.h"

#include "gui/sequencer/IKuiSequencer.h"

#include <QComboBox>
#include <QGridLayout>

KuiSeqEntryWidget::KuiSeqEntryWidget(QWidget* parent) : QWidget(parent)
{
    // Queued connections and signal spies find the validity by the name the signal uses.
    static const int id = qRegisterMetaType<KuiSeqEntry::t_entryValidity>("KuiSeqEntry::t_entryValidity");
    Q_UNUSED(id)
}

KuiSeqEntryWidget::~KuiSeqEntryWidget() = default;

QComboBox* KuiSeqEntryWidget::createCombo(bool editable, bool minAndMaxSize)
{
    // The grid becomes this widget's layout, and a widget accepts only one, so call this once per
    // editor.
    m_grid = new QGridLayout(this);
    m_grid->setSpacing(0);
    m_grid->setContentsMargins(0, 0, 0, 0);
    if (minAndMaxSize)
        m_grid->setSizeConstraint(QLayout::SetMinAndMaxSize);
    m_combo = new QComboBox(this);
    m_combo->setEditable(editable);
    // A typed text is the entry's input; it does not become a new item of the list.
    m_combo->setInsertPolicy(QComboBox::NoInsert);
    m_grid->addWidget(m_combo, 0, 0);
    return m_combo;
}

QComboBox* KuiSeqEntryWidget::createTextCombo(const KuiSeqEntry& entry, t_varType type, bool minAndMaxSize)
{
    QComboBox* box = createCombo(true, minAndMaxSize);
    box->addItems(variableItems(entry, type));
    // Comes after the items, because filling an empty combo selects its first item and would
    // replace the text.
    box->setEditText(entry.getInputText());
    return box;
}

void KuiSeqEntryWidget::connectCombo(const std::function<void(const QString&)>& apply)
{
    // A pick in an editable combo can fire both signals with the same text, so apply must tolerate
    // repeats. Connecting before the combo is filled would write the first item into the entry.
    QComboBox* box = m_combo;
    connect(box, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [box, apply](int index) { apply(box->itemText(index)); });
    connect(box, &QComboBox::editTextChanged, this, apply);
}

QStringList KuiSeqEntryWidget::variableItems(const KuiSeqEntry& entry, t_varType type)
{
    QStringList items;
    const IKuiSequencer* sequencer = entry.getSequencer();
    // Without a sequencer the list is empty, but typing still works. With one, a variable named
    // gain appears as "$gain".
    if (sequencer == nullptr)
        return items;
    for (const QString& name : getVariableNames(sequencer->variables(), type))
        items << QLatin1Char('$') + name;
    return items;
}

void KuiSeqEntryWidget::reportValidity(bool always)
{
    QString message;
    const KuiSeqEntry::t_entryValidity validity = validate(&message);
    // Going from Valid to InvalidText signals; a second InvalidText stays silent, even if its
    // message differs.
    if (!always && validity == m_lastValidity)
        return;
    // Stored before the signal, so a handler that calls lastValidity() sees the new result.
    m_lastValidity = validity;
    emit sigEntryValidityChanged(validity, message);
}

void KuiSeqEntryWidget::storeValidity()
{
    m_lastValidity = validate(nullptr);
}

void KuiSeqEntryWidget::entryEdited()
{
    emit sigEntryChanged();
    reportValidity(false);
}
