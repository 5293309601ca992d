#ifndef KPIXELCONVERSION_H
#define KPIXELCONVERSION_H

#include <QtGlobal>

#include <cfloat>
#include <climits>
#include <cmath>

// Conversion of a computed double to a pixel type as the smoothing filters store it,
// without undefined behaviour for any input:
// - quint16: truncated toward zero to a 32-bit integer whose low 16 bits are kept (-1 gives
//   65535, 65536 gives 0); NaN or a value beyond the 32-bit range gives 0;
// - qint32: truncated toward zero; NaN or a value beyond the 32-bit range gives -2147483648;
// - float: rounded to the nearest float (beyond the float range: the largest float or an
//   infinity, as IEEE rounding gives);
// - double: unchanged.
namespace KPixelConversion {

// True when v truncated toward zero fits a signed 32-bit integer (false for NaN).
inline bool truncatesToInt32(double v)
{
    return v > -2147483649.0 && v < 2147483648.0;
}

template <typename Dst>
inline Dst fromFilterValue(double v);

template <>
inline double fromFilterValue<double>(double v)
{
    return v;
}

template <>
inline float fromFilterValue<float>(double v)
{
    if (std::fabs(v) <= double(FLT_MAX) || !std::isfinite(v))
        return static_cast<float>(v);
    // Past the largest float: IEEE round-to-nearest gives the largest float below half a
    // step beyond it (2^103), an infinity from there on.
    const double limit = double(FLT_MAX) + 0x1p103;
    const float magnitude = std::fabs(v) < limit ? FLT_MAX : HUGE_VALF;
    return v < 0 ? -magnitude : magnitude;
}

template <>
inline qint32 fromFilterValue<qint32>(double v)
{
    if (!truncatesToInt32(v))
        return INT_MIN;
    return static_cast<qint32>(v);
}

template <>
inline quint16 fromFilterValue<quint16>(double v)
{
    if (!truncatesToInt32(v))
        return 0;
    return static_cast<quint16>(static_cast<quint32>(static_cast<qint32>(v)));
}

} // namespace KPixelConversion

#endif // KPIXELCONVERSION_H
