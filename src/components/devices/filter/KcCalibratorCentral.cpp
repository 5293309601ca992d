// Central wavelengths of a calibration cube: the centre-row profiles and their vector sorting
// kernel, the baseline, the theoretical spectrum, the correlation shift search, and the mask
// and fit of a calibration that come from them.
#include "KcCalibratorUtil.h"

#include "KcCalibratorSupport.h"
#include "KcGrating.h"
#include "data/KcCube.h"
#include "data/KcImage.h"
#include "util/KCpuDispatch.h"
#include "util/KLog.h"
#include "util/KParallelBlocks.h"
#include "util/number/KcMatrix.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

using KcCalibratorSupport::calibCentreProfiles;
using KcCalibratorSupport::calibCube16;
using KcCalibratorSupport::calibMasked;
using KcCalibratorSupport::kCalibProfileRows;
using KcCalibratorSupport::kCalibRadToDeg;

namespace {

// The sorted positions of the centre-row profile summed (15 to 45).
constexpr int kCalibProfileFirst = 15;
constexpr int kCalibProfileLast = 45;
// The sorting network works on 64 rows; the four extra rows hold the largest value.
constexpr int kCalibNetworkRows = 64;
constexpr int kCalibColumnLanes = 16;
// Margin of the theoretical spectrum around the angles, and its grid per degree.
constexpr double kCalibSpectrumMargin = 2.1;
constexpr double kCalibGridPerDegree = 1000.0;
// Widest angle span a spectrum may cover: one turn and its margins. Wider spans come only
// from broken metadata and would ask for an unbounded allocation.
constexpr double kCalibMaxSpectrumSpan = 360.0 + 2.0 * kCalibSpectrumMargin;
constexpr int kCalibShiftCount = 2 * kCalibrationShiftRange;

typedef double CalibVec4 __attribute__((vector_size(32)));
typedef double CalibVec8 __attribute__((vector_size(64)));
typedef quint16 CalibVec16u __attribute__((vector_size(32)));

#define KCALIB_LOADV(V, p) __extension__({ V v_; std::memcpy(&v_, (p), sizeof v_); v_; })
#define KCALIB_STOREV(p, v) std::memcpy((p), &(v), sizeof(v))

QString calibTr(const char* text)
{
    return QCoreApplication::translate("KcCalibratorUtil", text);
}

// ---- Centre-row profiles ----

struct CalibComparator
{
    int a;
    int b;
};

// Batcher's odd-even merge sort of 64 entries: the same comparators for every column, so
// the columns are sorted side by side in vector lanes.
const std::vector<CalibComparator>& calibSortNetwork()
{
    static const std::vector<CalibComparator> network = [] {
        std::vector<CalibComparator> v;
        const int n = kCalibNetworkRows;
        for (int p = 1; p < n; p <<= 1)
            for (int k = p; k >= 1; k >>= 1)
                for (int j = k % p; j + k < n; j += 2 * k)
                    for (int i = 0; i < std::min(k, n - j - k); ++i)
                        if ((i + j) / (2 * p) == (i + j + k) / (2 * p))
                            v.push_back({i + j, i + j + k});
        return v;
    }();
    return network;
}

// Sorts the 16 columns of a 64-row block held row after row (16 values a row): the block is
// 2 KB, so it stays in the first-level cache whatever the image's width.
K_DISPATCH_AVX2 void calibSortBlock(quint16* block, const CalibComparator* network, int size)
{
    for (int k = 0; k < size; ++k) {
        quint16* pa = block + network[k].a * kCalibColumnLanes;
        quint16* pb = block + network[k].b * kCalibColumnLanes;
        const CalibVec16u va = KCALIB_LOADV(CalibVec16u, pa);
        const CalibVec16u vb = KCALIB_LOADV(CalibVec16u, pb);
        const CalibVec16u lo = va < vb ? va : vb;
        const CalibVec16u hi = va < vb ? vb : va;
        KCALIB_STOREV(pa, lo);
        KCALIB_STOREV(pb, hi);
    }
}

} // namespace

namespace KcCalibratorSupport {

// Centre-row profile of every column of a width x height image (height >= 60): the sum of
// the sorted values 15 to 45 of the 60 central rows. Sixteen columns at a time are copied
// into a block whose four extra rows hold the largest value, so they sort to the end.
void calibCentreProfiles(const quint16* pixels, int width, int height, double* profile)
{
    const int first = (height - kCalibProfileRows) / 2;
    const std::vector<CalibComparator>& network = calibSortNetwork();
    alignas(32) quint16 block[kCalibNetworkRows * kCalibColumnLanes];
    for (int c0 = 0; c0 < width; c0 += kCalibColumnLanes) {
        const int lanes = std::min(kCalibColumnLanes, width - c0);
        std::fill(block, block + kCalibNetworkRows * kCalibColumnLanes, quint16(0xFFFF));
        for (int r = 0; r < kCalibProfileRows; ++r)
            std::memcpy(block + r * kCalibColumnLanes, pixels + qint64(first + r) * width + c0,
                        size_t(lanes) * sizeof(quint16));
        calibSortBlock(block, network.data(), int(network.size()));
        for (int j = 0; j < lanes; ++j) {
            qint64 sum = 0;
            for (int r = kCalibProfileFirst; r <= kCalibProfileLast; ++r)
                sum += block[r * kCalibColumnLanes + j];
            profile[c0 + j] = double(sum);
        }
    }
}

} // namespace KcCalibratorSupport

namespace {

// ---- Baseline ----

// Lowers the envelope e along the chords from each sample i to the samples i + 1 .. i + w.
K_DISPATCH_AVX2 void calibLowerChords(const double* a, double* e, int n, int w)
{
    for (int i = 1; i <= n - w - 2; ++i) {
        const double ai = a[i];
        const bool always = ai < e[i];
        for (int f = 1; f <= w; ++f) {
            if (!always && !(e[i + f] > a[i + f]))
                continue;
            const double d = a[i + f] - ai;
            const double fd = f;
            double* et = e + i;
            int m = 1;
            for (; m + 3 <= f; m += 4) {
                const CalibVec4 mv = {double(m), double(m + 1), double(m + 2), double(m + 3)};
                const CalibVec4 chord = ai + (mv * d) / fd;
                const CalibVec4 ev = KCALIB_LOADV(CalibVec4, et + m);
                const CalibVec4 lowered = chord < ev ? chord : ev;
                KCALIB_STOREV(et + m, lowered);
            }
            for (; m <= f; ++m) {
                const double chord = ai + (m * d) / fd;
                if (chord < et[m])
                    et[m] = chord;
            }
        }
    }
}

void calibRemoveBaseline(const double* a, int n, double* e, double* b)
{
    if (n <= 0)
        return;
    const int w = n / 10;
    for (int i = 0; i < n; ++i)
        e[i] = a[i] + 1.0;
    double low = a[0];
    for (int k = 1; k < w; ++k)
        low = std::min(low, a[k]);
    for (int k = 0; k < std::max(w, 1); ++k)
        e[k] = low;
    double high = a[n - 1];
    for (int k = n - w; k < n - 1; ++k)
        high = std::min(high, a[k]);
    e[n - 1] = high;
    for (int k = n - w; k < n - 1; ++k)
        e[k] = high;
    calibLowerChords(a, e, n, w);
    for (int i = 0; i < n; ++i)
        b[i] = a[i] - e[i];
}

// ---- Theoretical spectrum ----

// The grid start and the sample count of the spectrum covering the angles: 0, or 1 (logged).
int calibSpectrumGrid(const double* angles, int count, double* start, int* samples)
{
    double lowest = std::numeric_limits<double>::infinity();
    double highest = -lowest;
    for (int i = 0; i < count; ++i) {
        if (!std::isfinite(angles[i])) {
            KLOG_FAILURE("theoricSpectrum : angles are not finite numbers");
            return 1;
        }
        lowest = std::min(lowest, angles[i]);
        highest = std::max(highest, angles[i]);
    }
    const double lo = lowest - kCalibSpectrumMargin;
    const double hi = highest + kCalibSpectrumMargin;
    if (!(hi - lo <= kCalibMaxSpectrumSpan)) {
        KLOG_FAILURE(QStringLiteral("theoricSpectrum : angle span of %1 degrees is too wide").arg(hi - lo));
        return 1;
    }
    *start = lo;
    *samples = int((hi - lo) * kCalibGridPerDegree + 0.5);
    return 0;
}

struct CalibSpectrumWork
{
    std::vector<double> x;
    std::vector<double> lambda;
};

// y[j] for x_j = j / 1000 + start, j < samples.
void calibSpectrumValues(const KcGrating* grating, const QVector<QPointF>& rays, double start, int samples,
                         double factor, CalibSpectrumWork& work, double* y)
{
    work.x.resize(size_t(samples));
    work.lambda.resize(size_t(samples));
    for (int j = 0; j < samples; ++j)
        work.x[size_t(j)] = j / kCalibGridPerDegree + start;
    grating->wavelengthsFromCalibration(work.x.data(), samples, factor, 0.0, work.lambda.data());
    const double sigma = grating->getFwhm() * factor / 2.23548;
    const double k = -1.0 / (2.0 * sigma * sigma);
    for (int j = 0; j < samples; ++j) {
        const double lambda = work.lambda[size_t(j)];
        double sum = 0.0;
        for (const QPointF& ray : rays) {
            const double diff = ray.x() - lambda;
            const double u = diff * diff * k;
            if (u > -10.0)
                sum += ray.y() * std::exp(u);
        }
        y[j] = sum;
    }
}

// The spectrum over the angles: y on the grid from *start. 0 or 1 (logged).
int calibSpectrum(const KcGrating* grating, const QVector<QPointF>& rays, const double* angles, int count,
                  double factor, CalibSpectrumWork& work, std::vector<double>& y, double* start)
{
    if (rays.isEmpty()) {
        KLOG_FAILURE("theoricSpectrum : we need more theoric pic reference");
        return 1;
    }
    if (count < 5) {
        KLOG_FAILURE("theoricSpectrum : we need more experimental data");
        return 1;
    }
    int samples = 0;
    const int result = calibSpectrumGrid(angles, count, start, &samples);
    if (result != 0)
        return result;
    y.resize(size_t(samples));
    calibSpectrumValues(grating, rays, *start, samples, factor, work, y.data());
    return 0;
}

// ---- Shift search ----

// num[s] and den[s] for the 4000 shifts. A block of 4 vectors of shifts is kept in
// registers while the columns go by in order, so every sum is added up in column order as
// the sequential loop does, and the spectrum is read with no sums to load or store.
template <typename V, int Lanes>
__attribute__((always_inline)) inline void calibCorrelateBody(const double* centred, const int* grid, int width,
                                                              const double* spectrum, const double* squared,
                                                              double* num, double* den)
{
    constexpr int block = 4 * Lanes;
    static_assert(kCalibShiftCount % block == 0, "the shifts split into whole blocks");
    for (int s0 = 0; s0 < kCalibShiftCount; s0 += block) {
        V n0 = {}, n1 = {}, n2 = {}, n3 = {}, d0 = {}, d1 = {}, d2 = {}, d3 = {};
        for (int j = 0; j < width; ++j) {
            const int base = grid[j] - kCalibrationShiftRange + s0;
            const double* t = spectrum + base;
            const double* q = squared + base;
            const V c = V{} + centred[j];
            n0 += c * KCALIB_LOADV(V, t);
            n1 += c * KCALIB_LOADV(V, t + Lanes);
            n2 += c * KCALIB_LOADV(V, t + 2 * Lanes);
            n3 += c * KCALIB_LOADV(V, t + 3 * Lanes);
            d0 += KCALIB_LOADV(V, q);
            d1 += KCALIB_LOADV(V, q + Lanes);
            d2 += KCALIB_LOADV(V, q + 2 * Lanes);
            d3 += KCALIB_LOADV(V, q + 3 * Lanes);
        }
        KCALIB_STOREV(num + s0, n0);
        KCALIB_STOREV(num + s0 + Lanes, n1);
        KCALIB_STOREV(num + s0 + 2 * Lanes, n2);
        KCALIB_STOREV(num + s0 + 3 * Lanes, n3);
        KCALIB_STOREV(den + s0, d0);
        KCALIB_STOREV(den + s0 + Lanes, d1);
        KCALIB_STOREV(den + s0 + 2 * Lanes, d2);
        KCALIB_STOREV(den + s0 + 3 * Lanes, d3);
    }
}

K_DISPATCH_AVX2 void calibCorrelate4(const double* centred, const int* grid, int width, const double* spectrum,
                                     const double* squared, double* num, double* den)
{
    calibCorrelateBody<CalibVec4, 4>(centred, grid, width, spectrum, squared, num, den);
}

K_TARGET_AVX512 void calibCorrelate8(const double* centred, const int* grid, int width, const double* spectrum,
                                     const double* squared, double* num, double* den)
{
    calibCorrelateBody<CalibVec8, 8>(centred, grid, width, spectrum, squared, num, den);
}

void calibCorrelate(const double* centred, const int* grid, int width, const double* spectrum, const double* squared,
                    double* num, double* den)
{
    if (KCpuDispatch::wideVectors())
        calibCorrelate8(centred, grid, width, spectrum, squared, num, den);
    else
        calibCorrelate4(centred, grid, width, spectrum, squared, num, den);
}

struct CalibShiftWork
{
    std::vector<double> squared;
    std::vector<double> num;
    std::vector<double> den;
};

// The best shift; *scored tells whether any shift had a score at all (a flat profile or a
// spectrum empty under the image gives none).
int calibBestShift(const double* centred, const int* grid, int width, const double* spectrum, int samples,
                   double energy, CalibShiftWork& work, bool* scored)
{
    work.squared.resize(size_t(samples));
    for (int k = 0; k < samples; ++k)
        work.squared[size_t(k)] = spectrum[k] * spectrum[k];
    work.num.resize(kCalibShiftCount);
    work.den.resize(kCalibShiftCount);
    calibCorrelate(centred, grid, width, spectrum, work.squared.data(), work.num.data(), work.den.data());
    double best = -1.0;
    int bestShift = 0;
    *scored = false;
    for (int s = 0; s < kCalibShiftCount; ++s) {
        const double score = work.num[size_t(s)] / std::sqrt(work.den[size_t(s)] * energy);
        if (score > best) {
            best = score;
            bestShift = s - kCalibrationShiftRange;
        }
        *scored = *scored || std::isfinite(score);
    }
    return bestShift;
}

// ---- Central wavelength of one image ----

struct CalibCentralWork
{
    std::vector<double> alpha, profile, envelope, baseline, centred, spectrum;
    std::vector<int> grid;
    CalibSpectrumWork spectrumWork;
    CalibShiftWork shiftWork;
};

struct CalibCentralJob
{
    const KcGrating* grating;
    const KcCubeT<quint16>* cube;
    const QVector<QPointF>* rays;
    double factor;
    double focalLength;
    double focalLengthCoef;
    double middle;
    int pixelSize;
};

int calibCentralOne(const CalibCentralJob& job, int index, CalibCentralWork& w, double* offset, double* wavelength)
{
    double lambda = 0.0, angle = 0.0;
    int result = job.cube->getImageInfoDouble(index, QStringLiteral("Wavelength"), lambda);
    if (result == 0)
        result = job.cube->getImageInfoDouble(index, QStringLiteral("Angle"), angle);
    QSize size;
    if (result == 0)
        result = job.cube->getImageSize(index, size);
    QVector<quint16> pixels;
    if (result == 0)
        result = job.cube->getImageData(index, pixels);
    if (result != 0)
        return result;
    const int width = size.width();
    const int height = size.height();
    if (width <= 0 || height < 0 || pixels.size() < qint64(width) * height) {
        KLOG_FAILURE(QStringLiteral("centralWavelength : image %1 holds fewer pixels than its size").arg(index));
        return 1;
    }
    if (height < kCalibProfileRows)
        return -5;
    const double focal = ((lambda - job.middle) * job.focalLengthCoef + 1.0) * (job.focalLength * 1000.0);
    w.alpha.resize(size_t(width));
    for (int j = 0; j < width; ++j)
        w.alpha[size_t(j)] =
            angle + (-std::atan((j - (width - 1) * 0.5) * job.pixelSize / focal) * kCalibRadToDeg);

    w.profile.resize(size_t(width));
    w.envelope.resize(size_t(width));
    w.baseline.resize(size_t(width));
    w.centred.resize(size_t(width));
    calibCentreProfiles(pixels.constData(), width, height, w.profile.data());
    calibRemoveBaseline(w.profile.data(), width, w.envelope.data(), w.baseline.data());
    double sum = 0.0;
    for (int j = 0; j < width; ++j)
        sum += w.baseline[size_t(j)];
    const double mean = sum / width;
    double energy = 0.0;
    for (int j = 0; j < width; ++j) {
        const double c = w.baseline[size_t(j)] - mean;
        w.centred[size_t(j)] = c;
        energy += c * c;
    }

    double start = 0.0;
    result = calibSpectrum(job.grating, *job.rays, w.alpha.data(), width, job.factor, w.spectrumWork, w.spectrum,
                           &start);
    if (result != 0)
        return result;
    const int samples = int(w.spectrum.size());
    if (samples <= 0)
        return 1;

    w.grid.resize(size_t(width));
    for (int j = 0; j < width; ++j) {
        const int k = int((w.alpha[size_t(j)] - start) * kCalibGridPerDegree + 0.5);
        // The margins keep every shifted index inside the spectrum; checked all the same.
        if (k - kCalibrationShiftRange < 0 || k + kCalibrationShiftRange > samples) {
            KLOG_FAILURE("centralWavelength : column outside the theoretical spectrum");
            return 1;
        }
        w.grid[size_t(j)] = k;
    }
    bool scored = false;
    const int shift = calibBestShift(w.centred.data(), w.grid.data(), width, w.spectrum.data(), samples, energy,
                                     w.shiftWork, &scored);
    *offset = shift / kCalibGridPerDegree;
    // An image without any correlation (no line in it, or none expected under it) locates
    // nothing: its central wavelength is no number, which the fit then discards, instead of
    // the model's own wavelength at shift 0 that would confirm any calibration.
    *wavelength = scored ? job.grating->wavelengthFromCalibration(angle, job.factor, *offset)
                         : std::numeric_limits<double>::quiet_NaN();
    return 0;
}

} // namespace


int resolveBraggSystEq(const KcGrating* grating, QList<QPointF> points, double* factor, double* offset)
{
    if (points.size() != 2) {
        KLOG_FAILURE(QStringLiteral("Manual calibration with %1 points not yet implemented").arg(points.size()));
        return 1;
    }
    constexpr double h = 0.001;
    constexpr double tolerance = 1e-9;
    constexpr int maxIterations = 100;
    KcMatrix parameters(2, 1, "omegaThetaVect");
    parameters[0] = 0.99; // factor
    parameters[1] = 0.1;  // offset
    double relativeCorrection = 100.0;
    double residualNorm = 100.0;
    auto L = [grating](const QPointF& p, double f, double o) {
        return grating->wavelengthFromCalibration(p.y(), f, o);
    };
    for (int iteration = 0;; ++iteration) {
        if (relativeCorrection <= tolerance && residualNorm <= tolerance) {
            *factor = parameters[0];
            *offset = parameters[1];
            return 0;
        }
        if (iteration >= maxIterations) {
            KLOG_FAILURE_AT(2, "resolveBraggSystEq : maximum number of iterations...");
            return 1;
        }
        const double f = parameters[0], o = parameters[1];
        KcMatrix jacobian(2, 2, "Jacobian");
        KcMatrix residuals(2, 1, "Residus");
        for (int i = 0; i < 2; ++i) {
            const QPointF& p = points.at(i);
            jacobian(i, 0) = (L(p, f + h, o) - L(p, f - h, o)) / (2.0 * h);
            jacobian(i, 1) = (L(p, f, o + h) - L(p, f, o - h)) / (2.0 * h);
            residuals[i] = p.x() - L(p, f, o);
        }
        KcMatrix correction(2, 1, "CorrectionVect");
        try {
            // Two points at one angle give two equal rows: no inverse.
            correction = jacobian.inverse() * residuals;
        } catch (const std::runtime_error&) {
            KLOG_FAILURE_AT(2, "Cannot invert matrix");
            return 1;
        }
        parameters[0] += correction[0];
        parameters[1] += correction[1];
        const double sumParameters = std::fabs(parameters[0]) + std::fabs(parameters[1]);
        relativeCorrection = (std::fabs(correction[0]) + std::fabs(correction[1])) / sumParameters;
        residualNorm = std::fabs(residuals[0]) + std::fabs(residuals[1]);
        if (!std::isfinite(relativeCorrection) || !std::isfinite(residualNorm) || !std::isfinite(parameters[0])
            || !std::isfinite(parameters[1])) {
            KLOG_FAILURE_AT(2, "Cannot compute error and norm of the residus");
            return 1;
        }
    }
}

// ---- Line spectrum and central wavelengths ----

int getPixelSizeNm(const KcData* data, int* pixelSize)
{
    if (!data)
        return 1;
    const QString key = QStringLiteral("Camera/PixelSizeNm");
    QVariant value;
    int result = data->getInfoValue(key, value);
    if (result != 0)
        return result;
    int size = 0;
    if (value.type() == QVariant::List) {
        QVector<int> sizes;
        result = data->getInfoIntVector(key, sizes);
        if (sizes.isEmpty())
            return 1;
        size = sizes.first();
    } else {
        result = data->getInfoInt(key, size);
    }
    if (result != 0)
        return result;
    // Every column angle divides by the focal length what the pixel size multiplies.
    if (size <= 0) {
        KLOG_FAILURE(QStringLiteral("Camera pixel size (%1 nm) is not positive").arg(size));
        return 1;
    }
    *pixelSize = size;
    return 0;
}

int centreColumnProfile(const KcImageT<quint16>& image, int column, double* value)
{
    const QSize size = image.getSize();
    if (size.height() < kCalibProfileRows)
        return -5;
    const QVector<quint16> pixels = image.getData();
    if (column < 0 || column >= size.width() || pixels.size() < qint64(size.width()) * size.height()) {
        KLOG_FAILURE(QStringLiteral("centreColumnProfile : column %1 outside the image").arg(column));
        return 1;
    }
    // The column alone, as a one-column image of the central rows.
    const int first = (size.height() - kCalibProfileRows) / 2;
    std::vector<quint16> single(kCalibProfileRows);
    for (int r = 0; r < kCalibProfileRows; ++r)
        single[size_t(r)] = pixels[int(qint64(first + r) * size.width() + column)];
    calibCentreProfiles(single.data(), 1, kCalibProfileRows, value);
    return 0;
}

int removeBaseline(const QVector<double>& input, QVector<double>& output)
{
    const int n = input.size();
    std::vector<double> envelope(static_cast<size_t>(n));
    output.resize(n);
    calibRemoveBaseline(input.constData(), n, envelope.data(), output.data());
    return 0;
}

int theoricSpectrum(const KcGrating* grating, QVector<QPointF> rays, QVector<double> angles, double factor,
                    QVector<QPointF>& spectrum)
{
    CalibSpectrumWork work;
    std::vector<double> y;
    double start = 0.0;
    const int result = calibSpectrum(grating, rays, angles.constData(), angles.size(), factor, work, y, &start);
    if (result != 0)
        return result;
    spectrum.resize(int(y.size()));
    for (int j = 0; j < spectrum.size(); ++j)
        spectrum[j] = QPointF(work.x[size_t(j)], y[size_t(j)]);
    return 0;
}

int correlationShiftSearch(const double* centred, const int* grid, int width, const double* spectrum,
                           double energy)
{
    int samples = 0;
    for (int j = 0; j < width; ++j)
        samples = std::max(samples, grid[j] + kCalibrationShiftRange);
    CalibShiftWork work;
    bool scored = false;
    return calibBestShift(centred, grid, width, spectrum, samples, energy, work, &scored);
}

int centralWavelength(const KcGrating* grating, const KcCube* cube, QVector<QPointF> rays, QVector<bool> mask,
                      double factor, double focalLength, double focalLengthCoef, QVector<double>& centralOffsets,
                      QVector<double>& centralWavelengths)
{
    const KcCubeT<quint16>* cube16 = calibCube16(cube);
    if (!cube16 || !grating) {
        KLOG_FAILURE("centralWavelength : NULL Cube");
        return 1;
    }
    const int count = cube16->getImageCount();
    if (centralOffsets.size() != count) {
        KLOG_FAILURE("Wrong outCentralOffset size");
        return 1;
    }
    if (centralWavelengths.size() != count) {
        KLOG_FAILURE("Wrong outCentralWavelength size");
        return 1;
    }
    std::vector<int> selectedImages;
    for (int i = 0; i < count; ++i)
        if (calibMasked(mask, i))
            selectedImages.push_back(i);
    if (selectedImages.empty())
        return 0;
    CalibCentralJob job{grating, cube16, &rays, factor, focalLength, focalLengthCoef,
                        (grating->getMinWavelength() + grating->getMaxWavelength()) / 2.0, 0};
    int result = getPixelSizeNm(cube16, &job.pixelSize);
    if (result != 0)
        return result;
    // Images are independent: each thread takes a run of them with its own work buffers.
    // The results are then written in image order up to the first failure, as one thread
    // going through the images would leave them.
    const int jobs = int(selectedImages.size());
    std::vector<int> status(static_cast<size_t>(jobs), 0);
    std::vector<double> offsets(static_cast<size_t>(jobs), 0.0), wavelengths(static_cast<size_t>(jobs), 0.0);
    KParallelBlocks::run(jobs, 1, 0, 4, [&](int first, int end) {
        CalibCentralWork work;
        for (int k = first; k < end; ++k)
            status[size_t(k)] =
                calibCentralOne(job, selectedImages[size_t(k)], work, &offsets[size_t(k)], &wavelengths[size_t(k)]);
    });
    for (int k = 0; k < jobs; ++k) {
        if (status[size_t(k)] != 0)
            return status[size_t(k)];
        centralOffsets[selectedImages[size_t(k)]] = offsets[size_t(k)];
        centralWavelengths[selectedImages[size_t(k)]] = wavelengths[size_t(k)];
    }
    return 0;
}

// ---- Image mask and calibration fit ----

int buildMask(const KcGrating* grating, const KcCube* cube, QVector<QPointF> rays, QVector<bool>& mask)
{
    if (!cube || !grating) {
        KLOG_FAILURE("buildMask : NULL Data");
        return 1;
    }
    const double factor = grating->getCalibration().factor;
    const int count = cube->getImageCount();
    QVector<bool> local(count, false);
    // The lines' angles do not depend on the image: converted once, when first needed.
    std::vector<double> lineAngles;
    std::vector<int> lineStatus;
    for (int i = 0; i < count; ++i) {
        double angle = 0.0;
        const int result = cube->getImageInfoDouble(i, QStringLiteral("Angle"), angle);
        if (result != 0)
            return result;
        const double last = angle + 1.0;
        double u = angle - 1.0;
        // 21 steps of 0.1 degree; the bound stops a sweep that a huge angle cannot advance.
        for (int step = 0; u <= last && step < 32; ++step, u += 0.1) {
            if (lineStatus.empty()) {
                for (const QPointF& ray : rays) {
                    double theta = 0.0;
                    lineStatus.push_back(grating->wavelengthToAngle(ray.x() / factor, &theta));
                    lineAngles.push_back(theta);
                }
                if (lineStatus.empty())
                    lineStatus.push_back(-4); // no rays: nothing ever enters the mask
            }
            for (size_t r = 0; r < lineAngles.size(); ++r) {
                if (lineStatus[r] == -4)
                    continue;
                if (lineStatus[r] != 0)
                    return 1;
                double d = std::fmod(lineAngles[r] - u, 360.0);
                if (d > 180.0)
                    d -= 360.0;
                else if (d <= -180.0)
                    d += 360.0;
                if (std::fabs(d) < 1.0)
                    local[i] = true;
            }
        }
    }
    mask = local;
    return 0;
}

int findGoodCalib(const KcGrating* grating, const KcCube* cube, QVector<double> centralOffsets,
                  QVector<double> centralWavelengths, QVector<bool>& mask, double* factor, double* offset,
                  KcCalibrationVerdict* verdict)
{
    const KcCubeT<quint16>* cube16 = calibCube16(cube);
    if (!cube16 || !grating) {
        KLOG_FAILURE("findGoodCalib : NULL Cube");
        return 1;
    }
    const int count = std::min({cube16->getImageCount(), mask.size(), centralOffsets.size(),
                                centralWavelengths.size()});
    QVector<double> used;
    for (int i = 0; i < count; ++i)
        if (mask[i])
            used.append(centralOffsets[i]);
    if (used.isEmpty()) {
        KLOG_FAILURE("No unmasked images, cannot calibrate");
        return 1;
    }
    int good = used.size();
    std::sort(used.begin(), used.end());
    const double reference = used[good / 2];
    const double fwhm = grating->getFwhm();

    std::vector<double> angles, found;
    for (int i = 0; i < count; ++i) {
        if (!mask[i])
            continue;
        double angle = 0.0;
        const int result = cube16->getImageInfoDouble(i, QStringLiteral("Angle"), angle);
        if (result != 0)
            return result;
        const double expected = grating->wavelengthFromCalibration(angle, *factor, reference);
        // A central wavelength that is not a number is as far off as any.
        if (!(std::fabs(expected - centralWavelengths[i]) <= fwhm)) {
            KLOG_FAILURE_AT(2, QStringLiteral("Discarting image %1: expected wavelength = %2, found wavelength = %3")
                                   .arg(i)
                                   .arg(expected)
                                   .arg(centralWavelengths[i]));
            mask[i] = false;
            --good;
            continue;
        }
        angles.push_back(angle);
        found.push_back(centralWavelengths[i]);
    }
    // Nothing left to fit gives a factor of 0/0; images at one angle only fit every offset
    // equally well. Neither is a calibration.
    std::vector<double> distinct = angles;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    if (good <= 0 || distinct.size() < 2) {
        verdict->code = 1;
        verdict->message = calibTr("Not enough (%1) good images for calibrating").arg(good);
        KLOG_FAILURE(QStringLiteral("findGoodCalib : fewer than two image angles left (%1 images), cannot calibrate")
                         .arg(good));
        return 1;
    }

    // The offsets tried, by repeated addition as the search has always stepped.
    std::vector<double> tried;
    for (double o = -5.0; o <= 5.0; o += 0.001)
        tried.push_back(o);
    struct Best
    {
        double error = 1e38;
        double factor = 1.0;
        double offset = 0.0;
        bool set = false;
    };
    const int n = int(angles.size());
    const int candidates = int(tried.size());
    std::vector<Best> blockBest(static_cast<size_t>(candidates));
    // Blocks of offsets in parallel; each keeps its first strict minimum, and the blocks are
    // combined in order, so the earliest offset wins ties as in one pass.
    KParallelBlocks::run(candidates, 256, 0, [&](int first, int end) {
        std::vector<double> model(static_cast<size_t>(n)), fitted(static_cast<size_t>(n));
        Best best;
        for (int k = first; k < end; ++k) {
            const double o = tried[size_t(k)];
            grating->wavelengthsFromCalibration(angles.data(), n, 1.0, o, model.data());
            double num = 0.0, den = 0.0;
            for (int i = 0; i < n; ++i) {
                num += model[size_t(i)] * found[size_t(i)];
                den += model[size_t(i)] * model[size_t(i)];
            }
            const double f = num / den;
            grating->wavelengthsFromCalibration(angles.data(), n, f, o, fitted.data());
            double error = 0.0;
            for (int i = 0; i < n; ++i) {
                const double r = found[size_t(i)] - fitted[size_t(i)];
                error += r * r;
            }
            if (error < best.error) {
                best.error = error;
                best.factor = f;
                best.offset = o;
                best.set = true;
            }
        }
        blockBest[size_t(first)] = best;
    });
    Best best;
    best.offset = reference;
    for (const Best& b : blockBest)
        if (b.set && b.error < best.error)
            best = b;
    *factor = best.factor;
    *offset = best.offset;

    const double rms = std::sqrt(best.error / good);
    if (fwhm < rms) {
        verdict->code = 2;
        verdict->message = calibTr("RMS Error is too high : %1 nm (> FWHM = %2)").arg(rms).arg(fwhm);
        KLOG_FAILURE_AT(2, verdict->message);
    }
    if (0.2 * mask.size() > good) {
        verdict->code = 1;
        verdict->message = calibTr("Not enough (%1) good images for calibrating").arg(good);
        KLOG_FAILURE_AT(2, verdict->message);
    }
    if (std::fabs(best.offset) > 1.8) {
        verdict->code = 3;
        verdict->message = calibTr("Found offset (%1) is curiously near to limit (%2)").arg(best.offset).arg(2);
        KLOG_FAILURE_AT(2, verdict->message);
    }
    KLOG_FAILURE_AT(3, QStringLiteral("rms (pm) =  %1").arg(rms * 1000.0));
    return 0;
}

#undef KCALIB_LOADV
#undef KCALIB_STOREV
