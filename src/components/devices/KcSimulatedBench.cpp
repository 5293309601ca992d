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
    m_lampLines.clear();
    m_lampFwhm = 1.0;
    m_columnWavelength = nullptr;
}

void KcSimulatedBench::setCalibrationLamp(const std::vector<LampLine>& lines, double fwhmNm)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lampLines.clear();
    for (const LampLine& line : lines) {
        if (std::isfinite(line.first) && std::isfinite(line.second) && line.second > 0.0)
            m_lampLines.push_back(line);
    }
    m_lampFwhm = std::isfinite(fwhmNm) && fwhmNm > 0.0 ? fwhmNm : 1.0;
}

bool KcSimulatedBench::hasCalibrationLamp() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_lampLines.empty();
}

void KcSimulatedBench::setColumnWavelength(ColumnWavelength map)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_columnWavelength = std::move(map);
}

double KcSimulatedBench::lampSpectrum(int column, int width) const
{
    std::vector<LampLine> lines;
    double fwhm = 1.0;
    double lambda = 0.0;
    ColumnWavelength map;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_lampLines.empty())
            return 0.0;
        lines = m_lampLines;
        fwhm = m_lampFwhm;
        lambda = m_wavelength;
        map = m_columnWavelength;
    }
    if (map)
        lambda = map(column, width);
    if (!std::isfinite(lambda))
        return 0.0;
    const double sigma = fwhm / 2.35482;
    double sum = 0.0;
    for (const LampLine& line : lines) {
        const double d = line.first - lambda;
        sum += line.second * std::exp(-d * d / (2.0 * sigma * sigma));
    }
    return sum;
}
