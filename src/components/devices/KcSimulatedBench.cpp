#include "KcSimulatedBench.h"

#include <cmath>

KcSimulatedBench& KcSimulatedBench::instance()
{
    static KcSimulatedBench bench;
    return bench;
}

double KcSimulatedBench::wavelength() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_wavelength;
}

void KcSimulatedBench::setWavelength(double nm)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_wavelength = nm;
}

double KcSimulatedBench::focus() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_focus;
}

void KcSimulatedBench::setFocus(double micrometres)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_focus = micrometres;
}

double KcSimulatedBench::chromaticFocusShift() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_chromaticShift;
}

void KcSimulatedBench::setChromaticFocusShift(double micrometresPerNm)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_chromaticShift = std::isfinite(micrometresPerNm) ? micrometresPerNm : 0.0;
}

double KcSimulatedBench::bestFocus() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_chromaticShift * (m_wavelength - referenceWavelength);
}

double KcSimulatedBench::defocus() const
{
    // One lock: the position and the wavelength of the same moment.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_focus - m_chromaticShift * (m_wavelength - referenceWavelength);
}

double KcSimulatedBench::focusTarget() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_focusTarget;
}

void KcSimulatedBench::setFocusTarget(double counts)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_focusTarget = std::isfinite(counts) && counts > 0.0 ? counts : 0.0;
}

double KcSimulatedBench::lightLevel() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lightLevel;
}

void KcSimulatedBench::setLightLevel(double level)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lightLevel = std::isfinite(level) && level > 0.0 ? level : 0.0;
}

void KcSimulatedBench::reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_wavelength = defaultWavelength;
    m_focus = defaultFocus;
    m_lightLevel = defaultLightLevel;
    m_chromaticShift = 0.0;
    m_focusTarget = 0.0;
}
