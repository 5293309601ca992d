/*
 * Reads the range a filter reaches in its present mode and builds edit checks from it. Each check
 * holds its own copy of the range and unit, so it goes on judging by the values read when it was
 * made.
 */
#include "KuiSeqFilterRange.h"

#include "gui/sequencer/node/entry/KuiSeqEntry.h"
#include "system/filter/IKcProxyFilter.h"

#include <algorithm>

bool KuiSeqFilterRange::currentRange(IKcProxyFilter& filter, t_range& range)
{
    QString mode;
    IKcProxyFilter::Range extended;
    if (filter.getFilteringMode(mode) != 0 || filter.getExtendedRange(mode, extended) != 0)
        return false;
    // Ends given in descending order are swapped, 720 and 400 becoming 400 to 720: outsideReason
    // would otherwise find every value outside.
    range = t_range(std::min(extended.first, extended.second), std::max(extended.first, extended.second));
    return true;
}

QString KuiSeqFilterRange::outsideReason(double value, const t_range& range, const QString& unit)
{
    // Written so that a value that is not a number is outside too.
    if (value >= range.first && value <= range.second)
        return QString();
    return QStringLiteral("Outside the filter's range (%1 to %2 %3)").arg(range.first).arg(range.second).arg(unit);
}

QMap<QString, KuiSeqNode::t_EditCheck> KuiSeqFilterRange::startStopChecks(const t_range& range, const QString& unit)
{
    const KuiSeqNode::t_EditCheck check = [range, unit](const KuiSeqEntry& edited) {
        if (KuiSeqEntry::isReference(edited.getInputText()))
            return QString();
        // A value that does not convert counts as 0 here.
        return outsideReason(edited.getValue().toDouble(), range, unit);
    };
    QMap<QString, KuiSeqNode::t_EditCheck> checks;
    checks.insert(QStringLiteral("Start"), check);
    checks.insert(QStringLiteral("Stop"), check);
    return checks;
}
