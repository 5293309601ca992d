#ifndef SIMULATEDIMAGERCHECKS_H
#define SIMULATEDIMAGERCHECKS_H

#include "SimulatedScenePixel.h"
#include "data/KcCube.h"
#include "devices/KcSimulatedBench.h"
#include "devices/KcSimulatedScene.h"

#include <QRect>
#include <QSize>

#include <algorithm>
#include <cmath>
#include <functional>

namespace simulatedimager {

// The wavelength the shipped simulated imagers' gratings truly pass at a motor angle: their
// factory calibration (factor 1, offset 0, period 500 nm, beam on the left).
inline double gratingWavelength(double angle)
{
    return 1000.0 * std::sin((180.0 - angle) * M_PI / 180.0);
}

// The field of a simulated imager: column x of its camera (6.5 um pixels, W wide) behind
// grating optics of focal length F sees the angle a - atan((x - (W - 1) / 2) 6.5 / F); without
// optics (F = 0, the imager with power meter) every column sees a. SimulatedImager's optics
// are 100 mm.
constexpr double kImagerFocalLengthUm = 100000.0;
constexpr double kPixelUm = 6.5;
inline double columnWavelength(double angle, int x, int width, double focalLengthUm)
{
    if (!(focalLengthUm > 0.0))
        return gratingWavelength(angle);
    return gratingWavelength(angle - std::atan((x - (width - 1) * 0.5) * kPixelUm / focalLengthUm) * 180.0 / M_PI);
}

// An angle on the motor's steps of 0.01 degree (halves upward), where the motor stands when
// sent there.
inline double motorStep(double angle)
{
    return std::floor(angle * 100.0 + 0.5) / 100.0;
}

// The motor angle (degrees) the shipped gratings are sent to for a wavelength: 180 - asin(w /
// 1000), on the motor's steps.
inline double motorAngle(double wavelength)
{
    return motorStep(180.0 - std::asin(wavelength / 1000.0) * 180.0 / M_PI);
}

// The motor angle a plane was taken at. A stepped plane: its recorded angle (the filter's), on
// the motor's step. A swept plane of
// "Wavelength" w in steps of s: the middle of the motor's travel across its band, from edge
// w - s/2 to edge w + s/2, each on its motor step.
using PlaneAngle = std::function<double(const KcCube& cube, int plane)>;
inline PlaneAngle steppedAngle()
{
    return [](const KcCube& cube, int plane) {
        double angle = 0.0;
        return cube.getImageInfoDouble(plane, "Angle", angle) == 0 ? motorStep(angle) : std::nan("");
    };
}
inline PlaneAngle sweptAngle(double step)
{
    return [step](const KcCube& cube, int plane) {
        double w = 0.0;
        if (cube.getImageInfoDouble(plane, "Wavelength", w) != 0)
            return std::nan("");
        return 0.5 * (motorAngle(w - step / 2.0) + motorAngle(w + step / 2.0));
    };
}

// The noise-free value of pixel (x, y) of a simulated imager's camera (its bench without live
// effects, in focus) with the grating at a motor angle, for an exposure (s).
inline int imagerPixel(int x, int y, QSize detector, double angle, double exposure, double focalLengthUm)
{
    const double lambda = columnWavelength(angle, x, detector.width(), focalLengthUm);
    const int cls = KcSimulatedScene::classAt(x, y, detector.width(), detector.height());
    const double signal = std::floor(std::min(
        KcSimulatedBench::defaultLightLevel * exposure * 1000.0 * testsupport::simulatedSpectrum(cls, lambda), 65535.0));
    return int(std::min(65535.0, 100.0 + ((x + 3 * y) % 16) + signal));
}

// How far a cube's patches are from the scene: the largest distance of a patch's mean signal
// from the expected one, in counts and in standard errors of that mean.
struct PatchFit
{
    double worstCounts = 0.0;
    double worstErrors = 0.0;
    int compared = 0;
    bool readable = true;
};

// For every plane and patch: the mean over the patch (4 pixels in from its edges) of the pixel
// less the dark level and the fixed pattern, against the mean of floor(L t S) over the patch,
// S the patch's spectrum at each column's wavelength (columnWavelength), t the plane's "TimeExposure" (or the
// exposure given, in seconds); the noise of a pixel is sqrt(signal + 4).
inline PatchFit fitPatches(const KcCube& cube, QSize detector, double focalLengthUm, const PlaneAngle& planeAngle,
                           double givenExposure = -1.0)
{
    PatchFit fit;
    for (int k = 0; k < cube.getImageCount(); ++k) {
        double exposure = givenExposure;
        const double angle = planeAngle(cube, k);
        if ((exposure < 0.0 && cube.getImageInfoDouble(k, "TimeExposure", exposure) != 0) || !std::isfinite(angle)) {
            fit.readable = false;
            return fit;
        }
        for (int patch = 1; patch <= KcSimulatedScene::patchCount; ++patch) {
            const QRect r = KcSimulatedScene::patchRect(patch, detector).adjusted(4, 4, -4, -4);
            double sum = 0.0, expected = 0.0;
            int n = 0;
            for (int x = r.left(); x <= r.right(); ++x) {
                const double lambda = columnWavelength(angle, x, detector.width(), focalLengthUm);
                const double column =
                    std::floor(KcSimulatedBench::defaultLightLevel * exposure * 1000.0
                               * testsupport::simulatedSpectrum(KcSimulatedScene::FirstPatch + patch - 1, lambda));
                for (int y = r.top(); y <= r.bottom(); ++y) {
                    double pixel = 0.0;
                    if (cube.getPixel(k, x, y, pixel) != 0) {
                        fit.readable = false;
                        return fit;
                    }
                    sum += pixel - 100.0 - ((x + 3 * y) % 16);
                    expected += column;
                    ++n;
                }
            }
            const double distance = std::fabs((sum - expected) / n);
            fit.worstCounts = std::max(fit.worstCounts, distance);
            fit.worstErrors = std::max(fit.worstErrors, distance / std::sqrt((expected / n + 4.0) / n));
            ++fit.compared;
        }
    }
    return fit;
}

} // namespace simulatedimager

#endif // SIMULATEDIMAGERCHECKS_H
