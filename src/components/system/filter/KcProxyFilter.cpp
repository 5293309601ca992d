/*
 * Turns a tunable filter by commanding one motor of a lightbay unit. The commanded angle in
 * m_angle is the central state: the present grating and wavelength are not stored but worked out
 * from it with the unit's help. Requests for a wavelength or a grating are converted to an angle
 * and end in applyAngle, which moves the motor, sets the harmonic line and announces what changed.
 * m_filtering decides whether the motor stands at m_angle or at the broadband angle. init has to
 * run first, since it chooses the selection mode, the ranges and the starting angle.
 */
#include "KcProxyFilter.h"

#include "system/proxy/KcProxyRelay.h"
#include "devices/KcLightbay.h"
#include "drivers/KdClock.h"
#include "util/KAppOptions.h"
#include "util/KLog.h"
#include "description/KcCalibrationVerdict.h"
#include "description/KcGratingDescription.h"
#include "util/number/KNumericUtils.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QSettings>

#include <algorithm>
#include <cmath>

namespace {
// These texts are operation names and also the keys of the emitted signals, so a changed text
// affects execute, getValue and the listeners together. "Band-pass" and "Broadband" are the two
// values of "Filtering Mode". "Trigger" is only announced by setTrigger; execute does not accept
// it.
const QString kFilteringMode = QStringLiteral("Filtering Mode");
const QString kFilter = QStringLiteral("Filter");
const QString kWavelength = QStringLiteral("Wavelength");
const QString kAngle = QStringLiteral("@Angle");
const QString kHarmonic = QStringLiteral("Harmonic Filter");
const QString kTrigger = QStringLiteral("Trigger");
const QString kBandPass = QStringLiteral("Band-pass");
const QString kBroadband = QStringLiteral("Broadband");
// Node kind of the sequencer's filter scan.
constexpr t_NodeType kFilterScanNode = static_cast<t_NodeType>(33);

// The result holds a list of variants in the order of the input; an empty vector gives an empty
// list, not an invalid variant.
QVariant doubleList(const QVector<double>& values)
{
    QList<QVariant> list;
    for (double v : values)
        list << v;
    return list;
}

bool isText(const QVariant& value)
{
    return value.userType() == QMetaType::QString;
}

// A number carried as a number (a text is not taken for one).
bool toNumber(const QVariant& value, double* out)
{
    // Text is refused before the conversion because QVariant would parse a string such as "500"
    // and report success. Past this point out is written even when the conversion fails, so the
    // result has to be checked first.
    if (!value.isValid() || isText(value))
        return false;
    bool ok = false;
    *out = value.toDouble(&ok);
    return ok;
}
} // namespace

// Only a weak reference to the unit is kept, so the proxy does not prolong its life and each
// method has to lock it again. A null unit is tolerated here: the progress relay is left out and
// later calls return -1. The motor is not touched before init.
KcProxyFilter::KcProxyFilter(const KcComponentId& id, QSharedPointer<KcLightbay> unit,
                             const KcLightbayFilterConfig& config)
    : IKcProxyFilter(id),
      m_unit(unit),
      m_motorIndex(config.filterMotorId),
      m_broadbandAvailable(config.hasBroadBand),
      m_broadbandAngle(config.broadBandPosition),
      m_manualSelectionAllowed(config.manualGrating || isHiddenFeaturesRunLevel()),
      m_harmonicGpio(config.harmonicFilterGpio)
{
    if (unit)
        connect(unit.data(), &KcLightbay::sigAutoCalibrateProgress, this, &IKcProxyFilter::sigAutoCalibrateProgress);
    // The component's name prefixes the settings keys, which keeps several filters apart in one
    // settings store: a filter named "F1" uses "F1/isFiltering". Settings saved under another name
    // are not found again.
    const QString name = id.componentName();
    m_keyFiltering = name + QStringLiteral("/isFiltering");
    m_keyFilter = name + QStringLiteral("/filter");
    m_keyWavelength = name + QStringLiteral("/wavelength");
}

KcProxyFilter::~KcProxyFilter() = default;

// The strong pointer returned keeps the unit alive for as long as the caller holds it, even if its
// owner lets go meanwhile. A missing unit is logged here, so callers just return -1.
QSharedPointer<KcLightbay> KcProxyFilter::lockUnit() const
{
    QSharedPointer<KcLightbay> unit = m_unit.toStrongRef();
    if (!unit)
        KLOG_FAILURE_AT(3, "Error: Missing filter resource");
    return unit;
}

// Runs one call on the locked unit and translates its outcome: -1 without a unit, 0 on success,
// and -2 with a log entry for any other unit code. Methods that need their own result codes or
// emit signals lock the unit themselves instead.
template <class Call>
int KcProxyFilter::callUnit(const QString& failure, Call&& call)
{
    const QSharedPointer<KcLightbay> unit = lockUnit();
    if (!unit)
        return -1;
    const int code = call(*unit);
    return code == 0 ? 0 : unitFailure(failure, code);
}

// The unit's code goes into the log only; the caller gets -2 whatever it was. A unit code of 7 is
// logged as the message followed by "[7: ...]" with the unit's text for it. init passes 0 for
// failures it finds itself.
int KcProxyFilter::unitFailure(const QString& message, int unitCode, int level) const
{
    const QString text =
        QStringLiteral("%1 [%2: %3]").arg(message).arg(unitCode).arg(KcLightbay::errorString(unitCode));
    KLOG_FAILURE_AT(level, text);
    return -2;
}

// ---- Lifecycle ----

int KcProxyFilter::init()
{
    // The order of the steps matters: the motor is initialised before it is positioned, the
    // automatic mode is settled before the ranges that depend on it, and the angle, the filtering
    // state and the harmonic flags are set before applyHarmonicFilter reads them.
    const QSharedPointer<KcLightbay> unit = lockUnit();
    if (!unit)
        return -1;
    int code = unit->initializeMotor(m_motorIndex);
    if (code != 0)
        return unitFailure(QStringLiteral("Filter failure"), code);
    const QStringList names = unit->filterNames();
    if (names.isEmpty())
        return unitFailure(QStringLiteral("Filter failure: empty filter list."), 0);
    // At least one way of choosing a grating must remain. With a single grating there is no
    // automatic mode, so init then succeeds only if manual selection is allowed by the
    // configuration or by the run level.
    m_automaticModeAvailable = canUseAutomaticMode(unit, names);
    if (!m_automaticModeAvailable && !m_manualSelectionAllowed)
        return unitFailure(
            QStringLiteral("Filter failure: no auto filter mode available, but manual mode is forbidden!"), 0);
    computeAutomaticRanges(names);
    m_harmonicFilterPresent = m_harmonicGpio != -1;
    m_harmonicAuto = m_harmonicGpio != -1;
    // The starting point is the shortest regular wavelength of the first grating listed. Its angle
    // is kept in m_angle even when the motor starts in broadband, so the first switch to filtering
    // has a place to go.
    double minimum = 0.0, angle = 0.0;
    unit->getMinWavelength(names.first(), &minimum);
    unit->wavelengthToAngle(names.first(), minimum, &angle);
    m_angle = angle;
    m_automaticSelection = m_automaticModeAvailable.load();
    // A unit with a broadband position starts there, unfiltered; one without it filters from the
    // start, as it has no other state.
    m_filtering = !m_broadbandAvailable;
    const double target = m_filtering ? angle : m_broadbandAngle;
    code = unit->setMotorPosition(m_motorIndex, target);
    if (code != 0)
        return unitFailure(QStringLiteral("Filter failure: Cannot set angle to %1.").arg(target, 0, 'g'), code);
    // A harmonic line that cannot be set does not fail the initialisation; applyHarmonicFilter has
    // logged it by then.
    applyHarmonicFilter(unit);
    return 0;
}

void KcProxyFilter::release()
{
    // The reference is locked directly rather than through lockUnit, so releasing after the unit
    // has gone leaves no error in the log.
    const QSharedPointer<KcLightbay> unit = m_unit.toStrongRef();
    if (!unit)
        return;
    // Parks the motor at 0 without changing m_angle; the proxy's own state still describes the
    // last request.
    unit->setMotorPosition(m_motorIndex, 0.0);
    if (m_harmonicFilterPresent)
        unit->setGpio(m_harmonicGpio, false);
}

// ---- Operations of the uniform interface ----

void KcProxyFilter::menus(QList<QAction*>& actions)
{
    QMenu* menu = createComponentMenu();
    createSetupActions(operations(), menu);
    // The scan entry appears only when the context information contains "ScanSupport". Triggering
    // it starts no scan here: slotScanAction asks, by signal, for a scan node for this component.
    if (contextInfo().contains(QStringLiteral("ScanSupport"))) {
        auto* action = new QAction(QIcon(QStringLiteral(":/opAcquisition_Ico")), QStringLiteral("Filter Scan"), menu);
        action->setStatusTip(QStringLiteral("Configure a Filter Scan"));
        action->setData(QVariant::fromValue(componentId()));
        connect(action, &QAction::triggered, this, &KcProxyFilter::slotScanAction);
        menu->addAction(action);
    }
    actions.append(menu->menuAction());
}

void KcProxyFilter::slotScanAction()
{
    emit sigAddSystemNode(kFilterScanNode, componentId());
}

// Lets getValue and isAvailable tell an unknown name (-101) from a known operation that failed. A
// new operation has to be added here as well as in execute and operations.
bool KcProxyFilter::isOperationName(const QString& name) const
{
    return name == kFilteringMode || name == kFilter || name == kWavelength || name == kAngle || name == kHarmonic;
}

QList<KcOperation> KcProxyFilter::operations()
{
    QList<KcOperation> ops;
    // The index follows the order of the list just before it: 0 is broadband, 1 is band-pass.
    if (m_broadbandAvailable)
        ops << KcOperation(kFilteringMode, QStringList{kBroadband, kBandPass}, m_filtering ? 1 : 0);
    const bool hidden = isHiddenFeaturesRunLevel();
    const QStringList filters = filterList();
    // A choice of filter is worth offering only if manual selection is allowed and there is more
    // than one entry; at the hidden-features level it is shown regardless.
    if ((m_manualSelectionAllowed && filters.size() > 1) || hidden) {
        QString mode;
        getFilteringMode(mode);
        // indexOf gives -1 when the mode is not in the list, for example an empty mode because the
        // angle lies on no grating; the first entry is shown then.
        ops << KcOperation(kFilter, filters, std::max(0, static_cast<int>(filters.indexOf(mode))));
    }
    // The wavelength is derived from m_angle, so it can be shown in broadband too; with the angle
    // on no grating it is shown as 0.
    double wavelength = 0.0;
    if (getRealWavelength(wavelength) != 0)
        wavelength = 0.0;
    ops << KcOperation(kWavelength, wavelength);
    if (hidden) {
        double angle = 0.0;
        getAngle(angle);
        ops << KcOperation(kAngle, angle);
    }
    if (m_harmonicFilterPresent)
        ops << KcOperation(kHarmonic, QStringLiteral("Automatic"), QStringLiteral("Off"), m_harmonicAuto.load());
    return applyOperationFlags(ops);
}

// A value of the wrong type is answered like an unknown name: "Wavelength" with the text "500"
// gives -101 and nothing moves. Waiting happens only after a successful request, so a failure is
// returned at once.
int KcProxyFilter::execute(const KcOperation& operation, bool wait)
{
    const QString name = operation.name();
    const QVariant value = operation.value();
    double number = 0.0;
    int result = -101;
    // Only the exact text "Band-pass" switches filtering on; any other text selects broadband.
    if (name == kFilteringMode && isText(value))
        result = setFiltering(value.toString() == kBandPass);
    else if (name == kFilter && isText(value))
        result = setFilteringMode(value.toString());
    else if (name == kHarmonic && value.userType() == QMetaType::Bool)
        result = setHarmonicFilterAuto(value.toBool());
    else if (name == kWavelength && toNumber(value, &number))
        result = moveToWavelength(number);
    else if (name == kAngle && toNumber(value, &number))
        result = setAngle(number);
    if (result == 0 && wait)
        result = waitForMotor();
    return result;
}

// Polls until the motor has arrived, a status query fails, or motorWaitMs has passed. It blocks
// the calling thread for that time.
int KcProxyFilter::waitForMotor()
{
    const std::int64_t start = kdNowMs();
    bool done = false;
    for (;;) {
        const int code = getMotorStatus(done);
        if (code != 0)
            return code;
        if (done)
            return 0;
        // The limit is checked after the status, so the motor is asked at least once and one that
        // has already arrived returns 0 whatever the limit.
        if (kdNowMs() - start >= motorWaitMs)
            break;
        // Each poll is one exchange with the unit; the pause keeps the limit in the clock's time.
        kdSleepMs(1);
    }
    KLOG_FAILURE("Stage failure to reach expected position");
    return -2;
}

// Apart from the two early returns, value is written even when the query fails. With the angle on
// no grating, "Wavelength" returns -4 and sets value to 0, so callers have to check the result
// before using the value.
int KcProxyFilter::getValue(const QString& operation, QVariant& value)
{
    if (!isOperationName(operation))
        return -101;
    // A unit gone answers every operation alike, also those the proxy could answer alone.
    if (!lockUnit())
        return -1;
    int result = 0;
    if (operation == kFilteringMode) {
        bool on = false;
        result = isFiltering(on);
        value = on ? kBandPass : kBroadband;
    } else if (operation == kFilter) {
        QString mode;
        result = getFilteringMode(mode);
        value = mode;
    } else if (operation == kHarmonic) {
        bool on = false;
        result = isHarmonicFilterAuto(on);
        value = on;
    } else if (operation == kWavelength) {
        double w = 0.0;
        result = getRealWavelength(w);
        value = w;
    } else {
        double a = 0.0;
        result = getAngle(a);
        value = a;
    }
    return result;
}

// "Filtering Mode" can be used only if there is a broadband position to switch to. The other
// operations follow m_filtering and are disabled in broadband, in step with the updates that
// setFiltering emits.
int KcProxyFilter::isAvailable(const QString& operation, bool& available)
{
    if (!isOperationName(operation))
        return -101;
    // From the proxy's own state, with or without the unit: availability only enables the
    // editors, and an operation on a unit that is gone fails by itself.
    available = operation == kFilteringMode ? m_broadbandAvailable : m_filtering.load();
    return 0;
}

int KcProxyFilter::getDoubleRange(const QString& operation, QPair<double, double>& range, int& decimals)
{
    // The range is the extended one of the present mode: that of a single grating in manual mode,
    // the span over all gratings in automatic mode. decimals is already set when the range query
    // fails.
    if (operation == kWavelength) {
        decimals = 2;
        QString mode;
        const int result = getFilteringMode(mode);
        if (result != 0)
            return result;
        return getExtendedRange(mode, range);
    }
    if (operation == kAngle) {
        decimals = 4;
        range = qMakePair(-360.0, 360.0);
        return 0;
    }
    return -101;
}

void KcProxyFilter::saveSettings(QSettings& settings)
{
    // Without a broadband position the filtering state cannot vary usefully, so it is not stored,
    // and loadSettings then finds no key to apply.
    if (hasBroadbandMode()) {
        bool on = false;
        isFiltering(on);
        settings.setValue(m_keyFiltering, on);
    }
    QString mode;
    getFilteringMode(mode);
    settings.setValue(m_keyFilter, mode);
    double wavelength = 0.0;
    getRealWavelength(wavelength);
    settings.setValue(m_keyWavelength, wavelength);
}

// The order matters. The filter comes before the wavelength because setFilteringMode may move to a
// grating's lowest wavelength, which the saved wavelength then replaces, and because in manual
// mode moveToWavelength converts for the grating already selected. Each step stands alone: a
// filter name that is refused does not keep the wavelength from being tried.
void KcProxyFilter::loadSettings(QSettings& settings)
{
    if (settings.contains(m_keyFiltering))
        setFiltering(settings.value(m_keyFiltering).toBool());
    if (settings.contains(m_keyFilter))
        setFilteringMode(settings.value(m_keyFilter).toString());
    if (settings.contains(m_keyWavelength))
        moveToWavelength(settings.value(m_keyWavelength).toFloat());
}

// ---- Filter selection ----

bool KcProxyFilter::canUseAutomaticMode(const QSharedPointer<KcLightbay>& unit, const QStringList& names)
{
    // Automatic selection needs at least two gratings whose regular ranges do not overlap, so that
    // a wavelength inside a range points to one grating.
    if (names.size() < 2)
        return false;
    // An unreadable limit becomes -1. Two gratings with no readable limits therefore compare as
    // equal ranges and rule the automatic mode out.
    auto rangeOf = [&unit](const QString& name, double* lo, double* hi) {
        if (unit->getMinWavelength(name, lo) != 0)
            *lo = -1.0;
        if (unit->getMaxWavelength(name, hi) != 0)
            *hi = -1.0;
    };
    for (int i = 0; i < names.size(); ++i) {
        double minI = 0.0, maxI = 0.0;
        rangeOf(names.at(i), &minI, &maxI);
        for (int j = 0; j < i; ++j) {
            double minJ = 0.0, maxJ = 0.0;
            rangeOf(names.at(j), &minJ, &maxJ);
            // The four conditions catch a lower end inside the other range, an upper end inside
            // it, a range that encloses the other, and equal lower ends. Ranges that merely touch
            // pass: 400-500 and 500-650 are accepted, while 400-520 and 500-650 are refused
            // because 500 lies between 400 and 520.
            const bool sameMax = almostEqual(maxI, maxJ);
            if ((minJ < minI && minI < maxJ) || (minJ < maxI && maxI < maxJ)
                || (minI < minJ && (maxI > maxJ || sameMax)) || (almostEqual(minI, minJ) && (maxI > maxJ || sameMax)))
                return false;
        }
    }
    return true;
}

// Builds the pseudo filter that stands for the automatic mode, so that range and width queries can
// treat its name like that of a grating. Its width is taken from the first grating alone.
void KcProxyFilter::computeAutomaticRanges(const QStringList& names)
{
    if (!m_automaticModeAvailable)
        return;
    AutomaticFilter pseudo;
    pseudo.name = automaticModeName();
    double fwhm = 0.0;
    if (!names.isEmpty() && getFwhm(names.first(), fwhm) == 0)
        pseudo.fwhm = fwhm;
    // Each grating can only widen the span: 400-500 followed by 500-650 ends as 400-650 for the
    // regular range, and the extended range is gathered in the same way.
    for (const QString& name : names) {
        Range regular(-1.0, 0.0), extended(-1.0, 0.0);
        getRange(name, regular);
        getExtendedRange(name, extended);
        pseudo.regularMin = std::min(pseudo.regularMin, regular.first);
        pseudo.regularMax = std::max(pseudo.regularMax, regular.second);
        pseudo.extendedMin = std::min(pseudo.extendedMin, extended.first);
        pseudo.extendedMax = std::max(pseudo.extendedMax, extended.second);
    }
    // The result is gathered in a local and stored in one step under the mutex, so a reader gets
    // either the old data or the new, not a mixture, and the unit is not called with the mutex
    // held.
    QMutexLocker lock(&m_stateMutex);
    m_automaticFilter = pseudo;
}

// The first grating in the unit's order that claims the angle wins, whether the unit answers with
// class 1 or 2. If none does, the result is -4 and name is left as it was.
int KcProxyFilter::filterForAngle(const QSharedPointer<KcLightbay>& unit, double angle, QString& name)
{
    for (const QString& candidate : unit->filterNames()) {
        int range = 0;
        if (unit->classifyAngle(candidate, angle, &range) == 0 && range != 0) {
            name = candidate;
            return 0;
        }
    }
    return -4;
}

// The answer comes from m_angle, not from where the motor stands, so in broadband it is the
// grating that filtering would return to.
int KcProxyFilter::getCurrentFilter(QString& name)
{
    const QSharedPointer<KcLightbay> unit = lockUnit();
    if (!unit)
        return -1;
    return filterForAngle(unit, m_angle, name);
}

// In automatic mode the answer is the mode's name, given without asking the unit. In manual mode
// an angle on no grating is not an error: the result is 0 with an empty name, which applyAngle
// uses to disable the wavelength.
int KcProxyFilter::getFilteringMode(QString& mode)
{
    if (m_automaticSelection) {
        mode = automaticModeName();
        return 0;
    }
    const QSharedPointer<KcLightbay> unit = lockUnit();
    if (!unit)
        return -1;
    QString name;
    if (filterForAngle(unit, m_angle, name) != 0)
        name.clear();
    mode = name;
    return 0;
}

// The automatic entry comes first, so index 0, the fallback in operations, means automatic
// wherever that mode exists. The gratings follow only if they may be chosen by hand.
QStringList KcProxyFilter::filterList()
{
    const QSharedPointer<KcLightbay> unit = m_unit.toStrongRef();
    if (!unit) {
        KLOG_FAILURE("Filter failure to filter list : null Lightbay");
        return QStringList();
    }
    QStringList names;
    if (m_automaticModeAvailable)
        names << automaticModeName();
    if (m_manualSelectionAllowed || isHiddenFeaturesRunLevel())
        names << unit->filterNames();
    return names;
}

// Unlike filterList, this gives the unit's gratings even if manual selection is not allowed, and
// without the automatic entry.
QStringList KcProxyFilter::physicalFilterList()
{
    const QSharedPointer<KcLightbay> unit = m_unit.toStrongRef();
    if (!unit) {
        KLOG_FAILURE("Filter failure to physical filter list : null Lightbay");
        return QStringList();
    }
    return unit->filterNames();
}

bool KcProxyFilter::isAutomaticMode(const QString& mode)
{
    return mode == automaticModeName();
}

int KcProxyFilter::isFiltering(bool& on)
{
    on = m_filtering;
    return 0;
}

int KcProxyFilter::isHarmonicFilterAuto(bool& on)
{
    on = m_harmonicAuto;
    return 0;
}

// This is the commanded angle, valid before the motor gets there; getMotorStatus tells whether it
// has arrived.
int KcProxyFilter::getAngle(double& angle)
{
    angle = m_filtering ? m_angle.load() : m_broadbandAngle;
    return 0;
}

// Shared by getRange and getExtendedRange. The automatic name is answered from the stored span,
// though a unit is still required; other names go to the unit. On failure range keeps the caller's
// value, which is why callers preset it to -1 and 0.
int KcProxyFilter::readRange(const QString& filter, bool extended, Range& range)
{
    const QSharedPointer<KcLightbay> unit = lockUnit();
    if (!unit)
        return -1;
    if (m_automaticModeAvailable && isAutomaticMode(filter)) {
        QMutexLocker lock(&m_stateMutex);
        range = extended ? qMakePair(m_automaticFilter.extendedMin, m_automaticFilter.extendedMax)
                         : qMakePair(m_automaticFilter.regularMin, m_automaticFilter.regularMax);
        return 0;
    }
    double lo = 0.0, hi = 0.0;
    const int low = extended ? unit->getExtendedMinWavelength(filter, &lo) : unit->getMinWavelength(filter, &lo);
    const int high = extended ? unit->getExtendedMaxWavelength(filter, &hi) : unit->getMaxWavelength(filter, &hi);
    if (low != 0 || high != 0)
        return -4;
    // Sorting the limits guarantees first <= second even if the unit gives them the other way
    // round.
    range = qMakePair(std::min(lo, hi), std::max(lo, hi));
    return 0;
}

int KcProxyFilter::getRange(QString filter, Range& range)
{
    return readRange(filter, false, range);
}

int KcProxyFilter::getExtendedRange(QString filter, Range& range)
{
    return readRange(filter, true, range);
}

int KcProxyFilter::getFwhm(QString filter, double& fwhm)
{
    const QSharedPointer<KcLightbay> unit = lockUnit();
    if (!unit)
        return -1;
    if (m_automaticModeAvailable && isAutomaticMode(filter)) {
        QMutexLocker lock(&m_stateMutex);
        fwhm = m_automaticFilter.fwhm;
        return 0;
    }
    return unit->getFwhm(filter, &fwhm) == 0 ? 0 : -4;
}

// Chooses the grating for the automatic mode. A grating that classifies the wavelength as 2 is
// taken at once; among those answering 1 the one with the nearest regular limit wins; the name is
// empty when no grating qualifies. The list is walked from its end, so of two equally good
// gratings the later one is taken.
QString KcProxyFilter::filterForWavelength(double wavelength)
{
    const QSharedPointer<KcLightbay> unit = lockUnit();
    if (!unit)
        return QString();
    QString best;
    double limit = std::numeric_limits<double>::max();
    const QStringList names = unit->filterNames();
    for (int i = names.size() - 1; i >= 0; --i) {
        const QString& name = names.at(i);
        int range = 0;
        if (unit->classifyWavelength(name, wavelength, &range) != 0)
            continue;
        if (range == 2)
            return name;
        if (range != 1)
            continue;
        double lo = -1.0, hi = -1.0;
        if (unit->getMinWavelength(name, &lo) != 0)
            lo = -1.0;
        if (unit->getMaxWavelength(name, &hi) != 0)
            hi = -1.0;
        // limit holds the nearest regular limit so far, starting so large that the first candidate
        // beats it. Take 508 with regular ranges 400-500 and 520-650, both answering 1: the second
        // grating is visited first and sets limit to 520, 12 away; the first then wins with 500,
        // only 8 away. At 510 both are 10 away and the second stays.
        if (wavelength < lo && std::fabs(limit - wavelength) > std::fabs(lo - wavelength)) {
            best = name;
            limit = lo;
        }
        if (wavelength > hi && std::fabs(limit - wavelength) > std::fabs(hi - wavelength)) {
            best = name;
            limit = hi;
        }
    }
    return best;
}

// ---- Wavelength and angle ----

int KcProxyFilter::getRealWavelength(double& wavelength)
{
    // Derived from the commanded angle, so it already gives the target while the motor is still
    // turning. The codes separate a missing unit (-1), an angle on no grating (-4) and a failed
    // conversion (-8); wavelength is unchanged in each of these cases.
    const QSharedPointer<KcLightbay> unit = lockUnit();
    if (!unit)
        return -1;
    QString name;
    if (filterForAngle(unit, m_angle, name) != 0)
        return -4;
    double w = 0.0;
    if (unit->angleToWavelength(name, m_angle, &w, false) != 0)
        return -8;
    wavelength = w;
    return 0;
}

int KcProxyFilter::angleToWavelength(QString filter, double angle, double& wavelength, bool factory)
{
    return callUnit(QStringLiteral("Filter failure to convert angle"),
                    [&](KcLightbay& u) { return u.angleToWavelength(filter, angle, &wavelength, factory); });
}

// Announces a filter only when it differs from the last one announced, and sends the matching
// wavelength range after it so that listeners can adjust their limits.
void KcProxyFilter::announceFilter(const QString& mode)
{
    {
        // The mutex covers only the comparison and the update. It must be free before the signals,
        // whose slots may call back, and before getExtendedRange, which takes it itself for the
        // automatic mode.
        QMutexLocker lock(&m_stateMutex);
        if (mode == m_lastFilter)
            return;
        m_lastFilter = mode;
    }
    emit sigStateChanged(kFilter, mode);
    // If the filter has no range, -1 to 0 is sent instead of leaving the previous filter's limits
    // in place.
    Range range(-1.0, 0.0);
    if (getExtendedRange(mode, range) == 0)
        emit sigUpdateRange(kWavelength, range.first, range.second);
    else
        emit sigUpdateRange(kWavelength, -1, 0);
}

// Common end of the requests that change the angle. It leaves m_automaticSelection alone, so
// callers must set that beforehand for the right mode to be announced.
int KcProxyFilter::applyAngle(double angle)
{
    const QSharedPointer<KcLightbay> unit = lockUnit();
    if (!unit)
        return -1;
    // The angle is stored even in broadband, where the motor stays put; setFiltering(true) passes
    // the stored value back in and makes the move then.
    m_angle = angle;
    if (m_filtering) {
        if (unit->setMotorPosition(m_motorIndex, angle) != 0) {
            KLOG_FAILURE(QStringLiteral("Filter failure to set angle (angle: %1)").arg(angle, 0, 'g'));
            return -2;
        }
        // The harmonic setting depends on the grating at m_angle, so it is worked out again after
        // each change of angle.
        if (applyHarmonicFilter(unit) != 0) {
            KLOG_FAILURE(QStringLiteral("Filter failure to set harmonic filter (angle: %1)").arg(angle, 0, 'g'));
            return -2;
        }
        if (!almostEqual(angle, m_lastAngle)) {
            m_lastAngle = angle;
            emit sigStateChanged(kAngle, angle);
        }
    }
    QString mode;
    getFilteringMode(mode);
    announceFilter(mode);
    // The wavelength can be edited only while filtering and with a mode to convert for; an empty
    // mode means that the angle lies on no grating.
    emit sigUpdateAvailable(kWavelength, m_filtering && !mode.isEmpty());
    // w stays at -1 when the angle has no wavelength, so leaving the gratings is announced once as
    // -1, and further angles without a wavelength stay silent.
    double w = -1.0;
    getRealWavelength(w);
    if (!almostEqual(w, m_lastWavelength)) {
        m_lastWavelength = w;
        emit sigStateChanged(kWavelength, w);
    }
    return 0;
}

int KcProxyFilter::setAngle(double angle)
{
    // An angle given directly may lie on any grating or on none, so automatic selection ends here
    // and the filter announced next is the one found at that angle.
    m_automaticSelection = false;
    return applyAngle(angle);
}

int KcProxyFilter::moveToWavelength(double wavelength)
{
    const QSharedPointer<KcLightbay> unit = lockUnit();
    if (!unit)
        return -1;
    QString filter;
    // Automatic selection may change the grating to suit the wavelength. Otherwise the present
    // grating is kept, and a wavelength it cannot convert gives -5 instead of a change of grating.
    if (m_automaticModeAvailable && m_automaticSelection) {
        filter = filterForWavelength(wavelength);
    } else if (filterForAngle(unit, m_angle, filter) != 0) {
        KLOG_FAILURE("Currently not on a grating, and no grating auto mode available.");
        return -8;
    }
    double angle = 0.0;
    if (unit->wavelengthToAngle(filter, wavelength, &angle) != 0) {
        KLOG_FAILURE(QStringLiteral("Filter failure to convert %1 nm for %2").arg(wavelength, 0, 'g').arg(filter));
        return -5;
    }
    return applyAngle(angle);
}

// Switches between automatic selection and a fixed grating, keeping the present wavelength where
// the new mode covers it. Results: -9 for an automatic mode that is not available, -4 for an
// unknown name, -5 for a failed conversion, otherwise that of applyAngle.
int KcProxyFilter::setFilteringMode(const QString& mode)
{
    const QSharedPointer<KcLightbay> unit = lockUnit();
    if (!unit)
        return -1;
    const bool automatic = isAutomaticMode(mode);
    if (automatic && !m_automaticModeAvailable) {
        KLOG_FAILURE("Unsupported automatic filter mode");
        return -9;
    }
    // A name the unit does not know is refused before the mode changes.
    if (!automatic && !unit->filterNames().contains(mode)) {
        KLOG_FAILURE(QStringLiteral("Invalid filter ID: %1").arg(mode));
        return -4;
    }
    m_automaticSelection = automatic;
    double w = -1.0;
    getRealWavelength(w);
    if (automatic) {
        AutomaticFilter pseudo;
        {
            QMutexLocker lock(&m_stateMutex);
            pseudo = m_automaticFilter;
        }
        // The small tolerance keeps rounding at the edge of the span from causing a jump. With an
        // extended span of 390-660 and a regular minimum of 400, a present wavelength of
        // 660.000005 is kept, while 700 is replaced by 400.
        if (almostEqual(w, -1.0) || w < pseudo.extendedMin - 0.00001 || w > pseudo.extendedMax + 0.00001)
            w = pseudo.regularMin;
    } else {
        // Class 0, or a failed query, counts as outside the grating, which then starts at its
        // lowest regular wavelength. A wavelength in class 1 or 2 is kept.
        int range = 0;
        if (unit->classifyWavelength(mode, w, &range) != 0)
            range = 0;
        if (almostEqual(w, -1.0) || range == 0)
            unit->getMinWavelength(mode, &w);
    }
    const QString filter = (m_automaticModeAvailable && m_automaticSelection) ? filterForWavelength(w) : mode;
    double angle = 0.0;
    if (unit->wavelengthToAngle(filter, w, &angle) != 0) {
        KLOG_FAILURE(QStringLiteral("Filter failure to convert %1 nm for %2").arg(w, 0, 'g').arg(filter));
        return -5;
    }
    return applyAngle(angle);
}

int KcProxyFilter::setFiltering(bool on)
{
    const QSharedPointer<KcLightbay> unit = lockUnit();
    if (!unit)
        return -1;
    // The new state must be in place before the motor and harmonic steps, as applyAngle and
    // applyHarmonicFilter read m_filtering. The old value is kept for refuse, so after a failure
    // listeners hear the new state and then the former one.
    const bool before = m_filtering.exchange(on);
    auto announce = [this](bool state) {
        emit sigStateChanged(kFilteringMode, state ? kBandPass : kBroadband);
        emit sigUpdateAvailable(kFilter, state);
        emit sigUpdateAvailable(kAngle, state);
        emit sigUpdateAvailable(kHarmonic, state);
    };
    announce(on);
    // A refused switch puts the state back and says so, so that nobody believes the filter
    // switched when the motor did not move.
    auto refuse = [&]() {
        m_filtering = before;
        announce(before);
        return -2;
    };
    // Switching on goes back to the stored angle: with m_angle at 30 and a broadband angle of 0,
    // switching off moves to 0 and switching on returns to 30, with the grating and wavelength as
    // before. Any failure of applyAngle is returned as -2.
    if (on)
        return applyAngle(m_angle) == 0 ? 0 : refuse();
    if (unit->setMotorPosition(m_motorIndex, m_broadbandAngle) != 0) {
        KLOG_FAILURE(
            QStringLiteral("Filter failure to set filtering to %1 (angle: %3)").arg(0).arg(m_broadbandAngle, 0, 'g'));
        return refuse();
    }
    if (applyHarmonicFilter(unit) != 0) {
        KLOG_FAILURE(QStringLiteral("Filter failure to set harmonic filter (angle: %1)").arg(m_broadbandAngle, 0, 'g'));
        return refuse();
    }
    // Recording the broadband angle as the last one announced makes applyAngle announce the
    // filtering angle again on return, provided the two differ.
    m_lastAngle = m_broadbandAngle;
    emit sigStateChanged(kAngle, m_broadbandAngle);
    emit sigUpdateAvailable(kWavelength, false);
    emit sigUpdateAvailable(kAngle, false);
    return 0;
}

// Works out the harmonic line from the present state, so it has to be called after m_angle,
// m_filtering or m_harmonicAuto has changed. Without a harmonic filter it succeeds and does
// nothing, which spares callers the check.
int KcProxyFilter::applyHarmonicFilter(const QSharedPointer<KcLightbay>& unit)
{
    if (!m_harmonicFilterPresent)
        return 0;
    QString name;
    bool harmonic = false;
    // If the grating is unknown or the query fails, the harmonic filter is treated as not needed
    // and is switched out.
    if (filterForAngle(unit, m_angle, name) != 0 || unit->hasHarmonic(name, &harmonic) != 0)
        harmonic = false;
    // All three conditions must hold. In broadband, for instance, wanted is false even for a
    // grating that needs the harmonic filter, and the line is driven high.
    const bool wanted = m_filtering && harmonic && m_harmonicAuto;
    // The line switches the harmonic filter in when it is low.
    const int code = unit->setGpio(m_harmonicGpio, !wanted);
    return code == 0 ? 0 : unitFailure(QStringLiteral("Filter failure to set harmonic filter"), code);
}

int KcProxyFilter::setHarmonicFilterAuto(bool on)
{
    const QSharedPointer<KcLightbay> unit = lockUnit();
    if (!unit)
        return -1;
    // The flag is set first because applyHarmonicFilter reads it; listeners are told only after
    // the line has been set.
    m_harmonicAuto = on;
    if (applyHarmonicFilter(unit) != 0) {
        KLOG_FAILURE("Filter failure to set harmonic filter");
        return -2;
    }
    emit sigStateChanged(kHarmonic, on);
    return 0;
}

// Gives the wavelength itself if the grating can reach it, otherwise a value just inside the
// nearer end of the reachable range. Nothing moves. The automatic name is refused because the
// limits belong to one particular grating.
int KcProxyFilter::capWavelength(QString filter, double wavelength, double* capped)
{
    const QSharedPointer<KcLightbay> unit = lockUnit();
    if (!unit)
        return -1;
    if (isAutomaticMode(filter) || !isTunable(filter)) {
        KLOG_FAILURE(QStringLiteral("Cap wavelength: incompatible grating type (%1).").arg(filter));
        return -5;
    }
    double angle = 0.0;
    if (unit->wavelengthToAngle(filter, wavelength, &angle) == 0) {
        *capped = wavelength;
        return 0;
    }
    double lo = 0.0, hi = 0.0;
    if (unit->getReachableWavelengthRange(filter, &lo, &hi) != 0) {
        KLOG_FAILURE(QStringLiteral("Filter failure to get extreme wavelengths for %1").arg(filter));
        return -5;
    }
    // The step of 0.000001 keeps the result off the limit itself: with a reachable range of
    // 450-800, a request for 430 gives 450.000001 and one for 900 gives 799.999999.
    if (wavelength <= lo) {
        *capped = lo + 0.000001;
        return 0;
    }
    if (wavelength >= hi) {
        *capped = hi - 0.000001;
        return 0;
    }
    // The wavelength lies strictly inside the reachable range and still has no angle, so there is
    // no end to cap it to; it is reported as a failure.
    KLOG_FAILURE(QStringLiteral(
                     "Filter failure: %1 cannot compute position for wavelength %2 nm, but seem to be in [%3 %4].")
                     .arg(filter)
                     .arg(wavelength, 0, 'g')
                     .arg(lo, 0, 'g')
                     .arg(hi, 0, 'g'));
    return -5;
}

// ---- Motor, trajectory and trigger ----

int KcProxyFilter::getMotorStatus(bool& done)
{
    const QSharedPointer<KcLightbay> unit = lockUnit();
    if (!unit)
        return -1;
    // The status goes through a local so that done changes only when the query succeeds.
    bool arrived = false;
    const int code = unit->getMotorStatus(m_motorIndex, &arrived);
    if (code != 0)
        return unitFailure(QStringLiteral("Filter failure to get motor status"), code);
    done = arrived;
    return 0;
}

int KcProxyFilter::getTrajectoryAngle(double& angle)
{
    return callUnit(QStringLiteral("Filter failure to get trajectory angle"),
                    [&](KcLightbay& u) { return u.getTrajectory(m_motorIndex, &angle); });
}

// Adds a point to the motor's trajectory without touching m_angle, so the wavelength reported by
// getRealWavelength does not follow the trajectory. A wavelength that cannot be converted gives
// -5, a point the unit refuses gives -2.
int KcProxyFilter::addTrajectoryPoint(QString filter, double wavelength, double seconds)
{
    const QSharedPointer<KcLightbay> unit = lockUnit();
    if (!unit)
        return -1;
    double angle = 0.0;
    int code = unit->wavelengthToAngle(filter, wavelength, &angle);
    if (code != 0) {
        unitFailure(QStringLiteral("Filter failure to get angle for %1 nm").arg(wavelength, 0, 'g'), code);
        return -5;
    }
    code = unit->setTrajectoryPoint(m_motorIndex, angle, seconds);
    if (code != 0)
        return unitFailure(
            QStringLiteral("Filter failure to set trajectory point %1 degree in %2 s")
                .arg(angle, 0, 'g')
                .arg(seconds, 0, 'g'),
            code);
    return 0;
}

int KcProxyFilter::clearTrajectory()
{
    return callUnit(QStringLiteral("Filter failure to clear trajectory"),
                    [&](KcLightbay& u) { return u.clearMotor(m_motorIndex); });
}

int KcProxyFilter::getTrigger(bool& on)
{
    return callUnit(QStringLiteral("Filter failure to get trigger status"),
                    [&](KcLightbay& u) { return u.getMotorTrigger(m_motorIndex, &on); });
}

int KcProxyFilter::setTrigger(bool on)
{
    const QSharedPointer<KcLightbay> unit = lockUnit();
    if (!unit)
        return -1;
    const int code = unit->setMotorTrigger(m_motorIndex, on);
    if (code != 0)
        return unitFailure(QStringLiteral("Filter failure to set trigger status"), code);
    // Announced only after the unit has accepted the change.
    emit sigStateChanged(kTrigger, on);
    return 0;
}

int KcProxyFilter::getGradientBounds(QString filter, double wavelength, int width, int height, double pixelWidth,
                                     double pixelHeight, int left, int top, int right, int bottom, double* lower,
                                     double* upper)
{
    // The camera gives its pixel size in nm; calibrations keep the focal length in micrometres.
    const QSizeF pixel(pixelWidth / 1000.0, pixelHeight / 1000.0);
    // A QRect built from two points includes both corners: left 0 and right 99 make a width of 100
    // pixels.
    return callUnit(QStringLiteral("Filter failure to get Gradient Bound"),
                    [&](KcLightbay& u) { return u.getGradientBounds(filter, wavelength, QSize(width, height), pixel,
                                             QRect(QPoint(left, top), QPoint(right, bottom)), lower, upper); });
}

// ---- Calibration ----

int KcProxyFilter::calibrationAcquisitionList(QString filter, QList<double>& wavelengths)
{
    return callUnit(QStringLiteral("Filter failure to get Calibration Acquisition list"),
                    [&](KcLightbay& u) { return u.getCalibrationAcquisitionList(filter, &wavelengths); });
}

int KcProxyFilter::autoCalibrate(QString filter, const KcCube* cube, int* doubtful, QString* reason)
{
    const QSharedPointer<KcLightbay> unit = lockUnit();
    if (!unit)
        return -1;
    KcCalibrationVerdict verdict;
    const int code = unit->autoCalibrate(filter, cube, &verdict);
    // This unit code is passed on as -10 without a log entry, so the caller can tell it from the
    // other failures, which become -2.
    if (code == -11)
        return -10;
    if (code != 0)
        return unitFailure(QStringLiteral("Filter failure to get auto calibrate"), code);
    // Both outputs are optional and are written only on success; after a failure they keep the
    // caller's values.
    if (doubtful)
        *doubtful = verdict.code;
    if (reason)
        *reason = verdict.message;
    return 0;
}

int KcProxyFilter::manualCalibrationTargets(QString filter, Targets& targets)
{
    return callUnit(QStringLiteral("Filter failure to get Manual Calibration Targets"),
                    [&](KcLightbay& u) { return u.getManualCalibrationTargets(filter, &targets); });
}

// A result of 0 with a warning that is not empty means that the unit took the calibration but had
// a remark on it. Without a unit warning is left as it was.
int KcProxyFilter::manualCalibrate(QString filter, QList<QPointF> targets, QString& warning)
{
    const QSharedPointer<KcLightbay> unit = lockUnit();
    if (!unit)
        return -1;
    KcCalibrationVerdict verdict;
    const int code = unit->manualCalibrate(filter, targets, &verdict);
    // The verdict's reason reaches the caller whether the calibration was judged or refused.
    warning = verdict.code != 0 ? verdict.message : QString();
    return code == 0 ? 0 : unitFailure(QStringLiteral("Filter failure to get manual calibrate"), code);
}

// Nothing is written to the description or announced here, in contrast to applyCalibration.
int KcProxyFilter::factoryCalibrate(QString filter)
{
    return callUnit(QStringLiteral("Filter failure to mfg calibrate"),
                    [&](KcLightbay& u) { return u.applyFactoryCalibration(filter); });
}

int KcProxyFilter::getCalibration(QString filter, KcFilterCalibration& calibration)
{
    return callUnit(QStringLiteral("Filter failure to get calibration"),
                    [&](KcLightbay& u) { return u.getCalibration(filter, &calibration); });
}

int KcProxyFilter::applyCalibration(QString filter)
{
    const QSharedPointer<KcLightbay> unit = lockUnit();
    if (!unit)
        return -1;
    const int code = unit->applyCalibration(filter);
    if (code != 0)
        return unitFailure(QStringLiteral("Filter failure to apply new calibration"), code);
    // The grating converts with the new calibration from now on, written or not; the angle is
    // announced again for the wavelength it now stands for.
    const int saved = KcProxyRelay::instance()->saveComponentConfiguration(componentId());
    // The angle is the same but may now stand for another wavelength: if 30 degrees meant 500 nm
    // and now means 500.4 nm, "Wavelength" is announced while "@Angle" is not, having been
    // announced before. This runs even if saving failed, because the new calibration is in force
    // either way.
    applyAngle(m_angle);
    if (saved != 0) {
        // The caller must know that the description still holds the old calibration.
        KLOG_FAILURE(QStringLiteral("Filter calibration of %1 applied but not written to the description").arg(filter));
        return -8;
    }
    return 0;
}

int KcProxyFilter::slotAbortAutoCalibration()
{
    const QSharedPointer<KcLightbay> unit = lockUnit();
    if (!unit)
        return -1;
    // The 0 returned says that the request was passed to the unit, not that a running calibration
    // has ended.
    unit->abortAutoCalibration();
    return 0;
}

// ---- Descriptions ----

void KcProxyFilter::updateContextInfo(QMap<QString, QVariant>& info)
{
    // Adds one group of entries per grating; with the unit gone the list is empty and info stays
    // unchanged.
    for (const QString& name : physicalFilterList())
        filterInfo(name, info);
}

int KcProxyFilter::filterInfo(const QString& filter, QMap<QString, QVariant>& info)
{
    const QSharedPointer<KcLightbay> unit = lockUnit();
    if (!unit)
        return -1;
    // The entries are keyed by the grating's place in the unit's list, not by its name: the first
    // grating's name is stored under "Grating/0/Name".
    const int index = unit->filterNames().indexOf(filter);
    if (index < 0) {
        KLOG_FAILURE_AT(3, QStringLiteral("Invalid filter ID: %1").arg(filter));
        return -4;
    }
    const QString prefix = QStringLiteral("Grating/%1/").arg(index);
    // The values are preset, so an entry is still present, with its default, if the unit cannot
    // supply it.
    int type = 0;
    unit->getFilterType(filter, &type);
    QString side, typeName;
    double maximum = 0.0, minimum = 0.0, fwhm = 0.0, stageOffset = 0.0;
    unit->getBeamSide(filter, &side);
    unit->getMaxWavelength(filter, &maximum);
    unit->getMinWavelength(filter, &minimum);
    unit->getFwhm(filter, &fwhm);
    unit->getFilterTypeName(filter, &typeName);
    KcFilterCalibration calibration;
    unit->getCalibration(filter, &calibration);
    unit->getStageOffset(filter, &stageOffset);
    KcFilterRegistration registration;
    unit->getRegistration(filter, &registration);

    info.insert(prefix + "Name", filter);
    info.insert(prefix + "BeamSide", side);
    info.insert(prefix + "MaxWavelength", maximum);
    info.insert(prefix + "MinWavelength", minimum);
    info.insert(prefix + "FWHM", fwhm);
    info.insert(prefix + "Type", typeName);
    info.insert(prefix + "Calibration/Factor", calibration.factor);
    info.insert(prefix + "Calibration/FocalLengthCoef", calibration.focalLengthCoef);
    info.insert(prefix + "Calibration/FocalLengthUm", calibration.focalLength);
    info.insert(prefix + "Calibration/Offset", calibration.offset);
    // The type decides which entry is written: a transmission grating gets "Calibration/Period",
    // the others "Calibration/BraggCoefficients". Readers of the map should not expect both.
    if (type == FilterTransmission) {
        double period = -1.0;
        unit->getPeriod(filter, &period);
        info.insert(prefix + "Calibration/Period", period);
    } else {
        QVector<double> coefficients;
        unit->getReflexCoefficients(filter, &coefficients);
        info.insert(prefix + "Calibration/BraggCoefficients", doubleList(coefficients));
    }
    info.insert(prefix + "Calibration/Slope", doubleList(calibration.slope));
    info.insert(prefix + "Calibration/Curve", doubleList(calibration.curve));
    info.insert(prefix + "Calibration/StageOffset", stageOffset);
    info.insert(prefix + "Calibration/Temperature", calibration.temperature);
    info.insert(prefix + "Calibration/User", calibration.user);
    info.insert(prefix + "Registration/Translation_X", doubleList(registration.translateHorizontal));
    info.insert(prefix + "Registration/Translation_Y", doubleList(registration.translateVertical));
    info.insert(prefix + "Registration/Scaling_X", doubleList(registration.scaleHorizontal));
    info.insert(prefix + "Registration/Scaling_Y", doubleList(registration.scaleVertical));
    return 0;
}
