#ifndef KCLIGHTBAYFILTERCONFIG_H
#define KCLIGHTBAYFILTERCONFIG_H

#include "description/KcAbstractFilter.h"

#include <QList>
#include <QSharedPointer>
#include <QString>

// A tunable filter as its description gives it: the Lightbay unit and its motor that
// turns the gratings, the optional broadband position and harmonic-filter line, whether
// the user may choose the grating, and the gratings in document order.
struct KcLightbayFilterConfig
{
    QString name;
    QString serialNumber;
    int filterMotorId = 0;
    bool hasBroadBand = false;
    double broadBandPosition = 361.0; // degrees
    int harmonicFilterGpio = -1;      // -1: no harmonic filter
    bool manualGrating = true;
    QList<QSharedPointer<KcAbstractFilter>> gratings;
};

#endif // KCLIGHTBAYFILTERCONFIG_H
