/*
 * Presents the camera as a list of named operations that can be listed, executed, read and asked
 * for their range or availability. operations() builds the list with current values, execute()
 * turns a name and value into a call of the matching setter, and getValue() does the reverse
 * through the getters. Choice rows travel as text, so the text helpers for both directions have to
 * agree. Names the proxy does not handle go to the camera if it lists them as its own; otherwise
 * the answer is -101. setDetectorMode() and setReadoutSpeed() also announce the settings they
 * touch.
 */
#include "KcProxyCamera.h"

#include "operation/KcOpEntryBool.h"
#include "operation/KcOpEntryChoice.h"
#include "operation/KcOpEntryDbl.h"
#include "operation/KcOpEntryInt.h"
#include "KcProxyCameraSupport.h"
#include "devices/camera/KcCamera.h"
#include "util/KAppOptions.h"

#include <algorithm>

using namespace KcProxyCameraSupport;

// ---------------------------------------------------------------------------------------
// Operations

QList<KcOperation> KcProxyCamera::operations()
{
    // Each operation carries the camera's current value, so that a list shown or replayed
    // later says what the camera holds.
    auto current = [this](const QString& name) {
        // If the read fails the variant stays invalid, and the conversions at the callers then
        // give 0, false or an empty text. The list is still built.
        QVariant value;
        getValue(name, value);
        return value;
    };
    auto choice = [&current](const QString& name, const QStringList& choices) {
        // The current value is found by comparing texts, so the choices must come from the same
        // text helper as getValue(). A value that is not among them gives the index -1.
        return KcOperation(name, choices, choices.indexOf(current(name).toString()));
    };
    QList<KcOperation> ops;

    KcOperation exposure(QStringLiteral("Exposure Time"), current(QStringLiteral("Exposure Time")).toDouble());
    exposure.setUnit(QStringLiteral("s"));
    ops << exposure;

    bool cooler = false, canSwitch = false;
    // A cooler that cannot be switched gets neither row, not even the one for the target.
    if (hasCooler(cooler, canSwitch) == 0 && cooler && canSwitch) {
        ops << KcOperation(QStringLiteral("Cooler Status"), current(QStringLiteral("Cooler Status")).toBool());
        ops << KcOperation(QStringLiteral("Cooler Target"), current(QStringLiteral("Cooler Target")).toDouble());
    }
    QList<QSize> binnings;
    if (getBinnings(binnings) == 0 && !binnings.isEmpty()) {
        QStringList texts;
        // binningText() is also what getValue() returns for "Binning", so the current binning can
        // be found in this list.
        for (const QSize& b : binnings)
            texts << binningText(b);
        ops << choice(QStringLiteral("Binning"), texts);
    }
    bool roi = false;
    if (hasRoi(roi) == 0 && roi) {
        for (const char* name : {"Roi Left", "Roi Top", "Roi Width", "Roi Height"})
            ops << KcOperation(QString::fromLatin1(name), current(QString::fromLatin1(name)).toInt());
    }
    QList<int> averagingModes;
    if (getAveragingModes(averagingModes) == 0 && !averagingModes.isEmpty()) {
        QStringList texts;
        for (int mode : averagingModes)
            texts << averagingModeText(mode);
        ops << choice(QStringLiteral("Averaging Mode"), texts);
        ops << KcOperation(QStringLiteral("Averaging #Image(s)"), current(QStringLiteral("Averaging #Image(s)")).toInt());
    }
    bool flatField = false;
    // flatFieldNames() may leave out the "none" entry. While that one is selected the index is
    // then -1, which means no listed flat field is in use.
    if (hasFlatField(flatField) == 0 && flatField)
        ops << choice(flatFieldOperation, flatFieldNames());
    QStringList detectorModes;
    // Unlike the optional rows around them, detector mode and bit depth are added even when their
    // lists are empty; the index is then -1.
    getDetectorModes(detectorModes);
    ops << choice(QStringLiteral("Detector Mode"), detectorModes);
    QList<int> depths;
    QStringList depthTexts;
    if (getBitDepths(depths) == 0) {
        for (int depth : depths)
            depthTexts << bitDepthText(depth);
    }
    ops << choice(QStringLiteral("Bit Depth"), depthTexts);
    QList<QSizeF> speeds;
    getReadoutSpeeds(speeds);
    // A failed read leaves the list empty and the row out, so the code of the read need not be
    // checked.
    if (!speeds.isEmpty())
        ops << choice(QStringLiteral("Readout Speed"), readoutSpeedTexts(speeds));
    bool gain = false;
    if (hasGain(gain) == 0 && gain)
        ops << KcOperation(QStringLiteral("Gain"), current(QStringLiteral("Gain")).toInt());
    bool offset = false;
    if (hasOffset(offset) == 0 && offset)
        ops << KcOperation(QStringLiteral("Offset"), current(QStringLiteral("Offset")).toInt());
    QList<int> shutters;
    if (getShutterModes(shutters) == 0 && !shutters.isEmpty()) {
        QStringList texts;
        for (int mode : shutters)
            texts << shutterText(mode);
        ops << choice(QStringLiteral("Shutter"), texts);
    }
    QStringList triggers;
    if (getTriggers(triggers) == 0 && !triggers.isEmpty())
        ops << choice(QStringLiteral("Trigger"), triggers);
    // Orientation is offered only at the hidden-features run level. execute() and getValue()
    // accept the two names without that condition.
    if (isHiddenFeaturesRunLevel()) {
        int rotation = 0;
        bool flip = false;
        if (getOrientation(rotation, flip) == 0) {
            const QStringList rotations{rotationText(0), rotationText(90), rotationText(180), rotationText(270)};
            // The rotation is compared as a number before its text is looked up. An angle outside
            // the four gets -1 whatever text rotationText() would make of it.
            const int index = (rotation == 0 || rotation == 90 || rotation == 180 || rotation == 270)
                                  ? rotations.indexOf(rotationText(rotation))
                                  : -1;
            ops << KcOperation(QStringLiteral("@Rotation"), rotations, index);
            ops << KcOperation(QStringLiteral("@Vertical Flip"), QStringLiteral("Flip"), QStringLiteral("No Flip"), flip);
        }
    }
    // The camera's own operations are added unchanged at the end, and the flags are applied last
    // so that they cover these rows as well.
    ops << cameraOperations();
    return applyOperationFlags(ops);
}

int KcProxyCamera::execute(const KcOperation& operation, bool)
{
    const QString name = operation.name();
    const QVariant value = operation.value();
    // A row matches only if the name is right and the value has a convertible type. A known name
    // with an unsuitable value passes all rows and ends at the bottom, where it gets -101 unless
    // the camera has an operation of that name.
    auto is = [&](const char* row, int type) { return name == QLatin1String(row) && value.canConvert(type); };

    if (is("Exposure Time", QMetaType::Double))
        return setExposureTime(value.toDouble());
    if (is("Cooler Status", QMetaType::Bool))
        return setCoolerState(value.toBool());
    if (is("Cooler Target", QMetaType::Double))
        return setCoolerTarget(value.toDouble());
    // The value of a choice row is the text shown in the list; the ...FromText helpers turn it
    // back into what the setter takes.
    if (is("Binning", QMetaType::QString))
        return setBinning(binningFromText(value.toString()));
    if (is("Roi Left", QMetaType::Int))
        return setRoiLeft(value.toInt());
    if (is("Roi Top", QMetaType::Int))
        return setRoiTop(value.toInt());
    if (is("Roi Width", QMetaType::Int))
        return setRoiWidth(value.toInt());
    if (is("Roi Height", QMetaType::Int))
        return setRoiHeight(value.toInt());
    if (is("Averaging Mode", QMetaType::QString))
        return setAveragingMode(averagingModeFromText(value.toString()));
    if (is("Averaging #Image(s)", QMetaType::Int))
        return setAveragingCount(value.toInt());
    if (is("Flat-field", QMetaType::QString))
        return setFlatField(value.toString());
    if (is("Detector Mode", QMetaType::QString))
        return setDetectorMode(value.toString());
    if (is("Bit Depth", QMetaType::QString))
        return setBitDepth(bitDepthFromText(value.toString()));
    if (is("Readout Speed", QMetaType::QString))
        return setReadoutSpeed(readoutSpeedFromText(value.toString()));
    if (is("Gain", QMetaType::Int))
        return setGain(value.toInt());
    if (is("Offset", QMetaType::Int))
        return setOffset(value.toInt());
    if (is("Shutter", QMetaType::QString))
        return setShutter(shutterFromText(value.toString()));
    if (is("Trigger", QMetaType::QString))
        return setTrigger(value.toString());
    // Rotation and flip are set by one call, so the half that is not being changed is read first.
    // With the camera at 90 degrees and no flip, "@Vertical Flip" with true leads to
    // setOrientation(90, true). If the read fails nothing is set, because a guessed half would
    // turn the image.
    if (is("@Rotation", QMetaType::QString) || is("@Vertical Flip", QMetaType::Bool)) {
        int rotation = 0;
        bool flip = false;
        const int code = getOrientation(rotation, flip);
        if (code != 0)
            return code;
        if (name == QLatin1String("@Rotation"))
            return setOrientation(rotationFromText(value.toString()), flip);
        return setOrientation(rotation, value.toBool());
    }
    // Only the camera's own operations go to the camera; any other name is unknown.
    const QSharedPointer<KcCamera> camera = lockCamera();
    // A missing camera gives the same -101 here as an unknown name, since without the camera its
    // operations cannot be recognised.
    if (!camera || !isCameraOperation(name))
        return -101;
    return camera->execute(operation);
}

int KcProxyCamera::getValue(const QString& operation, QVariant& value)
{
    // The value is written only when it was read: a failed read leaves the caller's value.
    auto done = [&value](int code, const QVariant& read) {
        // Each branch ends in this helper, so the rule for failed reads is kept in one place and
        // the code of the read is passed through.
        if (code == 0)
            value = read;
        return code;
    };
    const QString& n = operation;
    if (n == QLatin1String("Exposure Time")) {
        double v = 0.0;
        // The read has its own statement because C++ does not fix the order in which arguments are
        // evaluated: in done(getExposureTime(v), v) the variant could be made from v before it is
        // filled. The other branches follow the same pattern.
        const int read = getExposureTime(v);
        return done(read, v);
    }
    // The temperature can be read by name although operations() does not list it and execute() has
    // no row for it.
    if (n == QLatin1String("Temperature")) {
        double v = 0.0;
        const int read = getTemperature(v);
        return done(read, v);
    }
    if (n == QLatin1String("Cooler Status")) {
        bool v = false;
        const int read = getCoolerState(v);
        return done(read, v);
    }
    if (n == QLatin1String("Cooler Target")) {
        double v = 0.0;
        const int read = getCoolerTarget(v);
        return done(read, v);
    }
    if (n == QLatin1String("Binning")) {
        QSize v(-1, -1);
        const int read = getBinning(v);
        // Returned as text, in the form that operations() lists and binningFromText() reads back
        // in execute().
        return done(read, binningText(v));
    }
    if (n == QLatin1String("Roi Left") || n == QLatin1String("Roi Top") || n == QLatin1String("Roi Width")
        || n == QLatin1String("Roi Height")) {
        QRect r;
        // The device gives the ROI as a whole, so one read serves the four names and the branch
        // picks the number asked for.
        const int code = getRoi(r);
        if (n == QLatin1String("Roi Left"))
            return done(code, r.left());
        if (n == QLatin1String("Roi Top"))
            return done(code, r.top());
        if (n == QLatin1String("Roi Width"))
            return done(code, r.right() - r.left() + 1);
        return done(code, r.bottom() - r.top() + 1);
    }
    if (n == QLatin1String("Averaging Mode")) {
        int v = 0;
        const int read = getAveragingMode(v);
        return done(read, averagingModeText(v));
    }
    if (n == QLatin1String("Averaging #Image(s)")) {
        int v = 0;
        const int read = getAveragingCount(v);
        return done(read, v);
    }
    if (n == flatFieldOperation) {
        // The selection means nothing without its camera.
        if (!cameraOrLog())
            return -2;
        QString v;
        // The selection lives in the proxy, so this read cannot fail; the code is passed on merely
        // to match the other branches.
        const int read = currentFlatField(v);
        return done(read, v);
    }
    if (n == QLatin1String("Detector Mode")) {
        QString v;
        const int read = getDetectorMode(v);
        return done(read, v);
    }
    if (n == QLatin1String("Bit Depth")) {
        int v = 0;
        const int read = getBitDepth(v);
        return done(read, bitDepthText(v));
    }
    if (n == QLatin1String("Readout Speed")) {
        QSizeF v(-1, -1);
        const int code = getReadoutSpeed(v);
        // Arguments are evaluated before done() can look at the code, so the text is built only
        // for a speed that was really read.
        return done(code, code == 0 ? readoutSpeedText(v) : QString());
    }
    if (n == QLatin1String("Gain")) {
        int v = 0;
        const int read = getGain(v);
        return done(read, v);
    }
    if (n == QLatin1String("Offset")) {
        int v = 0;
        const int read = getOffset(v);
        return done(read, v);
    }
    if (n == QLatin1String("Shutter")) {
        int v = 0;
        const int read = getShutter(v);
        return done(read, shutterText(v));
    }
    if (n == QLatin1String("Trigger")) {
        QString v;
        const int read = getTrigger(v);
        return done(read, v);
    }
    if (n == QLatin1String("@Rotation") || n == QLatin1String("@Vertical Flip")) {
        int rotation = 0;
        bool flip = false;
        // One read delivers both halves. Rotation is returned as text because it is a choice row,
        // the flip as a bool.
        const int code = getOrientation(rotation, flip);
        if (n == QLatin1String("@Rotation"))
            return done(code, rotationText(rotation));
        return done(code, flip);
    }
    const QSharedPointer<KcCamera> camera = lockCamera();
    // Without the camera its own operations cannot be told from unknown names, so both cases get
    // -101. The rows above report a missing camera through their getters instead.
    if (!camera || !isCameraOperation(operation))
        return -101;
    QVariant camValue;
    const int code = camera->getValue(operation, camValue);
    return done(code, camValue);
}

int KcProxyCamera::isAvailable(const QString& operation, bool& available)
{
    const QSharedPointer<KcCamera> camera = lockCamera();
    if (!camera) {
        // Availability only enables the editors; each operation on a camera that is gone
        // fails by itself. The camera's own operations cannot be told from unknown names
        // any more, so every name is answered alike, and nothing is logged.
        available = true;
        return 0;
    }
    // For its own operations the camera's answer and code are returned untouched; the fallback to
    // "available" further down is for the proxy's operations.
    if (isCameraOperation(operation))
        return camera->isAvailable(operation, available);
    if (!isProxyOperationName(operation))
        return -101;
    // A camera that knows the operation decides; for the others the proxy's own operations
    // are there as long as the camera is.
    bool known = true;
    available = camera->isAvailable(operation, known) == 0 ? known : true;
    return 0;
}

// The range comes from the camera, the number of decimals from here for the two rows the proxy
// knows. For a camera operation decimals keeps the value the caller put in.
int KcProxyCamera::getDoubleRange(const QString& operation, QPair<double, double>& range, int& decimals)
{
    if (operation == QLatin1String("Exposure Time")) {
        // Exposure is in seconds, so six decimals allow steps of one microsecond.
        decimals = 6;
        return getExposureTimeRange(range);
    }
    if (operation == QLatin1String("Cooler Target")) {
        decimals = 1;
        return getCoolerTargetRange(range);
    }
    const QSharedPointer<KcCamera> camera = lockCamera();
    if (!camera || !isCameraOperation(operation))
        return -101;
    // The camera starts from the caller's limits, and the result is copied back only on success,
    // so a failed call leaves range as it was.
    double minimum = range.first, maximum = range.second;
    const KError code = camera->getDoubleRange(operation, minimum, maximum);
    if (code == 0)
        range = qMakePair(minimum, maximum);
    return code;
}

// ROI limits are worked out from the sensor size, gain and offset limits are read from the camera,
// and the camera's own operations are passed through by name.
int KcProxyCamera::getIntRange(const QString& operation, QPair<int, int>& range)
{
    const bool left = operation == QLatin1String("Roi Left"), top = operation == QLatin1String("Roi Top");
    const bool width = operation == QLatin1String("Roi Width"), height = operation == QLatin1String("Roi Height");
    if (left || top || width || height) {
        QSize sensor(-1, -1);
        const int code = getSensorSize(sensor);
        const int extent = (left || width) ? sensor.width() : sensor.height();
        const int low = (left || top) ? 0 : 1;
        // Positions count from 0 and extents from 1. On a sensor of 2048 x 1024, left runs from 0
        // to 2047 and width from 1 to 2048, top from 0 to 1023 and height from 1 to 1024. Each
        // limit ignores the other ROI values; the setters adjust the rectangle where position and
        // extent do not fit together.
        const int high = (left || top) ? extent - 1 : extent;
        // The range is written even if the size could not be read, and the caller learns of that
        // from the code. min and max keep the pair in order: an extent of -1 gives 0 and -2 for a
        // position, stored as (-2, 0).
        range = qMakePair(std::min(low, high), std::max(low, high));
        return code;
    }
    if (operation == QLatin1String("Gain"))
        return getGainRange(range);
    if (operation == QLatin1String("Offset"))
        return getOffsetRange(range);
    const QSharedPointer<KcCamera> camera = lockCamera();
    if (!camera || !isCameraOperation(operation))
        return -101;
    // Copies are passed so that a failing camera call cannot leave a half-changed range behind.
    int minimum = range.first, maximum = range.second;
    const KError code = camera->getIntRange(operation, minimum, maximum);
    if (code == 0)
        range = qMakePair(minimum, maximum);
    return code;
}

// Sets the mode and then sends out the settings that may have changed with it, so that editors do
// not show values of the former mode. Only the mode change itself decides the result: once it has
// worked, 0 is returned whatever the reads after it give.
int KcProxyCamera::setDetectorMode(const QString& mode)
{
    const QSharedPointer<KcCamera> camera = cameraOrLog();
    if (!camera)
        return -2;
    const KError code = camera->setDetectorMode(mode);
    if (code != 0)
        return cameraFailure(*camera, code);
    emit sigStateChanged(QStringLiteral("Detector Mode"), mode);
    // Offset, gain and readout speeds may depend on the mode.
    bool offset = false;
    // The follow-up reads go straight to the camera already held, and their codes are not
    // evaluated. Each variable therefore has a start value, which is what gets announced if the
    // camera writes nothing.
    camera->hasOffset(offset);
    emit sigUpdateAvailable(QStringLiteral("Offset"), offset);
    int gain = 0;
    QPair<int, int> gainRange(0, 0);
    camera->getGain(gain);
    camera->getGainRange(gainRange);
    // Value and limits are sent as separate signals, since a new mode can change the permitted
    // gain range as well as the gain in force.
    emit sigStateChanged(QStringLiteral("Gain"), gain);
    emit sigUpdateRange(QStringLiteral("Gain"), gainRange.first, gainRange.second);
    QList<QPair<double, double>> speeds;
    camera->getReadoutSpeeds(speeds);
    QList<QSizeF> sizes;
    for (const auto& s : speeds)
        sizes << toSize(s);
    // The new list goes out before the current speed, so that a listener already has the choices
    // of the new mode when the value arrives.
    emit sigUpdateList(QStringLiteral("Readout Speed"), readoutSpeedTexts(sizes));
    QPair<double, double> speed(-1.0, -1.0);
    camera->getReadoutSpeed(speed);
    emit sigStateChanged(QStringLiteral("Readout Speed"), readoutSpeedText(toSize(speed)));
    return 0;
}

int KcProxyCamera::setReadoutSpeed(const QSizeF& speed)
{
    // The speed announced is the one requested, as text, to match an entry of the list made by
    // readoutSpeedTexts(). The comma between width and height is harmless in the macro argument
    // because it stands inside the parentheses of qMakePair().
    KC_CAMERA_CALL(setReadoutSpeed(qMakePair(speed.width(), speed.height())),
                   emit sigStateChanged(QStringLiteral("Readout Speed"), readoutSpeedText(speed)));
}
