// The wavelength lists of the filter nodes: counts, ends, directions and refused plans.

#include "gui/sequencer/node/acquisition/KuiSeqWavelengthPlan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// One row of a plan table: the three inputs and what is expected of the list, namely its size and
// its two ends. In a refused row first and last are not looked at, so they are filled with 0.0.
struct WavelengthPlanCase {
    const char* what;
    double start;
    double stop;
    double step;
    int count; // -1: refused
    double first;
    double last;
};

} // namespace

TEST(SeqWavelengthPlan, PowerMeterListStopsBeforeAStopItCannotLandOn)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Worked row: 500 to 800 in steps of 7 holds 42 whole steps (300 / 7 = 42.86), hence 43
    // points, the last at 500 + 42 x 7 = 794.
    const WavelengthPlanCase cases[] = {
        {"whole number of steps ends at stop", 500.0, 800.0, 10.0, 31, 500.0, 800.0},
        {"stop between two steps is left out", 500.0, 800.0, 7.0, 43, 500.0, 794.0},
        {"downwards", 800.0, 500.0, 100.0, 4, 800.0, 500.0},
        {"start equal to stop", 650.0, 650.0, 10.0, 1, 650.0, 650.0},
        {"tenths land on stop despite rounding", 0.1, 0.7, 0.1, 7, 0.1, 0.7},
        {"zero step", 500.0, 800.0, 0.0, -1, 0.0, 0.0},
        {"negative step", 500.0, 800.0, -10.0, -1, 0.0, 0.0},
        {"step that is no number", 500.0, 800.0, nan, -1, 0.0, 0.0},
        {"infinite stop", 500.0, std::numeric_limits<double>::infinity(), 10.0, -1, 0.0, 0.0},
        {"absurd count", 500.0, 800.0, 1e-6, -1, 0.0, 0.0},
    };
    for (const WavelengthPlanCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The list starts with a stale value, so the isEmpty check below shows that a refused plan
        // also clears what the caller passed in.
        QList<double> points{1.0};
        QString message;
        const KError result = KuiSeqWavelengthPlan::powerMeterPoints(c.start, c.stop, c.step, points, &message);
        if (c.count < 0) {
            EXPECT_EQ(result, -1);
            EXPECT_TRUE(points.isEmpty());
            EXPECT_TRUE(message.startsWith("Invalid wavelength plan")) << message.toStdString();
            continue;
        }
        ASSERT_EQ(result, 0);
        ASSERT_EQ(points.size(), c.count);
        EXPECT_EQ(points.first(), c.first);
        // The last point is start plus k steps, which in binary need not be exactly 0.7, so a tiny
        // tolerance is allowed.
        EXPECT_NEAR(points.last(), c.last, 1e-12);
    }
    // Points are computed from the start, not accumulated: the 43rd is exactly 500 + 42 x 7.
    QList<double> points;
    ASSERT_EQ(KuiSeqWavelengthPlan::powerMeterPoints(500.0, 800.0, 7.0, points), 0);
    for (int k = 0; k < points.size(); ++k)
        EXPECT_EQ(points[k], 500.0 + k * 7.0);
}

TEST(SeqWavelengthPlan, ScanListAlwaysEndsAtStop)
{
    // The same 500 to 800 by 7 gives 44 points here, the 43 regular ones plus the stop. A negative
    // step, which the power meter list refuses, is used by its size.
    const WavelengthPlanCase cases[] = {
        {"stop between two steps is added", 500.0, 800.0, 7.0, 44, 500.0, 800.0},
        {"whole number of steps", 500.0, 800.0, 10.0, 31, 500.0, 800.0},
        {"negative step counts as its size", 500.0, 800.0, -10.0, 31, 500.0, 800.0},
        {"downwards", 800.0, 500.0, 100.0, 4, 800.0, 500.0},
        {"start equal to stop", 650.0, 650.0, 10.0, 1, 650.0, 650.0},
        {"a rounding short of stop is stop", 0.1, 0.3, 0.1, 3, 0.1, 0.3},
        {"zero step", 500.0, 800.0, 0.0, -1, 0.0, 0.0},
        {"absurd count", 400.0, 1000.0, 1e-4, -1, 0.0, 0.0},
    };
    for (const WavelengthPlanCase& c : cases) {
        SCOPED_TRACE(c.what);
        QList<double> points;
        const KError result = KuiSeqWavelengthPlan::scanPoints(c.start, c.stop, c.step, points);
        if (c.count < 0) {
            EXPECT_EQ(result, -1);
            EXPECT_TRUE(points.isEmpty());
            continue;
        }
        ASSERT_EQ(result, 0);
        ASSERT_EQ(points.size(), c.count);
        EXPECT_EQ(points.first(), c.first);
        // Equality is exact because the stop itself must be in the list. In doubles (0.3 - 0.1) /
        // 0.1 falls just below 2, yet three points ending at 0.3 are expected.
        EXPECT_EQ(points.last(), c.last);
    }
    QList<double> points;
    ASSERT_EQ(KuiSeqWavelengthPlan::scanPoints(800.0, 500.0, 100.0, points), 0);
    EXPECT_EQ(points, QList<double>({800.0, 700.0, 600.0, 500.0}));
    ASSERT_EQ(KuiSeqWavelengthPlan::scanPoints(500.0, 800.0, 7.0, points), 0);
    // Index 42 is the last regular point, with 800 after it. The list still held four values from
    // the call before; had the new ones been appended, 766 would stand here.
    EXPECT_EQ(points.at(42), 794.0);
}
