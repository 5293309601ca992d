/*
 * Implements the focus axis in three ways: a motor of a Lightbay unit, a Prior controller and a
 * stage simulated in memory. The settings are read first, since initialize and the moves use what
 * they stored. Prior and simulated moves then block in waitForArrival, which polls the class's own
 * getMotionStatus, while a Lightbay move returns once the unit has taken it. In the simulation
 * that status call is also what advances the position, so nothing moves unless somebody polls.
 */
#include "KcZStage.h"

#include "KcLightbay.h"
#include "KcPriorZProtocol.h"
#include "KcSimulatedBench.h"
#include "drivers/KdClock.h"
#include "drivers/KdWireFormat.h"
#include "util/KLog.h"

#include <cmath>

KcZStage::~KcZStage() = default;

// The loop has no pause of its own: it relies on getMotionStatus to sleep, 10 ms per call for
// Prior and 1 ms per step in the simulation. An override that returns at once would make it spin.
// The position serves only the log text.
int KcZStage::waitForArrival(double position)
{
    const std::int64_t start = kdNowMs();
    bool arrived = false;
    while (!arrived) {
        // Tested before each status call, so an arrival reported by a call that began in time
        // still counts, even if the limit passes meanwhile.
        if (kdNowMs() - start >= moveTimeoutMs) {
            KLOG_FAILURE(QString("Z-stage did not reach %1 within %2 ms").arg(position).arg(moveTimeoutMs));
            return -2;
        }
        // One failed status call ends the wait; there is no retry.
        if (getMotionStatus(&arrived) != 0)
            return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
struct KcZStageLightbay::Private
{
    QSharedPointer<KcLightbay> unit;
    // Negative means not configured; readProperties fails as long as it stays so.
    int motor = -1;
    // Only reported through getResolution: positions go to and from the unit unscaled.
    double resolution = 1.0;
};

KcZStageLightbay::KcZStageLightbay(QSharedPointer<KcLightbay> unit)
    : d(new Private)
{
    d->unit = std::move(unit);
}

KcZStageLightbay::~KcZStageLightbay() = default;

int KcZStageLightbay::readProperties(const QHash<QString, QString>& properties)
{
    if (properties.contains("MotorIndex"))
        d->motor = properties.value("MotorIndex").toInt();
    if (properties.contains("Resolution"))
        d->resolution = properties.value("Resolution").toDouble();
    if (d->motor < 0) {
        KLOG_FAILURE("Z-Stage Lightbay motor index property isn't found");
        return -1;
    }
    return 0;
}

int KcZStageLightbay::initialize()
{
    // A missing unit shows as -2 in the log, but the caller gets -1 for either failure.
    const int result = d->unit ? d->unit->initializeMotor(d->motor) : -2;
    if (result != 0) {
        KLOG_FAILURE(QString("Z-Stage Lightbay initialization failed (%2)").arg(result));
        return -1;
    }
    return 0;
}

int KcZStageLightbay::getPosition(double* position)
{
    // The conditional operator binds last: a null unit or a non-zero result from it gives -1.
    return d->unit && d->unit->getMotorPosition(d->motor, position) == 0 ? 0 : -1;
}

int KcZStageLightbay::moveTo(double position)
{
    return d->unit && d->unit->setMotorPosition(d->motor, position) == 0 ? 0 : -1;
}

int KcZStageLightbay::getResolution(double* resolution)
{
    if (resolution)
        *resolution = d->resolution;
    return 0;
}

int KcZStageLightbay::getMotionStatus(bool* arrived)
{
    return d->unit && d->unit->getMotorStatus(d->motor, arrived) == 0 ? 0 : -1;
}

// ---------------------------------------------------------------------------
struct KcZStagePrior::Private
{
    KcPriorZProtocol protocol;
    QString serial;
};

KcZStagePrior::KcZStagePrior()
    : d(new Private)
{
}

KcZStagePrior::~KcZStagePrior() = default;

QString KcZStagePrior::serialNumber() const
{
    return d->serial;
}

int KcZStagePrior::readConfiguration(const QDomNode& component)
{
    // The serial number is expected as the element Sn inside Prior, itself a child of the
    // component node. It must be read before initialize, which opens the controller by it.
    const QDomNode prior = component.namedItem("Prior");
    if (prior.isNull()) {
        KLOG_FAILURE("Z-Stage Prior configuration node is not found");
        return -1;
    }
    const QDomNode sn = prior.namedItem("Sn");
    if (sn.isNull() || !sn.isElement()) {
        KLOG_FAILURE("Z-Stage Prior serial number node is not found");
        return -1;
    }
    d->serial = sn.toElement().text();
    return 0;
}

int KcZStagePrior::initialize()
{
    const int result = d->protocol.open(d->serial.toStdString());
    if (result != 0) {
        KLOG_FAILURE(QString("Cannot initialize Prior z-stage %1 (%2)").arg(d->serial).arg(result));
        return -1;
    }
    return 0;
}

int KcZStagePrior::getPosition(double* position)
{
    const int result = d->protocol.getPosition(position);
    if (result != 0) {
        KLOG_FAILURE(QString("Cannot get z-stage absolute position (%1)").arg(result));
        return -1;
    }
    return 0;
}

int KcZStagePrior::moveTo(double position)
{
    const int result = d->protocol.moveTo(position);
    if (result != 0) {
        KLOG_FAILURE(QString("Cannot set z-stage to %1 micron (%2)").arg(position).arg(result));
        return -1;
    }
    // A -2 can come only from this wait; a refused command has already returned -1 above.
    return waitForArrival(position);
}

int KcZStagePrior::getResolution(double* resolution)
{
    if (resolution)
        *resolution = 0.1;
    return 0;
}

int KcZStagePrior::getMotionStatus(bool* arrived)
{
    // Sets the polling pace of waitForArrival. Direct callers pay these 10 ms on each call too.
    kdSleepMs(10);
    // Starts as true so that arrival is reported only when the protocol has cleared it.
    bool moving = true;
    const int result = d->protocol.isMoving(&moving);
    if (result != 0) {
        KLOG_FAILURE(QString("Cannot get z-stage motion status (%1)").arg(result));
        return -1;
    }
    if (arrived)
        *arrived = !moving;
    return 0;
}

// ---------------------------------------------------------------------------
struct KcZStageVirtual::Private
{
    // Position and target are whole steps, and micrometres are steps times resolution. Changing
    // the resolution therefore changes the reported position without a move.
    int current = 0;
    int target = 0;
    double resolution = 1.0;
    std::shared_ptr<KcSimulatedBench> bench;

    KcSimulatedBench& focusedBench() const { return bench ? *bench : KcSimulatedBench::instance(); }
};

KcZStageVirtual::KcZStageVirtual()
    : d(new Private)
{
}

KcZStageVirtual::~KcZStageVirtual() = default;

void KcZStageVirtual::setBench(std::shared_ptr<KcSimulatedBench> bench)
{
    d->bench = std::move(bench);
}

int KcZStageVirtual::readProperties(const QHash<QString, QString>& properties)
{
    // Text that is no number becomes 0 here, which moveTo then refuses.
    if (properties.contains("Resolution"))
        d->resolution = properties.value("Resolution").toDouble();
    // A simulated system whose best focus follows the wavelength: refocusing shows in the
    // simulated camera's frames.
    if (properties.contains("ChromaticFocus")) {
        // The bench is written as each property is accepted. A failure further down leaves the
        // earlier ones in force, so a bad FocusTarget returns -1 with the chromatic shift already
        // set.
        bool ok = false;
        const double shift = properties.value("ChromaticFocus").toDouble(&ok);
        if (!ok || !std::isfinite(shift))
            return -1;
        d->focusedBench().setChromaticFocusShift(shift);
    }
    // A sharpness chart in the simulated scene (counts), so that a focus series finds a peak.
    if (properties.contains("FocusTarget")) {
        bool ok = false;
        const double level = properties.value("FocusTarget").toDouble(&ok);
        if (!ok || !std::isfinite(level) || level < 0.0)
            return -1;
        d->focusedBench().setFocusTarget(level);
    }
    return 0;
}

int KcZStageVirtual::getPosition(double* position)
{
    if (position)
        *position = d->current * d->resolution;
    return 0;
}

int KcZStageVirtual::moveTo(double position)
{
    // A zero resolution or a target beyond the step range cannot be reached.
    int target = 0;
    // The target is rounded to a whole step: 12.3 at a resolution of 0.5 is 24.6 steps, so the
    // stage goes to step 25 and getPosition reports 12.5.
    if (d->resolution == 0.0 || !kdRoundHalfUp(position / d->resolution, &target))
        return -1;
    d->target = target;
    // At about 1 ms per step, a move of more than some 60000 steps ends in -2. The target stays
    // set, so later status calls keep stepping towards it.
    return waitForArrival(position);
}

int KcZStageVirtual::getResolution(double* resolution)
{
    if (resolution)
        *resolution = d->resolution;
    return 0;
}

int KcZStageVirtual::getMotionStatus(bool* arrived)
{
    // Taken before the step, so arrival is reported one call after the last step. From 0 to 3,
    // three calls step to 1, 2 and 3 and report false; the fourth reports true. A move to the
    // current step arrives on the first call, without a sleep or a change to the bench.
    const bool there = d->target == d->current;
    if (arrived)
        *arrived = there;
    if (d->current < d->target)
        ++d->current;
    else if (d->current > d->target)
        --d->current;
    if (!there) {
        // The simulated bench's focus is where this stage stands.
        d->focusedBench().setFocus(d->current * d->resolution);
        kdSleepMs(1);
    }
    return 0;
}
