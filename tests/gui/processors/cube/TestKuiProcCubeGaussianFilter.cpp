/*
 * Runs the cube commands for Gaussian smoothing, pseudo-normalization and normalization on cube
 * windows and checks their dialogs, message boxes, result windows and data locks. The fixture
 * replaces the function that answers dialogs: a requested dialog is recorded, changed by a
 * callback if the test set one, then accepted or rejected without a user. A test opens its
 * windows, sets the callback or the accept flag, starts a command through run() or a menu entry,
 * and reads the recorded titles and texts afterwards. The records pile up within a test, so the
 * loops clear what they compare before the next command.
 */
#include "data/KcCube.h"
#include "data/KcImage.h"
#include "gui/data-viewer/DataWindowFixture.h"
#include "gui/processors/cube/KuiGaussianFilterDialog.h"
#include "gui/processors/cube/KuiProcCubeGaussianFilter.h"
#include "gui/processors/cube/KuiProcCubeNormalize.h"
#include "gui/processors/cube/KuiProcCubeNormalizationDialog.h"
#include "processor/cube/KcProcCubeGaussianFilter.h"
#include "TestSupport.h"

#include <QComboBox>
#include <QLineEdit>
#include <QElapsedTimer>
#include <QPointer>
#include <QSpinBox>

#include <functional>

namespace {

// Commands run on cube windows; the parameter dialogs are answered by a function that may
// change them first.
class SmoothingCommandTest : public DataWindowTest
{
protected:
    // The answer function captures the fixture and reads accept and the edit callbacks only when a
    // dialog is requested, so a test can set them at any point before it starts its command. It
    // reports Accepted without clicking the dialog's OK button.
    void SetUp() override
    {
        DataWindowTest::SetUp();
        answer = [this](const KuiDialogs::Request& request) {
            KuiDialogs::Answer reply;
            if (request.kind == KuiDialogs::Kind::Dialog) {
                dialogsSeen << request.dialog->windowTitle();
                if (auto* gaussian = qobject_cast<KuiGaussianFilterDialog*>(request.dialog)) {
                    // Recorded before the callback runs, so shown holds what the dialog proposed
                    // and not what the test changed.
                    shown = {gaussian->maskSizeBox()->minimum(), gaussian->maskSizeBox()->maximum(),
                             gaussian->getMaskSize(), gaussian->getOutputType(), gaussian->selectionEdit()->text()};
                    // Calling an empty std::function throws, so a test that leaves the callback
                    // unset simply answers the dialog as proposed.
                    if (editGaussian)
                        editGaussian(gaussian);
                }
                if (auto* normalization = qobject_cast<KuiProcCubeNormalizationDialog*>(request.dialog)) {
                    if (editNormalization)
                        editNormalization(normalization);
                }
                reply.dialogResult = accept ? QDialog::Accepted : QDialog::Rejected;
            } else {
                boxTexts << request.text;
            }
            return reply;
        };
    }

    // Starts the command on the window and waits for its end (bounded).
    void run(KuiProcessor* command, int id)
    {
        // Nothing here deletes the command: it has to delete itself when it ends, and the QPointer
        // turning null is how the loop notices.
        QPointer<KuiProcessor> alive(command);
        command->setMdiId(id);
        command->start(nullptr);
        QElapsedTimer waited;
        waited.start();
        while (alive && waited.elapsed() < testsupport::kGenerousWaitMs) {
            QTest::qWait(5);
            // Processing events does not by itself carry out a deferred delete posted outside a
            // running event loop, so it is flushed by hand; otherwise an ended command could look
            // alive until the time limit.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        // A fatal assertion in a helper returns from the helper only, so the calling test still
        // goes on to its own checks after this failure.
        ASSERT_TRUE(alive.isNull()) << "the command did not end";
    }

    // The defaults differ from the values the tests expect (a minimum of 3, an output type of 0 or
    // more, selection "1"), so a dialog that was never recorded cannot pass for a correct one.
    struct Shown {
        int minimum = 0;
        int maximum = 0;
        int maskSize = 0;
        int outputType = -1;
        QString selection;
    } shown;
    bool accept = true;
    std::function<void(KuiGaussianFilterDialog*)> editGaussian;
    std::function<void(KuiProcCubeNormalizationDialog*)> editNormalization;
    QStringList dialogsSeen;
};

// Builds a cube whose pixel type follows dataType: 1 gives qint32 planes, each filled with its
// plane index, and any other value gives quint16 planes with p + x + y, so plane 1 holds 6 at x =
// 2, y = 3.
KcCubePtr typedCube(int dataType, int width, int height, int planes)
{
    KcCubePtr made;
    if (dataType == 1) {
        auto cube = KcCubePtr(new KcCubeT<qint32>());
        for (int p = 0; p < planes; ++p)
            static_cast<KcCubeT<qint32>*>(cube.data())
                ->appendImage(KcImageT<qint32>(QVector<qint32>(width * height, p), KcImageInfo(QSize(width, height), {})));
        made = cube;
    } else {
        made = spectratest::makeCube<quint16>(width, height, planes, [](int p, int x, int y) { return p + x + y; });
    }
    made->setName("scan");
    made->setFileState(0);
    return made;
}

} // namespace

TEST_F(SmoothingCommandTest, DialogProposesSizesTypesAndTheShownImage)
{
    // The Gaussian command proposes the cube's own data type as output, while pseudo-normalization
    // proposes 2 for both source types. The maximum follows the smaller side: 1000 x 800 gives 535
    // and 20 x 3 gives 3, which equals the minimum and leaves a single possible mask.
    struct Case {
        bool pseudoNorm;
        int dataType;
        int width;
        int height;
        int maximum;
        // Pseudo-normalization proposes the wider mask, 33 against 9 for 1000 x 800 and 5 against
        // 3 for 100 x 100, until the 20 x 3 cube holds both commands to 3.
        int maskSize;
        int outputType;
        const char* title;
    };
    // The largest mask is the one the kernel's border rule allows on the smaller side.
    const Case cases[] = {
        {false, 0, 1000, 800, 535, 9, 0, "Gaussian Filter Parameters"},
        {true, 0, 1000, 800, 535, 33, 2, "Cube Pseudo-Normalization Filter Parameters"},
        {false, 0, 100, 100, 67, 3, 0, "Gaussian Filter Parameters"},
        {true, 0, 100, 100, 67, 5, 2, "Cube Pseudo-Normalization Filter Parameters"},
        {false, 1, 20, 3, 3, 3, 1, "Gaussian Filter Parameters"},
        {true, 1, 20, 3, 3, 3, 2, "Cube Pseudo-Normalization Filter Parameters"},
    };
    accept = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title + QString(" %1 x %2").arg(c.width).arg(c.height).toStdString());
        const int id = manager->newCubeWindow(typedCube(c.dataType, c.width, c.height, 2));
        dialogsSeen.clear();
        // The two branches create different classes, so one is cast to the common base to give the
        // conditional expression a single type.
        KuiProcessor* command = c.pseudoNorm
                                    ? static_cast<KuiProcessor*>(new KuiProcCubePseudoNormFilter(manager, nullptr))
                                    : new KuiProcCubeGaussianFilter(manager, nullptr);
        run(command, id);
        EXPECT_EQ(dialogsSeen, QStringList {c.title});
        EXPECT_EQ(shown.minimum, 3);
        EXPECT_EQ(shown.maximum, c.maximum);
        EXPECT_EQ(shown.maskSize, c.maskSize);
        EXPECT_EQ(shown.outputType, c.outputType);
        // The selection text counts planes from 1, so this is plane index 0.
        EXPECT_EQ(shown.selection, "1");
        // Cancelled: nothing shown, the window unlocked, no new window.
        EXPECT_TRUE(boxTexts.isEmpty());
        EXPECT_FALSE(manager->mdiChildById(id)->isDataLocked());
        EXPECT_EQ(manager->mdiIds().size(), 1);
        // The next case expects exactly one open window, so this one has to be gone before it
        // starts.
        closeAndSettle(id);
    }
}

TEST_F(SmoothingCommandTest, RefusedWindowsFailBeforeAnyDialog)
{
    const int image = manager->newCubeWindow(typedCube(0, 2, 2, 1)); // too small for any mask
    // The first two ids belong to no window and the third to a 2 x 2 plane, smaller than the
    // minimum mask of 3. All three must give the same box, so the command checks its window before
    // it builds a dialog.
    for (int id : {-1, 9999, image}) {
        boxTexts.clear();
        dialogsSeen.clear();
        run(new KuiProcCubeGaussianFilter(manager, nullptr), id);
        EXPECT_TRUE(dialogsSeen.isEmpty()) << id;
        EXPECT_EQ(boxTexts, QStringList {"Failure with the Gaussian Filter process!"}) << id;
    }
    EXPECT_FALSE(manager->mdiChildById(image)->isDataLocked());
}

TEST_F(SmoothingCommandTest, GaussianResultOpensInANewWindowWithTheSmoothedPlanes)
{
    // Each plane is flat except for one peak at (4, 3). Plane 0 has a background of 0, so any
    // height found beside its peak can only have come from the smoothing.
    const KcCubePtr source = spectratest::makeCube<quint16>(9, 7, 3, [](int p, int x, int y) {
        return (x == 4 && y == 3) ? 1000 + p : 10 * p;
    });
    source->setName("scan");
    const int id = manager->newCubeWindow(source);
    editGaussian = [](KuiGaussianFilterDialog* dialog) {
        dialog->setMaskSize(5);
        dialog->setOutputType(3);
        dialog->setWholeCube(false);
        // One-based and out of order on purpose: this selects plane indexes 2 and 0 and leaves
        // index 1 to be copied unsmoothed.
        dialog->setSelectionText("3,1");
    };
    run(new KuiProcCubeGaussianFilter(manager, nullptr), id);
    ASSERT_TRUE(boxTexts.isEmpty()) << boxTexts.join("|").toStdString();
    const QList<int> ids = manager->mdiIds();
    ASSERT_EQ(ids.size(), 2);
    // The ids are taken in opening order, so the second one is the result window.
    const KcCubeCPtr result = manager->imageViewerById(ids.at(1))->getData();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->getName(), "scan(1)");
    EXPECT_EQ(result->getDataType(), 3);
    ASSERT_EQ(result->getImageCount(), 3);
    // The expected planes: the kernel itself on the selected planes, a plain copy elsewhere.
    KcProcCubeGaussianFilter carrier;
    for (int p = 0; p < 3; ++p) {
        const auto* sourcePlane = static_cast<const KcCubeT<quint16>*>(source.data());
        KcImageT<quint16> plane;
        sourcePlane->getImage(p, plane);
        KcImageT<double> expected;
        if (p == 1) {
            // Kept in a local variable so that begin() and end() below belong to one and the same
            // container.
            const QVector<quint16> copied = plane.getData();
            expected = KcImageT<double>(QVector<double>(copied.begin(), copied.end()), KcImageInfo(QSize(9, 7), {}));
        } else {
            // The 5 is the mask size set in the dialog above and must change together with it; the
            // 0.5 is not set in the dialog, so the match also relies on the command using that
            // value on its own.
            ASSERT_EQ(carrier.gaussianSoft(plane, expected, 5, 0.5), 0);
        }
        const QVector<double> want = expected.getData();
        // A plane has 9 x 7 = 63 pixels stored row by row: k % 9 is x and k / 9 is y, so k = 31 is
        // the peak at (4, 3).
        for (int k = 0; k < 63; ++k) {
            double got = 0;
            ASSERT_EQ(result->getPixel(p, k % 9, k / 9, got), 0);
            EXPECT_DOUBLE_EQ(got, want.at(k)) << "plane " << p << " pixel " << k;
        }
    }
    // The peak was spread: its pixel lost height, its neighbours gained some.
    double centre = 0;
    double neighbour = 0;
    result->getPixel(0, 4, 3, centre);
    result->getPixel(0, 5, 3, neighbour);
    EXPECT_LT(centre, 1000);
    EXPECT_GT(neighbour, 0);
    EXPECT_FALSE(manager->mdiChildById(id)->isDataLocked());
}

// A dark that is missing or empty ends the command before its worker: the box says which.
TEST_F(SmoothingCommandTest, NormalizationNamesAMissingOrEmptyDark)
{
    // No window here holds exactly one plane, so the dialog's dark lists are empty and the dark id
    // stays 0. That is the first case; the empty cube is not offered as a dark either.
    const int data = manager->newCubeWindow(typedCube(0, 4, 3, 2));
    const int empty = manager->newCubeWindow(KcCubePtr(new KcCubeT<quint16>()));
    struct Case {
        const char* what;
        bool chooseEmpty; // the empty window offered and chosen as both darks
        QString logged;
        QString cause; // below the box's first sentence
    };
    const Case cases[] = {
        {"no image window: the darks name window 0", false, "Normalization failure: Mdi 0 doesn't exist",
         "no dark of the data was chosen: no image window is open."},
        {"an empty dark", true, QString("Normalization failure: Mdi %1 empty").arg(empty),
         QString("the dark of the data (window %1) is empty.").arg(empty)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxTexts.clear();
        QList<int> lockedDuring;
        // The callback refers to locals of this loop pass, which is sound because run() waits for
        // the command and the next pass installs a new callback.
        editNormalization = [&](KuiProcCubeNormalizationDialog* dialog) {
            for (int id : manager->mdiIds())
                if (manager->mdiChildById(id)->isDataLocked())
                    lockedDuring << id;
            if (c.chooseEmpty) {
                for (QComboBox* dark : {dialog->cB_DataDark, dialog->cB_ReferenceDark}) {
                    // The window id travels as the item's data, and the new item is the last one,
                    // hence count() - 1.
                    dark->addItem("empty", empty);
                    dark->setCurrentIndex(dark->count() - 1);
                }
            }
        };
        testsupport::LogCapture log;
        run(new KuiProcCubeNormalize(manager, nullptr), data);
        // While the dialog is open only the data window is locked; the window chosen as dark is
        // not.
        EXPECT_EQ(lockedDuring, QList<int> {data});
        EXPECT_EQ(boxTexts, QStringList {"Failure with the Normalization process!\nCause: " + c.cause});
        // The log names the window in other words than the box does, and further lines may
        // surround it, so the joined text is searched for a part.
        EXPECT_TRUE(log.takeLines().join("\n").contains(c.logged));
        EXPECT_FALSE(manager->mdiChildById(data)->isDataLocked());
        EXPECT_FALSE(manager->mdiChildById(empty)->isDataLocked());
    }
}

// A flat field of another image size, or data planes without their grating, end the command
// before its worker, with a box (and log lines, for a sequence's run) naming the window to
// change and what it needs rather than the worker's own words.
TEST_F(SmoothingCommandTest, NormalizationNamesAMismatchedChoiceBeforeItsWorker)
{
    // Opens a named cube whose planes carry wavelengths 500, 501 and so on, with or without a
    // grating. Leaving the grating out gives data that has the right size but cannot be matched to
    // flat-field planes.
    const auto opened = [&](const QString& name, int width, int height, int planes, bool grating) {
        KcCubePtr made = spectratest::makeCube<quint16>(
            width, height, planes, [](int p, int x, int) { return 20 + 10 * p + x; },
            [grating](int p) {
                QMap<QString, QVariant> info {{"Wavelength", 500.0 + p}};
                if (grating)
                    info.insert("GratingID", 1);
                return info;
            });
        made->setName(name);
        made->setFileState(0);
        return manager->newCubeWindow(made);
    };
    const int scan = opened("scan", 4, 3, 2, true);
    const int bare = opened("bare", 4, 3, 2, false);
    const int big = opened("big", 6, 5, 3, true);
    // The only window with a single plane, so the dialog proposes it as dark without the test
    // choosing it; the callback below confirms this.
    const int dark = opened("dark", 4, 3, 1, true);
    const auto title = [&](int id) { return manager->mdiChildById(id)->displayTitle(); };
    struct Case {
        const char* what;
        int data;
        int flatField;
        QString cause;
    };
    // Built after the windows are open because the messages quote their display titles. In the
    // second case both cubes are 4 x 3, so the size check passes and the missing grating is what
    // stops the command; both planes lack it, and the first is named.
    const Case cases[] = {
        {"a flat field of another size", scan, big,
         QString("The flat field \"%1\" is 6 x 5 x 3, the data cube \"%2\" is 4 x 3 x 2: choose a flat field of "
                 "4 x 3 pixels (its number of planes may differ).")
             .arg(title(big), title(scan))},
        {"data planes without a grating", bare, scan,
         QString("Plane 1 of the data cube \"%1\" has no \"GratingID\": every plane of the data cube needs a "
                 "numeric \"GratingID\" and \"Wavelength\", by which the flat-field plane that divides it is chosen.")
             .arg(title(bare))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxTexts.clear();
        editNormalization = [&](KuiProcCubeNormalizationDialog* dialog) {
            dialog->cB_ReferenceFlatField->setCurrentIndex(dialog->cB_ReferenceFlatField->findData(c.flatField));
            EXPECT_EQ(dialog->getDataDarkId(), dark);
        };
        const QList<int> before = manager->mdiIds();
        testsupport::LogCapture log;
        run(new KuiProcCubeNormalize(manager, nullptr), c.data);
        EXPECT_EQ(boxTexts, QStringList {"Failure with the Normalization process!\nCause: " + c.cause});
        // Here contains() looks for a whole log line equal to this text, not for a part of one.
        EXPECT_TRUE(log.takeLines().contains("CRI Normalization failure: " + c.cause));
        EXPECT_EQ(manager->mdiIds(), before) << "no result window";
        for (int id : before)
            EXPECT_FALSE(manager->mdiChildById(id)->isDataLocked()) << id;
    }
}

TEST_F(SmoothingCommandTest, NormalizationRunsWithOneDarkChosenTwice)
{
    // Planes are matched to reference planes by grating and wavelength.
    const auto planeInfo = [](int p) {
        return QMap<QString, QVariant> {{"GratingID", 1}, {"Wavelength", 500.0 + p}};
    };
    const int data = manager->newCubeWindow(spectratest::makeCube<quint16>(
        4, 3, 2, [](int p, int x, int) { return 20 + 10 * p + x; }, planeInfo));
    // A single plane, and the only such window, so it becomes the dark of the data and the dark of
    // the reference alike. It needs no grating or wavelength.
    const int dark = manager->newCubeWindow(spectratest::makeCube<quint16>(4, 3, 1, [](int, int, int) { return 10; }));
    const int reference = manager->newCubeWindow(
        spectratest::makeCube<quint16>(4, 3, 2, [](int, int, int) { return 30; }, planeInfo));
    editNormalization = [&](KuiProcCubeNormalizationDialog* dialog) {
        // Chosen by window id, so the outcome does not depend on which cube the dialog proposes.
        dialog->cB_ReferenceFlatField->setCurrentIndex(dialog->cB_ReferenceFlatField->findData(reference));
    };
    run(new KuiProcCubeNormalize(manager, nullptr), data);
    ASSERT_TRUE(boxTexts.isEmpty()) << boxTexts.join("|").toStdString();
    const QList<int> ids = manager->mdiIds();
    ASSERT_EQ(ids.size(), 4);
    // Three windows were opened before the command, so the result is the fourth.
    const KcCubeCPtr result = manager->imageViewerById(ids.at(3))->getData();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->getDataType(), 2);
    double value = 0;
    // (data - dark) / (reference - dark): plane 1, x = 2 gives (20 + 10 + 2 - 10) / 20.
    ASSERT_EQ(result->getPixel(1, 2, 0, value), 0);
    // The result is stored in 32-bit floating point, where 1.1 is not exact, so the comparison is
    // made in float precision; a double comparison would fail on the rounding.
    EXPECT_FLOAT_EQ(value, 22.0 / 20.0);
    for (int id : {data, dark, reference})
        EXPECT_FALSE(manager->mdiChildById(id)->isDataLocked()) << id;
}

TEST_F(SmoothingCommandTest, MenuEntriesStartTheirCommandOnTheActiveWindow)
{
    const int id = manager->newCubeWindow(typedCube(0, 20, 20, 2));
    manager->setCurrentMdi(id);
    accept = false;
    const struct {
        const char* entry;
        const char* title;
    } cases[] = {
        {"Gaussian Filter", "Gaussian Filter Parameters"},
        {"Pseudo-Normalization Filter", "Cube Pseudo-Normalization Filter Parameters"},
        {"Normalization", "Cube Normalization Parameters"},
    };
    for (const auto& c : cases) {
        dialogsSeen.clear();
        // Nothing waits here as run() does: the dialog must have been requested and answered by
        // the time trigger() returns.
        action(c.entry)->trigger();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(dialogsSeen, QStringList {c.title}) << c.entry;
        EXPECT_FALSE(manager->mdiChildById(id)->isDataLocked()) << c.entry;
    }
    // No graph window is active: the fit fails before its dialog.
    boxTexts.clear();
    dialogsSeen.clear();
    action("Fit Curve")->trigger();
    EXPECT_TRUE(dialogsSeen.isEmpty());
    EXPECT_EQ(boxTexts, QStringList {"Failure with the Fit Curve process!"});
}
