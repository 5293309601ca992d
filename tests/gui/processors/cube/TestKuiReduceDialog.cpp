/*
 * Checks the crop and binning dialog without any windows: init() gets a plane size and an output
 * type, the tests set its widgets directly, and parameters() turns the widget state and a list of
 * selected pixels into a region, binning factors and an output type. The start and size boxes
 * depend on each other, since a start value limits the size that may follow it.
 */
#include "gui/processors/cube/KuiReduceDialog.h"

#include <QComboBox>
#include <QFrame>
#include <QRadioButton>
#include <QSpinBox>

#include <gtest/gtest.h>

using Params = KuiReduceDialog::t_reduceParameters;

namespace {
// Uses non-fatal checks so that all differing fields are reported at once. A failure points to
// this helper, so callers that loop add a trace naming their case.
void expectParams(const Params& p, const Params& e)
{
    EXPECT_EQ(p.outputType, e.outputType);
    EXPECT_EQ(p.binningX, e.binningX);
    EXPECT_EQ(p.binningY, e.binningY);
    EXPECT_EQ(p.x, e.x);
    EXPECT_EQ(p.y, e.y);
    EXPECT_EQ(p.width, e.width);
    EXPECT_EQ(p.height, e.height);
}
}

TEST(ReduceDialog, InitialStateFollowsThePlaneAndTheCube)
{
    KuiReduceDialog dialog;
    // The 3 is the output type and selects "64-bits floating-point" below.
    dialog.init(QSize(100, 60), 3);
    EXPECT_EQ(dialog.objectName(), "ReduceDialog");
    EXPECT_EQ(dialog.windowTitle(), "Crop and Binning Parameters");
    EXPECT_TRUE(dialog.rbCropSelection->isChecked());
    EXPECT_TRUE(dialog.rbNoBinning->isChecked());
    EXPECT_FALSE(dialog.frameCropUser->isEnabled());
    EXPECT_FALSE(dialog.frameBinning->isEnabled());
    EXPECT_EQ(dialog.spStartX->maximum(), 100);
    EXPECT_EQ(dialog.spStartY->maximum(), 60);
    EXPECT_EQ(dialog.spSizeX->value(), 100);
    EXPECT_EQ(dialog.spSizeY->value(), 60);
    EXPECT_EQ(dialog.spBinningX->value(), 1);
    EXPECT_EQ(dialog.spBinningY->maximum(), 99);
    EXPECT_EQ(dialog.spBinningY->minimum(), 0);
    EXPECT_EQ(dialog.cB_OutputType->currentText(), "64-bits floating-point");

    dialog.rbCropUser->setChecked(true);
    dialog.rbBinning->setChecked(true);
    EXPECT_TRUE(dialog.frameCropUser->isEnabled());
    EXPECT_TRUE(dialog.frameBinning->isEnabled());
    EXPECT_FALSE(dialog.rbCropSelection->isChecked());
    dialog.rbCropFull->setChecked(true);
    EXPECT_FALSE(dialog.frameCropUser->isEnabled());
}

TEST(ReduceDialog, StartValuesBoundTheSize)
{
    KuiReduceDialog dialog;
    dialog.init(QSize(100, 50), 0);
    // The maximum becomes 100 - 10 = 90, and the spin box pulls its value of 100 down to it.
    // Raising the maximum again does not bring the old value back.
    dialog.spStartX->setValue(10);
    EXPECT_EQ(dialog.spSizeX->maximum(), 90);
    EXPECT_EQ(dialog.spSizeX->value(), 90);
    dialog.spStartX->setValue(0);
    EXPECT_EQ(dialog.spSizeX->maximum(), 100);
    EXPECT_EQ(dialog.spSizeX->value(), 90) << "a raised maximum leaves the width";
    dialog.spStartY->setValue(50);
    EXPECT_EQ(dialog.spSizeY->maximum(), 0);
    EXPECT_EQ(dialog.spSizeY->value(), 0);
    dialog.spStartX->setValue(100);
    EXPECT_EQ(dialog.spSizeX->maximum(), 0) << "the start can reach the full width";
}

TEST(ReduceDialog, RegionAndBinningByChoice)
{
    enum Crop { Full, Selection, User };
    struct Case {
        const char* what;
        Crop crop;
        bool binning;
        QVector<QPoint> selection;
        // Listed as output type, binning x and y, start x and y, width, height. For the pixels (2,
        // 3) and (5, 1) the box starts at (2, 1) and includes both ends: 5 - 2 + 1 = 4 wide and 3
        // - 1 + 1 = 3 high.
        Params expected;
    };
    // The typed start/size (3, 4, 5, 6) and binning (2, 0) are set in every case.
    const Case cases[] = {
        {"no selection: whole plane", Selection, false, {}, {1, 1, 1, 0, 0, 20, 10}},
        {"two pixels: bounding box", Selection, false, {QPoint(2, 3), QPoint(5, 1)}, {1, 1, 1, 2, 1, 4, 3}},
        {"one pixel", Selection, true, {QPoint(7, 8)}, {1, 2, 0, 7, 8, 1, 1}},
        {"full ignores typed values", Full, false, {QPoint(2, 3)}, {1, 1, 1, 0, 0, 20, 10}},
        {"user values and binning", User, true, {QPoint(2, 3)}, {1, 2, 0, 3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KuiReduceDialog dialog;
        dialog.init(QSize(20, 10), 1);
        dialog.spStartX->setValue(3);
        dialog.spStartY->setValue(4);
        dialog.spSizeX->setValue(5);
        // With the start at 4 in a plane 10 high, 6 is the largest height the box accepts.
        dialog.spSizeY->setValue(6);
        dialog.spBinningX->setValue(2);
        // Zero is within the box's range and is passed on unchanged; the dialog does not replace
        // it by 1.
        dialog.spBinningY->setValue(0);
        (c.crop == Full ? dialog.rbCropFull : c.crop == User ? dialog.rbCropUser : dialog.rbCropSelection)
            ->setChecked(true);
        (c.binning ? dialog.rbBinning : dialog.rbNoBinning)->setChecked(true);
        Params p;
        ASSERT_TRUE(dialog.parameters(c.selection, p));
        expectParams(p, c.expected);
    }
}

TEST(ReduceDialog, PlaneWithoutPixelsGivesNoBox)
{
    KuiReduceDialog dialog;
    // With no width and no selected pixels there is no region to return, so the selection mode
    // reports failure, while the full-plane mode still succeeds.
    dialog.init(QSize(0, 5), 0);
    Params p;
    EXPECT_FALSE(dialog.parameters({}, p));
    dialog.rbCropFull->setChecked(true);
    EXPECT_TRUE(dialog.parameters({}, p)) << "the whole plane goes to the processor, which refuses it";
}

TEST(ReduceDialog, ChosenOutputType)
{
    KuiReduceDialog dialog;
    dialog.init(QSize(4, 4), 0);
    Params p;
    ASSERT_TRUE(dialog.parameters({}, p));
    EXPECT_EQ(p.outputType, 0);
    // Chosen by its text, so this ties the label to the value 2 that parameters() returns.
    dialog.cB_OutputType->setCurrentText("32-bits floating-point");
    ASSERT_TRUE(dialog.parameters({}, p));
    EXPECT_EQ(p.outputType, 2);
}
