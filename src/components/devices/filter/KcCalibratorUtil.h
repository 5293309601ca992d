#ifndef KCCALIBRATORUTIL_H
#define KCCALIBRATORUTIL_H

#include "description/KcCalibrationVerdict.h"

#include <QList>
#include <QPointF>
#include <QVector>
#include <QtGlobal>

class KcCube;
class KcData;
class KcGrating;
class KcImage;
template <typename T>
class KcImageT;

// Stateless functions that compute a grating's wavelength calibration from a calibration
// cube: 16-bit images of a line lamp, one per motor angle, each carrying its "Angle"
// (degrees) and "Wavelength" (nm). Rays are the lamp's lines (x wavelength nm, y relative
// intensity); a mask holds one entry per image, true for the images taken into account.
// Results: 0 success, 1 a failure of the function's own (logged unless said otherwise), or
// the unchanged status of a cube or metadata read. Outputs are written only on success
// unless said otherwise. Every function runs in the caller's thread and returns when done;
// the heavy ones spread their per-image work over the processor cores.

// The measurement of one lamp line: its wavelength, the image it was measured in (-1 for
// none), the column it falls at there, and the parabola offset(x) = c0 + c1 x + c2 x^2 of
// its column offset against the row offset x from the middle row.
struct KcRayFit
{
    double wavelength = 0.0;
    int imageIndex = -1;
    int column = 0;
    double c0 = 0.0;
    double c1 = 0.0;
    double c2 = 0.0;
};

// Solves the calibration factor and angle offset that map two reference points
// (x wavelength nm, y stage angle degrees) onto the grating's formula, by Newton's method
// with central differences. 0 converged; 1 failure (wrong number of points, a singular
// system such as two points at one angle, no convergence, or numbers that are not finite),
// logged; the outputs are written only on success.
int resolveBraggSystEq(const KcGrating* grating, QList<QPointF> points, double* factor, double* offset);

// ---- Line spectrum and central wavelengths ----

// The camera pixel size "Camera/PixelSizeNm" (an int, or the first of a list of ints).
// 0; the read's status; 1 for an empty list or a size that is not positive (logged).
int getPixelSizeNm(const KcData* data, int* pixelSize);
// Sum of the 31 middle values (sorted positions 15 to 45) of the 60 central rows of a
// column: 0, -5 when the image has fewer than 60 rows, 1 for a column outside the image.
int centreColumnProfile(const KcImageT<quint16>& image, int column, double* value);
// The samples minus a lower envelope drawn with chords of up to a tenth of the length.
int removeBaseline(const QVector<double>& input, QVector<double>& output);
// The lamp's spectrum against the motor angle on a 0.001 degree grid that covers the angles
// with 2.1 degrees on each side. 1 without rays, with fewer than 5 angles, or for angles
// that are not finite or span more than a turn (refused before anything is allocated).
int theoricSpectrum(const KcGrating* grating, QVector<QPointF> rays, QVector<double> angles, double factor,
                    QVector<QPointF>& spectrum);
// For every masked image, the angle offset (within +-2 degrees, by 0.001) that best
// correlates the baseline-free centre-row profile with the theoretical spectrum, and the
// model's wavelength of the image's angle with that offset; an image that correlates at no
// shift (no line in it) gets no wavelength (NaN), which findGoodCalib discards. The vectors
// must hold one entry per image; only the masked images' entries are written. 0, 1, -5
// (images under 60 rows) or a read status; a failure leaves the entries of the earlier
// images written. The images are spread over the processor cores.
int centralWavelength(const KcGrating* grating, const KcCube* cube, QVector<QPointF> rays, QVector<bool> mask,
                      double factor, double focalLength, double focalLengthCoef, QVector<double>& centralOffsets,
                      QVector<double>& centralWavelengths);

// The shift search of centralWavelength for one image, exposed for its benchmark: the shift
// s in [-2000, 2000) with the highest sum_j centred[j] * spectrum[grid[j] + s] /
// sqrt(sum_j spectrum[grid[j] + s]^2 * energy), the more negative one on ties; each
// grid[j] + s must lie inside the spectrum (callers check). Runs on the calling thread.
int correlationShiftSearch(const double* centred, const int* grid, int width, const double* spectrum,
                           double energy);
// Half-range of that search, in grid steps of 0.001 degree.
constexpr int kCalibrationShiftRange = 2000;

// ---- Image mask and calibration fit ----

// The images taken within 2 degrees of the angle where a reachable line should appear.
// 0 (mask written), 1 (no cube, or a conversion failing otherwise than out of range) or
// the angle read's status.
int buildMask(const KcGrating* grating, const KcCube* cube, QVector<QPointF> rays, QVector<bool>& mask);
// Discards the masked images whose central wavelength strays from the model by more than
// the FWHM, then fits the factor and the offset (search over +-5 degrees by 0.001) and
// judges the result in the verdict (codes 1, 2, 3; 0 is never written). 0 whatever the
// verdict; 1 (logged) without a 16-bit cube, without masked images, or when the images left
// stand at fewer than two angles (verdict code 1, factor and offset unchanged); or the angle
// read's status. Central wavelengths that are no numbers are discarded.
int findGoodCalib(const KcGrating* grating, const KcCube* cube, QVector<double> centralOffsets,
                  QVector<double> centralWavelengths, QVector<bool>& mask, double* factor, double* offset,
                  KcCalibrationVerdict* verdict);

// ---- Camera rotation ----

// Slope (columns per row) and curvature (columns per row^2) of the line at a column.
// 0 or 1. The window is kept inside the image.
int findRotation(const KcImage* image, int column, double* slope, double* curvature);
// The same after finding the brightest line of the image's centre-row profile: 0, 1, -5.
int findRotation(const KcImage* image, double* slope, double* curvature);
// Medians of the measurements over the masked images: 0, 1 or a read status.
int findRotation(const KcCube* cube, QVector<bool> mask, double* slope, double* curvature);

// ---- Line tracking and line-shape polynomials ----

// Tracks the line near a column on the smoothed image and fits its parabola: 0 or 1.
int fitRayCurve(const KcImage* image, int column, double* c0, double* c1, double* c2);
// The masked image in which the line of a wavelength falls nearest the given column, inside
// the central 80 % of the width. 0 (index and column written), 1, or a read status.
int findRayCurve_bestImg(const KcGrating* grating, const KcCube* cube, QVector<bool> mask, double wavelength,
                         double factor, double offset, int* imageIndex, int* column);
// Drops outlying points of a sampled curve, one at a time: 0 when none is left to drop,
// 1 (logged) for fewer than 7 points or sizes that differ.
int removeOutlier(QVector<double>& x, QVector<double>& y);
// Line slope and curvature polynomials of the wavelength from every line the cube shows.
int findRayCurve(const KcGrating* grating, const KcCube* cube, QVector<bool> mask, QVector<QPointF> rays,
                 double factor, double offset, QVector<double>& slope, QVector<double>& curve);

// ---- Focal length ----

// The focal length (micrometres) from one line seen in two images: 0 or 1; fills the
// records' c0, c1, c2.
int focalLengthFromRayPair(const KcCube* cube, KcRayFit& first, KcRayFit& second, double* focalLength);
// The focal length at mid-range and its relative change per nm from every line: 0, 1 or a
// read status.
int findFocalLength(const KcGrating* grating, const KcCube* cube, QVector<bool> mask, QVector<QPointF> rays,
                    double factor, double offset, double* focalLength, double* focalLengthCoef);

#endif // KCCALIBRATORUTIL_H
