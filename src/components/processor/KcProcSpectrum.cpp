/*
 * Turns cubes and images into curves: spectra with one point per plane, and row, column or
 * selection profiles with one point per pixel position. A curve starts with the axis description
 * found in the metadata; profile points are first built over plain pixel indices and then
 * converted in place by indexToAxis(), while a spectrum takes its coordinates from the planes. The
 * makers fill the output spectrum after the work that can fail, and write the plot keys after
 * copying the source's metadata. Errors come back as negative codes.
 */
#include "KcProcSpectrum.h"

#include "data/KcCube.h"
#include "data/KcImage.h"
#include "data/KcSpectrum.h"
#include "util/KLog.h"
#include "util/KParallelBlocks.h"
#include "util/number/KNumericUtils.h"


#include <climits>
#include <cmath>

namespace {

// The axis keys serve as metadata prefixes and also tell the functions below which axis is meant,
// by plain string comparison.
const QString xAxisKey = QStringLiteral("Camera/XAxis");
const QString yAxisKey = QStringLiteral("Camera/YAxis");
const QString zAxisKey = QStringLiteral("Cube/ZAxis");
const QString indexKey = QStringLiteral("Index");
const QString wavelengthKey = QStringLiteral("Wavelength");

// Rounding of a table position: the integer part of v + 0.5 (toward zero); false when the
// result is no int (NaN, out of range), which no table can hold.
bool roundPosition(double v, int* out)
{
    // 2.4 gives 2 and 2.5 gives 3. Truncation goes toward zero, so below zero the result leans
    // upward: -1.2 becomes trunc(-0.7) = 0, and -1.5 becomes -1.
    const double t = std::trunc(v + 0.5);
    // The test is written as a negation because comparisons with NaN are false, so NaN is refused
    // as well. It must precede the cast: converting a double outside the range of int is
    // undefined.
    if (!(t >= double(INT_MIN) && t <= double(INT_MAX)))
        return false;
    *out = int(t);
    return true;
}

// The outer index is the column and the inner one the row, so table[3][7] is the value at x = 3, y
// = 7. On failure value is left unchanged.
bool tableEntry(const QVector<QVector<double>>& table, double column, double row, double* value)
{
    int c = 0, r = 0;
    if (!roundPosition(column, &c) || !roundPosition(row, &r))
        return false;
    // The row is compared with the length of its own column, because the columns may differ in
    // length.
    if (c < 0 || c >= table.size() || r < 0 || r >= table[c].size())
        return false;
    *value = table[c][r];
    return true;
}

// Only the X axis and the info text differ between curves; the Y axis is the intensity in counts
// for all of them. Callers run this after setInfoMap(), so that entries copied from the source do
// not replace these.
void setPlotKeys(KcSpectrum* out, const QString& info, const QString& name, const QString& key,
                 const QString& unit)
{
    out->setInfoString(QStringLiteral("Plot/Info"), info);
    out->setInfoString(QStringLiteral("Plot/XAxis/Name"), name);
    out->setInfoString(QStringLiteral("Plot/XAxis/Key"), key);
    out->setInfoString(QStringLiteral("Plot/XAxis/Unit"), unit);
    out->setInfoString(QStringLiteral("Plot/YAxis/Name"), QStringLiteral("Intensity"));
    out->setInfoString(QStringLiteral("Plot/YAxis/Key"), indexKey);
    out->setInfoString(QStringLiteral("Plot/YAxis/Unit"), QStringLiteral("count"));
}

// Coordinate of plane i along the plane axis: the plane's value of the axis key, or i
// itself when the key is "Index" and the plane has no such value.
KError planeCoordinate(const KcCube* cube, int plane, const QString& key, double* coordinate)
{
    double value = 0.0;
    const KError rc = cube->getImageInfoDouble(plane, key, value, true);
    if (rc == 0) {
        *coordinate = value;
        return 0;
    }
    // Counting planes is a sound substitute for an index alone: plane 3 then lies at 3.0. For
    // another key, such as a wavelength, a missing value ends with the cube's error code, since a
    // plane number would be a false coordinate.
    if (key == indexKey) {
        *coordinate = plane;
        return 0;
    }
    return rc;
}

// The image of a plane, or null after "Profile: Cannot get the specified image.".
KcImageCPtr planeImage(const KcCube* cube, int imageIndex)
{
    KcImageCPtr image;
    if (imageIndex >= 0 && imageIndex <= cube->getImageCount())
        image = cube->getImagePtr(imageIndex);
    if (!image)
        KLOG_FAILURE(QStringLiteral("Profile: Cannot get the specified image."));
    return image;
}

// Valid positions run from 0 to width - 1 and height - 1. A default QSize is -1 x -1 and contains
// no position, so an unset size refuses every point.
bool insidePlane(const QPoint& p, const QSize& size)
{
    return p.x() >= 0 && p.y() >= 0 && p.x() < size.width() && p.y() < size.height();
}

// Key, unit, coefficients and value table of the description under prefix: the key
// "Index" and the unit empty when missing, except "nm" for a wavelength without a unit.
void readAxisDescription(const KcData* data, const QString& prefix, const QString& key, QString* unit,
                         QVector<double>* coefficients, QVector<QVector<double>>* values)
{
    if (data->getInfoString(prefix + QStringLiteral("/Unit"), *unit, true) != 0 && key == wavelengthKey)
        *unit = QStringLiteral("nm");
    // The return codes are not tested, because an axis with neither coefficients nor values is
    // valid: indexToAxis() then leaves the pixel indices as they are.
    data->getInfoDoubleVector(prefix + QStringLiteral("/Coefs"), *coefficients, true);
    data->getInfoDoubleMatrix(prefix + QStringLiteral("/Values"), *values, true);
}

} // namespace

// A name "Wavelength" with the unit "nm" gives "Wavelength (nm)". A blank unit gives the name
// alone, and without a name the label is "Index" even if a unit is stored.
QString makeAxisLabel(const KcData* data, const QString& axisKey)
{
    QString name, unit;
    data->getInfoString(axisKey + QStringLiteral("/Name"), name, true);
    data->getInfoString(axisKey + QStringLiteral("/Unit"), unit, true);
    if (name.isEmpty())
        return indexKey;
    if (unit.trimmed().isEmpty())
        return name;
    return name + QStringLiteral(" (") + unit + QStringLiteral(")");
}

// Missing entries are replaced by defaults, so this returns 0 in every case and callers need not
// test it. The five outputs are always written.
int getAxisInfoByKey(const KcData* data, const QString& axisKey, QString* name, QString* key, QString* unit,
                     QVector<double>* coefficients, QVector<QVector<double>>* values)
{
    QString n, k = indexKey, u;
    // These two default names are also accepted by getAxisInfoByName(), so a name obtained here
    // can be looked up again when the metadata holds none.
    if (axisKey == xAxisKey)
        n = QStringLiteral("X-Position");
    else if (axisKey == yAxisKey)
        n = QStringLiteral("Y-Position");

    // A plane axis without a stored key is taken as a wavelength axis if plane 0 has a wavelength.
    // The cast gives null for a single image, which keeps "Index". Later planes are not looked at
    // here: one without a wavelength makes planeCoordinate() fail.
    if (data->getInfoString(axisKey + QStringLiteral("/Key"), k, true) != 0 && axisKey == zAxisKey) {
        const auto* cube = dynamic_cast<const KcCube*>(data);
        double wavelength = 0.0;
        if (cube && !cube->isEmpty() && cube->getImageInfoDouble(0, wavelengthKey, wavelength, true) == 0)
            k = wavelengthKey;
    }
    // The name falls back first to the default set above and then to the key, so a plane axis
    // recognised by its wavelengths is named "Wavelength".
    if (data->getInfoString(axisKey + QStringLiteral("/Name"), n, true) != 0 && n.isEmpty())
        n = k;
    QVector<double> c;
    QVector<QVector<double>> v;
    readAxisDescription(data, axisKey, k, &u, &c, &v);

    *name = n;
    *key = k;
    *unit = u;
    *coefficients = c;
    *values = v;
    return 0;
}

// Looks for the axis under its own prefix first and then under numbered alternatives. The outputs
// are written on success alone; a name that is not found gives -6 and a log entry.
int getAxisInfoByName(const KcData* data, const QString& axisKey, const QString& axisName, QString* key,
                      QString* unit, QVector<double>* coefficients, QVector<QVector<double>>* values)
{
    QString found;
    QString current;
    // The numbered alternatives are searched only when the axis itself has a name.
    if (data->getInfoString(axisKey + QStringLiteral("/Name"), current, true) == 0) {
        if (current == axisName) {
            found = axisKey;
        } else {
            // Tries "Camera/XAxis/0/Name", "Camera/XAxis/1/Name" and so on. The first number
            // without a name ends the search, so the alternatives must be numbered from 0 without
            // gaps.
            for (int i = 0;; ++i) {
                const QString alternative = axisKey + QLatin1Char('/') + QString::number(i);
                QString name;
                if (data->getInfoString(alternative + QStringLiteral("/Name"), name, true) != 0)
                    break;
                if (name == axisName) {
                    found = alternative;
                    break;
                }
            }
        }
    }
    // The default names stand for the axis itself even when no such name is stored, which lets
    // profiles of images without an axis description pass through indexToAxis().
    if (found.isEmpty()) {
        if ((axisKey == xAxisKey && axisName == QLatin1String("X-Position"))
            || (axisKey == yAxisKey && axisName == QLatin1String("Y-Position"))) {
            found = axisKey;
        } else {
            KLOG_FAILURE(QStringLiteral("getAxisInfoByName : Cannot get axis key %1.").arg(axisName));
            return -6;
        }
    }
    QString k = indexKey, u;
    // The key is read from the entry that matched, so an alternative brings its own key, unit,
    // coefficients and table.
    data->getInfoString(found + QStringLiteral("/Key"), k, true);
    QVector<double> c;
    QVector<QVector<double>> v;
    readAxisDescription(data, found, k, &u, &c, &v);
    *key = k;
    *unit = u;
    *coefficients = c;
    *values = v;
    return 0;
}

// Replaces the X value of each point, a pixel index along the chosen axis, by its axis coordinate;
// the intensity in Y stays. The parameters x and y give the fixed position across the axis, which
// matters for a table lookup alone.
int indexToAxis(const KcData* data, const QString& axisKey, const QString& axisName, double x, double y,
                QList<QPointF>* points)
{
    const bool xAxis = axisKey == xAxisKey;
    if (!xAxis && axisKey != yAxisKey) {
        KLOG_FAILURE(QStringLiteral("indexToAxis : axis key should be x or y (%1).").arg(axisKey));
        return -6;
    }
    // An empty list counts as a missing key: binning 1, region start 0.
    int b = 1, s = 0;
    QVector<int> list;
    // The first element belongs to x and the last to y: {2, 4} means binning 2 in x and 4 in y,
    // and a list with one element serves both axes.
    if (data->getInfoIntVector(QStringLiteral("Camera/Binning"), list, true) == 0 && !list.isEmpty())
        b = xAxis ? list.first() : list.last();
    list.clear();
    if (data->getInfoIntVector(QStringLiteral("Camera/RoiStart"), list, true) == 0 && !list.isEmpty())
        s = xAxis ? list.first() : list.last();

    QString key, unit;
    QVector<double> coefficients;
    QVector<QVector<double>> table;
    if (getAxisInfoByName(data, axisKey, axisName, &key, &unit, &coefficients, &table) != 0) {
        KLOG_FAILURE(QStringLiteral("indexToAxis : Cannot get %1 axis key.").arg(axisKey));
        return -6;
    }
    // A table takes precedence over coefficients. It is indexed by the image's own pixel
    // positions, without binning or region start.
    if (!table.isEmpty()) {
        for (QPointF& p : *points) {
            double value = 0.0;
            // For the Y axis p.x() holds the running row index, so it goes into the row argument
            // and the fixed x into the column.
            const bool ok = xAxis ? tableEntry(table, p.x(), y, &value) : tableEntry(table, x, p.x(), &value);
            // A position outside the table stops the conversion at once. Points before it are
            // already converted, so a caller must drop the list on failure, as the makers below
            // do.
            if (!ok)
                return -6;
            p.setX(value);
        }
    } else if (!coefficients.isEmpty()) {
        for (QPointF& p : *points)
            p.setX(evaluatePolynomial(coefficients, p.x() * b + s));
    }
    // With neither table nor coefficients the points keep their pixel indices, and that counts as
    // success.
    return 0;
}

// ---- Spectra -------------------------------------------------------------------------

template <typename T>
double computeSelectionMean(QVector<T> pixels, QVector<int> indices)
{
    const int n = indices.size();
    // An empty selection has the mean 0, which also avoids the division by zero.
    if (n == 0)
        return 0.0;
    double sum = 0.0;
    // A selection as long as the plane is taken as the whole plane and summed without the index
    // lookup. This relies on indices that contain no duplicates.
    if (n == pixels.size()) {
        for (const T& v : qAsConst(pixels))
            sum += double(v);
    } else {
        // The indices are not checked here: the caller guarantees that they lie inside pixels.
        // Pixels {10, 20, 30, 40} with indices {1, 3} give (20 + 40) / 2 = 30.
        const T* p = pixels.constData();
        for (int i : qAsConst(indices))
            sum += double(p[i]);
    }
    return sum / n;
}

// Instantiated for the four pixel types because the body is in this source file; callers elsewhere
// link against these.
template double computeSelectionMean<quint16>(QVector<quint16>, QVector<int>);
template double computeSelectionMean<qint32>(QVector<qint32>, QVector<int>);
template double computeSelectionMean<float>(QVector<float>, QVector<int>);
template double computeSelectionMean<double>(QVector<double>, QVector<int>);

// Takes the value of one pixel on every plane. The spectrum is filled after all planes have been
// read, so a failure leaves it unchanged; a cube without planes gives an empty curve and success.
KError getSpectrum(const KcCube* cube, int x, int y, KcSpectrum* out)
{
    QString name, key, unit;
    QVector<double> coefficients;
    QVector<QVector<double>> table;
    getAxisInfoByKey(cube, zAxisKey, &name, &key, &unit, &coefficients, &table);

    const int n = cube->getImageCount();
    QVector<QPointF> points(n);
    for (int i = 0; i < n; ++i) {
        QSize size;
        double value = 0.0;
        // A position outside the plane is refused, not read: the cube only bounds the
        // linear index, which a negative or too large column would still pass.
        if (cube->getImageSize(i, size) != 0 || !insidePlane(QPoint(x, y), size)
            || cube->getPixel(i, x, y, value) != 0) {
            KLOG_FAILURE(QStringLiteral("getSpectrum : Cannot get pixel value."));
            return -6;
        }
        double coordinate = 0.0;
        // The key chosen for the whole axis is asked of each plane, so the points follow the
        // stored coordinates in plane order, without sorting.
        const KError rc = planeCoordinate(cube, i, key, &coordinate);
        if (rc != 0)
            return rc;
        points[i] = QPointF(coordinate, value);
    }
    out->setPoints(points);
    out->setInfoMap(cube->getInfoMap());
    out->setName(cube->getName());
    // The pixel is kept in the spectrum as numbers too; the info text below, such as "[x = 12, y =
    // 7]", is for display.
    out->setPosition(x, y);
    setPlotKeys(out, QStringLiteral("[x = %1, y = %2]").arg(x).arg(y), name, key, unit);
    return 0;
}

namespace {
// The selection's mean on every plane, the planes shared out over the cores; false when a
// plane cannot be read or is too small for the selection.
template <typename T>
bool spectrumPlaneMeans(const KcCube* cube, const QVector<int>& indices, int maxIndex, QVector<double>* means)
{
    // The cast fails when the cube holds another pixel type than T, so nothing is read through a
    // wrong type.
    const auto* typed = dynamic_cast<const KcCubeT<T>*>(cube);
    if (!typed)
        return false;
    const int n = typed->getImageCount();
    QVector<QVector<T>> planes(n);
    for (int i = 0; i < n; ++i) {
        // The indices were built from plane 0, so the largest one is checked against each plane:
        // with maxIndex 4999 a plane needs at least 5000 pixels. All planes are fetched and
        // checked before the parallel part, which therefore has no failure to report.
        if (typed->getImageData(i, planes[i]) != 0 || maxIndex >= planes[i].size())
            return false;
    }
    // Sized before the blocks start. A block writes just the elements of its own planes, and
    // operator[] on an unshared QVector does not reallocate, so the blocks need no lock.
    means->resize(n);
    KParallelBlocks::run(n, 1, 0, [&](int first, int end) {
        for (int i = first; i < end; ++i)
            (*means)[i] = computeSelectionMean<T>(planes[i], indices);
    });
    return true;
}
}

// Averages the selected pixels on each plane. Unlike the selection profiles below, which skip
// positions outside the image, one such position fails the whole spectrum. An empty selection
// yields a curve of zeros.
KError makeSpectrum(const KcCube* cube, const QVector<QPoint>& selection, KcSpectrum* out)
{
    QString name, key, unit;
    QVector<double> coefficients;
    QVector<QVector<double>> table;
    getAxisInfoByKey(cube, zAxisKey, &name, &key, &unit, &coefficients, &table);

    const int n = cube->getImageCount();
    QVector<QPointF> points(n);
    if (n > 0) {
        QSize size;
        // Plane 0 supplies the bounds and the width for the linear indices of all planes.
        cube->getImageSize(0, size);
        const int w = size.width();
        QVector<int> indices;
        indices.reserve(selection.size());
        // With no selected position this stays -1, which passes the size check of any plane.
        int maxIndex = -1;
        for (const QPoint& p : selection) {
            // Positions outside the plane are refused, never read.
            if (!insidePlane(p, size)) {
                KLOG_FAILURE(QStringLiteral("makeSpectrum : Selection position (%1, %2) is out of the image.")
                                 .arg(p.x())
                                 .arg(p.y()));
                return -6;
            }
            // Pixels lie row by row: at width 100 the position (5, 2) has the index 5 + 100 * 2 =
            // 205. The bounds test above must come first, since (105, 1) would give the same
            // index.
            const int index = p.x() + w * p.y();
            indices.append(index);
            maxIndex = std::max(maxIndex, index);
        }

        QVector<double> means;
        bool started = false;
        // The data type code has to agree with the template argument, because the cast in
        // spectrumPlaneMeans() refuses any other pairing.
        switch (cube->getDataType()) {
        case 0:
            started = spectrumPlaneMeans<quint16>(cube, indices, maxIndex, &means);
            break;
        case 1:
            started = spectrumPlaneMeans<qint32>(cube, indices, maxIndex, &means);
            break;
        case 2:
            started = spectrumPlaneMeans<float>(cube, indices, maxIndex, &means);
            break;
        case 3:
            started = spectrumPlaneMeans<double>(cube, indices, maxIndex, &means);
            break;
        default:
            break;
        }
        if (!started) {
            // A later plane smaller than plane 0, or a pixel type without planes to read.
            KLOG_FAILURE(QStringLiteral("makeSpectrum : Cannot read the planes of the cube."));
            return -6;
        }
        // Coordinates are collected separately, so an error in one plane returns before the output
        // spectrum is changed.
        QVector<double> coordinates(n);
        for (int i = 0; i < n; ++i) {
            const KError rc = planeCoordinate(cube, i, key, &coordinates[i]);
            if (rc != 0)
                return rc;
        }
        for (int i = 0; i < n; ++i)
            points[i] = QPointF(coordinates[i], means[i]);
    }
    out->setPoints(points);
    out->setInfoMap(cube->getInfoMap());
    out->setName(cube->getName());
    setPlotKeys(out, QStringLiteral("Selection"), name, key, unit);
    return 0;
}

// ---- Profiles ------------------------------------------------------------------------

namespace {
// Row (alongX) or column profile of a plane.
KError makeLineProfile(const KcCube* cube, int imageIndex, int x, int y, KcSpectrum* out, bool alongX)
{
    // The codes tell the causes apart: -4 for no image, -5 for a position outside it, -6 for a
    // failed axis conversion.
    const KcImageCPtr image = planeImage(cube, imageIndex);
    if (!image)
        return -4;
    const QSize size = image->getSize();
    const int w = size.width();
    const int h = size.height();
    const char* function = alongX ? "makeXProfil" : "makeYProfil";
    // The profile's own coordinate is checked first, then the other one: a target outside
    // the plane is refused either way.
    const int first = alongX ? y : x;
    const int second = alongX ? x : y;
    const int firstLimit = alongX ? h : w;
    const int secondLimit = alongX ? w : h;
    for (int k = 0; k < 2; ++k) {
        const int v = k == 0 ? first : second;
        const int limit = k == 0 ? firstLimit : secondLimit;
        if (v < 0 || v >= limit) {
            KLOG_FAILURE_AT(3, QStringLiteral("%1 : Target position (%2) is out of the image size (%3 x %4).")
                                   .arg(QLatin1String(function))
                                   .arg(v)
                                   .arg(w)
                                   .arg(h));
            return -5;
        }
    }
    const QString& axisKey = alongX ? xAxisKey : yAxisKey;
    QString name, key, unit;
    QVector<double> coefficients;
    QVector<QVector<double>> table;
    getAxisInfoByKey(cube, axisKey, &name, &key, &unit, &coefficients, &table);

    // A row profile has one point per column and a column profile one per row.
    const int count = alongX ? w : h;
    QVector<int> indices(count);
    for (int k = 0; k < count; ++k)
        indices[k] = alongX ? k + w * y : x + w * k;
    const QVector<double> values = image->getValues(indices);
    QList<QPointF> points;
    points.reserve(count);
    for (int k = 0; k < count; ++k)
        points.append(QPointF(k, values[k]));
    // The axis is looked up a second time by the name found above. The output is set after this
    // step, so a failed conversion leaves it unchanged.
    if (indexToAxis(cube, axisKey, name, x, y, &points) != 0) {
        KLOG_FAILURE(QStringLiteral("%1 : Cannot convert axis.").arg(QLatin1String(function)));
        return -6;
    }
    out->setPoints(points.toVector());
    out->setInfoMap(cube->getInfoMap());
    out->setName(cube->getName());
    out->setImageIndex(imageIndex);
    out->setPosition(x, y);
    QVariant exposure;
    // The exposure time belongs to the single plane, so it is written after the cube's metadata,
    // under the camera key. A plane without one is no error.
    if (cube->getImageInfoValue(imageIndex, QStringLiteral("TimeExposure"), exposure, true) == 0)
        out->setInfoValue(QStringLiteral("Camera/ExposureTime"), exposure);
    const QString info = alongX ? QStringLiteral("[y = %2]") : QStringLiteral("[x = %2]");
    // The label names the fixed coordinate: the profile along row 7 gets "[y = 7]".
    setPlotKeys(out, QString(info).replace(QLatin1String("%2"), QString::number(alongX ? y : x)), name, key,
                unit);
    return 0;
}
}

KError makeXProfil(const KcCube* cube, int imageIndex, int x, int y, KcSpectrum* out)
{
    return makeLineProfile(cube, imageIndex, x, y, out, true);
}

KError makeYProfil(const KcCube* cube, int imageIndex, int x, int y, KcSpectrum* out)
{
    return makeLineProfile(cube, imageIndex, x, y, out, false);
}

KError getSelectionCenter(const QVector<QPoint>& selection, double* centre)
{
    // On an empty selection nothing is written to centre. Otherwise the caller must provide room
    // for two doubles, x first.
    if (selection.isEmpty())
        return -8;
    double sx = 0.0, sy = 0.0;
    for (const QPoint& p : selection) {
        sx += p.x();
        sy += p.y();
    }
    // The centre is not rounded: (0, 0) and (1, 0) give 0.5 and 0. A table lookup rounds it later,
    // here to column 1.
    centre[0] = sx / selection.size();
    centre[1] = sy / selection.size();
    return 0;
}

namespace {
// Column-wise (alongX) or row-wise mean of the selected pixels inside the image.
template <typename T>
QList<QPointF> selectionProfile(const KcImageT<T>* image, const QVector<QPoint>& selection, bool alongX)
{
    QList<QPointF> points;
    if (selection.isEmpty())
        return points;
    const QSize size = image->getSize();
    const int w = size.width();
    const int h = size.height();
    // One bin per column or per row. An invalid QSize has negative sides, which would be no valid
    // vector length, hence the lower bound of 0.
    const int bins = std::max(0, alongX ? w : h);
    QVector<double> sums(bins, 0.0);
    QVector<int> counts(bins, 0);
    const QVector<T> pixels = image->getData();
    const T* p = pixels.constData();
    const qint64 pixelCount = pixels.size();
    for (const QPoint& pos : selection) {
        // Positions outside the image are skipped without an error, so a selection may reach over
        // the edge.
        if (!insidePlane(pos, size))
            continue;
        // Computed in 64 bits, because the product of width and row can exceed the range of int.
        const qint64 i = qint64(pos.x()) + qint64(w) * pos.y();
        // The size and the pixel array are separate data, so the index is also checked against the
        // pixels really present.
        if (i >= pixelCount)
            continue;
        const int bin = alongX ? pos.x() : pos.y();
        sums[bin] += double(p[i]);
        // A position listed twice counts twice, in the sum and in the count.
        counts[bin] += 1;
    }
    for (int c = 0; c < bins; ++c)
        if (counts[c] >= 1)
            points.append(QPointF(c, sums[c] / counts[c]));
    return points;
}

template <typename T>
bool selectionProfileAs(const KcImage* image, const QVector<QPoint>& selection, bool alongX, QList<QPointF>* points)
{
    const auto* typed = dynamic_cast<const KcImageT<T>*>(image);
    // False means another pixel type, not an empty profile; a profile without points still returns
    // true.
    if (!typed)
        return false;
    *points = selectionProfile(typed, selection, alongX);
    return true;
}

// The instance of the image's pixel type; no points for any other type.
QList<QPointF> selectionProfileOf(const KcImage* image, const QVector<QPoint>& selection, bool alongX)
{
    QList<QPointF> points;
    // The chain stops at the first type that matches, so at most one instance computes the
    // profile.
    selectionProfileAs<quint16>(image, selection, alongX, &points)
        || selectionProfileAs<qint32>(image, selection, alongX, &points)
        || selectionProfileAs<float>(image, selection, alongX, &points)
        || selectionProfileAs<double>(image, selection, alongX, &points);
    return points;
}

// The single-image selection profiles; byName selects an alternative X axis by its name.
KError makeSelectionProfile(const KcImage* image, const QVector<QPoint>& selection, KcSpectrum* out, bool alongX,
                            const QString* byName)
{
    const QString& axisKey = alongX ? xAxisKey : yAxisKey;
    QString name, key, unit;
    QVector<double> coefficients;
    QVector<QVector<double>> table;
    if (byName) {
        if (getAxisInfoByName(image, axisKey, *byName, &key, &unit, &coefficients, &table) != 0) {
            KLOG_FAILURE(QStringLiteral("makeXProfil : Cannot get X axis key."));
            return -6;
        }
        name = *byName;
    } else {
        // The axis description comes from the image's own metadata here, whereas the row and
        // column profiles take it from the cube.
        getAxisInfoByKey(image, axisKey, &name, &key, &unit, &coefficients, &table);
    }
    QList<QPointF> points = selectionProfileOf(image, selection, alongX);
    double centre[2] = {0.0, 0.0};
    // An empty selection ends here with -6; the -8 of getSelectionCenter() is not passed on.
    if (getSelectionCenter(selection, centre) != 0) {
        KLOG_FAILURE(QStringLiteral("makeYProfil : Cannot get selection center."));
        return -6;
    }
    // The selection covers many positions across the axis, so its centre stands for them in a
    // table lookup: the mean row for an X profile, the mean column for a Y profile.
    if (indexToAxis(image, axisKey, name, centre[0], centre[1], &points) != 0) {
        KLOG_FAILURE(QStringLiteral("makeYProfil : Cannot convert axis."));
        return -6;
    }
    out->setPoints(points.toVector());
    out->setInfoMap(image->getInfoMap());
    out->setName(image->getName());
    // The selection is stored as given, including positions outside the image that added nothing
    // to the profile.
    out->setSourcePixels(selection);
    setPlotKeys(out, alongX ? QStringLiteral("X-Selection") : QStringLiteral("Y-Selection"), name, key, unit);
    return 0;
}

KError makeCubeSelectionProfile(const KcCube* cube, int imageIndex, const QVector<QPoint>& selection,
                                KcSpectrum* out, bool alongX, const QString* byName)
{
    const KcImageCPtr image = planeImage(cube, imageIndex);
    if (!image)
        return -4;
    // The image profile does the work, metadata included. The cube then adds the plane's index and
    // replaces the image's name by its own, after success alone.
    const KError rc = makeSelectionProfile(image.data(), selection, out, alongX, byName);
    if (rc != 0)
        return rc;
    out->setImageIndex(imageIndex);
    out->setName(cube->getName());
    return 0;
}
} // namespace

template <typename T>
QList<QPointF> computeXSelectionProfil(const KcImageT<T>* image, const QVector<QPoint>& selection)
{
    return selectionProfile(image, selection, true);
}

template <typename T>
QList<QPointF> computeYSelectionProfil(const KcImageT<T>* image, const QVector<QPoint>& selection)
{
    return selectionProfile(image, selection, false);
}

// Both function templates are instantiated for the four pixel types, so that callers outside this
// source file can link to them.
template QList<QPointF> computeXSelectionProfil<quint16>(const KcImageT<quint16>*, const QVector<QPoint>&);
template QList<QPointF> computeXSelectionProfil<qint32>(const KcImageT<qint32>*, const QVector<QPoint>&);
template QList<QPointF> computeXSelectionProfil<float>(const KcImageT<float>*, const QVector<QPoint>&);
template QList<QPointF> computeXSelectionProfil<double>(const KcImageT<double>*, const QVector<QPoint>&);
template QList<QPointF> computeYSelectionProfil<quint16>(const KcImageT<quint16>*, const QVector<QPoint>&);
template QList<QPointF> computeYSelectionProfil<qint32>(const KcImageT<qint32>*, const QVector<QPoint>&);
template QList<QPointF> computeYSelectionProfil<float>(const KcImageT<float>*, const QVector<QPoint>&);
template QList<QPointF> computeYSelectionProfil<double>(const KcImageT<double>*, const QVector<QPoint>&);

KError makeXSelectionProfil(const KcImage* image, const QVector<QPoint>& selection, KcSpectrum* out)
{
    return makeSelectionProfile(image, selection, out, true, nullptr);
}

KError makeYSelectionProfil(const KcImage* image, const QVector<QPoint>& selection, KcSpectrum* out)
{
    return makeSelectionProfile(image, selection, out, false, nullptr);
}

// The name may be that of the axis itself or of a numbered alternative, so one selection can be
// plotted over different X scales. An unknown name fails with -6.
KError makeXSelectionProfilByAxisName(const KcImage* image, const QString& axisName,
                                      const QVector<QPoint>& selection, KcSpectrum* out)
{
    return makeSelectionProfile(image, selection, out, true, &axisName);
}

KError makeCubeXSelectionProfil(const KcCube* cube, int imageIndex, const QVector<QPoint>& selection,
                                KcSpectrum* out)
{
    return makeCubeSelectionProfile(cube, imageIndex, selection, out, true, nullptr);
}

KError makeCubeYSelectionProfil(const KcCube* cube, int imageIndex, const QVector<QPoint>& selection,
                                KcSpectrum* out)
{
    return makeCubeSelectionProfile(cube, imageIndex, selection, out, false, nullptr);
}

// Combines both variants: the plane is picked by its index, and the X scale by its name in that
// plane's own metadata.
KError makeCubeXSelectionProfilByAxisName(const KcCube* cube, int imageIndex, const QString& axisName,
                                          const QVector<QPoint>& selection, KcSpectrum* out)
{
    return makeCubeSelectionProfile(cube, imageIndex, selection, out, true, &axisName);
}
