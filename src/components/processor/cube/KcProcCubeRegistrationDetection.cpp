// Shift detection of the automatic registration: the similarity of a shifted plane with the
// reference (the correlation over a mask, the scores of integer shifts and their interpolation)
// and the climb to the best shift, with their instances.

#include "processor/cube/KcProcCubeRegistration.h"

#include "data/KcImage.h"
#include "util/KLog.h"
#include "util/KParallelBlocks.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Pixels of one chunk of a correlation's sums.
constexpr int kCorrelationChunk = 32768;

// Scores compared by the climb: a NaN ranks below every number, so it can neither hold the
// climb nor attract it.
inline double rank(double score)
{
    return std::isnan(score) ? -HUGE_VAL : score;
}

// Catmull-Rom weights (a = -0.5) of the samples at -1, 0, 1 and 2 for a fraction t.
inline void cubicWeights(double t, double w[4])
{
    const double t2 = t * t;
    const double t3 = t2 * t;
    w[0] = t2 - 0.5 * t3 - 0.5 * t;
    w[1] = 1.5 * t3 - 2.5 * t2 + 1;
    w[2] = -1.5 * t3 + 2 * t2 + 0.5 * t;
    w[3] = 0.5 * t3 - 0.5 * t2;
}

// Integer start of the search from a translation: the half rounded upwards; positions beyond
// the plane are held just outside it (the search then fails at its window), a translation
// that is not a number starts at 0.
int startPixel(double translation, int size)
{
    if (!std::isfinite(translation))
        return 0;
    const double bound = double(size) + 1.0;
    return static_cast<int>(qBound(-bound, std::floor(translation + 0.5), bound));
}

// The search window: |shift| + 1 may not exceed 5 % of the plane's size on either axis.
inline bool insideWindow(int ix, int iy, int width, int height)
{
    return (qAbs(qint64(ix)) + 1) * 100 <= 5 * qint64(width) && (qAbs(qint64(iy)) + 1) * 100 <= 5 * qint64(height);
}

// Sums of one chunk of a correlation's pixels. Extended precision where the platform has it:
// the sums of squares of large pixel values lose the variance in plain doubles.
struct CorrelationSums
{
    long double n = 0, sa = 0, saa = 0, sab = 0, sb = 0, sbb = 0;
};

// Adds the selected pixels [first, end) to t, the compared value of pixel i being valueAt(i);
// the reference's own sums too unless they are supplied.
// The sums are held in locals over the loop: through t, each would be stored and loaded again
// at every pixel (the same values: a long double is stored whole).
template <bool Supplied, typename TB, typename ValueAt>
inline void addPixelsOf(CorrelationSums& t, const bool* mask, const TB* reference, int first, int end, ValueAt valueAt)
{
    long double n = t.n, sa = t.sa, saa = t.saa, sab = t.sab, sb = t.sb, sbb = t.sbb;
    for (int i = first; i < end; ++i) {
        if (!mask[i])
            continue;
        const long double x = valueAt(i);
        const long double y = reference[i];
        sa += x;
        saa += x * x;
        sab += x * y;
        if (!Supplied) {
            n += 1;
            sb += y;
            sbb += y * y;
        }
    }
    t = CorrelationSums {n, sa, saa, sab, sb, sbb};
}

template <typename TB, typename ValueAt>
inline void addPixels(CorrelationSums& t, const bool* mask, const TB* reference, int first, int end, bool supplied,
                      ValueAt valueAt)
{
    if (supplied)
        addPixelsOf<true>(t, mask, reference, first, end, valueAt);
    else
        addPixelsOf<false>(t, mask, reference, first, end, valueAt);
}

// Pearson correlation over the mask's size pixels of the values addChunk adds, chunk after
// chunk, with reference. The pixels are cut into chunks of a fixed size whose sums are added in
// chunk order, so the score does not depend on the number of threads. referenceStats of three
// elements (count + 0.5, sum, sum of squares) spares the reference's sums. 0 when the
// correlation is not defined.
template <typename AddChunk>
double correlationOfChunks(int size, const QVector<double>& referenceStats, AddChunk addChunk)
{
    const bool supplied = referenceStats.size() == 3 && referenceStats[0] >= 0.0 && referenceStats[0] < 0x1p53;
    const int chunks = (size + kCorrelationChunk - 1) / kCorrelationChunk;
    std::vector<CorrelationSums> partial(std::max(1, chunks));
    KParallelBlocks::run(chunks, 1, 0, [&](int firstChunk, int endChunk) {
        for (int chunk = firstChunk; chunk < endChunk; ++chunk)
            addChunk(partial[size_t(chunk)], chunk * kCorrelationChunk,
                     std::min(size, (chunk + 1) * kCorrelationChunk), supplied);
    });
    CorrelationSums total;
    for (const CorrelationSums& t : partial) {
        total.n += t.n;
        total.sa += t.sa;
        total.saa += t.saa;
        total.sab += t.sab;
        total.sb += t.sb;
        total.sbb += t.sbb;
    }
    if (supplied) {
        total.n = static_cast<long double>(static_cast<qint64>(referenceStats[0]));
        total.sb = referenceStats[1];
        total.sbb = referenceStats[2];
    }
    const long double n = total.n, sa = total.sa, saa = total.saa, sab = total.sab, sb = total.sb, sbb = total.sbb;
    // A product that rounding made negative, or a NaN, has no correlation either.
    const long double product = (n * saa - sa * sa) * (n * sbb - sb * sb);
    if (!(product > 0))
        return 0.0;
    return static_cast<double>((n * sab - sa * sb) / std::sqrt(product));
}

// The correlation of a with reference over the mask, a's value at pixel i being valueAt(i).
template <typename TB, typename ValueAt>
double chunkedCorrelation(const TB* reference, const bool* mask, int size, const QVector<double>& referenceStats,
                          ValueAt valueAt)
{
    return correlationOfChunks(size, referenceStats, [&](CorrelationSums& t, int first, int end, bool supplied) {
        addPixels(t, mask, reference, first, end, supplied, valueAt);
    });
}

// The correlation of moving shifted as shiftImage shifts it with reference, read in place:
// the same sums in the same order as over a shifted copy, without a plane-sized copy (and its
// clearing) for every shift the search tries.
template <typename TMoving, typename TReference>
double shiftedCorrelation(const QPoint& shift, const KcImageT<TMoving>& moving, const KcImageT<TReference>& reference,
                          const QVector<bool>& mask, const QVector<double>& referenceStats)
{
    const QSize size = moving.getSize();
    const int w = qMax(0, size.width());
    const int h = qMax(0, size.height());
    const QVector<TMoving> in = moving.getData();
    const QVector<TReference> ref = reference.getData();
    const qint64 pixels = qint64(w) * h;
    if (pixels != ref.size() || pixels != mask.size())
        return 0.0;
    // A moving plane whose pixel vector is shorter than its size shifts to nothing but zeros.
    const TMoving* source = qint64(in.size()) >= pixels ? in.constData() : nullptr;
    // A shift beyond the plane leaves nothing in view, like one of exactly its size.
    const int dx = qBound(-w, shift.x(), w);
    const int dy = qBound(-h, shift.y(), h);
    // The shifted value of pixel i, where in view, is the moving plane's at i - offset.
    const qint64 offset = qint64(dy) * w + dx;
    const auto outside = [](int) { return 0.0L; };
    const auto inside = [source, offset](int i) { return static_cast<long double>(source[i - offset]); };
    const TReference* pb = ref.constData();
    const bool* pm = mask.constData();
    // Row by row: the columns in view are [lo, hi), the others are 0.
    const auto addChunk = [&](CorrelationSums& t, int first, int end, bool supplied) {
        for (int i = first; i < end;) {
            const int row = i / w;
            const int rowStart = row * w;
            const int c0 = i - rowStart;
            const int c1 = int(std::min<qint64>(w, qint64(c0) + (end - i)));
            const qint64 sourceRow = qint64(row) - dy;
            int lo = c1;
            int hi = c1;
            if (source && sourceRow >= 0 && sourceRow < h) {
                lo = std::clamp(dx, c0, c1);
                hi = int(std::clamp<qint64>(qint64(w) + dx, lo, c1));
            }
            addPixels(t, pm, pb, rowStart + c0, rowStart + lo, supplied, outside);
            addPixels(t, pm, pb, rowStart + lo, rowStart + hi, supplied, inside);
            addPixels(t, pm, pb, rowStart + hi, rowStart + c1, supplied, outside);
            i = rowStart + c1;
        }
    };
    return correlationOfChunks(int(pixels), referenceStats, addChunk);
}

} // namespace

// ---------------------------------------------------------------------------------------
// Shift similarity

double scoreAt(const QPoint& shift, const QMap<QPoint, double>& scores)
{
    const auto it = scores.constFind(shift);
    return it == scores.constEnd() ? 0.0 : it.value();
}

double interpolatedScoreInRow(double x, int row, const QMap<QPoint, double>& scores)
{
    // No shift beyond the integer range has a score.
    if (!(std::fabs(x) < 2147483640.0))
        return 0.0;
    const double fx = std::floor(x);
    const int i = static_cast<int>(fx);
    double w[4];
    cubicWeights(x - fx, w);
    double sum = 0.0;
    for (int k = 0; k < 4; ++k)
        sum += w[k] * scoreAt(QPoint(i + k - 1, row), scores);
    return sum;
}

double interpolatedScoreAt(double x, double y, const QMap<QPoint, double>& scores)
{
    if (!(std::fabs(y) < 2147483640.0))
        return 0.0;
    const double fy = std::floor(y);
    const int j = static_cast<int>(fy);
    double w[4];
    cubicWeights(y - fy, w);
    double sum = 0.0;
    for (int k = 0; k < 4; ++k)
        sum += w[k] * interpolatedScoreInRow(x, j + k - 1, scores);
    return sum;
}

template <typename T>
KError KcProcCubeRegistration::shiftImage(const QPoint& shift, const KcImageT<T>& source, KcImageT<T>& destination)
{
    const QSize size = source.getSize();
    const int w = qMax(0, size.width());
    const int h = qMax(0, size.height());
    const QVector<T> in = source.getData();
    QVector<T> out(w * h, T(0));
    if (qint64(w) * h <= in.size()) {
        // A shift beyond the plane leaves nothing in view, like one of exactly its size.
        const int dx = qBound(-w, shift.x(), w);
        const int dy = qBound(-h, shift.y(), h);
        const int first = qMax(0, -dx);
        const int count = w - qMax(0, dx) - first;
        for (int y = qMax(0, -dy); count > 0 && y < h && y + dy < h; ++y)
            std::copy(in.constData() + first + qint64(y) * w, in.constData() + first + qint64(y) * w + count,
                      out.data() + first + dx + qint64(y + dy) * w);
    }
    destination.setData(out, KcImageInfo(size, source.getImageInfoMap()));
    return KErr::Ok;
}

template <typename TA, typename TB>
double KcProcCubeRegistration::correlation(const KcImageT<TA>& a, const KcImageT<TB>& reference, QVector<bool> mask,
                                           QVector<double> referenceStats)
{
    const QVector<TA> av = a.getData();
    const QVector<TB> bv = reference.getData();
    if (av.size() != bv.size() || av.size() != mask.size())
        return 0.0;
    const TA* pa = av.constData();
    return chunkedCorrelation(bv.constData(), mask.constData(), mask.size(), referenceStats,
                              [pa](int i) { return static_cast<long double>(pa[i]); });
}

template <typename TMoving, typename TReference>
double KcProcCubeRegistration::correlationAtShift(const QPoint& shift, const KcImageT<TMoving>& moving,
                                                  const KcImageT<TReference>& reference, QVector<bool> mask,
                                                  QMap<QPoint, double>* scores, QVector<double> referenceStats)
{
    const auto found = scores->constFind(shift);
    if (found != scores->constEnd())
        return found.value();
    if (!shift.isNull()) {
        const double s = shiftedCorrelation(shift, moving, reference, mask, referenceStats);
        scores->insert(shift, s);
        return s;
    }
    // The zero shift is never correlated: its score is estimated from its axial neighbours.
    static const QPoint neighbours[8] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-2, 0}, {2, 0}, {0, -2}, {0, 2}};
    for (const QPoint& p : neighbours)
        correlationAtShift(p, moving, reference, mask, scores, referenceStats);
    const auto s = [scores](int dx, int dy) { return scores->value(QPoint(dx, dy)); };
    const double ex = 0.6875 * (s(1, 0) + s(-1, 0)) - 0.1875 * (s(2, 0) + s(-2, 0));
    const double ey = 0.6875 * (s(0, 1) + s(0, -1)) - 0.1875 * (s(0, 2) + s(0, -2));
    const double value = ex < ey ? ey : ex;
    scores->insert(shift, value);
    return value;
}

// ---------------------------------------------------------------------------------------
// Shift detection

template <typename TMoving, typename TReference>
KError KcProcCubeRegistration::detectShift(const KcImageT<TMoving>& moving, const KcImageT<TReference>& reference,
                                           QVector<bool> mask, t_RegistrationParams& params)
{
    const QVector<TReference> ref = reference.getData();
    if (ref.size() != mask.size()) {
        KLOG_FAILURE(QString("detectShift : Mask size (%1) differs from the reference image (%2 pixels).")
                         .arg(mask.size())
                         .arg(ref.size()));
        return KErr::Failure;
    }
    const QSize size = moving.getSize();
    const int width = size.width();
    const int height = size.height();
    if (moving.getData().size() != ref.size() || qint64(width) * height != ref.size()) {
        KLOG_FAILURE("detectShift : Moving image and reference image differ in size.");
        return KErr::Failure;
    }
    // Read through a constant pointer: a write access would copy the shared mask.
    const bool* selected = mask.constData();
    long double count = 0, sum = 0, squares = 0;
    for (int i = 0; i < ref.size(); ++i) {
        if (!selected[i])
            continue;
        const double v = double(ref[i]);
        count += 1;
        sum += v;
        squares += double(v) * double(v);
    }
    // Every shift would score 0: the search could only echo its starting point.
    if (count == 0) {
        KLOG_FAILURE("detectShift : Mask selects no pixel.");
        return KErr::Failure;
    }
    const QVector<double> stats {double(count) + 0.5, double(sum), double(squares)};

    // Below 20 pixels the window does not hold even the zero shift.
    if (!insideWindow(0, 0, width, height)) {
        KLOG_FAILURE(QString("detectShift : Image (%1 x %2) is too small to search for a shift.")
                         .arg(width)
                         .arg(height));
        return KErr::Failure;
    }
    int ix = startPixel(params.translationX, width);
    int iy = startPixel(params.translationY, height);
    QMap<QPoint, double> scores;
    const auto score = [&](int x, int y) {
        return rank(correlationAtShift(QPoint(x, y), moving, reference, mask, &scores, stats));
    };
    double c = score(ix, iy);
    // Every step raises the score strictly, so the climb cannot visit a shift twice; the cap
    // (one step per shift of the window) only guards against that reasoning failing.
    const qint64 maxSteps = (qint64(width) / 10 + 3) * (qint64(height) / 10 + 3);
    for (qint64 step = 0;; ++step) {
        if (!insideWindow(ix, iy, width, height)) {
            KLOG_FAILURE(QString("detectShift : Shift (%1, %2) left the search window of a %3 x %4 image.")
                             .arg(ix)
                             .arg(iy)
                             .arg(width)
                             .arg(height));
            return KErr::Failure;
        }
        if (step > maxSteps) {
            KLOG_FAILURE("detectShift : The search did not settle.");
            return KErr::Failure;
        }
        const QPoint around[4] = {{ix - 1, iy}, {ix + 1, iy}, {ix, iy - 1}, {ix, iy + 1}};
        int best = -1;
        double bestScore = c;
        for (int k = 0; k < 4; ++k) {
            const double s = score(around[k].x(), around[k].y());
            // Ties go to the earlier neighbour (left, right, up, down).
            if (s > bestScore) {
                bestScore = s;
                best = k;
            }
        }
        if (best >= 0) {
            ix = around[best].x();
            iy = around[best].y();
            c = bestScore;
            continue;
        }
        // A local maximum (ties count for the centre): confirm it over the 5 x 5 block.
        double blockBest = c;
        QPoint blockShift(ix, iy);
        for (int dx = -2; dx <= 2; ++dx)
            for (int dy = -2; dy <= 2; ++dy) {
                const double s = score(ix + dx, iy + dy);
                if (s > blockBest) {
                    blockBest = s;
                    blockShift = QPoint(ix + dx, iy + dy);
                }
            }
        if (blockShift == QPoint(ix, iy))
            break;
        ix = blockShift.x();
        iy = blockShift.y();
        c = blockBest;
    }

    double best = rank(interpolatedScoreAt(ix, iy, scores));
    double bestX = ix;
    double bestY = iy;
    for (double x = ix - 0.9; x < ix + 0.95; x += 0.1)
        for (double y = iy - 0.9; y < iy + 0.95; y += 0.1) {
            const double v = rank(interpolatedScoreAt(x, y, scores));
            if (v > best) {
                best = v;
                bestX = x;
                bestY = y;
            }
        }
    params = t_RegistrationParams {bestX, bestY, 1.0, 1.0};
    return KErr::Ok;
}

// The detection compares a moving plane of the cube's type, or its float rescaled or
// smoothed copy, with a reference plane of the cube's type or its smoothed float copy.
#define K_DETECTION_PAIR(TMoving, TReference)                                                                       \
    template KError KcProcCubeRegistration::detectShift<TMoving, TReference>(                                       \
        const KcImageT<TMoving>&, const KcImageT<TReference>&, QVector<bool>, t_RegistrationParams&);               \
    template double KcProcCubeRegistration::correlationAtShift<TMoving, TReference>(                                \
        const QPoint&, const KcImageT<TMoving>&, const KcImageT<TReference>&, QVector<bool>, QMap<QPoint, double>*,  \
        QVector<double>);                                                                                           \
    template double KcProcCubeRegistration::correlation<TMoving, TReference>(                                       \
        const KcImageT<TMoving>&, const KcImageT<TReference>&, QVector<bool>, QVector<double>);
K_DETECTION_PAIR(float, float)
K_DETECTION_PAIR(float, quint16)
K_DETECTION_PAIR(quint16, quint16)
K_DETECTION_PAIR(float, qint32)
K_DETECTION_PAIR(qint32, qint32)
K_DETECTION_PAIR(float, double)
K_DETECTION_PAIR(double, double)
#undef K_DETECTION_PAIR
#define K_SHIFT_IMAGE(T)                                                                                            \
    template KError KcProcCubeRegistration::shiftImage<T>(const QPoint&, const KcImageT<T>&, KcImageT<T>&);
K_SHIFT_IMAGE(quint16)
K_SHIFT_IMAGE(qint32)
K_SHIFT_IMAGE(float)
K_SHIFT_IMAGE(double)
#undef K_SHIFT_IMAGE
