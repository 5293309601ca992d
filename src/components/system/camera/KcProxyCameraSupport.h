#ifndef KCPROXYCAMERASUPPORT_H
#define KCPROXYCAMERASUPPORT_H

// Helpers shared by the source files of KcProxyCamera; included by those files only.

#include "system/proxy/KNodeType.h"

#include <QPair>
#include <QSizeF>
#include <QString>
#include <QStringList>

namespace KcProxyCameraSupport {

inline const QString missingCamera = QStringLiteral("Error: Missing camera resource");
inline const QString noneFlatField = QStringLiteral("None");
inline const QString flatFieldOperation = QStringLiteral("Flat-field");
inline constexpr int temperaturePeriodMs = 3000;
inline constexpr t_NodeType videoNode = 8;
inline constexpr t_NodeType variableVideoNode = 9;
inline constexpr t_NodeType propertyAcquisitionNode = 37;

// The names of the proxy's own operation table, in table order, plus the names only its
// state signals and value queries know.
inline const QStringList& proxyOperationNames()
{
    static const QStringList names{"Exposure Time", "Cooler Status", "Cooler Target", "Binning", "Roi Left",
                                   "Roi Top", "Roi Width", "Roi Height", "Averaging Mode", "Averaging #Image(s)",
                                   "Flat-field", "Detector Mode", "Bit Depth", "Readout Speed", "Gain", "Offset",
                                   "Shutter", "Trigger", "@Rotation", "@Vertical Flip", "Temperature"};
    return names;
}

inline QSizeF toSize(const QPair<double, double>& speed)
{
    return QSizeF(speed.first, speed.second);
}

inline QString generalNumber(double value)
{
    return QString::number(value, 'g', 6);
}

inline QString fixed2(double value)
{
    return QString::number(value, 'f', 2);
}

} // namespace KcProxyCameraSupport

// The body of every single-call operation: the camera or -2, the call, -1 after a logged
// camera failure. `after` runs only after a successful call.
#define KC_CAMERA_CALL(call, after)                                                                                  \
    {                                                                                                                \
        const QSharedPointer<KcCamera> camera = cameraOrLog();                                                       \
        if (!camera)                                                                                                 \
            return -2;                                                                                               \
        const KError code = camera->call;                                                                            \
        if (code != 0)                                                                                               \
            return cameraFailure(*camera, code);                                                                     \
        after;                                                                                                       \
        return 0;                                                                                                    \
    }

#endif // KCPROXYCAMERASUPPORT_H
