#include "processor/cube/KcProcCubeGaussianFilter.h"

#include "data/KcCube.h"
#include "data/KcImage.h"
#include "data/KPixelBuffer.h"
#include "data/KPixelConversion.h"
#include "data/KPixelVectors.h"
#include "processor/KcPlanePipeline.h"
#include "processor/KcSubProcessorLink.h"
#include "processor/cube/KCubeFilterDispatch.h"
#include "util/KLog.h"
#include "util/KPoolTask.h"
#include "util/KCpuDispatch.h"

#include <QSet>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cfloat>
#include <cstdlib>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

namespace {

std::atomic<int> configuredBands {0};

// Sample read by tap t at position x of a line of length L. Inside the line the plain
// sample; before its start 2x - t; past its end L - 1 - t (a mirror about the edge sample
// only for the first and last positions).
inline int tapIndex(int x, int t, int length)
{
    const int p = x + t;
    if (p < 0)
        return 2 * x - t;
    if (p > length - 1)
        return length - 1 - t;
    return p;
}

typedef double Vec4 __attribute__((vector_size(32)));
typedef double Vec8 __attribute__((vector_size(64)));

// Unaligned load and store of a vector (macros: a function passing a vector would change its
// calling convention between the builds of a kernel).
#define K_LOADV(V, p) __extension__({ V v_; std::memcpy(&v_, (p), sizeof v_); v_; })
#define K_STOREV(p, v) std::memcpy((p), &(v), sizeof(v))

// out[x] = sum over m of w[m] * rows[m][x] for x0 <= x < x1. Both passes use it: the row pass
// with rows[m] = line + m (the taps along the line), the column pass with rows[m] the
// row-pass rows that tap m reads. Each output keeps its own accumulator and adds the taps in
// ascending order, exactly as the scalar rule; vectorising across x and the eight independent
// accumulator chains (which hide the adder's latency) change no result. V is the vector of
// the build (four or eight doubles).
template <typename V>
__attribute__((always_inline)) inline void weightedSumBody(const double* const* rows, const double* w, int taps,
                                                           int x0, int x1, double* out)
{
    constexpr int L = int(sizeof(V) / sizeof(double));
    int x = x0;
    for (; x + 8 * L <= x1; x += 8 * L) {
        V a0 = {}, a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
        for (int m = 0; m < taps; ++m) {
            const V wm = V{} + w[m];
            const double* p = rows[m] + x;
            a0 += wm * K_LOADV(V, p);
            a1 += wm * K_LOADV(V, p + L);
            a2 += wm * K_LOADV(V, p + 2 * L);
            a3 += wm * K_LOADV(V, p + 3 * L);
            a4 += wm * K_LOADV(V, p + 4 * L);
            a5 += wm * K_LOADV(V, p + 5 * L);
            a6 += wm * K_LOADV(V, p + 6 * L);
            a7 += wm * K_LOADV(V, p + 7 * L);
        }
        K_STOREV(out + x, a0);
        K_STOREV(out + x + L, a1);
        K_STOREV(out + x + 2 * L, a2);
        K_STOREV(out + x + 3 * L, a3);
        K_STOREV(out + x + 4 * L, a4);
        K_STOREV(out + x + 5 * L, a5);
        K_STOREV(out + x + 6 * L, a6);
        K_STOREV(out + x + 7 * L, a7);
    }
    for (; x + L <= x1; x += L) {
        V a0 = {};
        for (int m = 0; m < taps; ++m)
            a0 += (V{} + w[m]) * K_LOADV(V, rows[m] + x);
        K_STOREV(out + x, a0);
    }
    for (; x < x1; ++x) {
        double acc = 0.0;
        for (int m = 0; m < taps; ++m)
            acc += w[m] * rows[m][x];
        out[x] = acc;
    }
}

// The same sums for two result rows at once, out0 from rows[0 .. taps - 1] and out1 from
// rows[1 .. taps]: the rows of the next result row are those of this one moved by one, so each
// row is loaded once for both. Each output still adds its taps in ascending order into its own
// accumulator (out0 takes w[j] * rows[j], out1 takes w[j - 1] * rows[j]), so every value is
// the one weightedSumBody gives. N vectors of each output per step keep 2N independent chains.
// The loops over those vectors are unrolled outright: left as loops over an array, the
// compiler keeps the sums in memory, a store and a load per tap that halve the speed.
template <typename V, int N>
__attribute__((always_inline)) inline void weightedSumPairBody(const double* const* rows, const double* w, int taps,
                                                               int x0, int x1, double* out0, double* out1)
{
    constexpr int L = int(sizeof(V) / sizeof(double));
    int x = x0;
    for (; x + N * L <= x1; x += N * L) {
        V a[N], b[N];
        {
            const V w0 = V{} + w[0];
            const double* p = rows[0] + x;
            #pragma GCC unroll 8
            for (int k = 0; k < N; ++k) {
                a[k] = V{} + w0 * K_LOADV(V, p + k * L);
                b[k] = V{};
            }
        }
        for (int j = 1; j < taps; ++j) {
            const V wa = V{} + w[j];
            const V wb = V{} + w[j - 1];
            const double* p = rows[j] + x;
            #pragma GCC unroll 8
            for (int k = 0; k < N; ++k) {
                const V r = K_LOADV(V, p + k * L);
                a[k] += wa * r;
                b[k] += wb * r;
            }
        }
        {
            const V wb = V{} + w[taps - 1];
            const double* p = rows[taps] + x;
            #pragma GCC unroll 8
            for (int k = 0; k < N; ++k)
                b[k] += wb * K_LOADV(V, p + k * L);
        }
        #pragma GCC unroll 8
        for (int k = 0; k < N; ++k) {
            K_STOREV(out0 + x + k * L, a[k]);
            K_STOREV(out1 + x + k * L, b[k]);
        }
    }
    for (; x + L <= x1; x += L) {
        V a0 = V{} + (V{} + w[0]) * K_LOADV(V, rows[0] + x);
        V b0 = {};
        for (int j = 1; j < taps; ++j) {
            const V r = K_LOADV(V, rows[j] + x);
            a0 += (V{} + w[j]) * r;
            b0 += (V{} + w[j - 1]) * r;
        }
        b0 += (V{} + w[taps - 1]) * K_LOADV(V, rows[taps] + x);
        K_STOREV(out0 + x, a0);
        K_STOREV(out1 + x, b0);
    }
    for (; x < x1; ++x) {
        double acc0 = 0.0, acc1 = 0.0;
        for (int m = 0; m < taps; ++m) {
            acc0 += w[m] * rows[m][x];
            acc1 += w[m] * rows[m + 1][x];
        }
        out0[x] = acc0;
        out1[x] = acc1;
    }
}

K_DISPATCH_AVX2
void weightedSumPair4(const double* const* rows, const double* w, int taps, int x0, int x1, double* out0,
                      double* out1)
{
    weightedSumPairBody<Vec4, 4>(rows, w, taps, x0, x1, out0, out1);
}

K_TARGET_AVX512
void weightedSumPair8(const double* const* rows, const double* w, int taps, int x0, int x1, double* out0,
                      double* out1)
{
    weightedSumPairBody<Vec8, 8>(rows, w, taps, x0, x1, out0, out1);
}

K_DISPATCH_AVX2
void weightedSumOfRows4(const double* const* rows, const double* w, int taps, int x0, int x1, double* out)
{
    weightedSumBody<Vec4>(rows, w, taps, x0, x1, out);
}

K_TARGET_AVX512
void weightedSumOfRows8(const double* const* rows, const double* w, int taps, int x0, int x1, double* out)
{
    weightedSumBody<Vec8>(rows, w, taps, x0, x1, out);
}

typedef qint32 Vec4i __attribute__((vector_size(16)));
typedef float Vec4f __attribute__((vector_size(16)));
typedef quint16 Vec4u16 __attribute__((vector_size(8)));
typedef long long Vec4m __attribute__((vector_size(32)));

// Samples [0, n) as doubles: exact for the four pixel types. 16-bit lanes go through 32-bit
// integers (the compiler makes a scalar conversion of each 16-bit lane otherwise).
template <typename Src>
K_DISPATCH_AVX2 void widenSamples(const Src* in, int n, double* out)
{
    int i = 0;
    if constexpr (!std::is_same<Src, double>::value) {
        for (; i + 4 <= n; i += 4) {
            Vec4 wide;
            if constexpr (std::is_same<Src, quint16>::value) {
                const Vec4u16 v = K_LOADV(Vec4u16, in + i);
                wide = __builtin_convertvector(__builtin_convertvector(v, Vec4i), Vec4);
            } else if constexpr (std::is_same<Src, qint32>::value) {
                wide = __builtin_convertvector(K_LOADV(Vec4i, in + i), Vec4);
            } else {
                static_assert(std::is_same<Src, float>::value, "unsupported pixel type");
                wide = __builtin_convertvector(K_LOADV(Vec4f, in + i), Vec4);
            }
            K_STOREV(out + i, wide);
        }
    }
    for (; i < n; ++i)
        out[i] = static_cast<double>(in[i]);
}

// Results [0, n) to the output type by the smoothing filters' rule. Four at a time when all
// four lie where the rule is the plain hardware conversion (truncation inside the 32-bit range,
// then the low 16 bits for 16-bit pixels; the cast within the float range or NaN), else
// through the scalar rule: the same pixels either way.
template <typename Dst>
K_DISPATCH_AVX2 void narrowResults(const double* in, int n, Dst* out)
{
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const Vec4 q = K_LOADV(Vec4, in + i);
        if constexpr (std::is_same<Dst, double>::value) {
            K_STOREV(out + i, q);
            continue;
        } else if constexpr (std::is_same<Dst, float>::value) {
            const Vec4m outside = (q > double(FLT_MAX)) | (q < -double(FLT_MAX));
            if (!(outside[0] | outside[1] | outside[2] | outside[3])) {
                const Vec4f f = __builtin_convertvector(q, Vec4f);
                K_STOREV(out + i, f);
                continue;
            }
        } else {
            const Vec4m inside = (q > -2147483649.0) & (q < 2147483648.0);
            if (inside[0] & inside[1] & inside[2] & inside[3]) {
                const Vec4i t = __builtin_convertvector(q, Vec4i);
                if constexpr (std::is_same<Dst, qint32>::value) {
                    K_STOREV(out + i, t);
                } else {
                    static_assert(std::is_same<Dst, quint16>::value, "unsupported pixel type");
                    const Vec4u16 low = __builtin_convertvector(t, Vec4u16); // modulo 2^16
                    K_STOREV(out + i, low);
                }
                continue;
            }
        }
        for (int j = i; j < i + 4; ++j)
            out[j] = KPixelConversion::toFilterPixel<Dst>(in[j]);
    }
    for (; i < n; ++i)
        out[i] = KPixelConversion::toFilterPixel<Dst>(in[i]);
}

#undef K_LOADV
#undef K_STOREV

// The 512-bit builds of the two conversions, sixteen pixels at a time.
template <typename Src>
K_TARGET_AVX512 void widenSamplesWide(const Src* in, int n, double* out)
{
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        __m512d low, high;
        KPixelVectors::widen16(in + i, &low, &high);
        _mm512_storeu_pd(out + i, low);
        _mm512_storeu_pd(out + i + 8, high);
    }
    for (; i < n; ++i)
        out[i] = static_cast<double>(in[i]);
}

template <typename Dst>
K_TARGET_AVX512 void narrowResultsWide(const double* in, int n, Dst* out)
{
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        if (!KPixelVectors::store16(_mm512_loadu_pd(in + i), _mm512_loadu_pd(in + i + 8), out + i)) {
            for (int j = i; j < i + 16; ++j)
                out[j] = KPixelConversion::toFilterPixel<Dst>(in[j]);
        }
    }
    for (; i < n; ++i)
        out[i] = KPixelConversion::toFilterPixel<Dst>(in[i]);
}

using WeightedSum = void (*)(const double* const*, const double*, int, int, int, double*);
using WeightedSumPair = void (*)(const double* const*, const double*, int, int, int, double*, double*);

// The builds of the weighted sums for this processor, chosen once per band.
WeightedSum weightedSumOfRows()
{
    return KCpuDispatch::wideVectors() ? &weightedSumOfRows8 : &weightedSumOfRows4;
}

WeightedSumPair weightedSumOfRowPairs()
{
    return KCpuDispatch::wideVectors() ? &weightedSumPair8 : &weightedSumPair4;
}

// Columns of a strip: the result is computed strip after strip of this many columns, so that
// a band's window of row-pass rows stays in the core's own cache.
constexpr int kStripWidth = 256;

// Rows of a plane's result that one task smooths: the first 2h row-pass rows of a band are
// computed again by the band above, so a band is kept long against the kernel.
int bandRowsFor(int width, int h)
{
    return std::max(std::clamp(262144 / std::max(1, width), 16, 256), 8 * h);
}

// The working memory smoothBand keeps on each thread (KPixelBuffer::threadScratch), in doubles:
// a ring of 3h + 10 row-pass rows of a strip, the widened samples of one source row, two
// result rows and the turned columns of eight rows. Ring rows lie one cache line more than a
// strip apart: rows a whole number of pages apart would all fall in the same few sets of the
// first-level cache, and the column pass, which reads 2h + 1 of them at the same column,
// would miss it on every tap. Every part is a whole number of cache lines long.
struct BandScratch
{
    BandScratch(int width, int h)
        : ringRows(3 * h + 10)
        , stripWidth(std::min(width, kStripWidth))
        , stripPadded((stripWidth + 7) / 8 * 8)
        , ringStride(stripPadded + 8)
        , lineCapacity((size_t(stripWidth) + 3 * size_t(h) + 1 + 7) / 8 * 8)
        , ringSize(size_t(ringRows) * size_t(ringStride))
        , columnsSize(8 * (lineCapacity + 8))
        , capacity(ringSize + lineCapacity + 2 * size_t(stripPadded) + columnsSize)
    {
    }
    const int ringRows;
    const int stripWidth;
    const int stripPadded;
    const int ringStride;
    const size_t lineCapacity;
    const size_t ringSize;
    const size_t columnsSize;
    const size_t capacity;
};

// Smoothed positions [x0, x1) of one source row, along x: out[x - x0]. line holds the row's
// samples [lineLo, lineHi) as doubles, which is every sample these positions read.
void rowPassStrip(const double* line, int lineLo, int width, int x0, int x1, const double* w, int h,
                  const double** taps, WeightedSum sum, double* out)
{
    auto at = [line, lineLo](int p) { return line[p - lineLo]; };
    const int interiorLo = std::clamp(h, x0, x1);
    const int interiorHi = std::clamp(width - h, interiorLo, x1);
    auto border = [&](int x) {
        double acc = 0.0;
        for (int m = 0; m <= 2 * h; ++m)
            acc += w[m] * at(tapIndex(x, m - h, width));
        out[x - x0] = acc;
    };
    for (int x = x0; x < interiorLo; ++x)
        border(x);
    if (interiorHi > interiorLo) {
        // Output x reads line[x - h + m]: tap m of output x' = x - interiorLo reads taps[m][x'].
        for (int m = 0; m <= 2 * h; ++m)
            taps[m] = line + (interiorLo - h + m - lineLo);
        sum(taps, w, 2 * h + 1, 0, interiorHi - interiorLo, out + (interiorLo - x0));
    }
    for (int x = interiorHi; x < x1; ++x)
        border(x);
}

// Eight samples of a row as doubles (exact for the four pixel types).
K_TARGET_AVX512 inline __m512d load8(const quint16* p)
{
    const __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return _mm512_maskz_cvtepi32_pd(0xFF, _mm256_cvtepu16_epi32(lanes));
}
K_TARGET_AVX512 inline __m512d load8(const qint32* p)
{
    return _mm512_maskz_cvtepi32_pd(0xFF, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}
K_TARGET_AVX512 inline __m512d load8(const float* p)
{
    return _mm512_maskz_cvtps_pd(0xFF, _mm256_loadu_ps(p));
}
K_TARGET_AVX512 inline __m512d load8(const double* p)
{
    return _mm512_loadu_pd(p);
}

// v[i][j] becomes v[j][i].
K_TARGET_AVX512 inline void transpose8(__m512d* v)
{
    const __m512d t0 = _mm512_maskz_unpacklo_pd(0xFF, v[0], v[1]), t1 = _mm512_maskz_unpackhi_pd(0xFF, v[0], v[1]);
    const __m512d t2 = _mm512_maskz_unpacklo_pd(0xFF, v[2], v[3]), t3 = _mm512_maskz_unpackhi_pd(0xFF, v[2], v[3]);
    const __m512d t4 = _mm512_maskz_unpacklo_pd(0xFF, v[4], v[5]), t5 = _mm512_maskz_unpackhi_pd(0xFF, v[4], v[5]);
    const __m512d t6 = _mm512_maskz_unpacklo_pd(0xFF, v[6], v[7]), t7 = _mm512_maskz_unpackhi_pd(0xFF, v[6], v[7]);
    const __m512d u0 = _mm512_maskz_shuffle_f64x2(0xFF, t0, t2, 0x88), u1 = _mm512_maskz_shuffle_f64x2(0xFF, t0, t2, 0xDD);
    const __m512d u2 = _mm512_maskz_shuffle_f64x2(0xFF, t1, t3, 0x88), u3 = _mm512_maskz_shuffle_f64x2(0xFF, t1, t3, 0xDD);
    const __m512d u4 = _mm512_maskz_shuffle_f64x2(0xFF, t4, t6, 0x88), u5 = _mm512_maskz_shuffle_f64x2(0xFF, t4, t6, 0xDD);
    const __m512d u6 = _mm512_maskz_shuffle_f64x2(0xFF, t5, t7, 0x88), u7 = _mm512_maskz_shuffle_f64x2(0xFF, t5, t7, 0xDD);
    v[0] = _mm512_maskz_shuffle_f64x2(0xFF, u0, u4, 0x88);
    v[4] = _mm512_maskz_shuffle_f64x2(0xFF, u0, u4, 0xDD);
    v[2] = _mm512_maskz_shuffle_f64x2(0xFF, u1, u5, 0x88);
    v[6] = _mm512_maskz_shuffle_f64x2(0xFF, u1, u5, 0xDD);
    v[1] = _mm512_maskz_shuffle_f64x2(0xFF, u2, u6, 0x88);
    v[5] = _mm512_maskz_shuffle_f64x2(0xFF, u2, u6, 0xDD);
    v[3] = _mm512_maskz_shuffle_f64x2(0xFF, u3, u7, 0x88);
    v[7] = _mm512_maskz_shuffle_f64x2(0xFF, u3, u7, 0xDD);
}

// Position x of eight turned rows (columns as rowPassEight makes them), its taps wherever
// the rule takes them, into out[r][x - x0].
K_TARGET_AVX512 inline void rowPassEightAt(const double* columns, int lineLo, int width, int x, int x0,
                                           const double* w, int h, double* const* out)
{
    __m512d acc = _mm512_setzero_pd();
    for (int m = 0; m <= 2 * h; ++m) {
        const double* column = columns + 8 * (tapIndex(x, m - h, width) - lineLo);
        acc = _mm512_add_pd(acc, _mm512_mul_pd(_mm512_set1_pd(w[m]), _mm512_loadu_pd(column)));
    }
    double lanes[8];
    _mm512_storeu_pd(lanes, acc);
    for (int r = 0; r < 8; ++r)
        out[r][x - x0] = lanes[r];
}

// The row pass of eight source rows at once over the strip [x0, x1), into out[r][x - x0]
// (512-bit build). The samples [lineLo, lineHi) the strip reads are turned so that one vector
// holds a column of the eight rows: tap m of eight neighbouring positions then reads eight
// whole vectors in a row, where a row alone would read them across cache lines at every tap,
// and the positions whose taps leave the row take their mirrored columns eight rows at a
// time. Each value still starts from zero and adds its taps in ascending order, as the line
// rule. columns holds at least (lineHi - lineLo + 8) * 8 doubles. The loops over the eight
// vectors are unrolled so that they stay in registers (see weightedSumPairBody).
template <typename Src>
K_TARGET_AVX512 void rowPassEight(const Src* const* rows, int width, int x0, int x1, int lineLo, int lineHi,
                                  const double* w, int h, double* columns, double* const* out)
{
    const int taps = 2 * h + 1;
    // columns[8 * (c - lineLo) + r] = rows[r][c].
    int c = lineLo;
    for (; c + 8 <= lineHi; c += 8) {
        __m512d v[8];
        #pragma GCC unroll 8
        for (int r = 0; r < 8; ++r)
            v[r] = load8(rows[r] + c);
        transpose8(v);
        #pragma GCC unroll 8
        for (int j = 0; j < 8; ++j)
            _mm512_storeu_pd(columns + 8 * (c - lineLo + j), v[j]);
    }
    for (; c < lineHi; ++c)
        for (int r = 0; r < 8; ++r)
            columns[8 * (c - lineLo) + r] = static_cast<double>(rows[r][c]);

    const int interiorLo = std::clamp(h, x0, x1);
    const int interiorHi = std::clamp(width - h, interiorLo, x1);
    const int groupsEnd = interiorLo + (interiorHi - interiorLo) / 8 * 8;
    for (int x = x0; x < interiorLo; ++x)
        rowPassEightAt(columns, lineLo, width, x, x0, w, h, out);
    for (int x = interiorLo; x < groupsEnd; x += 8) {
        // Output x + k reads column x + k + m - h for tap m.
        const double* base = columns + 8 * (x - h - lineLo);
        __m512d a[8];
        #pragma GCC unroll 8
        for (int k = 0; k < 8; ++k)
            a[k] = _mm512_setzero_pd();
        for (int m = 0; m < taps; ++m) {
            const __m512d wm = _mm512_set1_pd(w[m]);
            const double* p = base + 8 * m;
            #pragma GCC unroll 8
            for (int k = 0; k < 8; ++k)
                a[k] = _mm512_add_pd(a[k], _mm512_mul_pd(wm, _mm512_loadu_pd(p + 8 * k)));
        }
        transpose8(a);
        #pragma GCC unroll 8
        for (int r = 0; r < 8; ++r)
            _mm512_storeu_pd(out[r] + (x - x0), a[r]);
    }
    for (int x = groupsEnd; x < x1; ++x)
        rowPassEightAt(columns, lineLo, width, x, x0, w, h, out);
}

// The result rows [start, end) of a plane, both passes at once, strip after strip of
// columns: the row-pass rows a strip needs are computed into a ring of 3h + 10 rows just
// before the first result row that reads them (up to eight at once), so the row pass never
// leaves the cache. Rows near the top also read mirrored rows up to 3h - 2 and the first row
// a result row reads never goes back, so the ring always holds every row the current result
// rows need (two at a time: at most 3h - 1 rows) beside the seven computed ahead of them.
// Each value is computed by the same rule as a whole row-pass plane would give.
template <typename Src, typename Dst>
void smoothBand(const Src* samples, int width, int height, const double* w, int h, int start, int end, Dst* output)
{
    const int taps = 2 * h + 1;
    const BandScratch layout(width, h);
    const int ringRows = layout.ringRows;
    const int stripWidth = layout.stripWidth;
    const int stripPadded = layout.stripPadded;
    const int ringStride = layout.ringStride;
    const size_t lineCapacity = layout.lineCapacity;
    const size_t ringSize = layout.ringSize;
    // The thread's own buffers, kept for its next band: the planes of a cube reuse them.
    const size_t capacity = layout.capacity;
    double* scratch = KPixelBuffer::threadScratch<double>(capacity);
    std::vector<double> fallback;
    if (!scratch) {
        fallback.resize(capacity);
        scratch = fallback.data();
    }
    double* ring = scratch;
    double* line = ring + ringSize;
    double* column0 = line + lineCapacity;
    double* column1 = column0 + stripPadded;
    // Every part of the scratch is a whole number of cache lines long: aligned as the block is.
    double* columns = column1 + stripPadded;
    std::vector<const double*> tapRows(static_cast<size_t>(taps) + 1);
    const WeightedSum sum = weightedSumOfRows();
    const WeightedSumPair sumPair = weightedSumOfRowPairs();
    const bool wide = KCpuDispatch::wideVectors();
    auto narrow = [wide](const double* in, int count, Dst* out) {
        if (wide)
            narrowResultsWide(in, count, out);
        else
            narrowResults(in, count, out);
    };
    auto ringRow = [ring, ringRows, ringStride](int row) {
        return ring + std::ptrdiff_t(row % ringRows) * ringStride;
    };

    // The last row-pass row this band reads.
    int bandHi = 0;
    for (int t = -h; t <= h; ++t)
        bandHi = std::max(bandHi, tapIndex(end - 1, t, height));

    for (int x0 = 0; x0 < width; x0 += stripWidth) {
        const int x1 = std::min(width, x0 + stripWidth);
        const int n = x1 - x0;
        // Samples the row pass of this strip reads: h on each side, and up to 3h - 2 from
        // the left edge for the mirrored taps of the first positions.
        const int lineLo = std::max(0, x0 - h);
        const int lineHi = std::min(width, std::max(x1 + h, x0 < h ? 3 * h : 0));
        int next = -1; // the next row-pass row to compute
        for (int y = start; y < end;) {
            // Two result rows share their loads when the rows the second reads are those of the
            // first moved by one (everywhere but near the top and bottom edges).
            bool pair = y + 1 < end;
            for (int m = 0; pair && m + 1 < taps; ++m)
                pair = tapIndex(y + 1, m - h, height) == tapIndex(y, m + 1 - h, height);
            const int last = pair ? y + 1 : y;
            int lo = height, hi = -1;
            for (int r = y; r <= last; ++r)
                for (int t = -h; t <= h; ++t) {
                    const int q = tapIndex(r, t, height);
                    lo = std::min(lo, q);
                    hi = std::max(hi, q);
                }
            if (next < 0)
                next = lo;
            // Eight rows at once while all eight are rows this band reads.
            while (wide && next <= hi && next + 7 <= bandHi) {
                const Src* sourceRows[8];
                double* targetRows[8];
                for (int r = 0; r < 8; ++r) {
                    sourceRows[r] = samples + std::ptrdiff_t(next + r) * width;
                    targetRows[r] = ringRow(next + r);
                }
                rowPassEight(sourceRows, width, x0, x1, lineLo, lineHi, w, h, columns, targetRows);
                next += 8;
            }
            for (; next <= hi; ++next) {
                const Src* row = samples + std::ptrdiff_t(next) * width;
                if constexpr (std::is_same<Src, double>::value) {
                    rowPassStrip(row, 0, width, x0, x1, w, h, tapRows.data(), sum, ringRow(next));
                } else {
                    if (wide)
                        widenSamplesWide(row + lineLo, lineHi - lineLo, line);
                    else
                        widenSamples(row + lineLo, lineHi - lineLo, line);
                    rowPassStrip(line, lineLo, width, x0, x1, w, h, tapRows.data(), sum, ringRow(next));
                }
            }
            for (int m = 0; m < taps; ++m)
                tapRows[size_t(m)] = ringRow(tapIndex(y, m - h, height));
            if (pair)
                tapRows[size_t(taps)] = ringRow(tapIndex(y + 1, h, height));
            Dst* outRow0 = output + std::ptrdiff_t(y) * width + x0;
            Dst* outRow1 = outRow0 + width;
            if constexpr (std::is_same<Dst, double>::value) {
                if (pair)
                    sumPair(tapRows.data(), w, taps, 0, n, outRow0, outRow1);
                else
                    sum(tapRows.data(), w, taps, 0, n, outRow0);
            } else {
                if (pair) {
                    sumPair(tapRows.data(), w, taps, 0, n, column0, column1);
                    narrow(column1, n, outRow1);
                } else {
                    sum(tapRows.data(), w, taps, 0, n, column0);
                }
                narrow(column0, n, outRow0);
            }
            y = last + 1;
        }
    }
}

// Emits a band's progress value unless it lies in the same hundredth as the previous band's:
// about a hundred signals per plane at most, whatever the number of bands.
class ProgressThrottle
{
public:
    bool accept(double value)
    {
        const long bucket = std::lround(std::floor(value * 100.0));
        if (bucket == last)
            return false;
        last = bucket;
        return true;
    }

private:
    long last = -1;
};

} // namespace

namespace {

// A smoothed plane with its source's per-image metadata, metadata and a history entry.
template <typename Dst>
void finishSmoothedPlane(KcImageT<Dst>& dst, const QVector<Dst>& pixels, const KcImageInfo& info,
                         const QMap<QString, QVariant>& infoMap, int softSize)
{
    dst.setData(pixels, info);
    dst.setInfoMap(infoMap);
    QMap<QString, QVariant> parameters;
    parameters.insert("Size", QString::number(softSize));
    dst.addProcessing("Gaussian Filter", parameters);
}

} // namespace

KcProcCubeGaussianFilter::KcProcCubeGaussianFilter()
    : outputType(KDataType::NotSet), maskSize(1), factor(0.5)
{
}

KcProcCubeGaussianFilter::KcProcCubeGaussianFilter(KcCubeCPtr sourceCube, int outputType, const QList<int>& selection,
                                                   int maskSize, double factor)
    : sourceCube(sourceCube), outputType(outputType), selection(selection), maskSize(maskSize), factor(factor)
{
}

KcProcCubeGaussianFilter::~KcProcCubeGaussianFilter()
{
    stopAndWait();
}

void KcProcCubeGaussianFilter::setBandCount(int count)
{
    configuredBands = std::max(0, count);
}

int KcProcCubeGaussianFilter::bandCount()
{
    const int configured = configuredBands;
    if (configured > 0)
        return configured;
    const int ideal = QThread::idealThreadCount();
    return ideal >= 2 ? ideal : 1;
}

qint64 KcProcCubeGaussianFilter::minimumLineLength(int softSize)
{
    const qint64 h = softSize / 2;
    return std::max<qint64>(softSize, 3 * h - 1);
}

QVector<double> KcProcCubeGaussianFilter::gaussianKernel(int softSize, double factor)
{
    if (softSize < 3)
        return {};
    const double d = 2.0 * factor * factor * double(softSize) * double(softSize) / 9.0;
    if (!(d > 0.0))
        return {};
    const int h = softSize / 2;
    QVector<double> w(2 * h + 1);
    double sum = 0.0;
    for (int i = -h; i <= h; ++i) {
        w[i + h] = std::exp(-double(i) * double(i) / d);
        sum += w[i + h];
    }
    for (double& v : w)
        v /= sum;
    return w;
}

template <typename Src, typename Dst>
KError KcProcCubeGaussianFilter::gaussianSoft(const KcImageT<Src>& src, KcImageT<Dst>& dst, int softSize,
                                              double factor)
{
    emit sigProgress(0.0);
    if (softSize < 3) {
        KLOG_FAILURE(QString("gaussianSoft : softSize (%1) should be >= 3.").arg(softSize));
        return KErr::Failure;
    }
    const QSize size = src.getSize();
    const int width = size.width();
    const int height = size.height();
    // Sizes the border rule cannot serve are refused here, whoever the caller.
    const qint64 shortest = minimumLineLength(softSize);
    if (width < shortest || height < shortest) {
        KLOG_FAILURE(QString("gaussianSoft : image size too small (%1 x %2)").arg(width).arg(height));
        return KErr::Failure;
    }
    const QVector<Src> samples = src.getData();
    const qint64 pixelCount = qint64(width) * qint64(height);
    if (samples.size() != pixelCount) {
        KLOG_FAILURE(QString("gaussianSoft : %1 pixels do not fill an image of %2 x %3")
                         .arg(samples.size())
                         .arg(width)
                         .arg(height));
        return KErr::Failure;
    }
    const QVector<double> kernel = gaussianKernel(softSize, factor);
    if (kernel.isEmpty()) {
        KLOG_FAILURE(QString("gaussianSoft : factor (%1) should be > 0.").arg(factor));
        return KErr::Failure;
    }
    const int h = softSize / 2;
    const KcImageInfo info(size, src.getImageInfoMap());
    const QMap<QString, QVariant> infoMap = src.getInfoMap();

    // Tasks that are still running after an abort keep what they use alive through these.
    auto output = std::make_shared<QVector<Dst>>(uninitialisedPixels<Dst>(int(pixelCount)));
    Dst* outputData = output->data(); // detached once here; the tasks only write through it

    const int n = bandCount();
    const int rowsPerBand = height / n;
    auto bandStart = [rowsPerBand](int b) { return b * rowsPerBand; };
    auto bandEnd = [rowsPerBand, n, height](int b) { return b == n - 1 ? height : (b + 1) * rowsPerBand; };
    QThreadPool* pool = QThreadPool::globalInstance();
    ProgressThrottle throttle;

    // Each band runs both passes over its rows; the progress still counts a row pass and a
    // column pass per band, the second half once every band is over.
    QVector<KPoolTask> futures;
    futures.reserve(n);
    for (int b = 0; b < n; ++b) {
        const int start = bandStart(b), end = bandEnd(b);
        // The task lets go of the result as soon as its band is done: the pool may delete the
        // task itself only later, and a result held there would stay in memory beside the
        // next plane's.
        futures.append(KPoolTask::run(pool, [samples, kernel, output, outputData, width, height, h, start,
                                             end]() mutable {
            smoothBand<Src, Dst>(samples.constData(), width, height, kernel.constData(), h, start, end, outputData);
            output.reset();
        }));
    }
    for (int b = 0; b < n; ++b) {
        if (isAbortRequested())
            return KErr::Aborted;
        const double value = double(b) / (2.0 * n);
        if (throttle.accept(value))
            emit sigProgress(value);
        futures[b].wait();
    }
    for (int b = 0; b < n; ++b) {
        if (isAbortRequested())
            return KErr::Aborted;
        const double value = double(n + b) / (2.0 * n);
        if (throttle.accept(value))
            emit sigProgress(value);
    }

    finishSmoothedPlane(dst, *output, info, infoMap, softSize);
    emit sigProgress(1.0);
    return KErr::Ok;
}

template <typename Src, typename Dst>
KError KcProcCubeGaussianFilter::filterCube(const KcCubeT<Src>& source, KcCubeT<Dst>& destination,
                                            QList<int> selection, int maskSize, double factor)
{
    emit sigProgress(0.0);
    KcProcCubeGaussianFilter subFilter;
    KcSubProcessorLink link(this, &subFilter);

    destination.setInfoMap(source.getInfoMap());
    destination.setFilePath(source.getFullPath());

    // An abort that came before the run began ends it before any plane.
    if (isAbortRequested())
        return KErr::Aborted;

    const QVector<double> kernel = gaussianKernel(maskSize, factor);
    const int h = maskSize / 2;
    const int bands = bandCount();

    // Smoothed planes go through a pipeline: the bands of the next planes are already running
    // while the oldest is finished, so no core waits at the end of a plane, and each thread's
    // buffers serve plane after plane. Finished in order, each plane reports as a plane
    // smoothed alone does (its step, the values of its bands, 1) and the abort is polled as
    // often; every other plane (copied, or one the plane filter must refuse) waits for the
    // planes before it and is done as before.
    struct Pending {
        int index;
        QVector<Src> samples;
        std::shared_ptr<QVector<Dst>> output;
        KcImageInfo info;
        QMap<QString, QVariant> infoMap;
    };
    std::deque<Pending> inFlight;
    // As many planes in flight as threads: work queued for every thread even when a plane
    // is a single chunk of rows (see below).
    KcPlanePipeline pipeline(bands, std::max(3, bands));
    const int planeCount = source.getImageCount();
    auto finishOldest = [&]() -> KError {
        pipeline.finishOldest();
        Pending done = std::move(inFlight.front());
        inFlight.pop_front();
        emit sigDescription(QString("Gaussian Filtering (Step %1 of %2)").arg(done.index + 1).arg(planeCount));
        emit sigProgress(0.0);
        ProgressThrottle throttle;
        for (int k = 0; k < 2 * bands; ++k) {
            if (isAbortRequested())
                return KErr::Aborted;
            const double value = double(k) / (2.0 * bands);
            if (throttle.accept(value))
                emit sigProgress(value);
        }
        KcImageT<Dst> out;
        finishSmoothedPlane(out, *done.output, done.info, done.infoMap, maskSize);
        emit sigProgress(1.0);
        if (isAbortRequested())
            return KErr::Aborted;
        destination.appendImage(out);
        return KErr::Ok;
    };
    auto finishAll = [&]() -> KError {
        while (!inFlight.empty()) {
            const KError rc = finishOldest();
            if (rc != KErr::Ok)
                return rc;
        }
        return KErr::Ok;
    };

    const QSet<int> selected(selection.begin(), selection.end());
    for (int i = 0; i < planeCount; ++i) {
        KcImageT<Src> plane;
        const KError read = source.getImage(i, plane);
        if (read != KErr::Ok) {
            const KError rc = finishAll();
            if (rc != KErr::Ok)
                return rc;
            emit sigDescription(QString("Gaussian Filtering (Step %1 of %2)").arg(i + 1).arg(planeCount));
            KLOG_FAILURE(QString("CubeGaussianFilter failure (%1)").arg(read));
            return KErr::Failure;
        }
        const QSize size = plane.getSize();
        const int width = size.width();
        const int height = size.height();
        const qint64 pixelCount = qint64(std::max(0, width)) * qint64(std::max(0, height));
        const bool pipelined = selected.contains(i) && !kernel.isEmpty() && maskSize >= 3
                               && width >= minimumLineLength(maskSize) && height >= minimumLineLength(maskSize)
                               && plane.getData().size() == pixelCount;
        if (pipelined) {
            if (pipeline.full()) {
                const KError rc = finishOldest();
                if (rc != KErr::Ok)
                    return rc;
            }
            Pending work{i, plane.getData(), std::make_shared<QVector<Dst>>(uninitialisedPixels<Dst>(int(pixelCount))),
                         KcImageInfo(size, plane.getImageInfoMap()), plane.getInfoMap()};
            const Src* samples = work.samples.constData();
            const double* weights = kernel.constData();
            Dst* outputData = work.output->data(); // detached once here; the tasks only write through it
            // One task per chunk of rows that a band smooths at once: with several planes in
            // flight there is work for every thread without cutting a plane into more bands
            // (each band recomputes the row-pass rows it shares with its neighbours).
            std::vector<std::function<void()>> tasks;
            const int chunk = bandRowsFor(width, h);
            for (int start = 0; start < height; start += chunk) {
                const int end = std::min(height, start + chunk);
                tasks.emplace_back([=]() {
                    smoothBand<Src, Dst>(samples, width, height, weights, h, start, end, outputData);
                });
            }
            inFlight.push_back(std::move(work));
            pipeline.start(tasks);
            continue;
        }

        const KError rc = finishAll();
        if (rc != KErr::Ok)
            return rc;
        emit sigDescription(QString("Gaussian Filtering (Step %1 of %2)").arg(i + 1).arg(planeCount));
        KcImageT<Dst> out;
        if (selected.contains(i)) {
            const KError r = subFilter.gaussianSoft<Src, Dst>(plane, out, maskSize, factor);
            if (r == KErr::Aborted)
                return KErr::Aborted;
            if (r != KErr::Ok) {
                KLOG_FAILURE(QString("CubeGaussianFilter failure (%1)").arg(r));
                return r;
            }
        } else {
            const QVector<Src> pixels = plane.getData();
            QVector<Dst> converted = uninitialisedPixels<Dst>(pixels.size());
            const Src* s = pixels.constData();
            Dst* d = converted.data();
            for (int p = 0; p < pixels.size(); ++p)
                d[p] = KPixelConversion::toFilterPixel<Dst>(static_cast<double>(s[p]));
            out.setData(converted, KcImageInfo(plane.getSize(), plane.getImageInfoMap()));
        }
        if (isAbortRequested())
            return KErr::Aborted;
        destination.appendImage(out);
    }
    const KError rc = finishAll();
    if (rc != KErr::Ok)
        return rc;
    QMap<QString, QVariant> parameters;
    parameters.insert("Size", QString::number(maskSize));
    destination.addProcessing("Gaussian Filter", parameters);
    return KErr::Ok;
}

void KcProcCubeGaussianFilter::process()
{
    emit sigDescription(QStringLiteral("Gaussian Filtering"));
    KcCubePtr cube;
    const KError result = KCubeFilterDispatch::intoNewCube(
        sourceCube.data(), outputType, cube, [this](const auto& source, auto& destination) {
            return filterCube(source, destination, selection, maskSize, factor);
        });
    emit sigProcessDone(result, cube);
}

qint64 KcProcCubeGaussianFilter::resultBytes() const
{
    return cubeBytes(sourceCube.data(), outputType);
}

qint64 KcProcCubeGaussianFilter::bandScratchBytes(int width, int softSize)
{
    return qint64(BandScratch(std::max(1, width), std::max(0, softSize / 2)).capacity) * qint64(sizeof(double));
}

qint64 KcProcCubeGaussianFilter::workingBytes() const
{
    const KcCube* source = sourceCube.data();
    if (!source)
        return 0;
    const int planeCount = source->getImageCount();
    const qint64 records = recordBytes(planeCount);
    if (gaussianKernel(maskSize, factor).isEmpty())
        return records; // no plane is smoothed
    // The planes smoothed in the pipeline: each hands its rows out in chunks, and every thread
    // that takes a chunk keeps its buffers until the run ends: those of the pipeline's pool
    // (one per band) and the run's own, which smooths a chunk no pool thread has begun when it
    // waits for its plane.
    const int h = maskSize / 2;
    const qint64 shortest = minimumLineLength(maskSize);
    const QSet<int> selected(selection.begin(), selection.end());
    qint64 tasks = 0;
    qint64 scratch = 0;
    for (int i : selected) {
        QSize size;
        if (i < 0 || i >= planeCount || source->getImageSize(i, size) != KErr::Ok || size.width() < shortest
            || size.height() < shortest)
            continue;
        const int chunk = bandRowsFor(size.width(), h);
        tasks += (size.height() + chunk - 1) / chunk;
        scratch = std::max(scratch, bandScratchBytes(size.width(), maskSize));
    }
    return records + std::min<qint64>(qint64(bandCount()) + 1, tasks) * scratch;
}

qint64 KcProcCubeGaussianFilter::resultPlanePixels() const
{
    return largestPlanePixels(sourceCube.data());
}

// The instantiation table: every pair of the four pixel types.
#define K_GAUSSIAN_SOFT(Src, Dst)                                                                                   \
    template KError KcProcCubeGaussianFilter::gaussianSoft<Src, Dst>(const KcImageT<Src>&, KcImageT<Dst>&, int,    \
                                                                     double);
#define K_GAUSSIAN_SOFT_ROW(Src)                                                                                    \
    K_GAUSSIAN_SOFT(Src, quint16)                                                                                   \
    K_GAUSSIAN_SOFT(Src, qint32)                                                                                    \
    K_GAUSSIAN_SOFT(Src, float)                                                                                     \
    K_GAUSSIAN_SOFT(Src, double)
K_GAUSSIAN_SOFT_ROW(quint16)
K_GAUSSIAN_SOFT_ROW(qint32)
K_GAUSSIAN_SOFT_ROW(float)
K_GAUSSIAN_SOFT_ROW(double)
#undef K_GAUSSIAN_SOFT_ROW
#undef K_GAUSSIAN_SOFT
