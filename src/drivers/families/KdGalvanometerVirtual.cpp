/*
 * Plays a two-axis mirror controller in memory. After open, a run is made by clear, one
 * pushPositions per point, setTrigger and start; each pulseTrigger then moves both mirrors to the
 * point at m_next and reports it through moved, as setPosition does for a direct move. close sets
 * the axis count to 0 and ends the run, but buffers, positions and settings survive it. One mutex
 * guards the state that changes after construction.
 */
#include "KdGalvanometerVirtual.h"

#include <algorithm>

KdGalvanometerVirtual::KdGalvanometerVirtual(const std::string& serial) : m_serial(serial)
{
    // Matches the size getBufferSize reports; pushing more than 256 points still works, since the
    // vector grows.
    for (Axis& axis : m_axes)
        axis.buffer.reserve(256);
}

void KdGalvanometerVirtual::setMoveListener(MoveListener listener)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listener = std::move(listener);
}

void KdGalvanometerVirtual::moved()
{
    // The caller already holds m_mutex, which is not recursive, so this must not lock it again.
    if (m_listener)
        m_listener(m_axes[0].position, m_axes[1].position);
}

void KdGalvanometerVirtual::pulseTrigger()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Both axes need a point at m_next: with 3 points on one and 2 on the other, the third pulse
    // changes nothing. The run stays on, so points pushed later are still reached.
    if (!m_running || m_axisCount < 2 || m_next >= m_axes[0].buffer.size() || m_next >= m_axes[1].buffer.size())
        return;
    for (int a = 0; a < m_axisCount; ++a)
        m_axes[a].position = m_axes[a].buffer[m_next];
    ++m_next;
    moved();
}

std::vector<double> KdGalvanometerVirtual::buffer(int axis) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The axis must be 0 or 1, open or not. The copy is made under the lock, so later pushes do
    // not alter it.
    return m_axes[axis].buffer;
}

void KdGalvanometerVirtual::close()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_axisCount = 0;
    m_running = false;
}

int KdGalvanometerVirtual::open()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_axisCount = 2;
    return 0;
}

int KdGalvanometerVirtual::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int a = 0; a < m_axisCount; ++a)
        m_axes[a].buffer.clear();
    m_next = 0;
    m_running = false;
    return 0;
}

int KdGalvanometerVirtual::stop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // m_next stays, so a later start goes on with the next point; clear is what rewinds.
    m_running = false;
    return 0;
}

int KdGalvanometerVirtual::pushPositions(const double* values, int count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (values == nullptr && count > 0)
        return -1;
    // Values beyond the open axes are dropped; while closed, nothing is stored and the result is
    // still 0.
    const int n = std::min(m_axisCount, count);
    for (int a = 0; a < n; ++a)
        m_axes[a].buffer.push_back(values[a]);
    return 0;
}

int KdGalvanometerVirtual::getMode(int* mode)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (mode)
        *mode = m_mode;
    return 0;
}

int KdGalvanometerVirtual::setMode(int mode)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mode = mode;
    return 0;
}

int KdGalvanometerVirtual::start()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The trigger starts at -1, so setTrigger with 0 or more has to come before the first start.
    if (m_trigger < 0)
        return -1;
    m_running = true;
    return 0;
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
    // No lock is needed, as the serial is set in the constructor and not changed afterwards.
    if (serial)
        *serial = m_serial;
    return 0;
}

int KdGalvanometerVirtual::getPosition(int axis, double* position)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!validAxis(axis))
        return -1;
    if (position)
        *position = m_axes[axis].position;
    return 0;
}

int KdGalvanometerVirtual::setPosition(int axis, double position)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!validAxis(axis))
        return -1;
    m_axes[axis].position = position;
    moved();
    return 0;
}

int KdGalvanometerVirtual::getRange(int axis, double* minimum, double* maximum)
{
    std::lock_guard<std::mutex> lock(m_mutex);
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
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!validAxis(axis))
        return -1;
    if (count)
        *count = m_axes[axis].incrementCount;
    return 0;
}

int KdGalvanometerVirtual::setIncrementCount(int axis, int count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!validAxis(axis))
        return -1;
    // Increment count and size are only kept for reading back; they do not affect where the
    // mirrors go.
    m_axes[axis].incrementCount = count;
    return 0;
}

int KdGalvanometerVirtual::getIncrementSize(int axis, double* size)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!validAxis(axis))
        return -1;
    if (size)
        *size = m_axes[axis].incrementSize;
    return 0;
}

int KdGalvanometerVirtual::setIncrementSize(int axis, double size)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!validAxis(axis))
        return -1;
    m_axes[axis].incrementSize = size;
    return 0;
}

int KdGalvanometerVirtual::getTrigger(int* trigger)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (trigger)
        *trigger = m_trigger;
    return 0;
}

int KdGalvanometerVirtual::setTrigger(int trigger)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A negative value makes the next start fail but does not end a run in progress.
    m_trigger = trigger;
    return 0;
}
