#include "gui/data-viewer/DataWindowFixture.h"
#include "gui/data-viewer/mdi/KuiMdiArea.h"
#include "gui/processors/cube/KuiProcCubeNormalizationDialog.h"

#include <QComboBox>

namespace {

class NormalizationDialogTest : public DataWindowTest
{
protected:
    int openImage(const QString& name) { return manager->newCubeWindow(cube(4, 3, 1, name)); }
    int openCube(const QString& name) { return manager->newCubeWindow(cube(4, 3, 2, name)); }
};

} // namespace

TEST_F(NormalizationDialogTest, PreselectsTheSecondImageAsBothDarks)
{
    struct Case {
        int images;
        int expectedRow; // -1: nothing to choose
    };
    const Case cases[] = {{0, -1}, {1, 0}, {2, 1}, {3, 1}};
    for (const Case& c : cases) {
        for (int id : manager->mdiIds())
            closeAndSettle(id);
        const int cubeId = openCube("data");
        QList<int> images;
        for (int i = 0; i < c.images; ++i)
            images << openImage(QString("dark%1").arg(i));
        KuiProcCubeNormalizationDialog dialog(manager, 2);
        ASSERT_EQ(dialog.cB_DataDark->count(), c.images);
        ASSERT_EQ(dialog.cB_ReferenceDark->count(), c.images);
        EXPECT_EQ(dialog.cB_DataDark->currentIndex(), c.expectedRow) << c.images;
        EXPECT_EQ(dialog.cB_ReferenceDark->currentIndex(), c.expectedRow) << c.images;
        const int expectedId = c.expectedRow < 0 ? 0 : images.at(c.expectedRow);
        EXPECT_EQ(dialog.getDataDarkId(), expectedId);
        EXPECT_EQ(dialog.getReferenceDarkId(), expectedId);
        // Only cube windows are offered as reference, the cube being normalised among them.
        EXPECT_EQ(dialog.cB_ReferenceFlatField->count(), 1);
        EXPECT_EQ(dialog.getReferenceId(), cubeId);
    }
}

TEST_F(NormalizationDialogTest, ItemsCarryTitlesAndIdsInWindowOrder)
{
    const int first = openCube("first");
    const int image = openImage("dark");
    const int second = openCube("second");
    KuiProcCubeNormalizationDialog dialog(manager, 2);
    ASSERT_EQ(dialog.cB_ReferenceFlatField->count(), 2);
    EXPECT_EQ(dialog.cB_ReferenceFlatField->itemData(0).toInt(), first);
    EXPECT_EQ(dialog.cB_ReferenceFlatField->itemData(1).toInt(), second);
    EXPECT_EQ(dialog.cB_ReferenceFlatField->itemText(1), manager->mdiChildById(second)->displayTitle());
    EXPECT_EQ(dialog.cB_DataDark->itemText(0), manager->mdiChildById(image)->displayTitle());
    dialog.cB_ReferenceFlatField->setCurrentIndex(1);
    EXPECT_EQ(dialog.getReferenceId(), second);
    EXPECT_EQ(dialog.windowTitle(), "Cube Normalization Parameters");
    EXPECT_EQ(dialog.parent(), static_cast<QObject*>(manager->mdiArea()));
}

TEST_F(NormalizationDialogTest, OutputTypeDefaultAndChoice)
{
    KuiProcCubeNormalizationDialog dialog(manager, 2);
    EXPECT_EQ(dialog.cB_OutputType->currentText(), "32-bits floating-point");
    EXPECT_EQ(dialog.getOutputType(), 2);
    dialog.cB_OutputType->setCurrentIndex(0);
    EXPECT_EQ(dialog.getOutputType(), 0);
    KuiProcCubeNormalizationDialog unknown(manager, 7);
    EXPECT_EQ(unknown.cB_OutputType->currentIndex(), -1);
}
