#ifndef REGISTRATIONTESTSUPPORT_H
#define REGISTRATIONTESTSUPPORT_H

// What the registration's test files share: their fixture, and a cube whose stored
// registration parameters move its planes by known translations.

#include "ReductionTestSupport.h"

#include <limits>

class KcProcCubeRegistrationTest : public filtertest::LogCaptureTest
{
};

namespace registrationtest {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

template <typename T>
void setGrating(KcCubeT<T>& cube, const QString& grating)
{
    for (int i = 0; i < cube.getImageCount(); ++i)
        cube.setImageInfoString(i, "GratingID", grating);
}

// Cube of three 6 x 5 planes of grating G1 whose stored translation moves plane p by p
// columns and -1 row; pixel (c, r) = 1 + c + 10 r + 100 p.
inline QSharedPointer<KcCubeT<quint16>> storedShiftCube(bool withScaling)
{
    QMap<QString, QVariant> info {{"Processings/000/Name", "Acquire"},
                                  {"Processings/001/Name", "Flat field"},
                                  {"Grating/G1/Registration/Translation_X", QVariantList {-50.0, 0.1}},
                                  {"Grating/G1/Registration/Translation_Y", QVariantList {-1.0}}};
    if (withScaling) {
        info.insert("Grating/G1/Registration/Scaling_X", QVariantList {});
        info.insert("Grating/G1/Registration/Scaling_Y", QVariantList {});
    }
    auto cube = reductiontest::makeCube<quint16>(
        3, 6, 5, [](int p, int c, int r) { return 1 + c + 10 * r + 100 * p; }, info);
    setGrating(*cube, "G1");
    return cube;
}

} // namespace registrationtest

#endif // REGISTRATIONTESTSUPPORT_H
