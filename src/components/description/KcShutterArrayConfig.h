#ifndef KCSHUTTERARRAYCONFIG_H
#define KCSHUTTERARRAYCONFIG_H

#include "KcShutterConfig.h"

#include <QList>
#include <QString>

// What a shutter-array component's description holds: the unit driving its lines, whether
// the shutters are exclusive (one light source at a time), its shaker and its shutters in
// description order.
struct KcShutterArrayConfig {
    QString name;              // the component name
    QString serialNumber;      // "Sn" of the Lightbay unit
    bool isExclusive = false;  // "IsExclusive"
    KcShutterConfig shaker;
    QList<KcShutterConfig> shutters;
};

#endif // KCSHUTTERARRAYCONFIG_H
