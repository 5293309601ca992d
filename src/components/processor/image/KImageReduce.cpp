#include "processor/image/KImageReduce.h"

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
    std::vector<double> acc(static_cast<size_t>(outWidth));
    const double blockSize = double(binningX) * double(binningY);
    const Src* in = pixels.constData();
    Dst* out = result.data();
    const std::ptrdiff_t sourceWidth = size.width();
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
