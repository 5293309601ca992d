#include "util/number/KNumericUtils.h"

#include "util/KCpuDispatch.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace {

constexpr uint64_t maxUlps = 10;

template <typename F, typename U>
bool almostEqualBits(F a, F b)
{
    if (std::isinf(a) || std::isinf(b))
        return a == b;
    if (std::isnan(a) || std::isnan(b))
        return false;
    if (std::signbit(a) != std::signbit(b))
        return a == b; // only +0 and -0
    U ua, ub;
    std::memcpy(&ua, &a, sizeof(F));
    std::memcpy(&ub, &b, sizeof(F));
    constexpr U magnitudeMask = ~(U(1) << (sizeof(U) * 8 - 1));
    ua &= magnitudeMask;
    ub &= magnitudeMask;
    const U diff = ua > ub ? ua - ub : ub - ua;
    return diff <= maxUlps;
}

// One point (x, y) in a 128-bit vector, or two (x0, y0, x1, y1) in a 256-bit one.
typedef double NumericUtilsPoint __attribute__((vector_size(16)));
typedef double NumericUtilsPointPair __attribute__((vector_size(32)));

// Horner coefficients per lane of a point pair: at most this many, or the scalar loop.
constexpr int kNumericUtilsMaxVectorTerms = 16;

// Both polynomials are evaluated in the same lanes with the same number of Horner steps: the
// shorter one is padded with leading zero coefficients. Starting from s = +0, a step
// s * x + 0 leaves s = +0 for every finite x (+-0 + +0 is +0) and gives NaN for an infinite or
// NaN x, where the first real step 0 * x + c gives NaN too: the padded steps change no bit of
// the result. That needs at least one real step per polynomial: an empty one (offset 0, even
// for an infinite x) goes through the scalar loop.
// terms[2 * i] and terms[2 * i + 1] are the x and y coefficients of power i, for i < n. V is
// the vector of the build: one point per 128-bit vector, two per 256-bit one.
template <typename V>
__attribute__((always_inline)) inline void numericUtilsOffsetPointsBody(const double* terms, int n,
                                                                       const QPointF* bases, QPointF* positions,
                                                                       int count)
{
    static_assert(sizeof(QPointF) == 2 * sizeof(double) && std::is_same<qreal, double>::value,
                  "a point is two doubles");
    constexpr int kLanes = int(sizeof(V) / sizeof(double));
    constexpr int kPoints = kLanes / 2; // per vector
    V c[kNumericUtilsMaxVectorTerms];
    for (int i = 0; i < n; ++i) {
        for (int l = 0; l < kLanes; ++l)
            c[i][l] = terms[2 * i + (l & 1)];
    }
    int k = 0;
    // Four vectors per round in independent chains (named, not an array, so that they stay
    // in registers): the latency of each step is hidden behind the others.
    for (; k + 4 * kPoints <= count; k += 4 * kPoints) {
        V v0, v1, v2, v3;
        std::memcpy(&v0, bases + k, sizeof v0);
        std::memcpy(&v1, bases + k + kPoints, sizeof v1);
        std::memcpy(&v2, bases + k + 2 * kPoints, sizeof v2);
        std::memcpy(&v3, bases + k + 3 * kPoints, sizeof v3);
        V s0 = {}, s1 = s0, s2 = s0, s3 = s0;
        for (int i = n - 1; i >= 0; --i) {
            s0 = s0 * v0 + c[i];
            s1 = s1 * v1 + c[i];
            s2 = s2 * v2 + c[i];
            s3 = s3 * v3 + c[i];
        }
        v0 += s0;
        v1 += s1;
        v2 += s2;
        v3 += s3;
        std::memcpy(static_cast<void*>(positions + k), &v0, sizeof v0);
        std::memcpy(static_cast<void*>(positions + k + kPoints), &v1, sizeof v1);
        std::memcpy(static_cast<void*>(positions + k + 2 * kPoints), &v2, sizeof v2);
        std::memcpy(static_cast<void*>(positions + k + 3 * kPoints), &v3, sizeof v3);
    }
    for (; k < count; ++k) {
        const double x = bases[k].x(), y = bases[k].y();
        double sx = 0.0, sy = 0.0;
        for (int i = n - 1; i >= 0; --i) {
            sx = sx * x + terms[2 * i];
            sy = sy * y + terms[2 * i + 1];
        }
        positions[k] = QPointF(x + sx, y + sy);
    }
}

// The default build takes one point per vector: 256-bit vectors split into two 128-bit
// halves would not leave the chains enough registers (measured twice as slow).
void numericUtilsOffsetPoints(const double* terms, int n, const QPointF* bases, QPointF* positions, int count)
{
    numericUtilsOffsetPointsBody<NumericUtilsPoint>(terms, n, bases, positions, count);
}

K_TARGET_AVX2 void numericUtilsOffsetPointPairs(const double* terms, int n, const QPointF* bases,
                                                QPointF* positions, int count)
{
    numericUtilsOffsetPointsBody<NumericUtilsPointPair>(terms, n, bases, positions, count);
}

} // namespace

double normalizeAngle(double angle)
{
    const double r = std::fmod(angle, 360.0);
    if (r > 180.0)
        return r - 360.0;
    if (r <= -180.0)
        return r + 360.0;
    return r;
}

bool almostEqual(double a, double b)
{
    return almostEqualBits<double, uint64_t>(a, b);
}

bool almostEqualFloat(float a, float b)
{
    return almostEqualBits<float, uint32_t>(a, b);
}

double evaluatePolynomial(const QVector<double>& coefficients, double x)
{
    double s = 0.0;
    for (int i = coefficients.size() - 1; i >= 0; --i)
        s = s * x + coefficients[i];
    return s;
}

void addPolynomialOffsets(const QVector<double>& px, const QVector<double>& py, const QPointF* bases,
                          QPointF* positions, int count)
{
    const int n = std::max(px.size(), py.size());
    if (px.isEmpty() || py.isEmpty() || n > kNumericUtilsMaxVectorTerms) {
        for (int k = 0; k < count; ++k) {
            const double x = bases[k].x(), y = bases[k].y();
            positions[k] = QPointF(x + evaluatePolynomial(px, x), y + evaluatePolynomial(py, y));
        }
        return;
    }
    double terms[2 * kNumericUtilsMaxVectorTerms];
    for (int i = 0; i < n; ++i) {
        terms[2 * i] = i < px.size() ? px[i] : 0.0;
        terms[2 * i + 1] = i < py.size() ? py[i] : 0.0;
    }
    if (KCpuDispatch::avx2Vectors())
        numericUtilsOffsetPointPairs(terms, n, bases, positions, count);
    else
        numericUtilsOffsetPoints(terms, n, bases, positions, count);
}

int roundHalfUp(double value)
{
    if (std::isnan(value))
        return 0;
    const double rounded = std::floor(value + 0.5);
    // A number from a file or a variable may lie outside the int range: clamp, never convert
    // out of range.
    if (rounded >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (rounded <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(rounded);
}
