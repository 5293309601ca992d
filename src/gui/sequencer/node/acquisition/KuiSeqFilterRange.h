#ifndef KUISEQFILTERRANGE_H
#define KUISEQFILTERRANGE_H

#include "gui/sequencer/node/KuiSeqNode.h"

#include <QMap>
#include <QPair>
#include <QString>

class IKcProxyFilter;

// The wavelengths a tunable filter reaches, as the nodes whose plan is a range for it check a
// start and a stop in their edit dialog. The range is the extended range of the filter's
// present filtering mode: the one a run's failure to set the filter names, so the mark and
// the failure agree.
class KuiSeqFilterRange
{
public:
    typedef QPair<double, double> t_range;

    // The extended range of the filter's present filtering mode, smaller end first; false when
    // the filter cannot tell (its unit gone, no mode).
    static bool currentRange(IKcProxyFilter& filter, t_range& range);
    // "Outside the filter's range (<low> to <high> <unit>)" for a value below or above the
    // range (or not a number), empty for one within it, both ends included.
    static QString outsideReason(double value, const t_range& range, const QString& unit);
    // Checks of the "Start" and "Stop" entries against the range. A reference to a variable is
    // left to the run: the variable may hold another value by then.
    static QMap<QString, KuiSeqNode::t_EditCheck> startStopChecks(const t_range& range, const QString& unit);
};

#endif // KUISEQFILTERRANGE_H
