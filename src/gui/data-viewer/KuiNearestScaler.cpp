#include "KuiNearestScaler.h"

#include "util/KParallelBlocks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Longest side handled: below it Qt's 16.16 fixed-point sampling cannot overflow and its raster
// engine takes the paths whose rule samplePositions follows.
constexpr int kNearestScalerLongest = 32767;
// Rows are shared out among threads once the result has this many pixels, in blocks of at
// least kNearestScalerPixelsPerBlock (as for the colour conversion that precedes it).
constexpr qint64 kNearestScalerPixelsToShare = 1 << 18;
constexpr int kNearestScalerPixelsPerBlock = 1 << 16;

// A stretch of result pixels that take consecutive source pixels.
struct NearestScalerRun
{
    int target;
    int source;
    int length;
};

} // namespace

QVector<int> KuiNearestScaler::samplePositions(int length, int count)
{
    if (length <= 0 || count <= 0 || length > kNearestScalerLongest || count > kNearestScalerLongest)
        return {};
    // The scale factor as Qt forms it (count / length, then the mapped length over length),
    // so that the step rounds the same way.
    const double scale = double(count) / double(length);
    const double factor = double(length) * scale / double(length);
    const qint64 step = qint64(65536.0 / factor);
    const qint64 start = qint64(std::ceil(0.5 * double(step))) - 1;
    if (((start + step * (count - 1)) >> 16) >= length || start < 0)
        return {};
    QVector<int> positions(count);
    for (int k = 0; k < count; ++k)
        positions[k] = int((start + step * k) >> 16);
    return positions;
}

bool KuiNearestScaler::handles(const QImage& source, const QRect& part, const QSize& target)
{
    if (source.isNull() || source.format() != QImage::Format_RGB32 || part.isEmpty() || target.isEmpty())
        return false;
    if (!source.rect().contains(part))
        return false;
    if (part.width() > kNearestScalerLongest || part.height() > kNearestScalerLongest)
        return false;
    return !samplePositions(part.width(), target.width()).isEmpty()
           && !samplePositions(part.height(), target.height()).isEmpty();
}

QImage KuiNearestScaler::scaledPart(const QImage& source, const QRect& part, const QSize& target)
{
    if (!handles(source, part, target))
        return QImage();
    const QVector<int> columns = samplePositions(part.width(), target.width());
    const QVector<int> rows = samplePositions(part.height(), target.height());
    QImage result(target, QImage::Format_RGB32);
    if (result.isNull())
        return QImage();
    const int width = target.width();
    // Below a scale of one most neighbouring samples are neighbours in the source too: those
    // stretches are copied whole.
    std::vector<NearestScalerRun> runs;
    for (int x = 0; x < width; ++x) {
        if (!runs.empty() && columns[x] == columns[x - 1] + 1)
            ++runs.back().length;
        else
            runs.push_back({x, columns[x], 1});
    }
    const bool copyRuns = qint64(runs.size()) * 8 <= qint64(width);
    const qsizetype sourceStride = source.bytesPerLine();
    const uchar* origin = source.constBits() + sourceStride * part.y() + qsizetype(part.x()) * 4;
    uchar* bits = result.bits();
    const qsizetype stride = result.bytesPerLine();
    const int* column = columns.constData();
    const int* row = rows.constData();
    const NearestScalerRun* run = runs.data();
    const int runCount = int(runs.size());
    const auto body = [=](int first, int end) {
        for (int y = first; y < end; ++y) {
            QRgb* out = reinterpret_cast<QRgb*>(bits + stride * y);
            if (y > first && row[y] == row[y - 1]) {
                std::memcpy(out, bits + stride * (y - 1), size_t(width) * 4);
                continue;
            }
            const QRgb* in = reinterpret_cast<const QRgb*>(origin + sourceStride * row[y]);
            if (copyRuns) {
                for (int r = 0; r < runCount; ++r)
                    std::memcpy(out + run[r].target, in + run[r].source, size_t(run[r].length) * 4);
            } else {
                for (int x = 0; x < width; ++x)
                    out[x] = in[column[x]];
            }
        }
    };
    if (qint64(width) * target.height() < kNearestScalerPixelsToShare)
        body(0, target.height());
    else
        KParallelBlocks::run(target.height(), std::max(1, kNearestScalerPixelsPerBlock / width), 0, 4, body);
    return result;
}
