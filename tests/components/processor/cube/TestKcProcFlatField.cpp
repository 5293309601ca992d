#include "processor/cube/KcProcFlatField.h"

#include "components/processor/SpectraTestSupport.h"

#include <QList>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>

#include "util/KParallelBlocks.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using spectratest::LogCapture;
using spectratest::makeCube;

// Runs processors and collects their sigDone results.
class FlatFieldRun : public ::testing::Test
{
protected:
    struct Result
    {
        KError code;
        std::shared_ptr<KcFlatFieldData> maps;
    };

    // A cube whose pixel j of image i is planes[i][j].
    static KcCubeCPtr cubeOf(int width, int height, const QVector<QVector<int>>& planes)
    {
        return makeCube<quint16>(width, height, planes.size(),
                                 [&](int p, int x, int y) { return planes[p][x + y * width]; });
    }

    void watch(KcProcFlatField* proc)
    {
        QObject::connect(proc, &KcProcFlatField::sigDone, &context, [this](KError code, KcFlatFieldData* maps) {
            results.append(Result{code, std::shared_ptr<KcFlatFieldData>(maps)});
        });
    }

    // Starts the run and waits until it reported and the thread (and any run it started
    // again) has ended.
    bool runAndWait(KcProcFlatField* proc, int expected = 1)
    {
        proc->start();
        const bool done = testsupport::waitUntil([&] { return results.size() >= expected; }, testsupport::kGenerousWaitMs);
        const bool ended = testsupport::waitUntil([&] { return proc->isFinished(); }, testsupport::kGenerousWaitMs);
        return done && ended;
    }

    QObject context;
    QList<Result> results;
};

TEST_F(FlatFieldRun, TwoImagesGainOffsetAndOneBadPixel)
{
    // Pixels (low, high): A (100, 300), B (110, 310), C (120, 420). Median slope 200, median
    // intercept 110: A gets gain 1 and offset 10, C gain 2/3 and is bad.
    KcProcFlatField proc(cubeOf(3, 1, {{100, 110, 120}, {300, 310, 420}}), 1, 1, 1);
    watch(&proc);
    ASSERT_TRUE(runAndWait(&proc));
    ASSERT_EQ(results.size(), 1);
    ASSERT_EQ(results[0].code, 0);
    const KcFlatFieldData& d = *results[0].maps;
    EXPECT_EQ(d.getSize(), QSize(3, 1));
    const QVector<float>& gain = *d.getFloatMap(0);
    const QVector<float>& offset = *d.getFloatMap(2);
    EXPECT_EQ(gain[0], 1.0f);
    EXPECT_EQ(offset[0], 10.0f);
    EXPECT_EQ(gain[1], 1.0f);
    EXPECT_EQ(offset[1], 0.0f);
    EXPECT_FLOAT_EQ(gain[2], 2.0f / 3.0f);
    EXPECT_NEAR(offset[2], 110.0 - 120.0 * double(gain[2]), 1e-4);
    // mG = median |gain - 1| = 0, mO = median |offset| = 10: only C fails (gain and offset).
    EXPECT_EQ(*d.getIntMap(), (QVector<int>{0, 1, 1})); // C takes its left neighbour
    const QVector<float>& gainScore = *d.getFloatMapByType(0);
    const QVector<float>& noiseScore = *d.getFloatMapByType(1);
    const QVector<float>& offsetScore = *d.getFloatMapByType(2);
    EXPECT_EQ(gainScore[0], 0.0f);
    EXPECT_TRUE(std::isinf(gainScore[2]));
    EXPECT_TRUE(std::isinf(noiseScore[2])); // correlation 1 over a limit of 0
    EXPECT_FLOAT_EQ(offsetScore[2], std::fabs(offset[2]) / 10.0f);
}

TEST_F(FlatFieldRun, FiveImagesTakeTheFirstTwoAsTheLowLevel)
{
    // A: low 10, 20, high 110, 120, 130: slope 105, intercept 15. B: 0, 0 | 0, 0, 300: slope
    // 100, intercept 0 (with three low images it would be 150). Medians (rank 1 of 2): 105, 15.
    KcProcFlatField proc(cubeOf(2, 1, {{10, 0}, {20, 0}, {110, 0}, {120, 0}, {130, 300}}), 1, 1, 1);
    watch(&proc);
    ASSERT_TRUE(runAndWait(&proc));
    ASSERT_EQ(results[0].code, 0);
    const QVector<float>& gain = *results[0].maps->getFloatMap(0);
    const QVector<float>& offset = *results[0].maps->getFloatMap(2);
    EXPECT_EQ(gain[0], 1.0f);
    EXPECT_EQ(offset[0], 0.0f);
    EXPECT_FLOAT_EQ(gain[1], 1.05f);
    EXPECT_FLOAT_EQ(offset[1], 15.0f);
}

// Bright pixels over several frames: the sums of squares pass 2^32 (and the sums of values
// 2^16), so every part of the exact sums is used. Gains and offsets are those of plain double
// sums (exact here) through the same formulas.
TEST_F(FlatFieldRun, BrightPixelsWhoseSumsOfSquaresPass32Bits)
{
    const QVector<QVector<int>> planes = {
        {65535, 60001, 65000, 41234}, {65533, 60000, 64000, 40000}, {65534, 59999, 63000, 39999},
        {65535, 65535, 65535, 65535}, {65532, 65000, 64999, 50001}, {65531, 64999, 65535, 50000},
    };
    const int n = planes.size();
    const double sumX = 3.0, bx = 3.0 - 9.0 / n; // levels 0, 0, 0, 1, 1, 1
    std::vector<float> slope(4), intercept(4);
    std::vector<double> correlation(4);
    for (int j = 0; j < 4; ++j) {
        double sv = 0, sxv = 0, sv2 = 0;
        for (int i = 0; i < n; ++i) {
            sv += planes[i][j];
            sv2 += double(planes[i][j]) * planes[i][j];
            sxv += i >= n / 2 ? double(planes[i][j]) : 0.0;
        }
        ASSERT_GT(sv2, 4294967296.0);
        const double covariance = sxv - sumX * sv / n;
        slope[size_t(j)] = float(covariance / bx);
        intercept[size_t(j)] = float((sv - double(slope[size_t(j)]) * sumX) / n);
        correlation[size_t(j)] = covariance / std::sqrt((sv2 - sv * sv / n) * bx);
    }
    auto medianOf = [](std::vector<float> v) {
        std::sort(v.begin(), v.end());
        return double(v[v.size() / 2]);
    };
    const double medianSlope = medianOf(slope), medianIntercept = medianOf(intercept);
    std::vector<double> sortedCorrelation = correlation;
    std::sort(sortedCorrelation.begin(), sortedCorrelation.end());
    const double m = sortedCorrelation[2];
    const double noiseLimit = (1.0 - m) * (m - 0.5);

    // A gain threshold of 0 makes every pixel whose gain is not exactly 1 bad, so that its
    // noise score (its correlation over the limit) shows the sums of squares.
    KcProcFlatField proc(cubeOf(2, 2, planes), 0, 3, 0.5);
    watch(&proc);
    ASSERT_TRUE(runAndWait(&proc));
    ASSERT_EQ(results[0].code, 0);
    const QVector<float>& gain = *results[0].maps->getFloatMap(0);
    const QVector<float>& offset = *results[0].maps->getFloatMap(2);
    for (int j = 0; j < 4; ++j) {
        const float g = float(medianSlope / double(slope[size_t(j)]));
        EXPECT_EQ(gain[j], g) << j;
        EXPECT_EQ(offset[j], float(medianIntercept - double(intercept[size_t(j)]) * double(g))) << j;
        const float noiseScore = (*results[0].maps->getFloatMapByType(1))[j];
        EXPECT_EQ(noiseScore, g == 1.0f ? 0.0f : float(correlation[size_t(j)] / noiseLimit)) << j;
    }
    EXPECT_EQ(std::count(gain.begin(), gain.end(), 1.0f), 1);
}

TEST_F(FlatFieldRun, ConstantPixelIsBadWithAnInfiniteGain)
{
    // 2 x 2: A (100, 300), B (110, 310), C (120, 320), D constant 50.
    KcProcFlatField proc(cubeOf(2, 2, {{100, 110, 120, 50}, {300, 310, 320, 50}}), 1, 1, 1);
    watch(&proc);
    ASSERT_TRUE(runAndWait(&proc));
    ASSERT_EQ(results[0].code, 0);
    const KcFlatFieldData& d = *results[0].maps;
    EXPECT_TRUE(std::isinf((*d.getFloatMap(0))[3]));
    EXPECT_TRUE(std::isinf((*d.getFloatMapByType(0))[3]));
    EXPECT_EQ(*d.getIntMap(), (QVector<int>{0, 1, 2, 1})); // nothing below or right: the pixel above
}

TEST_F(FlatFieldRun, ParameterChecks)
{
    LogCapture log;
    const KcCubeCPtr cube = cubeOf(1, 1, {{1}, {2}});
    const struct
    {
        double gain, offset, noise;
        KError expected;
    } cases[] = {{1, 1, 1, 0}, {-1, 2, 3, 0}, {-1, -2, -3, -1}};
    for (const auto& c : cases) {
        results.clear();
        KcProcFlatField proc(cube, c.gain, c.offset, c.noise);
        watch(&proc);
        ASSERT_TRUE(runAndWait(&proc));
        EXPECT_EQ(results[0].code, c.expected);
        EXPECT_EQ(bool(results[0].maps), c.expected == 0);
    }
    EXPECT_EQ(log.takeLines(), QStringList{"WRN ProcFlatField failure, badPixel Threshold elements should be over 0"});

    results.clear();
    KcProcFlatField both(cubeOf(1, 1, {{1}}), -1, -1, -1);
    watch(&both);
    ASSERT_TRUE(runAndWait(&both));
    EXPECT_EQ(results[0].code, -1);
    EXPECT_EQ(log.takeLines(), (QStringList{"WRN ProcFlatField failure, badPixel Threshold elements should be over 0",
                                       "WRN CreateFlatField failure, need more images in the cube"}));
}

TEST_F(FlatFieldRun, RefusedCubes)
{
    LogCapture log;
    // A second image smaller than the first.
    auto cube = makeCube<quint16>(2, 2, 1, [](int, int x, int) { return x; });
    cube->appendImage(spectratest::makeImage<quint16>(1, 2, {1, 2}));
    KcProcFlatField smaller(cube, 1, 1, 1);
    watch(&smaller);
    ASSERT_TRUE(runAndWait(&smaller));
    EXPECT_EQ(results[0].code, -1);
    EXPECT_FALSE(results[0].maps);
    EXPECT_EQ(log.takeLines(), QStringList{"WRN CreateFlatField failure, image (1) size differs from the first image"});

    results.clear();
    KcProcFlatField floats(makeCube<float>(1, 1, 2, [](int p, int, int) { return p; }), 1, 1, 1);
    watch(&floats);
    ASSERT_TRUE(runAndWait(&floats));
    EXPECT_EQ(results[0].code, -1);
    EXPECT_EQ(log.takeLines(), QStringList{"WRN CreateFlatField failure, the cube must hold unsigned 16-bit images"});
}

TEST_F(FlatFieldRun, OnePixelImages)
{
    KcProcFlatField proc(cubeOf(1, 1, {{5}, {9}, {7}}), 1, 1, 1);
    watch(&proc);
    ASSERT_TRUE(runAndWait(&proc));
    ASSERT_EQ(results[0].code, 0);
    EXPECT_EQ(*results[0].maps->getFloatMap(0), QVector<float>{1.0f});
    EXPECT_EQ(*results[0].maps->getFloatMap(2), QVector<float>{0.0f});
    EXPECT_EQ(*results[0].maps->getIntMap(), QVector<int>{0});
}

TEST_F(FlatFieldRun, NewThresholdsReuseTheMapsAndRecomputeTheBadPixels)
{
    KcProcFlatField proc(cubeOf(3, 1, {{100, 110, 120}, {300, 310, 420}}), 1, 1, 1);
    watch(&proc);
    ASSERT_TRUE(runAndWait(&proc));
    ASSERT_EQ(results.size(), 1);
    // Offset tolerance 5 * 10: C (|offset| 30) passes the offset test; a gain tolerance of
    // 0 still fails it.
    proc.setBadPixelThresholds(1, 1, 5);
    ASSERT_TRUE(runAndWait(&proc, 2));
    ASSERT_EQ(results.size(), 2);
    ASSERT_EQ(results[1].code, 0);
    EXPECT_EQ(results[1].maps->getFloatMap(0)->constData(), results[0].maps->getFloatMap(0)->constData())
        << "the gain map is shared, not computed again";
    EXPECT_EQ(*results[1].maps->getIntMap(), (QVector<int>{0, 1, 1}));
    EXPECT_FLOAT_EQ((*results[1].maps->getFloatMapByType(2))[2], (*results[0].maps->getFloatMapByType(2))[2] / 5);
}

TEST_F(FlatFieldRun, ThresholdChangeDuringARunEndsInAResultForTheNewThresholds)
{
    // Large enough that the change usually lands inside the run; the assertions hold
    // whenever it lands.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> noise(0, 400);
    auto cube = makeCube<quint16>(256, 256, 8, [&](int p, int, int) { return (p >= 4 ? 3000 : 1000) + noise(random); });
    KcProcFlatField proc(cube, 1, 1, 1);
    watch(&proc);
    proc.start();
    proc.setBadPixelThresholds(3, 0.5, 3);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !results.isEmpty() && proc.isFinished(); }, testsupport::kGenerousWaitMs));
    // A restart for a late change arrives through the event loop: let it run out.
    ASSERT_TRUE(testsupport::waitUntil([&] { return proc.isFinished(); }, testsupport::kGenerousWaitMs));
    testsupport::waitUntil([] { return false; }, 50);
    ASSERT_TRUE(testsupport::waitUntil([&] { return proc.isFinished(); }, testsupport::kGenerousWaitMs));
    testsupport::waitUntil([] { return false; }, 50); // deliver the last queued sigDone
    const Result last = results.last();
    ASSERT_EQ(last.code, 0);

    QList<Result> reference;
    KcProcFlatField fresh(cube, 3, 3, 0.5);
    QObject::connect(&fresh, &KcProcFlatField::sigDone, &context, [&](KError code, KcFlatFieldData* maps) {
        reference.append(Result{code, std::shared_ptr<KcFlatFieldData>(maps)});
    });
    fresh.start();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !reference.isEmpty() && fresh.isFinished(); }, testsupport::kGenerousWaitMs));
    EXPECT_EQ(*last.maps->getIntMap(), *reference[0].maps->getIntMap());
    EXPECT_EQ(*last.maps->getFloatMapByType(0), *reference[0].maps->getFloatMapByType(0));
}

// Every gain is the median slope over the pixel's own: images whose halves do not differ
// beyond their noise at the median pixel would give gains of 0 / 0 (a camera corrected with
// them reads 0) or of noise. Such a cube fails, with a reason, in a run and when checked at
// once; a change beyond the noise passes.
TEST_F(FlatFieldRun, LevelsThatDoNotDifferBeyondTheNoiseAreRefused)
{
    const struct {
        const char* name;
        int width;
        QVector<QVector<int>> planes; // images 0 and 1 low, 2 and 3 high
        KError expected;
        const char* change; // the median pixel's change the reason names
    } cases[] = {
        {"equal levels without noise", 2, {{500, 700}, {500, 700}, {500, 700}, {500, 700}}, -21,
         "by 0 counts (0 times"},
        {"equal means within noise", 1, {{100}, {104}, {104}, {100}}, -21, "by 0 counts (0 times"},
        // Change 2, spread of 5 about each level's mean: 0.283 of the noise.
        {"change under the noise", 1, {{100}, {110}, {112}, {102}}, -21, "by 2 counts (0.283 times"},
        // Two of three pixels see no light: the median pixel does not change.
        {"most pixels unlit", 3, {{100, 50, 60}, {100, 50, 60}, {300, 50, 60}, {300, 50, 60}}, -21, "by 0 counts"},
        {"change beyond the noise", 1, {{100}, {110}, {130}, {120}}, 0, nullptr},
        {"change without noise", 2, {{100, 200}, {100, 200}, {300, 500}, {300, 500}}, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        results.clear();
        LogCapture log;
        const KcCubeCPtr cube = cubeOf(c.width, 1, c.planes);
        KcProcFlatField proc(cube, 10, 10, 10);
        watch(&proc);
        ASSERT_TRUE(runAndWait(&proc));
        ASSERT_EQ(results.size(), 1);
        EXPECT_EQ(results[0].code, c.expected);
        EXPECT_EQ(bool(results[0].maps), c.expected == 0);
        const QStringList lines = log.takeLines();
        if (c.expected == 0) {
            EXPECT_TRUE(lines.isEmpty());
            EXPECT_TRUE(proc.failureReason().isEmpty());
        } else {
            ASSERT_EQ(lines.size(), 1);
            EXPECT_TRUE(lines[0].startsWith("WRN CreateFlatField failure, The two illumination levels do not differ "
                                            "beyond the frames' noise"))
                << lines[0].toStdString();
            EXPECT_TRUE(proc.failureReason().contains(QLatin1String(c.change))) << proc.failureReason().toStdString();
        }
        // The same answer at once, in this thread.
        KcProcFlatField now(cube, 1, 1, 1);
        EXPECT_EQ(now.computeFlatFieldMap(), c.expected);
        EXPECT_EQ(now.failureReason(), proc.failureReason());
        log.takeLines();
    }
}

// A pixel with a negative gain cannot be corrected, only replaced, even where thresholds this
// wide let it pass every test: it is bad, with an infinite gain score, and takes its
// neighbour. Here the lit halves of A to D rise by 100 to 400 counts and E falls by 100, with
// a spread of 50 about each level: gains 2, 1, 2/3, 1/2 and -2.
TEST_F(FlatFieldRun, PixelsThatCannotBeCorrectedAreBad)
{
    KcProcFlatField proc(cubeOf(5, 1, {{950, 950, 950, 950, 950},
                                       {1050, 1050, 1050, 1050, 1050},
                                       {1050, 1150, 1250, 1350, 850},
                                       {1150, 1250, 1350, 1450, 950}}),
                         99, 99, 99);
    watch(&proc);
    ASSERT_TRUE(runAndWait(&proc));
    ASSERT_EQ(results[0].code, 0);
    const KcFlatFieldData& d = *results[0].maps;
    EXPECT_FLOAT_EQ((*d.getFloatMap(0))[4], -2.0f);
    EXPECT_EQ(*d.getIntMap(), (QVector<int>{0, 1, 2, 3, 3}));
    EXPECT_TRUE(std::isinf((*d.getFloatMapByType(0))[4]));
    for (int j = 0; j < 4; ++j)
        EXPECT_EQ((*d.getFloatMapByType(0))[j], 0.0f) << j;
}

TEST_F(FlatFieldRun, AbortBeforeTheStartEndsAtOnce)
{
    KcProcFlatField proc(cubeOf(1, 1, {{1}, {2}}), 1, 1, 1);
    watch(&proc);
    proc.slotAbort();
    ASSERT_TRUE(runAndWait(&proc));
    EXPECT_EQ(results[0].code, -1000);
    EXPECT_FALSE(results[0].maps);
}

// The plain search: growing distance k, below, right, above, left.
QVector<int> bruteForceReplacements(const std::vector<char>& bad, int w)
{
    const int n = int(bad.size());
    QVector<int> r(n);
    for (int j = 0; j < n; ++j) {
        r[j] = j;
        if (!bad[size_t(j)])
            continue;
        for (int k = 1; k < n; ++k) {
            const int candidates[4] = {j + k * w, j + k, j - k * w, j - k};
            const bool inside[4] = {j + k * w < n, j + k < n, j - k * w >= 0, j - k >= 0};
            int found = -1;
            for (int c = 0; c < 4 && found < 0; ++c)
                if (inside[c] && !bad[size_t(candidates[c])])
                    found = candidates[c];
            if (found >= 0) {
                r[j] = found;
                break;
            }
        }
    }
    return r;
}

QVector<int> replacements(const std::vector<char>& bad, int w)
{
    QVector<int> r(int(bad.size()));
    EXPECT_TRUE(KcProcFlatField::findReplacementPixels(bad, w, r.data(), [] { return false; }));
    return r;
}

TEST(BadPixelReplacement, HandCases)
{
    // 3 x 3; the end of row 0 is bad and so is the pixel below it: the first pixel of row 1.
    std::vector<char> bad{0, 0, 1, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(replacements(bad, 3), (QVector<int>{0, 1, 3, 3, 4, 8, 6, 7, 8}));
    // Every pixel bad: every pixel keeps its own index.
    std::vector<char> all(12, 1);
    EXPECT_EQ(replacements(all, 4), (QVector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    // Below wins over right at the same distance, right over above.
    std::vector<char> cross{0, 0, 0, 0, 1, 0, 0, 0, 0};
    EXPECT_EQ(replacements(cross, 3)[4], 7);
}

TEST(BadPixelReplacement, SameChoiceAsTheGrowingSearch)
{
    std::mt19937 random(11);
    for (int trial = 0; trial < 200; ++trial) {
        const int w = 1 + int(random() % 9);
        const int h = 1 + int(random() % 9);
        const double share = (random() % 100) / 100.0;
        std::vector<char> bad(size_t(w * h));
        for (char& b : bad)
            b = (random() % 1000) < share * 1000 ? 1 : 0;
        ASSERT_EQ(replacements(bad, w), bruteForceReplacements(bad, w)) << w << "x" << h << " share " << share;
    }
}

// Maps large enough to be searched in bands of rows on several threads: the same choices as
// the one-thread search and, where the growing search is quick, as that search. The patterns
// put runs of bad pixels across the bands' edges: whole bad rows, whole bad columns, a bad
// block, nearly every pixel bad, a partial last row.
TEST(BadPixelReplacement, BandsOfRowsChooseAsOneSearch)
{
    struct Case {
        const char* name;
        int w, h, extra; // extra: pixels of a partial last row
        std::function<bool(int x, int y, int j)> isBad;
        bool bruteForce;
    };
    std::mt19937 random(3);
    std::vector<char> noise(size_t(1) << 20);
    for (char& c : noise)
        c = char(random() % 100);
    const Case cases[] = {
        {"sparse", 700, 500, 0, [&](int, int, int j) { return noise[size_t(j)] < 3; }, true},
        {"half", 513, 700, 0, [&](int, int, int j) { return noise[size_t(j)] < 50; }, true},
        {"half, partial last row", 513, 700, 17, [&](int, int, int j) { return noise[size_t(j)] < 50; }, false},
        {"bad rows", 600, 600, 0, [](int, int y, int) { return y % 97 < 40; }, false},
        {"bad columns and rows", 600, 600, 0, [](int x, int y, int) { return x % 7 != 0 || y % 150 != 0; }, false},
        {"bad block", 640, 480, 5, [](int x, int y, int) { return x > 100 && x < 500 && y > 30 && y < 470; }, false},
        {"one good pixel", 512, 700, 0, [](int, int, int j) { return j != 200000; }, false},
        {"all bad", 512, 600, 3, [](int, int, int) { return true; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> bad(size_t(c.w) * size_t(c.h) + size_t(c.extra));
        for (int j = 0; j < int(bad.size()); ++j)
            bad[size_t(j)] = c.isBad(j % c.w, j / c.w, j) ? 1 : 0;
        const QVector<int> banded = replacements(bad, c.w);
        KParallelBlocks::setThreadCount(1);
        const QVector<int> single = replacements(bad, c.w);
        KParallelBlocks::setThreadCount(0);
        ASSERT_EQ(banded, single);
        if (c.bruteForce) {
            ASSERT_EQ(banded, bruteForceReplacements(bad, c.w));
        }
    }
}

TEST(BadPixelReplacement, AbortStopsThePass)
{
    std::vector<char> bad(100, 1);
    QVector<int> r(100);
    int calls = 0;
    EXPECT_FALSE(KcProcFlatField::findReplacementPixels(bad, 10, r.data(), [&] { return ++calls == 5; }));
    EXPECT_EQ(calls, 5);
}

} // namespace
