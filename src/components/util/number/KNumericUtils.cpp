#include "util/number/KNumericUtils.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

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
