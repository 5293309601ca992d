/*
 * Declares a spectrograph without hardware behind it, for use through the common interface. Its
 * state lives in plain members for as long as the object does, and two extra accessors read back
 * the per-grating values that the interface can only set.
 */
#ifndef KDSPECTROGRAPHPRINCETONVIRTUAL_H
#define KDSPECTROGRAPHPRINCETONVIRTUAL_H

#include "KdSpectrographPrinceton.h"

// A simulated spectrograph with the grating names it was given; it stores what it is set to.
class KdSpectrographPrincetonVirtual : public KdSpectrographPrinceton
{
public:
    KdSpectrographPrincetonVirtual(const std::string& serialNumber, const std::vector<std::string>& gratingNames);

    // Neither call touches the settings, so they survive a close and a reopen.
    int close() override { return 0; }
    int open() override { return 0; }
    int getGratings(std::vector<std::string>* names) override;
    int getGrating(std::string* name) override;
    int setGrating(const std::string& name) override;
    int getExitMirror(int* mirror) override;
    int setExitMirror(int mirror) override;
    int getWavelength(double* nm) override;
    int setWavelength(double nm) override;
    int getModel(std::string* model) override;
    int getSerialNumber(std::string* serial) override;
    int setGratingAdjust(const std::string& grating, int value) override;
    int setGratingOffset(const std::string& grating, int value) override;

    // The index is the position in the grating list, from 0. Any other index throws
    // std::out_of_range, a negative one too, since the cast makes it huge.
    int gratingAdjust(int index) const { return m_adjustments.at(static_cast<std::size_t>(index)); }
    int gratingOffset(int index) const { return m_offsets.at(static_cast<std::size_t>(index)); }

private:
    std::string m_serial;
    std::string m_model = "Virtual SP-2300i";
    // Position in m_gratings; setGrating only stores positions it found there.
    int m_grating = 0;
    int m_exitMirror = 0;
    double m_wavelength = 0.0;
    std::vector<std::string> m_gratings;
    // One entry for each grating, in the order of m_gratings, as for m_adjustments.
    std::vector<int> m_offsets;
    std::vector<int> m_adjustments;
};

#endif // KDSPECTROGRAPHPRINCETONVIRTUAL_H
