// The static filter acquisition on the simulated bench, in virtual time: an imager whose
// filter is a tunable filter combined with a static filter wheel.

#include "ImagerAcqRig.h"
#include "StaticWheelRig.h"
#include "system/imager/KcImagerStaticFilterAcq.h"

#include <gtest/gtest.h>

#include <QDateTime>

namespace {

class ImagerStaticFilterAcqTest : public ::testing::Test, public imageracqrig::Fixture
{
protected:
    ImagerStaticFilterAcqTest() : scope(&clock)
    {
        wheel = imageracqrig::staticFilterWheel();
        combo = imageracqrig::filterCombo(rig, wheel);
        comboImager = QSharedPointer<KcProxyImager>::create(
            KcComponentId("/tmp/bench.xml", "Bench", "Imager", ComponentImager, ""), combo, cameraProxy);
        // The state to give back: tunable filtering on, at 480 nm.
        EXPECT_EQ(combo->setFiltering(true), 0);
        EXPECT_EQ(combo->moveToWavelength(480.0), 0);
        EXPECT_EQ(cameraProxy->setExposureTime(0.1), 0);
        EXPECT_EQ(combo->getFilteringMode(modeBefore), 0);
    }
    ~ImagerStaticFilterAcqTest() override { setAutomaticModeName(QStringLiteral("Automatic")); }

    void expectRestored()
    {
        QString mode;
        EXPECT_EQ(combo->getFilteringMode(mode), 0);
        EXPECT_EQ(mode, modeBefore);
        EXPECT_EQ(combo->mode(), 1) << "tunable filtering again";
        double wavelength = 0.0;
        EXPECT_EQ(combo->getRealWavelength(wavelength), 0);
        EXPECT_NEAR(wavelength, 480.0, 0.5);
        bool filtering = false;
        EXPECT_EQ(combo->isFiltering(filtering), 0);
        EXPECT_TRUE(filtering);
    }

    KdVirtualClock clock;
    KdClockScope scope;
    QSharedPointer<KcStaticFilterWheel> wheel;
    QSharedPointer<KcProxyFilterCombo> combo;
    QSharedPointer<KcProxyImager> comboImager;
    QString modeBefore;
};

// A list given from the fourth filter down to the second is taken in that order; each plane
// is labelled with its filter and the combination gets its tunable state back.
TEST_F(ImagerStaticFilterAcqTest, OnePlanePerFilterInListOrder)
{
    KcImagerStaticFilterAcq acq(comboImager);
    acq.setName("wheel");
    acq.setAcquisitionList({"NIR", "Red", "Green"});
    ASSERT_TRUE(run(acq));
    EXPECT_EQ(record.events, QStringList({"inUse ImagerCam 1", "cube 3", "inUse ImagerCam 0", "finished 3"}));
    ASSERT_EQ(record.cubes.size(), 1);
    const KcCubeCPtr cube = record.cubes.first();
    EXPECT_EQ(cube->getName(), "wheel");
    QString text;
    EXPECT_EQ(cube->getInfoString("Cube/AcqMode", text), 0);
    EXPECT_EQ(text, "Static Filter Acquisition");
    EXPECT_NE(cube->getInfoString("Cube/AcqStatus", text, true), 0);
    EXPECT_NE(cube->getInfoString("Cube/LowerWavelength", text, true), 0) << "no wavelength plan";
    const QStringList physical = combo->physicalFilterList();
    const QList<std::pair<QString, double>> expected = {{"NIR", 750.0}, {"Red", 650.0}, {"Green", 550.0}};
    for (int k = 0; k < expected.size(); ++k) {
        SCOPED_TRACE(k);
        double value = 0.0;
        EXPECT_EQ(cube->getImageInfoDouble(k, "Wavelength", value), 0);
        EXPECT_EQ(value, expected.at(k).second);
        EXPECT_EQ(cube->getImageInfoDouble(k, "TimeExposure", value), 0);
        EXPECT_EQ(value, 0.1);
        int grating = -2;
        EXPECT_EQ(cube->getImageInfoInt(k, "GratingID", grating), 0);
        EXPECT_EQ(grating, physical.indexOf(expected.at(k).first));
        EXPECT_GE(grating, 0);
        EXPECT_EQ(cube->getImageInfoString(k, "Timestamp", text), 0);
        EXPECT_TRUE(QDateTime::fromString(text, "yyyy/MM/dd hh:mm:ss.zzz").isValid());
    }
    expectRestored();
}

// The runs that end before the combination's state is read touch nothing.
TEST_F(ImagerStaticFilterAcqTest, RunsRefusedAtTheStartRestoreNothing)
{
    {
        // The imager's filter is a plain tunable filter.
        KcImagerStaticFilterAcq acq(imager);
        acq.setAcquisitionList({"Red"});
        ASSERT_TRUE(run(acq));
        EXPECT_EQ(record.events.last(), "finished 4 System not defined.");
    }
    record = imageracqrig::Record();
    // Moved away: a restore would bring it back to 480 nm.
    ASSERT_EQ(combo->moveToWavelength(520.0), 0);
    {
        KcImagerStaticFilterAcq acq(comboImager);
        ASSERT_TRUE(run(acq));
        EXPECT_EQ(record.events, QStringList({"inUse ImagerCam 1", "inUse ImagerCam 0",
                                              "finished 4 Acquisition list is empty."}));
    }
    double wavelength = 0.0;
    EXPECT_EQ(combo->getRealWavelength(wavelength), 0);
    EXPECT_NEAR(wavelength, 520.0, 0.5);
}

// Aborts and device failures mid-run: the planes taken so far are handed over marked, the
// state and message are the first failure's, and the combination is restored.
TEST_F(ImagerStaticFilterAcqTest, InterruptedRunsHandOverMarkedPartialCubes)
{
    struct Case
    {
        const char* what;
        QStringList names;
        int abortAtSnap;
        int failSnapAt;
        QStringList events;
    };
    const QList<Case> cases = {
        {"abort at the third snapshot", {"Blue", "Green", "Red", "NIR", "Deep"}, 3, -1,
         {"inUse ImagerCam 1", "cube 2 Aborted", "inUse ImagerCam 0", "finished 6 Acquisition aborted by user."}},
        {"snapshot refused", {"Blue", "Green", "Red"}, -1, 2,
         {"inUse ImagerCam 1", "cube 1 Error", "inUse ImagerCam 0",
          "finished 4 Camera error: cannot request image (filter = Green )."}},
        {"unknown filter", {"Blue", "Amber"}, -1, -1,
         {"inUse ImagerCam 1", "cube 1 Error", "inUse ImagerCam 0", "finished 4 Cannot set static filter Amber."}},
        {"one filter", {"Deep"}, -1, -1, {"inUse ImagerCam 1", "cube 1", "inUse ImagerCam 0", "finished 3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        record = imageracqrig::Record();
        camera->snaps = 0;
        camera->failSnapAt = c.failSnapAt;
        KcImagerStaticFilterAcq acq(comboImager);
        acq.setAcquisitionList(c.names);
        camera->onSnap = [&](int call) {
            if (call == c.abortAtSnap)
                acq.slotAbort();
        };
        ASSERT_TRUE(run(acq));
        camera->onSnap = nullptr;
        EXPECT_EQ(record.events, c.events);
        EXPECT_EQ(record.finished, 1);
        expectRestored();
    }
    camera->failSnapAt = -1;
}

} // namespace
