/*
 * Declares the boolean entry, which keeps its two display texts beside the value so that each
 * instance can word its states differently.
 */
#ifndef KCOPENTRYBOOL_H
#define KCOPENTRYBOOL_H

#include "KcOpEntry.h"

// A yes/no value shown with one text per state ("Enabled"/"Disabled" unless given).
class KcOpEntryBool : public KcOpEntry
{
public:
    explicit KcOpEntryBool(bool value);
    // The text for true comes first; both are strings, so swapped arguments would still compile.
    KcOpEntryBool(const QString& trueText, const QString& falseText, bool value);
    ~KcOpEntryBool() override;

    KcOpEntry* clone() const override;
    int type() const override { return Bool; }
    QString toString() const override;
    QVariant toVariant() const override;

    bool value() const { return m_value; }
    // Changes the state only; the texts have no setters.
    void setValue(bool value) { m_value = value; }
    QString trueText() const { return m_trueText; }
    QString falseText() const { return m_falseText; }

private:
    QString m_trueText;
    QString m_falseText;
    bool m_value;
};

#endif // KCOPENTRYBOOL_H
