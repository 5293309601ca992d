#include "processor/image/KImageUnaryOp.h"

#include "data/KPixelBuffer.h"
#include "data/KcImage.h"
#include "processor/cube/KRowBlocks.h"
#include "processor/image/KReductionPixel.h"

#include <QThreadPool>

#include <cmath>
#include <type_traits>

// The per-pixel loops are written to vectorise; -O3 lets the compiler do so whatever the
// build type (no fast-math: every result stays the same).
#pragma GCC optimize("O3")

using KReductionPixel::convert;
using KReductionPixel::fromReal;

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

// The square root has its own loop so that it may use the processor's square-root
// instruction without errno handling; the values are the same (a negative gives NaN).
#pragma GCC push_options
#pragma GCC optimize("no-math-errno")
template <typename Src, typename Dst>
void squareRootPixels(const Src* __restrict source, Dst* __restrict destination, qint64 count)
{
    for (qint64 i = 0; i < count; ++i)
        destination[i] = fromReal<Dst>(std::sqrt(static_cast<double>(source[i])));
}
#pragma GCC pop_options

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
        mapPixels(source, destination, count,
                  [](Src s) { return fromReal<Dst>(std::log10(static_cast<double>(s))); });
        break;
    case KUnaryOp::PowerOfTen:
        mapPixels(source, destination, count,
                  [](Src s) { return fromReal<Dst>(std::pow(10.0, static_cast<double>(s))); });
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
    thread_local QVector<Dst> table;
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
