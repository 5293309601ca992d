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
                                               QVector<QPoint> region, bool scaling, int softSize, const QRect& area)
    : sourceCube(sourceCube), outputType(outputType), imgId(imgId), region(region), area(area), softSize(softSize),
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

QVector<bool> KcProcCubeRegistration::detectionMask(const QVector<QPoint>& region, const QRect& area, int width,
                                                    int height, bool* selected)
{
    const int mx = width * 5 / 100 + 2;
    const int my = height * 5 / 100 + 2;
    QVector<bool> mask(width * height, false);
    *selected = false;
    for (const QPoint& p : region) {
        if (p.x() >= mx && p.x() < width - mx && p.y() >= my && p.y() < height - my) {
            mask[p.y() * width + p.x()] = true;
            *selected = true;
        }
    }
    // The area's pixels inside the margins: those its list would select.
    if (!area.isEmpty()) {
        const qint64 x0 = qMax<qint64>(area.left(), mx);
        const qint64 x1 = qMin<qint64>(qint64(area.left()) + area.width(), qint64(width) - mx);
        const qint64 y0 = qMax<qint64>(area.top(), my);
        const qint64 y1 = qMin<qint64>(qint64(area.top()) + area.height(), qint64(height) - my);
        for (qint64 y = y0; x0 < x1 && y < y1; ++y) {
            std::fill(mask.begin() + (y * width + x0), mask.begin() + (y * width + x1), true);
            *selected = true;
        }
    }
    return mask;
}

template <typename Src, typename Dst>
KError KcProcCubeRegistration::autoRegistration(const KcCubeT<Src>* source, KcCubeT<Dst>* destination, int imgId,
                                                QVector<QPoint> region, QRect area, bool scaling, int softSize)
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
        bool selected = false;
        const QVector<bool> mask = detectionMask(region, area, width, height, &selected);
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
            if (!detects())
                return registrationFromCubeParameters(&source, &destination, scaling);
            return autoRegistration(&source, &destination, imgId, region, area, scaling, softSize);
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
    if (!detects()) // beside the registered planes: the column terms and the planes' records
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
                                                                       QVector<QPoint>, QRect, bool, int);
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
