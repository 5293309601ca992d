#ifndef KUIWINDOWPLACEMENT_H
#define KUIWINDOWPLACEMENT_H

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

// Where a stored window position may go: the point itself when one of the screens' available
// areas (borders included) contains it, else (0, 0).
QPoint placeOnScreens(const QPoint& stored, const QList<QRect>& availableAreas);

// A stored window size no larger than the available area of the screen the window goes on
// (the first screen holding the position, else the first screen); unchanged without screens.
QSize fitOnScreens(const QSize& stored, const QPoint& position, const QList<QRect>& availableAreas);

#endif // KUIWINDOWPLACEMENT_H
