/*
 * Checks how the main window's layout survives from one run to the next, and how a stored position
 * and size are fitted to the screens. The window tests treat openWindow() as a program start and
 * closeWindow() as an exit, so what passes between two starts goes through the QSettings stores.
 * One store holds the start-up layout and is filled at opening; the other holds the user's layout
 * and is filled at closing. The last test needs no window and calls the placement functions
 * directly with made-up screens.
 */
#include "MainWindowFixture.h"

#include "gui/CorvaneApp/KuiWindowPlacement.h"

#include <QDockWidget>
#include <QGuiApplication>
#include <QScreen>
#include <QToolBar>
#include <QTreeWidget>

namespace {

// Sorted so that the result can be compared with a literal list; a store that was never written
// gives an empty list.
QStringList keysOf(const QString& application)
{
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, "Quarvo Lab.", application);
    QStringList keys = store.allKeys();
    keys.sort();
    return keys;
}

// Looks the dock up by object name on each call, so it can be used again after a reopening. The
// names passed begin with a space, and a name that matches nothing gives null, which the callers
// do not test for.
QDockWidget* dock(const char* name)
{
    return KuiCorvaneApp::instance()->findChild<QDockWidget*>(name);
}

QToolBar* toolBar(const char* name)
{
    return KuiCorvaneApp::instance()->findChild<QToolBar*>(name);
}

TEST_F(MainWindowTest, FirstStartWritesTheDefaultStoreAndExitTheUserStore)
{
    openWindow();
    // Position, size and window state are absent here, unlike in the user store below: the default
    // layout carries no geometry.
    EXPECT_EQ(keysOf("Corvane V2 Default"),
              (QStringList {"DataExplorer/Header/State", "MainWindow/State", "Sequencer/SeqNodes/Header/State",
                            "Sequencer/SeqVariables/Header/State", "Sequencer/Splitter", "ViewExplorer/Header/State"}));
    EXPECT_TRUE(keysOf("Corvane V2").isEmpty()); // written only at shutdown
    closeWindow();
    EXPECT_EQ(keysOf("Corvane V2"),
              (QStringList {"DataExplorer/Header/State", "MainWindow/Pos", "MainWindow/Size", "MainWindow/State",
                            "MainWindow/WindowState", "Sequencer/SeqNodes/Header/State",
                            "Sequencer/SeqVariables/Header/State", "Sequencer/Splitter", "ViewExplorer/Header/State"}));
}

TEST_F(MainWindowTest, WorkspaceComesBackAtTheNextStart)
{
    KuiCorvaneApp* window = openWindow();
    window->show();
    window->resize(700, 500);
    window->move(20, 30);
    // Each of these changes is the opposite of the start-up layout, so finding them after the
    // reopening proves that they were stored.
    dock(" Data Explorer")->show();
    dock(" Sequencer")->hide();
    toolBar("Zoom Utility")->show();
    // The explorer is the tree itself.
    qobject_cast<QTreeWidget*>(window->findChild<QDockWidget*>(" Data Explorer")->widget())->setColumnHidden(4, true);
    // Read back instead of assuming (20, 30), since the platform may adjust a move.
    const QPoint position = window->pos();
    closeWindow();

    window = openWindow();
    EXPECT_EQ(window->size(), QSize(700, 500));
    EXPECT_EQ(window->pos(), position);
    EXPECT_FALSE(window->windowState() & Qt::WindowMaximized);
    // isHidden() gives the widget's own state, while isVisible() would also depend on the main
    // window being shown.
    EXPECT_FALSE(dock(" Data Explorer")->isHidden());
    EXPECT_TRUE(dock(" Sequencer")->isHidden());
    EXPECT_FALSE(toolBar("Zoom Utility")->isHidden());
    EXPECT_TRUE(qobject_cast<QTreeWidget*>(dock(" Data Explorer")->widget())->isColumnHidden(4));

    // "Restore Default Workspace" brings back the start-up layout without moving the window.
    window->show();
    // Differs from the stored 700 x 500, so a restore that also applied the stored size would be
    // noticed.
    window->resize(640, 480);
    const QPoint before = window->pos();
    action("Restore Default Workspace")->trigger();
    EXPECT_TRUE(dock(" Data Explorer")->isHidden());
    EXPECT_FALSE(dock(" Sequencer")->isHidden());
    EXPECT_TRUE(toolBar("Zoom Utility")->isHidden());
    EXPECT_FALSE(qobject_cast<QTreeWidget*>(dock(" Data Explorer")->widget())->isColumnHidden(4));
    EXPECT_EQ(window->size(), QSize(640, 480));
    EXPECT_EQ(window->pos(), before);
}

TEST_F(MainWindowTest, MaximisedWindowIsStoredWithItsNormalGeometry)
{
    KuiCorvaneApp* window = openWindow();
    // Set before maximising, this is the normal size that must be stored in place of the maximised
    // one.
    window->resize(600, 400);
    window->show();
    window->showMaximized();
    closeWindow();
    {
        QSettings store(QSettings::NativeFormat, QSettings::UserScope, "Quarvo Lab.", "Corvane V2");
        EXPECT_TRUE(store.value("MainWindow/WindowState").toBool());
        EXPECT_EQ(store.value("MainWindow/Size").toSize(), QSize(600, 400));
    }
    window = openWindow();
    EXPECT_TRUE(window->windowState() & Qt::WindowMaximized);
}

TEST_F(MainWindowTest, StoredGeometryOutsideTheScreensIsBroughtBack)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const struct {
        QPoint storedPos;
        QSize storedSize;
        QPoint pos;
        QSize size;
    } cases[] = {
        {QPoint(5000, 5000), QSize(400, 300), QPoint(0, 0), QSize(400, 300)},
        {screen.topLeft() + QPoint(10, 10), QSize(400, 300), screen.topLeft() + QPoint(10, 10), QSize(400, 300)},
        {QPoint(-3000, 10), QSize(20000, 15000), QPoint(0, 0), screen.size()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.storedPos.x());
        {
            // The inner scope destroys the QSettings object, which writes its changes out before
            // the window opens and reads them. It also replaces what the previous case saved on
            // closing.
            QSettings store(QSettings::NativeFormat, QSettings::UserScope, "Quarvo Lab.", "Corvane V2");
            store.setValue("MainWindow/Pos", c.storedPos);
            store.setValue("MainWindow/Size", c.storedSize);
        }
        KuiCorvaneApp* window = openWindow();
        EXPECT_EQ(window->pos(), c.pos);
        EXPECT_EQ(window->size(), c.size);
        closeWindow();
    }
}

TEST(WindowPlacement, PositionAndSizeOnTheScreens)
{
    // The first screen covers x 0 to 1919 and y 0 to 1039, the second x 1920 to 3199 and y 0 to
    // 1023. So (1920, 1040) is level with the second screen in x but below it in y.
    const QList<QRect> twoScreens {QRect(0, 0, 1920, 1040), QRect(1920, 0, 1280, 1024)};
    const struct {
        QPoint stored;
        QSize size;
        QPoint position;
        QSize fitted;
    } cases[] = {
        {QPoint(100, 100), QSize(800, 600), QPoint(100, 100), QSize(800, 600)},
        {QPoint(5000, 5000), QSize(800, 600), QPoint(0, 0), QSize(800, 600)},
        {QPoint(1919, 1039), QSize(800, 600), QPoint(1919, 1039), QSize(800, 600)}, // border included
        {QPoint(1920, 1040), QSize(800, 600), QPoint(0, 0), QSize(800, 600)},       // just outside both
        {QPoint(2000, 10), QSize(1600, 1200), QPoint(2000, 10), QSize(1280, 1024)}, // second screen's size
        {QPoint(-10, 10), QSize(2500, 500), QPoint(0, 0), QSize(1920, 500)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString("%1,%2").arg(c.stored.x()).arg(c.stored.y()).toStdString());
        // The size is fitted at the corrected position, not the stored one: (-10, 10) is on no
        // screen and becomes (0, 0), so the first screen cuts the width from 2500 to 1920 and
        // leaves the height at 500.
        const QPoint position = placeOnScreens(c.stored, twoScreens);
        EXPECT_EQ(position, c.position);
        EXPECT_EQ(fitOnScreens(c.size, position, twoScreens), c.fitted);
    }
    // Without screens even (5, 5) falls back to the origin, and the size passes unchanged because
    // nothing limits it.
    EXPECT_EQ(placeOnScreens(QPoint(5, 5), {}), QPoint(0, 0));
    EXPECT_EQ(fitOnScreens(QSize(9000, 9000), QPoint(0, 0), {}), QSize(9000, 9000));
}

} // namespace
