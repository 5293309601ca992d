/*
 * Checks a stored window position and size against the screens' available areas, both through one
 * lookup that takes the first area holding the point.
 */
#include "KuiWindowPlacement.h"

namespace {
// The result points into areas, so that list must outlive it.
const QRect* screenHolding(const QPoint& point, const QList<QRect>& areas)
{
    for (const QRect& area : areas) {
        if (area.contains(point))
            return &area;
    }
    return nullptr;
}
}

QPoint placeOnScreens(const QPoint& stored, const QList<QRect>& availableAreas)
{
    return screenHolding(stored, availableAreas) ? stored : QPoint(0, 0);
}

QSize fitOnScreens(const QSize& stored, const QPoint& position, const QList<QRect>& availableAreas)
{
    if (availableAreas.isEmpty())
        return stored;
    const QRect* area = screenHolding(position, availableAreas);
    if (!area)
        area = &availableAreas.first();
    return stored.boundedTo(area->size());
}
