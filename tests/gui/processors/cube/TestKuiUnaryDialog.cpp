/*
 * Drives a dialog with two combo boxes, one for an arithmetic operator and one for an output type,
 * and checks the integer codes read back. The first test pins the texts and the initial choice,
 * the second picks entries by text and then passes out-of-list positions to the static lookup.
 */
#include "gui/processors/cube/KuiUnaryDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>

#include <gtest/gtest.h>

TEST(UnaryDialog, OpensOnOppositeAsFloat)
{
    KuiUnaryDialog dialog;
    EXPECT_EQ(dialog.objectName(), "UnaryDialog");
    EXPECT_EQ(dialog.windowTitle(), "Unary Arithmetic Parameters");
    EXPECT_EQ(dialog.findChild<QLabel*>("lblOperator")->text(), "Operator:");
    EXPECT_EQ(dialog.findChild<QLabel*>("lB_OutputType")->text(), "Output Type:");
    QStringList entries;
    for (int i = 0; i < dialog.cbOperator->count(); ++i)
        entries << dialog.cbOperator->itemText(i);
    EXPECT_EQ(entries, (QStringList {"Opposite", "Inverse", "Square", "Square root", "Logarithm (base 10)", "10^x",
                                     "Absolute"}));
    EXPECT_EQ(dialog.cbOperator->currentText(), "Opposite");
    EXPECT_EQ(dialog.cB_OutputType->currentText(), "32-bits floating-point");
    // Operator codes start at 1 and type codes at 0, so Opposite at position 0 gives 1.
    EXPECT_EQ(dialog.operatorCode(), 1);
    EXPECT_EQ(dialog.outputType(), 2);
}

TEST(UnaryDialog, ChoicesGiveProcessorCodes)
{
    struct Case {
        QString entry;
        QString type;
        int operatorCode;
        int outputType;
    };
    // The output type never depends on the operator.
    const Case cases[] = {{"Opposite", "16-bits unsigned integer", 1, 0},
                          {"Square root", "32-bits floating-point", 4, 2},
                          {"Logarithm (base 10)", "32-bits integer", 5, 1},
                          {"10^x", "64-bits floating-point", 6, 3},
                          {"Absolute", "32-bits floating-point", 7, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry.toStdString());
        KuiUnaryDialog dialog;
        // A combo box that is not editable ignores a text it does not hold, so a misspelled entry
        // would leave Opposite selected.
        dialog.cbOperator->setCurrentText(c.entry);
        dialog.cB_OutputType->setCurrentText(c.type);
        EXPECT_EQ(dialog.operatorCode(), c.operatorCode);
        EXPECT_EQ(dialog.outputType(), c.outputType);
    }
    // The seven entries sit at positions 0 to 6, so 7 is the first past the end, and -1 is what a
    // combo box reports with nothing selected.
    for (int position : {-1, 7, 100})
        EXPECT_EQ(KuiUnaryDialog::operatorCode(position), 1) << position;
}
