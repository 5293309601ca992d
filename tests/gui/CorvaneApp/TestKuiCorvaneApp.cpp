/*
 * Tests the main window of the application from its creation to its deletion, mostly in the state
 * it has before data is opened. The tests open the window through the MainWindowTest fixture, then
 * read the Qt object tree or trigger actions found by their text. Helper functions turn a menu or
 * toolbar into a list of strings, so that its content and order are compared in one expectation.
 * The window is a single instance shared through KuiCorvaneApp::instance(), so it is closed before
 * another one is opened in the same test. Dialogs are not answered by hand: requests are read back
 * from the fixture's questions, or get their reply from its answer callback.
 */
#include "MainWindowFixture.h"

#include "gui/data-viewer/KuiScaleWidget.h"
#include "gui/data-viewer/mdi/KuiMdiArea.h"
#include "gui/sequencer/KuiSequencerDock.h"

#include "TestSupport.h"

#include <QDockWidget>
#include <QFile>
#include <QTabWidget>
#include <QDoubleSpinBox>
#include <QMenuBar>
#include <QShortcut>
#include <QToolBar>
#include <QWidgetAction>

namespace {

// The two markers keep entries without a useful text apart. A plain action with an empty text
// still gives "", as the first entry of the "View Utility" toolbar does.
QString entryText(QAction* entry)
{
    if (entry->isSeparator())
        return "-";
    if (qobject_cast<QWidgetAction*>(entry))
        return "[widget]";
    return entry->text();
}

// The visible entries of a menu or toolbar: action texts, "-" for a separator, a sub-menu by
// its title.
QStringList entries(const QWidget* holder)
{
    QStringList texts;
    for (QAction* entry : holder->actions()) {
        // This is the action's own flag and does not depend on the holder being on screen, so a
        // hidden toolbar still lists its content.
        if (entry->isVisible())
            texts << entryText(entry);
    }
    return texts;
}

// A menu found by its entry in the menu bar or in a parent menu. (A menu given to a toolbar
// button as its drop-down takes that button's text as its own title, so menus are found by
// the entry that shows them.)
QMenu* menuEntered(const QWidget* holder, const QString& title)
{
    // The search is depth first and the first match wins: "&Filter" is reached by passing "&File",
    // "S&ystem" and "&View" with their sub-menus, then going down into "&Processing". The text
    // must match exactly, including the "&" of the mnemonic. The result is null if no entry
    // matches.
    for (QAction* entry : holder->actions()) {
        if (!entry->menu())
            continue;
        if (entry->text() == title)
            return entry->menu();
        if (QMenu* inner = menuEntered(entry->menu(), title))
            return inner;
    }
    return nullptr;
}

// Needs a window that is already open, because instance() is null before creation and is used here
// without a check.
QMenu* menuTitled(const QString& title)
{
    return menuEntered(KuiCorvaneApp::instance()->menuBar(), title);
}

TEST_F(MainWindowTest, FirstStartShowsOnlyTheSequencerDock)
{
    KuiCorvaneApp* window = openWindow();
    EXPECT_EQ(window->windowTitle(), "Corvane 2.9.0b");
    EXPECT_EQ(window->iconSize(), QSize(20, 20));
    EXPECT_FALSE(window->windowIcon().isNull());
    EXPECT_NE(qobject_cast<KuiMdiArea*>(window->centralWidget()), nullptr);
    EXPECT_EQ(window->centralWidget(), window->mdiArea());
    EXPECT_NE(window->statusBar(), nullptr);

    // Rows are in creation order, since they are paired by index with the docks found below. The
    // leading space belongs to the names. Object name and title have separate columns because they
    // differ for " Sequencer" and " Progress Explorer".
    const struct {
        const char* name;
        const char* title;
        Qt::DockWidgetArea area;
        bool shown;
        bool floating;
    } docks[] = {
        {" Scale Histogram", " Scale Histogram", Qt::BottomDockWidgetArea, false, false},
        {" Sequencer", " Sequencer (New Sequence*)", Qt::BottomDockWidgetArea, true, false},
        {" Data Explorer", " Data Explorer", Qt::BottomDockWidgetArea, false, false},
        {" View Info", " View Info", Qt::RightDockWidgetArea, false, false},
        {" Progress Explorer", " Progress", Qt::LeftDockWidgetArea, false, true},
    };
    // The search stops at direct children, so a dock widget nested deeper in the window would not
    // count.
    const QList<QDockWidget*> found = window->findChildren<QDockWidget*>(QString(), Qt::FindDirectChildrenOnly);
    // A wrong count has to end the test here, because the loop uses fixed indexes into the list.
    ASSERT_EQ(found.size(), 5);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(docks[i].name);
        EXPECT_EQ(found.at(i)->objectName(), docks[i].name); // creation order
        EXPECT_EQ(found.at(i)->windowTitle(), docks[i].title);
        EXPECT_EQ(window->dockWidgetArea(found.at(i)), docks[i].area);
        // isHidden() looks at the dock's own state, whereas isVisible() would also be false for a
        // dock whose main window is not shown.
        EXPECT_EQ(!found.at(i)->isHidden(), docks[i].shown);
        EXPECT_EQ(found.at(i)->isFloating(), docks[i].floating);
    }
    EXPECT_EQ(found.at(1), window->sequencerDock());

    const struct {
        const char* name;
        QStringList content;
    } toolBars[] = {
        {"File Utility", {"Open File...", "Save"}},
        {"View Organization Utility", {"View(s) arrangement"}},
        {"View Utility", {"", "Central Axis", "Grid", "-", "Manual Scale", "Auto Scale Scope", "[widget]"}},
        {"Zoom Utility", {"Zoom In", "Zoom Out", "Zoom 1x", "Zoom Fit", "[widget]"}},
        {"Processing Utility", {"Data Processings"}},
    };
    // Unlike the dock search, this one goes through all levels, so a toolbar placed inside a dock
    // or another child widget would change the count and the order.
    const QList<QToolBar*> bars = window->findChildren<QToolBar*>();
    ASSERT_EQ(bars.size(), 5);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(toolBars[i].name);
        EXPECT_EQ(bars.at(i)->objectName(), toolBars[i].name);
        EXPECT_EQ(bars.at(i)->windowTitle(), toolBars[i].name);
        EXPECT_EQ(window->toolBarArea(bars.at(i)), Qt::TopToolBarArea);
        EXPECT_TRUE(bars.at(i)->isHidden());
        EXPECT_EQ(entries(bars.at(i)), toolBars[i].content);
    }

    // Found by type alone: another QDoubleSpinBox that the search meets earlier would be checked
    // in place of the zoom box.
    auto* zoom = window->findChild<QDoubleSpinBox*>();
    ASSERT_NE(zoom, nullptr);
    EXPECT_EQ(zoom->suffix(), " %");
    EXPECT_EQ(zoom->decimals(), 2);
    EXPECT_DOUBLE_EQ(zoom->minimum(), 0.1);
    EXPECT_DOUBLE_EQ(zoom->maximum(), 26400);
    EXPECT_DOUBLE_EQ(zoom->value(), 100);
    EXPECT_EQ(zoom->buttonSymbols(), QAbstractSpinBox::NoButtons);

    // The drop-down menus of the toolbar buttons.
    EXPECT_EQ(action("View(s) arrangement")->menu(), menuTitled("&Window"));
    // Pointers are compared, so the button must open the same QMenu object that the menu bar
    // shows. A second menu with equal entries would fail.
    EXPECT_EQ(action("Data Processings")->menu(), menuTitled("&Processing"));
    // This button has an empty text, so it is taken by its position as the first action of its
    // toolbar. Inserting an action before it breaks the checks below.
    QAction* colorMapButton = window->findChild<QToolBar*>("View Utility")->actions().first();
    EXPECT_EQ(colorMapButton->menu(), menuTitled("&Colormap"));
    EXPECT_EQ(colorMapButton->toolTip(), "Toggle colormap");
    EXPECT_EQ(entries(action("Auto Scale Scope")->menu()),
              (QStringList {"Scale based on Image", "Scale based on Cube"}));
}

TEST_F(MainWindowTest, LoggerIsConfiguredWithTheTitle)
{
    openWindow({"--loglevel=DBG"});
    const QList<QByteArray> lines = testsupport::readFile(logPath()).split('\n');
    ASSERT_FALSE(lines.isEmpty());
    // Only the end of the line is compared, so what the logger writes before the "]" may vary. The
    // message has to be on the first line of the log.
    EXPECT_TRUE(lines.first().endsWith("] ******** Corvane 2.9.0b : KLog configured and started ********"))
        << lines.first().constData();
}

TEST_F(MainWindowTest, UnopenableLogFileIsReportedOnStandardError)
{
    ::testing::internal::CaptureStderr();
    // The log file is placed in a sub-folder that the test does not create, so opening it fails.
    // The start-up steps are written out here, and standard error is captured around all of them.
    parseCommandLine({"corvane", "--logfile=" + folder.filePath("missing/folder/corvane.log")});
    KuiCorvaneApp::createInstance();
    KuiCorvaneApp::instance()->init();
    // Ends the capture. It is done before the expectations, so that the text can be searched and
    // also printed with a failure.
    const std::string error = ::testing::internal::GetCapturedStderr();
    // The search text leaves out the start of the path, which depends on the test folder, and the
    // closing quote makes sure that the file name ends there.
    EXPECT_NE(error.find("missing/folder/corvane.log\" cannot be opened"), std::string::npos) << error;
    EXPECT_NE(KuiCorvaneApp::instance()->findChild<QMenuBar*>(), nullptr); // the window is built all the same
}

TEST_F(MainWindowTest, MenuBarAndEntriesInOrder)
{
    // The degree sign lies outside ASCII, so these texts are decoded explicitly as UTF-8.
    const QString rotate90 = QString::fromUtf8("Rotate 90\u00b0 clockwise");
    const QString rotate180 = QString::fromUtf8("Rotate 180\u00b0");
    // A turn of 270 degrees clockwise, which the menu words as 90 degrees counter-clockwise.
    const QString rotate270 = QString::fromUtf8("Rotate 90\u00b0 counter-clockwise");
    const struct {
        // Matters only for "&View" and "&Data", which have one row for each setting. The other
        // rows hold false but are checked in both passes.
        bool runLevel;
        const char* menu;
        QStringList entries;
    } cases[] = {
        {false, "&File", {"Open File...", "Save", "Save As...", "Close File", "Close All Files", "-",
                          "Open Sequence...", "Save Sequence...", "-", "New Graphic", "-", "Exit"}},
        {false, "S&ystem", {"Connect...", "Disconnect", "-"}},
        {false, "&View", {"&Zoom", "&Colormap", "Central Axis", "Grid", "-"}},
        {true, "&View", {"&Zoom", "&Colormap", "Central Axis", "Grid", "-", "@View Info Settings"}},
        {false, "&Zoom", {"Zoom In", "Zoom Out", "Zoom 1x", "Zoom Fit", "User Defined Zoom"}},
        {false, "&Colormap", {"Gray", "Jet"}},
        {false, "&Processing", {"&Filter", "&Data", "&Transform", "&Synthesis Image", "&Arithmetic Operations",
                                "&Registration Correction", "Wavelength Rectification"}},
        {false, "&Filter", {"Gaussian Filter", "Pseudo-Normalization Filter"}},
        {false, "&Data", {"Change Units", "Duplicate", "Extract Current Image", "Crop and Binning", "Fit Curve"}},
        {true, "&Data", {"Change Units", "@Edit Meta Info", "Duplicate", "Extract Current Image",
                         "Crop and Binning", "Fit Curve"}},
        {false, "&Transform", {rotate90, rotate180, rotate270, "Flip Horizontally", "Flip Vertically"}},
        {false, "&Synthesis Image", {"Mean Image", "Median Image", "Minimum Image", "Maximum Image"}},
        {false, "&Arithmetic Operations", {"Unary Operators", "Binary Operators", "Normalization"}},
        {false, "&Registration Correction", {"Auto Detection", "From Cube Parameters"}},
        {false, "&Settings", {"Restore Default Workspace"}},
        {false, "&Window", {"Tile Grid", "Tile Vertical", "Tile Horizontal", "Cascade"}},
        {false, "&Help", {"About Corvane...", "-", "Generate Health Report..."}},
    };
    for (bool runLevel : {false, true}) {
        SCOPED_TRACE(runLevel ? "with --runlevel" : "without --runlevel");
        KuiCorvaneApp* window = openWindow(runLevel ? QStringList {"--runlevel=kyrno"} : QStringList {});
        EXPECT_EQ(entries(window->menuBar()), (QStringList {"&File", "S&ystem", "&View", "&Processing",
                                                            "&Settings", "&Window", "&Help"}));
        for (const auto& c : cases) {
            // In the pass without a run level, the true rows of "&View" and "&Data" are skipped;
            // in the other pass, their false rows. "&File" is never skipped. Another menu that
            // varies with the run level needs two rows and its name in this condition, otherwise
            // both rows are checked in each pass and one of them fails.
            if (c.runLevel != runLevel && (QString(c.menu) == "&View" || QString(c.menu) == "&Data"))
                continue;
            SCOPED_TRACE(c.menu);
            QMenu* menu = menuTitled(c.menu);
            ASSERT_NE(menu, nullptr);
            EXPECT_EQ(entries(menu), c.entries);
        }
        // The application is a single instance, so this window has to go before the next pass
        // opens one with other arguments.
        closeWindow();
    }
}

TEST_F(MainWindowTest, ActionsShortcutsStatesAndStatusTips)
{
    // Without a data window the zoom, axis, grid and scale commands are disabled, and so are
    // the commands on images, cubes and graphs; the window arrangements work at any time.
    const struct {
        const char* text;
        // Written in Qt's portable form, which toString() gives by default, so it does not vary
        // with the platform. An empty string means no shortcut.
        const char* shortcut;
        // Not every processing command starts disabled: "Mean Image" and "Gaussian Filter", for
        // example, are expected to be enabled with no data open.
        bool enabled;
        bool checkable;
        // "Gray" is the one row with true here, which agrees with isGrayColorMap() being checked
        // after the loop.
        bool checked;
        // The tip repeats the shortcut as plain text, so a changed key usually means editing two
        // columns: "Ctrl+O" and "[Ctrl+O]".
        const char* statusTip;
    } cases[] = {
        {"Open File...", "Ctrl+O", true, false, false, "Open one or more files [Ctrl+O]"},
        {"Save", "Ctrl+S", true, false, false, "Save file [Ctrl+S]"},
        {"Save As...", "Ctrl+Alt+S", true, false, false, "Save file as... [Ctrl+Alt+S]"},
        {"New Graphic", "", true, false, false, "Create a new graphic display"},
        {"Close File", "Ctrl+W", true, false, false, "Close file from Corvane [Ctrl+W]"},
        {"Close All Files", "Ctrl+Shift+W", true, false, false, "Close all files from Corvane [Ctrl+Shift+W]"},
        {"Exit", "", true, false, false, ""},
        {"Open Sequence...", "", true, false, false, "Load a sequence file into the sequencer"},
        {"Save Sequence...", "", true, false, false, "Save the current sequence"},
        {"Connect...", "F8", true, false, false, "Open a connection to a new system [F8]"},
        {"Disconnect", "F9", false, false, false, "Close the connection with the current system [F9]"},
        {"Tile Grid", "", true, false, false, "Tile in a grid all opened view(s)"},
        {"Cascade", "", true, false, false, "Cascade all opened view(s)"},
        {"Zoom In", "Ctrl++", false, false, false, "Zoom In [Ctrl++] All: [Shift+Ctrl++]"},
        {"Zoom Out", "Ctrl+-", false, false, false, "Zoom Out [Ctrl+-] All: [Shift+Ctrl+-]"},
        {"Zoom 1x", "Ctrl+*", false, false, false, "Zoom 1x [Ctrl+*] All: [Shift+Ctrl+*]"},
        {"Zoom Fit", "Ctrl+/", false, false, false, "Zoom Fit [Ctrl+/] All: [Shift+Ctrl+/]"},
        {"User Defined Zoom", "", false, false, false, "User defined Zoom All: [Shift]"},
        {"Gray", "", true, true, true, "Gray colormap All: [Shift]"},
        {"Jet", "", true, true, false, "Jet colormap All: [Shift]"},
        {"Central Axis", "", false, true, false, "Show/Hide axis All: [Shift]"},
        {"Grid", "", false, true, false, "Show/Hide grid All: [Shift]"},
        {"Manual Scale", "", false, true, false, "Toggle auto/manual scale All: [Shift]"},
        {"Scale based on Cube", "", true, false, false,
         "Compute auto scale bounds based on all images in the cube All: [Shift]"},
        {"Data Processings", "", true, false, false, "Data Processings library"},
        {"Change Units", "", false, false, false, "Change default units"},
        {"Mean Image", "", true, false, false, "Synthetize the mean image of the cube"},
        {"Median Image", "", true, false, false, ""},
        {"Unary Operators", "", false, false, false, "Operators such as opposite, inverse, square or absolute"},
        {"Crop and Binning", "", false, false, false, "Apply crop and binning"},
        {"Flip Vertically", "", false, false, false, "Flip data Vertically"},
        {"Binary Operators", "", false, false, false, "Operators such as add, subtract, multiply or divide"},
        {"Gaussian Filter", "", true, false, false, "Apply a Gaussian filter on the image(s)"},
        {"Pseudo-Normalization Filter", "", true, false, false, "To do..."},
        {"Normalization", "", false, false, false, "Perform a full normalization"},
        {"Fit Curve", "", false, false, false, "Fit a function to a curve"},
        {"Restore Default Workspace", "", true, false, false, ""},
        {"About Corvane...", "Ctrl+F2", true, false, false, ""},
        {"Generate Health Report...", "", true, false, false, ""},
    };
    KuiCorvaneApp* window = openWindow();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        QAction* act = action(c.text);
        // Guards the pointer used below; a text that finds no action ends the test, and the trace
        // names the row.
        ASSERT_NE(act, nullptr);
        EXPECT_EQ(act->shortcut().toString(), c.shortcut);
        EXPECT_EQ(act->isEnabled(), c.enabled);
        EXPECT_EQ(act->isCheckable(), c.checkable);
        EXPECT_EQ(act->isChecked(), c.checked);
        EXPECT_EQ(act->statusTip(), c.statusTip);
    }
    // With this context the key works only while a widget that holds the action has the focus,
    // whereas the Qt default reacts in the whole window.
    EXPECT_EQ(action("Close File")->shortcutContext(), Qt::WidgetShortcut);
    EXPECT_TRUE(window->isGrayColorMap());
    EXPECT_FALSE(window->isCentralAxisOn());
    EXPECT_FALSE(window->isGridOn());

    // The "All" variants of the four zoom shortcuts.
    QStringList allKeys;
    for (QShortcut* shortcut : window->findChildren<QShortcut*>()) {
        allKeys << shortcut->key().toString();
        EXPECT_EQ(shortcut->context(), Qt::WindowShortcut);
    }
    // The order is that of the search through the window's children: in, out, 1x, fit. Qt writes
    // Ctrl before Shift, so "[Shift+Ctrl++]" in the status tip of "Zoom In" appears here as
    // "Ctrl+Shift++".
    EXPECT_EQ(allKeys, (QStringList {"Ctrl+Shift++", "Ctrl+Shift+-", "Ctrl+Shift+*", "Ctrl+Shift+/"}));
}

TEST_F(MainWindowTest, ColourMapsAreExclusiveAndTheScaleButtonFollowsTheScaleWidget)
{
    KuiCorvaneApp* window = openWindow();
    action("Jet")->trigger();
    EXPECT_FALSE(action("Gray")->isChecked());
    EXPECT_FALSE(window->isGrayColorMap());
    // Switches back as well, so that exclusion is checked in both directions.
    action("Gray")->trigger();
    EXPECT_FALSE(action("Jet")->isChecked());
    EXPECT_TRUE(window->isGrayColorMap());

    QAction* manual = action("Manual Scale");
    KcScaleData model;
    // The test hands its own model to the scale widget, so that the effect of toggling the action
    // can be read from the model afterwards.
    window->scaleWidget()->setScaleData(&model);
    // Emitting the widget's signal directly tests its connection to the action without opening any
    // data.
    emit window->scaleWidget()->sigScaleEnableChanged(true);
    EXPECT_TRUE(manual->isEnabled());
    window->scaleWidget()->slotEnableScaleAbsolute(true);
    EXPECT_TRUE(manual->isChecked());
    // The slot above checked the action, so this unchecks it and tests the opposite direction:
    // from the action to the model, which must then report mode 0.
    manual->toggle();
    EXPECT_EQ(model.getScaleMode(), 0);
    emit window->scaleWidget()->sigScaleEnableChanged(false);
    EXPECT_FALSE(manual->isEnabled());
    // Sent while "Manual Scale" is disabled, which shows that the scope button is enabled by a
    // signal of its own.
    emit window->scaleWidget()->sigScopeEnableChanged(true);
    EXPECT_TRUE(action("Auto Scale Scope")->isEnabled());
}

TEST_F(MainWindowTest, ConnectWithoutAnySystemWarnsAndChangesNothing)
{
    openWindow();
    action("Connect...")->trigger();
    // Exactly one dialog may have been requested. The assertion also protects the first() calls
    // below, which need a list that is not empty.
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(questions.first().kind, KuiDialogs::Kind::Warning);
    EXPECT_EQ(questions.first().title, "No System Available");
    EXPECT_EQ(questions.first().text, "There is currently no system available!");
    EXPECT_EQ(questions.first().buttons, QMessageBox::Ok);
    EXPECT_EQ(questions.first().parent, KuiCorvaneApp::instance());
    EXPECT_FALSE(action("Disconnect")->isEnabled());
}

TEST_F(MainWindowTest, HelpShowsThePlaceholderBox)
{
    // The slot is called directly, as the "&Help" menu has no entry for it.
    openWindow()->slotHelp();
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(questions.first().kind, KuiDialogs::Kind::Warning);
    EXPECT_EQ(questions.first().title, "My Application");
    EXPECT_EQ(questions.first().text, "Help slot");
}

TEST_F(MainWindowTest, ExitClosesTheWindowAndCountsStartAtZero)
{
    KuiCorvaneApp* window = openWindow();
    EXPECT_EQ(window->cubeCount(), 0);
    EXPECT_EQ(window->imageCount(), 0);
    EXPECT_EQ(window->graphCount(), 0);
    // Without this the window would already be invisible, and the last expectation would pass even
    // if "Exit" did nothing.
    window->show();
    ASSERT_TRUE(window->isVisible());
    action("Exit")->trigger();
    // The pointer is used after closing, so "Exit" may hide the window but must not delete it at
    // once.
    EXPECT_FALSE(window->isVisible());
}

TEST_F(MainWindowTest, SingletonLivesFromCreationToDeletion)
{
    // Also depends on earlier tests in the same process having deleted their instance.
    EXPECT_EQ(KuiCorvaneApp::instance(), nullptr);
    openWindow();
    EXPECT_NE(KuiCorvaneApp::instance(), nullptr);
    closeWindow();
    EXPECT_EQ(KuiCorvaneApp::instance(), nullptr);
}

} // namespace

TEST_F(MainWindowTest, SequenceCommandsSaveAndOpenThroughTheSequencerDock)
{
    openWindow();
    KuiSequencerDock* sequencer = KuiCorvaneApp::instance()->sequencerDock();
    const QString path = folder.filePath("run.seq");
    // Stands in for the user in file dialogs: saving and opening both get the same path, and any
    // other request gets a default reply. The path is captured by value, so the callback does not
    // depend on a local variable of this test.
    answer = [path](const KuiDialogs::Request& request) {
        KuiDialogs::Answer reply;
        if (request.kind == KuiDialogs::Kind::SaveFile || request.kind == KuiDialogs::Kind::OpenFile)
            reply.files << path;
        return reply;
    };
    action("Save Sequence...")->trigger();
    // Saving comes first because it creates the file that the next command loads. Without the
    // file, the rest of the test has nothing to open.
    ASSERT_TRUE(QFile::exists(path));
    action("Open Sequence...")->trigger();
    // The opened sequence must get a tab of its own at index 1, next to the one at index 0, and
    // "run.seq" gives it the title "run", without the suffix.
    EXPECT_EQ(sequencer->tabCount(), 2);
    EXPECT_EQ(sequencer->tabWidget()->tabText(1), "run");
}
