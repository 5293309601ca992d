#ifndef KUISEQENTRYINT_H
#define KUISEQENTRYINT_H

#include "KuiSeqEntryNum.h"

// An integer parameter: typed and checked like a number, its value rounded to the nearest
// integer with halves going up (2.5 gives 3, -2.5 gives -2).
class KuiSeqEntryInt : public KuiSeqEntryNum
{
public:
    explicit KuiSeqEntryInt(IKuiSequencer* sequencer, const QString& input = QString());
    KuiSeqEntryInt(const KuiSeqEntryInt&) = default;
    ~KuiSeqEntryInt() override;

    KuiSeqEntry* clone() const override;
    KcOpEntry* createOpEntry() const override;
    QVariant getValue() const override;
};

#endif // KUISEQENTRYINT_H
