// The registration's shift detection and the automatic registration that runs it.

#include "processor/cube/KcProcCubeRegistration.h"

#include "RegistrationTestSupport.h"

#include "util/KParallelBlocks.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

using filtertest::makeImage;
using filtertest::runToEnd;
using filtertest::SignalRecorder;
using namespace reductiontest;
using namespace registrationtest;

namespace {

// ---------------------------------------------------------------------------------------
// Shift similarity

TEST_F(KcProcCubeRegistrationTest, ShiftImageMovesContentAndClampsLargeShifts)
{
    // Output pixel c takes source pixel c - shift, and pixels without a source become 0. With the
    // values 1 to 10, a shift of 3 puts three zeros in front and drops 8, 9 and 10.
    const KcImageT<qint32> row = filtertest::makeImageFrom<qint32>(10, 1, [](int c, int) { return c + 1; });
    KcImageT<qint32> out;
    EXPECT_EQ(KcProcCubeRegistration::shiftImage(QPoint(3, 0), row, out), 0);
    EXPECT_EQ(out.getData(), (QVector<qint32> {0, 0, 0, 1, 2, 3, 4, 5, 6, 7}));
    KcProcCubeRegistration::shiftImage(QPoint(-2, 0), row, out);
    EXPECT_EQ(out.getData(), (QVector<qint32> {3, 4, 5, 6, 7, 8, 9, 10, 0, 0}));
    const KcImageT<qint32> column =
        filtertest::makeImageFrom<qint32>(2, 6, [](int c, int r) { return 10 * r + c + 1; });
    // The output still has the 10 x 1 shape of the calls above, so it must take on the size of its
    // new input. Row 0 reads row 4, which holds 41 and 42.
    KcProcCubeRegistration::shiftImage(QPoint(0, -4), column, out);
    EXPECT_EQ(out.getData(), (QVector<qint32> {41, 42, 51, 52, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(out.getSize(), QSize(2, 6));
    // Shifts beyond the plane, up to the integer limits, leave nothing in view.
    for (const QPoint shift : {QPoint(11, 0), QPoint(-12, 0), QPoint(INT_MIN, INT_MAX), QPoint(0, 7)}) {
        // INT_MIN has no positive counterpart in an int, so a shift must be limited to the plane's
        // size before any index is computed from it.
        KcProcCubeRegistration::shiftImage(shift, column, out);
        EXPECT_EQ(out.getData(), QVector<qint32>(12, 0));
    }
}

TEST_F(KcProcCubeRegistrationTest, CorrelationOverTheMask)
{
    const auto image = [](const QVector<double>& v) { return makeImage<double>(v.size(), 1, v); };
    // The score is the Pearson correlation over the selected pixels: 1 for proportional planes, -1
    // for opposed ones. Without a pixel or without variance the quotient is undefined, and 0 is
    // returned instead.
    const QVector<bool> all(4, true);
    EXPECT_DOUBLE_EQ(KcProcCubeRegistration::correlation(image({1, 2, 3, 4}), image({2, 4, 6, 8}), all, {}), 1.0);
    EXPECT_DOUBLE_EQ(KcProcCubeRegistration::correlation(image({1, 2, 3, 4}), image({4, 3, 2, 1}), all, {}), -1.0);
    // Only selected pixels count: the last pair would break the perfect correlation.
    EXPECT_DOUBLE_EQ(
        KcProcCubeRegistration::correlation(image({1, 2, 3, 9}), image({2, 4, 6, 0}), {true, true, true, false}, {}),
        1.0);
    // Degenerate: no pixel, a constant plane, different lengths.
    EXPECT_EQ(KcProcCubeRegistration::correlation(image({1, 2, 3, 4}), image({2, 4, 6, 8}), QVector<bool>(4), {}), 0);
    EXPECT_EQ(KcProcCubeRegistration::correlation(image({5, 5, 5, 5}), image({2, 4, 6, 8}), all, {}), 0);
    EXPECT_EQ(KcProcCubeRegistration::correlation(image({1, 2, 3}), image({2, 4, 6, 8}), all, {}), 0);

    // Supplied reference sums (count + 0.5, sum, squares) give the score of computed ones;
    // any other length is ignored, and the count is truncated.
    const KcImageT<double> a = image({1, 2, 3, 5});
    const KcImageT<double> b = image({1, 2, 4, 3});
    // The sums give (4 * 32 - 11 * 10) / sqrt((4 * 39 - 11 * 11) * (4 * 30 - 10 * 10)) = 18 /
    // sqrt(700), about 0.68, which lies between the two bounds below.
    const double computed = KcProcCubeRegistration::correlation(a, b, all, {});
    EXPECT_GT(computed, 0.5);
    EXPECT_LT(computed, 1.0);
    // The sums belong to the second plane: b adds up to 10 and its squares to 1 + 4 + 16 + 9 = 30.
    // Counts of 4.5 and 4.9 both act as 4. Lists of two or four values are not used, and the sums
    // are computed from the plane.
    const QVector<QVector<double>> statsCases {{4.5, 10, 30}, {4.9, 10, 30}, {1, 2}, {4.5, 10, 30, 7}};
    for (const QVector<double>& stats : statsCases)
        EXPECT_NEAR(KcProcCubeRegistration::correlation(a, b, all, stats), computed, 1e-15);

    // Planes of several chunks: the same score on any number of threads, equal to the one from
    // supplied sums.
    const KcImageT<float> big =
        filtertest::makeImageFrom<float>(300, 250, [](int c, int r) { return c * 0.5 + r * r; });
    const KcImageT<qint32> bigRef = filtertest::makeImageFrom<qint32>(300, 250, [](int c, int r) { return c + r; });
    // Drops one column in three, so selected and unselected pixels alternate through every chunk.
    QVector<bool> bigMask(300 * 250);
    for (int i = 0; i < bigMask.size(); ++i)
        bigMask[i] = (i % 300) % 3 != 0;
    // The pixels are whole numbers and the totals stay far below 2^53, so this plain loop gets the
    // same sums as any chunked order would.
    double n = 0, sb = 0, sbb = 0;
    const QVector<qint32> bigRefPixels = bigRef.getData();
    for (int i = 0; i < bigMask.size(); ++i)
        if (bigMask[i]) {
            const double v = bigRefPixels[i];
            n += 1;
            sb += v;
            sbb += v * v;
        }
    const double parallel = KcProcCubeRegistration::correlation(big, bigRef, bigMask, {});
    // The thread count is static and would outlive this test, so it is set back to 0 right after
    // the one serial call.
    KParallelBlocks::setThreadCount(1);
    const double serial = KcProcCubeRegistration::correlation(big, bigRef, bigMask, {});
    KParallelBlocks::setThreadCount(0);
    // Exact equality requires that neither the chunk boundaries nor the order in which chunk sums
    // are added depend on the thread count, because floating-point addition is not associative.
    EXPECT_EQ(parallel, serial);
    EXPECT_GT(parallel, 0.1);
    EXPECT_NEAR(KcProcCubeRegistration::correlation(big, bigRef, bigMask, {n + 0.5, sb, sbb}), parallel, 1e-15);

    // Unsigned 16-bit pixels enter as unsigned values.
    const KcImageT<quint16> wide = makeImage<quint16>(3, 1, {0, 65535, 1});
    const KcImageT<quint16> ramp = makeImage<quint16>(3, 1, {0, 2, 1});
    // The unsigned score is sqrt(3/4), about 0.866. Read as signed, 65535 would be -1 and the
    // score -0.5.
    EXPECT_NEAR(KcProcCubeRegistration::correlation(wide, ramp, QVector<bool>(3, true), {}), 0.866, 1e-3);
}

// Whether two scores are the same double, bit for bit (NaNs included).
bool sameBits(double a, double b)
{
    // The operator == would reject two identical NaNs and accept 0.0 against -0.0; comparing the
    // bytes does neither.
    return std::memcmp(&a, &b, sizeof(double)) == 0;
}

// The score of every shift tried against a moving plane of one type and a reference of another,
// each equal bit for bit to the correlation of the plane shiftImage shifts with the reference.
template <typename TMoving, typename TReference>
void expectScoresOfTheShiftedPlane(const char* types)
{
    SCOPED_TRACE(types);
    // 300 x 250: three chunks of the sums, whose boundaries fall inside rows.
    const int w = 300;
    const int h = 250;
    // The quarter steps survive in floating-point planes only; in integer planes the fraction is
    // cut off.
    const KcImageT<TMoving> moving =
        filtertest::makeImageFrom<TMoving>(w, h, [](int c, int r) { return (c * 7 + r * 13) % 1000 + 0.25 * (c % 4); });
    const KcImageT<TReference> reference =
        filtertest::makeImageFrom<TReference>(w, h, [](int c, int r) { return (c * 7 + r * 11) % 900 + r % 3; });
    // Leaves out every seventh pixel and the whole rows 7, 57, 107, 157 and 207, so the runs of
    // selected pixels are short and some rows contribute nothing.
    QVector<bool> mask(w * h);
    for (int i = 0; i < mask.size(); ++i)
        mask[i] = i % 7 != 3 && (i / w) % 50 != 7;
    // The reference pixels are whole numbers in each type used, up to 901, so these sums are
    // exact.
    double n = 0, sb = 0, sbb = 0;
    const QVector<TReference> ref = reference.getData();
    for (int i = 0; i < mask.size(); ++i)
        if (mask[i]) {
            n += 1;
            sb += double(ref[i]);
            sbb += double(ref[i]) * double(ref[i]);
        }
    const QVector<QVector<double>> statsCases {{}, {n + 0.5, sb, sbb}};
    // Within the plane, on its edges, just beyond them and at the integer limits.
    const QPoint shifts[] = {{1, 0},     {0, 1},      {-1, 0},     {3, -2},    {-7, 5},   {150, -100},
                             {w - 1, 0}, {1 - w, h - 1}, {w, 0},   {0, -h},    {w + 1, -h - 1},
                             {INT_MIN, INT_MAX}, {INT_MAX, 0}};
    KcProcCubeRegistration processor(KcCubeCPtr(), 2, false);
    for (const QVector<double>& stats : statsCases)
        for (const QPoint& shift : shifts) {
            SCOPED_TRACE(testing::Message() << "shift " << shift.x() << ", " << shift.y() << ", " << stats.size()
                                            << " sums supplied");
            KcImageT<TMoving> shifted;
            KcProcCubeRegistration::shiftImage(shift, moving, shifted);
            // This is the slow route: build the shifted plane, then correlate it. To agree in
            // every bit, correlationAtShift has to add the same products in the same order, zeros
            // shifted in included.
            const double expected = KcProcCubeRegistration::correlation(shifted, reference, mask, stats);
            // The map is new for each shift, since a score already stored in it would be returned
            // without being computed.
            QMap<QPoint, double> scores;
            const double score = processor.correlationAtShift(shift, moving, reference, mask, &scores, stats);
            EXPECT_TRUE(sameBits(score, expected)) << score << " against " << expected;
            // The score must also be stored under its shift, because later calls read it from the
            // map.
            EXPECT_TRUE(sameBits(scores.value(shift), expected));
        }
}

TEST_F(KcProcCubeRegistrationTest, AShiftScoresAsTheShiftedPlaneDoes)
{
    // The moving plane's type comes first and the reference's second, in the template arguments as
    // in the label.
    expectScoresOfTheShiftedPlane<float, float>("float, float");
    expectScoresOfTheShiftedPlane<float, quint16>("float, quint16");
    expectScoresOfTheShiftedPlane<quint16, quint16>("quint16, quint16");
    expectScoresOfTheShiftedPlane<qint32, qint32>("qint32, qint32");
    expectScoresOfTheShiftedPlane<float, double>("float, double");
    expectScoresOfTheShiftedPlane<double, double>("double, double");

    KcProcCubeRegistration processor(KcCubeCPtr(), 2, false);
    const auto scoreOf = [&processor](const KcImageT<double>& moving, const KcImageT<double>& reference,
                                      const QVector<bool>& mask, const QVector<double>& stats, QPoint shift) {
        QMap<QPoint, double> scores;
        return processor.correlationAtShift(shift, moving, reference, mask, &scores, stats);
    };
    const auto shiftedScoreOf = [](const KcImageT<double>& moving, const KcImageT<double>& reference,
                                   const QVector<bool>& mask, const QVector<double>& stats, QPoint shift) {
        KcImageT<double> shifted;
        KcProcCubeRegistration::shiftImage(shift, moving, shifted);
        return KcProcCubeRegistration::correlation(shifted, reference, mask, stats);
    };
    const KcImageT<double> plane = filtertest::makeImageFrom<double>(20, 10, [](int c, int r) { return c * c - r; });
    const QVector<bool> all(200, true);
    // The zeros shifted in meet an infinite reference pixel: a product that is not a number,
    // in the shifted plane's sums as in the scores.
    KcImageT<double> infinite = filtertest::makeImageFrom<double>(20, 10, [](int c, int r) { return c + 3 * r; });
    // The shift (2, 1) brings zeros into the first row and the first two columns, so this pixel
    // contributes 0 * infinity, which is NaN. A shortcut that skipped the zeros shifted in would
    // miss it.
    infinite.setValue(0, 0, kInf);
    // With supplied sums the infinite pixel enters through the products alone. The numbers are not
    // the plane's real sums, but they give a positive variance, 200 * 100000 - 1000 * 1000, so the
    // degenerate case that returns 0 is not taken.
    const QVector<double> finiteSums {200.5, 1000, 100000};
    const double notANumber = shiftedScoreOf(plane, infinite, all, finiteSums, QPoint(2, 1));
    EXPECT_TRUE(std::isnan(notANumber));
    EXPECT_TRUE(sameBits(scoreOf(plane, infinite, all, finiteSums, QPoint(2, 1)), notANumber));
    // A moving plane whose pixels do not fill its size shifts to zeros only, and a mask of
    // another size than the reference's scores 0; a moving plane of another shape but as many
    // pixels is shifted along its own rows.
    const KcImageT<double> shortPlane = makeImage<double>(20, 10, QVector<double>(150, 4.0));
    // It has 200 pixels like the 20 x 10 reference, but in rows of 10. The shift must use the
    // moving plane's own width before pixels are paired by index; with the reference's width other
    // pixels would move.
    const KcImageT<double> tall = filtertest::makeImageFrom<double>(10, 20, [](int c, int r) { return c - r * r; });
    const struct {
        const char* name;
        KcImageT<double> moving;
        QVector<bool> mask;
        bool zero;
    } others[] = {{"short moving plane", shortPlane, all, true},
                  {"mask of another size", plane, QVector<bool>(199, true), true},
                  {"moving plane of another shape", tall, all, false}};
    for (const auto& o : others) {
        SCOPED_TRACE(o.name);
        for (const QVector<double>& stats : {QVector<double>(), finiteSums}) {
            // The supplied sums do not describe this reference. That does not matter, since both
            // routes receive the same ones and only their agreement is tested.
            const double expected = shiftedScoreOf(o.moving, plane, o.mask, stats, QPoint(1, 1));
            EXPECT_TRUE(sameBits(scoreOf(o.moving, plane, o.mask, stats, QPoint(1, 1)), expected));
            // Agreement alone could hide two wrong zeros, so the value is checked as well: 0 where
            // nothing can be compared, and a real score for the plane of another shape.
            if (o.zero)
                EXPECT_EQ(expected, 0.0);
            else
                EXPECT_NE(expected, 0.0);
        }
    }
}

TEST_F(KcProcCubeRegistrationTest, ScoresAreRememberedAndTheZeroShiftEstimated)
{
    // With identical planes a measured zero shift would score 1. What gets stored is the estimate
    // made from the neighbours.
    const KcImageT<float> moving = filtertest::makeImageFrom<float>(8, 8, [](int c, int r) { return c * c + 3 * r; });
    const KcImageT<float> reference = moving;
    const QVector<bool> mask(64, true);
    KcProcCubeRegistration processor(KcCubeCPtr(), 2, false);

    // First call on the zero shift: the zero shift and its eight axial neighbours.
    QMap<QPoint, double> scores;
    processor.correlationAtShift(QPoint(0, 0), moving, reference, mask, &scores, {});
    // The neighbours lie 1 and 2 pixels away in both directions of each axis, so four per axis,
    // and their scores are stored too.
    EXPECT_EQ(scores.size(), 9);
    // The weights add up to 2 * 0.6875 - 2 * 0.1875 = 1, so four equal neighbours give back their
    // own value. The nearer pair counts positively, the farther pair negatively.
    const double ex = 0.6875 * (scores[QPoint(1, 0)] + scores[QPoint(-1, 0)])
                      - 0.1875 * (scores[QPoint(2, 0)] + scores[QPoint(-2, 0)]);
    const double ey = 0.6875 * (scores[QPoint(0, 1)] + scores[QPoint(0, -1)])
                      - 0.1875 * (scores[QPoint(0, 2)] + scores[QPoint(0, -2)]);
    EXPECT_DOUBLE_EQ(scores[QPoint(0, 0)], std::max(ex, ey));

    // Stored scores are used as they are: Ex = 0.6875 * 2 - 0.1875 * 1 = 1.1875 beats Ey.
    QMap<QPoint, double> planted {{QPoint(1, 0), 1.0},   {QPoint(-1, 0), 1.0},  {QPoint(2, 0), 0.5},
                                  {QPoint(-2, 0), 0.5},  {QPoint(0, 1), 0.25},  {QPoint(0, -1), 0.25},
                                  {QPoint(0, 2), 0.25},  {QPoint(0, -2), 0.25}, {QPoint(5, 5), 0.75}};
    // Here Ey = 0.6875 * 0.5 - 0.1875 * 0.5 = 0.25. The estimate may exceed 1, so it is not
    // limited to the range of a correlation.
    EXPECT_DOUBLE_EQ(processor.correlationAtShift(QPoint(0, 0), moving, reference, mask, &planted, {}), 1.1875);
    EXPECT_DOUBLE_EQ(processor.correlationAtShift(QPoint(5, 5), moving, reference, mask, &planted, {}), 0.75);
    // Nine planted entries plus the zero shift. The lookup of (5, 5) found its score and added
    // nothing.
    EXPECT_EQ(planted.size(), 10);
    // With Ey larger, Ey is stored.
    QMap<QPoint, double> vertical {{QPoint(1, 0), 0.4},  {QPoint(-1, 0), 0.4},  {QPoint(2, 0), 0.4},
                                   {QPoint(-2, 0), 0.4}, {QPoint(0, 1), 0.7},   {QPoint(0, -1), 0.7},
                                   {QPoint(0, 2), 0.7},  {QPoint(0, -2), 0.7}};
    EXPECT_DOUBLE_EQ(processor.correlationAtShift(QPoint(0, 0), moving, reference, mask, &vertical, {}), 0.7);

    // Lookups never insert; the interpolation passes through the stored values.
    EXPECT_EQ(scoreAt(QPoint(9, 9), planted), 0.0);
    // Reading through QMap's operator[] on a map that can change would insert the key with 0, and
    // correlationAtShift would later take that 0 for a stored score.
    EXPECT_FALSE(planted.contains(QPoint(9, 9)));
    EXPECT_DOUBLE_EQ(interpolatedScoreAt(5, 5, planted), 0.75);
    // Samples 0, 1, 1, 0 along a row give 1.125 half-way (Catmull-Rom weights -1/16, 9/16).
    const QMap<QPoint, double> rowScores {{QPoint(0, 0), 1.0}, {QPoint(1, 0), 1.0}};
    // The two outer samples are not in the map and count as 0, which leaves 9/16 + 9/16 = 1.125.
    // The interpolated score can therefore rise above every stored one.
    EXPECT_DOUBLE_EQ(interpolatedScoreInRow(0.5, 0, rowScores), 1.125);
    EXPECT_DOUBLE_EQ(interpolatedScoreAt(0.5, 0, rowScores), 1.125);
    // Neither position can be converted to an int, so 0 is returned without a lookup.
    EXPECT_EQ(interpolatedScoreAt(kNaN, 0, rowScores), 0.0);
    EXPECT_EQ(interpolatedScoreAt(0, 3e9, rowScores), 0.0);
}

// ---------------------------------------------------------------------------------------
// Shift detection

// A smooth blob centred at (cx, cy) on a 100 x 100 plane: moving content whose true
// translation is known to any fraction.
template <typename T>
KcImageT<T> blob(double cx, double cy, double scale = 1000.0)
{
    // The blob is wider in y, by the factor 0.7, so the two axes cannot be swapped unnoticed. The
    // constant 10 sets the background apart from the zeros that a shift brings in.
    return filtertest::makeImageFrom<T>(100, 100, [=](int c, int r) {
        const double d2 = (c - cx) * (c - cx) + (r - cy) * (r - cy) * 0.7;
        return scale * std::exp(-d2 / 72.0) + 10;
    });
}

QVector<bool> innerMask(int w, int h, int margin)
{
    // Selects everything but a band of the given width on each side. With a margin of 7, shifts of
    // up to 4 pixels bring no zeros under the mask.
    QVector<bool> mask(w * h, false);
    for (int r = margin; r < h - margin; ++r)
        for (int c = margin; c < w - margin; ++c)
            mask[r * w + c] = true;
    return mask;
}

TEST_F(KcProcCubeRegistrationTest, DetectShiftRecoversKnownShifts)
{
    KcProcCubeRegistration processor(KcCubeCPtr(), 2, false);
    const QVector<bool> mask = innerMask(100, 100, 7);
    struct Case
    {
        double sx, sy;      // the moving content is the reference's moved by (sx, sy)
        double startX, startY;
        double tolerance;   // integer shifts exactly, fractions to the tenth-pixel grid
    };
    // The result is the way back: content moved by (2, -1) needs the translation (-2, 1). The
    // second case starts at (-2, 2) after rounding, five columns and four rows away from its
    // answer (3, -2), so the climb has to travel.
    const QVector<Case> cases {
        {2, -1, 0, 0, 1e-9},  {-3, 2, -2.4, 1.6, 1e-9}, {0, 0, 0, 0, 1e-9},
        {1.3, -0.6, 0, 0, 0.15}, {-2.5, 1.2, 0, 0, 0.15},
    };
    const KcImageT<double> reference = blob<double>(50, 50);
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("shift %1 %2").arg(c.sx).arg(c.sy).toStdString());
        const KcImageT<double> moving = blob<double>(50 + c.sx, 50 + c.sy);
        // The scales are set to other values first because a successful detection must reset both
        // to 1.
        t_RegistrationParams params {c.startX, c.startY, 1.02, 0.98};
        ASSERT_EQ(processor.detectShift(moving, reference, mask, params), 0);
        EXPECT_NEAR(params.translationX, -c.sx, c.tolerance);
        EXPECT_NEAR(params.translationY, -c.sy, c.tolerance);
        EXPECT_EQ(params.scalingX, 1.0);
        EXPECT_EQ(params.scalingY, 1.0);
    }
    // Unsigned 16-bit planes with large values (sums of squares beyond 32 bits).
    t_RegistrationParams params;
    // The moving blob sits at (52, 49) against (50, 50), which calls for the translation (-2, 1).
    ASSERT_EQ(processor.detectShift(blob<quint16>(52, 49, 50000), blob<quint16>(50, 50, 50000), mask, params), 0);
    EXPECT_NEAR(params.translationX, -2, 1e-9);
    EXPECT_NEAR(params.translationY, 1, 1e-9);
    EXPECT_TRUE(capture.takeFailures().isEmpty());
}

TEST_F(KcProcCubeRegistrationTest, DetectShiftRefusals)
{
    KcProcCubeRegistration processor(KcCubeCPtr(), 2, false);
    const KcImageT<float> reference = blob<float>(50, 50);
    struct Case
    {
        const char* name;
        KcImageT<float> moving;
        QVector<bool> mask;
        double startX;
        QString message;
    };
    // The start is rounded before it is tested, so 4.6 is reported as 5. A start of 1e300 is first
    // limited to 101, one more than the width, since it would not fit an int.
    const QVector<Case> cases {
        {"short mask", blob<float>(50, 50), QVector<bool>(9999, true), 0,
         "detectShift : Mask size (9999) differs from the reference image (10000 pixels)."},
        {"empty mask", blob<float>(50, 50), QVector<bool>(10000, false), 0, "detectShift : Mask selects no pixel."},
        {"moving of another size", makeImage<float>(2, 2, {1, 2, 3, 4}), innerMask(100, 100, 7), 0,
         "detectShift : Moving image and reference image differ in size."},
        // The window holds |shift| <= 4 on 100 pixels: 4.6 rounds to 5.
        {"start outside the window", blob<float>(50, 50), innerMask(100, 100, 7), 4.6,
         "detectShift : Shift (5, 0) left the search window of a 100 x 100 image."},
        {"start far beyond the plane", blob<float>(50, 50), innerMask(100, 100, 7), 1e300,
         "detectShift : Shift (101, 0) left the search window of a 100 x 100 image."},
        // The best match lies 7 pixels away: the climb walks out of its window.
        {"climb leaves the window", blob<float>(43, 50), innerMask(100, 100, 7), 0,
         "detectShift : Shift (5, 0) left the search window of a 100 x 100 image."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        t_RegistrationParams params {c.startX, 0.25, 1.5, 1.5};
        EXPECT_EQ(processor.detectShift(c.moving, reference, c.mask, params), -1);
        // On a refusal the parameters stay as they were passed in, scales included, so a failed
        // call leaves no half-written result.
        EXPECT_EQ(params.translationX, c.startX);
        EXPECT_EQ(params.translationY, 0.25);
        EXPECT_EQ(params.scalingX, 1.5);
        EXPECT_EQ(capture.takeFailures(), QStringList {c.message});
    }
}

TEST_F(KcProcCubeRegistrationTest, DetectShiftSettlesOnTiesAndRoundsTheStart)
{
    // A constant moving plane scores 0 everywhere: the start is a tied maximum and is kept,
    // rounded to whole pixels with halves upwards.
    KcProcCubeRegistration processor(KcCubeCPtr(), 2, false);
    // Without variance in the moving plane the correlation is 0 at every shift, so no neighbour
    // beats the start and the climb does not move.
    const KcImageT<float> flat = filtertest::makeImageFrom<float>(100, 100, [](int, int) { return 3; });
    // The start (1.4, -0.6) becomes (1, -1). The halves 2.5 and -2.5 become 3 and -2, whereas
    // rounding away from zero would give -3.
    for (const QPointF& start : {QPointF(1.4, -0.6), QPointF(2.5, -2.5)}) {
        t_RegistrationParams params {start.x(), start.y(), 1, 1};
        ASSERT_EQ(processor.detectShift(flat, blob<float>(50, 50), innerMask(100, 100, 7), params), 0);
        EXPECT_EQ(params.translationX, std::floor(start.x() + 0.5));
        EXPECT_EQ(params.translationY, std::floor(start.y() + 0.5));
    }
}

// ---------------------------------------------------------------------------------------
// Automatic registration

// Three 100 x 100 planes of blobs moved by (0, 0), (2, -1) and (-3, 2) against plane 0.
template <typename T>
QSharedPointer<KcCubeT<T>> movedBlobCube(const QMap<QString, QVariant>& info = {})
{
    auto cube = QSharedPointer<KcCubeT<T>>::create();
    // The translations to be found against plane 0 are the opposites of the moves: (-2, 1) for
    // plane 1 and (3, -2) for plane 2.
    const QVector<QPointF> centres {{50, 50}, {52, 49}, {47, 52}};
    for (int p = 0; p < centres.size(); ++p) {
        KcImageT<T> plane = blob<T>(centres[p].x(), centres[p].y());
        // With scaling on, the polynomials are selected by GratingID and evaluated at Wavelength,
        // so each plane needs both.
        plane.setImageInfoDouble("Wavelength", 500 + 10 * p);
        plane.setImageInfoString("GratingID", "G1");
        cube->appendImage(plane);
    }
    cube->setInfoMap(info);
    return cube;
}

QVector<QPoint> wholePlane(int w, int h)
{
    QVector<QPoint> region;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            region.append(QPoint(c, r));
    return region;
}

template <typename T>
QVector<t_RegistrationParams> translationsOf(const KcCubeCPtr& cube)
{
    // The detected shifts are read from the planes of the output cube, where applyRegistration
    // records what it applied.
    QVector<t_RegistrationParams> out;
    for (int p = 0; p < cube->getImageCount(); ++p) {
        t_RegistrationParams t;
        cube->getImageInfoDouble(p, "Translation_X", t.translationX);
        cube->getImageInfoDouble(p, "Translation_Y", t.translationY);
        out.append(t);
    }
    return out;
}

TEST_F(KcProcCubeRegistrationTest, AutoRegistrationEndToEnd)
{
    struct Case
    {
        const char* name;
        KcCubeCPtr source;
        int imgId;
        bool scaling;
        // A size of 0 turns smoothing off.
        int softSize;
        QVector<double> progress;
        QMap<QString, QVariant> history;
    };
    // Empty lists stand for translation 0 and scale 1. The scaling path runs, yet no plane changes
    // size, so the same shifts are expected as without scaling.
    const QMap<QString, QVariant> unitScaling {{"Grating/G1/Registration/Translation_X", QVariantList {}},
                                               {"Grating/G1/Registration/Translation_Y", QVariantList {}},
                                               {"Grating/G1/Registration/Scaling_X", QVariantList {}},
                                               {"Grating/G1/Registration/Scaling_Y", QVariantList {1.0}}};
    // The progress starts with the run's own 0, followed by 0 and 1/3 from the detection. Then 0,
    // 1/3 and 2/3 come from applyRegistration, and 1 closes the run. The value falls back to 0
    // between the two steps.
    const QVector<Case> cases {
        {"u16 plain", movedBlobCube<quint16>(), 0, false, 0, {0, 0, 1.0 / 3, 0, 1.0 / 3, 2.0 / 3, 1},
         {{"Source", "Auto-Detection"}, {"Scaling", "Disabled"}}},
        {"float smoothed", movedBlobCube<float>(), 0, false, 5, {0, 0, 1.0 / 3, 0, 1.0 / 3, 2.0 / 3, 1},
         {{"Source", "Auto-Detection"}, {"Scaling", "Disabled"}, {"Gaussian", "5"}}},
        {"int scaling", movedBlobCube<qint32>(unitScaling), 0, true, 0, {0, 0, 1.0 / 3, 0, 1.0 / 3, 2.0 / 3, 1},
         {{"Source", "Auto-Detection"}, {"Scaling", "Enabled"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KcProcCubeRegistration processor(c.source, 3, c.imgId, wholePlane(100, 100), c.scaling, c.softSize);
        SignalRecorder recorder(&processor);
        ASSERT_TRUE(runToEnd(&processor, recorder));
        ASSERT_EQ(recorder.doneResult(), 0);
        EXPECT_EQ(recorder.descriptionTexts(),
                  (QStringList {"Cube Registration", "Registration Detection (Step 1 of 2)",
                                "Apply Registration (Step 2 of 2)"}));
        EXPECT_EQ(recorder.progressValues(), c.progress);
        const QVector<t_RegistrationParams> t = translationsOf<double>(recorder.doneCube());
        ASSERT_EQ(t.size(), 3);
        // The smoothed case may settle on a nearby tenth of a pixel. The others must hit the
        // whole-pixel shift.
        const double tolerance = c.softSize >= 2 ? 0.15 : 1e-9;
        // The reference plane must stay exactly where it is, whatever the tolerance of the case.
        EXPECT_EQ(t[0].translationX, 0.0);
        EXPECT_NEAR(t[1].translationX, -2, tolerance);
        EXPECT_NEAR(t[1].translationY, 1, tolerance);
        EXPECT_NEAR(t[2].translationX, 3, tolerance);
        EXPECT_NEAR(t[2].translationY, -2, tolerance);
        const QMap<QString, QVariant> info = recorder.doneCube()->getInfoMap();
        // The table holds only the ends of the keys. These sources carry no processing entries, so
        // the registration is written as number 000.
        for (auto it = c.history.begin(); it != c.history.end(); ++it)
            EXPECT_EQ(info.value("Processings/000/" + it.key()), it.value()) << it.key().toStdString();
        EXPECT_EQ(info.value("Processings/000/Name"), "Registration");
        EXPECT_EQ(info.contains("Processings/000/Gaussian"), c.softSize >= 2);
        // Registered plane 1 matches the reference where both are in view.
        QVector<double> registered;
        as<double>(recorder.doneCube())->getImageData(1, registered);
        const KcImageT<double> expected = blob<double>(50, 50);
        if (c.softSize < 2) {
            // Pixel (50, 50) is the blob's peak, 1000 + 10. Plane 1 left unshifted would hold
            // about 947 there, far outside the tolerance.
            EXPECT_NEAR(registered[50 + 50 * 100], expected.getData()[50 + 50 * 100], 1.0);
        }
    }
    EXPECT_TRUE(capture.takeFailures().isEmpty());
}

TEST_F(KcProcCubeRegistrationTest, AutoRegistrationRefusals)
{
    // Every case's cube carries the scale 0, but it matters only where scaling is on, so a single
    // case is refused for it.
    const QMap<QString, QVariant> zeroScale {{"Grating/G1/Registration/Translation_X", QVariantList {}},
                                             {"Grating/G1/Registration/Translation_Y", QVariantList {}},
                                             {"Grating/G1/Registration/Scaling_X", QVariantList {0.0}},
                                             {"Grating/G1/Registration/Scaling_Y", QVariantList {}}};
    struct Case
    {
        const char* name;
        int imgId;
        QVector<QPoint> region;
        bool scaling;
        int softSize;
        QStringList messages;
    };
    // The planes are numbered 0 to 2, so 3 is the first invalid index. On 100 pixels the usable
    // columns are 7 to 92, which makes 6 and 93 the nearest ones outside.
    const QVector<Case> cases {
        {"imgId -1", -1, {QPoint(50, 50)}, false, 0, {"Auto registration : cube doesn't contain the specified imgId"}},
        {"imgId n", 3, {QPoint(50, 50)}, false, 0, {"Auto registration : cube doesn't contain the specified imgId"}},
        {"reference scale 0", 1, {QPoint(50, 50)}, true, 0,
         {"Auto registration : scaling of the reference image is 0"}},
        {"softSize 2", 0, {QPoint(50, 50)}, false, 2, {"gaussianSoft : softSize (2) should be >= 3."}},
        // Points in the margin band (7 pixels on 100) or outside the plane select nothing.
        {"region only in the margins", 0, {QPoint(6, 50), QPoint(93, 50), QPoint(-1, 50), QPoint(50, 200)}, false, 0,
         {"Auto registration : region has no pixel inside the margins of the reference image"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KcProcCubeRegistration processor(movedBlobCube<float>(zeroScale), 2, c.imgId, c.region, c.scaling,
                                          c.softSize);
        SignalRecorder recorder(&processor);
        ASSERT_TRUE(runToEnd(&processor, recorder));
        EXPECT_EQ(recorder.doneResult(), -1);
        EXPECT_EQ(recorder.doneCube()->getImageCount(), 0);
        // A refused run leaves no history entry either, so the cube cannot pass for a registered
        // one.
        EXPECT_TRUE(recorder.doneCube()->getInfoMap().isEmpty());
        EXPECT_EQ(capture.takeFailures(), c.messages);
    }
    // Aborted between planes of the detection: the destination stays empty.
    KcProcCubeRegistration processor(movedBlobCube<float>(), 2, 0, wholePlane(100, 100), false, 0);
    SignalRecorder recorder(&processor);
    // The signal is sent from the running thread, while the processor object belongs to the test's
    // thread. A direct connection calls the lambda inside the emission, so the abort is set before
    // the detection goes on; a queued call would have to wait for an event loop.
    QObject::connect(
        &processor, &KcProcessor::sigDescription, &processor,
        [&processor](const QString& d) {
            // The first description, "Cube Registration", must not match; the prefix picks the
            // start of step 1.
            if (d.startsWith("Registration Detection"))
                processor.slotAbort();
        },
        Qt::DirectConnection);
    ASSERT_TRUE(runToEnd(&processor, recorder));
    EXPECT_EQ(recorder.doneResult(), -1000);
    // Planes are added to the destination in step 2 only, so an abort during step 1 leaves none.
    EXPECT_EQ(recorder.doneCube()->getImageCount(), 0);
}

TEST_F(KcProcCubeRegistrationTest, RegionChoosesTheModeAndProcessorsShareASourceSafely)
{
    // The automatic constructor with an empty region registers from the stored parameters.
    auto source = storedShiftCube(false);
    KcProcCubeRegistration fromParameters(source, 2, 0, {}, false, 0);
    KcProcCubeRegistration automatic(source, 1, 0, wholePlane(6, 5), false, 0);
    SignalRecorder first(&fromParameters);
    SignalRecorder second(&automatic);
    // Both are started before either is waited for, so the two runs can read the one source at the
    // same time.
    fromParameters.start();
    automatic.start();
    ASSERT_TRUE(fromParameters.wait(testsupport::kGenerousWaitMs));
    ASSERT_TRUE(automatic.wait(testsupport::kGenerousWaitMs));
    EXPECT_EQ(first.doneResult(), 0);
    EXPECT_EQ(first.doneCube()->getInfoMap().value("Processings/002/Source"), "From Cube Parameters");
    // The search window of a 6 x 5 plane (5 % of its size) holds no shift at all.
    EXPECT_EQ(second.doneResult(), -1);
    // value() returns an empty string when there is no second description, so a missing one fails
    // the comparison without an invalid access.
    EXPECT_EQ(second.descriptionTexts().value(1), "Registration Detection (Step 1 of 2)");
    // Exactly one message is expected, so the run from stored parameters must not have logged any.
    EXPECT_EQ(capture.takeFailures(), QStringList {"detectShift : Image (6 x 5) is too small to search for a shift."});
}

// The pixels of an area listed one by one, column after column: how the automatic
// registration's whole plane was once handed over.
QVector<QPoint> listedPixels(const QRect& area)
{
    QVector<QPoint> pixels;
    // A null rectangle or one without width or height runs no inner step and gives an empty list,
    // which the constructor treats as no region at all.
    for (int x = area.left(); x < area.left() + area.width(); ++x)
        for (int y = area.top(); y < area.top() + area.height(); ++y)
            pixels.append(QPoint(x, y));
    return pixels;
}

// Holds copies of what a run delivered, so two runs can be compared after the recorder of each is
// gone.
struct RunOutcome
{
    int result = 0;
    QStringList failures;
    QMap<QString, QVariant> info;
    QVector<QMap<QString, QVariant>> planeInfo;
    QVector<QVector<double>> planes;
};

RunOutcome outcomeOf(KcProcCubeRegistration& processor, testsupport::LogCapture& capture)
{
    RunOutcome outcome;
    SignalRecorder recorder(&processor);
    EXPECT_TRUE(runToEnd(&processor, recorder));
    outcome.result = recorder.doneResult();
    // Taken straight after the run, so the messages of the next run are not mixed with these.
    outcome.failures = capture.takeFailures();
    const KcCubeCPtr cube = recorder.doneCube();
    // A run can end without a cube, as one with an unsupported output type does. The result code
    // and the messages are then all there is to compare.
    if (!cube)
        return outcome;
    outcome.info = cube->getInfoMap();
    for (int i = 0; i < cube->getImageCount(); ++i) {
        QMap<QString, QVariant> map;
        cube->getImageInfoMap(i, map);
        outcome.planeInfo.append(map);
        QVector<double> pixels;
        // The pixels are read as doubles, so the processor must have been built with output type
        // 3, as both callers do.
        as<double>(cube)->getImageData(i, pixels);
        outcome.planes.append(pixels);
    }
    return outcome;
}

TEST_F(KcProcCubeRegistrationTest, AnAreaSelectsTheSamePixelsAsItsList)
{
    // A 40 x 30 plane: margins of 4 columns and 3 rows, 32 x 24 pixels inside them.
    struct Case
    {
        const char* name;
        QVector<QPoint> region;
        QRect area;
        int count;
    };
    // Columns 4 to 35 and rows 3 to 26 are usable. The rectangle starting at x = -3 covers columns
    // up to 6, of which 4, 5 and 6 remain, hence 3 * 4. In the last case (1, 1) lies in the margin
    // and (11, 6) is already part of the area, so the four pixels of the area and (30, 20) make 5.
    const QVector<Case> cases {
        {"whole plane", {}, QRect(0, 0, 40, 30), 32 * 24},
        {"inner block", {}, QRect(10, 5, 7, 9), 7 * 9},
        {"one pixel", {}, QRect(20, 15, 1, 1), 1},
        {"last pixel inside the margins", {}, QRect(35, 26, 1, 1), 1},
        {"beyond every side", {}, QRect(-5, -5, 100, 100), 32 * 24},
        {"from the left of the plane", {}, QRect(-3, 10, 10, 4), 3 * 4},
        {"left margin only", {}, QRect(0, 0, 4, 30), 0},
        {"right margin only", {}, QRect(36, 0, 4, 30), 0},
        {"no width", {}, QRect(5, 5, 0, 3), 0},
        {"null", {}, QRect(), 0},
        {"listed pixels beside an area", {QPoint(1, 1), QPoint(30, 20), QPoint(11, 6)}, QRect(10, 5, 2, 2), 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The flags start with opposite values, so detectionMask has to write them: an untouched
        // fromArea would fail each case that selects pixels, and an untouched fromList each case
        // that selects none.
        bool fromArea = false;
        bool fromList = true;
        const QVector<bool> area = KcProcCubeRegistration::detectionMask(c.region, c.area, 40, 30, &fromArea);
        // The list version gets a null area and the same extra points, so a region and an area
        // given together are compared as well.
        const QVector<bool> list =
            KcProcCubeRegistration::detectionMask(c.region + listedPixels(c.area), QRect(), 40, 30, &fromList);
        // The mask has the size of the plane even if it selects nothing, so its size says nothing
        // about success; the flag does.
        EXPECT_EQ(area.size(), 40 * 30);
        EXPECT_TRUE(area == list);
        EXPECT_EQ(area.count(true), c.count);
        EXPECT_EQ(fromArea, c.count > 0);
        EXPECT_EQ(fromList, c.count > 0);
    }
}

TEST_F(KcProcCubeRegistrationTest, AnAreaDetectsAsTheListOfItsPixels)
{
    // An area registers exactly as the list of its pixels: the same shifts and the same cube,
    // bit for bit, or the same failure; an empty one takes the stored parameters, as an empty
    // list does (this cube has none).
    const QMap<QString, QVariant> unitScaling {{"Grating/G1/Registration/Translation_X", QVariantList {}},
                                               {"Grating/G1/Registration/Translation_Y", QVariantList {}},
                                               {"Grating/G1/Registration/Scaling_X", QVariantList {}},
                                               {"Grating/G1/Registration/Scaling_Y", QVariantList {1.0}}};
    struct Case
    {
        const char* name;
        KcCubeCPtr source;
        QRect area;
        bool scaling;
        int softSize;
        int result;
    };
    // The two failures differ. Columns 0 to 6 lie in the margin, so detection starts and finds no
    // usable pixel. The area without width does not start detection at all, and the fallback finds
    // no stored parameters.
    const QVector<Case> cases {
        {"whole plane", movedBlobCube<quint16>(), QRect(0, 0, 100, 100), false, 0, 0},
        {"whole plane, smoothed", movedBlobCube<float>(), QRect(0, 0, 100, 100), false, 5, 0},
        {"whole plane, rescaled", movedBlobCube<qint32>(unitScaling), QRect(0, 0, 100, 100), true, 0, 0},
        {"part of the plane", movedBlobCube<quint16>(), QRect(20, 30, 55, 40), false, 0, 0},
        {"partly beyond the plane", movedBlobCube<quint16>(), QRect(-10, 60, 200, 100), false, 0, 0},
        {"only in the margins", movedBlobCube<quint16>(), QRect(0, 0, 7, 100), false, 0, -1},
        {"empty", movedBlobCube<quint16>(), QRect(0, 0, 0, 100), false, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The region is empty here, so the area alone must switch the processor to detection.
        KcProcCubeRegistration fromArea(c.source, 3, 0, {}, c.scaling, c.softSize, c.area);
        // The area is kept as a rectangle and not spelled out as points, which would be 10000 for
        // the whole plane.
        EXPECT_TRUE(fromArea.getRegion().isEmpty());
        const RunOutcome area = outcomeOf(fromArea, capture);
        KcProcCubeRegistration fromList(c.source, 3, 0, listedPixels(c.area), c.scaling, c.softSize);
        const RunOutcome listed = outcomeOf(fromList, capture);
        EXPECT_EQ(area.result, c.result);
        EXPECT_EQ(listed.result, c.result);
        // Comparing the texts shows that both forms fail for the same reason, which equal result
        // codes would not.
        EXPECT_EQ(area.failures, listed.failures);
        EXPECT_EQ(area.failures.isEmpty(), c.result == 0);
        EXPECT_TRUE(area.info == listed.info);
        // Two empty lists would compare as equal below, so the number of planes is fixed first:
        // three after a success and none after a failure.
        ASSERT_EQ(area.planes.size(), c.result == 0 ? 3 : 0);
        // The plane metadata includes the recorded translations, so a difference here points to
        // the detection, and one in the pixels alone to the resampling.
        EXPECT_TRUE(area.planeInfo == listed.planeInfo) << "the shifts differ";
        EXPECT_TRUE(area.planes == listed.planes) << "the registered pixels differ";
    }
}

} // namespace
