#ifndef KCSIMULATEDBENCH_H
#define KCSIMULATEDBENCH_H

#include "KcSimulatedScene.h"

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// A simulated optical bench, shared by the simulated devices of one connected system: the
// wavelength a simulated filter passes, the focus a simulated stage sets, the light a
// simulated source gives, the sample point a simulated scanner looks at. The simulated
// camera's frames show the scene (KcSimulatedScene) through it, so an acquisition on
// simulated devices gives values a test (and a user, by eye) can predict. Each connected
// system builds its own (create()); devices made outside a system share instance(). Safe
// from any thread.
//
// Light: each exposure of t milliseconds sees, per class of the scene (or per detector
// column, see below), the signal L t S in counts, L the light level (counts per millisecond
// for a white spectrum at its peak) and S the relative spectrum seen:
//   - through a filter at wavelength lambda (setWavelength, or the filter optics below):
//     S = broadband lamp(lambda) x reflectance(lambda);
//   - broadband (no wavelength: a non-finite or non-positive one, or a filter off its
//     gratings): S = KcSimulatedScene::panchromatic;
//   - with the line lamp on (setCalibrationLamp) in place of the broadband lamp: the lamp lit
//     card is a diffuser, S = the lamp's lines as Gaussians of the lamp's FWHM around the
//     wavelength the column sees (KcSimulatedScene::lineLampSpectrum with the given lines).
// Resolution target bars have their contrast cut by the defocus f (KcSimulatedBench::defocus):
// a bar of period P pixels has reflectance m + (r - m) q, m the mean of white and black,
// q = 1 / (1 + (f / (2.5 P))^2).
//
// Detector columns: a column map (setColumnWavelength, a spectrograph's dispersion) gives each
// column its own wavelength and one signal per column: the lamp as above, or without the lamp
// the sample point's class (setSamplePosition) under the broadband lamp. Filter optics: the
// true angle-to-wavelength of the filter's grating (NaN off the grating), its focal length F and
// the detector's pixel pitch p put column x of a W wide detector at the angle
// a - atan((x - (W - 1) / 2) p / F), a the middle of the motor's travel during the exposure
// (setFilterAngle): each column sees the scene (or the line lamp's field) at its own
// wavelength, the spread a real grating imager has across its field. Without a focal length,
// every column sees the wavelength of a.
//
// Focus: the focus position z is where a simulated Z stage stands (micrometres). The best
// focus moves with the wavelength by the chromatic focus shift c (micrometres per nm):
// best(lambda) = c (lambda - 550). c is 0 unless set.
//
// Focus chart: an optional overlay of the given level A (counts, 0 = none, the default),
// floor(A (0.5 + 0.25 q4 (g(x) + g(y)))), g = 1, 0, -1, 0 repeating, q4 = 1 / (1 + (f / 10)^2).
//
// Live effects (off unless set; a connected system's bench has them): each frame gets noise
// (Gaussian, deviation sqrt(signal + 4) counts, fixed per frame and pixel) and a binary frame
// counter in its bottom-left corner (KcSimulatedScene::counterSide), so that live video is
// seen to be live.
//
// Triggers: a simulated camera calls exposureStarted before each exposure and exposureEnded
// after it; the devices that move with the camera's trigger line (a filter motor on its
// trajectory, a scanner on its point list) listen.
class KcSimulatedBench
{
public:
    static constexpr double defaultWavelength = 550.0; // nm
    static constexpr double defaultFocus = 0.0;        // micrometres from best focus
    static constexpr double defaultLightLevel = 10.0;  // counts per millisecond at a spectrum's peak
    static constexpr double referenceWavelength = 550.0; // nm where the best focus is z = 0
    static constexpr double readNoise = 2.0;           // counts

    // The bench of devices made outside a connected system (tests).
    static KcSimulatedBench& instance();
    // A new bench for one connected system: broadband, live effects on.
    static std::shared_ptr<KcSimulatedBench> create();

    KcSimulatedBench() = default;
    KcSimulatedBench(const KcSimulatedBench&) = delete;
    KcSimulatedBench& operator=(const KcSimulatedBench&) = delete;

    double wavelength() const;
    // Non-finite or non-positive: broadband.
    void setWavelength(double nm);
    bool isBroadband() const;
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
    bool isLive() const;
    void setLive(bool on);

    using LampLine = std::pair<double, double>; // wavelength (nm), relative intensity
    using ColumnWavelength = std::function<double(int column, int width)>;
    // An empty list switches the lamp off (the broadband lamp again).
    void setCalibrationLamp(const std::vector<LampLine>& lines, double fwhmNm);
    // The scene's line lamp (KcSimulatedScene::lineLamp) seen through the given FWHM.
    void setLineLamp(double fwhmNm);
    // The FWHM (nm) through which the system sees lines: a filter's band, a spectrograph's
    // resolution (1 unless set). A lamp that is on takes it at once.
    void setPassband(double fwhmNm);
    double passband() const;
    bool hasCalibrationLamp() const;
    // The wavelength each column of a detector width columns wide sees; empty: none.
    void setColumnWavelength(ColumnWavelength map);
    // The lamp's relative spectrum seen by a column (0 without a lamp); called without the
    // bench's lock held while the column map runs.
    double lampSpectrum(int column, int width) const;

    // The true wavelength of a grating angle (NaN off the grating); empty: none.
    using FilterOptics = std::function<double(double angleDegrees)>;
    void setFilterOptics(FilterOptics angleToWavelength, double focalLengthUm);
    // The motor's travel during the exposure that follows (from == to: standing).
    void setFilterAngle(double from, double to);
    // The sample point seen by a point-scanning system (micrometres).
    void setSamplePosition(double xUm, double yUm);
    std::pair<double, double> samplePosition() const;

    // Listeners of the camera's trigger line; each is called without the bench's lock.
    void addExposureListener(std::function<void()> started, std::function<void()> ended);
    void exposureStarted();
    void exposureEnded();

    // What one exposure sees: a signal (counts, before rounding) per class of the scene, per
    // detector column (a spectrograph, the line lamp's field), or per class and column (the
    // scene through a filter's field).
    struct Exposure
    {
        enum Layout { PerClass, PerColumn, PerClassAndColumn };
        Layout layout = PerClass;
        std::array<double, KcSimulatedScene::ClassCount> classSignal{};
        // PerColumn: [x]; PerClassAndColumn: [c * width + x].
        std::vector<double> columnSignal;
        int width = 0;
        // The signal of a pixel of class c in column x.
        double signal(int c, int x) const
        {
            switch (layout) {
            case PerColumn:
                return columnSignal[std::size_t(x)];
            case PerClassAndColumn:
                return columnSignal[std::size_t(c) * std::size_t(width) + std::size_t(x)];
            default:
                return classSignal[std::size_t(c)];
            }
        }
        bool showsScene() const { return layout != PerColumn; }
        double chartLevel = 0.0;
        double chartContrast = 1.0; // q4 of the chart
        bool live = false;
        bool operator==(const Exposure& other) const;
        bool operator!=(const Exposure& other) const { return !(*this == other); }
    };
    // The exposure of a detector `width` columns wide with the given pixel pitch (micrometres)
    // and exposure time (milliseconds).
    void exposure(int width, double pixelUm, double exposureMs, Exposure& out) const;

    // Back to the defaults (tests): listeners and optics go too.
    void reset();

private:
    double defocusLocked() const;

    mutable std::mutex m_mutex;
    double m_wavelength = defaultWavelength;
    double m_focus = defaultFocus;
    double m_lightLevel = defaultLightLevel;
    double m_chromaticShift = 0.0;
    double m_focusTarget = 0.0;
    bool m_live = false;
    std::vector<LampLine> m_lampLines;
    double m_lampFwhm = 1.0;
    double m_passband = 1.0;
    ColumnWavelength m_columnWavelength;
    FilterOptics m_optics;
    double m_focalLengthUm = 0.0;
    double m_angleFrom = 0.0;
    double m_angleTo = 0.0;
    double m_sampleX = 0.0;
    double m_sampleY = 0.0;
    std::vector<std::pair<std::function<void()>, std::function<void()>>> m_listeners;
};

#endif // KCSIMULATEDBENCH_H
