/*
 * Implements the simulated spectrograph, whose setters store a value and whose getters return it
 * at once, without a device or a delay. Two functions here also serve the serial-line class: the
 * groove density default and the grating lookup. Callers name a grating by its text, while the
 * object keeps positions in its list.
 */
#include "KdSpectrographPrincetonVirtual.h"

#include "drivers/KdWireFormat.h"

// "600 g/mm BLZ=..." gives 600. A name without a leading number gives 0 and still returns 0, so
// callers must test the value and not the result.
int KdSpectrographPrinceton::getGrooveDensity(const std::string& grating, double* density)
{
    double value = 0.0;
    if (!kdParseDouble(grating, &value))
        value = 0.0;
    if (density)
        *density = value;
    return 0;
}

// Compares the whole name, case included; of two equal names the first is found.
int kdFindGrating(const std::vector<std::string>& gratings, const std::string& name)
{
    for (std::size_t k = 0; k < gratings.size(); ++k)
        if (gratings[k] == name)
            return static_cast<int>(k);
    return -1;
}

KdSpectrographPrincetonVirtual::KdSpectrographPrincetonVirtual(const std::string& serialNumber,
                                                               const std::vector<std::string>& gratingNames)
    : m_serial(serialNumber), m_gratings(gratingNames), m_offsets(gratingNames.size(), 0),
      m_adjustments(gratingNames.size(), 0)
{
}

int KdSpectrographPrincetonVirtual::getGratings(std::vector<std::string>* names)
{
    if (names)
        *names = m_gratings;
    return 0;
}

int KdSpectrographPrincetonVirtual::getGrating(std::string* name)
{
    // The empty list must be caught here because m_grating is 0 even when there is no grating to
    // index. Unlike in the other getters, a null pointer is a failure.
    if (name == nullptr || m_gratings.empty())
        return -1;
    *name = m_gratings[static_cast<std::size_t>(m_grating)];
    return 0;
}

int KdSpectrographPrincetonVirtual::setGrating(const std::string& name)
{
    const int k = kdFindGrating(m_gratings, name);
    // An unknown name leaves the current grating as it was.
    if (k < 0)
        return -1;
    m_grating = k;
    return 0;
}

int KdSpectrographPrincetonVirtual::getExitMirror(int* mirror)
{
    if (mirror)
        *mirror = m_exitMirror;
    return 0;
}

int KdSpectrographPrincetonVirtual::setExitMirror(int mirror)
{
    // Stored without a range check, so getExitMirror returns whatever number was set.
    m_exitMirror = mirror;
    return 0;
}

int KdSpectrographPrincetonVirtual::getWavelength(double* nm)
{
    if (nm)
        *nm = m_wavelength;
    return 0;
}

int KdSpectrographPrincetonVirtual::setWavelength(double nm)
{
    m_wavelength = nm;
    return 0;
}

int KdSpectrographPrincetonVirtual::getModel(std::string* model)
{
    if (model)
        *model = m_model;
    return 0;
}

int KdSpectrographPrincetonVirtual::getSerialNumber(std::string* serial)
{
    if (serial)
        *serial = m_serial;
    return 0;
}

int KdSpectrographPrincetonVirtual::setGratingAdjust(const std::string& grating, int value)
{
    const int k = kdFindGrating(m_gratings, grating);
    if (k < 0)
        return -1;
    m_adjustments[static_cast<std::size_t>(k)] = value;
    return 0;
}

int KdSpectrographPrincetonVirtual::setGratingOffset(const std::string& grating, int value)
{
    const int k = kdFindGrating(m_gratings, grating);
    if (k < 0)
        return -1;
    m_offsets[static_cast<std::size_t>(k)] = value;
    return 0;
}
