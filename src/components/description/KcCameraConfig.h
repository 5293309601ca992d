#ifndef KCCAMERACONFIG_H
#define KCCAMERACONFIG_H

#include <QMap>
#include <QString>
#include <QVariant>

// What a camera component's description holds: the camera's serial number and vendor, how
// it orients its images and its context information. Filled by KcDataConverter::readCamera.
struct KcCameraConfig {
    QString name;         // the component name ("Id")
    QString serialNumber; // "Sn"
    int vendorId = 0;     // the camera factory's id of "Mfg"; 0 for a vendor it does not list
    bool verticalFlip = false; // "Flip"
    int rotation = 0;          // "Rotation", degrees
    int gradientOrientation = 0; // "GradientOrientation"
    QMap<QString, QVariant> contextInfo; // "Context"
};

#endif // KCCAMERACONFIG_H
