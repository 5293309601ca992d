/*
 * Shows a number with a fixed count of decimals and edits it in a spin box. Values read from the
 * box pass through setValue(double), which absorbs rounding at the range's ends;
 * setValue(QVariant) only checks that the input is a number. Neither clamps a value that lies
 * clearly outside the range.
 */
#include "KuiPropertyItemFloatNum.h"

#include "util/number/KNumericUtils.h"

#include <QDoubleSpinBox>
#include <QSignalBlocker>

#include <algorithm>
#include <cmath>

KuiPropertyItemFloatNum::KuiPropertyItemFloatNum(const QString& name, double value, KuiSystemModel* model,
                                                 KuiPropertyItem* parent)
    : KuiPropertyItem(name, value, model, parent)
{
}

KuiPropertyItemFloatNum::~KuiPropertyItemFloatNum() = default;

void KuiPropertyItemFloatNum::setValueFromEditor(QWidget* editor)
{
    if (auto* spin = qobject_cast<QDoubleSpinBox*>(editor))
        setValue(spin->value());
}

void KuiPropertyItemFloatNum::setValue(const QVariant& value)
{
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (ok)
        KuiPropertyItem::setValue(number);
}

void KuiPropertyItemFloatNum::setValue(double value)
{
    // Just over half a unit of the last decimal, the most that rounding can shift a value. With 2
    // decimals it is 0.0051: for a minimum of 0.125, a rounded 0.12 becomes 0.125 again, while
    // 0.11 is stored as it is.
    const double tolerance = 0.51 * std::pow(10.0, -m_decimals);
    if (value < m_minimum && m_minimum - value < tolerance)
        value = m_minimum;
    if (value > m_maximum && value - m_maximum < tolerance)
        value = m_maximum;
    KuiPropertyItem::setValue(QVariant(value));
}

QString KuiPropertyItemFloatNum::getValueText() const
{
    return QString::number(getValue().toDouble(), 'f', m_decimals);
}

QWidget* KuiPropertyItemFloatNum::createEditor(QWidget* parent, const QStyleOptionViewItem&)
{
    return new QDoubleSpinBox(parent);
}

void KuiPropertyItemFloatNum::setEditorData(QWidget* editor)
{
    auto* spin = qobject_cast<QDoubleSpinBox*>(editor);
    if (!spin)
        return;
    {
        // Setting the range or the decimals can change the box's old value, which must not be
        // committed as an edit.
        const QSignalBlocker quiet(spin);
        spin->setRange(m_minimum, m_maximum);
        spin->setDecimals(m_decimals);
    }
    spin->setValue(getValue().toDouble());
    spin->setKeyboardTracking(false);
}

void KuiPropertyItemFloatNum::connectEditor(QWidget* editor, QObject* receiver)
{
    auto* spin = qobject_cast<QDoubleSpinBox*>(editor);
    if (!spin)
        return;
    // Connected before the lambda below because Qt runs slots in connection order, and the lambda
    // counts on the commit having run.
    connect(spin, SIGNAL(valueChanged(double)), receiver, SLOT(valueChangedSlot()));
    // The row takes the spin box's value as it is once the commit has run, not the value the
    // signal carried: a refused edit has by then put the device's value back into the box.
    connect(spin, qOverload<double>(&QDoubleSpinBox::valueChanged), this, [this, spin]() { setValue(spin->value()); });
}

void KuiPropertyItemFloatNum::setRange(double minimum, double maximum)
{
    m_minimum = minimum;
    m_maximum = maximum;
}

void KuiPropertyItemFloatNum::setDecimals(int decimals)
{
    m_decimals = decimals < 0 ? 0 : decimals;
}

QString KuiPropertyItemFloatNum::rangeToolTip() const
{
    // One call with three arguments, so a place marker such as %2 inside the name is not replaced.
    return QStringLiteral("%1 { %2; %3 }")
        .arg(name(), QString::number(m_minimum, 'f', m_decimals), QString::number(m_maximum, 'f', m_decimals));
}

void KuiPropertyItemFloatNum::slotUpdateRange(double a, double b)
{
    if (almostEqual(m_minimum, a) && almostEqual(m_maximum, b))
        return;
    // The bounds may come in either order: 10 and 2 give a range from 2 to 10.
    m_minimum = std::min(a, b);
    m_maximum = std::max(a, b);
    setToolTip(rangeToolTip());
    refresh(nullptr);
}

void KuiPropertyItemFloatNum::slotUpdateRange(QString key, double a, double b)
{
    if (key == this->key())
        slotUpdateRange(a, b);
}
