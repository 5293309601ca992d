/*
 * Drives the main window's view commands as a user would and checks what they do to the open data
 * windows and the panels bound to them. Tests open windows through the data manager, trigger menu
 * actions looked up by their text, then read the result back from the sub-windows, the scale
 * widgets or the enabled state of the actions. Commands depend on which window is active and on
 * the Shift key, so the order of opening, activating and triggering matters in each test.
 */
#include "gui/data-viewer/DataWindowFixture.h"

#include "gui/data-viewer/KuiScalePlotWidget.h"
#include "gui/data-viewer/KuiScaleWidget.h"
#include "gui/data-viewer/KuiViewExplorer.h"
#include "gui/data-viewer/mdi/KuiMdiArea.h"

#include <QCheckBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMenu>
#include <QSpinBox>

#include <cfloat>
#include <climits>

namespace {

class ViewCommandsTest : public DataWindowTest
{
protected:
    // Names the cubes c0, c1 and so on, and returns their ids in opening order. Pending events are
    // processed before returning, so that the tests start from windows that have handled their
    // posted show and layout events.
    QList<int> openCubes(int count)
    {
        QList<int> ids;
        for (int i = 0; i < count; ++i)
            ids << manager->newCubeWindow(cube(16, 12, 2, QString("c%1").arg(i)));
        QCoreApplication::processEvents();
        return ids;
    }

    // QAction::trigger() carries no keyboard modifier, so the held key has to reach the main
    // window as key events of its own. The state lasts beyond this call: a press needs its
    // matching release before a command meant for one window.
    void pressShift(bool held)
    {
        if (held)
            QTest::keyPress(KuiCorvaneApp::instance(), Qt::Key_Shift, Qt::ShiftModifier);
        else
            QTest::keyRelease(KuiCorvaneApp::instance(), Qt::Key_Shift, Qt::NoModifier);
    }

    // Creation order keeps an index on the same window when another one is activated, raised or
    // minimised; subs[1] is the second one opened throughout a test.
    QList<QMdiSubWindow*> subWindows() const
    {
        return KuiCorvaneApp::instance()->mdiArea()->subWindowList(QMdiArea::CreationOrder);
    }
};

} // namespace

// The parts are integer quotients and the remainder stays unused: with a height of 500, three
// windows are 166 high at 0, 166 and 332, leaving 2 pixels at the bottom.
TEST_F(ViewCommandsTest, LineTilingSharesTheAreaInEqualIntegerParts)
{
    openCubes(3);
    KuiMdiArea* area = KuiCorvaneApp::instance()->mdiArea();
    const int w = area->width();
    const int h = area->height();
    action("Tile Vertical")->trigger();
    QList<QMdiSubWindow*> subs = subWindows();
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(subs[k]->geometry(), QRect(0, k * (h / 3), w, h / 3)) << k;
    EXPECT_EQ(KuiCorvaneApp::instance()->arrangementMode(), 2);

    // A minimised window is neither moved nor counted.
    subs[1]->showMinimized();
    action("Tile Horizontal")->trigger();
    // With one of three windows minimised the divisor is 2, and the third window takes the second
    // slot, at w / 2.
    EXPECT_EQ(subs[0]->geometry(), QRect(0, 0, w / 2, h));
    EXPECT_EQ(subs[2]->geometry(), QRect(w / 2, 0, w / 2, h));
    EXPECT_EQ(KuiCorvaneApp::instance()->arrangementMode(), 3);

    action("Cascade")->trigger();
    // Cascading sets a fixed size whatever the tiling left behind, and must not restore the
    // minimised window.
    EXPECT_EQ(subs[0]->size(), QSize(480, 360));
    EXPECT_TRUE(subs[1]->isMinimized());
    EXPECT_EQ(KuiCorvaneApp::instance()->arrangementMode(), 0);
}

TEST_F(ViewCommandsTest, ShiftTakesZoomAndColourMapToEveryImageWindow)
{
    const QList<int> ids = openCubes(3);
    action("Zoom 1x")->trigger(); // the active window only
    pressShift(true);
    action("Zoom In")->trigger();
    action("Jet")->trigger();
    // Released here so that Gray, below, is triggered without Shift.
    pressShift(false);
    for (int id : ids) {
        EXPECT_GT(cubeWindow(id)->getZoom(), 1.0) << id;
        EXPECT_EQ(cubeWindow(id)->colorMap(), 1) << id;
    }
    // The edit shows percent while the window holds a factor: a zoom of 1.5 reads 150.
    EXPECT_DOUBLE_EQ(KuiCorvaneApp::instance()->zoomEdit()->value(),
                     qobject_cast<KuiMdiChildImageViewer*>(manager->currentMdiChild())->getZoom() * 100.0);
    action("Gray")->trigger();
    // Jet left all the windows at colour map 1, so exactly one at 0 shows that the command without
    // Shift stayed with a single window.
    int gray = 0;
    for (int id : ids)
        gray += cubeWindow(id)->colorMap() == 0;
    EXPECT_EQ(gray, 1);
}

TEST_F(ViewCommandsTest, ActivatingWindowsSetsScaleRangesByPixelType)
{
    // The type numbers are local to this table; the switch below turns them into pixel types, 0
    // taking the default branch. Float images are expected to have the limits of double, not those
    // of float.
    const struct {
        int type;
        double min, max;
        int decimals;
    } cases[] = {
        {0, 0.0, 65535.0, 0}, {1, double(INT_MIN), double(INT_MAX), 0}, {2, -DBL_MAX, DBL_MAX, 3},
        {3, -DBL_MAX, DBL_MAX, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        KcCubePtr made;
        // Pixel values run from 0 to 14 in an 8 by 8 image, so the expected ranges can't come from
        // the data.
        auto fill = [](int, int x, int y) { return x + y; };
        switch (c.type) {
        case 1: made = spectratest::makeCube<qint32>(8, 8, 1, fill); break;
        case 2: made = spectratest::makeCube<float>(8, 8, 1, fill); break;
        case 3: made = spectratest::makeCube<double>(8, 8, 1, fill); break;
        default: made = spectratest::makeCube<quint16>(8, 8, 1, fill); break;
        }
        const int id = manager->newCubeWindow(made);
        manager->setCurrentMdi(id);
        KcScaleData* scale = cubeWindow(id)->scaleData();
        EXPECT_EQ(scale->getAbsoluteRangeMin(), c.min);
        EXPECT_EQ(scale->getAbsoluteRangeMax(), c.max);
        EXPECT_EQ(scale->getAbsoluteDecimals(), c.decimals);
        // Compared by pointer: both widgets must be bound to this window's own scale data. Windows
        // of earlier cases stay open, so the binding has to move with each activation.
        EXPECT_EQ(KuiCorvaneApp::instance()->scaleWidget()->scaleData(), scale);
        EXPECT_EQ(KuiCorvaneApp::instance()->scalePlotWidget()->boundScaleData(), scale);
    }
}

TEST_F(ViewCommandsTest, ControlsFollowTheActiveWindowAndItsClosing)
{
    EXPECT_FALSE(action("Zoom In")->isEnabled());
    EXPECT_FALSE(KuiCorvaneApp::instance()->scaleWidget()->isEnabled());
    const QList<int> ids = openCubes(1);
    EXPECT_TRUE(action("Zoom In")->isEnabled());
    EXPECT_TRUE(action("Grid")->isEnabled());
    EXPECT_TRUE(KuiCorvaneApp::instance()->scaleWidget()->isEnabled());
    EXPECT_FALSE(KuiCorvaneApp::instance()->scaleWidget()->minimumEdit()->text().isEmpty());
    EXPECT_FALSE(KuiCorvaneApp::instance()->viewExplorer()->topLevelItemCount() == 0);

    closeAndSettle(ids[0]);
    EXPECT_FALSE(action("Zoom In")->isEnabled());
    // Once the last window is gone, both widgets must have let go of its scale data instead of
    // keeping the old pointer.
    EXPECT_EQ(KuiCorvaneApp::instance()->scaleWidget()->scaleData(), nullptr);
    EXPECT_EQ(KuiCorvaneApp::instance()->scalePlotWidget()->boundScaleData(), nullptr);
    EXPECT_TRUE(KuiCorvaneApp::instance()->scaleWidget()->minimumEdit()->text().isEmpty());
}

TEST_F(ViewCommandsTest, InfoSettingsDialogRewritesTheComputationSet)
{
    openCubes(1);
    KuiViewExplorer* explorer = KuiCorvaneApp::instance()->viewExplorer();
    // Starts at a value the dialog isn't expected to show, so a dialog that never opened fails the
    // check for 50.
    int shownCount = -1;
    QList<bool> statsShown;
    // Stands in for the user while trigger() runs: it records what the dialog shows first, then
    // changes the boxes and accepts. It serves both openings, so statsShown gathers one entry for
    // each.
    answer = [&](const KuiDialogs::Request& request) {
        KuiDialogs::Answer reply;
        QDialog* dialog = request.dialog;
        EXPECT_EQ(dialog->windowTitle(), "View Info Settings");
        statsShown << dialog->findChild<QCheckBox*>("cbSelectionStats")->isChecked();
        auto* count = dialog->findChild<QSpinBox*>("sbCamNoise");
        shownCount = count->value();
        dialog->findChild<QCheckBox*>("cbSelectionStats")->setChecked(false);
        dialog->findChild<QCheckBox*>("cbCamNoise")->setChecked(true);
        count->setValue(100);
        reply.dialogResult = QDialog::Accepted;
        return reply;
    };
    action("@View Info Settings")->trigger();
    EXPECT_EQ(shownCount, 50);
    EXPECT_FALSE(explorer->computeItems().contains(KuiViewExplorer::SelectionStats));
    ASSERT_TRUE(explorer->computeItems().contains(KuiViewExplorer::CamNoise));
    EXPECT_EQ(explorer->computeItems().value(KuiViewExplorer::CamNoise), QVector<QVariant> {100});
    // Reopened, the boxes show the set and the count starts at 50 again.
    action("@View Info Settings")->trigger();
    EXPECT_EQ(shownCount, 50);
    EXPECT_EQ(statsShown, (QList<bool> {true, false}));
}

// Which commands the active window's type enables: cube commands for cubes, data commands for
// images and cubes, the curve fit for graphs; a command not built yet stays disabled.
TEST_F(ViewCommandsTest, CommandsFollowTheActiveWindowType)
{
    // Titles must match exactly, including the ampersand that marks the mnemonic, as the result is
    // dereferenced directly.
    const auto menu = [](const QString& title) {
        for (QMenu* m : KuiCorvaneApp::instance()->findChildren<QMenu*>())
            if (m->title() == title)
                return m;
        // The cast gives both returns the same type, which the lambda's deduced return type
        // requires.
        return static_cast<QMenu*>(nullptr);
    };
    enum Kind { None, Image, Cube, Graph };
    const QStringList cubeCommands {"Wavelength Rectification", "Normalization", "Extract Current Image",
                                    QString::fromUtf8("Rotate 90\u00b0 clockwise"), QString::fromUtf8("Rotate 180\u00b0"),
                                    QString::fromUtf8("Rotate 90\u00b0 counter-clockwise"), "Flip Horizontally",
                                    "Flip Vertically"};
    const QStringList cubeMenus {"&Synthesis Image", "&Registration Correction"};
    const QStringList dataCommands {"Change Units", "Duplicate", "Crop and Binning", "Unary Operators",
                                    "Binary Operators"};
    const QStringList dataMenus {"&Transform", "&Filter", "&Arithmetic Operations"};
    // One plane makes an image window, three make a cube window.
    const int image = manager->newCubeWindow(cube(4, 4, 1, "img"));
    const int cubeId = manager->newCubeWindow(cube(4, 4, 3, "scan"));
    const int graph = manager->newGraphWindow(nullptr);
    const struct {
        Kind kind;
        // Image comes twice so that its commands are checked both before the cube and after the
        // graph had disabled them; id -1 leaves no window active.
        int id;
    } cases[] = {{Image, image}, {Cube, cubeId}, {Graph, graph}, {Image, image}, {None, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        manager->setCurrentMdi(c.id);
        for (const QString& text : cubeCommands)
            EXPECT_EQ(action(text)->isEnabled(), c.kind == Cube) << text.toStdString();
        for (const QString& title : cubeMenus)
            EXPECT_EQ(menu(title)->isEnabled(), c.kind == Cube) << title.toStdString();
        for (const QString& text : dataCommands)
            EXPECT_EQ(action(text)->isEnabled(), c.kind == Image || c.kind == Cube) << text.toStdString();
        for (const QString& title : dataMenus)
            EXPECT_EQ(menu(title)->isEnabled(), c.kind == Image || c.kind == Cube) << title.toStdString();
        EXPECT_EQ(action("Fit Curve")->isEnabled(), c.kind == Graph);
        // Hidden outside the developer run level, and a hidden action is disabled.
        EXPECT_FALSE(action("@Edit Meta Info")->isVisible());
        EXPECT_FALSE(action("@Edit Meta Info")->isEnabled());
    }
    // A new graph window opens active.
    const int graphs = manager->mdiIdsByType(KObjectType::Graph).size();
    action("New Graphic")->trigger();
    EXPECT_EQ(manager->mdiIdsByType(KObjectType::Graph).size(), graphs + 1);
    EXPECT_TRUE(action("Fit Curve")->isEnabled());
}
