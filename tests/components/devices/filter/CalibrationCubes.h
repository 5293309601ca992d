#ifndef CALIBRATIONCUBES_H
#define CALIBRATIONCUBES_H

// Synthetic line-lamp calibration cubes for the grating calibration tests: each image is what
// a camera behind a grating of known calibration sees of a lamp with known lines, with the
// lines tilted and bent by a known camera rotation and curvature.
#include "data/KcCube.h"
#include "data/KcImage.h"
#include "devices/filter/KcGrating.h"

#include <QPointF>
#include <QVector>

#include <cmath>

namespace calibrationcubes {

struct Scene
{
    int width = 200;
    int height = 64;
    int pixelSizeNm = 6500;
    double focalLengthUm = 50000.0;
    // The calibration the images really follow.
    double factor = 1.0;
    double offset = 0.0;
    // Line FWHM in nm, column shift per row from the middle row, and its curvature.
    double lineFwhm = 0.5;
    double slope = 0.0;
    double curvature = 0.0;
    double background = 100.0;
    double peak = 3000.0;
};

// One image per angle: "Angle" the stage angle, "Wavelength" the model's wavelength there with
// factor 1 and offset 0; the cube's "Camera/PixelSizeNm" is the scene's.
inline KcCubeT<quint16> lineLampCube(const KcGrating& grating, const QVector<QPointF>& rays,
                                     const QVector<double>& angles, const Scene& scene)
{
    KcCubeT<quint16> cube;
    const double sigma = scene.lineFwhm * scene.factor / 2.23548;
    const double middleRow = (scene.height - 1) / 2;
    for (double angle : angles) {
        QVector<quint16> pixels(scene.width * scene.height);
        for (int r = 0; r < scene.height; ++r) {
            const double x = r - middleRow;
            const double shift = scene.slope * x + scene.curvature * x * x;
            for (int c = 0; c < scene.width; ++c) {
                const double u = (c - shift - (scene.width - 1) * 0.5) * scene.pixelSizeNm
                                 / (scene.focalLengthUm * 1000.0);
                const double alpha = angle - std::atan(u) * 57.29577951308232;
                const double lambda = grating.wavelengthFromCalibration(alpha, scene.factor, scene.offset);
                double value = scene.background;
                for (const QPointF& ray : rays) {
                    const double d = ray.x() - lambda;
                    value += scene.peak * ray.y() * std::exp(-d * d / (2.0 * sigma * sigma));
                }
                pixels[c + r * scene.width] = quint16(std::min(65535.0, std::round(value)));
            }
        }
        QMap<QString, QVariant> info;
        info.insert(QStringLiteral("Angle"), angle);
        info.insert(QStringLiteral("Wavelength"), grating.wavelengthFromCalibration(angle, 1.0, 0.0));
        cube.appendImage(KcImageT<quint16>(pixels, KcImageInfo(QSize(scene.width, scene.height), info)));
    }
    cube.setInfoInt(QStringLiteral("Camera/PixelSizeNm"), scene.pixelSizeNm);
    return cube;
}

inline QVector<double> angleSweep(double first, double last, double step)
{
    QVector<double> angles;
    for (int k = 0; first + k * step <= last + 1e-9; ++k)
        angles.append(first + k * step);
    return angles;
}

} // namespace calibrationcubes

#endif // CALIBRATIONCUBES_H
