// The image-with-image kernel imageOpImage and its 64 instances.

#include "processor/cube/KcProcCubeArithmetic.h"

#include "data/KPixelBuffer.h"
#include "data/KcImage.h"
#include "processor/cube/KArithmeticSupport.h"
#include "processor/cube/KRowBlocks.h"
#include "processor/image/KReductionPixel4.h"
#include "util/KCpuDispatch.h"
#include "util/KLog.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace {

using KArithmeticSupport::toResult;
using KPixelConversion::toInt32OrMin;
using KPixelConversion::toNearestFloat;
using KPixelConversion::toUInt16LowBits;

// The arithmetic of each result type for the operations that convert both pixels into the
// result type first (Add, Subtract, Multiply, Divide, Min, Max, Average). Op is the type in
// which the converted pixels are held; wrapping is done in unsigned 32-bit arithmetic, so no
// operation has undefined behaviour.
template <typename Dst>
struct Arith;

template <>
struct Arith<quint16> {
    typedef quint32 Op;
    static Op operand(quint16 a) { return a; }
    static Op operand(qint32 a) { return quint32(a) & 0xFFFFu; }
    static Op operand(float a) { return toUInt16LowBits(double(a)); }
    static Op operand(double a) { return toUInt16LowBits(a); }
    static quint16 add(Op a, Op b) { return quint16(a + b); }
    static quint16 subtract(Op a, Op b) { return quint16(a - b); }
    static quint16 multiply(Op a, Op b) { return quint16(a * b); }
    // Every operand here is below 2^16, where the float quotient truncates to the integer
    // quotient: a quotient at most half a float step below the next integer would be within
    // 1/b of it, and 1/b is more than that step. So the division runs in vectors of floats
    // (x86 has no integer division in vectors); computed for every pixel and then masked,
    // so that the loop has no branch.
    static quint16 divide(Op a, Op b)
    {
        const quint32 quotient = quint32(qint32(float(a) / float(std::max(b, 1u))));
        return quint16(quotient & (0u - quint32(b != 0)));
    }
    static quint16 min(Op a, Op b) { return quint16(a < b ? a : b); }
    static quint16 max(Op a, Op b) { return quint16(a < b ? b : a); }
    // The half-sum rounded down: (a + b) * 0.5 truncated.
    static quint16 average(Op a, Op b) { return quint16((a + b) >> 1); }
};

template <>
struct Arith<qint32> {
    typedef qint32 Op;
    static Op operand(quint16 a) { return a; }
    static Op operand(qint32 a) { return a; }
    static Op operand(float a) { return toInt32OrMin(double(a)); }
    static Op operand(double a) { return toInt32OrMin(a); }
    static qint32 wrap(quint32 v) { return qint32(v); }
    static qint32 add(Op a, Op b) { return wrap(quint32(a) + quint32(b)); }
    static qint32 subtract(Op a, Op b) { return wrap(quint32(a) - quint32(b)); }
    static qint32 multiply(Op a, Op b) { return wrap(quint32(a) * quint32(b)); }
    // Truncating division; -2147483648 / -1 wraps to -2147483648 like the other operations.
    static qint32 divide(Op a, Op b)
    {
        if (b == 0)
            return 0;
        if (b == -1)
            return wrap(0u - quint32(a));
        return a / b;
    }
    static qint32 min(Op a, Op b) { return a < b ? a : b; }
    static qint32 max(Op a, Op b) { return a < b ? b : a; }
    // The wrapped sum halved toward zero: (a + b) * 0.5 truncated.
    static qint32 average(Op a, Op b) { return add(a, b) / 2; }
};

template <>
struct Arith<float> {
    // Computed in double from the operands' exact values and rounded once.
    typedef double Op;
    static Op operand(quint16 a) { return a; }
    static Op operand(qint32 a) { return a; }
    static Op operand(float a) { return a; }
    static Op operand(double a) { return toNearestFloat(a); }
    static float add(Op a, Op b) { return toNearestFloat(a + b); }
    static float subtract(Op a, Op b) { return toNearestFloat(a - b); }
    static float multiply(Op a, Op b) { return toNearestFloat(a * b); }
    static float divide(Op a, Op b) { return b == 0.0 ? 0.0f : toNearestFloat(a / b); }
    static float min(Op a, Op b) { return toNearestFloat(a < b ? a : b); }
    static float max(Op a, Op b) { return toNearestFloat(a < b ? b : a); }
    static float average(Op a, Op b) { return toNearestFloat((a + b) * 0.5); }
};

// Float results of two integer pixels: every result of these operations lies far inside the
// float range (at most 2^62 in magnitude), so the plain conversion is the float rule's nearest
// float and, without the rule's out-of-range branch, the loops vectorise.
struct PlainFloatArith {
    typedef double Op;
    static Op operand(quint16 a) { return a; }
    static Op operand(qint32 a) { return a; }
    static float add(Op a, Op b) { return static_cast<float>(a + b); }
    static float subtract(Op a, Op b) { return static_cast<float>(a - b); }
    static float multiply(Op a, Op b) { return static_cast<float>(a * b); }
    static float divide(Op a, Op b) { return b == 0.0 ? 0.0f : static_cast<float>(a / b); }
    static float min(Op a, Op b) { return static_cast<float>(a < b ? a : b); }
    static float max(Op a, Op b) { return static_cast<float>(a < b ? b : a); }
    static float average(Op a, Op b) { return static_cast<float>((a + b) * 0.5); }
};

// Float results of two 16-bit pixels, the same floats as PlainFloatArith's in fewer
// instructions: sums, differences, half-sums and the smaller or larger pixel are exact in
// 32-bit integers and in float; both pixels are exact in float, and their quotient rounded
// once in float is the same float as the double quotient rounded to float (a double holds
// more than twice a float's digits). Only the product (up to 2^32) goes through double.
struct U16FloatArith {
    typedef qint32 Op;
    static Op operand(quint16 a) { return a; }
    static float add(Op a, Op b) { return float(a + b); }
    static float subtract(Op a, Op b) { return float(a - b); }
    static float multiply(Op a, Op b) { return static_cast<float>(double(a) * double(b)); }
    static float divide(Op a, Op b)
    {
        // Computed for every pixel and its bits cleared where b is 0, so that the loop has
        // no branch.
        const quint32 divisor = quint32(b);
        const float quotient = float(a) / float(std::max(divisor, 1u));
        quint32 bits;
        std::memcpy(&bits, &quotient, sizeof bits);
        bits &= 0u - quint32(divisor != 0);
        float result;
        std::memcpy(&result, &bits, sizeof result);
        return result;
    }
    static float min(Op a, Op b) { return float(std::min(a, b)); }
    static float max(Op a, Op b) { return float(std::max(a, b)); }
    static float average(Op a, Op b) { return float(a + b) * 0.5f; }
};

template <>
struct Arith<double> {
    typedef double Op;
    template <typename S>
    static Op operand(S a)
    {
        return double(a);
    }
    static double add(Op a, Op b) { return a + b; }
    static double subtract(Op a, Op b) { return a - b; }
    static double multiply(Op a, Op b) { return a * b; }
    static double divide(Op a, Op b) { return b == 0.0 ? 0.0 : a / b; }
    static double min(Op a, Op b) { return a < b ? a : b; }
    static double max(Op a, Op b) { return a < b ? b : a; }
    static double average(Op a, Op b) { return (a + b) * 0.5; }
};

// Powers of integer pixels (16- and 32-bit) four at a time: x^e by repeated squaring in
// doubles, the exponent's bits in turn. While the exact power stays below 2^53 in magnitude,
// every partial product is an integer no larger than it, so the result is exact, and so is
// pow's (within 0.52 ulp of the exact value, it gives an exactly representable value
// exactly). Beyond, the result is within e * 2^-53 of the exact value (each squaring doubles
// the error it inherits, adds one rounding; the products add theirs), and pow's within
// 2^-52: an integer pixel is then -2^31 either way (the rule's value beyond the 32-bit range);
// a float pixel is ours where a neighbourhood of at least 4 (e + 2) * 2^-53 of our value
// converts to one float; a double pixel is pow's. Pixels left to pow (marked in again, all
// bits set): negative exponents, floats near a rounding boundary, doubles beyond 2^52 (below
// it our value is exact: beyond 2^53 it would be at least 2^53 (1 - e 2^-53)). Returns how
// many pixels it did, a multiple of four.
#if K_REDUCTION_PIXEL4
template <typename S>
K_TARGET_AVX2 inline __m128i arithPowerLoad4(const S* p)
{
    if constexpr (std::is_same<S, quint16>::value)
        return _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    else
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

template <typename Src1, typename Src2, typename Dst>
K_TARGET_AVX2 qint64 arithIntegerPowers4(const Src1* a, const Src2* b, Dst* o, qint64 n, qint64* again,
                                        unsigned char& anyAgain)
{
    // Bits of the largest exponent: the squarings every lane goes through.
    quint32 bits = 0;
    for (qint64 k = 0; k < n; ++k)
        bits |= b[k] < 0 ? 0u : quint32(b[k]);
    int steps = 0;
    while (steps < 32 && (bits >> steps) != 0)
        ++steps;
    // The neighbourhood for float results: a power of two of at least 4 (e + 2) 2^-53.
    const double largest = double((quint64(1) << steps) - 1);
    double margin = 0x1p-50;
    while (margin < 0x1p-53 * 4.0 * (largest + 2.0))
        margin *= 2.0;
    const __m256d below = _mm256_set1_pd(1.0 - margin), above = _mm256_set1_pd(1.0 + margin);
    const __m256d beyondExact = _mm256_set1_pd(0x1p52);
    const __m256d magnitudeBits = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFll));
    __m256i marked = _mm256_setzero_si256();
    qint64 i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d x = _mm256_cvtepi32_pd(arithPowerLoad4(a + i));
        const __m128i e = arithPowerLoad4(b + i);
        __m256d power = x;
        __m256d result = _mm256_set1_pd(1.0);
        for (int s = 0; s < steps; ++s) {
            if (s > 0)
                power = _mm256_mul_pd(power, power);
            const __m128i bit = _mm_and_si128(_mm_srli_epi32(e, s), _mm_set1_epi32(1));
            const __m256d take = _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm_sub_epi32(_mm_setzero_si128(), bit)));
            result = _mm256_blendv_pd(result, _mm256_mul_pd(result, power), take);
        }
        KReductionPixel::storePixels4(o + i, result);
        __m256i marks = _mm256_cvtepi32_epi64(_mm_cmplt_epi32(e, _mm_setzero_si128()));
        if constexpr (std::is_same<Dst, float>::value)
            marks = _mm256_or_si256(marks, KReductionPixel::convertApart4<float>(_mm256_mul_pd(result, below),
                                                                                  _mm256_mul_pd(result, above)));
        else if constexpr (std::is_same<Dst, double>::value)
            marks = _mm256_or_si256(marks, _mm256_castpd_si256(_mm256_cmp_pd(_mm256_and_pd(result, magnitudeBits),
                                                                             beyondExact, _CMP_GE_OQ)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(again + i), marks);
        marked = _mm256_or_si256(marked, marks);
    }
    anyAgain = static_cast<unsigned char>(anyAgain | !_mm256_testz_si256(marked, marked));
    return i;
}
#endif

// Power of two integer images (see arithIntegerPowers4): the same pixels as pow, converted.
template <typename Src1, typename Src2, typename Dst>
void arithIntegerPowers(const Src1* a, const Src2* b, Dst* o, qint64 begin, qint64 end)
{
    qint64 first = begin;
#if K_REDUCTION_PIXEL4
    if (KCpuDispatch::avx2Vectors()) {
        constexpr qint64 kBlock = 1024;
        qint64 again[kBlock];
        for (; first + 4 <= end; ) {
            const qint64 n = std::min(kBlock, (end - first) & ~qint64(3));
            unsigned char anyAgain = 0;
            const qint64 done = arithIntegerPowers4(a + first, b + first, o + first, n, again, anyAgain);
            for (qint64 k = 0; anyAgain && k < done; ++k)
                if (again[k])
                    o[first + k] = toResult<Dst>(std::pow(double(a[first + k]), double(b[first + k])));
            first += done;
        }
    }
#endif
    for (qint64 k = first; k < end; ++k)
        o[k] = toResult<Dst>(std::pow(double(a[k]), double(b[k])));
}

// One loop per operation, the choice made once per block; GCC's default cost model at -O2
// vectorises none of them, hence the option.
#pragma GCC push_options
#pragma GCC optimize("vect-cost-model=dynamic")

#define CORVANE_CONVERTED_LOOP(FN)                                                 \
    for (qint64 k = begin; k < end; ++k)                                           \
        o[k] = A::FN(A::operand(a[k]), A::operand(b[k]));                          \
    break;

template <typename Src1, typename Src2, typename Dst, typename A = Arith<Dst>>
void imagePixels(int operation, const Src1* __restrict a, const Src2* __restrict b, Dst* __restrict o, qint64 begin,
                 qint64 end)
{
    switch (operation) {
    case KArithmeticOp::Add:
        CORVANE_CONVERTED_LOOP(add)
    case KArithmeticOp::Subtract:
        CORVANE_CONVERTED_LOOP(subtract)
    case KArithmeticOp::Multiply:
        CORVANE_CONVERTED_LOOP(multiply)
    case KArithmeticOp::Divide:
        CORVANE_CONVERTED_LOOP(divide)
    case KArithmeticOp::Min:
        CORVANE_CONVERTED_LOOP(min)
    case KArithmeticOp::Max:
        CORVANE_CONVERTED_LOOP(max)
    case KArithmeticOp::Average:
        CORVANE_CONVERTED_LOOP(average)
    // Power and Distance from the pixels' own values; the comparisons compare those exactly
    // (every pixel type converts exactly to double).
    case KArithmeticOp::Power:
        if constexpr (std::is_integral<Src1>::value && std::is_integral<Src2>::value) {
            arithIntegerPowers(a, b, o, begin, end);
        } else {
            for (qint64 k = begin; k < end; ++k)
                o[k] = toResult<Dst>(std::pow(double(a[k]), double(b[k])));
        }
        break;
    case KArithmeticOp::Distance:
        for (qint64 k = begin; k < end; ++k)
            o[k] = toResult<Dst>(std::fabs(double(a[k]) - double(b[k])));
        break;
    case KArithmeticOp::Less:
        for (qint64 k = begin; k < end; ++k)
            o[k] = double(a[k]) < double(b[k]) ? Dst(1) : Dst(0);
        break;
    case KArithmeticOp::Greater:
        for (qint64 k = begin; k < end; ++k)
            o[k] = double(a[k]) > double(b[k]) ? Dst(1) : Dst(0);
        break;
    case KArithmeticOp::Equal:
        for (qint64 k = begin; k < end; ++k)
            o[k] = double(a[k]) == double(b[k]) ? Dst(1) : Dst(0);
        break;
    default:
        // No per-pixel operation (Concatenate): zeros.
        for (qint64 k = begin; k < end; ++k)
            o[k] = Dst(0);
        break;
    }
}

#undef CORVANE_CONVERTED_LOOP
#pragma GCC pop_options

} // namespace

template <typename Src1, typename Src2, typename Dst>
KError imageOpImage(const KcImageT<Src1>* first, KcImageT<Dst>* result, int operation, const KcImageT<Src2>* second,
                    QThreadPool* pool)
{
    if (!first || !second || !result) {
        KLOG_FAILURE(QStringLiteral("imageOpImage : Missing operand or result image"));
        return KErr::Failure;
    }
    const QSize size = first->getSize();
    if (size != second->getSize()) {
        KLOG_FAILURE(QStringLiteral("Cannot operate images with different sizes"));
        return KErr::Failure;
    }
    if (!KArithmeticSupport::checkOperation(operation))
        return KErr::Failure;
    const QVector<Src1> left = first->getData();
    const QVector<Src2> right = second->getData();
    if (!KArithmeticSupport::pixelsMatchSize(left.size(), size) || right.size() != left.size()) {
        KLOG_FAILURE(QStringLiteral("Cannot operate images whose pixels do not match their size"));
        return KErr::Failure;
    }

    QVector<Dst> output = uninitialisedPixels<Dst>(left.size());
    const Src1* a = left.constData();
    const Src2* b = right.constData();
    Dst* o = output.data();
    if constexpr (std::is_same<Dst, float>::value && std::is_same<Src1, quint16>::value &&
                  std::is_same<Src2, quint16>::value)
        KRowBlocks::forRowBlocks(pool, size.width(), size.height(), [=](qint64 begin, qint64 end) {
            imagePixels<Src1, Src2, Dst, U16FloatArith>(operation, a, b, o, begin, end);
        });
    else if constexpr (std::is_same<Dst, float>::value && std::is_integral<Src1>::value &&
                       std::is_integral<Src2>::value)
        KRowBlocks::forRowBlocks(pool, size.width(), size.height(), [=](qint64 begin, qint64 end) {
            imagePixels<Src1, Src2, Dst, PlainFloatArith>(operation, a, b, o, begin, end);
        });
    else
        KRowBlocks::forRowBlocks(pool, size.width(), size.height(), [=](qint64 begin, qint64 end) {
            imagePixels<Src1, Src2, Dst>(operation, a, b, o, begin, end);
        });

    result->setData(output, KcImageInfo(size, first->getImageInfoMap()));
    result->setInfoMap(first->getInfoMap());
    QMap<QString, QVariant> parameters;
    const QString secondName = second->getFileName();
    if (!secondName.isEmpty())
        parameters.insert(QStringLiteral("Image"), secondName);
    const QString name = arithmeticOperationName(operation);
    if (!name.isEmpty())
        result->addProcessing(name, parameters);
    return KErr::Ok;
}

#define CORVANE_IMAGE_OP_IMAGE(S1, S2, D) \
    template KError imageOpImage<S1, S2, D>(const KcImageT<S1>*, KcImageT<D>*, int, const KcImageT<S2>*, QThreadPool*);
#define CORVANE_IMAGE_OP_IMAGE_WITH(S1, D)    \
    CORVANE_IMAGE_OP_IMAGE(S1, quint16, D)    \
    CORVANE_IMAGE_OP_IMAGE(S1, qint32, D)     \
    CORVANE_IMAGE_OP_IMAGE(S1, float, D)      \
    CORVANE_IMAGE_OP_IMAGE(S1, double, D)
#define CORVANE_IMAGE_OP_IMAGE_INTO(D)         \
    CORVANE_IMAGE_OP_IMAGE_WITH(quint16, D)    \
    CORVANE_IMAGE_OP_IMAGE_WITH(qint32, D)     \
    CORVANE_IMAGE_OP_IMAGE_WITH(float, D)      \
    CORVANE_IMAGE_OP_IMAGE_WITH(double, D)

CORVANE_IMAGE_OP_IMAGE_INTO(quint16)
CORVANE_IMAGE_OP_IMAGE_INTO(qint32)
CORVANE_IMAGE_OP_IMAGE_INTO(float)
CORVANE_IMAGE_OP_IMAGE_INTO(double)
