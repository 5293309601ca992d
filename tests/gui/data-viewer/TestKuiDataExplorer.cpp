#include "DataWindowFixture.h"
#include "gui/data-viewer/KuiDataExplorer.h"
#include "gui/data-viewer/mdi/KuiMdiArea.h"
#include "gui/TextFit.h"

#include <QMdiSubWindow>

namespace {
// A window of the camera kind, which the explorer never lists.
class CameraLikeWindow : public KuiMdiChild
{
public:
    CameraLikeWindow() { objectType = KObjectType::Camera; }
    void init() override {}
};
}

TEST_F(DataWindowTest, ExplorerRowsFollowTheWindows)
{
    KuiDataExplorer* explorer = KuiCorvaneApp::instance()->dataExplorer();
    KcCubePtr onDisk = cube(2, 2, 2, "field", 0);
    onDisk->setFilePath("/data/run 1/field.h5");
    const int saved = manager->newCubeWindow(onDisk);
    const int fresh = manager->newCubeWindow(cube(2, 2, 1, "<b>result</b>", 2));
    auto* camera = new CameraLikeWindow;
    manager->mdiArea()->addSubWindow(camera);
    explorer->updateData();

    struct Case {
        int id;
        QString name;
        QString location;
        QString sortKey;
    };
    const Case cases[] = {
        {saved, KuiMdiChild::paddedId(saved) + ": field", "/data/run 1/field.h5", "Cub"},
        {fresh, KuiMdiChild::paddedId(fresh) + ": <b>result</b>*", "Not On Disk", "Img"},
    };
    EXPECT_EQ(explorer->topLevelItemCount(), 2); // no row for the camera
    for (const Case& c : cases) {
        KuiDataExplorerItem* row = explorer->itemById(c.id);
        ASSERT_NE(row, nullptr) << c.id;
        EXPECT_EQ(row->text(1), c.name);
        EXPECT_EQ(row->text(4), c.location);
        EXPECT_EQ(row->text(0), c.sortKey);
        EXPECT_EQ(row->foreground(0).color().alpha(), 0);
        EXPECT_EQ(row->foreground(1).color(), QColor(Qt::black));
    }
    EXPECT_EQ(explorer->itemById(camera->getId()), nullptr);

    // A locked cube: locked key, grey text, sorted after the unlocked ones.
    manager->setDataLocked(saved, true);
    explorer->updateData();
    KuiDataExplorerItem* locked = explorer->itemById(saved);
    EXPECT_EQ(locked->text(0), "Cub_");
    EXPECT_EQ(locked->foreground(1).color(), QColor(80, 80, 80));
    EXPECT_LT(QString("Cub"), locked->text(0));
    manager->setDataLocked(saved, false);

    // Marks: bold for the current window, italic while minimised.
    explorer->slotMarkCurrent(fresh);
    EXPECT_EQ(explorer->itemById(fresh)->font(1).weight(), 75);
    EXPECT_EQ(explorer->itemById(saved)->font(1).weight(), 50);
    manager->setMdiMinimized(saved, true);
    EXPECT_TRUE(explorer->itemById(saved)->font(1).italic());
    manager->setMdiMinimized(saved, false);
    EXPECT_FALSE(explorer->itemById(saved)->font(1).italic());

    // Selecting one row activates its window; two rows leave none active.
    explorer->clearSelection();
    explorer->itemById(saved)->setSelected(true);
    EXPECT_EQ(manager->currentMdiId(), saved);
    explorer->itemById(fresh)->setSelected(true);
    EXPECT_EQ(manager->currentMdiId(), -1);

    // Closed windows lose their row at the next refresh, which the data manager triggers.
    closeAndSettle(saved);
    QCoreApplication::processEvents();
    EXPECT_EQ(explorer->itemById(saved), nullptr);
    EXPECT_NE(explorer->itemById(fresh), nullptr);
}

// The name column grows to the longest name in the font at hand, and never shrinks under a
// width the user chose.
TEST_F(DataWindowTest, ExplorerNamesAreShownWhole)
{
    KuiDataExplorer* explorer = KuiCorvaneApp::instance()->dataExplorer();
    const int id = manager->newCubeWindow(cube(2, 2, 1, "Grating 1 Calibration of the achromatic imager", 2));
    explorer->updateData();
    KuiDataExplorerItem* row = explorer->itemById(id);
    ASSERT_NE(row, nullptr);
    const QFontMetrics metrics(row->font(1));
    EXPECT_GT(explorer->columnWidth(1), textfit::textWidth(metrics, row->text(1))) << row->text(1).toStdString();

    explorer->setColumnWidth(1, explorer->columnWidth(1) + 50);
    const int chosen = explorer->columnWidth(1);
    manager->newCubeWindow(cube(2, 2, 1, "x", 2));
    explorer->updateData();
    EXPECT_EQ(explorer->columnWidth(1), chosen);
}

TEST_F(DataWindowTest, DeleteKeyClosesTheSelectedWindows)
{
    KuiDataExplorer* explorer = KuiCorvaneApp::instance()->dataExplorer();
    const QList<int> ids {manager->newCubeWindow(cube(2, 2, 2, "a")), manager->newCubeWindow(cube(2, 2, 2, "b")),
                          manager->newCubeWindow(cube(2, 2, 2, "c"))};
    explorer->updateData();
    explorer->itemById(ids.at(0))->setSelected(true);
    explorer->itemById(ids.at(2))->setSelected(true);
    QTest::keyClick(explorer, Qt::Key_Delete);
    QCoreApplication::processEvents();
    EXPECT_EQ(manager->mdiIds(), QList<int> {ids.at(1)});
}
