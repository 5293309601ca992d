#ifndef CUBECOMMANDSAMPLES_H
#define CUBECOMMANDSAMPLES_H

// Cubes that the rectification and the registration accept, for the tests of the cube commands.
#include "components/processor/SpectraTestSupport.h"

#include <QPointF>
#include <QVector>

#include <cmath>

namespace cubesamples {

// A reflexion grating cube of 1 x 1 planes at 500, 510, .. 540 nm on a 2 x 2 detector binned
// by 2: each plane's pixel sees its nominal wavelength exactly (wavelength = 400 + 2 x the
// diffraction angle, the angle being 180 - "Angle"), and holds that wavelength as its value,
// so the resampling gives every grid wavelength between the inner planes as its value.
inline KcCubePtr gratingCube()
{
    QMap<QString, QVariant> info {{"Cube/LowerWavelength", 515.0},
                                  {"Cube/UpperWavelength", 525.0},
                                  {"Cube/WavelengthStep", 10.0},
                                  {"Camera/PixelSizeNm", 6500.0},
                                  {"Camera/CaptorSize", QVariantList {2, 2}},
                                  {"Camera/Binning", QVariantList {2, 2}},
                                  {"Camera/RoiStart", QVariantList {0, 0}}};
    const QMap<QString, QVariant> grating {{"Type", "Reflexion"},
                                           {"BeamSide", "Left"},
                                           {"MinWavelength", 500.0},
                                           {"MaxWavelength", 540.0},
                                           {"Calibration/StageOffset", 0.0},
                                           {"Calibration/Period", 1000.0},
                                           {"Calibration/BraggCoefficients", QVariantList {400.0, 2.0}},
                                           {"Calibration/Offset", 0.0},
                                           {"Calibration/Factor", 1.0},
                                           {"Calibration/FocalLengthUm", 50000.0},
                                           {"Calibration/FocalLengthCoef", 0.0},
                                           {"Calibration/Slope", QVariantList {0.0}},
                                           {"Calibration/Curve", QVariantList {0.0}}};
    for (auto it = grating.cbegin(); it != grating.cend(); ++it)
        info.insert("Grating/1/" + it.key(), it.value());
    const auto lambda = [](int p) { return 500.0 + 10.0 * p; };
    auto made = spectratest::makeCube<quint16>(
        1, 1, 5, [&](int p, int, int) { return lambda(p); },
        [&](int p) {
            return QMap<QString, QVariant> {
                {"GratingID", "1"}, {"Wavelength", lambda(p)}, {"Angle", 180.0 - (lambda(p) - 400.0) / 2.0}};
        });
    made->setInfoMap(info);
    made->setName("src");
    return made;
}

// Three 80 x 80 planes of grating G1 holding a smooth blob at (40, 40), (42, 39) and (41, 41)
// (a search window of 5 % of the plane holds shifts of 3 pixels), with stored registration
// lists that move every plane by one column.
inline KcCubePtr blobCube()
{
    const QVector<QPointF> centres {{40, 40}, {42, 39}, {41, 41}};
    auto made = spectratest::makeCube<quint16>(
        80, 80, 3,
        [&](int p, int x, int y) {
            const double dx = x - centres[p].x(), dy = y - centres[p].y();
            return 1000.0 * std::exp(-(dx * dx + 0.7 * dy * dy) / 30.0) + 10;
        },
        [](int p) { return QMap<QString, QVariant> {{"GratingID", "G1"}, {"Wavelength", 500.0 + 10 * p}}; });
    made->setInfoMap({{"Grating/G1/Registration/Translation_X", QVariantList {1.0}},
                      {"Grating/G1/Registration/Translation_Y", QVariantList {0.0}},
                      {"Grating/G1/Registration/Scaling_X", QVariantList {}},
                      {"Grating/G1/Registration/Scaling_Y", QVariantList {}}});
    made->setName("src");
    return made;
}

} // namespace cubesamples

#endif // CUBECOMMANDSAMPLES_H
