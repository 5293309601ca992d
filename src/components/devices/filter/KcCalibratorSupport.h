#ifndef KCCALIBRATORSUPPORT_H
#define KCCALIBRATORSUPPORT_H

// What the calibration computations (KcCalibrator*.cpp) share: the centre-row profile, the
// pixels of an image, the image mask and the parabola fit; internal to them.

#include "data/KcCube.h"
#include "data/KcImage.h"

#include <QVector>
#include <QtGlobal>

#include <cmath>

namespace KcCalibratorSupport {

constexpr double kCalibRadToDeg = 57.29577951308232;
// Rows of the centre-row profile.
constexpr int kCalibProfileRows = 60;

inline const KcCubeT<quint16>* calibCube16(const KcCube* cube)
{
    return dynamic_cast<const KcCubeT<quint16>*>(cube);
}

// Centre-row profile of every column of a width x height image (height >= 60); defined
// beside the vector sorting kernel it runs on.
void calibCentreProfiles(const quint16* pixels, int width, int height, double* profile);

// The pixels of a 16-bit image whose pixel vector covers its size: 0, or 1 (logged).
int calibImagePixels(const KcImage* image, QVector<quint16>& pixels, int* width, int* height);

inline bool calibMasked(const QVector<bool>& mask, int index)
{
    return index < mask.size() && mask.at(index);
}

// Least-squares parabola y = c0 + c1 x + c2 x^2 from the sums n, Sx .. Sx4, Sy, Sxy, Sx2y by
// Cramer's rule in the precision T; false when the system is singular or gives no numbers.
template <typename T>
inline bool calibSolveParabola(const T s[8], T* c0, T* c1, T* c2)
{
    const T n = s[0], sx = s[1], sx2 = s[2], sx3 = s[3], sx4 = s[4], sy = s[5], sxy = s[6], sx2y = s[7];
    const T det = n * (sx2 * sx4 - sx3 * sx3) - sx * (sx * sx4 - sx3 * sx2) + sx2 * (sx * sx3 - sx2 * sx2);
    if (det == T(0) || !std::isfinite(det))
        return false;
    const T d0 = sy * (sx2 * sx4 - sx3 * sx3) - sx * (sxy * sx4 - sx3 * sx2y) + sx2 * (sxy * sx3 - sx2 * sx2y);
    const T d1 = n * (sxy * sx4 - sx2y * sx3) - sy * (sx * sx4 - sx3 * sx2) + sx2 * (sx * sx2y - sxy * sx2);
    const T d2 = n * (sx2 * sx2y - sx3 * sxy) - sx * (sx * sx2y - sx2 * sxy) + sy * (sx * sx3 - sx2 * sx2);
    const T a = d0 / det, b = d1 / det, c = d2 / det;
    if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c))
        return false;
    *c0 = a;
    *c1 = b;
    *c2 = c;
    return true;
}

} // namespace KcCalibratorSupport

#endif // KCCALIBRATORSUPPORT_H
