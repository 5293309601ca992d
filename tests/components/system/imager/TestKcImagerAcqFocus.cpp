// The focus acquisition on the simulated bench, in virtual time: the simulated camera (64 x 48
// pixels) sees a focus chart whose contrast falls with the distance of the virtual Z stage
// from the best focus, which the bench moves with the wavelength.

#include "../BenchProxyFixtures.h"
#include "ImagerAcqRig.h"
#include "data/KcSpectrum.h"
#include "devices/KcZStage.h"
#include "system/proxy/IKcSystemRegistry.h"
#include "system/filter/KcFocusCorrector.h"
#include "system/filter/KcProxyAchromaticFilter.h"
#include "system/proxy/KcProxyRelay.h"
#include "system/stage/KcProxyZStage.h"
#include "system/imager/KcImagerAcqFocus.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <functional>

namespace {

// Chromatic shift and wavelength of the runs: the best focus is 0.27 x (560 - 550) = 2.7 um.
constexpr double kFocusTestShift = 0.27;
constexpr double kFocusTestWavelength = 560.0;
// Follows from the two values above and is written out by hand, so a change to either must be
// carried over here or every fit in these tests misses its target.
constexpr double kFocusTestBest = 2.7;

// The virtual stage, with a hook at each move (the moves of a run are counted from 1).
class FocusTestStage : public KcZStageVirtual
{
public:
    int moveTo(double position) override
    {
        // Counted before the hook and before the stage moves, so an abort issued by the hook for
        // move 3 lands while the third position is still to be reached.
        const int call = ++moves;
        if (onMove)
            onMove(call);
        return KcZStageVirtual::moveTo(position);
    }
    std::function<void(int)> onMove;
    // Keeps counting until a test sets it back to 0. The interruption test does that after parking
    // the stage, so that move 1 is the first move of the run.
    std::atomic<int> moves{0};
};

// Answers the search for a stage by system name alone: an id of the system "Bench", which the
// imagers here carry, gets the list, and another name gets an empty one.
class FocusTestRegistry : public IKcSystemRegistry
{
public:
    int saveComponentConfiguration(const KcComponentId&) override { return 0; }
    QList<QSharedPointer<KcProxy>> systemProxyList(const KcComponentId& id) const override
    {
        return id.systemName() == QStringLiteral("Bench") ? proxies : QList<QSharedPointer<KcProxy>>();
    }
    QList<QSharedPointer<KcProxy>> proxies;
};

// Adds a larger camera, a virtual Z stage and an imager made of both to the shared fixture. The
// fixture's own filter is reused, and its small imager stays available for the run whose image is
// too small to measure.
class ImagerAcqFocusTest : public ::testing::Test, public imageracqrig::Fixture
{
protected:
    // The base classes are built before this clock is installed. The scope takes the address of a
    // member, so clock has to stay declared ahead of scope.
    ImagerAcqFocusTest() : scope(&clock)
    {
        focusCamera = QSharedPointer<imageracqrig::Camera>::create();
        // Both sides exceed the 20 pixels the focus measure asks for, so runs on this camera are
        // not refused for their image size.
        focusCamera->setSensorSize(QSize(64, 48));
        QString serial = "VC-2";
        focusCamera->initialize(serial);
        focusCameraProxy = QSharedPointer<KcProxyCamera>::create(cameraId("FocusCam"), focusCamera);
        focusCameraProxy->init();
        focusImager = QSharedPointer<KcProxyImager>::create(
            KcComponentId("/tmp/bench.xml", "Bench", "Imager", ComponentImager, ""), filter, focusCameraProxy);
        auto* device = new FocusTestStage;
        // The raw pointer is kept because the hook and the counter are not part of KcZStage, the
        // type under which the stage is shared from here on.
        focusStage = device;
        // The resolution of 0.1 um is the grain of the positions the stage can take, which is why
        // the tests compare the final position with a tolerance of 0.1. The chromatic shift is in
        // um per nm away from 550 nm.
        device->readProperties({{"Resolution", "0.1"}, {"ChromaticFocus", QString::number(kFocusTestShift)}});
        // Ownership passes to the shared pointer here; focusStage must not be deleted, nor used
        // once virtualStage is gone.
        virtualStage = QSharedPointer<KcZStage>(device);
        stage = QSharedPointer<KcProxyZStage>::create(benchId("Focus", ComponentZStage), virtualStage);
        EXPECT_EQ(stage->init(), 0);
        // The bench is a single instance for the whole process, so the target is set again for
        // each test rather than inherited from the one before.
        KcSimulatedBench::instance().setFocusTarget(1000.0);
        // The wavelength decides where the best focus lies: at 550 nm it would be 0 um, at 560 nm
        // it is 2.7 um.
        EXPECT_EQ(filter->moveToWavelength(kFocusTestWavelength), 0);
        EXPECT_EQ(focusCameraProxy->setExposureTime(0.1), 0);
        EXPECT_TRUE(folder.isValid());
    }

    // Runs a focus series as the node does and waits for its end.
    ::testing::AssertionResult runFocus(KcImagerAcqFocus& acq)
    {
        // The connection is made per acquisition object, so passing the same object twice would
        // record its curve twice. With context as receiver, the lambda runs in the thread of that
        // object.
        QObject::connect(&acq, &KcImagerAcqFocus::sigNewSpectrum, &context, [this](KcSpectrumCPtr curve) {
            curves << curve;
            QString status;
            curve->getInfoString("Cube/AcqStatus", status, true);
            // A completed curve has no status, which leaves a trailing space that trimmed()
            // removes: "curve 21", against "curve 2 Aborted" for an interrupted one.
            record.events << QString("curve %1 %2").arg(curve->getPoints().size()).arg(status).trimmed();
        });
        return run(acq);
    }

    QStringList resultLines() const
    {
        QFile file(folder.filePath("autofocus.csv"));
        // A file that was never created reads as no lines, so the tests of failed runs hold
        // whether or not the file exists.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    // Members are destroyed in reverse order, so the stage, imager and camera go while the virtual
    // clock is still installed. Declaring them above the clock would turn that round.
    KdVirtualClock clock;
    KdClockScope scope;
    QSharedPointer<imageracqrig::Camera> focusCamera;
    QSharedPointer<KcProxyCamera> focusCameraProxy;
    QSharedPointer<KcProxyImager> focusImager;
    QSharedPointer<KcZStage> virtualStage;
    FocusTestStage* focusStage = nullptr; // owned by virtualStage
    QSharedPointer<KcProxyZStage> stage;
    QList<KcSpectrumCPtr> curves;
    QTemporaryDir folder;
};

// The series is centred on where the stage stands, one plane per position; the fitted best
// focus is the simulated one, the stage is left there and each run appends one line.
TEST_F(ImagerAcqFocusTest, FindsTheSimulatedBestFocus)
{
    // The second pass uses the same folder, which shows that a run appends to the result file
    // instead of replacing it.
    for (int runIndex = 0; runIndex < 2; ++runIndex) {
        SCOPED_TRACE(runIndex);
        record = imageracqrig::Record();
        curves.clear();
        ASSERT_EQ(stage->setFocusPosition(0.0), 0);
        // The series is laid out around the position found at the start, so a stage still moving
        // would shift all the planes. From 0 um, 21 positions of 1 um run from -10 to 10.
        ASSERT_EQ(stage->waitMotionDone(), 0);
        KcImagerAcqFocus acq(focusImager, stage, 21, 1.0);
        acq.setSpectrumName("focus");
        acq.setResultFile(folder.path());
        ASSERT_TRUE(runFocus(acq));
        // The order matters as much as the contents: the curve comes before the cube, both are
        // handed over before the camera is released, and the end is reported last.
        EXPECT_EQ(record.events, QStringList({"inUse FocusCam 1", "curve 21", "cube 21", "inUse FocusCam 0",
                                              "finished 3"}));
        ASSERT_EQ(curves.size(), 1);
        ASSERT_EQ(record.cubes.size(), 1);
        // The stage went to the fitted centre rounded to 0.1 um: the simulated best focus.
        EXPECT_NEAR(stage->focusPosition(), kFocusTestBest, 0.1 + 1e-9);
        const KcSpectrumCPtr curve = curves.first();
        const QVector<QPointF> points = curve->getPoints();
        int peak = 0;
        for (int k = 0; k < points.size(); ++k) {
            EXPECT_DOUBLE_EQ(points.at(k).x(), -10.0 + k);
            // The strict comparison keeps the first of equal maxima. With the best focus at 2.7 um
            // the peak is expected at k = 13, since -10 + 13 = 3.
            if (points.at(k).y() > points.at(peak).y())
                peak = k;
        }
        EXPECT_EQ(points.at(peak).x(), 3.0) << "the sharpest plane is the one nearest 2.7 um";
        QString text;
        EXPECT_EQ(curve->getInfoString("Plot/Info", text), 0);
        // The text shows the fitted position to one decimal, so a fit one resolution step to
        // either side of 2.7 is accepted too.
        EXPECT_TRUE(text == "560nm 2.7um" || text == "560nm 2.6um" || text == "560nm 2.8um") << text.toStdString();
        EXPECT_EQ(curve->getInfoString("Cube/AcqMode", text), 0);
        EXPECT_EQ(text, "Focus Acquisition");
        EXPECT_EQ(curve->getName(), "focus");

        const KcCubeCPtr cube = record.cubes.first();
        EXPECT_TRUE(cube->getName().startsWith("focus 560nm 2.")) << cube->getName().toStdString();
        EXPECT_EQ(cube->getInfoString("Cube/Name", text), 0);
        EXPECT_EQ(text, cube->getName());
        EXPECT_EQ(cube->getInfoString("Cube/ZAxis/Key", text), 0);
        EXPECT_EQ(text, "FocusPosition");
        // A non-zero return means the key is absent: a complete cube carries no status, unlike the
        // partial ones, which say "Aborted" or "Error".
        EXPECT_NE(cube->getInfoString("Cube/AcqStatus", text, true), 0);
        double value = 0.0;
        // The last plane, index 20, lies at -10 + 20 = 10 um, which ties the position stored with
        // an image to its place in the series.
        EXPECT_EQ(cube->getImageInfoDouble(20, "FocusPosition", value), 0);
        EXPECT_EQ(value, 10.0);
        EXPECT_EQ(cube->getImageInfoDouble(0, "Wavelength", value), 0);
        EXPECT_NEAR(value, kFocusTestWavelength, 0.5);
        EXPECT_EQ(cube->getImageInfoDouble(0, "TimeExposure", value), 0);
        EXPECT_EQ(value, 0.1);

        const QStringList lines = resultLines();
        ASSERT_EQ(lines.size(), runIndex + 1);
        const QStringList fields = lines.last().split(", ");
        // A line reads like "560.000, 2.70": the wavelength with three decimals, then the fitted
        // focus with two.
        ASSERT_EQ(fields.size(), 2);
        EXPECT_EQ(fields.at(0), "560.000");
        EXPECT_NEAR(fields.at(1).toDouble(), kFocusTestBest, 0.1);
        // section() returns what follows the first point, so its length is the number of decimals.
        EXPECT_EQ(fields.at(1).section('.', 1).size(), 2);
    }
}

// The stage is found in the imager's system through the registry.
TEST_F(ImagerAcqFocusTest, TheStageComesFromTheImagersSystem)
{
    FocusTestRegistry registry;
    registry.proxies = {focusCameraProxy, stage};
    // The relay is shared by the process and is given the address of a local object, so the
    // registry has to be withdrawn before this test returns.
    KcProxyRelay::instance()->setRegistry(&registry);
    {
        // No stage is passed to this constructor, so the acquisition has to look for one in the
        // system named by the imager's id. The camera listed ahead of it must be passed over.
        KcImagerAcqFocus acq(focusImager, 3, 1.0);
        EXPECT_EQ(acq.zStage(), stage);
    }
    // An achromatic filter's own stage is the focus, before the system's.
    auto ownStage = QSharedPointer<KcProxyZStage>::create(benchId("Own", ComponentZStage), virtualStage);
    // Both stage proxies drive the same device, so the comparison below tells which proxy was
    // chosen, not which hardware. The registry still offers the other one.
    auto achromatic = QSharedPointer<KcProxyAchromaticFilter>::create(filterrig::filterId("Achromatic"), filter,
                                                                      KcFocusCorrector(), ownStage);
    auto achromaticImager = QSharedPointer<KcProxyImager>::create(
        KcComponentId("/tmp/bench.xml", "Bench", "Imager", ComponentImager, ""), achromatic, focusCameraProxy);
    {
        KcImagerAcqFocus acq(achromaticImager, 3, 1.0);
        EXPECT_EQ(acq.zStage(), ownStage);
    }
    registry.proxies = {focusCameraProxy};
    {
        // With just a camera in the system the search yields a null stage. Construction still
        // succeeds, and it is the run that reports the missing part.
        KcImagerAcqFocus acq(focusImager, 3, 1.0);
        EXPECT_TRUE(acq.zStage().isNull());
        ASSERT_TRUE(run(acq));
        EXPECT_EQ(record.events.last(), "finished 4 System not defined.");
    }
    KcProxyRelay::instance()->setRegistry(nullptr);
}

// The functions tested here are static and need no devices, hence no fixture.
TEST(ImagerAcqFocusPlan, PositionsKernelsAndResultFiles)
{
    // An odd count puts the middle position on the centre: 21 positions of 1 um around 100 leave
    // ten on either side, so index 10 is 100 itself.
    const QList<double> positions = KcImagerAcqFocus::focusPositions(100.0, 21, 1.0);
    ASSERT_EQ(positions.size(), 21);
    EXPECT_EQ(positions.first(), 90.0);
    EXPECT_EQ(positions.at(10), 100.0);
    EXPECT_EQ(positions.last(), 110.0);
    EXPECT_TRUE(KcImagerAcqFocus::focusPositions(0.0, 0, 1.0).isEmpty());
    // The expected sizes are a tenth of the shorter side, made odd: 1024 gives 102 and so 103, 480
    // gives 48 and so 49, and 19 gives 1.
    EXPECT_EQ(KcImagerAcqFocus::kernelSize(QSize(1024, 1024)), 103);
    EXPECT_EQ(KcImagerAcqFocus::kernelSize(QSize(640, 480)), 49);
    EXPECT_EQ(KcImagerAcqFocus::kernelSize(QSize(64, 19)), 1);

    // Taken from the function instead of being written out, so the cases hold whatever folder it
    // returns.
    const QString defaultFile = KcImagerAcqFocus::defaultResultFile();
    const QString defaultFolder = QFileInfo(defaultFile).absolutePath();
    struct Case
    {
        QString entry;
        QString file;
    };
    // An entry without a .csv ending is taken as a folder and gets autofocus.csv, with or without
    // a trailing slash or backslash. The ending is matched in either case, dot segments are
    // resolved, and a bare ".csv" has no base name and falls back to the default.
    const QList<Case> cases = {
        {"", defaultFile},
        {"/data/focus/", "/data/focus/autofocus.csv"},
        {"/data/focus\\", "/data/focus/autofocus.csv"},
        {"/data/focus", "/data/focus/autofocus.csv"},
        {"/data/runs/Best.CSV", "/data/runs/Best.CSV"},
        {"/data/a/../b/run.csv", "/data/b/run.csv"},
        {"runs/run.csv", defaultFolder + "/runs/run.csv"},
        // A relative entry cannot climb out of the default folder.
        {"../../etc/run.csv", defaultFile},
        {"..", defaultFile},
        {"/data/.csv", defaultFile},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KcImagerAcqFocus::resolveResultFile(c.entry), c.file) << c.entry.toStdString();
}

// Runs refused at the start move nothing; a plane too small for the measure fails the run
// and the stage goes back where it stood.
TEST_F(ImagerAcqFocusTest, RefusedRunsAndImagesTooSmall)
{
    // A start away from 0 separates a stage put back where it stood from one merely sent to zero.
    ASSERT_EQ(stage->setFocusPosition(1.5), 0);
    ASSERT_EQ(stage->waitMotionDone(), 0);
    struct Case
    {
        const char* what;
        bool smallCamera;
        bool withStage;
        int count;
        double step;
        QStringList events;
    };
    // Refused runs still take and release the camera before they end. In the last case the first
    // of five positions is 1.5 - 2 x 1 = -0.5 um, the one the message names. Its plane is handed
    // over in a cube, but with nothing measured there is no curve.
    const QList<Case> cases = {
        {"no stage", false, false, 5, 1.0, {"inUse FocusCam 1", "inUse FocusCam 0", "finished 4 System not defined."}},
        {"no position", false, true, 0, 1.0,
         {"inUse FocusCam 1", "inUse FocusCam 0", "finished 4 Invalid number of focus positions (0)."}},
        {"zero step", false, true, 5, 0.0,
         {"inUse FocusCam 1", "inUse FocusCam 0", "finished 4 Invalid focus step (0 um): the step must be positive."}},
        {"negative step", false, true, 5, -1.0,
         {"inUse FocusCam 1", "inUse FocusCam 0",
          "finished 4 Invalid focus step (-1 um): the step must be positive."}},
        {"image of 8 x 4", true, true, 5, 1.0,
         {"inUse ImagerCam 1", "cube 1 Error", "inUse ImagerCam 0",
          "finished 4 Cannot measure the focus of a 8 x 4 image (focus = -0.5 um): at least 20 x 20 pixels are "
          "needed."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        record = imageracqrig::Record();
        KcImagerAcqFocus acq(c.smallCamera ? imager : focusImager, c.withStage ? stage : nullptr, c.count, c.step);
        acq.setResultFile(folder.path());
        ASSERT_TRUE(runFocus(acq));
        EXPECT_EQ(record.events, c.events);
        EXPECT_DOUBLE_EQ(stage->focusPosition(), 1.5);
    }
    // Checked after all the cases, because they share one folder and a line from any of them would
    // still be there.
    EXPECT_TRUE(resultLines().isEmpty());
}

// Aborts and device failures mid-run: the planes and points taken so far are handed over
// marked, the first failure's state and message are reported once, and the stage goes back
// to where it stood.
TEST_F(ImagerAcqFocusTest, InterruptedRunsHandOverMarkedPartialResults)
{
    // The triggers count snapshots and moves from 1, so -1 matches none and switches a trigger
    // off.
    struct Case
    {
        const char* what;
        int abortAtSnap;
        int failSnapAt;
        int abortAtMove;
        QStringList events;
    };
    // An interruption at step n leaves n - 1 planes: the third snapshot or the third move leaves
    // two, the second snapshot leaves one. That second snapshot belongs to position 0 - 2 + 1 = -1
    // um, as the message says.
    const QList<Case> cases = {
        {"abort at the third snapshot", 3, -1, -1,
         {"inUse FocusCam 1", "curve 2 Aborted", "cube 2 Aborted", "inUse FocusCam 0",
          "finished 6 Acquisition aborted by user."}},
        {"abort while the stage moves to the third position", -1, -1, 3,
         {"inUse FocusCam 1", "curve 2 Aborted", "cube 2 Aborted", "inUse FocusCam 0",
          "finished 6 Acquisition aborted by user."}},
        {"snapshot refused", -1, 2, -1,
         {"inUse FocusCam 1", "curve 1 Error", "cube 1 Error", "inUse FocusCam 0",
          "finished 4 Camera error: cannot request image (focus = -1 um)."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        record = imageracqrig::Record();
        curves.clear();
        ASSERT_EQ(stage->setFocusPosition(0.0), 0);
        ASSERT_EQ(stage->waitMotionDone(), 0);
        // The camera counts across runs, so the count restarts here for the trigger numbers to
        // mean snapshots of this run.
        focusCamera->snaps = 0;
        focusCamera->failSnapAt = c.failSnapAt;
        KcImagerAcqFocus acq(focusImager, stage, 5, 1.0);
        acq.setResultFile(folder.path());
        focusCamera->onSnap = [&](int call) {
            if (call == c.abortAtSnap)
                acq.slotAbort();
        };
        // Reset after the stage was parked at 0 um, since that move went through the same device
        // and would otherwise be counted.
        focusStage->moves = 0;
        focusStage->onMove = [&](int call) {
            if (call == c.abortAtMove)
                acq.slotAbort();
        };
        ASSERT_TRUE(runFocus(acq));
        // Both hooks refer to acq and c by reference and the devices outlive them, so they are
        // removed before this pass of the loop ends.
        focusCamera->onSnap = nullptr;
        focusStage->onMove = nullptr;
        // A frame that arrives after the end cannot end the run a second time.
        QMetaObject::invokeMethod(&acq, "slotImage", Qt::QueuedConnection, Q_ARG(KError, 0),
                                  Q_ARG(QVector<KCamData>, QVector<KCamData>(64 * 48, 100)), Q_ARG(QSize, QSize(64, 48)));
        // The condition is never true, so this simply gives the queued frame 50 ms in which to be
        // delivered.
        testsupport::waitUntil([] { return false; }, 50);
        EXPECT_EQ(record.events, c.events);
        EXPECT_EQ(record.finished, 1);
        EXPECT_DOUBLE_EQ(stage->focusPosition(), 0.0);
    }
    focusCamera->failSnapAt = -1;
    EXPECT_TRUE(resultLines().isEmpty());

    // A stage that refuses to move: the first position cannot be reached, nothing is taken.
    QSharedPointer<ScriptedZStage> refusing = QSharedPointer<ScriptedZStage>::create();
    auto refusingProxy = QSharedPointer<KcProxyZStage>::create(benchId("Stuck", ComponentZStage), refusing);
    ASSERT_EQ(refusingProxy->init(), 0);
    // Set after init() has succeeded, so the refusal first shows in the run. Three positions 2 um
    // apart around 0 begin at -2 um, the position in the message.
    refusing->refuseMoves = true;
    record = imageracqrig::Record();
    KcImagerAcqFocus acq(focusImager, refusingProxy, 3, 2.0);
    ASSERT_TRUE(runFocus(acq));
    EXPECT_EQ(record.events, QStringList({"inUse FocusCam 1", "inUse FocusCam 0",
                                          "finished 4 Cannot reach focus position (position = -2 um)."}));
}

} // namespace
