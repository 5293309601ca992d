#include "processor/cube/KcProcCubeRotate.h"

#include "processor/cube/KCubePlaneLoop.h"
#include "processor/cube/KRowBlocks.h"
#include "processor/image/KImageRotate.h"

#include <QSet>

#include <utility>

namespace {

// A two-int geometry vector that may be absent (missing or not exactly two ints).
struct Pair
{
    bool present = false;
    int x = 0;
    int y = 0;
    void swap() { std::swap(x, y); }
};

struct Axis
{
    QString name;
    QString unit;
    QVector<double> coefficients;
    bool isEmpty() const { return name.isEmpty() && unit.isEmpty() && coefficients.isEmpty(); }
};

// The camera geometry of a cube as the turn rules see it. The reference size is the detector
// size (or the first plane's) along the axes as they currently are, for the reflections of
// the axis calibrations.
struct RotateGeometry
{
    Pair binning, captorSize, roiStart, roiSize;
    // The angles are summed in 64 bits (values read from a file may be any int) and reduced
    // by 360 when written.
    qint64 orientation = 0, gradientOrientation = 0;
    int verticalFlip = 0;
    Axis xAxis, yAxis;
    bool hasReference = false;
    double referenceX = 0.0, referenceY = 0.0;
    bool slopesNegated = false;

    bool roiComplete() const { return roiStart.present && captorSize.present && roiSize.present; }
    void reverseX()
    {
        if (hasReference)
            xAxis.coefficients = reflectPolynomial(xAxis.coefficients, referenceX - 1.0);
    }
    void reverseY()
    {
        if (hasReference)
            yAxis.coefficients = reflectPolynomial(yAxis.coefficients, referenceY - 1.0);
    }
    void exchange()
    {
        binning.swap();
        captorSize.swap();
        roiSize.swap();
        std::swap(xAxis, yAxis);
        std::swap(referenceX, referenceY);
    }
    void toggleFlip() { verticalFlip = verticalFlip == 0 ? 1 : 0; }
};

// One row of the turn rules. Returns false for a pair outside the rule table.
bool applyRule(RotateGeometry& g, int angle, bool flip)
{
    const int sx = g.roiStart.x, sy = g.roiStart.y;
    const int cx = g.captorSize.x, cy = g.captorSize.y;
    const int wx = g.roiSize.x, wy = g.roiSize.y;
    const bool complete = g.roiComplete();
    // The start is computed in 64 bits and kept as the int it wraps to: the keys are ints.
    auto corner = [](qint64 c, qint64 w, qint64 s) { return int(quint32(quint64(c - w - s))); };
    if (angle == 90 && !flip) {
        g.orientation += 90;
        g.gradientOrientation += 90;
        if (complete)
            g.roiStart = {true, corner(cy, wy, sy), sx};
        g.reverseY();
        g.exchange();
    } else if (angle == 180 && !flip) {
        g.orientation += 180;
        g.gradientOrientation += 180;
        if (complete)
            g.roiStart = {true, corner(cx, wx, sx), corner(cy, wy, sy)};
        g.reverseX();
        g.reverseY();
    } else if (angle == 270 && !flip) {
        g.orientation += 270;
        g.gradientOrientation += 270;
        if (complete)
            g.roiStart = {true, sy, corner(cx, wx, sx)};
        g.reverseX();
        g.exchange();
    } else if (angle == 180 && flip) {
        g.orientation += 180;
        g.toggleFlip();
        if (g.gradientOrientation == 0 || g.gradientOrientation == 180)
            g.gradientOrientation += 180;
        if (complete)
            g.roiStart = {true, corner(cx, wx, sx), sy};
        g.reverseX();
        g.slopesNegated = !g.slopesNegated;
    } else if (angle == 0 && flip) {
        g.toggleFlip();
        if (g.gradientOrientation == 90 || g.gradientOrientation == 270)
            g.gradientOrientation += 180;
        if (complete)
            g.roiStart = {true, sx, corner(cy, wy, sy)};
        g.reverseY();
        g.slopesNegated = !g.slopesNegated;
    } else if (!(angle == 0 && !flip)) {
        return false;
    }
    return true;
}

Pair readPair(const KcData& data, const QString& key)
{
    QVector<int> value;
    if (data.getInfoIntVector(key, value, true) != KErr::Ok || value.size() != 2)
        return {};
    return {true, value[0], value[1]};
}

int readInt(const KcData& data, const QString& key)
{
    int value = 0;
    return data.getInfoInt(key, value, true) == KErr::Ok ? value : 0;
}

Axis readAxis(const KcData& data, const QString& prefix)
{
    Axis axis;
    if (data.getInfoString(prefix + "/Name", axis.name, true) != KErr::Ok)
        axis.name.clear();
    if (data.getInfoString(prefix + "/Unit", axis.unit, true) != KErr::Ok)
        axis.unit.clear();
    if (data.getInfoDoubleVector(prefix + "/Coefs", axis.coefficients, true) != KErr::Ok)
        axis.coefficients.clear();
    return axis;
}

void writeAxis(KcData& data, const QString& prefix, const Axis& axis)
{
    if (axis.name.isEmpty())
        data.removeInfo(prefix + "/Name");
    else
        data.setInfoString(prefix + "/Name", axis.name);
    if (axis.unit.isEmpty())
        data.removeInfo(prefix + "/Unit");
    else
        data.setInfoString(prefix + "/Unit", axis.unit);
    if (axis.coefficients.isEmpty())
        data.removeInfo(prefix + "/Coefs");
    else
        data.setInfoDoubleVector(prefix + "/Coefs", axis.coefficients);
}

void writePair(KcData& data, const QString& key, const Pair& pair)
{
    if (pair.present)
        data.setInfoIntVector(key, {pair.x, pair.y});
}

QString slopeKey(int gratingId)
{
    return "Grating/" + QString::number(gratingId) + "/Calibration/Slope";
}

// The grating ids of the planes, each once, in the order of its first plane.
template <typename T>
QVector<int> gratingIds(const KcCubeT<T>& cube)
{
    QVector<int> ids;
    QSet<int> seen;
    for (int i = 0; i < cube.getImageCount(); ++i) {
        int id = 0;
        if (cube.getImageInfoInt(i, "GratingID", id, true) == KErr::Ok && !seen.contains(id)) {
            seen.insert(id);
            ids.append(id);
        }
    }
    return ids;
}

// Rewrites the geometry keys of result for the turn, from the source's values.
template <typename T>
void rewriteGeometry(const KcCubeT<T>& source, KcCubeT<T>& result, int angle, bool flip)
{
    RotateGeometry g;
    g.binning = readPair(source, "Camera/Binning");
    g.captorSize = readPair(source, "Camera/CaptorSize");
    g.roiStart = readPair(source, "Camera/RoiStart");
    g.roiSize = readPair(source, "Camera/RoiSize");
    g.orientation = readInt(source, "Camera/Orientation");
    g.verticalFlip = readInt(source, "Camera/VerticalFlip");
    g.gradientOrientation = readInt(source, "Camera/GradientOrientation");
    g.xAxis = readAxis(source, "Camera/XAxis");
    g.yAxis = readAxis(source, "Camera/YAxis");
    const bool hasAxes = !g.xAxis.isEmpty() || !g.yAxis.isEmpty();
    QVector<double> reference;
    if (source.getInfoDoubleVector("Camera/CaptorSize", reference, true) == KErr::Ok && !reference.isEmpty()) {
        g.hasReference = true;
        g.referenceX = reference.first();
        g.referenceY = reference.last();
    } else if (source.getImageCount() > 0) {
        QSize size;
        if (source.getImageSize(0, size) == KErr::Ok) {
            g.hasReference = true;
            g.referenceX = size.width();
            g.referenceY = size.height();
        }
    }

    bool ruled = applyRule(g, angle, flip);
    // A quarter turn with a flip is the turn followed by the vertical flip: its geometry
    // follows from the two rules, so that the metadata stays true to the planes.
    if (!ruled && flip && (angle == 90 || angle == 270))
        ruled = applyRule(g, angle, false) && applyRule(g, 0, true);

    result.setInfoInt("Camera/Orientation", int(g.orientation % 360));
    result.setInfoInt("Camera/GradientOrientation", int(g.gradientOrientation % 360));
    result.setInfoInt("Camera/VerticalFlip", g.verticalFlip);
    if (!ruled)
        return; // an angle outside the four: the planes are not turned either
    writePair(result, "Camera/Binning", g.binning);
    writePair(result, "Camera/CaptorSize", g.captorSize);
    writePair(result, "Camera/RoiStart", g.roiStart);
    writePair(result, "Camera/RoiSize", g.roiSize);
    if (g.slopesNegated) {
        for (int id : gratingIds(source)) {
            QVector<double> slope;
            if (source.getInfoDoubleVector(slopeKey(id), slope, true) != KErr::Ok)
                slope.clear();
            for (double& s : slope)
                s = -s;
            result.setInfoDoubleVector(slopeKey(id), slope);
        }
    }
    if (hasAxes) {
        writeAxis(result, "Camera/XAxis", g.xAxis);
        writeAxis(result, "Camera/YAxis", g.yAxis);
    }
}

} // namespace

KcProcCubeRotate::KcProcCubeRotate() : angle(0), flip(false) {}

KcProcCubeRotate::KcProcCubeRotate(KcCubeCPtr sourceCube, int angle, bool flip)
    : sourceCube(sourceCube), angle(angle), flip(flip)
{
}

KcProcCubeRotate::~KcProcCubeRotate()
{
    stopAndWait();
}

template <typename T>
KError KcProcCubeRotate::rotateCube(const KcCubeT<T>& source, KcCubeT<T>& result, int angle, bool flip)
{
    // Several planes turned at once, one per core.
    QThreadPool* pool = KRowBlocks::sharedPool();
    const KError done = KCubePlaneLoop::transformPlanes(
        *this, source, result, QStringLiteral("Cube Rotation"), __LINE__, __LINE__, __FILE__,
        [angle, flip](const KcImageT<T>& plane, KcImageT<T>& out) { return rotateImage<T>(plane, out, angle, flip); },
        pool);
    if (done != KErr::Ok)
        return done;
    rewriteGeometry(source, result, angle, flip);
    QMap<QString, QVariant> parameters;
    parameters.insert("Angle", QString::number(angle));
    parameters.insert("VerticalFlip", flip ? QStringLiteral("True") : QStringLiteral("False"));
    result.addProcessing("Rotate", parameters);
    emit sigProgress(1.0);
    return KErr::Ok;
}

void KcProcCubeRotate::process()
{
    emit sigDescription(QStringLiteral("Rotate Operation"));
    KcCubePtr cube;
    KError result = KErr::UnsupportedPixelType;
    const KcCube* source = sourceCube.data();
    // The result has the source's pixel type; without a cube of a known type, none.
    auto turn = [&](auto* typed) {
        using Cube = std::remove_const_t<std::remove_pointer_t<decltype(typed)>>;
        if (!typed)
            return;
        auto created = QSharedPointer<Cube>::create();
        cube = created;
        result = rotateCube(*typed, *created, angle, flip);
    };
    if (source) {
        switch (source->getDataType()) {
        case KDataType::UInt16:
            turn(dynamic_cast<const KcCubeT<quint16>*>(source));
            break;
        case KDataType::Int32:
            turn(dynamic_cast<const KcCubeT<qint32>*>(source));
            break;
        case KDataType::Float32:
            turn(dynamic_cast<const KcCubeT<float>*>(source));
            break;
        case KDataType::Float64:
            turn(dynamic_cast<const KcCubeT<double>*>(source));
            break;
        default:
            break;
        }
    }
    emit sigProcessDone(result, cube);
}

qint64 KcProcCubeRotate::resultBytes() const
{
    return cubeBytes(sourceCube.data(), KDataType::NotSet);
}

qint64 KcProcCubeRotate::workingBytes() const
{
    // Every plane is turned into a new plane of the result, which resultBytes counts: the
    // planes in flight are result planes made early.
    return sourceCube ? recordBytes(sourceCube->getImageCount()) : 0;
}

qint64 KcProcCubeRotate::resultPlanePixels() const
{
    return largestPlanePixels(sourceCube.data());
}

template KError KcProcCubeRotate::rotateCube<quint16>(const KcCubeT<quint16>&, KcCubeT<quint16>&, int, bool);
template KError KcProcCubeRotate::rotateCube<qint32>(const KcCubeT<qint32>&, KcCubeT<qint32>&, int, bool);
template KError KcProcCubeRotate::rotateCube<float>(const KcCubeT<float>&, KcCubeT<float>&, int, bool);
template KError KcProcCubeRotate::rotateCube<double>(const KcCubeT<double>&, KcCubeT<double>&, int, bool);
