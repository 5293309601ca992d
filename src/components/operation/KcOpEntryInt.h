/*
 * Declares the integer entry, whose text and variant forms both carry the exact value.
 */
#ifndef KCOPENTRYINT_H
#define KCOPENTRYINT_H

#include "KcOpEntry.h"

// An integer value.
class KcOpEntryInt : public KcOpEntry
{
public:
    explicit KcOpEntryInt(int value);
    ~KcOpEntryInt() override;

    KcOpEntry* clone() const override;
    int type() const override { return Int; }
    QString toString() const override;
    QVariant toVariant() const override;

    int value() const { return m_value; }
    // Stores the number as given; no range is kept or checked here.
    void setValue(int value) { m_value = value; }

private:
    int m_value;
};

#endif // KCOPENTRYINT_H
