/*
 * Copies an integer entry and converts it to decimal text or to an integer variant.
 */
#include "KcOpEntryInt.h"

KcOpEntryInt::KcOpEntryInt(int value) : m_value(value)
{
}

KcOpEntryInt::~KcOpEntryInt() = default;

KcOpEntry* KcOpEntryInt::clone() const
{
    return new KcOpEntryInt(*this);
}

QString KcOpEntryInt::toString() const
{
    return QString::number(m_value);
}

QVariant KcOpEntryInt::toVariant() const
{
    return QVariant(m_value);
}
