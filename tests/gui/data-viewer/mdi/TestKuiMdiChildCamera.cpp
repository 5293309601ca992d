/*
 * Drives a camera window from end to end: a simulated camera feeds a proxy, the proxy relays
 * frames to the window, and the tests watch both ends. The fixture counts frames as the proxy
 * emits them (cameraFrames) and as the window reports them shown (the shown spy), so a test can
 * tell a frame taken from a frame displayed. Most checks follow the window's state between Idle,
 * SnapshotPending, Video and Disabled, together with the buttons each state enables. Waiting is
 * done with waitUntil(), since frames arrive asynchronously. Camera windows minimise on an
 * ordinary close, so the tests remove them through closeCameraWindows() or after
 * setCloseAllowed().
 */
#include "gui/data-viewer/DataWindowFixture.h"

#include "TestSupport.h"
#include "devices/KcSimulatedBench.h"
#include "devices/camera/KcSimulatedCamera.h"
#include "drivers/KdClock.h"
#include "gui/data-viewer/KuiImageFeeder.h"
#include "gui/data-viewer/mdi/KuiMdiChildCamera.h"
#include "system/camera/KcProxyCamera.h"

#include <QMdiSubWindow>
#include <QMutex>
#include <QSignalSpy>
#include <QStatusBar>
#include <QThread>
#include <QToolButton>

#include <atomic>

namespace {

// A camera window on a simulated 64 x 48 camera whose exposures run on a virtual clock; the
// frames the proxy relays are counted as they pass.
class CameraWindowTest : public DataWindowTest
{
protected:
    void SetUp() override
    {
        DataWindowTest::SetUp();
        KcSimulatedBench::instance().reset();
        camera = QSharedPointer<KcSimulatedCamera>::create();
        ASSERT_EQ(camera->setSensorSize(QSize(64, 48)), 0);
        QString serial = "VC-9";
        ASSERT_EQ(camera->initialize(serial), 0);
        ASSERT_EQ(camera->setExposureTime(0.01), 0);
        proxy = QSharedPointer<KcProxyCamera>::create(
            KcComponentId("/tmp/bench.xml", "Bench", "Cam", ComponentCamera, ""), camera);
        ASSERT_EQ(proxy->init(), 0);
        // The direct connection runs the lambda in whichever thread emits, so frames are counted
        // even while the GUI thread does not run its event loop. For the same reason lastFrame is
        // guarded by a mutex and cameraFrames is atomic.
        QObject::connect(
            proxy.data(), &KcProxyCamera::sigImage, proxy.data(),
            [this](KError code, QVector<KCamData> image, QSize) {
                if (code == 0) {
                    QMutexLocker lock(&frameMutex);
                    lastFrame = image;
                    ++cameraFrames;
                }
            },
            Qt::DirectConnection);
        id = manager->newCameraWindow(proxy);
        window = qobject_cast<KuiMdiChildCamera*>(manager->mdiChildById(id));
        ASSERT_NE(window, nullptr);
        // Created after the window, so only what is shown from here on is counted. Tests that
        // compare counts rely on it starting at 0.
        shown = std::make_unique<QSignalSpy>(window, &KuiMdiChildImageViewer::sigMouseOnImage);
    }
    // The order matters: the camera is stopped first, the spy goes before the window it watches,
    // and the window is closed and deleted before the base fixture is torn down. The proxy is
    // released before the camera it was given.
    void TearDown() override
    {
        proxy->abort();
        shown.reset();
        manager->closeCameraWindows(proxy->componentId());
        // A deleteLater() request normally runs when control returns to an event loop, which does
        // not happen here, so the pending ones are delivered by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        DataWindowTest::TearDown();
        proxy.reset();
        camera.reset();
        KcSimulatedBench::instance().reset();
    }

    // An error from isBusy() counts as not idle, so a wait on this fails by timeout and does not
    // pass on an error.
    bool cameraIdle()
    {
        bool busy = true;
        return proxy->isBusy(busy) == 0 && !busy;
    }
    bool buttonsEnabled() const
    {
        return window->snapshotButton()->isEnabled() && window->videoToggle()->isEnabled()
               && window->exportImageButton()->isEnabled();
    }
    // Not the negation of buttonsEnabled(): during video the toggle is enabled and the other two
    // are not, so both helpers return false.
    bool buttonsDisabled() const
    {
        return !window->snapshotButton()->isEnabled() && !window->videoToggle()->isEnabled()
               && !window->exportImageButton()->isEnabled();
    }
    // A failed ASSERT in here returns only from this helper. The calling test goes on, with the
    // failure recorded.
    void snapAndWait()
    {
        window->snapshotButton()->click();
        ASSERT_TRUE(testsupport::waitUntil([this] { return window->getState() == KuiMdiChildCamera::Idle; }, testsupport::kGenerousWaitMs));
    }
    // Returns an empty vector unless exactly one image is held, so callers can use isEmpty() to
    // mean that no frame is there. The cast assumes 16-bit pixels.
    QVector<KCamData> shownPixels() const
    {
        const KcCubeCPtr data = window->getData();
        if (!data || data->getImageCount() != 1)
            return {};
        return data->getImagePtr(0).staticCast<const KcImageT<quint16>>()->getData();
    }

    // Declared before scope, which holds its address: members are destroyed in reverse order, so
    // the scope ends while the clock still exists.
    KdVirtualClock clock;
    KdClockScope scope{&clock};
    QSharedPointer<KcSimulatedCamera> camera;
    QSharedPointer<KcProxyCamera> proxy;
    int id = -1;
    KuiMdiChildCamera* window = nullptr;
    std::unique_ptr<QSignalSpy> shown;
    QMutex frameMutex;
    QVector<KCamData> lastFrame;
    std::atomic<int> cameraFrames{0};
};

TEST_F(CameraWindowTest, NewWindowIsIdleTitledWithItsCameraAndFittedToTheDetector)
{
    EXPECT_EQ(window->getState(), KuiMdiChildCamera::Idle);
    EXPECT_EQ(window->windowTitle(), "Cam");
    EXPECT_EQ(window->objectName(), "Cam");
    EXPECT_EQ(window->getObjectType(), KObjectType::Camera);
    EXPECT_EQ(window->getComponentId(), proxy->componentId());
    EXPECT_EQ(window->getCameraProxy(), proxy);
    EXPECT_TRUE(buttonsEnabled());
    EXPECT_TRUE(window->videoToggle()->isCheckable());
    EXPECT_FALSE(window->videoToggle()->isChecked());
    EXPECT_EQ(window->snapshotButton()->shortcut(), QKeySequence("Space"));
    EXPECT_EQ(window->videoToggle()->shortcut(), QKeySequence("Shift+Space"));
    // Before the first frame the window already has a cube, but one without images, so getData()
    // can be used at once.
    EXPECT_EQ(window->getData()->getImageCount(), 0);
    // The same fitting rule as for cube windows, here with a margin of 40 and the detector's size,
    // since there is no image yet to measure.
    EXPECT_EQ(manager->subWindowById(id)->size(),
              KuiDataMgr::fittedWindowSize(manager->mdiArea()->frameSize(), QSize(64, 48), 40));
    EXPECT_EQ(manager->mdiIdsByType(KObjectType::Camera), QList<int>{id});
}

TEST_F(CameraWindowTest, SnapshotShowsTheCameraFrameWithItsMetadata)
{
    window->snapshotButton()->click();
    // The state changes within the click itself, before any frame can be delivered to the window.
    // Disabled buttons keep a second request from starting meanwhile.
    EXPECT_EQ(window->getState(), KuiMdiChildCamera::SnapshotPending);
    EXPECT_TRUE(buttonsDisabled());
    ASSERT_TRUE(testsupport::waitUntil([this] { return window->getState() == KuiMdiChildCamera::Idle; }, testsupport::kGenerousWaitMs));
    EXPECT_TRUE(buttonsEnabled());
    EXPECT_EQ(shown->count(), 1);

    const KcCubeCPtr data = window->getData();
    ASSERT_EQ(data->getImageCount(), 1);
    QSize size;
    data->getImageSize(0, size);
    EXPECT_EQ(size, QSize(64, 48));
    {
        // lastFrame is written by the thread that emits the frame, so it is read under the lock.
        // All pixels are compared, which shows that the window holds the relayed frame unchanged.
        QMutexLocker lock(&frameMutex);
        EXPECT_EQ(shownPixels(), lastFrame);
    }
    EXPECT_EQ(data->getInfoMap().value("Cube/AcqMode"), QVariant("Camera Preview"));
    EXPECT_EQ(data->getInfoMap().value("Camera/Name"), QVariant("Cam"));
    EXPECT_EQ(window->imageDisplay()->getImageForExport().size(), QSize(64, 48));
    EXPECT_FALSE(window->scaleData()->getData().isNull());
}

TEST_F(CameraWindowTest, VideoFramesReachTheDisplayUntilTheWindowIsDisabled)
{
    window->videoToggle()->click();
    EXPECT_EQ(window->getState(), KuiMdiChildCamera::Video);
    EXPECT_FALSE(window->snapshotButton()->isEnabled());
    EXPECT_FALSE(window->exportImageButton()->isEnabled());
    EXPECT_TRUE(window->videoToggle()->isEnabled());
    // Several frames are awaited, so that a video which stopped after its first frame would not
    // pass.
    ASSERT_TRUE(testsupport::waitUntil([this] { return shown->count() >= 5; }, testsupport::kGenerousWaitMs));
    EXPECT_FALSE(shownPixels().isEmpty());

    // An acquisition takes the system: the video stops and the window follows its frames.
    window->slotEnableCamera(false);
    EXPECT_EQ(window->getState(), KuiMdiChildCamera::Disabled);
    EXPECT_FALSE(window->videoToggle()->isChecked());
    EXPECT_TRUE(buttonsDisabled());
    // The video's last frames must be through before the count is taken: first the camera goes
    // idle, then processEvents() delivers what was still queued. Otherwise a late video frame
    // could pass for the snapshot's.
    ASSERT_TRUE(testsupport::waitUntil([this] { return cameraIdle(); }, testsupport::kGenerousWaitMs));
    QCoreApplication::processEvents();
    const int before = shown->count();
    // Requested from the proxy and not through the window's button, as an acquisition would do.
    // The disabled window shows the frame and yet stays Disabled.
    ASSERT_EQ(proxy->snapShot(), 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return shown->count() > before; }, testsupport::kGenerousWaitMs));
    EXPECT_EQ(window->getState(), KuiMdiChildCamera::Disabled);
    ASSERT_TRUE(testsupport::waitUntil([this] { return cameraIdle(); }, testsupport::kGenerousWaitMs));

    window->slotEnableCamera(true);
    EXPECT_EQ(window->getState(), KuiMdiChildCamera::Idle);
    EXPECT_EQ(window->windowTitle(), "Cam");
    EXPECT_TRUE(buttonsEnabled());
    const int frames = cameraFrames.load();
    // A condition that is never true makes this a plain wait of 30 ms, time in which a restarted
    // video would raise cameraFrames.
    testsupport::waitUntil([] { return false; }, 30);
    EXPECT_TRUE(cameraIdle()) << "enabling does not restart the video";
    EXPECT_EQ(cameraFrames.load(), frames);
}

// A display that falls behind is given the latest frame only: while the GUI thread does not
// run its loop, the camera's frames replace each other in the source instead of piling up.
TEST_F(CameraWindowTest, FramesAreDroppedNotQueuedWhenTheDisplayFallsBehind)
{
    window->videoToggle()->click();
    ASSERT_TRUE(testsupport::waitUntil([this] { return shown->count() >= 2; }, testsupport::kGenerousWaitMs));
    const int framesBefore = cameraFrames.load();
    const int shownBefore = shown->count();
    // The GUI thread is busy: no event is processed while the camera goes on.
    QThread::msleep(200);
    // Read before any event is processed, so it holds only frames that passed while the GUI thread
    // slept. The direct connection in SetUp() makes this count possible.
    const int framesDuring = cameraFrames.load() - framesBefore;
    // Everything that waited for the GUI thread is delivered now: at most the one rendering
    // that was on its way.
    QCoreApplication::processEvents();
    EXPECT_LE(shown->count() - shownBefore, 1);
    // Guards the check above: had few frames come during the sleep, showing at most one of them
    // would prove nothing about dropping.
    EXPECT_GT(framesDuring, 5);
    window->videoToggle()->click();
    EXPECT_EQ(window->getState(), KuiMdiChildCamera::Idle);
}

TEST_F(CameraWindowTest, ExportOpensImageWindowsWithDistinctNames)
{
    window->exportImageButton()->click(); // nothing shown yet: nothing to export
    EXPECT_EQ(manager->mdiIds(), QList<int>{id});
    snapAndWait();
    window->exportImageButton()->click();
    window->exportImageButton()->click();
    // Filtering by type leaves out the camera window itself, so the list holds just the two
    // exports.
    const QList<int> images = manager->mdiIdsByType(KObjectType::Image);
    ASSERT_EQ(images.size(), 2);
    auto* first = cubeWindow(images.at(0));
    auto* second = cubeWindow(images.at(1));
    EXPECT_NE(first->getData()->getName(), second->getData()->getName());
    EXPECT_EQ(first->getData()->getImageCount(), 1);
    EXPECT_NE(first->getData(), window->getData()) << "a copy, not the live data";
}

TEST_F(CameraWindowTest, SelectionSetsTheRegionOfInterestInDetectorPixels)
{
    // The region spans 48 x 40 detector pixels, from (8, 4) to (55, 43) inclusive. With 2 x 2
    // binning the image is therefore 24 x 20, as checked below.
    ASSERT_EQ(proxy->setBinning(QSize(2, 2)), 0);
    ASSERT_EQ(proxy->setRoi(QRect(QPoint(8, 4), QPoint(55, 43))), 0);
    snapAndWait();
    QSize size;
    window->getData()->getImageSize(0, size);
    ASSERT_EQ(size, QSize(24, 20));

    // The points cover columns 1 to 3 and rows 1 to 2 of the binned image. Each coordinate is
    // multiplied by the binning and added to the region's origin: left 8 + 1 * 2 = 10, top 4 + 1 *
    // 2 = 6, right 8 + 3 * 2 = 14, bottom 4 + 2 * 2 = 8.
    QVector<QPoint> selection {{1, 1}, {3, 2}, {2, 1}};
    window->imageDisplay()->setSelection(selection, SelectionReplace);
    QSignalSpy roi(proxy.data(), &KcProxyCamera::sigRoiChanged);
    emit window->imageDisplay()->sigSelectionToRoi();
    ASSERT_EQ(roi.count(), 1);
    EXPECT_EQ(roi.at(0).at(0).toRect(), QRect(QPoint(10, 6), QPoint(14, 8)));
    // Read back from the proxy as well, because the signal alone would not show that the region
    // was really set.
    QRect inCamera;
    ASSERT_EQ(proxy->getRoi(inCamera), 0);
    EXPECT_EQ(inCamera, QRect(QPoint(10, 6), QPoint(14, 8)));
    // Idle: the new region is shown at once.
    EXPECT_EQ(window->getState(), KuiMdiChildCamera::SnapshotPending);
    // The snapshot started by the new region has to finish first, so that the steps below begin
    // from Idle.
    ASSERT_TRUE(testsupport::waitUntil([this] { return window->getState() == KuiMdiChildCamera::Idle; }, testsupport::kGenerousWaitMs));

    // An empty selection changes nothing.
    window->imageDisplay()->clearSelection();
    emit window->imageDisplay()->sigSelectionToRoi();
    EXPECT_EQ(roi.count(), 1);

    // Clearing during video sets the whole detector without a snapshot.
    window->videoToggle()->click();
    emit window->imageDisplay()->sigClearRoi();
    ASSERT_EQ(roi.count(), 2);
    EXPECT_EQ(roi.at(1).at(0).toRect(), QRect(0, 0, 64, 48));
    EXPECT_EQ(window->getState(), KuiMdiChildCamera::Video);
}

TEST(KuiMdiChildCameraTitle, ShowsTheRatesOnlyAboveOneFramePerSecond)
{
    struct Case
    {
        double source;
        double shown;
        bool developer;
        const char* title;
    };
    // Both rates must be above 1, not equal to it: a source of 10.0 with 1.0 shown gives the bare
    // title, and so does the reverse. Rates are rounded to one decimal, so 9.96 reads 10.0, and
    // only the developer flag adds the displayed rate.
    const Case cases[] = {
        {10.0, 10.0, false, "Cam (10.0 fps)"},
        {9.96, 4.0, true, "Cam (10.0 fps) (@Displayed: 4.0 fps)"},
        {0.5, 0.5, false, "Cam"},
        {10.0, 1.0, true, "Cam"}, // nothing shown: no rate either
        {1.0, 10.0, false, "Cam"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KuiMdiChildCamera::frameRateTitle("Cam", c.source, c.shown, c.developer), c.title);
}

// A simulated camera without a region of interest.
class NoRoiCamera : public KcSimulatedCamera
{
public:
    // Calls stopThread() while this class's part of the object still exists. Once this destructor
    // has finished, a virtual call to hasRoi() would reach the base class and no longer the
    // override.
    ~NoRoiCamera() override { stopThread(); }
    KError hasRoi(bool& has) override
    {
        has = false;
        return 0;
    }
};

TEST_F(CameraWindowTest, RegionOfInterestEntriesOnlyForAnEditableRegion)
{
    // The counterpart to the cases below: the fixture's unrestricted camera does get the tools, so
    // their absence later is due to the restriction.
    EXPECT_TRUE(window->imageDisplay()->surface()->areCameraToolsAllowed());

    struct Case
    {
        const char* what;
        QSharedPointer<KcSimulatedCamera> camera;
        QString flagged; // an operation configured read-only or hidden
        bool hidden;
    };
    // Each case withholds the tools for one reason only. A single flagged operation is enough,
    // whether it is the width or the left edge, read-only or hidden.
    const QList<Case> cases {
        {"read-only width", QSharedPointer<KcSimulatedCamera>::create(), "Roi Width", false},
        {"hidden left", QSharedPointer<KcSimulatedCamera>::create(), "Roi Left", true},
        {"no region of interest", QSharedPointer<NoRoiCamera>::create(), QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto other = QSharedPointer<KcProxyCamera>::create(
            KcComponentId("/tmp/bench.xml", "Bench", "Other", ComponentCamera, ""), c.camera);
        if (!c.flagged.isEmpty()) {
            KcOperation flagged(c.flagged, 0);
            flagged.setReadOnly(!c.hidden);
            flagged.setHidden(c.hidden);
            // Applied before the window is created, so the window finds the restriction in place
            // from its start.
            other->applyConfiguredOperations({flagged});
        }
        const int otherId = manager->newCameraWindow(other);
        auto* otherWindow = qobject_cast<KuiMdiChildCamera*>(manager->mdiChildById(otherId));
        ASSERT_NE(otherWindow, nullptr);
        EXPECT_FALSE(otherWindow->imageDisplay()->surface()->areCameraToolsAllowed());
        // Without this the close would only minimise the window, and it would remain open into the
        // next case.
        otherWindow->setCloseAllowed();
        closeAndSettle(otherId);
    }
}

TEST_F(CameraWindowTest, CloseMinimisesUntilTheSystemIsDisconnected)
{
    QMdiSubWindow* sub = manager->subWindowById(id);
    // close() returns false because the window refuses the close event. It minimises itself and
    // stays registered with the manager under the same id.
    EXPECT_FALSE(sub->close());
    EXPECT_TRUE(sub->isMinimized());
    EXPECT_EQ(manager->mdiChildById(id), window);

    // Another system's disconnection leaves it alone.
    manager->closeCameraWindows(KcComponentId("/tmp/bench.xml", "Other", "Cam", ComponentCamera, ""));
    EXPECT_EQ(manager->mdiChildById(id), window);
    // The component name is left empty, and the window still closes because the system, Bench,
    // matches. The call before it named the right component but another system, and closed
    // nothing.
    manager->closeCameraWindows(KcComponentId("/tmp/bench.xml", "Bench", "", ComponentCamera, ""));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(manager->mdiChildById(id), nullptr);
}

// A close during the live view only minimises the window, and the video goes on: the user is
// told once, in the status bar and the log. An idle window's close says nothing.
TEST_F(CameraWindowTest, CloseDuringTheLiveViewSaysOnceThatTheViewGoesOn)
{
    const QString said = KuiMdiChildCamera::minimisedText("Cam");
    EXPECT_EQ(said, "Camera \"Cam\": its window was minimised, not closed, and its live view goes on; a camera "
                    "window closes when its system is disconnected.");
    QStatusBar* status = KuiCorvaneApp::instance()->statusBar();
    status->clearMessage();
    // Captures the log from here on, so lines written while the fixture was set up do not count.
    testsupport::LogCapture log;
    QMdiSubWindow* sub = manager->subWindowById(id);
    EXPECT_FALSE(sub->close());
    EXPECT_TRUE(sub->isMinimized());
    sub->showNormal();
    EXPECT_TRUE(log.takeLines().isEmpty());
    EXPECT_TRUE(status->currentMessage().isEmpty());

    window->videoToggle()->click();
    ASSERT_EQ(window->getState(), KuiMdiChildCamera::Video);
    // Closed twice in one video run. Comparing the complete list of lines below then shows that
    // the second close added no message.
    for (int close = 0; close < 2; ++close) {
        EXPECT_FALSE(sub->close());
        EXPECT_TRUE(sub->isMinimized());
        sub->showNormal();
    }
    EXPECT_EQ(log.takeLines(), QStringList {"INF " + said});
    EXPECT_EQ(status->currentMessage(), said);
    EXPECT_EQ(window->getState(), KuiMdiChildCamera::Video);
    const int frames = cameraFrames.load();
    // More than two further frames are needed, so a frame already under way at the last close
    // cannot pass for a running video.
    EXPECT_TRUE(testsupport::waitUntil([&] { return cameraFrames.load() > frames + 2; }, testsupport::kGenerousWaitMs))
        << "the live view goes on";
    window->videoToggle()->click();
}

} // namespace
