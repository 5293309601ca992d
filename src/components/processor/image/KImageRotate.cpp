#include "processor/image/KImageRotate.h"

#include "data/KPixelBuffer.h"
#include "data/KcImage.h"
#include "util/KLog.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace {

// Edge of the square tiles of the quarter turns: a tile of source rows and the matching tile
// of destination rows both stay in the first-level cache, so every cache line is fetched once
// although one side is walked across its rows.
template <typename T>
constexpr int tileEdge()
{
    return sizeof(T) >= 8 ? 32 : 64;
}

// Quarter turn: destination row j (width height) holds source column col(j), its pixel i
// coming from source row row(i). reverseRows: row(i) = H - 1 - i (else i); reverseColumns:
// col(j) = W - 1 - j (else j). Tiled so that source and destination are each read and
// written once, line by line, whatever the image size.
template <typename T, bool reverseRows, bool reverseColumns>
void quarterTurn(const T* __restrict source, int width, int height, T* __restrict destination)
{
    constexpr int B = tileEdge<T>();
    const std::ptrdiff_t W = width, H = height;
    for (std::ptrdiff_t j0 = 0; j0 < W; j0 += B) {
        const std::ptrdiff_t j1 = std::min<std::ptrdiff_t>(W, j0 + B);
        for (std::ptrdiff_t i0 = 0; i0 < H; i0 += B) {
            const std::ptrdiff_t i1 = std::min<std::ptrdiff_t>(H, i0 + B);
            for (std::ptrdiff_t j = j0; j < j1; ++j) {
                const std::ptrdiff_t col = reverseColumns ? W - 1 - j : j;
                T* out = destination + j * H;
                if (reverseRows) {
                    const T* in = source + (H - 1) * W + col;
                    for (std::ptrdiff_t i = i0; i < i1; ++i)
                        out[i] = in[-i * W];
                } else {
                    const T* in = source + col;
                    for (std::ptrdiff_t i = i0; i < i1; ++i)
                        out[i] = in[i * W];
                }
            }
        }
    }
}

template <typename T>
void reverseRow(const T* __restrict source, std::ptrdiff_t count, T* __restrict destination)
{
    for (std::ptrdiff_t i = 0; i < count; ++i)
        destination[i] = source[count - 1 - i];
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
        if (flip)
            quarterTurn<T, true, true>(source, int(W), int(H), destination);
        else
            quarterTurn<T, true, false>(source, int(W), int(H), destination);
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
        if (flip)
            quarterTurn<T, false, false>(source, int(W), int(H), destination);
        else
            quarterTurn<T, false, true>(source, int(W), int(H), destination);
        outWidth = height;
        outHeight = width;
        break;
    default:
        break;
    }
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
    template KError rotateImage<T>(const KcImageT<T>&, KcImageT<T>&, int, bool);
K_ROTATE(quint16)
K_ROTATE(qint32)
K_ROTATE(float)
K_ROTATE(double)
#undef K_ROTATE
