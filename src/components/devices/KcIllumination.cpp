/*
 * Answers the questions the illumination selector asks of a source: what it can do, what state it
 * is in and which optics its mode needs. The mode settings are fixed at construction and served
 * from the shared base. The device kind turns shutter, on/off and intensity calls into line and
 * counter calls on a Lightbay unit, while the simulated kind keeps the same states in members. In
 * both, a capability that is absent is refused with -1 before anything else is tried, so callers
 * can tell it from a failing device.
 */
#include "KcIllumination.h"

#include "KcLightbay.h"

#include <algorithm>

KcIllumination::~KcIllumination() = default;

int KcIlluminationBase::isMonochromatic(bool& mono)
{
    mono = m_mode.monochromatic;
    return 0;
}

// A source that is not monochromatic answers -1 and leaves nm untouched, so the caller must check
// the result before using the value.
int KcIlluminationBase::getWavelength(double& nm)
{
    if (!m_mode.monochromatic)
        return -1;
    nm = m_mode.wavelength;
    return 0;
}

// Answers 0 even for a mode without a dichroic position, handing out the stored number as it is;
// only hasDichroicPosition tells whether it means anything.
int KcIlluminationBase::getDichroicPosition(double& position)
{
    position = m_mode.dichroicPosition;
    return 0;
}

int KcIlluminationBase::isShaked(bool& shaked)
{
    shaked = m_mode.shaked;
    return 0;
}

int KcIlluminationBase::hasFilterWheelPosition(bool& has)
{
    has = m_mode.hasFilterWheelPosition;
    return 0;
}

// As with the dichroic, the stored number comes back with 0 in any case, so hasFilterWheelPosition
// has to be asked first.
int KcIlluminationBase::getFilterWheelPosition(int& position)
{
    position = m_mode.filterWheelPosition;
    return 0;
}

// A unit may report its counter limits in either order: 900 and 100 become range[0] = 100 and
// range[1] = 900.
void KcIlluminationBase::orderRange(int first, int second, int range[2])
{
    range[0] = std::min(first, second);
    range[1] = std::max(first, second);
}

// ---------------------------------------------------------------------------
t_IlluminationMode makeIlluminationMode(const QString& name, bool hasDichroic, double dichroic, bool mono, double wavelength,
                            bool shaked, bool hasWheel, int wheel)
{
    // The parameters mix bool, int and double, which convert into each other silently, so two
    // swapped arguments would still compile. Callers have to keep the exact order.
    t_IlluminationMode m;
    m.name = name;
    m.hasDichroicPosition = hasDichroic;
    m.dichroicPosition = dichroic;
    m.monochromatic = mono;
    m.wavelength = wavelength;
    m.shaked = shaked;
    m.hasFilterWheelPosition = hasWheel;
    m.filterWheelPosition = wheel;
    return m;
}

// A sourceLine, shutterLine or intensityCounter of -1 means the source lacks that capability; the
// has... methods and the -1 results all derive from these three numbers.
KcIlluminationDevice::KcIlluminationDevice(const QString& name, bool hasDichroicPosition, double dichroicPosition,
                                           bool monochromatic, double wavelength, bool shaked, int sourceLine,
                                           int shutterLine, int intensityCounter, bool hasFilterWheelPosition,
                                           int filterWheelPosition, QSharedPointer<KcLightbay> unit)
    : KcIlluminationBase(makeIlluminationMode(name, hasDichroicPosition, dichroicPosition, monochromatic, wavelength, shaked,
                                  hasFilterWheelPosition, filterWheelPosition)),
      m_sourceLine(sourceLine), m_shutterLine(shutterLine), m_intensityCounter(intensityCounter),
      m_unit(std::move(unit))
{
}

KcIlluminationDevice::~KcIlluminationDevice() = default;

// Shared by the shutter and the on/off state. The missing line is tested before the missing unit,
// so an absent capability gives -1 even when there is no unit, and only a configured line can give
// -3.
int KcIlluminationDevice::getLine(int line, bool& value)
{
    if (line == -1)
        return -1;
    if (!m_unit)
        return -3;
    // Reading into a local keeps the caller's value unchanged when the unit fails.
    bool v = false;
    const int result = m_unit->getGpio(line, &v);
    if (result == 0)
        value = v;
    return deviceResult(result);
}

// Follows the same order of checks as getLine. The wait flags of setShutter and setSourceOn do not
// reach this point: the call returns as soon as the unit has answered.
int KcIlluminationDevice::setLine(int line, bool value)
{
    if (line == -1)
        return -1;
    if (!m_unit)
        return -3;
    return deviceResult(m_unit->setGpio(line, value));
}

int KcIlluminationDevice::hasShutter(bool& has)
{
    has = m_shutterLine != -1;
    return 0;
}

int KcIlluminationDevice::getShutter(bool& open) { return getLine(m_shutterLine, open); }
int KcIlluminationDevice::setShutter(bool open, bool) { return setLine(m_shutterLine, open); }

int KcIlluminationDevice::hasSourceOnOff(bool& has)
{
    has = m_sourceLine != -1;
    return 0;
}

int KcIlluminationDevice::getSourceOn(bool& on) { return getLine(m_sourceLine, on); }
int KcIlluminationDevice::setSourceOn(bool on, bool) { return setLine(m_sourceLine, on); }

int KcIlluminationDevice::hasSourceIntensity(bool& has)
{
    has = m_intensityCounter != -1;
    return 0;
}

// The unit's two limits are sorted before they are handed out, and range is written only after a
// successful read.
int KcIlluminationDevice::getSourceIntensityRange(int range[2])
{
    if (m_intensityCounter == -1)
        return -1;
    if (!m_unit)
        return -3;
    int first = 0, second = 0;
    const int result = m_unit->getPulseCountRange(m_intensityCounter, &first, &second);
    if (result != 0)
        return -3;
    orderRange(first, second, range);
    return 0;
}

int KcIlluminationDevice::getSourceIntensity(int& intensity)
{
    if (m_intensityCounter == -1)
        return -1;
    if (!m_unit)
        return -3;
    // The local protects the caller's intensity from a failed read, as in getLine.
    int value = 0;
    const int result = m_unit->getPulseCount(m_intensityCounter, &value);
    if (result == 0)
        intensity = value;
    return deviceResult(result);
}

// The value goes to the unit without a range check, so an intensity the unit refuses comes back as
// -3, not as the -2 the simulated source gives.
int KcIlluminationDevice::setSourceIntensity(int intensity, bool)
{
    if (m_intensityCounter == -1)
        return -1;
    if (!m_unit)
        return -3;
    return deviceResult(m_unit->setPulseCount(m_intensityCounter, intensity));
}

// ---------------------------------------------------------------------------
KcIlluminationFake::KcIlluminationFake(const QString& name, bool hasShutter, bool hasSourceOnOff,
                                       bool monochromatic, bool hasDichroicPosition, double dichroicPosition,
                                       bool shaked, double wavelength, bool hasIntensity,
                                       bool hasFilterWheelPosition, int filterWheelPosition, int lowestIntensity,
                                       int highestIntensity)
    : KcIlluminationBase(makeIlluminationMode(name, hasDichroicPosition, dichroicPosition, monochromatic, wavelength, shaked,
                                  hasFilterWheelPosition, filterWheelPosition)),
      m_hasShutter(hasShutter), m_hasSourceOnOff(hasSourceOnOff), m_hasIntensity(hasIntensity),
      m_lowest(lowestIntensity), m_highest(highestIntensity), m_intensity(lowestIntensity)
{
}

KcIlluminationFake::~KcIlluminationFake() = default;

int KcIlluminationFake::hasShutter(bool& has)
{
    has = m_hasShutter;
    return 0;
}

int KcIlluminationFake::getShutter(bool& open)
{
    if (!m_hasShutter)
        return -1;
    open = m_shutterOpen;
    return 0;
}

int KcIlluminationFake::setShutter(bool open, bool)
{
    if (!m_hasShutter)
        return -1;
    m_shutterOpen = open;
    return 0;
}

int KcIlluminationFake::hasSourceOnOff(bool& has)
{
    has = m_hasSourceOnOff;
    return 0;
}

int KcIlluminationFake::getSourceOn(bool& on)
{
    if (!m_hasSourceOnOff)
        return -1;
    on = m_sourceOn;
    return 0;
}

int KcIlluminationFake::setSourceOn(bool on, bool)
{
    if (!m_hasSourceOnOff)
        return -1;
    m_sourceOn = on;
    return 0;
}

int KcIlluminationFake::hasSourceIntensity(bool& has)
{
    has = m_hasIntensity;
    return 0;
}

int KcIlluminationFake::getSourceIntensityRange(int range[2])
{
    if (!m_hasIntensity)
        return -1;
    // The limits are handed out as configured, without orderRange, so the constructor must get the
    // lower one first; reversed limits would also make setSourceIntensity refuse every value.
    range[0] = m_lowest;
    range[1] = m_highest;
    return 0;
}

int KcIlluminationFake::getSourceIntensity(int& intensity)
{
    if (!m_hasIntensity)
        return -1;
    intensity = m_intensity;
    return 0;
}

int KcIlluminationFake::setSourceIntensity(int intensity, bool)
{
    if (!m_hasIntensity)
        return -1;
    // Both limits are allowed: with a range of 0 to 100, 100 is stored, while 101 gives -2 and
    // keeps the previous intensity.
    if (intensity < m_lowest || intensity > m_highest)
        return -2;
    m_intensity = intensity;
    return 0;
}

// Overrides the base so that the monochromatic flag does not block the wavelength.
int KcIlluminationFake::getWavelength(double& nm)
{
    nm = m_mode.wavelength;
    return 0;
}
