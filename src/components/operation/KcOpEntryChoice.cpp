/*
 * Yields the chosen text, not its position, in both value forms. The index is checked before each
 * access because at() requires a valid one.
 */
#include "KcOpEntryChoice.h"

KcOpEntryChoice::KcOpEntryChoice(const QStringList& choices, int index) : m_choices(choices), m_index(index)
{
}

KcOpEntryChoice::~KcOpEntryChoice() = default;

KcOpEntry* KcOpEntryChoice::clone() const
{
    return new KcOpEntryChoice(*this);
}

QString KcOpEntryChoice::toString() const
{
    return hasValidIndex() ? m_choices.at(m_index) : QString();
}

QVariant KcOpEntryChoice::toVariant() const
{
    return hasValidIndex() ? QVariant(m_choices.at(m_index)) : QVariant();
}
