/*
 * Simulates an analyser and holds the range checks that its setters use. A setter with a range
 * runs its check first and stores the value only on 0, so the getter reports the last accepted
 * value. Only the centre wavelength shapes the trace; the other settings are just kept and given
 * back. There is no sweep state, so readTrace works at any time.
 */
#include "KdOpticSpectrumAnalyzerVirtual.h"

#include <cmath>

namespace KdOsaLimits {
// Asks whether the value is inside, both ends included, so a NaN fails the comparisons and gives
// -5 too.
int checkCenter(double nm)
{
    return (nm >= centerMin && nm <= centerMax) ? 0 : -5;
}
int checkSpan(double nm)
{
    return (nm >= spanMin && nm <= spanMax) ? 0 : -5;
}
// A count out of range gives -1, where the wavelength checks give -5; the setters pass either code
// on unchanged.
int checkSampling(int count)
{
    return (count >= samplingMin && count <= samplingMax) ? 0 : -1;
}
int checkAveraging(int count)
{
    return (count >= averagingMin && count <= averagingMax) ? 0 : -1;
}
} // namespace KdOsaLimits

// Needs no startSweep and no wait, because readTrace computes the points on the spot.
int KdOpticSpectrumAnalyzerVirtual::acquire(KdOpticSpectrumTrace& trace)
{
    readTrace(trace);
    return 0;
}

int KdOpticSpectrumAnalyzerVirtual::isSweepDone(bool& done)
{
    done = true;
    return 0;
}

// Points are added after what trace already holds. With the default centre of 750 they run from
// (700, 0) to (799, 99), and the centre itself is the point at i = 50.
int KdOpticSpectrumAnalyzerVirtual::readTrace(KdOpticSpectrumTrace& trace)
{
    for (int i = 0; i < 100; ++i)
        trace.emplace_back(m_center - 50.0 + i, static_cast<double>(i));
    return 0;
}

int KdOpticSpectrumAnalyzerVirtual::getCenterWavelength(double& nm) { nm = m_center; return 0; }
int KdOpticSpectrumAnalyzerVirtual::setCenterWavelength(double nm)
{
    const int result = KdOsaLimits::checkCenter(nm);
    if (result == 0)
        m_center = nm;
    return result;
}
int KdOpticSpectrumAnalyzerVirtual::getCenterWavelengthMin(double& nm) { nm = KdOsaLimits::centerMin; return 0; }
int KdOpticSpectrumAnalyzerVirtual::getCenterWavelengthMax(double& nm) { nm = KdOsaLimits::centerMax; return 0; }
int KdOpticSpectrumAnalyzerVirtual::getSpan(double& nm) { nm = m_span; return 0; }
int KdOpticSpectrumAnalyzerVirtual::setSpan(double nm)
{
    const int result = KdOsaLimits::checkSpan(nm);
    if (result == 0)
        m_span = nm;
    return result;
}
int KdOpticSpectrumAnalyzerVirtual::getSpanMin(double& nm) { nm = KdOsaLimits::spanMin; return 0; }
int KdOpticSpectrumAnalyzerVirtual::getSpanMax(double& nm) { nm = KdOsaLimits::spanMax; return 0; }
int KdOpticSpectrumAnalyzerVirtual::getLevelScale(int& code) { code = m_levelScale; return 0; }
// The code is stored without a check, as in setResolution and setSensitivity, so the getter gives
// back whatever int was set.
int KdOpticSpectrumAnalyzerVirtual::setLevelScale(int code) { m_levelScale = code; return 0; }
int KdOpticSpectrumAnalyzerVirtual::getResolution(int& code) { code = m_resolution; return 0; }
int KdOpticSpectrumAnalyzerVirtual::setResolution(int code) { m_resolution = code; return 0; }
int KdOpticSpectrumAnalyzerVirtual::getSampling(int& count) { count = m_sampling; return 0; }
int KdOpticSpectrumAnalyzerVirtual::setSampling(int count)
{
    const int result = KdOsaLimits::checkSampling(count);
    if (result == 0)
        m_sampling = count;
    return result;
}
int KdOpticSpectrumAnalyzerVirtual::getSamplingMin(int& count) { count = KdOsaLimits::samplingMin; return 0; }
int KdOpticSpectrumAnalyzerVirtual::getSamplingMax(int& count) { count = KdOsaLimits::samplingMax; return 0; }
int KdOpticSpectrumAnalyzerVirtual::getSensitivity(int& code) { code = m_sensitivity; return 0; }
int KdOpticSpectrumAnalyzerVirtual::setSensitivity(int code) { m_sensitivity = code; return 0; }
int KdOpticSpectrumAnalyzerVirtual::getAveraging(int& count) { count = m_averaging; return 0; }
int KdOpticSpectrumAnalyzerVirtual::setAveraging(int count)
{
    const int result = KdOsaLimits::checkAveraging(count);
    if (result == 0)
        m_averaging = count;
    return result;
}
int KdOpticSpectrumAnalyzerVirtual::getAveragingMin(int& count) { count = KdOsaLimits::averagingMin; return 0; }
int KdOpticSpectrumAnalyzerVirtual::getAveragingMax(int& count) { count = KdOsaLimits::averagingMax; return 0; }
