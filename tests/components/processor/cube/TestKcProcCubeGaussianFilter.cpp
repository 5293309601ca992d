#include "processor/cube/KcProcCubeGaussianFilter.h"

#include "FilterTestSupport.h"
#include "data/KPixelConversion.h"
#include "components/util/WideVectorsAllowed.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <typeinfo>
#include <atomic>
#include <thread>

using namespace filtertest;

namespace {

// Restores automatic banding after a test that forces a band count.
struct BandCountGuard
{
    explicit BandCountGuard(int count) { KcProcCubeGaussianFilter::setBandCount(count); }
    ~BandCountGuard() { KcProcCubeGaussianFilter::setBandCount(0); }
};

// Weights of softSize 3 with factor 0.5 (sigma 0.5, d = 0.5): e^-2, 1, e^-2 normalised.
const double e2 = std::exp(-2.0);
const double a3 = e2 / (1.0 + 2.0 * e2);
const double b3 = 1.0 / (1.0 + 2.0 * e2);

// The smoothing written out from the line rule: every tap of every pixel, row pass then
// column pass, in double.
QVector<double> lineRuleSmooth(const QVector<double>& in, int w, int h, int size)
{
    const QVector<double> k = KcProcCubeGaussianFilter::gaussianKernel(size, 0.5);
    const int half = size / 2;
    auto index = [](int x, int t, int length) {
        const int p = x + t;
        return p < 0 ? 2 * x - t : (p > length - 1 ? length - 1 - t : p);
    };
    QVector<double> rows(in.size()), out(in.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double acc = 0;
            for (int m = 0; m <= 2 * half; ++m)
                acc += k[m] * in[index(x, m - half, w) + y * w];
            rows[x + y * w] = acc;
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double acc = 0;
            for (int m = 0; m <= 2 * half; ++m)
                acc += k[m] * rows[x + index(y, m - half, h) * w];
            out[x + y * w] = acc;
        }
    return out;
}

// Pixels that differ from the expected ones beyond rounding.
int mismatches(const QVector<double>& out, const QVector<double>& expected)
{
    if (out.size() != expected.size())
        return -1;
    int wrong = 0;
    for (int i = 0; i < out.size(); ++i)
        if (std::fabs(out[i] - expected[i]) > 1e-12 * (1.0 + std::fabs(expected[i])))
            ++wrong;
    return wrong;
}

class KcGaussianSoftTest : public LogCaptureTest
{
};

} // namespace

TEST(KcGaussianKernelTest, WeightsForSeveralSizes)
{
    const struct
    {
        int size;
        QVector<double> weights;
    } cases[] = {
        {3, {0.106507, 0.786986, 0.106507}},
        {4, {0.006646, 0.194226, 0.598257, 0.194226, 0.006646}}, // sigma 2/3, five taps
        {5, {0.026913, 0.233368, 0.479438, 0.233368, 0.026913}},
    };
    for (const auto& c : cases) {
        const QVector<double> w = KcProcCubeGaussianFilter::gaussianKernel(c.size, 0.5);
        ASSERT_EQ(w.size(), c.weights.size()) << c.size;
        for (int i = 0; i < w.size(); ++i)
            EXPECT_NEAR(w[i], c.weights[i], 5e-7) << "size " << c.size << " tap " << i;
    }
    for (int size : {6, 21, 51}) {
        const QVector<double> w = KcProcCubeGaussianFilter::gaussianKernel(size, 0.5);
        ASSERT_EQ(w.size(), 2 * (size / 2) + 1);
        double sum = 0;
        for (int i = 0; i < w.size(); ++i) {
            sum += w[i];
            EXPECT_EQ(w[i], w[w.size() - 1 - i]); // exactly symmetric
            EXPECT_GT(w[i], 0.0);
            if (i > 0 && i <= w.size() / 2) {
                EXPECT_GT(w[i], w[i - 1]);
            }
        }
        EXPECT_NEAR(sum, 1.0, 1e-15);
    }
    EXPECT_TRUE(KcProcCubeGaussianFilter::gaussianKernel(2, 0.5).isEmpty());
    EXPECT_TRUE(KcProcCubeGaussianFilter::gaussianKernel(5, 0.0).isEmpty());
    EXPECT_TRUE(KcProcCubeGaussianFilter::gaussianKernel(5, std::nan("")).isEmpty());

    // Lines shorter than 3h - 1 would make the border rule read past their end.
    const struct
    {
        int size;
        qint64 shortest;
    } lengths[] = {{3, 3}, {4, 5}, {5, 5}, {6, 8}, {7, 8}, {21, 29}, {51, 74}};
    for (const auto& l : lengths)
        EXPECT_EQ(KcProcCubeGaussianFilter::minimumLineLength(l.size), l.shortest) << l.size;
}

TEST_F(KcGaussianSoftTest, BorderRuleAtEachEdge)
{
    // softSize 5 (h = 2) on 10 x 10 with I(x, y) = s[x] * t[y]: the smoothing is separable,
    // so the result is R[x] * C[y], each the line rule applied to s or t. The samples read
    // for the taps m = 0 .. 4 at each position (the border cases worked out by hand).
    const int reads[10][5] = {{2, 1, 0, 1, 2}, {4, 0, 1, 2, 3}, {0, 1, 2, 3, 4}, {1, 2, 3, 4, 5},
                              {2, 3, 4, 5, 6}, {3, 4, 5, 6, 7}, {4, 5, 6, 7, 8}, {5, 6, 7, 8, 9},
                              {6, 7, 8, 9, 7}, {7, 8, 9, 8, 7}};
    const double s[10] = {1, 3, 7, 2, 9, 4, 4, 8, 5, 6};
    const double t[10] = {2, 11, 5, 1, 7, 3, 8, 6, 10, 4};
    const QVector<double> w = KcProcCubeGaussianFilter::gaussianKernel(5, 0.5);
    double R[10], C[10];
    for (int x = 0; x < 10; ++x) {
        R[x] = C[x] = 0;
        for (int m = 0; m < 5; ++m) {
            R[x] += w[m] * s[reads[x][m]];
            C[x] += w[m] * t[reads[x][m]];
        }
    }
    const KcImageT<double> src = makeImageFrom<double>(10, 10, [&](int x, int y) { return s[x] * t[y]; });
    KcImageT<double> dst;
    KcProcCubeGaussianFilter filter;
    ASSERT_EQ(filter.gaussianSoft(src, dst, 5, 0.5), 0);
    const QVector<double> out = dst.getData();
    ASSERT_EQ(out.size(), 100);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            EXPECT_NEAR(out[x + 10 * y], R[x] * C[y], 1e-12 * R[x] * C[y]) << x << "," << y;
}

namespace {

// 3 x 3 impulse of value v at the centre, smoothed with softSize 3: the border rule reads
// the centre twice at each edge, so the rows give (2a, b, 2a) v and the result is
// b^2 v at the centre, 2ab v at the edge middles and 4a^2 v at the corners.
template <typename Src, typename Dst>
void checkImpulse(double v, const Dst expected[3])
{
    QVector<Src> pixels(9, Src(0));
    pixels[4] = static_cast<Src>(v);
    const KcImageT<Src> src = makeImage<Src>(3, 3, pixels);
    KcImageT<Dst> dst;
    KcProcCubeGaussianFilter filter;
    ASSERT_EQ(filter.gaussianSoft(src, dst, 3, 0.5), 0);
    const QVector<Dst> out = dst.getData();
    ASSERT_EQ(out.size(), 9);
    EXPECT_EQ(dst.getDataType(), KcImageT<Dst>::pixelTypeCode());
    const int kind[9] = {2, 1, 2, 1, 0, 1, 2, 1, 2}; // 0 centre, 1 edge middle, 2 corner
    for (int i = 0; i < 9; ++i) {
        if (std::is_floating_point<Dst>::value) {
            EXPECT_NEAR(double(out[i]), double(expected[kind[i]]), 1e-4 * std::fabs(v)) << i;
        } else {
            EXPECT_EQ(out[i], expected[kind[i]]) << "pixel " << i << " Src " << typeid(Src).name();
        }
    }
}

template <typename Src>
void checkImpulseAllDestinations(double v)
{
    const double centre = b3 * b3 * v, edge = 2 * a3 * b3 * v, corner = 4 * a3 * a3 * v;
    const double vals[3] = {centre, edge, corner};
    quint16 u[3];
    qint32 i[3];
    float f[3];
    double d[3];
    for (int k = 0; k < 3; ++k) {
        const qint32 truncated = qint32(std::trunc(vals[k]));
        u[k] = quint16(quint32(truncated) & 0xFFFFu);
        i[k] = truncated;
        f[k] = float(vals[k]);
        d[k] = vals[k];
    }
    checkImpulse<Src, quint16>(v, u);
    checkImpulse<Src, qint32>(v, i);
    checkImpulse<Src, float>(v, f);
    checkImpulse<Src, double>(v, d);
}

} // namespace

TEST_F(KcGaussianSoftTest, TinyImpulseForEveryPixelTypePair)
{
    // Centre 619.35.., edge middles 167.64.., corners 45.37..: integer outputs truncate.
    checkImpulseAllDestinations<quint16>(1000);
    checkImpulseAllDestinations<qint32>(1000);
    checkImpulseAllDestinations<float>(1000);
    checkImpulseAllDestinations<double>(1000);
    // Negative values: truncated toward zero; an unsigned 16-bit output keeps the low bits
    // (-619 is stored as 64917).
    checkImpulseAllDestinations<qint32>(-1000);
    checkImpulseAllDestinations<float>(-1000);
    checkImpulseAllDestinations<double>(-1000);
    const quint16 wrapped[3] = {64917, 65369, 65491};
    checkImpulse<qint32, quint16>(-1000, wrapped);
}

TEST_F(KcGaussianSoftTest, ConversionOfUnrepresentableValues)
{
    // A NaN spreads over the whole 3 x 3 image; 1e12 and 1e300 leave the 32-bit and the float range.
    const struct
    {
        double v;
        quint16 u;
        qint32 i;
        bool floatInfinite;
    } cases[] = {{std::nan(""), 0, std::numeric_limits<qint32>::min(), false},
                 {1e12, 0, std::numeric_limits<qint32>::min(), false},
                 {-1e12, 0, std::numeric_limits<qint32>::min(), false},
                 {1e300, 0, std::numeric_limits<qint32>::min(), true}};
    KcProcCubeGaussianFilter filter;
    for (const auto& c : cases) {
        QVector<double> pixels(9, c.v);
        const KcImageT<double> src = makeImage<double>(3, 3, pixels);
        KcImageT<quint16> u;
        KcImageT<qint32> i;
        KcImageT<float> f;
        ASSERT_EQ(filter.gaussianSoft(src, u, 3, 0.5), 0);
        ASSERT_EQ(filter.gaussianSoft(src, i, 3, 0.5), 0);
        ASSERT_EQ(filter.gaussianSoft(src, f, 3, 0.5), 0);
        for (int k = 0; k < 9; ++k) {
            EXPECT_EQ(u.getData()[k], c.u) << c.v;
            EXPECT_EQ(i.getData()[k], c.i) << c.v;
            if (c.floatInfinite) {
                EXPECT_TRUE(std::isinf(f.getData()[k]));
            }
        }
    }
}

TEST_F(KcGaussianSoftTest, MetadataAndHistory)
{
    KcImageT<quint16> src = makeImage<quint16>(5, 5, QVector<quint16>(25, 40), {{"Wavelength", 550.5}});
    src.setInfoString("Camera/Name", "cam");
    src.addProcessing("Earlier", {});
    KcImageT<float> dst = makeImage<float>(1, 1, {7.0f}, {{"Old", 1}});
    dst.setInfoString("Stale", "x");
    KcProcCubeGaussianFilter filter;
    ASSERT_EQ(filter.gaussianSoft(src, dst, 5, 0.5), 0);

    EXPECT_EQ(dst.getSize(), QSize(5, 5));
    EXPECT_EQ(dst.getImageInfoMap(), (QMap<QString, QVariant> {{"Wavelength", 550.5}}));
    const QMap<QString, QVariant> info = dst.getInfoMap();
    EXPECT_EQ(info.value("Camera/Name").toString(), "cam");
    EXPECT_FALSE(info.contains("Stale"));
    EXPECT_EQ(info.value("Processings/000/Name").toString(), "Earlier");
    EXPECT_EQ(info.value("Processings/001/Name").toString(), "Gaussian Filter");
    EXPECT_EQ(info.value("Processings/001/Size").type(), QVariant::String);
    EXPECT_EQ(info.value("Processings/001/Size").toString(), "5");
    // A constant plane stays constant (up to the rounding of the weights' sum).
    for (float v : dst.getData())
        EXPECT_NEAR(v, 40.0f, 1e-4f);
    // The source is untouched.
    EXPECT_FALSE(src.getInfoMap().contains("Processings/001/Name"));
}

TEST_F(KcGaussianSoftTest, RefusedSizesLeaveTheDestination)
{
    const struct
    {
        int w, h, size;
        double factor;
        const char* message;
    } cases[] = {
        {10, 10, 2, 0.5, "gaussianSoft : softSize (2) should be >= 3."},
        {3, 100, 5, 0.5, "gaussianSoft : image size too small (3 x 100)"},
        {100, 4, 5, 0.5, "gaussianSoft : image size too small (100 x 4)"},
        // Would read past the end of the line with the border rule (3h - 1 > size).
        {4, 4, 4, 0.5, "gaussianSoft : image size too small (4 x 4)"},
        {7, 7, 7, 0.5, "gaussianSoft : image size too small (7 x 7)"},
        {30, 28, 21, 0.5, "gaussianSoft : image size too small (30 x 28)"},
        {10, 10, 5, 0.0, "gaussianSoft : factor (0) should be > 0."},
    };
    for (const auto& c : cases) {
        const KcImageT<qint32> src = makeImage<qint32>(c.w, c.h, QVector<qint32>(c.w * c.h, 5));
        KcImageT<qint32> dst = makeImage<qint32>(1, 1, {42});
        KcProcCubeGaussianFilter filter;
        SignalRecorder recorder(&filter);
        EXPECT_EQ(filter.gaussianSoft(src, dst, c.size, c.factor), -1) << c.message;
        EXPECT_EQ(dst.getData(), QVector<qint32> {42});
        EXPECT_EQ(dst.getSize(), QSize(1, 1));
        EXPECT_EQ(recorder.progressValues(), QVector<double> {0.0});
        EXPECT_EQ(capture.takeFailures(), QStringList {c.message});
    }
    // The shortest accepted lines.
    for (const int size : {3, 4, 5, 7, 21}) {
        const int n = int(KcProcCubeGaussianFilter::minimumLineLength(size));
        const KcImageT<float> src = makeImage<float>(n, n, QVector<float>(n * n, 1.0f));
        KcImageT<float> dst;
        KcProcCubeGaussianFilter filter;
        EXPECT_EQ(filter.gaussianSoft(src, dst, size, 0.5), 0) << size;
        for (float v : dst.getData())
            EXPECT_NEAR(v, 1.0f, 1e-6f);
    }
    // A pixel vector that does not fill the image is refused, not read past its end.
    const KcImageT<quint16> shortVector = makeImage<quint16>(6, 6, QVector<quint16>(30, 1));
    KcImageT<quint16> dst;
    KcProcCubeGaussianFilter filter;
    EXPECT_EQ(filter.gaussianSoft(shortVector, dst, 3, 0.5), -1);
}

TEST_F(KcGaussianSoftTest, ResultDoesNotDependOnBands)
{
    const KcImageT<float> src = makeImageFrom<float>(37, 29, [](int x, int y) { return std::sin(x * 0.7) * 100 + y * y; });
    QVector<double> reference;
    for (int bands : {1, 2, 3, 8, 29, 64}) {
        BandCountGuard guard(bands);
        KcImageT<double> dst;
        KcProcCubeGaussianFilter filter;
        ASSERT_EQ(filter.gaussianSoft(src, dst, 7, 0.5), 0) << bands;
        if (reference.isEmpty())
            reference = dst.getData();
        else
            EXPECT_EQ(dst.getData(), reference) << bands << " bands"; // bit for bit
    }
}

TEST_F(KcGaussianSoftTest, ProgressValuesAndThrottle)
{
    const KcImageT<quint16> src = makeImage<quint16>(40, 300, QVector<quint16>(12000, 3));
    {
        BandCountGuard guard(4);
        KcImageT<quint16> dst;
        KcProcCubeGaussianFilter filter;
        SignalRecorder recorder(&filter);
        ASSERT_EQ(filter.gaussianSoft(src, dst, 5, 0.5), 0);
        EXPECT_EQ(recorder.progressValues(),
                  (QVector<double> {0.0, 0.0, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 1.0}));
    }
    {
        // 300 bands would give 602 signals; about a hundred are kept, rising, ending at 1.
        BandCountGuard guard(300);
        KcImageT<quint16> dst;
        KcProcCubeGaussianFilter filter;
        SignalRecorder recorder(&filter);
        ASSERT_EQ(filter.gaussianSoft(src, dst, 5, 0.5), 0);
        const QVector<double> p = recorder.progressValues();
        EXPECT_LE(p.size(), 102);
        EXPECT_GE(p.size(), 90);
        EXPECT_EQ(p.last(), 1.0);
        for (int i = 1; i < p.size(); ++i)
            EXPECT_GE(p[i], p[i - 1]);
    }
}

TEST_F(KcGaussianSoftTest, AbortBeforeAndDuringTheSmoothing)
{
    const KcImageT<double> src = makeImage<double>(16, 16, QVector<double>(256, 2.0));
    {
        KcImageT<double> dst = makeImage<double>(1, 1, {9.0});
        KcProcCubeGaussianFilter filter;
        SignalRecorder recorder(&filter);
        filter.slotAbort();
        EXPECT_EQ(filter.gaussianSoft(src, dst, 5, 0.5), -1000);
        EXPECT_EQ(dst.getData(), QVector<double> {9.0});
        EXPECT_EQ(recorder.progressValues(), QVector<double> {0.0});
    }
    {
        // Abort as soon as the column pass reports: the next band sees it.
        BandCountGuard guard(4);
        KcImageT<double> dst = makeImage<double>(1, 1, {9.0});
        KcProcCubeGaussianFilter filter;
        SignalRecorder recorder(&filter);
        QObject::connect(&filter, &KcProcessor::sigProgress, &filter, [&filter](double v) {
            if (v >= 0.5)
                filter.slotAbort();
        });
        EXPECT_EQ(filter.gaussianSoft(src, dst, 5, 0.5), -1000);
        EXPECT_EQ(dst.getData(), QVector<double> {9.0});
        EXPECT_EQ(recorder.progressValues().last(), 0.5);
    }
    EXPECT_EQ(capture.takeLines(), QStringList {}); // nothing logged
}

namespace {

class KcProcCubeGaussianFilterTest : public LogCaptureTest
{
protected:
    // Cube of `planes` planes of w x h, plane k holding value(x, y, k), with per-plane
    // "Wavelength" 500 + k, cube metadata and two earlier history entries.
    template <typename T, typename F>
    static QSharedPointer<KcCubeT<T>> makeCube(int planes, int w, int h, F value)
    {
        auto cube = QSharedPointer<KcCubeT<T>>::create();
        for (int k = 0; k < planes; ++k) {
            KcImageT<T> image = makeImageFrom<T>(w, h, [&](int x, int y) { return value(x, y, k); });
            image.setImageInfoDouble("Wavelength", 500.0 + k);
            cube->appendImage(image);
        }
        cube->setInfoString("Cube/Name", "source");
        cube->addProcessing("First", {});
        cube->addProcessing("Second", {});
        cube->setFilePath("/tmp/data/source.h5");
        return cube;
    }
};

template <typename T>
QVector<T> planeData(const KcCubeCPtr& cube, int index)
{
    QVector<T> pixels;
    auto typed = cube.dynamicCast<const KcCubeT<T>>();
    if (typed)
        typed->getImageData(index, pixels);
    return pixels;
}

} // namespace

TEST_F(KcProcCubeGaussianFilterTest, SelectedPlanesSmoothedOthersConverted)
{
    auto source = makeCube<float>(3, 9, 8, [](int x, int y, int k) { return (x * 7 + y * 3) % 11 - 2.7f + 100 * k; });
    KcProcCubeGaussianFilter processor(source, KDataType::Int32, {1, 7, 1, -3}, 5, 0.5);
    SignalRecorder recorder(&processor);
    ASSERT_TRUE(runToEnd(&processor, recorder));
    ASSERT_EQ(recorder.doneResult(), 0);
    const KcCubeCPtr result = recorder.doneCube();
    ASSERT_TRUE(result);
    ASSERT_EQ(result->getDataType(), KDataType::Int32);
    ASSERT_EQ(result->getImageCount(), 3);

    // Planes 0 and 2 copied: truncation toward zero (-2.7 gives -2).
    for (int k : {0, 2}) {
        QVector<float> src;
        source->getImageData(k, src);
        const QVector<qint32> out = planeData<qint32>(result, k);
        ASSERT_EQ(out.size(), src.size());
        for (int p = 0; p < out.size(); ++p)
            EXPECT_EQ(out[p], qint32(std::trunc(src[p]))) << k << ":" << p;
    }
    // Plane 1 smoothed exactly as the plane filter does it, once.
    KcImageT<float> plane;
    ASSERT_EQ(source->getImage(1, plane), 0);
    KcImageT<qint32> expected;
    KcProcCubeGaussianFilter direct;
    ASSERT_EQ(direct.gaussianSoft(plane, expected, 5, 0.5), 0);
    EXPECT_EQ(planeData<qint32>(result, 1), expected.getData());

    // Per-plane info, cube metadata, path and one history entry at the first free index.
    for (int k = 0; k < 3; ++k) {
        double wl = 0;
        EXPECT_EQ(result->getImageInfoDouble(k, "Wavelength", wl), 0);
        EXPECT_EQ(wl, 500.0 + k);
        QSize size;
        result->getImageSize(k, size);
        EXPECT_EQ(size, QSize(9, 8));
    }
    const QMap<QString, QVariant> info = result->getInfoMap();
    EXPECT_EQ(info.value("Cube/Name").toString(), "source");
    EXPECT_EQ(info.value("Processings/002/Name").toString(), "Gaussian Filter");
    EXPECT_EQ(info.value("Processings/002/Size").toString(), "5");
    EXPECT_EQ(info.value("Processings/002/Size").type(), QVariant::String);
    EXPECT_FALSE(info.contains("Processings/003/Name"));
    EXPECT_EQ(result->getFullPath(), source->getFullPath());

    QStringList expectedDescriptions {"Gaussian Filtering", "Gaussian Filtering (Step 1 of 3)",
                                      "Gaussian Filtering (Step 2 of 3)", "Gaussian Filtering (Step 3 of 3)"};
    EXPECT_EQ(recorder.descriptionTexts(), expectedDescriptions);
    const QVector<double> p = recorder.progressValues();
    ASSERT_GE(p.size(), 3);
    EXPECT_EQ(p.first(), 0.0);
    EXPECT_EQ(p.last(), 1.0); // the smoothed plane's last value, relayed
}

TEST_F(KcProcCubeGaussianFilterTest, CopyConversionsIntoEveryType)
{
    auto ints = QSharedPointer<KcCubeT<qint32>>::create();
    ints->appendImage(makeImage<qint32>(5, 1, {70000, -1, 16777217, 0, -70000}));
    auto floats = QSharedPointer<KcCubeT<float>>::create();
    floats->appendImage(makeImage<float>(4, 1, {2.9f, -1.5f, -2.7f, 65536.5f}));

    const struct
    {
        KcCubeCPtr source;
        int type;
        QVector<double> expected;
    } cases[] = {
        {ints, KDataType::UInt16, {4464, 65535, 1, 0, 65536 - 4464}},
        {ints, KDataType::Float32, {70000, -1, 16777216, 0, -70000}},
        {ints, KDataType::Float64, {70000, -1, 16777217, 0, -70000}},
        {floats, KDataType::UInt16, {2, 65535, 65534, 0}},
        {floats, KDataType::Int32, {2, -1, -2, 65536}},
    };
    for (const auto& c : cases) {
        KcProcCubeGaussianFilter processor(c.source, c.type, {}, 3, 0.5);
        SignalRecorder recorder(&processor);
        ASSERT_TRUE(runToEnd(&processor, recorder));
        ASSERT_EQ(recorder.doneResult(), 0);
        const KcCubeCPtr result = recorder.doneCube();
        ASSERT_EQ(result->getImageCount(), 1);
        double v = 0;
        for (int x = 0; x < c.expected.size(); ++x) {
            ASSERT_EQ(result->getPixel(0, x, 0, v), 0);
            EXPECT_EQ(v, c.expected[x]) << "type " << c.type << " pixel " << x;
        }
        EXPECT_EQ(recorder.progressValues(), QVector<double> {0.0}); // a copied plane reports nothing
    }
}

TEST_F(KcProcCubeGaussianFilterTest, RefusalsAndEmptyCube)
{
    auto source = makeCube<quint16>(2, 6, 6, [](int x, int y, int k) { return x + y + k; });
    {
        KcProcCubeGaussianFilter processor(source, 4, {0}, 3, 0.5);
        SignalRecorder recorder(&processor);
        ASSERT_TRUE(runToEnd(&processor, recorder));
        EXPECT_EQ(recorder.doneResult(), -3);
        EXPECT_FALSE(recorder.doneCube());
        EXPECT_EQ(recorder.descriptionTexts(), QStringList {"Gaussian Filtering"});
    }
    {
        // Mask size 2 on the second plane: the first plane is in the cube that comes back.
        KcProcCubeGaussianFilter processor(source, KDataType::UInt16, {1}, 2, 0.5);
        SignalRecorder recorder(&processor);
        ASSERT_TRUE(runToEnd(&processor, recorder));
        EXPECT_EQ(recorder.doneResult(), -1);
        ASSERT_TRUE(recorder.doneCube());
        EXPECT_EQ(recorder.doneCube()->getImageCount(), 1);
        EXPECT_FALSE(recorder.doneCube()->getInfoMap().contains("Processings/002/Name"));
        EXPECT_EQ(capture.takeFailures(),
                  (QStringList {"gaussianSoft : softSize (2) should be >= 3.", "CubeGaussianFilter failure (-1)"}));
    }
    {
        auto empty = QSharedPointer<KcCubeT<double>>::create();
        empty->setInfoString("Cube/Name", "nothing");
        KcProcCubeGaussianFilter processor(empty, KDataType::Float32, {0}, 5, 0.5);
        SignalRecorder recorder(&processor);
        ASSERT_TRUE(runToEnd(&processor, recorder));
        EXPECT_EQ(recorder.doneResult(), 0);
        ASSERT_TRUE(recorder.doneCube());
        EXPECT_EQ(recorder.doneCube()->getImageCount(), 0);
        EXPECT_EQ(recorder.doneCube()->getInfoMap().value("Cube/Name").toString(), "nothing");
        EXPECT_EQ(recorder.doneCube()->getInfoMap().value("Processings/000/Name").toString(), "Gaussian Filter");
        EXPECT_EQ(recorder.descriptionTexts(), QStringList {"Gaussian Filtering"});
    }
}

TEST_F(KcProcCubeGaussianFilterTest, AbortBeforeStartAndDuringAPlane)
{
    auto source = makeCube<double>(4, 32, 32, [](int x, int y, int k) { return x * y + k; });
    {
        KcProcCubeGaussianFilter processor(source, KDataType::Float64, {0, 1, 2, 3}, 5, 0.5);
        SignalRecorder recorder(&processor);
        processor.slotAbort();
        ASSERT_TRUE(runToEnd(&processor, recorder));
        EXPECT_EQ(recorder.doneResult(), -1000);
        ASSERT_TRUE(recorder.doneCube());
        EXPECT_EQ(recorder.doneCube()->getImageCount(), 0);
    }
    {
        // Abort from another thread once the third plane's smoothing reports: planes 0 and 1
        // stay in the cube, the third is not appended, no history entry, nothing logged.
        BandCountGuard guard(4);
        KcProcCubeGaussianFilter processor(source, KDataType::Float64, {0, 1, 2, 3}, 5, 0.5);
        SignalRecorder recorder(&processor);
        std::atomic<int> step {0};
        QObject::connect(&processor, &KcProcessor::sigDescription, &processor,
                         [&step](const QString& d) {
                             if (d.startsWith("Gaussian Filtering (Step 3"))
                                 step = 3;
                         },
                         Qt::DirectConnection);
        QObject::connect(&processor, &KcProcessor::sigProgress, &processor,
                         [&](double v) {
                             if (step == 3 && v >= 0.25) {
                                 std::thread([&processor] { processor.slotAbort(); }).join();
                             }
                         },
                         Qt::DirectConnection);
        ASSERT_TRUE(runToEnd(&processor, recorder));
        EXPECT_EQ(recorder.doneResult(), -1000);
        ASSERT_TRUE(recorder.doneCube());
        EXPECT_EQ(recorder.doneCube()->getImageCount(), 2);
        EXPECT_FALSE(recorder.doneCube()->getInfoMap().contains("Processings/002/Name"));
    }
    EXPECT_EQ(capture.takeLines(), QStringList {});
}

TEST_F(KcGaussianSoftTest, WideAndNarrowImagesAgreeWithTheLineRule)
{
    // Small kernels on narrow images smooth both passes band by band; a wide image with a
    // larger kernel goes through the whole row-pass plane. Both must follow the line rule.
    const struct
    {
        int w, h, size;
    } cases[] = {{4100, 23, 5}, {4100, 23, 7}, {300, 70, 9}, {31, 90, 21}, {80, 300, 51}};
    for (const auto& c : cases) {
        const KcImageT<double> src =
            makeImageFrom<double>(c.w, c.h, [](int x, int y) { return std::cos(x * 0.37) * 50 + (x * y) % 17; });
        const QVector<double> expected = lineRuleSmooth(src.getData(), c.w, c.h, c.size);
        for (int bands : {1, 5}) {
            BandCountGuard guard(bands);
            KcImageT<double> dst;
            KcProcCubeGaussianFilter filter;
            ASSERT_EQ(filter.gaussianSoft(src, dst, c.size, 0.5), 0);
            EXPECT_EQ(mismatches(dst.getData(), expected), 0)
                << c.w << "x" << c.h << " size " << c.size << " bands " << bands;
        }
    }
}

// A cube whose planes differ in size runs through the plane pipeline: several planes in
// flight, each thread's row-pass buffer serving planes of every size (grown when one needs
// more), a plane that must be smoothed in two separate passes in between, more planes than
// the pipeline holds. Every plane follows the line rule and keeps its place.
TEST_F(KcProcCubeGaussianFilterTest, PlanesOfMixedSizesFollowTheLineRuleInOrder)
{
    const QSize sizes[] = {{40, 600}, {300, 70}, {4100, 40}, {31, 90}, {40, 600}, {300, 70},
                           {33, 31}, {31, 90}, {300, 70}, {40, 600}, {31, 90}};
    auto cube = QSharedPointer<KcCubeT<double>>::create();
    QVector<QVector<double>> expected;
    for (int k = 0; k < int(std::size(sizes)); ++k) {
        const KcImageT<double> image = makeImageFrom<double>(
            sizes[k].width(), sizes[k].height(), [k](int x, int y) { return std::cos(x * 0.37 + k) * 50 + (x * y) % 17; });
        cube->appendImage(image);
        expected.append(lineRuleSmooth(image.getData(), sizes[k].width(), sizes[k].height(), 21));
    }
    QList<int> all;
    for (int k = 0; k < cube->getImageCount(); ++k)
        all.append(k);
    for (int bands : {1, 3, 0}) {
        BandCountGuard guard(bands);
        KcProcCubeGaussianFilter processor(cube, KDataType::Float64, all, 21, 0.5);
        SignalRecorder recorder(&processor);
        ASSERT_TRUE(runToEnd(&processor, recorder));
        ASSERT_EQ(recorder.doneResult(), 0);
        const KcCubeCPtr result = recorder.doneCube();
        ASSERT_EQ(result->getImageCount(), cube->getImageCount());
        for (int k = 0; k < result->getImageCount(); ++k) {
            QSize size;
            result->getImageSize(k, size);
            EXPECT_EQ(size, sizes[k]) << k;
            EXPECT_EQ(mismatches(planeData<double>(result, k), expected[k]), 0) << "plane " << k << " bands " << bands;
        }
        QStringList steps;
        for (int k = 0; k < cube->getImageCount(); ++k)
            steps << QString("Gaussian Filtering (Step %1 of %2)").arg(k + 1).arg(cube->getImageCount());
        EXPECT_EQ(recorder.descriptionTexts(), QStringList{"Gaussian Filtering"} + steps);
    }
}

// The 512-bit and the narrower builds of the smoothing give the very same pixels as the line
// rule written out, on strips cut anywhere (widths around the strip width), kernels long
// against the image, and values whose sums round differently in any other order.
TEST_F(KcGaussianSoftTest, EveryVectorBuildGivesTheLineRuleBitForBit)
{
    const struct
    {
        int w, h, size;
    } cases[] = {{511, 40, 5}, {513, 33, 21}, {1030, 31, 21}, {80, 75, 51}, {77, 77, 3}, {600, 150, 101}};
    for (const auto& c : cases) {
        const KcImageT<double> src = makeImageFrom<double>(
            c.w, c.h, [](int x, int y) { return std::sin(x * 0.731 + y * 0.113) * 1e6 + ((x * 31 + y * 7) % 13) * 1e-9; });
        const QVector<double> expected = lineRuleSmooth(src.getData(), c.w, c.h, c.size);
        for (bool wide : {false, true}) {
            const WideVectorsAllowed allowed(wide);
            for (int bands : {1, 7}) {
                BandCountGuard guard(bands);
                KcImageT<double> dst;
                KcProcCubeGaussianFilter filter;
                ASSERT_EQ(filter.gaussianSoft(src, dst, c.size, 0.5), 0);
                EXPECT_TRUE(dst.getData() == expected)
                    << c.w << "x" << c.h << " size " << c.size << " wide " << wide << " bands " << bands;
            }
        }
    }
}

namespace {

// Same pixel: the same bits, or NaN for NaN.
template <typename T>
bool samePixel(T a, T b)
{
    if constexpr (std::is_floating_point<T>::value) {
        if (std::isnan(a) || std::isnan(b))
            return std::isnan(a) && std::isnan(b);
        return std::memcmp(&a, &b, sizeof a) == 0;
    } else {
        return a == b;
    }
}

// Smooths src into Dst on both vector paths and with one and several bands, and compares
// every pixel with the line rule written out and converted by the filters' rule.
template <typename Src, typename Dst>
void expectLineRuleInto(const KcImageT<Src>& src, int size, const char* what)
{
    const QSize dims = src.getSize();
    QVector<double> in;
    for (Src v : src.getData())
        in.append(static_cast<double>(v));
    const QVector<double> smoothed = lineRuleSmooth(in, dims.width(), dims.height(), size);
    for (bool wide : {false, true}) {
        const WideVectorsAllowed allowed(wide);
        for (int bands : {1, 5}) {
            BandCountGuard guard(bands);
            KcImageT<Dst> dst;
            KcProcCubeGaussianFilter filter;
            ASSERT_EQ(filter.gaussianSoft(src, dst, size, 0.5), 0);
            const QVector<Dst> out = dst.getData();
            ASSERT_EQ(out.size(), smoothed.size());
            int wrong = 0;
            for (int i = 0; i < smoothed.size(); ++i)
                if (!samePixel(out.at(i), KPixelConversion::toFilterPixel<Dst>(smoothed.at(i))))
                    ++wrong;
            EXPECT_EQ(wrong, 0) << what << " into " << typeid(Dst).name() << " " << dims.width() << "x"
                                << dims.height() << " size " << size << " wide " << wide << " bands " << bands;
        }
    }
}

template <typename Src>
void expectLineRuleIntoEveryType(const KcImageT<Src>& src, int size, const char* what)
{
    expectLineRuleInto<Src, quint16>(src, size, what);
    expectLineRuleInto<Src, qint32>(src, size, what);
    expectLineRuleInto<Src, float>(src, size, what);
    expectLineRuleInto<Src, double>(src, size, what);
}

} // namespace

// Every source type is read and every output type written by the vector paths as the scalar
// rules do, including results beyond the output type (negative for 16 bits, beyond 32 bits,
// beyond the float range, NaN) next to ordinary ones in the same group of pixels, on images
// whose widths end strips and groups anywhere and whose rows are taken eight at a time.
TEST_F(KcGaussianSoftTest, EverySourceAndOutputTypeFollowsThePixelRulesOnEveryPath)
{
    const struct
    {
        int w, h, size;
    } shapes[] = {{263, 37, 5}, {520, 33, 21}, {45, 30, 3}};
    for (const auto& s : shapes) {
        auto texture = [](int x, int y) { return std::sin(x * 0.37 + y * 0.71) * 20000.0 + ((x * 13 + y * 5) % 17); };
        // Bands of extremes across the image: every group of output pixels near them mixes
        // values the hardware conversion takes with values only the scalar rule handles.
        auto extreme = [](int x, int y, double hugeValue) -> double {
            if (x == 11 && y == 13)
                return std::nan(""); // one NaN: it spreads over the kernel's reach only
            switch ((x / 7 + y / 5) % 9) {
            case 1:
                return hugeValue;
            case 3:
                return -hugeValue;
            case 7:
                return -0.0;
            default:
                return -1.0;
            }
        };
        expectLineRuleIntoEveryType(
            makeImageFrom<quint16>(s.w, s.h, [&](int x, int y) { return std::fabs(texture(x, y)) * 3.0; }), s.size,
            "quint16");
        expectLineRuleIntoEveryType(
            makeImageFrom<qint32>(s.w, s.h,
                                  [&](int x, int y) {
                                      return (x / 9 + y / 4) % 5 == 2 ? (y % 2 ? 2147483647.0 : -2147483648.0)
                                                                      : texture(x, y);
                                  }),
            s.size, "qint32");
        expectLineRuleIntoEveryType(makeImageFrom<float>(s.w, s.h,
                                                         [&](int x, int y) {
                                                             const double e = extreme(x, y, 3e38);
                                                             return e == -1.0 ? texture(x, y) : e;
                                                         }),
                                    s.size, "float");
        expectLineRuleIntoEveryType(makeImageFrom<double>(s.w, s.h,
                                                          [&](int x, int y) {
                                                              const double e = extreme(x, y, (x % 2) ? 1e300 : 5e9);
                                                              return e == -1.0 ? texture(x, y) : e;
                                                          }),
                                    s.size, "double");
    }
}
