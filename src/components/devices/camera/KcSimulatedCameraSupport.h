#ifndef KCSIMULATEDCAMERASUPPORT_H
#define KCSIMULATEDCAMERASUPPORT_H

// Shared by the source files of KcSimulatedCamera; included by those files only.

#include "KcSimulatedCamera.h"
#include "devices/KcSimulatedBench.h"

#include <QList>
#include <QRect>
#include <QSize>

#include <vector>

namespace KcSimulatedCameraSupport {

inline const QList<QSize>& binningList()
{
    static const QList<QSize> list = {QSize(1, 1), QSize(2, 2), QSize(4, 4), QSize(1, 2), QSize(2, 1)};
    return list;
}

} // namespace KcSimulatedCameraSupport

struct KcSimulatedCamera::SceneCache
{
    QSize classSensor;
    std::vector<quint8> classes; // KcSimulatedScene::classMap of classSensor
    QSize sensor;
    QRect rect;
    KcSimulatedBench::Exposure exposure;
    bool valid = false;
    std::vector<KCamData> clean;  // noise-free values of rect, row by row
    std::vector<quint8> deviation; // noise codes of rect (live benches only)
    // The same two as a detector mounted turned by turnedFor (90, 180 or 270; 0: not made)
    // reads them out; made at the first such frame of a scene.
    int turnedFor = 0;
    std::vector<KCamData> cleanTurned;
    std::vector<quint8> deviationTurned;
    qint64 counterOn = 0;
    qint64 counterOff = 0;
};

#endif // KCSIMULATEDCAMERASUPPORT_H
