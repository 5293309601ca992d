#include "KdGalvanometerVirtual.h"

#include <algorithm>

KdGalvanometerVirtual::KdGalvanometerVirtual(const std::string& serial) : m_serial(serial)
{
    for (Axis& axis : m_axes)
        axis.buffer.reserve(256);
}

int KdGalvanometerVirtual::open()
{
    m_axisCount = 2;
    return 0;
}

int KdGalvanometerVirtual::clear()
{
    for (int a = 0; a < m_axisCount; ++a)
        m_axes[a].buffer.clear();
    return 0;
}

int KdGalvanometerVirtual::pushPositions(const double* values, int count)
{
    if (values == nullptr && count > 0)
        return -1;
    const int n = std::min(m_axisCount, count);
    for (int a = 0; a < n; ++a)
        m_axes[a].buffer.push_back(values[a]);
    return 0;
}

int KdGalvanometerVirtual::getMode(int* mode)
{
    if (mode)
        *mode = m_mode;
    return 0;
}

int KdGalvanometerVirtual::setMode(int mode)
{
    m_mode = mode;
    return 0;
}

int KdGalvanometerVirtual::start()
{
    return m_trigger < 0 ? -1 : 0;
}

int KdGalvanometerVirtual::getBufferSize(int* size)
{
    if (size)
        *size = 256;
    return 0;
}

int KdGalvanometerVirtual::getFirmwareVersion(std::string* version)
{
    if (version)
        *version = "virtual";
    return 0;
}

int KdGalvanometerVirtual::getSerialNumber(std::string* serial)
{
    if (serial)
        *serial = m_serial;
    return 0;
}

int KdGalvanometerVirtual::getPosition(int axis, double* position)
{
    if (!validAxis(axis))
        return -1;
    if (position)
        *position = m_axes[axis].position;
    return 0;
}

int KdGalvanometerVirtual::setPosition(int axis, double position)
{
    if (!validAxis(axis))
        return -1;
    m_axes[axis].position = position;
    return 0;
}

int KdGalvanometerVirtual::getRange(int axis, double* minimum, double* maximum)
{
    if (!validAxis(axis))
        return -1;
    if (minimum)
        *minimum = -2.0;
    if (maximum)
        *maximum = 2.0;
    return 0;
}

int KdGalvanometerVirtual::getIncrementCount(int axis, int* count)
{
    if (!validAxis(axis))
        return -1;
    if (count)
        *count = m_axes[axis].incrementCount;
    return 0;
}

int KdGalvanometerVirtual::setIncrementCount(int axis, int count)
{
    if (!validAxis(axis))
        return -1;
    m_axes[axis].incrementCount = count;
    return 0;
}

int KdGalvanometerVirtual::getIncrementSize(int axis, double* size)
{
    if (!validAxis(axis))
        return -1;
    if (size)
        *size = m_axes[axis].incrementSize;
    return 0;
}

int KdGalvanometerVirtual::setIncrementSize(int axis, double size)
{
    if (!validAxis(axis))
        return -1;
    m_axes[axis].incrementSize = size;
    return 0;
}

int KdGalvanometerVirtual::getTrigger(int* trigger)
{
    if (trigger)
        *trigger = m_trigger;
    return 0;
}

int KdGalvanometerVirtual::setTrigger(int trigger)
{
    m_trigger = trigger;
    return 0;
}
