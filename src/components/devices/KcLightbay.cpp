/*
 * Gives the rest of the program one object for a filter unit: its motors, lines and counters, and
 * the filters mounted in it. Hardware calls take the mutex, run one protocol operation and have
 * the result shifted into this class's own code range. Filter questions don't touch the protocol
 * object; they look a filter up by name in a map filled by setFilters and hand the question to it.
 * The mutex does not cover that map, so setFilters must not run while another thread is looking up
 * a filter.
 */
#include "KcLightbay.h"

#include "KcLightbayProtocol.h"
#include "filter/KcGrating.h"
#include "filter/KcGratingReflexion.h"
#include "filter/KcGratingTransmission.h"

#include <cmath>

// Shifts protocol codes down by one to keep -1 free for a filter name that isn't found. For
// example, -2 becomes -3, and -9 becomes -10.
int toLightbayResult(int protocolResult)
{
    if (protocolResult == 0)
        return 0;
    if (protocolResult >= -9 && protocolResult <= -1)
        return protocolResult - 1;
    // Anything else, including positive values and codes below -9, counts as a communication
    // failure.
    return -2;
}

KcLightbay::KcLightbay(KdFtdiBackend* backend)
    : QObject(nullptr), m_protocol(new KcLightbayProtocol(backend))
{
}

KcLightbay::~KcLightbay()
{
    // Taking the lock lets a protocol call already running in another thread finish before the
    // protocol is closed and deleted. No new call may start after this, since the pointer is then
    // null.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_protocol->close();
    delete m_protocol;
    m_protocol = nullptr;
}

// Expects codes after the shift made by toLightbayResult, not raw protocol codes. A raw -2 must
// first become -3 to read as a timeout.
QString KcLightbay::errorString(int code)
{
    switch (code) {
    case 0: return QStringLiteral("successful operation");
    case -1: return QStringLiteral("invalid grating index");
    case -2: return QStringLiteral("filter communication failure");
    case -3: return QStringLiteral("filter communication timeout");
    case -4: return QStringLiteral("filter invalid command");
    case -5: return QStringLiteral("filter unknown command");
    case -6: return QStringLiteral("filter motor bridge disabled");
    case -7: return QStringLiteral("filter motor homing failed");
    case -8: return QStringLiteral("filter motor phase detect failed");
    case -9: return QStringLiteral("filter motor limited in position");
    case -10: return QStringLiteral("filter invalid motor index");
    default: return QStringLiteral("unknown error code");
    }
}

// Holds the lock for exactly one protocol operation and returns from the enclosing method. The
// lock is therefore free between two calls, and other threads can use the unit while someone polls
// a motor.
#define KC_LIGHTBAY_CALL(expr)                          \
    do {                                                \
        std::lock_guard<std::mutex> lock(m_mutex);      \
        return toLightbayResult(m_protocol->expr);      \
    } while (false)

int KcLightbay::open(const QString& serial) { KC_LIGHTBAY_CALL(open(serial)); }
int KcLightbay::initializeMotor(int motor) { KC_LIGHTBAY_CALL(initializeMotor(motor)); }
int KcLightbay::clearMotor(int motor) { KC_LIGHTBAY_CALL(clearMotor(motor)); }
// Reports arrival through the pointer and success of the exchange through the result; a caller
// waiting for a move has to test both, as KcIlluminationSelector::moveDichroic does.
int KcLightbay::getMotorStatus(int motor, bool* arrived) { KC_LIGHTBAY_CALL(getMotorStatus(motor, arrived)); }
int KcLightbay::getMotorPosition(int motor, double* value) { KC_LIGHTBAY_CALL(getMotorPosition(motor, value)); }
// Returns once the command has been handled by the protocol. To wait for the end of a move, poll
// getMotorStatus afterwards.
int KcLightbay::setMotorPosition(int motor, double value) { KC_LIGHTBAY_CALL(setMotorPosition(motor, value)); }
int KcLightbay::getTrajectory(int motor, double* value) { KC_LIGHTBAY_CALL(getTrajectory(motor, value)); }
int KcLightbay::setTrajectoryPoint(int motor, double value, double seconds)
{
    KC_LIGHTBAY_CALL(setTrajectoryPoint(motor, value, seconds));
}
int KcLightbay::getMotorTrigger(int motor, bool* on) { KC_LIGHTBAY_CALL(getMotorTrigger(motor, on)); }
int KcLightbay::setMotorTrigger(int motor, bool on) { KC_LIGHTBAY_CALL(setMotorTrigger(motor, on)); }
int KcLightbay::getGpio(int line, bool* set) { KC_LIGHTBAY_CALL(getGpio(line, set)); }
int KcLightbay::setGpio(int line, bool set) { KC_LIGHTBAY_CALL(setGpio(line, set)); }
int KcLightbay::getPulseCount(int counter, int* count) { KC_LIGHTBAY_CALL(getPulseCount(counter, count)); }
int KcLightbay::setPulseCount(int counter, int count) { KC_LIGHTBAY_CALL(setPulseCount(counter, count)); }
int KcLightbay::getPulseCountRange(int counter, int* first, int* second)
{
    KC_LIGHTBAY_CALL(getPulseCountRange(counter, first, second));
}
int KcLightbay::getSerialNumber(QString* serial) { KC_LIGHTBAY_CALL(getSerialNumber(serial)); }

// ---- Filters of the unit's filter component ----

void KcLightbay::setFilters(const QList<QSharedPointer<KcAbstractFilter>>& filters)
{
    // Adds to what is already registered and removes nothing. Each filter should be handed over
    // once: a second time would append its name again and connect its progress signal twice.
    for (const QSharedPointer<KcAbstractFilter>& filter : filters) {
        if (!filter)
            continue;
        const QString name = filter->getName();
        m_filters.insert(name, filter);
        m_filterNames.append(name);
        // The cast gives null for filters that aren't gratings, so only gratings have their
        // calibration progress forwarded as a signal of this object.
        if (auto* grating = qobject_cast<KcGrating*>(filter.data()))
            connect(grating, &KcGrating::sigAutoCalibrateHIProgress, this, &KcLightbay::sigAutoCalibrateProgress);
    }
}

QSharedPointer<KcAbstractFilter> KcLightbay::findFilter(const QString& name) const
{
    // An unknown name gives a null pointer. A found filter is returned with shared ownership, so
    // it stays alive while the caller uses it.
    return m_filters.value(name);
}

QSharedPointer<KcGrating> KcLightbay::findGrating(const QString& name) const
{
    // Null both for an unknown name and for a filter that is not a grating. Callers turn either
    // case into -1, so the two can't be told apart from the result.
    return qSharedPointerObjectCast<KcGrating>(m_filters.value(name));
}

void KcLightbay::abortAutoCalibration()
{
    // Every grating is told to stop, because no record is kept of which one is calibrating. No
    // lock is taken here or in autoCalibrate, so this call does not have to wait for a running
    // calibration to end.
    for (const QSharedPointer<KcAbstractFilter>& filter : m_filters) {
        if (auto* grating = qobject_cast<KcGrating*>(filter.data()))
            grating->abortAutoCalibration();
    }
}

// A question answered from the filter the lookup finds: -1 when it finds none (an unknown
// name, or a filter of another kind), else the value is written and 0 returned.
#define KC_FILTER_VALUE(lookup, out, value)                                                                          \
    do {                                                                                                             \
        const auto f = (lookup);                                                                                     \
        if (!f)                                                                                                      \
            return -1;                                                                                               \
        *(out) = (value);                                                                                            \
        return 0;                                                                                                    \
    } while (false)
// Works only inside a method that has a parameter called name, and relies on the variable f that
// KC_FILTER_VALUE declares. The expression is evaluated only after the null test.
#define KC_GRATING_VALUE(out, expr) KC_FILTER_VALUE(findGrating(name), out, f->expr)

int KcLightbay::getFilterType(const QString& name, int* type) const
{
    // Works for filters of every kind, because the lookup does not cast to a grating; the same
    // holds for the type name, the FWHM and the registration.
    KC_FILTER_VALUE(findFilter(name), type, f->getType());
}

int KcLightbay::getFilterTypeName(const QString& name, QString* typeName) const
{
    KC_FILTER_VALUE(findFilter(name), typeName, KcAbstractFilter::typeToString(f->getType()));
}

int KcLightbay::getFwhm(const QString& name, double* fwhm) const
{
    KC_FILTER_VALUE(findFilter(name), fwhm, f->getFwhm());
}

int KcLightbay::getRegistration(const QString& name, KcFilterRegistration* registration) const
{
    KC_FILTER_VALUE(findFilter(name), registration, f->getRegistration());
}

// A grating operation whose own result is returned.
#define KC_GRATING_RESULT(expr)                                                                                      \
    do {                                                                                                             \
        const QSharedPointer<KcGrating> g = findGrating(name);                                                       \
        if (!g)                                                                                                      \
            return -1;                                                                                               \
        return g->expr;                                                                                              \
    } while (false)

int KcLightbay::getStageOffset(const QString& name, double* offset) const
{
    KC_GRATING_VALUE(offset, getStageOffset());
}
int KcLightbay::getBeamSide(const QString& name, QString* side) const
{
    // Uses the general macro rather than the grating one because the value has to be converted to
    // text around f.
    KC_FILTER_VALUE(findGrating(name), side, beamSideToString(f->getBeamSide()));
}
int KcLightbay::getMinWavelength(const QString& name, double* wavelength) const
{
    KC_GRATING_VALUE(wavelength, getMinWavelength());
}
int KcLightbay::getMaxWavelength(const QString& name, double* wavelength) const
{
    KC_GRATING_VALUE(wavelength, getMaxWavelength());
}
int KcLightbay::getExtendedMinWavelength(const QString& name, double* wavelength) const
{
    KC_GRATING_VALUE(wavelength, getExtendedMinWavelength());
}
int KcLightbay::getExtendedMaxWavelength(const QString& name, double* wavelength) const
{
    KC_GRATING_VALUE(wavelength, getExtendedMaxWavelength());
}
int KcLightbay::getReachableWavelengthRange(const QString& name, double* minimum, double* maximum) const
{
    // Unlike the plain getters, this can fail inside the grating, and the grating's own code is
    // returned unchanged. It does not pass through toLightbayResult, so a -1 here need not mean an
    // unknown name.
    KC_GRATING_RESULT(getReachableWavelengthRange(minimum, maximum));
}
int KcLightbay::hasHarmonic(const QString& name, bool* harmonic) const { KC_GRATING_VALUE(harmonic, hasHarmonic()); }
int KcLightbay::classifyWavelength(const QString& name, double wavelength, int* range) const
{
    // The class of the wavelength is written to range; the return value says only whether the
    // grating was found.
    KC_GRATING_VALUE(range, classifyWavelength(wavelength));
}
int KcLightbay::classifyAngle(const QString& name, double angle, int* range) const
{
    KC_GRATING_VALUE(range, classifyAngle(angle));
}
int KcLightbay::wavelengthToAngle(const QString& name, double wavelength, double* angle) const
{
    KC_GRATING_RESULT(wavelengthToAngle(wavelength, angle));
}
int KcLightbay::angleToWavelength(const QString& name, double angle, double* wavelength, bool factory) const
{
    // The factory flag is passed on to the grating, which does the conversion.
    KC_GRATING_RESULT(angleToWavelength(angle, wavelength, factory));
}
int KcLightbay::getGradientBounds(const QString& name, double wavelength, QSize sensor, QSizeF pixel, QRect region,
                                  double* lowest, double* highest) const
{
    KC_GRATING_RESULT(getGradientBounds(wavelength, sensor, pixel, region, lowest, highest));
}
int KcLightbay::getPeriod(const QString& name, double* period) const
{
    // Only transmission gratings have a period here, so an existing grating of another kind also
    // gives -1.
    KC_FILTER_VALUE(qSharedPointerObjectCast<KcGratingTransmission>(findFilter(name)), period, f->getPeriod());
}
int KcLightbay::getReflexCoefficients(const QString& name, QVector<double>* coefficients) const
{
    // The counterpart for reflexion gratings: the cast fails for a transmission grating and the
    // result is -1.
    KC_FILTER_VALUE(qSharedPointerObjectCast<KcGratingReflexion>(findFilter(name)), coefficients,
                    f->getReflexCoefficients());
}
int KcLightbay::getCalibration(const QString& name, KcFilterCalibration* calibration) const
{
    KC_GRATING_VALUE(calibration, getCalibration());
}
int KcLightbay::getCalibrationSource(const QString& name, KcGratingRays* source) const
{
    KC_GRATING_VALUE(source, getCalibrationSource());
}
int KcLightbay::getManualCalibrationTargets(const QString& name, QSharedPointer<QList<QPointF>>* targets) const
{
    KC_GRATING_VALUE(targets, getManualCalibrationTargets());
}
int KcLightbay::manualCalibrate(const QString& name, const QList<QPointF>& targets, KcCalibrationVerdict* verdict)
{
    // The verdict is handed to the grating along with the targets, and it is not touched when the
    // name is not found.
    KC_GRATING_RESULT(manualCalibrate(targets, verdict));
}
int KcLightbay::applyFactoryCalibration(const QString& name) { KC_GRATING_RESULT(applyFactoryCalibration()); }
int KcLightbay::applyCalibration(const QString& name) { KC_GRATING_RESULT(applyCalibration()); }

// Lists the wavelengths at which to acquire, from the extended minimum up to the extended maximum.
// With 700, 701 and a step of 0.5 the list is 700, 700.5, 701: the end is included when a step
// lands on it. When the maximum lies below the minimum the list is empty and the result is still
// 0. The caller's list is replaced only on success.
int KcLightbay::getCalibrationAcquisitionList(const QString& name, QList<double>* wavelengths) const
{
    const QSharedPointer<KcGrating> g = findGrating(name);
    if (!g)
        return -1;
    const double step = g->getCalibrationStep();
    const double first = g->getExtendedMinWavelength();
    const double last = g->getExtendedMaxWavelength();
    // A step of zero or less would never reach the end; a tiny one would fill the memory.
    if (!(step > 0.0) || !std::isfinite(step) || !std::isfinite(first) || !std::isfinite(last)
        || (last - first) / step >= maxCalibrationPoints)
        return -1;
    // The step is added to the running value, so rounding accumulates as it always did. A step
    // too small to change a wavelength of the range (first + step == first: a tiny step beside
    // a huge wavelength, which the description's checks let through) would never end the
    // loop: such a list is refused, and no list passes its bound whatever the rounding does.
    QList<double> list;
    // The next value is computed before the current one is stored, so a step that rounding
    // swallows is caught on the first pass. The size test comes before the append, so the list
    // never holds more than maxCalibrationPoints entries.
    for (double w = first; w <= last;) {
        const double next = w + step;
        if (!(next > w) || list.size() >= maxCalibrationPoints)
            return -1;
        list.append(w);
        w = next;
    }
    *wavelengths = list;
    return 0;
}

// Runs the calibration on the grating with the rays and mode it reports as its own calibration
// source. The shared pointer g keeps the grating alive for the whole run.
int KcLightbay::autoCalibrate(const QString& name, const KcCube* cube, KcCalibrationVerdict* verdict)
{
    const QSharedPointer<KcGrating> g = findGrating(name);
    if (!g)
        return -1;
    KcGratingRays source;
    // Read before the calibration starts, since its points and mode are inputs to it; a failed
    // read ends the call with that code and no calibration is attempted.
    const int read = getCalibrationSource(name, &source);
    if (read != 0)
        return read;
    const int result = g->autoCalibrate(cube, source.points, source.mode, verdict);
    if (result == 0)
        return 0;
    // The grating's codes are not passed on as they are. Its -5 gets a value of its own, -11,
    // which lies outside the range toLightbayResult can produce; each other failure becomes -2.
    return result == -5 ? -11 : -2;
}
