/*
 * Copies a floating-point entry and converts it for display or as a variant.
 */
#include "KcOpEntryDbl.h"

KcOpEntryDbl::KcOpEntryDbl(double value) : m_value(value)
{
}

KcOpEntryDbl::~KcOpEntryDbl() = default;

KcOpEntry* KcOpEntryDbl::clone() const
{
    return new KcOpEntryDbl(*this);
}

QString KcOpEntryDbl::toString() const
{
    // Large values switch to exponent form: 1234567 becomes "1.23457e+06".
    return QString::number(m_value, 'g', 6);
}

QVariant KcOpEntryDbl::toVariant() const
{
    return QVariant(m_value);
}
