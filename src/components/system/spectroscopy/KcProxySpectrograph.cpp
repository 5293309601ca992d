/*
 * Turns named operations and typed calls into requests to a spectrograph held by weak reference,
 * and tells listeners what the device reports afterwards. A change runs from execute or a typed
 * setter to the device, then a read-back, then the state signal; a new grating also publishes the
 * wavelength and its range again. Operations and context values are read from the device on
 * request, with no copy kept here. Successful calibrations pass through afterCalibration, which
 * signals the wavelength and then has the description saved.
 */
#include "KcProxySpectrograph.h"

#include "system/proxy/KContextInfo.h"
#include "operation/KcOpEntryChoice.h"
#include "operation/KcOpEntryDbl.h"
#include "system/proxy/KcProxyRelay.h"
#include "util/KError.h"
#include "util/KLog.h"
#include "util/number/KStrictNumber.h"

#include <QAction>
#include <QMenu>

#include <algorithm>

namespace {
const QString missingSpectro = QStringLiteral("Error: Missing spectro resource");
// These texts are the operation names, the names sent with the signals and the keys that execute,
// getValue and isAvailable compare exactly, so one constant has to serve in all these places.
const QString diverterName = QStringLiteral("Diverter");
const QString filterName = QStringLiteral("Filter");
const QString wavelengthName = QStringLiteral("Wavelength");

// Folding keeps a device's own -2 from being read as the code for a missing spectrograph.
int spectrographFolded(int result)
{
    return result == 0 ? 0 : -1;
}

// The text of a choice value; false for a value that holds none.
bool choiceText(const QVariant& value, QString* text)
{
    if (!value.isValid() || !value.canConvert<QString>())
        return false;
    *text = value.toString();
    // An empty text counts as no choice, so it is refused before it reaches a setter.
    return !text->isEmpty();
}
} // namespace

KcProxySpectrograph::KcProxySpectrograph(const KcComponentId& id, QSharedPointer<IKcSpectrograph> spectrograph)
    : KcProxy(id), m_spectrograph(spectrograph)
{
}

KcProxySpectrograph::~KcProxySpectrograph() = default;

// The silent counterpart of deviceOrLog: a null result here leaves no line in the log.
QSharedPointer<IKcSpectrograph> KcProxySpectrograph::spectrograph() const
{
    return m_spectrograph.toStrongRef();
}

QSharedPointer<IKcSpectrograph> KcProxySpectrograph::deviceOrLog() const
{
    QSharedPointer<IKcSpectrograph> device = m_spectrograph.toStrongRef();
    if (!device)
        KLOG_FAILURE(missingSpectro);
    return device;
}

int KcProxySpectrograph::init()
{
    return 0;
}

void KcProxySpectrograph::release()
{
}

void KcProxySpectrograph::menus(QList<QAction*>& actions)
{
    QMenu* menu = createComponentMenu();
    createSetupActions(operations(), menu);
    actions.append(menu->menuAction());
}

void KcProxySpectrograph::updateContextInfo(QMap<QString, QVariant>& info)
{
    // One variant serves the three reads in turn. Each key is written only after its own read
    // returned 0, so a failed read leaves its key out instead of repeating the previous value.
    QVariant value;
    if (getValue(diverterName, value) == 0)
        insertContextValue(info, QStringLiteral("Spectro/Diverter"), value.toString());
    if (getValue(filterName, value) == 0)
        insertContextValue(info, QStringLiteral("Spectro/FilterName"), value.toString());
    if (getValue(wavelengthName, value) == 0)
        insertContextValue(info, QStringLiteral("Spectro/CenterWavelength"), value.toDouble());
}

void KcProxySpectrograph::saveSettings(QSettings& settings)
{
    Q_UNUSED(settings);
}

void KcProxySpectrograph::loadSettings(QSettings& settings)
{
    Q_UNUSED(settings);
}

QList<KcOperation> KcProxySpectrograph::operations()
{
    const QSharedPointer<IKcSpectrograph> device = deviceOrLog();
    if (!device)
        return QList<KcOperation>();
    QList<KcOperation> list;
    const QStringList diverters = device->diverters();
    // With a single port there is nothing to choose, so the list omits the operation, though
    // execute and getValue still accept its name. A failed read drops just the operation
    // concerned, and the others are still listed.
    if (diverters.size() > 1) {
        QString current;
        if (device->getDiverter(current) != 0)
            KLOG_FAILURE(QStringLiteral("Failure to get spectro diverter."));
        else
            list.append(KcOperation(diverterName, diverters, diverters.indexOf(current)));
    }
    // A current grating that is not among the names gives index -1, because indexOf finds no
    // match.
    const QStringList gratings = device->gratings();
    QString grating;
    if (device->getGrating(grating) != 0)
        KLOG_FAILURE(QStringLiteral("Failure to get spectro filter."));
    else
        list.append(KcOperation(filterName, gratings, gratings.indexOf(grating)));
    double wavelength = 0.0;
    if (device->getCurrentWavelength(wavelength) != 0)
        KLOG_FAILURE(QStringLiteral("Failure to get spectro wavelength."));
    else
        list.append(KcOperation(wavelengthName, wavelength));
    return applyOperationFlags(list);
}

// A failed read-back sends no signal and is not reported: the callers have already succeeded with
// their change and keep their own result.
void KcProxySpectrograph::emitWavelength(IKcSpectrograph& device)
{
    double wavelength = 0.0;
    if (device.getCurrentWavelength(wavelength) == 0)
        emit sigStateChanged(wavelengthName, wavelength);
}

int KcProxySpectrograph::execute(const KcOperation& operation, bool wait)
{
    const QString name = operation.name();
    // The name is tested before the device, so an unknown operation gets the same code whether or
    // not the spectrograph still exists.
    if (name != diverterName && name != filterName && name != wavelengthName)
        return KErr::NotSupportedByProxy;
    const QSharedPointer<IKcSpectrograph> device = deviceOrLog();
    if (!device)
        return -2;
    const QVariant value = operation.value();
    if (name == wavelengthName) {
        double wavelength = 0.0;
        if (!variantToFiniteDouble(value, &wavelength))
            return -2;
        if (device->setWavelength(wavelength, wait) != 0)
            return -1;
        emitWavelength(*device);
        return 0;
    }
    QString text;
    if (!choiceText(value, &text))
        return -2;
    if (name == diverterName) {
        const int result = device->setDiverter(text, wait);
        // The device's -2 is passed on so that a refused port stays distinct from a failure; other
        // non-zero codes become -1. The grating setter below has no such case.
        if (result != 0)
            return result == -2 ? -2 : -1;
        QString current;
        // The port has already been set, so a failed read-back only suppresses the signal and the
        // result stays 0.
        if (device->getDiverter(current) == 0)
            emit sigStateChanged(diverterName, current);
        return 0;
    }
    if (device->setGrating(text, wait) != 0)
        return -1;
    QString current;
    if (device->getGrating(current) == 0)
        emit sigStateChanged(filterName, current);
    // The wavelength is read again because it can differ under the new grating. If this read
    // fails, the result is -1 although the grating has changed and its signal is out, and no range
    // is sent.
    double wavelength = 0.0;
    if (device->getCurrentWavelength(wavelength) != 0)
        return -1;
    emit sigStateChanged(wavelengthName, wavelength);
    double minimum = 0.0, maximum = 0.0;
    const int range = device->getWavelengthRange(text, minimum, maximum);
    // The ends are sorted so that listeners get a lower and an upper bound whichever way round the
    // device gives them: 900 and 300 are sent as 300 and 900.
    emit sigUpdateRange(wavelengthName, std::min(minimum, maximum), std::max(minimum, maximum));
    return range == 0 ? 0 : -1;
}

// Asks the device each time and assigns the value only after a successful read, so on a non-zero
// result the caller's variant is unchanged.
int KcProxySpectrograph::getValue(const QString& operation, QVariant& value)
{
    if (operation != diverterName && operation != filterName && operation != wavelengthName)
        return KErr::NotSupportedByProxy;
    const QSharedPointer<IKcSpectrograph> device = deviceOrLog();
    if (!device)
        return -2;
    if (operation == wavelengthName) {
        double wavelength = 0.0;
        if (device->getCurrentWavelength(wavelength) != 0)
            return -1;
        value = wavelength;
        return 0;
    }
    QString text;
    // The name check above leaves only the diverter and the filter here, so whatever is not the
    // diverter is the grating.
    const int result = operation == diverterName ? device->getDiverter(text) : device->getGrating(text);
    if (result != 0)
        return -1;
    value = text;
    return 0;
}

int KcProxySpectrograph::isAvailable(const QString& operation, bool& available)
{
    // The temporary strong reference only tests that the device exists; it is released before the
    // base class is asked.
    if (m_spectrograph.toStrongRef())
        return KcProxy::isAvailable(operation, available);
    // Availability only enables the editors; each operation on a spectrograph that is gone
    // fails by itself with the missing-resource code.
    if (operation != diverterName && operation != filterName && operation != wavelengthName)
        return KErr::NotSupportedByProxy;
    available = true;
    return KErr::Ok;
}

int KcProxySpectrograph::getDoubleRange(const QString& operation, QPair<double, double>& range, int& decimals)
{
    if (operation != wavelengthName)
        return KErr::NotSupportedByProxy;
    const QSharedPointer<IKcSpectrograph> device = deviceOrLog();
    if (!device)
        return -2;
    QString grating;
    device->getGrating(grating);
    double minimum = 0.0, maximum = 0.0;
    device->getWavelengthRange(grating, minimum, maximum);
    // Sorted as in execute, so the first number is the lower limit for an editor; the range is
    // that of the grating now in place.
    range = qMakePair(std::min(minimum, maximum), std::max(minimum, maximum));
    decimals = 3;
    return 0;
}

int KcProxySpectrograph::getIntRange(const QString& operation, QPair<int, int>& range)
{
    Q_UNUSED(operation);
    Q_UNUSED(range);
    return 0;
}

int KcProxySpectrograph::getCurrentWavelength(double& wavelength)
{
    const QSharedPointer<IKcSpectrograph> device = deviceOrLog();
    if (!device)
        return -2;
    return spectrographFolded(device->getCurrentWavelength(wavelength));
}

int KcProxySpectrograph::setWavelength(double wavelength)
{
    const QSharedPointer<IKcSpectrograph> device = deviceOrLog();
    if (!device)
        return -2;
    // Passes false for the wait flag, where execute hands on the choice of its caller.
    if (device->setWavelength(wavelength, false) != 0)
        return -1;
    emitWavelength(*device);
    return 0;
}

int KcProxySpectrograph::getCurrentGrating(QString& grating)
{
    const QSharedPointer<IKcSpectrograph> device = deviceOrLog();
    if (!device)
        return -2;
    return spectrographFolded(device->getGrating(grating));
}

// This call and the three after it return the device's code as it is, without the folding of the
// wavelength and grating getters.
int KcProxySpectrograph::wavelengthToAngle(const QString& grating, double wavelength, double& angle)
{
    const QSharedPointer<IKcSpectrograph> device = deviceOrLog();
    return device ? device->wavelengthToAngle(grating, wavelength, angle) : -2;
}

int KcProxySpectrograph::angleToWavelength(const QString& grating, double angle, double& wavelength)
{
    const QSharedPointer<IKcSpectrograph> device = deviceOrLog();
    return device ? device->angleToWavelength(grating, angle, wavelength) : -2;
}

int KcProxySpectrograph::getCalibrationTargets(const QString& grating, QList<t_CalibrationTarget>& targets)
{
    const QSharedPointer<IKcSpectrograph> device = deviceOrLog();
    return device ? device->getCalibrationTargets(grating, targets) : -2;
}

// Only hands the targets to the device: no signal is sent and the description is not saved, unlike
// calibrate.
int KcProxySpectrograph::setCalibrationTargets(const QString& grating, QList<t_CalibrationTarget> targets)
{
    const QSharedPointer<IKcSpectrograph> device = deviceOrLog();
    return device ? device->setCalibrationTargets(grating, targets) : -2;
}

// The signal goes out before the save, so listeners learn the new wavelength even when writing the
// description fails.
int KcProxySpectrograph::afterCalibration(IKcSpectrograph& device)
{
    emitWavelength(device);
    // The calibration is in use either way; the caller learns whether it will survive a restart.
    if (KcProxyRelay::instance()->saveComponentConfiguration(componentId()) != 0) {
        KLOG_FAILURE(QStringLiteral("Calibration applied but not written to the description: %1")
                         .arg(componentId().componentName()));
        return -8;
    }
    return 0;
}

int KcProxySpectrograph::calibrate(const QString& grating, QList<t_CalibrationTarget> targets)
{
    const QSharedPointer<IKcSpectrograph> device = deviceOrLog();
    if (!device)
        return -2;
    const int result = device->calibrate(grating, targets);
    // A failed calibration returns the device's code untouched, and nothing is signalled or saved.
    return result != 0 ? result : afterCalibration(*device);
}

int KcProxySpectrograph::factoryCalibration(const QString& grating)
{
    const QSharedPointer<IKcSpectrograph> device = deviceOrLog();
    if (!device)
        return -2;
    const int result = device->factoryCalibration(grating);
    return result != 0 ? result : afterCalibration(*device);
}
