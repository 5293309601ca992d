#include "KcSimulatedCamera.h"

#include "KcSimulatedCameraSupport.h"
#include "util/KCpuDispatch.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace {

KCamData saturate(qint64 value)
{
    return KCamData(std::min<qint64>(value, 65535));
}

// Normal draws times 32 (within +-127) for the frames' noise; the rows of a frame start at
// offsets of their own, at most kNoiseOffsets into the table.
constexpr int kNoiseOffsets = 1 << 16;
constexpr int kMaxSensorSide = 16384; // either side: a column is read out as a line too

const std::vector<qint8>& noiseTable()
{
    static const std::vector<qint8> table = [] {
        std::vector<qint8> t(std::size_t(kNoiseOffsets + kMaxSensorSide));
        // A fixed generator: the same frames on every run and every compiler.
        std::uint64_t state = 0x9E3779B97F4A7C15ull;
        const auto next = [&state] {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            return (double(state >> 11) + 0.5) / 9007199254740992.0;
        };
        for (std::size_t i = 0; i < t.size(); i += 2) {
            const double r = std::sqrt(-2.0 * std::log(next()));
            const double a = 6.283185307179586 * next();
            const double pair[2] = {r * std::cos(a), r * std::sin(a)};
            for (std::size_t k = 0; k < 2 && i + k < t.size(); ++k)
                t[i + k] = qint8(std::max(-127.0, std::min(127.0, std::round(pair[k] * 32.0))));
        }
        return t;
    }();
    return table;
}

// Where row y of frame k starts in the noise table.
int noiseOffset(quint32 frame, int y)
{
    std::uint32_t h = frame * 2654435761u ^ (std::uint32_t(y) * 2246822519u + 0x165667B1u);
    h ^= h >> 15;
    h *= 2246822519u;
    h ^= h >> 13;
    return int(h & std::uint32_t(kNoiseOffsets - 1));
}

typedef int SimVec8i __attribute__((vector_size(32)));
typedef unsigned short SimVec8u16 __attribute__((vector_size(16)));
typedef unsigned char SimVec8u8 __attribute__((vector_size(8)));
typedef signed char SimVec8i8 __attribute__((vector_size(8)));

// One row of a frame: each value clean + trunc(noise x code / 128), kept within 0..65535; eight
// pixels at a time, the same values as one by one.
K_DISPATCH_AVX2 void addNoise(const KCamData* clean, const quint8* code, const qint8* noise, int n, KCamData* out)
{
    const SimVec8i zero = {};
    const SimVec8i top = zero + 65535;
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        SimVec8u16 c;
        SimVec8u8 d;
        SimVec8i8 z;
        std::memcpy(&c, clean + i, sizeof c);
        std::memcpy(&d, code + i, sizeof d);
        std::memcpy(&z, noise + i, sizeof z);
        SimVec8i v = __builtin_convertvector(c, SimVec8i)
                     + (__builtin_convertvector(z, SimVec8i) * __builtin_convertvector(d, SimVec8i)) / 128;
        v = v < zero ? zero : v;
        v = v > top ? top : v;
        const SimVec8u16 r = __builtin_convertvector(v, SimVec8u16);
        std::memcpy(out + i, &r, sizeof r);
    }
    for (; i < n; ++i) {
        const int v = int(clean[i]) + (int(noise[i]) * int(code[i])) / 128;
        out[i] = KCamData(std::min(65535, std::max(0, v)));
    }
}

// The deviation code of a signal: 4 sqrt(signal + read noise^2), at most 255.
quint8 noiseCode(qint64 signal)
{
    const double deviation = std::sqrt(double(std::max<qint64>(signal, 0))
                                       + KcSimulatedBench::readNoise * KcSimulatedBench::readNoise);
    return quint8(std::min(255.0, std::round(4.0 * deviation)));
}

// Where pixel (i, j) of a w x h picture lands in the readout of a detector mounted turned
// clockwise by rotation (0, 90, 180 or 270): the picture turned by that angle the other way,
// so that the frame path's clockwise turn brings it back upright. 90 reads the columns from
// the last to the first, each from the top; 270 the first to the last, each from the bottom;
// 180 the rows from the bottom, each from the right.
struct MountedReadout
{
    std::ptrdiff_t base = 0;
    std::ptrdiff_t perColumn = 1;
    std::ptrdiff_t perRow = 0;

    MountedReadout(int w, int h, int rotation)
    {
        const std::ptrdiff_t W = w, H = h;
        switch (rotation) {
        case 90:
            base = (W - 1) * H;
            perColumn = -H;
            perRow = 1;
            break;
        case 180:
            base = W * H - 1;
            perColumn = -1;
            perRow = -W;
            break;
        case 270:
            base = H - 1;
            perColumn = H;
            perRow = -1;
            break;
        default:
            perRow = W;
        }
    }
    std::ptrdiff_t at(int i, int j) const { return base + i * perColumn + j * perRow; }
};

// The w x h values of source as the detector mounted turned by rotation reads them out, into
// destination: in tiles, so that both sides are read and written in whole cache lines.
template <typename T>
void readOutMounted(const T* source, int w, int h, int rotation, T* destination)
{
    const MountedReadout place(w, h, rotation);
    constexpr int tile = 32;
    for (int y0 = 0; y0 < h; y0 += tile) {
        const int y1 = std::min(h, y0 + tile);
        for (int x0 = 0; x0 < w; x0 += tile) {
            const int x1 = std::min(w, x0 + tile);
            for (int x = x0; x < x1; ++x)
                for (int y = y0; y < y1; ++y)
                    destination[place.at(x, y)] = source[std::ptrdiff_t(y) * w + x];
        }
    }
}

qint64 countsOf(double signal)
{
    return std::isfinite(signal) ? qint64(std::floor(std::min(std::max(signal, 0.0), 65535.0))) : 0;
}

} // namespace

using namespace KcSimulatedCameraSupport;

int KcSimulatedCamera::framePixels(const Settings& s) const
{
    const QSize bin = binningList().at(s.binningIndex);
    return (s.roi.width() / bin.width()) * (s.roi.height() / bin.height());
}

void KcSimulatedCamera::prepareScene(const Settings& s, const QRect& rect,
                                     const KcSimulatedBench::Exposure& exposure)
{
    SceneCache& c = *m_scene;
    if (c.valid && c.sensor == s.sensor && c.rect == rect && c.exposure == exposure)
        return;
    const int W = s.sensor.width();
    using Layout = KcSimulatedBench::Exposure::Layout;
    const bool classes = exposure.showsScene();
    if (classes && c.classSensor != s.sensor) {
        KcSimulatedScene::classMap(W, s.sensor.height(), c.classes);
        c.classSensor = s.sensor;
    }
    // The signals in counts and their noise codes, laid out as the exposure's.
    qint64 classCounts[KcSimulatedScene::ClassCount];
    quint8 classCodes[KcSimulatedScene::ClassCount];
    qint64 brightest = 0;
    for (int k = 0; k < KcSimulatedScene::ClassCount; ++k) {
        classCounts[k] = countsOf(exposure.classSignal[std::size_t(k)]);
        classCodes[k] = noiseCode(classCounts[k]);
        brightest = std::max(brightest, classCounts[k]);
    }
    std::vector<qint64> columnCounts;
    std::vector<quint8> columnCodes;
    const std::size_t expected = exposure.layout == Layout::PerColumn ? std::size_t(W)
        : exposure.layout == Layout::PerClassAndColumn ? std::size_t(W) * KcSimulatedScene::ClassCount
                                                       : 0;
    if (expected > 0) {
        // A layout for another width (no bench would give one) is taken as dark.
        const bool fits = exposure.width == W && exposure.columnSignal.size() == expected;
        columnCounts.assign(expected, 0);
        columnCodes.assign(expected, noiseCode(0));
        for (std::size_t i = 0; fits && i < expected; ++i) {
            columnCounts[i] = countsOf(exposure.columnSignal[i]);
            columnCodes[i] = noiseCode(columnCounts[i]);
            brightest = std::max(brightest, columnCounts[i]);
        }
    }
    // The focus chart over a 4 x 4 cell: g(x) + g(y), g = 1, 0, -1, 0.
    qint64 chart[16] = {};
    if (exposure.chartLevel > 0.0) {
        static const double grating[4] = {1.0, 0.0, -1.0, 0.0};
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i)
                chart[j * 4 + i] = countsOf(
                    std::floor(exposure.chartLevel * (0.5 + 0.25 * exposure.chartContrast * (grating[i] + grating[j]))));
    }
    const std::size_t n = std::size_t(rect.width()) * std::size_t(rect.height());
    c.clean.resize(n);
    c.deviation.resize(exposure.live ? n : 0);
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        const std::size_t at = std::size_t(y - rect.top()) * std::size_t(rect.width());
        KCamData* clean = c.clean.data() + at;
        quint8* deviation = exposure.live ? c.deviation.data() + at : nullptr;
        const quint8* row = classes ? c.classes.data() + std::size_t(y) * std::size_t(W) : nullptr;
        const qint64* chartRow = chart + (y & 3) * 4;
        for (int x = rect.left(), i = 0; x <= rect.right(); ++x, ++i) {
            qint64 signal = 0;
            quint8 code = 0;
            switch (exposure.layout) {
            case Layout::PerColumn:
                signal = columnCounts[std::size_t(x)];
                code = columnCodes[std::size_t(x)];
                break;
            case Layout::PerClassAndColumn: {
                const std::size_t at = std::size_t(row[x]) * std::size_t(W) + std::size_t(x);
                signal = columnCounts[at];
                code = columnCodes[at];
                break;
            }
            default:
                signal = classCounts[row[x]];
                code = classCodes[row[x]];
            }
            clean[i] = saturate(darkLevel + signal + ((x + 3 * y) & 15) + chartRow[x & 3]);
            if (deviation)
                deviation[i] = code;
        }
    }
    brightest = std::max<qint64>(brightest, 100);
    c.counterOn = brightest * 8 / 10;
    c.counterOff = brightest * 8 / 100;
    c.sensor = s.sensor;
    c.rect = rect;
    c.exposure = exposure;
    c.valid = true;
    c.turnedFor = 0;
}

void KcSimulatedCamera::sceneRow(const Settings& s, int y, KCamData* row) const
{
    const SceneCache& c = *m_scene;
    const int w = c.rect.width();
    const std::size_t at = std::size_t(y - c.rect.top()) * std::size_t(w);
    const KCamData* clean = c.clean.data() + at;
    if (!c.exposure.live) {
        std::copy(clean, clean + w, row);
        return;
    }
    addNoise(clean, c.deviation.data() + at, noiseTable().data() + noiseOffset(m_frameNumber, y), w, row);
    // The frame counter, drawn over the scene (never over a spectrum, whose columns are data).
    const int side = c.exposure.showsScene() ? KcSimulatedScene::counterSide(s.sensor) : 0;
    const int H = s.sensor.height();
    if (side <= 0 || y < H - 2 * side || y >= H - side)
        return;
    for (int k = 0; k < KcSimulatedScene::counterBits; ++k) {
        const qint64 level = ((m_frameNumber >> k) & 1u) ? c.counterOn : c.counterOff;
        const int left = std::max(side + 2 * side * k, c.rect.left());
        const int right = std::min(side + 2 * side * k + side - 1, c.rect.right());
        for (int x = left; x <= right; ++x)
            row[x - c.rect.left()] = saturate(darkLevel + level + ((x + 3 * y) & 15));
    }
}

void KcSimulatedCamera::sceneMounted(const Settings& s, KCamData* out)
{
    SceneCache& c = *m_scene;
    const int w = c.rect.width();
    const int h = c.rect.height();
    if (c.turnedFor != s.rotation) {
        c.cleanTurned.resize(c.clean.size());
        readOutMounted(c.clean.data(), w, h, s.rotation, c.cleanTurned.data());
        c.deviationTurned.resize(c.deviation.size());
        if (!c.deviation.empty())
            readOutMounted(c.deviation.data(), w, h, s.rotation, c.deviationTurned.data());
        c.turnedFor = s.rotation;
    }
    const bool quarter = s.rotation == 90 || s.rotation == 270;
    const int length = quarter ? h : w;
    const int lines = quarter ? w : h;
    if (!c.exposure.live) {
        // Line by line, as the unturned rows are: one copy of a whole large frame is made with
        // stores that bypass the cache, and the frame path's turn then reads every pixel back
        // from memory (a turned 2048 x 2048 video lost a fifth of its rate that way).
        for (int r = 0; r < lines; ++r) {
            const std::size_t at = std::size_t(r) * std::size_t(length);
            std::copy(c.cleanTurned.cbegin() + std::ptrdiff_t(at), c.cleanTurned.cbegin() + std::ptrdiff_t(at + length),
                      out + at);
        }
        return;
    }
    // The noise of each readout line starts at a place of its own in the table, as the rows
    // of an unturned detector do: neighbours across the lines are drawn apart.
    for (int r = 0; r < lines; ++r) {
        const std::size_t at = std::size_t(r) * std::size_t(length);
        addNoise(c.cleanTurned.data() + at, c.deviationTurned.data() + at,
                 noiseTable().data() + noiseOffset(m_frameNumber, r), length, out + at);
    }
    // The frame counter where sceneRow draws it on the detector, carried to the readout.
    const int side = c.exposure.showsScene() ? KcSimulatedScene::counterSide(s.sensor) : 0;
    if (side <= 0)
        return;
    const MountedReadout place(w, h, s.rotation);
    const int H = s.sensor.height();
    const int top = std::max(H - 2 * side, c.rect.top());
    const int bottom = std::min(H - side - 1, c.rect.bottom());
    for (int k = 0; k < KcSimulatedScene::counterBits; ++k) {
        const qint64 level = ((m_frameNumber >> k) & 1u) ? c.counterOn : c.counterOff;
        const int left = std::max(side + 2 * side * k, c.rect.left());
        const int right = std::min(side + 2 * side * k + side - 1, c.rect.right());
        for (int y = top; y <= bottom; ++y)
            for (int x = left; x <= right; ++x)
                out[place.at(x - c.rect.left(), y - c.rect.top())]
                    = saturate(darkLevel + level + ((x + 3 * y) & 15));
    }
}

void KcSimulatedCamera::renderFrame(const Settings& s, KcSimulatedBench& bench, QVector<KCamData>& frame, QSize& size)
{
    const int W = s.sensor.width();
    const QSize bin = binningList().at(s.binningIndex);
    const int outW = s.roi.width() / bin.width();
    const int outH = s.roi.height() / bin.height();
    // A detector mounted turned a quarter reads out a frame with width and height swapped.
    const bool quarter = s.rotation == 90 || s.rotation == 270;
    const FlatFieldMaps* maps = s.flatField.data();
    const bool gainOffset = s.flatFieldActive && maps && maps->size == s.sensor && !maps->gain.isEmpty();
    const bool replace = s.badPixelActive && maps && maps->size == s.sensor && !maps->replacement.isEmpty();

    KcSimulatedBench::Exposure exposure;
    bench.exposure(W, pixelPitchUm, s.exposure * 1000.0, exposure);
    ++m_frameNumber;
    // A replaced bad pixel may take its value from outside the region.
    const QRect rect = replace ? QRect(QPoint(0, 0), s.sensor) : s.roi;
    prepareScene(s, rect, exposure);

    // The buffer of the last frame is written again unless a receiver still holds it.
    if (frame.size() != outW * outH || !frame.isDetached())
        frame = QVector<KCamData>(outW * outH);
    KCamData* out = frame.data();
    size = quarter ? QSize(outH, outW) : QSize(outW, outH);
    if (bin == QSize(1, 1) && !gainOffset && !replace) {
        if (s.rotation == 0) {
            // The common road: the region's rows straight into the frame.
            for (int j = 0; j < outH; ++j)
                sceneRow(s, s.roi.top() + j, out + qint64(j) * outW);
        } else {
            // Read out along the turned detector's own lines, as fast as the rows above.
            sceneMounted(s, out);
        }
        return;
    }
    std::vector<KCamData> detector(std::size_t(rect.width()) * std::size_t(rect.height()));
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        sceneRow(s, y, detector.data() + std::size_t(y - rect.top()) * std::size_t(rect.width()));
    const auto raw = [&](int x, int y) -> KCamData {
        return detector[std::size_t(y - rect.top()) * std::size_t(rect.width()) + std::size_t(x - rect.left())];
    };
    // The detector pixel (x, y), corrected when the correction is on.
    auto pixel = [&](int x, int y) -> KCamData {
        if (!gainOffset && !replace)
            return raw(x, y);
        const qint64 i = x + qint64(y) * W;
        const qint64 source = replace ? maps->replacement[int(i)] : i;
        const KCamData value = raw(int(source % W), int(source / W));
        if (!gainOffset)
            return value;
        const double v = std::round(double(maps->gain[int(i)]) * value + double(maps->offset[int(i)]));
        return std::isfinite(v) ? KCamData(std::min(65535.0, std::max(0.0, v))) : KCamData(0);
    };
    // Pixel (i, j) of the binned, corrected frame goes where the turned detector reads it out.
    const MountedReadout place(outW, outH, s.rotation);
    if (bin == QSize(1, 1)) {
        for (int j = 0; j < outH; ++j) {
            const int y = s.roi.top() + j;
            for (int i = 0; i < outW; ++i)
                out[place.at(i, j)] = pixel(s.roi.left() + i, y);
        }
    } else {
        for (int j = 0; j < outH; ++j) {
            for (int i = 0; i < outW; ++i) {
                qint64 sum = 0;
                for (int dy = 0; dy < bin.height(); ++dy) {
                    const int y = s.roi.top() + j * bin.height() + dy;
                    for (int dx = 0; dx < bin.width(); ++dx) {
                        const int c = i * bin.width() + dx;
                        sum += pixel(s.roi.left() + c, y);
                    }
                }
                out[place.at(i, j)] = saturate(sum);
            }
        }
    }
}
