// The rectification's wavelengths (KcProcCubeRectify): the wavelength every pixel of a plane
// receives, its extremes, and the grid of output wavelengths with the grating serving each.

#include "processor/cube/KRectifySupport.h"

#include "data/KPixelBuffer.h"
#include "data/KcCube.h"
#include "data/KcDataUtils.h"
#include "description/KcAbstractFilter.h"
#include "util/KLog.h"
#include "util/KParallelBlocks.h"
#include "util/number/KNumericUtils.h"

#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>

namespace KRectifySupport {

namespace {

// These failures are logged as the rectification's, with these line numbers whatever the
// layout of its files (see logAtLine), so that log readers that match them keep working.
constexpr int kUnknownTypeLine = 549;
constexpr int kNotAGratingLine = 558;
constexpr int kNonPositiveStepLine = 959;

// A grid longer than this is refused: its length comes from a file's metadata.
constexpr double kMaxOutputWavelengths = 1000000.0;

QString gratingPrefix(const QString& id)
{
    return QStringLiteral("Grating/") + id + QStringLiteral("/");
}

// ---------------------------------------------------------------------------------------------
// Wavelength maps. They read metadata only, so the pixel-type templates forward to these.

enum class GratingKind { Transmission, Reflexion };

struct MapInputs
{
    QString id;
    double stageOffset = 0.0;
    double period = 0.0;
    QVector<double> bragg;
    double offset = 0.0;
    double factor = 1.0;
    double focalLengthUm = 0.0;
    double focalLengthCoef = 0.0;
    QVector<double> slope;
    QVector<double> curve;
    bool beamLeft = true;
    double pixelSizeNm = 0.0;
    QVector<int> captor;
    QVector<int> binning;
    QVector<int> roiStart;
    int orientation = 0;
    double planeWavelength = 0.0;
    double angle = 0.0;
};

// Reads every value the map of the plane needs, in the documented order; the required ones
// fail with -1 (the reader has logged them), the optional ones keep their defaults. Values that
// would give a map of no meaning (no focal length, an orientation other than the four axes, no
// Bragg coefficients, no detector size) are refused here instead of giving a map of zeros.
// logged false: nothing is logged (the estimate reads the maps before the run, which logs what
// it meets itself).
KError readMapInputs(const KcCube* cube, int plane, GratingKind kind, MapInputs& in, QSize& size, bool logged)
{
    const bool quiet = !logged;
    if (cube->getImageInfoString(plane, QStringLiteral("GratingID"), in.id, quiet) != 0)
        return KErr::Failure;
    const QString p = gratingPrefix(in.id);
    if (cube->getInfoDouble(p + QStringLiteral("Calibration/StageOffset"), in.stageOffset, quiet) != 0)
        return KErr::Failure;
    if (kind == GratingKind::Transmission) {
        if (cube->getInfoDouble(p + QStringLiteral("Calibration/Period"), in.period, quiet) != 0)
            return KErr::Failure;
    } else if (cube->getInfoDoubleVector(p + QStringLiteral("Calibration/BraggCoefficients"), in.bragg, quiet) != 0) {
        return KErr::Failure;
    }
    double value = 0.0;
    if (cube->getInfoDouble(p + QStringLiteral("Calibration/Offset"), value, quiet) == 0)
        in.offset = value;
    if (cube->getInfoDouble(p + QStringLiteral("Calibration/Factor"), value, quiet) == 0)
        in.factor = value;
    if (cube->getInfoDouble(p + QStringLiteral("Calibration/FocalLengthUm"), in.focalLengthUm, quiet) != 0)
        return KErr::Failure;
    double focalLengthCoef = 0.0;
    if (cube->getInfoDouble(p + QStringLiteral("Calibration/FocalLengthCoef"), value, quiet) == 0)
        focalLengthCoef = value;
    QVector<double> list;
    if (cube->getInfoDoubleVector(p + QStringLiteral("Calibration/Slope"), list, quiet) == 0)
        in.slope = list;
    list.clear();
    if (cube->getInfoDoubleVector(p + QStringLiteral("Calibration/Curve"), list, quiet) == 0)
        in.curve = list;
    QString beamSide;
    if (cube->getInfoString(p + QStringLiteral("BeamSide"), beamSide, quiet) != 0)
        return KErr::Failure;
    if (beamSide != QLatin1String("Left") && beamSide != QLatin1String("Right")) {
        if (logged)
            KLOG_FAILURE(QStringLiteral("rectify : Unknown beam side (%1).").arg(beamSide));
        return KErr::Failure;
    }
    in.beamLeft = beamSide == QLatin1String("Left");

    QVariant raw;
    if (cube->getInfoValue(QStringLiteral("Camera/PixelSizeNm"), raw, quiet) != 0)
        return KErr::Failure;
    QVariantList rawList;
    if (KcDataUtils::variantToList(raw, rawList)) {
        QVector<double> sizes;
        if (cube->getInfoDoubleVector(QStringLiteral("Camera/PixelSizeNm"), sizes, quiet) != 0 || sizes.isEmpty())
            return KErr::Failure;
        in.pixelSizeNm = sizes.first();
    } else if (cube->getInfoDouble(QStringLiteral("Camera/PixelSizeNm"), in.pixelSizeNm, quiet) != 0) {
        return KErr::Failure;
    }
    if (cube->getInfoIntVector(QStringLiteral("Camera/CaptorSize"), in.captor, quiet) != 0)
        return KErr::Failure;
    if (in.captor.size() != 2 || in.captor[0] <= 0 || in.captor[1] <= 0) {
        if (logged)
            KLOG_FAILURE(QStringLiteral("rectify : Camera/CaptorSize should hold two positive values."));
        return KErr::Failure;
    }
    if (cube->getInfoIntVector(QStringLiteral("Camera/Binning"), in.binning, quiet) != 0 || in.binning.size() != 2)
        return KErr::Failure;
    if (in.binning[0] <= 0 || in.binning[1] <= 0) {
        if (logged)
            KLOG_FAILURE(QStringLiteral("rectify : Camera/Binning should hold two positive values."));
        return KErr::Failure;
    }
    if (cube->getInfoIntVector(QStringLiteral("Camera/RoiStart"), in.roiStart, quiet) != 0 || in.roiStart.size() != 2)
        return KErr::Failure;
    int orientation = 0;
    if (cube->getInfoInt(QStringLiteral("Camera/GradientOrientation"), orientation, true) == 0)
        in.orientation = orientation;
    if (in.orientation != 0 && in.orientation != 90 && in.orientation != 180 && in.orientation != 270) {
        if (logged)
            KLOG_FAILURE(QStringLiteral("rectify : Unknown gradient orientation (%1).").arg(in.orientation));
        return KErr::Failure;
    }
    bool focalCoefUsable =
        cube->getImageInfoDouble(plane, QStringLiteral("Wavelength"), in.planeWavelength, quiet) == 0;
    if (!focalCoefUsable)
        in.planeWavelength = 0.0;
    double minWavelength = 0.0, maxWavelength = 0.0;
    focalCoefUsable =
        (cube->getInfoDouble(p + QStringLiteral("MinWavelength"), minWavelength, quiet) == 0) && focalCoefUsable;
    focalCoefUsable =
        (cube->getInfoDouble(p + QStringLiteral("MaxWavelength"), maxWavelength, quiet) == 0) && focalCoefUsable;
    if (focalCoefUsable)
        in.focalLengthCoef = focalLengthCoef;
    // The effective focal length at this plane; one of zero (or not a number) has no optics.
    const double focal =
        (1.0 + in.focalLengthCoef * (in.planeWavelength - (maxWavelength + minWavelength) * 0.5)) * in.focalLengthUm;
    in.focalLengthUm = focal;
    if (!(std::isfinite(focal) && focal != 0.0)) {
        if (logged)
            KLOG_FAILURE(QStringLiteral("rectify : Focal length of grating %1 is zero.").arg(in.id));
        return KErr::Failure;
    }
    if (kind == GratingKind::Reflexion && in.bragg.isEmpty()) {
        if (logged)
            KLOG_FAILURE(QStringLiteral("rectify : Grating %1 has no Bragg coefficients.").arg(in.id));
        return KErr::Failure;
    }
    if (cube->getImageSize(plane, size) != 0)
        return KErr::Failure;
    if (qint64(size.width()) * size.height() > INT_MAX || size.width() < 0 || size.height() < 0)
        return KErr::Failure;
    return KErr::Ok;
}

// Detector geometry of one plane: the pixel centres in detector pixels from the detector's
// centre, and the orientation as the coefficients of along = ax X + ay Y, cross = cx X + cy Y
// (each 0, 1 or -1, so the products are exact).
struct Geometry
{
    QVector<double> xs;
    QVector<double> ys;
    double ax = 1, ay = 0, cx = 0, cy = 1;
    bool alongColumns = true;
};

Geometry geometryOf(const MapInputs& in, const QSize& size)
{
    Geometry g;
    g.xs.resize(size.width());
    g.ys.resize(size.height());
    const double bx = in.binning[0], by = in.binning[1];
    for (int c = 0; c < size.width(); ++c)
        g.xs[c] = in.roiStart[0] + c * bx + bx * 0.5 - in.captor[0] * 0.5;
    for (int r = 0; r < size.height(); ++r)
        g.ys[r] = in.roiStart[1] + r * by + by * 0.5 - in.captor[1] * 0.5;
    switch (in.orientation) {
    case 90:
        g.ax = 0, g.ay = 1, g.cx = -1, g.cy = 0, g.alongColumns = false;
        break;
    case 180:
        g.ax = -1, g.ay = 0, g.cx = 0, g.cy = -1;
        break;
    case 270:
        g.ax = 0, g.ay = -1, g.cx = 1, g.cy = 0, g.alongColumns = false;
        break;
    default:
        break;
    }
    return g;
}

// Calls f(index, line, along, cross) once for every pixel of the rows [first, end); line is the
// index of the pixel's line across the dispersion (its column, or its row for 90 and 270).
template <typename F>
inline void forEachPixelOfRows(const Geometry& g, int w, int first, int end, F&& f)
{
    for (int row = first; row < end; ++row) {
        const double y = g.ys[row];
        for (int col = 0; col < w; ++col) {
            const double x = g.xs[col];
            f(col + row * w, g.alongColumns ? col : row, g.ax * x + g.ay * y, g.cx * x + g.cy * y);
        }
    }
}

// Calls block(first, end) for blocks of the plane's rows, on every core.
template <typename B>
void forEachRowBlock(const QSize& size, B&& block)
{
    KParallelBlocks::run(size.height(), std::max(1, 16384 / std::max(1, size.width())), 0, block);
}

// Reads the plane's angle. A map, when given, is sized to the plane first (a buffer of the right
// size is written over as it is, without fresh memory), and without an angle it is all zeros.
KError readAngle(const KcCube* cube, int plane, MapInputs& in, const QSize& size, QVector<double>* map, bool logged)
{
    const int pixels = size.width() * size.height();
    if (map && map->size() != pixels)
        *map = uninitialisedPixels<double>(pixels);
    if (cube->getImageInfoDouble(plane, QStringLiteral("Angle"), in.angle, !logged) == 0)
        return KErr::Ok;
    if (map)
        map->fill(0.0);
    return KErr::Failure;
}

inline double horner(const double* coefficients, int count, double x)
{
    double v = 0.0;
    for (int i = count - 1; i >= 0; --i)
        v = v * x + coefficients[i];
    return v;
}

// The wavelength a pixel of one plane receives, by its place (line, along, cross): the same
// function for the run's maps and for the wavelengths the estimate reads before the run.
// Through a transmission grating: arctan(u) and G sin(theta + arctan u) to the third order, no
// trigonometry per pixel.
struct TransmissionWavelength
{
    double k, s, c, a, b, an, bn;
    double operator()(int, double along, double cross) const
    {
        const double u = k * (along - cross * (s + cross * c));
        const double r = u * (1.0 - u * u / 3.0);
        return std::fabs(((bn * r + an) * r + b) * r + a);
    }
};

// Off a reflexion grating: its Bragg polynomial at the diffraction angle, the slope and curve
// following the wavelength of each line across the dispersion.
struct ReflexionWavelength
{
    const double* q;
    int count;
    double k, thetaD;
    const double* lineS;
    const double* lineC;
    double operator()(int line, double along, double cross) const
    {
        constexpr double degrees = 57.29577951308232;
        const double u = k * (along - cross * (lineS[line] + cross * lineC[line]));
        return horner(q, count, degrees * u * (1.0 - u * u / 3.0) + thetaD);
    }
};

// Reads what the wavelengths of one plane need and calls use(geometry, size, wavelength) with
// the function of its pixels (TransmissionWavelength or ReflexionWavelength). map, when given, is
// sized to the plane (see readAngle). logged false: nothing is logged.
template <typename Use>
KError withPlaneWavelengths(const KcCube* cube, int plane, GratingKind kind, QVector<double>* map, bool logged,
                            Use&& use)
{
    MapInputs in;
    QSize size;
    if (readMapInputs(cube, plane, kind, in, size, logged) != 0)
        return KErr::Failure;
    if (kind == GratingKind::Transmission) {
        const double s = evaluatePolynomial(in.slope, in.planeWavelength);
        const double c = evaluatePolynomial(in.curve, in.planeWavelength);
        if (readAngle(cube, plane, in, size, map, logged) != 0)
            return KErr::Failure;
        const Geometry g = geometryOf(in, size);
        const double theta = (180.0 - in.angle - in.stageOffset - in.offset) * 0.017453292519943295;
        const double grating = 2.0 * in.factor * in.period;
        TransmissionWavelength wavelength;
        wavelength.k = in.pixelSizeNm * 0.001 / in.focalLengthUm;
        wavelength.s = s;
        wavelength.c = c;
        wavelength.a = grating * std::sin(theta);
        wavelength.b = grating * std::cos(theta);
        wavelength.an = wavelength.a * -0.5;
        wavelength.bn = wavelength.b / -6.0;
        use(g, size, wavelength);
        return KErr::Ok;
    }
    QVector<double> q(in.bragg.size());
    for (int i = 0; i < q.size(); ++i)
        q[i] = in.bragg[i] * in.factor;
    if (readAngle(cube, plane, in, size, map, logged) != 0)
        return KErr::Failure;
    const Geometry g = geometryOf(in, size);
    double thetaD = normalizeAngle(180.0 - in.angle - in.stageOffset - in.offset);
    double k = in.pixelSizeNm / (in.focalLengthUm * 1000.0);
    if (!in.beamLeft) {
        thetaD = -thetaD;
        k = -k;
    }
    constexpr double degrees = 57.29577951308232;
    const int lines = g.alongColumns ? size.width() : size.height();
    QVector<double> lineS(lines), lineC(lines);
    for (int i = 0; i < lines; ++i) {
        const double along = g.alongColumns ? g.ax * g.xs[i] : g.ay * g.ys[i];
        const double u0 = k * along;
        const double lambda0 = horner(q.constData(), q.size(), degrees * u0 * (1.0 - u0 * u0 / 3.0) + thetaD);
        lineS[i] = evaluatePolynomial(in.slope, lambda0);
        lineC[i] = evaluatePolynomial(in.curve, lambda0);
    }
    const ReflexionWavelength wavelength {q.constData(), q.size(), k, thetaD, lineS.constData(), lineC.constData()};
    use(g, size, wavelength);
    return KErr::Ok;
}

// The map of one plane: its every pixel written, blocks of rows on every core.
KError planeMap(const KcCube* cube, int plane, GratingKind kind, QVector<double>* map)
{
    return withPlaneWavelengths(cube, plane, kind, map, true,
                                [map](const Geometry& g, const QSize& size, const auto& wavelength) {
                                    double* out = map->data();
                                    const int w = size.width();
                                    forEachRowBlock(size, [&](int first, int end) {
                                        forEachPixelOfRows(g, w, first, end,
                                                           [&](int index, int line, double along, double cross) {
                                                               out[index] = wavelength(line, along, cross);
                                                           });
                                    });
                                });
}

} // namespace

KError transmissionMap(const KcCube* cube, int plane, QVector<double>* map)
{
    return planeMap(cube, plane, GratingKind::Transmission, map);
}

KError reflexionMap(const KcCube* cube, int plane, QVector<double>* map)
{
    return planeMap(cube, plane, GratingKind::Reflexion, map);
}

namespace {

// The kind of the grating of a plane, by its "Type": -1 (logged when logged) for a type that is
// no grating's.
KError gratingKindOf(const KcCube* cube, int plane, GratingKind& kind, bool logged)
{
    const bool quiet = !logged;
    QString id;
    if (cube->getImageInfoString(plane, QStringLiteral("GratingID"), id, quiet) != 0)
        return KErr::Failure;
    QString typeText;
    if (cube->getInfoString(gratingPrefix(id) + QStringLiteral("Type"), typeText, quiet) != 0)
        return KErr::Failure;
    bool known = false;
    const int type = KcAbstractFilter::typeFromString(typeText, &known);
    if (!known) {
        if (logged)
            logAtLine(QStringLiteral("rectify : Unknown grating type (%1).").arg(typeText), kUnknownTypeLine);
        return KErr::Failure;
    }
    if (type == FilterTransmission) {
        kind = GratingKind::Transmission;
        return KErr::Ok;
    }
    if (type == FilterReflexion) {
        kind = GratingKind::Reflexion;
        return KErr::Ok;
    }
    if (logged)
        logAtLine(QStringLiteral("rectify : Unknown grating type (%1).").arg(typeText), kNotAGratingLine);
    return KErr::Failure;
}

} // namespace

KError wavelengthMapOf(const KcCube* cube, int plane, QVector<double>* map)
{
    GratingKind kind = GratingKind::Transmission;
    if (gratingKindOf(cube, plane, kind, true) != 0)
        return KErr::Failure;
    return planeMap(cube, plane, kind, map);
}

// The range of one plane's map without making the map: the same wavelengths, pixel by pixel,
// only their extremes kept. Nothing is logged (the run logs what it meets).
KError wavelengthRangeOf(const KcCube* cube, int plane, WavelengthRange& range)
{
    GratingKind kind = GratingKind::Transmission;
    if (gratingKindOf(cube, plane, kind, false) != 0)
        return KErr::Failure;
    return withPlaneWavelengths(
        cube, plane, kind, nullptr, false, [&range](const Geometry& g, const QSize& size, const auto& wavelength) {
            QMutex mutex;
            const int w = size.width();
            forEachRowBlock(size, [&](int first, int end) {
                WavelengthRange part;
                forEachPixelOfRows(g, w, first, end, [&](int, int line, double along, double cross) {
                    const double v = wavelength(line, along, cross);
                    part.lowest = v < part.lowest ? v : part.lowest;
                    part.highest = v > part.highest ? v : part.highest;
                    part.anyNaN = part.anyNaN || std::isnan(v);
                });
                QMutexLocker lock(&mutex);
                range.lowest = std::min(range.lowest, part.lowest);
                range.highest = std::max(range.highest, part.highest);
                range.anyNaN = range.anyNaN || part.anyNaN;
            });
        });
}

// ---------------------------------------------------------------------------------------------
// Output wavelengths.

// logged false: the failures are not logged (the size of the result is read before the run,
// which logs them itself when it meets them).
KError outputWavelengthsOf(const KcCube* cube, QVector<double>& grid, QVector<QString>& gratings, bool logged)
{
    double lower = 0.0, upper = 0.0, step = 0.0;
    const bool quiet = !logged;
    if (cube->getInfoDouble(QStringLiteral("Cube/LowerWavelength"), lower, quiet) != 0
        || cube->getInfoDouble(QStringLiteral("Cube/UpperWavelength"), upper, quiet) != 0
        || cube->getInfoDouble(QStringLiteral("Cube/WavelengthStep"), step, quiet) != 0)
        return KErr::Failure;
    if (step <= 0.0) {
        if (logged)
            logAtLine(QStringLiteral("rectify : Non positive wavelength step."), kNonPositiveStepLine);
        return KErr::Failure;
    }
    if (!std::isfinite(lower) || !std::isfinite(upper) || !std::isfinite(step)) {
        if (logged)
            KLOG_FAILURE(QStringLiteral("rectify : Wavelength range is not finite."));
        return KErr::Failure;
    }
    const double end = upper + step / 10000.0;
    if ((end - lower) / step > kMaxOutputWavelengths) {
        if (logged)
            KLOG_FAILURE(QStringLiteral("rectify : Too many output wavelengths (%1).").arg((end - lower) / step));
        return KErr::Failure;
    }
    // Each value is the previous one plus the step, so the rounding accumulates along the grid.
    for (double w = lower; w < end; w += step)
        grid.append(w);

    QVector<QString> ids;
    QVector<double> mins, maxs;
    for (int i = 0; i < cube->getImageCount(); ++i) {
        QString id;
        if (cube->getImageInfoString(i, QStringLiteral("GratingID"), id, quiet) != 0)
            return KErr::Failure;
        if (ids.contains(id))
            continue;
        double lo = 0.0, hi = 0.0;
        if (cube->getInfoDouble(gratingPrefix(id) + QStringLiteral("MinWavelength"), lo, quiet) != 0
            || cube->getInfoDouble(gratingPrefix(id) + QStringLiteral("MaxWavelength"), hi, quiet) != 0)
            return KErr::Failure;
        ids.append(id);
        mins.append(lo);
        maxs.append(hi);
    }
    // A wavelength goes to a grating whose range holds it; where ranges overlap, to the one it
    // lies deepest in (farthest from its nearest limit), a tie to the grating met first among
    // the planes. The upper limits count 1e-6 less for the depth, so a wavelength on a limit
    // shared by two gratings goes to the one that begins there. Outside every range: none.
    gratings.resize(grid.size());
    for (int j = 0; j < grid.size(); ++j) {
        const double w = grid[j];
        double bestDepth = -DBL_MAX;
        int best = -1;
        for (int g = 0; g < ids.size(); ++g) {
            if (!(w >= mins[g] && w <= maxs[g]))
                continue;
            const double depth = std::min(w - mins[g], (maxs[g] - 1e-6) - w);
            if (depth > bestDepth) {
                bestDepth = depth;
                best = g;
            }
        }
        if (best >= 0)
            gratings[j] = ids[best];
    }
    return KErr::Ok;
}

} // namespace KRectifySupport
