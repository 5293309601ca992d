#ifndef KUIHISTOGRAMKERNELS_H
#define KUIHISTOGRAMKERNELS_H

#include <QVector>

#include <qwt_samples.h>

#include <cstdint>

// Histogram kernels of the Scale Histogram dock. Each returns one sample per bin, the bin's
// count as value (0.001 for an empty bin, so a logarithmic axis can show it) and the bin's
// closed interval. They touch nothing but their arguments and run on a pool thread; from 256K
// pixels on they share the counting out among the cores (KParallelBlocks' thread count), with
// the same counts as on one thread.
//
// Integer bins: width = ceil((max - min + 1) / binCount) values; a value v falls into bin
// (v - min) / width by exact integer division (a double reciprocal would put e.g. v - min = 49
// with width 49 into bin 0, since 49 * (1.0 / 49) < 1).
// Float bins: width = (max - min) / (binCount - 1) as a float; v falls into bin
// trunc((v - min) * (1 / width)) in float, clipped to the last bin; NaN is never counted.
QVector<QwtIntervalSample> computeHistogramU16(const QVector<quint16>& pixels, quint16 minimum, quint16 maximum,
                                               int binCount);
QVector<QwtIntervalSample> computeHistogramI32(const QVector<qint32>& pixels, qint32 minimum, qint32 maximum,
                                               int binCount);
QVector<QwtIntervalSample> computeHistogramFloat(const QVector<float>& pixels, float minimum, float maximum,
                                                 int binCount);
// Double pixels binned as their float values: the same bins and counts as for the plane
// converted to floats, without that copy of the plane.
QVector<QwtIntervalSample> computeHistogramFloat(const QVector<double>& pixels, float minimum, float maximum,
                                                 int binCount);

// The raw counts behind the samples, filling `bins` counters.
// countBinsU16 counts the values in [minimum, maximum], value v into bin (v - minimum) / width;
// it returns false, counting nothing, for a width of 0 or above 65536, maximum below minimum,
// or fewer bins than the range needs.
bool countBinsU16(const quint16* pixels, std::int64_t count, quint16 minimum, quint16 maximum, std::uint32_t width,
                  int bins, std::uint64_t* counts);
// countBinsFloat returns false when the range cannot be binned.
bool countBinsFloat(const float* pixels, std::int64_t count, float minimum, float maximum, float width, int bins,
                    std::uint32_t* counts);

// Smallest and largest element, each taken as a V (strict comparisons, from the first element);
// false when empty.
template <typename T, typename V>
bool minMaxOf(const QVector<T>& values, V& lo, V& hi)
{
    if (values.isEmpty())
        return false;
    const T* p = values.constData();
    lo = hi = V(p[0]);
    for (int i = 1; i < values.size(); ++i) {
        const V v = V(p[i]);
        if (v < lo)
            lo = v;
        if (v > hi)
            hi = v;
    }
    return true;
}

#endif // KUIHISTOGRAMKERNELS_H
