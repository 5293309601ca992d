#include "processor/image/KImageUnaryOp.h"

#include "data/KDataTypes.h"
#include "data/KPixelBuffer.h"
#include "data/KcImage.h"
#include "processor/cube/KRowBlocks.h"
#include "processor/image/KReductionPixel.h"
#include "processor/image/KReductionPixel4.h"
#include "util/KCpuDispatch.h"
#include "util/KThreadOwned.h"
#include "util/KVectorMath.h"

#include <QThreadPool>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

// The per-pixel loops are written to vectorise; -O3 lets the compiler do so whatever the
// build type (no fast-math: every result stays the same).
#pragma GCC optimize("O3")

using KReductionPixel::convert;
using KReductionPixel::fromReal;
#if K_REDUCTION_PIXEL4
using KReductionPixel::storePixels4;
#endif

QString unaryOperationName(int operation)
{
    switch (operation) {
    case KUnaryOp::Duplicate:
        return QStringLiteral("Duplicate");
    case KUnaryOp::Opposite:
        return QStringLiteral("Opposite");
    case KUnaryOp::Inverse:
        return QStringLiteral("Inverse");
    case KUnaryOp::Square:
        return QStringLiteral("Square");
    case KUnaryOp::Log10:
        return QStringLiteral("Log10");
    case KUnaryOp::PowerOfTen:
        return QStringLiteral("10^x");
    case KUnaryOp::Absolute:
        return QStringLiteral("Absolute");
    default:
        return QString(); // the square root has never had a history name
    }
}

namespace {

// The negation in the output type: unsigned 16-bit and 32-bit integers wrap (computed in
// unsigned arithmetic, so INT_MIN stays INT_MIN without overflow), reals change sign.
template <typename T>
inline T negate(T c)
{
    if constexpr (std::is_same<T, quint16>::value)
        return static_cast<quint16>(0u - c);
    else if constexpr (std::is_same<T, qint32>::value)
        return static_cast<qint32>(0u - static_cast<quint32>(c));
    else
        return -c;
}

// The square in the output type after the conversion, integers keeping their low bits; an
// int squared into float is squared in double precision from its exact value first.
template <typename Src, typename Dst>
inline Dst square(Src s)
{
    if constexpr (std::is_same<Dst, float>::value && std::is_same<Src, qint32>::value) {
        const double d = static_cast<double>(s);
        return KReductionPixel::realToFloat(d * d);
    } else {
        const Dst c = convert<Src, Dst>(s);
        if constexpr (std::is_same<Dst, quint16>::value)
            return static_cast<quint16>(quint32(c) * quint32(c));
        else if constexpr (std::is_same<Dst, qint32>::value)
            return static_cast<qint32>(static_cast<quint32>(c) * static_cast<quint32>(c));
        else
            return c * c;
    }
}

// The absolute value in the source type (INT_MIN, which has none, stays INT_MIN).
template <typename Src>
inline Src absolute(Src s)
{
    if constexpr (std::is_same<Src, quint16>::value)
        return s;
    else if constexpr (std::is_same<Src, qint32>::value)
        return s < 0 ? static_cast<qint32>(0u - static_cast<quint32>(s)) : s;
    else
        return std::fabs(s);
}

template <typename Src, typename Dst, typename F>
inline void mapPixels(const Src* __restrict source, Dst* __restrict destination, qint64 count, F f)
{
    for (qint64 i = 0; i < count; ++i)
        destination[i] = f(source[i]);
}

// The square root straight from the processor's instruction: the C library's sqrt gives the
// same value (it uses that instruction) but goes through a call that checks for errno on every
// pixel, and a loop compiled with other optimisation options could not inline the conversion
// either. A negative or NaN source gives the instruction's NaN, as the library's does.
inline double unaryOpSquareRoot(double v)
{
#if defined(__SSE2__)
    return _mm_cvtsd_f64(_mm_sqrt_sd(_mm_setzero_pd(), _mm_set_sd(v)));
#else
    return std::sqrt(v);
#endif
}

// True when v, a result of the vector routines (within 4 ulp of the exact value, where the
// scalar functions keep within 2), lies so close to a boundary of the conversion to Dst that
// the scalar function's result might convert otherwise: within 16 ulp of an integer other than
// zero for the integer types (truncation changes there; +-1 included, zero is not one), of a
// value halfway between two floats for float. Doubles near an integer too: there the exact
// value often is that integer (log10 of a power of ten), which the scalar functions give.
// Written without branches: the pixels of one image take either side at random.
template <typename Dst>
inline bool nearConversionBoundary(double v)
{
    const double magnitude = std::fabs(v);
    if constexpr (std::is_same<Dst, float>::value) {
        // Normal floats: the 29 mantissa bits that rounding to float drops, halfway being 1
        // followed by zeros.
        quint64 bits;
        std::memcpy(&bits, &magnitude, sizeof bits);
        const qint64 dropped = qint64(bits & ((quint64(1) << 29) - 1));
        const bool nearNormal = std::abs(dropped - (qint64(1) << 28)) <= 16;
        // Subnormal floats: halfway points at odd multiples of 2^-150 (scaling by 2^149 is
        // exact); below 2^-151 everything rounds to zero.
        const double steps = (magnitude < 0x1p-126 ? magnitude : 0x1p-126) * 0x1p149;
        const bool nearSubnormal =
            (magnitude >= 0x1p-151) & (std::fabs(steps - (double(qint64(steps)) + 0.5)) <= steps * 0x1p-48);
        return magnitude >= 0x1p-126 ? nearNormal : nearSubnormal;
    } else {
        // Beyond 32 bits (or NaN) there is no boundary for the integer types; doubles that
        // large are left as they are.
        const double clamped = magnitude < 0x1p32 ? magnitude : 0.0;
        const double nearest = static_cast<double>(static_cast<qint64>(clamped + 0.5));
        return (nearest != 0) & (std::fabs(clamped - nearest) <= nearest * 0x1p-48);
    }
}

// The program's conversion of a double to float (KReductionPixel::realToFloat) without
// branches: the same values, NaN included.
inline float decimalToFloat(double v)
{
    constexpr double overflowBound = double(FLT_MAX) + 0x1p103;
    const float inside = static_cast<float>(std::min(std::max(v, -double(FLT_MAX)), double(FLT_MAX)));
    return std::fabs(v) >= overflowBound ? std::copysign(HUGE_VALF, float(v > 0 ? 1 : -1)) : inside;
}

template <typename Dst>
inline Dst decimalToPixel(double v)
{
    if constexpr (std::is_same<Dst, float>::value)
        return decimalToFloat(v);
    else
        return fromReal<Dst>(v);
}

// True when x is an integer within +-300 (so its power of ten is a normal double): adding
// 2^52 to its magnitude is exact exactly then, in every rounding mode.
inline bool unaryOpSmallInteger(double x)
{
    const double magnitude = std::fabs(x);
    return (magnitude <= 300.0) & (((magnitude + 0x1p52) - 0x1p52) == magnitude);
}

// pow(10, n) for the integers n from -300 to 300, from the library's pow at run time: the
// same values as the call, by a look-up. (Not a lambda, which the compiler may evaluate
// itself: it rounds exactly, the library may not, 10^23 being a tie between two doubles.)
constexpr int kUnaryOpPowersOfTen = 300;
struct UnaryOpPowersOfTen
{
    double values[2 * kUnaryOpPowersOfTen + 1];
    UnaryOpPowersOfTen()
    {
        volatile double ten = 10.0;
        for (int n = -kUnaryOpPowersOfTen; n <= kUnaryOpPowersOfTen; ++n)
            values[n + kUnaryOpPowersOfTen] = std::pow(ten, double(n));
    }
};

const double* unaryOpPowersOfTen()
{
    static const UnaryOpPowersOfTen table;
    return table.values;
}

typedef double UnaryOpDoubles2 __attribute__((vector_size(16)));
typedef double UnaryOpDoubles4 __attribute__((vector_size(32)));

// The second pass of decimalPixels for double results, Lanes pixels at a time in the
// compiler's vector types (it leaves the comparisons of the plain loop unvectorised): the same
// values as that loop, the pixels it would give to the scalar functions marked in again (and
// anyAgain set when there is one). The same tests, but the nearest integer of
// nearConversionBoundary by adding and taking away 2^52 (there is no vector conversion to
// 64-bit integers before AVX-512): the two differ only halfway between integers, far from
// both. Returns how many pixels it did, a multiple of Lanes; the plain loop does the rest.
// Inlined into one function per instruction set.
template <int Lanes, bool Log>
__attribute__((always_inline)) inline qint64 decimalDoublesLanes(const double* in, const double* out,
                                                                   double* destination, qint64* again,
                                                                   qint64 n, const double* powers,
                                                                   double logOfNegative, unsigned char& anyAgain)
{
    using Values = std::conditional_t<Lanes == 2, UnaryOpDoubles2, UnaryOpDoubles4>;
    using Mask = decltype(Values{} < Values{});
    const Mask signless = Mask{} + 0x7fffffffffffffffLL;
    const Mask none = Mask{};
    constexpr double shift = 0x1p52;
    Mask marked = none;
    qint64 i = 0;
    for (; i + Lanes <= n; i += Lanes) {
        Values x, y;
        std::memcpy(&x, in + i, sizeof x);
        std::memcpy(&y, out + i, sizeof y);
        Mask special;
        Mask exact = none; // 10^x of an integer, looked up
        if constexpr (Log) {
            const Mask negative = x < 0.0;
            const Mask ordinary = (x > 0.0) & (x < HUGE_VAL);
            y = negative ? Values{} + logOfNegative : y;
            special = ~(ordinary | negative);
        } else {
            const Values magnitude = Values(Mask(x) & signless);
            const Mask ordinary = magnitude <= 300.0;
            exact = ordinary & (((magnitude + shift) - shift) == magnitude);
            // The table index n + 300 of an integer n (zero for the other pixels), as the low
            // bits of n + 300 + 2^52: no conversion at all.
            const Values integers = Values(Mask(x) & exact);
            const Mask index = Mask(integers + (shift + kUnaryOpPowersOfTen)) - Mask(Values{} + shift);
            Values power;
            for (int k = 0; k < Lanes; ++k)
                power[k] = powers[index[k]];
            y = exact ? power : y;
            special = ~ordinary; // NaN included
        }
        std::memcpy(destination + i, &y, sizeof y);
        const Values magnitude = Values(Mask(y) & signless);
        const Values clamped = Values(Mask(magnitude) & (magnitude < 0x1p32));
        const Values nearest = (clamped + shift) - shift;
        const Values gap = Values(Mask(clamped - nearest) & signless);
        const Mask near = (nearest != 0.0) & (gap <= nearest * 0x1p-48);
        const Mask marks = special | (~exact & near);
        std::memcpy(again + i, &marks, sizeof marks);
        marked |= marks;
    }
    for (int k = 0; k < Lanes; ++k)
        anyAgain = static_cast<unsigned char>(anyAgain | (marked[k] != 0));
    return i;
}

template <bool Log>
qint64 decimalDoubles2(const double* in, const double* out, double* destination, qint64* again, qint64 n,
                       const double* powers, double logOfNegative, unsigned char& anyAgain)
{
    return decimalDoublesLanes<2, Log>(in, out, destination, again, n, powers, logOfNegative, anyAgain);
}

#if defined(__x86_64__) || defined(__i386__)
#define K_UNARY_OP_AVX2 1
template <bool Log>
K_TARGET_AVX2 qint64 decimalDoubles4(const double* in, const double* out, double* destination, qint64* again,
                                     qint64 n, const double* powers, double logOfNegative, unsigned char& anyAgain)
{
    return decimalDoublesLanes<4, Log>(in, out, destination, again, n, powers, logOfNegative, anyAgain);
}
#else
#define K_UNARY_OP_AVX2 0
template <bool Log>
qint64 decimalDoubles4(const double* in, const double* out, double* destination, qint64* again, qint64 n,
                       const double* powers, double logOfNegative, unsigned char& anyAgain)
{
    return decimalDoubles2<Log>(in, out, destination, again, n, powers, logOfNegative, anyAgain);
}
#endif

// The second pass of decimalPixels for 16-bit, 32-bit and float results, four pixels at a
// time: each pixel converted as the rule converts (storePixels4), and marked in again (anyAgain set when there is
// one) where the scalar function must give it: a special input, or a vector result whose
// neighbourhood of 2^-46 of its magnitude (far more than the library's 4 ulp and the scalar
// functions' 2) converts to two different pixels. Outside such a mark every value between the
// two, the scalar function's result included, converts to the same pixel. Returns how many
// pixels it did, a multiple of four; the plain loop does the rest.
#if K_UNARY_OP_AVX2
template <typename Dst, bool Log>
K_TARGET_AVX2 qint64 decimalPixels4(const double* in, const double* out, Dst* destination, qint64* again, qint64 n,
                                    double logOfNegative, unsigned char& anyAgain)
{
    const __m256d below = _mm256_set1_pd(1.0 - 0x1p-46), above = _mm256_set1_pd(1.0 + 0x1p-46);
    __m256i marked = _mm256_setzero_si256();
    qint64 i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d x = _mm256_loadu_pd(in + i);
        __m256d y = _mm256_loadu_pd(out + i);
        __m256d special;
        if constexpr (Log) {
            const __m256d negative = _mm256_cmp_pd(x, _mm256_setzero_pd(), _CMP_LT_OQ);
            const __m256d ordinary = _mm256_and_pd(_mm256_cmp_pd(x, _mm256_setzero_pd(), _CMP_GT_OQ),
                                                   _mm256_cmp_pd(x, _mm256_set1_pd(HUGE_VAL), _CMP_LT_OQ));
            y = _mm256_blendv_pd(y, _mm256_set1_pd(logOfNegative), negative);
            special = _mm256_xor_pd(_mm256_or_pd(ordinary, negative), _mm256_castsi256_pd(_mm256_set1_epi64x(-1)));
        } else {
            const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), x);
            special = _mm256_cmp_pd(magnitude, _mm256_set1_pd(300.0), _CMP_NLE_UQ); // NaN included
        }
        const __m256d low = _mm256_mul_pd(y, below), high = _mm256_mul_pd(y, above);
        storePixels4(destination + i, y);
        const __m256i marks =
            _mm256_or_si256(_mm256_castpd_si256(special), KReductionPixel::convertApart4<Dst>(low, high));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(again + i), marks);
        marked = _mm256_or_si256(marked, marks);
    }
    anyAgain = static_cast<unsigned char>(anyAgain | !_mm256_testz_si256(marked, marked));
    return i;
}
#endif

// Square roots four at a time, the same bits as the scalar loop below: the vector root is the
// scalar instruction's, converted as storePixels4 says. Returns how many pixels it did, a
// multiple of four.
#if K_UNARY_OP_AVX2
template <typename Src, typename Dst>
K_TARGET_AVX2 qint64 squareRootPixels4(const Src* __restrict source, Dst* __restrict destination, qint64 count)
{
    qint64 i = 0;
    for (; i + 4 <= count; i += 4) {
        __m256d x;
        if constexpr (std::is_same<Src, float>::value)
            x = _mm256_cvtps_pd(_mm_loadu_ps(source + i));
        else if constexpr (std::is_same<Src, qint32>::value)
            x = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i)));
        else if constexpr (std::is_same<Src, double>::value)
            x = _mm256_loadu_pd(source + i);
        else
            x = _mm256_set_pd(double(source[i + 3]), double(source[i + 2]), double(source[i + 1]), double(source[i]));
        storePixels4(destination + i, _mm256_sqrt_pd(x));
    }
    return i;
}
#endif

template <typename Src, typename Dst>
void squareRootPixels(const Src* __restrict source, Dst* __restrict destination, qint64 count)
{
    qint64 i = 0;
#if K_UNARY_OP_AVX2
    if (KCpuDispatch::avx2Vectors())
        i = squareRootPixels4(source, destination, count);
#endif
    for (; i < count; ++i)
        destination[i] = fromReal<Dst>(unaryOpSquareRoot(static_cast<double>(source[i])));
}

// log10 (Log) or 10^x of every pixel through the vector routines, in blocks: the pixels as
// doubles (exact for every source type), the vector results, then each pixel converted to
// Dst. The scalar functions give the pixels whose input is special (zero, infinite, NaN; for
// 10^x beyond +-300, where the result leaves the normal doubles) and those whose vector
// result lies near a conversion boundary; a negative input gives the scalar log10's NaN.
// So integer and float results are the scalar functions' bit for bit, double results within
// 4 ulp of the exact value, and exact where the scalar functions are: 10^x of an integer
// (double results) is pow's value, looked up. For double results the second loop is written
// in vector instructions, without branches (the integers among the pixels of one image come
// at random), and marks the pixels that go to the scalar functions: rare as they are, one
// more pass over the block does them when there is one.
template <typename Src, typename Dst, bool Log>
void decimalPixels(const Src* __restrict source, Dst* __restrict destination, qint64 count)
{
    constexpr qint64 kBlock = 512;
    constexpr bool lookedUp = !Log && std::is_same<Dst, double>::value;
    double in[kBlock];
    double ordinaryIn[kBlock];
    double out[kBlock];
    qint64 again[kBlock]; // the doubles that go to the scalar functions (all bits set)
    // Every negative (and -inf) gives the same NaN; the volatile keeps the library call.
    volatile double minusOne = -1.0;
    const double logOfNegative = std::log10(minusOne);
    const double* powers = lookedUp ? unaryOpPowersOfTen() : nullptr;
    const bool avx2 = K_UNARY_OP_AVX2 && KCpuDispatch::avx2Vectors();
    // Inputs the vector routines compute (log10: positive and finite; 10^x: up to +-300).
    auto ordinary = [](double x) {
        if constexpr (Log)
            return (x > 0) & (x < HUGE_VAL);
        else
            return std::fabs(x) <= 300.0;
    };
    for (qint64 first = 0; first < count; first += kBlock) {
        const qint64 n = std::min(kBlock, count - first);
        // The vector routines get 1 (log10) or 0 (10^x) in place of the other inputs: a vector
        // holding one of those takes a much slower path in the library.
        for (qint64 i = 0; i < n; ++i) {
            const double x = static_cast<double>(source[first + i]);
            in[i] = x;
            const bool computed = ordinary(x) & !(lookedUp && unaryOpSmallInteger(x));
            ordinaryIn[i] = computed ? x : Log ? 1.0 : 0.0;
        }
        if (Log)
            KVectorMath::log10(ordinaryIn, out, n);
        else
            KVectorMath::exp10(ordinaryIn, out, n);
        qint64 done = 0;
        if constexpr (std::is_same<Dst, double>::value) {
            unsigned char anyAgain = 0;
            double* d = destination + first;
            done = avx2 ? decimalDoubles4<Log>(in, out, d, again, n, powers, logOfNegative, anyAgain)
                        : decimalDoubles2<Log>(in, out, d, again, n, powers, logOfNegative, anyAgain);
            for (qint64 i = 0; anyAgain && i < done; ++i) {
                if (again[i])
                    destination[first + i] = Log ? std::log10(in[i]) : std::pow(10.0, in[i]);
            }
        }
#if K_UNARY_OP_AVX2
        if constexpr (!std::is_same<Dst, double>::value) {
            if (avx2) {
                unsigned char anyAgain = 0;
                done = decimalPixels4<Dst, Log>(in, out, destination + first, again, n, logOfNegative, anyAgain);
                for (qint64 i = 0; anyAgain && i < done; ++i) {
                    if (again[i])
                        destination[first + i] = fromReal<Dst>(Log ? std::log10(in[i]) : std::pow(10.0, in[i]));
                }
            }
        }
#endif
        // The other types without AVX2 (their branch to the scalar functions is taken rarely
        // enough to cost little), and the last few pixels of a block (less than a vector).
        for (qint64 i = done; i < n; ++i) {
            const double x = in[i];
            const bool negative = Log && x < 0;
            const double y = negative ? logOfNegative : out[i];
            destination[first + i] = decimalToPixel<Dst>(y);
            if (lookedUp && unaryOpSmallInteger(x))
                destination[first + i] = fromReal<Dst>(powers[int(x) + kUnaryOpPowersOfTen]);
            else if (!(ordinary(x) | negative) || nearConversionBoundary<Dst>(y))
                destination[first + i] = fromReal<Dst>(Log ? std::log10(x) : std::pow(10.0, x));
        }
    }
}

} // namespace

template <typename Src, typename Dst>
void unaryPixels(const Src* source, Dst* destination, qint64 count, int operation)
{
    switch (operation) {
    case KUnaryOp::Duplicate:
        mapPixels(source, destination, count, [](Src s) { return convert<Src, Dst>(s); });
        break;
    case KUnaryOp::Opposite:
        mapPixels(source, destination, count, [](Src s) { return negate<Dst>(convert<Src, Dst>(s)); });
        break;
    case KUnaryOp::Inverse:
        // +0 and -0 give 0 (positive zero for real outputs); a NaN is not zero.
        mapPixels(source, destination, count,
                  [](Src s) { return s == Src(0) ? Dst(0) : fromReal<Dst>(1.0 / static_cast<double>(s)); });
        break;
    case KUnaryOp::Square:
        mapPixels(source, destination, count, [](Src s) { return square<Src, Dst>(s); });
        break;
    case KUnaryOp::SquareRoot:
        squareRootPixels(source, destination, count);
        break;
    case KUnaryOp::Log10:
        decimalPixels<Src, Dst, true>(source, destination, count);
        break;
    case KUnaryOp::PowerOfTen:
        decimalPixels<Src, Dst, false>(source, destination, count);
        break;
    case KUnaryOp::Absolute:
        mapPixels(source, destination, count, [](Src s) { return convert<Src, Dst>(absolute(s)); });
        break;
    default:
        break;
    }
}

namespace {

// The operations that cost a library call or a division per pixel.
bool unaryOpIsCostly(int operation)
{
    return operation == KUnaryOp::Inverse || operation == KUnaryOp::SquareRoot || operation == KUnaryOp::Log10 ||
           operation == KUnaryOp::PowerOfTen;
}

// A 16-bit pixel has 65536 values: on a large plane a costly operation is computed once per
// value, by the same loop (so with the same results), and the pixels are looked up.
constexpr qint64 kUnaryTableFromPixels = 4 * 65536;

// The results of one operation for every 16-bit value, kept by each thread for the next plane
// (a cube's planes all go through the same operation).
template <typename Dst>
const QVector<Dst>& unaryTable(int operation, QThreadPool* pool)
{
    thread_local int tableOperation = -1;
    thread_local KThreadOwned::Slot<QVector<Dst>> tableSlot;
    QVector<Dst>& table = KThreadOwned::get(tableSlot);
    if (tableOperation == operation && table.size() == 65536)
        return table;
    QVector<quint16> every(65536);
    for (int k = 0; k < every.size(); ++k)
        every[k] = quint16(k);
    QVector<Dst> fresh = uninitialisedPixels<Dst>(every.size());
    const quint16* s = every.constData();
    Dst* t = fresh.data();
    KRowBlocks::forRowBlocks(
        pool, 256, 256,
        [=](qint64 first, qint64 last) { unaryPixels<quint16, Dst>(s + first, t + first, last - first, operation); },
        4096);
    table = fresh;
    tableOperation = operation;
    return table;
}

} // namespace

qint64 unaryTableBytes(int sourceType, int outputType, int operation, qint64 pixels)
{
    if (sourceType != KDataType::UInt16 || !unaryOpIsCostly(operation) || pixels < kUnaryTableFromPixels)
        return 0;
    qint64 valueBytes = 0;
    switch (outputType) {
    case KDataType::UInt16:
        valueBytes = qint64(sizeof(quint16));
        break;
    case KDataType::Int32:
        valueBytes = qint64(sizeof(qint32));
        break;
    case KDataType::Float32:
        valueBytes = qint64(sizeof(float));
        break;
    case KDataType::Float64:
        valueBytes = qint64(sizeof(double));
        break;
    default:
        return 0;
    }
    return 65536 * (valueBytes + qint64(sizeof(quint16)));
}

namespace {

template <typename Dst>
void lookUpUnaryPixels(const quint16* __restrict source, const Dst* __restrict table, Dst* __restrict destination,
                       qint64 count)
{
    for (qint64 i = 0; i < count; ++i)
        destination[i] = table[source[i]];
}

} // namespace

template <typename Src, typename Dst>
KError imageUnaryOp(const KcImageT<Src>& source, KcImageT<Dst>& result, int operation, QThreadPool* pool)
{
    const QVector<Src> pixels = source.getData();
    const bool known = operation >= KUnaryOp::Duplicate && operation <= KUnaryOp::Absolute;
    // Every element is written by a known operation; an unknown one leaves the zeros.
    QVector<Dst> output = known ? uninitialisedPixels<Dst>(pixels.size()) : QVector<Dst>(pixels.size(), Dst(0));
    if (known) {
        const qint64 count = pixels.size();
        const QSize size = source.getSize();
        // Whole rows per thread; pixels that do not match the size go in one piece.
        const bool matches = size.width() > 0 && size.height() > 0 && qint64(size.width()) * size.height() == count;
        const qint64 width = matches ? size.width() : count;
        const qint64 height = matches ? size.height() : 1;
        const Src* s = pixels.constData();
        Dst* d = output.data();
        bool looked = false;
        if constexpr (std::is_same<Src, quint16>::value) {
            if (unaryOpIsCostly(operation) && count >= kUnaryTableFromPixels) {
                const Dst* t = unaryTable<Dst>(operation, pool).constData();
                KRowBlocks::forRowBlocks(pool, width, height, [=](qint64 first, qint64 last) {
                    lookUpUnaryPixels<Dst>(s + first, t, d + first, last - first);
                });
                looked = true;
            }
        }
        if (!looked) {
            // A library call per pixel pays for a thread on smaller blocks.
            const qint64 minPixels = unaryOpIsCostly(operation) ? 8192 : KRowBlocks::kMinPixelsPerTask;
            KRowBlocks::forRowBlocks(
                pool, width, height,
                [=](qint64 first, qint64 last) { unaryPixels<Src, Dst>(s + first, d + first, last - first, operation); },
                minPixels);
        }
    }
    result.setData(output, KcImageInfo(source.getSize(), source.getImageInfoMap()));
    result.setInfoMap(source.getInfoMap());
    const QString name = unaryOperationName(operation);
    if (!name.isEmpty())
        result.addProcessingName(name);
    return KErr::Ok;
}

// The instantiation table: every pair of the four pixel types.
#define K_UNARY_OP(Src, Dst)                                                                                        \
    template KError imageUnaryOp<Src, Dst>(const KcImageT<Src>&, KcImageT<Dst>&, int, QThreadPool*);               \
    template void unaryPixels<Src, Dst>(const Src*, Dst*, qint64, int);
#define K_UNARY_OP_ROW(Src)                                                                                         \
    K_UNARY_OP(Src, quint16)                                                                                        \
    K_UNARY_OP(Src, qint32)                                                                                         \
    K_UNARY_OP(Src, float)                                                                                          \
    K_UNARY_OP(Src, double)
K_UNARY_OP_ROW(quint16)
K_UNARY_OP_ROW(qint32)
K_UNARY_OP_ROW(float)
K_UNARY_OP_ROW(double)
#undef K_UNARY_OP_ROW
#undef K_UNARY_OP
#undef K_UNARY_OP_AVX2
