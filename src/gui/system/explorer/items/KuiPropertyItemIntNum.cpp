/*
 * Keeps an integer row and its spin box in step. The stored value and range go into the box
 * through setEditorData, and edits come back through the box's signal or setValueFromEditor, both
 * ending in the base class's setValue. Range updates from outside arrive with a key and touch the
 * row only when that key is its own.
 */
#include "KuiPropertyItemIntNum.h"

#include <QSignalBlocker>
#include <QSpinBox>

#include <algorithm>

KuiPropertyItemIntNum::KuiPropertyItemIntNum(const QString& name, int value, KuiSystemModel* model,
                                             KuiPropertyItem* parent)
    : KuiPropertyItem(name, value, model, parent)
{
}

KuiPropertyItemIntNum::~KuiPropertyItemIntNum() = default;

void KuiPropertyItemIntNum::setValueFromEditor(QWidget* editor)
{
    if (auto* spin = qobject_cast<QSpinBox*>(editor))
        setValue(spin->value());
}

void KuiPropertyItemIntNum::setValue(const QVariant& value)
{
    // Input that is no number, such as the text "abc", leaves the old value in place.
    bool ok = false;
    const int number = value.toInt(&ok);
    if (ok)
        KuiPropertyItem::setValue(number);
}

void KuiPropertyItemIntNum::setValue(int value)
{
    KuiPropertyItem::setValue(QVariant(value));
}

QWidget* KuiPropertyItemIntNum::createEditor(QWidget* parent, const QStyleOptionViewItem&)
{
    return new QSpinBox(parent);
}

void KuiPropertyItemIntNum::setEditorData(QWidget* editor)
{
    auto* spin = qobject_cast<QSpinBox*>(editor);
    if (!spin)
        return;
    {
        // A new spin box holds 0, so a range of 5 to 10 would move it to 5 and emit valueChanged;
        // the blocker keeps that clamped number from being taken for an edit.
        const QSignalBlocker quiet(spin);
        spin->setRange(m_minimum, m_maximum);
    }
    spin->setValue(getValue().toInt());
    // Typing 120 reports one change when the entry is finished, not 1, 12 and 120 in turn.
    spin->setKeyboardTracking(false);
}

void KuiPropertyItemIntNum::connectEditor(QWidget* editor, QObject* receiver)
{
    auto* spin = qobject_cast<QSpinBox*>(editor);
    if (!spin)
        return;
    connect(spin, SIGNAL(valueChanged(int)), receiver, SLOT(valueChangedSlot()));
    // As for the floating-point row: the box's value after the commit, not the signal's.
    connect(spin, qOverload<int>(&QSpinBox::valueChanged), this, [this, spin]() { setValue(spin->value()); });
}

void KuiPropertyItemIntNum::setRange(int minimum, int maximum)
{
    m_minimum = minimum;
    m_maximum = maximum;
}

void KuiPropertyItemIntNum::slotUpdateRange(int a, int b)
{
    if (m_minimum == a && m_maximum == b)
        return;
    // The bounds may come in either order: 10 and 2 are stored as 2 and 10.
    m_minimum = std::min(a, b);
    m_maximum = std::max(a, b);
    setToolTip(QStringLiteral("%1 { %2; %3 }").arg(name()).arg(m_minimum).arg(m_maximum));
    refresh(nullptr);
}

void KuiPropertyItemIntNum::slotUpdateRange(QString key, int a, int b)
{
    if (key == this->key())
        slotUpdateRange(a, b);
}
