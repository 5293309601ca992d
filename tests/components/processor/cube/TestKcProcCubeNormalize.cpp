/*
 * Checks the dark-corrected normalisation of image cubes, in which a result pixel is (source -
 * dark) / (reference - reference dark) converted to the output type, and 0 where the reference
 * equals its dark. The pixel, matching and size tests call removeDark or removeDarkBySource
 * directly on cubes built in memory and read the result planes back; the run tests start the
 * processor as a thread and record its signals. Expected pixels come either from a table written
 * by hand or from KcImageT::fromDouble applied to the plain formula in a loop. Error paths are
 * pinned by return code, by log line and by what the destination holds afterwards.
 */
#include "processor/cube/KcProcCubeNormalize.h"

#include "TestSupport.h"
#include "data/KcCube.h"
#include "data/KcImage.h"
#include "util/KLog.h"

#include "components/data/DataTestLog.h"
#include "components/util/WideVectorsAllowed.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <tuple>
#include <type_traits>
#include <typeinfo>

namespace {

typedef QMap<QString, QVariant> InfoMap;

// Plane matching reads these two keys from source and reference planes alike, grating first. A
// plane that lacks one of them ends the run with -1, so each cube meant to be normalised gets them
// through this helper.
InfoMap normKeys(double grating, double wavelength)
{
    return {{"GratingID", grating}, {"Wavelength", wavelength}};
}

// Passes the pixels and the size on without comparing them; the test of short darks depends on
// this to build an image that holds fewer pixels than its size announces.
template <typename T>
QSharedPointer<KcImageT<T>> makeImage(const QSize& size, const QVector<T>& pixels, const QString& path = QString())
{
    auto image = QSharedPointer<KcImageT<T>>::create(pixels, KcImageInfo(size, InfoMap()));
    if (!path.isEmpty())
        image->setFilePath(path);
    return image;
}

template <typename T>
QVector<T> filled(const QSize& size, T value)
{
    return QVector<T>(size.width() * size.height(), value);
}

// A cube whose plane p holds planes[p] and the per-image metadata maps[p].
template <typename T>
QSharedPointer<KcCubeT<T>> makeCube(const QSize& size, const QVector<QVector<T>>& planes, const QVector<InfoMap>& maps)
{
    auto cube = QSharedPointer<KcCubeT<T>>::create();
    // value(p) gives an empty map when maps is shorter than planes, so such a plane simply carries
    // no keys.
    for (int p = 0; p < planes.size(); ++p)
        cube->appendImage(KcImageT<T>(planes[p], KcImageInfo(size, maps.value(p))));
    return cube;
}

// A null cube or one of another pixel type fails the cast and gives an empty vector, so a wrong
// result type shows up as a failed comparison and not as a crash.
template <typename T>
QVector<T> planeOf(const KcCube* cube, int index)
{
    QVector<T> pixels;
    const auto* typed = dynamic_cast<const KcCubeT<T>*>(cube);
    if (typed)
        typed->getImageData(index, pixels);
    return pixels;
}

// A cube that announces a pixel type code outside 0 to 3.
class KcUnsetTypeCube : public KcCubeT<quint16>
{
public:
    // The base constructor runs first, so this assignment has the last word. The object is still a
    // cube of 16-bit pixels and can be given planes as usual; only the announced code differs.
    KcUnsetTypeCube() { dataType = 4; }
};

// The failure lines are written to a private log, to be read back.
class NormalizeTest : public ::testing::Test
{
protected:
    // How many failure lines written so far begin with the text.
    int countInLog(const QString& text)
    {
        // Each call adds what it takes from the log to failures, so the count covers the test from
        // its start. A loop that expects one new line must therefore take the count beforehand and
        // compare with before + 1.
        failures += log.takeFailures();
        return int(std::count_if(failures.begin(), failures.end(),
                                 [&text](const QString& line) { return line.startsWith(text); }));
    }

    DataTestLog log;
    QStringList failures;
};

// ---------------------------------------------------------------------------------------
// Per-pixel values: one plane of double pixels, one case per pixel, every output type.

struct PixelCase {
    const char* what;
    // Source, its dark, reference and its dark, in the order of the formula (s - d) / (r - e).
    double s, d, r, e;
    // Expected result for each output type, written out and not computed, so that the table also
    // checks the conversion. Integers truncate toward zero and the 16-bit value keeps the low
    // bits: -1.5 becomes -1 and then 65535, and 70000 becomes 70000 - 65536 = 4464. Outside the
    // 32-bit range the 32-bit type stops at its limits while the 16-bit one gives 0; NaN gives 0
    // in both.
    quint16 u16;
    qint32 i32;
    float f32;
    double f64;
};

const double kNormNaN = std::numeric_limits<double>::quiet_NaN();
const double kNormInf = std::numeric_limits<double>::infinity();
const float kNaNf = std::numeric_limits<float>::quiet_NaN();
const float kInff = std::numeric_limits<float>::infinity();

// Row 1, "half", also serves as the ordinary pixel of checkCaseAtEveryLane, so it must keep its
// place. With an infinite reference and dark the equality rule has to win: inf == inf gives 0,
// whereas inf - inf would give NaN. In the last row 0 / (1 - 2) is -0.0, which the floating types
// must keep.
const PixelCase kPixelCases[] = {
    {"reference equals its dark", 1e6, 0, 200, 200, 0, 0, 0.0f, 0.0},
    {"half", 1000, 100, 2000, 200, 0, 0, 0.5f, 0.5},
    {"above one", 3000, 100, 2000, 200, 1, 1, float(2900.0 / 1800.0), 2900.0 / 1800.0},
    {"small negative", 100, 101, 200, 100, 0, 0, -0.01f, -0.01},
    {"negative", 0, 150, 200, 100, 65535, -1, -1.5f, -1.5},
    {"reference one above its dark", 7, 2, 101, 100, 5, 5, 5.0f, 5.0},
    {"wraps past 16 bits", 70000, 0, 1, 0, 4464, 70000, 70000.0f, 70000.0},
    {"exactly 65536", 65536, 0, 1, 0, 0, 65536, 65536.0f, 65536.0},
    {"truncation toward zero", -29, 0, 10, 0, 65534, -2, -2.9f, -2.9},
    {"beyond 32 bits", 3e9, 0, 1, 0, 0, INT_MAX, 3e9f, 3e9},
    {"below 32 bits", -3e9, 0, 1, 0, 0, INT_MIN, -3e9f, -3e9},
    {"beyond the float range", 1e300, 0, 2, 1, 0, INT_MAX, kInff, 1e300},
    {"NaN reference", 5, 0, kNormNaN, 0, 0, 0, kNaNf, kNormNaN},
    {"NaN source", kNormNaN, 0, 3, 1, 0, 0, kNaNf, kNormNaN},
    {"infinite reference and dark", 5, 0, kNormInf, kNormInf, 0, 0, 0.0f, 0.0},
    {"source equals dark over a negative divisor", 4, 4, 1, 2, 0, 0, -0.0f, -0.0},
};

template <typename Dst>
void expectPixel(Dst actual, const PixelCase& c)
{
    // Picks the tuple element by its type, which compiles only because the four output types are
    // distinct.
    const Dst expected = std::get<Dst>(std::make_tuple(c.u16, c.i32, c.f32, c.f64));
    if constexpr (std::is_floating_point<Dst>::value) {
        // NaN equals nothing, itself included, so it needs its own check and an early return
        // before the comparisons below.
        if (std::isnan(expected)) {
            EXPECT_TRUE(std::isnan(actual)) << actual;
            return;
        }
        // -0.0 == 0.0 is true, so the equality below would let a lost sign pass.
        EXPECT_EQ(std::signbit(actual), std::signbit(expected));
    }
    EXPECT_EQ(actual, expected);
}

// Darks whose values are all exactly floats take a compact path; a NaN dark value (or any
// value that is not a float) keeps them as doubles. Both must give the same pixels.
const PixelCase kDoubleDarkCases[] = {
    {"NaN dark", 5, kNormNaN, 3, 1, 0, 0, kNaNf, kNormNaN},
    {"dark that is no float", 1.1, 0.1, 2, 1, 1, 1, 1.0f, 1.0},
};

// One plane normalised by the kernel (source s, reference r, darks d and e), or an empty
// vector when the run fails.
template <typename Src, typename Ref, typename Dst>
QVector<Dst> normaliseOnePlane(const QSize& size, const QVector<Src>& s, const QVector<Ref>& r,
                               const QVector<double>& d, const QVector<double>& e)
{
    // Source and reference carry the same keys, so the single reference plane is an exact match
    // and matching plays no part in the result.
    auto cube = makeCube<Src>(size, {s}, {normKeys(0, 500)});
    auto ref = makeCube<Ref>(size, {r}, {normKeys(0, 500)});
    // The output type code 0 given here does not decide the result: removeDark is called directly,
    // and its template argument Dst does.
    KcProcCubeNormalize processor(cube, ref, makeImage(size, d), makeImage(size, e), 0);
    KcCubeT<Dst> destination;
    if (processor.removeDark<Src, Ref, Dst>(cube.data(), ref.data(), makeImage(size, d), makeImage(size, e),
                                            &destination)
        != 0)
        return {};
    return planeOf<Dst>(&destination, 0);
}

// Puts every case into one plane a single row high. The form in which darks are held is chosen for
// the whole image, so adding the NaN dark moves all the ordinary cases to the double path as well,
// and they are checked there against the same expected values.
template <typename Dst>
void checkPixelTable(bool withNaNDark)
{
    QVector<PixelCase> cases;
    for (const PixelCase& c : kPixelCases)
        cases << c;
    if (withNaNDark) {
        for (const PixelCase& c : kDoubleDarkCases)
            cases << c;
    }
    const int n = cases.size();
    const QSize size(n, 1);
    QVector<double> s, d, r, e;
    for (const PixelCase& c : cases) {
        s << c.s;
        d << c.d;
        r << c.r;
        e << c.e;
    }
    const QVector<Dst> out = normaliseOnePlane<double, double, Dst>(size, s, r, d, e);
    // Returns from this function on failure, so the empty vector of a failed run is never indexed
    // below.
    ASSERT_EQ(out.size(), n);
    for (int k = 0; k < n; ++k) {
        SCOPED_TRACE(cases[k].what);
        expectPixel<Dst>(out[k], cases[k]);
        // The same rule as every pixel write of the program.
        if (!(cases[k].r == cases[k].e)) {
            // Also reached when the reference is NaN, since NaN == x is false; the quotient is
            // then NaN and goes through the conversion like any other value.
            const double q = (cases[k].s - cases[k].d) / (cases[k].r - cases[k].e);
            const Dst rule = KcImageT<Dst>::fromDouble(q);
            // The second half accepts two NaNs, which the plain comparison would reject.
            EXPECT_TRUE(out[k] == rule || (std::isnan(double(rule)) && std::isnan(double(out[k]))));
        }
    }
}

// The traces name the dark kind and output type of a failure, because the helper that reports it
// is shared by all eight combinations.
TEST_F(NormalizeTest, PixelValuesForEveryOutputType)
{
    for (const bool withNaNDark : {false, true}) {
        SCOPED_TRACE(withNaNDark ? "darks kept as doubles" : "darks that are floats");
        {
            SCOPED_TRACE("unsigned 16-bit");
            checkPixelTable<quint16>(withNaNDark);
        }
        {
            SCOPED_TRACE("32-bit integer");
            checkPixelTable<qint32>(withNaNDark);
        }
        {
            SCOPED_TRACE("float");
            checkPixelTable<float>(withNaNDark);
        }
        {
            SCOPED_TRACE("double");
            checkPixelTable<double>(withNaNDark);
        }
    }
}

// Integer inputs of mixed types, through the processor's own dispatch: source 32-bit,
// reference double, 16-bit output, darks of two other types.
TEST_F(NormalizeTest, MixedPixelTypesThroughTheDispatch)
{
    const QSize size(2, 2);
    // Pixel by pixel: (1000 - 100) / (2000 - 200) = 0.5; 2900 / 1800 = 1.61; (0 - 150) / (200 -
    // 100) = -1.5; and the last reference equals its dark at 7.5, so it gives 0 although the
    // source is -5. Truncated to 16 bits these become 0, 1, 65535 and 0.
    auto cube = makeCube<qint32>(size, {{1000, 3000, 0, -5}}, {normKeys(0, 500)});
    auto ref = makeCube<double>(size, {{2000, 2000, 200, 7.5}}, {normKeys(0, 500)});
    auto dark = makeImage<quint16>(size, {100, 100, 150, 0});
    auto refDark = makeImage<float>(size, {200, 200, 100, 7.5f});
    KcProcCubeNormalize processor(cube, ref, dark, refDark, 0);
    KcCubeT<quint16> destination;
    // Only the output type is named; the source and reference types are found from the cubes at
    // run time.
    ASSERT_EQ(processor.removeDarkBySource<quint16>(cube.data(), ref.data(), dark, refDark, &destination), 0);
    EXPECT_EQ(planeOf<quint16>(&destination, 0), (QVector<quint16>{0, 1, 65535, 0}));

    KcCubeT<double> asDouble;
    ASSERT_EQ(processor.removeDarkBySource<double>(cube.data(), ref.data(), dark, refDark, &asDouble), 0);
    // Exact comparison is fair here: the expected value is the same single division in doubles,
    // hence rounded the same way.
    EXPECT_EQ(planeOf<double>(&asDouble, 0), (QVector<double>{0.5, 2900.0 / 1800.0, -1.5, 0.0}));
}

// Planes large enough to be split across threads give the same pixels as a plain loop,
// for every output type, whatever the row count per block.
template <typename Dst>
void checkLargePlane(const QSize& size)
{
    // The expected pixel is worked out in a plain loop from the same inputs, so a wrong slice
    // boundary or a pixel skipped or shifted between threads shows as a mismatch.
    const int n = size.width() * size.height();
    QVector<quint16> s(n), r(n), d(n), e(n);
    // A fixed start value makes the pixels the same on each run, so a failure can be repeated.
    quint32 x = 12345;
    auto next = [&x]() {
        // Unsigned arithmetic wraps by definition. The shift by 20 leaves the upper 12 bits, so
        // the values run from 0 to 4095.
        x = x * 1664525u + 1013904223u;
        return quint16(x >> 20);
    };
    for (int k = 0; k < n; ++k) {
        s[k] = next();
        r[k] = next();
        // At most 4095 / 16 = 255, and the reference dark below at most 4095 / 4 = 1023, so
        // quotients of both signs occur.
        d[k] = next() / 16;
        // Every 97th pixel has a reference equal to its dark. As 97 is odd, these zero-rule pixels
        // fall on changing positions within a group of four.
        e[k] = (k % 97 == 0) ? r[k] : quint16(next() / 4);
    }
    // Both source planes hold the same pixels and the only reference plane serves both, so one
    // expected value per pixel is enough for the two result planes.
    auto cube = makeCube<quint16>(size, {s, s}, {normKeys(0, 500), normKeys(0, 600)});
    auto ref = makeCube<quint16>(size, {r}, {normKeys(0, 550)});
    auto dark = makeImage(size, d);
    auto refDark = makeImage(size, e);
    KcProcCubeNormalize processor(cube, ref, dark, refDark, 0);
    KcCubeT<Dst> destination;
    ASSERT_EQ((processor.removeDark<quint16, quint16, Dst>(cube.data(), ref.data(), dark, refDark, &destination)), 0);
    ASSERT_EQ(destination.getImageCount(), 2);
    for (int p = 0; p < 2; ++p) {
        const QVector<Dst> out = planeOf<Dst>(&destination, p);
        ASSERT_EQ(out.size(), n);
        // Mismatches are counted and reported once per plane; an expectation per pixel could print
        // hundreds of thousands of failures.
        int wrong = 0;
        for (int k = 0; k < n; ++k) {
            const Dst expected = (r[k] == e[k]) ? Dst(0)
                                                : KcImageT<Dst>::fromDouble((double(s[k]) - double(d[k]))
                                                                            / (double(r[k]) - double(e[k])));
            if (!(out[k] == expected))
                ++wrong;
        }
        EXPECT_EQ(wrong, 0) << "plane " << p;
        // The result planes behave as any vector: a copy detaches on write and grows.
        QVector<Dst> copy = out;
        // out shares its data with copy, so this write makes copy take a buffer of its own first,
        // and the append then has to grow that buffer to n + 1 pixels.
        copy[0] = Dst(42);
        copy.append(Dst(7));
        EXPECT_EQ(copy.size(), n + 1);
        EXPECT_EQ(copy.last(), Dst(7));
        EXPECT_TRUE(planeOf<Dst>(&destination, p) == out);
    }
}

// The shapes vary how rows can be shared out: ordinary rows, 4099 short rows, and one row of 70000
// pixels. The last size has 1024 * 1031 = 1,055,744 pixels, which is 2,111,488 bytes even for the
// 16-bit type, just over the 2,097,152 bytes of 2 MiB.
TEST_F(NormalizeTest, LargePlanesSplitAcrossThreadsGiveTheSamePixels)
{
    // The last size makes every result plane at least 2 MiB (see the kernel's allocation).
    for (const QSize& size : {QSize(701, 333), QSize(64, 4099), QSize(70000, 1), QSize(1024, 1031)}) {
        SCOPED_TRACE(QString("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        checkLargePlane<quint16>(size);
        checkLargePlane<qint32>(size);
        checkLargePlane<float>(size);
        checkLargePlane<double>(size);
    }
}

// Pixels are computed four at a time, a group holding an awkward value (NaN, beyond the
// output type) going through the rule pixel by pixel. Each case of the table at every
// position of a row of ordinary pixels: the case and its neighbours in the group keep their
// values, for every output type and both kinds of darks.
// Puts the inputs of case c at pixel at.
void placeCase(const PixelCase& c, int at, QVector<double>* s, QVector<double>* d, QVector<double>* r,
               QVector<double>* e)
{
    (*s)[at] = c.s;
    (*d)[at] = c.d;
    (*r)[at] = c.r;
    (*e)[at] = c.e;
}

template <typename Dst>
void checkCaseAtEveryLane(const PixelCase& c, bool floatDarks)
{
    // Taken by its index in the table, so a row inserted before it would change the surrounding
    // pixels of every run here.
    const PixelCase& plain = kPixelCases[1]; // "half"
    const int n = 9; // two groups of four and a last pixel alone
    const QSize size(n, 1);
    for (int at = 0; at < n; ++at) {
        SCOPED_TRACE(testing::Message() << c.what << " at " << at);
        // Adding 0.1 gives a dark of 100.1, which no float holds exactly, so the darks stay
        // doubles. Without it every dark in the plane is exactly a float.
        QVector<double> s(n, plain.s), d(n, floatDarks ? plain.d : plain.d + 0.1), r(n, plain.r), e(n, plain.e);
        placeCase(c, at, &s, &d, &r, &e);
        const QVector<Dst> out = normaliseOnePlane<double, double, Dst>(size, s, r, d, e);
        ASSERT_EQ(out.size(), n);
        for (int k = 0; k < n; ++k) {
            if (k == at) {
                // The awkward pixel is held against the written table, its neighbours against the
                // formula.
                expectPixel<Dst>(out[k], c);
            } else {
                // No equality check is needed: the ordinary reference is 2000 and its dark 200, so
                // the divisor is 1800.
                const Dst expected = KcImageT<Dst>::fromDouble((s[k] - d[k]) / (r[k] - e[k]));
                EXPECT_EQ(out[k], expected) << "neighbour " << k;
            }
        }
    }
}

// The mistakes looked for are a group's fallback overwriting a neighbour and a fast path keeping a
// value that needed the fallback. Each shows only at certain positions, hence the full sweep.
TEST_F(NormalizeTest, AwkwardValuesAtEveryLaneOfAGroup)
{
    for (const bool floatDarks : {true, false}) {
        for (const PixelCase& c : kPixelCases) {
            checkCaseAtEveryLane<quint16>(c, floatDarks);
            checkCaseAtEveryLane<qint32>(c, floatDarks);
            checkCaseAtEveryLane<float>(c, floatDarks);
            checkCaseAtEveryLane<double>(c, floatDarks);
        }
    }
}

// Every pair of source and reference types is widened four pixels at a time: a plane whose
// length is no multiple of four, against the rule pixel by pixel.
template <typename Src, typename Ref, typename Dst>
void checkTypePair(bool floatDarks)
{
    // 33 pixels make eight groups of four and leave one over, so both the grouped loop and its
    // remainder run.
    const QSize size(11, 3);
    const int n = size.width() * size.height();
    QVector<Src> s(n);
    QVector<Ref> r(n);
    QVector<double> d(n), e(n);
    for (int k = 0; k < n; ++k) {
        // The remainder keeps the value below 60000, and the reference on the next lines at most
        // 50999, so both fit the 16-bit type and no input is changed by the cast.
        s[k] = Src((k * 7919) % 60000);
        r[k] = Ref(1000 + (k * 104729) % 50000);
        // The 0.1 in this dark alone is enough: both darks are held in one common form, so a
        // single value that is no float makes both doubles.
        d[k] = (k * 31) % 500 + (floatDarks ? 0.0 : 0.1);
        // Every fifth pixel takes the zero rule. Elsewhere the dark is at most 899 and the
        // reference at least 1000, so the divisor is never below 101.
        e[k] = k % 5 == 0 ? double(r[k]) : (k * 17) % 900;
    }
    const QVector<Dst> out = normaliseOnePlane<Src, Ref, Dst>(size, s, r, d, e);
    ASSERT_EQ(out.size(), n);
    int wrong = 0;
    for (int k = 0; k < n; ++k) {
        const double rv = double(r[k]);
        const Dst expected = rv == e[k] ? Dst(0) : KcImageT<Dst>::fromDouble((double(s[k]) - d[k]) / (rv - e[k]));
        // Adds 1 for a mismatch; written as a negated equality so that an unexpected NaN counts as
        // wrong too.
        wrong += !(out[k] == expected);
    }
    EXPECT_EQ(wrong, 0) << typeid(Src).name() << " " << typeid(Ref).name() << " " << typeid(Dst).name()
                        << (floatDarks ? " float darks" : " double darks");
}

template <typename Src, typename Ref>
void checkTypePairIntoEveryType()
{
    // Both dark kinds for each of four output types, for one pair of input types. With the
    // callers' four sources, four references and two vector settings this comes to 256 planes of
    // 33 pixels, which is why the plane is so small.
    for (const bool floatDarks : {true, false}) {
        checkTypePair<Src, Ref, quint16>(floatDarks);
        checkTypePair<Src, Ref, qint32>(floatDarks);
        checkTypePair<Src, Ref, float>(floatDarks);
        checkTypePair<Src, Ref, double>(floatDarks);
    }
}

template <typename Src>
void checkSourceWithEveryReference()
{
    checkTypePairIntoEveryType<Src, quint16>();
    checkTypePairIntoEveryType<Src, qint32>();
    checkTypePairIntoEveryType<Src, float>();
    checkTypePairIntoEveryType<Src, double>();
}

TEST_F(NormalizeTest, EveryPairOfInputTypesGivesThePixelRule)
{
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "512-bit path allowed" : "512-bit path off");
        // A named object lives to the end of the loop body and so covers the four calls below; an
        // unnamed temporary would be gone before the first of them.
        const WideVectorsAllowed path(wide);
        checkSourceWithEveryReference<quint16>();
        checkSourceWithEveryReference<qint32>();
        checkSourceWithEveryReference<float>();
        checkSourceWithEveryReference<double>();
    }
}

// Differs from == in both directions: 0.0 and -0.0 are different here, while two NaNs are the same
// if their bits are. A NaN result must therefore carry the very bits the scalar rule produces.
template <typename T>
bool sameBits(T a, T b)
{
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Each case of the pixel table in a plane of ordinary pixels, once per row at a column that
// moves by one per row: the rows are 36 pixels long, so the case meets every lane of a group
// of 4, 8 or 16 pixels, and the last one sits in the pixels after the last whole group. The
// ordinary pixels' darks choose how the kernel holds the darks (16-bit integers, floats,
// doubles) unless the case's own darks need a wider kind. Every pixel of the result must have
// the very bits of the scalar rule, on both paths.
template <typename Dst>
void checkCaseInEveryLaneBitForBit(const PixelCase& c, double ordinaryDark)
{
    // The case sits at index 37 * row for rows 0 to 35. Since 37 leaves 5 on division by 16,
    // sixteen successive rows reach all sixteen lanes even if groups run on across row ends. The
    // plane has 1332 pixels, 4 more than a multiple of 16, and row 36 puts the case at the very
    // last one, index 1331.
    const QSize size(36, 37);
    const int n = size.width() * size.height();
    QVector<double> s(n, 1000.0), d(n, ordinaryDark), r(n, 2000.0), e(n, 200.0);
    for (int row = 0; row < size.height(); ++row)
        placeCase(c, row * size.width() + std::min(row, size.width() - 1), &s, &d, &r, &e);
    const QVector<Dst> out = normaliseOnePlane<double, double, Dst>(size, s, r, d, e);
    ASSERT_EQ(out.size(), n);
    int wrong = 0;
    int firstWrong = -1;
    for (int k = 0; k < n; ++k) {
        // The comparison is false for a NaN reference, so that case takes the division and must
        // yield the same NaN bits.
        const Dst expected = r[k] == e[k] ? Dst(0) : KcImageT<Dst>::fromDouble((s[k] - d[k]) / (r[k] - e[k]));
        if (!sameBits(out[k], expected)) {
            // The test sees the count before it is raised, so only the first mismatch is
            // remembered; -1 in the message means there was none.
            if (wrong++ == 0)
                firstWrong = k;
        }
    }
    EXPECT_EQ(wrong, 0) << c.what << " into " << typeid(Dst).name() << ", first at " << firstWrong;
}

TEST_F(NormalizeTest, BothVectorPathsGiveTheScalarBitsForEveryKindOfDark)
{
    // A float source equal to a dark of -0.0 gives +0.0 (-0.0 - -0.0); a dark held as +0.0
    // would give -0.0: such darks must not be narrowed to 16-bit integers.
    const PixelCase signedZeroDark{"negative zero dark", -0.0, -0.0, 2, 1, 0, 0, 0.0f, 0.0};
    QVector<PixelCase> cases;
    for (const PixelCase& c : kPixelCases)
        cases << c;
    for (const PixelCase& c : kDoubleDarkCases)
        cases << c;
    cases << signedZeroDark;
    // 100 is a 16-bit integer, 100.5 is exactly a float but no integer, and 100.1 is neither.
    // These three values steer the kernel into its three ways of holding the darks.
    const struct {
        const char* what;
        double dark;
    } darkKinds[] = {{"16-bit darks", 100.0}, {"float darks", 100.5}, {"double darks", 100.1}};
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "512-bit path allowed" : "512-bit path off");
        const WideVectorsAllowed path(wide);
        for (const auto& kind : darkKinds) {
            SCOPED_TRACE(kind.what);
            for (const PixelCase& c : cases) {
                checkCaseInEveryLaneBitForBit<quint16>(c, kind.dark);
                checkCaseInEveryLaneBitForBit<qint32>(c, kind.dark);
                checkCaseInEveryLaneBitForBit<float>(c, kind.dark);
                checkCaseInEveryLaneBitForBit<double>(c, kind.dark);
            }
        }
    }
}

// The estimate of a run counts the darks in the form the kernel reads them: nothing for two
// 16-bit images (their pixels serve as they are), else copies of both, 16-bit when every value
// is a 16-bit integer, float when every value is a float, doubles otherwise.
TEST_F(NormalizeTest, EstimateCountsTheDarksInTheFormTheKernelReads)
{
    // Small enough to follow by hand: 15 pixels, and two source planes of doubles make a result of
    // 2 * 15 * 8 = 240 bytes.
    const QSize size(5, 3);
    const int n = size.width() * size.height();
    // An image of one value with a single exception at position at. One odd pixel must be enough
    // to widen the whole image, wherever it stands.
    auto withValue = [n](double value, int at, double other) {
        QVector<double> v(n, value);
        v[at] = other;
        return v;
    };
    // 65535 is the largest value that still fits 16 bits. A negative zero equals 0 but would lose
    // its sign as an integer, so it needs the float form; NaN takes the double form.
    const struct {
        const char* what;
        KcImageCPtr dark;
        qint64 bytesPerPixel; // of each dark, in the form the kernel reads
    } cases[] = {
        {"16-bit images", makeImage(size, filled<quint16>(size, 100)), 0},
        {"16-bit integers in 32-bit pixels", makeImage(size, filled<qint32>(size, 65535)), 2},
        {"floats", makeImage(size, filled<float>(size, 100.5f)), 4},
        {"a negative zero among integers", makeImage(size, withValue(100.0, 4, -0.0)), 4},
        {"a NaN", makeImage(size, withValue(100.0, 7, kNormNaN)), 8},
        {"a value that is no float", makeImage(size, withValue(100.0, 0, 100.1)), 8},
    };
    auto cube = makeCube<quint16>(size, {filled<quint16>(size, 900), filled<quint16>(size, 800)},
                                  {normKeys(0, 500), normKeys(0, 510)});
    auto ref = makeCube<quint16>(size, {filled<quint16>(size, 2000)}, {normKeys(0, 500)});
    // Always 16-bit, yet counted at the width of the other dark: when one dark needs a copy, both
    // are copied in the same form.
    const KcImageCPtr refDark = makeImage(size, filled<quint16>(size, 10));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KcProcCubeNormalize processor(cube, ref, c.dark, refDark, KDataType::Float64);
        const qint64 result = 2 * n * qint64(sizeof(double));
        // The factor 2 stands for the two darks. For the negative zero this is 240 + 2 * 15 * 4 =
        // 360 bytes, for the NaN 240 + 2 * 15 * 8 = 480, each plus the record bytes; for two
        // 16-bit images nothing is added for the darks.
        EXPECT_EQ(processor.estimatedBytes(), result + 2 * n * c.bytesPerPixel + KcProcessor::recordBytes(2));
    }
}

// Planes computed in groups, each plane cut into slices (whole rows, or whole huge pages of
// the result for a result plane of 2 MiB or more): every result plane holds its own pixels,
// bit for bit, on both vector paths, whatever the plane count left for the last group.
template <typename Dst>
void checkManyPlanes(const QSize& size, int planes)
{
    // Each plane has its own source and its own reference, so pixels written to a neighbouring
    // plane, or divided by its reference, give a wrong value.
    const int n = size.width() * size.height();
    QVector<QVector<quint16>> sources, references;
    QVector<InfoMap> sourceKeys, referenceKeys;
    for (int p = 0; p < planes; ++p) {
        QVector<quint16> s(n), r(n);
        for (int k = 0; k < n; ++k) {
            // The plane number shifts the pattern by 977, and the reference by 131, so that the
            // same pixel differs from one plane to the next.
            s[k] = quint16((k * 31 + p * 977) % 60000);
            // References start at 500 and the reference darks end at 399, which keeps the divisor
            // at 101 or more.
            r[k] = quint16(500 + (k * 7 + p * 131) % 3000);
        }
        sources << s;
        references << r;
        // Source plane p and reference plane p share a wavelength no other plane has, so matching
        // pairs them by index and the check below may use references[p].
        sourceKeys << normKeys(0, 400 + p);
        referenceKeys << normKeys(0, 400 + p);
    }
    QVector<quint16> d(n), e(n);
    for (int k = 0; k < n; ++k) {
        d[k] = quint16(k % 100);
        e[k] = quint16(k % 400);
    }
    auto cube = makeCube<quint16>(size, sources, sourceKeys);
    auto ref = makeCube<quint16>(size, references, referenceKeys);
    auto dark = makeImage(size, d);
    auto refDark = makeImage(size, e);
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "512-bit path allowed" : "512-bit path off");
        const WideVectorsAllowed path(wide);
        KcProcCubeNormalize processor(cube, ref, dark, refDark, 3);
        // A new destination for each setting, because removeDark refuses a cube that already holds
        // planes.
        KcCubeT<Dst> destination;
        ASSERT_EQ((processor.removeDark<quint16, quint16, Dst>(cube.data(), ref.data(), dark, refDark,
                                                               &destination)),
                  0);
        ASSERT_EQ(destination.getImageCount(), planes);
        for (int p = 0; p < planes; ++p) {
            const QVector<Dst> out = planeOf<Dst>(&destination, p);
            ASSERT_EQ(out.size(), n);
            int wrong = 0;
            for (int k = 0; k < n; ++k) {
                const double rv = references[p][k], ev = e[k];
                const double q = rv == ev ? 0.0 : (double(sources[p][k]) - double(d[k])) / (rv - ev);
                // Compared by bits, so the two vector settings are held to the same result as well
                // as to the rule.
                wrong += !sameBits(out[k], KcImageT<Dst>::fromDouble(q));
            }
            EXPECT_EQ(wrong, 0) << "plane " << p;
        }
    }
}

TEST_F(NormalizeTest, ManyPlanesComputedTogetherKeepEachPlanesOwnPixels)
{
    // Result planes below a huge page (cut into rows), of exactly one huge page, of a few
    // huge pages and a short last slice, with plane counts that leave a partial last group.
    checkManyPlanes<double>(QSize(301, 250), 11);
    // 1024 * 1024 pixels of two bytes are exactly 2,097,152 bytes: the smallest plane that is cut
    // by pages, and one with no short slice.
    checkManyPlanes<quint16>(QSize(1024, 1024), 11);
    // 4,400,000 bytes: two whole pages and a last slice of 205,696 bytes. A row has 4000 bytes, so
    // the page limits fall inside rows.
    checkManyPlanes<qint32>(QSize(1000, 1100), 5);
    // 4,198,400 bytes are two pages and 4096 bytes, which leaves a last slice of a single row.
    checkManyPlanes<float>(QSize(1024, 1025), 9);
    // 6,408,696 bytes: three pages and 117,240 bytes, again with limits that fall inside rows.
    checkManyPlanes<double>(QSize(777, 1031), 3);
}

// ---------------------------------------------------------------------------------------
// Plane matching: each reference plane holds its own index + 1, so the 32-bit result
// (source 1000 over reference minus a zero dark, times nothing) shows which was used.

struct MatchCase {
    const char* what;
    QVector<InfoMap> refKeys;
    QVector<InfoMap> sourceKeys;
    // One entry for each source plane: the index of the reference plane it must be divided by.
    QVector<int> expectedPlanes;
};

TEST_F(NormalizeTest, ReferencePlaneChosenByGratingThenWavelength)
{
    // In the first case reference 2 has the exact wavelength but the wrong grating, so the choice
    // is between 560 and 500 for a wanted 550, and 560 wins by 10 against 50. There is no limit on
    // distance: in the last case 2000 still takes 500, and a lone plane of grating 5 serves
    // gratings 0 and 1. Ties go to the lower index.
    const MatchCase cases[] = {
        {"grating decides before wavelength",
         {normKeys(0, 500), normKeys(0, 560), normKeys(1, 550)},
         {normKeys(0, 550)},
         {1}},
        {"equal keys: the earlier plane", {normKeys(0, 500), normKeys(0, 600), normKeys(0, 600)}, {normKeys(0, 600)}, {1}},
        {"equal distances: the earlier plane", {normKeys(0, 500), normKeys(0, 520)}, {normKeys(0, 510)}, {0}},
        {"exact grating beats exact wavelength", {normKeys(2, 550), normKeys(1, 900)}, {normKeys(1, 550)}, {1}},
        {"one reference plane serves every plane", {normKeys(5, 100)}, {normKeys(0, 500), normKeys(1, 600)}, {0, 0}},
        {"each plane its nearest",
         {normKeys(0, 400), normKeys(0, 500), normKeys(1, 400), normKeys(1, 500)},
         {normKeys(1, 480), normKeys(0, 410), normKeys(1, 420), normKeys(0, 2000)},
         {3, 0, 2, 1}},
    };
    const QSize size(1, 1);
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.what);
        QVector<QVector<double>> refPlanes;
        // Starting at 1 avoids a reference equal to the zero dark, which would give 0 whichever
        // plane was chosen.
        for (int j = 0; j < c.refKeys.size(); ++j)
            refPlanes << QVector<double>{double(j + 1)};
        QVector<QVector<quint16>> sourcePlanes(c.sourceKeys.size(), QVector<quint16>{1000});
        auto cube = makeCube<quint16>(size, sourcePlanes, c.sourceKeys);
        auto ref = makeCube<double>(size, refPlanes, c.refKeys);
        auto dark = makeImage<double>(size, {0});
        KcProcCubeNormalize processor(cube, ref, dark, dark, 1);
        KcCubeT<qint32> destination;
        ASSERT_EQ((processor.removeDark<quint16, double, qint32>(cube.data(), ref.data(), dark, dark, &destination)), 0);
        // Checked before the loop, which reads one result plane for each expected index.
        ASSERT_EQ(destination.getImageCount(), c.expectedPlanes.size());
        for (int p = 0; p < c.expectedPlanes.size(); ++p)
            EXPECT_EQ(planeOf<qint32>(&destination, p).value(0), 1000 / (c.expectedPlanes[p] + 1)) << "plane " << p;
    }
}

// The return code tells the failures apart: -1 for an absent key, -2 for a value that is no
// number, -4 for a missing plane. What the destination holds afterwards shows how far the run had
// come.
TEST_F(NormalizeTest, MissingKeysAndMissingPlanesEndTheRunWithTheReadersCode)
{
    const QSize size(1, 1);
    auto dark = makeImage<double>(size, {0});
    const QVector<quint16> one{10};

    {
        SCOPED_TRACE("a reference plane without Wavelength");
        auto cube = makeCube<quint16>(size, {one}, {normKeys(0, 500)});
        // Only the second reference plane is faulty, but the reference keys are needed before the
        // first source plane can be matched, so no result plane exists.
        auto ref = makeCube<quint16>(size, {one, one}, {normKeys(0, 500), InfoMap{{"GratingID", 0}}});
        KcProcCubeNormalize processor(cube, ref, dark, dark, 2);
        KcCubeT<float> destination;
        EXPECT_EQ((processor.removeDark<quint16, quint16, float>(cube.data(), ref.data(), dark, dark, &destination)),
                  -1);
        EXPECT_EQ(destination.getImageCount(), 0);
        EXPECT_EQ(countInLog("Unknown image info key: Wavelength"), 1);
    }
    {
        SCOPED_TRACE("the second source plane without GratingID");
        // Source keys are read as the planes are worked through, so the first plane is already
        // stored when the second fails. It stays in the destination, but the history entry, which
        // belongs to a complete run, is absent.
        auto cube = makeCube<quint16>(size, {one, one}, {normKeys(0, 500), InfoMap{{"Wavelength", 600}}});
        auto ref = makeCube<quint16>(size, {one}, {normKeys(0, 500)});
        KcProcCubeNormalize processor(cube, ref, dark, dark, 2);
        KcCubeT<float> destination;
        EXPECT_EQ((processor.removeDark<quint16, quint16, float>(cube.data(), ref.data(), dark, dark, &destination)),
                  -1);
        EXPECT_EQ(destination.getImageCount(), 1);
        EXPECT_EQ(countInLog("Unknown image info key: GratingID"), 1);
        EXPECT_FALSE(destination.getInfoMap().contains("Processings/000/Name"));
    }
    {
        SCOPED_TRACE("a Wavelength that is not a number");
        // The key is present but cannot be converted, which is a different code from that of an
        // absent key.
        auto cube = makeCube<quint16>(size, {one}, {InfoMap{{"GratingID", 0}, {"Wavelength", "blue"}}});
        auto ref = makeCube<quint16>(size, {one}, {normKeys(0, 500)});
        KcProcCubeNormalize processor(cube, ref, dark, dark, 2);
        KcCubeT<float> destination;
        EXPECT_EQ((processor.removeDark<quint16, quint16, float>(cube.data(), ref.data(), dark, dark, &destination)),
                  -2);
    }
    {
        SCOPED_TRACE("a reference cube without planes");
        auto cube = makeCube<quint16>(size, {one}, {normKeys(0, 500)});
        auto ref = makeCube<quint16>(size, {}, {});
        KcProcCubeNormalize processor(cube, ref, dark, dark, 2);
        KcCubeT<float> destination;
        cube->setFilePath("/data/run/sample.h5");
        EXPECT_EQ((processor.removeDark<quint16, quint16, float>(cube.data(), ref.data(), dark, dark, &destination)),
                  -4);
        // The source's path has been copied although the run failed: the destination takes it over
        // before the reference planes are looked at.
        EXPECT_EQ(destination.getFullPath(), cube->getFullPath());
        EXPECT_EQ(countInLog("Image 0 not found"), 1);
    }
}

// ---------------------------------------------------------------------------------------
// Size checks.

TEST_F(NormalizeTest, SizeMismatchesAreRefusedWithTheirMessages)
{
    // Used twice below: as the start of the failure line when counting, and as the full text when
    // the end of the last line is checked.
    const QString cubeMessage = "removeDark : Dark images have not the same dimension as the cube images.";
    const QString refDarkMessage =
        "removeDark : Dark images have not the same dimension as the reference cube images.";
    const QString planesMessage = "removeDark : images have not the same dimension as the reference cube images.";
    // Each check logs at its fixed line, which log readers match whatever the source's layout.
    struct Case {
        const char* what;
        QSize source, dark, ref, refDark;
        QString message;
        int line;
    };
    // Each case breaks one condition and satisfies the others. The first two swap width and
    // height, so the pixel counts agree and only a comparison of both dimensions can notice. In
    // the third the reference dark fits the 3 x 3 reference, so the run gets as far as comparing
    // the planes themselves.
    const Case cases[] = {
        {"dark rotated against the planes", {512, 640}, {640, 512}, {512, 640}, {512, 640}, cubeMessage, 121},
        {"reference dark", {3, 2}, {3, 2}, {3, 2}, {2, 3}, refDarkMessage, 142},
        {"reference planes", {3, 2}, {3, 2}, {3, 3}, {3, 3}, planesMessage, 149},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = countInLog(c.message);
        // For the dark check the plane carries no keys: that check must come before the key reads.
        const InfoMap sourceKeys = (c.message == cubeMessage) ? InfoMap() : normKeys(0, 500);
        auto cube = makeCube<quint16>(c.source, {filled<quint16>(c.source, 7)}, {sourceKeys});
        auto ref = makeCube<float>(c.ref, {filled<float>(c.ref, 3)}, {normKeys(0, 500)});
        auto dark = makeImage(c.dark, filled<quint16>(c.dark, 1));
        auto refDark = makeImage(c.refDark, filled<int>(c.refDark, 1));
        KcProcCubeNormalize processor(cube, ref, dark, refDark, 3);
        KcCubeT<double> destination;
        EXPECT_EQ(processor.removeDarkBySource<double>(cube.data(), ref.data(), dark, refDark, &destination), -1);
        EXPECT_EQ(destination.getImageCount(), 0);
        EXPECT_EQ(countInLog(c.message), before + 1);
        // Looks at the newest line, so the size message must be the last thing the refused run
        // writes, followed by its line number and source name.
        EXPECT_TRUE(log.allLines().last().endsWith(
            QString("%1|%2|components/processor/cube/KcProcCubeNormalize").arg(c.message).arg(c.line)))
            << log.allLines().last().toStdString();
    }
    // Covers all cases together. The first has planes without keys, so a key read placed before
    // the dark check would leave a line here.
    EXPECT_EQ(countInLog("Unknown image info key"), 0);
}

// A dark whose pixel vector holds fewer pixels than its size announces is refused before any
// pixel is read, whether the darks are read in place (two 16-bit images) or widened first.
TEST_F(NormalizeTest, DarksShorterThanTheirSizeAreRefused)
{
    const QString message = "removeDark : image data do not match the image dimension.";
    const QSize size(64, 40);
    const int n = size.width() * size.height();
    // The announced sizes all agree at 64 x 40, so the dimension checks pass and only the
    // comparison with the 2560 pixels expected can refuse the run.
    auto cube = makeCube<quint16>(size, {filled<quint16>(size, 7)}, {normKeys(0, 500)});
    auto ref = makeCube<quint16>(size, {filled<quint16>(size, 9)}, {normKeys(0, 500)});
    const struct {
        const char* what;
        KcImageCPtr dark, refDark;
    } cases[] = {
        {"16-bit dark short", makeImage(size, QVector<quint16>(n / 2, 1)), makeImage(size, QVector<quint16>(n, 2))},
        {"16-bit reference dark short", makeImage(size, QVector<quint16>(n, 1)),
         makeImage(size, QVector<quint16>(n - 1, 2))},
        {"double dark short", makeImage(size, QVector<double>(n - 1, 1.5)), makeImage(size, QVector<double>(n, 2))},
        {"32-bit reference dark short", makeImage(size, QVector<quint16>(n, 1)),
         makeImage(size, QVector<qint32>(n / 2, 2))},
    };
    // Some vectors are short by a single pixel, which pins the check to the exact count; the first
    // and last are half as long as they should be.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = countInLog(message);
        KcProcCubeNormalize processor(cube, ref, c.dark, c.refDark, 0);
        KcCubeT<quint16> destination;
        EXPECT_EQ((processor.removeDark<quint16, quint16, quint16>(cube.data(), ref.data(), c.dark, c.refDark,
                                                                   &destination)),
                  -1);
        EXPECT_EQ(destination.getImageCount(), 0);
        EXPECT_EQ(countInLog(message), before + 1);
    }
}

// The refusal has to come before anything is copied: the destination's plane, its own info entry
// and its path must all be as they were.
TEST_F(NormalizeTest, DestinationThatIsNotEmptyIsLeftUntouched)
{
    const QSize size(1, 1);
    auto cube = makeCube<quint16>(size, {{5}}, {normKeys(0, 500)});
    cube->setFilePath("/data/a.h5");
    auto dark = makeImage<quint16>(size, {0});
    KcProcCubeNormalize processor(cube, cube, dark, dark, 0);
    KcCubeT<quint16> destination;
    destination.appendImage(KcImageT<quint16>({9}, KcImageInfo(size, InfoMap())));
    destination.setInfoString("Mine", "kept");
    EXPECT_EQ((processor.removeDark<quint16, quint16, quint16>(cube.data(), cube.data(), dark, dark, &destination)),
              -1);
    EXPECT_EQ(countInLog("removeDark : Destination cube is not empty."), 1);
    EXPECT_TRUE(log.allLines().last().endsWith("|101|components/processor/cube/KcProcCubeNormalize"));
    EXPECT_EQ(destination.getImageCount(), 1);
    // Equality of the whole map, so neither an entry taken from the source nor a history entry may
    // have been added.
    EXPECT_EQ(destination.getInfoMap(), (InfoMap{{"Mine", "kept"}}));
    EXPECT_TRUE(destination.getFullPath() != cube->getFullPath());
}

// ---------------------------------------------------------------------------------------
// The run: metadata, history, progress, abort and the dispatch's -3.

struct RunRecord {
    QStringList descriptions;
    QVector<double> progress;
    int doneCount = 0;
    // A value no test expects, so a run that never reports its end cannot be taken for a success,
    // which is 0.
    KError result = 12345;
    KcCubeCPtr cube;
};

// Starts the processor and waits (bounded) for its thread; the signals are taken directly
// in the worker thread, and read here after the thread has ended.
void runAndRecord(KcProcCubeNormalize& processor, RunRecord& record, std::function<void(double)> onProgress = {})
{
    // A direct connection runs the lambda in the emitting thread. A queued one would need an event
    // loop in the test's thread, which is blocked in wait() at that time, so nothing would be
    // recorded. The lambdas hold record by reference, so it must outlive the run.
    QObject::connect(&processor, &KcProcessor::sigDescription, &processor,
                     [&record](QString text) { record.descriptions << text; }, Qt::DirectConnection);
    // As the callback runs inside the emit, a test that aborts from it does so at an exactly known
    // point between two planes. onProgress is copied into the lambda.
    QObject::connect(&processor, &KcProcessor::sigProgress, &processor,
                     [&record, onProgress](double value) {
                         record.progress << value;
                         // Calling an empty std::function throws, and the default argument is an
                         // empty one.
                         if (onProgress)
                             onProgress(value);
                     },
                     Qt::DirectConnection);
    QObject::connect(&processor, &KcProcessor::sigProcessDone, &processor,
                     [&record](KError result, KcCubeCPtr cube) {
                         ++record.doneCount;
                         record.result = result;
                         record.cube = cube;
                     },
                     Qt::DirectConnection);
    // Comes after the three connections, since a signal sent before them would be lost.
    processor.start();
    ASSERT_TRUE(processor.wait(testsupport::kGenerousWaitMs));
}

// Plane p is filled with 100 * (p + 1), from 100 to 1000, at wavelengths 400 to 490. Ten planes
// make the progress steps tenths, which the abort tests compare with literals.
QSharedPointer<KcCubeT<quint16>> tenPlaneCube(const QSize& size)
{
    QVector<QVector<quint16>> planes;
    QVector<InfoMap> maps;
    for (int p = 0; p < 10; ++p) {
        planes << filled<quint16>(size, quint16(100 * (p + 1)));
        InfoMap m = normKeys(0, 400 + 10 * p);
        // A key that matching does not use and that differs per plane; it shows whether each
        // result plane keeps the metadata of its own source plane.
        m.insert("TimeExposure", 0.5 + p);
        maps << m;
    }
    return makeCube<quint16>(size, planes, maps);
}

TEST_F(NormalizeTest, RunKeepsMetadataPathPlaneKeysAndAddsTheHistoryEntry)
{
    const QSize size(3, 2);
    auto cube = tenPlaneCube(size);
    cube->setFilePath("/data/run/sample.h5");
    // An entry with number 000 exists already, so the one added by the run must be numbered 001
    // and leave this one as it is.
    cube->setInfoString("Processings/000/Name", "Acquisition");
    cube->setInfoString("User/Comment", "lamp on");
    auto ref = makeCube<quint16>(size, {filled<quint16>(size, 60)}, {normKeys(0, 400)});
    ref->setFilePath("/data/flat/reference.h5");
    auto dark = makeImage(size, filled<quint16>(size, 0), "/data/dark.tif");
    auto refDark = makeImage(size, filled<quint16>(size, 10));
    refDark->setExtension(QString()); // no name, no extension: an empty file name

    KcProcCubeNormalize processor(cube, ref, dark, refDark, 2);
    RunRecord record;
    runAndRecord(processor, record);
    ASSERT_EQ(record.doneCount, 1);
    EXPECT_EQ(record.result, 0);
    EXPECT_EQ(record.descriptions, QStringList{"Cube Normalization"});
    // One 0 at the start, then p / 10 after each plane p, so the last value is 0.9 and not 1. The
    // comparison is exact: 3 / 10.0 is the same double as 0.3, while a sum such as 0.1 + 0.2 is
    // not.
    EXPECT_EQ(record.progress, (QVector<double>{0, 0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9}));

    ASSERT_TRUE(record.cube);
    EXPECT_EQ(record.cube->getDataType(), 2);
    EXPECT_EQ(record.cube->getFullPath(), cube->getFullPath());
    const InfoMap info = record.cube->getInfoMap();
    EXPECT_EQ(info.value("User/Comment").toString(), "lamp on");
    EXPECT_EQ(info.value("Processings/000/Name").toString(), "Acquisition");
    EXPECT_EQ(info.value("Processings/001/Name").toString(), "Normalize");
    // The history holds the bare file name, without its directory.
    EXPECT_EQ(info.value("Processings/001/Dark").toString(), "dark.tif");
    EXPECT_EQ(info.value("Processings/001/Ref").toString(), "reference.h5");
    // An input with an empty file name leaves no entry at all, not an empty one.
    EXPECT_FALSE(info.contains("Processings/001/Ref Dark"));
    EXPECT_FALSE(info.contains("Processings/002/Name"));

    const auto* result = dynamic_cast<const KcCubeT<float>*>(record.cube.data());
    ASSERT_TRUE(result);
    ASSERT_EQ(result->getImageCount(), 10);
    for (int p = 0; p < 10; ++p) {
        // The divisor is 60 - 10 = 50 and the dark is 0, so plane 0 gives 100 / 50 = 2 and plane 9
        // gives 20.
        EXPECT_EQ(planeOf<float>(result, p), filled<float>(size, float(100.0 * (p + 1) / 50.0)));
        double wavelength = 0, exposure = 0;
        EXPECT_EQ(result->getImageInfoDouble(p, "Wavelength", wavelength, false), 0);
        EXPECT_EQ(result->getImageInfoDouble(p, "TimeExposure", exposure, false), 0);
        EXPECT_EQ(wavelength, 400 + 10 * p);
        EXPECT_EQ(exposure, 0.5 + p);
    }
}

// Without planes the loop never runs, so only the starting 0 is reported, but path, metadata and
// history are still written and the result is a success.
TEST_F(NormalizeTest, EmptySourceGivesAnEmptyCubeWithMetadataAndHistory)
{
    const QSize size(1, 1);
    auto cube = makeCube<double>(size, {}, {});
    cube->setFilePath("/data/empty.h5");
    auto ref = makeCube<quint16>(size, {{1}}, {normKeys(0, 1)});
    // The reference has neither name nor extension, so its history entry is left out, while the
    // dark named without an extension below is still listed.
    ref->setExtension(QString());
    auto dark = makeImage<quint16>(size, {0}, "/d/dark.tif");
    auto refDark = makeImage<quint16>(size, {0}, "/d/refdark");
    KcProcCubeNormalize processor(cube, ref, dark, refDark, 3);
    RunRecord record;
    runAndRecord(processor, record);
    EXPECT_EQ(record.result, 0);
    EXPECT_EQ(record.progress, QVector<double>{0.0});
    ASSERT_TRUE(record.cube);
    EXPECT_EQ(record.cube->getFullPath(), cube->getFullPath());
    const InfoMap info = record.cube->getInfoMap();
    EXPECT_EQ(info.value("Processings/000/Name").toString(), "Normalize");
    EXPECT_EQ(info.value("Processings/000/Dark").toString(), "dark.tif");
    EXPECT_EQ(info.value("Processings/000/Ref Dark").toString(), "refdark");
    EXPECT_FALSE(info.contains("Processings/000/Ref"));
}

TEST_F(NormalizeTest, AbortDuringAPlaneKeepsThatPlaneAndNoHistory)
{
    const QSize size(2, 2);
    auto cube = tenPlaneCube(size);
    auto ref = makeCube<quint16>(size, {filled<quint16>(size, 60)}, {normKeys(0, 400)});
    auto dark = makeImage(size, filled<quint16>(size, 0), "/d/dark.tif");
    KcProcCubeNormalize processor(cube, ref, dark, dark, 1);
    RunRecord record;
    // The progress after plane 2 is 0.2: the abort then comes while plane 3 is computed.
    runAndRecord(processor, record, [&processor](double value) {
        // Safe to compare exactly, as 2 / 10.0 and the literal are the same double.
        if (value == 0.2)
            processor.slotAbort();
    });
    ASSERT_EQ(record.doneCount, 1);
    EXPECT_EQ(record.result, -1000);
    // Plane 3 is finished and stored, but the run ends before reporting its progress, hence four
    // planes and no 0.3.
    EXPECT_EQ(record.progress, (QVector<double>{0, 0, 0.1, 0.2}));
    // An aborted run still hands over the planes it has finished, together with the code -1000.
    ASSERT_TRUE(record.cube);
    EXPECT_EQ(record.cube->getDataType(), 1);
    const auto* result = dynamic_cast<const KcCubeT<qint32>*>(record.cube.data());
    ASSERT_TRUE(result);
    ASSERT_EQ(result->getImageCount(), 4);
    // Source plane 3 holds 400 and the darks are 0: 400 / 60 is 6.67, which truncates to 6 just as
    // the integer division does.
    EXPECT_EQ(planeOf<qint32>(result, 3), filled<qint32>(size, 400 / 60));
    EXPECT_FALSE(record.cube->getInfoMap().contains("Processings/000/Name"));
}

// 0.9 is the last progress of ten planes. An abort from there finds no further plane to stop, so
// the run must count as complete, with result 0 and its history entry.
TEST_F(NormalizeTest, AbortAfterTheLastPlaneCheckChangesNothing)
{
    const QSize size(1, 1);
    auto cube = tenPlaneCube(size);
    auto ref = makeCube<quint16>(size, {{60}}, {normKeys(0, 400)});
    auto dark = makeImage<quint16>(size, {0});
    KcProcCubeNormalize processor(cube, ref, dark, dark, 0);
    RunRecord record;
    runAndRecord(processor, record, [&processor](double value) {
        if (value == 0.9)
            processor.slotAbort();
    });
    EXPECT_EQ(record.result, 0);
    ASSERT_TRUE(record.cube);
    EXPECT_EQ(record.cube->getInfoMap().value("Processings/000/Name").toString(), "Normalize");
}

// Starting the thread must not clear an abort that was requested earlier. The end is still
// signalled once, but with a null cube and without the starting 0 of the progress.
TEST_F(NormalizeTest, AbortBeforeTheThreadStartsComputesNothing)
{
    const QSize size(1, 1);
    auto cube = tenPlaneCube(size);
    auto dark = makeImage<quint16>(size, {0});
    KcProcCubeNormalize processor(cube, cube, dark, dark, 0);
    processor.slotAbort();
    RunRecord record;
    runAndRecord(processor, record);
    EXPECT_EQ(record.doneCount, 1);
    EXPECT_EQ(record.result, -1000);
    EXPECT_TRUE(record.progress.isEmpty());
    EXPECT_FALSE(record.cube);
}

// The two ways to fail differ in the cube handed over: with an unknown output type no cube can be
// created and it is null, while an unknown source type leaves an empty cube of the requested type.
// Neither reports progress.
TEST_F(NormalizeTest, UnsupportedPixelTypesGiveMinusThree)
{
    const QSize size(1, 1);
    auto good = makeCube<quint16>(size, {{5}}, {normKeys(0, 500)});
    auto unset = QSharedPointer<KcUnsetTypeCube>::create();
    unset->appendImage(KcImageT<quint16>({5}, KcImageInfo(size, normKeys(0, 500))));
    auto dark = makeImage<quint16>(size, {0});

    {
        SCOPED_TRACE("output type 5");
        KcProcCubeNormalize processor(good, good, dark, dark, 5);
        RunRecord record;
        runAndRecord(processor, record);
        EXPECT_EQ(record.result, -3);
        EXPECT_FALSE(record.cube);
        EXPECT_EQ(record.descriptions, QStringList{"Cube Normalization"});
        EXPECT_TRUE(record.progress.isEmpty());
    }
    {
        SCOPED_TRACE("source of type 4");
        KcProcCubeNormalize processor(unset, good, dark, dark, 1);
        RunRecord record;
        runAndRecord(processor, record);
        EXPECT_EQ(record.result, -3);
        ASSERT_TRUE(record.cube);
        EXPECT_EQ(record.cube->getDataType(), 1);
        EXPECT_TRUE(record.cube->isEmpty());
        EXPECT_TRUE(record.progress.isEmpty());
    }
    {
        SCOPED_TRACE("reference of type 4, every source type");
        KcProcCubeNormalize processor(good, unset, dark, dark, 0);
        // The reference type is looked up separately beneath each source type, so all four source
        // types have to meet the unknown reference to cover every branch.
        auto i32 = makeCube<qint32>(size, {{5}}, {normKeys(0, 500)});
        auto f32 = makeCube<float>(size, {{5}}, {normKeys(0, 500)});
        auto f64 = makeCube<double>(size, {{5}}, {normKeys(0, 500)});
        // The casts give the braced list one element type; pointers to four different cube classes
        // would not let the loop deduce it.
        for (const KcCube* source : {static_cast<const KcCube*>(good.data()), static_cast<const KcCube*>(i32.data()),
                                     static_cast<const KcCube*>(f32.data()), static_cast<const KcCube*>(f64.data())}) {
            KcCubeT<float> destination;
            EXPECT_EQ(processor.removeDarkBySource<float>(source, unset.data(), dark, dark, &destination), -3);
            EXPECT_TRUE(destination.isEmpty());
        }
    }
    {
        SCOPED_TRACE("the same cube as source and reference");
        // One object in both roles must not disturb the run: with zero darks each pixel is divided
        // by itself, 5 / 5 = 1.
        KcProcCubeNormalize processor(good, good, dark, dark, 3);
        RunRecord record;
        runAndRecord(processor, record);
        EXPECT_EQ(record.result, 0);
        ASSERT_TRUE(record.cube);
        EXPECT_EQ(planeOf<double>(record.cube.data(), 0), QVector<double>{1.0});
    }
}

// Only the reference dark is null. The run must end with -1 and one log line before the first
// progress signal; the message is matched by its beginning only.
TEST_F(NormalizeTest, MissingInputIsRefusedBeforeAnyWork)
{
    const QSize size(1, 1);
    auto good = makeCube<quint16>(size, {{5}}, {normKeys(0, 500)});
    auto dark = makeImage<quint16>(size, {0});
    KcProcCubeNormalize processor(good, good, dark, KcImageCPtr(), 0);
    RunRecord record;
    runAndRecord(processor, record);
    EXPECT_EQ(record.result, -1);
    EXPECT_TRUE(record.progress.isEmpty());
    EXPECT_EQ(countInLog("removeDark : Missing"), 1);
}

} // namespace
