/*
 * Plans grid scans for an XY spectrometer and turns the camera images recorded on such a grid into
 * cubes with one plane per spectral column. The trajectory functions give the positions, row by
 * row with x running fastest, and the cube builders rely on that order to place raw plane k in its
 * grid cell. Each builder checks sizes, reads the column abscissae, averages the rows of each raw
 * image into a spectrum and spreads it over the result planes. In the multipoint variant each grid
 * cell becomes a square block of s by s points, a layout shared by setMultipointAxisInfo and
 * buildMultipointSpectraCube.
 */
#include "KSpectrometerXYCube.h"

#include "system/proxy/IKcSystemRegistry.h"
#include "system/camera/KcProxyCamera.h"
#include "system/stage/KcProxyGalvanometerXY.h"
#include "system/proxy/KcProxyRelay.h"
#include "system/spectroscopy/KcProxySpectrometer.h"
#include "system/spectroscopy/KcProxySpectrometerXY.h"
#include "data/KcCube.h"
#include "data/KcImage.h"
#include "processor/KcProcSpectrum.h"

#include <QDateTime>
#include <QRect>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const QString kSpectroXYAxisX = QStringLiteral("Camera/XAxis");
const QString kSpectroXYAxisY = QStringLiteral("Camera/YAxis");
// Serves both as the info key of a result plane and as an axis name; with a point's name and a
// space before it, it names that point's own axis.
const QString kSpectroXYWavelength = QStringLiteral("Wavelength");
// Largest result the conversions allocate (elements over all planes): a grid or a camera size
// from a corrupt run must not size an allocation without bound.
constexpr qint64 kSpectroXYMaxElements = qint64(1) << 30;

// Returns the failure code so that a caller can set the text and leave in one statement. The
// message pointer may be null.
int spectroXYFail(QString* message, const QString& text)
{
    if (message)
        *message = text;
    return -1;
}

QString spectroXYImageError(int index)
{
    return QStringLiteral("Image error: cannot make spectrum from image (index = %1).").arg(index);
}

// Column means over rows top..bottom and columns left..right (inside the plane) of one plane
// of pixel type T, in one pass over the rows; false when the plane is missing or not of size.
template <typename T>
bool spectroXYColumnMeansT(const KcCubeT<T>& cube, int plane, const QSize& size, const QRect& region, double* means)
{
    QSize planeSize;
    if (cube.getImageSize(plane, planeSize) != 0 || planeSize != size)
        return false;
    QVector<T> pixels;
    if (cube.getImageData(plane, pixels) != 0)
        return false;
    const QVector<T>& shared = pixels; // read through the const side: no copy of the pixels
    const qint64 width = size.width();
    // A pixel vector shorter than the stated size is refused here, because the loops below index
    // through a raw pointer without bounds checks.
    if (qint64(shared.size()) < width * size.height())
        return false;
    const int n = region.width();
    // The caller's buffer must hold at least region.width() values; entries beyond that are left
    // as they were.
    std::fill(means, means + n, 0.0);
    const T* data = shared.constData();
    // QRect's bottom() is the last row inside, hence the inclusive test. The row offset is
    // computed in 64 bits so that a large plane cannot overflow int.
    for (int y = region.top(); y <= region.bottom(); ++y) {
        const T* row = data + qint64(y) * width + region.left();
        for (int i = 0; i < n; ++i)
            means[i] += double(row[i]);
    }
    const double rows = region.height();
    for (int i = 0; i < n; ++i)
        means[i] /= rows;
    return true;
}

// The same for any of the cube pixel types; the type is found once per plane, not per pixel.
bool spectroXYColumnMeans(const KcCube* cube, int plane, const QSize& size, const QRect& region, double* means)
{
    // An empty region succeeds without touching means or looking at the plane, which lets a point
    // that lies wholly outside the image pass with no columns.
    if (region.isEmpty())
        return true;
    // A cube of another pixel type, or a null one, matches none of the casts and ends in false.
    if (const auto* c = dynamic_cast<const KcCubeT<quint16>*>(cube))
        return spectroXYColumnMeansT(*c, plane, size, region, means);
    if (const auto* c = dynamic_cast<const KcCubeT<qint32>*>(cube))
        return spectroXYColumnMeansT(*c, plane, size, region, means);
    if (const auto* c = dynamic_cast<const KcCubeT<float>*>(cube))
        return spectroXYColumnMeansT(*c, plane, size, region, means);
    if (const auto* c = dynamic_cast<const KcCubeT<double>*>(cube))
        return spectroXYColumnMeansT(*c, plane, size, region, means);
    return false;
}

// The abscissae of the columns of region on the named X axis (the current one when axisName
// is null), for a selection of the whole region (the centre picks the entry of a value table).
bool spectroXYAxisValues(const KcCube* cube, const QString* axisName, const QRect& selection, const QRect& columns,
                         QVector<double>& values)
{
    QString name = axisName ? *axisName : QString();
    if (!axisName) {
        QString key, unit;
        QVector<double> coefficients;
        QVector<QVector<double>> table;
        getAxisInfoByKey(cube, kSpectroXYAxisX, &name, &key, &unit, &coefficients, &table);
    }
    // The column numbers go in as x coordinates and indexToAxis replaces them in place by axis
    // values; y is only a filler.
    QList<QPointF> points;
    points.reserve(columns.width());
    for (int x = columns.left(); x <= columns.right(); ++x)
        points.append(QPointF(x, 0.0));
    // The centre is taken from the full selection and not from the clipped columns, so clipping at
    // the image edge does not change it. Columns 0 to 9 give 4.5.
    const double cx = (selection.left() + selection.right()) * 0.5;
    const double cy = (selection.top() + selection.bottom()) * 0.5;
    if (indexToAxis(cube, kSpectroXYAxisX, name, cx, cy, &points) != 0)
        return false;
    values.resize(points.size());
    for (int i = 0; i < points.size(); ++i)
        values[i] = points.at(i).x();
    return true;
}

// Mean of 16-bit pixels (or any value) truncated toward zero into the 16-bit range; NaN gives 0.
quint16 spectroXYToUShort(double value)
{
    // Both ends are handled before the cast, because converting a NaN or an out-of-range double to
    // an integer is undefined in C++. 12.9 gives 12, -3 gives 0 and 70000 gives 65535.
    if (!(value > 0.0))
        return 0;
    if (value >= 65535.0)
        return 65535;
    return quint16(value);
}

QMap<QString, QVariant> spectroXYResultInfo(const KcCube* raw)
{
    // The raw cube's axis entries describe camera pixels, while the result's planes are laid out
    // on the scan grid, so they are dropped. The other entries are carried over.
    QMap<QString, QVariant> info = raw->getInfoMap();
    for (auto it = info.begin(); it != info.end();) {
        // erase already returns the next entry, so the iterator is advanced only when nothing was
        // removed.
        if (it.key().startsWith(kSpectroXYAxisX) || it.key().startsWith(kSpectroXYAxisY))
            it = info.erase(it);
        else
            ++it;
    }
    return info;
}

bool spectroXYSizeAllowed(qint64 planes, qint64 width, qint64 height)
{
    // The limits are tested by division, so that the product of the three sizes is never formed
    // before it is known to fit. The order matters: width * height is used only after the first
    // division has bounded it.
    return planes > 0 && width > 0 && height > 0 && width <= kSpectroXYMaxElements / height
        && planes <= kSpectroXYMaxElements / (width * height);
}

} // namespace

int buildGridTrajectory(double centreX, double centreY, double stepX, double stepY, int nx, int ny,
                        QList<QPointF>& points)
{
    points.clear();
    // An empty grid is no failure: the list is left cleared and the result is 0.
    if (nx <= 0 || ny <= 0)
        return 0;
    // The grid is centred on its middle, which lies between two points when the count is even.
    // Centre 0, step 2 and nx 3 give -2, 0, 2; nx 4 gives -3, -1, 1, 3.
    const double x0 = centreX - (nx - 1) * stepX * 0.5;
    const double y0 = centreY - (ny - 1) * stepY * 0.5;
    points.reserve(nx * ny);
    // Rows outside, columns inside: point k sits at column k mod nx and row k div nx, which the
    // cube builders assume for raw plane k.
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i)
            points.append(QPointF(x0 + i * stepX, y0 + j * stepY));
    return 0;
}

int buildSquareGridTrajectory(const QPointF& centre, double step, int nx, int ny, QList<QPointF>& points)
{
    return buildGridTrajectory(centre.x(), centre.y(), step, step, nx, ny, points);
}

QStringList getMultipointScanPoints(KcProxySpectrometerXY& system)
{
    // The order of pointNames() is kept, since a point's index in this list decides its place
    // inside a block. A point whose type cannot be read is left out.
    QStringList scan;
    for (const QString& name : system.pointNames()) {
        int kind = 0;
        if (system.pointType(name, kind) == 0 && kind == 1)
            scan << name;
    }
    return scan;
}

int computeMultipointCoverage(QSharedPointer<KcProxySpectrometerXY> system, double x, double y, QRectF& coverage)
{
    if (!system)
        return -1;
    const QStringList points = getMultipointScanPoints(*system);
    if (points.isEmpty())
        return -1;
    QRectF box;
    for (int i = 0; i < points.size(); ++i) {
        double p[2] = {0.0, 0.0};
        if (system->pointPosition(points.at(i), x, y, p) != 0)
            return -1;
        if (i == 0) {
            // The box starts as a single point of zero size and is grown by hand, because QRectF's
            // united() ignores a null rectangle and would lose this first point.
            box = QRectF(p[0], p[1], 0.0, 0.0);
            continue;
        }
        const double left = std::min(box.left(), p[0]);
        const double top = std::min(box.top(), p[1]);
        const double right = std::max(box.left() + box.width(), p[0]);
        const double bottom = std::max(box.top() + box.height(), p[1]);
        box = QRectF(left, top, right - left, bottom - top);
    }
    // Written only when each position was read, so a failure leaves the caller's rectangle
    // unchanged.
    coverage = box;
    return 0;
}

int computeMultipointTrajectoryParameters(QSharedPointer<KcProxySpectrometerXY> system, const QRectF& area, int nx,
                                          int ny, QPointF& centre, QPointF& step)
{
    // The pattern is measured at the centre of the area, and its extent and offset there are taken
    // to hold over the whole grid.
    const QPointF c(area.left() + area.width() / 2.0, area.top() + area.height() / 2.0);
    QRectF pattern;
    if (computeMultipointCoverage(system, c.x(), c.y(), pattern) != 0)
        return -1;
    // Shifts the grid against the pattern's own offset: with the area centred at 50 and the
    // pattern's middle found at 52, the grid centre becomes 48, so the pattern's middle falls back
    // on 50.
    centre = QPointF(2.0 * c.x() - (pattern.left() + pattern.width() / 2.0),
                     2.0 * c.y() - (pattern.top() + pattern.height() / 2.0));
    // The outermost patterns end at the edges of the area. An area 100 wide, a pattern 20 wide and
    // nx 5 give (100 - 20) / 4 = 20, so the centres run from -40 to 40 and the patterns reach 10
    // further on each side. A single column or row has no step, which also avoids a division by
    // zero.
    step = QPointF(nx > 1 ? (area.width() - pattern.width()) / (nx - 1) : 0.0,
                   ny > 1 ? (area.height() - pattern.height()) / (ny - 1) : 0.0);
    return 0;
}

void fillXYCubeInfo(const QString& mode, const QString& name, double exposureTime,
                    QSharedPointer<KcProxyCamera> camera, KcCube* cube)
{
    if (!cube)
        return;
    QMap<QString, QVariant> info;
    IKcSystemRegistry* registry = KcProxyRelay::instance()->registry();
    if (registry && camera)
        info = registry->contextInfo(camera->componentId());
    // The registry's entries starting with Camera are removed before the camera writes its own
    // context into the map, so none of them is left beside the camera's.
    for (auto it = info.begin(); it != info.end();) {
        if (it.key().startsWith(QLatin1String("Camera")))
            it = info.erase(it);
        else
            ++it;
    }
    if (camera)
        camera->updateContextInfo(info);
    cube->mergeInfo(info);
    cube->setInfoString(QStringLiteral("Cube/AcqMode"), mode);
    // Written after the merge, so that the exposure time passed by the caller is the last one set.
    cube->setInfoDouble(QStringLiteral("Camera/ExposureTime"), exposureTime);
    cube->setInfoString(QStringLiteral("Cube/CreationDate"),
                        QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd hh:mm:ss")));
    cube->setName(name);
}

void fillXYCubeInfoWithStep(const QString& mode, const QString& name, double step, double exposureTime,
                            QSharedPointer<KcProxyCamera> camera, KcCube* cube)
{
    fillXYCubeInfo(mode, name, exposureTime, std::move(camera), cube);
    // Tested again because fillXYCubeInfo returns silently on a null cube.
    if (cube)
        cube->setInfoDouble(QStringLiteral("Cube/StepSizeXY"), step);
}

void setMultipointAxisInfo(double centreX, double centreY, double stepX, double stepY,
                           QSharedPointer<KcProxySpectrometerXY> system, KcCube* cube)
{
    if (!system || !cube || cube->getImageCount() == 0)
        return;
    QSharedPointer<KcProxySpectrometer> spectrometer = system->spectrometer();
    if (!spectrometer || !spectrometer->currentCameraProxy() || !system->galvanometer())
        return;
    QSize size;
    if (cube->getImageSize(0, size) != 0 || size.isEmpty())
        return;
    const QStringList points = getMultipointScanPoints(*system);
    const int count = points.size();
    const int s = int(std::sqrt(double(count)));
    // The cube must consist of whole blocks of s by s pixels, otherwise no axis entry is written.
    // Eight points give s = 2 and 4 is not 8; nine points give s = 3 and a plane 12 wide holds 4
    // blocks.
    if (count == 0 || s * s != count || size.width() % s != 0 || size.height() % s != 0)
        return;
    const int nX = size.width() / s;
    const int nY = size.height() / s;
    // Indexed by column first and then row, the opposite of the pixel order in a plane.
    QVector<QVector<double>> xs(size.width(), QVector<double>(size.height(), 0.0));
    QVector<QVector<double>> ys = xs;
    for (int i = 0; i < nX; ++i) {
        for (int j = 0; j < nY; ++j) {
            const double gx = centreX + (i - (nX - 1) * 0.5) * stepX;
            const double gy = centreY + (j - (nY - 1) * 0.5) * stepY;
            // This mapping must stay equal to the one in buildMultipointSpectraCube, or pixels get
            // the positions of other points. With s = 3, point 5 of block (2, 0) has column 2 * 3
            // + 1 = 7 and row 0 + 2 = 2.
            for (int n = 0; n < count; ++n) {
                // The data's block order: point n at block column n div s, block row n mod s.
                const int column = i * s + n / s;
                const int row = j * s + n % s;
                double p[2] = {0.0, 0.0};
                system->pointPosition(points.at(n), gx, gy, p);
                xs[column][row] = p[0];
                ys[column][row] = p[1];
            }
        }
    }
    const QString prefixes[2] = {kSpectroXYAxisX, kSpectroXYAxisY};
    for (int a = 0; a < 2; ++a) {
        cube->setInfoDoubleMatrix(prefixes[a] + QStringLiteral("/Values"), a == 0 ? xs : ys);
        cube->setInfoString(prefixes[a] + QStringLiteral("/Unit"), QStringLiteral("um"));
        cube->setInfoString(prefixes[a] + QStringLiteral("/Name"),
                            a == 0 ? QStringLiteral("X Physical Position") : QStringLiteral("Y Physical Position"));
        cube->setInfoInt(prefixes[a] + QStringLiteral("/Decimals"), 2);
    }
}

int buildXYSpectraCube(const KcCube* raw, const QSize& grid, const QMap<QString, QVariant>& imageInfo,
                       QSharedPointer<KcCube>& result, QString* message)
{
    if (!raw || raw->getImageCount() == 0)
        return spectroXYFail(message, QStringLiteral("Empty raw cube."));
    QSize size;
    if (raw->getImageSize(0, size) != 0 || size.isEmpty())
        return spectroXYFail(message, QStringLiteral("Cannot get image size from raw cube."));
    const int nx = grid.width();
    const int ny = grid.height();
    const int width = size.width();
    // The result has one plane of nx by ny for each image column. Passing this test also means
    // that nx * ny below fits an int.
    if (!spectroXYSizeAllowed(width, nx, ny) || qint64(width) * size.height() > kSpectroXYMaxElements)
        return spectroXYFail(message, QStringLiteral("Invalid grid or image size."));
    const QRect whole(QPoint(0, 0), size);
    QVector<double> wavelengths;
    if (!spectroXYAxisValues(raw, nullptr, whole, whole, wavelengths))
        return spectroXYFail(message, spectroXYImageError(0));

    // Every result plane allocated once; raw plane k is grid cell k, so it lands at index k of
    // every plane (r * nx + c with c = k mod nx, r = k div nx).
    const int cells = nx * ny;
    QVector<QVector<quint16>> planes(width, QVector<quint16>(cells, 0));
    QVector<quint16*> targets(width);
    // The planes begin as implicit shares of one zero vector; data() detaches each of them, so the
    // pointers lead to separate buffers. They hold only while the planes are neither resized nor
    // copied and written.
    for (int q = 0; q < width; ++q)
        targets[q] = planes[q].data();
    QVector<double> means(width);
    // A run cut short leaves the remaining cells at zero, and raw planes beyond the grid are
    // ignored.
    const int used = std::min(raw->getImageCount(), cells);
    for (int k = 0; k < used; ++k) {
        if (!spectroXYColumnMeans(raw, k, size, whole, means.data()))
            return spectroXYFail(message, spectroXYImageError(k));
        // One spectrum is spread over all planes at the same cell. On a 3 by 2 grid raw plane 4 is
        // column 1 of row 1, and 1 * 3 + 1 is again index 4.
        for (int q = 0; q < width; ++q)
            targets[q][k] = spectroXYToUShort(means[q]);
    }

    QSharedPointer<KcCubeT<quint16>> cube(new KcCubeT<quint16>());
    for (int q = 0; q < width; ++q) {
        QMap<QString, QVariant> info = imageInfo;
        info.insert(kSpectroXYWavelength, wavelengths.value(q));
        cube->appendImage(KcImageT<quint16>(planes[q], KcImageInfo(QSize(nx, ny), info)));
        planes[q] = QVector<quint16>(); // the cube holds the only reference
    }
    cube->setInfoMap(spectroXYResultInfo(raw));
    cube->setName(raw->getName());
    // Assigned last, so the caller's pointer keeps its old value on failure.
    result = cube;
    return 0;
}

int buildMultipointSpectraCube(const KcCube* raw, QSharedPointer<const KcCube> dark, const QSize& grid,
                               const QMap<QString, QVariant>& imageInfo, QSharedPointer<KcProxySpectrometerXY> system,
                               QSharedPointer<KcCube>& result, QString* message)
{
    if (!raw || raw->getImageCount() == 0)
        return spectroXYFail(message, QStringLiteral("Empty raw cube."));
    if (!system)
        return spectroXYFail(message, QStringLiteral("Cannot find XY-spectrometer."));
    QSharedPointer<KcProxySpectrometer> spectrometer = system->spectrometer();
    if (!spectrometer)
        return spectroXYFail(message, QStringLiteral("Cannot find spectrometer."));
    QSize size;
    if (raw->getImageSize(0, size) != 0 || size.isEmpty())
        return spectroXYFail(message, QStringLiteral("Cannot get image size from raw cube."));
    const QStringList points = getMultipointScanPoints(*system);
    const int count = points.size();
    if (count == 0)
        return spectroXYFail(message, QStringLiteral("Empty multipoint list."));
    // Truncation makes the check below work: a count that is no perfect square gives an s whose
    // square is smaller.
    const int s = int(std::sqrt(double(count)));
    if (s * s != count)
        return spectroXYFail(message, QStringLiteral("Multipoint scan pattern is not a square."));
    const int nx = grid.width();
    const int ny = grid.height();
    const int width = size.width();
    // The bound is taken on the full plane of s by s pixels per grid cell, with the products in 64
    // bits, so the int arithmetic on side and cells further down cannot overflow.
    if (nx <= 0 || ny <= 0 || !spectroXYSizeAllowed(width, qint64(nx) * s, qint64(ny) * s)
        || qint64(width) * size.height() > kSpectroXYMaxElements)
        return spectroXYFail(message, QStringLiteral("Invalid grid or image size."));

    // Each point's camera region, its part inside the image (the columns of its spectrum) and
    // the abscissae of those columns on the point's own axis.
    const QRect whole(QPoint(0, 0), size);
    QVector<QRect> regions(count), inside(count);
    QVector<QVector<double>> axes(count);
    for (int n = 0; n < count; ++n) {
        QRect region;
        if (spectrometer->getPointRoi(points.at(n), region) != 0)
            return spectroXYFail(message, QStringLiteral("Cannot get the ROI  of the point %1.").arg(points.at(n)));
        regions[n] = region;
        // A region may reach past the image; only its inner columns carry data, and spectral index
        // 0 is the first of those. The unclipped region is kept for the axis lookup.
        inside[n] = region & whole;
    }
    QVector<double> wavelengths;
    // The general wavelength of each result plane is taken over the columns of the first point;
    // the other points keep their own values in axes.
    if (regions[0].isEmpty() || !spectroXYAxisValues(raw, &kSpectroXYWavelength, regions[0], inside[0], wavelengths))
        return spectroXYFail(message, spectroXYImageError(0));
    for (int n = 0; n < count; ++n) {
        const QString axis = points.at(n) + QLatin1Char(' ') + kSpectroXYWavelength;
        if (regions[n].isEmpty() || !spectroXYAxisValues(raw, &axis, regions[n], inside[n], axes[n]))
            return spectroXYFail(message, spectroXYImageError(0));
    }

    // The dark spectra of the points, from dark plane 0, serve every raw plane.
    QVector<QVector<double>> darks(count);
    // A missing or empty dark cube is no error; the means are then stored without subtraction.
    const bool withDark = dark && dark->getImageCount() > 0;
    if (withDark) {
        QSize darkSize;
        if (dark->getImageSize(0, darkSize) != 0)
            return spectroXYFail(message, QStringLiteral("Image error: cannot make spectrum from dark."));
        const QRect darkWhole(QPoint(0, 0), darkSize);
        for (int n = 0; n < count; ++n) {
            const QString axis = points.at(n) + QLatin1Char(' ') + kSpectroXYWavelength;
            // Clipped to the dark image's own size, which may differ from the raw one; the widths
            // are compared later, point by point.
            const QRect darkInside = regions[n] & darkWhole;
            QVector<double> ignored;
            darks[n].resize(darkInside.isEmpty() ? 0 : darkInside.width());
            // The abscissae are thrown away, but the lookup still matters: a dark cube on which
            // the point's axis cannot be evaluated is refused.
            if (!spectroXYAxisValues(dark.data(), &axis, regions[n], darkInside, ignored)
                || !spectroXYColumnMeans(dark.data(), 0, darkSize, darkInside, darks[n].data()))
                return spectroXYFail(message, QStringLiteral("Image error: cannot make spectrum from dark."));
        }
    }

    const int side = nx * s;
    const qint64 pixelsPerPlane = qint64(side) * ny * s;
    // Float planes, unlike the 16-bit ones of buildXYSpectraCube, keep fractions and the negative
    // values that a dark subtraction can give.
    QVector<QVector<float>> planes(width, QVector<float>(int(pixelsPerPlane), 0.0f));
    QVector<float*> targets(width);
    for (int q = 0; q < width; ++q)
        targets[q] = planes[q].data();
    QVector<double> means(width);
    const int cells = nx * ny;
    const int used = std::min(raw->getImageCount(), cells);
    for (int k = 0; k < used; ++k) {
        const int c = k % nx;
        const int r = k / nx;
        for (int n = 0; n < count; ++n) {
            // Never more than the image width, since the region was clipped to the image, so both
            // means and targets are long enough.
            const int columns = inside[n].isEmpty() ? 0 : inside[n].width();
            if (!spectroXYColumnMeans(raw, k, size, inside[n], means.data()))
                return spectroXYFail(message, spectroXYImageError(k));
            // Without this test the subtraction below could read past the end of a shorter dark
            // spectrum.
            if (withDark && darks[n].size() != columns)
                return spectroXYFail(
                    message,
                    QStringLiteral("Invalid dark: data and dark spectrum have not the same size (index = %1).").arg(k));
            // Example with nx = 2 and s = 2, so side is 4: raw plane 3 is cell c = 1, r = 1, and
            // point 1 lands at column 2 + 0 and row 2 + 1, which gives index 2 + 4 * 3 = 14.
            const qint64 index = qint64(c * s + n / s) + qint64(side) * (r * s + n % s);
            const double* darkValues = withDark ? darks[n].constData() : nullptr;
            // Planes past a point's last column keep their initial zero at that point's pixel.
            for (int q = 0; q < columns; ++q)
                targets[q][index] = float(means[q] - (darkValues ? darkValues[q] : 0.0));
        }
    }

    QSharedPointer<KcCubeT<float>> cube(new KcCubeT<float>());
    for (int q = 0; q < width; ++q) {
        QMap<QString, QVariant> info = imageInfo;
        // There are as many planes as image columns, but a region can be narrower, so a plane gets
        // a wavelength only where the axis has a value for it. The same holds for each point's own
        // entry below.
        if (q < wavelengths.size())
            info.insert(kSpectroXYWavelength, wavelengths.at(q));
        for (int n = 0; n < count; ++n)
            if (q < axes[n].size())
                info.insert(points.at(n) + QLatin1Char(' ') + kSpectroXYWavelength, axes[n].at(q));
        cube->appendImage(KcImageT<float>(planes[q], KcImageInfo(QSize(side, ny * s), info)));
        // Drops the local reference, leaving the pixels to the cube alone. The pointers in targets
        // are not used after the filling loop.
        planes[q] = QVector<float>();
    }
    cube->setInfoMap(spectroXYResultInfo(raw));
    cube->setName(raw->getName());
    result = cube;
    return 0;
}
