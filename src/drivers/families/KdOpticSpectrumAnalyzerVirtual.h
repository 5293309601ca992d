/*
 * Declares an analyser that needs no hardware: its settings live in plain members with usable
 * defaults, and its trace is computed when asked for. The calls may therefore come in any order,
 * and a trace can be read without open or startSweep.
 */
#ifndef KDOPTICSPECTRUMANALYZERVIRTUAL_H
#define KDOPTICSPECTRUMANALYZERVIRTUAL_H

#include "KdOpticSpectrumAnalyzer.h"

#include <atomic>

// A simulated analyser: every sweep is done at once and gives 100 points, one per nm
// from 50 nm below the centre wavelength, with levels 0 to 99.
class KdOpticSpectrumAnalyzerVirtual : public KdOpticSpectrumAnalyzer
{
public:
    int open() override { return 0; }
    int close() override { return 0; }
    int acquire(KdOpticSpectrumTrace& trace) override;
    void abort() override { m_abort = true; }
    // Nothing has to start: isSweepDone reports true at once, so a caller's start, poll and read
    // loop ends on its first poll.
    int startSweep() override { return 0; }
    int isSweepDone(bool& done) override;
    int readTrace(KdOpticSpectrumTrace& trace) override;
    int getCenterWavelength(double& nm) override;
    int setCenterWavelength(double nm) override;
    int getCenterWavelengthMin(double& nm) override;
    int getCenterWavelengthMax(double& nm) override;
    int getSpan(double& nm) override;
    int setSpan(double nm) override;
    int getSpanMin(double& nm) override;
    int getSpanMax(double& nm) override;
    int getLevelScale(int& code) override;
    int setLevelScale(int code) override;
    int getResolution(int& code) override;
    int setResolution(int code) override;
    int getSampling(int& count) override;
    int setSampling(int count) override;
    int getSamplingMin(int& count) override;
    int getSamplingMax(int& count) override;
    int getSensitivity(int& code) override;
    int setSensitivity(int code) override;
    int getAveraging(int& count) override;
    int setAveraging(int count) override;
    int getAveragingMin(int& count) override;
    int getAveragingMax(int& count) override;

private:
    // In nm; the default puts the trace at 700 to 799 nm.
    double m_center = 750.0;
    // Kept for getSpan; the trace has its fixed 100 points whatever the span.
    double m_span = 100.0;
    int m_levelScale = 0;
    int m_resolution = 2;
    int m_sampling = 100;
    int m_sensitivity = 0;
    int m_averaging = 100;
    std::atomic<bool> m_abort{false};
};

#endif // KDOPTICSPECTRUMANALYZERVIRTUAL_H
