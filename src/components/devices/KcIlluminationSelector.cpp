/*
 * Finds a light source by mode name, forwards shutter, emission and intensity calls to it, and
 * moves the shared optics when the mode changes. Simple calls go through Private::call, which does
 * the lookup, the error mapping and the logging in one place. Calls that alter the light (shutter,
 * emission, mode) also run updateShaker, so the shaker line follows the state of the source. The
 * dichroic unit, the shaker unit and the filter wheel are each optional: a null pointer makes the
 * matching step succeed without doing anything. A source's own error code goes to the log, while
 * the caller sees only -1 or -3.
 */
#include "KcIlluminationSelector.h"

#include "KcFilterWheel.h"
#include "KcIllumination.h"
#include "KcLightbay.h"
#include "drivers/KdClock.h"
#include "util/KLog.h"

#include <functional>

namespace {

// Failures carry fixed line numbers so that support can match log lines to causes
// whatever the build.
constexpr char selectorPath[] = "components/devices/KcIlluminationSelector";

void logAt(int line, const QString& message)
{
    // The length passed leaves out the terminating null that sizeof counts.
    KLog::logFailure(1, message, line, selectorPath, int(sizeof selectorPath) - 1);
}

QString notFound(const QString& mode)
{
    return QStringLiteral("Error: Invalid illumination mode: ") + mode;
}

QString stepFailure(int result)
{
    return QStringLiteral("Error: Illumination Mode Failure (%1)").arg(result);
}

} // namespace

// A source may be a null pointer, so loops over the list test each entry before using it. The
// index of a source in the list is also its mode index.
struct KcIlluminationSelector::Private
{
    QList<QSharedPointer<KcIllumination>> sources;
    // The first source counts as current before any setMode call, although no optics have been
    // moved for it yet.
    int current = 0;
    QSharedPointer<KcLightbay> dichroicUnit;
    int dichroicMotor = -1;
    QSharedPointer<KcLightbay> shakerUnit;
    int shakerLine = -1;
    QSharedPointer<KcFilterWheel> filterWheel;

    // Looks the mode up and runs the slot on its source, logging at the two lines.
    int call(const QString& mode, int notFoundLine, int failureLine,
             const std::function<int(KcIllumination&)>& slot, int* index = nullptr)
    {
        // The first match wins, so with two sources of the same name the later one can't be
        // reached by name.
        int i = -1;
        for (int k = 0; k < sources.size(); ++k)
            if (sources[k] && sources[k]->name() == mode) {
                i = k;
                break;
            }
        if (i < 0) {
            logAt(notFoundLine, notFound(mode));
            return -1;
        }
        // The slot writes its answer straight into the caller's variable. After a failure that
        // variable holds whatever the source left in it, so callers must test the result first.
        const int result = slot(*sources[i]);
        if (result != 0) {
            logAt(failureLine, stepFailure(result));
            return -3;
        }
        // Written only on success; setShutter and setSourceOn need it to tell updateShaker which
        // source changed.
        if (index)
            *index = i;
        return 0;
    }
};

KcIlluminationSelector::KcIlluminationSelector(QList<QSharedPointer<KcIllumination>> sources,
                                               QSharedPointer<KcLightbay> dichroicUnit, int dichroicMotor,
                                               QSharedPointer<KcLightbay> shakerUnit, int shakerLine,
                                               QSharedPointer<KcFilterWheel> filterWheel)
    : d(new Private)
{
    d->sources = std::move(sources);
    d->dichroicUnit = std::move(dichroicUnit);
    d->dichroicMotor = dichroicMotor;
    d->shakerUnit = std::move(shakerUnit);
    d->shakerLine = shakerLine;
    d->filterWheel = std::move(filterWheel);
}

KcIlluminationSelector::~KcIlluminationSelector() = default;

int KcIlluminationSelector::initialize()
{
    // Without a dichroic unit there is nothing to prepare. Otherwise the motor must be initialized
    // before setMode can rely on it for positioning.
    if (!d->dichroicUnit)
        return 0;
    if (d->dichroicUnit->initializeMotor(d->dichroicMotor) == 0)
        return 0;
    logAt(121, "Failure to initialize dichroic motor");
    return -3;
}

QStringList KcIlluminationSelector::modeNames() const
{
    QStringList names;
    // A null source yields an empty name instead of being left out, so positions in this list stay
    // equal to the indices modeIndex returns.
    for (const auto& source : d->sources)
        names << (source ? source->name() : QString());
    return names;
}

QString KcIlluminationSelector::currentIlluminationName() const
{
    if (d->current < 0 || d->current >= d->sources.size() || !d->sources[d->current])
        return QString();
    return d->sources[d->current]->name();
}

int KcIlluminationSelector::modeIndex(const QString& mode) const
{
    for (int i = 0; i < d->sources.size(); ++i)
        if (d->sources[i] && d->sources[i]->name() == mode)
            return i;
    return -1;
}

// Runs in a fixed order: shutters, shaker, dichroic, filter wheel, and last the current index.
// Nothing is rolled back on failure, so after -3 the shutters may be closed and the optics partly
// moved while the current mode is still the old one. The shutter of the new mode is left closed
// too; opening it takes a separate setShutter call.
int KcIlluminationSelector::setMode(const QString& mode, bool wait)
{
    const int index = modeIndex(mode);
    if (index < 0) {
        logAt(145, notFound(mode));
        return -1;
    }
    // Every source that has a shutter is closed before anything moves, including the new one, so
    // that shuttered light stays blocked while the dichroic and the wheel travel.
    for (const auto& source : d->sources) {
        if (!source)
            continue;
        bool has = false;
        int result = source->hasShutter(has);
        if (result != 0) {
            logAt(153, stepFailure(result));
            return -3;
        }
        if (has && (result = source->setShutter(false, wait)) != 0) {
            logAt(156, stepFailure(result));
            return -3;
        }
    }
    // Must follow the closing loop, because updateShaker reads the shutter back. A shaked source
    // with a shutter therefore gets the shaker off here, while one without a shutter follows its
    // emission. Failures are logged twice, once inside the helper and once here, for example at
    // 338 and then 161.
    int result = updateShaker(index);
    if (result != 0) {
        logAt(161, stepFailure(result));
        return -3;
    }
    // With wait set, this returns only once the motor has arrived, so the filter wheel is not
    // commanded until then.
    if ((result = moveDichroic(index, wait)) != 0) {
        logAt(164, stepFailure(result));
        return -3;
    }
    if ((result = moveFilterWheel(index)) != 0) {
        logAt(167, stepFailure(result));
        return -3;
    }
    d->current = index;
    return 0;
}

// The shaker runs only when light from a shaked source can get through: its shutter, if it has
// one, is open, and its emission, if it can be switched, is on. For example, shaked with an open
// shutter and the emission off gives off; shaked with neither a shutter nor a switch gives on.
int KcIlluminationSelector::updateShaker(int index)
{
    if (!d->shakerUnit)
        return 0;
    if (index < 0 || index >= d->sources.size() || !d->sources[index])
        return -1;
    KcIllumination& source = *d->sources[index];
    bool shaked = false;
    int result = source.isShaked(shaked);
    if (result != 0) {
        logAt(338, stepFailure(result));
        return -3;
    }
    bool on = false;
    if (shaked) {
        on = true;
        bool has = false;
        if ((result = source.hasShutter(has)) != 0) {
            logAt(346, stepFailure(result));
            return -3;
        }
        if (has) {
            bool open = false;
            if ((result = source.getShutter(open)) != 0) {
                logAt(350, stepFailure(result));
                return -3;
            }
            on = on && open;
        }
        // The flag is reused for the second question, so the shutter's answer is cleared first.
        has = false;
        if ((result = source.hasSourceOnOff(has)) != 0) {
            logAt(357, stepFailure(result));
            return -3;
        }
        if (has) {
            bool sourceOn = false;
            if ((result = source.getSourceOn(sourceOn)) != 0) {
                logAt(361, stepFailure(result));
                return -3;
            }
            on = on && sourceOn;
        }
    }
    // The line is written even for a source that is not shaked, which turns off a shaker left
    // running by the previous mode.
    if ((result = d->shakerUnit->setGpio(d->shakerLine, on)) != 0) {
        logAt(372, stepFailure(result));
        return -3;
    }
    return 0;
}

int KcIlluminationSelector::moveDichroic(int index, bool wait)
{
    if (!d->dichroicUnit)
        return 0;
    if (index < 0 || index >= d->sources.size() || !d->sources[index])
        return -1;
    double position = 0.0;
    int result = d->sources[index]->getDichroicPosition(position);
    if (result != 0) {
        logAt(384, stepFailure(result));
        return -3;
    }
    // The return value only tells whether the command was taken; arrival is a separate question
    // answered by getMotorStatus.
    if (d->dichroicUnit->setMotorPosition(d->dichroicMotor, position) != 0) {
        logAt(388, QString("Failure to set Dichroic motor index (Motor: %1) to %2")
                       .arg(d->dichroicMotor)
                       .arg(position));
        return -3;
    }
    // Without wait the motor may still be moving when this returns 0, and a later stall goes
    // unnoticed here.
    if (!wait)
        return 0;
    const std::int64_t start = kdNowMs();
    // The status is read before the first pause, so a motor already in place costs no delay. With
    // 15000 ms and 20 ms pauses there are at most about 750 polls, fewer as each status exchange
    // takes time.
    while (kdNowMs() - start < dichroicTimeoutMs) {
        bool arrived = false;
        if (d->dichroicUnit->getMotorStatus(d->dichroicMotor, &arrived) != 0) {
            logAt(404, "Failure to retrieve stage status");
            return -3;
        }
        if (arrived)
            return 0;
        kdSleepMs(dichroicPollMs);
    }
    logAt(410, "Stage failure to reach expected position");
    return -3;
}

int KcIlluminationSelector::moveFilterWheel(int index)
{
    if (!d->filterWheel)
        return 0;
    if (index < 0 || index >= d->sources.size() || !d->sources[index])
        return -1;
    int position = -1;
    int result = d->sources[index]->getFilterWheelPosition(position);
    if (result != 0) {
        logAt(425, stepFailure(result));
        return -3;
    }
    // There is no wait flag or status poll for the wheel: the step is done as soon as setPosition
    // returns 0.
    if (d->filterWheel->setPosition(position) != 0) {
        logAt(430, QString("Failure to set FilterWheel position to %1").arg(position));
        return -3;
    }
    return 0;
}

int KcIlluminationSelector::hasShutter(const QString& mode, bool& has)
{
    return d->call(mode, 182, 185, [&](KcIllumination& s) { return s.hasShutter(has); });
}

int KcIlluminationSelector::getShutter(const QString& mode, bool& open)
{
    return d->call(mode, 194, 197, [&](KcIllumination& s) { return s.getShutter(open); });
}

int KcIlluminationSelector::setShutter(const QString& mode, bool open, bool wait)
{
    int index = -1;
    const int result = d->call(mode, 207, 210, [&](KcIllumination& s) { return s.setShutter(open, wait); }, &index);
    if (result != 0)
        return result;
    // The shaker is updated after the shutter has changed, since it reads the new state. If this
    // fails, -3 is returned although the shutter has already moved.
    const int shaker = updateShaker(index);
    if (shaker != 0) {
        logAt(213, stepFailure(shaker));
        return -3;
    }
    return 0;
}

int KcIlluminationSelector::hasSourceOnOff(const QString& mode, bool& has)
{
    return d->call(mode, 222, 225, [&](KcIllumination& s) { return s.hasSourceOnOff(has); });
}

int KcIlluminationSelector::getSourceOn(const QString& mode, bool& on)
{
    return d->call(mode, 234, 237, [&](KcIllumination& s) { return s.getSourceOn(on); });
}

int KcIlluminationSelector::setSourceOn(const QString& mode, bool on, bool wait)
{
    int index = -1;
    const int result = d->call(mode, 246, 249, [&](KcIllumination& s) { return s.setSourceOn(on, wait); }, &index);
    if (result != 0)
        return result;
    // Same order as in setShutter: the emission is switched first, then read back for the shaker.
    // The result -3 can therefore mean that the emission did change.
    const int shaker = updateShaker(index);
    if (shaker != 0) {
        logAt(252, stepFailure(shaker));
        return -3;
    }
    return 0;
}

int KcIlluminationSelector::hasSourceIntensity(const QString& mode, bool& has)
{
    return d->call(mode, 261, 264, [&](KcIllumination& s) { return s.hasSourceIntensity(has); });
}

int KcIlluminationSelector::getSourceIntensityRange(const QString& mode, int range[2])
{
    // The source fills the caller's two-element array directly, so it must have room for both
    // values.
    return d->call(mode, 273, 276, [&](KcIllumination& s) { return s.getSourceIntensityRange(range); });
}

int KcIlluminationSelector::getSourceIntensity(const QString& mode, int& intensity)
{
    return d->call(mode, 285, 288, [&](KcIllumination& s) { return s.getSourceIntensity(intensity); });
}

int KcIlluminationSelector::setSourceIntensity(const QString& mode, int intensity, bool wait)
{
    return d->call(mode, 297, 300, [&](KcIllumination& s) { return s.setSourceIntensity(intensity, wait); });
}

int KcIlluminationSelector::isMonochromatic(const QString& mode, bool& mono)
{
    return d->call(mode, 309, 312, [&](KcIllumination& s) { return s.isMonochromatic(mono); });
}

int KcIlluminationSelector::getWavelength(const QString& mode, double& nm)
{
    return d->call(mode, 321, 324, [&](KcIllumination& s) { return s.getWavelength(nm); });
}
