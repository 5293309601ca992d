#ifndef KREDUCTIONPIXEL_H
#define KREDUCTIONPIXEL_H

#include "data/KPixelConversion.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <type_traits>

// The conversion that the reduction kernels (unary operations, crop and binning) apply to
// every value they write into another pixel type: exact where the target holds the value; an
// int or double into float rounded to the nearest float; an int into unsigned 16-bit keeps its
// low 16 bits; a real value into an integer type truncated toward zero to 32 bits, NaN, the
// infinities and values beyond that range giving INT_MIN, of which unsigned 16-bit keeps the
// low 16 bits. Nothing is clamped. It is KPixelConversion::toFilterPixel<Dst>(double(value));
// the forms here give the same results without branches, so that the per-pixel loops
// vectorise.
namespace KReductionPixel {

// Truncation toward zero, INT_MIN for NaN and values whose truncation leaves the 32-bit range.
inline qint32 realToInt32(double v)
{
    const bool inside = KPixelConversion::truncatesToInt32(v);
    const qint32 t = static_cast<qint32>(inside ? v : 0.0);
    return inside ? t : INT_MIN;
}

// Nearest float; beyond the float range an infinity (or FLT_MAX within half an ulp of it).
inline float realToFloat(double v)
{
    return KPixelConversion::toNearestFloat(v);
}

template <typename Dst>
inline Dst fromReal(double v);
template <>
inline quint16 fromReal<quint16>(double v)
{
    return static_cast<quint16>(static_cast<quint32>(realToInt32(v)));
}
template <>
inline qint32 fromReal<qint32>(double v)
{
    return realToInt32(v);
}
template <>
inline float fromReal<float>(double v)
{
    return realToFloat(v);
}
template <>
inline double fromReal<double>(double v)
{
    return v;
}

// A pixel of type Src converted to Dst by the rule above.
template <typename Src, typename Dst>
inline Dst convert(Src s)
{
    if constexpr (std::is_same<Src, Dst>::value) {
        return s;
    } else if constexpr (std::is_same<Src, quint16>::value) {
        return static_cast<Dst>(s); // exact in every wider type
    } else if constexpr (std::is_same<Src, qint32>::value) {
        if constexpr (std::is_same<Dst, quint16>::value)
            return static_cast<quint16>(static_cast<quint32>(s));
        else
            return static_cast<Dst>(s); // float: nearest (defined for every int); double: exact
    } else if constexpr (std::is_same<Src, float>::value && std::is_same<Dst, double>::value) {
        return static_cast<double>(s);
    } else {
        return fromReal<Dst>(static_cast<double>(s));
    }
}

} // namespace KReductionPixel

#endif // KREDUCTIONPIXEL_H
