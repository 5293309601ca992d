/*
 * Turns a boolean into one of its two texts for display, while the variant carries the bare bool.
 */
#include "KcOpEntryBool.h"

KcOpEntryBool::KcOpEntryBool(bool value)
    : m_trueText(QStringLiteral("Enabled")), m_falseText(QStringLiteral("Disabled")), m_value(value)
{
}

KcOpEntryBool::KcOpEntryBool(const QString& trueText, const QString& falseText, bool value)
    : m_trueText(trueText), m_falseText(falseText), m_value(value)
{
}

KcOpEntryBool::~KcOpEntryBool() = default;

KcOpEntry* KcOpEntryBool::clone() const
{
    // The copy constructor takes both texts along with the value, so custom texts survive cloning.
    return new KcOpEntryBool(*this);
}

QString KcOpEntryBool::toString() const
{
    return m_value ? m_trueText : m_falseText;
}

QVariant KcOpEntryBool::toVariant() const
{
    return QVariant(m_value);
}
