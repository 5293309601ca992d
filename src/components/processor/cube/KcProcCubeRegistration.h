#ifndef KCPROCCUBEREGISTRATION_H
#define KCPROCCUBEREGISTRATION_H

#include "data/KDataTypes.h"
#include "processor/KcProcessor.h"

#include <QMap>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QVector>

class KcData;
template <typename T>
class KcImageT;
template <typename T>
class KcCubeT;

// Transformation of one plane: its content is moved by (translationX, translationY) pixels
// and scaled by (scalingX, scalingY) about the centre of the pixel grid. The defaults are
// the identity.
struct t_RegistrationParams
{
    double translationX = 0.0;
    double translationY = 0.0;
    double scalingX = 1.0;
    double scalingY = 1.0;
};

// Shifts are kept in score maps ordered by row first, then by column.
inline bool operator<(const QPoint& a, const QPoint& b)
{
    return a.y() < b.y() || (a.y() == b.y() && a.x() < b.x());
}

// Stored score of an integer shift, 0 when the map has none (the map is not changed).
double scoreAt(const QPoint& shift, const QMap<QPoint, double>& scores);
// Catmull-Rom interpolation of the stored scores along one row of shifts.
double interpolatedScoreInRow(double x, int row, const QMap<QPoint, double>& scores);
// Catmull-Rom interpolation of the stored scores at a real shift (four rows, then across).
double interpolatedScoreAt(double x, double y, const QMap<QPoint, double>& scores);

// Aligns the planes of a cube into a new cube of a chosen pixel type: each plane translated,
// and optionally rescaled, so that the planes superpose. With an empty region (neither listed
// pixels nor an area) the transformations come from the registration polynomials stored per
// grating in the cube's metadata; otherwise every plane's translation is detected by
// correlation with the plane imgId over the region's pixels (its scaling still from the stored
// polynomials).
//
// Ends with sigProcessDone(result, cube): 0; -1 (logged failures); -3 with a null cube for
// an output type outside 0 to 3, with an empty cube for a source of no known type; -1000
// when aborted, an abort requested before the thread starts included.
class KcProcCubeRegistration : public KcProcessor
{
    Q_OBJECT

public:
    // Registration from the cube's stored parameters.
    KcProcCubeRegistration(KcCubeCPtr sourceCube, int outputType, bool scaling);
    // Automatic registration against plane imgId over the pixels of region and those of area;
    // softSize >= 2 smooths both planes with a Gaussian of that size before comparing them. An
    // area is not listed: the whole plane goes as its rectangle, where a list would take 8 bytes
    // a pixel before the run's memory is checked.
    KcProcCubeRegistration(KcCubeCPtr sourceCube, int outputType, int imgId, QVector<QPoint> region, bool scaling,
                           int softSize, const QRect& area = QRect());
    ~KcProcCubeRegistration() override;

    // The pixels the detection compares, as given: the listed ones and the area's.
    QVector<QPoint> getRegion() const { return region; }
    QRect getArea() const { return area; }

    // Value put wherever a sampled position falls outside its plane: 0 until a registration
    // has been applied, then the mean of that registration's first source plane.
    double getFillValue() const { return fillValue; }

    // --- Transformations from the stored parameters ---

    // Appends to *vector one transformation per plane of cube, in the pixels of its planes,
    // from the "Grating/<id>/Registration/..." polynomials evaluated at each plane's
    // wavelength and the cube's camera geometry. 0, the read code of a plane's "GratingID" or
    // "Wavelength", or -1 (missing lists, binning below 1).
    template <typename T>
    KError getTransformationVector(const KcCubeT<T>* cube, QVector<t_RegistrationParams>* vector, bool scaling);
    // The translation lists of grating G; 0 or -1.
    static KError readGratingTranslation(const KcData* cube, QString G, QVector<double>* ptx, QVector<double>* pty);
    // The translation and scaling lists of grating G (an empty scaling list becomes {1}); 0 or -1.
    static KError readGratingRegistration(const KcData* cube, QString G, QVector<double>* ptx, QVector<double>* pty,
                                          QVector<double>* psx, QVector<double>* psy);

    // --- Applying transformations ---

    // Fills the empty destination with every source plane resampled through its
    // transformation, then gives it the source's metadata and path. 0, -1 (logged), -1000.
    template <typename Src, typename Dst>
    KError applyRegistration(const KcCubeT<Src>& source, QVector<t_RegistrationParams> vector,
                             KcCubeT<Dst>& destination);
    // Resamples one plane through a transformation (bilinear, the fill value outside).
    template <typename Src, typename Dst>
    KError transformImage(const t_RegistrationParams& params, const KcImageT<Src>& source, KcImageT<Dst>& destination);
    // Bilinear value of plane at (x, y), or the fill value outside the plane.
    template <typename Src>
    double interpolateBilinear(const KcImageT<Src>& plane, double x, double y) const;

    // --- Mode drivers ---

    template <typename Src, typename Dst>
    KError registrationFromCubeParameters(const KcCubeT<Src>* source, KcCubeT<Dst>* destination, bool scaling);
    template <typename Src, typename Dst>
    KError autoRegistration(const KcCubeT<Src>* source, KcCubeT<Dst>* destination, int imgId, QVector<QPoint> region,
                            QRect area, bool scaling, int softSize);

    // The pixels of a width x height reference plane that the detection compares: those of
    // region and of area inside its margins (5 % of its size and 2 pixels on every side).
    // *selected tells whether there is any.
    static QVector<bool> detectionMask(const QVector<QPoint>& region, const QRect& area, int width, int height,
                                       bool* selected);

    // --- Shift detection (pairs of moving and reference types: float with any type, and
    // each type with itself) ---

    // Translation, to a tenth of a pixel, that brings moving onto reference over the mask,
    // searched from the translation in params; writes (dx, dy, 1, 1) into params. 0, or -1
    // (logged, params unchanged): mask or moving plane not of the reference's size, mask
    // without a selected pixel, the search left its window or did not settle.
    template <typename TMoving, typename TReference>
    KError detectShift(const KcImageT<TMoving>& moving, const KcImageT<TReference>& reference, QVector<bool> mask,
                       t_RegistrationParams& params);
    // Correlation of moving shifted by shift with reference, remembered in *scores; the zero
    // shift is estimated from its eight axial neighbours.
    template <typename TMoving, typename TReference>
    double correlationAtShift(const QPoint& shift, const KcImageT<TMoving>& moving,
                              const KcImageT<TReference>& reference, QVector<bool> mask, QMap<QPoint, double>* scores,
                              QVector<double> referenceStats);
    // destination(x + dx, y + dy) = source(x, y), 0 elsewhere; always 0.
    template <typename T>
    static KError shiftImage(const QPoint& shift, const KcImageT<T>& source, KcImageT<T>& destination);
    // Pearson correlation of a and reference over the mask; 0 when it is not defined.
    // referenceStats of three elements (count + 0.5, sum, sum of squares) spares the
    // reference's sums.
    template <typename TA, typename TB>
    static double correlation(const KcImageT<TA>& a, const KcImageT<TB>& reference, QVector<bool> mask,
                              QVector<double> referenceStats);

protected:
    void process() override;
    qint64 resultBytes() const override;
    qint64 workingBytes() const override;
    // The pixels of the result's largest plane, for the window that shows it.
    qint64 resultPlanePixels() const override;

private:
    // Whether the translations are detected (a region or an area was given).
    bool detects() const { return !region.isEmpty() || !area.isEmpty(); }

    KcCubeCPtr sourceCube;
    int outputType;
    int imgId;
    QVector<QPoint> region;
    QRect area;
    int softSize;
    bool scaling;
    double fillValue;
};

#endif // KCPROCCUBEREGISTRATION_H
