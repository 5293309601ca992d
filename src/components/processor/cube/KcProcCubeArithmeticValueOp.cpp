// The image-with-value kernel imageOpValue and its 16 instances.

#include "processor/cube/KcProcCubeArithmetic.h"

#include "data/KPixelBuffer.h"
#include "data/KcImage.h"
#include "processor/cube/KArithmeticSupport.h"
#include "processor/cube/KRowBlocks.h"
#include "util/KCpuDispatch.h"
#include "util/KThreadOwned.h"
#include "util/KLog.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define K_VALUE_OP_GATHER 1
#else
#define K_VALUE_OP_GATHER 0
#endif

namespace {

using KArithmeticSupport::toResult;

// The loops are written to be vectorised (one loop per operation, the choice made once per
// block); GCC's default cost model at -O2 vectorises none of them, hence the option.
#pragma GCC push_options
#pragma GCC optimize("vect-cost-model=dynamic")

// The result of a pixel: the program's rule, or with PlainFloat (float results known to stay
// inside the float range) the plain conversion, which is then the same nearest float (a NaN
// stays NaN) and, unlike the rule's out-of-range branch, vectorises.
template <typename Dst, bool PlainFloat>
inline Dst valueResult(double v)
{
    if constexpr (PlainFloat)
        return static_cast<Dst>(v);
    else
        return toResult<Dst>(v);
}

template <typename Src, typename Dst, bool PlainFloat = false>
void valuePixels(int operation, const Src* __restrict s, double v, Dst* __restrict o, qint64 begin, qint64 end)
{
    static_assert(!PlainFloat || std::is_same<Dst, float>::value, "plain conversions are for float results");
    switch (operation) {
    case KArithmeticOp::Add:
        for (qint64 k = begin; k < end; ++k)
            o[k] = valueResult<Dst, PlainFloat>(double(s[k]) + v);
        break;
    case KArithmeticOp::Subtract:
        for (qint64 k = begin; k < end; ++k)
            o[k] = valueResult<Dst, PlainFloat>(double(s[k]) - v);
        break;
    case KArithmeticOp::Multiply:
        for (qint64 k = begin; k < end; ++k)
            o[k] = valueResult<Dst, PlainFloat>(double(s[k]) * v);
        break;
    case KArithmeticOp::Divide:
        for (qint64 k = begin; k < end; ++k)
            o[k] = valueResult<Dst, PlainFloat>(double(s[k]) / v);
        break;
    case KArithmeticOp::Power:
        for (qint64 k = begin; k < end; ++k)
            o[k] = valueResult<Dst, PlainFloat>(std::pow(double(s[k]), v));
        break;
    case KArithmeticOp::Min: {
        // Compared in Dst: the value is converted once (by the rule: it may lie beyond the
        // float range), each pixel before the comparison.
        const Dst cv = toResult<Dst>(v);
        for (qint64 k = begin; k < end; ++k) {
            const Dst cp = valueResult<Dst, PlainFloat>(double(s[k]));
            o[k] = cp < cv ? cp : cv;
        }
        break;
    }
    case KArithmeticOp::Max: {
        const Dst cv = toResult<Dst>(v);
        for (qint64 k = begin; k < end; ++k) {
            const Dst cp = valueResult<Dst, PlainFloat>(double(s[k]));
            o[k] = cp < cv ? cv : cp;
        }
        break;
    }
    case KArithmeticOp::Average:
        for (qint64 k = begin; k < end; ++k)
            o[k] = valueResult<Dst, PlainFloat>((double(s[k]) + v) * 0.5);
        break;
    case KArithmeticOp::Distance:
        for (qint64 k = begin; k < end; ++k)
            o[k] = valueResult<Dst, PlainFloat>(std::fabs(double(s[k]) - v));
        break;
    case KArithmeticOp::Less:
        for (qint64 k = begin; k < end; ++k)
            o[k] = double(s[k]) < v ? Dst(1) : Dst(0);
        break;
    case KArithmeticOp::Greater:
        for (qint64 k = begin; k < end; ++k)
            o[k] = double(s[k]) > v ? Dst(1) : Dst(0);
        break;
    case KArithmeticOp::Equal:
        for (qint64 k = begin; k < end; ++k)
            o[k] = double(s[k]) == v ? Dst(1) : Dst(0);
        break;
    default:
        // No per-pixel operation (Concatenate): zeros.
        for (qint64 k = begin; k < end; ++k)
            o[k] = Dst(0);
        break;
    }
}

// Eight 4-byte results at a time gathered from the table, the pixels as indices (a float
// table of 14-bit data outgrows the first-level cache, where one load per pixel waits).
// Returns where it stopped: the last pixels that make no whole vector are left.
#if K_VALUE_OP_GATHER
template <typename Dst>
K_TARGET_AVX2 qint64 lookUpPixels8(const quint16* __restrict s, const Dst* __restrict table, Dst* __restrict o,
                                   qint64 begin, qint64 end)
{
    static_assert(sizeof(Dst) == 4, "4-byte results");
    qint64 k = begin;
    for (; k + 8 <= end; k += 8) {
        const __m256i index = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + k),
                            _mm256_i32gather_epi32(reinterpret_cast<const int*>(table), index, 4));
    }
    return k;
}
#endif

// Pixels [begin, end) looked up in a table of every result a 16-bit pixel can give.
template <typename Dst>
void lookUpPixels(const quint16* __restrict s, const Dst* __restrict table, Dst* __restrict o, qint64 begin,
                  qint64 end)
{
    qint64 k = begin;
#if K_VALUE_OP_GATHER
    if constexpr (sizeof(Dst) == 4)
        if (KCpuDispatch::avx2Vectors())
            k = lookUpPixels8(s, table, o, begin, end);
#endif
    for (; k < end; ++k)
        o[k] = table[s[k]];
}

// A bound of count 16-bit pixels, at least the largest and less than twice it: their bits
// together (a single instruction per vector, where the largest takes several without SSE4.1).
int pixelBound(const quint16* __restrict s, qint64 count)
{
    quint16 bits = 0;
    for (qint64 k = 0; k < count; ++k)
        bits = quint16(bits | s[k]);
    return bits;
}

#pragma GCC pop_options

// A 16-bit pixel has 65536 values: on a large plane, the result of each value is computed once
// (by the same loop, so with the same results) and the pixels are looked up, instead of
// converting every pixel to double, computing and converting back, or calling pow for it.
// Min, Max and the comparisons stay computed: they run faster than the look-up.
template <typename Src>
bool usesTable(int operation, qint64 pixels)
{
    if (!std::is_same<Src, quint16>::value || pixels < 4 * 65536)
        return false;
    switch (operation) {
    case KArithmeticOp::Add:
    case KArithmeticOp::Subtract:
    case KArithmeticOp::Multiply:
    case KArithmeticOp::Divide:
    case KArithmeticOp::Power:
    case KArithmeticOp::Average:
    case KArithmeticOp::Distance:
        return true;
    default:
        return false;
    }
}

// True when every float result of a 16-bit pixel and the value stays inside the float range
// (or is NaN): each operation is monotonic in the pixel or its magnitude is, so the results of
// pixels 0 and 65535 bound all others. Min and Max give the pixel or the value's own float.
// Power is left to its table: pow dominates, whatever the conversion.
bool floatResultsFit(int operation, double value)
{
    double ends[2];
    for (int k = 0; k < 2; ++k) {
        const double pixel = k == 0 ? 0.0 : 65535.0;
        switch (operation) {
        case KArithmeticOp::Add: ends[k] = pixel + value; break;
        case KArithmeticOp::Subtract: ends[k] = pixel - value; break;
        case KArithmeticOp::Multiply: ends[k] = pixel * value; break;
        case KArithmeticOp::Divide: ends[k] = pixel / value; break;
        case KArithmeticOp::Average: ends[k] = (pixel + value) * 0.5; break;
        case KArithmeticOp::Distance: ends[k] = std::fabs(pixel - value); break;
        case KArithmeticOp::Min:
        case KArithmeticOp::Max: return true;
        default: return false;
        }
    }
    return !(std::fabs(ends[0]) > double(FLT_MAX)) && !(std::fabs(ends[1]) > double(FLT_MAX));
}

// The table of one operation and value, kept by each thread for the next plane: a driver
// combines every plane of a cube with the same value. The value is compared bit for bit, so
// that NaN and -0 are kept apart.
// Only the first entries are made (and kept), a multiple of 256: one per pixel value up to a
// bound of those the plane holds, as cameras of 12 or 14 bits never use the others.
template <typename Dst>
QVector<Dst> valueTable(int operation, double value, QThreadPool* pool, int entries = 65536)
{
    thread_local int tableOperation = -1;
    thread_local double tableValue = 0.0;
    thread_local KThreadOwned::Slot<QVector<Dst>> tableSlot;
    QVector<Dst>& table = KThreadOwned::get(tableSlot);
    if (table.size() >= entries && tableOperation == operation &&
        std::memcmp(&tableValue, &value, sizeof value) == 0)
        return table;
    // The last plane's table goes before the next is made: a thread never holds two (the
    // planes of a spectrum each take a value of their own).
    table = QVector<Dst>();
    tableOperation = -1;
    QVector<quint16> every(entries);
    for (int k = 0; k < every.size(); ++k)
        every[k] = quint16(k);
    QVector<Dst> fresh(every.size());
    const quint16* s = every.constData();
    Dst* t = fresh.data();
    // pow is costly: small blocks already pay for their thread; the other operations take
    // less time than handing blocks out.
    if (operation == KArithmeticOp::Power)
        KRowBlocks::forRowBlocks(
            pool, 256, entries / 256,
            [=](qint64 first, qint64 last) { valuePixels<quint16, Dst>(operation, s, value, t, first, last); },
            4096);
    else
        valuePixels<quint16, Dst>(operation, s, value, t, 0, fresh.size());
    table = fresh;
    tableOperation = operation;
    tableValue = value;
    return table;
}

// The result takes the pixels, the source's size, per-image record and metadata, and the
// history entry.
template <typename Src, typename Dst>
KError finishValueResult(const KcImageT<Src>* source, KcImageT<Dst>* result, const QVector<Dst>& output,
                         int operation, double value)
{
    result->setData(output, KcImageInfo(source->getSize(), source->getImageInfoMap()));
    result->setInfoMap(source->getInfoMap());
    const QString name = arithmeticOperationName(operation);
    if (!name.isEmpty())
        result->addProcessing(name, {{QStringLiteral("Value"), KArithmeticSupport::valueText(value)}});
    return KErr::Ok;
}

} // namespace

qint64 KArithmeticSupport::valueTableBytes(int sourceType, int outputType, int operation, double value, qint64 pixels)
{
    if (sourceType != KDataType::UInt16 || !usesTable<quint16>(operation, pixels))
        return 0;
    if (outputType == KDataType::Float32 && floatResultsFit(operation, value))
        return 0; // computed and converted plainly
    const qint64 valueBytes = KcProcessor::pixelBytes(outputType);
    return valueBytes > 0 ? 65536 * (valueBytes + qint64(sizeof(quint16))) : 0;
}

template <typename Src, typename Dst>
KError imageOpValue(const KcImageT<Src>* source, KcImageT<Dst>* result, int operation, double value,
                    QThreadPool* pool)
{
    if (!source || !result) {
        KLOG_FAILURE(QStringLiteral("imageOpValue : Missing source or result image"));
        return KErr::Failure;
    }
    if (!KArithmeticSupport::checkOperation(operation))
        return KErr::Failure;
    const QSize size = source->getSize();
    const QVector<Src> pixels = source->getData();
    if (!KArithmeticSupport::pixelsMatchSize(pixels.size(), size)) {
        KLOG_FAILURE(QStringLiteral("Cannot operate an image whose pixels do not match its size"));
        return KErr::Failure;
    }

    QVector<Dst> output = uninitialisedPixels<Dst>(pixels.size());
    const Src* s = pixels.constData();
    Dst* o = output.data();
    if constexpr (std::is_same<Src, quint16>::value && std::is_same<Dst, float>::value) {
        // Computed and converted plainly, vectorised: faster than looking up.
        if (floatResultsFit(operation, value)) {
            KRowBlocks::forRowBlocks(pool, size.width(), size.height(), [=](qint64 first, qint64 last) {
                valuePixels<Src, Dst, true>(operation, s, value, o, first, last);
            });
            return finishValueResult(source, result, output, operation, value);
        }
    }
    if constexpr (std::is_same<Src, quint16>::value) {
        if (usesTable<Src>(operation, pixels.size())) {
            const QVector<Dst> table =
                valueTable<Dst>(operation, value, pool,
                                operation == KArithmeticOp::Power ? (pixelBound(s, pixels.size()) / 256 + 1) * 256
                                                                  : 65536);
            const Dst* t = table.constData();
            KRowBlocks::forRowBlocks(pool, size.width(), size.height(),
                                     [=](qint64 first, qint64 last) { lookUpPixels<Dst>(s, t, o, first, last); });
            return finishValueResult(source, result, output, operation, value);
        }
    }
    KRowBlocks::forRowBlocks(pool, size.width(), size.height(),
                             [=](qint64 first, qint64 last) { valuePixels<Src, Dst>(operation, s, value, o, first, last); });
    return finishValueResult(source, result, output, operation, value);
}

#define CORVANE_IMAGE_OP_VALUE(S, D) \
    template KError imageOpValue<S, D>(const KcImageT<S>*, KcImageT<D>*, int, double, QThreadPool*);
#define CORVANE_IMAGE_OP_VALUE_INTO(D)     \
    CORVANE_IMAGE_OP_VALUE(quint16, D)     \
    CORVANE_IMAGE_OP_VALUE(qint32, D)      \
    CORVANE_IMAGE_OP_VALUE(float, D)       \
    CORVANE_IMAGE_OP_VALUE(double, D)

CORVANE_IMAGE_OP_VALUE_INTO(quint16)
CORVANE_IMAGE_OP_VALUE_INTO(qint32)
CORVANE_IMAGE_OP_VALUE_INTO(float)
CORVANE_IMAGE_OP_VALUE_INTO(double)
