/*
 * Gives a tunable filter a Raman shift axis by converting between its wavelength and a shift
 * relative to the laser of the current illumination mode. updateLaser stores the laser wavelength
 * and a validity flag under a mutex, and shift reads, moves and ranges start from that pair. init
 * fills it from the selector's mode and then connects to the master and the selector, so that
 * later changes of mode, wavelength or filter announce the shift again. A set shift is turned into
 * a wavelength and moves the master; operations under other names are handed to the master.
 */
#include "KcProxyFilterRaman.h"

#include "system/illumination/KcProxyIlluminationSelector.h"
#include "util/KError.h"
#include "util/KLog.h"

#include <QMutexLocker>

#include <cmath>
#include <utility>

namespace {
const QString ramanWavenumberName = QStringLiteral("Wavenumber");
const QString ramanLaserWavelengthName = QStringLiteral("Laser Wavelength");
const QString ramanWavelengthName = QStringLiteral("Wavelength");
// One centimetre holds 1e7 nm, so an inverse wavelength in 1/nm times this factor is in cm-1.
constexpr double ramanCentimetresPerNanometre = 1e7;
constexpr int ramanNoLaserRead = -8;

// NaN fails the comparison and infinity fails isfinite, so callers can divide by an accepted value
// without meeting zero.
bool ramanPositiveWavelength(double nm)
{
    return nm > 0.0 && std::isfinite(nm);
}
}

KcProxyFilterRaman::KcProxyFilterRaman(const KcComponentId& id, QSharedPointer<IKcProxyFilter> master,
                                       QSharedPointer<KcProxyIlluminationSelector> selector)
    : KcProxyFilterDefaultImpl(id, std::move(master)), m_selector(std::move(selector))
{
}

KcProxyFilterRaman::~KcProxyFilterRaman() = default;

int KcProxyFilterRaman::wavelengthToWavenumber(double wavelength, double& shift, double laserWavelength)
{
    if (!ramanPositiveWavelength(wavelength) || !ramanPositiveWavelength(laserWavelength))
        return KErr::Failure;
    // With a 532 nm laser and a wavelength of 550 nm this is 18796.99 - 18181.82, about 615.2
    // cm-1. A wavelength shorter than the laser's gives a negative shift: 520 nm gives about
    // -433.8.
    const double value = (1.0 / laserWavelength - 1.0 / wavelength) * ramanCentimetresPerNanometre;
    if (!std::isfinite(value))
        return KErr::Failure;
    shift = value;
    return KErr::Ok;
}

int KcProxyFilterRaman::wavenumberToWavelength(double shift, double& wavelength, double laserWavelength)
{
    if (!std::isfinite(shift) || !ramanPositiveWavelength(laserWavelength))
        return KErr::Failure;
    // The inverse of the formula above: 1000 cm-1 from a 532 nm laser leaves 17796.99 cm-1, which
    // is about 561.89 nm.
    const double inverse = 1.0 / laserWavelength - shift / ramanCentimetresPerNanometre;
    // A shift at or beyond the laser's own wavenumber has no wavelength.
    if (!(inverse > 0.0))
        return KErr::Failure;
    const double value = 1.0 / inverse;
    if (!ramanPositiveWavelength(value))
        return KErr::Failure;
    wavelength = value;
    return KErr::Ok;
}

// Copies wavelength and flag under one lock so that they belong together. nm is written even when
// the result is false, and then holds the last valid laser or the initial 532, so callers must
// test the result before using it.
bool KcProxyFilterRaman::laserWavelength(double& nm) const
{
    QMutexLocker lock(&m_laserMutex);
    nm = m_laserWavelength;
    return m_laserValid;
}

// The filter is read before the laser is checked, so a failing filter reports its own error even
// when there is no laser either.
int KcProxyFilterRaman::currentWavenumber(double& shift)
{
    double wavelength = -1.0;
    const int result = getRealWavelength(wavelength);
    if (result != 0)
        return result;
    double laser = 0.0;
    if (!laserWavelength(laser))
        return KErr::NotSupportedByProxy;
    return wavelengthToWavenumber(wavelength, shift, laser);
}

int KcProxyFilterRaman::wavenumberRange(QPair<double, double>& range)
{
    QString mode;
    int result = getFilteringMode(mode);
    if (result != 0)
        return result;
    Range extended(0.0, 0.0);
    result = getExtendedRange(mode, extended);
    if (result != 0)
        return result;
    double laser = 0.0;
    if (!laserWavelength(laser))
        return KErr::NotSupportedByProxy;
    double first = 0.0;
    double second = 0.0;
    if (wavelengthToWavenumber(extended.first, first, laser) != 0
        || wavelengthToWavenumber(extended.second, second, laser) != 0)
        return KErr::Failure;
    // The shift grows with the wavelength, but sorting keeps the result ordered if the master
    // gives its ends the other way round. With a 532 nm laser, 500 to 700 nm becomes about -1203.0
    // to 4511.3 cm-1.
    range = qMakePair(std::min(first, second), std::max(first, second));
    return KErr::Ok;
}

void KcProxyFilterRaman::updateLaser(const QString& mode)
{
    bool monochromatic = false;
    double nm = -1.0;
    // The chain stops at the first failure, so the wavelength is asked only of a mode known to be
    // monochromatic.
    bool valid = m_selector && m_selector->isMonochromatic(mode, monochromatic) == 0 && monochromatic
                 && m_selector->getWavelength(mode, nm) == 0 && ramanPositiveWavelength(nm);
    {
        // The lock must end with this block: currentWavenumber and wavenumberRange below take the
        // same non-recursive mutex through laserWavelength and would deadlock, as would a directly
        // connected listener that reads the laser.
        QMutexLocker lock(&m_laserMutex);
        m_laserValid = valid;
        if (valid)
            m_laserWavelength = nm;
    }
    bool filtering = true;
    isFiltering(filtering);
    double shift = 0.0;
    QPair<double, double> range(0.0, 0.0);
    // Without filtering or a valid laser, the shift 0 and the range 0 to 0 are still announced
    // below, so listeners do not keep values of the previous laser.
    if (filtering && valid) {
        if (currentWavenumber(shift) != 0)
            shift = 0.0;
        if (wavenumberRange(range) != 0)
            range = qMakePair(0.0, 0.0);
    }
    emit sigUpdateAvailable(ramanWavenumberName, filtering && valid);
    emit sigStateChanged(ramanWavenumberName, shift);
    emit sigUpdateRange(ramanWavenumberName, range.first, range.second);
}

// State changes of both the master and the selector arrive here and are told apart by key alone.
void KcProxyFilterRaman::slotStateChanged(QString key, QVariant value)
{
    if (key == ramanWavelengthName) {
        double shift = 0.0;
        double laser = 0.0;
        bool ok = false;
        const double wavelength = value.toDouble(&ok);
        if (!ok || !laserWavelength(laser) || wavelengthToWavenumber(wavelength, shift, laser) != 0)
            shift = 0.0;
        emit sigStateChanged(ramanWavenumberName, shift);
    } else if (key == QLatin1String("Mode")) {
        // A new laser changes the shift even though the filter has not moved, so availability,
        // state and range are all announced again.
        updateLaser(value.toString());
    } else if (key == QLatin1String("Filter")) {
        // Another filter can cover other wavelengths, so the range is worked out again; a failure
        // is announced as 0 to 0.
        QPair<double, double> range(0.0, 0.0);
        if (wavenumberRange(range) != 0)
            range = qMakePair(0.0, 0.0);
        emit sigUpdateRange(ramanWavenumberName, range.first, range.second);
    }
}

void KcProxyFilterRaman::slotUpdateAvailable(QString key, bool available)
{
    double laser = 0.0;
    if (key == ramanWavelengthName)
        emit sigUpdateAvailable(ramanWavenumberName, available && laserWavelength(laser));
}

int KcProxyFilterRaman::init()
{
    if (!master() || !m_selector) {
        KLOG_FAILURE(QStringLiteral("Cannot create Proxy Filter Raman with NULL sub-proxy."));
        return KErr::Failure;
    }
    QVariant mode;
    // Runs the slot by hand, as if the selector had just announced its mode, because a mode set
    // before the connections below would otherwise go unnoticed. If the mode cannot be read, the
    // laser stays invalid until a "Mode" signal comes.
    if (m_selector->getValue(QStringLiteral("Mode"), mode) == 0)
        slotStateChanged(QStringLiteral("Mode"), mode);
    relayMasterSignals();
    // A direct connection runs the slots in the emitting thread, which is why the laser pair needs
    // its mutex. The unique flag keeps a repeated init from connecting twice and announcing each
    // change twice.
    const auto once = Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection);
    connect(master().data(), &KcProxy::sigStateChanged, this, &KcProxyFilterRaman::slotStateChanged, once);
    connect(master().data(), &KcProxy::sigUpdateAvailable, this, &KcProxyFilterRaman::slotUpdateAvailable, once);
    connect(m_selector.data(), &KcProxy::sigStateChanged, this, &KcProxyFilterRaman::slotStateChanged, once);
    return KErr::Ok;
}

void KcProxyFilterRaman::menus(QList<QAction*>& actions)
{
    appendStandardMenu(operations(), actions);
}

QList<KcOperation> KcProxyFilterRaman::operations()
{
    QList<KcOperation> list = master() ? master()->operations() : QList<KcOperation>();
    // The shift goes right after "Wavelength", or to the end of the list when the master offers no
    // such entry.
    int at = list.size();
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i).name() == ramanWavelengthName) {
            at = i + 1;
            break;
        }
    }
    list.insert(at, KcOperation(ramanWavenumberName, 0.0));
    return applyOperationFlags(list);
}

int KcProxyFilterRaman::execute(const KcOperation& operation, bool wait)
{
    if (!master())
        return KErr::Failure;
    if (operation.name() != ramanWavenumberName)
        return master()->execute(operation, wait);
    const QVariant value = operation.value();
    // The type must be exactly double: an integer or a numeric text is refused, not converted.
    if (value.userType() != QMetaType::Double)
        return KErr::Failure;
    const double shift = value.toDouble();
    double laser = 0.0;
    if (!laserWavelength(laser))
        return KErr::NotSupportedByProxy;
    double wavelength = 0.0;
    if (wavenumberToWavelength(shift, wavelength, laser) != 0) {
        KLOG_FAILURE(QStringLiteral("Raman filter %1: no wavelength for %2 cm-1 with a %3 nm laser")
                         .arg(componentId().componentName())
                         .arg(shift)
                         .arg(laser));
        return KErr::OutOfRange;
    }
    return waitMotorDoneAfter(moveToWavelength(wavelength), wait);
}

// The master is asked first and its answer wins; the two names added here are tried after it
// declines. For an unknown name the master's own error is returned.
int KcProxyFilterRaman::getValue(const QString& operation, QVariant& value)
{
    const int result = master() ? master()->getValue(operation, value) : KErr::NotSupportedByProxy;
    if (result == 0)
        return result;
    if (operation == ramanWavenumberName) {
        double shift = 0.0;
        const int own = currentWavenumber(shift);
        if (own == 0)
            value = shift;
        return own;
    }
    if (operation == ramanLaserWavelengthName) {
        double laser = 0.0;
        if (!laserWavelength(laser))
            return ramanNoLaserRead;
        value = laser;
        return KErr::Ok;
    }
    return result;
}

int KcProxyFilterRaman::isAvailable(const QString& operation, bool& available)
{
    if (!master())
        return KErr::NotSupportedByProxy;
    if (operation != ramanWavenumberName)
        return master()->isAvailable(operation, available);
    // The shift follows the wavelength, which the master offers while filtering.
    bool wavelengthAvailable = false;
    const int result = master()->isAvailable(ramanWavelengthName, wavelengthAvailable);
    if (result != 0)
        return result;
    double laser = 0.0;
    available = wavelengthAvailable && laserWavelength(laser);
    return KErr::Ok;
}

int KcProxyFilterRaman::getDoubleRange(const QString& operation, QPair<double, double>& range, int& decimals)
{
    const int result =
        master() ? master()->getDoubleRange(operation, range, decimals) : KErr::NotSupportedByProxy;
    if (result == 0 || operation != ramanWavenumberName)
        return result;
    // The number of decimals is set before the range is known, so it is written even when the
    // range then fails.
    decimals = 1;
    QPair<double, double> shifts(0.0, 0.0);
    const int own = wavenumberRange(shifts);
    // Without a laser there is no range to offer, which is not a failure of the filter.
    if (own != 0 && own != KErr::NotSupportedByProxy)
        return own;
    range = own == 0 ? shifts : qMakePair(0.0, 0.0);
    return KErr::Ok;
}
