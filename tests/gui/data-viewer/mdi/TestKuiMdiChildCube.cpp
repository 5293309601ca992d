/*
 * Tests cube and image windows through the data manager that owns them: labels and sliders, window
 * size, painted colours, mouse selection, and above all closing. A close runs from the question
 * (answered by the fixture's click or answer) to an optional save handler, then to
 * slotSaveEnded(), and the window goes only after a successful save. Saves are simulated with
 * setSaveHandlers(), whose starter returns whether a save began; the end is reported separately,
 * often from a zero timer. The tests are order-sensitive in one respect: handlers capture locals
 * by reference and so must not be called after those locals are gone.
 */
#include "gui/data-viewer/DataWindowFixture.h"
#include "gui/data-viewer/KuiImageFeeder.h"
#include "gui/data-viewer/mdi/KuiMdiArea.h"
#include "processor/image/KcIntensityRgbConverterImpl.h"
#include "processor/KcPreviewStrategy.h"
#include "util/KThreadStart.h"
#include "TestSupport.h"
#include <QMouseEvent>

#include <QMdiSubWindow>
#include <QSignalSpy>
#include <QTimer>
#include <QToolBar>

namespace {
// Gives each plane its own value, 550.25 for plane 0 and 552.25 for plane 2, so a label made from
// the wrong plane would show.
QMap<QString, QVariant> wavelengthOf(int plane)
{
    return {{"Wavelength", 550.25 + plane}};
}
}

TEST_F(DataWindowTest, PlaneLabels)
{
    struct Case {
        const char* name;
        QMap<QString, QVariant> cubeInfo;
        std::function<QMap<QString, QVariant>(int)> planeInfo;
        int index;
        QString expected;
    };
    // The label takes the value under the cube's axis key. A wavelength gets two decimals and nm
    // by default; a plane wavelength is found even without a key. With no value to show, the label
    // counts from one: index 2 of 12 planes reads "3 of 12". For Angle at index 3, 1.25 * 3 = 3.75
    // becomes "3.8" with one decimal.
    const Case cases[] = {
        {"wavelength, default decimals", {{"Cube/ZAxis/Key", "Wavelength"}}, wavelengthOf, 0, "550.25 nm"},
        {"wavelength, no decimals", {{"Cube/ZAxis/Key", "Wavelength"}, {"Cube/ZAxis/Decimals", 0}}, wavelengthOf, 0,
         "550 nm"},
        {"found without a key", {}, wavelengthOf, 2, "552.25 nm"},
        {"index axis", {{"Cube/ZAxis/Key", "Index"}}, nullptr, 2, "3 of 12"},
        {"nothing known", {}, nullptr, 11, "12 of 12"},
        {"text value, own unit", {{"Cube/ZAxis/Key", "Filter"}, {"Cube/ZAxis/Unit", "pos"}},
         [](int p) { return QMap<QString, QVariant> {{"Filter", QString("F%1").arg(p)}}; }, 4, "F4 pos"},
        {"decimals given on a numeric key", {{"Cube/ZAxis/Key", "Angle"}, {"Cube/ZAxis/Decimals", 1}},
         [](int p) { return QMap<QString, QVariant> {{"Angle", 1.25 * p}}; }, 3, "3.8"},
    };
    for (const Case& c : cases) {
        KcCubePtr made = cube(2, 2, 12, "c", 0, nullptr, c.planeInfo);
        made->setInfoMap(c.cubeInfo);
        EXPECT_EQ(KuiMdiChildCube::planeText(made.data(), c.index), c.expected) << c.name;
    }
}

TEST_F(DataWindowTest, CubeAndImageWindowsTitlesAndSliders)
{
    const int image = manager->newCubeWindow(cube(4, 3, 1, "single", 0));
    // The last argument is the file state. A state of 0 means saved, while 2 is an unsaved one and
    // brings the "*" in the display title checked below.
    const int stack = manager->newCubeWindow(cube(4, 3, 2, "stack", 2));
    KuiMdiChildCube* imageWindow = cubeWindow(image);
    KuiMdiChildCube* stackWindow = cubeWindow(stack);
    ASSERT_TRUE(imageWindow && stackWindow);
    EXPECT_EQ(stack, image + 1);
    EXPECT_EQ(imageWindow->getObjectType(), KObjectType::Image);
    EXPECT_TRUE(imageWindow->cubeToolBar()->isHidden());
    EXPECT_EQ(stackWindow->getObjectType(), KObjectType::Cube);
    EXPECT_FALSE(stackWindow->cubeToolBar()->isHidden());
    // The slider counts planes from one, so its maximum is the plane count and not the last index.
    EXPECT_EQ(stackWindow->imageSlider()->maximum(), 2);
    EXPECT_EQ(imageWindow->windowTitle(), QString("[*]%1: single").arg(KuiMdiChild::paddedId(image)));
    EXPECT_EQ(imageWindow->displayTitle(), QString("%1: single").arg(KuiMdiChild::paddedId(image)));
    EXPECT_EQ(stackWindow->displayTitle(), QString("*%1: stack").arg(KuiMdiChild::paddedId(stack)));
    EXPECT_EQ(manager->mdiIdsByType(KObjectType::Cube), QList<int> {stack});
    EXPECT_EQ(manager->mdiIds(), (QList<int> {image, stack}));
}

TEST_F(DataWindowTest, MovingTheSliderShowsTheOtherPlaneOnce)
{
    const int id = manager->newCubeWindow(cube(4, 3, 12, "c"));
    KuiMdiChildCube* window = cubeWindow(id);
    // The signal has two overloads, so each spy must name the one it means. Both have to fire for
    // a plane change, and each just once.
    QSignalSpy index(window, qOverload<int>(&KuiMdiChildImageViewer::sigImageIdxChanged));
    QSignalSpy withData(window, qOverload<KcCubeCPtr, int>(&KuiMdiChildImageViewer::sigImageIdxChanged));
    // Slider position 3 is plane index 2, since positions start at one and indices at zero.
    window->imageSlider()->setValue(3);
    window->slotSetImage(); // the same position again: nothing
    ASSERT_EQ(index.count(), 1);
    EXPECT_EQ(index.at(0).at(0).toInt(), 2);
    EXPECT_EQ(withData.count(), 1);
    EXPECT_EQ(window->planeLabel()->text(), "3 of 12");
    EXPECT_EQ(window->getImageIndex(), 2);
}

TEST_F(DataWindowTest, ReplacingWithFewerPlanesResetsTheSlider)
{
    const int id = manager->newCubeWindow(cube(4, 3, 12, "c"));
    KuiMdiChildCube* window = cubeWindow(id);
    window->setColorMap(1);
    // Position 10 does not exist in the five-plane cube that follows, so the window has to fall
    // back to the first plane. The colour map is a setting of the window and survives the change.
    window->imageSlider()->setValue(10);
    manager->slotNewCube(cube(4, 3, 5, "smaller"), id);
    EXPECT_EQ(window->imageSlider()->maximum(), 5);
    EXPECT_EQ(window->getImageIndex(), 0);
    EXPECT_EQ(window->planeLabel()->text(), "1 of 5");
    EXPECT_EQ(window->colorMap(), 1);
    EXPECT_TRUE(window->windowTitle().endsWith(": smaller"));

    // Position 4 exists in the larger cube too, so here the plane, index 3, is kept and only the
    // maximum grows.
    window->imageSlider()->setValue(4);
    manager->slotNewCube(cube(4, 3, 8, "larger"), id);
    EXPECT_EQ(window->imageSlider()->maximum(), 8);
    EXPECT_EQ(window->getImageIndex(), 3);
}

TEST_F(DataWindowTest, WindowIdsAreNeverReused)
{
    const int first = manager->newCubeWindow(cube(2, 2, 2, "a"));
    // The window is really gone before the next one is made; only then would its id be free to be
    // reused.
    closeAndSettle(first);
    EXPECT_EQ(manager->mdiChildById(first), nullptr);
    const int second = manager->newCubeWindow(cube(2, 2, 2, "b"));
    EXPECT_GT(second, first);
}

TEST_F(DataWindowTest, WindowSizeFollowsTheFittingRule)
{
    struct Case {
        QSize frame;
        QSize image;
        int margin;
        QSize expected;
    };
    // The margin is taken from the height before scaling. For 100 x 400 in 900 x 600: 600 - 28 =
    // 572 high, so the width is 100 * 572 / 400 = 143. For 400 x 100 the width limits: 100 * 900 /
    // 400 = 225, plus 28 is 253. In a frame only 30 high, the result 112 x 56 is an image 28 high
    // plus the margin, taller than the frame. An image with a zero side gets the whole frame.
    const Case cases[] = {
        {{900, 600}, {100, 400}, 28, {143, 600}}, {{900, 600}, {400, 100}, 28, {900, 253}},
        {{900, 600}, {400, 100}, 50, {900, 275}}, {{900, 30}, {400, 100}, 28, {112, 56}},
        {{900, 600}, {0, 0}, 50, {900, 600}},     {{900, 600}, {10, 0}, 28, {900, 600}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KuiDataMgr::fittedWindowSize(c.frame, c.image, c.margin), c.expected)
            << c.image.width() << "x" << c.image.height();

    const int id = manager->newCubeWindow(cube(400, 100, 1, "wide"));
    const QSize frame = manager->mdiArea()->frameSize();
    EXPECT_EQ(manager->subWindowById(id)->size(), KuiDataMgr::fittedWindowSize(frame, QSize(400, 100), 28));
}

TEST_F(DataWindowTest, PaintedPlaneShowsTheConvertedColours)
{
    // Left half at the lowest value, right half at the highest, drawn ten times enlarged.
    const auto value = [](int, int x, int) { return x < 4 ? 100 : 5000; };
    const int id = manager->newCubeWindow(cube(8, 4, 1, "ramp", 0, value));
    KuiMdiChildCube* window = cubeWindow(id);
    window->imageDisplay()->zoomCustom(10.0);
    // The same values are built again as a plain vector, so the expected colours come from the
    // converter alone and not from the window.
    const QVector<quint16> plane = spectratest::makeCube<quint16>(8, 4, 1, value)->getImagePtr(0).staticCast<const KcImageT<quint16>>()->getData();
    for (int map : {0, 1}) {
        KcIntensityRgbConverterImpl converter;
        converter.setColorMap(map);
        // The scale has to match the one the window paints with, or the expected colours would
        // differ from the painted ones.
        converter.setRelativeScale(0.99);
        QImage expected;
        converter.convert(plane, 8, 4, expected, nullptr, nullptr);
        // Sets the alpha byte to opaque. Both sides of the later comparisons are treated alike, so
        // only the colour decides.
        const QRgb low = expected.pixel(0, 0) | 0xff000000;
        const QRgb high = expected.pixel(7, 3) | 0xff000000;
        // The ends of the map: black or dark blue below, white or dark red above.
        EXPECT_EQ(low, (map == 0 ? grayColorTable() : jetColorTable()).first());
        EXPECT_GT(qRed(high), map == 0 ? 250 : 100);
        // In the grey map blue equals red at the bright end. In the other map the top is a dark
        // red without blue, so its red needs to exceed only 100.
        EXPECT_EQ(qBlue(high), map == 0 ? qRed(high) : 0);

        window->setColorMap(map);
        // Painting follows the new map with a delay, so the surface is grabbed again and again
        // until all four probes fit or the time is up.
        EXPECT_TRUE(QTest::qWaitFor([&] {
            // A fit queued by the window's first layout may still come: keep the zoom at 10.
            if (window->imageDisplay()->zoomPerMille() != 10000)
                window->imageDisplay()->zoomCustom(10.0);
            const QImage painted = window->imageDisplay()->surface()->grab().toImage();
            return painted.size() == QSize(80, 40) && (painted.pixel(5, 5) | 0xff000000) == low
                   && (painted.pixel(75, 35) | 0xff000000) == high && (painted.pixel(39, 20) | 0xff000000) == low
                   && (painted.pixel(40, 20) | 0xff000000) == high;
        }, testsupport::kGenerousWaitMs)) << "colour map " << map;
    }
}

TEST_F(DataWindowTest, SavedCubeClosesWithoutAQuestion)
{
    const int id = manager->newCubeWindow(cube(2, 2, 2, "saved", 0));
    closeAndSettle(id);
    EXPECT_EQ(manager->mdiChildById(id), nullptr);
    EXPECT_TRUE(boxTexts.isEmpty());
}

TEST_F(DataWindowTest, UnsavedCubeAsksBeforeClosing)
{
    // A save that starts ends later, as a real one does (saveEnd: the code it ends with, the
    // data marked saved when 0). The window goes only once its save has succeeded.
    struct Case {
        QString click;
        bool starterResult;
        KError saveEnd;
        bool closed;
    };
    // The window closes in two ways only: by declining to save, or by a save that both started and
    // ended with 0. A cancelled question, a failed save and a save that never started each leave
    // it open.
    const Case cases[] = {
        {"Cancel", true, 0, false},
        {"Don't Save", true, 0, true},
        {"Save", true, 0, true},
        {"Save", true, -1, false}, // the save failed: the window keeps its data
        {"Save", false, 0, false}, // Save As cancelled: the window stays
    };
    for (const Case& c : cases) {
        QList<int> saved;
        KcCubePtr data = cube(2, 2, 2, "sample", 1);
        manager->setSaveHandlers(
            [&](int id) {
                saved << id;
                if (c.starterResult)
                    QTimer::singleShot(0, manager, [&, id] {
                        // The data is marked saved before the end is reported, so the manager
                        // finds a clean cube when it goes on to close the window.
                        if (c.saveEnd == 0)
                            data->setFileState(0);
                        manager->slotSaveEnded(id, c.saveEnd);
                    });
                return c.starterResult;
            },
            nullptr);
        const int id = manager->newCubeWindow(data);
        boxTexts.clear();
        click = c.click;
        closeAndSettle(id);
        // Waits for the simulated save to be dealt with. Cases without one pass at once, because
        // nothing is marked as closing.
        EXPECT_TRUE(testsupport::waitUntil([&] { return !manager->isClosingAfterSave(id); }, testsupport::kPromptWaitMs));
        closeAndSettle(-1);
        EXPECT_EQ(manager->mdiChildById(id) == nullptr, c.closed) << c.click.toStdString();
        ASSERT_EQ(boxTexts.size(), 1);
        // The title as the window shows it: no "[*]" placeholder, "*" for unsaved data.
        EXPECT_EQ(boxTexts.first(), QString("Do you want to save the cube '*%1: sample'?").arg(KuiMdiChild::paddedId(id)));
        EXPECT_EQ(saved.size(), c.click == "Save" ? 1 : 0);
        if (manager->mdiChildById(id)) {
            EXPECT_EQ(cubeWindow(id)->getData(), data) << c.click.toStdString();
            // A window that stays must still count as unsaved, or the next close would lose its
            // data without a question.
            EXPECT_NE(cubeWindow(id)->dataFileState(), 0) << c.click.toStdString();
            // Switches the question off so the clean-up close does not ask again and add to the
            // texts or the saves.
            cubeWindow(id)->setAskOnClose(false);
            closeAndSettle(id);
        }
    }
    // The last handler refers to locals of a finished loop pass, so it is removed before anything
    // else can close a window.
    manager->setSaveHandlers(nullptr, nullptr);
}

TEST_F(DataWindowTest, LockedCubeStaysOpenUntilTheLockEnds)
{
    const int id = manager->newCubeWindow(cube(2, 2, 2, "busy", 0));
    manager->setDataLocked(id, true);
    int warnings = 0;
    answer = [&](const KuiDialogs::Request& request) {
        KuiDialogs::Answer reply;
        EXPECT_EQ(request.title, "Read-only file");
        // Ending the lock inside the second warning shows that the state is looked up again after
        // each Retry. The first Retry finds the cube still locked and brings the second warning.
        if (++warnings == 2)
            manager->setDataLocked(id, false); // the process ends while the warning shows
        reply.button = QMessageBox::Retry;
        return reply;
    };
    // A result of 1 lets the window close and 0 keeps it open. Here the lock has ended, so the
    // close may go on after two warnings.
    EXPECT_EQ(confirmCloseData(nullptr, id), 1);
    EXPECT_EQ(warnings, 2);
    manager->setDataLocked(id, true);
    // A default answer stands for Ok: it accepts that the cube is locked, so the question ends
    // after one warning and the close is refused.
    answer = [&](const KuiDialogs::Request&) { return KuiDialogs::Answer(); }; // Ok
    EXPECT_EQ(confirmCloseData(nullptr, id), 0);
    manager->setDataLocked(id, false);
}

TEST_F(DataWindowTest, ClosingSeveralWindows)
{
    QList<int> saved;
    // Even windows' saves start, and succeed a little later; odd ones' do not start.
    manager->setSaveHandlers(
        [&](int id) {
            saved << id;
            // Ids are handed out one after another, so of two windows created in a row exactly one
            // has an odd id. That gives one save that starts and one that does not, whatever the
            // first id is.
            if (id % 2 != 0)
                return false;
            QTimer::singleShot(0, manager, [this, id] {
                // Looked up by id again because the timer fires later, when the window may no
                // longer exist. getData() gives a pointer to const, which the simulated save has
                // to cast away to change the file state.
                if (KuiMdiChildCube* window = cubeWindow(id))
                    qSharedPointerConstCast<KcCube>(window->getData())->setFileState(0);
                manager->slotSaveEnded(id, 0);
            });
            return true;
        },
        nullptr);
    // One unsaved window among three: one question naming it, then all close.
    QList<int> ids {manager->newCubeWindow(cube(2, 2, 2, "a", 0)), manager->newCubeWindow(cube(2, 2, 2, "b", 1)),
                    manager->newCubeWindow(cube(2, 2, 1, "c", 0))};
    click = "Don't Save";
    // closeFiles() returns 0 when all the given windows could be closed and 1 when the close was
    // cancelled or a save did not start.
    EXPECT_EQ(closeFiles(ids), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(boxTexts.size(), 1);
    EXPECT_TRUE(boxTexts.first().contains("'*" + KuiMdiChild::paddedId(ids.at(1)) + ": b'"));
    for (int id : ids)
        EXPECT_EQ(manager->mdiChildById(id), nullptr);

    // Two unsaved: the several-windows question; Cancel closes nothing.
    ids = {manager->newCubeWindow(cube(2, 2, 2, "d", 1)), manager->newCubeWindow(cube(2, 2, 2, "e", 2))};
    boxTexts.clear();
    click = "Cancel";
    EXPECT_EQ(closeFiles(ids), 1);
    ASSERT_EQ(boxTexts.size(), 1);
    EXPECT_TRUE(boxTexts.first().startsWith("There are 2 unsaved files, do you want to save them? "));
    EXPECT_TRUE(manager->mdiChildById(ids.at(0)) && manager->mdiChildById(ids.at(1)));

    // Save All: a window whose save did not start stays open, and the close did not succeed;
    // one whose save started closes once it has succeeded.
    click = "Save All";
    EXPECT_EQ(closeFiles(ids), 1);
    EXPECT_TRUE(testsupport::waitUntil([&] { return manager->closesAwaitingSaves() == 0; }, testsupport::kPromptWaitMs));
    closeAndSettle(-1);
    // The starter was asked for both windows in list order, the refused one included, and not once
    // in the earlier parts, where nothing was to be saved.
    EXPECT_EQ(saved, ids);
    for (int id : ids)
        EXPECT_EQ(manager->mdiChildById(id) != nullptr, id % 2 != 0) << id;

    click = "Don't Save";
    // Only the odd window is left at this point, with its cube still unsaved, so the question
    // comes up once more.
    EXPECT_EQ(manager->closeAllFiles(), 0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(manager->mdiIds().isEmpty());
    manager->setSaveHandlers(nullptr, nullptr);
}

// A save that ends within its own start (its box answered before the start returns) is told
// once. When it did not start, the close that asked for it just fails: the closes that wait for
// other saves still end well once those have succeeded. When it started and ended at once, its
// end counts as that of any started save.
TEST_F(DataWindowTest, ASaveThatEndsAsItStartsIsToldOnce)
{
    struct Case {
        const char* name;
        bool started;
        KError end;
        bool closes;
        bool allClosed;
    };
    // The last column tells what the signal reports for the group of waiting closes. In the first
    // case it is true although one window stays open, because a save that did not start never
    // joins the group.
    const Case cases[] = {
        {"failed, not started", false, -1, false, true},
        {"failed once started", true, -1, false, false},
        {"written once started", true, 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first window's save stays pending throughout, which keeps the group open while the
        // second window's save ends within its own start.
        const int waiting = manager->newCubeWindow(cube(2, 2, 2, "waiting", 1));
        const int atOnce = manager->newCubeWindow(cube(2, 2, 2, "at once", 1));
        manager->setSaveHandlers(
            [&](int id) {
                if (id == waiting)
                    return true; // ends later, below
                if (c.end == 0)
                    qSharedPointerConstCast<KcCube>(cubeWindow(id)->getData())->setFileState(0);
                // Reported from inside the starter, before its return value is known. The manager
                // must combine the two and not count the same save twice.
                manager->slotSaveEnded(id, c.end);
                return c.started;
            },
            nullptr);
        QSignalSpy ended(manager, &KuiDataMgr::sigClosesAfterSavesEnded);
        click = "Save";
        // False in both cases means not closed yet, even where the save will succeed: the window
        // goes later, when the end of the save has been handled.
        EXPECT_FALSE(manager->confirmClose(waiting));
        EXPECT_FALSE(manager->confirmClose(atOnce));
        // Only a save written waits (for its window to close).
        EXPECT_EQ(manager->isClosingAfterSave(atOnce), c.started && c.end == 0);
        // Marked saved before its end is reported, as a real save would leave it. With this the
        // last pending save is over and the group can end.
        qSharedPointerConstCast<KcCube>(cubeWindow(waiting)->getData())->setFileState(0);
        manager->slotSaveEnded(waiting, 0);
        ASSERT_TRUE(testsupport::waitUntil([&] { return ended.count() == 1; }, testsupport::kPromptWaitMs));
        closeAndSettle(-1);
        // Exactly one signal came, so its first argument is the result for the whole group.
        EXPECT_EQ(ended.first().first().toBool(), c.allClosed);
        EXPECT_EQ(manager->mdiChildById(waiting), nullptr);
        EXPECT_EQ(manager->mdiChildById(atOnce) == nullptr, c.closes);
        EXPECT_EQ(manager->closesAwaitingSaves(), 0);
        if (KuiMdiChildCube* window = cubeWindow(atOnce)) {
            window->setAskOnClose(false);
            closeAndSettle(atOnce);
        }
    }
    manager->setSaveHandlers(nullptr, nullptr);
}

TEST_F(DataWindowTest, KeysColourMapsAndQuestionsAsPlainText)
{
    // The name contains markup on purpose: if the question were shown as rich text, the tags would
    // be taken as formatting and not as part of the name.
    const int id = manager->newCubeWindow(cube(4, 4, 2, "<b>bold</b>", 1));
    KuiMdiChildCube* window = cubeWindow(id);
    QSignalSpy zoomIn(window, &KuiMdiChildImageViewer::sigZoomIn);
    QSignalSpy zoomOut(window, &KuiMdiChildImageViewer::sigZoomOut);
    QTest::keyClick(window, Qt::Key_Plus);
    QTest::keyClick(window, Qt::Key_Minus);
    EXPECT_EQ(zoomIn.count(), 1);
    EXPECT_EQ(zoomOut.count(), 1);

    struct Case {
        int map;
        QColor lines;
        QColor fill;
    };
    // Overlay colours follow the colour map so that they stand out from the image: red lines and a
    // translucent blue fill on map 0, white lines and a translucent black fill on map 1. The
    // fourth value, 80, is the alpha.
    const Case cases[] = {{0, Qt::red, QColor(0, 0, 255, 80)}, {1, Qt::white, QColor(0, 0, 0, 80)}};
    for (const Case& c : cases) {
        window->setColorMap(c.map);
        KuiImageDisplayLabel* surface = window->imageDisplay()->surface();
        EXPECT_EQ(surface->gridPen().color().rgb(), c.lines.rgb()) << c.map;
        EXPECT_EQ(surface->gridPen().style(), Qt::DashLine);
        EXPECT_EQ(surface->centralAxisPen().color(), c.lines) << c.map;
        EXPECT_EQ(surface->inProgressBrush().color(), c.fill) << c.map;
        EXPECT_EQ(surface->inProgressPen().style(), Qt::NoPen);
        EXPECT_EQ(window->colorMap(), c.map);
    }

    click = "Cancel";
    EXPECT_EQ(confirmCloseData(nullptr, id), 0);
    EXPECT_EQ(boxFormats, QList<Qt::TextFormat> {Qt::PlainText});
    EXPECT_TRUE(boxTexts.first().contains("<b>bold</b>"));
}

// Leaving the program with unsaved results whose Save As is cancelled (the real file commands,
// the file dialog answered with no file): the program stays open with its data.
TEST_F(DataWindowTest, ExitWhoseSaveDidNotStartKeepsTheProgramAndItsData)
{
    KuiCorvaneApp* app = KuiCorvaneApp::instance();
    struct Case {
        const char* click;
        int windows;
    };
    const Case cases[] = {{"Save", 1}, {"Save All", 2}};
    for (const Case& c : cases) {
        QList<int> ids;
        // The new cubes have never been written, so saving them has to ask for a file name. That
        // dialog is the one left without an answer.
        for (int i = 0; i < c.windows; ++i)
            ids << manager->newCubeWindow(cube(2, 2, 2, QString("opposite%1").arg(i), KcCube::FileNew));
        const int saved = manager->newCubeWindow(cube(2, 2, 2, "saved", 0));
        boxTexts.clear();
        questions.clear();
        click = c.click;
        // close() returns false when the main window refuses the close event, and here the
        // cancelled Save As has to bring that about.
        EXPECT_FALSE(app->close()) << c.click;
        QCoreApplication::processEvents();
        EXPECT_TRUE(app->isVisible()) << c.click;
        for (int id : ids) {
            ASSERT_NE(cubeWindow(id), nullptr) << c.click;
            EXPECT_TRUE(cubeWindow(id)->getData()) << c.click;
        }
        int saveDialogs = 0;
        // Only the file dialogs are counted: one for each unsaved window, so a cancelled first
        // dialog does not skip the second.
        for (const KuiDialogs::Request& request : questions)
            saveDialogs += request.kind == KuiDialogs::Kind::SaveFile ? 1 : 0;
        EXPECT_EQ(saveDialogs, c.windows) << c.click;
        // A saved window closes as before; the unsaved ones go without saving.
        EXPECT_EQ(manager->mdiChildById(saved) && manager->mdiChildById(saved)->isVisible(), false);
        // The question's buttons depend on how many unsaved windows there are, so the answer that
        // discards the data has a different name for one and for two.
        click = c.windows == 1 ? "Don't Save" : "Save None";
        EXPECT_EQ(closeFiles(ids), 0);
        QCoreApplication::processEvents();
    }
}

TEST_F(DataWindowTest, LeavingTheProgramWaitsForSaves)
{
    // The save the question asked for succeeds a little later: the program goes only then.
    int waits = 0;
    KcCubePtr data = cube(2, 2, 2, "kept", 1);
    // The starter reports success only after it has returned, so the first close of the program
    // finds a save still under way. The second function counts how often the manager announces
    // that it is waiting.
    manager->setSaveHandlers(
        [&](int id) {
            QTimer::singleShot(0, manager, [&, id] {
                data->setFileState(0);
                manager->slotSaveEnded(id, 0);
            });
            return true;
        },
        [&] { ++waits; });
    manager->newCubeWindow(data);
    click = "Save";
    // Refused for now, with the program still visible. Nothing calls close() again below, so the
    // later disappearance shows that the program resumes leaving by itself.
    EXPECT_FALSE(KuiCorvaneApp::instance()->close());
    EXPECT_TRUE(KuiCorvaneApp::instance()->isVisible());
    EXPECT_TRUE(testsupport::waitUntil([] { return !KuiCorvaneApp::instance()->isVisible(); }, testsupport::kPromptWaitMs));
    EXPECT_EQ(waits, 1);
}

namespace {
// Raises the caller's counter on construction and lowers it on destruction, which makes the
// window's ownership visible as a number. The integer must outlive every instance.
class CountedPreview : public KcPreviewStrategy
{
public:
    explicit CountedPreview(int* alive)
        : counter(alive)
    {
        ++*counter;
    }
    ~CountedPreview() override { --*counter; }
    void apply(KcImageCPtr, KcImageCPtr&) const override {}

private:
    int* counter;
};
}

TEST_F(DataWindowTest, PreviewStrategiesAreOwnedByTheWindow)
{
    int alive = 0;
    const int id = manager->newCubeWindow(cube(4, 4, 2, "p"));
    KuiMdiChildCube* window = cubeWindow(id);
    window->setPreviewStrategy(new CountedPreview(&alive));
    // Setting a second strategy has to delete the first: two were built, and one may be left. The
    // window takes ownership of the raw pointer, so the test must not delete it.
    window->setPreviewStrategy(new CountedPreview(&alive));
    EXPECT_EQ(alive, 1);
    manager->slotNewCube(cube(4, 4, 3, "q"), id); // kept across a data change
    EXPECT_EQ(alive, 1);
    window->clearPreviewStrategy();
    EXPECT_EQ(alive, 0);
    // Set anew so that the close has something to delete, since the earlier strategy is already
    // gone.
    window->setPreviewStrategy(new CountedPreview(&alive));
    closeAndSettle(id);
    EXPECT_EQ(alive, 0);
}

TEST_F(DataWindowTest, MouseDragsSelectWithTheChosenTool)
{
    const int id = manager->newCubeWindow(cube(40, 30, 2, "m"));
    KuiMdiChildCube* window = cubeWindow(id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->imageDisplay()->image().isNull(); }, testsupport::kGenerousWaitMs));
    KuiImageDisplay* display = window->imageDisplay();
    KuiImageDisplayLabel* surface = display->surface();
    QTest::qWait(20);
    // At normal size one widget pixel is one image pixel, so the mouse positions below can be read
    // directly as columns and rows.
    display->zoomNormal();
    struct Case {
        KuiImageDisplayLabel::t_toolType tool;
        Qt::KeyboardModifiers modifiers;
        QPoint from;
        QPoint to;
        int expectedCount;
    };
    // The cases build on each other. A plain drag replaces the selection: 3 x 3 = 9 points. Shift
    // adds the two points of column 10, giving 11, and Control with the first drag's area of
    // column 2, rows 3 to 5, takes three away, leaving 8. The line has one point for each of its
    // four columns, and the ellipse fills its 5 x 5 box except for the four corners: 25 - 4 = 21.
    const Case cases[] = {
        {KuiImageDisplayLabel::RectangleTool, Qt::NoModifier, {2, 3}, {4, 5}, 9},
        {KuiImageDisplayLabel::RectangleTool, Qt::ShiftModifier, {10, 10}, {10, 11}, 11},
        {KuiImageDisplayLabel::RectangleTool, Qt::ControlModifier, {2, 3}, {2, 5}, 8},
        // (QTest reads the point (0, 0) as the widget's centre, so these start at (1, 1).)
        {KuiImageDisplayLabel::LineTool, Qt::NoModifier, {1, 1}, {4, 2}, 4},
        {KuiImageDisplayLabel::EllipseTool, Qt::NoModifier, {1, 1}, {5, 5}, 21},
        // A release beyond the image's right edge stops at the last column.
        {KuiImageDisplayLabel::RectangleTool, Qt::NoModifier, {38, 0}, {300, 0}, 2},
    };
    for (const Case& c : cases) {
        QCoreApplication::processEvents(); // a fit still queued from the window's layout
        display->zoomNormal();
        // Stops at once if the zoom is not 1:1, because every expected count depends on it.
        ASSERT_EQ(display->zoomPerMille(), 1000);
        display->setTool(c.tool);
        QTest::mousePress(surface, Qt::LeftButton, c.modifiers, c.from);
        // Built by hand so that the move carries the held left button and the modifiers, as in a
        // real drag.
        QMouseEvent move(QEvent::MouseMove, c.to, Qt::NoButton, Qt::LeftButton, c.modifiers);
        QCoreApplication::sendEvent(surface, &move);
        QTest::mouseRelease(surface, Qt::LeftButton, c.modifiers, c.to);
        EXPECT_EQ(display->getSelectionUi()->getPoints().size(), c.expectedCount) << int(c.tool) << " " << c.to.x();
    }
    QVector<QPoint> last;
    // After the last case only the columns 38 and 39 of row 0 remain. The window's own getter must
    // give the same points as the display.
    window->getSelection(last);
    EXPECT_EQ(last, (QVector<QPoint> {QPoint(38, 0), QPoint(39, 0)}));
}

// Cube windows whose feeder thread the system refuses (its memory or threads exhausted): each
// shows no image and the log says why; one closes at once, the other with the program's
// window at the end of the test. The next window shows its planes.
TEST_F(DataWindowTest, AWindowWhoseFeederThreadTheSystemRefusesSaysWhyAndCloses)
{
    QList<int> blank;
    {
        // The refusal lasts as long as this object, hence the inner block: the third window,
        // created after it, gets its thread. The name prefix limits it to the feeders of cube
        // windows.
        KThreadStart::RefusedStarts refused(
            [](const QString& name) { return name.startsWith("KuiImageFeeder-Cube-"); });
        blank << manager->newCubeWindow(cube(4, 3, 2, "first")) << manager->newCubeWindow(cube(4, 3, 2, "second"));
        EXPECT_EQ(refused.refused(), 2);
    }
    const QString log = QString::fromUtf8(testsupport::readFile(logPath()));
    const QStringList names{"first", "second"};
    for (int i = 0; i < 2; ++i) {
        // Each line has to name its own window by padded id and title, so one message written
        // twice would not pass.
        const QString line = QString("The window %1: %2 shows no images: its image feeder could not be started "
                                     "(Invalid argument)")
                                 .arg(KuiMdiChild::paddedId(blank[i]), names[i]);
        EXPECT_TRUE(log.contains(line)) << line.toStdString() << "\n" << log.toStdString();
        // A window without a feeder is still a registered window: it has an id and a display, only
        // no image.
        ASSERT_NE(cubeWindow(blank[i]), nullptr);
        EXPECT_TRUE(cubeWindow(blank[i])->imageDisplay()->image().isNull());
    }
    // Closing must not wait for a thread that never ran. The other window is left open on purpose,
    // so that the fixture's teardown goes through the same path.
    closeAndSettle(blank[0]);
    EXPECT_EQ(manager->mdiIds(), QList<int>{blank[1]});

    const int shown = manager->newCubeWindow(cube(4, 3, 2, "shown"));
    ASSERT_NE(cubeWindow(shown), nullptr);
    EXPECT_TRUE(testsupport::waitUntil([&] { return !cubeWindow(shown)->imageDisplay()->image().isNull(); }));
}
