#ifndef KCFILTERTURRETCONFIG_H
#define KCFILTERTURRETCONFIG_H

#include <QString>
#include <QStringList>

// What a filter-turret component's description holds: a descriptive text, the names of its
// positions in slot order and whether it has a shutter. Filled by
// KcDataConverter::readFilterTurret.
struct KcFilterTurretConfig {
    QString info;          // "Info"
    QStringList slotNames; // one per "Slot", in document order
    bool hasShutter = false; // "HasShutter"
};

#endif // KCFILTERTURRETCONFIG_H
