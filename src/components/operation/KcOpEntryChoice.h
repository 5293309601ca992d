#ifndef KCOPENTRYCHOICE_H
#define KCOPENTRYCHOICE_H

#include "KcOpEntry.h"

#include <QStringList>

// One choice among a list of texts, by position. The index may lie outside the list; the
// value is then empty (text) or invalid (variant).
class KcOpEntryChoice : public KcOpEntry
{
public:
    KcOpEntryChoice(const QStringList& choices, int index);
    ~KcOpEntryChoice() override;

    KcOpEntry* clone() const override;
    int type() const override { return Choice; }
    QString toString() const override;
    QVariant toVariant() const override;

    QStringList choices() const { return m_choices; }
    // Replaces the list; the index stays, so the value follows the new list at that position.
    void setChoices(const QStringList& choices) { m_choices = choices; }
    int index() const { return m_index; }
    void setIndex(int index) { m_index = index; }

private:
    bool hasValidIndex() const { return m_index >= 0 && m_index < m_choices.size(); }

    QStringList m_choices;
    int m_index;
};

#endif // KCOPENTRYCHOICE_H
