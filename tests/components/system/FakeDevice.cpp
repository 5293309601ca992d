/*
 * Implements the fake device's setters, which test a value before assigning it, so a -1 leaves the
 * old state intact; the shutter takes either value and cannot fail.
 */
#include "FakeDevice.h"

int FakeDevice::setPosition(double position)
{
    // Written so that NaN fails too.
    if (!(position >= minPosition && position <= maxPosition))
        return -1;
    m_position = position;
    return 0;
}

int FakeDevice::setGain(int gain)
{
    // In Turbo mode even a gain from 1 to 8 is refused.
    if (gain < minGain || gain > maxGain || !isGainAvailable())
        return -1;
    m_gain = gain;
    return 0;
}

int FakeDevice::setShutterOpen(bool open)
{
    m_shutterOpen = open;
    return 0;
}

int FakeDevice::setMode(const QString& mode)
{
    if (!modeNames().contains(mode))
        return -1;
    m_mode = mode;
    return 0;
}
