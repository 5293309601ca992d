#ifndef KCSIMULATEDBENCH_H
#define KCSIMULATEDBENCH_H

#include <mutex>

// The one simulated optical bench of the process, shared by the simulated devices: the
// wavelength a simulated filter passes, the focus a simulated stage sets, the light a
// simulated source gives. The simulated camera's frames follow it, so an acquisition on
// simulated devices gives values a test can predict. Safe from any thread.
class KcSimulatedBench
{
public:
    static constexpr double defaultWavelength = 550.0; // nm
    static constexpr double defaultFocus = 0.0;        // micrometres from best focus
    static constexpr double defaultLightLevel = 10.0;  // counts per millisecond at a spectrum's peak

    static KcSimulatedBench& instance();

    double wavelength() const;
    void setWavelength(double nm);
    double focus() const;
    void setFocus(double micrometres);
    double lightLevel() const;
    // Negative or non-finite levels are taken as 0.
    void setLightLevel(double level);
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
};

#endif // KCSIMULATEDBENCH_H
