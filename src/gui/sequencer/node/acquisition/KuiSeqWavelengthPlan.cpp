/*
 * Turns a start, a stop and a step into an ordered list of wavelengths. Both public methods clear
 * the list, let checkPlan refuse unusable numbers and have stepTowards fill in the points before
 * stop; they differ in how stop itself is added.
 */
#include "KuiSeqWavelengthPlan.h"

#include "util/number/KNumericUtils.h"

#include <cmath>

KError KuiSeqWavelengthPlan::checkPlan(double start, double stop, double step, QString* message)
{
    QString why;
    // The order matters: the comparisons below see only finite numbers, and the division only a
    // positive step.
    if (!std::isfinite(start) || !std::isfinite(stop) || !std::isfinite(step))
        why = QStringLiteral("Invalid wavelength plan: start, stop and step must be numbers");
    else if (step <= 0.0)
        why = QStringLiteral("Invalid wavelength plan: the step must be greater than 0");
    else if (std::fabs(stop - start) / step >= double(kMaxPoints - 1))
        why = QStringLiteral("Invalid wavelength plan: more than %1 points").arg(kMaxPoints);
    if (why.isEmpty())
        return 0;
    if (message != nullptr)
        *message = why;
    return -1;
}

double KuiSeqWavelengthPlan::stepTowards(double start, double stop, double step, QList<double>& points)
{
    const bool up = start < stop;
    double value = start;
    // Relies on checkPlan for a positive step and a bounded count. From 500 to 510 by 4 it appends
    // 500, 504 and 508 and returns 512.
    for (long long k = 1; up ? value < stop : value > stop; ++k) {
        points.append(value);
        value = up ? start + double(k) * step : start - double(k) * step;
    }
    return value;
}

KError KuiSeqWavelengthPlan::powerMeterPoints(double start, double stop, double step, QList<double>& points,
                                              QString* message)
{
    points.clear();
    if (checkPlan(start, stop, step, message) != 0)
        return -1;
    const double next = stepTowards(start, stop, step, points);
    // By 5 the returned value is 510 and is added; by 4 it is 512 and the list ends at 508.
    if (almostEqual(next, stop))
        points.append(next);
    return 0;
}

KError KuiSeqWavelengthPlan::scanPoints(double start, double stop, double step, QList<double>& points, QString* message)
{
    points.clear();
    if (checkPlan(start, stop, std::fabs(step), message) != 0)
        return -1;
    if (start != stop)
        stepTowards(start, stop, std::fabs(step), points);
    // A point a rounding away from stop is stop itself.
    if (!points.isEmpty() && almostEqual(points.last(), stop))
        points.removeLast();
    // From 500 to 510 by -4 the list is 500, 504, 508, 510.
    points.append(stop);
    return 0;
}
