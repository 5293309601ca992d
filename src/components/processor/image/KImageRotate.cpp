#include "processor/image/KImageRotate.h"

#include "data/KPixelBuffer.h"
#include "data/KcImage.h"
#include "util/KLog.h"
#include "util/KParallelBlocks.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// The per-pixel loops are written to vectorise; -O3 lets the compiler do so whatever the
// build type (no fast-math: every result stays the same).
#pragma GCC optimize("O3")

namespace {

// Edge of the square tiles of the quarter turns: a tile of source rows and the matching tile
// of destination rows both stay in the first-level cache, so every cache line is fetched once
// although one side is walked across its rows.
template <typename T>
constexpr int tileEdge()
{
    return sizeof(T) >= 4 ? 32 : 64;
}

#ifdef __SSE2__
// A square block of 16 / sizeof(T) pixels a side turned in registers: rows are the 16-byte
// source pieces rows[m] (m = 0 .. n-1), and the block's column k, read down the rows, is
// stored at columns[k]. Pixels are moved as bits (no arithmetic), so every value, NaN
// included, arrives as it was.
template <int bytes>
inline void transposeBlock(const void* const* rows, void* const* columns)
{
    if constexpr (bytes == 2) {
        __m128i a[8];
        for (int m = 0; m < 8; ++m)
            a[m] = _mm_loadu_si128(static_cast<const __m128i*>(rows[m]));
        const __m128i t0 = _mm_unpacklo_epi16(a[0], a[1]), t1 = _mm_unpackhi_epi16(a[0], a[1]);
        const __m128i t2 = _mm_unpacklo_epi16(a[2], a[3]), t3 = _mm_unpackhi_epi16(a[2], a[3]);
        const __m128i t4 = _mm_unpacklo_epi16(a[4], a[5]), t5 = _mm_unpackhi_epi16(a[4], a[5]);
        const __m128i t6 = _mm_unpacklo_epi16(a[6], a[7]), t7 = _mm_unpackhi_epi16(a[6], a[7]);
        const __m128i u0 = _mm_unpacklo_epi32(t0, t2), u1 = _mm_unpackhi_epi32(t0, t2);
        const __m128i u2 = _mm_unpacklo_epi32(t1, t3), u3 = _mm_unpackhi_epi32(t1, t3);
        const __m128i u4 = _mm_unpacklo_epi32(t4, t6), u5 = _mm_unpackhi_epi32(t4, t6);
        const __m128i u6 = _mm_unpacklo_epi32(t5, t7), u7 = _mm_unpackhi_epi32(t5, t7);
        const __m128i b[8] = {_mm_unpacklo_epi64(u0, u4), _mm_unpackhi_epi64(u0, u4), _mm_unpacklo_epi64(u1, u5),
                              _mm_unpackhi_epi64(u1, u5), _mm_unpacklo_epi64(u2, u6), _mm_unpackhi_epi64(u2, u6),
                              _mm_unpacklo_epi64(u3, u7), _mm_unpackhi_epi64(u3, u7)};
        for (int k = 0; k < 8; ++k)
            _mm_storeu_si128(static_cast<__m128i*>(columns[k]), b[k]);
    } else if constexpr (bytes == 4) {
        __m128i a[4];
        for (int m = 0; m < 4; ++m)
            a[m] = _mm_loadu_si128(static_cast<const __m128i*>(rows[m]));
        const __m128i t0 = _mm_unpacklo_epi32(a[0], a[1]), t1 = _mm_unpackhi_epi32(a[0], a[1]);
        const __m128i t2 = _mm_unpacklo_epi32(a[2], a[3]), t3 = _mm_unpackhi_epi32(a[2], a[3]);
        const __m128i b[4] = {_mm_unpacklo_epi64(t0, t2), _mm_unpackhi_epi64(t0, t2), _mm_unpacklo_epi64(t1, t3),
                              _mm_unpackhi_epi64(t1, t3)};
        for (int k = 0; k < 4; ++k)
            _mm_storeu_si128(static_cast<__m128i*>(columns[k]), b[k]);
    } else {
        const __m128i a0 = _mm_loadu_si128(static_cast<const __m128i*>(rows[0]));
        const __m128i a1 = _mm_loadu_si128(static_cast<const __m128i*>(rows[1]));
        _mm_storeu_si128(static_cast<__m128i*>(columns[0]), _mm_unpacklo_epi64(a0, a1));
        _mm_storeu_si128(static_cast<__m128i*>(columns[1]), _mm_unpackhi_epi64(a0, a1));
    }
}
#endif

// The pixels of rows i0 .. i1 - 1 and columns j0 .. j1 - 1 of the quarter turn described below,
// in blocks turned in registers where they fit, the rest pixel by pixel.
template <typename T, bool reverseRows, bool reverseColumns>
void turnRectangle(const T* __restrict source, std::ptrdiff_t W, std::ptrdiff_t H, T* __restrict destination,
                   std::ptrdiff_t j0, std::ptrdiff_t j1, std::ptrdiff_t i0, std::ptrdiff_t i1)
{
    std::ptrdiff_t j = j0;
#ifdef __SSE2__
    // Blocks of n x n pixels turned in registers: n destination rows at once, n pixels of
    // each, from n source rows; the pixels left over at the rectangle's end go one by one.
    constexpr std::ptrdiff_t n = 16 / std::ptrdiff_t(sizeof(T));
    for (; j + n <= j1; j += n) {
        // Source columns first .. first + n - 1 feed destination rows j .. j + n - 1, in that
        // order or the reverse.
        const std::ptrdiff_t first = reverseColumns ? W - n - j : j;
        std::ptrdiff_t i = i0;
        for (; i + n <= i1; i += n) {
            const void* rows[n];
            void* columns[n];
            for (std::ptrdiff_t m = 0; m < n; ++m) {
                rows[m] = source + (reverseRows ? H - 1 - (i + m) : i + m) * W + first;
                columns[m] = destination + (j + (reverseColumns ? n - 1 - m : m)) * H + i;
            }
            transposeBlock<int(sizeof(T))>(rows, columns);
        }
        for (; i < i1; ++i) {
            const T* in = source + (reverseRows ? H - 1 - i : i) * W;
            for (std::ptrdiff_t k = 0; k < n; ++k)
                destination[(j + k) * H + i] = in[reverseColumns ? W - 1 - (j + k) : j + k];
        }
    }
#endif
    // Four destination rows at once: each source row gives four neighbouring pixels, so the
    // strided reads fall four times less often.
    for (; j + 4 <= j1; j += 4) {
        const std::ptrdiff_t step = reverseColumns ? -1 : 1;
        const std::ptrdiff_t col = reverseColumns ? W - 1 - j : j;
        T* out0 = destination + j * H;
        T* out1 = out0 + H;
        T* out2 = out1 + H;
        T* out3 = out2 + H;
        for (std::ptrdiff_t i = i0; i < i1; ++i) {
            const T* in = source + (reverseRows ? H - 1 - i : i) * W + col;
            out0[i] = in[0];
            out1[i] = in[step];
            out2[i] = in[2 * step];
            out3[i] = in[3 * step];
        }
    }
    for (; j < j1; ++j) {
        const std::ptrdiff_t col = reverseColumns ? W - 1 - j : j;
        T* out = destination + j * H;
        for (std::ptrdiff_t i = i0; i < i1; ++i)
            out[i] = source[(reverseRows ? H - 1 - i : i) * W + col];
    }
}

#ifdef __SSE2__
// Results of at least this many bytes are written past the caches (they are far larger than a
// core's own cache, and a turned cube is larger still): whole 64-byte lines, none read first.
constexpr std::ptrdiff_t kStreamedResultBytes = std::ptrdiff_t(1) << 20;

// One tile of L x L pixels, L = 64 / sizeof(T), so that a tile's row is one cache line of the
// source and of the result. Image rows a power of two bytes apart fall in the same few cache
// sets, so the tile is turned into a small buffer first and each result line is then written
// whole, at once.
template <typename T, bool reverseRows, bool reverseColumns, bool stream>
void turnLineTile(const T* __restrict source, std::ptrdiff_t W, std::ptrdiff_t H, T* __restrict destination,
                  std::ptrdiff_t j0, std::ptrdiff_t i0)
{
    constexpr std::ptrdiff_t L = 64 / std::ptrdiff_t(sizeof(T));
    constexpr std::ptrdiff_t n = 16 / std::ptrdiff_t(sizeof(T));
    alignas(64) T tile[L * L];
    for (std::ptrdiff_t i = 0; i < L; i += n) {
        const void* rows[n];
        for (std::ptrdiff_t m = 0; m < n; ++m)
            rows[m] = source + (reverseRows ? H - 1 - (i0 + i + m) : i0 + i + m) * W;
        for (std::ptrdiff_t step = 0; step < L; step += n) {
            // Source pixels left to right in either direction of the turn.
            const std::ptrdiff_t j = reverseColumns ? L - n - step : step;
            const std::ptrdiff_t first = reverseColumns ? W - n - (j0 + j) : j0 + j;
            const void* from[n];
            void* to[n];
            for (std::ptrdiff_t m = 0; m < n; ++m) {
                from[m] = static_cast<const T*>(rows[m]) + first;
                to[m] = tile + (j + (reverseColumns ? n - 1 - m : m)) * L + i;
            }
            transposeBlock<int(sizeof(T))>(from, to);
        }
    }
    for (std::ptrdiff_t k = 0; k < L; ++k) {
        const __m128i* in = reinterpret_cast<const __m128i*>(tile + k * L);
        __m128i* out = reinterpret_cast<__m128i*>(destination + (j0 + k) * H + i0);
        for (int q = 0; q < 4; ++q) {
            if constexpr (stream)
                _mm_stream_si128(out + q, _mm_load_si128(in + q));
            else
                _mm_storeu_si128(out + q, _mm_load_si128(in + q));
        }
    }
}

template <typename T, bool reverseRows, bool reverseColumns, bool stream>
void turnLineTiles(const T* __restrict source, std::ptrdiff_t W, std::ptrdiff_t H, T* __restrict destination,
                   std::ptrdiff_t firstRow, std::ptrdiff_t endRow, std::ptrdiff_t beginColumn,
                   std::ptrdiff_t endColumn)
{
    constexpr std::ptrdiff_t L = 64 / std::ptrdiff_t(sizeof(T));
    for (std::ptrdiff_t j0 = firstRow; j0 < endRow; j0 += L)
        for (std::ptrdiff_t i0 = beginColumn; i0 < endColumn; i0 += L)
            turnLineTile<T, reverseRows, reverseColumns, stream>(source, W, H, destination, j0, i0);
    if constexpr (stream)
        _mm_sfence(); // the streamed lines are visible before the result is handed on
}
#endif

// Quarter turn: destination row j (H pixels) holds source column col(j), its pixel i
// coming from source row row(i). reverseRows: row(i) = H - 1 - i (else i); reverseColumns:
// col(j) = W - 1 - j (else j). Tiled so that source and destination are each read and
// written once, line by line, whatever the image size.
//
// Only destination columns columnBegin .. columnEnd - 1 (the source rows row(i) of that band)
// are written: columnBegin a multiple of kQuarterTurnBand pixels (a whole number of line
// tiles), columnEnd one too or H. Bands are turned side by side on several threads; each
// reads its own source rows.
constexpr std::ptrdiff_t kQuarterTurnBand = 256;

template <typename T, bool reverseRows, bool reverseColumns>
void quarterTurn(const T* __restrict source, int width, int height, T* __restrict destination,
                 std::ptrdiff_t columnBegin, std::ptrdiff_t columnEnd)
{
    const std::ptrdiff_t W = width, H = height;
    // Destination rows firstRow .. endRow - 1, columns columnBegin .. endColumn - 1, go in line tiles.
    std::ptrdiff_t firstRow = 0, endRow = 0, endColumn = 0;
#ifdef __SSE2__
    constexpr std::ptrdiff_t L = 64 / std::ptrdiff_t(sizeof(T));
    const std::ptrdiff_t tiledRows = W / L * L, tiledColumns = H / L * L;
    if (tiledRows > 0 && tiledColumns > 0) {
        // The tiles' source columns start at column 0, so that they are whole lines when the
        // source rows are.
        firstRow = reverseColumns ? W - tiledRows : 0;
        endRow = firstRow + tiledRows;
        endColumn = std::max(columnBegin, std::min(tiledColumns, columnEnd));
        const bool aligned = reinterpret_cast<uintptr_t>(destination) % 16 == 0 && (H * sizeof(T)) % 16 == 0;
        if (aligned && W * H * std::ptrdiff_t(sizeof(T)) >= kStreamedResultBytes)
            turnLineTiles<T, reverseRows, reverseColumns, true>(source, W, H, destination, firstRow, endRow,
                                                                columnBegin, endColumn);
        else
            turnLineTiles<T, reverseRows, reverseColumns, false>(source, W, H, destination, firstRow, endRow,
                                                                 columnBegin, endColumn);
    } else {
        endColumn = columnBegin;
    }
#else
    endColumn = columnBegin;
#endif
    // The rest in square tiles: destination rows outside the tiled ones across the band, and
    // the ends (from endColumn) of the tiled rows.
    constexpr std::ptrdiff_t B = tileEdge<T>();
    auto rest = [&](std::ptrdiff_t j0, std::ptrdiff_t j1, std::ptrdiff_t from) {
        for (std::ptrdiff_t i0 = from; i0 < columnEnd && j0 < j1; i0 += B)
            turnRectangle<T, reverseRows, reverseColumns>(source, W, H, destination, j0, j1, i0,
                                                         std::min<std::ptrdiff_t>(columnEnd, i0 + B));
    };
    for (std::ptrdiff_t j0 = 0; j0 < W; j0 += B) {
        const std::ptrdiff_t j1 = std::min<std::ptrdiff_t>(W, j0 + B);
        rest(j0, std::min(j1, firstRow), columnBegin);
        rest(std::max(j0, firstRow), std::min(j1, endRow), endColumn);
        rest(std::max(j0, endRow), j1, columnBegin);
    }
}

// The quarter turn of the four kinds (90 or 270, flipped or not) over one band of columns.
template <typename T>
void quarterTurnBand(const T* source, int width, int height, T* destination, int angle, bool flip,
                     std::ptrdiff_t columnBegin, std::ptrdiff_t columnEnd)
{
    if (angle == 90) {
        if (flip)
            quarterTurn<T, true, true>(source, width, height, destination, columnBegin, columnEnd);
        else
            quarterTurn<T, true, false>(source, width, height, destination, columnBegin, columnEnd);
    } else {
        if (flip)
            quarterTurn<T, false, false>(source, width, height, destination, columnBegin, columnEnd);
        else
            quarterTurn<T, false, true>(source, width, height, destination, columnBegin, columnEnd);
    }
}

// The source is read forwards and the result written backwards: read backwards, a row's
// reversal ran at about two thirds of this speed (the loads run against the hardware's
// prefetching, which the stores do not need).
template <typename T>
void reverseRow(const T* __restrict source, std::ptrdiff_t count, T* __restrict destination)
{
    for (std::ptrdiff_t i = 0; i < count; ++i)
        destination[count - 1 - i] = source[i];
}

} // namespace

template <typename T>
void transformImageBuffer(const T* source, int width, int height, T* destination, int& outWidth, int& outHeight,
                          int angle, bool flip)
{
    const std::ptrdiff_t W = std::max(width, 0), H = std::max(height, 0);
    switch (angle) {
    case 0:
        if (!flip) {
            if (W * H > 0)
                std::memcpy(destination, source, size_t(W * H) * sizeof(T));
        } else {
            for (std::ptrdiff_t y = 0; y < H; ++y)
                std::memcpy(destination + y * W, source + (H - 1 - y) * W, size_t(W) * sizeof(T));
        }
        outWidth = width;
        outHeight = height;
        break;
    case 90:
        quarterTurnBand(source, int(W), int(H), destination, angle, flip, 0, H);
        outWidth = height;
        outHeight = width;
        break;
    case 180:
        if (!flip) {
            reverseRow(source, W * H, destination);
        } else {
            for (std::ptrdiff_t y = 0; y < H; ++y)
                reverseRow(source + y * W, W, destination + y * W);
        }
        outWidth = width;
        outHeight = height;
        break;
    case 270:
        quarterTurnBand(source, int(W), int(H), destination, angle, flip, 0, H);
        outWidth = height;
        outHeight = width;
        break;
    default:
        break;
    }
}

template <typename T>
void transformImageBufferParallel(const T* source, int width, int height, T* destination, int& outWidth,
                                  int& outHeight, int angle, bool flip, int threads)
{
    const std::ptrdiff_t W = std::max(width, 0), H = std::max(height, 0);
    constexpr std::ptrdiff_t band = kQuarterTurnBand;
    if ((angle != 90 && angle != 270) || H < 2 * band) {
        // A quarter turn of a few rows, or the straight copies and reversals, which one
        // thread runs at the memory's pace.
        transformImageBuffer(source, width, height, destination, outWidth, outHeight, angle, flip);
        return;
    }
    // Bands of source rows, each turned into its own columns of every destination row.
    const int bands = int((H + band - 1) / band);
    KParallelBlocks::run(bands, 1, threads, [&](int first, int end) {
        quarterTurnBand(source, int(W), int(H), destination, angle, flip, first * band,
                        std::min<std::ptrdiff_t>(H, std::ptrdiff_t(end) * band));
    });
    outWidth = height;
    outHeight = width;
}

template <typename T>
KError rotateImage(const KcImageT<T>& source, KcImageT<T>& destination, int angle, bool flip)
{
    const QSize size = source.getSize();
    const QVector<T> pixels = source.getData();
    const qint64 expected = qint64(std::max(size.width(), 0)) * qint64(std::max(size.height(), 0));
    if (!pixels.isEmpty() && (size.width() < 0 || size.height() < 0 || expected != pixels.size())) {
        KLOG_FAILURE(QString("rotateImage : %1 pixels do not fill an image of %2 x %3")
                         .arg(pixels.size())
                         .arg(size.width())
                         .arg(size.height()));
        return KErr::Failure;
    }
    const bool known = angle == 0 || angle == 90 || angle == 180 || angle == 270;
    QVector<T> turned = known ? uninitialisedPixels<T>(pixels.size()) : QVector<T>(pixels.size(), T(0));
    int outWidth = 0, outHeight = 0;
    if (pixels.isEmpty()) {
        // Nothing to move; the size still turns, so an empty image keeps its shape.
        if (known) {
            const bool quarter = angle == 90 || angle == 270;
            outWidth = quarter ? size.height() : size.width();
            outHeight = quarter ? size.width() : size.height();
        }
    } else {
        transformImageBuffer<T>(pixels.constData(), size.width(), size.height(), turned.data(), outWidth, outHeight,
                                angle, flip);
    }
    destination.setData(turned, KcImageInfo(QSize(outWidth, outHeight), source.getImageInfoMap()));
    return KErr::Ok;
}

namespace {

// p(a - x) by the recursion p = q + c x^(n-1): reflect q (the first n - 1 coefficients), then
// add c times the reflection of x^(n-1)... written as c a (a - x)^(n-2) - c x (a - x)^(n-2).
// The reflections of the monomials are kept per length, so the work grows as n^3, not 2^n;
// every value is computed by the same operations in the same order as the plain recursion.
QVector<double> reflectWith(const QVector<double>& c, double a, std::map<int, QVector<double>>& monomials)
{
    const int n = c.size();
    if (n < 2)
        return c;
    QVector<double> b(n, 0.0);
    const QVector<double> head = reflectWith(c.mid(0, n - 1), a, monomials);
    std::copy(head.cbegin(), head.cend(), b.begin());
    auto found = monomials.find(n - 1);
    if (found == monomials.end()) {
        QVector<double> unit(n - 1, 0.0);
        unit[n - 2] = 1.0;
        found = monomials.emplace(n - 1, reflectWith(unit, a, monomials)).first;
    }
    const QVector<double>& m = found->second;
    const double last = c[n - 1];
    for (int i = 0; i <= n - 2; ++i) {
        b[i] += last * a * m[i];
        b[i + 1] -= last * m[i];
    }
    return b;
}

} // namespace

QVector<double> reflectPolynomial(QVector<double> coefficients, double a)
{
    std::map<int, QVector<double>> monomials;
    return reflectWith(coefficients, a, monomials);
}

#define K_ROTATE(T)                                                                                                 \
    template void transformImageBuffer<T>(const T*, int, int, T*, int&, int&, int, bool);                          \
    template void transformImageBufferParallel<T>(const T*, int, int, T*, int&, int&, int, bool, int);              \
    template KError rotateImage<T>(const KcImageT<T>&, KcImageT<T>&, int, bool);
K_ROTATE(quint16)
K_ROTATE(qint32)
K_ROTATE(float)
K_ROTATE(double)
#undef K_ROTATE
