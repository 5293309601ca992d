#include "SimulatedScenePixel.h"
#include "TestSupport.h"
#include "data/KPixelBuffer.h"
#include "devices/KcSimulatedBench.h"
#include "devices/KcSimulatedScene.h"
#include "devices/KcZStage.h"
#include "devices/camera/KcSimulatedCamera.h"
#include "drivers/KdClock.h"
#include "util/KFailureCapture.h"

#include <gtest/gtest.h>

#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QSignalSpy>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

namespace {

struct Frame
{
    KError code;
    QVector<KCamData> image;
    QSize size;
};

// The scene the camera documents, unbinned pixel (x, y) of a sensor w x h pixels.
KCamData scenePixel(int x, int y, int w, int h, double exposureMs, double lambda, double defocus, double light)
{
    return KCamData(testsupport::simulatedScenePixel(x, y, w, h, exposureMs, lambda, defocus, light));
}

// A simulated camera of 8 x 4 pixels on a virtual clock, its frames recorded as they leave
// the frame path (in the camera's thread).
class SimulatedCameraTest : public ::testing::Test
{
protected:
    SimulatedCameraTest() : scope(&clock)
    {
        KcSimulatedBench::instance().reset();
        EXPECT_EQ(camera.setSensorSize(QSize(8, 4)), 0);
        QObject::connect(&camera, &KcCamera::sigImage, [this](KError code, QVector<KCamData> image, QSize size) {
            QMutexLocker lock(&mutex);
            frames.push_back({code, image, size});
        });
        QString serial = "VC-77";
        EXPECT_EQ(camera.initialize(serial), 0);
    }
    ~SimulatedCameraTest() override { KcSimulatedBench::instance().reset(); }

    int frameCount()
    {
        QMutexLocker lock(&mutex);
        return int(frames.size());
    }
    bool idle()
    {
        bool busy = true;
        camera.isBusy(busy);
        return !busy;
    }
    // One snapshot, waited for until the camera is idle again.
    void snap()
    {
        ASSERT_EQ(camera.snapShot(), 0);
        ASSERT_TRUE(testsupport::waitUntil([this] { return idle(); }, testsupport::kGenerousWaitMs));
    }
    QVector<KCamData> expectedFrame(const QRect& roi, double exposureMs, double lambda, double focus = 0.0,
                                    double light = 10.0)
    {
        QVector<KCamData> out;
        for (int y = roi.top(); y <= roi.bottom(); ++y)
            for (int x = roi.left(); x <= roi.right(); ++x)
                out.push_back(scenePixel(x, y, 8, 4, exposureMs, lambda, focus, light));
        return out;
    }

    KdVirtualClock clock;
    KdClockScope scope;
    QMutex mutex;
    std::vector<Frame> frames;
    KcSimulatedCamera camera;
};

struct SceneCase
{
    double lambda;
    double focus;
    double light;
    double exposure;
};

TEST_F(SimulatedCameraTest, SnapshotsFollowTheBenchAndTakeTheirExposureTime)
{
    const std::vector<SceneCase> cases = {
        {550.0, 0.0, 10.0, 0.1}, {500.0, 0.0, 10.0, 0.1}, {725.0, 10.0, 3.0, 0.25}, {900.0, 0.0, 10.0, 0.0},
        {650.0, 0.0, 1000.0, 10.0}, // saturates
    };
    for (const SceneCase& c : cases) {
        KcSimulatedBench::instance().setWavelength(c.lambda);
        KcSimulatedBench::instance().setFocus(c.focus);
        KcSimulatedBench::instance().setLightLevel(c.light);
        ASSERT_EQ(camera.setExposureTime(c.exposure), 0);
        const std::int64_t before = clock.elapsed();
        const int count = frameCount();
        snap();
        ASSERT_EQ(frameCount(), count + 1) << c.lambda;
        EXPECT_EQ(clock.elapsed() - before, std::llround(c.exposure * 1000.0)) << c.lambda;
        const Frame f = frames.back();
        EXPECT_EQ(f.code, 0);
        EXPECT_EQ(f.size, QSize(8, 4));
        EXPECT_EQ(f.image, expectedFrame(QRect(0, 0, 8, 4), c.exposure * 1000.0, c.lambda, c.focus, c.light))
            << c.lambda;
    }
    // Hand-computed at 550 nm, 10 counts/ms x 100 ms: the lamp gives 0.9374; patch 2 (x 2)
    // reflects 0.80, patch 3 (x 4) 0.75 x (1 - 0.80) in its band, the background (x 3) 0.25.
    EXPECT_EQ(frames[0].image[2 + 1 * 8], 100 + 5 + 749);
    EXPECT_EQ(frames[0].image[4], 100 + 4 + 140);
    EXPECT_EQ(frames[0].image[3 + 1 * 8], 100 + 6 + 234);
    EXPECT_EQ(frames[4].image[4], 65535);
}

TEST(SimulatedBenchFocus, BestFocusFollowsTheWavelengthByTheChromaticShift)
{
    KcSimulatedBench& bench = KcSimulatedBench::instance();
    bench.reset();
    struct Case
    {
        double shift;
        double lambda;
        double z;
        double best;
        double defocus;
    };
    const Case cases[] = {
        {0.0, 700.0, 3.0, 0.0, 3.0},      // no shift: sharp at z = 0 for every wavelength
        {0.2, 650.0, 0.0, 20.0, -20.0},
        {0.2, 450.0, 5.0, -20.0, 25.0},
        {-0.1, 550.0, 1.5, 0.0, 1.5},     // the reference wavelength is sharp at z = 0
        {std::nan(""), 650.0, 2.0, 0.0, 2.0}, // taken as no shift
        {INFINITY, 650.0, 2.0, 0.0, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lambda);
        bench.setChromaticFocusShift(c.shift);
        bench.setWavelength(c.lambda);
        bench.setFocus(c.z);
        EXPECT_DOUBLE_EQ(bench.bestFocus(), c.best);
        EXPECT_DOUBLE_EQ(bench.defocus(), c.defocus);
    }
    bench.reset();
    EXPECT_EQ(bench.chromaticFocusShift(), 0.0);
    EXPECT_EQ(bench.defocus(), 0.0);

    // The virtual stage's "ChromaticFocus" sets the shift; a text that is no number is refused.
    KcZStageVirtual stage;
    EXPECT_EQ(stage.readProperties({{"ChromaticFocus", "0.25"}}), 0);
    EXPECT_EQ(bench.chromaticFocusShift(), 0.25);
    EXPECT_EQ(stage.readProperties({{"ChromaticFocus", "steep"}}), -1);
    EXPECT_EQ(stage.readProperties({{"ChromaticFocus", "inf"}}), -1);
    EXPECT_EQ(bench.chromaticFocusShift(), 0.25);
    bench.reset();
}

TEST_F(SimulatedCameraTest, RefocusingWithTheVirtualStageSharpensTheImage)
{
    // 0.2 um per nm: the best focus is at +20 um for 650 nm and at 0 for 550 nm.
    KcZStageVirtual stage;
    ASSERT_EQ(stage.readProperties({{"Resolution", "0.5"}, {"ChromaticFocus", "0.2"}}), 0);
    ASSERT_EQ(camera.setExposureTime(0.1), 0);
    struct Step
    {
        double lambda;
        double z;
        int expected; // pixel (5, 2): a black bar of period 8, pattern 11
    };
    // Hand-computed: the bar's reflectance 0.05 is pulled towards the mean 0.475 of white and
    // black by 1 - q, q = 1 / (1 + (d / 20)^2); the lamp gives 0.9880 at 650 nm, 0.9374 at 550.
    // d = 20 gives q = 0.5: 0.2625 x 988.0 = 259.4.
    const Step steps[] = {
        {650.0, 0.0, 100 + 11 + 259}, // 20 um short of the best focus
        {650.0, 20.0, 100 + 11 + 49}, // refocused: 0.05 x 988.0
        {550.0, 20.0, 100 + 11 + 246}, // the wavelength changed, the focus did not: 0.2625 x 937.4
        {550.0, 0.0, 100 + 11 + 46},  // refocused again
        {550.0, 10.0, 100 + 11 + 126}, // half way: q = 0.8, 0.135 x 937.4
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.z);
        KcSimulatedBench::instance().setWavelength(step.lambda);
        ASSERT_EQ(stage.moveTo(step.z), 0);
        double position = -1.0;
        ASSERT_EQ(stage.getPosition(&position), 0);
        EXPECT_EQ(position, step.z);
        EXPECT_EQ(KcSimulatedBench::instance().focus(), step.z);
        snap();
        EXPECT_EQ(frames.back().image.at(5 + 2 * 8), step.expected);
        EXPECT_EQ(frames.back().image,
                  expectedFrame(QRect(0, 0, 8, 4), 100.0, step.lambda, step.z - 0.2 * (step.lambda - 550.0)));
    }
}

TEST_F(SimulatedCameraTest, RegionAndBinningRoundTripAndShapeTheFrame)
{
    QSignalSpy states(&camera, &KcCamera::sigStateChanged);
    ASSERT_EQ(camera.setRoi(QRect(1, 1, 6, 3)), 0);
    ASSERT_EQ(camera.setBinning(QSize(2, 2)), 0);
    ASSERT_EQ(camera.setExposureTime(0.05), 0);
    QRect roi;
    QSize binning;
    double exposure = 0.0;
    EXPECT_EQ(camera.getRoi(roi), 0);
    EXPECT_EQ(camera.getBinning(binning), 0);
    EXPECT_EQ(camera.getExposureTime(exposure), 0);
    EXPECT_EQ(roi, QRect(1, 1, 6, 3));
    EXPECT_EQ(binning, QSize(2, 2));
    EXPECT_EQ(exposure, 0.05);
    QStringList names;
    for (const QList<QVariant>& signal : states)
        names << signal.at(0).toString() + "=" + signal.at(1).toString();
    EXPECT_EQ(names, QStringList({"Roi Left=1", "Roi Top=1", "Roi Width=6", "Roi Height=3", "Binning=",
                                  "Exposure Time=0.05"}));
    EXPECT_EQ(states.at(4).at(1).toSize(), QSize(2, 2));

    // Refused values leave the settings as they were.
    EXPECT_NE(camera.setRoi(QRect(4, 0, 5, 4)), 0);
    EXPECT_NE(camera.setRoi(QRect(0, 0, 0, 4)), 0);
    EXPECT_NE(camera.setBinning(QSize(3, 3)), 0);
    EXPECT_NE(camera.setExposureTime(-1.0), 0);
    EXPECT_NE(camera.setExposureTime(std::nan("")), 0);
    EXPECT_EQ(states.size(), 6);

    snap();
    ASSERT_EQ(frameCount(), 1);
    // A 6 x 3 region binned 2 x 2 gives 3 x 1 pixels, each the sum of a 2 x 2 block.
    EXPECT_EQ(frames[0].size, QSize(3, 1));
    const QVector<KCamData> full = expectedFrame(QRect(0, 0, 8, 4), 50.0, 550.0);
    QVector<KCamData> binned;
    for (int i = 0; i < 3; ++i) {
        const int x = 1 + 2 * i;
        binned.push_back(KCamData(full[x + 8] + full[x + 1 + 8] + full[x + 16] + full[x + 1 + 16]));
    }
    EXPECT_EQ(frames[0].image, binned);
}

// A camera described as turned is a detector mounted turned: the frame path's clockwise turn
// of its readout shows the scene as the unturned camera does, upright and never mirrored, on
// every road of the readout (the whole detector, a region off the corner, binned, corrected).
// The vertical flip, asked of the frame path, still turns the picture upside down.
TEST_F(SimulatedCameraTest, TurnedCamerasShowTheSceneUpright)
{
    struct Road
    {
        const char* name;
        QRect roi;
        QSize binning;
        bool corrected;
    };
    const Road roads[] = {
        {"whole", QRect(0, 0, 8, 4), QSize(1, 1), false},
        {"region", QRect(1, 1, 6, 3), QSize(1, 1), false},
        {"binned", QRect(1, 0, 7, 4), QSize(2, 1), false},
        {"corrected", QRect(0, 1, 5, 3), QSize(1, 1), true},
    };
    // A gain that differs at every pixel, so that a pixel corrected with another's gain shows.
    QVector<float> gain(32), offset(32, 0.0f);
    for (int i = 0; i < 32; ++i)
        gain[i] = 1.0f + 0.125f * float(i);
    ASSERT_EQ(camera.setFlatFieldData(gain.constData(), offset.constData(), 8, 4), 0);
    ASSERT_EQ(camera.setExposureTime(0.1), 0);
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        ASSERT_EQ(camera.setRoi(road.roi), 0);
        ASSERT_EQ(camera.setBinning(road.binning), 0);
        ASSERT_EQ(camera.setFlatFieldActive(road.corrected), 0);
        ASSERT_EQ(camera.setTransformation(0, false), 0);
        snap();
        const Frame upright = frames.back();
        const int w = upright.size.width();
        const int h = upright.size.height();
        ASSERT_EQ(upright.image.size(), w * h);
        if (QString(road.name) == "whole") {
            ASSERT_EQ(upright.image, expectedFrame(road.roi, 100.0, 550.0));
        }
        QVector<KCamData> upsideDown;
        for (int y = h - 1; y >= 0; --y)
            upsideDown += upright.image.mid(y * w, w);
        for (const int rotation : {0, 90, 180, 270}) {
            for (const bool flip : {false, true}) {
                SCOPED_TRACE(testing::Message() << rotation << (flip ? " flip" : ""));
                ASSERT_EQ(camera.setTransformation(rotation, flip), 0);
                snap();
                EXPECT_EQ(frames.back().code, 0);
                EXPECT_EQ(frames.back().size, upright.size);
                EXPECT_EQ(frames.back().image, flip ? upsideDown : upright.image);
            }
        }
    }
    // A turn outside the four is refused and leaves the last one.
    EXPECT_NE(camera.setTransformation(45, false), 0);
    int rotation = -1;
    bool flip = false;
    ASSERT_EQ(camera.getTransformation(rotation, flip), 0);
    EXPECT_EQ(rotation, 270);
    EXPECT_TRUE(flip);
}

TEST_F(SimulatedCameraTest, AveragingModesTakeOneExposurePerFrame)
{
    ASSERT_EQ(camera.setExposureTime(0.1), 0);
    ASSERT_EQ(camera.setAveragingMode(1), 0);
    ASSERT_EQ(camera.setAveragingCount(3), 0);
    std::int64_t before = clock.elapsed();
    snap();
    EXPECT_EQ(clock.elapsed() - before, 300);
    ASSERT_EQ(frameCount(), 1);
    EXPECT_EQ(frames[0].image, expectedFrame(QRect(0, 0, 8, 4), 100.0, 550.0));

    // Photon counting: each pixel counts the exposures that reached the threshold; at 550 nm
    // for 150 ms patch 1 (0.90: 1265 counts) does, patch 3 in its band (0.15: 210) does not.
    ASSERT_EQ(camera.setExposureTime(0.15), 0);
    ASSERT_EQ(camera.setAveragingMode(2), 0);
    ASSERT_EQ(camera.setAveragingCount(4), 0);
    before = clock.elapsed();
    snap();
    EXPECT_EQ(clock.elapsed() - before, 600);
    ASSERT_EQ(frameCount(), 2);
    const QVector<KCamData> single = expectedFrame(QRect(0, 0, 8, 4), 150.0, 550.0);
    QVector<KCamData> counts;
    for (KCamData pixel : single)
        counts.push_back(pixel >= KcSimulatedCamera::countingThreshold ? 4 : 0);
    EXPECT_EQ(counts[0], 4);
    EXPECT_EQ(counts[4], 0);
    EXPECT_EQ(frames[1].image, counts);
    EXPECT_NE(camera.setAveragingCount(0), 0);
    EXPECT_NE(camera.setAveragingMode(3), 0);
}

TEST_F(SimulatedCameraTest, VideoRunsUntilAbortedAtTheExposurePace)
{
    ASSERT_EQ(camera.setExposureTime(0.1), 0);
    double fps = 0.0;
    EXPECT_EQ(camera.getFrameRate(fps), 0);
    EXPECT_DOUBLE_EQ(fps, 10.0);
    const std::int64_t before = clock.elapsed();
    ASSERT_EQ(camera.launchVideo(), 0);
    EXPECT_EQ(camera.snapShot(), KcSimulatedCamera::Busy);
    ASSERT_TRUE(testsupport::waitUntil([this] { return frameCount() >= 3; }, testsupport::kGenerousWaitMs));
    ASSERT_EQ(camera.abort(), 0);
    ASSERT_TRUE(testsupport::waitUntil([this] { return idle(); }, testsupport::kGenerousWaitMs));
    const int n = frameCount();
    const std::int64_t spent = clock.elapsed() - before;
    // Every frame took its 100 ms; an exposure cut short by the abort may add less than one.
    EXPECT_GE(spent, 100 * n);
    EXPECT_LT(spent, 100 * (n + 1));
    const QVector<KCamData> expected = expectedFrame(QRect(0, 0, 8, 4), 100.0, 550.0);
    QMutexLocker lock(&mutex);
    for (const Frame& f : frames)
        EXPECT_EQ(f.image, expected);
}

TEST_F(SimulatedCameraTest, ExternalTriggerHoldsTheExposureUntilFired)
{
    ASSERT_EQ(camera.setTrigger("External"), 0);
    EXPECT_NE(camera.setTrigger("Bogus"), 0);
    ASSERT_EQ(camera.snapShot(), 0);
    EXPECT_FALSE(testsupport::waitUntil([this] { return frameCount() > 0; }, 50));
    EXPECT_FALSE(idle());
    camera.fireTrigger();
    ASSERT_TRUE(testsupport::waitUntil([this] { return idle(); }, testsupport::kGenerousWaitMs));
    EXPECT_EQ(frameCount(), 1);
    // An abort ends a wait for a trigger that never comes.
    ASSERT_EQ(camera.snapShot(), 0);
    ASSERT_EQ(camera.abort(), 0);
    ASSERT_TRUE(testsupport::waitUntil([this] { return idle(); }, testsupport::kGenerousWaitMs));
    EXPECT_EQ(frameCount(), 1);
}

// A shot whose frame the memory cannot hold (the frame path's buffer refused in the camera's
// thread) ends with one OutOfMemory frame, also when every failure line of that thread finds
// no memory either: an exception leaving the camera's thread would end the program. The next
// shot, the memory back, has its frame.
TEST_F(SimulatedCameraTest, AFrameTheMemoryCannotHoldEndsTheShotInErrorAndTheCameraGoesOn)
{
    const auto linesRefused = std::make_shared<std::atomic<int>>(0);
    const auto linesFail = std::make_shared<std::atomic<bool>>(false);
    for (bool logFails : {false, true}) {
        SCOPED_TRACE(logFails ? "the failure lines find no memory either" : "the failure lines are written");
        *linesFail = logFails;
        *linesRefused = 0;
        const int before = frameCount();
        {
            KPixelBuffer::RefusedAllocations noMemory([&](size_t) {
                if (QThread::currentThread() != &camera)
                    return false;
                if (!KFailureCapture::currentThreadSink())
                    KFailureCapture::setThreadSink([linesRefused, linesFail](const QString&) {
                        if (!linesFail->load())
                            return;
                        ++*linesRefused;
                        throw std::bad_alloc();
                    });
                return true;
            });
            snap();
        }
        *linesFail = false;
        ASSERT_EQ(frameCount(), before + 1);
        EXPECT_EQ(frames.back().code, KErr::OutOfMemory);
        EXPECT_TRUE(frames.back().image.isEmpty());
        EXPECT_EQ(linesRefused->load(), logFails ? 2 : 0) << "the frame path's line and the camera's";
        snap();
        ASSERT_EQ(frameCount(), before + 2);
        EXPECT_EQ(frames.back().code, 0);
        EXPECT_EQ(frames.back().image, expectedFrame(QRect(0, 0, 8, 4), 100.0, 550.0));
    }
}

TEST_F(SimulatedCameraTest, CoolerReachesItsTargetInClockTime)
{
    QSignalSpy states(&camera, &KcCamera::sigStateChanged);
    EXPECT_NE(camera.setCoolerTarget(-80.0), 0);
    ASSERT_EQ(camera.setCoolerTarget(-10.0), 0);
    ASSERT_EQ(camera.setCoolerOn(true), 0);
    ASSERT_EQ(states.size(), 2);
    EXPECT_EQ(states.at(0).at(0).toString(), "Cooler Target");
    EXPECT_EQ(states.at(1).at(0).toString(), "Cooler Status");
    double degrees = 0.0;
    bool locked = true;
    EXPECT_EQ(camera.getTemperature(degrees), 0);
    EXPECT_EQ(degrees, 20.0);
    clock.advance(10000);
    EXPECT_EQ(camera.getTemperature(degrees), 0);
    EXPECT_EQ(degrees, 10.0);
    EXPECT_EQ(camera.isCoolerLocked(locked), 0);
    EXPECT_FALSE(locked);
    clock.advance(60000);
    EXPECT_EQ(camera.getTemperature(degrees), 0);
    EXPECT_EQ(degrees, -10.0);
    EXPECT_EQ(camera.isCoolerLocked(locked), 0);
    EXPECT_TRUE(locked);
    ASSERT_EQ(camera.setCoolerOn(false), 0);
    clock.advance(5000);
    EXPECT_EQ(camera.getTemperature(degrees), 0);
    EXPECT_EQ(degrees, -5.0);
}

TEST(SimulatedCamera, RefusesAcquisitionsBeforeInitialisation)
{
    KcSimulatedCamera camera;
    EXPECT_EQ(camera.snapShot(), KcSimulatedCamera::NotInitialized);
    EXPECT_EQ(camera.launchVideo(), KcSimulatedCamera::NotInitialized);
    QString serial;
    EXPECT_EQ(camera.getSerialNumber(serial), KcSimulatedCamera::NotInitialized);
    QString text;
    EXPECT_EQ(camera.errorText(KcSimulatedCamera::NotInitialized, text), 0);
    EXPECT_EQ(text, "Camera not initialised");
    EXPECT_EQ(camera.setSensorSize(QSize(0, 4)), KcSimulatedCamera::InvalidArgument);
}

} // namespace

namespace {

// The focus chart of the virtual stage's "FocusTarget": a grating of period 4 added to the
// scene whose contrast falls with the defocus, off by default.
TEST_F(SimulatedCameraTest, FocusChartAddsAGratingThatBlursWithTheDefocus)
{
    KcSimulatedBench& bench = KcSimulatedBench::instance();
    KcZStageVirtual stage;
    ASSERT_EQ(stage.readProperties({{"FocusTarget", "400"}}), 0);
    EXPECT_EQ(bench.focusTarget(), 400.0);
    EXPECT_EQ(stage.readProperties({{"FocusTarget", "-1"}}), -1);
    EXPECT_EQ(stage.readProperties({{"FocusTarget", "bright"}}), -1);
    ASSERT_EQ(camera.setExposureTime(0.0), 0); // no scene signal: dark level, pattern and chart only
    struct Case
    {
        double focus;
        int pixel00; // x 0, y 0: g = 1 + 1
        int pixel10; // x 1, y 0: g = 0 + 1
        int pixel22; // x 2, y 2: g = -1 - 1
    };
    // Hand-computed: floor(400 (0.5 + 0.25 q (g(x) + g(y)))), q = 1 / (1 + (f / 10)^2).
    const Case cases[] = {
        {0.0, 100 + 0 + 400, 100 + 1 + 300, 100 + 8 + 0},
        {10.0, 100 + 0 + 300, 100 + 1 + 250, 100 + 8 + 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.focus);
        bench.setFocus(c.focus);
        snap();
        const Frame f = frames.back();
        EXPECT_EQ(f.image[0], c.pixel00);
        EXPECT_EQ(f.image[1], c.pixel10);
        EXPECT_EQ(f.image[2 + 2 * 8], c.pixel22);
    }
    bench.reset();
    EXPECT_EQ(bench.focusTarget(), 0.0);
}

} // namespace

// Flat-field correction per detector pixel, before binning: the replacement map picks the
// source pixel, then gain and offset, rounded and kept within 16 bits. Maps of another size
// and replacement indices outside the detector are refused; off, the frame is the raw one.
TEST_F(SimulatedCameraTest, FlatFieldCorrectionActsPerDetectorPixel)
{
    bool supported = false;
    ASSERT_EQ(camera.isFlatFieldCorrectionSupported(supported), 0);
    EXPECT_TRUE(supported);
    EXPECT_NE(camera.setFlatFieldActive(true), 0) << "no maps yet";
    QVector<float> gain(32, 1.0f), offset(32, 0.0f);
    gain[3] = 2.0f;     // (3, 0)
    offset[9] = -2000.5f; // (1, 1): below zero, kept at 0
    offset[10] = 0.4f;  // (2, 1): rounded back
    QVector<int> replacement(32);
    for (int i = 0; i < 32; ++i)
        replacement[i] = i;
    replacement[0] = 31; // (0, 0) takes (7, 3)
    EXPECT_NE(camera.setFlatFieldData(gain.constData(), offset.constData(), 4, 8), 0);
    ASSERT_EQ(camera.setFlatFieldData(gain.constData(), offset.constData(), 8, 4), 0);
    QVector<int> outside = replacement;
    outside[5] = 32;
    EXPECT_NE(camera.setBadPixelData(outside.constData(), 8, 4), 0);
    ASSERT_EQ(camera.setBadPixelData(replacement.constData(), 8, 4), 0);
    int bad = 0;
    EXPECT_EQ(camera.getBadPixelCount(bad), 0);
    EXPECT_EQ(bad, 1);
    ASSERT_EQ(camera.setFlatFieldActive(true), 0);
    ASSERT_EQ(camera.setBadPixelCorrectionActive(true), 0);
    ASSERT_EQ(camera.setExposureTime(0.1), 0);
    snap();
    const QVector<KCamData> raw = expectedFrame(QRect(0, 0, 8, 4), 100.0, 550.0);
    QVector<KCamData> corrected = raw;
    corrected[0] = raw[31];
    corrected[3] = KCamData(2 * raw[3]);
    corrected[9] = 0;
    ASSERT_EQ(frameCount(), 1);
    EXPECT_EQ(frames[0].image, corrected);

    // Binned 2 x 2: the sums of the corrected pixels.
    ASSERT_EQ(camera.setBinning(QSize(2, 2)), 0);
    snap();
    ASSERT_EQ(frameCount(), 2);
    ASSERT_EQ(frames[1].size, QSize(4, 2));
    EXPECT_EQ(frames[1].image[0], KCamData(corrected[0] + corrected[1] + corrected[8] + corrected[9]));
    ASSERT_EQ(camera.setBinning(QSize(1, 1)), 0);

    ASSERT_EQ(camera.clearFlatFieldData(), 0);
    bool active = true;
    EXPECT_EQ(camera.isFlatFieldActive(active), 0);
    EXPECT_FALSE(active);
    snap();
    EXPECT_EQ(frames.back().image, raw);
}

// A line lamp in place of the scene: each column sees the wavelength of the column map and
// receives the lines around it as Gaussians of the lamp's width.
TEST_F(SimulatedCameraTest, CalibrationLampLightsEachColumnAtItsOwnWavelength)
{
    KcSimulatedBench& bench = KcSimulatedBench::instance();
    bench.setCalibrationLamp({{552.0, 1.0}, {556.0, 0.5}}, 2.35482); // sigma 1 nm
    bench.setColumnWavelength([](int column, int) { return 550.0 + column; });
    ASSERT_EQ(camera.setExposureTime(0.1), 0);
    snap();
    ASSERT_EQ(frameCount(), 1);
    for (int x = 0; x < 8; ++x) {
        const double lambda = 550.0 + x;
        const double spectrum = std::exp(-(552.0 - lambda) * (552.0 - lambda) / 2.0)
                                + 0.5 * std::exp(-(556.0 - lambda) * (556.0 - lambda) / 2.0);
        const int expected = 100 + (x % 16) + int(std::floor(10.0 * 100.0 * spectrum));
        EXPECT_EQ(frames[0].image[x], expected) << "column " << x;
    }
    // The lamp off, the columns see the sample point under the broadband lamp (a spectrograph
    // looking at the card): its class's spectrum at each column's wavelength.
    bench.setCalibrationLamp({}, 1.0);
    bench.setSamplePosition(-80.0, -60.0); // u 0.1, v 0.2: patch 1
    ASSERT_EQ(KcSimulatedScene::classAtSample(-80.0, -60.0), KcSimulatedScene::FirstPatch);
    snap();
    for (int x = 0; x < 8; ++x) {
        const double lambda = 550.0 + x;
        const int expected = 100 + (x % 16) + int(std::floor(1000.0 * KcSimulatedScene::broadbandLamp(lambda) * 0.9));
        EXPECT_EQ(frames.back().image[x], expected) << "column " << x;
    }
    // Without the map: the ordinary scene.
    bench.setColumnWavelength(nullptr);
    snap();
    EXPECT_EQ(frames.back().image, expectedFrame(QRect(0, 0, 8, 4), 100.0, 550.0));
}

namespace {

// Frames of one camera, recorded in the camera's thread.
struct FrameLog
{
    QMutex mutex;
    std::vector<QVector<KCamData>> images;
    int count()
    {
        QMutexLocker lock(&mutex);
        return int(images.size());
    }
    QVector<KCamData> at(int i)
    {
        QMutexLocker lock(&mutex);
        return images.at(std::size_t(i));
    }
};

void recordFrames(KcSimulatedCamera& camera, FrameLog& log)
{
    QObject::connect(&camera, &KcCamera::sigImage, [&log](KError, QVector<KCamData> image, QSize) {
        QMutexLocker lock(&log.mutex);
        log.images.push_back(image);
    });
}

bool snapOnce(KcSimulatedCamera& camera, FrameLog& log)
{
    const int before = log.count();
    if (camera.snapShot() != 0)
        return false;
    return testsupport::waitUntil(
        [&] {
            bool busy = true;
            camera.isBusy(busy);
            return !busy && log.count() > before;
        },
        testsupport::kGenerousWaitMs);
}

} // namespace

// A system's bench makes live video look live: every frame has its own noise of the
// documented deviation around the noise-free scene, and its number in binary in the
// bottom-left corner. So does a camera mounted turned, whose noise runs along its own readout
// lines.
TEST(SimulatedCameraLive, FramesCarryNoiseAndTheirNumber)
{
    // Turned: read out along the turned detector's lines and turned upright by the frame path,
    // the scene, the noise and the counter where the unturned camera shows them.
    for (const int rotation : {0, 90, 180, 270}) {
        SCOPED_TRACE(rotation);
        const auto at = [](int x, int y) { return x + 640 * y; };
        KdVirtualClock clock;
        KdClockScope scope(&clock);
        const std::shared_ptr<KcSimulatedBench> bench = KcSimulatedBench::create();
        bench->setWavelength(550.0);
        KcSimulatedCamera camera;
        ASSERT_EQ(camera.setSensorSize(QSize(640, 512)), 0);
        camera.setBench(bench);
        FrameLog log;
        recordFrames(camera, log);
        QString serial = "VC-L";
        ASSERT_EQ(camera.initialize(serial), 0);
        ASSERT_EQ(camera.setExposureTime(0.1), 0);
        ASSERT_EQ(camera.setTransformation(rotation, false), 0);
        ASSERT_TRUE(snapOnce(camera, log));
        ASSERT_TRUE(snapOnce(camera, log));
        const QVector<KCamData> first = log.at(0);
        const QVector<KCamData> second = log.at(1);
        ASSERT_EQ(first.size(), 640 * 512);
        EXPECT_NE(first, second);

        // Patch 1 at 550 nm: 843 counts (0.90 x 0.9374 x 1000) over the dark level and the
        // pattern; the noise averages out and spreads by sqrt(843 + 4) = 29.1, the same along
        // rows as along columns.
        const QRect patch = KcSimulatedScene::patchRect(1, QSize(640, 512));
        double sum = 0.0, squares = 0.0, rowPairs = 0.0, columnPairs = 0.0, downPairs = 0.0, upPairs = 0.0;
        int n = 0;
        const auto offset = [&](int x, int y) {
            return first[at(x, y)] - (100.0 + ((x + 3 * y) % 16) + 843.0);
        };
        for (int y = patch.top(); y <= patch.bottom(); ++y)
            for (int x = patch.left(); x <= patch.right(); ++x) {
                const double d = offset(x, y);
                sum += d;
                squares += d * d;
                if (x < patch.right() && y < patch.bottom()) {
                    rowPairs += d * offset(x + 1, y);
                    columnPairs += d * offset(x, y + 1);
                    downPairs += d * offset(x + 1, y + 1);
                    upPairs += offset(x + 1, y) * offset(x, y + 1);
                }
                ++n;
            }
        const double mean = sum / n;
        const double deviation = std::sqrt(squares / n - mean * mean);
        EXPECT_NEAR(mean, 0.0, 1.0);
        EXPECT_NEAR(deviation, 29.1, 2.0);
        // Neighbours are drawn apart: no stripes along the rows, the columns or either diagonal.
        for (const double pairs : {rowPairs, columnPairs, downPairs, upPairs})
            EXPECT_LT(std::abs(pairs / n) / (deviation * deviation), 0.1);

        // The counter: squares of side 10 on rows 492..501; bit k at columns 10 + 20 k ...;
        // frame 1 lights bit 0, frame 2 bit 1, at 0.8 of the brightest signal (843: 674), the
        // others at 0.08 (67); every pixel of a square alike but for the pattern.
        const auto square = [&](const QVector<KCamData>& image, int bit) {
            QSet<int> levels;
            for (int y = 492; y <= 501; ++y)
                for (int x = 10 + 20 * bit; x < 20 + 20 * bit; ++x)
                    levels.insert(int(image[at(x, y)]) - 100 - ((x + 3 * y) % 16));
            return levels.size() == 1 ? *levels.begin() : -1;
        };
        EXPECT_EQ(square(first, 0), 674);
        EXPECT_EQ(square(first, 1), 67);
        EXPECT_EQ(square(second, 0), 67);
        EXPECT_EQ(square(second, 1), 674);
        for (int bit = 2; bit < KcSimulatedScene::counterBits; ++bit)
            EXPECT_EQ(square(second, bit), 67) << bit;
    }
}

// Each camera shows its own bench: two systems side by side see their own wavelength and
// chart, whatever the other's bench or the process's shared one holds.
TEST(SimulatedCameraBench, EachCameraShowsItsOwnBench)
{
    KdVirtualClock clock;
    KdClockScope scope(&clock);
    KcSimulatedBench::instance().reset();
    KcSimulatedBench::instance().setFocusTarget(500.0);
    const std::shared_ptr<KcSimulatedBench> blue = KcSimulatedBench::create();
    const std::shared_ptr<KcSimulatedBench> red = KcSimulatedBench::create();
    for (const auto& bench : {blue, red})
        bench->setLive(false);
    blue->setWavelength(480.0);
    red->setWavelength(650.0);
    KcSimulatedCamera a, b;
    FrameLog logA, logB;
    for (auto* c : {&a, &b}) {
        ASSERT_EQ(c->setSensorSize(QSize(8, 4)), 0);
        ASSERT_EQ(c->setExposureTime(0.1), 0);
    }
    a.setBench(blue);
    b.setBench(red);
    recordFrames(a, logA);
    recordFrames(b, logB);
    QString serialA = "VC-A", serialB = "VC-B";
    ASSERT_EQ(a.initialize(serialA), 0);
    ASSERT_EQ(b.initialize(serialB), 0);
    ASSERT_TRUE(snapOnce(a, logA));
    ASSERT_TRUE(snapOnce(b, logB));
    QVector<KCamData> expectA, expectB;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            expectA.push_back(scenePixel(x, y, 8, 4, 100.0, 480.0, 0.0, 10.0));
            expectB.push_back(scenePixel(x, y, 8, 4, 100.0, 650.0, 0.0, 10.0));
        }
    EXPECT_EQ(logA.at(0), expectA);
    EXPECT_EQ(logB.at(0), expectB);
    // Hand-computed: patch 2 (x 2) in its 480 nm band, 0.80 x 0.30 x 783.6 = 188.
    EXPECT_EQ(logA.at(0)[2], 100 + 2 + 188);
    KcSimulatedBench::instance().reset();
}
