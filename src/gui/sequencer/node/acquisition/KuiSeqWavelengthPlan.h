#ifndef KUISEQWAVELENGTHPLAN_H
#define KUISEQWAVELENGTHPLAN_H

#include "util/KError.h"

#include <QList>
#include <QString>

// The wavelength lists that the filter nodes step through, from a start, a stop and a step in
// nanometres. Every point is computed from the start (start ± k × step), never accumulated,
// so a long list does not drift. A plan that cannot reach its stop (a step that is 0,
// negative where the sign matters, not a number) or that would hold more than kMaxPoints
// points is refused with -1 and a message; the list is then left empty.
class KuiSeqWavelengthPlan
{
public:
    static constexpr int kMaxPoints = 100000;

    // Power over wavelengths: from start towards stop by step (> 0), every point before stop;
    // stop itself only when the last step lands on it (within a few representable doubles).
    // Start equal to stop gives that one point.
    static KError powerMeterPoints(double start, double stop, double step, QList<double>& points,
                                   QString* message = nullptr);
    // Filter scan: from start towards stop by the step's absolute value (not 0), then stop
    // itself, so the list always ends exactly at stop and its last gap may be shorter. A last
    // point that already lies on stop is not given twice. Start equal to stop gives stop.
    static KError scanPoints(double start, double stop, double step, QList<double>& points,
                             QString* message = nullptr);

private:
    // Checks the numbers and the number of points; -1 with the message when refused.
    static KError checkPlan(double start, double stop, double step, QString* message);
    // start, start ± step, ... while strictly before stop; returns the first value that is not.
    static double stepTowards(double start, double stop, double step, QList<double>& points);
};

#endif // KUISEQWAVELENGTHPLAN_H
