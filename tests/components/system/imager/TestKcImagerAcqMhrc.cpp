// The hyperspectral acquisitions of an imager with power meter on the simulated bench, in
// virtual time: the planes the scene predicts, each with the power a scripted meter gives at
// the wavelength it was read at; failures and aborts end once, hand over the marked partial
// cube and give the devices their settings back.

#include "ImagerAcqRig.h"
#include "KdPowerMeter.h"
#include "devices/KcPowerMeter.h"
#include "system/filter/KcProxyFilterPowerMeter.h"
#include "system/spectroscopy/KcProxyPowerMeter.h"
#include "system/imager/KcImagerAcqMhrcNoStep.h"
#include "system/imager/KcImagerAcqMhrcStep.h"
#include "system/imager/KcProxyImagerMhrc.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QDateTime>
#include <QMenu>
#include <QSignalSpy>
#include <QThread>

#include <functional>
#include <mutex>

namespace {

using imageracqrig::scenePixel;

// The meter's reading at a wavelength (W): a slope the tests can compute by hand.
double mhrcAcqPower(double nm)
{
    // At 460 nm this gives 0.002 + 0.00046 = 0.00246 W. Because the value differs at each
    // wavelength, a power paired with the wrong plane shows up in the comparison.
    return 0.002 + nm * 1e-6;
}

// A meter whose reading follows the wavelength it is set to (mhrcAcqPower). Reading number
// failAt (from 0) fails; onReading runs in the acquisition's thread before each reading.
class MhrcAcqMeter : public KdPowerMeter
{
public:
    int close() override { return 0; }
    int open() override { return 0; }
    int getSensorInfo(std::string* model, std::string* serial) override
    {
        *model = "Scripted";
        *serial = "S-2";
        return 0;
    }
    int getReadingTime(int* value) override
    {
        // The acquisition's thread uses the meter while the test's thread may ask for its records,
        // so the recorded state is reached under the mutex.
        std::lock_guard<std::mutex> lock(mutex);
        *value = readingMs;
        return 0;
    }
    int setReadingTime(double seconds) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        readingTimes.push_back(seconds);
        // Seconds become whole milliseconds, with 0.5 added so that the cast rounds to the
        // nearest: 0.1 s is stored as 100.
        readingMs = int(seconds * 1000.0 + 0.5);
        return 0;
    }
    int getPower(double* power) override
    {
        int k = 0;
        double at = 0.0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The number and the wavelength are taken together under the lock, before the reading
            // can fail. A failed reading is therefore counted and listed as well, and a later
            // change of wavelength cannot alter this one.
            k = readings++;
            at = wavelength;
            readAt.append(at);
        }
        // Called with the lock released: the mutex is not recursive, so a hook that led back into
        // this meter would otherwise block for ever.
        if (onReading)
            onReading(k);
        // A failure returns before the power is written, so the caller's variable keeps what it
        // held.
        if (k == failAt)
            return -7;
        *power = mhrcAcqPower(at);
        return 0;
    }
    int setWavelength(double nm) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        wavelength = nm;
        return 0;
    }
    int getWavelength(double* nm) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        *nm = wavelength;
        return 0;
    }
    QList<double> wavelengthsRead()
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Returns a copy made under the lock, which the test can compare while the meter goes on
        // recording.
        return readAt;
    }
    std::vector<double> readingTimesSet()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return readingTimes;
    }

    // Readings are numbered from 0, so -1 lets them all succeed. This field and the hook are not
    // guarded by the mutex, so set them between runs, not during one.
    int failAt = -1;
    std::function<void(int)> onReading;

private:
    std::mutex mutex;
    // Runs on for the life of the meter and is not reset between runs; tests with several cases
    // add the number of earlier readings to their triggers.
    int readings = 0;
    int readingMs = 0;
    double wavelength = 0.0;
    QList<double> readAt;
    std::vector<double> readingTimes;
};

KcComponentId mhrcAcqId(const QString& name, t_ComponentType type)
{
    return KcComponentId("/tmp/bench.xml", "Bench", name, type, "");
}

// Builds the imager in layers: the scripted meter inside its device, the device behind a proxy,
// that proxy paired with the fixture's filter, and the pair joined to the fixture's camera. Filter
// and camera are the shared ones, so the fixture's records of moves and snapshots cover these runs
// too.
class ImagerAcqMhrcTest : public ::testing::Test, public imageracqrig::Fixture
{
protected:
    ImagerAcqMhrcTest() : scope(&clock)
    {
        meter = new MhrcAcqMeter;
        // The device takes the raw meter over; the pointer kept in the fixture serves to script it
        // and to read its records while the device lives.
        meterDevice.reset(new KcPowerMeter(meter));
        EXPECT_EQ(meterDevice->open(), 0);
        meterProxy = QSharedPointer<KcProxyPowerMeter>::create(mhrcAcqId("Meter", ComponentPowerMeter), meterDevice);
        pair = QSharedPointer<KcProxyFilterPowerMeter>::create(mhrcAcqId("Pair", ComponentFilterPowerMeter), filter,
                                                                meterProxy);
        mhrc = QSharedPointer<KcProxyImagerMhrc>::create(mhrcAcqId("MhrcImager", ComponentImagerPowerMeter), pair,
                                                          cameraProxy);
        // The state every run must give back.
        setDevices(automaticModeName());
    }

    // Varies just the mode; 550 nm and 0.1 s are the same for all the tests here. The name hides
    // the fixture's version with three arguments, hence the qualified call.
    void setDevices(const QString& mode) { Fixture::setDevices(mode, 550.0, 0.1); }

    // Lets late frames arrive: they must not end the run again.
    void settle()
    {
        // This pause is real time, not virtual, and gives other threads a chance to post what they
        // still have. The events are then delivered before the count of ends is checked, so call
        // it after a run.
        QThread::msleep(20);
        QCoreApplication::processEvents();
        EXPECT_EQ(record.finished, 1);
    }

    // Declared ahead of the scope that points to it and of the devices, so it is destroyed after
    // them.
    imageracqrig::PacedClock clock;
    KdClockScope scope;
    MhrcAcqMeter* meter = nullptr; // owned by the device
    QSharedPointer<KcPowerMeter> meterDevice;
    QSharedPointer<KcProxyPowerMeter> meterProxy;
    QSharedPointer<KcProxyFilterPowerMeter> pair;
    QSharedPointer<KcProxyImagerMhrc> mhrc;
};

TEST_F(ImagerAcqMhrcTest, ProxyHandsOutItsPartsAndOffersBothKinds)
{
    EXPECT_EQ(mhrc->filter(), filter.staticCast<IKcProxyFilter>());
    EXPECT_EQ(mhrc->camera(), cameraProxy);
    EXPECT_EQ(mhrc->powerMeter(), meterProxy);
    QList<QAction*> actions;
    mhrc->menus(actions);
    ASSERT_EQ(actions.size(), 1);
    QMenu* menu = actions.first()->menu();
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->title(), "MhrcImager");
    QStringList texts;
    for (QAction* action : menu->actions())
        texts << action->text();
    // The order counts, because the triggers below address the actions by index: 0 is the stepped
    // kind and 1 the fast one.
    EXPECT_EQ(texts, QStringList({"Hyperspectral acquisition", "Fast Hyperspectral acquisition"}));
    // The signal carries a component id, and QSignalSpy can record an argument only if its type is
    // registered, so this comes before the spy is made.
    qRegisterMetaType<KcComponentId>("KcComponentId");
    QSignalSpy spy(mhrc.data(), &KcProxy::sigAddSystemNode);
    menu->actions().at(0)->trigger();
    menu->actions().at(1)->trigger();
    ASSERT_EQ(spy.size(), 2);
    // The first argument tells the kinds apart, 3 for the stepped acquisition and 4 for the fast
    // one; the second names the imager that asked.
    EXPECT_EQ(spy.at(0).at(0).toInt(), 3);
    EXPECT_EQ(spy.at(1).at(0).toInt(), 4);
    EXPECT_EQ(spy.at(1).at(1).value<KcComponentId>().componentName(), "MhrcImager");
    // The menu handed out by menus() is the caller's to delete, and its actions must not be used
    // afterwards.
    delete menu;

    // Without a pair there is no filter and no meter, and the acquisitions refuse to start.
    const auto bare = QSharedPointer<KcProxyImagerMhrc>::create(mhrcAcqId("Bare", ComponentImagerPowerMeter),
                                                                QSharedPointer<KcProxyFilterPowerMeter>(), cameraProxy);
    // The accessors return null pointers when there is no pair, so a caller has to test them
    // before use.
    EXPECT_FALSE(bare->filter());
    EXPECT_FALSE(bare->powerMeter());
}

// The plan 460 to 540 nm across both gratings: each plane is the scene at its wavelength, the
// last one included, with the meter's reading at that wavelength and its reading time.
TEST_F(ImagerAcqMhrcTest, SteppedPlanesCarryTheSceneAndThePowerAtTheirWavelength)
{
    KcImagerAcqMhrcStep acq(mhrc);
    acq.setName("powered");
    // Both ends belong to the plan: (540 - 460) / 20 + 1 = 5 points, each with an exposure of 0.1
    // s.
    acq.setAcquisitionPoints(KcImagerAcq::makePlan(460.0, 540.0, 20.0, 0.1), 20.0);
    ASSERT_TRUE(run(acq));
    EXPECT_EQ(record.events.join(" / ").toStdString(), "inUse ImagerCam 1 / cube 5 / inUse ImagerCam 0 / finished 3");
    // One move per plane and no lead-in, in contrast to the sweep, which starts short of its first
    // plane.
    EXPECT_EQ(filter->moved(), QList<double>({460.0, 480.0, 500.0, 520.0, 540.0}));
    // The meter notes the wavelength it is set to when read, so this list would lag behind the
    // moves if a plane's power were read before the meter had been set for it.
    EXPECT_EQ(meter->wavelengthsRead(), QList<double>({460.0, 480.0, 500.0, 520.0, 540.0}));
    // The reading time is set once for the whole run and equals the exposure time.
    EXPECT_EQ(meter->readingTimesSet(), std::vector<double>({0.1}));
    // The same 100 that the scripted meter reports as its reading time after being set to 0.1 s;
    // each plane below repeats it.
    EXPECT_EQ(acq.powerCount(), 100);
    ASSERT_EQ(record.cubes.size(), 1);
    const KcCubeCPtr cube = record.cubes.first();
    EXPECT_EQ(cube->getName(), "powered");
    const QMap<QString, QVariant> keys = cube->getInfoMap();
    EXPECT_EQ(keys.value("Cube/AcqMode").toString(), "Hyperspectral Acquisition");
    EXPECT_EQ(keys.value("Cube/FixedTimeExposure").toInt(), 1);
    EXPECT_EQ(keys.value("Cube/LowerWavelength").toDouble(), 460.0);
    EXPECT_EQ(keys.value("Cube/UpperWavelength").toDouble(), 540.0);
    EXPECT_EQ(keys.value("Cube/WavelengthStep").toDouble(), 20.0);
    EXPECT_EQ(keys.value("Cube/Name").toString(), "powered");
    EXPECT_EQ(keys.value("Cube/Type").toString(), "INT-16");
    // The status key marks interrupted cubes, so a complete one must not have it at all.
    EXPECT_FALSE(keys.contains("Cube/AcqStatus"));

    // Hand-computed: 0.002 W + 1e-6 W per nm.
    const QList<double> powers{0.00246, 0.00248, 0.00250, 0.00252, 0.00254};
    // The grating stored with a plane is an index into this list. Comparing names through it keeps
    // the check independent of the order of the gratings, and an index out of range gives an empty
    // name that matches neither.
    const QStringList gratings = filter->physicalFilterList();
    for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE(k);
        const double wavelength = 460.0 + 20.0 * k;
        double value = 0.0;
        EXPECT_EQ(cube->getImageInfoDouble(k, "Wavelength", value), 0);
        EXPECT_EQ(value, wavelength);
        EXPECT_EQ(cube->getImageInfoDouble(k, "TimeExposure", value), 0);
        EXPECT_EQ(value, 0.1);
        EXPECT_EQ(cube->getImageInfoDouble(k, "Angle", value), 0);
        EXPECT_EQ(cube->getImageInfoDouble(k, "MeanPowerReading", value), 0);
        EXPECT_DOUBLE_EQ(value, powers.at(k));
        // Starts at a value no reading can give, so a key that is missing cannot pass by chance.
        int count = -1;
        EXPECT_EQ(cube->getImageInfoInt(k, "PowerCount", count), 0);
        EXPECT_EQ(count, 100);
        int grating = -1;
        EXPECT_EQ(cube->getImageInfoInt(k, "GratingID", grating), 0);
        // The change of grating falls between 480 and 500 nm: 500 nm itself already belongs to
        // G500.
        EXPECT_EQ(gratings.value(grating), wavelength < 500.0 ? "G400" : "G500");
        QString stamp;
        EXPECT_EQ(cube->getImageInfoString(k, "Timestamp", stamp), 0);
        // Parsing with the exact pattern yields an invalid date if the stamp has another layout,
        // for example without milliseconds.
        EXPECT_TRUE(QDateTime::fromString(stamp, "yyyy/MM/dd hh:mm:ss.zzz").isValid());
        // Samples four columns in one row, so that a plane filed under the wrong wavelength or
        // read with a wrong row length differs from the scene.
        for (int x : {0, 2, 4, 6}) {
            double pixel = 0.0;
            ASSERT_EQ(cube->getPixel(k, x, 1, pixel), 0);
            EXPECT_EQ(int(pixel), scenePixel(wavelength, 0.1, x, 1)) << "x " << x;
        }
    }
    // Patch 2's absorption band along the planes, by hand at (2, 1): 100 + 5 + 1000 x lamp x
    // 0.80 (1 - 0.70 exp(-(w - 480)^2 / (2 18^2))), the lamp 0.7330, 0.7836, 0.8327, 0.8787,
    // 0.9195 at 460 .. 540 nm.
    const QList<double> spectrum{469.0, 293.0, 519.0, 766.0, 838.0};
    for (int k = 0; k < 5; ++k) {
        double pixel = 0.0;
        ASSERT_EQ(cube->getPixel(k, 2, 1, pixel), 0);
        // At 480 nm the exponential is 1, which gives 105 + 1000 x 0.7836 x 0.80 x 0.30 = 293.06,
        // so 293. The tolerance of 1 absorbs the cut to whole counts and the rounded lamp values.
        EXPECT_NEAR(pixel, spectrum.at(k), 1.0) << "plane " << k;
    }
    expectDevicesRestored();
    settle();
}

// Runs that cannot start, device failures and aborts at several stages: one end with its
// state and message, the planes taken so far marked with the reason, the devices restored.
TEST_F(ImagerAcqMhrcTest, SteppedFailuresAndAbortsEndOnceWithTheMarkedPartialCube)
{
    // Describes one run by its plan and by where it is to be disturbed. Reading numbers count from
    // 0 within the run, and -1 means no disturbance.
    struct Case
    {
        const char* what;
        QList<QPointF> plan;
        // Kept apart from the plan so that a bad step can be tested with wavelengths that are fine
        // in themselves.
        double step;
        bool withMeter;
        bool abortBefore;
        int failReadingAt;
        int abortAtReading;
        // Holds the events between taking and releasing the camera, followed by the final report
        // as its last entry. A single entry therefore means that no cube was handed over.
        QStringList ending;
        bool cameraCannotTell = false;
    };
    const QList<QPointF> plan = KcImagerAcq::makePlan(460.0, 540.0, 20.0, 0.1);
    const QString aborted = "finished 6 Acquisition aborted by user.";
    // Reading k belongs to 460 + 20k nm, so failing at 2 names 500 nm and leaves two planes. An
    // abort during a reading drops the plane being read: at reading 1 one plane is left, and at
    // reading 4 four of the five.
    const QList<Case> cases{
        {"no wavelength", {}, 20.0, true, false, -1, -1,
         {"finished 4 Hyperspectral acquisition requires at least one wavelength."}},
        {"step 0", plan, 0.0, true, false, -1, -1,
         {"finished 4 Invalid wavelength step (0 nm): the step must be positive."}},
        {"negative step", plan, -20.0, true, false, -1, -1,
         {"finished 4 Invalid wavelength step (-20 nm): the step must be positive."}},
        {"imager without power meter", plan, 20.0, false, false, -1, -1, {"finished 4 System not defined."}},
        {"abort before the start", plan, 20.0, true, true, -1, -1, {aborted}},
        {"the camera cannot tell whether it is busy", plan, 20.0, true, false, -1, -1,
         {"finished 4 Cannot retrieve camera state"}, true},
        {"the meter fails at the third plane", plan, 20.0, true, false, 2, -1,
         {"cube 2 Error", "finished 4 Power meter error: cannot retreive power (wavelength = 500 nm)."}},
        {"abort while the second plane is read", plan, 20.0, true, false, -1, 1, {"cube 1 Aborted", aborted}},
        {"abort while the last plane is read", plan, 20.0, true, false, -1, 4, {"cube 4 Aborted", aborted}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        record = imageracqrig::Record();
        camera->failBusy = c.cameraCannotTell;
        meter->failAt = c.failReadingAt;
        filter->clearMoves();
        const int snapsBefore = camera->snaps.load();
        // Without a meter the plain imager of the fixture is used; the cast gives both branches of
        // the choice the same type.
        QSharedPointer<KcProxyImager> imagerUsed = c.withMeter ? mhrc.staticCast<KcProxyImager>() : imager;
        KcImagerAcqMhrcStep acq(imagerUsed);
        const int readingsBefore = meter->wavelengthsRead().size();
        meter->onReading = [&](int k) {
            // The meter's numbers run on from case to case, so the trigger is relative: after 3
            // earlier readings, an abort at reading 1 fires at k = 4.
            if (k - readingsBefore == c.abortAtReading)
                acq.slotAbort();
        };
        // The same shift for the failing reading; -1 is left alone, since adding the earlier
        // readings to it could hit a real one.
        if (c.failReadingAt >= 0)
            meter->failAt = readingsBefore + c.failReadingAt;
        acq.setAcquisitionPoints(c.plan, c.step);
        // An abort that arrives before the start must not be lost: the run still takes and
        // releases the camera, and ends as aborted without moving the filter.
        if (c.abortBefore)
            acq.slotAbort();
        ASSERT_TRUE(run(acq));
        settle();
        camera->failBusy = false;
        // The hook refers to acq, which ends with this pass of the loop while the meter lives on,
        // so it is removed here.
        meter->onReading = nullptr;
        meter->failAt = -1;
        // Puts the entries of the case where they belong. For {"cube 2 Error", "finished 4 ..."}
        // this gives camera taken, cube 2 Error, camera released, finished 4.
        const QStringList expected = QStringList{"inUse ImagerCam 1"} + c.ending.mid(0, c.ending.size() - 1)
                                     + QStringList{"inUse ImagerCam 0", c.ending.last()};
        EXPECT_EQ(record.events.join(" / ").toStdString(), expected.join(" / ").toStdString());
        EXPECT_TRUE(acq.hasEnded());
        if (c.ending.size() == 1) {
            // Refused before any device was touched.
            EXPECT_TRUE(filter->moved().isEmpty());
            EXPECT_EQ(camera->snaps.load(), snapsBefore);
        }
        for (const KcCubeCPtr& cube : record.cubes) {
            for (int k = 0; k < cube->getImageCount(); ++k) {
                double value = 0.0;
                EXPECT_EQ(cube->getImageInfoDouble(k, "Wavelength", value), 0);
                // A partial cube holds the beginning of the plan without gaps, so plane k still
                // lies at 460 + 20k nm.
                EXPECT_EQ(value, 460.0 + 20.0 * k);
                EXPECT_EQ(cube->getImageInfoDouble(k, "MeanPowerReading", value), 0);
                EXPECT_DOUBLE_EQ(value, mhrcAcqPower(460.0 + 20.0 * k));
            }
            // The range of the planes taken, not the plan's.
            EXPECT_EQ(cube->getInfoMap().value("Cube/LowerWavelength").toDouble(), 460.0);
            // Two planes give 460 + 20 x 1 = 480 nm as the upper end, although the plan goes on to
            // 540 nm.
            EXPECT_EQ(cube->getInfoMap().value("Cube/UpperWavelength").toDouble(),
                      460.0 + 20.0 * (cube->getImageCount() - 1));
        }
        expectDevicesRestored();
    }
}

// The sweep, up and down the plan, with frames twice as long as the exposure: the exposure
// shift centres each exposure on its plane's wavelength, each frame's power is read at the
// edge that ends it, and the devices come back.
TEST_F(ImagerAcqMhrcTest, SweepPairsEachFrameWithThePowerAtItsEdge)
{
    struct Case
    {
        const char* what;
        QString mode;
        double first;
        double last;
        // The single move to the start of the sweep: two steps and the shift ahead of the first
        // plane. Upwards that is 520 - 20 - 2.5 = 497.5 nm, downwards 540 + 20 + 2.5 = 562.5 nm.
        QList<double> moved;
        // The wavelengths loaded as the trajectory, one step apart and beginning one step after
        // the start.
        QList<double> loaded;
        // Where the meter is read: once at the start, then at the edge that ends each step.
        QList<double> readAt;
        QList<double> planes;
    };
    // Period 0.2 s, exposure 0.1 s, step 10 nm: shift = 0.1 x 10 / 0.4 = 2.5 nm.
    const QList<Case> cases{
        {"upwards on a chosen grating", "G500", 520.0, 540.0, {497.5},
         {507.5, 517.5, 527.5, 537.5, 547.5, 557.5},
         {497.5, 507.5, 517.5, 527.5, 537.5, 547.5},
         {520.0, 530.0, 540.0}},
        {"downwards in automatic mode", automaticModeName(), 540.0, 520.0, {562.5},
         {552.5, 542.5, 532.5, 522.5, 512.5, 502.5},
         {562.5, 552.5, 542.5, 532.5, 522.5, 512.5},
         {540.0, 530.0, 520.0}},
    };
    // Five frames per second make a period of 0.2 s, twice the exposure. While light is collected
    // the filter covers only half a step, which is what makes the shift necessary.
    camera->fixedFrameRate = 5.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        record = imageracqrig::Record();
        setDevices(c.mode);
        // The meter's and the trajectory's records both grow over the cases, so each case compares
        // what was added after these marks.
        const int readingsBefore = meter->wavelengthsRead().size();
        const int loadedBefore = filter->trajectoryPoints().size();
        KcImagerAcqMhrcNoStep acq(mhrc);
        acq.setName("sweep");
        acq.setAcquisitionPoints(KcImagerAcq::makePlan(c.first, c.last, 10.0, 0.1), 10.0);
        ASSERT_TRUE(run(acq));
        EXPECT_EQ(record.events.join(" / ").toStdString(),
                  "inUse ImagerCam 1 / cube 3 / inUse ImagerCam 0 / finished 3");
        EXPECT_DOUBLE_EQ(acq.framePeriod(), 0.2);
        // Compared by size alone, so that one check serves both directions of the sweep.
        EXPECT_DOUBLE_EQ(std::fabs(acq.exposureShift()), 2.5);
        EXPECT_EQ(filter->moved(), c.moved);
        EXPECT_EQ(filter->trajectoryPoints().mid(loadedBefore), c.loaded);
        EXPECT_EQ(meter->wavelengthsRead().mid(readingsBefore), c.readAt);
        ASSERT_EQ(record.cubes.size(), 1);
        const KcCubeCPtr cube = record.cubes.first();
        const QMap<QString, QVariant> keys = cube->getInfoMap();
        EXPECT_EQ(keys.value("Cube/AcqMode").toString(), "Fast Hyperspectral Acquisition");
        EXPECT_EQ(keys.value("Cube/FixedTimeExposure").toInt(), 1);
        // These keys follow the order of the sweep, not the size of the values: going down from
        // 540 to 520 nm, the lower key holds 540.
        EXPECT_EQ(keys.value("Cube/LowerWavelength").toDouble(), c.first);
        EXPECT_EQ(keys.value("Cube/UpperWavelength").toDouble(), c.last);
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(k);
            double value = 0.0;
            EXPECT_EQ(cube->getImageInfoDouble(k, "Wavelength", value), 0);
            // The stored wavelength is the centre of the exposure. For the first upward plane the
            // step runs from 517.5 to 527.5 nm, and the exposure covers its first half, 517.5 to
            // 522.5, centred on 520.
            EXPECT_NEAR(value, c.planes.at(k), 1e-9);
            EXPECT_EQ(cube->getImageInfoDouble(k, "TimeExposure", value), 0);
            EXPECT_EQ(value, 0.1);
            EXPECT_EQ(cube->getImageInfoDouble(k, "Angle", value), 0);
            EXPECT_EQ(cube->getImageInfoDouble(k, "MeanPowerReading", value), 0);
            // Reading 0 is taken at the start and the next two belong to the lead-in, so plane k
            // has reading k + 3. The first upward plane is paired with 527.5 nm, hence 0.0025275
            // W.
            EXPECT_DOUBLE_EQ(value, mhrcAcqPower(c.readAt.at(k + 3)));
            int count = -1;
            EXPECT_EQ(cube->getImageInfoInt(k, "PowerCount", count), 0);
            EXPECT_EQ(count, 100);
            int grating = -1;
            EXPECT_EQ(cube->getImageInfoInt(k, "GratingID", grating), 0);
            // Index 1 is G500, which the automatic mode has to use as well for this range.
            EXPECT_EQ(grating, 1);
        }
        expectDevicesRestored();
        settle();
    }
    // Back to the value that fixes no rate, so the camera is left as the other tests find it.
    camera->fixedFrameRate = 0.0;
}

// Failures and an abort during the sweep: the video stopped, the trigger off, the settings
// back, the planes so far marked.
TEST_F(ImagerAcqMhrcTest, SweepFailuresAndAbortStopTheDevices)
{
    // Reading numbers count from 0 within the run and -1 switches a trigger off; planes is the
    // number handed over, with 0 meaning no cube at all.
    struct Case
    {
        const char* what;
        QList<QPointF> plan;
        int failReadingAt;
        int abortAtReading;
        QString ending;
        int planes;
        QString status;
        bool cameraCannotTell = false;
    };
    const QList<QPointF> plan = KcImagerAcq::makePlan(520.0, 560.0, 10.0, 0.1);
    // Reading 3 is the first plane's and reading 4 the second's. A failure at 4 leaves one plane
    // because the second has no power, whereas an abort at 4 lets that reading finish and keeps
    // two. In the stepped acquisition the plane being read is dropped on an abort.
    const QList<Case> cases{
        {"no wavelength", {}, -1, -1, "finished 4 Fast hyperspectral acquistion require at least one wavelength.", 0,
         ""},
        {"the first reading fails", plan, 0, -1, "finished 4 Cannot read power meter.", 0, ""},
        // Readings: 0 at the start, then one per frame; frame 4 is the second plane's.
        {"the meter fails with the second plane", plan, 4, -1, "finished 4 Unable to read power meter.", 1, "Error"},
        {"abort while the second plane is read", plan, -1, 4, "finished 6 Acquisition aborted by user.", 2,
         "Aborted"},
        {"the camera cannot tell whether it is busy", plan, -1, -1, "finished 4 Cannot retrieve camera state", 0, "",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        record = imageracqrig::Record();
        // Done for each case, so that a setting left behind by one cannot hide or cause a
        // difference in the next.
        setDevices("G500");
        camera->failBusy = c.cameraCannotTell;
        KcImagerAcqMhrcNoStep acq(mhrc);
        const int readingsBefore = meter->wavelengthsRead().size();
        // Turned into the meter's running number, because readings of earlier cases count too; -1
        // stays as it is.
        meter->failAt = c.failReadingAt >= 0 ? readingsBefore + c.failReadingAt : -1;
        meter->onReading = [&](int k) {
            if (k - readingsBefore == c.abortAtReading)
                acq.slotAbort();
        };
        acq.setAcquisitionPoints(c.plan, 10.0);
        ASSERT_TRUE(run(acq));
        // Late frames are let in while the camera and meter are still scripted, so that they meet
        // the same conditions as the run did.
        settle();
        camera->failBusy = false;
        meter->onReading = nullptr;
        meter->failAt = -1;
        // Just the final report is compared here; the cube, its size and its status are checked
        // separately below.
        EXPECT_EQ(record.events.last(), c.ending);
        // An interrupted sweep hands over one cube if it has at least one plane, and none
        // otherwise.
        EXPECT_EQ(record.cubes.size(), c.planes > 0 ? 1 : 0);
        if (!record.cubes.isEmpty()) {
            EXPECT_EQ(record.cubes.first()->getImageCount(), c.planes);
            const QMap<QString, QVariant> keys = record.cubes.first()->getInfoMap();
            EXPECT_EQ(keys.value("Cube/AcqStatus").toString(), c.status);
            // The range of the planes taken (520 nm onward), not the plan's.
            EXPECT_NEAR(keys.value("Cube/LowerWavelength").toDouble(), 520.0, 1e-9);
            // One plane gives 520 nm at both ends, two give 520 to 530 nm. The small tolerance
            // allows for wavelengths computed from the sweep's positions.
            EXPECT_NEAR(keys.value("Cube/UpperWavelength").toDouble(), 520.0 + 10.0 * (c.planes - 1), 1e-9);
        }
        expectDevicesRestored();
    }
}

} // namespace
