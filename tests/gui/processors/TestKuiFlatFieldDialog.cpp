/*
 * Drives the flat-field dialog and its controller on a small cube window, with no camera behind
 * them. The fixture answers each dialog request itself and keeps its text, so an error box is read
 * back as a string. A dialog is opened, started with init, and computes in the background; it is
 * enabled again once the maps are there, and only then are they read. Its end is observed through
 * sigExecFinished, which carries a state and a message. The last test needs no window and checks
 * how computed maps are turned into what the camera receives.
 */
#include "gui/data-viewer/DataWindowFixture.h"

#include "gui/data-viewer/KuiImageDisplay.h"
#include "gui/processors/KuiFlatFieldDialog.h"
#include "gui/processors/KuiProcFlatField.h"
#include "system/camera/KcCameraFlatField.h"
#include "system/camera/KcProxyCamera.h"
#include "TestSupport.h"
#include "util/KThreadStart.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>

#include <cmath>
#include <limits>

namespace {

// A cube window with three pixels whose last one responds with another gain (always bad),
// a controller without camera, and the dialog on that cube.
class FlatFieldDialogTest : public DataWindowTest
{
protected:
    void SetUp() override
    {
        DataWindowTest::SetUp();
        // From plane 0 to plane 1, pixels 0 and 1 both rise by 200 (100 to 300, 110 to 310) while
        // pixel 2 rises by 300 (120 to 420). That difference in response is what marks pixel 2 as
        // bad, so changing one of these numbers changes the expected maps.
        source = spectratest::makeCube<quint16>(3, 1, 2, [](int p, int x, int) {
            const int planes[2][3] = {{100, 110, 120}, {300, 310, 420}};
            return planes[p][x];
        });
        source->setName("flat");
        source->setFileState(0); // saved: closing its window asks nothing
        windowId = manager->newCubeWindow(source);
        controller.reset(new KuiProcFlatField(manager, nullptr, QSharedPointer<KcProxyCamera>()));
        // Answers at once with a default Answer, so a message box cannot block the test; what it
        // said is kept as "title | text".
        answer = [this](const KuiDialogs::Request& request) {
            boxes << request.title + " | " + request.text;
            return KuiDialogs::Answer();
        };
    }

    void TearDown() override
    {
        // The dialog holds a raw pointer to the controller, and the controller one to the manager,
        // so they go in this order, before the base class clears up. When a test has already
        // deleted the dialog, the QPointer is null and the delete does nothing.
        delete dialog.data();
        controller.reset();
        DataWindowTest::TearDown();
    }

    // Creates the dialog without starting it: the caller runs init, and the spy is already
    // attached by then, so an early end is counted too. A previous dialog is not deleted here,
    // only forgotten, so a test that opens a second one must delete the first. The threshold 10.9
    // tells truncation (10) from rounding (11).
    KuiFlatFieldDialog* openDialog(KcCubeCPtr cube)
    {
        dialog = new KuiFlatFieldDialog(10.0, 10.0, 10.9, cube, controller.get(), KuiCorvaneApp::instance());
        finished.reset(new QSignalSpy(dialog.data(), &KuiFlatFieldDialog::sigExecFinished));
        return dialog.data();
    }

    // The dialog is disabled while it computes, so being enabled stands for "the result is in". If
    // the dialog is deleted meanwhile, the condition cannot become true and the wait returns false
    // at its time limit.
    bool waitForResult() { return testsupport::waitUntil([this] { return dialog && dialog->isEnabled(); }, testsupport::kGenerousWaitMs); }

    // Looks at the window windowId, which must still be open because the pointer is used
    // unchecked. A display without any strategy list counts as having no mask.
    bool hasMask() const
    {
        const auto* masks = cubeWindow(windowId)->imageDisplay()->getMaskStrategies();
        return masks && masks->contains(KuiFlatFieldDialog::maskName());
    }

    KcCubePtr source;
    int windowId = -1;
    std::unique_ptr<KuiProcFlatField> controller;
    // Turns null by itself when a receiver deletes the dialog, which the tests use to see that it
    // is gone.
    QPointer<KuiFlatFieldDialog> dialog;
    // Belongs to the latest openDialog: each call replaces the spy, so the count starts again from
    // 0.
    std::unique_ptr<QSignalSpy> finished;
    QStringList boxes;
};

} // namespace

TEST_F(FlatFieldDialogTest, OpensDisabledThenPreviewsTheBadPixels)
{
    KuiFlatFieldDialog* d = openDialog(source);
    ASSERT_EQ(d->init(), 0);
    EXPECT_EQ(d->windowTitle(), "Bad Pixel Map Parameters");
    EXPECT_FALSE(d->isEnabled()) << "disabled until the first computation ends";
    EXPECT_EQ(d->gainBox()->value(), 10);
    EXPECT_EQ(d->noiseBox()->value(), 10);
    EXPECT_EQ(d->offsetBox()->value(), 10) << "thresholds are truncated";
    EXPECT_EQ(d->gainBox()->minimum(), 1);
    // The three criteria start checked but locked; they only become usable while the bad pixel
    // preview is on, as the toggling below shows.
    for (QCheckBox* box : {d->showGainBox(), d->showNoiseBox(), d->showOffsetBox()}) {
        EXPECT_TRUE(box->isChecked());
        EXPECT_FALSE(box->isEnabled());
    }
    for (QCheckBox* box : {d->showBadPixelBox(), d->applyBadPixelBox(), d->applyFlatFieldBox()})
        EXPECT_FALSE(box->isChecked());

    ASSERT_TRUE(waitForResult());
    ASSERT_TRUE(d->flatFieldData());
    EXPECT_EQ(d->flatFieldData()->getSize(), QSize(3, 1));
    // The map gives for each pixel the index of the one that supplies its value. Pixels 0 and 1
    // point to themselves and are good; pixel 2 points to 1, its replacement.
    EXPECT_EQ(*d->flatFieldData()->getIntMap(), (QVector<int>{0, 1, 1}));
    EXPECT_FALSE(hasMask()) << "no overlay before a preview box is checked";

    d->showBadPixelBox()->setChecked(true);
    EXPECT_TRUE(hasMask());
    EXPECT_TRUE(d->showGainBox()->isEnabled());
    d->showBadPixelBox()->setChecked(false);
    EXPECT_FALSE(hasMask());
    EXPECT_FALSE(d->showGainBox()->isEnabled());

    // A threshold change computes again, the dialog disabled meanwhile.
    d->showBadPixelBox()->setChecked(true);
    // The value must differ from the current 10, since a spin box signals only a real change.
    d->gainBox()->setValue(11);
    EXPECT_FALSE(d->isEnabled());
    ASSERT_TRUE(waitForResult());
    EXPECT_TRUE(hasMask());
    EXPECT_EQ(*d->flatFieldData()->getIntMap(), (QVector<int>{0, 1, 1}));

    // No camera takes it: the error box, and the dialog stays open.
    d->buttonBox()->button(QDialogButtonBox::Apply)->click();
    EXPECT_EQ(boxes, QStringList{"Apply FlatField Error | An unexpected error happend while communicating with "
                                 "camera.\nCause: The camera is no longer connected."});
    EXPECT_EQ(finished->count(), 0);

    d->buttonBox()->button(QDialogButtonBox::Cancel)->click();
    ASSERT_EQ(finished->count(), 1);
    // The signal's first argument is the state, the second the error text, which stays empty for a
    // cancel.
    EXPECT_EQ(finished->at(0).at(0).toInt(), KExecState::Aborted);
    EXPECT_EQ(finished->at(0).at(1).toString(), QString());
    EXPECT_FALSE(hasMask()) << "ending removes the overlays";
}

// The receiver deletes the dialog from its own signal (as the main window does), whichever
// way it ends; a result still under way is dropped without harm.
TEST_F(FlatFieldDialogTest, EndsOnceAndMayBeDeletedByItsReceiver)
{
    // Each way out must give exactly one Aborted: the recorded states are compared with a list of
    // one, so a missing or a second signal fails.
    struct Ending {
        const char* what;
        std::function<void()> end;
    } endings[] = {
        {"cancel", [this] { dialog->buttonBox()->button(QDialogButtonBox::Cancel)->click(); }},
        {"escape", [this] { dialog->reject(); }},
        {"window closed", [this] { closeAndSettle(windowId); }},
    };
    for (const Ending& e : endings) {
        SCOPED_TRACE(e.what);
        // Closing the window is one of the endings, so a case that follows it would find no
        // window. Opening one on demand keeps the cases independent of their order.
        if (!cubeWindow(windowId))
            windowId = manager->newCubeWindow(source);
        openDialog(source);
        ASSERT_EQ(dialog->init(), 0);
        ASSERT_TRUE(waitForResult());
        QList<int> states;
        // Deleting the sender inside its own signal also ends this connection, so the reference to
        // states is dropped before the list goes out of scope at the end of the pass.
        QObject::connect(dialog.data(), &KuiFlatFieldDialog::sigExecFinished, [&](t_ExecState state, QString) {
            states << state;
            delete dialog.data();
        });
        e.end();
        EXPECT_EQ(states, QList<int>{KExecState::Aborted});
        EXPECT_TRUE(dialog.isNull());
    }
    // A computation still running when the dialog goes: its result reaches only who is left.
    windowId = manager->newCubeWindow(source);
    openDialog(source);
    int results = 0;
    // Connected before init so that the result cannot be missed. With the dialog gone, this slot
    // is the one that takes the maps, and so it has to delete them.
    QObject::connect(controller.get(), &KuiProcFlatField::sigFlatFieldComputed, [&](KError, KcFlatFieldData* data) {
        ++results;
        delete data;
    });
    ASSERT_EQ(dialog->init(), 0);
    // Nothing has waited since init, so the dialog goes while the result is still due; the
    // controller must deliver it all the same.
    delete dialog.data();
    EXPECT_TRUE(testsupport::waitUntil([&] { return results == 1; }, testsupport::kGenerousWaitMs));
}

TEST_F(FlatFieldDialogTest, WithoutItsWindowOnlyCancelIsOffered)
{
    // This cube is not handed to the manager, so no window shows it and init has nothing to
    // preview on. The dialog stays enabled all the same, or its Cancel button could not be
    // pressed.
    KcCubePtr other = spectratest::makeCube<quint16>(3, 1, 2, [](int p, int x, int) { return p * 100 + x; });
    KuiFlatFieldDialog* d = openDialog(other);
    EXPECT_EQ(d->init(), -1);
    EXPECT_TRUE(d->isEnabled());
    EXPECT_FALSE(d->buttonBox()->button(QDialogButtonBox::Apply)->isEnabled());
    EXPECT_FALSE(d->showBadPixelBox()->isEnabled());
    EXPECT_FALSE(d->flatFieldData());
    d->reject();
    ASSERT_EQ(finished->count(), 1);
    EXPECT_EQ(finished->at(0).at(0).toInt(), KExecState::Aborted);
}

// The camera takes a flat field only when its size is the detector's.
TEST_F(FlatFieldDialogTest, ControllerRefusesMapsWithoutAFittingCamera)
{
    // These maps are good in themselves (gain 1, offset 0, each pixel its own replacement), so the
    // refusal can only come from the lack of a camera.
    const KcFlatFieldData maps({1, 1, 1}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 1, 2}, 3, 1);
    EXPECT_EQ(controller->applyFlatField(&maps), -1) << "no camera";
    EXPECT_EQ(controller->applyFlatField(nullptr), -1);
    EXPECT_TRUE(controller->makeFlatFieldName().startsWith("FlatField-Unknown-"));
    EXPECT_EQ(controller->findCubeWindow(source), cubeWindow(windowId));
    EXPECT_EQ(controller->findCubeWindow(KcCubeCPtr()), nullptr);
}

namespace {

// Images whose two halves read the same: the computation fails, and the box says why.
TEST_F(FlatFieldDialogTest, ComputationFailureNamesItsCause)
{
    // Each of the four planes reads 100 + x, so both halves of two planes have the same median and
    // the change is 0. The noise of identical frames is 0 as well, yet the message must give a
    // plain "0 times".
    KcCubePtr equal = spectratest::makeCube<quint16>(3, 1, 4, [](int, int x, int) { return 100 + x; });
    equal->setFileState(0);
    manager->newCubeWindow(equal);
    KuiFlatFieldDialog* d = openDialog(equal);
    // The start itself succeeds; the failure is only known when the computation ends, hence the
    // wait for the signal.
    ASSERT_EQ(d->init(), 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return finished->count() == 1; }, testsupport::kGenerousWaitMs));
    ASSERT_EQ(boxes.size(), 1);
    const QString text = "An unexpected error happend while the computation of the flatfield, the creation of the "
                         "flatfield cannot continue.\nCause: The two illumination levels do not differ beyond the frames' "
                         "noise: from the first half of the images to the second, the median pixel changes by 0 "
                         "counts (0 times its noise). The second half must be taken with more light, or a longer "
                         "exposure, than the first.";
    EXPECT_EQ(boxes[0], "FlatField | " + text);
    EXPECT_EQ(finished->at(0).at(0).toInt(), KExecState::Error);
    EXPECT_EQ(finished->at(0).at(1).toString(), text);
}

// A computation whose thread the system refuses (its memory or threads exhausted) ends the
// dialog in error, the box naming that cause; the next dialog on the same controller computes.
TEST_F(FlatFieldDialogTest, AComputationWhoseThreadTheSystemRefusesNamesItsCause)
{
    KuiFlatFieldDialog* d = openDialog(source);
    {
        // Refuses starts by thread name for as long as this block lasts. init still returns 0, as
        // the refusal is reported later along the same path as a failed computation. Leaving the
        // block lets the next dialog get its thread.
        KThreadStart::RefusedStarts refused([](const QString& name) { return name == "KcProcFlatField"; });
        ASSERT_EQ(d->init(), 0);
        EXPECT_EQ(refused.refused(), 1);
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return finished->count() == 1; }, testsupport::kGenerousWaitMs));
    const QString text = "An unexpected error happend while the computation of the flatfield, the creation of the "
                         "flatfield cannot continue.\nCause: The flat-field computation cannot start: the system "
                         "could not start a thread for it (Invalid argument).";
    EXPECT_EQ(boxes, QStringList{"FlatField | " + text});
    EXPECT_EQ(finished->at(0).at(0).toInt(), KExecState::Error);
    EXPECT_EQ(finished->at(0).at(1).toString(), text);

    // The failed dialog has signalled its end but still exists, and openDialog would lose track of
    // it.
    delete dialog.data();
    d = openDialog(source);
    ASSERT_EQ(d->init(), 0);
    ASSERT_TRUE(waitForResult());
    ASSERT_TRUE(d->flatFieldData());
    EXPECT_EQ(*d->flatFieldData()->getIntMap(), (QVector<int>{0, 1, 1}));
}

// What the camera gets from computed maps: a bad pixel reads as its replacement does, and a
// pixel left that cannot be corrected (a gain that is not a positive number, an offset that
// is not a number) refuses the whole flat field, naming the pixel.
TEST(FlatFieldCameraMaps, BadPixelsTakeTheirReplacementsMaps)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The maps are 2 x 2 in row order, so index 1 is pixel (1, 0) and index 2 is pixel (0, 1),
    // which is how the reasons name them.
    const struct {
        const char* name;
        QVector<float> gain, offset;
        QVector<int> replacement;
        QVector<float> gainOut, offsetOut; // empty: refused
        const char* reason;
    } cases[] = {
        {"good maps pass unchanged", {1, 2, 0.5f, 1}, {0, -3, 4, 1}, {0, 1, 2, 3}, {1, 2, 0.5f, 1}, {0, -3, 4, 1}, ""},
        {"bad pixels take their replacements'", {1, inf, -2, nan}, {5, nan, 7, 9}, {0, 0, 0, 0},
         {1, 1, 1, 1}, {5, 5, 5, 5}, ""},
        {"an uncorrectable pixel without a replacement", {inf, 1, 1, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, {}, {}, "Pixel (0, 0)"},
        {"a good pixel with a negative gain", {1, -0.5f, 1, 1}, {0, 0, 0, 0}, {0, 1, 2, 3}, {}, {}, "Pixel (1, 0)"},
        {"a good pixel with no offset", {1, 1, 1, 1}, {0, 0, 0, nan}, {0, 1, 2, 3}, {}, {}, "Pixel (1, 1)"},
        {"a zero gain", {1, 1, 0, 1}, {0, 0, 0, 0}, {0, 1, 2, 3}, {}, {}, "Pixel (0, 1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All scores are 0: only the replacement map says which pixels are bad. In the second case
        // pixels 1 to 3 point to 0 and take its gain 1 and offset 5, so inf, -2 and NaN vanish. In
        // the third case pixel 0 points to itself, keeps its infinite gain and causes the refusal.
        const KcFlatFieldData maps(c.gain, c.offset, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, c.replacement, 2, 2);
        QString reason;
        const std::unique_ptr<KcCameraFlatField> entry = KuiProcFlatField::cameraFlatField(maps, &reason);
        if (c.gainOut.isEmpty()) {
            EXPECT_FALSE(entry);
            EXPECT_TRUE(reason.startsWith(QLatin1String(c.reason))) << reason.toStdString();
            continue;
        }
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->gain(), c.gainOut);
        EXPECT_EQ(entry->offset(), c.offsetOut);
        EXPECT_EQ(entry->badPixels(), c.replacement);
        EXPECT_EQ(entry->size(), QSize(2, 2));
    }
}

} // namespace
