// The fast hyperspectral acquisition on the simulated bench: the camera in video, the filter
// on its trajectory, in virtual time paced so that the video does not run ahead of the test.

#include "ImagerAcqRig.h"
#include "system/imager/KcImagerAcqNoStep.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

namespace {

class ImagerAcqNoStepTest : public ::testing::Test, public imageracqrig::Fixture
{
protected:
    ImagerAcqNoStepTest() : scope(&clock)
    {
        EXPECT_EQ(filter->setFilteringMode("G500"), 0);
        EXPECT_EQ(cameraProxy->setExposureTime(0.1), 0);
        filter->clearMoves();
    }

    void expectDevicesBack()
    {
        bool trigger = true;
        EXPECT_EQ(filter->getTrigger(trigger), 0);
        EXPECT_FALSE(trigger);
        QString mode;
        EXPECT_EQ(filter->getFilteringMode(mode), 0);
        EXPECT_EQ(mode, "G500");
        double exposure = 0.0;
        EXPECT_EQ(cameraProxy->getExposureTime(exposure), 0);
        EXPECT_NEAR(exposure, 0.1, 1e-12);
        EXPECT_TRUE(testsupport::waitUntil([this] {
            bool busy = true;
            return cameraProxy->isBusy(busy) == 0 && !busy;
        })) << "the video is stopped";
    }

    imageracqrig::PacedClock clock;
    KdClockScope scope;
};

// Three wavelengths: six trajectory points (two lead-in steps, four band edges), three
// planes at the middles of their bands, each exposed for one frame period.
TEST_F(ImagerAcqNoStepTest, EachFrameIsThePlaneOfItsBand)
{
    KcImagerAcqNoStep acq(imager);
    acq.setName("sweep");
    acq.setAcquisitionPoints(KcImagerAcq::makePlan(520.0, 540.0, 10.0, 0.1), 10.0);
    ASSERT_TRUE(run(acq));
    EXPECT_EQ(record.events.join(" / ").toStdString(), "inUse ImagerCam 1 / cube 3 / inUse ImagerCam 0 / finished 3");
    // Point 0 is reached by a move, the others (and one extra edge) are the trajectory.
    EXPECT_EQ(filter->moved(), QList<double>({495.0}));
    EXPECT_EQ(filter->trajectoryPoints(), QList<double>({505.0, 515.0, 525.0, 535.0, 545.0, 555.0}));
    ASSERT_EQ(record.cubes.size(), 1);
    const KcCubeCPtr cube = record.cubes.first();
    QString text;
    EXPECT_EQ(cube->getInfoString("Cube/AcqMode", text), 0);
    EXPECT_EQ(text, "Fast Hyperspectral Acquisition");
    int fixed = 0;
    EXPECT_EQ(cube->getInfoInt("Cube/FixedTimeExposure", fixed), 0);
    EXPECT_EQ(fixed, 1);
    EXPECT_EQ(acq.framePeriod(), 0.1);
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        double value = 0.0;
        EXPECT_EQ(cube->getImageInfoDouble(k, "Wavelength", value), 0);
        EXPECT_EQ(value, 520.0 + 10.0 * k);
        EXPECT_EQ(cube->getImageInfoDouble(k, "TimeExposure", value), 0);
        EXPECT_EQ(value, 0.1);
        EXPECT_EQ(cube->getImageInfoDouble(k, "Angle", value), 0);
        EXPECT_EQ(cube->getImageInfoString(k, "Timestamp", text), 0);
        int grating = -1;
        EXPECT_EQ(cube->getImageInfoInt(k, "GratingID", grating), 0);
        EXPECT_EQ(grating, 1);
        QSize size;
        EXPECT_EQ(cube->getImageSize(k, size), 0);
        EXPECT_EQ(size, QSize(8, 4));
    }
    expectDevicesBack();
}

// The sweep follows the plan's direction, and the gradient's points (+-5 nm over the region:
// one 10 nm step) lie beyond the plan's ends: two lead-in steps, then the band edges extended
// by one step at each end, then the extra edge. Each planned wavelength is one plane.
TEST_F(ImagerAcqNoStepTest, SweepFollowsThePlansDirectionWithTheGradientBeyondItsEnds)
{
    struct Case
    {
        const char* what;
        double first;
        double last;
        QList<double> moved;
        QList<double> loaded;
        QList<double> planes;
    };
    const QList<Case> cases{
        {"upward", 540.0, 560.0, {505.0}, {515, 525, 535, 545, 555, 565, 575, 585}, {530, 540, 550, 560, 570}},
        {"downward", 560.0, 540.0, {595.0}, {585, 575, 565, 555, 545, 535, 525, 515}, {570, 560, 550, 540, 530}},
    };
    filter->gradient = 5.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        record = imageracqrig::Record();
        filter->clearMoves();
        const int loadedBefore = filter->trajectoryPoints().size();
        KcImagerAcqNoStep acq(imager);
        acq.setAcquisitionPoints(KcImagerAcq::makePlan(c.first, c.last, 10.0, 0.1), 10.0);
        ASSERT_TRUE(run(acq));
        EXPECT_EQ(record.events.join(" / ").toStdString(),
                  "inUse ImagerCam 1 / cube 5 / inUse ImagerCam 0 / finished 3");
        EXPECT_EQ(filter->moved(), c.moved);
        EXPECT_EQ(filter->trajectoryPoints().mid(loadedBefore), c.loaded);
        ASSERT_EQ(record.cubes.size(), 1);
        const KcCubeCPtr cube = record.cubes.first();
        for (int k = 0; k < c.planes.size(); ++k) {
            double value = 0.0;
            EXPECT_EQ(cube->getImageInfoDouble(k, "Wavelength", value), 0);
            EXPECT_EQ(value, c.planes.at(k)) << "plane " << k;
        }
        const QMap<QString, QVariant> keys = cube->getInfoMap();
        EXPECT_EQ(keys.value("Cube/LowerWavelength").toDouble(), c.first);
        EXPECT_EQ(keys.value("Cube/UpperWavelength").toDouble(), c.last);
        expectDevicesBack();
        QThread::msleep(20);
        QCoreApplication::processEvents();
    }
}

// An abort while the frames arrive, upward and downward: the planes taken so far, marked,
// with the range they hold; the video stopped, the trigger off, one end. The abort comes as the
// run handles its sixth frame (its seventh step: one at the start, one per frame), the camera
// still streaming: counted in the camera's frames, a busy machine could let the camera send six
// before the run had taken one, and the run would end with no plane.
TEST_F(ImagerAcqNoStepTest, AbortWhileFramesArriveHandsOverThePlanesSoFar)
{
    for (const double direction : {1.0, -1.0}) {
        SCOPED_TRACE(direction);
        record = imageracqrig::Record();
        const double first = direction > 0 ? 500.0 : 590.0;
        KcImagerAcqNoStep acq(imager);
        acq.setAcquisitionPoints(KcImagerAcq::makePlan(first, first + direction * 90.0, 10.0, 0.1), 10.0);
        std::atomic<int> steps{0};
        QObject stepWatch;
        QObject::connect(&acq, &KcProcessor::sigProgress, &stepWatch,
                         [&](double) {
                             if (++steps == 7)
                                 acq.slotAbort();
                         },
                         Qt::DirectConnection);
        ASSERT_TRUE(run(acq));
        ASSERT_EQ(record.cubes.size(), 1);
        const KcCubeCPtr cube = record.cubes.first();
        const int planes = cube->getImageCount();
        EXPECT_GE(planes, 1);
        EXPECT_LT(planes, 10);
        QString status;
        EXPECT_EQ(cube->getInfoString("Cube/AcqStatus", status), 0);
        EXPECT_EQ(status, "Aborted");
        EXPECT_EQ(record.events.last(), "finished 6 Acquisition aborted by user.");
        // The planes are the plan's first ones, and the range says so.
        for (int k = 0; k < planes; ++k) {
            double value = 0.0;
            EXPECT_EQ(cube->getImageInfoDouble(k, "Wavelength", value), 0);
            EXPECT_EQ(value, first + direction * 10.0 * k);
        }
        const QMap<QString, QVariant> keys = cube->getInfoMap();
        EXPECT_EQ(keys.value("Cube/LowerWavelength").toDouble(), first);
        EXPECT_EQ(keys.value("Cube/UpperWavelength").toDouble(), first + direction * 10.0 * (planes - 1));
        expectDevicesBack();
        QThread::msleep(20);
        QCoreApplication::processEvents();
        EXPECT_EQ(record.finished, 1);
    }
}

// Plans the fast kind cannot sweep are refused before any device moves.
TEST_F(ImagerAcqNoStepTest, UnusablePlansAreRefused)
{
    for (const double step : {0.0, -10.0}) {
        record = imageracqrig::Record();
        KcImagerAcqNoStep acq(imager);
        acq.setAcquisitionPoints({{500.0, 0.1}, {510.0, 0.1}}, step);
        ASSERT_TRUE(run(acq));
        EXPECT_EQ(acq.execState(), KExecState::Error);
        EXPECT_TRUE(record.cubes.isEmpty());
    }
    record = imageracqrig::Record();
    KcImagerAcqNoStep empty(imager);
    ASSERT_TRUE(run(empty));
    EXPECT_EQ(record.events.last(), "finished 4 Fast hyperspectral acquistion require at least one wavelength.");
    EXPECT_TRUE(filter->moved().isEmpty());
    EXPECT_TRUE(filter->trajectoryPoints().isEmpty());
}

// A plan that starts below what the filter reaches (Start 10, Stop 800): the run fails before
// any frame, and says which wavelength it could not set, in nm (the start less half a step and
// the two lead-in steps), and the range of the filter it was set on (G500 reaches 490-610 nm).
// Before, "(-15)" read like an error code.
TEST_F(ImagerAcqNoStepTest, APlanBeyondTheFilterNamesTheWavelengthAndTheRange)
{
    KcImagerAcqNoStep acq(imager);
    acq.setAcquisitionPoints(KcImagerAcq::makePlan(10.0, 800.0, 10.0, 0.1), 10.0);
    ASSERT_TRUE(run(acq));
    EXPECT_EQ(acq.execState(), KExecState::Error);
    EXPECT_EQ(record.events.last().toStdString(),
              "finished 4 Cannot set filter at the first wavelength (-15 nm; the filter's range is 490 to 610 nm)");
    EXPECT_TRUE(record.cubes.isEmpty());
    EXPECT_TRUE(filter->moved().isEmpty());
}

} // namespace
