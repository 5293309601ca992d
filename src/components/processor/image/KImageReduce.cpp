#include "processor/image/KImageReduce.h"

#include "data/KDataTypes.h"
#include "data/KPixelBuffer.h"
#include "data/KcImage.h"
#include "processor/image/KReductionPixel.h"
#include "util/KLog.h"

#include <cstring>
#include <type_traits>
#include <vector>

// The per-pixel loops are written to vectorise; -O3 lets the compiler do so whatever the
// build type (no fast-math: every result stays the same).
#pragma GCC optimize("O3")

namespace {

const char* const kSizeMessage = "reduceImage : Insuffisant image size for theses crop parameters";

// True when the pixels fill the image's size, so that every index below width x height is
// inside the vector.
template <typename Src>
bool pixelsFillSize(const QVector<Src>& pixels, const QSize& size)
{
    if (size.width() < 0 || size.height() < 0)
        return pixels.isEmpty();
    return qint64(size.width()) * qint64(size.height()) <= pixels.size();
}

// True when columns x .. x + columns - 1 and rows y .. y + rows - 1 are all inside the image
// (64-bit sums: no overflow for any int).
bool rectangleInside(const QSize& size, qint64 x, qint64 y, qint64 columns, qint64 rows)
{
    return x >= 0 && y >= 0 && columns >= 0 && rows >= 0 && x + columns <= size.width() &&
           y + rows <= size.height();
}

template <typename Src, typename Dst>
void convertRow(const Src* __restrict source, Dst* __restrict destination, int count)
{
    if constexpr (std::is_same<Src, Dst>::value) {
        std::memcpy(destination, source, size_t(count) * sizeof(Src));
    } else {
        for (int i = 0; i < count; ++i)
            destination[i] = KReductionPixel::convert<Src, Dst>(source[i]);
    }
}

// Adds each block of bx source pixels of one row to its accumulator, left to right. The
// block width is a template argument for the common factors, so that the loop has no
// division and vectorises.
template <int BX, typename Src>
void accumulateRow(const Src* __restrict row, double* __restrict acc, int outWidth)
{
    for (int o = 0; o < outWidth; ++o) {
        double sum = acc[o];
        for (int j = 0; j < BX; ++j)
            sum += static_cast<double>(row[o * BX + j]);
        acc[o] = sum;
    }
}

template <typename Src>
void accumulateRow(const Src* __restrict row, double* __restrict acc, int outWidth, int bx)
{
    switch (bx) {
    case 1:
        accumulateRow<1>(row, acc, outWidth);
        return;
    case 2:
        accumulateRow<2>(row, acc, outWidth);
        return;
    case 4:
        accumulateRow<4>(row, acc, outWidth);
        return;
    default:
        break;
    }
    for (int o = 0; o < outWidth; ++o) {
        const Src* block = row + std::ptrdiff_t(o) * bx;
        double sum = acc[o];
        for (int j = 0; j < bx; ++j)
            sum += static_cast<double>(block[j]);
        acc[o] = sum;
    }
}

// Unsigned 16-bit sources: a block of at most 65537 pixels sums to less than 2^32, so its
// sum is added exactly in 32-bit integers, two or four pixels per word read. The double sums
// of the general path are exact for such blocks too, so the means are the same.
constexpr qint64 kMaxExactU16Block = 65537;

inline quint32 pairSum(const quint16* p)
{
    quint32 w;
    std::memcpy(&w, p, sizeof w); // either byte order: both halves are added
    return (w & 0xFFFFu) + (w >> 16);
}

template <int BX, bool First>
void sumRowU16(const quint16* __restrict row, quint32* __restrict acc, int outWidth)
{
    for (int o = 0; o < outWidth; ++o) {
        quint32 s;
        if constexpr (BX == 1)
            s = row[o];
        else if constexpr (BX == 2)
            s = pairSum(row + 2 * o);
        else
            s = pairSum(row + 4 * o) + pairSum(row + 4 * o + 2);
        acc[o] = First ? s : acc[o] + s;
    }
}

template <bool First>
void sumRowU16(const quint16* __restrict row, quint32* __restrict acc, int outWidth, int bx)
{
    switch (bx) {
    case 1:
        sumRowU16<1, First>(row, acc, outWidth);
        return;
    case 2:
        sumRowU16<2, First>(row, acc, outWidth);
        return;
    case 4:
        sumRowU16<4, First>(row, acc, outWidth);
        return;
    default:
        break;
    }
    for (int o = 0; o < outWidth; ++o) {
        const quint16* block = row + std::ptrdiff_t(o) * bx;
        quint32 s = 0;
        for (int j = 0; j < bx; ++j)
            s += block[j];
        acc[o] = First ? s : acc[o] + s;
    }
}

// The means of one output row from its exact block sums. A block of 2^k pixels divides by a
// shift (integer outputs: the mean is below 65536 and not negative, so its truncation is the
// integer quotient) or multiplies by 2^-k (exact, so the same double as the division);
// other block sizes divide as the general path does.
template <typename Dst>
void meanRowU16(const quint32* __restrict acc, Dst* __restrict out, int count, double blockSize, int shift)
{
    if (shift >= 0) {
        if constexpr (std::is_integral<Dst>::value) {
            for (int i = 0; i < count; ++i)
                out[i] = static_cast<Dst>(acc[i] >> shift);
        } else {
            // A mean of 16-bit pixels lies in [0, 65535]: the plain cast is the nearest float.
            const double scale = 1.0 / blockSize;
            for (int i = 0; i < count; ++i)
                out[i] = static_cast<Dst>(static_cast<double>(acc[i]) * scale);
        }
        return;
    }
    for (int i = 0; i < count; ++i) {
        if constexpr (std::is_integral<Dst>::value)
            out[i] = KReductionPixel::fromReal<Dst>(static_cast<double>(acc[i]) / blockSize);
        else
            out[i] = static_cast<Dst>(static_cast<double>(acc[i]) / blockSize);
    }
}

// log2 of a block size that is a power of two, -1 otherwise.
int powerOfTwoShift(qint64 blockSize)
{
    if (blockSize <= 0 || (blockSize & (blockSize - 1)) != 0)
        return -1;
    int shift = 0;
    while ((qint64(1) << shift) < blockSize)
        ++shift;
    return shift;
}

template <typename Dst>
void binU16(const quint16* in, std::ptrdiff_t sourceWidth, Dst* out, int x, int y, int bx, int by, int outWidth,
            int outHeight)
{
    std::vector<quint32> acc(static_cast<size_t>(outWidth));
    const qint64 block = qint64(bx) * by;
    const int shift = powerOfTwoShift(block);
    for (int o = 0; o < outHeight; ++o) {
        const quint16* first = in + (std::ptrdiff_t(y) + std::ptrdiff_t(o) * by) * sourceWidth + x;
        sumRowU16<true>(first, acc.data(), outWidth, bx);
        for (int k = 1; k < by; ++k)
            sumRowU16<false>(first + k * sourceWidth, acc.data(), outWidth, bx);
        meanRowU16(acc.data(), out + std::ptrdiff_t(o) * outWidth, outWidth, double(block), shift);
    }
}

} // namespace

int selectionBoundingBox(QVector<QPoint> selection, QPoint& topLeft, QSize& size)
{
    if (selection.isEmpty()) {
        KLOG_FAILURE("reduceImage : Empty Selection");
        return -1;
    }
    int minX = selection.first().x(), maxX = minX;
    int minY = selection.first().y(), maxY = minY;
    for (const QPoint& p : selection) {
        if (p.x() < minX)
            minX = p.x();
        else if (p.x() > maxX)
            maxX = p.x();
        if (p.y() < minY)
            minY = p.y();
        else if (p.y() > maxY)
            maxY = p.y();
    }
    topLeft = QPoint(minX, minY);
    size = QSize(maxX - minX + 1, maxY - minY + 1);
    return 0;
}

qint64 reduceImageWorkingBytes(int sourceType, int binningX, int binningY, int width)
{
    if (binningX <= 0 || binningY <= 0 || (binningX == 1 && binningY == 1) || width <= 0)
        return 0;
    const bool exact = sourceType == KDataType::UInt16 && qint64(binningX) * binningY <= kMaxExactU16Block;
    return qint64(width / binningX) * qint64(exact ? sizeof(quint32) : sizeof(double));
}

int checkRegionNotEmpty(int width, int height)
{
    if (width == 0 || height == 0) {
        KLOG_FAILURE("reduceImage : null roi size");
        return -1;
    }
    return 0;
}

template <typename Src, typename Dst>
int reduceImage(const KcImageT<Src>& source, KcImageT<Dst>& target, int x, int y, int width, int height)
{
    const QSize size = source.getSize();
    const QVector<Src> pixels = source.getData();
    if (!rectangleInside(size, x, y, width, height) || !pixelsFillSize(pixels, size)) {
        KLOG_FAILURE(kSizeMessage);
        return -1;
    }
    QVector<Dst> result = uninitialisedPixels<Dst>(width * height);
    const Src* in = pixels.constData();
    Dst* out = result.data();
    for (int r = 0; r < height; ++r)
        convertRow<Src, Dst>(in + std::ptrdiff_t(y + r) * size.width() + x, out + std::ptrdiff_t(r) * width, width);
    target.setData(result, KcImageInfo(QSize(width, height), source.getImageInfoMap()));
    return 0;
}

template <typename Src, typename Dst>
int reduceImage(const KcImageT<Src>& source, KcImageT<Dst>& target, int binningX, int binningY, int x, int y,
                int width, int height)
{
    if (binningX == 1 && binningY == 1)
        return reduceImage<Src, Dst>(source, target, x, y, width, height);
    if (binningX == 0 || binningY == 0) {
        KLOG_FAILURE("reduceImage : null binning");
        return -1;
    }
    if (checkRegionNotEmpty(width, height) != 0)
        return -1;
    const QSize size = source.getSize();
    const QVector<Src> pixels = source.getData();
    if (binningX < 0 || binningY < 0 || width < 0 || height < 0) {
        KLOG_FAILURE(kSizeMessage);
        return -1;
    }
    const int outWidth = width / binningX;
    const int outHeight = height / binningY;
    // Only the kept part must lie inside; the dropped remainder may pass the edges.
    if (!rectangleInside(size, x, y, qint64(binningX) * outWidth, qint64(binningY) * outHeight) ||
        !pixelsFillSize(pixels, size)) {
        KLOG_FAILURE(kSizeMessage);
        return -1;
    }
    QVector<Dst> result = uninitialisedPixels<Dst>(outWidth * outHeight);
    const Src* in = pixels.constData();
    Dst* out = result.data();
    const std::ptrdiff_t sourceWidth = size.width();
    if constexpr (std::is_same<Src, quint16>::value) {
        if (qint64(binningX) * binningY <= kMaxExactU16Block) {
            binU16(in, sourceWidth, out, x, y, binningX, binningY, outWidth, outHeight);
            target.setData(result, KcImageInfo(QSize(outWidth, outHeight), source.getImageInfoMap()));
            return 0;
        }
    }
    std::vector<double> acc(static_cast<size_t>(outWidth));
    const double blockSize = double(binningX) * double(binningY);
    for (int o = 0; o < outHeight; ++o) {
        std::fill(acc.begin(), acc.end(), 0.0);
        for (int k = 0; k < binningY; ++k) {
            const std::ptrdiff_t r = std::ptrdiff_t(y) + std::ptrdiff_t(o) * binningY + k;
            accumulateRow(in + r * sourceWidth + x, acc.data(), outWidth, binningX);
        }
        Dst* outRow = out + std::ptrdiff_t(o) * outWidth;
        for (int i = 0; i < outWidth; ++i)
            outRow[i] = KReductionPixel::fromReal<Dst>(acc[size_t(i)] / blockSize);
    }
    target.setData(result, KcImageInfo(QSize(outWidth, outHeight), source.getImageInfoMap()));
    return 0;
}

// The instantiation table: every pair of the four pixel types, both overloads.
#define K_REDUCE(Src, Dst)                                                                                          \
    template int reduceImage<Src, Dst>(const KcImageT<Src>&, KcImageT<Dst>&, int, int, int, int);                  \
    template int reduceImage<Src, Dst>(const KcImageT<Src>&, KcImageT<Dst>&, int, int, int, int, int, int);
#define K_REDUCE_ROW(Src)                                                                                           \
    K_REDUCE(Src, quint16)                                                                                          \
    K_REDUCE(Src, qint32)                                                                                           \
    K_REDUCE(Src, float)                                                                                            \
    K_REDUCE(Src, double)
K_REDUCE_ROW(quint16)
K_REDUCE_ROW(qint32)
K_REDUCE_ROW(float)
K_REDUCE_ROW(double)
#undef K_REDUCE_ROW
#undef K_REDUCE
