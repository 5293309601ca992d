/*
 * Tests angles after bringing them and both ends into one normalised interval.
 */
#include "util/number/KcAngleRange.h"

#include "util/number/KNumericUtils.h"

KcAngleRange::KcAngleRange(double start, double end)
    : start(normalizeAngle(start)), end(normalizeAngle(end))
{
}

bool KcAngleRange::contains(double angle) const
{
    const double a = normalizeAngle(angle);
    if (end > start)
        return start <= a && a < end;
    // From 170 to -170, 175 passes the first test, -175 the second.
    return a >= start || a < end;
}
