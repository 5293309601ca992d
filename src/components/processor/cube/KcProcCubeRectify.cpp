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
KError readMapInputs(const KcCube* cube, int plane, GratingKind kind, MapInputs& in, QSize& size)
{
    if (cube->getImageInfoString(plane, QStringLiteral("GratingID"), in.id) != 0)
        return KErr::Failure;
    const QString p = gratingPrefix(in.id);
    if (cube->getInfoDouble(p + QStringLiteral("Calibration/StageOffset"), in.stageOffset) != 0)
        return KErr::Failure;
    if (kind == GratingKind::Transmission) {
        if (cube->getInfoDouble(p + QStringLiteral("Calibration/Period"), in.period) != 0)
            return KErr::Failure;
    } else if (cube->getInfoDoubleVector(p + QStringLiteral("Calibration/BraggCoefficients"), in.bragg) != 0) {
        return KErr::Failure;
    }
    double value = 0.0;
    if (cube->getInfoDouble(p + QStringLiteral("Calibration/Offset"), value) == 0)
        in.offset = value;
    if (cube->getInfoDouble(p + QStringLiteral("Calibration/Factor"), value) == 0)
        in.factor = value;
    if (cube->getInfoDouble(p + QStringLiteral("Calibration/FocalLengthUm"), in.focalLengthUm) != 0)
        return KErr::Failure;
    double focalLengthCoef = 0.0;
    if (cube->getInfoDouble(p + QStringLiteral("Calibration/FocalLengthCoef"), value) == 0)
        focalLengthCoef = value;
    QVector<double> list;
    if (cube->getInfoDoubleVector(p + QStringLiteral("Calibration/Slope"), list) == 0)
        in.slope = list;
    list.clear();
    if (cube->getInfoDoubleVector(p + QStringLiteral("Calibration/Curve"), list) == 0)
        in.curve = list;
    QString beamSide;
    if (cube->getInfoString(p + QStringLiteral("BeamSide"), beamSide) != 0)
        return KErr::Failure;
    if (beamSide != QLatin1String("Left") && beamSide != QLatin1String("Right")) {
        KLOG_FAILURE(QStringLiteral("rectify : Unknown beam side (%1).").arg(beamSide));
        return KErr::Failure;
    }
    in.beamLeft = beamSide == QLatin1String("Left");

    QVariant raw;
    if (cube->getInfoValue(QStringLiteral("Camera/PixelSizeNm"), raw) != 0)
        return KErr::Failure;
    QVariantList rawList;
    if (KcDataUtils::variantToList(raw, rawList)) {
        QVector<double> sizes;
        if (cube->getInfoDoubleVector(QStringLiteral("Camera/PixelSizeNm"), sizes) != 0 || sizes.isEmpty())
            return KErr::Failure;
        in.pixelSizeNm = sizes.first();
    } else if (cube->getInfoDouble(QStringLiteral("Camera/PixelSizeNm"), in.pixelSizeNm) != 0) {
        return KErr::Failure;
    }
    if (cube->getInfoIntVector(QStringLiteral("Camera/CaptorSize"), in.captor) != 0)
        return KErr::Failure;
    if (in.captor.size() != 2 || in.captor[0] <= 0 || in.captor[1] <= 0) {
        KLOG_FAILURE(QStringLiteral("rectify : Camera/CaptorSize should hold two positive values."));
        return KErr::Failure;
    }
    if (cube->getInfoIntVector(QStringLiteral("Camera/Binning"), in.binning) != 0 || in.binning.size() != 2)
        return KErr::Failure;
    if (in.binning[0] <= 0 || in.binning[1] <= 0) {
        KLOG_FAILURE(QStringLiteral("rectify : Camera/Binning should hold two positive values."));
        return KErr::Failure;
    }
    if (cube->getInfoIntVector(QStringLiteral("Camera/RoiStart"), in.roiStart) != 0 || in.roiStart.size() != 2)
        return KErr::Failure;
    int orientation = 0;
    if (cube->getInfoInt(QStringLiteral("Camera/GradientOrientation"), orientation, true) == 0)
        in.orientation = orientation;
    if (in.orientation != 0 && in.orientation != 90 && in.orientation != 180 && in.orientation != 270) {
        KLOG_FAILURE(QStringLiteral("rectify : Unknown gradient orientation (%1).").arg(in.orientation));
        return KErr::Failure;
    }
    bool focalCoefUsable = cube->getImageInfoDouble(plane, QStringLiteral("Wavelength"), in.planeWavelength) == 0;
    if (!focalCoefUsable)
        in.planeWavelength = 0.0;
    double minWavelength = 0.0, maxWavelength = 0.0;
    focalCoefUsable = (cube->getInfoDouble(p + QStringLiteral("MinWavelength"), minWavelength) == 0) && focalCoefUsable;
    focalCoefUsable = (cube->getInfoDouble(p + QStringLiteral("MaxWavelength"), maxWavelength) == 0) && focalCoefUsable;
    if (focalCoefUsable)
        in.focalLengthCoef = focalLengthCoef;
    // The effective focal length at this plane; one of zero (or not a number) has no optics.
    const double focal =
        (1.0 + in.focalLengthCoef * (in.planeWavelength - (maxWavelength + minWavelength) * 0.5)) * in.focalLengthUm;
    in.focalLengthUm = focal;
    if (!(std::isfinite(focal) && focal != 0.0)) {
        KLOG_FAILURE(QStringLiteral("rectify : Focal length of grating %1 is zero.").arg(in.id));
        return KErr::Failure;
    }
    if (kind == GratingKind::Reflexion && in.bragg.isEmpty()) {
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

// Calls f(index, line, along, cross) once for every pixel, blocks of rows on every core; line
// is the index of the pixel's line across the dispersion (its column, or its row for 90 and
// 270). f may only write the pixel's own place.
template <typename F>
void forEachPixel(const Geometry& g, const QSize& size, F&& f)
{
    const int w = size.width();
    KParallelBlocks::run(size.height(), std::max(1, 16384 / std::max(1, w)), 0, [&](int first, int end) {
        for (int row = first; row < end; ++row) {
            const double y = g.ys[row];
            for (int col = 0; col < w; ++col) {
                const double x = g.xs[col];
                f(col + row * w, g.alongColumns ? col : row, g.ax * x + g.ay * y, g.cx * x + g.cy * y);
            }
        }
    });
}

// Reads the plane's angle and sizes the map, whose every pixel the caller then writes; a
// buffer of the right size is written over as it is, without fresh memory. Without an angle the
// map is all zeros.
KError readAngle(const KcCube* cube, int plane, MapInputs& in, const QSize& size, QVector<double>* map)
{
    const int pixels = size.width() * size.height();
    if (map->size() != pixels)
        *map = uninitialisedPixels<double>(pixels);
    if (cube->getImageInfoDouble(plane, QStringLiteral("Angle"), in.angle) == 0)
        return KErr::Ok;
    map->fill(0.0);
    return KErr::Failure;
}

KError transmissionMap(const KcCube* cube, int plane, QVector<double>* map)
{
    MapInputs in;
    QSize size;
    if (readMapInputs(cube, plane, GratingKind::Transmission, in, size) != 0)
        return KErr::Failure;
    const double s = evaluatePolynomial(in.slope, in.planeWavelength);
    const double c = evaluatePolynomial(in.curve, in.planeWavelength);
    if (readAngle(cube, plane, in, size, map) != 0)
        return KErr::Failure;
    const Geometry g = geometryOf(in, size);
    const double k = in.pixelSizeNm * 0.001 / in.focalLengthUm;
    const double theta = (180.0 - in.angle - in.stageOffset - in.offset) * 0.017453292519943295;
    const double grating = 2.0 * in.factor * in.period;
    const double a = grating * std::sin(theta);
    const double b = grating * std::cos(theta);
    const double an = a * -0.5;
    const double bn = b / -6.0;
    double* out = map->data();
    forEachPixel(g, size, [&](int index, int, double along, double cross) {
        const double u = k * (along - cross * (s + cross * c));
        // arctan(u) and G sin(theta + arctan u) to the third order: no trigonometry per pixel.
        const double r = u * (1.0 - u * u / 3.0);
        out[index] = std::fabs(((bn * r + an) * r + b) * r + a);
    });
    return KErr::Ok;
}

inline double horner(const double* coefficients, int count, double x)
{
    double v = 0.0;
    for (int i = count - 1; i >= 0; --i)
        v = v * x + coefficients[i];
    return v;
}

KError reflexionMap(const KcCube* cube, int plane, QVector<double>* map)
{
    MapInputs in;
    QSize size;
    if (readMapInputs(cube, plane, GratingKind::Reflexion, in, size) != 0)
        return KErr::Failure;
    QVector<double> q(in.bragg.size());
    for (int i = 0; i < q.size(); ++i)
        q[i] = in.bragg[i] * in.factor;
    if (readAngle(cube, plane, in, size, map) != 0)
        return KErr::Failure;
    const Geometry g = geometryOf(in, size);
    double thetaD = normalizeAngle(180.0 - in.angle - in.stageOffset - in.offset);
    double k = in.pixelSizeNm / (in.focalLengthUm * 1000.0);
    if (!in.beamLeft) {
        thetaD = -thetaD;
        k = -k;
    }
    constexpr double degrees = 57.29577951308232;
    // Slope and curve follow the wavelength of each line across the dispersion.
    const int lines = g.alongColumns ? size.width() : size.height();
    QVector<double> lineS(lines), lineC(lines);
    for (int i = 0; i < lines; ++i) {
        const double along = g.alongColumns ? g.ax * g.xs[i] : g.ay * g.ys[i];
        const double u0 = k * along;
        const double lambda0 = horner(q.constData(), q.size(), degrees * u0 * (1.0 - u0 * u0 / 3.0) + thetaD);
        lineS[i] = evaluatePolynomial(in.slope, lambda0);
        lineC[i] = evaluatePolynomial(in.curve, lambda0);
    }
    double* out = map->data();
    forEachPixel(g, size, [&](int index, int line, double along, double cross) {
        const double u = k * (along - cross * (lineS[line] + cross * lineC[line]));
        out[index] = horner(q.constData(), q.size(), degrees * u * (1.0 - u * u / 3.0) + thetaD);
    });
    return KErr::Ok;
}

KError wavelengthMapOf(const KcCube* cube, int plane, QVector<double>* map)
{
    QString id;
    if (cube->getImageInfoString(plane, QStringLiteral("GratingID"), id) != 0)
        return KErr::Failure;
    QString typeText;
    if (cube->getInfoString(gratingPrefix(id) + QStringLiteral("Type"), typeText) != 0)
        return KErr::Failure;
    bool known = false;
    const int type = KcAbstractFilter::typeFromString(typeText, &known);
    if (!known) {
        logAtLine(QStringLiteral("rectify : Unknown grating type (%1).").arg(typeText), kUnknownTypeLine);
        return KErr::Failure;
    }
    if (type == FilterTransmission)
        return transmissionMap(cube, plane, map);
    if (type == FilterReflexion)
        return reflexionMap(cube, plane, map);
    logAtLine(QStringLiteral("rectify : Unknown grating type (%1).").arg(typeText), kNotAGratingLine);
    return KErr::Failure;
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

struct OutputSettings
{
    bool integerIds = true;
    bool fixedExposure = false;
    double exposureTime = 0.0;
    bool wavenumbers = false;
    double laserNm = -1.0;
};

// One run of output wavelengths [j0, j1) served by one grating: its planes in increasing
// nominal wavelength, each plane's map computed on every core when its turn comes (three maps
// at most are held), the output planes filled pixel-parallel and appended as soon as no pixel
// can still change them.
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
        next.fill(j0, pixels);
        out = QVector<QVector<Dst>>(j1 - j0);
        hasData = QVector<char>(j1 - j0, 0);
        const int n = planes.size();
        // The map of the plane before previous is written over by the next map: no fresh memory
        // (and no page the kernel must clear) for every plane.
        QVector<double> previous, current, spare;
        for (int k = 0; k < n; ++k) {
            ++handled;
            if (processor.isAbortRequested())
                return KErr::Aborted;
            emit processor.sigProgress(double(handled) / double(total));
            QVector<double> map = std::move(spare);
            const KError mapped = KcProcCubeRectify::computeWavelengthMap<Src>(source, planes[k], &map);
            if (mapped != 0)
                return mapped;
            if (map.size() != pixels) {
                KLOG_FAILURE(QStringLiteral("rectify : Wavelength map of plane %1 has a wrong size.").arg(planes[k]));
                return KErr::Failure;
            }
            spare = std::move(previous);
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
        int* nextIndex = next.data();
        KParallelBlocks::run(pixels, 4096, 0, [&](int from, int to) {
            int low = end;
            for (int p = from; p < to; ++p) {
                int j = nextIndex[p];
                while (j < end && grid[j] < cur[p])
                    ++j;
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
                if (cvv > pv && j < stop && (wavelengths[j] < cvv || (last && wavelengths[j] == cvv))) {
                    const double va = double(a[p]), vb = double(b[p]), vc = double(c[p]), vd = double(d[p]);
                    const double c1 = vc - va * 0.3333333333333333 - vb * 0.5 - vd * 0.16666666666666666;
                    const double c2 = va * 0.5 - vb + vc * 0.5;
                    const double c3 = -va * 0.16666666666666666 + vb * 0.5 - vc * 0.5 + vd * 0.16666666666666666;
                    const double span = cvv - pv;
                    for (; j < stop && (wavelengths[j] < cvv || (last && wavelengths[j] == cvv)); ++j) {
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

qint64 KcProcCubeRectify::resultBytes() const
{
    // A plane shaped as the source's for each output wavelength a grating holds.
    QVector<double> grid;
    QVector<QString> gratings;
    const KcCube* source = sourceCube.data();
    QSize size;
    if (!source || source->getImageCount() == 0 || outputWavelengthsOf(source, grid, gratings, false) != 0
        || source->getImageSize(0, size) != 0)
        return -1;
    const qint64 planes = gratings.size() - gratings.count(QString());
    return planes * qint64(size.width()) * qint64(size.height()) * pixelBytes(outputType);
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

    // Grating groups, each in increasing nominal wavelength when every plane has one (a cube
    // acquired downwards is then taken up the same way), else in cube order.
    QMap<QString, QList<int>> groups;
    OutputSettings settings;
    for (int i = 0; i < count; ++i) {
        QVariant value;
        if (source->getImageInfoValue(i, QStringLiteral("GratingID"), value) != 0)
            return KErr::Failure;
        settings.integerIds = settings.integerIds && value.type() == QVariant::Int;
        groups[value.toString()].append(i);
    }
    for (QList<int>& planes : groups) {
        QVector<double> nominal(count, 0.0);
        bool all = true;
        for (int i : planes)
            all = all && source->getImageInfoDouble(i, QStringLiteral("Wavelength"), nominal[i], true) == 0;
        if (all)
            std::stable_sort(planes.begin(), planes.end(), [&nominal](int l, int r) { return nominal[l] < nominal[r]; });
    }
    int fixed = 0;
    if (source->getInfoInt(QStringLiteral("Cube/FixedTimeExposure"), fixed, true) != 0)
        fixed = 0;
    settings.fixedExposure =
        fixed != 0 && source->getImageInfoDouble(0, QStringLiteral("TimeExposure"), settings.exposureTime, true) == 0;
    double unused = 0.0;
    settings.wavenumbers = source->getImageInfoDouble(0, QStringLiteral("Wavenumber"), unused, true) == 0
                           && source->getInfoDouble(QStringLiteral("Cube/LaserNm"), settings.laserNm, true) == 0
                           && settings.laserNm > 1.0;

    // Runs of consecutive output wavelengths served by one grating, in increasing wavelength.
    struct Segment
    {
        QString id;
        int first;
        int end;
    };
    QVector<Segment> segments;
    int total = 0;
    for (int j = 0; j < grid.size();) {
        if (assignment[j].isEmpty()) {
            KLOG_FAILURE(QStringLiteral("rectify : No grating covers the wavelength %1, plane left out.")
                             .arg(grid[j], 0, 'g', 10));
            ++j;
            continue;
        }
        int e = j + 1;
        while (e < grid.size() && assignment[e] == assignment[j])
            ++e;
        segments.append(Segment {assignment[j], j, e});
        total += groups.value(assignment[j]).size();
        j = e;
    }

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
