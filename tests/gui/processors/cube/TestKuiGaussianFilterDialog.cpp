/*
 * Checks how the Gaussian filter dialog turns typed plane numbers into zero-based indices, when OK
 * may close it, and which output types and mask sizes it offers. The tests drive real widgets
 * through setters, the check box and the OK button, then read the result back through getters and
 * widget state. Tests that build a dialog need a QApplication to exist first. The mask size limits
 * are compared with the kernel's own minimum line length, so the dialog and
 * KcProcCubeGaussianFilter have to change together.
 */
#include "gui/processors/cube/KuiGaussianFilterDialog.h"
#include "processor/cube/KcProcCubeGaussianFilter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

namespace {

// A dialog for a cube of twenty planes with the typed selection in use.
struct TypedSelection {
    KuiGaussianFilterDialog dialog;
    explicit TypedSelection(const QString& text, int count = 20)
    {
        // Selection shown and whole cube off make the dialog read the text; with either one the
        // other way, OK is accepted even on empty text.
        dialog.setSelectionVisible(true);
        dialog.setImageCount(count);
        dialog.setWholeCube(false);
        dialog.setSelectionText(text);
    }
};

} // namespace

TEST(GaussianFilterDialogSelection, ReadsNumbersAndRanges)
{
    struct Case {
        QString text;
        bool invalid;
        // Zero-based, while the text counts from 1: "5-12" gives 4 to 11. A valid set comes back
        // sorted and without duplicates, so "3,1,2,2" gives 0, 1, 2. A range that runs past the
        // cube adds nothing, not even its valid part: "5-21" gives an empty list.
        QList<int> planes;
    };
    const Case cases[] = {
        {"1,3,5-12, 18", false, {0, 2, 4, 5, 6, 7, 8, 9, 10, 11, 17}},
        {"1, 3, 5 - 12, 18", false, {0, 2, 4, 5, 6, 7, 8, 9, 10, 11, 17}},
        {"3,1,2,2", false, {0, 1, 2}},
        {"12-10", false, {9, 10, 11}},
        {"4-6,5", false, {3, 4, 5}},
        {"20", false, {19}},
        {"1-20", false, []{ QList<int> all; for (int i = 0; i < 20; ++i) all << i; return all; }()},
        // Invalid: what was read before the offending part stays, unsorted.
        {"", true, {}},
        {"0", true, {}},
        {"21", true, {}},
        {"3,1,", true, {2, 0}},
        {"3,,1", true, {2}},
        {"-3", true, {}},
        {"1-2-3", true, {}},
        {"2,x", true, {1}},
        {"5-21", true, {}},
        {"1.5", true, {}},
    };
    for (const Case& c : cases) {
        TypedSelection typed(c.text);
        // Starts as the opposite of the expected value, so a call that leaves the flag unwritten
        // fails.
        bool invalid = !c.invalid;
        EXPECT_EQ(typed.dialog.getImageSelection(&invalid), c.planes) << c.text.toStdString();
        EXPECT_EQ(invalid, c.invalid) << c.text.toStdString();
    }
}

TEST(GaussianFilterDialogSelection, WholeCubeIgnoresTheTypedText)
{
    // This text could not be parsed, so four planes and a cleared flag show that it was not
    // consulted.
    TypedSelection typed("not a set", 4);
    typed.dialog.setWholeCube(true);
    bool invalid = true;
    EXPECT_EQ(typed.dialog.getImageSelection(&invalid), (QList<int> {0, 1, 2, 3}));
    EXPECT_FALSE(invalid);
}

TEST(GaussianFilterDialogSelection, OkClosesOnlyWithAValidSelection)
{
    struct Case {
        QString text;
        bool wholeCube;
        bool visible;
        bool accepted;
    };
    const Case cases[] = {
        {"20", false, true, true},     // the last image
        {"21", false, true, false},    // beyond the cube
        {"0", false, true, false},
        {"", false, true, false},
        {"", true, true, true},        // whole cube: the text is not read
        {"", false, false, true},      // no selection shown: accepted at once
    };
    for (const Case& c : cases) {
        TypedSelection typed(c.text);
        typed.dialog.setWholeCube(c.wholeCube);
        typed.dialog.setSelectionVisible(c.visible);
        // Shown before the click because a dialog that was never shown is not visible, and the
        // check that a refused OK leaves it open would fail.
        typed.dialog.show();
        typed.dialog.buttons()->button(QDialogButtonBox::Ok)->click();
        EXPECT_EQ(typed.dialog.result() == QDialog::Accepted, c.accepted) << c.text.toStdString();
        // The result alone cannot tell a dialog still open from a cancelled one, since both read
        // as Rejected; visibility separates them.
        EXPECT_EQ(typed.dialog.isVisible(), !c.accepted) << c.text.toStdString();
    }
}

TEST(GaussianFilterDialog, WholeCubeBoxSwitchesTheSelectionWidgets)
{
    KuiGaussianFilterDialog dialog;
    dialog.setImageCount(7);
    EXPECT_EQ(dialog.imagesLabel()->text(), "     Image(s) [1;7]:");
    dialog.setWholeCube(true);
    EXPECT_FALSE(dialog.selectionEdit()->isEnabled());
    EXPECT_FALSE(dialog.imagesLabel()->isEnabled());
    // From here the box is toggled directly, so the widgets must follow its state and not just the
    // setter.
    dialog.wholeCubeBox()->setChecked(false);
    EXPECT_TRUE(dialog.selectionEdit()->isEnabled());
    EXPECT_TRUE(dialog.imagesLabel()->isEnabled());
    dialog.wholeCubeBox()->setChecked(true);
    EXPECT_FALSE(dialog.selectionEdit()->isEnabled());
}

TEST(GaussianFilterDialog, OutputTypeByCode)
{
    KuiGaussianFilterDialog dialog;
    ASSERT_EQ(dialog.outputTypeBox()->count(), 4);
    for (int type = 0; type < 4; ++type) {
        dialog.setOutputType(type);
        EXPECT_EQ(dialog.getOutputType(), type);
    }
    dialog.setOutputType(1);
    EXPECT_EQ(dialog.outputTypeBox()->currentText(), "32-bits integer");
    // One past the last code clears the box instead of keeping type 1. The getter then reports 0,
    // not -1, so its result looks the same as type 0.
    dialog.setOutputType(4);
    EXPECT_EQ(dialog.outputTypeBox()->currentIndex(), -1);
    EXPECT_EQ(dialog.getOutputType(), 0);
}

TEST(GaussianFilterDialogMaskSize, DefaultsAndLargestSize)
{
    // The defaults equal 2 * (side / divisor) + 1 in integer division: 800 / 200 = 4 gives 9, 800
    // / 50 = 16 gives 33, and 100 / 200 = 0 gives 1. A largest size of 0, as for side 2, means
    // that no mask fits.
    struct Case {
        int smallerSide;
        int gaussianDefault;
        int pseudoNormDefault;
        int largest;
    };
    // The largest size is the biggest odd mask whose border rule fits the smaller side.
    const Case cases[] = {
        {800, 9, 33, 535}, {100, 1, 5, 67}, {7, 1, 1, 5}, {5, 1, 1, 5}, {4, 1, 1, 3}, {3, 1, 1, 3}, {2, 1, 1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KuiGaussianFilterDialog::defaultMaskSize(c.smallerSide, 200), c.gaussianDefault) << c.smallerSide;
        EXPECT_EQ(KuiGaussianFilterDialog::defaultMaskSize(c.smallerSide, 50), c.pseudoNormDefault) << c.smallerSide;
        EXPECT_EQ(KuiGaussianFilterDialog::largestMaskSize(c.smallerSide), c.largest) << c.smallerSide;
    }
}

TEST(GaussianFilterDialogMaskSize, EverySizeOfferedIsAcceptedByTheKernel)
{
    // Starts at 3 because side 2 has a largest size of 0, below the range's minimum of 3.
    for (int side = 3; side <= 300; ++side) {
        KuiGaussianFilterDialog dialog;
        dialog.setMaskSizeRange(3, KuiGaussianFilterDialog::largestMaskSize(side));
        const int top = dialog.maskSizeBox()->maximum();
        ASSERT_LE(KcProcCubeGaussianFilter::minimumLineLength(top), side) << side;
        // The next odd size would be refused: the range is not cut short.
        if (top + 2 <= side) {
            EXPECT_GT(KcProcCubeGaussianFilter::minimumLineLength(top + 2), side) << side;
        }
        // Steps by one, so even sizes inside the range are checked too.
        for (int size = 3; size <= top; ++size)
            EXPECT_LE(KcProcCubeGaussianFilter::minimumLineLength(size), side) << side << " " << size;
    }
}

TEST(GaussianFilterDialogMaskSize, DefaultBelowTheMinimumShowsTheMinimum)
{
    KuiGaussianFilterDialog dialog;
    dialog.setMaskSizeRange(3, KuiGaussianFilterDialog::largestMaskSize(100));
    // The default for side 100 is 1, below the range of 3 to 67, so the spin box raises it to 3.
    dialog.setMaskSize(KuiGaussianFilterDialog::defaultMaskSize(100, 200));
    EXPECT_EQ(dialog.getMaskSize(), 3);
}
