#ifndef KPIXELVECTORS_H
#define KPIXELVECTORS_H

#include "data/KPixelConversion.h"
#include "util/KCpuDispatch.h"

#include <QtGlobal>

#include <cfloat>
#include <immintrin.h>
#include <type_traits>

// Sixteen pixels at a time in the kernels' 512-bit builds: widened exactly to two vectors of
// eight doubles, and two vectors of computed doubles stored by the program's conversion
// rules. Written with the AVX-512F intrinsics: the compiler splits the comparisons of generic
// 512-bit vectors into scalar ones. The conversions are the masked forms with every lane on:
// GCC 12's plain forms start from an undefined vector and warn about it.
namespace KPixelVectors {

K_TARGET_AVX512 inline void widen16(const quint16* p, __m512d* low, __m512d* high)
{
    const __m256i lanes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m512i w = _mm512_maskz_cvtepu16_epi32(0xFFFF, lanes);
    *low = _mm512_maskz_cvtepi32_pd(0xFF, _mm512_maskz_extracti64x4_epi64(0xFF, w, 0));
    *high = _mm512_maskz_cvtepi32_pd(0xFF, _mm512_maskz_extracti64x4_epi64(0xFF, w, 1));
}

K_TARGET_AVX512 inline void widen16(const qint32* p, __m512d* low, __m512d* high)
{
    *low = _mm512_maskz_cvtepi32_pd(0xFF, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    *high = _mm512_maskz_cvtepi32_pd(0xFF, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 8)));
}

K_TARGET_AVX512 inline void widen16(const float* p, __m512d* low, __m512d* high)
{
    *low = _mm512_maskz_cvtps_pd(0xFF, _mm256_loadu_ps(p));
    *high = _mm512_maskz_cvtps_pd(0xFF, _mm256_loadu_ps(p + 8));
}

K_TARGET_AVX512 inline void widen16(const double* p, __m512d* low, __m512d* high)
{
    *low = _mm512_loadu_pd(p);
    *high = _mm512_loadu_pd(p + 8);
}

// Stores q0 then q1 at out as Dst when all sixteen values lie where the conversion rule is the
// plain hardware conversion: truncation toward zero inside (-2^31 - 1, 2^31) for the integer
// types (then the low 16 bits for 16-bit pixels), the cast within +-FLT_MAX or NaN for float.
// Both the program's rule and the smoothing filters' rule are that conversion there. Returns
// false, storing nothing, otherwise: the caller converts those sixteen by the scalar rule.
template <typename Dst>
K_TARGET_AVX512 inline bool store16(__m512d q0, __m512d q1, Dst* out)
{
    if constexpr (std::is_same<Dst, double>::value) {
        _mm512_storeu_pd(out, q0);
        _mm512_storeu_pd(out + 8, q1);
        return true;
    } else if constexpr (std::is_same<Dst, float>::value) {
        const __m512d above = _mm512_set1_pd(double(FLT_MAX));
        const __m512d below = _mm512_set1_pd(-double(FLT_MAX));
        const unsigned outside = unsigned(_mm512_cmp_pd_mask(q0, above, _CMP_GT_OQ))
                                 | unsigned(_mm512_cmp_pd_mask(q0, below, _CMP_LT_OQ))
                                 | unsigned(_mm512_cmp_pd_mask(q1, above, _CMP_GT_OQ))
                                 | unsigned(_mm512_cmp_pd_mask(q1, below, _CMP_LT_OQ));
        if (outside != 0)
            return false;
        _mm256_storeu_ps(out, _mm512_maskz_cvtpd_ps(0xFF, q0));
        _mm256_storeu_ps(out + 8, _mm512_maskz_cvtpd_ps(0xFF, q1));
        return true;
    } else {
        const __m512d low = _mm512_set1_pd(-2147483649.0);
        const __m512d high = _mm512_set1_pd(2147483648.0);
        const unsigned inside = unsigned(_mm512_cmp_pd_mask(q0, low, _CMP_GT_OQ))
                                & unsigned(_mm512_cmp_pd_mask(q0, high, _CMP_LT_OQ))
                                & unsigned(_mm512_cmp_pd_mask(q1, low, _CMP_GT_OQ))
                                & unsigned(_mm512_cmp_pd_mask(q1, high, _CMP_LT_OQ));
        if (inside != 0xFFu)
            return false;
        const __m256i t0 = _mm512_maskz_cvttpd_epi32(0xFF, q0);
        const __m256i t1 = _mm512_maskz_cvttpd_epi32(0xFF, q1);
        if constexpr (std::is_same<Dst, qint32>::value) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), t0);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8), t1);
        } else {
            static_assert(std::is_same<Dst, quint16>::value, "unsupported pixel type");
            const __m512i both = _mm512_maskz_inserti64x4(0xFF, _mm512_castsi256_si512(t0), t1, 1);
            // The narrowing keeps the low 16 bits: modulo 2^16.
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm512_maskz_cvtepi32_epi16(0xFFFF, both));
        }
        return true;
    }
}

} // namespace KPixelVectors

#endif // KPIXELVECTORS_H
