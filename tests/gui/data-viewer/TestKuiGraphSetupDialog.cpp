/*
 * Drives the graph setup dialog through its setters, fields and radio buttons, and checks what it
 * shows and what it reports by signal. An axis rule goes in as three pairs of flag and number, is
 * shown as text, and comes back from that text in the rule signal, which ruleOf unpacks for
 * comparison. Titles follow another path: setting them is silent, typing them is reported.
 */
#include "gui/data-viewer/KuiGraphSetupDialog.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {
// One axis rule: for minimum, maximum and step, whether it is fixed and its number. The number
// counts for automatic entries too, since the dialog shows and reports it either way.
struct Rule {
    bool minFixed;
    double min;
    bool maxFixed;
    double max;
    bool stepFixed;
    double step;
};

// Relies on the signal's argument order: flag then number, for minimum, maximum and step. A change
// to that order must be made here too.
Rule ruleOf(const QList<QVariant>& signal)
{
    return {signal.at(0).toBool(), signal.at(1).toDouble(), signal.at(2).toBool(),
            signal.at(3).toDouble(), signal.at(4).toBool(), signal.at(5).toDouble()};
}
}

TEST(GraphSetupDialog, AxisRulesRoundTrip)
{
    struct Case {
        const char* name;
        Rule rule;
        const char* shownMin;
        const char* shownMax;
        const char* shownStep;
        Rule reported; // what the dialog reports back (6 significant digits)
    };
    // The fields show six significant digits and the report is read back from them: 3.14159265 is
    // shown and returned as 3.14159, while 1250000 becomes "1.25e+06" and loses nothing.
    const Case cases[] = {
        {"all automatic", {false, 400, false, 1000, false, 100}, "400", "1000", "100",
         {false, 400, false, 1000, false, 100}},
        {"all fixed", {true, -2.5, true, 7.25, true, 0.5}, "-2.5", "7.25", "0.5", {true, -2.5, true, 7.25, true, 0.5}},
        {"large and rounded", {true, 1250000, false, 3.14159265, true, -1}, "1.25e+06", "3.14159", "-1",
         {true, 1250000, false, 3.14159, true, -1}},
    };
    for (const Case& c : cases) {
        for (const bool yAxis : {false, true}) {
            KuiGraphSetupDialog dialog;
            // Both spies exist before the rule is set, so the closing check on the other axis also
            // covers signals sent by the setter.
            QSignalSpy x(&dialog, &KuiGraphSetupDialog::sigXAxisRuleChanged);
            QSignalSpy y(&dialog, &KuiGraphSetupDialog::sigYAxisRuleChanged);
            const Rule& r = c.rule;
            QLineEdit* fields[3];
            QRadioButton* fixes[3];
            if (yAxis) {
                dialog.setYAxisRule(r.minFixed, r.min, r.maxFixed, r.max, r.stepFixed, r.step);
                fields[0] = dialog.le_YAxisMinimum, fields[1] = dialog.le_YAxisMaximum, fields[2] = dialog.le_YAxisStep;
                fixes[0] = dialog.rB_YMinFix, fixes[1] = dialog.rB_YMaxFix, fixes[2] = dialog.rB_YStepFix;
            } else {
                dialog.setXAxisRule(r.minFixed, r.min, r.maxFixed, r.max, r.stepFixed, r.step);
                fields[0] = dialog.le_XAxisMinimum, fields[1] = dialog.le_XAxisMaximum, fields[2] = dialog.le_XAxisStep;
                fixes[0] = dialog.rB_XMinFix, fixes[1] = dialog.rB_XMaxFix, fixes[2] = dialog.rB_XStepFix;
            }
            EXPECT_EQ(fields[0]->text(), c.shownMin) << c.name;
            EXPECT_EQ(fields[1]->text(), c.shownMax) << c.name;
            EXPECT_EQ(fields[2]->text(), c.shownStep) << c.name;
            const bool flags[3] = {r.minFixed, r.maxFixed, r.stepFixed};
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(fixes[i]->isChecked(), flags[i]) << c.name << " " << i;
                // A field can be edited exactly when its entry is fixed.
                EXPECT_EQ(fields[i]->isEnabled(), flags[i]) << c.name << " " << i;
            }
            if (yAxis)
                dialog.slotYScaleValidate();
            else
                dialog.slotXScaleValidate();
            QSignalSpy& reported = yAxis ? y : x;
            // Must stop the test here, because last() on an empty list is not allowed.
            ASSERT_FALSE(reported.isEmpty()) << c.name;
            const Rule got = ruleOf(reported.last());
            EXPECT_EQ(got.minFixed, c.reported.minFixed) << c.name;
            EXPECT_DOUBLE_EQ(got.min, c.reported.min) << c.name;
            EXPECT_EQ(got.maxFixed, c.reported.maxFixed) << c.name;
            EXPECT_DOUBLE_EQ(got.max, c.reported.max) << c.name;
            EXPECT_EQ(got.stepFixed, c.reported.stepFixed) << c.name;
            EXPECT_DOUBLE_EQ(got.step, c.reported.step) << c.name;
            // The other axis is untouched.
            EXPECT_TRUE((yAxis ? x : y).isEmpty()) << c.name;
        }
    }
}

TEST(GraphSetupDialog, ChoosingFixedEnablesTheFieldAndReportsAtOnce)
{
    KuiGraphSetupDialog dialog;
    dialog.setXAxisRule(false, 12.5, false, 20, false, 1);
    // Attached after the rule is set, so what it holds comes from the clicks below.
    QSignalSpy x(&dialog, &KuiGraphSetupDialog::sigXAxisRuleChanged);
    dialog.rB_XMinFix->click();
    EXPECT_TRUE(dialog.le_XAxisMinimum->isEnabled());
    ASSERT_FALSE(x.isEmpty());
    const Rule got = ruleOf(x.last());
    EXPECT_TRUE(got.minFixed);
    // The number shown while the minimum was automatic becomes the fixed one, with nothing typed.
    EXPECT_DOUBLE_EQ(got.min, 12.5);
    EXPECT_FALSE(got.maxFixed);
    // Back to automatic: the field is disabled again and the rule reported.
    const int before = x.count();
    dialog.rB_XMinAuto->click();
    EXPECT_FALSE(dialog.le_XAxisMinimum->isEnabled());
    // Asks for more reports than before, not for an exact number per click.
    EXPECT_GT(x.count(), before);
    EXPECT_FALSE(ruleOf(x.last()).minFixed);
}

TEST(GraphSetupDialog, IncompleteNumbersAreMarkedOnlyInEnabledFields)
{
    KuiGraphSetupDialog dialog;
    // Fixes the minimum alone, which leaves its field enabled and the maximum's disabled.
    dialog.setYAxisRule(true, 1, false, 2, false, 1);
    const struct {
        const char* text;
        // True when the text is not yet a complete number: "1e" still lacks its exponent, while
        // "-3e4" is complete.
        bool gold;
    } cases[] = {{"", true}, {"-", true}, {"1e", true}, {"12.5", false}, {"-3e4", false}};
    for (const auto& c : cases) {
        dialog.le_YAxisMinimum->setText(c.text);
        EXPECT_EQ(dialog.le_YAxisMinimum->styleSheet() == "background-color: gold", c.gold) << c.text;
        // The disabled maximum field, empty too, is never painted.
        EXPECT_TRUE(dialog.le_YAxisMaximum->styleSheet().isEmpty()) << c.text;
    }
    // Now the disabled field gets the very text that turned the enabled one gold, and its style
    // sheet must stay empty.
    dialog.le_YAxisMaximum->setText("");
    EXPECT_TRUE(dialog.le_YAxisMaximum->styleSheet().isEmpty());
}

TEST(GraphSetupDialog, OnlyTypedTitlesAreReported)
{
    KuiGraphSetupDialog dialog;
    QSignalSpy title(&dialog, &KuiGraphSetupDialog::sigGraphTitleChanged);
    QSignalSpy xTitle(&dialog, &KuiGraphSetupDialog::sigXAxisTitleChanged);
    QSignalSpy yTitle(&dialog, &KuiGraphSetupDialog::sigYAxisTitleChanged);
    dialog.setGraphTitle("Run A");
    dialog.setXAxisTitle("Wavelength (nm)");
    dialog.setYAxisTitle("Counts");
    // Counts cannot be negative, so a sum of 0 means that none of the three setters caused a
    // report.
    EXPECT_EQ(title.count() + xTitle.count() + yTitle.count(), 0);
    dialog.show();
    QTest::keyClicks(dialog.lE_GraphTitle, "B2");
    // One report per key: "Run AB" after the first and "Run AB2" after the second, as typing
    // continues behind the title set above.
    ASSERT_EQ(title.count(), 2);
    EXPECT_EQ(title.last().at(0).toString(), "Run AB2");
    QTest::keyClicks(dialog.lE_YAxisTitle, "!");
    ASSERT_EQ(yTitle.count(), 1);
    EXPECT_EQ(yTitle.last().at(0).toString(), "Counts!");
    // Typing in the other two title fields must not report the x axis title.
    EXPECT_EQ(xTitle.count(), 0);
    EXPECT_EQ(dialog.windowTitle(), "Graphic Setup");
    EXPECT_EQ(dialog.size(), QSize(271, 437));
}
