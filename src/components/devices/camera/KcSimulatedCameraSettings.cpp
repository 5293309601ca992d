/*
 * Answers the property side of the simulated camera: what it offers, what is set now, and whether
 * a new value is accepted. Fixed properties are answered from constants without locking, while
 * changeable ones mostly live in m_settings, guarded by m_mutex. Setters that can refuse a value
 * return an error and leave the settings as they were; many then announce the change through
 * sigStateChanged once the lock is released. Temperature has no timer here: it is brought up to
 * date whenever it is read or the cooler is changed. Correction maps must be loaded before their
 * switches can be turned on.
 */
#include "KcSimulatedCamera.h"

#include "KcSimulatedCameraSupport.h"
#include "drivers/KdClock.h"

#include <QMutexLocker>

#include <algorithm>
#include <cmath>

namespace {

// These limits are both reported by the range getters and enforced by the setters, so the
// advertised and accepted ranges stay the same.
constexpr double maxExposure = 3600.0;
constexpr int maxAveragingCount = 1000000;
constexpr double minCoolerTarget = -60.0;
constexpr double maxCoolerTarget = 20.0;

} // namespace

using namespace KcSimulatedCameraSupport;

KError KcSimulatedCamera::getDriverVersion(QString& version)
{
    version = QStringLiteral("1.0");
    return 0;
}

KError KcSimulatedCamera::getModel(QString& model)
{
    model = QStringLiteral("VirtualCam");
    return 0;
}

KError KcSimulatedCamera::getSerialNumber(QString& serial)
{
    QMutexLocker lock(&m_mutex);
    // The serial is given out only once m_initialized is set; before that the output argument
    // stays untouched.
    if (!m_initialized)
        return NotInitialized;
    serial = m_serial;
    return 0;
}

KError KcSimulatedCamera::getSensorSize(QSize& size)
{
    QMutexLocker lock(&m_mutex);
    size = m_settings.sensor;
    return 0;
}

KError KcSimulatedCamera::getPixelSize(double& size)
{
    size = pixelPitchUm;
    return 0;
}

KError KcSimulatedCamera::canReadTemperature(bool& can)
{
    can = true;
    return 0;
}

// Moves the temperature in a straight line towards its goal, 1 degree per second since the last
// call. The goal is the cooler target, or ambient when the cooler is off. It takes no lock itself,
// so callers must hold m_mutex.
void KcSimulatedCamera::updateTemperature(std::int64_t nowMs)
{
    const double goal = m_coolerOn ? m_coolerTarget : ambientTemperature;
    // 2500 ms since the last call give a step of 2.5 degrees. If the clock went backwards the step
    // is 0; a negative one would push the temperature away from the goal.
    const double step = double(std::max<std::int64_t>(nowMs - m_temperatureTimeMs, 0)) / 1000.0;
    m_temperatureTimeMs = nowMs;
    // The step is cut off at the goal: from -9.5 with goal -10 and step 2.5 the result is exactly
    // -10, not -12. isCoolerLocked relies on this exact landing.
    if (m_temperature > goal)
        m_temperature = std::max(goal, m_temperature - step);
    else
        m_temperature = std::min(goal, m_temperature + step);
}

KError KcSimulatedCamera::getTemperature(double& degrees)
{
    QMutexLocker lock(&m_mutex);
    updateTemperature(kdNowMs());
    degrees = m_temperature;
    return 0;
}

KError KcSimulatedCamera::getCoolerCapabilities(bool& hasTarget, bool& hasSwitch)
{
    hasTarget = true;
    hasSwitch = true;
    return 0;
}

KError KcSimulatedCamera::getCoolerTargetRange(QPair<double, double>& range)
{
    range = qMakePair(minCoolerTarget, maxCoolerTarget);
    return 0;
}

KError KcSimulatedCamera::getCoolerTarget(double& degrees)
{
    QMutexLocker lock(&m_mutex);
    degrees = m_coolerTarget;
    return 0;
}

KError KcSimulatedCamera::setCoolerTarget(double degrees)
{
    // NaN compares false against both bounds, so the range test alone would let it through.
    if (!std::isfinite(degrees) || degrees < minCoolerTarget || degrees > maxCoolerTarget)
        return InvalidArgument;
    {
        QMutexLocker lock(&m_mutex);
        // The time already passed must be counted towards the old target before the new one is
        // stored. Otherwise the next update would apply that whole stretch to the new target.
        updateTemperature(kdNowMs());
        m_coolerTarget = degrees;
    }
    // Emitted after the inner block has released m_mutex, so a directly connected slot can call
    // the getters, which take the same mutex.
    emit sigStateChanged(QStringLiteral("Cooler Target"), degrees);
    return 0;
}

KError KcSimulatedCamera::setCoolerOn(bool on)
{
    {
        QMutexLocker lock(&m_mutex);
        // Settles the elapsed time under the old switch state first, because the switch decides
        // which goal the temperature moves to.
        updateTemperature(kdNowMs());
        m_coolerOn = on;
    }
    emit sigStateChanged(QStringLiteral("Cooler Status"), on);
    return 0;
}

KError KcSimulatedCamera::isCoolerOn(bool& on)
{
    QMutexLocker lock(&m_mutex);
    on = m_coolerOn;
    return 0;
}

KError KcSimulatedCamera::isCoolerLocked(bool& locked)
{
    QMutexLocker lock(&m_mutex);
    updateTemperature(kdNowMs());
    // Exact comparison of doubles works here because updateTemperature assigns the goal itself on
    // arrival. With the cooler off the answer is false, even if the temperature happens to match.
    locked = m_coolerOn && m_temperature == m_coolerTarget;
    return 0;
}

KError KcSimulatedCamera::getBitDepths(QList<int>& depths)
{
    depths = {16};
    return 0;
}

KError KcSimulatedCamera::getBitDepth(int& depth)
{
    depth = 16;
    return 0;
}

KError KcSimulatedCamera::setBitDepth(int depth)
{
    // Nothing is stored: the one depth that getBitDepths lists is accepted and has no further
    // effect.
    return depth == 16 ? 0 : InvalidArgument;
}

KError KcSimulatedCamera::hasDualReadoutSpeed(bool& dual)
{
    dual = false;
    return 0;
}

KError KcSimulatedCamera::getReadoutSpeeds(QList<QPair<double, double>>& speeds)
{
    speeds = {qMakePair(10.0, 0.0)};
    return 0;
}

KError KcSimulatedCamera::getReadoutSpeed(QPair<double, double>& speed)
{
    speed = qMakePair(10.0, 0.0);
    return 0;
}

KError KcSimulatedCamera::setReadoutSpeed(const QPair<double, double>& speed)
{
    return speed == qMakePair(10.0, 0.0) ? 0 : InvalidArgument;
}

KError KcSimulatedCamera::getShutterModes(QList<int>& modes)
{
    modes = {0};
    return 0;
}

KError KcSimulatedCamera::getShutterMode(int& mode)
{
    mode = 0;
    return 0;
}

KError KcSimulatedCamera::setShutterMode(int mode)
{
    return mode == 0 ? 0 : InvalidArgument;
}

KError KcSimulatedCamera::getDetectorModes(QStringList& modes)
{
    modes = QStringList{QStringLiteral("Normal")};
    return 0;
}

KError KcSimulatedCamera::getDetectorMode(QString& mode)
{
    mode = QStringLiteral("Normal");
    return 0;
}

KError KcSimulatedCamera::setDetectorMode(const QString& mode)
{
    // The comparison is case-sensitive, so "normal" is refused.
    return mode == QLatin1String("Normal") ? 0 : InvalidArgument;
}

KError KcSimulatedCamera::hasGain(bool& has)
{
    has = false;
    return 0;
}

KError KcSimulatedCamera::getGainRange(QPair<int, int>&)
{
    // Agrees with hasGain reporting false; the output argument is left untouched.
    return NotSupported;
}

KError KcSimulatedCamera::getGain(int&)
{
    return NotSupported;
}

KError KcSimulatedCamera::setGain(int)
{
    return NotSupported;
}

KError KcSimulatedCamera::hasOffset(bool& has)
{
    has = false;
    return 0;
}

KError KcSimulatedCamera::getOffsetRange(QPair<int, int>&)
{
    return NotSupported;
}

KError KcSimulatedCamera::getOffset(int&)
{
    return NotSupported;
}

KError KcSimulatedCamera::setOffset(int)
{
    return NotSupported;
}

KError KcSimulatedCamera::getTriggers(QStringList& triggers)
{
    triggers = QStringList{QStringLiteral("Internal"), QStringLiteral("External")};
    return 0;
}

KError KcSimulatedCamera::getTrigger(QString& trigger)
{
    QMutexLocker lock(&m_mutex);
    trigger = m_settings.externalTrigger ? QStringLiteral("External") : QStringLiteral("Internal");
    return 0;
}

KError KcSimulatedCamera::setTrigger(const QString& trigger)
{
    if (trigger != QLatin1String("Internal") && trigger != QLatin1String("External"))
        return InvalidArgument;
    {
        QMutexLocker lock(&m_mutex);
        m_settings.externalTrigger = trigger == QLatin1String("External");
        // Reset under the same lock as the mode, also when the current trigger is set again, so no
        // value from before the call carries over.
        m_triggers = 0;
    }
    emit sigStateChanged(QStringLiteral("Trigger"), trigger);
    return 0;
}

KError KcSimulatedCamera::getAveragingModes(QList<int>& modes)
{
    modes = {0, 1, 2};
    return 0;
}

KError KcSimulatedCamera::getAveragingMode(int& mode)
{
    QMutexLocker lock(&m_mutex);
    mode = m_settings.averagingMode;
    return 0;
}

KError KcSimulatedCamera::setAveragingMode(int mode)
{
    // Must match the list in getAveragingModes; a mode added there needs this bound raised too.
    if (mode < 0 || mode > 2)
        return InvalidArgument;
    {
        QMutexLocker lock(&m_mutex);
        m_settings.averagingMode = mode;
    }
    emit sigStateChanged(QStringLiteral("Averaging Mode"), mode);
    return 0;
}

KError KcSimulatedCamera::getAveragingCountRange(QPair<int, int>& range)
{
    range = qMakePair(1, maxAveragingCount);
    return 0;
}

KError KcSimulatedCamera::getAveragingCount(int& count)
{
    QMutexLocker lock(&m_mutex);
    count = m_settings.averagingCount;
    return 0;
}

KError KcSimulatedCamera::setAveragingCount(int count)
{
    // The mean divides by the count: 0 and negative counts are refused.
    if (count < 1 || count > maxAveragingCount)
        return InvalidArgument;
    {
        QMutexLocker lock(&m_mutex);
        m_settings.averagingCount = count;
    }
    emit sigStateChanged(QStringLiteral("Averaging #Image(s)"), count);
    return 0;
}

KError KcSimulatedCamera::getBinnings(QList<QSize>& binnings)
{
    binnings = binningList();
    return 0;
}

KError KcSimulatedCamera::getBinning(QSize& binning)
{
    QMutexLocker lock(&m_mutex);
    // The setting holds a position in binningList, not a size, so reordering that list changes
    // what a stored index means.
    binning = binningList().at(m_settings.binningIndex);
    return 0;
}

KError KcSimulatedCamera::setBinning(const QSize& binning)
{
    // Finds the position in the list: 1 x 2 gives 3, while an unlisted 3 x 3 gives -1 and is
    // refused.
    const int index = binningList().indexOf(binning);
    if (index < 0)
        return InvalidArgument;
    {
        QMutexLocker lock(&m_mutex);
        m_settings.binningIndex = index;
    }
    emit sigStateChanged(QStringLiteral("Binning"), binning);
    return 0;
}

KError KcSimulatedCamera::hasRoi(bool& has)
{
    has = true;
    return 0;
}

KError KcSimulatedCamera::getRoi(QRect& roi)
{
    QMutexLocker lock(&m_mutex);
    roi = m_settings.roi;
    return 0;
}

KError KcSimulatedCamera::setRoi(const QRect& roi)
{
    {
        QMutexLocker lock(&m_mutex);
        const QRect sensor(QPoint(0, 0), m_settings.sensor);
        // The region is checked in unbinned detector pixels, whatever the binning. On a detector
        // 100 wide, left 90 with width 10 fits and width 11 does not. The size tests are needed as
        // well, because QRect::contains swaps the edges of a rectangle with negative size and
        // could accept it.
        if (roi.width() < 1 || roi.height() < 1 || !sensor.contains(roi))
            return InvalidArgument;
        m_settings.roi = roi;
    }
    // One change is announced as four signals. The whole region is already stored when the first
    // goes out, and the values come from the argument because the lock is gone.
    emit sigStateChanged(QStringLiteral("Roi Left"), roi.left());
    emit sigStateChanged(QStringLiteral("Roi Top"), roi.top());
    emit sigStateChanged(QStringLiteral("Roi Width"), roi.width());
    emit sigStateChanged(QStringLiteral("Roi Height"), roi.height());
    return 0;
}

KError KcSimulatedCamera::getExposureTimeRange(QPair<double, double>& range)
{
    range = qMakePair(0.0, maxExposure);
    return 0;
}

KError KcSimulatedCamera::getExposureTime(double& seconds)
{
    QMutexLocker lock(&m_mutex);
    seconds = m_settings.exposure;
    return 0;
}

KError KcSimulatedCamera::setExposureTime(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0.0 || seconds > maxExposure)
        return InvalidArgument;
    {
        QMutexLocker lock(&m_mutex);
        m_settings.exposure = seconds;
    }
    emit sigStateChanged(QStringLiteral("Exposure Time"), seconds);
    return 0;
}

KError KcSimulatedCamera::getFrameRate(double& fps)
{
    QMutexLocker lock(&m_mutex);
    // An exposure of 0 is allowed, so the divisor is held at 1 ms or more: 0 s gives 1000 fps,
    // 0.02 s gives 50. Averaging is not taken into account.
    fps = 1.0 / std::max(m_settings.exposure, 0.001);
    return 0;
}

// Flat-field correction: the maps are kept per detector pixel and applied to every frame
// while switched on (see the class comment).
KError KcSimulatedCamera::hasFlatField(bool& has)
{
    // The camera takes flat fields whether or not one is loaded: the answer decides whether
    // the proxy offers the selection (and names the selected one in the metadata).
    has = true;
    return 0;
}

// Loads a replacement map with one entry per detector pixel; the size must be that of the full
// detector, not of the region. Entry i holds the index of a pixel, and an entry equal to i marks
// pixel i as good. The correction switch is left as it is.
KError KcSimulatedCamera::setBadPixelData(const int* data, int width, int height)
{
    QMutexLocker lock(&m_mutex);
    const QSize sensor = m_settings.sensor;
    if (!data || QSize(width, height) != sensor)
        return InvalidArgument;
    const qint64 count = qint64(width) * height;
    // Works on a copy that keeps any gain and offset maps already loaded. The current maps object
    // is not modified, so whoever still shares it sees no half-written data.
    auto maps = m_settings.flatField ? QSharedPointer<FlatFieldMaps>::create(*m_settings.flatField)
                                     : QSharedPointer<FlatFieldMaps>::create();
    maps->size = sensor;
    maps->replacement.resize(int(count));
    for (qint64 i = 0; i < count; ++i) {
        // An index outside the detector would read outside the frame.
        if (data[i] < 0 || data[i] >= count)
            return InvalidArgument;
        maps->replacement[int(i)] = data[i];
    }
    // Reached only when all entries have passed, so a refused map leaves the previous one in
    // place.
    m_settings.flatField = maps;
    return 0;
}

KError KcSimulatedCamera::getFlatFieldSize(QSize& size)
{
    QMutexLocker lock(&m_mutex);
    // setBadPixelData fills in the size too, so the gain map is tested: with only a replacement
    // map loaded the answer is 0 x 0.
    size = m_settings.flatField && !m_settings.flatField->gain.isEmpty() ? m_settings.flatField->size : QSize(0, 0);
    return 0;
}

KError KcSimulatedCamera::isBadPixelCorrectionActive(bool& active)
{
    QMutexLocker lock(&m_mutex);
    active = m_settings.badPixelActive;
    return 0;
}

KError KcSimulatedCamera::clearFlatFieldData()
{
    QMutexLocker lock(&m_mutex);
    m_settings.flatField.reset();
    // Both switches go off with the maps, keeping the rule that a correction is on only while its
    // map is loaded.
    m_settings.flatFieldActive = false;
    m_settings.badPixelActive = false;
    return 0;
}

KError KcSimulatedCamera::setBadPixelCorrectionActive(bool on)
{
    QMutexLocker lock(&m_mutex);
    // Turning on needs a map from setBadPixelData; turning off is accepted in any state.
    if (on && (!m_settings.flatField || m_settings.flatField->replacement.isEmpty()))
        return NotSupported;
    m_settings.badPixelActive = on;
    return 0;
}

// Replaces the whole set of maps, so a replacement map has to be loaded after this call, not
// before. flatFieldActive is kept: if it was on, the new maps take over directly.
KError KcSimulatedCamera::setFlatFieldData(const float* gain, const float* offset, int width, int height)
{
    QMutexLocker lock(&m_mutex);
    const QSize sensor = m_settings.sensor;
    if (!gain || !offset || QSize(width, height) != sensor)
        return InvalidArgument;
    const int count = width * height;
    auto maps = QSharedPointer<FlatFieldMaps>::create();
    maps->size = sensor;
    // Copies the values, so the caller's buffers are not needed after the call.
    maps->gain = QVector<float>(gain, gain + count);
    maps->offset = QVector<float>(offset, offset + count);
    // New maps start without a replacement map: an old one may not fit them.
    m_settings.flatField = maps;
    // The new set has no replacement map, so the switch cannot stay on.
    m_settings.badPixelActive = false;
    return 0;
}

KError KcSimulatedCamera::getBadPixelCount(int& count)
{
    QMutexLocker lock(&m_mutex);
    count = 0;
    if (m_settings.flatField) {
        const QVector<int>& r = m_settings.flatField->replacement;
        // Counts entries that point to another pixel: the map 0, 0, 2 has one, at index 1. The
        // result does not depend on whether the correction is on.
        for (int i = 0; i < r.size(); ++i)
            count += r[i] != i ? 1 : 0;
    }
    return 0;
}

KError KcSimulatedCamera::isFlatFieldCorrectionSupported(bool& supported)
{
    supported = true;
    return 0;
}

KError KcSimulatedCamera::isFlatFieldActive(bool& active)
{
    QMutexLocker lock(&m_mutex);
    active = m_settings.flatFieldActive;
    return 0;
}

KError KcSimulatedCamera::setFlatFieldActive(bool on)
{
    QMutexLocker lock(&m_mutex);
    // A maps object may exist with only a replacement map in it, so the gain map is tested as well
    // as the pointer.
    if (on && (!m_settings.flatField || m_settings.flatField->gain.isEmpty()))
        return NotSupported;
    m_settings.flatFieldActive = on;
    return 0;
}

KError KcSimulatedCamera::setTransformation(int rotation, bool verticalFlip)
{
    // Only these four quarter turns are accepted; 360 and -90 are refused, not wrapped. Rotation
    // and flip are then stored under one lock, so a reader never gets a mix of old and new.
    if (rotation != 0 && rotation != 90 && rotation != 180 && rotation != 270)
        return InvalidArgument;
    QMutexLocker lock(&m_mutex);
    m_settings.rotation = rotation;
    m_settings.verticalFlip = verticalFlip;
    return 0;
}

KError KcSimulatedCamera::setGradientOrientation(int orientation)
{
    QMutexLocker lock(&m_mutex);
    m_settings.gradientOrientation = orientation;
    return 0;
}

KError KcSimulatedCamera::getTransformation(int& rotation, bool& verticalFlip)
{
    QMutexLocker lock(&m_mutex);
    rotation = m_settings.rotation;
    verticalFlip = m_settings.verticalFlip;
    return 0;
}

KError KcSimulatedCamera::getGradientOrientation(int& orientation)
{
    QMutexLocker lock(&m_mutex);
    orientation = m_settings.gradientOrientation;
    return 0;
}

KError KcSimulatedCamera::isBusy(bool& busy)
{
    // Read without m_mutex, so the answer does not wait for a thread that holds the lock.
    busy = m_busy.load();
    return 0;
}
