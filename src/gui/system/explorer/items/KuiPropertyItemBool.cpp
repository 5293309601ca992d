/*
 * Turns a boolean into two labels for display and editing, and back into a boolean by comparing
 * the combo box's text with the true label. An edit is stored as a bool, whatever convertible type
 * came in.
 */
#include "KuiPropertyItemBool.h"

#include "KuiEditorFill.h"

#include <QComboBox>

KuiPropertyItemBool::KuiPropertyItemBool(const QString& name, bool value, KuiSystemModel* model,
                                         KuiPropertyItem* parent)
    : KuiPropertyItemBool(name, QStringLiteral("Enabled"), QStringLiteral("Disabled"), value, model, parent)
{
}

KuiPropertyItemBool::KuiPropertyItemBool(const QString& name, const QString& trueLabel, const QString& falseLabel,
                                         bool value, KuiSystemModel* model, KuiPropertyItem* parent)
    : KuiPropertyItem(name, value, model, parent), m_trueLabel(trueLabel), m_falseLabel(falseLabel)
{
}

KuiPropertyItemBool::~KuiPropertyItemBool() = default;

void KuiPropertyItemBool::setValueFromEditor(QWidget* editor)
{
    // Any text other than the true label counts as false.
    if (auto* combo = qobject_cast<QComboBox*>(editor))
        setValue(combo->currentText() == m_trueLabel);
}

void KuiPropertyItemBool::setValue(const QVariant& value)
{
    if (value.canConvert<bool>())
        KuiPropertyItem::setValue(value.toBool());
}

QString KuiPropertyItemBool::getValueText() const
{
    return getValue().toBool() ? m_trueLabel : m_falseLabel;
}

QWidget* KuiPropertyItemBool::createEditor(QWidget* parent, const QStyleOptionViewItem&)
{
    return new QComboBox(parent);
}

void KuiPropertyItemBool::setEditorData(QWidget* editor)
{
    // The index follows the order of the labels in the list: 0 for true, 1 for false.
    if (auto* combo = qobject_cast<QComboBox*>(editor))
        fillChoiceEditor(combo, {m_trueLabel, m_falseLabel}, getValue().toBool() ? 0 : 1);
}

void KuiPropertyItemBool::connectEditor(QWidget* editor, QObject* receiver)
{
    // The string form of connect finds valueChangedSlot() by name at run time, since the receiver
    // is known here only as a QObject.
    if (auto* combo = qobject_cast<QComboBox*>(editor))
        connect(combo, SIGNAL(currentIndexChanged(int)), receiver, SLOT(valueChangedSlot()));
}
