/*
 * Sends key events to a KuiScaleWidget and checks that its three edits and the bound KcScaleData
 * agree afterwards. Keystrokes are checked as they are typed, and Return then carries the text
 * into the model, whose changes come back as reformatted text. The first fixture binds one model
 * to one widget, so a test may start from either side. The last test opens several data windows
 * instead and uses the application's own scale widget, which is bound to one window's model at a
 * time.
 */
#include "gui/data-viewer/KuiScaleWidget.h"

#include "DataWindowFixture.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <cfloat>
#include <climits>
#include <memory>

namespace {

class ScaleWidgetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The model is bound before the widget is enabled and shown, so the tests start with edits
        // that are checked against it.
        widget.setScaleData(&model);
        widget.setScaleEnabled(true);
        widget.show();
    }

    // Types the keys one by one at the end of the edit, as a user does.
    QString type(QLineEdit* edit, const QString& keys, const QString& start = QString())
    {
        edit->setFocus();
        // setText() replaces the old content and is not a keystroke itself, so empty keys with an
        // empty start simply clear the edit.
        edit->setText(start);
        edit->setCursorPosition(start.size());
        QTest::keyClicks(edit, keys);
        return edit->text();
    }

    // Declared before the widget because members are destroyed in reverse order: the widget goes
    // first, while the model it is bound to still exists.
    KcScaleData model;
    KuiScaleWidget widget;
};

} // namespace

TEST_F(ScaleWidgetTest, KeystrokesAreCheckedAgainstTheModelsBoundsAndDecimals)
{
    // A refused character is removed and typing goes on with what is left. With range 0 to 65535,
    // "70000" stops at "7000" because the fifth digit would exceed the maximum, and with no
    // decimals "12.5" loses its point, so the 5 joins the digits as "125". In the relative edit
    // "99.99" stands, but the last 0 of "100" is refused. A start of "-" followed by 5 loses both
    // characters.
    const struct {
        int which; // 0 relative, 1 minimum
        double rangeMin, rangeMax;
        int decimals;
        const char* start;
        const char* keys;
        const char* result;
    } cases[] = {
        {0, 0, 65535, 0, "", "100", "10"},
        {0, 0, 65535, 0, "", "99.99", "99.99"},
        {0, 0, 65535, 0, "", "12.345", "12.34"},
        {0, 0, 65535, 0, "-", "5", ""},
        {0, 0, 65535, 0, "", " 5", "5"},
        {1, 0, 65535, 0, "", "70000", "7000"},
        {1, 0, 65535, 0, "", "12.5", "125"},
        {1, 0, 65535, 0, "", "-", ""},
        {1, 0, 65535, 0, "", "5 ", "5"},
        {1, INT_MIN, INT_MAX, 0, "", "-", ""},
        {1, -DBL_MAX, DBL_MAX, 3, "", "1.5", "1.5"},
        {1, -DBL_MAX, DBL_MAX, 3, "", "1.2345", "1.234"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " + " << c.keys);
        // The model is shared by all rows, so range and decimals are set anew for each; otherwise
        // a row would be checked against the bounds of the one before.
        model.setAbsoluteRange(c.rangeMin, c.rangeMax);
        model.setAbsoluteDecimals(c.decimals);
        QLineEdit* edit = c.which == 0 ? widget.relativeEdit() : widget.minimumEdit();
        EXPECT_EQ(type(edit, c.keys, c.start), QString(c.result));
    }
}

TEST_F(ScaleWidgetTest, NegativeBoundsAreTypedDigitsFirst)
{
    // A lone minus is removed at once even when the range reaches below zero, so the digits go in
    // first and the minus is then put in front of a text that already is a number.
    model.setAbsoluteRange(INT_MIN, INT_MAX);
    QLineEdit* edit = widget.minimumEdit();
    type(edit, "42");
    edit->setCursorPosition(0);
    QTest::keyClick(edit, Qt::Key_Minus);
    EXPECT_EQ(edit->text(), "-42");
}

TEST(ScaleWidgetValidation, EveryRejectionShortensTheTextUntilItEnds)
{
    // Text and cursor are both changed in place. The character before the cursor goes, again and
    // again until the text passes: "abc" at 3 ends empty at 0, and "12x" at 3 becomes "12" at 2.
    // At cursor 0 nothing stands before it, so the first character goes instead, which keeps the
    // loop from running for ever on "x12".
    const struct {
        const char* text;
        int cursor;
        const char* result;
        int cursorAfter;
    } cases[] = {
        {"abc", 3, "", 0}, {"12x", 3, "12", 2}, {"x12", 0, "12", 0}, {"x12", 1, "12", 0}, {"", 0, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        QString text = c.text;
        int cursor = c.cursor;
        KuiScaleWidget::validateText(text, cursor, 0, 0, 65535);
        EXPECT_EQ(text, QString(c.result));
        EXPECT_EQ(cursor, c.cursorAfter);
    }
}

TEST_F(ScaleWidgetTest, TextsFollowTheModelInItsFormats)
{
    // The fraction is shown as a percentage with two decimals, while the bounds use the model's
    // own count of decimals, here three.
    model.setRelativeScale(0.5);
    EXPECT_EQ(widget.relativeEdit()->text(), "50.00");
    model.setAbsoluteDecimals(3);
    model.setAbsoluteScale(-1.5, 2);
    EXPECT_EQ(widget.minimumEdit()->text(), "-1.500");
    EXPECT_EQ(widget.maximumEdit()->text(), "2.000");
    // The spy is created after the scale has been set, so the count of one belongs to the mode
    // switch alone.
    QSignalSpy absolute(&widget, &KuiScaleWidget::sigScaleAbsoluteChanged);
    model.setScaleMode(1);
    EXPECT_EQ(widget.relativeEdit()->text(), "-");
    ASSERT_EQ(absolute.count(), 1);
    EXPECT_TRUE(absolute.first().first().toBool());
}

TEST_F(ScaleWidgetTest, ApplyingRelativeAndAbsoluteTexts)
{
    // A percentage switches to relative mode with that fraction.
    model.setScaleMode(1);
    type(widget.relativeEdit(), "25", "");
    QTest::keyClick(widget.relativeEdit(), Qt::Key_Return);
    EXPECT_EQ(model.getScaleMode(), 0);
    EXPECT_DOUBLE_EQ(model.getRelativeScale(), 0.25);

    // A scale the display's converter refuses is not shown as applied.
    type(widget.relativeEdit(), "0", "");
    QTest::keyClick(widget.relativeEdit(), Qt::Key_Return);
    EXPECT_DOUBLE_EQ(model.getRelativeScale(), 0.25);
    EXPECT_EQ(widget.relativeEdit()->text(), "25.00");

    // An empty relative text means absolute mode.
    type(widget.relativeEdit(), "", "");
    QTest::keyClick(widget.relativeEdit(), Qt::Key_Return);
    EXPECT_EQ(model.getScaleMode(), 1);
    EXPECT_EQ(widget.relativeEdit()->text(), "-");

    // A minimum above the maximum swaps the two bounds.
    model.setScaleMode(0);
    // The bounds are set in relative mode, so Return has to do two things: order 500 and 100, and
    // switch to absolute mode.
    model.setAbsoluteScale(10, 100);
    type(widget.minimumEdit(), "500", "");
    QTest::keyClick(widget.minimumEdit(), Qt::Key_Return);
    EXPECT_EQ(model.getScaleMode(), 1);
    EXPECT_EQ(model.getAbsoluteMin(), 100.0);
    EXPECT_EQ(model.getAbsoluteMax(), 500.0);
    EXPECT_EQ(widget.minimumEdit()->text(), "100");
    EXPECT_EQ(widget.maximumEdit()->text(), "500");

    // Return on an unchanged or emptied edit still switches to absolute mode with the bound.
    model.setScaleMode(0);
    type(widget.maximumEdit(), "", "");
    QTest::keyClick(widget.maximumEdit(), Qt::Key_Return);
    EXPECT_EQ(model.getScaleMode(), 1);
    EXPECT_EQ(widget.maximumEdit()->text(), "500");
}

TEST_F(ScaleWidgetTest, AClosedWindowsModelIsNeverTouchedAgain)
{
    auto owned = std::make_unique<KcScaleData>();
    widget.setScaleData(owned.get());
    // The model is deleted without being unbound first, so the widget has to notice the loss by
    // itself.
    owned.reset();
    EXPECT_EQ(widget.scaleData(), nullptr);
    widget.slotEnableScaleAbsolute(true); // must not reach the deleted model
    type(widget.minimumEdit(), "12");
    QTest::keyClick(widget.minimumEdit(), Qt::Key_Return);
    EXPECT_EQ(widget.minimumEdit()->text(), "12");
}

TEST_F(ScaleWidgetTest, UnboundOrDisabledWidgetIsEmptyAndSaysSo)
{
    // The checks read the latest emission of each signal, as one step may emit more than once. The
    // scope signal is true only with a bound model whose scope is enabled, so it turns false here
    // although the model's own flag stays set.
    QSignalSpy enabled(&widget, &KuiScaleWidget::sigScaleEnableChanged);
    QSignalSpy scope(&widget, &KuiScaleWidget::sigScopeEnableChanged);
    model.setScopeEnabled(true);
    widget.setScaleEnabled(true);
    EXPECT_TRUE(scope.last().first().toBool());
    widget.setScaleData(nullptr);
    widget.setScaleEnabled(false);
    EXPECT_FALSE(enabled.last().first().toBool());
    EXPECT_FALSE(scope.last().first().toBool());
    EXPECT_TRUE(widget.minimumEdit()->text().isEmpty());
    EXPECT_TRUE(widget.relativeEdit()->text().isEmpty());
    // Typing into an unbound widget is neither checked nor applied.
    widget.setScaleEnabled(true);
    EXPECT_EQ(type(widget.minimumEdit(), "abc"), "abc");
}

class ScaleWidgetWindowsTest : public DataWindowTest
{
};

TEST_F(ScaleWidgetWindowsTest, ShiftAppliesToEveryImageWindow)
{
    QList<int> ids;
    for (int i = 0; i < 3; ++i)
        ids << manager->newCubeWindow(cube(8, 6, 2, QString("c%1").arg(i)));
    KuiScaleWidget* widget = KuiCorvaneApp::instance()->scaleWidget();
    ASSERT_NE(widget->scaleData(), nullptr);
    // Both texts are in place before Return is pressed in the minimum edit, since that one key
    // press applies the pair.
    widget->minimumEdit()->setText("20");
    widget->maximumEdit()->setText("300");
    QTest::keyClick(widget->minimumEdit(), Qt::Key_Return, Qt::ShiftModifier);
    for (int id : ids) {
        KcScaleData* scale = cubeWindow(id)->scaleData();
        EXPECT_EQ(scale->getScaleMode(), 1);
        EXPECT_EQ(scale->getAbsoluteMin(), 20.0);
        EXPECT_EQ(scale->getAbsoluteMax(), 300.0);
    }
    // Without Shift only the active window changes.
    QTest::keyRelease(widget->minimumEdit(), Qt::Key_Shift, Qt::NoModifier);
    // The slot is given no key state, so Shift is released first for this to count as a switch
    // without it.
    widget->slotEnableScaleAbsolute(false);
    int relative = 0;
    for (int id : ids)
        relative += cubeWindow(id)->scaleData()->getScaleMode() == 0;
    // All three windows were in absolute mode, so a sum of one means that a single window went
    // back to relative; the next check shows it is the bound one.
    EXPECT_EQ(relative, 1);
    EXPECT_EQ(widget->scaleData()->getScaleMode(), 0);
}
