/*
 * Drives a two-handle slider through its programming interface and through mouse events, and
 * compares handle positions, values and emitted signals with known numbers. The fixture gives each
 * test a shown slider with positions 0 to 1000 over values 0 to 100, so one position is 0.1.
 * Geometry matters here: the tests press and drag at pixel coordinates worked out from positions,
 * so the width set in the fixture and the arithmetic in xOf must change together.
 */
#include "gui/data-viewer/KuiSpanSlider.h"

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <cmath>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class SpanSliderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        slider.setOrientation(Qt::Horizontal);
        slider.setTracking(false);
        slider.resize(1011, 20); // 1001 positions over a groove of 1002 pixels
        slider.setValueRange(0.0, 100.0);
        slider.setValueSpan(0.0, 100.0);
        slider.show();
        // A fatal failure in SetUp keeps the test body from running, so mouse events are not sent
        // to a window that never appeared.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&slider));
    }

    // The x coordinate of a handle position.
    int xOf(int position) const { return 4 + int(std::lround(position * 1001.0 / 1000.0)); }

    // A move with the left button held (QTest's own move only warps the cursor).
    void dragTo(int position)
    {
        // For a move, Qt reports the held button in the buttons argument and NoButton as the
        // cause. sendEvent delivers at once and does not take ownership, so the event can live on
        // the stack.
        QMouseEvent move(QEvent::MouseMove, QPointF(xOf(position), 10), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&slider, &move);
    }

    KuiSpanSlider slider;
};

} // namespace

TEST_F(SpanSliderTest, ValuesAndPositionsConvertLinearly)
{
    // Values outside the range are extrapolated, not clamped. The -499 for -50 fits adding a half
    // and truncating toward zero: -500 + 0.5 = -499.5. An empty range such as 5 to 5 gives
    // position 0.
    const struct {
        double min, max, value;
        int position;
    } cases[] = {
        {0, 100, 25, 250}, {0, 100, 0.0049, 0}, {0, 100, 99.996, 1000}, {0, 100, -50, -499},
        {0, 100, 150, 1500}, {-10, 10, 0, 500}, {5, 5, 7, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        slider.setValueRange(c.min, c.max);
        EXPECT_EQ(slider.valueToPosition(c.value), c.position);
    }
    slider.setValueRange(0.0, 100.0);
    EXPECT_DOUBLE_EQ(slider.positionToValue(250), 25.0);
    EXPECT_DOUBLE_EQ(slider.positionToValue(1000), 100.0);
}

TEST_F(SpanSliderTest, ProgrammaticSpansClampHandlesAndEmitNothing)
{
    QSignalSpy spans(&slider, &KuiSpanSlider::sigSliderSpanChanged);
    slider.setValueSpan(-50.0, 150.0);
    // The last positions keep the span as requested, while the handle values are held within 0 and
    // 1000.
    EXPECT_EQ(slider.lastLowerPosition(), -499);
    EXPECT_EQ(slider.lastUpperPosition(), 1500);
    EXPECT_EQ(slider.lowerValue(), 0);
    EXPECT_EQ(slider.upperValue(), 1000);
    EXPECT_EQ(spans.count(), 0);
    // Releasing a handle that did not move reports the held positions once.
    QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(xOf(0), 10));
    QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(xOf(0), 10));
    ASSERT_EQ(spans.count(), 1);
    EXPECT_EQ(spans.at(0).at(0).toDouble(), 0.0);
    EXPECT_EQ(spans.at(0).at(1).toDouble(), 100.0);

    slider.setValueRange(3.0, 3.0);
    slider.setValueSpan(1.0, 9.0);
    EXPECT_EQ(slider.lowerValue(), 0);
    EXPECT_EQ(slider.upperValue(), 0);
    EXPECT_EQ(slider.positionToValue(700), 3.0);
}

TEST_F(SpanSliderTest, DraggingAHandleReportsBothValues)
{
    QSignalSpy spans(&slider, &KuiSpanSlider::sigSliderSpanChanged);
    QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(xOf(0), 10));
    dragTo(250);
    ASSERT_EQ(spans.count(), 1);
    EXPECT_DOUBLE_EQ(spans.last().at(0).toDouble(), 25.0);
    EXPECT_DOUBLE_EQ(spans.last().at(1).toDouble(), 100.0);
    // With tracking off the value waits for the release; the same position reports nothing.
    EXPECT_EQ(slider.lowerValue(), 0);
    dragTo(250);
    EXPECT_EQ(spans.count(), 1);
    QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(xOf(250), 10));
    EXPECT_EQ(spans.count(), 1);
    EXPECT_EQ(slider.lowerValue(), 250);

    // The upper handle cannot cross the lower one.
    QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(xOf(1000), 10));
    // The handle stops at the lower one's 250, so both reported values are 25.
    dragTo(100);
    QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(xOf(100), 10));
    EXPECT_EQ(slider.upperValue(), 250);
    EXPECT_DOUBLE_EQ(spans.last().at(0).toDouble(), 25.0);
    EXPECT_DOUBLE_EQ(spans.last().at(1).toDouble(), 25.0);
}
