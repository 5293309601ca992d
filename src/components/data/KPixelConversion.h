#ifndef KPIXELCONVERSION_H
#define KPIXELCONVERSION_H

#include <QtGlobal>

#include <cfloat>
#include <climits>
#include <cmath>

// Conversions of a computed double to a pixel type, defined for every input (NaN, the
// infinities, values beyond the type's range). They run once per pixel in the kernels, so
// they are inline and test the common in-range case first.
//
// The program's pixel rule (KcImageT<T>::fromDouble, the normalisation):
//   quint16 toUInt16LowBits, qint32 toInt32Saturating, float toNearestFloat, double as is.
// The smoothing filters' rule differs only for qint32: toInt32OrMin.
namespace KPixelConversion {

// True when v truncated toward zero fits a signed 32-bit integer (false for NaN): inside
// (-2^31 - 1, 2^31) the cast truncates without undefined behaviour.
inline bool truncatesToInt32(double v)
{
    return v > -2147483649.0 && v < 2147483648.0;
}

// The low 16 bits of the truncation toward zero to 32 bits (-1 gives 65535, 65536 gives 0);
// NaN or a truncation beyond the 32-bit range gives 0.
inline quint16 toUInt16LowBits(double v)
{
    if (!truncatesToInt32(v))
        return 0;
    return static_cast<quint16>(static_cast<quint32>(static_cast<qint32>(v)) & 0xFFFFu);
}

// Truncation toward zero, saturated at the 32-bit limits; NaN gives 0.
inline qint32 toInt32Saturating(double v)
{
    if (truncatesToInt32(v))
        return static_cast<qint32>(v);
    if (std::isnan(v))
        return 0;
    return v < 0 ? INT_MIN : INT_MAX;
}

// Truncation toward zero; NaN or a truncation beyond the 32-bit range gives INT_MIN.
inline qint32 toInt32OrMin(double v)
{
    if (!truncatesToInt32(v))
        return INT_MIN;
    return static_cast<qint32>(v);
}

// The nearest float, ties to even. Beyond the float range the cast would be undefined, so
// the rounding there is done by hand: up to half an ulp above FLT_MAX (2^103) the result is
// FLT_MAX, from there on an infinity. A NaN stays a NaN (its sign kept), as the cast gives.
inline float toNearestFloat(double v)
{
    if (std::fabs(v) <= double(FLT_MAX) || std::isnan(v))
        return static_cast<float>(v);
    constexpr double overflowBound = double(FLT_MAX) + 0x1p103;
    const float magnitude = std::fabs(v) < overflowBound ? FLT_MAX : HUGE_VALF;
    return v < 0 ? -magnitude : magnitude;
}

// The program's pixel rule for T.
template <typename T>
inline T toPixel(double v);
template <>
inline quint16 toPixel<quint16>(double v)
{
    return toUInt16LowBits(v);
}
template <>
inline qint32 toPixel<qint32>(double v)
{
    return toInt32Saturating(v);
}
template <>
inline float toPixel<float>(double v)
{
    return toNearestFloat(v);
}
template <>
inline double toPixel<double>(double v)
{
    return v;
}

// The smoothing filters' rule for T: the program's rule, except that a qint32 result that
// cannot be represented is marked INT_MIN instead of saturated.
template <typename T>
inline T toFilterPixel(double v)
{
    return toPixel<T>(v);
}
template <>
inline qint32 toFilterPixel<qint32>(double v)
{
    return toInt32OrMin(v);
}

} // namespace KPixelConversion

#endif // KPIXELCONVERSION_H
