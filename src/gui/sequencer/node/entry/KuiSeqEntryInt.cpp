#include "KuiSeqEntryInt.h"

#include "system/KcOpEntryInt.h"

#include <climits>
#include <cmath>

KuiSeqEntryInt::KuiSeqEntryInt(IKuiSequencer* sequencer, const QString& input)
    : KuiSeqEntryNum(sequencer, IntEntry, input)
{
}

KuiSeqEntryInt::~KuiSeqEntryInt() = default;

KuiSeqEntry* KuiSeqEntryInt::clone() const
{
    return new KuiSeqEntryInt(*this);
}

KcOpEntry* KuiSeqEntryInt::createOpEntry() const
{
    return new KcOpEntryInt(roundHalfUp(getNumber()));
}

int KuiSeqEntryInt::roundHalfUp(double value)
{
    if (std::isnan(value))
        return 0;
    const double rounded = std::floor(value + 0.5);
    // A number from a file or a variable may lie outside the int range: clamp, never convert
    // out of range.
    if (rounded >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (rounded <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(rounded);
}

QVariant KuiSeqEntryInt::getValue() const
{
    return QVariant(roundHalfUp(getNumber()));
}
