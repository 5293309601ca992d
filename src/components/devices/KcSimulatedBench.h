#ifndef KCSIMULATEDBENCH_H
#define KCSIMULATEDBENCH_H

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

// The one simulated optical bench of the process, shared by the simulated devices: the
// wavelength a simulated filter passes, the focus a simulated stage sets, the light a
// simulated source gives. The simulated camera's frames follow it, so an acquisition on
// simulated devices gives values a test can predict. Safe from any thread.
//
// Focus: the focus position z is where a simulated Z stage stands (micrometres). The best
// focus moves with the wavelength by the chromatic focus shift c (micrometres per nm):
// best(lambda) = c (lambda - 550). The camera blurs with the distance z - best(lambda), so a
// stage that follows the wavelength by that line keeps the image sharp. c is 0 unless set,
// which makes every wavelength sharp at z = 0.
//
// Focus target: a sharpness chart in the scene, of the given level (counts, 0 = none, the
// default). The simulated camera adds a pattern of that level whose contrast falls with the
// defocus as a blurred grating's does, so a focus measure peaks at the best focus.
//
// Calibration lamp: in place of the broadband scene the source may be a lamp of narrow
// emission lines (wavelength in nm, relative intensity) of one width (FWHM, nm). Each detector
// column then sees the wavelength that the column map gives it (a dispersing filter installs
// one; without it every column sees wavelength()), and receives the lamp's lines as Gaussians
// around that wavelength: the light level times the sum of intensity x exp(-d^2 / (2 s^2)),
// d the distance to the line, s = FWHM / 2.35482.
class KcSimulatedBench
{
public:
    static constexpr double defaultWavelength = 550.0; // nm
    static constexpr double defaultFocus = 0.0;        // micrometres from best focus
    static constexpr double defaultLightLevel = 10.0;  // counts per millisecond at a spectrum's peak
    static constexpr double referenceWavelength = 550.0; // nm where the best focus is z = 0

    static KcSimulatedBench& instance();

    double wavelength() const;
    void setWavelength(double nm);
    double focus() const;
    void setFocus(double micrometres);
    // Micrometres of best-focus shift per nm; non-finite values are taken as 0.
    double chromaticFocusShift() const;
    void setChromaticFocusShift(double micrometresPerNm);
    // The best focus position at the present wavelength.
    double bestFocus() const;
    // The focus position's distance from the best focus at the present wavelength.
    double defocus() const;
    double focusTarget() const;
    // Negative or non-finite levels are taken as 0 (no chart).
    void setFocusTarget(double counts);
    double lightLevel() const;
    // Negative or non-finite levels are taken as 0.
    void setLightLevel(double level);
    using LampLine = std::pair<double, double>; // wavelength (nm), relative intensity
    using ColumnWavelength = std::function<double(int column, int width)>;
    // An empty list switches the lamp off (the broadband scene again).
    void setCalibrationLamp(const std::vector<LampLine>& lines, double fwhmNm);
    bool hasCalibrationLamp() const;
    // The wavelength each column of a detector width columns wide sees; empty: wavelength().
    void setColumnWavelength(ColumnWavelength map);
    // The lamp's relative spectrum seen by a column (0 without a lamp); called without the
    // bench's lock held while the column map runs.
    double lampSpectrum(int column, int width) const;
    // Back to the defaults (tests).
    void reset();

    KcSimulatedBench(const KcSimulatedBench&) = delete;
    KcSimulatedBench& operator=(const KcSimulatedBench&) = delete;

private:
    KcSimulatedBench() = default;

    mutable std::mutex m_mutex;
    double m_wavelength = defaultWavelength;
    double m_focus = defaultFocus;
    double m_lightLevel = defaultLightLevel;
    double m_chromaticShift = 0.0;
    double m_focusTarget = 0.0;
    std::vector<LampLine> m_lampLines;
    double m_lampFwhm = 1.0;
    ColumnWavelength m_columnWavelength;
};

#endif // KCSIMULATEDBENCH_H
