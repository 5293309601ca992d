/*
 * Shares out curve colours by counting how often each is in use. A caller asks for the least-used
 * colour, then acquires it, and later releases it once; asking alone reserves nothing. Each
 * function locks the mutex itself, so none may be called with it already held.
 */
#include "KuiGraphDefaults.h"

#include <QMutexLocker>

namespace {

QList<t_graphColor> makeGraphColorList()
{
    const QColor colors[] = {
        QColor(Qt::green),       QColor(Qt::blue),        QColor(Qt::cyan),
        QColor(Qt::magenta),     QColor(255, 85, 0),      QColor(255, 0, 127),
        QColor(170, 255, 0),     QColor(170, 85, 0),      QColor(170, 85, 255),
        QColor(255, 127, 80),    QColor(Qt::darkRed),     QColor(Qt::darkGreen),
        QColor(Qt::darkBlue),    QColor(Qt::darkCyan),    QColor(Qt::darkMagenta),
        QColor(Qt::darkYellow),  QColor(Qt::black),       QColor(Qt::gray),
    };
    QList<t_graphColor> list;
    for (const QColor& color : colors)
        list.append(t_graphColor{color, 0});
    return list;
}

} // namespace

QList<t_graphColor> graphColorList = makeGraphColorList();
QMutex graphColorMutex;

const QStringList graphTreeHeaderLabels = {QStringLiteral("Data"), QStringLiteral("Style"),
                                           QStringLiteral("Info"), QStringLiteral("Display")};

QColor nextGraphColor()
{
    QMutexLocker locker(&graphColorMutex);
    int best = -1;
    for (int i = 0; i < graphColorList.size(); ++i) {
        // The strict comparison lets the earliest entry win a tie: counts 1, 0, 0 give the second
        // colour.
        if (best < 0 || graphColorList.at(i).useCount < graphColorList.at(best).useCount)
            best = i;
    }
    return best < 0 ? QColor(Qt::black) : graphColorList.at(best).color;
}

void acquireGraphColor(const QColor& color)
{
    QMutexLocker locker(&graphColorMutex);
    for (t_graphColor& entry : graphColorList) {
        // QColor equality includes alpha, so a translucent green does not match the opaque entry.
        if (entry.color == color)
            ++entry.useCount;
    }
}

void releaseGraphColor(const QColor& color)
{
    QMutexLocker locker(&graphColorMutex);
    for (t_graphColor& entry : graphColorList) {
        // A count below 0 would make nextGraphColor() prefer this colour over unused ones.
        if (entry.color == color && entry.useCount > 0)
            --entry.useCount;
    }
}

int graphColorUseCount(const QColor& color)
{
    QMutexLocker locker(&graphColorMutex);
    for (const t_graphColor& entry : graphColorList) {
        if (entry.color == color)
            return entry.useCount;
    }
    return -1;
}
