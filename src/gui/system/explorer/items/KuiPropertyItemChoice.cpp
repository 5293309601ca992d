/*
 * Edits a text through a combo box filled from the row's choices. setValue lets only listed texts
 * through, whereas a device report arrives through the base class's slots and is stored unchecked,
 * so the current text can be missing from the list.
 */
#include "KuiPropertyItemChoice.h"

#include "KuiEditorFill.h"
#include "gui/system/explorer/editors/KuiDelayedCombo.h"

namespace {
constexpr int maxVisibleChoices = 20;
}

KuiPropertyItemChoice::KuiPropertyItemChoice(const QString& name, const QString& current, const QStringList& choices,
                                             KuiSystemModel* model, KuiPropertyItem* parent)
    : KuiPropertyItem(name, current, model, parent), m_choices(choices)
{
}

KuiPropertyItemChoice::~KuiPropertyItemChoice() = default;

void KuiPropertyItemChoice::setValueFromEditor(QWidget* editor)
{
    if (auto* combo = qobject_cast<QComboBox*>(editor))
        setValue(combo->currentText());
}

void KuiPropertyItemChoice::setValue(const QVariant& value)
{
    if (value.canConvert<QString>() && m_choices.contains(value.toString()))
        KuiPropertyItem::setValue(value.toString());
}

QWidget* KuiPropertyItemChoice::createEditor(QWidget* parent, const QStyleOptionViewItem&)
{
    auto* combo = new KuiDelayedCombo(parent);
    combo->setMaxVisibleItems(maxVisibleChoices);
    return combo;
}

void KuiPropertyItemChoice::setEditorData(QWidget* editor)
{
    // indexOf gives -1 for a text outside the list, which leaves the combo box without a
    // selection.
    if (auto* combo = qobject_cast<QComboBox*>(editor))
        fillChoiceEditor(combo, m_choices, m_choices.indexOf(getValue().toString()));
}

void KuiPropertyItemChoice::connectEditor(QWidget* editor, QObject* receiver)
{
    if (auto* combo = qobject_cast<QComboBox*>(editor))
        connect(combo, SIGNAL(currentIndexChanged(int)), receiver, SLOT(valueChangedSlot()));
}

void KuiPropertyItemChoice::slotUpdateList(QString key, QStringList choices)
{
    if (key != this->key())
        return;
    // The current value stays even when the new list lacks it; the repaint of the whole tree
    // reloads an open editor with the new choices.
    m_choices = choices;
    refresh(nullptr);
}
