#ifndef SIMULATEDSCENEPIXEL_H
#define SIMULATEDSCENEPIXEL_H

#include "devices/KcSimulatedBench.h"
#include "devices/KcSimulatedScene.h"

#include <algorithm>
#include <cmath>

namespace testsupport {

// The relative spectrum the simulated camera documents for a class of the scene seen through
// a filter at lambda (nm): broadband lamp x reflectance, target bars pulled towards the mean of
// white and black by the defocus (micrometres).
inline double simulatedSpectrum(int cls, double lambda, double defocus = 0.0)
{
    const auto seen = [lambda](int c) {
        return KcSimulatedScene::broadbandLamp(lambda) * KcSimulatedScene::reflectance(c, lambda);
    };
    double spectrum = seen(cls);
    if (KcSimulatedScene::isTarget(cls)) {
        const int group = (cls - KcSimulatedScene::FirstTarget) / 2;
        const int white = KcSimulatedScene::FirstTarget + 2 * group;
        const double mean = 0.5 * (seen(white) + seen(white + 1));
        const double s = defocus / (2.5 * KcSimulatedScene::targetPeriod(group));
        spectrum = mean + (spectrum - mean) / (1.0 + s * s);
    }
    return spectrum;
}

// The documented value of the unbinned pixel (x, y) of a w x h simulated camera without live
// effects: the dark level, the fixed pattern and the signal of its class.
inline int simulatedScenePixel(int x, int y, int w, int h, double exposureMs, double lambda, double defocus = 0.0,
                               double light = KcSimulatedBench::defaultLightLevel)
{
    const double spectrum = simulatedSpectrum(KcSimulatedScene::classAt(x, y, w, h), lambda, defocus);
    const double signal = std::floor(std::min(light * exposureMs * spectrum, 65535.0));
    return int(std::min(65535.0, 100.0 + ((x + 3 * y) % 16) + signal));
}

} // namespace testsupport

#endif // SIMULATEDSCENEPIXEL_H
