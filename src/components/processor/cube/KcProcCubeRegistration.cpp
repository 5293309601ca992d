#include "processor/cube/KcProcCubeRegistration.h"

#include "data/KPixelBuffer.h"
#include "data/KPixelConversion.h"
#include "data/KcCube.h"
#include "data/KcImage.h"
#include "processor/KcProcUtilities.h"
#include "processor/cube/KcProcCubeGaussianFilter.h"
#include "processor/cube/KCubeFilterDispatch.h"
#include "util/KLog.h"
#include "util/KParallelBlocks.h"
#include "util/number/KNumericUtils.h"

#include <QThreadPool>

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

namespace {
// These failures are logged with fixed line numbers whatever the layout of this file, so
// that log readers that match them keep working.
constexpr int kRegistrationDestinationNotEmptyLine = 281;
constexpr int kVectorSizeLine = 287;
constexpr int kImgIdLine = 359;

// Pixels of one chunk of a correlation's sums.
constexpr int kCorrelationChunk = 32768;

// Bilinear sample of a W x H plane at (x, y), or fill outside the plane. The neighbours that
// a negligible fraction does not need are not read, so the last column and row can be sampled
// exactly.
template <typename T>
inline double sampleBilinear(const T* data, int width, int height, double x, double y, double fill)
{
    // Also refuses NaN and the infinities before anything is converted to an integer.
    if (!(x >= 0.0 && y >= 0.0 && x < 2147483648.0 && y < 2147483648.0))
        return fill;
    const int col = static_cast<int>(x);
    const int row = static_cast<int>(y);
    const double fx = x - col;
    const double fy = y - row;
    const bool readX = fx >= 1e-6;
    const bool readY = fy >= (readX ? 1e-6 : 1e-7);
    const qint64 lastCol = qint64(col) + (readX ? 1 : 0);
    const qint64 lastRow = qint64(row) + (readY ? 1 : 0);
    if (lastCol >= width || lastRow >= height)
        return fill;
    const qint64 base = qint64(col) + qint64(row) * width;
    const double p00 = double(data[base]);
    const double p01 = readY ? double(data[base + width]) : p00;
    const double p10 = readX ? double(data[base + 1]) : p00;
    const double p11 = readX ? (readY ? double(data[base + width + 1]) : p10) : p01;
    return p00 * (1 - fx) * (1 - fy) + p01 * (1 - fx) * fy + p10 * fx * (1 - fy) + p11 * fx * fy;
}

bool isUsableScale(double s)
{
    return std::isfinite(s) && s != 0.0;
}

// Pixel ranges [first, end) of an output plane of count pixels starting at out, cut at the
// huge-page boundaries of its memory: every page is written by one task only, which then
// takes the kernel's clearing of that fresh page on itself instead of waiting on another
// core's. A plane under a huge page is one range.
template <typename Dst>
std::vector<std::pair<qint64, qint64>> planeSlices(const Dst* out, qint64 count)
{
    constexpr qint64 kPerPage = qint64(KPixelBuffer::kHugePage / sizeof(Dst));
    std::vector<std::pair<qint64, qint64>> slices;
    const uintptr_t address = reinterpret_cast<uintptr_t>(out);
    qint64 end = qint64(((KPixelBuffer::kHugePage - address % KPixelBuffer::kHugePage) % KPixelBuffer::kHugePage)
                        / sizeof(Dst));
    if (end == 0)
        end = kPerPage;
    for (qint64 first = 0; first < count; first = end, end += kPerPage)
        slices.emplace_back(first, std::min(count, end));
    return slices;
}

// Pixels [first, end) of a W x H plane resampled through a transformation: bilinear as
// sampleBilinear, bit for bit, with the column terms worked out once per call and the row
// terms once per row. params must have usable scales; src holds W x H pixels.
template <typename Src, typename Dst>
void resampleRange(const t_RegistrationParams& params, const Src* src, int width, int height, double fill, Dst* dst,
                   qint64 first, qint64 end)
{
    if (!isUsableScale(params.scalingX) || !isUsableScale(params.scalingY)) {
        std::fill(dst + first, dst + end, KPixelConversion::toPixel<Dst>(fill));
        return;
    }
    const Dst fillPixel = KPixelConversion::toPixel<Dst>(fill);
    const double cx = (width - 1) * 0.5;
    const double cy = (height - 1) * 0.5;
    // Columns: source column, whether its right neighbour is read, the weights, and whether
    // the position lies inside the plane.
    const size_t columns = static_cast<size_t>(width);
    std::vector<int> col(columns);
    std::vector<char> readX(columns), insideX(columns);
    std::vector<double> fxs(columns);
    for (int c = 0; c < width; ++c) {
        const double x = ((c - cx) / params.scalingX + cx) - params.translationX;
        const bool ok = x >= 0.0 && x < 2147483648.0;
        const int ci = ok ? static_cast<int>(x) : 0;
        const double fx = ok ? x - ci : 0.0;
        const bool rx = fx >= 1e-6;
        col[size_t(c)] = ci;
        fxs[size_t(c)] = fx;
        readX[size_t(c)] = rx;
        insideX[size_t(c)] = ok && qint64(ci) + (rx ? 1 : 0) < width;
    }
    qint64 p = first;
    while (p < end) {
        const int r = int(p / width);
        const int c0 = int(p - qint64(r) * width);
        const int c1 = int(std::min<qint64>(width, c0 + (end - p)));
        Dst* line = dst + qint64(r) * width;
        const double y = ((r - cy) / params.scalingY + cy) - params.translationY;
        const bool okY = y >= 0.0 && y < 2147483648.0;
        const int row = okY ? static_cast<int>(y) : 0;
        const double fy = okY ? y - row : 0.0;
        // The row below is read for a fraction from 1e-6, or from 1e-7 where the column's
        // neighbour is not read (index 0: column not read, 1: read).
        const bool readY[2] = {fy >= 1e-7, fy >= 1e-6};
        const bool insideY[2] = {okY && qint64(row) + (readY[0] ? 1 : 0) < height,
                                 okY && qint64(row) + (readY[1] ? 1 : 0) < height};
        const qint64 below[2] = {readY[0] ? width : 0, readY[1] ? width : 0};
        const qint64 rowStart = qint64(row) * width; // used only where the row is inside
        const double wy0 = 1 - fy;
        for (int c = c0; c < c1; ++c) {
            const int k = readX[size_t(c)];
            if (!insideX[size_t(c)] || !insideY[k]) {
                line[c] = fillPixel;
                continue;
            }
            const Src* a = src + (rowStart + col[size_t(c)]);
            const qint64 right = k;
            const double fx = fxs[size_t(c)];
            const double p00 = double(a[0]);
            const double p01 = double(a[below[k]]);
            const double p10 = double(a[right]);
            const double p11 = double(a[below[k] + right]);
            line[c] = KPixelConversion::toPixel<Dst>(p00 * (1 - fx) * wy0 + p01 * (1 - fx) * fy + p10 * fx * wy0
                                                     + p11 * fx * fy);
        }
        p = qint64(r) * width + c1;
    }
}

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

// A float image the detection works in, plane after plane. Before the next plane's pixels are
// made, the last plane's go to the kept pixel blocks, from which the next image takes them back
// at once (no fresh pages to fault in); when the detection ends, however it ends, they go back
// to the C library rather than stay kept beside the registered planes.
struct WorkingImage
{
    KcImageT<float> image;

    WorkingImage() = default;
    WorkingImage(const WorkingImage&) = delete;
    WorkingImage& operator=(const WorkingImage&) = delete;
    ~WorkingImage() { image = KcImageT<float>(); }

    void recycle()
    {
        QVector<float> pixels = image.getData();
        image = KcImageT<float>();
        KPixelBuffer::keepPixels(pixels);
    }
};

// Bytes of the column terms resampleRange works out for a row of width pixels.
qint64 resampleTermBytes(qint64 width)
{
    return width * qint64(sizeof(int) + 2 * sizeof(char) + sizeof(double));
}

} // namespace

KcProcCubeRegistration::KcProcCubeRegistration(KcCubeCPtr sourceCube, int outputType, bool scaling)
    : sourceCube(sourceCube), outputType(outputType), imgId(-1), softSize(0), scaling(scaling), fillValue(0.0)
{
}

KcProcCubeRegistration::KcProcCubeRegistration(KcCubeCPtr sourceCube, int outputType, int imgId,
                                               QVector<QPoint> region, bool scaling, int softSize)
    : sourceCube(sourceCube), outputType(outputType), imgId(imgId), region(region), softSize(softSize),
      scaling(scaling), fillValue(0.0)
{
}

KcProcCubeRegistration::~KcProcCubeRegistration()
{
    stopAndWait();
}

// ---------------------------------------------------------------------------------------
// Transformations from the stored parameters

KError KcProcCubeRegistration::readGratingTranslation(const KcData* cube, QString G, QVector<double>* ptx,
                                                      QVector<double>* pty)
{
    const QString prefix = "Grating/" + G + "/";
    if (cube->getInfoDoubleVector(prefix + "Registration/Translation_X", *ptx) != KErr::Ok)
        return KErr::Failure;
    if (cube->getInfoDoubleVector(prefix + "Registration/Translation_Y", *pty) != KErr::Ok)
        return KErr::Failure;
    return KErr::Ok;
}

KError KcProcCubeRegistration::readGratingRegistration(const KcData* cube, QString G, QVector<double>* ptx,
                                                       QVector<double>* pty, QVector<double>* psx,
                                                       QVector<double>* psy)
{
    const QString prefix = "Grating/" + G + "/";
    if (cube->getInfoDoubleVector(prefix + "Registration/Translation_X", *ptx) != KErr::Ok
        || cube->getInfoDoubleVector(prefix + "Registration/Translation_Y", *pty) != KErr::Ok
        || cube->getInfoDoubleVector(prefix + "Registration/Scaling_X", *psx) != KErr::Ok
        || cube->getInfoDoubleVector(prefix + "Registration/Scaling_Y", *psy) != KErr::Ok)
        return KErr::Failure;
    if (psx->isEmpty())
        psx->append(1.0);
    if (psy->isEmpty())
        psy->append(1.0);
    return KErr::Ok;
}

template <typename T>
KError KcProcCubeRegistration::getTransformationVector(const KcCubeT<T>* cube, QVector<t_RegistrationParams>* vector,
                                                       bool scaling)
{
    const int n = cube->getImageCount();
    if (n < 1)
        return KErr::Ok;
    QSize size;
    cube->getImageSize(0, size);
    KcCameraGeometry geometry; // binning 1 when the cube does not record it
    double ox = 0.0;
    double oy = 0.0;
    const KError geometryResult = getCameraGeometry(cube, &geometry);
    // The polynomials are in unbinned pixels: a binning below 1 cannot be converted.
    if (geometry.binningX < 1 || geometry.binningY < 1) {
        KLOG_FAILURE(QString("getTransformationVector : Binning (%1 x %2) should be >= 1.")
                         .arg(geometry.binningX)
                         .arg(geometry.binningY));
        return KErr::Failure;
    }
    if (geometryResult == KErr::Ok) {
        // In 64 bits, so that no recorded geometry can overflow the products.
        ox = -geometry.roiStartX
             - double(qint64(geometry.captorWidth) - qint64(geometry.binningX) * size.width()) * 0.5;
        oy = -geometry.roiStartY
             - double(qint64(geometry.captorHeight) - qint64(geometry.binningY) * size.height()) * 0.5;
    }
    const double binX = geometry.binningX;
    const double binY = geometry.binningY;
    for (int i = 0; i < n; ++i) {
        QString grating;
        KError r = cube->getImageInfoString(i, "GratingID", grating);
        if (r != KErr::Ok)
            return r;
        double lambda = 0.0;
        r = cube->getImageInfoDouble(i, "Wavelength", lambda);
        if (r != KErr::Ok)
            return r;
        QVector<double> ptx, pty, psx, psy;
        t_RegistrationParams p;
        if (scaling) {
            if (readGratingRegistration(cube, grating, &ptx, &pty, &psx, &psy) != KErr::Ok)
                return KErr::Failure;
            p.scalingX = evaluatePolynomial(psx, lambda);
            p.scalingY = evaluatePolynomial(psy, lambda);
            p.translationX = ((evaluatePolynomial(ptx, lambda) + ox * p.scalingX) - ox) / binX;
            p.translationY = ((evaluatePolynomial(pty, lambda) + oy * p.scalingY) - oy) / binY;
        } else {
            if (readGratingTranslation(cube, grating, &ptx, &pty) != KErr::Ok)
                return KErr::Failure;
            p.translationX = evaluatePolynomial(ptx, lambda) / binX;
            p.translationY = evaluatePolynomial(pty, lambda) / binY;
        }
        vector->append(p);
    }
    return KErr::Ok;
}

// ---------------------------------------------------------------------------------------
// Applying transformations

template <typename Src>
double KcProcCubeRegistration::interpolateBilinear(const KcImageT<Src>& plane, double x, double y) const
{
    const QVector<Src> data = plane.getData();
    const QSize size = plane.getSize();
    if (qint64(size.width()) * size.height() > data.size())
        return fillValue;
    return sampleBilinear(data.constData(), size.width(), size.height(), x, y, fillValue);
}

template <typename Src, typename Dst>
KError KcProcCubeRegistration::transformImage(const t_RegistrationParams& params, const KcImageT<Src>& source,
                                              KcImageT<Dst>& destination)
{
    const QSize size = source.getSize();
    const int w = qMax(0, size.width());
    const int h = qMax(0, size.height());
    const qint64 pixels = qint64(w) * h;
    if (pixels > INT_MAX) {
        KLOG_FAILURE(QStringLiteral("transformImage : Image (%1 x %2) is too large.").arg(w).arg(h));
        return KErr::Failure;
    }
    const QVector<Src> in = source.getData();
    QVector<Dst> out = uninitialisedPixels<Dst>(int(pixels));
    if (qint64(in.size()) < pixels) {
        // A plane whose pixel vector is shorter than its size lies wholly outside.
        std::fill(out.begin(), out.end(), KPixelConversion::toPixel<Dst>(fillValue));
    } else {
        const std::vector<std::pair<qint64, qint64>> slices = planeSlices(out.data(), pixels);
        const Src* src = in.constData();
        Dst* dst = out.data();
        const double fill = fillValue;
        KParallelBlocks::run(int(slices.size()), 1, 0, int(slices.size()), [&](int first, int end) {
            for (int i = first; i < end; ++i)
                resampleRange(params, src, w, h, fill, dst, slices[size_t(i)].first, slices[size_t(i)].second);
        });
    }
    destination.setData(out, KcImageInfo(size, source.getImageInfoMap()));
    return KErr::Ok;
}

template <typename Src, typename Dst>
KError KcProcCubeRegistration::applyRegistration(const KcCubeT<Src>& source, QVector<t_RegistrationParams> vector,
                                                 KcCubeT<Dst>& destination)
{
    if (destination.getImageCount() > 0) {
        KLog::logFailure(1, "registrationFromFile : Destination cube is not empty.", kRegistrationDestinationNotEmptyLine,
                         __FILE__);
        return KErr::Failure;
    }
    const int n = source.getImageCount();
    if (vector.size() != n) {
        KLog::logFailure(1, "applyRegistration : Transformation vector doesn't have a correct size.",
                         kVectorSizeLine, __FILE__);
        return KErr::Failure;
    }
    // Planes are resampled in groups, every plane cut into slices that tasks take from the pool:
    // about four slices for every core at once, so that a core held up elsewhere delays the
    // group's end little, and each slice a whole huge page of the output (see planeSlices). A group's planes are appended in order once it is done, so an
    // abort or a failure seen before plane i leaves exactly the planes before it.
    struct Pending {
        QVector<Src> pixels;
        QVector<Dst> out;
        KcImageInfo info;
        t_RegistrationParams params;
        int width;
        int height;
        bool inside;
    };
    std::vector<Pending> group;
    const int threads = KParallelBlocks::threadCount();
    auto finishGroup = [&]() -> KError {
        struct Task {
            const Pending* plane;
            Dst* out; // taken here: the tasks do not touch the vectors themselves
            qint64 first;
            qint64 end;
        };
        std::vector<Task> tasks;
        for (Pending& p : group) {
            if (!p.inside)
                continue;
            Dst* out = p.out.data();
            for (const auto& slice : planeSlices(out, qint64(p.width) * p.height))
                tasks.push_back({&p, out, slice.first, slice.second});
        }
        const double fill = fillValue;
        KParallelBlocks::run(int(tasks.size()), 1, 0, int(tasks.size()), [&](int first, int end) {
            for (int t = first; t < end; ++t) {
                const Pending& p = *tasks[size_t(t)].plane;
                resampleRange(p.params, p.pixels.constData(), p.width, p.height, fill, tasks[size_t(t)].out,
                              tasks[size_t(t)].first, tasks[size_t(t)].end);
            }
        });
        for (Pending& p : group) {
            KcImageT<Dst> result(p.out, p.info);
            result.setImageInfoDouble("Translation_X", p.params.translationX);
            result.setImageInfoDouble("Translation_Y", p.params.translationY);
            const KError r = destination.appendImage(result);
            if (r != KErr::Ok)
                return r;
        }
        group.clear();
        return KErr::Ok;
    };
    // The group's planes, then the failure or abort that stopped the run.
    auto stop = [&](KError reason) {
        const KError r = finishGroup();
        return r != KErr::Ok ? r : reason;
    };
    int groupSlices = 0;
    KcImageT<Src> plane;
    for (int i = 0; i < n; ++i) {
        if (isAbortRequested())
            return stop(KErr::Aborted);
        emit sigProgress(double(i) / double(n));
        KError r = source.getImage(i, plane);
        if (r != KErr::Ok)
            return stop(r);
        const QVector<Src> data = plane.getData();
        if (i == 0) {
            double sum = 0.0;
            for (const Src v : data)
                sum += double(v);
            const double mean = data.isEmpty() ? 0.0 : sum / data.size();
            // The fill value is stored in every pixel type; one that is not a number (a NaN
            // or infinite pixel in the first plane) has no meaning there.
            if (!std::isfinite(mean)) {
                KLOG_FAILURE("applyRegistration : Fill value (mean of the first image) is not a finite number.");
                return KErr::Failure;
            }
            fillValue = mean;
        }
        const QSize size = plane.getSize();
        const int w = qMax(0, size.width());
        const int h = qMax(0, size.height());
        if (qint64(w) * h > INT_MAX) {
            KLOG_FAILURE(QStringLiteral("applyRegistration : Image %1 (%2 x %3) is too large.").arg(i).arg(w).arg(h));
            return stop(KErr::Failure);
        }
        Pending p {data, uninitialisedPixels<Dst>(w * h), KcImageInfo(size, plane.getImageInfoMap()), vector.at(i),
                   w, h, qint64(data.size()) >= qint64(w) * h};
        // A plane whose pixel vector is shorter than its size lies wholly outside.
        if (!p.inside)
            std::fill(p.out.begin(), p.out.end(), KPixelConversion::toPixel<Dst>(fillValue));
        else
            groupSlices += int(planeSlices(p.out.constData(), qint64(w) * h).size());
        group.push_back(std::move(p));
        if (groupSlices >= 4 * threads) {
            r = finishGroup();
            if (r != KErr::Ok)
                return r;
            groupSlices = 0;
        }
    }
    const KError r = finishGroup();
    if (r != KErr::Ok)
        return r;
    destination.setInfoMap(source.getInfoMap());
    destination.setFilePath(source.getFullPath());
    return KErr::Ok;
}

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

// ---------------------------------------------------------------------------------------
// Mode drivers

template <typename Src, typename Dst>
KError KcProcCubeRegistration::registrationFromCubeParameters(const KcCubeT<Src>* source, KcCubeT<Dst>* destination,
                                                              bool scaling)
{
    if (isAbortRequested())
        return KErr::Aborted;
    emit sigProgress(0.0);
    QVector<t_RegistrationParams> vector;
    KError r = getTransformationVector(source, &vector, scaling);
    if (r != KErr::Ok)
        return r;
    r = applyRegistration(*source, vector, *destination);
    if (r != KErr::Ok)
        return r;
    QMap<QString, QVariant> parameters;
    parameters.insert("Source", QStringLiteral("From Cube Parameters"));
    parameters.insert("Scaling", scaling ? QStringLiteral("Enabled") : QStringLiteral("Disabled"));
    destination->addProcessing("Registration", parameters);
    emit sigProgress(1.0);
    return KErr::Ok;
}

template <typename Src, typename Dst>
KError KcProcCubeRegistration::autoRegistration(const KcCubeT<Src>* source, KcCubeT<Dst>* destination, int imgId,
                                                QVector<QPoint> region, bool scaling, int softSize)
{
    if (isAbortRequested())
        return KErr::Aborted;
    emit sigDescription(QStringLiteral("Registration Detection (Step 1 of 2)"));
    emit sigProgress(0.0);
    const int n = source->getImageCount();
    QVector<t_RegistrationParams> vector(n);
    if (imgId < 0 || imgId >= n) {
        KLog::logFailure(1, "Auto registration : cube doesn't contain the specified imgId", kImgIdLine, __FILE__);
        return KErr::Failure;
    }
    QVector<t_RegistrationParams> cubeParameters;
    double rsx = 1.0;
    double rsy = 1.0;
    if (scaling) {
        const KError r = getTransformationVector(source, &cubeParameters, true);
        if (r != KErr::Ok)
            return r;
        rsx = cubeParameters.at(imgId).scalingX;
        rsy = cubeParameters.at(imgId).scalingY;
        if (rsx == 0.0 || rsy == 0.0) {
            KLOG_FAILURE("Auto registration : scaling of the reference image is 0");
            return KErr::Failure;
        }
    }
    const bool smooth = softSize >= 2;
    // The detection's working images live in this block only: they are gone before the first
    // registered plane is made.
    {
        KcImageT<Src> reference;
        KError r = source->getImage(imgId, reference);
        if (r != KErr::Ok)
            return r;
        const QSize size = reference.getSize();
        const int width = size.width();
        const int height = size.height();
        KcProcCubeGaussianFilter filter;
        WorkingImage smoothReference;
        if (smooth) {
            r = filter.gaussianSoft(reference, smoothReference.image, softSize, 0.5);
            if (r != KErr::Ok)
                return r;
        }
        const int mx = width * 5 / 100 + 2;
        const int my = height * 5 / 100 + 2;
        QVector<bool> mask(width * height, false);
        bool selected = false;
        for (const QPoint& p : qAsConst(region)) {
            if (p.x() >= mx && p.x() < width - mx && p.y() >= my && p.y() < height - my) {
                mask[p.y() * width + p.x()] = true;
                selected = true;
            }
        }
        if (!selected && n > 1) {
            KLOG_FAILURE("Auto registration : region has no pixel inside the margins of the reference image");
            return KErr::Failure;
        }

        KcImageT<Src> moving;
        WorkingImage rescaled;
        WorkingImage smoothMoving;
        t_RegistrationParams current;
        int k = 0;
        const auto planeStep = [&](int i) -> KError {
            if (isAbortRequested())
                return KErr::Aborted;
            emit sigProgress(double(k) / double(n));
            ++k;
            KError result = source->getImage(i, moving);
            if (result != KErr::Ok)
                return result;
            t_RegistrationParams planeScale;
            if (scaling) {
                planeScale.scalingX = cubeParameters.at(i).scalingX / rsx;
                planeScale.scalingY = cubeParameters.at(i).scalingY / rsy;
                rescaled.recycle();
                result = transformImage(planeScale, moving, rescaled.image);
                if (result != KErr::Ok)
                    return result;
            }
            if (smooth) {
                smoothMoving.recycle();
                result = scaling ? filter.gaussianSoft(rescaled.image, smoothMoving.image, softSize, 0.5)
                                 : filter.gaussianSoft(moving, smoothMoving.image, softSize, 0.5);
                if (result != KErr::Ok)
                    return result;
                result = detectShift(smoothMoving.image, smoothReference.image, mask, current);
            } else if (scaling) {
                result = detectShift(rescaled.image, reference, mask, current);
            } else {
                result = detectShift(moving, reference, mask, current);
            }
            if (result != KErr::Ok)
                return result;
            vector[i] = current;
            if (scaling) {
                vector[i].scalingX = planeScale.scalingX;
                vector[i].scalingY = planeScale.scalingY;
            }
            return KErr::Ok;
        };
        for (int i = imgId - 1; i >= 0; --i) {
            r = planeStep(i);
            if (r != KErr::Ok)
                return r;
        }
        current = t_RegistrationParams();
        for (int i = imgId + 1; i < n; ++i) {
            r = planeStep(i);
            if (r != KErr::Ok)
                return r;
        }
    }

    emit sigDescription(QStringLiteral("Apply Registration (Step 2 of 2)"));
    const KError r = applyRegistration(*source, vector, *destination);
    if (r != KErr::Ok)
        return r;
    QMap<QString, QVariant> parameters;
    parameters.insert("Source", QStringLiteral("Auto-Detection"));
    parameters.insert("Scaling", scaling ? QStringLiteral("Enabled") : QStringLiteral("Disabled"));
    if (smooth)
        parameters.insert("Gaussian", QString::number(softSize));
    destination->addProcessing("Registration", parameters);
    emit sigProgress(1.0);
    return KErr::Ok;
}

void KcProcCubeRegistration::process()
{
    emit sigDescription(QStringLiteral("Cube Registration"));
    KcCubePtr cube;
    const KError result = KCubeFilterDispatch::intoNewCube(
        sourceCube.data(), outputType, cube, [this](const auto& source, auto& destination) -> KError {
            if (region.isEmpty())
                return registrationFromCubeParameters(&source, &destination, scaling);
            return autoRegistration(&source, &destination, imgId, region, scaling, softSize);
        });
    emit sigProcessDone(result, cube);
}

qint64 KcProcCubeRegistration::resultBytes() const
{
    return cubeBytes(sourceCube.data(), outputType);
}

qint64 KcProcCubeRegistration::workingBytes() const
{
    const int n = sourceCube ? sourceCube->getImageCount() : 0;
    // Every working buffer is shaped as a plane: counted as the widest and the largest.
    qint64 widest = 0;
    qint64 largest = 0;
    for (int i = 0; i < n; ++i) {
        QSize size;
        if (sourceCube->getImageSize(i, size) == 0 && size.width() > 0 && size.height() > 0) {
            widest = qMax<qint64>(widest, size.width());
            largest = qMax(largest, qint64(size.width()) * size.height());
        }
    }
    // Each thread that resamples holds the column terms of a whole row (resampleRange).
    const qint64 columnTerms = qint64(KParallelBlocks::threadCount()) * resampleTermBytes(widest);
    if (region.isEmpty()) // beside the registered planes: the column terms and the planes' records
        return columnTerms + recordBytes(n);

    // The detection ends before the first registered plane is made. It holds the mask, the
    // reference's smoothed copy and, from the second plane on, the plane rescaled and its
    // smoothed copy, with the column terms of the threads that rescale. The smoothing's
    // threads keep their rows (threadScratch) from the first plane smoothed on, also while
    // the registered planes are made. The smoothing refuses a size below 3, and a plane too
    // small for it (the reference's first).
    QSize referenceSize;
    const bool smooth = softSize >= 3 && sourceCube->getImageSize(imgId, referenceSize) == 0
                        && qMin(referenceSize.width(), referenceSize.height())
                               >= KcProcCubeGaussianFilter::minimumLineLength(softSize);
    const bool moving = n > 1;
    qint64 smoothingRows = 0;
    if (smooth) {
        const int bands = KcProcCubeGaussianFilter::bandCount();
        const int poolThreads = qMax(1, QThreadPool::globalInstance()->maxThreadCount());
        // The buffers each smoothing thread keeps for its band of rows, as the filter sizes them.
        smoothingRows = qint64(qMin(bands, poolThreads))
                        * KcProcCubeGaussianFilter::bandScratchBytes(int(qMin<qint64>(widest, INT_MAX)), softSize);
    }
    const qint64 applying = columnTerms + recordBytes(n) + smoothingRows;
    qint64 detecting = largest * qint64(sizeof(bool)) + smoothingRows + recordBytes(n);
    if (smooth)
        detecting += largest * qint64(sizeof(float)) * (moving ? 2 : 1);
    if (scaling && moving)
        detecting += largest * qint64(sizeof(float)) + columnTerms;
    return qMax(applying, detecting - resultBytes());
}

qint64 KcProcCubeRegistration::resultPlanePixels() const
{
    return largestPlanePixels(sourceCube.data());
}

// ---------------------------------------------------------------------------------------
// Instantiation table: every pair of source and destination pixel types.

#define K_REGISTRATION_PAIR(Src, Dst)                                                                               \
    template KError KcProcCubeRegistration::applyRegistration<Src, Dst>(                                            \
        const KcCubeT<Src>&, QVector<t_RegistrationParams>, KcCubeT<Dst>&);                                         \
    template KError KcProcCubeRegistration::transformImage<Src, Dst>(const t_RegistrationParams&,                   \
                                                                     const KcImageT<Src>&, KcImageT<Dst>&);         \
    template KError KcProcCubeRegistration::registrationFromCubeParameters<Src, Dst>(const KcCubeT<Src>*,           \
                                                                                     KcCubeT<Dst>*, bool);          \
    template KError KcProcCubeRegistration::autoRegistration<Src, Dst>(const KcCubeT<Src>*, KcCubeT<Dst>*, int,      \
                                                                       QVector<QPoint>, bool, int);
#define K_REGISTRATION_ROW(Src)                                                                                     \
    template KError KcProcCubeRegistration::getTransformationVector<Src>(const KcCubeT<Src>*,                       \
                                                                         QVector<t_RegistrationParams>*, bool);     \
    template double KcProcCubeRegistration::interpolateBilinear<Src>(const KcImageT<Src>&, double, double) const;   \
    K_REGISTRATION_PAIR(Src, quint16)                                                                               \
    K_REGISTRATION_PAIR(Src, qint32)                                                                                \
    K_REGISTRATION_PAIR(Src, float)                                                                                 \
    K_REGISTRATION_PAIR(Src, double)
K_REGISTRATION_ROW(quint16)
K_REGISTRATION_ROW(qint32)
K_REGISTRATION_ROW(float)
K_REGISTRATION_ROW(double)
#undef K_REGISTRATION_ROW
#undef K_REGISTRATION_PAIR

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
