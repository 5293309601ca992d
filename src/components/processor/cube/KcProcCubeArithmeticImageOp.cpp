// The image-with-image kernel imageOpImage and its 64 instances.

#include "processor/cube/KcProcCubeArithmetic.h"

#include "data/KPixelBuffer.h"
#include "data/KcImage.h"
#include "processor/cube/KArithmeticSupport.h"
#include "processor/cube/KRowBlocks.h"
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
        for (qint64 k = begin; k < end; ++k)
            o[k] = toResult<Dst>(std::pow(double(a[k]), double(b[k])));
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
