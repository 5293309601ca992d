#ifndef KDOPTICSPECTRUMANALYZER_H
#define KDOPTICSPECTRUMANALYZER_H

#include "KdExport.h"

#include <list>
#include <string>
#include <utility>

// (wavelength in nm, level) points in the order the instrument delivers them.
typedef std::list<std::pair<double, double>> KdOpticSpectrumTrace;

// An optical spectrum analyser: settings, one sweep, its trace. Codes: level scale
// 0 logarithmic, 1 linear; resolution 0..7 (0.05 to 10 nm); sensitivity 0..4
// (high 1, high 2, high 3, hold, auto).
class KdOpticSpectrumAnalyzer
{
public:
    virtual ~KdOpticSpectrumAnalyzer() = default;
    virtual int open() = 0;
    virtual int close() = 0;
    // One complete measurement appended to the trace.
    virtual int acquire(KdOpticSpectrumTrace& trace) = 0;
    virtual void abort() = 0;
    virtual int startSweep() = 0;
    virtual int isSweepDone(bool& done) = 0;
    virtual int readTrace(KdOpticSpectrumTrace& trace) = 0;
    virtual int getCenterWavelength(double& nm) = 0;
    virtual int setCenterWavelength(double nm) = 0;
    virtual int getCenterWavelengthMin(double& nm) = 0;
    virtual int getCenterWavelengthMax(double& nm) = 0;
    virtual int getSpan(double& nm) = 0;
    virtual int setSpan(double nm) = 0;
    virtual int getSpanMin(double& nm) = 0;
    virtual int getSpanMax(double& nm) = 0;
    virtual int getLevelScale(int& code) = 0;
    virtual int setLevelScale(int code) = 0;
    virtual int getResolution(int& code) = 0;
    virtual int setResolution(int code) = 0;
    virtual int getSampling(int& count) = 0;
    virtual int setSampling(int count) = 0;
    virtual int getSamplingMin(int& count) = 0;
    virtual int getSamplingMax(int& count) = 0;
    virtual int getSensitivity(int& code) = 0;
    virtual int setSensitivity(int code) = 0;
    virtual int getAveraging(int& count) = 0;
    virtual int setAveraging(int count) = 0;
    virtual int getAveragingMin(int& count) = 0;
    virtual int getAveragingMax(int& count) = 0;
};

// Limits shared by every kind.
namespace KdOsaLimits {
constexpr double centerMin = 350.0;
constexpr double centerMax = 1750.0;
constexpr double spanMin = 1.0;
constexpr double spanMax = 1500.0;
constexpr int samplingMin = 11;
constexpr int samplingMax = 1001;
constexpr int averagingMin = 1;
constexpr int averagingMax = 1000;
// -5 for a centre wavelength or span outside its limits (NaN included), -1 for a
// sampling or averaging count outside its limits, else 0.
int checkCenter(double nm);
int checkSpan(double nm);
int checkSampling(int count);
int checkAveraging(int count);
}

namespace KdOpticSpectrumAnalyzerFactory {
// "OSA_VIRTUAL" or "OSA_ANDO" (with "SerialNumber=<description>"). 0; -1 null out;
// -10 unknown type; -11 serial number missing or empty.
KD_EXPORT int create(const std::string& type, const std::list<std::string>& parameters,
                     KdOpticSpectrumAnalyzer** analyzer);
// Deletes the analyser (null ignored); always 0.
KD_EXPORT int destroy(KdOpticSpectrumAnalyzer* analyzer);
}

#endif // KDOPTICSPECTRUMANALYZER_H
