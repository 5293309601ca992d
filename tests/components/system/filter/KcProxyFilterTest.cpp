// The tunable filter proxy against the Lightbay simulator: the bytes each move, trajectory,
// trigger and status query sends, the filter selection and filtering modes, calibration
// through the unit, and the answers once the unit is gone.
#include "components/system/FilterProxyRig.h"
#include "TestSupport.h"
#include "drivers/KdClock.h"
#include "system/proxy/IKcSystemRegistry.h"
#include "system/filter/KcProxyFilterDefaultImpl.h"
#include "system/proxy/KcProxyRelay.h"

#include <QCoreApplication>
#include <QMenu>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using filterrig::config;
using filterrig::filterId;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Motor steps of the G400 transmission grating's angle for a wavelength, worked out with
// Bragg's law and the unit's rounding of halves upward.
int blueSteps(double wavelength)
{
    // For 500 nm the arcsine of 0.5 is 30 degrees, which puts the stage at 150 degrees.
    const double angle = 180.0 - std::asin(wavelength / 1000.0) * 180.0 / kPi;
    // The motor counts hundredths of a degree: 450 nm gives about 153.2563 degrees, or 15325.63
    // steps, which rounds to 15326.
    return static_cast<int>(std::floor(angle * 100.0 + 0.5));
}

// The position command for motor 0 as the simulator records it, so mpos(5500) stands for a move to
// 55 degrees.
std::string mpos(int steps)
{
    return ":wmpos 0 " + std::to_string(steps);
}

class FilterProxy : public ::testing::Test
{
protected:
    // The requests sent by init() are thrown away, so a test that compares takeRequests() sees
    // only what its own calls sent. Tests about the startup itself build the proxy by hand.
    void makeProxy(const KcLightbayFilterConfig& c = config())
    {
        proxy = std::make_unique<KcProxyFilter>(filterId(), rig.unit, c);
        ASSERT_EQ(proxy->init(), 0);
        rig.takeRequests();
    }

    // The values announced under one name, in order.
    static QVariantList announced(const QSignalSpy& spy, const QString& name)
    {
        QVariantList values;
        for (const QList<QVariant>& args : spy) {
            if (args.at(0).toString() == name)
                values << args.at(1);
        }
        return values;
    }

    // The clock comes first because the scope points at it, and the proxy last so that it is
    // destroyed while the rig and its unit still exist.
    KdVirtualClock clock;
    KdClockScope clockScope{&clock};
    filterrig::Rig rig;
    std::unique_ptr<KcProxyFilter> proxy;
};

TEST_F(FilterProxy, InitStartsOnTheFirstGratingInAutomaticSelection)
{
    proxy = std::make_unique<KcProxyFilter>(filterId(), rig.unit, config());
    ASSERT_EQ(proxy->init(), 0);
    const std::vector<std::string> sent = rig.takeRequests();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), ":rmstate 0"); // the motor is prepared first
    // Without a broadband position the filter starts on the lowest regular wavelength of the first
    // grating, 400 nm on G400.
    EXPECT_EQ(sent.back(), mpos(blueSteps(400.0)));
    QString mode;
    EXPECT_EQ(proxy->getFilteringMode(mode), 0);
    EXPECT_EQ(mode, "Automatic");
    EXPECT_EQ(proxy->filterList(), (QStringList{"Automatic", "G400", "G500"}));
    EXPECT_EQ(proxy->physicalFilterList(), (QStringList{"G400", "G500"}));
    bool on = false;
    EXPECT_EQ(proxy->isFiltering(on), 0);
    EXPECT_TRUE(on);
    IKcProxyFilter::Range range;
    ASSERT_EQ(proxy->getExtendedRange("Automatic", range), 0);
    // In automatic mode the range spans both gratings: the extended one runs from G400's lower end
    // to G500's upper end, and the regular one is 10 nm narrower on each side.
    EXPECT_EQ(range, qMakePair(390.0, 610.0));
    ASSERT_EQ(proxy->getRange("Automatic", range), 0);
    EXPECT_EQ(range, qMakePair(400.0, 600.0));
}

TEST_F(FilterProxy, BroadbandPositionStartsWithFilteringOff)
{
    proxy = std::make_unique<KcProxyFilter>(filterId(), rig.unit, config(true));
    ASSERT_EQ(proxy->init(), 0);
    // The broadband position lies at 10 degrees, hence 1000 steps, and it takes the place of the
    // first grating's 400 nm as the last move of init().
    EXPECT_EQ(rig.takeRequests().back(), mpos(1000));
    // Set to the opposite of the expected answer, so the check below fails if the query leaves it
    // untouched.
    bool on = true;
    proxy->isFiltering(on);
    EXPECT_FALSE(on);
    double angle = 0.0;
    proxy->getAngle(angle);
    EXPECT_EQ(angle, 10.0);

    // A move while filtering is off only changes the angle kept for later.
    ASSERT_EQ(proxy->moveToWavelength(550.0), 0);
    EXPECT_TRUE(rig.takeRequests().empty());
    ASSERT_EQ(proxy->setFiltering(true), 0);
    // G500 follows wavelength = 200 + 10 * (90 - angle), so the 550 nm requested while filtering
    // was off become 55 degrees and are sent only now.
    EXPECT_EQ(rig.takeRequests(), std::vector<std::string>{mpos(5500)});
}

TEST_F(FilterProxy, WavelengthMovesSendExactlyTheMotorCommand)
{
    makeProxy();
    QSignalSpy changed(proxy.get(), &KcProxy::sigStateChanged);
    ASSERT_EQ(proxy->moveToWavelength(550.0), 0);
    EXPECT_EQ(rig.takeRequests(), std::vector<std::string>{mpos(5500)});
    double w = 0.0;
    ASSERT_EQ(proxy->getRealWavelength(w), 0);
    EXPECT_NEAR(w, 550.0, 1e-9);
    QString current;
    ASSERT_EQ(proxy->getCurrentFilter(current), 0);
    EXPECT_EQ(current, "G500");
    EXPECT_EQ(announced(changed, "@Angle"), QVariantList{55.0});
    // The announced "Filter" is the selection, which stays "Automatic", while getCurrentFilter()
    // names the grating that is actually in use.
    EXPECT_EQ(announced(changed, "Filter"), QVariantList{"Automatic"});
    ASSERT_EQ(announced(changed, "Wavelength").size(), 1);
    EXPECT_NEAR(announced(changed, "Wavelength").at(0).toDouble(), 550.0, 1e-9);

    ASSERT_EQ(proxy->moveToWavelength(450.0), 0);
    EXPECT_EQ(rig.takeRequests(), std::vector<std::string>{mpos(blueSteps(450.0))});
    // The same wavelength again announces nothing new.
    changed.clear();
    ASSERT_EQ(proxy->moveToWavelength(450.0), 0);
    // Signals are sent for changes only. Whether the motor command is repeated is left open here.
    EXPECT_TRUE(changed.isEmpty());
}

TEST_F(FilterProxy, HarmonicFilterFollowsTheGrating)
{
    // The 3 is the number of the output line that switches the harmonic filter; it comes back in
    // the ":wgpio 3" commands below.
    makeProxy(config(false, 3));
    ASSERT_EQ(proxy->moveToWavelength(550.0), 0); // G500 has a harmonic: line low
    EXPECT_EQ(rig.takeRequests(), (std::vector<std::string>{mpos(5500), ":wgpio 3 0"}));
    ASSERT_EQ(proxy->moveToWavelength(450.0), 0);
    // The line follows the grating of each move: high for G400, low for G500. It is set after the
    // motor command, and the comparison fixes that order.
    EXPECT_EQ(rig.takeRequests(), (std::vector<std::string>{mpos(blueSteps(450.0)), ":wgpio 3 1"}));
    proxy->release();
    // Releasing the filter drives the motor to step 0 and puts the line low, whichever grating was
    // used last.
    EXPECT_EQ(rig.takeRequests(), (std::vector<std::string>{mpos(0), ":wgpio 3 0"}));
}

TEST_F(FilterProxy, AutomaticSelectionPicksTheFilterForEachWavelength)
{
    makeProxy();
    struct Case { double w; const char* filter; };
    // 500 nm is within reach of both gratings and goes to G500, whose regular range starts there.
    // 395 and 605 nm lie only in the extended ranges and are still served, while 700 nm is out of
    // reach and gives an empty name.
    const Case cases[] = {{450.0, "G400"}, {500.0, "G500"}, {395.0, "G400"}, {605.0, "G500"}, {700.0, ""}};
    for (const Case& c : cases)
        EXPECT_EQ(proxy->filterForWavelength(c.w), c.filter) << c.w;
    testsupport::LogCapture log;
    EXPECT_EQ(proxy->moveToWavelength(700.0), -5);
    EXPECT_TRUE(rig.takeRequests().empty());
    // The message ends after "for " because no filter was found whose name could be filled in.
    EXPECT_EQ(log.takeFailures(), QStringList{"Filter failure to convert 700 nm for "});
}

TEST_F(FilterProxy, SelectingAFilterKeepsOrResetsTheWavelength)
{
    makeProxy();
    // 400 nm is outside G500: the move goes to its lowest regular wavelength.
    ASSERT_EQ(proxy->setFilteringMode("G500"), 0);
    // On G500 500 nm lies at 60 degrees: 200 + 10 * (90 - 60) = 500.
    EXPECT_EQ(rig.takeRequests(), std::vector<std::string>{mpos(6000)});
    QString mode;
    proxy->getFilteringMode(mode);
    EXPECT_EQ(mode, "G500");
    // A name no filter has is refused before anything changes.
    testsupport::LogCapture log;
    // The name is checked before the mode is stored, so a wrong name costs neither the selection
    // nor a motor move.
    EXPECT_EQ(proxy->setFilteringMode("Nope"), -4);
    EXPECT_TRUE(rig.takeRequests().empty());
    proxy->getFilteringMode(mode);
    EXPECT_EQ(mode, "G500");
    // Back to automatic: 500 nm is still reachable and stays.
    ASSERT_EQ(proxy->setFilteringMode("Automatic"), 0);
    proxy->getFilteringMode(mode);
    EXPECT_EQ(mode, "Automatic");
    // An angle ends automatic selection.
    ASSERT_EQ(proxy->setAngle(150.0), 0);
    proxy->getFilteringMode(mode);
    EXPECT_EQ(mode, "G400");
}

TEST_F(FilterProxy, AutomaticModeNeedsGratingsThatDoNotOverlap)
{
    // Grating A runs regularly up to 510 nm and G500 starts at 500 nm. Between the two a
    // wavelength would have two gratings, so no automatic choice is offered.
    filterrig::Rig other({QSharedPointer<KcGratingTransmission>::create(
                              gratingfixtures::description("A", 400, 510, 390, 520), 500.0),
                          gratingfixtures::redGrating()});
    KcProxyFilter overlapping(filterId(), other.unit, config());
    ASSERT_EQ(overlapping.init(), 0);
    // Initialisation still succeeds, because the gratings can be selected by hand; only the
    // "Automatic" entry is absent from the list.
    EXPECT_EQ(overlapping.filterList(), (QStringList{"A", "G500"}));
    testsupport::LogCapture log;
    EXPECT_EQ(overlapping.setFilteringMode("Automatic"), -9);
    EXPECT_EQ(log.takeFailures(), QStringList{"Unsupported automatic filter mode"});
}

TEST_F(FilterProxy, ASingleGratingNeedsManualSelection)
{
    filterrig::Rig other({gratingfixtures::blueGrating()});
    const QSharedPointer<KcLightbay> sharedUnit = other.unit;
    KcLightbayFilterConfig c = config();
    // One grating leaves nothing to choose between automatically, and with manual selection
    // forbidden as well no mode remains, so init() has to fail.
    c.manualGrating = false;
    testsupport::LogCapture log("DBG");
    {
        // The block ends the first proxy's life before a second one is made on the same unit.
        KcProxyFilter single(filterId(), sharedUnit, c);
        EXPECT_EQ(single.init(), -2);
        EXPECT_TRUE(log.takeLines().contains(
            "DBG Filter failure: no auto filter mode available, but manual mode is forbidden! [0: successful operation]"));
    }
    // This application property lifts the ban on manual selection, so the same configuration that
    // failed above now initialises.
    qApp->setProperty("runlevel", "kyrno");
    KcProxyFilter hidden(filterId(), sharedUnit, c);
    EXPECT_EQ(hidden.init(), 0);
    // The application object outlives the test, so the property has to be cleared or later tests
    // would run with the ban lifted.
    qApp->setProperty("runlevel", QVariant());
}

TEST_F(FilterProxy, ARefusedSwitchToBroadbandIsReportedAndUndone)
{
    makeProxy(config(true));
    // With a broadband position init() leaves filtering off, so it is switched on first to make
    // the switch-off below a real change.
    ASSERT_EQ(proxy->setFiltering(true), 0);
    rig.takeRequests();
    QSignalSpy changed(proxy.get(), &KcProxy::sigStateChanged);
    // The simulator answers the position command with the refusal ":!", which makes the move to
    // the broadband angle of 10 degrees fail.
    rig.sim->script("mpos", ":!");
    testsupport::LogCapture log;
    EXPECT_EQ(proxy->setFiltering(false), -2);
    EXPECT_EQ(log.takeFailures(), QStringList{"Filter failure to set filtering to 0 (angle: 10)"});
    bool on = false;
    proxy->isFiltering(on);
    // The proxy must fall back to the state before the call, since the stage has not left the
    // band-pass angle.
    EXPECT_TRUE(on);
    // The last word on the mode is the mode the filter is really in.
    EXPECT_EQ(announced(changed, "Filtering Mode").last(), QVariant("Band-pass"));
    QVariant value;
    ASSERT_EQ(proxy->getValue("Filtering Mode", value), 0);
    // The value asked for must agree with the last one announced, or a display fed by signals
    // would differ from one that queries.
    EXPECT_EQ(value, QVariant("Band-pass"));
}

TEST_F(FilterProxy, MotorStatusTrajectoryAndTriggerAreOneExchangeEach)
{
    makeProxy();
    bool done = false;
    ASSERT_EQ(proxy->getMotorStatus(done), 0);
    EXPECT_TRUE(done);
    EXPECT_EQ(rig.takeRequests(), std::vector<std::string>{":rmstate 0"});

    ASSERT_EQ(proxy->clearTrajectory(), 0);
    QSignalSpy changed(proxy.get(), &KcProxy::sigStateChanged);
    // The trigger is switched on before the points are added, and the list of requests below fixes
    // that order on the wire.
    ASSERT_EQ(proxy->setTrigger(true), 0);
    ASSERT_EQ(proxy->addTrajectoryPoint("G500", 550.0, 0.25), 0);
    ASSERT_EQ(proxy->addTrajectoryPoint("G400", 450.0, 0.5), 0);
    bool trigger = false;
    ASSERT_EQ(proxy->getTrigger(trigger), 0);
    EXPECT_TRUE(trigger);
    // The trajectory position: where the motor stands until the trigger line pulses, then
    // each point in turn.
    const double standing = rig.sim->motors[0].position / 100.0;
    double angle = -1.0;
    ASSERT_EQ(proxy->getTrajectoryAngle(angle), 0);
    EXPECT_DOUBLE_EQ(angle, standing);
    // Each pulse advances the trajectory by one point: first to 550 nm on G500 at 55 degrees, then
    // to 450 nm on G400.
    rig.sim->trigger();
    ASSERT_EQ(proxy->getTrajectoryAngle(angle), 0);
    EXPECT_DOUBLE_EQ(angle, 55.0);
    rig.sim->trigger();
    ASSERT_EQ(proxy->getTrajectoryAngle(angle), 0);
    EXPECT_DOUBLE_EQ(angle, blueSteps(450.0) / 100.0);
    // A point is sent as its angle in steps and its time multiplied by a million, so 0.25 becomes
    // 250000. Each of the three angle queries costs one exchange of its own.
    EXPECT_EQ(rig.takeRequests(),
              (std::vector<std::string>{":wmclr 0", ":wmtrig 0 1", ":wmstack 0 1", ":wmtraj 0 5500 250000",
                                        ":wmtraj 0 " + std::to_string(blueSteps(450.0)) + " 500000", ":rmtrig 0",
                                        ":rmtraj 0", ":rmtraj 0", ":rmtraj 0"}));
    EXPECT_EQ(announced(changed, "Trigger"), QVariantList{true});

    // A point the filter cannot reach sends nothing; a refused trigger announces nothing.
    testsupport::LogCapture log;
    // 900 nm has no angle on G500, so the conversion fails with -5 before the unit is addressed.
    EXPECT_EQ(proxy->addTrajectoryPoint("G500", 900.0, 0.25), -5);
    EXPECT_TRUE(rig.takeRequests().empty());
    changed.clear();
    rig.sim->script("mtrig", ":!");
    EXPECT_EQ(proxy->setTrigger(false), -2);
    // The trigger state is announced only after the unit has accepted it; otherwise listeners
    // would show a state the unit is not in.
    EXPECT_TRUE(changed.isEmpty());
}

TEST_F(FilterProxy, MotorThatIsNotReadyFailsWithTheUnitsReason)
{
    makeProxy();
    rig.sim->motors[0].flags = 0x08; // bridge disabled
    testsupport::LogCapture log("DBG");
    bool done = false;
    // The proxy answers with its general code for a failed unit call, -2, and leaves the unit's
    // own code and reason, here -6, to the log line.
    EXPECT_EQ(proxy->getMotorStatus(done), -2);
    EXPECT_EQ(log.takeLines(),
              QStringList{"DBG Filter failure to get motor status [-6: filter motor bridge disabled]"});
}

TEST_F(FilterProxy, ExecuteWaitsForTheMotorInTheClocksTime)
{
    makeProxy();
    // The simulated motor needs four status queries to arrive, and execute() with waiting switched
    // on must ask exactly that often.
    rig.sim->movePolls = 4;
    ASSERT_EQ(proxy->execute(KcOperation("Wavelength", 550.0), true), 0);
    const std::vector<std::string> sent = rig.takeRequests();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), ":rmstate 0"), 4);

    // A motor that never arrives: 10 s of the clock's time, then a failure.
    rig.sim->movePolls = 1 << 30;
    const std::int64_t before = clock.elapsed();
    testsupport::LogCapture log;
    EXPECT_EQ(proxy->execute(KcOperation("Wavelength", 450.0), true), -2);
    // The time is read from the virtual clock, so the full waiting time passes without the test
    // having to sit through it.
    EXPECT_GE(clock.elapsed() - before, KcProxyFilter::motorWaitMs);
    EXPECT_EQ(log.takeFailures(), QStringList{"Stage failure to reach expected position"});

    // A value of the wrong type moves nothing.
    EXPECT_EQ(proxy->execute(KcOperation("Wavelength", QStringList{"550"}, 0), true), -101);
    EXPECT_EQ(proxy->execute(KcOperation("Nope", 550.0), true), -101);
}

TEST_F(FilterProxy, CapWavelengthBringsWavelengthsIntoReach)
{
    makeProxy();
    // G500 reaches 450 to 650 nm over its extended angle range of 45 to 65 degrees.
    struct Case { double w; int result; double capped; };
    // A wavelength out of reach is no failure: it is moved one millionth of a nanometre inside the
    // limit, so 440 becomes 450.000001 and 700 becomes 649.999999, and converting it back to an
    // angle cannot fall over the edge.
    const Case cases[] = {{550.0, 0, 550.0}, {440.0, 0, 450.000001}, {700.0, 0, 649.999999}};
    for (const Case& c : cases) {
        double capped = -1.0;
        EXPECT_EQ(proxy->capWavelength("G500", c.w, &capped), c.result) << c.w;
        EXPECT_NEAR(capped, c.capped, 1e-9) << c.w;
    }
    testsupport::LogCapture log;
    double capped = -1.0;
    // Capping needs the angle range of one particular grating, and the automatic entry has none.
    EXPECT_EQ(proxy->capWavelength("Automatic", 500.0, &capped), -5);
    EXPECT_EQ(log.takeFailures(), QStringList{"Cap wavelength: incompatible grating type (Automatic)."});
}

TEST_F(FilterProxy, DescribesEveryGratingUnderItsPosition)
{
    makeProxy();
    QMap<QString, QVariant> info;
    proxy->updateContextInfo(info);
    // The second call must overwrite the first one's entries, not add to them; the count at the
    // end would show any extra key.
    proxy->updateContextInfo(info);
    EXPECT_EQ(info.value("Grating/0/Name"), QVariant("G400"));
    EXPECT_EQ(info.value("Grating/1/Name"), QVariant("G500"));
    EXPECT_EQ(info.value("Grating/0/Type"), QVariant("Transmission"));
    EXPECT_EQ(info.value("Grating/0/Calibration/Period"), QVariant(500.0));
    // The calibration keys depend on the type: the transmission grating has a period and no Bragg
    // coefficients, the other grating the reverse.
    EXPECT_FALSE(info.contains("Grating/0/Calibration/BraggCoefficients"));
    EXPECT_EQ(info.value("Grating/1/Calibration/BraggCoefficients"), QVariant(QVariantList{200.0, 10.0}));
    EXPECT_FALSE(info.contains("Grating/1/Calibration/Period"));
    EXPECT_EQ(info.value("Grating/1/Calibration/StageOffset"), QVariant(90.0));
    EXPECT_EQ(info.value("Grating/0/Calibration/Slope"), QVariant(QVariantList{0.1, 0.01}));
    EXPECT_EQ(info.value("Grating/0/Registration/Translation_X"), QVariant(QVariantList{1.5}));
    // Twenty keys for each of the two gratings.
    EXPECT_EQ(info.size(), 2 * 20);

    testsupport::LogCapture log("DBG");
    EXPECT_EQ(proxy->filterInfo("Nope", info), -4);
    EXPECT_EQ(log.takeLines(), QStringList{"DBG Invalid filter ID: Nope"});
    // An unknown filter leaves the caller's map as it was.
    EXPECT_EQ(info.size(), 2 * 20);
}

TEST_F(FilterProxy, CalibrationGoesThroughTheUnitAndMovesTheWavelength)
{
    makeProxy();
    ASSERT_EQ(proxy->setAngle(150.0), 0); // 500 nm on G400
    double before = 0.0;
    proxy->getRealWavelength(before);
    EXPECT_NEAR(before, 500.0, 1e-9);

    IKcProxyFilter::Targets targets;
    ASSERT_EQ(proxy->manualCalibrationTargets("G400", targets), 0);
    ASSERT_FALSE(targets.isNull());
    // The old text shows that a successful calibration clears the warning instead of leaving it
    // alone.
    QString warning = "old";
    // A calibration point holds the wavelength first and the stage angle second: 150 degrees, so
    // far 500 nm, shall now mean 480 nm.
    ASSERT_EQ(proxy->manualCalibrate("G400", {QPointF(480.0, 150.0)}, warning), 0);
    EXPECT_TRUE(warning.isEmpty());
    QSignalSpy changed(proxy.get(), &KcProxy::sigStateChanged);
    rig.takeRequests();
    struct Registry : IKcSystemRegistry
    {
        int saveComponentConfiguration(const KcComponentId& id) override
        {
            saved << id;
            return result;
        }
        QList<KcComponentId> saved;
        int result = 0;
    } registry;
    KcProxyRelay::instance()->setRegistry(&registry);
    const int applied = proxy->applyCalibration("G400");
    // The registry is a local object, so the relay must forget it before any assertion can leave
    // the test; otherwise it would keep a dangling pointer. This is why the result is stored first
    // and checked afterwards.
    KcProxyRelay::instance()->setRegistry(nullptr);
    ASSERT_EQ(applied, 0);
    EXPECT_EQ(registry.saved, QList<KcComponentId>{filterId()});
    // The motor is commanded again to the same angle, which now stands for 480 nm.
    EXPECT_EQ(rig.takeRequests(), std::vector<std::string>{mpos(15000)});
    ASSERT_EQ(announced(changed, "Wavelength").size(), 1);
    EXPECT_NEAR(announced(changed, "Wavelength").at(0).toDouble(), 480.0, 1e-9);

    // A description that cannot be written is reported, though the grating keeps the calibration.
    ASSERT_EQ(proxy->manualCalibrate("G400", {QPointF(470.0, 150.0)}, warning), 0);
    // From here on saving fails, and the code must come back unchanged from applyCalibration(),
    // while the new 470 nm already holds.
    registry.result = -8;
    KcProxyRelay::instance()->setRegistry(&registry);
    const int unsaved = proxy->applyCalibration("G400");
    KcProxyRelay::instance()->setRegistry(nullptr);
    EXPECT_EQ(unsaved, -8);
    proxy->getRealWavelength(before);
    EXPECT_NEAR(before, 470.0, 1e-9);

    // A degenerate calibration is refused with its reason.
    EXPECT_EQ(proxy->manualCalibrate("G400", {}, warning), -2);
    EXPECT_EQ(warning, "No data for manual calibration");

    testsupport::LogCapture log("DBG");
    // The unknown name reaches the unit as an invalid grating index, so the answer is the unit
    // failure -2 and not the -4 that a wrong name gets elsewhere.
    EXPECT_EQ(proxy->applyCalibration("Nope"), -2);
    EXPECT_EQ(log.takeLines(), QStringList{"DBG Filter failure to apply new calibration [-1: invalid grating index]"});
    // Automatic calibration without a cube fails in the grating: the unit's failure.
    int doubtful = 0;
    EXPECT_EQ(proxy->autoCalibrate("G400", nullptr, &doubtful), -2);

    ASSERT_EQ(proxy->factoryCalibrate("G400"), 0);
    KcFilterCalibration calibration;
    ASSERT_EQ(proxy->getCalibration("G400", calibration), 0);
    EXPECT_EQ(calibration.user, "lab");
    QList<double> wavelengths;
    ASSERT_EQ(proxy->calibrationAcquisitionList("G400", wavelengths), 0);
    // Both ends are included: (510 - 390) / 5 + 1 = 25.
    EXPECT_EQ(wavelengths.size(), 25); // 390 to 510 nm in 5 nm steps
    // release() hands the proxy over to the shared pointer, which deletes it, and leaves the
    // fixture's pointer empty; the proxy cannot be used after this line.
    EXPECT_EQ(tunableFilterList(QSharedPointer<IKcProxyFilter>(proxy.release())), (QStringList{"G400", "G500"}));
}

TEST_F(FilterProxy, CalibrationSummaryShowsRangeBandAndAuthor)
{
    makeProxy();
    auto shared = QSharedPointer<IKcProxyFilter>(proxy.release());
    // The summary lists the regular range, the band with one decimal and the author of the
    // calibration.
    EXPECT_EQ(filterCalibrationSummary(shared, "G500"), "[ 500 : 600 ] < 2.5 > lab ");
    testsupport::LogCapture log;
    // An unknown filter gives zeros and an empty author, so a caller cannot tell the failure from
    // the shape of the text.
    EXPECT_EQ(filterCalibrationSummary(shared, "Nope"), "[ 0 : 0 ] < 0.0 >  ");
}

TEST_F(FilterProxy, EveryOperationAnswersMinusOneOnceTheUnitIsGone)
{
    makeProxy();
    // The proxy does not own the unit, so dropping the rig's reference is enough to make it
    // disappear under the proxy.
    rig.unit.reset();
    testsupport::LogCapture log("DBG");
    // The values of -7 are markers: after the failed calls they must still be there, which proves
    // that outputs are not written on failure.
    double d = -7.0;
    bool b = false;
    QString s;
    IKcProxyFilter::Range range(-7.0, -7.0);
    EXPECT_EQ(proxy->moveToWavelength(500.0), -1);
    EXPECT_EQ(proxy->getRealWavelength(d), -1);
    EXPECT_EQ(proxy->setFiltering(true), -1);
    EXPECT_EQ(proxy->setFilteringMode("G400"), -1);
    EXPECT_EQ(proxy->getMotorStatus(b), -1);
    EXPECT_FALSE(b);
    EXPECT_EQ(proxy->getTrajectoryAngle(d), -1);
    EXPECT_EQ(proxy->setTrigger(true), -1);
    EXPECT_EQ(proxy->getRange("G400", range), -1);
    EXPECT_EQ(proxy->capWavelength("G400", 450.0, &d), -1);
    EXPECT_EQ(proxy->applyCalibration("G400"), -1);
    EXPECT_EQ(d, -7.0);
    EXPECT_EQ(range, qMakePair(-7.0, -7.0));
    const QStringList lines = log.takeLines();
    // Ten calls and ten equal lines: each operation reports the loss once and stops there.
    EXPECT_EQ(lines.size(), 10);
    EXPECT_EQ(lines.count("DBG Error: Missing filter resource"), 10);
    proxy->release(); // nothing to do, nothing logged
    EXPECT_TRUE(log.takeLines().isEmpty());
}

// A coupled filter as the forwarding proxy makes it: its own menu, everything else the master's.
class CoupledFilter : public KcProxyFilterDefaultImpl
{
public:
    using KcProxyFilterDefaultImpl::KcProxyFilterDefaultImpl;
    // The menu belongs to this component, but its entries are made from operations(), so they act
    // on the shared filter.
    void menus(QList<QAction*>& actions) override
    {
        QMenu* menu = createComponentMenu();
        createSetupActions(operations(), menu);
        actions.append(menu->menuAction());
    }
};

TEST_F(FilterProxy, ForwardingProxyAnswersWithItsMaster)
{
    auto master = QSharedPointer<KcProxyFilter>::create(filterId(), rig.unit, config());
    CoupledFilter coupled(filterId("Achromat"), master);
    // Only the coupled filter is initialised here; the moves below work without a separate init()
    // on the master.
    ASSERT_EQ(coupled.init(), 0);
    rig.takeRequests();
    // Two identities are kept apart: the filter that does the work is the master, while the
    // component itself keeps its own id.
    EXPECT_EQ(coupled.filterComponentId(), filterId());
    EXPECT_EQ(coupled.componentId(), filterId("Achromat"));
    ASSERT_EQ(coupled.moveToWavelength(550.0), 0);
    EXPECT_EQ(rig.takeRequests(), std::vector<std::string>{mpos(5500)});
    double w = 0.0;
    ASSERT_EQ(coupled.getRealWavelength(w), 0);
    EXPECT_NEAR(w, 550.0, 1e-9);
    // Context information is its own; the range query it does not forward.
    master->setContextInfo({{"Master/Key", 1}});
    EXPECT_TRUE(coupled.contextInfo().isEmpty());
    QPair<int, int> intRange(-7, -7);
    EXPECT_EQ(coupled.getIntRange("Wavelength", intRange), -101);
    QPair<double, double> range;
    int decimals = 0;
    ASSERT_EQ(coupled.getDoubleRange("Wavelength", range, decimals), 0);
    // The range in double precision does come from the master and shows its automatic extended
    // range, unlike the integer query just above.
    EXPECT_EQ(range, qMakePair(390.0, 610.0));
}

} // namespace

namespace {

TEST_F(FilterProxy, HiddenFeaturesOfferTheAngleAndEveryFilter)
{
    qApp->setProperty("runlevel", "kyrno");
    makeProxy();
    QStringList names;
    for (const KcOperation& op : proxy->operations())
        names << op.name();
    // The "@Angle" operation is listed here because the property is set.
    EXPECT_EQ(names, (QStringList{"Filter", "Wavelength", "@Angle"}));
    QPair<double, double> range;
    int decimals = 0;
    ASSERT_EQ(proxy->getDoubleRange("@Angle", range, decimals), 0);
    EXPECT_EQ(range, qMakePair(-360.0, 360.0));
    EXPECT_EQ(decimals, 4);
    ASSERT_EQ(proxy->execute(KcOperation("@Angle", 55.0), true), 0);
    // Only the first request is compared, since waiting for the motor adds status queries after
    // it.
    EXPECT_EQ(rig.takeRequests().front(), mpos(5500));
    QVariant value;
    ASSERT_EQ(proxy->getValue("Filter", value), 0);
    // 55 degrees is 550 nm on G500, so that grating becomes the manual selection.
    EXPECT_EQ(value, QVariant("G500")); // an angle ends automatic selection
    qApp->setProperty("runlevel", QVariant());
}

TEST_F(FilterProxy, ModeChangesFromAnotherThreadKeepTheAnnouncedNameWhole)
{
    makeProxy();
    std::atomic<bool> stop{false};
    std::atomic<bool> reading{false};
    std::thread worker([&] {
        // Without this wait the worker could finish its 200 changes before the first read, and
        // nothing would be tested against each other.
        while (!reading) // the changes start once the reader runs
            std::this_thread::yield();
        for (int i = 0; i < 200; ++i)
            proxy->setFilteringMode(i % 3 == 0 ? "Automatic" : (i % 3 == 1 ? "G400" : "G500"));
        stop = true;
    });
    const QStringList allowed{"Automatic", "G400", "G500"};
    int reads = 0;
    // The body must run at least once, because the worker waits for the flag set at its end; a
    // test of the condition up front would be no safeguard against missing the overlap.
    do {
        QVariant value;
        EXPECT_EQ(proxy->getValue("Filter", value), 0); // no early return: the worker is joined below
        EXPECT_TRUE(allowed.contains(value.toString())) << value.toString().toStdString();
        QPair<double, double> range;
        int decimals = 0;
        // The range depends on the selected mode too, so it is read while the mode changes
        // underneath.
        EXPECT_EQ(proxy->getDoubleRange("Wavelength", range, decimals), 0);
        ++reads;
        reading = true;
    } while (!stop);
    // After the join no change can be under way, so the final mode can be compared with one fixed
    // name.
    worker.join();
    EXPECT_GT(reads, 0);
    QString mode;
    proxy->getFilteringMode(mode);
    // The loop ends with i = 199, and 199 % 3 = 1 selects G400.
    EXPECT_EQ(mode, "G400"); // the last of the 200 choices
}

TEST_F(FilterProxy, TheDescriptionWriterGetsEachGratingsCurrentCalibration)
{
    makeProxy();
    QString warning;
    // Before the calibration G500 has 550 nm at 55 degrees. Naming 54 degrees for it shifts the
    // grating by 55 - 54 = 1 degree, the offset expected at the end.
    ASSERT_EQ(proxy->manualCalibrate("G500", {QPointF(550.0, 54.0)}, warning), 0);
    EXPECT_EQ(proxy->applyCalibration("G500"), -8); // applied; no registry to write it
    const auto shared = QSharedPointer<IKcProxyFilter>(proxy.release());
    const QList<QPair<QString, KcFilterCalibration>> calibrations = currentCalibrations(shared);
    ASSERT_EQ(calibrations.size(), 2);
    EXPECT_EQ(calibrations.at(0).first, "G400");
    // G400 was not calibrated and keeps its offset of 0, so a calibration must not spill over to
    // the other grating.
    EXPECT_EQ(calibrations.at(0).second.offset, 0.0);
    EXPECT_EQ(calibrations.at(1).first, "G500");
    EXPECT_NEAR(calibrations.at(1).second.offset, 1.0, 1e-9);
}

} // namespace
