// The simulated scene's known spectra and layout, and what a simulated bench lets one
// exposure see: per class through a filter, per column through a spectrograph or the filter's
// field with the line lamp, the sample point of a scanner, the middle of a filter's sweep.

#include "devices/KcSimulatedBench.h"
#include "devices/KcSimulatedScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using Scene = KcSimulatedScene;

// Hand-computed from the documented spectra: G(c, s) at lambda = c is 1.
TEST(SimulatedScene, PatchSpectraAreTheDocumentedOnes)
{
    const struct {
        int cls;
        double nm;
        double reflectance;
    } cases[] = {
        {Scene::Background, 500.0, 0.25},
        {Scene::FirstPatch, 700.0, 0.90},
        {Scene::FirstPatch + 1, 480.0, 0.80 * 0.30},
        {Scene::FirstPatch + 2, 550.0, 0.75 * 0.20},
        // 610 lies 3 widths from the 700 band: 1 - 0.45 exp(-4.5) = 0.99500.
        {Scene::FirstPatch + 3, 610.0, 0.85 * 0.40 * (1.0 - 0.45 * std::exp(-4.5))},
        {Scene::FirstPatch + 4, 660.0, 0.70 * (1.0 - 0.5 * std::exp(-0.5 * (160.0 / 35.0) * (160.0 / 35.0))) * 0.30},
        {Scene::FirstPatch + 5, 750.0, 0.60 * (1.0 - 0.35 * std::exp(-0.5 * 15.5 * 15.5)) * 0.35},
        {Scene::FirstTarget, 600.0, 0.90},
        {Scene::FirstTarget + 7, 600.0, 0.05},
        {Scene::ClassCount, 600.0, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(Scene::reflectance(c.cls, c.nm), c.reflectance, 1e-12) << c.cls << " at " << c.nm;
    EXPECT_DOUBLE_EQ(Scene::broadbandLamp(620.0), 1.0);
    EXPECT_NEAR(Scene::broadbandLamp(400.0), 0.35 + 0.65 * std::exp(-1.0), 1e-12);
    // The white reference under the lamp, averaged over 420..780 nm, sampled every nm.
    double sum = 0.0;
    for (int nm = 420; nm <= 780; ++nm)
        sum += 0.9 * Scene::broadbandLamp(nm);
    EXPECT_NEAR(Scene::panchromatic(Scene::FirstPatch), sum / 361.0, 1e-12);
    // A line seen at its centre through a narrow band: its intensity (its neighbours far off).
    EXPECT_NEAR(Scene::lineLampSpectrum(435.83, 1.0), 1.0, 1e-9);
    EXPECT_NEAR(Scene::lineLampSpectrum(490.0, 1.0), 0.0, 1e-9);
}

// Every pixel of a patch's rectangle is of that patch, and the pixels around it are not; the
// target's groups have the documented periods; on every detector size.
TEST(SimulatedScene, LayoutAgreesWithThePatchRectangles)
{
    for (const QSize size : {QSize(8, 4), QSize(640, 512), QSize(100, 50), QSize(2048, 2048), QSize(333, 211)}) {
        SCOPED_TRACE(size.width());
        for (int patch = 1; patch <= Scene::patchCount; ++patch) {
            const QRect r = Scene::patchRect(patch, size);
            ASSERT_FALSE(r.isEmpty()) << patch;
            int inside = 0;
            int wrong = 0;
            for (int y = std::max(0, r.top() - 1); y <= std::min(size.height() - 1, r.bottom() + 1); ++y)
                for (int x = std::max(0, r.left() - 1); x <= std::min(size.width() - 1, r.right() + 1); ++x) {
                    const bool in = Scene::classAt(x, y, size.width(), size.height()) == patch;
                    inside += in ? 1 : 0;
                    wrong += in != r.contains(x, y) ? 1 : 0;
                }
            EXPECT_EQ(inside, r.width() * r.height()) << patch;
            EXPECT_EQ(wrong, 0) << patch;
        }
    }
    // 640 x 512: patch 1 covers u in [0.04, 0.21), v in [0.08, 0.42): the cells whose centres
    // fall there are columns 26..133 (25.1 to 133.9) and rows 41..214 (40.46 to 214.54).
    EXPECT_EQ(Scene::patchRect(1, QSize(640, 512)), QRect(QPoint(26, 41), QPoint(133, 214)));
    // Target group 3 (period 4) of a 640 x 512 detector: rows 333..419; vertical bars (by x)
    // on columns 435..524, horizontal ones (by y) beyond.
    const int y = 360;
    EXPECT_EQ(Scene::classAt(440, y, 640, 512), Scene::FirstTarget + 6); // 440 / 2 even: white
    EXPECT_EQ(Scene::classAt(442, y, 640, 512), Scene::FirstTarget + 7);
    EXPECT_EQ(Scene::classAt(600, 360, 640, 512), Scene::FirstTarget + 6); // horizontal: 360 / 2 even
    EXPECT_EQ(Scene::classAt(600, 362, 640, 512), Scene::FirstTarget + 7);
    EXPECT_EQ(Scene::classAt(-1, 0, 640, 512), Scene::Background);

    const struct {
        QSize size;
        int side;
    } counters[] = {{QSize(640, 512), 10}, {QSize(2048, 2048), 42}, {QSize(8, 4), 0}, {QSize(100, 95), 0},
                    {QSize(120, 960), 2}};
    for (const auto& c : counters)
        EXPECT_EQ(Scene::counterSide(c.size), c.side) << c.size.width() << "x" << c.size.height();
}

TEST(SimulatedScene, SamplePointsMapOntoTheCard)
{
    // u = (x + 100) / 200: (-80, -60) is u 0.1, v 0.2 (patch 1); the centre is the first cell of
    // patch 6; (0, -10) lies between the rows.
    EXPECT_EQ(Scene::classAtSample(-80.0, -60.0), Scene::FirstPatch);
    EXPECT_EQ(Scene::classAtSample(-80.0, 40.0), Scene::FirstPatch + 3);
    EXPECT_EQ(Scene::classAtSample(0.0, -50.0), Scene::FirstPatch + 2);
    EXPECT_EQ(Scene::classAtSample(0.0, 0.0), Scene::FirstPatch + 5);
    EXPECT_EQ(Scene::classAtSample(0.0, -10.0), Scene::Background);
    EXPECT_EQ(Scene::classAtSample(150.0, 0.0), Scene::Background);
    EXPECT_EQ(Scene::classAtSample(std::nan(""), 0.0), Scene::Background);
    // Cells of 0.5 um: a bar of the period-32 group is 8 um wide. x = 44 is cell 288, white
    // (288 / 16 even); x = 52 is cell 304, black.
    EXPECT_EQ(Scene::classAtSample(44.0, -80.0), Scene::FirstTarget);
    EXPECT_EQ(Scene::classAtSample(52.0, -80.0), Scene::FirstTarget + 1);
}

// What one exposure sees, per class or per column, for each way the light reaches the camera.
TEST(SimulatedBench, ExposureFollowsTheFilterTheLampAndTheScanner)
{
    constexpr double t = 100.0; // ms at the default 10 counts/ms
    const double nan = std::numeric_limits<double>::quiet_NaN();
    KcSimulatedBench bench;
    KcSimulatedBench::Exposure e;

    // Through a filter at 550 nm: lamp x reflectance per class.
    using Layout = KcSimulatedBench::Exposure::Layout;
    bench.setWavelength(550.0);
    bench.exposure(8, 6.5, t, e);
    EXPECT_EQ(e.layout, Layout::PerClass);
    EXPECT_NEAR(e.classSignal[Scene::FirstPatch + 2], 1000.0 * Scene::broadbandLamp(550.0) * 0.15, 1e-9);
    EXPECT_FALSE(e.live);

    // Broadband (no wavelength): the panchromatic mean.
    bench.setWavelength(nan);
    EXPECT_TRUE(bench.isBroadband());
    bench.exposure(8, 6.5, t, e);
    EXPECT_NEAR(e.classSignal[Scene::FirstPatch + 2], 1000.0 * Scene::panchromatic(Scene::FirstPatch + 2), 1e-9);

    // The filter's optics: the middle of the motor's travel during the exposure, column x of
    // the field at the angle a - atan((x - 3.5) p / F); off the grating (NaN) it is broadband.
    const auto columnNm = [](int x) { return 550.0 - std::atan((x - 3.5) * 6.5 / 20000.0) * 57.29577951308232; };
    bench.setFilterOptics([](double angle) { return angle > 0.0 ? 400.0 + angle : std::nan(""); }, 20000.0);
    bench.setFilterAngle(140.0, 160.0);
    EXPECT_DOUBLE_EQ(bench.wavelength(), 550.0);
    bench.exposure(8, 6.5, t, e);
    ASSERT_EQ(e.layout, Layout::PerClassAndColumn);
    ASSERT_EQ(e.columnSignal.size(), 8u * Scene::ClassCount);
    for (int x : {0, 7}) {
        EXPECT_NEAR(e.signal(Scene::FirstPatch + 2, x),
                    1000.0 * Scene::broadbandLamp(columnNm(x)) * Scene::reflectance(Scene::FirstPatch + 2, columnNm(x)),
                    1e-9)
            << x;
    }
    EXPECT_NE(e.signal(Scene::FirstPatch + 2, 0), e.signal(Scene::FirstPatch + 2, 7)) << "the field spreads";
    // Without a focal length every column sees the angle's wavelength.
    bench.setFilterOptics([](double angle) { return angle > 0.0 ? 400.0 + angle : std::nan(""); }, 0.0);
    bench.exposure(8, 6.5, t, e);
    EXPECT_EQ(e.layout, Layout::PerClass);
    EXPECT_NEAR(e.classSignal[Scene::FirstPatch + 2], 1000.0 * Scene::broadbandLamp(550.0) * 0.15, 1e-9);
    bench.setFilterAngle(-5.0, -5.0);
    EXPECT_TRUE(bench.isBroadband());
    bench.setFilterOptics([](double angle) { return angle > 0.0 ? 400.0 + angle : std::nan(""); }, 20000.0);

    // The line lamp through the filter's field: column x at the angle a - atan((x - 3.5) p / F).
    bench.setFilterAngle(150.0, 150.0);
    bench.setCalibrationLamp({{550.0, 1.0}}, 2.35482);
    bench.exposure(8, 6.5, t, e);
    ASSERT_EQ(e.layout, Layout::PerColumn);
    ASSERT_EQ(e.columnSignal.size(), 8u);
    for (int x = 0; x < 8; ++x) {
        const double nm = columnNm(x);
        EXPECT_NEAR(e.signal(Scene::Background, x), 1000.0 * std::exp(-0.5 * (nm - 550.0) * (nm - 550.0)), 1e-9) << x;
    }
    // A passband set later widens a lamp that is on.
    bench.setPassband(10.0);
    EXPECT_DOUBLE_EQ(bench.passband(), 10.0);

    // A spectrograph's columns looking at the sample point under the broadband lamp.
    bench.setCalibrationLamp({}, 1.0);
    bench.setFilterOptics(nullptr, 0.0);
    bench.setColumnWavelength([](int column, int) { return 500.0 + 10.0 * column; });
    bench.setSamplePosition(-80.0, 40.0); // patch 4
    bench.exposure(8, 6.5, t, e);
    ASSERT_EQ(e.layout, Layout::PerColumn);
    for (int x = 0; x < 8; ++x) {
        const double nm = 500.0 + 10.0 * x;
        EXPECT_NEAR(e.columnSignal[std::size_t(x)],
                    1000.0 * Scene::broadbandLamp(nm) * Scene::reflectance(Scene::FirstPatch + 3, nm), 1e-9)
            << x;
    }
    // A column the map gives no wavelength for stays dark.
    bench.setColumnWavelength([nan](int column, int) { return column == 2 ? nan : 600.0; });
    bench.exposure(4, 6.5, t, e);
    EXPECT_EQ(e.columnSignal[2], 0.0);
    EXPECT_GT(e.columnSignal[1], 0.0);
}

// A system's bench starts broadband and live; the trigger line reaches its listeners, which
// may use the bench themselves.
TEST(SimulatedBench, SystemBenchesAreLiveAndCallTheirListenersUnlocked)
{
    const std::shared_ptr<KcSimulatedBench> bench = KcSimulatedBench::create();
    EXPECT_TRUE(bench->isLive());
    EXPECT_TRUE(bench->isBroadband());
    int started = 0;
    int ended = 0;
    KcSimulatedBench* raw = bench.get();
    bench->addExposureListener(
        [&] {
            ++started;
            raw->setFilterAngle(1.0, 2.0);
        },
        nullptr);
    bench->addExposureListener(nullptr, [&] {
        ++ended;
        raw->setSamplePosition(3.0, 4.0);
    });
    bench->exposureStarted();
    bench->exposureEnded();
    bench->exposureEnded();
    EXPECT_EQ(started, 1);
    EXPECT_EQ(ended, 2);
    EXPECT_EQ(bench->samplePosition(), std::make_pair(3.0, 4.0));
    bench->reset();
    bench->exposureStarted();
    EXPECT_EQ(started, 1) << "reset drops the listeners";
}

} // namespace
