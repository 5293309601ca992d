/*
 * Combines a tunable filter on a motor with a wheel of fixed filters and presents both as one
 * filter choice. A mode number routes the calls: in mode 1 they go to the base class while the
 * wheel rests on its broadband position, in mode 2 they are answered by the wheel while the motor
 * stands at the wheel stage angle. init must succeed first, because it finds the broadband name
 * and the static names that later calls use to tell the two kinds apart. Those names and the
 * chosen static filter are shared under m_comboMutex, which is released before the wheel is
 * called.
 */
#include "KcProxyFilterCombo.h"

#include "devices/KcLightbay.h"
#include "devices/KcStaticFilterWheel.h"
#include "util/KLog.h"
#include "description/KcAbstractFilter.h"
#include "util/number/KNumericUtils.h"

#include <QMutexLocker>

namespace {

// Context key of the motor angle used while a static filter is selected; init refuses to go on
// without it.
const QString kComboWheelStageAngle = QStringLiteral("WheelStageAngle");

// Boxes the values one by one, in order, so that a registration vector fits into a QVariant map;
// an empty vector gives an empty list.
QVariantList comboDoubleList(const QVector<double>& values)
{
    QVariantList list;
    for (double value : values)
        list.append(value);
    return list;
}

} // namespace

KcProxyFilterCombo::KcProxyFilterCombo(const KcComponentId& id, QSharedPointer<KcLightbay> unit,
                                       const KcLightbayFilterConfig& config, QSharedPointer<KcStaticFilterWheel> wheel)
    : KcProxyFilter(id, std::move(unit), config), m_wheel(wheel)
{
}

KcProxyFilterCombo::~KcProxyFilterCombo() = default;

// The returned strong reference keeps the wheel alive for as long as the caller holds it, so
// callers take it once and use that copy. Null means the failure is already logged, and callers
// only have to return their error.
QSharedPointer<KcStaticFilterWheel> KcProxyFilterCombo::lockWheel() const
{
    QSharedPointer<KcStaticFilterWheel> wheel = m_wheel.toStrongRef();
    if (!wheel)
        KLOG_FAILURE(QStringLiteral("Error: Missing static filter resource"));
    return wheel;
}

// Returns a copy taken under the lock, so the caller can hand the name to the wheel without
// holding the mutex.
QString KcProxyFilterCombo::currentStaticFilter() const
{
    QMutexLocker lock(&m_comboMutex);
    return m_currentStaticFilter;
}

int KcProxyFilterCombo::init()
{
    // From here on every tunable filter of the process names its automatic choice this way.
    setAutomaticModeName(QStringLiteral("Tunable Automatic"));
    const int code = KcProxyFilter::init();
    if (code != 0)
        return code;
    if (!contextInfo().contains(kComboWheelStageAngle) || !hasBroadbandMode()) {
        KLOG_FAILURE(QStringLiteral("FilterCombo's filter must have a broadband position"));
        return -6;
    }
    // Starts in tunable mode. The steps below can still fail and then return their code with the
    // mode already set.
    m_mode = 1;
    const QSharedPointer<KcStaticFilterWheel> wheel = lockWheel();
    if (!wheel)
        return -1;
    QString broadband;
    QStringList staticFilters;
    // Splits the wheel's names into the broadband position and the selectable static filters. If
    // several names are broadband, the last one is kept and the others end up in neither place.
    for (const QString& name : wheel->filterNames()) {
        bool isBroadband = false;
        wheel->isBroadband(name, isBroadband);
        if (isBroadband)
            broadband = name;
        else
            staticFilters.append(name);
    }
    {
        QMutexLocker lock(&m_comboMutex);
        m_broadbandFilter = broadband;
        m_staticFilters = staticFilters;
    }
    if (broadband.isEmpty()) {
        KLOG_FAILURE(QStringLiteral("FilterCombo's static filter must have a broadband position"));
        return -12;
    }
    // The wheel must start on broadband because mode 1 relies on it adding no filtering of its own
    // to the tunable filter.
    return wheel->setFilter(broadband) == 0 ? 0 : -14;
}

void KcProxyFilterCombo::updateContextInfo(QMap<QString, QVariant>& info)
{
    KcProxyFilter::updateContextInfo(info);
    for (const QString& name : staticFilterList())
        filterInfo(name, info);
}

// Asks the wheel on each call instead of reading m_staticFilters, so the result does not depend on
// init. A missing wheel gives an empty list.
QStringList KcProxyFilterCombo::staticFilterList()
{
    const QSharedPointer<KcStaticFilterWheel> wheel = lockWheel();
    if (!wheel)
        return QStringList();
    QStringList names;
    for (const QString& name : wheel->filterNames()) {
        bool isBroadband = false;
        wheel->isBroadband(name, isBroadband);
        if (!isBroadband)
            names.append(name);
    }
    return names;
}

int KcProxyFilterCombo::moveToWheelStageAngle()
{
    if (!lightbayUnit()) {
        KLog::instance()->log(3, QStringLiteral("Error: Missing filter resource"));
        return -1;
    }
    // The base's broadband angle is only the fallback; a WheelStageAngle in the context replaces
    // it.
    double angle = broadbandAngle();
    const QMap<QString, QVariant> context = contextInfo();
    if (context.contains(kComboWheelStageAngle))
        angle = context.value(kComboWheelStageAngle).toDouble();
    if (KcProxyFilter::setAngle(angle) != 0) {
        KLOG_FAILURE(QStringLiteral("Filter failure to set filtering to filter wheel angle: %1").arg(angle));
        return -2;
    }
    return 0;
}

// A name found in the static list selects the wheel; any other name, known or not, is left to the
// base class to accept or refuse.
int KcProxyFilterCombo::setFilteringMode(const QString& name)
{
    const QSharedPointer<KcStaticFilterWheel> wheel = lockWheel();
    if (!wheel)
        return -1;
    QString broadband;
    bool isStatic = false;
    {
        QMutexLocker lock(&m_comboMutex);
        broadband = m_broadbandFilter;
        isStatic = m_staticFilters.contains(name);
    }
    if (isStatic) {
        // With filtering off the wheel is not moved, but the name is still remembered and mode 2
        // entered, so switching filtering on later puts this filter in place. A wheel failure
        // returns before any signal or state change.
        if (filteringFlag() && wheel->setFilter(name) != 0) {
            KLOG_FAILURE(QStringLiteral("Failure to set filter ") + name);
            return -14;
        }
        double wavelength = 0.0;
        wheel->getWavelength(name, wavelength);
        emit sigStateChanged(QStringLiteral("Filter"), name);
        // A fixed filter has a single wavelength, so the range shrinks to one point: a filter at
        // 520 nm announces 520 to 520.
        emit sigUpdateRange(QStringLiteral("Wavelength"), wavelength, wavelength);
        emit sigStateChanged(QStringLiteral("Wavelength"), wavelength);
        {
            QMutexLocker lock(&m_comboMutex);
            m_currentStaticFilter = name;
        }
        m_mode = 2;
        return moveToWheelStageAngle();
    }
    m_mode = 1;
    const int code = KcProxyFilter::setFilteringMode(name);
    if (code != 0) {
        KLOG_FAILURE(QStringLiteral("Failure to set filter ") + name);
        return code;
    }
    // The range call reaches the override in this class, which passes a name that is not static on
    // to the base. If it fails, -1 to 0 is announced in place of a range.
    Range range(-1.0, 0.0);
    if (getExtendedRange(name, range) == 0)
        emit sigUpdateRange(QStringLiteral("Wavelength"), range.first, range.second);
    else
        emit sigUpdateRange(QStringLiteral("Wavelength"), -1, 0);
    emit sigStateChanged(QStringLiteral("Filter"), name);
    emit sigStateChanged(QStringLiteral("Wavelength"), lastAnnouncedWavelength());
    // The wheel goes to broadband only once the base has accepted the name; a refusal above
    // returns with the wheel where it was.
    if (wheel->setFilter(broadband) != 0) {
        KLOG_FAILURE(QStringLiteral("Failure to set filter ") + name);
        return -14;
    }
    return 0;
}

int KcProxyFilterCombo::restoreStaticFiltering()
{
    // The flag has to be set before setFilteringMode runs, since that method skips the wheel
    // movement while the flag is off.
    setFilteringFlag(true);
    emit sigStateChanged(QStringLiteral("Filtering Mode"), QStringLiteral("Band-pass"));
    for (const char* key : {"Filter", "@Angle", "Wavelength", "Harmonic Filter"})
        emit sigUpdateAvailable(QString::fromLatin1(key), true);
    // Selecting the remembered name again moves the wheel and the motor and repeats the filter and
    // wavelength signals.
    return setFilteringMode(currentStaticFilter());
}

// Switching on depends on the mode: a static choice has to be put back on the wheel, while a
// tunable one needs only the base, the wheel already being on broadband. Switching off is the same
// in both modes and leaves the mode untouched, which is how the earlier choice is found again.
int KcProxyFilterCombo::setFiltering(bool on)
{
    if (on) {
        switch (m_mode.load()) {
        case 2:
            return restoreStaticFiltering();
        case 1:
            return KcProxyFilter::setFiltering(true);
        default:
            // Nothing is selected before the initialisation.
            return -2;
        }
    }
    const QSharedPointer<KcStaticFilterWheel> wheel = lockWheel();
    if (!wheel)
        return -1;
    QString broadband;
    {
        QMutexLocker lock(&m_comboMutex);
        broadband = m_broadbandFilter;
    }
    // The result is kept rather than returned at once, so the base is switched off even when the
    // wheel fails to move; -14 then reports the wheel.
    const int moved = wheel->setFilter(broadband);
    KcProxyFilter::setFiltering(false);
    return moved != 0 ? -14 : 0;
}

int KcProxyFilterCombo::getRealWavelength(double& wavelength)
{
    switch (m_mode.load()) {
    case 1:
        return KcProxyFilter::getRealWavelength(wavelength);
    case 2: {
        const QSharedPointer<KcStaticFilterWheel> wheel = lockWheel();
        if (!wheel)
            return -1;
        wheel->getWavelength(currentStaticFilter(), wavelength);
        return 0;
    }
    default:
        return -14;
    }
}

// A static filter cannot be tuned, so in mode 2 a request succeeds only if it matches the filter's
// own wavelength, and nothing moves. With a 520 nm filter, 520 returns 0 and 600 is logged and
// returns -14.
int KcProxyFilterCombo::moveToWavelength(double wavelength)
{
    switch (m_mode.load()) {
    case 1:
        return KcProxyFilter::moveToWavelength(wavelength);
    case 2: {
        const QSharedPointer<KcStaticFilterWheel> wheel = lockWheel();
        if (!wheel)
            return -1;
        const QString current = currentStaticFilter();
        double centre = 0.0;
        // Without a known centre the comparison is made against 0, so an ordinary wavelength is
        // refused.
        if (wheel->getWavelength(current, centre) != 0)
            centre = 0.0;
        if (almostEqual(wavelength, centre))
            return 0;
        KLOG_FAILURE(QStringLiteral("Static filter (%1)(%2 nm) invalid wavelength request (%3)")
                         .arg(current)
                         .arg(centre)
                         .arg(wavelength));
        return -14;
    }
    default:
        return -14;
    }
}

QStringList KcProxyFilterCombo::filterList()
{
    return KcProxyFilter::filterList() + staticFilterList();
}

QStringList KcProxyFilterCombo::physicalFilterList()
{
    return KcProxyFilter::physicalFilterList() + staticFilterList();
}

// In mode 2 the name of the chosen static filter serves as the mode. It is the remembered choice,
// not the wheel's position, so it stays the same while filtering is off.
int KcProxyFilterCombo::getFilteringMode(QString& mode)
{
    switch (m_mode.load()) {
    case 1:
        return KcProxyFilter::getFilteringMode(mode);
    case 2:
        if (!lockWheel())
            return -1;
        mode = currentStaticFilter();
        return 0;
    default:
        mode.clear();
        KLOG_FAILURE(QStringLiteral("Undefined filtering mode"));
        return -2;
    }
}

int KcProxyFilterCombo::getCurrentFilter(QString& name)
{
    switch (m_mode.load()) {
    case 1:
        return KcProxyFilter::getCurrentFilter(name);
    case 2: {
        const QSharedPointer<KcStaticFilterWheel> wheel = lockWheel();
        if (!wheel)
            return -1;
        // Asks the wheel itself, unlike getFilteringMode; with filtering off the wheel has been
        // sent to broadband, so the two answers can differ.
        return wheel->getCurrentFilter(name) == 0 ? 0 : -14;
    }
    default:
        name.clear();
        KLOG_FAILURE(QStringLiteral("Undefined filtering mode"));
        return -2;
    }
}

// The wheel is required even for a tunable name, so a missing wheel gives -1 for both kinds. A
// static filter's range has equal ends.
int KcProxyFilterCombo::getExtendedRange(QString filter, Range& range)
{
    const QSharedPointer<KcStaticFilterWheel> wheel = lockWheel();
    if (!wheel)
        return -1;
    bool isStatic = false;
    {
        QMutexLocker lock(&m_comboMutex);
        isStatic = m_staticFilters.contains(filter);
    }
    if (!isStatic)
        return KcProxyFilter::getExtendedRange(filter, range);
    double centre = 0.0;
    if (wheel->getWavelength(filter, centre) != 0)
        centre = 0.0;
    range = Range(centre, centre);
    return 0;
}

int KcProxyFilterCombo::filterInfo(const QString& filter, QMap<QString, QVariant>& info)
{
    const QSharedPointer<KcStaticFilterWheel> wheel = lockWheel();
    if (!wheel)
        return -1;
    int position = -1;
    {
        QMutexLocker lock(&m_comboMutex);
        // The index serves two purposes: -1 sends the name to the base class, and any other value
        // becomes part of the key number below.
        position = m_staticFilters.indexOf(filter);
    }
    if (position < 0)
        return KcProxyFilter::filterInfo(filter, info);
    // The unit is needed only for its filter count. With 3 names in the unit, the static filter at
    // index 1 is written under "Grating/4/".
    const QSharedPointer<KcLightbay> unit = lightbayUnit();
    if (!unit) {
        KLog::instance()->log(3, QStringLiteral("Error: Missing filter resource"));
        return -1;
    }
    // The static filters are numbered after the tunable filter's own.
    const QString prefix =
        QStringLiteral("%1/%2/").arg(QStringLiteral("Grating")).arg(unit->filterNames().size() + position);
    double centre = 0.0;
    wheel->getWavelength(filter, centre);
    double fwhm = 0.0;
    wheel->getFwhm(filter, fwhm);
    bool isBroadband = false;
    wheel->isBroadband(filter, isBroadband);
    KcFilterRegistration registration;
    wheel->getRegistration(filter, registration);
    info.insert(prefix + QStringLiteral("Name"), filter);
    // Both limits get the same centre, as a static filter has no tuning range.
    info.insert(prefix + QStringLiteral("MaxWavelength"), centre);
    info.insert(prefix + QStringLiteral("MinWavelength"), centre);
    info.insert(prefix + QStringLiteral("FWHM"), fwhm);
    info.insert(prefix + QStringLiteral("Type"), KcAbstractFilter::typeToString(isBroadband ? 4 : 3));
    info.insert(prefix + QStringLiteral("Registration/Translation_X"),
                comboDoubleList(registration.translateHorizontal));
    info.insert(prefix + QStringLiteral("Registration/Translation_Y"), comboDoubleList(registration.translateVertical));
    info.insert(prefix + QStringLiteral("Registration/Scaling_X"), comboDoubleList(registration.scaleHorizontal));
    info.insert(prefix + QStringLiteral("Registration/Scaling_Y"), comboDoubleList(registration.scaleVertical));
    return 0;
}

bool KcProxyFilterCombo::isTunable(const QString& filter)
{
    QMutexLocker lock(&m_comboMutex);
    // The list is filled by init; until then it is empty and any name counts as tunable.
    return !m_staticFilters.contains(filter);
}
