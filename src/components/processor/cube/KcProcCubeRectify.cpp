#include "processor/cube/KcProcCubeRectify.h"

#include "data/KPixelBuffer.h"
#include "data/KPixelConversion.h"
#include "data/KcCube.h"
#include "data/KcDataUtils.h"
#include "data/KcImage.h"
#include "processor/cube/KCubeFilterDispatch.h"
#include "util/KLog.h"
#include "util/KParallelBlocks.h"
#include "description/KcAbstractFilter.h"
#include "util/number/KNumericUtils.h"
#include "util/number/KRamanShift.h"

#include <QMap>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// These failures are logged with these line numbers whatever the layout of this file, so that
// log readers that match them keep working.
constexpr int kDestinationNotEmptyLine = 299;
constexpr int kSourceEmptyLine = 305;
constexpr int kUnknownTypeLine = 549;
constexpr int kNotAGratingLine = 558;
constexpr int kNonPositiveStepLine = 959;

// A grid longer than this is refused: its length comes from a file's metadata.
constexpr double kMaxOutputWavelengths = 1000000.0;

// Most bytes of output planes held at once (see KcProcCubeRectify::setOutputMemoryLimit).
std::atomic<qint64> outputMemoryLimitBytes {qint64(4) << 30};

void logAtLine(const QString& message, int line)
{
    KLog::logFailure(1, message, line, __FILE__);
}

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

KError transmissionMap(const KcCube* cube, int plane, QVector<double>* map)
{
    return planeMap(cube, plane, GratingKind::Transmission, map);
}

KError reflexionMap(const KcCube* cube, int plane, QVector<double>* map)
{
    return planeMap(cube, plane, GratingKind::Reflexion, map);
}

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

KError wavelengthMapOf(const KcCube* cube, int plane, QVector<double>* map)
{
    GratingKind kind = GratingKind::Transmission;
    if (gratingKindOf(cube, plane, kind, true) != 0)
        return KErr::Failure;
    return planeMap(cube, plane, kind, map);
}

// The lowest and the highest wavelength a plane's pixels receive (NaN left aside: infinity and
// -infinity when every pixel has NaN), and whether any pixel has NaN.
struct WavelengthRange
{
    double lowest = std::numeric_limits<double>::infinity();
    double highest = -std::numeric_limits<double>::infinity();
    bool anyNaN = false;
};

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
KError outputWavelengthsOf(const KcCube* cube, QVector<double>& grid, QVector<QString>& gratings, bool logged = true)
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

// ---------------------------------------------------------------------------------------------
// Kernel.

// The stored value of an interpolated double: truncation toward zero for the integer types,
// a negative value 0 for unsigned 16-bit (a value at 65536 or above keeps its low 16 bits),
// a value outside the signed 32-bit range INT_MIN.
template <typename Dst>
inline Dst rectifiedPixel(double v)
{
    return KPixelConversion::toFilterPixel<Dst>(v);
}
template <>
inline quint16 rectifiedPixel<quint16>(double v)
{
    return v < 0.0 ? quint16(0) : KPixelConversion::toUInt16LowBits(v);
}

// Where the planes of a grating reach on the output grid. At each pixel the walk begins at the
// first output wavelength at or above what the first plane receives there; each step between two
// planes (where the wavelength rises) fills the output wavelengths below what the later plane
// receives, up to it included for the last plane. A plane of the output no pixel's walk reaches
// gets no data and is left out.
inline bool reaches(double output, double wavelength, bool last)
{
    return output < wavelength || (last && output == wavelength);
}

// The first of the output wavelengths [j, end) that `wavelength` does not reach (end when it
// reaches them all).
inline int firstBeyond(const double* grid, int j, int end, double wavelength, bool last)
{
    while (j < end && reaches(grid[j], wavelength, last))
        ++j;
    return j;
}

// The planes of each grating, in increasing nominal wavelength when every plane of it has one
// (a cube acquired downwards is then taken up the same way), else in cube order; integerIds
// tells whether every plane's "GratingID" is an integer. logged false: nothing is logged.
KError gratingGroups(const KcCube* source, QMap<QString, QList<int>>& groups, bool& integerIds, bool logged)
{
    const int count = source->getImageCount();
    integerIds = true;
    for (int i = 0; i < count; ++i) {
        QVariant value;
        if (source->getImageInfoValue(i, QStringLiteral("GratingID"), value, !logged) != 0)
            return KErr::Failure;
        integerIds = integerIds && value.type() == QVariant::Int;
        groups[value.toString()].append(i);
    }
    for (QList<int>& planes : groups) {
        QVector<double> nominal(count, 0.0);
        bool all = true;
        for (int i : planes)
            all = all && source->getImageInfoDouble(i, QStringLiteral("Wavelength"), nominal[i], true) == 0;
        if (all)
            std::stable_sort(planes.begin(), planes.end(),
                             [&nominal](int l, int r) { return nominal[l] < nominal[r]; });
    }
    return KErr::Ok;
}

// Runs of consecutive output wavelengths served by one grating, in increasing wavelength.
struct Segment
{
    QString id;
    int first;
    int end;
};

// The segments of the grid; a wavelength no grating covers is left out, with a warning when
// logged.
QVector<Segment> segmentsOf(const QVector<double>& grid, const QVector<QString>& assignment, bool logged)
{
    QVector<Segment> segments;
    for (int j = 0; j < grid.size();) {
        if (assignment[j].isEmpty()) {
            if (logged)
                KLOG_FAILURE(QStringLiteral("rectify : No grating covers the wavelength %1, plane left out.")
                                 .arg(grid[j], 0, 'g', 10));
            ++j;
            continue;
        }
        int e = j + 1;
        while (e < grid.size() && assignment[e] == assignment[j])
            ++e;
        segments.append(Segment {assignment[j], j, e});
        j = e;
    }
    return segments;
}

struct OutputSettings
{
    bool integerIds = true;
    bool fixedExposure = false;
    double exposureTime = 0.0;
    bool wavenumbers = false;
    double laserNm = -1.0;
};

// One run of output wavelengths [j0, j1) served by one grating: its planes in increasing
// nominal wavelength, each plane's map computed on every core when its turn comes (two maps
// are held: the previous plane's and the current one's), the output planes filled
// pixel-parallel and appended as soon as no pixel can still change them. Beside the output
// planes a run holds those two maps (doubles) and the next output wavelength of every pixel
// (ints): see KcProcCubeRectify::workingBytes.
template <typename Src, typename Dst>
class SegmentRun
{
public:
    SegmentRun(KcProcessor& processor, const KcCubeT<Src>* source, KcCubeT<Dst>* destination,
               const QVector<double>& grid, const QString& id, const OutputSettings& settings, int width, int height)
        : processor(processor), source(source), destination(destination), grid(grid), id(id), settings(settings),
          width(width), height(height), pixels(width * height)
    {
    }

    KError run(const QList<int>& planes, int j0, int j1, int& handled, int total)
    {
        first = j0;
        end = j1;
        firstPending = j0;
        // Sized exactly: filling an empty vector would grow it to the next power of two (twice
        // the table for a plane of 2048 x 2048).
        next = QVector<int>(pixels, j0);
        out = QVector<QVector<Dst>>(j1 - j0);
        hasData = QVector<char>(j1 - j0, 0);
        const int n = planes.size();
        // A step reads the previous plane's map and the current one's; the map before them is
        // no longer read and the next map is written over it: no fresh memory (and no page the
        // kernel must clear) for every plane, and two maps held, never more.
        QVector<double> previous, current;
        for (int k = 0; k < n; ++k) {
            ++handled;
            if (processor.isAbortRequested())
                return KErr::Aborted;
            emit processor.sigProgress(double(handled) / double(total));
            QVector<double> map = std::move(previous);
            const KError mapped = KcProcCubeRectify::computeWavelengthMap<Src>(source, planes[k], &map);
            if (mapped != 0)
                return mapped;
            if (map.size() != pixels) {
                KLOG_FAILURE(QStringLiteral("rectify : Wavelength map of plane %1 has a wrong size.").arg(planes[k]));
                return KErr::Failure;
            }
            previous = std::move(current);
            current = std::move(map);
            int lowest = end;
            if (k == 0) {
                lowest = settle(current);
            } else {
                QVector<Src> a, b, c, d;
                if (source->getImageData(planes[std::max(k - 2, 0)], a) != 0
                    || source->getImageData(planes[k - 1], b) != 0 || source->getImageData(planes[k], c) != 0
                    || source->getImageData(planes[std::min(k + 1, n - 1)], d) != 0)
                    return KErr::Failure;
                if (a.size() != pixels || b.size() != pixels || c.size() != pixels || d.size() != pixels)
                    return KErr::Failure;
                const KError step = interpolate(previous, current, largest(current), a, b, c, d, k == n - 1, lowest);
                if (step != 0)
                    return step;
            }
            flush(lowest);
        }
        flush(end);
        return KErr::Ok;
    }

private:
    // The largest wavelength of a map, NaN left aside (-DBL_MAX for none).
    double largest(const QVector<double>& map) const
    {
        double highest = -DBL_MAX;
        QMutex mutex;
        const double* values = map.constData();
        KParallelBlocks::run(pixels, 65536, 0, [&](int from, int to) {
            double high = -DBL_MAX;
            for (int p = from; p < to; ++p)
                if (values[p] > high)
                    high = values[p];
            QMutexLocker lock(&mutex);
            highest = std::max(highest, high);
        });
        return highest;
    }

    // The first plane: every output wavelength below its wavelength at a pixel stays without
    // data. Returns the lowest output wavelength any pixel can still reach.
    int settle(const QVector<double>& current)
    {
        int lowest = end;
        QMutex mutex;
        const double* cur = current.constData();
        const double* wavelengths = grid.constData();
        int* nextIndex = next.data();
        KParallelBlocks::run(pixels, 4096, 0, [&](int from, int to) {
            int low = end;
            for (int p = from; p < to; ++p) {
                const int j = firstBeyond(wavelengths, nextIndex[p], end, cur[p], false);
                nextIndex[p] = j;
                low = std::min(low, j);
            }
            QMutexLocker lock(&mutex);
            lowest = std::min(lowest, low);
        });
        return lowest;
    }

    // Every output wavelength in [previous, current) at a pixel (up to current included for
    // the last plane) from the cubic through the four planes around the interval; highest is
    // the largest wavelength of current. lowest receives the lowest output wavelength any pixel
    // can still reach.
    KError interpolate(const QVector<double>& previous, const QVector<double>& current, double highest,
                       const QVector<Src>& av, const QVector<Src>& bv, const QVector<Src>& cv, const QVector<Src>& dv,
                       bool last, int& lowest)
    {
        // Storage for every plane a pixel may reach in this step, made before the parallel pass;
        // a new plane is zeroed by the pass, each task its own pixels.
        const int reach = int(std::upper_bound(grid.constBegin() + first, grid.constBegin() + end, highest)
                              - grid.constBegin());
        QVector<Dst*> planes(end - first, nullptr);
        std::vector<Dst*> fresh;
        for (int j = firstPending; j < reach; ++j) {
            QVector<Dst>& plane = out[j - first];
            if (plane.isEmpty()) {
                const qint64 bytes = qint64(pixels) * qint64(sizeof(Dst));
                if (liveBytes + bytes > outputMemoryLimitBytes.load()) {
                    KLOG_FAILURE(QStringLiteral("rectify : The planes being rectified need more than %1 bytes at once.")
                                     .arg(outputMemoryLimitBytes.load()));
                    return KErr::Failure;
                }
                plane = uninitialisedPixels<Dst>(pixels);
                liveBytes += bytes;
                fresh.push_back(plane.data());
            }
            planes[j - first] = plane.data();
        }
        QMutex mutex;
        lowest = end;
        const double* prev = previous.constData();
        const double* cur = current.constData();
        const Src* a = av.constData();
        const Src* b = bv.constData();
        const Src* c = cv.constData();
        const Src* d = dv.constData();
        int* nextIndex = next.data();
        const double* wavelengths = grid.constData();
        Dst* const* planePointers = planes.constData();
        const int base = first;
        const int stop = end;
        KParallelBlocks::run(pixels, 4096, 0, [&](int from, int to) {
            for (Dst* plane : fresh)
                std::fill(plane + from, plane + to, Dst(0));
            std::vector<char> written(size_t(stop - base), 0);
            bool any = false;
            int low = stop;
            for (int p = from; p < to; ++p) {
                const double pv = prev[p], cvv = cur[p];
                int j = nextIndex[p];
                if (cvv > pv && j < stop && reaches(wavelengths[j], cvv, last)) {
                    const double va = double(a[p]), vb = double(b[p]), vc = double(c[p]), vd = double(d[p]);
                    const double c1 = vc - va * 0.3333333333333333 - vb * 0.5 - vd * 0.16666666666666666;
                    const double c2 = va * 0.5 - vb + vc * 0.5;
                    const double c3 = -va * 0.16666666666666666 + vb * 0.5 - vc * 0.5 + vd * 0.16666666666666666;
                    const double span = cvv - pv;
                    for (; j < stop && reaches(wavelengths[j], cvv, last); ++j) {
                        const double t = (wavelengths[j] - pv) / span;
                        planePointers[j - base][p] = rectifiedPixel<Dst>(vb + t * (c1 + t * (c2 + t * c3)));
                        written[size_t(j - base)] = 1;
                    }
                    any = true;
                    nextIndex[p] = j;
                }
                low = std::min(low, j);
            }
            QMutexLocker lock(&mutex);
            lowest = std::min(lowest, low);
            if (!any)
                return;
            for (size_t i = 0; i < written.size(); ++i)
                hasData[int(i)] = char(hasData[int(i)] | written[i]);
        });
        return KErr::Ok;
    }

    // Appends the planes below upTo, in increasing wavelength; a plane no pixel reached is
    // left out with a warning instead of being handed on as zeros.
    void flush(int upTo)
    {
        for (; firstPending < upTo; ++firstPending) {
            const int j = firstPending;
            if (!out[j - first].isEmpty())
                liveBytes -= qint64(pixels) * qint64(sizeof(Dst));
            if (!hasData[j - first]) {
                KLOG_FAILURE(QStringLiteral("rectify : No source data at wavelength %1, plane left out.")
                                 .arg(grid[j], 0, 'g', 10));
                continue;
            }
            KcImageT<Dst> image(out[j - first], KcImageInfo(QSize(width, height), {}));
            if (settings.integerIds)
                image.setImageInfoInt(QStringLiteral("GratingID"), id.toInt(nullptr, 10));
            else
                image.setImageInfoString(QStringLiteral("GratingID"), id);
            image.setImageInfoDouble(QStringLiteral("Wavelength"), grid[j]);
            if (settings.wavenumbers) {
                double wavenumber = 0.0;
                if (wavelengthToWavenumber(grid[j], &wavenumber, settings.laserNm) == 0)
                    image.setImageInfoDouble(QStringLiteral("Wavenumber"), wavenumber);
            }
            destination->appendImage(image);
            out[j - first] = QVector<Dst>();
        }
    }

    KcProcessor& processor;
    const KcCubeT<Src>* source;
    KcCubeT<Dst>* destination;
    const QVector<double>& grid;
    const QString id;
    const OutputSettings settings;
    const int width;
    const int height;
    const int pixels;
    int first = 0;
    int end = 0;
    int firstPending = 0;
    QVector<int> next;
    QVector<QVector<Dst>> out;
    QVector<char> hasData;
    qint64 liveBytes = 0;
};

} // namespace

KcProcCubeRectify::KcProcCubeRectify(KcCubeCPtr sourceCube, int outputType)
    : sourceCube(sourceCube), outputType(outputType)
{
}

KcProcCubeRectify::~KcProcCubeRectify()
{
    stopAndWait();
}

namespace {

// The destination of the output type, owned by cube from its creation, then the kernel.
template <typename Dst>
KError rectifyIntoNewCube(KcProcCubeRectify& processor, const KcCube* source, KcCubePtr& cube)
{
    auto destination = QSharedPointer<KcCubeT<Dst>>::create();
    cube = destination;
    return processor.dispatchRectify<Dst>(source, destination.data());
}

} // namespace

void KcProcCubeRectify::process()
{
    emit sigDescription(QStringLiteral("Cube Rectification"));
    KcCubePtr cube;
    KError result = KErr::UnsupportedPixelType;
    const KcCube* source = sourceCube.data();
    switch (outputType) {
    case KDataType::UInt16:
        result = rectifyIntoNewCube<quint16>(*this, source, cube);
        break;
    case KDataType::Int32:
        result = rectifyIntoNewCube<qint32>(*this, source, cube);
        break;
    case KDataType::Float32:
        result = rectifyIntoNewCube<float>(*this, source, cube);
        break;
    case KDataType::Float64:
        result = rectifyIntoNewCube<double>(*this, source, cube);
        break;
    default:
        break;
    }
    emit sigProcessDone(result, cube);
}

KcProcCubeRectify::Plan KcProcCubeRectify::plan() const
{
    QMutexLocker lock(&planMutex);
    if (planned)
        return plannedRun;
    planned = true;
    const KcCube* source = sourceCube.data();
    QVector<double> grid;
    QVector<QString> assignment;
    QSize size;
    QMap<QString, QList<int>> groups;
    bool integerIds = true;
    if (!source || source->getImageCount() == 0 || outputWavelengthsOf(source, grid, assignment, false) != 0
        || source->getImageSize(0, size) != 0 || gratingGroups(source, groups, integerIds, false) != 0)
        return plannedRun; // the run fails before it makes anything
    Plan made;
    made.planes = 0;
    made.pixels = qint64(std::max(0, size.width())) * qint64(std::max(0, size.height()));
    // A grating's planes reach, at most, from the lowest wavelength its first plane receives to
    // the highest its last plane receives, as the walks of the run go (the wavelength of a pixel
    // rises from plane to plane: the run interpolates along that rise). A wavelength the grating
    // holds beyond that gets no data and is left out: the run does not make it.
    struct Reach
    {
        bool known = false;
        WavelengthRange first, last;
    };
    QMap<QString, Reach> reachOf;
    const double* wavelengths = grid.constData();
    for (const Segment& segment : segmentsOf(grid, assignment, false)) {
        made.maps = true;
        const QList<int> planes = groups.value(segment.id);
        if (planes.size() < 2)
            continue; // nothing to interpolate from a single plane
        auto reach = reachOf.find(segment.id);
        if (reach == reachOf.end()) {
            Reach read;
            read.known = wavelengthRangeOf(source, planes.first(), read.first) == 0
                         && wavelengthRangeOf(source, planes.last(), read.last) == 0;
            reach = reachOf.insert(segment.id, read);
        }
        if (!reach->known) {
            // The run fails at this grating's maps; the estimate keeps its every wavelength.
            made.planes += segment.end - segment.first;
            continue;
        }
        // A pixel without a wavelength in the first plane begins its walk at the segment's start.
        const int low = reach->first.anyNaN
                            ? segment.first
                            : firstBeyond(wavelengths, segment.first, segment.end, reach->first.lowest, false);
        const int high = firstBeyond(wavelengths, segment.first, segment.end, reach->last.highest, true);
        made.planes += std::max(0, high - low);
    }
    plannedRun = made;
    return made;
}

qint64 KcProcCubeRectify::resultBytes() const
{
    // A plane shaped as the source's for each output wavelength the run makes.
    const Plan made = plan();
    if (made.planes < 0)
        return -1;
    return made.planes * made.pixels * pixelBytes(outputType);
}

qint64 KcProcCubeRectify::workingBytes() const
{
    const Plan made = plan();
    if (made.planes < 0 || pixelBytes(outputType) == 0)
        return 0;
    // Two maps (doubles) and the next output wavelength (an int) of every pixel, while a grating
    // runs (one after the other), and the planes' records.
    const qint64 maps = made.maps ? made.pixels * qint64(2 * sizeof(double) + sizeof(int)) : 0;
    return maps + recordBytes(int(std::min<qint64>(made.planes, INT_MAX)));
}

qint64 KcProcCubeRectify::resultPlanePixels() const
{
    const Plan made = plan();
    return made.planes > 0 ? made.pixels : 0;
}

void KcProcCubeRectify::setOutputMemoryLimit(qint64 bytes)
{
    outputMemoryLimitBytes = bytes;
}

qint64 KcProcCubeRectify::outputMemoryLimit()
{
    return outputMemoryLimitBytes;
}

template <typename Dst>
KError KcProcCubeRectify::dispatchRectify(const KcCube* source, KcCubeT<Dst>* destination)
{
    return KCubeFilterDispatch::withSourceType(source, *destination, [this](const auto& src, KcCubeT<Dst>& dst) {
        return rectify(&src, &dst);
    });
}

template <typename T>
KError KcProcCubeRectify::getOutputWavelengths(const KcCubeT<T>* source, QVector<double>& wavelengths,
                                               QVector<QString>& gratings)
{
    return outputWavelengthsOf(source, wavelengths, gratings);
}

template <typename Src, typename Dst>
QPair<int, QVector<double>> KcProcCubeRectify::wavelengthMapTask(const KcCubeT<Src>* source, int plane)
{
    QVector<double> map;
    const int result = computeWavelengthMap<Src>(source, plane, &map);
    return qMakePair(result, map);
}

template <typename Src>
KError KcProcCubeRectify::computeWavelengthMap(const KcCubeT<Src>* source, int plane, QVector<double>* map)
{
    return wavelengthMapOf(source, plane, map);
}

template <typename Src>
KError KcProcCubeRectify::transmissionWavelengthMap(const KcCubeT<Src>* source, int plane, QVector<double>* map)
{
    return transmissionMap(source, plane, map);
}

template <typename Src>
KError KcProcCubeRectify::reflexionWavelengthMap(const KcCubeT<Src>* source, int plane, QVector<double>* map)
{
    return reflexionMap(source, plane, map);
}

template <typename Src, typename Dst>
KError KcProcCubeRectify::rectify(const KcCubeT<Src>* source, KcCubeT<Dst>* destination)
{
    if (isAbortRequested())
        return KErr::Aborted;
    emit sigProgress(0.0);
    if (!destination->isEmpty()) {
        logAtLine(QStringLiteral("rectify : Destination cube is not empty."), kDestinationNotEmptyLine);
        return KErr::Failure;
    }
    if (source->isEmpty()) {
        logAtLine(QStringLiteral("rectify : Source cube is empty."), kSourceEmptyLine);
        return KErr::Failure;
    }
    QVector<double> grid;
    QVector<QString> assignment;
    const KError rangeResult = getOutputWavelengths<Src>(source, grid, assignment);
    if (rangeResult != 0)
        return rangeResult;

    // Every plane has plane 0's size: the interpolation runs over one pixel grid.
    const int count = source->getImageCount();
    QSize size;
    if (source->getImageSize(0, size) != 0)
        return KErr::Failure;
    for (int i = 1; i < count; ++i) {
        QSize other;
        if (source->getImageSize(i, other) != 0)
            return KErr::Failure;
        if (other != size) {
            KLOG_FAILURE(QStringLiteral("rectify : Plane %1 is %2 x %3, plane 0 is %4 x %5.")
                             .arg(i)
                             .arg(other.width())
                             .arg(other.height())
                             .arg(size.width())
                             .arg(size.height()));
            return KErr::Failure;
        }
    }
    if (size.width() < 0 || size.height() < 0 || qint64(size.width()) * size.height() > INT_MAX)
        return KErr::Failure;

    QMap<QString, QList<int>> groups;
    OutputSettings settings;
    if (gratingGroups(source, groups, settings.integerIds, true) != 0)
        return KErr::Failure;
    int fixed = 0;
    if (source->getInfoInt(QStringLiteral("Cube/FixedTimeExposure"), fixed, true) != 0)
        fixed = 0;
    settings.fixedExposure =
        fixed != 0 && source->getImageInfoDouble(0, QStringLiteral("TimeExposure"), settings.exposureTime, true) == 0;
    double unused = 0.0;
    settings.wavenumbers = source->getImageInfoDouble(0, QStringLiteral("Wavenumber"), unused, true) == 0
                           && source->getInfoDouble(QStringLiteral("Cube/LaserNm"), settings.laserNm, true) == 0
                           && settings.laserNm > 1.0;

    const QVector<Segment> segments = segmentsOf(grid, assignment, true);
    int total = 0;
    for (const Segment& segment : segments)
        total += groups.value(segment.id).size();

    int handled = 0;
    for (const Segment& segment : segments) {
        SegmentRun<Src, Dst> run(*this, source, destination, grid, segment.id, settings, size.width(),
                                 size.height());
        const KError result = run.run(groups.value(segment.id), segment.first, segment.end, handled, total);
        if (result != 0)
            return result;
    }
    if (!grid.isEmpty() && destination->isEmpty()) {
        KLOG_FAILURE(QStringLiteral("rectify : No source data for any output wavelength."));
        return KErr::Failure;
    }

    destination->setInfoMap(source->getInfoMap());
    destination->setFilePath(source->getFullPath());
    if (settings.fixedExposure) {
        for (int i = 0; i < destination->getImageCount(); ++i)
            destination->setImageInfoDouble(i, QStringLiteral("TimeExposure"), settings.exposureTime);
    }
    destination->addProcessingName(QStringLiteral("Rectify"));
    return KErr::Ok;
}

// The instantiation table: every pair of source and output pixel types, compiled here once.
#define K_RECTIFY_PAIR(Src, Dst)                                                                                    \
    template KError KcProcCubeRectify::rectify<Src, Dst>(const KcCubeT<Src>*, KcCubeT<Dst>*);                      \
    template QPair<int, QVector<double>> KcProcCubeRectify::wavelengthMapTask<Src, Dst>(const KcCubeT<Src>*, int);
#define K_RECTIFY_TYPE(T)                                                                                           \
    K_RECTIFY_PAIR(T, quint16)                                                                                      \
    K_RECTIFY_PAIR(T, qint32)                                                                                       \
    K_RECTIFY_PAIR(T, float)                                                                                        \
    K_RECTIFY_PAIR(T, double)                                                                                       \
    template KError KcProcCubeRectify::dispatchRectify<T>(const KcCube*, KcCubeT<T>*);                             \
    template KError KcProcCubeRectify::getOutputWavelengths<T>(const KcCubeT<T>*, QVector<double>&,                \
                                                               QVector<QString>&);                                 \
    template KError KcProcCubeRectify::computeWavelengthMap<T>(const KcCubeT<T>*, int, QVector<double>*);          \
    template KError KcProcCubeRectify::transmissionWavelengthMap<T>(const KcCubeT<T>*, int, QVector<double>*);     \
    template KError KcProcCubeRectify::reflexionWavelengthMap<T>(const KcCubeT<T>*, int, QVector<double>*);
K_RECTIFY_TYPE(quint16)
K_RECTIFY_TYPE(qint32)
K_RECTIFY_TYPE(float)
K_RECTIFY_TYPE(double)
#undef K_RECTIFY_TYPE
#undef K_RECTIFY_PAIR
