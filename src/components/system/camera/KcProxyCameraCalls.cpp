/*
 * Passes single reads and writes on to the camera device and announces what a write changed. The
 * short members go through KC_CAMERA_CALL: its first argument is the call made on the device, its
 * second the follow-up, which is empty for a plain read, a conversion, or sigStateChanged for a
 * write. The names in those signals are the ones execute(), getValue() and refreshContextInfo()
 * compare with, so they have to change together. The setters for one ROI edge or extent read the
 * whole rectangle, alter it and end in setRoi(). setFlatFieldActive() works without the macro
 * because it makes several device calls in a row.
 */
#include "KcProxyCamera.h"

#include "KcProxyCameraSupport.h"
#include "devices/camera/KcCamera.h"

#include <algorithm>

using namespace KcProxyCameraSupport;

// ---------------------------------------------------------------------------------------
// Single camera calls

KError KcProxyCamera::getModel(QString& model) { KC_CAMERA_CALL(getModel(model), ); }
KError KcProxyCamera::getSerialNumber(QString& serial) { KC_CAMERA_CALL(getSerialNumber(serial), ); }
KError KcProxyCamera::getSensorSize(QSize& size) { KC_CAMERA_CALL(getSensorSize(size), ); }
KError KcProxyCamera::getPixelSize(double& micrometres) { KC_CAMERA_CALL(getPixelSize(micrometres), ); }
KError KcProxyCamera::hasTemperature(bool& has) { KC_CAMERA_CALL(canReadTemperature(has), ); }
KError KcProxyCamera::getTemperature(double& temperature) { KC_CAMERA_CALL(getTemperature(temperature), ); }

// Two separate answers: whether there is a cooler, and whether it can be switched. operations()
// offers the cooler rows only when both are true, while refreshContextInfo() needs just the first.
KError KcProxyCamera::hasCooler(bool& hasCooler, bool& canSwitch)
{
    KC_CAMERA_CALL(getCoolerCapabilities(hasCooler, canSwitch), );
}

KError KcProxyCamera::getCoolerTargetRange(QPair<double, double>& range)
{
    KC_CAMERA_CALL(getCoolerTargetRange(range), );
}

KError KcProxyCamera::getCoolerTarget(double& target) { KC_CAMERA_CALL(getCoolerTarget(target), ); }

KError KcProxyCamera::setCoolerTarget(double target)
{
    KC_CAMERA_CALL(setCoolerTarget(target), emit sigStateChanged(QStringLiteral("Cooler Target"), target));
}

KError KcProxyCamera::setCoolerState(bool on)
{
    KC_CAMERA_CALL(setCoolerOn(on), emit sigStateChanged(QStringLiteral("Cooler Status"), on));
}

KError KcProxyCamera::getCoolerState(bool& on) { KC_CAMERA_CALL(isCoolerOn(on), ); }
KError KcProxyCamera::isCoolerLocked(bool& locked) { KC_CAMERA_CALL(isCoolerLocked(locked), ); }
KError KcProxyCamera::getBitDepths(QList<int>& depths) { KC_CAMERA_CALL(getBitDepths(depths), ); }
KError KcProxyCamera::getBitDepth(int& depth) { KC_CAMERA_CALL(getBitDepth(depth), ); }

KError KcProxyCamera::setBitDepth(int depth)
{
    // The signal carries the text, not the number, because operations() builds its choice list
    // with the same bitDepthText() and getValue() returns that text too.
    KC_CAMERA_CALL(setBitDepth(depth), emit sigStateChanged(QStringLiteral("Bit Depth"), bitDepthText(depth)));
}

KError KcProxyCamera::hasVerticalReadoutSpeed(bool& has) { KC_CAMERA_CALL(hasDualReadoutSpeed(has), ); }

KError KcProxyCamera::getReadoutSpeeds(QList<QSizeF>& speeds)
{
    // Declared ahead of the macro: the preprocessor splits macro arguments at commas outside
    // parentheses, braces do not protect them, and this type contains such a comma.
    QList<QPair<double, double>> pairs;
    KC_CAMERA_CALL(getReadoutSpeeds(pairs), {
        speeds.clear();
        for (const auto& p : pairs)
            speeds << toSize(p);
    });
}

KError KcProxyCamera::getReadoutSpeed(QSizeF& speed)
{
    // The device works with a pair, the proxy with a QSizeF. The pair is ordered (width, height),
    // the same order in which setReadoutSpeed() sends it.
    QPair<double, double> pair(speed.width(), speed.height());
    KC_CAMERA_CALL(getReadoutSpeed(pair), speed = toSize(pair));
}

KError KcProxyCamera::getShutterModes(QList<int>& modes) { KC_CAMERA_CALL(getShutterModes(modes), ); }
KError KcProxyCamera::getShutter(int& mode) { KC_CAMERA_CALL(getShutterMode(mode), ); }

KError KcProxyCamera::setShutter(int mode)
{
    KC_CAMERA_CALL(setShutterMode(mode), emit sigStateChanged(QStringLiteral("Shutter"), shutterText(mode)));
}

KError KcProxyCamera::getDetectorModes(QStringList& modes) { KC_CAMERA_CALL(getDetectorModes(modes), ); }
KError KcProxyCamera::getDetectorMode(QString& mode) { KC_CAMERA_CALL(getDetectorMode(mode), ); }
KError KcProxyCamera::hasGain(bool& has) { KC_CAMERA_CALL(hasGain(has), ); }
KError KcProxyCamera::getGainRange(QPair<int, int>& range) { KC_CAMERA_CALL(getGainRange(range), ); }
KError KcProxyCamera::getGain(int& gain) { KC_CAMERA_CALL(getGain(gain), ); }

KError KcProxyCamera::setGain(int gain)
{
    KC_CAMERA_CALL(setGain(gain), emit sigStateChanged(QStringLiteral("Gain"), gain));
}

KError KcProxyCamera::hasOffset(bool& has) { KC_CAMERA_CALL(hasOffset(has), ); }
KError KcProxyCamera::getOffsetRange(QPair<int, int>& range) { KC_CAMERA_CALL(getOffsetRange(range), ); }
KError KcProxyCamera::getOffset(int& offset) { KC_CAMERA_CALL(getOffset(offset), ); }

KError KcProxyCamera::setOffset(int offset)
{
    KC_CAMERA_CALL(setOffset(offset), emit sigStateChanged(QStringLiteral("Offset"), offset));
}

KError KcProxyCamera::getTriggers(QStringList& triggers) { KC_CAMERA_CALL(getTriggers(triggers), ); }
KError KcProxyCamera::getTrigger(QString& trigger) { KC_CAMERA_CALL(getTrigger(trigger), ); }

KError KcProxyCamera::setTrigger(const QString& trigger)
{
    KC_CAMERA_CALL(setTrigger(trigger), emit sigStateChanged(QStringLiteral("Trigger"), trigger));
}

KError KcProxyCamera::getAveragingModes(QList<int>& modes) { KC_CAMERA_CALL(getAveragingModes(modes), ); }
KError KcProxyCamera::getAveragingMode(int& mode) { KC_CAMERA_CALL(getAveragingMode(mode), ); }

KError KcProxyCamera::setAveragingMode(int mode)
{
    KC_CAMERA_CALL(setAveragingMode(mode),
                   emit sigStateChanged(QStringLiteral("Averaging Mode"), averagingModeText(mode)));
}

KError KcProxyCamera::getAveragingCountRange(QPair<int, int>& range)
{
    KC_CAMERA_CALL(getAveragingCountRange(range), );
}

KError KcProxyCamera::getAveragingCount(int& count) { KC_CAMERA_CALL(getAveragingCount(count), ); }

KError KcProxyCamera::setAveragingCount(int count)
{
    KC_CAMERA_CALL(setAveragingCount(count), emit sigStateChanged(QStringLiteral("Averaging #Image(s)"), count));
}

KError KcProxyCamera::getBinnings(QList<QSize>& binnings) { KC_CAMERA_CALL(getBinnings(binnings), ); }
KError KcProxyCamera::getBinning(QSize& binning) { KC_CAMERA_CALL(getBinning(binning), ); }

KError KcProxyCamera::setBinning(const QSize& binning)
{
    // The camera may round the request: the binning read back is the one announced.
    KC_CAMERA_CALL(setBinning(binning), {
        QSize applied = binning;
        camera->getBinning(applied);
        emit sigStateChanged(QStringLiteral("Binning"), binningText(applied));
    });
}

KError KcProxyCamera::hasRoi(bool& has) { KC_CAMERA_CALL(hasRoi(has), ); }
KError KcProxyCamera::getRoi(QRect& roi) { KC_CAMERA_CALL(getRoi(roi), ); }

void KcProxyCamera::emitRoi(const QRect& roi)
{
    // Listeners that edit one number get four separate values; those that need the rectangle as a
    // whole get sigRoiChanged, sent last. Both setRoi() and setOrientation() announce through
    // here, so the two forms stay in step.
    emit sigStateChanged(QStringLiteral("Roi Left"), roi.left());
    emit sigStateChanged(QStringLiteral("Roi Top"), roi.top());
    // QRect edges are inclusive, hence the + 1: left 100 and right 599 make a width of 500. A
    // default QRect has right = left - 1 and gives 0.
    emit sigStateChanged(QStringLiteral("Roi Width"), roi.right() - roi.left() + 1);
    emit sigStateChanged(QStringLiteral("Roi Height"), roi.bottom() - roi.top() + 1);
    emit sigRoiChanged(roi);
}

KError KcProxyCamera::setRoi(const QRect& roi)
{
    // The four single-value setters below finish here, so a change of one edge still announces the
    // complete ROI.
    KC_CAMERA_CALL(setRoi(roi), emitRoi(roi));
}

// Moves the ROI sideways and keeps its width as long as it fits; at the sensor's right edge the
// width gives way. With a sensor 2048 wide and an ROI at left 100, width 500, a new left of 1800
// gives right 2299, which is cut to 2047, leaving a width of 248.
KError KcProxyCamera::setRoiLeft(int left)
{
    QRect roi;
    // The device takes whole rectangles, so the three sides that stay come from the camera. If
    // that read fails, nothing is sent.
    const KError code = getRoi(roi);
    if (code != 0)
        return code;
    const int width = roi.right() - roi.left() + 1;
    QRect next(QPoint(left, roi.top()), QPoint(left + width - 1, roi.bottom()));
    QSize sensor(-1, -1);
    // A sensor size that cannot be read does not stop the change: the rectangle then goes to the
    // camera without the cut.
    if (getSensorSize(sensor) == 0)
        next.setRight(std::min(next.right(), sensor.width() - 1));
    return setRoi(next);
}

// Vertical twin of setRoiLeft(): the height is kept until the bottom edge would leave the sensor.
// On a sensor 1024 high, an ROI at top 200, height 400 moved to top 900 would end at 1299; it is
// cut to 1023 and is then 124 high.
KError KcProxyCamera::setRoiTop(int top)
{
    QRect roi;
    const KError code = getRoi(roi);
    if (code != 0)
        return code;
    const int height = roi.bottom() - roi.top() + 1;
    QRect next(QPoint(roi.left(), top), QPoint(roi.right(), top + height - 1));
    QSize sensor(-1, -1);
    if (getSensorSize(sensor) == 0)
        next.setBottom(std::min(next.bottom(), sensor.height() - 1));
    return setRoi(next);
}

// Here the requested width wins and the position gives way, the reverse of setRoiLeft(). On a
// sensor 2048 wide with left 1800, a width of 500 shifts left to 2048 - 500 = 1548, so that the
// right edge lands on 2047.
KError KcProxyCamera::setRoiWidth(int width)
{
    QRect roi;
    const KError code = getRoi(roi);
    if (code != 0)
        return code;
    QRect next(QPoint(roi.left(), roi.top()), QPoint(roi.left() + width - 1, roi.bottom()));
    QSize sensor(-1, -1);
    // moveLeft() shifts both vertical edges and so keeps the new width; setLeft() would move one
    // edge and change it.
    if (getSensorSize(sensor) == 0)
        next.moveLeft(std::min(next.left(), sensor.width() - width));
    return setRoi(next);
}

// Same rule as setRoiWidth(), applied to the vertical: with a sensor 1024 high and top 900, a
// height of 400 moves top to 624 and the bottom edge to 1023.
KError KcProxyCamera::setRoiHeight(int height)
{
    QRect roi;
    const KError code = getRoi(roi);
    if (code != 0)
        return code;
    QRect next(QPoint(roi.left(), roi.top()), QPoint(roi.right(), roi.top() + height - 1));
    QSize sensor(-1, -1);
    if (getSensorSize(sensor) == 0)
        next.moveTop(std::min(next.top(), sensor.height() - height));
    return setRoi(next);
}

KError KcProxyCamera::getExposureTimeRange(QPair<double, double>& range)
{
    KC_CAMERA_CALL(getExposureTimeRange(range), );
}

KError KcProxyCamera::getExposureTime(double& seconds) { KC_CAMERA_CALL(getExposureTime(seconds), ); }

KError KcProxyCamera::setExposureTime(double seconds)
{
    KC_CAMERA_CALL(setExposureTime(seconds), emit sigStateChanged(QStringLiteral("Exposure Time"), seconds));
}

KError KcProxyCamera::getFrameRate(double& fps) { KC_CAMERA_CALL(getFrameRate(fps), ); }
KError KcProxyCamera::hasFlatField(bool& has) { KC_CAMERA_CALL(hasFlatField(has), ); }
KError KcProxyCamera::isFlatFieldSupported(bool& supported)
{
    KC_CAMERA_CALL(isFlatFieldCorrectionSupported(supported), );
}
KError KcProxyCamera::isFlatFieldActive(bool& active) { KC_CAMERA_CALL(isFlatFieldActive(active), ); }

// Switches the flat-field and the bad pixel correction together. It sends no signal, since the
// selection is announced by its callers setFlatField() and dropToNoCorrection(), and
// restoreFlatField() leaves the selection as it was when it succeeds.
KError KcProxyCamera::setFlatFieldActive(bool on)
{
    // The shared pointer is held for the whole sequence, so the camera object outlives the last of
    // the calls.
    const QSharedPointer<KcCamera> camera = cameraOrLog();
    if (!camera)
        return -2;
    bool canSwitch = false;
    KError code = camera->isFlatFieldCorrectionSupported(canSwitch);
    if (code != 0)
        return cameraFailure(*camera, code);
    // A camera whose correction cannot be switched counts as success with nothing done.
    // setFlatField() relies on it: a failure here would keep such a camera from getting any
    // selection.
    if (!canSwitch)
        return 0;
    code = camera->setFlatFieldActive(on);
    // Reached only when the first switch worked. If this one fails, the flat-field switch has
    // already changed; setFlatField() answers the returned code with restoreFlatField().
    if (code == 0)
        code = camera->setBadPixelCorrectionActive(on);
    if (code != 0)
        return cameraFailure(*camera, code);
    return 0;
}

// Rotation and flip travel in one call, so a caller that changes one must pass the present value
// of the other, as execute() does. Afterwards ROI and binning are read back from the camera and
// announced again, because their values may read differently in the turned image; a read that
// fails simply sends nothing.
KError KcProxyCamera::setOrientation(int rotation, bool verticalFlip)
{
    KC_CAMERA_CALL(setTransformation(rotation, verticalFlip), {
        emit sigStateChanged(QStringLiteral("@Rotation"), rotationText(rotation));
        emit sigStateChanged(QStringLiteral("@Vertical Flip"), verticalFlip);
        QRect roi;
        if (getRoi(roi) == 0)
            emitRoi(roi);
        QSize binning(-1, -1);
        if (getBinning(binning) == 0)
            emit sigStateChanged(QStringLiteral("Binning"), binningText(binning));
    });
}

KError KcProxyCamera::getOrientation(int& rotation, bool& verticalFlip)
{
    KC_CAMERA_CALL(getTransformation(rotation, verticalFlip), );
}

KError KcProxyCamera::getGradientOrientation(int& orientation)
{
    KC_CAMERA_CALL(getGradientOrientation(orientation), );
}

// Frames still being turned in the camera's frame path count as work: a run that starts once
// the camera is idle gets none of the frames of the run before.
KError KcProxyCamera::isBusy(bool& busy) { KC_CAMERA_CALL(isBusy(busy), busy = busy || camera->framesInFlight()); }
