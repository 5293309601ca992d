/*
 * Drives two kinds of laser as illumination sources, combining a laser protocol for emission with
 * a Lightbay line for the shutter. The base class holds the mode settings and the shutter line
 * access, and treats every laser as monochromatic. The Fianium kind asks its protocol for emission
 * and intensity each time, whereas the Quantum kind remembers the last accepted emission command
 * and offers no intensity. Both send an emission-off command on construction, so creating one of
 * these objects already talks to the laser. A missing protocol or unit is reported as -3 by the
 * calls that need it.
 */
#include "KcIlluminationLaser.h"

#include "KcLaserProtocols.h"
#include "KcLightbay.h"
#include "drivers/KdClock.h"

KcIlluminationLaserBase::KcIlluminationLaserBase(const t_IlluminationMode& mode, int comPort, bool hasShutter,
                                                 QSharedPointer<KcLightbay> unit, int shutterLine)
    : KcIlluminationBase(mode), m_comPort(comPort), m_hasShutter(hasShutter), m_unit(std::move(unit)),
      m_shutterLine(shutterLine)
{
}

KcIlluminationLaserBase::~KcIlluminationLaserBase() = default;

int KcIlluminationLaserBase::hasShutter(bool& has)
{
    has = m_hasShutter;
    return 0;
}

// Does not consult the stored mode, so a laser is monochromatic even if it was built from a mode
// that says otherwise; getWavelength likewise never refuses.
int KcIlluminationLaserBase::isMonochromatic(bool& mono)
{
    mono = true;
    return 0;
}

int KcIlluminationLaserBase::getWavelength(double& nm)
{
    nm = m_mode.wavelength;
    return 0;
}

// Assumes the caller has settled whether there is a shutter: the line number is passed on as it
// is, and a missing unit counts as a device failure, -3.
int KcIlluminationLaserBase::getShutterLine(bool& open)
{
    if (!m_unit)
        return -3;
    bool value = false;
    const int result = m_unit->getGpio(m_shutterLine, &value);
    if (result == 0)
        open = value;
    return deviceResult(result);
}

int KcIlluminationLaserBase::setShutterLine(bool open)
{
    return m_unit ? deviceResult(m_unit->setGpio(m_shutterLine, open)) : -3;
}

namespace {
// Fixes the monochromatic argument to true, so the stored mode agrees with what the base class
// answers.
t_IlluminationMode laserMode(const QString& name, bool hasDichroic, double dichroic, double wavelength,
                             bool shaked, bool hasWheel, int wheel)
{
    return makeIlluminationMode(name, hasDichroic, dichroic, true, wavelength, shaked, hasWheel, wheel);
}
} // namespace

// ---------------------------------------------------------------------------
KcIlluminationLaserFianium::KcIlluminationLaserFianium(
    const QString& name, bool hasDichroicPosition, double dichroicPosition, double wavelength, bool shaked,
    int comPort, QSharedPointer<KcLaserFianiumProtocol> protocol, bool hasShutter, bool hasFilterWheelPosition,
    int filterWheelPosition, QSharedPointer<KcLightbay> unit, int shutterLine)
    : KcIlluminationLaserBase(laserMode(name, hasDichroicPosition, dichroicPosition, wavelength, shaked,
                                        hasFilterWheelPosition, filterWheelPosition),
                              comPort, hasShutter, std::move(unit), shutterLine),
      m_protocol(std::move(protocol))
{
    // A laser starts switched off.
    if (m_protocol)
        m_protocol->setEmission(false);
}

KcIlluminationLaserFianium::~KcIlluminationLaserFianium() = default;

int KcIlluminationLaserFianium::getShutter(bool& open)
{
    // The -1 for a laser without a shutter is decided here, because getShutterLine knows only 0
    // and -3.
    return m_hasShutter ? getShutterLine(open) : -1;
}

int KcIlluminationLaserFianium::setShutter(bool open, bool)
{
    return m_hasShutter ? setShutterLine(open) : -1;
}

// Whether the source can be switched is the laser's own answer, so this query needs the protocol
// and can fail, unlike the other has... methods here.
int KcIlluminationLaserFianium::hasSourceOnOff(bool& has)
{
    return m_protocol ? deviceResult(m_protocol->isEnabled(has)) : -3;
}

int KcIlluminationLaserFianium::getSourceOn(bool& on)
{
    return m_protocol ? deviceResult(m_protocol->getEmission(on)) : -3;
}

int KcIlluminationLaserFianium::setSourceOn(bool on, bool wait)
{
    if (!m_protocol)
        return -3;
    m_lastEmission = on;
    const int result = m_protocol->setEmission(on);
    if (result != 0)
        return -3;
    // The pause follows only an accepted command and lasts a fixed settleMs; emission is not read
    // back afterwards.
    if (wait)
        kdSleepMs(settleMs);
    return 0;
}

int KcIlluminationLaserFianium::hasSourceIntensity(bool& has)
{
    has = true;
    return 0;
}

int KcIlluminationLaserFianium::getSourceIntensityRange(int range[2])
{
    if (!m_protocol)
        return -3;
    int lowest = 0, highest = 0;
    const int result = m_protocol->getLevelRange(lowest, highest);
    // The protocol's limits are sorted, so range[0] is the smaller one whichever way round the
    // laser reports them.
    orderRange(lowest, highest, range);
    return deviceResult(result);
}

int KcIlluminationLaserFianium::getSourceIntensity(int& intensity)
{
    return m_protocol ? deviceResult(m_protocol->getLevel(intensity)) : -3;
}

// The intensity is not compared with getSourceIntensityRange first; a level the protocol refuses
// comes back as -3, without the pause.
int KcIlluminationLaserFianium::setSourceIntensity(int intensity, bool wait)
{
    if (!m_protocol)
        return -3;
    if (m_protocol->setLevel(intensity, true) != 0)
        return -3;
    if (wait)
        kdSleepMs(settleMs);
    return 0;
}

// ---------------------------------------------------------------------------
KcIlluminationLaserQuantum::KcIlluminationLaserQuantum(
    const QString& name, bool hasDichroicPosition, double dichroicPosition, double wavelength, bool shaked,
    int comPort, QSharedPointer<KcLaserQuantumProtocol> protocol, bool hasShutter, bool hasFilterWheelPosition,
    int filterWheelPosition, QSharedPointer<KcLightbay> unit, int shutterLine)
    : KcIlluminationLaserBase(laserMode(name, hasDichroicPosition, dichroicPosition, wavelength, shaked,
                                        hasFilterWheelPosition, filterWheelPosition),
                              comPort, hasShutter, std::move(unit), shutterLine),
      m_protocol(std::move(protocol))
{
    // The laser is told to stop emitting before anyone can use the object. Without a protocol
    // nothing is sent, and later setSourceOn calls answer -3.
    if (m_protocol)
        m_protocol->setEmission(false);
}

KcIlluminationLaserQuantum::~KcIlluminationLaserQuantum() = default;

int KcIlluminationLaserQuantum::getShutter(bool& open)
{
    return getShutterLine(open);
}

int KcIlluminationLaserQuantum::setShutter(bool open, bool)
{
    return setShutterLine(open);
}

int KcIlluminationLaserQuantum::hasSourceOnOff(bool& has)
{
    has = true;
    return 0;
}

// Answers from memory without asking the laser, so a change made other than through setSourceOn
// goes unnoticed.
int KcIlluminationLaserQuantum::getSourceOn(bool& on)
{
    on = m_lastEmission;
    return 0;
}

int KcIlluminationLaserQuantum::setSourceOn(bool on, bool)
{
    // The new state is remembered only once the laser has taken the command; after a failure
    // getSourceOn still reports the earlier state.
    if (!m_protocol || m_protocol->setEmission(on) != 0)
        return -3;
    m_lastEmission = on;
    return 0;
}

int KcIlluminationLaserQuantum::hasSourceIntensity(bool& has)
{
    has = false;
    return 0;
}

// This and the two intensity methods below refuse with -1, in line with hasSourceIntensity
// answering false, and leave the caller's variables untouched.
int KcIlluminationLaserQuantum::getSourceIntensityRange(int[2])
{
    return -1;
}

int KcIlluminationLaserQuantum::getSourceIntensity(int&)
{
    return -1;
}

int KcIlluminationLaserQuantum::setSourceIntensity(int, bool)
{
    return -1;
}
