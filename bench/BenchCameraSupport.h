#ifndef BENCHCAMERASUPPORT_H
#define BENCHCAMERASUPPORT_H

// The simulated camera as the program loads it, for the benchmarks that run it: from its
// plug-in folder (CORVANE_CAMERA_PLUGIN_DIR of the benchmark's target).

#include "devices/camera/KcCamFactory.h"
#include "devices/camera/KcSimulatedCamera.h"

#include <benchmark/benchmark.h>

#include <QSharedPointer>
#include <QSize>
#include <QString>

// The simulated camera with a square detector of the given side, initialised; null after
// SkipWithError when the plug-in does not give it.
inline QSharedPointer<KcCamera> benchSimulatedCamera(benchmark::State& state, int side)
{
    KcCamFactory::setPluginFolder(CORVANE_CAMERA_PLUGIN_DIR);
    QSharedPointer<KcCamera> camera(KcCamFactory::createCamera(10));
    auto* simulated = dynamic_cast<KcSimulatedCamera*>(camera.data());
    if (!simulated) {
        state.SkipWithError("no simulated camera plug-in");
        return QSharedPointer<KcCamera>();
    }
    simulated->setSensorSize(QSize(side, side));
    QString serial;
    camera->initialize(serial);
    return camera;
}

#endif // BENCHCAMERASUPPORT_H
