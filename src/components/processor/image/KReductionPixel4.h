#ifndef KREDUCTIONPIXEL4_H
#define KREDUCTIONPIXEL4_H

#include "util/KCpuDispatch.h"

#include <QtGlobal>

#include <type_traits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define K_REDUCTION_PIXEL4 1

// The conversion rule of KReductionPixel.h four doubles at a time, for AVX2 builds of the
// kernels (call only where KCpuDispatch::avx2Vectors() says so).
namespace KReductionPixel {

// Four doubles stored as Dst by the conversion rule: the vector rounding to float is the
// rule's (to nearest, FLT_MAX within half an ulp of it, NaN kept), and the vector truncation
// gives what the integer rule gives, -2^31 for NaN and beyond the 32-bit range (whose low 16
// bits are the rule's 0 for 16-bit results).
template <typename Dst>
K_TARGET_AVX2 inline void storePixels4(Dst* destination, __m256d values)
{
    if constexpr (std::is_same<Dst, double>::value) {
        _mm256_storeu_pd(destination, values);
    } else if constexpr (std::is_same<Dst, float>::value) {
        _mm_storeu_ps(destination, _mm256_cvtpd_ps(values));
    } else {
        const __m128i pixels = _mm256_cvttpd_epi32(values);
        if constexpr (std::is_same<Dst, qint32>::value)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(destination), pixels);
        else // the low half of each 32-bit lane, gathered into the low 8 bytes
            _mm_storel_epi64(reinterpret_cast<__m128i*>(destination),
                             _mm_shuffle_epi8(pixels, _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1,
                                                                    -1, -1)));
    }
}

// All bits set in the lanes where low and high convert to different Dst pixels (16-bit and
// 32-bit results compared before their low 16 bits are taken, which only marks more): a value
// known to lie between the two then has its pixel only where the lane is clear.
template <typename Dst>
K_TARGET_AVX2 inline __m256i convertApart4(__m256d low, __m256d high)
{
    const __m128i same =
        std::is_same<Dst, float>::value
            ? _mm_cmpeq_epi32(_mm_castps_si128(_mm256_cvtpd_ps(low)), _mm_castps_si128(_mm256_cvtpd_ps(high)))
            : _mm_cmpeq_epi32(_mm256_cvttpd_epi32(low), _mm256_cvttpd_epi32(high));
    return _mm256_cvtepi32_epi64(_mm_xor_si128(same, _mm_set1_epi32(-1)));
}

} // namespace KReductionPixel

#else
#define K_REDUCTION_PIXEL4 0
#endif

#endif // KREDUCTIONPIXEL4_H
