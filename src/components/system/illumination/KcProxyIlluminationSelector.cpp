/*
 * Drives an illumination selector whose modes may each have a shutter, a source switch and an
 * intensity. init and a "Mode" operation share selectMode, which switches the device and then
 * announces the state and availability of each feature in the new mode. The other operations act
 * on the mode the device reports as current and announce the value read back. The selector is held
 * weakly and locked for each access. isMonochromatic and getWavelength let other proxies, such as
 * the Raman filter, find the laser of a mode.
 */
#include "KcProxyIlluminationSelector.h"

#include "devices/KcIlluminationSelector.h"
#include "util/KError.h"
#include "util/KLog.h"

namespace {
const QString modeName = QStringLiteral("Mode");
const QString selectorShutterName = QStringLiteral("Shutter");
const QString sourceName = QStringLiteral("Source");
const QString intensityName = QStringLiteral("Intensity");

// Folds all device errors into one code, so that a device's own -3 cannot be mistaken for the -3
// that means the selector is gone.
int deviceResult(int result)
{
    return result == 0 ? KErr::Ok : KErr::Failure;
}
}

KcProxyIlluminationSelector::KcProxyIlluminationSelector(const KcComponentId& id,
                                                         const QSharedPointer<KcIlluminationSelector>& selector)
    : KcProxy(id), m_selector(selector)
{
}

KcProxyIlluminationSelector::~KcProxyIlluminationSelector() = default;

// logMissing is false for context info and availability, where a missing selector is an expected
// answer and not a failed operation.
QSharedPointer<KcIlluminationSelector> KcProxyIlluminationSelector::lockSelector(bool logMissing) const
{
    QSharedPointer<KcIlluminationSelector> selector = m_selector.toStrongRef();
    if (!selector && logMissing)
        KLOG_FAILURE(QStringLiteral("Error: Missing illumination resource"));
    return selector;
}

int KcProxyIlluminationSelector::init()
{
    QSharedPointer<KcIlluminationSelector> selector = lockSelector();
    if (!selector)
        return -3;
    if (selector->initialize() != 0)
        return KErr::Failure;
    // A selector without modes is accepted as initialised; there is nothing to select or announce.
    const QStringList modes = selector->modeNames();
    if (modes.isEmpty())
        return KErr::Ok;
    // Also with a single mode, which is then not offered as an operation.
    return selectMode(*selector, modes.first(), true);
}

void KcProxyIlluminationSelector::release()
{
    QSharedPointer<KcIlluminationSelector> selector = lockSelector();
    if (!selector)
        return;
    // Goes through all modes, not just the current one, so that a shutter left open in another
    // mode is closed too. A failure on one mode does not stop the rest.
    for (const QString& mode : selector->modeNames()) {
        bool has = false;
        if (selector->hasShutter(mode, has) == 0 && has)
            selector->setShutter(mode, false, true);
    }
}

void KcProxyIlluminationSelector::menus(QList<QAction*>& actions)
{
    appendStandardMenu(operations(), actions);
}

void KcProxyIlluminationSelector::updateContextInfo(QMap<QString, QVariant>& info)
{
    QSharedPointer<KcIlluminationSelector> selector = lockSelector(false);
    if (!selector)
        return;
    const QString mode = selector->currentIlluminationName();
    bool monochromatic = false;
    if (selector->isMonochromatic(mode, monochromatic) != 0 || !monochromatic)
        return;
    // Starts negative, so a query that succeeds without writing a wavelength fails the test below
    // and adds no entry.
    double wavelength = -1.0;
    if (selector->getWavelength(mode, wavelength) == 0 && wavelength > 0.0)
        info.insert(QStringLiteral("Cube/LaserNm"), wavelength);
}

void KcProxyIlluminationSelector::saveSettings(QSettings& settings)
{
    Q_UNUSED(settings);
}

void KcProxyIlluminationSelector::loadSettings(QSettings& settings)
{
    Q_UNUSED(settings);
}

QList<KcOperation> KcProxyIlluminationSelector::operations()
{
    QList<KcOperation> list;
    QSharedPointer<KcIlluminationSelector> selector = lockSelector();
    if (!selector)
        return list;
    const QStringList modes = selector->modeNames();
    // A single mode leaves nothing to choose, so "Mode" is offered from two modes up. The states
    // given to the entries here are fixed starting values, not read from the device.
    if (modes.size() >= 2)
        list.append(KcOperation(modeName, modes, 0));
    // Offered when the first mode able to answer has the feature.
    auto anyMode = [&](int (KcIlluminationSelector::*query)(const QString&, bool&)) {
        // A mode whose query fails is passed over. With a lamp without intensity and a laser with
        // one, "Intensity" is listed, and selectMode then announces it as unavailable while the
        // lamp is selected.
        for (const QString& mode : modes) {
            bool has = false;
            if (((*selector).*query)(mode, has) == 0 && has)
                return true;
        }
        return false;
    };
    if (anyMode(&KcIlluminationSelector::hasShutter))
        list.append(KcOperation(selectorShutterName, QStringLiteral("Opened"), QStringLiteral("Closed"), false));
    if (anyMode(&KcIlluminationSelector::hasSourceOnOff))
        list.append(KcOperation(sourceName, QStringLiteral("Enabled"), QStringLiteral("Disabled"), false));
    if (anyMode(&KcIlluminationSelector::hasSourceIntensity))
        list.append(KcOperation(intensityName, 0));
    return applyOperationFlags(list);
}

// The mode is switched first and its features are queried after, so a failure part way returns an
// error with the new mode already active and announced, and the remaining features are not
// announced.
int KcProxyIlluminationSelector::selectMode(KcIlluminationSelector& selector, const QString& mode, bool wait)
{
    if (selector.setMode(mode, wait) != 0)
        return KErr::Failure;
    emit sigStateChanged(modeName, mode);

    bool has = false;
    if (selector.hasShutter(mode, has) != 0)
        return KErr::Failure;
    if (has) {
        bool open = false;
        if (selector.getShutter(mode, open) != 0)
            return KErr::Failure;
        emit sigStateChanged(selectorShutterName, open);
    }
    // Sent for both answers: going from a mode with a shutter to one without must disable the
    // shutter's editor, and going back must enable it.
    emit sigUpdateAvailable(selectorShutterName, has);

    // Cleared before each query, so that the previous feature's answer cannot stand in for this
    // one.
    has = false;
    if (selector.hasSourceOnOff(mode, has) != 0)
        return KErr::Failure;
    if (has) {
        bool on = false;
        if (selector.getSourceOn(mode, on) != 0)
            return KErr::Failure;
        emit sigStateChanged(sourceName, on);
    }
    emit sigUpdateAvailable(sourceName, has);

    has = false;
    if (selector.hasSourceIntensity(mode, has) != 0)
        return KErr::Failure;
    if (has) {
        int intensity = 0;
        if (selector.getSourceIntensity(mode, intensity) != 0)
            return KErr::Failure;
        int range[2] = {0, 0};
        if (selector.getSourceIntensityRange(mode, range) != 0)
            return KErr::Failure;
        // The range goes out before the value, so that a listener that clamps to its limits
        // already has the new ones. With old limits of 0 to 10, an intensity of 80 would be cut to
        // 10.
        emit sigUpdateRange(intensityName, range[0], range[1]);
        emit sigStateChanged(intensityName, intensity);
    }
    emit sigUpdateAvailable(intensityName, has);
    return KErr::Ok;
}

int KcProxyIlluminationSelector::execute(const KcOperation& operation, bool wait)
{
    QSharedPointer<KcIlluminationSelector> selector = lockSelector();
    if (!selector)
        return -3;
    const QString name = operation.name();
    const QVariant value = operation.value();
    if (name == modeName)
        return selectMode(*selector, value.toString(), wait);
    // Read once, so that the change and its read-back address the same mode.
    const QString mode = selector->currentIlluminationName();
    // After a change the state is read back, so that listeners learn what the source
    // reports rather than what was asked for.
    QVariant state;
    if (name == selectorShutterName) {
        if (selector->setShutter(mode, value.toBool(), wait) != 0)
            return KErr::Failure;
        bool open = false;
        if (selector->getShutter(mode, open) != 0)
            return KErr::Failure;
        state = open;
    } else if (name == sourceName) {
        if (selector->setSourceOn(mode, value.toBool(), wait) != 0)
            return KErr::Failure;
        bool on = false;
        if (selector->getSourceOn(mode, on) != 0)
            return KErr::Failure;
        state = on;
    } else if (name == intensityName) {
        if (selector->setSourceIntensity(mode, value.toInt(), wait) != 0)
            return KErr::Failure;
        int intensity = 0;
        if (selector->getSourceIntensity(mode, intensity) != 0)
            return KErr::Failure;
        state = intensity;
    } else {
        return KErr::NotSupportedByProxy;
    }
    // Reached after both the change and the read-back succeeded. A failed read-back returns an
    // error without a signal, although the device may already have changed.
    emit sigStateChanged(name, state);
    return KErr::Ok;
}

// A feature the current mode lacks is not an error: the shutter and the source then read as false
// with a success code, so callers cannot tell "closed" from "no shutter" by the value alone.
int KcProxyIlluminationSelector::getValue(const QString& operation, QVariant& value)
{
    QSharedPointer<KcIlluminationSelector> selector = lockSelector();
    if (!selector)
        return -3;
    const QString mode = selector->currentIlluminationName();
    if (operation == modeName) {
        value = mode;
        return KErr::Ok;
    }
    bool has = false;
    if (operation == selectorShutterName) {
        // The state is asked for after the mode confirms the feature; a failure of either call
        // ends in the result, with value set to what was read so far, at first false.
        int result = selector->hasShutter(mode, has);
        bool open = false;
        if (result == 0 && has)
            result = selector->getShutter(mode, open);
        value = open;
        return deviceResult(result);
    }
    if (operation == sourceName) {
        int result = selector->hasSourceOnOff(mode, has);
        bool on = false;
        if (result == 0 && has)
            result = selector->getSourceOn(mode, on);
        value = on;
        return deviceResult(result);
    }
    if (operation == intensityName) {
        int result = selector->hasSourceIntensity(mode, has);
        if (result != 0 || !has) {
            // A mode without an intensity answers the bool false.
            value = false;
            return deviceResult(result);
        }
        // If the device fails without writing an intensity, value becomes -1 next to the failure
        // code.
        int intensity = -1;
        result = selector->getSourceIntensity(mode, intensity);
        value = intensity;
        return deviceResult(result);
    }
    return KErr::NotSupportedByProxy;
}

int KcProxyIlluminationSelector::isAvailable(const QString& operation, bool& available)
{
    if (lockSelector(false))
        return KcProxy::isAvailable(operation, available);
    // Availability only enables the editors; each operation on a selector that is gone fails
    // by itself with the missing-resource code.
    if (operation != modeName && operation != selectorShutterName && operation != sourceName
        && operation != intensityName)
        return KErr::NotSupportedByProxy;
    available = true;
    return KErr::Ok;
}

int KcProxyIlluminationSelector::getIntRange(const QString& operation, QPair<int, int>& range)
{
    QSharedPointer<KcIlluminationSelector> selector = lockSelector();
    if (!selector)
        return -3;
    if (operation != intensityName)
        return KErr::NotSupportedByProxy;
    // Works on a copy that starts from the caller's range. If the device cannot give limits, the
    // caller's range stays as it was and the call still succeeds, so callers should pass in a
    // usable default.
    int bounds[2] = {range.first, range.second};
    if (selector->getSourceIntensityRange(selector->currentIlluminationName(), bounds) == 0)
        range = qMakePair(bounds[0], bounds[1]);
    return KErr::Ok;
}

// Passes on the mode named by the caller, not the current one, so that a listener to a "Mode"
// change can ask about the mode just announced.
int KcProxyIlluminationSelector::isMonochromatic(const QString& mode, bool& monochromatic)
{
    QSharedPointer<KcIlluminationSelector> selector = lockSelector();
    if (!selector)
        return -3;
    return deviceResult(selector->isMonochromatic(mode, monochromatic));
}

// The wavelength is not checked here; updateContextInfo and the Raman filter each test for a
// positive value themselves.
int KcProxyIlluminationSelector::getWavelength(const QString& mode, double& wavelength)
{
    QSharedPointer<KcIlluminationSelector> selector = lockSelector();
    if (!selector)
        return -3;
    return deviceResult(selector->getWavelength(mode, wavelength));
}
