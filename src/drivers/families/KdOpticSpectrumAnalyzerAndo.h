#ifndef KDOPTICSPECTRUMANALYZERANDO_H
#define KDOPTICSPECTRUMANALYZERANDO_H

#include "KdOpticSpectrumAnalyzer.h"

#include <atomic>
#include <memory>

class KcFtdiPort;

// An Ando analyser behind an FTDI serial converter, found by the description string of
// the converter's EEPROM. Plain text commands ended by CR; settings are not read back.
class KdOpticSpectrumAnalyzerAndo : public KdOpticSpectrumAnalyzer
{
public:
    // Longest wait for the end of one sweep, then the sweep is stopped and acquire
    // gives sweepTimedOut.
    static constexpr int sweepLimitMs = 600000;
    static constexpr int sweepPollMs = 1000;
    static constexpr int sweepTimedOut = -8;

    explicit KdOpticSpectrumAnalyzerAndo(const std::string& description);
    ~KdOpticSpectrumAnalyzerAndo() override;

    int open() override;
    int close() override;
    int acquire(KdOpticSpectrumTrace& trace) override;
    void abort() override;
    int startSweep() override;
    int isSweepDone(bool& done) override;
    int readTrace(KdOpticSpectrumTrace& trace) override;
    int getCenterWavelength(double&) override { return -7; }
    int setCenterWavelength(double nm) override;
    int getCenterWavelengthMin(double& nm) override { nm = KdOsaLimits::centerMin; return 0; }
    int getCenterWavelengthMax(double& nm) override { nm = KdOsaLimits::centerMax; return 0; }
    int getSpan(double&) override { return -7; }
    int setSpan(double nm) override;
    int getSpanMin(double& nm) override { nm = KdOsaLimits::spanMin; return 0; }
    int getSpanMax(double& nm) override { nm = KdOsaLimits::spanMax; return 0; }
    int getLevelScale(int&) override { return -7; }
    int setLevelScale(int code) override;
    int getResolution(int&) override { return -7; }
    int setResolution(int code) override;
    int getSampling(int&) override { return -7; }
    int setSampling(int count) override;
    int getSamplingMin(int& count) override { count = KdOsaLimits::samplingMin; return 0; }
    int getSamplingMax(int& count) override { count = KdOsaLimits::samplingMax; return 0; }
    int getSensitivity(int&) override { return -7; }
    int setSensitivity(int code) override;
    int getAveraging(int&) override { return -7; }
    int setAveraging(int count) override;
    int getAveragingMin(int& count) override { count = KdOsaLimits::averagingMin; return 0; }
    int getAveragingMax(int& count) override { count = KdOsaLimits::averagingMax; return 0; }

    // A setting: 0 when the instrument answered, -1 on a transport error or no answer.
    int sendCommand(const std::string& text);
    // A question: the answer up to CR; -1 on a transport error.
    int query(const std::string& text, std::string& reply);

private:
    std::unique_ptr<KcFtdiPort> m_port;
    std::string m_description;
    std::atomic<bool> m_abort{false};
};

#endif // KDOPTICSPECTRUMANALYZERANDO_H
