#include "processor/cube/KcProcCubeRectify.h"

#include "data/KPixelBuffer.h"
#include "data/KPixelConversion.h"
#include "data/KcCube.h"
#include "data/KcImage.h"
#include "processor/cube/KCubeFilterDispatch.h"
#include "processor/cube/KRectifySupport.h"
#include "util/KLog.h"
#include "util/KParallelBlocks.h"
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

using KRectifySupport::logAtLine;
using KRectifySupport::outputWavelengthsOf;
using KRectifySupport::reflexionMap;
using KRectifySupport::transmissionMap;
using KRectifySupport::WavelengthRange;
using KRectifySupport::wavelengthMapOf;
using KRectifySupport::wavelengthRangeOf;

// These failures are logged with these line numbers whatever the layout of this file, so that
// log readers that match them keep working.
constexpr int kDestinationNotEmptyLine = 299;
constexpr int kSourceEmptyLine = 305;

// Most bytes of output planes held at once (see KcProcCubeRectify::setOutputMemoryLimit).
std::atomic<qint64> outputMemoryLimitBytes {qint64(4) << 30};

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

// Every failure at a fixed line is logged as this file's, wherever the code that meets it lies.
void KRectifySupport::logAtLine(const QString& message, int line)
{
    KLog::logFailure(1, message, line, __FILE__);
}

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
