#include "util/KVectorMath.h"

#include "util/KCpuDispatch.h"

#include <cmath>

#if defined(__x86_64__) && defined(__GLIBC__)
#define K_VECTOR_MATH_LIBMVEC 1
#include <immintrin.h>

// The library's entry points, named by the x86-64 vector function ABI: 'b' 128-bit (SSE),
// 'd' 256-bit (AVX2), 'e' 512-bit (AVX-512), N lanes, one vector argument. Declared with the
// instruction set that passes their vectors in registers.
extern "C" {
__m128d _ZGVbN2v_log10(__m128d);
__m128d _ZGVbN2v_exp10(__m128d);
K_TARGET_AVX2 __m256d _ZGVdN4v_log10(__m256d);
K_TARGET_AVX2 __m256d _ZGVdN4v_exp10(__m256d);
K_TARGET_AVX512 __m512d _ZGVeN8v_log10(__m512d);
K_TARGET_AVX512 __m512d _ZGVeN8v_exp10(__m512d);
}

namespace {

// One function per width and routine, compiled for its instruction set: whole vectors, then
// the last few elements padded with 1 (a harmless input for both routines) in one more call.
#define K_VECTOR_MATH_LOOP(NAME, TARGET, LANES, LOAD, STORE, ROUTINE)                                              \
    TARGET void NAME(const double* x, double* y, qint64 count)                                                    \
    {                                                                                                              \
        qint64 i = 0;                                                                                              \
        for (; i + LANES <= count; i += LANES)                                                                     \
            STORE(y + i, ROUTINE(LOAD(x + i)));                                                                    \
        if (i < count) {                                                                                           \
            double in[LANES], out[LANES];                                                                          \
            for (int k = 0; k < LANES; ++k)                                                                        \
                in[k] = i + k < count ? x[i + k] : 1.0;                                                            \
            STORE(out, ROUTINE(LOAD(in)));                                                                         \
            for (int k = 0; i + k < count; ++k)                                                                    \
                y[i + k] = out[k];                                                                                 \
        }                                                                                                          \
    }

K_VECTOR_MATH_LOOP(vectorMathLog10x2, , 2, _mm_loadu_pd, _mm_storeu_pd, _ZGVbN2v_log10)
K_VECTOR_MATH_LOOP(vectorMathExp10x2, , 2, _mm_loadu_pd, _mm_storeu_pd, _ZGVbN2v_exp10)
K_VECTOR_MATH_LOOP(vectorMathLog10x4, K_TARGET_AVX2, 4, _mm256_loadu_pd, _mm256_storeu_pd, _ZGVdN4v_log10)
K_VECTOR_MATH_LOOP(vectorMathExp10x4, K_TARGET_AVX2, 4, _mm256_loadu_pd, _mm256_storeu_pd, _ZGVdN4v_exp10)
K_VECTOR_MATH_LOOP(vectorMathLog10x8, K_TARGET_AVX512, 8, _mm512_loadu_pd, _mm512_storeu_pd, _ZGVeN8v_log10)
K_VECTOR_MATH_LOOP(vectorMathExp10x8, K_TARGET_AVX512, 8, _mm512_loadu_pd, _mm512_storeu_pd, _ZGVeN8v_exp10)

#undef K_VECTOR_MATH_LOOP

using VectorMathLoop = void (*)(const double*, double*, qint64);

// The three builds of one routine.
struct VectorMathLoops
{
    VectorMathLoop x2, x4, x8;
};

const VectorMathLoops kVectorMathLog10 = {vectorMathLog10x2, vectorMathLog10x4, vectorMathLog10x8};
const VectorMathLoops kVectorMathExp10 = {vectorMathExp10x2, vectorMathExp10x4, vectorMathExp10x8};

// The width used for a request: the one asked for when the processor runs it, else the widest.
int vectorMathBits(int asked)
{
    const int widest = KCpuDispatch::wideVectors() ? 512 : KCpuDispatch::avx2Vectors() ? 256 : 128;
    return asked == 128 || (asked == 256 && widest >= 256) ? asked : widest;
}

void vectorMathRun(const VectorMathLoops& loops, const double* x, double* y, qint64 count, int bits)
{
    const int used = vectorMathBits(bits);
    (used == 512 ? loops.x8 : used == 256 ? loops.x4 : loops.x2)(x, y, count);
}

} // namespace

#endif

namespace KVectorMath {

int vectorBits()
{
#ifdef K_VECTOR_MATH_LIBMVEC
    return vectorMathBits(0);
#else
    return 0;
#endif
}

void log10(const double* x, double* y, qint64 count, int bits)
{
#ifdef K_VECTOR_MATH_LIBMVEC
    vectorMathRun(kVectorMathLog10, x, y, count, bits);
#else
    Q_UNUSED(bits);
    for (qint64 i = 0; i < count; ++i)
        y[i] = std::log10(x[i]);
#endif
}

void exp10(const double* x, double* y, qint64 count, int bits)
{
#ifdef K_VECTOR_MATH_LIBMVEC
    vectorMathRun(kVectorMathExp10, x, y, count, bits);
#else
    Q_UNUSED(bits);
    for (qint64 i = 0; i < count; ++i)
        y[i] = std::pow(10.0, x[i]);
#endif
}

} // namespace KVectorMath

#ifdef K_VECTOR_MATH_LIBMVEC
#undef K_VECTOR_MATH_LIBMVEC
#endif
