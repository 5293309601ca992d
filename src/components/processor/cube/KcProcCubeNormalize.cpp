#include "processor/cube/KcProcCubeNormalize.h"

#include "data/KMemoryBudget.h"
#include "data/KPixelBuffer.h"
#include "data/KPixelConversion.h"
#include "data/KPixelVectors.h"
#include "data/KcCube.h"
#include "data/KcImage.h"
#include "processor/KcPlanePipeline.h"
#include "processor/KcProcUtilities.h"
#include "processor/cube/KRowBlocks.h"
#include "processor/cube/KcNearestPlaneIndex.h"
#include "util/KCpuDispatch.h"
#include "util/KLog.h"
#include "util/KParallelBlocks.h"

#include <QVector>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <immintrin.h>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

// The checks of removeDark are logged with these line numbers whatever the layout of this
// file, so that log readers that match them keep working.
constexpr int kNormalizeDestinationNotEmptyLine = 101;
constexpr int kNormalizeDarkSizeLine = 121;
constexpr int kNormalizeReferenceDarkSizeLine = 142;
constexpr int kNormalizeReferenceSizeLine = 149;

void normalizeLogAt(const QString& message, int line)
{
    KLog::logFailure(1, message, line, __FILE__);
}

const QString kGratingKey = QStringLiteral("GratingID");
const QString kWavelengthKey = QStringLiteral("Wavelength");

using KRowBlocks::kMinPixelsPerTask;

// Planes computed together at least (see removeDark): the tasks of a group running at the
// same time read the same pixels of the darks, from memory once per group.
constexpr int kPlanesPerGroup = 4;
// Groups in flight at most. The caller prepares the next groups while the pool computes: a
// deep queue keeps every thread busy when the plane reading stalls or other programs take
// cores for a while. It costs no memory: the results in flight are the cube's own planes.
constexpr int kGroupsInFlight = 8;

// Pixel k of one plane: 0 where the reference equals its dark, else (s - d) / (r - e) in
// double, converted once to the output type. Every operand is widened exactly to double
// before any arithmetic (the darks come as floats only when every dark value is exactly a
// float, see compactDarks).
template <typename Src, typename Ref, typename Dst, typename Dark>
inline void normalisePixel(const Src* s, const Ref* r, const Dark* d, const Dark* e, Dst* out, qint64 k)
{
    const double rv = static_cast<double>(r[k]);
    const double ev = static_cast<double>(e[k]);
    if (rv == ev)
        out[k] = Dst(0);
    else
        out[k] = KPixelConversion::toPixel<Dst>((static_cast<double>(s[k]) - static_cast<double>(d[k])) / (rv - ev));
}

typedef double KVec4d __attribute__((vector_size(32)));
typedef long long KVec4m __attribute__((vector_size(32)));
typedef float KVec4f __attribute__((vector_size(16)));
typedef qint32 KVec4i __attribute__((vector_size(16)));
typedef quint16 KVec4u16 __attribute__((vector_size(8)));

// Four pixels of type T as a vector of four T.
template <typename T>
struct KLanes4;
template <>
struct KLanes4<quint16> {
    typedef quint16 type __attribute__((vector_size(8)));
};
template <>
struct KLanes4<qint32> {
    typedef qint32 type __attribute__((vector_size(16)));
};
template <>
struct KLanes4<float> {
    typedef float type __attribute__((vector_size(16)));
};
template <>
struct KLanes4<double> {
    typedef double type __attribute__((vector_size(32)));
};

// Four pixels from p widened exactly to doubles. Macros, not functions: a function passing
// a 32-byte vector would change its calling convention between the AVX2 and the default
// builds of the kernel.
// 16-bit lanes go through 32-bit integers: zero extension, then one vector conversion (the
// compiler makes four scalar conversions of the 16-bit lanes otherwise).
#define K_WIDEN4(T, p)                                                                   \
    __extension__({                                                                      \
        typename KLanes4<T>::type lanes_;                                                \
        std::memcpy(&lanes_, (p), sizeof lanes_);                                        \
        KVec4d wide_;                                                                    \
        if constexpr (std::is_same<T, quint16>::value)                                   \
            wide_ = __builtin_convertvector(__builtin_convertvector(lanes_, KVec4i), KVec4d); \
        else                                                                             \
            wide_ = __builtin_convertvector(lanes_, KVec4d);                             \
        wide_;                                                                           \
    })
#define K_ALL4(m) (((m)[0] & (m)[1] & (m)[2] & (m)[3]) != 0)

// Pixels [begin, end) of one plane, four at a time. The division and the subtractions are
// the scalar ones lane by lane (IEEE operations, no contraction: the AVX2 build has no FMA),
// and each conversion takes its vector form only when all four values are in the range
// where it is the plain hardware conversion the scalar rule makes; any other group of four
// (NaN, infinities, values beyond the type) goes through the scalar rule. So every pixel
// is bit for bit what normalisePixel gives.
template <typename Src, typename Ref, typename Dst, typename Dark>
K_DISPATCH_AVX2 void
normalisePixels(const Src* __restrict s, const Ref* __restrict r, const Dark* __restrict d,
                const Dark* __restrict e, Dst* __restrict out, qint64 begin, qint64 end)
{
    qint64 k = begin;
    for (; k + 4 <= end; k += 4) {
        const KVec4d rv = K_WIDEN4(Ref, r + k);
        const KVec4d ev = K_WIDEN4(Dark, e + k);
        const KVec4d sv = K_WIDEN4(Src, s + k);
        const KVec4d dv = K_WIDEN4(Dark, d + k);
        const KVec4m equal = rv == ev;
        const KVec4d zero = {0.0, 0.0, 0.0, 0.0};
        const KVec4d q = equal ? zero : (sv - dv) / (rv - ev);
        if constexpr (std::is_same<Dst, double>::value) {
            std::memcpy(out + k, &q, sizeof q);
        } else if constexpr (std::is_same<Dst, float>::value) {
            // Within +-FLT_MAX (or NaN) the rule is the cast, rounding to nearest.
            const KVec4m outside = (q > double(FLT_MAX)) | (q < -double(FLT_MAX));
            if (!(outside[0] | outside[1] | outside[2] | outside[3])) {
                const KVec4f f = __builtin_convertvector(q, KVec4f);
                std::memcpy(out + k, &f, sizeof f);
            } else {
                for (qint64 j = k; j < k + 4; ++j)
                    normalisePixel(s, r, d, e, out, j);
            }
        } else {
            // Both integer rules truncate toward zero inside (-2^31 - 1, 2^31).
            const KVec4m inside = (q > -2147483649.0) & (q < 2147483648.0);
            if (K_ALL4(inside)) {
                const KVec4i t = __builtin_convertvector(q, KVec4i);
                if constexpr (std::is_same<Dst, qint32>::value) {
                    std::memcpy(out + k, &t, sizeof t);
                } else {
                    static_assert(std::is_same<Dst, quint16>::value, "unsupported output type");
                    const KVec4u16 low = __builtin_convertvector(t, KVec4u16); // modulo 2^16
                    std::memcpy(out + k, &low, sizeof low);
                }
            } else {
                for (qint64 j = k; j < k + 4; ++j)
                    normalisePixel(s, r, d, e, out, j);
            }
        }
    }
    for (; k < end; ++k)
        normalisePixel(s, r, d, e, out, k);
}

#undef K_WIDEN4
#undef K_ALL4

// The 512-bit build, sixteen pixels at a time (two vectors of eight doubles): the same IEEE
// operations lane by lane as normalisePixel, each conversion in its vector form only when all
// sixteen values are where it is the plain hardware conversion the scalar rule makes, any
// other group of sixteen through the scalar rule.
using KPixelVectors::widen16;

// (s - d) / (r - e) for eight lanes, 0 where r equals e (NaN never does).
K_TARGET_AVX512 inline __m512d quotient8(__m512d s, __m512d r, __m512d d, __m512d e)
{
    const __mmask8 equal = _mm512_cmp_pd_mask(r, e, _CMP_EQ_OQ);
    return _mm512_maskz_div_pd(__mmask8(~equal), _mm512_sub_pd(s, d), _mm512_sub_pd(r, e));
}

template <typename Src, typename Ref, typename Dst, typename Dark>
K_TARGET_AVX512 void normalisePixelsWide(const Src* __restrict s, const Ref* __restrict r,
                                         const Dark* __restrict d, const Dark* __restrict e,
                                         Dst* __restrict out, qint64 begin, qint64 end)
{
    qint64 k = begin;
    for (; k + 16 <= end; k += 16) {
        __m512d s0, s1, r0, r1, d0, d1, e0, e1;
        widen16(s + k, &s0, &s1);
        widen16(r + k, &r0, &r1);
        widen16(d + k, &d0, &d1);
        widen16(e + k, &e0, &e1);
        const __m512d q0 = quotient8(s0, r0, d0, e0);
        const __m512d q1 = quotient8(s1, r1, d1, e1);
        if (KPixelVectors::store16(q0, q1, out + k))
            continue;
        for (qint64 j = k; j < k + 16; ++j)
            normalisePixel(s, r, d, e, out, j);
    }
    for (; k < end; ++k)
        normalisePixel(s, r, d, e, out, k);
}

// Pixels [begin, end) of one plane on the widest path the processor runs (chosen once per
// run by the caller): the same pixels on every path.
template <typename Src, typename Ref, typename Dst, typename Dark>
void normaliseRange(bool wide, const Src* s, const Ref* r, const Dark* d, const Dark* e, Dst* out, qint64 begin,
                    qint64 end)
{
    if (wide)
        normalisePixelsWide<Src, Ref, Dst, Dark>(s, r, d, e, out, begin, end);
    else
        normalisePixels<Src, Ref, Dst, Dark>(s, r, d, e, out, begin, end);
}

// The darks are read for every pixel of every plane, and as doubles they are most of the
// memory traffic of a plane. Narrower copies give the very same doubles back: 16-bit copies
// when every value of both is an integer from 0 to 65535 (the usual case: 16-bit darks), at a
// quarter of the traffic, else float copies when every value is exactly a float (as every
// value of a float dark is), at half. NaN is left out (its payload might not survive the round
// trip), and so is -0.0 from the 16-bit copies (it would come back as +0.0). Two 16-bit dark
// images serve as they are, their pixels shared with the images.
enum class KDarkWidth { Shared, UInt16, Float, Double };

// The rules on one value, as doubles: exactly a 16-bit integer (-0.0 not), exactly a float
// (NaN not). No branch on the value, and no conversion of a value beyond the target's range.
inline bool exactU16(double v)
{
    const bool inRange = v >= 0.0 && v <= 65535.0;
    const double c = inRange ? v : 0.0;
    return inRange & (double(int(c)) == c) & !std::signbit(v);
}

inline bool exactFloat(double v)
{
    const double a = std::fabs(v);
    const bool inRange = a <= double(FLT_MAX);
    const double c = inRange ? v : 0.0;
    return (a == std::numeric_limits<double>::infinity()) | (inRange & (double(static_cast<float>(c)) == c));
}

// exactFloat of a pixel: a float pixel is one unless it is NaN.
template <typename T>
inline bool pixelIsFloat(T value)
{
    if constexpr (std::is_same<T, float>::value)
        return value == value;
    else
        return exactFloat(static_cast<double>(value));
}

// The pixels of a dark image as the type it holds (quint16, qint32, float or double), or false
// for an image of another class.
template <typename F>
bool withDarkPixels(const KcImage& image, F&& f)
{
    if (const auto* u16 = dynamic_cast<const KcImageT<quint16>*>(&image)) {
        f(u16->getData());
        return true;
    }
    if (const auto* i32 = dynamic_cast<const KcImageT<qint32>*>(&image)) {
        f(i32->getData());
        return true;
    }
    if (const auto* f32 = dynamic_cast<const KcImageT<float>*>(&image)) {
        f(f32->getData());
        return true;
    }
    if (const auto* f64 = dynamic_cast<const KcImageT<double>*>(&image)) {
        f(f64->getData());
        return true;
    }
    return false;
}

// Whether every value of the image, as a double, is exactly a 16-bit integer (u16) and exactly
// a float (f), each left false once false; read from its own pixels, without a copy, in blocks
// on every core (a 16-bit image holds both).
void testDarkValues(const KcImage& image, bool* u16, bool* f)
{
    const bool read = withDarkPixels(image, [&](const auto& pixels) {
        using T = typename std::decay_t<decltype(pixels)>::value_type;
        if (std::is_same<T, quint16>::value || (!*u16 && !*f))
            return;
        std::atomic<bool> allU16 {*u16}, allFloat {*f};
        const T* values = pixels.constData();
        auto open = [&]() {
            return allU16.load(std::memory_order_relaxed) || allFloat.load(std::memory_order_relaxed);
        };
        KParallelBlocks::run(pixels.size(), 65536, 0, 8, [&](int first, int end) {
            for (int b = first; b < end && open(); b += 4096) {
                const int e = std::min(end, b + 4096);
                // Each rule only while it may still hold: most darks that are no 16-bit
                // integers show it in their first values.
                if (allU16.load(std::memory_order_relaxed)) {
                    bool block = true;
                    for (int i = b; i < e; ++i)
                        block &= exactU16(static_cast<double>(values[i]));
                    if (!block)
                        allU16.store(false, std::memory_order_relaxed);
                }
                if (allFloat.load(std::memory_order_relaxed)) {
                    bool block = true;
                    for (int i = b; i < e; ++i)
                        block &= pixelIsFloat(values[i]);
                    if (!block)
                        allFloat.store(false, std::memory_order_relaxed);
                }
            }
        });
        *u16 = allU16.load();
        *f = allFloat.load();
    });
    if (!read) {
        *u16 = false;
        *f = false;
    }
}

// The form in which the kernel reads the two darks: the same rule for the run and its estimate.
KDarkWidth darkWidthOf(const KcImage& dark, const KcImage& refDark)
{
    if (dynamic_cast<const KcImageT<quint16>*>(&dark) && dynamic_cast<const KcImageT<quint16>*>(&refDark))
        return KDarkWidth::Shared;
    bool u16 = true, f = true;
    testDarkValues(dark, &u16, &f);
    testDarkValues(refDark, &u16, &f);
    return u16 ? KDarkWidth::UInt16 : f ? KDarkWidth::Float : KDarkWidth::Double;
}

// Pixels a dark image holds.
qint64 darkPixelCount(const KcImage& image)
{
    qint64 count = 0;
    if (!withDarkPixels(image, [&count](const auto& pixels) { count = pixels.size(); })) {
        const QSize size = image.getSize();
        count = qint64(std::max(0, size.width())) * qint64(std::max(0, size.height()));
    }
    return count;
}

// Bytes a pixel of the darks takes in the form the kernel reads (none when shared).
qint64 darkPixelBytes(KDarkWidth width)
{
    switch (width) {
    case KDarkWidth::Shared:
        return 0;
    case KDarkWidth::UInt16:
        return qint64(sizeof(quint16));
    case KDarkWidth::Float:
        return qint64(sizeof(float));
    case KDarkWidth::Double:
        break;
    }
    return qint64(sizeof(double));
}

// Both darks in the form the kernel reads, with their pixel counts.
struct KDarks {
    KDarkWidth width = KDarkWidth::Double;
    QVector<quint16> u16, refU16;
    std::vector<float> floats, refFloats;
    QVector<double> values, refValues;
    qint64 count = 0, refCount = 0;
};

// A dark's values narrowed to T, each through its double (the value the kernel would read).
// The copy is sized exactly (a QVector grown by resize would take up to twice the bytes).
template <typename T, typename Out>
void narrowDark(const KcImage& image, Out* out)
{
    withDarkPixels(image, [out](const auto& pixels) {
        *out = Out(pixels.size());
        std::transform(pixels.begin(), pixels.end(), out->begin(),
                       [](const auto& value) { return static_cast<T>(static_cast<double>(value)); });
    });
}

// The darks in the form darkWidthOf chose, made straight from their own pixels: only the form
// the kernel reads is held, never doubles beside a narrower copy.
KDarks prepareDarks(const KcImage& dark, const KcImage& refDark)
{
    KDarks darks;
    darks.width = darkWidthOf(dark, refDark);
    switch (darks.width) {
    case KDarkWidth::Shared:
        darks.u16 = static_cast<const KcImageT<quint16>&>(dark).getData();
        darks.refU16 = static_cast<const KcImageT<quint16>&>(refDark).getData();
        darks.count = darks.u16.size();
        darks.refCount = darks.refU16.size();
        break;
    case KDarkWidth::UInt16:
        narrowDark<quint16>(dark, &darks.u16);
        narrowDark<quint16>(refDark, &darks.refU16);
        darks.count = darks.u16.size();
        darks.refCount = darks.refU16.size();
        break;
    case KDarkWidth::Float:
        narrowDark<float>(dark, &darks.floats);
        narrowDark<float>(refDark, &darks.refFloats);
        darks.count = qint64(darks.floats.size());
        darks.refCount = qint64(darks.refFloats.size());
        break;
    case KDarkWidth::Double:
        darks.values = dark.getDataAsDouble();
        darks.refValues = refDark.getDataAsDouble();
        darks.count = darks.values.size();
        darks.refCount = darks.refValues.size();
        break;
    }
    return darks;
}

// Pixel ranges [first, end) cutting one width x height output plane, whose pixels start at out,
// into the slices that tasks compute. An output of a huge page or more is cut at the huge-page boundaries of its
// memory: every page is then written by one task only. The first write to a fresh page makes the
// kernel clear the whole page; tasks sharing a page would wait on that fault, or each clear a
// page of its own that all but one throw away, and the page would reach the writer from another
// core's cache. A smaller output is cut into whole rows, about one slice per pool thread (fewer
// for a small plane).
template <typename Dst>
std::vector<std::pair<qint64, qint64>> outputSlices(int threads, qint64 width, qint64 height, const Dst* out)
{
    std::vector<std::pair<qint64, qint64>> slices;
    const qint64 pixels = width * height;
    constexpr qint64 kPixelsPerPage = qint64(KPixelBuffer::kHugePage / sizeof(Dst));
    if (pixels * qint64(sizeof(Dst)) >= qint64(KPixelBuffer::kHugePage)) {
        const uintptr_t address = reinterpret_cast<uintptr_t>(out);
        const uintptr_t toBoundary = (KPixelBuffer::kHugePage - address % KPixelBuffer::kHugePage)
                                     % KPixelBuffer::kHugePage;
        qint64 first = 0;
        qint64 end = std::min<qint64>(pixels, qint64(toBoundary / sizeof(Dst)));
        if (end == 0)
            end = std::min(pixels, kPixelsPerPage);
        while (first < pixels) {
            slices.emplace_back(first, end);
            first = end;
            end = std::min(pixels, end + kPixelsPerPage);
        }
        return slices;
    }
    const qint64 byWork = std::max<qint64>(1, pixels / kMinPixelsPerTask);
    const qint64 blocks = std::min<qint64>({byWork, qint64(threads), std::max<qint64>(1, height)});
    const qint64 rowsPerBlock = (height + blocks - 1) / blocks;
    for (qint64 row = 0; row < height; row += rowsPerBlock)
        slices.emplace_back(row * width, std::min(height, row + rowsPerBlock) * width);
    return slices;
}

// Planes computed together: enough that every pool thread has a slice of the group (see
// outputSlices), and at least kPlanesPerGroup.
int planesPerGroup(int threads, qint64 width, qint64 height, size_t outputSize)
{
    const qint64 bytes = width * height * qint64(outputSize);
    const qint64 pages = (bytes + qint64(KPixelBuffer::kHugePage) - 1) / qint64(KPixelBuffer::kHugePage);
    if (bytes < qint64(KPixelBuffer::kHugePage) || pages >= threads)
        return kPlanesPerGroup;
    return std::max<int>(kPlanesPerGroup, int((threads + pages - 1) / pages));
}

// The inputs and the destination must exist: a null one is refused before any work.
bool checkInputs(const void* cube, const void* refCube, const KcImageCPtr& dark, const KcImageCPtr& refDark,
                 const void* destination)
{
    if (cube && refCube && dark && refDark && destination)
        return true;
    KLOG_FAILURE(QStringLiteral("removeDark : Missing cube, reference cube, dark image or destination."));
    return false;
}

} // namespace

KcProcCubeNormalize::KcProcCubeNormalize(KcCubeCPtr cube, KcCubeCPtr refCube, KcImageCPtr dark,
                                         KcImageCPtr refDark, int outputType)
    : cube(std::move(cube))
    , refCube(std::move(refCube))
    , dark(std::move(dark))
    , refDark(std::move(refDark))
    , outputType(outputType)
{
}

KcProcCubeNormalize::~KcProcCubeNormalize()
{
    // process() reads the members: the thread must be over before they go.
    stopAndWait();
}

namespace {

template <typename Dst>
KError runFor(KcProcCubeNormalize* processor, const KcCubeCPtr& cube, const KcCubeCPtr& refCube,
              const KcImageCPtr& dark, const KcImageCPtr& refDark, KcCubeCPtr* result)
{
    QSharedPointer<KcCubeT<Dst>> destination = QSharedPointer<KcCubeT<Dst>>::create();
    *result = destination;
    return processor->removeDarkBySource<Dst>(cube.data(), refCube.data(), dark, refDark, destination.data());
}

} // namespace

void KcProcCubeNormalize::process()
{
    emit sigDescription(QStringLiteral("Cube Normalization"));

    // An abort that came before the thread started is kept: nothing is computed.
    if (isAbortRequested()) {
        emit sigProcessDone(KErr::Aborted, KcCubeCPtr());
        return;
    }

    KcCubeCPtr result;
    KError rc = KErr::UnsupportedPixelType;
    switch (outputType) {
    case KDataType::UInt16:
        rc = runFor<quint16>(this, cube, refCube, dark, refDark, &result);
        break;
    case KDataType::Int32:
        rc = runFor<qint32>(this, cube, refCube, dark, refDark, &result);
        break;
    case KDataType::Float32:
        rc = runFor<float>(this, cube, refCube, dark, refDark, &result);
        break;
    case KDataType::Float64:
        rc = runFor<double>(this, cube, refCube, dark, refDark, &result);
        break;
    default:
        break;
    }
    emit sigProcessDone(rc, result);
}

qint64 KcProcCubeNormalize::resultBytes() const
{
    return cubeBytes(cube.data(), outputType);
}

qint64 KcProcCubeNormalize::workingBytes() const
{
    if (!cube || !refCube || !dark || !refDark || pixelBytes(outputType) == 0)
        return 0;
    // The darks in the form the kernel reads (none when both are 16-bit images, whose pixels
    // serve as they are), and the planes' records. The source and reference planes are the
    // cubes' own; the planes in flight are the result's.
    const qint64 darkPixels = darkPixelCount(*dark) + darkPixelCount(*refDark);
    return darkPixels * darkPixelBytes(darkWidthOf(*dark, *refDark)) + recordBytes(cube->getImageCount());
}

qint64 KcProcCubeNormalize::resultPlanePixels() const
{
    return largestPlanePixels(cube.data());
}

template <typename Dst>
KError KcProcCubeNormalize::removeDarkBySource(const KcCube* cube, const KcCube* refCube, KcImageCPtr dark,
                                               KcImageCPtr refDark, KcCubeT<Dst>* destination)
{
    if (!checkInputs(cube, refCube, dark, refDark, destination))
        return KErr::Failure;
    switch (cube->getDataType()) {
    case KDataType::UInt16:
        return removeDarkByReference<quint16, Dst>(cube, refCube, dark, refDark, destination);
    case KDataType::Int32:
        return removeDarkByReference<qint32, Dst>(cube, refCube, dark, refDark, destination);
    case KDataType::Float32:
        return removeDarkByReference<float, Dst>(cube, refCube, dark, refDark, destination);
    case KDataType::Float64:
        return removeDarkByReference<double, Dst>(cube, refCube, dark, refDark, destination);
    default:
        return KErr::UnsupportedPixelType;
    }
}

template <typename Src, typename Dst>
KError KcProcCubeNormalize::removeDarkByReference(const KcCube* cube, const KcCube* refCube, KcImageCPtr dark,
                                                  KcImageCPtr refDark, KcCubeT<Dst>* destination)
{
    if (!checkInputs(cube, refCube, dark, refDark, destination))
        return KErr::Failure;
    // The type code chose Src; a cube whose class does not match its code is refused too.
    const auto* source = dynamic_cast<const KcCubeT<Src>*>(cube);
    if (!source)
        return KErr::UnsupportedPixelType;
    switch (refCube->getDataType()) {
    case KDataType::UInt16:
        if (const auto* ref = dynamic_cast<const KcCubeT<quint16>*>(refCube))
            return removeDark<Src, quint16, Dst>(source, ref, dark, refDark, destination);
        break;
    case KDataType::Int32:
        if (const auto* ref = dynamic_cast<const KcCubeT<qint32>*>(refCube))
            return removeDark<Src, qint32, Dst>(source, ref, dark, refDark, destination);
        break;
    case KDataType::Float32:
        if (const auto* ref = dynamic_cast<const KcCubeT<float>*>(refCube))
            return removeDark<Src, float, Dst>(source, ref, dark, refDark, destination);
        break;
    case KDataType::Float64:
        if (const auto* ref = dynamic_cast<const KcCubeT<double>*>(refCube))
            return removeDark<Src, double, Dst>(source, ref, dark, refDark, destination);
        break;
    default:
        break;
    }
    return KErr::UnsupportedPixelType;
}

template <typename Src, typename Ref, typename Dst>
KError KcProcCubeNormalize::removeDark(const KcCubeT<Src>* cube, const KcCubeT<Ref>* refCube, KcImageCPtr dark,
                                       KcImageCPtr refDark, KcCubeT<Dst>* destination)
{
    if (!checkInputs(cube, refCube, dark, refDark, destination))
        return KErr::Failure;

    emit sigProgress(0.0);

    const QVector<QString> keys{kGratingKey, kWavelengthKey};
    // The darks serve every plane: prepared once per call.
    const KDarks darks = prepareDarks(*dark, *refDark);
    const bool wide = KCpuDispatch::wideVectors();

    if (destination->getImageCount() > 0) {
        normalizeLogAt(QStringLiteral("removeDark : Destination cube is not empty."),
                       kNormalizeDestinationNotEmptyLine);
        return KErr::Failure;
    }

    destination->setInfoMap(cube->getInfoMap());
    destination->setFilePath(cube->getFullPath());

    // The reference planes' keys are read once here, not once per source plane; a query
    // it cannot answer with certainty goes to findNearestImage.
    const KcNearestPlaneIndex nearest(refCube, keys);

    // Planes in flight: their pixels stay alive until their tasks are over. The planes are
    // computed in groups (planesPerGroup), each task taking one slice of one plane's output
    // (outputSlices), the same slices of every plane of a group one after the other: the
    // darks' pixels, the same for every plane, are then read from memory once per group and
    // from the cache for the other planes.
    struct Plane {
        QVector<Src> source;
        QVector<Ref> reference;
        QVector<Dst> output;
        KcImageInfo info;
    };
    std::deque<Plane> inFlight;
    // The run the tasks' slices are taken for.
    const KMemoryBudget::WorkRef run = KMemoryBudget::currentWork();
    std::deque<int> groupSizes; // planes of each group started, oldest first
    int waiting = 0;            // planes at the end of inFlight not started yet
    KcPlanePipeline pipeline(0, kGroupsInFlight);
    int appended = 0;
    const QSize planeSize = dark->getSize(); // every plane's, checked below
    const int groupPlanes =
        planesPerGroup(pipeline.threadCount(), planeSize.width(), planeSize.height(), sizeof(Dst));
    // Appends the planes of the oldest group once its tasks are over, in order; an abort ends
    // the run after any of them.
    auto finishOldestGroup = [&]() -> KError {
        pipeline.finishOldest();
        const int planes = groupSizes.front();
        groupSizes.pop_front();
        for (int g = 0; g < planes; ++g) {
            Plane done = std::move(inFlight.front());
            inFlight.pop_front();
            const KError rc = destination->appendImage(KcImageT<Dst>(done.output, done.info));
            if (rc != KErr::Ok)
                return rc;
            if (isAbortRequested())
                return KErr::Aborted;
            emit sigProgress(double(appended++) / double(cube->getImageCount()));
        }
        return KErr::Ok;
    };
    // Starts the tasks of the planes waiting, once the pipeline has room for them.
    auto startWaiting = [&]() -> KError {
        if (waiting == 0)
            return KErr::Ok;
        if (pipeline.full()) {
            const KError rc = finishOldestGroup();
            if (rc != KErr::Ok)
                return rc;
        }
        struct Pointers {
            const Src* s;
            const Ref* r;
            Dst* out;
        };
        std::vector<Pointers> group; // the outputs are not shared: no copy on write in the tasks
        for (auto plane = inFlight.end() - waiting; plane != inFlight.end(); ++plane)
            group.push_back({plane->source.constData(), plane->reference.constData(), plane->output.data()});
        // Slice after slice, each over every plane of the group: the tasks running at the same
        // time read the same pixels of the darks, which then come from memory once per group.
        std::vector<std::vector<std::pair<qint64, qint64>>> slices;
        size_t mostSlices = 0;
        for (const Pointers& p : group) {
            slices.push_back(outputSlices(pipeline.threadCount(), planeSize.width(), planeSize.height(), p.out));
            mostSlices = std::max(mostSlices, slices.back().size());
        }
        auto tasksWith = [&](const auto* d, const auto* e) {
            std::vector<std::function<void()>> made;
            for (size_t slice = 0; slice < mostSlices; ++slice) {
                for (size_t g = 0; g < group.size(); ++g) {
                    if (slice >= slices[g].size())
                        continue;
                    const Pointers p = group[g];
                    const qint64 first = slices[g][slice].first;
                    const qint64 end = slices[g][slice].second;
                    made.emplace_back([=]() {
                        run.freshPixelsMade(p.out + first, (end - first) * qint64(sizeof(Dst)));
                        normaliseRange(wide, p.s, p.r, d, e, p.out, first, end);
                    });
                }
            }
            return made;
        };
        std::vector<std::function<void()>> tasks;
        switch (darks.width) {
        case KDarkWidth::Shared:
        case KDarkWidth::UInt16:
            tasks = tasksWith(darks.u16.constData(), darks.refU16.constData());
            break;
        case KDarkWidth::Float:
            tasks = tasksWith(darks.floats.data(), darks.refFloats.data());
            break;
        case KDarkWidth::Double:
            tasks = tasksWith(darks.values.constData(), darks.refValues.constData());
            break;
        }
        pipeline.start(tasks);
        groupSizes.push_back(waiting);
        waiting = 0;
        return KErr::Ok;
    };
    // A plane that cannot be read ends the run once the planes before it are in the cube.
    auto finishAllThen = [&](KError failure) -> KError {
        KError rc = startWaiting();
        while (rc == KErr::Ok && !groupSizes.empty())
            rc = finishOldestGroup();
        return rc != KErr::Ok ? rc : failure;
    };

    KcImageT<Src> plane;
    KcImageT<Ref> refPlane;
    for (int i = 0; i < cube->getImageCount(); ++i) {
        KError rc = cube->getImage(i, plane);
        if (rc != KErr::Ok)
            return finishAllThen(rc);

        if (dark->getSize() != plane.getSize()) {
            normalizeLogAt(QStringLiteral("removeDark : Dark images have not the same dimension as the cube images."),
                           kNormalizeDarkSizeLine);
            return finishAllThen(KErr::Failure);
        }

        QVector<double> values(keys.size(), 0.0);
        for (int k = 0; k < keys.size(); ++k) {
            rc = cube->getImageInfoDouble(i, keys[k], values[k], false);
            if (rc != KErr::Ok)
                return finishAllThen(rc);
        }

        int index = 0;
        if (!nearest.find(values, &index)) {
            rc = findNearestImage(refCube, keys, values, &index);
            if (rc != KErr::Ok)
                return finishAllThen(rc);
        }

        rc = refCube->getImage(index, refPlane);
        if (rc != KErr::Ok)
            return finishAllThen(rc);

        if (refDark->getSize() != refPlane.getSize()) {
            normalizeLogAt(
                QStringLiteral("removeDark : Dark images have not the same dimension as the reference cube images."),
                kNormalizeReferenceDarkSizeLine);
            return finishAllThen(KErr::Failure);
        }
        if (plane.getSize() != refPlane.getSize()) {
            normalizeLogAt(
                QStringLiteral("removeDark : images have not the same dimension as the reference cube images."),
                kNormalizeReferenceSizeLine);
            return finishAllThen(KErr::Failure);
        }

        const QSize size = plane.getSize();
        Plane work{plane.getData(), refPlane.getData(), QVector<Dst>(), KcImageInfo(size, plane.getImageInfoMap())};
        const qint64 pixels = work.source.size();
        // The sizes agree; the pixel vectors must hold what the sizes announce before the
        // loop reads them through raw pointers.
        const qint64 expected = qint64(std::max(0, size.width())) * qint64(std::max(0, size.height()));
        if (pixels != expected || work.reference.size() != pixels || darks.count != pixels
            || darks.refCount != pixels) {
            KLOG_FAILURE(QStringLiteral("removeDark : image data do not match the image dimension."));
            return finishAllThen(KErr::Failure);
        }

        // Taken slice by slice, each as the task that writes it brings its pages into memory,
        // before it writes them (and not again when the plane joins the result): a fresh block
        // is not in memory until written, and taken whole when made, the planes of the groups in
        // flight would stand counted while the system still read their memory as free.
        work.output = uninitialisedPixels<Dst>(static_cast<int>(pixels));
        inFlight.push_back(std::move(work));
        if (++waiting == groupPlanes) {
            rc = startWaiting();
            if (rc != KErr::Ok)
                return rc;
        }
    }
    const KError rc = finishAllThen(KErr::Ok);
    if (rc != KErr::Ok)
        return rc;

    QMap<QString, QVariant> parameters;
    const QString darkName = dark->getFileName();
    const QString refName = refCube->getFileName();
    const QString refDarkName = refDark->getFileName();
    if (!darkName.isEmpty())
        parameters.insert(QStringLiteral("Dark"), darkName);
    if (!refName.isEmpty())
        parameters.insert(QStringLiteral("Ref"), refName);
    if (!refDarkName.isEmpty())
        parameters.insert(QStringLiteral("Ref Dark"), refDarkName);
    destination->addProcessing(QStringLiteral("Normalize"), parameters);
    return KErr::Ok;
}

// The instantiation table: 4 first-level, 16 second-level and 64 kernel members.
#define CORVANE_NORMALIZE_KERNEL(S, R, D)                                                                       \
    template KError KcProcCubeNormalize::removeDark<S, R, D>(const KcCubeT<S>*, const KcCubeT<R>*, KcImageCPtr, \
                                                             KcImageCPtr, KcCubeT<D>*);
#define CORVANE_NORMALIZE_BY_REFERENCE(S, D)                                                                 \
    template KError KcProcCubeNormalize::removeDarkByReference<S, D>(const KcCube*, const KcCube*, KcImageCPtr, \
                                                                     KcImageCPtr, KcCubeT<D>*);                 \
    CORVANE_NORMALIZE_KERNEL(S, quint16, D)                                                                  \
    CORVANE_NORMALIZE_KERNEL(S, qint32, D)                                                                   \
    CORVANE_NORMALIZE_KERNEL(S, float, D)                                                                    \
    CORVANE_NORMALIZE_KERNEL(S, double, D)
#define CORVANE_NORMALIZE_BY_SOURCE(D)                                                                              \
    template KError KcProcCubeNormalize::removeDarkBySource<D>(const KcCube*, const KcCube*, KcImageCPtr, KcImageCPtr, \
                                                               KcCubeT<D>*);                                           \
    CORVANE_NORMALIZE_BY_REFERENCE(quint16, D)                                                                      \
    CORVANE_NORMALIZE_BY_REFERENCE(qint32, D)                                                                       \
    CORVANE_NORMALIZE_BY_REFERENCE(float, D)                                                                        \
    CORVANE_NORMALIZE_BY_REFERENCE(double, D)

CORVANE_NORMALIZE_BY_SOURCE(quint16)
CORVANE_NORMALIZE_BY_SOURCE(qint32)
CORVANE_NORMALIZE_BY_SOURCE(float)
CORVANE_NORMALIZE_BY_SOURCE(double)
