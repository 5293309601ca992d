/*
 * Drives the exposure widget through its own controls: key events go to its text field and unit
 * changes to its combo box, and the outcome is read from the shown text, value() and a spy on
 * sigNewTimeExposure. The expectations separate silent changes from commits: setValue, a unit
 * switch and setScaleFactor emit nothing, while Return on an edited field, or setRange on one,
 * emits a value in seconds. Each test gets a fresh fixture, but within a test the unit, range,
 * text and recorded signals carry over from step to step, so the loops reset what they depend on.
 */
#include "gui/system/explorer/editors/KuiTimeExposureWidget.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

namespace {

// The values double as combo box indexes, so they must keep the order that the first test checks.
enum Unit { Seconds = 0, Milliseconds = 1, Microseconds = 2, Minutes = 3 };

class TimeExposureWidgetTest : public ::testing::Test
{
protected:
    TimeExposureWidgetTest() : spy(&widget, &KuiTimeExposureWidget::sigNewTimeExposure) {}

    QString shown() const { return widget.textField()->text(); }
    // Keys go in at the cursor and do not replace the text, so tests clear the field first to type
    // a whole number.
    void type(const QString& keys) { QTest::keyClicks(widget.textField(), keys); }
    void pressReturn() { QTest::keyClick(widget.textField(), Qt::Key_Return); }
    // i picks the emission, oldest first. It must exist, so tests assert the count before reading.
    double emitted(int i = 0) const { return spy.at(i).at(0).toDouble(); }

    // Must stay declared before spy: members are built in declaration order, and the spy connects
    // to the widget as it is built.
    KuiTimeExposureWidget widget{nullptr};
    QSignalSpy spy;
};

TEST_F(TimeExposureWidgetTest, UnitsAreListedInOrderWithTheMicroSign)
{
    const QComboBox* unit = widget.unitSelector();
    ASSERT_EQ(unit->count(), 4);
    EXPECT_EQ(unit->itemText(0), "s");
    EXPECT_EQ(unit->itemText(1), "ms");
    // U+00B5, not the Greek letter mu (U+03BC), which looks the same but compares unequal.
    EXPECT_EQ(unit->itemText(2), QString(QChar(0x00B5)) + "s");
    EXPECT_EQ(unit->itemText(3), "min");
    EXPECT_TRUE(shown().isEmpty());
    EXPECT_EQ(widget.focusProxy(), widget.textField());
}

// A new widget's empty field differs from the text it last wrote ("0.0"): a range above 0
// commits it, and the empty text counts as 0, clamped to the minimum.
TEST_F(TimeExposureWidgetTest, RangeAboveZeroCommitsTheEmptyFieldAsTheMinimum)
{
    widget.setRange(0.001, 10.0);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_DOUBLE_EQ(emitted(), 0.001);
    EXPECT_DOUBLE_EQ(widget.value(), 0.001);
    EXPECT_EQ(shown(), "0.001");
}

TEST_F(TimeExposureWidgetTest, RangeLeavesAnUnchangedFieldAlone)
{
    widget.setValue(5.0);
    // 5 lies below the new minimum, yet stays because setValue wrote the field's text itself and
    // nobody has edited it since.
    widget.setRange(6.0, 10.0);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_DOUBLE_EQ(widget.value(), 5.0);
    EXPECT_EQ(shown(), "5");
}

TEST_F(TimeExposureWidgetTest, SwitchingTheUnitRewritesTheNumberOnly)
{
    struct Case
    {
        double seconds;
        Unit unit;
        const char* text;
    };
    // 1e-9 s is about 1.7e-11 min and shows as "0", yet value() must still return 1e-9: the
    // seconds are kept, not read back from the text.
    const Case cases[] = {
        {0.5, Milliseconds, "500"},   {1e-9, Minutes, "0"},          {1e-9, Microseconds, "0.001"},
        {120.0, Minutes, "2"},        {0.0000000010, Seconds, "0.000000001"}, {0.0125, Milliseconds, "12.5"},
    };
    for (const Case& c : cases) {
        widget.unitSelector()->setCurrentIndex(Seconds);
        widget.setValue(c.seconds);
        widget.unitSelector()->setCurrentIndex(c.unit);
        EXPECT_EQ(shown(), c.text) << c.seconds << " unit " << c.unit;
        EXPECT_DOUBLE_EQ(widget.value(), c.seconds);
    }
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(TimeExposureWidgetTest, TypedNumbersAreCommittedInSeconds)
{
    struct Case
    {
        Unit unit;
        const char* typed;
        double seconds;
    };
    const Case cases[] = {{Minutes, "2", 120.0}, {Microseconds, "100", 0.0001}, {Milliseconds, "250", 0.25},
                          {Seconds, "5.50", 5.5}};
    widget.setRange(1e-9, 1000.0);
    for (const Case& c : cases) {
        // Drops the signal setRange caused on the still empty field, and later the previous
        // case's, so the count is this case's own.
        spy.clear();
        widget.unitSelector()->setCurrentIndex(c.unit);
        widget.textField()->clear();
        type(c.typed);
        pressReturn();
        ASSERT_EQ(spy.count(), 1) << c.typed;
        EXPECT_DOUBLE_EQ(emitted(), c.seconds) << c.typed;
        // An accepted text that needed no clamping stays as typed.
        EXPECT_EQ(shown(), c.typed);
    }
}

TEST_F(TimeExposureWidgetTest, CommittedValuesAreClampedIntoTheRange)
{
    // Fills the field first; otherwise setRange would commit the empty text and the counts below
    // would start one too high.
    widget.setValue(1.0);
    widget.setRange(0.01, 99.9);
    widget.textField()->clear();
    type("200");
    pressReturn();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_DOUBLE_EQ(emitted(), 99.9);
    EXPECT_EQ(shown(), "99.9");

    widget.textField()->clear();
    type("0.001");
    pressReturn();
    ASSERT_EQ(spy.count(), 2);
    EXPECT_DOUBLE_EQ(emitted(1), 0.01);
    EXPECT_EQ(shown(), "0.01");
}

TEST_F(TimeExposureWidgetTest, AMinimumAboveTheMaximumWins)
{
    widget.setValue(1.0);
    // With reversed bounds 3 breaks both: 5 shows that the minimum won, 2 would mean the maximum
    // did.
    widget.setRange(5.0, 2.0);
    widget.textField()->clear();
    type("3");
    pressReturn();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_DOUBLE_EQ(emitted(), 5.0);
}

TEST_F(TimeExposureWidgetTest, ReturnOnAnUnchangedFieldEmitsNothing)
{
    widget.setValue(0.5);
    pressReturn();
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(TimeExposureWidgetTest, UnacceptableKeystrokesAreUndone)
{
    struct Case
    {
        const char* before;
        const char* typed;
        const char* after;
    };
    const Case cases[] = {
        {"0.1234567890", "1", "0.1234567890"}, // an eleventh decimal
        {"12", "a", "12"},                     // not a number
        {"5", " ", "5"},                       // a trailing blank
        {"1,5", "x", "1,5"},
        {"", ".", "."}, // the separator alone may be typed
    };
    for (const Case& c : cases) {
        widget.textField()->setText(c.before);
        // Moves the cursor without selecting; a selection would be replaced by the typed key.
        widget.textField()->end(false);
        type(c.typed);
        EXPECT_EQ(shown(), c.after) << c.before << " + " << c.typed;
    }
    // A leading blank goes too.
    widget.textField()->setText("7");
    widget.textField()->home(false);
    type(" ");
    EXPECT_EQ(shown(), "7");
    // The cursor must return as well, not only the text.
    EXPECT_EQ(widget.textField()->cursorPosition(), 0);
}

TEST_F(TimeExposureWidgetTest, AnEmptiedFieldStaysEmptyAndCommitsTheMinimum)
{
    widget.setValue(5.0);
    widget.setRange(0.002, 10.0);
    widget.textField()->end(false);
    QTest::keyClick(widget.textField(), Qt::Key_Backspace);
    EXPECT_TRUE(shown().isEmpty());
    // Nothing is left to delete here, and undoing the keystroke must not bring the "5" back.
    QTest::keyClick(widget.textField(), Qt::Key_Backspace);
    EXPECT_TRUE(shown().isEmpty());
    pressReturn();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_DOUBLE_EQ(emitted(), 0.002);
}

TEST_F(TimeExposureWidgetTest, TheSeparatorAloneIsNeverCommitted)
{
    widget.setValue(0.5);
    widget.textField()->clear();
    type(".");
    pressReturn();
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(shown(), "0.5");
    EXPECT_DOUBLE_EQ(widget.value(), 0.5);
}

TEST_F(TimeExposureWidgetTest, ScaleFactorsSelectTheirUnit)
{
    // Factors are units per second. 0.5 and 60.0 match no unit, so they fall back to seconds with
    // a factor of 1.
    const QPair<double, int> cases[] = {{1000.0, Milliseconds}, {1000000.0, Microseconds}, {1.0 / 60.0, Minutes},
                                        {1.0, Seconds},         {0.5, Seconds},            {60.0, Seconds}};
    for (const auto& c : cases) {
        // Starts away from seconds, so that a fallback which left the unit alone would fail.
        widget.unitSelector()->setCurrentIndex(Milliseconds);
        widget.setScaleFactor(c.first);
        EXPECT_EQ(widget.unitSelector()->currentIndex(), c.second) << c.first;
        EXPECT_DOUBLE_EQ(widget.scaleFactor(), c.second == Seconds ? 1.0 : c.first);
    }
    EXPECT_EQ(spy.count(), 0);
}

} // namespace
