/*
 * Turns a pixel position into a wavelength, and also finds the image whose metadata lies closest
 * to given values and replaces a bad pixel by the median of its neighbours. computeWavelength
 * picks the route: the grating named by the image, either transmission or reflexion, or a
 * wavelength axis polynomial when the image names no grating. Both grating routes first load the
 * calibration, then the geometry and the image's state, and only then derive the focal length,
 * because each step can switch off a correction that the next one uses. No state is kept between
 * calls; results go through pointers, and a non-zero return means failure.
 */
#include "KcProcUtilities.h"

#include "data/KcCube.h"
#include "data/KcImage.h"
#include "util/KLog.h"
#include "description/KcAbstractFilter.h"
#include "util/number/KNumericUtils.h"

#include <QRect>
#include <QVariant>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>

namespace {

const double degreesToRadians = 0.017453292519943295;
const double radiansToDegrees = 57.29577951308232;

// Builds a per-grating metadata key, e.g. id "G1" with "BeamSide" gives "Grating/G1/BeamSide".
QString gratingKey(const QString& id, const char* key)
{
    return QStringLiteral("Grating/") + id + QLatin1Char('/') + QLatin1String(key);
}

// A list of exactly two ints, else false.
bool readIntPair(const KcData* data, const QString& key, int* first, int* second)
{
    QVector<int> list;
    if (data->getInfoIntVector(key, list, true) != 0 || list.size() != 2)
        return false;
    *first = list[0];
    *second = list[1];
    return true;
}

// Position on the sensor of the centre of binned pixel (x, y), from the sensor centre,
// turned by the gradient orientation into (along, across) the dispersion.
void dispersionPosition(const KcCameraGeometry& g, double x, double y, double* p, double* q)
{
    // Binned indices are scaled back to sensor pixels, and half a bin is added to reach the
    // pixel's centre. With a sensor width of 1000, binning 2 and no ROI offset, x = 0 gives -499
    // and x = 499 gives +499, symmetric about the centre.
    const double u = x * g.binningX - g.captorWidth * 0.5 + g.binningX * 0.5 + g.roiStartX;
    const double v = y * g.binningY - g.captorHeight * 0.5 + g.binningY * 0.5 + g.roiStartY;
    switch (g.gradientOrientation) {
    case 90:
        *p = v;
        *q = -u;
        break;
    case 180:
        *p = -u;
        *q = -v;
        break;
    case 270:
        *p = -v;
        *q = u;
        break;
    // Orientation 0 and any value other than 90, 180 or 270 leave the axes unturned.
    default:
        *p = u;
        *q = v;
        break;
    }
}

// What both grating routes read besides the parameters: geometry, the image's own
// wavelength (0, with no focal-length correction, when missing) and its angle.
KError readGratingImageState(const KcCube* cube, int imageIndex, KcGratingParameters* params,
                             KcCameraGeometry* geometry, double* lambda0, double* theta)
{
    KError rc = getCameraGeometry(cube, geometry);
    if (rc != 0)
        return rc;
    double wavelength = 0.0;
    if (cube->getImageInfoDouble(imageIndex, QStringLiteral("Wavelength"), wavelength, true) != 0) {
        // With lambda0 at 0 the linear term in focalLength would be computed from a wavelength the
        // image does not have, so it is disabled. This overrides the coefficient loaded by
        // getGratingParameters, which therefore has to run first.
        params->focalLengthCoef = 0.0;
        wavelength = 0.0;
    }
    *lambda0 = wavelength;
    double angle = 0.0;
    rc = cube->getImageInfoDouble(imageIndex, QStringLiteral("Angle"), angle, true);
    if (rc != 0)
        return rc;
    *theta = angle;
    return 0;
}

// Linear correction around the middle of the grating's range, where the nominal length applies
// unchanged. For a range of 400 to 800, a coefficient of 0.001 and lambda0 = 650, the factor is 50
// * 0.001 + 1 = 1.05.
double focalLength(const KcGratingParameters& p, double lambda0)
{
    return p.focalLengthUm * ((lambda0 - (p.maxWavelength + p.minWavelength) * 0.5) * p.focalLengthCoef + 1.0);
}

} // namespace

// Serves both grating types, so a value only one of them needs is not an error here: a missing
// period becomes 0 and missing Bragg coefficients become an empty list, and the route concerned
// rejects that. Stage offset, focal length and beam side are mandatory. Fields are written as they
// are read, so after a failure the structure may be partly filled.
KError getGratingParameters(const KcCube* cube, int imageIndex, KcGratingParameters* parameters)
{
    QString id;
    KError rc = cube->getImageInfoString(imageIndex, QStringLiteral("GratingID"), id, true);
    if (rc != 0)
        return rc;
    KcGratingParameters& p = *parameters;

    double value = 0.0;
    p.period = cube->getInfoDouble(gratingKey(id, "Calibration/Period"), value, true) == 0 ? value : 0.0;
    rc = cube->getInfoDouble(gratingKey(id, "Calibration/StageOffset"), value, true);
    if (rc != 0)
        return rc;
    p.stageOffset = value;
    p.offset = cube->getInfoDouble(gratingKey(id, "Calibration/Offset"), value, true) == 0 ? value : 0.0;
    p.factor = cube->getInfoDouble(gratingKey(id, "Calibration/Factor"), value, true) == 0 ? value : 1.0;
    rc = cube->getInfoDouble(gratingKey(id, "Calibration/FocalLengthUm"), value, true);
    if (rc != 0)
        return rc;
    p.focalLengthUm = value;
    p.focalLengthCoef =
        cube->getInfoDouble(gratingKey(id, "Calibration/FocalLengthCoef"), value, true) == 0 ? value : 0.0;

    // When slope or curve is missing, the structure keeps the coefficients it already held, unlike
    // the Bragg list below, which is cleared.
    QVector<double> coefficients;
    if (cube->getInfoDoubleVector(gratingKey(id, "Calibration/Slope"), coefficients, true) == 0)
        p.slopeCoefficients = coefficients;
    coefficients.clear();
    if (cube->getInfoDoubleVector(gratingKey(id, "Calibration/Curve"), coefficients, true) == 0)
        p.curveCoefficients = coefficients;

    QString side;
    rc = cube->getInfoString(gratingKey(id, "BeamSide"), side, true);
    if (rc != 0)
        return rc;
    if (side == QLatin1String("Left"))
        p.beamSideLeft = true;
    else if (side == QLatin1String("Right"))
        p.beamSideLeft = false;
    else
        return -6;

    // The focal-length correction is centred on the middle of the two bounds, so losing either one
    // disables it. This must stay after the read of FocalLengthCoef, which would otherwise put the
    // coefficient back.
    if (cube->getInfoDouble(gratingKey(id, "MinWavelength"), value, true) == 0) {
        p.minWavelength = value;
    } else {
        p.minWavelength = 0.0;
        p.focalLengthCoef = 0.0;
    }
    if (cube->getInfoDouble(gratingKey(id, "MaxWavelength"), value, true) == 0) {
        p.maxWavelength = value;
    } else {
        p.maxWavelength = 0.0;
        p.focalLengthCoef = 0.0;
    }
    coefficients.clear();
    if (cube->getInfoDoubleVector(gratingKey(id, "Calibration/BraggCoefficients"), coefficients, true) == 0)
        p.braggCoefficients = coefficients;
    else
        p.braggCoefficients.clear();
    return 0;
}

KError getCameraGeometry(const KcData* data, KcCameraGeometry* geometry)
{
    // The pixel size may be stored as a list or as a single number, so the type is checked before
    // choosing the reader. From a list only the first entry is used, and it then applies to both
    // directions.
    QVariant pixelSize;
    KError rc = data->getInfoValue(QStringLiteral("Camera/PixelSizeNm"), pixelSize, true);
    if (rc != 0)
        return rc;
    if (pixelSize.type() == QVariant::List) {
        QVector<double> list;
        rc = data->getInfoDoubleVector(QStringLiteral("Camera/PixelSizeNm"), list, true);
        if (rc != 0)
            return rc;
        if (list.isEmpty())
            return -6;
        geometry->pixelSizeNm = list[0];
    } else {
        double size = 0.0;
        rc = data->getInfoDouble(QStringLiteral("Camera/PixelSizeNm"), size, true);
        if (rc != 0)
            return rc;
        geometry->pixelSizeNm = size;
    }
    if (!readIntPair(data, QStringLiteral("Camera/CaptorSize"), &geometry->captorWidth, &geometry->captorHeight))
        return -6;
    if (!readIntPair(data, QStringLiteral("Camera/Binning"), &geometry->binningX, &geometry->binningY))
        return -6;
    if (!readIntPair(data, QStringLiteral("Camera/RoiStart"), &geometry->roiStartX, &geometry->roiStartY))
        return -6;
    // Orientation is optional: without it the value already in the structure stays.
    int orientation = 0;
    if (data->getInfoInt(QStringLiteral("Camera/GradientOrientation"), orientation, true) == 0)
        geometry->gradientOrientation = orientation;
    return 0;
}

KError computeWavelength(const KcCube* cube, int imageIndex, double x, double y, double* wavelength)
{
    // Only a missing grating id leads to the axis calibration. Once an id is present, an
    // unreadable or unknown type is an error and there is no fallback.
    QString id;
    if (cube->getImageInfoString(imageIndex, QStringLiteral("GratingID"), id, true) != 0)
        return computeAxisWavelength(cube, imageIndex, x, y, wavelength);
    QString typeText;
    const KError rc = cube->getInfoString(gratingKey(id, "Type"), typeText, true);
    if (rc != 0)
        return rc;
    bool known = false;
    const int type = KcAbstractFilter::typeFromString(typeText, &known);
    if (known && type == FilterTransmission)
        return computeTransmissionWavelength(cube, imageIndex, x, y, wavelength);
    if (known && type == FilterReflexion)
        return computeReflexionWavelength(cube, imageIndex, x, y, wavelength);
    KLOG_FAILURE(QStringLiteral("computeWavelength : Unknown grating type (%1).").arg(typeText));
    return -6;
}

KError computeTransmissionWavelength(const KcCube* cube, int imageIndex, double x, double y, double* wavelength)
{
    KcGratingParameters params;
    KError rc = getGratingParameters(cube, imageIndex, &params);
    if (rc != 0)
        return rc;
    // The period multiplies the result, so 0, which also stands for a missing entry, would give
    // wavelength 0 for every pixel.
    if (params.period == 0.0)
        return -6;
    KcCameraGeometry geometry;
    double lambda0 = 0.0, theta = 0.0;
    rc = readGratingImageState(cube, imageIndex, &params, &geometry, &lambda0, &theta);
    if (rc != 0)
        return rc;
    double p = 0.0, q = 0.0;
    dispersionPosition(geometry, x, y, &p, &q);
    // Slope and curve describe how a line of constant wavelength bends across the dispersion; they
    // are evaluated at the image's own wavelength. The shift taken from p is q * (c * q + s): with
    // s = 0.01, c = 0.0001 and q = 100 it is 2 sensor pixels.
    const double s = evaluatePolynomial(params.slopeCoefficients, lambda0);
    const double c = evaluatePolynomial(params.curveCoefficients, lambda0);
    // Stored angles are in degrees, while std::sin needs radians. With both offsets 0 and theta =
    // 150, alpha is 30 degrees, so at p = q = 0 the sine is 0.5 and the result is factor * period.
    const double alpha = (180.0 - theta - params.stageOffset - params.offset) * degreesToRadians;
    const double f = focalLength(params, lambda0);
    // Nanometres become micrometres to match f, making k the tangent of the angle per sensor
    // pixel: 5000 nm at f = 100000 um gives 0.00005.
    const double k = geometry.pixelSizeNm * 0.001 / f;
    *wavelength = std::fabs(std::sin(alpha + std::atan(k * (p - q * (c * q + s))))) * 2.0 * params.factor
                  * params.period;
    return 0;
}

// Works in two passes, because slope and curve depend on the wavelength at the pixel, which is not
// known yet. The first pass ignores them and estimates lambda1 from p alone; the second evaluates
// them at lambda1, corrects p and converts the new angle. Angles stay in degrees, the unit the
// Bragg polynomial is given here.
KError computeReflexionWavelength(const KcCube* cube, int imageIndex, double x, double y, double* wavelength)
{
    KcGratingParameters params;
    KError rc = getGratingParameters(cube, imageIndex, &params);
    if (rc != 0)
        return rc;
    if (params.braggCoefficients.isEmpty())
        return -6;
    KcCameraGeometry geometry;
    double lambda0 = 0.0, theta = 0.0;
    rc = readGratingImageState(cube, imageIndex, &params, &geometry, &lambda0, &theta);
    if (rc != 0)
        return rc;
    double p = 0.0, q = 0.0;
    dispersionPosition(geometry, x, y, &p, &q);
    double beta = normalizeAngle(180.0 - theta - params.stageOffset - params.offset);
    const double f = focalLength(params, lambda0);
    double g = geometry.pixelSizeNm / (f * 1000.0);
    // Negating both the base angle and the per-pixel tangent flips the sign of the whole angle in
    // both passes, since atan is odd. Changing only one of them would reverse the dispersion
    // relative to the base angle.
    if (!params.beamSideLeft) {
        beta = -beta;
        g = -g;
    }
    const double a1 = std::atan(g * p) * radiansToDegrees + beta;
    const double lambda1 = evaluatePolynomial(params.braggCoefficients, a1) * params.factor;
    const double s = evaluatePolynomial(params.slopeCoefficients, lambda1);
    const double c = evaluatePolynomial(params.curveCoefficients, lambda1);
    const double a2 = std::atan(g * (p - q * (c * q + s))) * radiansToDegrees + beta;
    *wavelength = evaluatePolynomial(params.braggCoefficients, a2) * params.factor;
    return 0;
}

// The X axis wins if both axes are named "Wavelength"; only the coordinate along the chosen axis
// affects the result. Fails with -6 when neither has that name.
KError computeAxisWavelength(const KcCube* cube, int /*imageIndex*/, double x, double y, double* wavelength)
{
    const QString wavelengthName = QStringLiteral("Wavelength");
    QString name;
    bool xAxis = false;
    if (cube->getInfoString(QStringLiteral("Camera/XAxis/Name"), name, true) == 0 && name == wavelengthName) {
        xAxis = true;
    } else {
        name.clear();
        if (cube->getInfoString(QStringLiteral("Camera/YAxis/Name"), name, true) != 0 || name != wavelengthName)
            return -6;
    }
    // Missing binning or ROI data is tolerated here, unlike in getCameraGeometry: the image then
    // counts as unbinned and starting at the sensor origin.
    int binX = 1, binY = 1, roiX = 0, roiY = 0;
    if (!readIntPair(cube, QStringLiteral("Camera/Binning"), &binX, &binY)) {
        binX = 1;
        binY = 1;
    }
    if (!readIntPair(cube, QStringLiteral("Camera/RoiStart"), &roiX, &roiY)) {
        roiX = 0;
        roiY = 0;
    }
    QVector<double> coefficients;
    const QString axis = xAxis ? QStringLiteral("Camera/XAxis") : QStringLiteral("Camera/YAxis");
    const KError rc = cube->getInfoDoubleVector(axis + QStringLiteral("/Coefs"), coefficients, true);
    if (rc != 0)
        return rc;
    // The polynomial takes an unbinned sensor index, so binning and ROI are undone first: binning
    // 2, ROI start 100 and x = 10 give 120.
    const double p = xAxis ? double(binX) * x + roiX : double(binY) * y + roiY;
    *wavelength = evaluatePolynomial(coefficients, p);
    return 0;
}

// Compares distances key by key, in the order of keys, so a later key matters only when the
// earlier ones tie. For targets (10, 5), images (12, 5), (11, 9) and (9, 6) have distances (2, 0),
// (1, 4) and (1, 1), and index 2 wins. On a full tie the earlier image stays. *index is written
// only when an image after the first wins, so the caller's starting value stands for image 0.
KError findNearestImage(const KcCube* cube, const QVector<QString>& keys, const QVector<double>& values,
                        int* index)
{
    if (keys.size() != values.size())
        return -6;
    QVector<double> best(keys.size(), DBL_MAX);
    const int images = cube->getImageCount();
    for (int j = 0; j < images; ++j) {
        bool taken = false;
        for (int k = 0; k < keys.size(); ++k) {
            double value = 0.0;
            const KError rc = cube->getImageInfoDouble(j, keys[k], value, false);
            if (rc != 0)
                return rc;
            const double d = std::fabs(values[k] - value);
            // Image 0 sets the reference. Once an image has won on one key, its remaining
            // distances replace the old ones even if larger, so that best always describes a
            // single image.
            if (j == 0 || taken) {
                best[k] = d;
                continue;
            }
            if (d < best[k]) {
                taken = true;
                *index = j;
                best[k] = d;
            } else if (d > best[k]) {
                break; // rejected: its remaining keys are not read
            }
            // equal (or unordered) distances: the next key decides
        }
    }
    return 0;
}

// Replaces the pixel in place by the median of its neighbours inside the image: 8 in the interior,
// 5 on an edge and 3 in a corner of an image at least 2 by 2. Its own value is left out.
KError fixBadPixel(KcImage* image, const QPoint& position)
{
    const QSize size = image->getSize();
    const QRect valid(0, 0, size.width(), size.height());
    if (!valid.contains(position)) {
        KLOG_FAILURE(QStringLiteral("Invalid pixel position"));
        return -5;
    }
    static const int offsets[8][2] = {{1, 1}, {1, 0}, {1, -1}, {0, 1}, {0, -1}, {-1, 1}, {-1, 0}, {-1, -1}};
    double neighbours[8];
    int n = 0;
    for (const auto& o : offsets) {
        const QPoint at(position.x() + o[0], position.y() + o[1]);
        if (!valid.contains(at))
            continue;
        double v = 0.0;
        if (image->getPixel(at.x(), at.y(), v) != 0)
            return -5;
        neighbours[n++] = v;
    }
    // Happens for a 1 by 1 image, where no neighbour exists.
    if (n == 0) {
        KLOG_FAILURE(QStringLiteral("No neighbors to fix bad pixel"));
        return -5;
    }
    // Rank n / 2 (insertion sort of at most 8 values), NaNs last so that the order is total.
    auto before = [](double a, double b) { return std::isnan(b) ? !std::isnan(a) : a < b; };
    // The element at n / 2 is the middle one for odd n and the upper of the two middle ones for
    // even n. For {NaN, 3, 1} the order becomes {1, 3, NaN} and 3 is chosen.
    for (int i = 1; i < n; ++i)
        for (int k = i; k > 0 && before(neighbours[k], neighbours[k - 1]); --k)
            std::swap(neighbours[k], neighbours[k - 1]);
    return image->setPixel(position.x(), position.y(), neighbours[n / 2]);
}

namespace {
// Maps a cube's data type code to an empty cube with the same pixel type. The caller takes
// ownership; an unknown code gives nullptr.
KcCube* newCubeOfType(int type)
{
    switch (type) {
    case 0:
        return new KcCubeT<unsigned short>();
    case 1:
        return new KcCubeT<int>();
    case 2:
        return new KcCubeT<float>();
    case 3:
        return new KcCubeT<double>();
    default:
        return nullptr;
    }
}
}

// Builds a new cube with the same pixel repaired in every image, working on clones so that the
// source images stay as they are.
KError fixBadPixel(const KcCube* cube, int column, int row, KcCubePtr* out)
{
    KcCube* created = newCubeOfType(cube->getDataType());
    if (!created)
        return -6;
    // The result is handed out before the loop fills it, so after a later failure *out refers to a
    // cube holding only the images added so far. With an unknown data type *out is not touched.
    KcCubePtr result(created);
    *out = result;
    const int images = cube->getImageCount();
    for (int i = 0; i < images; ++i) {
        const KcImageCPtr source = cube->getImagePtr(i);
        if (!source)
            return -4;
        // The clone is freed at the end of each pass, so its raw pointer must not be used beyond
        // that.
        std::unique_ptr<KcImage> copy(source->clone());
        KError rc = fixBadPixel(copy.get(), QPoint(column, row));
        if (rc != 0)
            return rc;
        rc = result->addImage(copy.get());
        if (rc != 0)
            return rc;
    }
    // Reached only after all images were added, so a partial cube left by a failure has not
    // received the source's metadata or path.
    result->setInfoMap(cube->getInfoMap());
    result->setFilePath(cube->getFullPath());
    return 0;
}
