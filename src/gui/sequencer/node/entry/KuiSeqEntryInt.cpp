/*
 * Rounds the base class's number only when it is read, so the text as typed, such as 2.5, is what
 * gets stored.
 */
#include "KuiSeqEntryInt.h"

#include "operation/KcOpEntryInt.h"
#include "util/number/KNumericUtils.h"

#include <cmath>

KuiSeqEntryInt::KuiSeqEntryInt(IKuiSequencer* sequencer, const QString& input)
    : KuiSeqEntryNum(sequencer, IntEntry, input)
{
}

KuiSeqEntryInt::~KuiSeqEntryInt() = default;

KuiSeqEntry* KuiSeqEntryInt::clone() const
{
    // Without this override a clone would be a plain number entry and lose the rounding.
    return new KuiSeqEntryInt(*this);
}

KcOpEntry* KuiSeqEntryInt::createOpEntry() const
{
    return new KcOpEntryInt(roundHalfUp(getNumber()));
}

QVariant KuiSeqEntryInt::getValue() const
{
    return QVariant(roundHalfUp(getNumber()));
}
