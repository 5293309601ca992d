#ifndef KUIGRAPHDEFAULTS_H
#define KUIGRAPHDEFAULTS_H

#include <QColor>
#include <QList>
#include <QMutex>
#include <QStringList>

// One entry of the process-wide curve colour list: a colour and the number of
// curves, selections and targets that currently hold it.
struct t_graphColor
{
    QColor color;
    int useCount = 0;
};

// The 18 default colours, in the order in which new curves, selections and
// targets take them. Built during static initialisation; never grown or shrunk.
// Read or change it only with graphColorMutex held (the graph file reader builds
// curves in its own thread), or better through the three functions below.
extern QList<t_graphColor> graphColorList;
extern QMutex graphColorMutex;

// Column labels of the graph tree model: "Data", "Style", "Info", "Display".
extern const QStringList graphTreeHeaderLabels;

// The colour of the first entry, in list order, with the smallest use count.
// Counts are not changed: whoever keeps the colour acquires it.
QColor nextGraphColor();
// +1 on every entry equal to the colour; a colour outside the list changes nothing.
void acquireGraphColor(const QColor& color);
// -1 on every entry equal to the colour whose count is above 0.
void releaseGraphColor(const QColor& color);
// The use count of the first entry equal to the colour, -1 when it is not in the list.
int graphColorUseCount(const QColor& color);

#endif // KUIGRAPHDEFAULTS_H
