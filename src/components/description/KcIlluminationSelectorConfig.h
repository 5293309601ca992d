#ifndef KCILLUMINATIONSELECTORCONFIG_H
#define KCILLUMINATIONSELECTORCONFIG_H

#include <QString>
#include <QStringList>

// An illumination selector's description: the devices a switch may move (a dichroic on a
// motor of a Lightbay unit, a fibre shaker on a line of a Lightbay unit, a filter wheel;
// an empty serial number means the selector has no such device) and its light sources
// (their "Id" and "Kind", in document order).
struct KcIlluminationSelectorConfig {
    QString dichroicSerialNumber;
    int dichroicMotorIndex = 0;
    QString fiberShakerSerialNumber;
    int fiberShakerIo = 0;
    QStringList sourceIds;
    QStringList sourceKinds;
    QString filterWheelSerialNumber;
};

#endif // KCILLUMINATIONSELECTORCONFIG_H
