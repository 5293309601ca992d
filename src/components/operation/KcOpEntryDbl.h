/*
 * Declares the floating-point entry, whose text is rounded while value() and the variant keep full
 * precision.
 */
#ifndef KCOPENTRYDBL_H
#define KCOPENTRYDBL_H

#include "KcOpEntry.h"

// A floating-point value; shown with 6 significant digits.
class KcOpEntryDbl : public KcOpEntry
{
public:
    explicit KcOpEntryDbl(double value);
    ~KcOpEntryDbl() override;

    KcOpEntry* clone() const override;
    int type() const override { return Double; }
    QString toString() const override;
    QVariant toVariant() const override;

    double value() const { return m_value; }
    // Takes any double, NaN and infinities included; no range is checked here.
    void setValue(double value) { m_value = value; }

private:
    double m_value;
};

#endif // KCOPENTRYDBL_H
