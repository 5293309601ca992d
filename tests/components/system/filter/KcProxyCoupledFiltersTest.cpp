// The filters coupled to a tunable filter (achromatic, microscope and Raman filters) and the
// filter with power meter, on the Lightbay simulator and scripted focus stages.
#include "components/system/BenchProxyFixtures.h"
#include "ProxyConformanceFilter.h"
#include "TestSupport.h"

#include "devices/KcObjective.h"
#include "drivers/KdClock.h"
#include "system/filter/KcFocusCorrector.h"
#include "system/filter/KcProxyAchromaticFilter.h"
#include "system/filter/KcProxyFilterMicroscope.h"
#include "system/filter/KcProxyFilterPowerMeter.h"
#include "system/filter/KcProxyFilterRaman.h"
#include "system/illumination/KcProxyIlluminationSelector.h"
#include "system/stage/KcProxyMicroscope.h"
#include "system/stage/KcProxyObjective.h"
#include "system/spectroscopy/KcProxyPowerMeter.h"
#include "system/stage/KcProxyZStage.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDomDocument>
#include <QMenu>
#include <QSignalSpy>

#include <cmath>
#include <limits>

namespace {

// Tests filter proxies that wrap a master tunable filter and react to its grating and wavelength:
// two move a Z stage to keep focus, one converts the wavelength to a Raman shift, and one only
// offers a menu entry beside a power meter. An operation run on such a proxy reaches the master,
// whose announcements then drive the stage or the shift. The tests read the outcome from the
// scripted stage's list of targets, from signal spies and from the master. The first part
// registers the same proxies with the conformance suite; the fixtures after it check numbers and
// order.
const double coupledNaN = std::numeric_limits<double>::quiet_NaN();

// The shift the proxy must compute, by the same expression.
double coupledShift(double nm, double laser)
{
    // The factor 1e7 turns 1/nm into 1/cm. With a 532 nm laser, 550 nm gives about 615.2, 532 nm
    // gives 0 and 450 nm gives about -3425.2, so the shift rises with the wavelength. Neither
    // argument may be zero.
    return (1.0 / laser - 1.0 / nm) * 1e7;
}

// A Z stage and its initialised proxy.
struct CoupledStage
{
    CoupledStage()
    {
        // The resolution is set before init. The microscope fixture, which changes it later, calls
        // init again for the same reason.
        stage->resolution_ = 0.5;
        proxy->init();
    }
    // Must stay declared ahead of the proxy: members initialise in declaration order and the
    // proxy's initialiser uses this pointer.
    QSharedPointer<ScriptedZStage> stage = QSharedPointer<ScriptedZStage>::create();
    QSharedPointer<KcProxyZStage> proxy =
        QSharedPointer<KcProxyZStage>::create(benchId("Focus", ComponentZStage), stage);
};

// A microscope (objectives 10x and 40x) over a Z stage, with the focus list given.
struct CoupledMicroscope
{
    explicit CoupledMicroscope(const QString& focusList = QString())
    {
        // An empty focus list leaves a bare System element, so the microscope is set up without
        // any focus polynomials. The configuration is loaded before init runs.
        QDomDocument document;
        document.setContent("<System>" + focusList + "</System>");
        KcProxyMicroscope::loadConfiguration(document.documentElement(), microscope.data());
        microscope->init();
    }
    // Declared first because the microscope proxy below is built from focus.proxy, as well as from
    // the objective proxy.
    CoupledStage focus;
    QSharedPointer<KcObjective> objective = QSharedPointer<KcObjective>::create("Objective", QStringList{"10x", "40x"});
    QSharedPointer<KcProxyObjective> objectiveProxy =
        QSharedPointer<KcProxyObjective>::create(benchId("Objective", ComponentObjective), objective);
    QSharedPointer<KcProxyMicroscope> microscope = QSharedPointer<KcProxyMicroscope>::create(
        benchId("Microscope", ComponentMicroscope), objectiveProxy, focus.proxy);
};

// A selector whose first mode is a 532 nm laser, then a lamp; initialised on the laser.
QSharedPointer<KcProxyIlluminationSelector> coupledSelector(QSharedPointer<KcIlluminationSelector>& device)
{
    // The device goes back through the reference so that the caller can hold it for as long as the
    // selector proxy is in use.
    device = selectorOf({fakeSource("Laser", true, false, false, 532.0), fakeSource("Lamp", true, true, false)});
    auto proxy = QSharedPointer<KcProxyIlluminationSelector>::create(benchId("Illumination", ComponentIlluminationSelector),
                                                                     device);
    proxy->init();
    return proxy;
}

// ---- The conformance suite ----

proxyconformance::ProxyKind coupledKind(const QString& name,
                                        std::function<std::unique_ptr<KcProxy>(QSharedPointer<KcProxyFilter>,
                                                                              std::shared_ptr<void>&)>
                                            wrap)
{
    // The rig and whatever wrap stores in keep are locals of the factory, so the dropDevice
    // closure carries them on after it returns. keep is captured by value and must therefore be
    // filled by wrap first; captured earlier, it would be a null copy. Dropping the device resets
    // only the rig's unit and leaves the stage or selector in place.
    return filterconformance::filterKind(name, [wrap] {
        auto rig = std::make_shared<filterrig::Rig>();
        QSharedPointer<KcProxyFilter> master = filterconformance::makeMaster(*rig);
        master->init();
        std::shared_ptr<void> keep;
        proxyconformance::ProxyUnderTest made;
        made.proxy = wrap(master, keep);
        made.dropDevice = [rig, keep] { rig->unit.reset(); };
        return made;
    });
}

std::vector<proxyconformance::ProxyKind> coupledKinds()
{
    std::vector<proxyconformance::ProxyKind> kinds;
    // Without focus data nothing moves, so the master's announcements are the last ones.
    kinds.push_back(coupledKind("AchromaticFilter", [](QSharedPointer<KcProxyFilter> master, std::shared_ptr<void>& keep) {
        auto stage = std::make_shared<CoupledStage>();
        // A shared_ptr<void> still destroys the object as the type it was created with, so one
        // keep parameter serves a stage, a microscope or a selector device.
        keep = stage;
        return std::make_unique<KcProxyAchromaticFilter>(benchId("Achromatic", ComponentAchromaticFilter), master,
                                                         KcFocusCorrector(), stage->proxy);
    }));
    kinds.push_back(coupledKind("MicroscopeFilter", [](QSharedPointer<KcProxyFilter> master, std::shared_ptr<void>& keep) {
        auto microscope = std::make_shared<CoupledMicroscope>();
        keep = microscope;
        return std::make_unique<KcProxyFilterMicroscope>(benchId("MicroscopeFilter", ComponentMicroscopeFilter), master,
                                                         microscope->microscope);
    }));

    proxyconformance::ProxyKind raman =
        coupledKind("RamanFilter", [](QSharedPointer<KcProxyFilter> master, std::shared_ptr<void>& keep) {
            // The extra shared_ptr puts the QSharedPointer itself on the heap. That gives
            // coupledSelector a variable to assign through and keep something to own.
            auto device = std::make_shared<QSharedPointer<KcIlluminationSelector>>();
            auto selector = coupledSelector(*device);
            keep = device;
            return std::make_unique<KcProxyFilterRaman>(benchId("Raman", ComponentRamanFilter), master, selector);
        });
    // The shift follows each wavelength the master announces.
    for (proxyconformance::OperationCase& c : raman.operations) {
        if (c.name == "Wavelength")
            c.signalsChange = false;
    }
    proxyconformance::OperationCase wavenumber{"Wavenumber", 2};
    // These shifts stand for 450 nm, 550 nm and the laser line itself, all within the 390 to 610
    // nm used for the range below.
    wavenumber.goodValues = {coupledShift(450.0, 532.0), coupledShift(550.0, 532.0), 0.0};
    // Beyond the laser's own wavenumber, far outside the filter, and no number.
    wavenumber.badValues = {20000.0, 10000.0, coupledNaN};
    wavenumber.available = false; // filtering is off
    wavenumber.listsCurrentValue = false;
    // The lower wavelength gives the lower bound: 390 nm is about -6844.0 and 610 nm about 2403.5.
    wavenumber.doubleRange = qMakePair(coupledShift(390.0, 532.0), coupledShift(610.0, 532.0));
    wavenumber.decimals = 1;
    // The position matters, since the proxy lists the shift directly after the wavelength. The
    // insertion goes by index and the loop stops there, as the list has just grown.
    for (int i = 0; i < raman.operations.size(); ++i) {
        if (raman.operations.at(i).name == "Wavelength") {
            raman.operations.insert(i + 1, wavenumber);
            break;
        }
    }
    kinds.push_back(raman);

    // Only a name and a factory are set, because this proxy offers no operations of its own and
    // does not pass the filter's on. Its meter has no device, and the master is handed over
    // without init.
    proxyconformance::ProxyKind powerMeter;
    powerMeter.name = "FilterPowerMeter";
    powerMeter.make = [] {
        auto rig = std::make_shared<filterrig::Rig>();
        proxyconformance::ProxyUnderTest made;
        made.proxy = std::make_unique<KcProxyFilterPowerMeter>(
            benchId("Scan", ComponentFilterPowerMeter), filterconformance::makeMaster(*rig),
            QSharedPointer<KcProxyPowerMeter>::create(benchId("Meter", ComponentPowerMeter), nullptr));
        made.dropDevice = [rig] { rig->unit.reset(); };
        return made;
    };
    kinds.push_back(powerMeter);
    return kinds;
}

// Hands over the function that builds the list, so the rigs themselves come into being only when a
// kind's make is called.
const proxyconformance::Registrar coupledFiltersRegistrar(coupledKinds);

// ---- Achromatic filter ----

class AchromaticFilterTest : public ::testing::Test
{
protected:
    // The coefficients run from the constant term upwards: G400 is a fixed 10, G500 is 100 + 0.5 *
    // nm. The broadband offset of 12 differs from both, so a position tells which rule produced
    // it. The corrector must be filled before make() passes it on.
    void SetUp() override
    {
        ASSERT_EQ(master->init(), 0);
        corrector.addGrating("G400", {10.0});
        corrector.addGrating("G500", {100.0, 0.5});
        corrector.setBroadbandOffset(12.0);
    }
    // The filter over the master; init refocuses once.
    std::unique_ptr<KcProxyAchromaticFilter> make()
    {
        // EXPECT is used here because a gtest ASSERT returns without a value and cannot stand in a
        // function that returns one. The caller owns the proxy, which is thus destroyed before the
        // fixture's stage and master.
        auto proxy = std::make_unique<KcProxyAchromaticFilter>(benchId("Achromatic", ComponentAchromaticFilter),
                                                               master, corrector, focus.proxy);
        EXPECT_EQ(proxy->init(), 0);
        return proxy;
    }
    // The "Focus State" values announced, in order.
    static QList<double> focusStates(const QSignalSpy& spy)
    {
        // Other announcements are skipped, so a test can compare the focus values alone even when
        // the master's signals are mixed in.
        QList<double> values;
        for (const QList<QVariant>& args : spy) {
            if (args.at(0).toString() == "Focus State")
                values << args.at(1).toDouble();
        }
        return values;
    }

    // The clock and its scope come before the rig, so the virtual clock is already in place when
    // the rig and master are built, and it outlives them on the way down.
    KdVirtualClock clock;
    KdClockScope clockScope{&clock};
    filterrig::Rig rig;
    // Filtering on from the start, at the low end of G400.
    QSharedPointer<KcProxyFilter> master =
        QSharedPointer<KcProxyFilter>::create(filterrig::filterId(), rig.unit, filterrig::config(false));
    CoupledStage focus;
    KcFocusCorrector corrector;
};

TEST_F(AchromaticFilterTest, FollowsTheGratingPolynomialAtTheMastersWavelength)
{
    auto proxy = make();
    EXPECT_DOUBLE_EQ(focus.proxy->focusPosition(), 10.0); // G400 at init
    // The spy is created after make(), which keeps the refocus done by init out of the recorded
    // signals. At 500 nm the G500 polynomial then gives 100 + 0.5 * 500 = 350.
    QSignalSpy changed(proxy.get(), &KcProxy::sigStateChanged);
    ASSERT_EQ(proxy->execute(KcOperation("Wavelength", 500.0), true), 0);
    ASSERT_FALSE(focus.stage->targets.empty());
    EXPECT_DOUBLE_EQ(focus.stage->targets.back(), 350.0);
    ASSERT_FALSE(changed.isEmpty());
    // The master's own announcement comes first, the focus once the stage has stopped.
    EXPECT_EQ(changed.first().at(0).toString() == "Focus State", false);
    EXPECT_EQ(changed.last().at(0).toString(), "Focus State");
    EXPECT_DOUBLE_EQ(changed.last().at(1).toDouble(), 350.0);
}

TEST_F(AchromaticFilterTest, UsesTheBroadbandOffsetWhileFilteringIsOffAndStaysWithoutData)
{
    // Two proxies share one stage and one master here. The first has full data and moves the
    // stage; the second lacks what it needs and must leave it alone, yet still report success. The
    // length of targets is the measure, as it grows with each commanded move.
    auto proxy = make();
    ASSERT_EQ(master->setFiltering(false), 0);
    EXPECT_DOUBLE_EQ(focus.proxy->focusPosition(), 12.0);

    // A corrector without broadband value leaves the stage where it is.
    KcFocusCorrector gratingsOnly;
    gratingsOnly.addGrating("G500", {1.0});
    KcProxyAchromaticFilter other(benchId("Other", ComponentAchromaticFilter), master, gratingsOnly, focus.proxy);
    QSignalSpy announced(&other, &KcProxy::sigStateChanged);
    size_t moves = focus.stage->targets.size();
    EXPECT_EQ(other.applyFocus(), 0);
    EXPECT_EQ(focus.stage->targets.size(), moves);
    ASSERT_EQ(master->setFiltering(true), 0);
    // G400 has no polynomial in it either; the first filter's refocus still moves its stage.
    EXPECT_GT(focus.stage->targets.size(), moves); // the first proxy followed the change
    moves = focus.stage->targets.size();
    EXPECT_EQ(other.applyFocus(), 0);
    EXPECT_EQ(focus.stage->targets.size(), moves);
    // The stage rests at G400's 10 from the first proxy, not at the 1.0 that the second one knows
    // for G500.
    EXPECT_DOUBLE_EQ(focus.proxy->focusPosition(), 10.0);
    EXPECT_TRUE(focusStates(announced).isEmpty());
}

TEST_F(AchromaticFilterTest, AchromaticityOffFreezesTheStageAndOnRefocusesAtOnce)
{
    // While the flag is off the master still goes to 550 nm but the stage gets no target.
    // Switching it on catches up at once with 100 + 0.5 * 550 = 375, and that focus value is
    // announced before the flag itself.
    auto proxy = make();
    QSignalSpy changed(proxy.get(), &KcProxy::sigStateChanged);
    ASSERT_EQ(proxy->execute(KcOperation("Achromaticity", false), true), 0);
    EXPECT_FALSE(proxy->isAchromatic());
    const size_t moves = focus.stage->targets.size();
    ASSERT_EQ(proxy->execute(KcOperation("Wavelength", 550.0), true), 0);
    EXPECT_EQ(focus.stage->targets.size(), moves);
    // Cleared so that only the signals from switching the flag back on are judged.
    changed.clear();
    ASSERT_EQ(proxy->execute(KcOperation("Achromaticity", true), true), 0);
    EXPECT_DOUBLE_EQ(focus.stage->targets.back(), 375.0);
    ASSERT_FALSE(changed.isEmpty());
    EXPECT_EQ(changed.last().at(0).toString(), "Achromaticity");
    EXPECT_EQ(changed.last().at(1), QVariant(true));
    EXPECT_EQ(focusStates(changed).last(), 375.0);
    // A value converts to its truth value as a setting's does; one without a truth value is
    // refused, the flag unchanged.
    struct Case
    {
        const char* what;
        KcOperation operation;
        int result;
        bool achromatic;
    };
    // The cases run in order on one proxy and depend on it: the two refused ones expect true
    // because "text 1" left the flag on. The integer after a text list selects an entry, so index
    // 3 in a list of one yields no value.
    const Case cases[] = {
        {"zero", KcOperation("Achromaticity", 0.0), 0, false},
        {"one", KcOperation("Achromaticity", 1), 0, true},
        {"text false", KcOperation("Achromaticity", QStringList{"false"}, 0), 0, false},
        {"text 1", KcOperation("Achromaticity", QStringList{"1"}, 0), 0, true},
        {"the false label is no truth value", KcOperation("Achromaticity", QStringList{"Disabled"}, 0), -1, true},
        {"no value", KcOperation("Achromaticity", QStringList{"false"}, 3), -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(proxy->execute(c.operation, true), c.result);
        EXPECT_EQ(proxy->isAchromatic(), c.achromatic);
    }
}

TEST_F(AchromaticFilterTest, FocusStateMovesTheStageAndRefusesNonNumbersBeforeIt)
{
    auto proxy = make();
    QSignalSpy changed(proxy.get(), &KcProxy::sigStateChanged);
    // 42.3 is 84.6 steps of 0.5, which rounds to 85 steps, or 42.5. The announcement and getValue
    // must both give this reached position, not the requested one.
    ASSERT_EQ(proxy->execute(KcOperation("Focus State", 42.3), true), 0);
    // Announced as the stage reports it: quantised to its resolution.
    EXPECT_EQ(focusStates(changed), QList<double>{42.5});
    QVariant value;
    ASSERT_EQ(proxy->getValue("Focus State", value), 0);
    EXPECT_DOUBLE_EQ(value.toDouble(), 42.5);
    const size_t moves = focus.stage->targets.size();
    // NaN, infinity and a value far out of range must fail before any target is sent. The checks
    // after the loop confirm this: no new target, and still the single earlier announcement.
    for (double bad : {coupledNaN, std::numeric_limits<double>::infinity(), 1e12}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(proxy->execute(KcOperation("Focus State", bad), true), -1);
    }
    // A text entry is refused even though "1" would read as a number.
    EXPECT_EQ(proxy->execute(KcOperation("Focus State", QStringList{"1"}, 0), true), -1);
    EXPECT_EQ(focus.stage->targets.size(), moves);
    EXPECT_EQ(focusStates(changed).size(), 1);
}

TEST_F(AchromaticFilterTest, OwnOperationsAreListedOnlyAtTheDeveloperLevelButAlwaysAnswered)
{
    auto proxy = make();
    QStringList names;
    for (const KcOperation& op : proxy->operations())
        names << op.name();
    EXPECT_FALSE(names.contains("Focus State"));
    EXPECT_FALSE(names.contains("Achromaticity"));
    // The property belongs to the application and would affect later tests, so it is set around
    // this one call only. An invalid QVariant removes it again, and this happens before the
    // assertions, which could leave the test early.
    qApp->setProperty("runlevel", "kyrno");
    const QList<KcOperation> hidden = proxy->operations();
    qApp->setProperty("runlevel", QVariant());
    ASSERT_GE(hidden.size(), 2);
    EXPECT_EQ(hidden.at(0).name(), "Focus State");
    EXPECT_EQ(hidden.at(1).name(), "Achromaticity");

    // The property is gone again by now, so these calls show that operations left out of the list
    // still answer.
    QVariant value;
    ASSERT_EQ(proxy->getValue("Achromaticity", value), 0);
    EXPECT_EQ(value, QVariant(true));
    bool available = false;
    ASSERT_EQ(proxy->isAvailable("Focus State", available), 0);
    EXPECT_TRUE(available);
    QPair<double, double> range;
    int decimals = -1;
    ASSERT_EQ(proxy->getDoubleRange("Focus State", range, decimals), 0);
    // The range is that of the Z stage, not of the filter.
    EXPECT_EQ(range, qMakePair(KcProxyZStage::positionMinimum, KcProxyZStage::positionMaximum));
    EXPECT_EQ(decimals, 1);
    // A name neither knows is no success.
    QVariant untouched("kept");
    // An unknown name gives -101 and leaves the output argument as it was, so a caller cannot
    // mistake an old value for an answer.
    EXPECT_EQ(proxy->getValue("Zoom", untouched), -101);
    EXPECT_EQ(untouched, QVariant("kept"));
    EXPECT_EQ(proxy->isAvailable("Zoom", available), -101);
}

TEST_F(AchromaticFilterTest, MotorIsDoneOnlyWhenTheStageHasStoppedToo)
{
    auto proxy = make();
    // The filter has nothing to do here, so the answer "not done" can only come from the stage.
    focus.stage->pollsWhileMoving = 3;
    ASSERT_EQ(focus.proxy->setFocusPosition(20.0), 0);
    bool done = true;
    ASSERT_EQ(proxy->getMotorStatus(done), 0);
    EXPECT_FALSE(done);
    // A wait on a filter operation polls until the stage has stopped as well.
    focus.stage->pollsWhileMoving = 4;
    const int asked = focus.stage->statusQuestions;
    ASSERT_EQ(proxy->execute(KcOperation("Wavelength", 520.0), true), 0);
    // Four answers say "moving" and a fifth says "stopped", hence at least five questions. The
    // counter keeps running through the test, so only the difference from the earlier reading
    // counts.
    EXPECT_GE(focus.stage->statusQuestions - asked, 5);
    ASSERT_EQ(proxy->getMotorStatus(done), 0);
    EXPECT_TRUE(done);
    // A stage that cannot report its state makes the whole query fail; it is not taken as stopped.
    focus.stage->failStatus = true;
    EXPECT_EQ(proxy->getMotorStatus(done), -1);
}

TEST_F(AchromaticFilterTest, InitWithoutStageOrMasterFails)
{
    testsupport::LogCapture log;
    // Each proxy lacks one of its two parts, and each init must fail with its own log entry, so
    // the same message appears twice. The stage must receive no target in either case.
    KcProxyAchromaticFilter noStage(benchId("Achromatic", ComponentAchromaticFilter), master, corrector, {});
    EXPECT_EQ(noStage.init(), -1);
    KcProxyAchromaticFilter noMaster(benchId("Achromatic", ComponentAchromaticFilter), {}, corrector, focus.proxy);
    EXPECT_EQ(noMaster.init(), -1);
    EXPECT_EQ(log.takeFailures(), (QStringList{"Cannot create Proxy Achromatic Filter with NULL sub-proxy.", "Cannot create Proxy Achromatic Filter with NULL sub-proxy."}));
    EXPECT_TRUE(focus.stage->targets.empty());
}

// ---- Microscope filter ----

const char* const coupledFocusList = R"(<FocusList>
  <Focus Objective="10x" Grating="Broadband" Type="Polynomial"><coef>10</coef><coef>0.02</coef></Focus>
  <Focus Objective="10x" Grating="G500" Type="Polynomial"><coef>20</coef><coef>0.01</coef></Focus>
  <Focus Objective="10x" Grating="G400" Type="Polynomial"><coef>30</coef></Focus>
  <Focus Objective="40x" Grating="Broadband" Type="Polynomial"><coef>0</coef></Focus>
  <Focus Objective="40x" Grating="G500" Type="Polynomial"><coef>100</coef></Focus>
</FocusList>)";

// Unlike the achromatic filter, this proxy moves the stage by a difference: it remembers the last
// grating and wavelength, evaluates the objective's polynomial for the old and the new pair, and
// adds the change to the current position. The tests therefore compare with a starting position
// rather than with absolute values.
class MicroscopeFilterTest : public ::testing::Test
{
protected:
    // The master must hold 550 nm before proxy.init, which records Broadband at 550 nm as the
    // first pair. The stage is then refined to steps of 0.01 and initialised again, since steps of
    // 0.5 could not show differences such as 4.6 or 4.8.
    void SetUp() override
    {
        ASSERT_EQ(master->init(), 0);
        ASSERT_EQ(master->moveToWavelength(550.0), 0); // stored while filtering is off
        ASSERT_EQ(proxy.init(), 0);
        bench.focus.stage->resolution_ = 0.01;
        ASSERT_EQ(bench.focus.proxy->init(), 0);
    }
    double focusPosition() const { return bench.focus.proxy->focusPosition(); }

    KdVirtualClock clock;
    KdClockScope clockScope{&clock};
    filterrig::Rig rig;
    QSharedPointer<KcProxyFilter> master = filterconformance::makeMaster(rig); // broadband at start
    CoupledMicroscope bench{coupledFocusList};
    KcProxyFilterMicroscope proxy{benchId("MicroscopeFilter", ComponentMicroscopeFilter), master, bench.microscope};
};

TEST_F(MicroscopeFilterTest, MovesByTheDifferenceOfTheTwoPairs)
{
    EXPECT_EQ(proxy.lastGrating(), "Broadband");
    EXPECT_DOUBLE_EQ(proxy.lastWavelength(), 550.0);
    const double start = focusPosition();
    // Broadband at 550 nm gives 21, G500 at 550 nm 25.5.
    ASSERT_EQ(proxy.execute(KcOperation("Filtering Mode", QStringList{"Broadband", "Band-pass"}, 1), true), 0);
    EXPECT_NEAR(focusPosition() - start, 4.5, 1e-9);
    EXPECT_EQ(proxy.lastGrating(), "G500");
    // Within the grating: 0.01 per nm.
    ASSERT_EQ(proxy.execute(KcOperation("Wavelength", 580.0), true), 0);
    // G500 at 580 nm gives 20 + 0.01 * 580 = 25.8, which is 4.8 above the 21 of the starting pair.
    EXPECT_NEAR(focusPosition() - start, 4.8, 1e-9);
    EXPECT_DOUBLE_EQ(proxy.lastWavelength(), 580.0);
}

TEST_F(MicroscopeFilterTest, ANewObjectiveServesBothPairsAndAMissingPolynomialMovesNothing)
{
    // Both the old and the new pair are evaluated with the objective now in place, giving 100 - 0.
    // Keeping the 10x value of 21 for the old pair would give 79 instead. The starting position is
    // read after the change, so only the refocus is measured.
    ASSERT_EQ(bench.objective->setObjective("40x"), 0);
    const double start = focusPosition();
    ASSERT_EQ(proxy.execute(KcOperation("Filtering Mode", QStringList{"Broadband", "Band-pass"}, 1), true), 0);
    EXPECT_NEAR(focusPosition() - start, 100.0, 1e-9); // 40x: Broadband 0, G500 100
    // 40x knows no G400: the refocus fails and the last pair stays.
    EXPECT_EQ(proxy.refocus("G400", 450.0), -101);
    // Keeping the last pair after a failure matters because the stage has not moved: the next
    // difference must start from where the focus really is.
    EXPECT_EQ(proxy.lastGrating(), "G500");
    EXPECT_NEAR(focusPosition() - start, 100.0, 1e-9);
}

TEST_F(MicroscopeFilterTest, WithTheMotorizedFocusOffNothingMovesUntilItIsOnAgain)
{
    const double start = focusPosition();
    ASSERT_EQ(bench.microscope->execute(KcOperation("Motorized Focus", false), true), 0);
    ASSERT_EQ(proxy.execute(KcOperation("Filtering Mode", QStringList{"Broadband", "Band-pass"}, 1), true), 0);
    EXPECT_DOUBLE_EQ(focusPosition(), start);
    // The pair stays at Broadband while the focus is off. Had it advanced to G500 at 550 nm, the
    // later step to 560 nm would move the stage by only 0.1 instead of 4.6.
    EXPECT_EQ(proxy.lastGrating(), "Broadband");
    ASSERT_EQ(bench.microscope->execute(KcOperation("Motorized Focus", true), true), 0);
    ASSERT_EQ(proxy.execute(KcOperation("Wavelength", 560.0), true), 0);
    // The whole difference since the last refocus: 25.6 - 21.
    EXPECT_NEAR(focusPosition() - start, 4.6, 1e-9);
}

TEST_F(MicroscopeFilterTest, IgnoresAWavelengthThatIsNoPositiveNumber)
{
    const size_t moves = bench.focus.stage->targets.size();
    // The slot is called directly, so these values reach the proxy without the master. Text, NaN,
    // negative and zero must neither move the stage nor replace the remembered 550 nm, from which
    // the next difference starts.
    for (const QVariant& value : {QVariant("abc"), QVariant(coupledNaN), QVariant(-1.0), QVariant(0.0)})
        proxy.slotStateChanged("Wavelength", value);
    EXPECT_EQ(bench.focus.stage->targets.size(), moves);
    EXPECT_DOUBLE_EQ(proxy.lastWavelength(), 550.0);
}

TEST_F(MicroscopeFilterTest, WaitsForTheFilterAndTheFocusAndFailsInitWithoutParts)
{
    bench.focus.stage->pollsWhileMoving = 5;
    // The stage reports "moving" five times, yet one question after execute returns is enough to
    // get "done", so execute itself has waited for the focus.
    ASSERT_EQ(proxy.execute(KcOperation("Filtering Mode", QStringList{"Broadband", "Band-pass"}, 1), true), 0);
    bool done = false;
    ASSERT_EQ(proxy.getMotorStatus(done), 0);
    EXPECT_TRUE(done);
    testsupport::LogCapture log;
    KcProxyFilterMicroscope orphan(benchId("MicroscopeFilter", ComponentMicroscopeFilter), master, {});
    EXPECT_EQ(orphan.init(), -1);
    EXPECT_EQ(log.takeFailures(), QStringList{"Cannot create Proxy Filter Microscope with NULL sub-proxy."});
}

// ---- Raman filter ----

TEST(RamanFilter, ConvertsBetweenWavelengthAndShift)
{
    // The cases cover a wavelength above the laser, on it and below it, giving a positive, a zero
    // and a negative shift. Each result is fed back to check that the two conversions undo each
    // other.
    const struct
    {
        double wavelength;
        double laser;
        double shift;
    } cases[] = {{600.0, 532.0, 2130.325814536}, {532.0, 532.0, 0.0}, {500.0, 532.0, -1203.007518797}};
    for (const auto& c : cases) {
        // Starting from -1 proves that the function wrote the result, which is 0 in the second
        // case.
        double shift = -1.0;
        ASSERT_EQ(KcProxyFilterRaman::wavelengthToWavenumber(c.wavelength, shift, c.laser), 0);
        EXPECT_NEAR(shift, c.shift, 1e-6);
        double back = -1.0;
        ASSERT_EQ(KcProxyFilterRaman::wavenumberToWavelength(shift, back, c.laser), 0);
        EXPECT_NEAR(back, c.wavelength, 1e-9);
    }
    // No infinity or NaN is ever handed on: the output stays untouched.
    const double inf = std::numeric_limits<double>::infinity();
    // Each pair is a wavelength and a laser. Both must be finite and greater than zero, otherwise
    // 1 / x has no usable value.
    const std::pair<double, double> badToShift[] = {{0.0, 532.0}, {600.0, 0.0}, {-5.0, 532.0}, {coupledNaN, 532.0},
                                                    {600.0, inf}};
    for (const auto& bad : badToShift) {
        double shift = 7.0;
        EXPECT_EQ(KcProxyFilterRaman::wavelengthToWavenumber(bad.first, shift, bad.second), -1);
        EXPECT_EQ(shift, 7.0);
    }
    // A shift equal to 1e7 / 532 leaves 1 / wavelength at zero, which means an infinite
    // wavelength; 20000 makes it negative. Both are refused, as are a zero laser and values that
    // are not finite.
    const std::pair<double, double> badToWavelength[] = {
        {1e7 / 532.0, 532.0}, {20000.0, 532.0}, {coupledNaN, 532.0}, {100.0, 0.0}, {inf, 532.0}};
    for (const auto& bad : badToWavelength) {
        double wavelength = 7.0;
        EXPECT_EQ(KcProxyFilterRaman::wavenumberToWavelength(bad.first, wavelength, bad.second), -1);
        EXPECT_EQ(wavelength, 7.0);
    }
}

// Filtering is switched on because the shift is unavailable without it. The proxy is left without
// init so that a test can look at it before the laser is known. device must be declared ahead of
// selector, whose initialiser assigns to it.
class RamanFilterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(master->init(), 0);
        ASSERT_EQ(master->setFiltering(true), 0);
    }

    KdVirtualClock clock;
    KdClockScope clockScope{&clock};
    filterrig::Rig rig;
    QSharedPointer<KcProxyFilter> master = filterconformance::makeMaster(rig);
    QSharedPointer<KcIlluminationSelector> device;
    QSharedPointer<KcProxyIlluminationSelector> selector = coupledSelector(device);
    KcProxyFilterRaman proxy{benchId("Raman", ComponentRamanFilter), master, selector};
};

TEST_F(RamanFilterTest, SettingTheShiftMovesTheMasterAndTheShiftFollowsIt)
{
    double laser = 0.0;
    EXPECT_FALSE(proxy.laserWavelength(laser)); // before any mode
    QVariant value("kept");
    // Without a known laser wavelength the query gives -8 and the output keeps its old content;
    // after init it succeeds.
    EXPECT_EQ(proxy.getValue("Laser Wavelength", value), -8);
    EXPECT_EQ(value, QVariant("kept"));
    ASSERT_EQ(proxy.init(), 0);
    ASSERT_EQ(proxy.getValue("Laser Wavelength", value), 0);
    EXPECT_DOUBLE_EQ(value.toDouble(), 532.0);

    QSignalSpy changed(&proxy, &KcProxy::sigStateChanged);
    const double shift = coupledShift(550.0, 532.0);
    // The shift of about 615.2 is converted to 550 nm and sent to the master. The master's move in
    // turn updates the shift, which is why "Wavenumber" is the last announcement.
    ASSERT_EQ(proxy.execute(KcOperation("Wavenumber", shift), true), 0);
    double nm = 0.0;
    ASSERT_EQ(master->getRealWavelength(nm), 0);
    EXPECT_NEAR(nm, 550.0, 1e-9);
    ASSERT_FALSE(changed.isEmpty());
    EXPECT_EQ(changed.last().at(0).toString(), "Wavenumber");
    EXPECT_NEAR(changed.last().at(1).toDouble(), shift, 1e-6);
    ASSERT_EQ(proxy.getValue("Wavenumber", value), 0);
    EXPECT_NEAR(value.toDouble(), shift, 1e-6);
    bool available = false;
    ASSERT_EQ(proxy.isAvailable("Wavenumber", available), 0);
    EXPECT_TRUE(available);

    // A shift without a wavelength, or far outside the filter, moves nothing.
    for (double bad : {20000.0, 10000.0, coupledNaN}) {
        SCOPED_TRACE(bad);
        // Any negative code will do, as the reasons differ: 20000 has no wavelength at all, while
        // 10000 has one that the filter cannot reach.
        EXPECT_LT(proxy.execute(KcOperation("Wavenumber", bad), true), 0);
        ASSERT_EQ(master->getRealWavelength(nm), 0);
        EXPECT_NEAR(nm, 550.0, 1e-9);
    }
    // As a number, 600 would be a reachable shift of about 549.5 nm; it is refused because it
    // comes as text.
    EXPECT_EQ(proxy.execute(KcOperation("Wavenumber", QStringList{"600"}, 0), true), -1);
}

TEST_F(RamanFilterTest, AModeWithoutLaserMakesTheShiftUnavailable)
{
    ASSERT_EQ(proxy.init(), 0);
    QSignalSpy available(&proxy, &KcProxy::sigUpdateAvailable);
    QSignalSpy changed(&proxy, &KcProxy::sigStateChanged);
    // The signal is overloaded, so qOverload has to pick the variant that carries two doubles.
    QSignalSpy ranged(&proxy, qOverload<QString, double, double>(&KcProxy::sigUpdateRange));
    ASSERT_EQ(selector->execute(KcOperation("Mode", QStringList{"Laser", "Lamp"}, 1), true), 0);
    ASSERT_EQ(available.size(), 1);
    EXPECT_EQ(available.at(0), (QList<QVariant>{"Wavenumber", false}));
    bool found = false;
    // Other announcements may be recorded beside this one, so the loop searches by name instead of
    // relying on a position.
    for (const QList<QVariant>& args : changed) {
        if (args.at(0).toString() == "Wavenumber") {
            found = true;
            EXPECT_EQ(args.at(1).toDouble(), 0.0);
        }
    }
    EXPECT_TRUE(found);
    ASSERT_EQ(ranged.size(), 1);
    EXPECT_EQ(ranged.at(0), (QList<QVariant>{"Wavenumber", 0.0, 0.0}));

    QVariant value("kept");
    // The two codes differ on purpose: reading the laser gives -8, while reading or setting the
    // shift gives -101, as for an operation the proxy does not have.
    EXPECT_EQ(proxy.getValue("Laser Wavelength", value), -8);
    EXPECT_EQ(proxy.getValue("Wavenumber", value), -101);
    EXPECT_EQ(proxy.execute(KcOperation("Wavenumber", 100.0), true), -101);
    // The odd starting values show that the range is overwritten. Asking for it still succeeds and
    // gives 0 to 0, matching the announced range.
    QPair<double, double> range(5.0, 6.0);
    int decimals = 0;
    ASSERT_EQ(proxy.getDoubleRange("Wavenumber", range, decimals), 0);
    EXPECT_EQ(range, qMakePair(0.0, 0.0));
    EXPECT_EQ(decimals, 1);
    // Back on the laser: available again with the master's range.
    ASSERT_EQ(selector->execute(KcOperation("Mode", QStringList{"Laser", "Lamp"}, 0), true), 0);
    EXPECT_EQ(available.last(), (QList<QVariant>{"Wavenumber", true}));
    // Only the order of the bounds is checked, which is enough to tell a real range from the empty
    // 0 to 0 announced for the lamp.
    EXPECT_LT(ranged.last().at(1).toDouble(), ranged.last().at(2).toDouble());
}

TEST_F(RamanFilterTest, ListsTheShiftAfterTheWavelengthAndAnnouncesZeroForNoWavelength)
{
    ASSERT_EQ(proxy.init(), 0);
    QStringList names;
    for (const KcOperation& op : proxy.operations())
        names << op.name();
    const int at = names.indexOf("Wavelength");
    ASSERT_GE(at, 0);
    // value() returns an empty string past the end, so a missing entry fails the comparison
    // without reading outside the list.
    EXPECT_EQ(names.value(at + 1), "Wavenumber");
    // The laser wavelength can be read with getValue but does not appear among the operations.
    EXPECT_FALSE(names.contains("Laser Wavelength"));
    QSignalSpy changed(&proxy, &KcProxy::sigStateChanged);
    // Each value that is no positive number still causes one announcement, with 0.0, so a display
    // does not go on showing an outdated shift.
    for (const QVariant& value : {QVariant(0.0), QVariant(-3.0), QVariant("abc")})
        proxy.slotStateChanged("Wavelength", value);
    ASSERT_EQ(changed.size(), 3);
    for (const QList<QVariant>& args : changed)
        EXPECT_EQ(args, (QList<QVariant>{"Wavenumber", 0.0}));
    testsupport::LogCapture log;
    KcProxyFilterRaman orphan(benchId("Raman", ComponentRamanFilter), master, {});
    EXPECT_EQ(orphan.init(), -1);
    EXPECT_EQ(log.takeFailures(), QStringList{"Cannot create Proxy Filter Raman with NULL sub-proxy."});
}

// ---- Filter with power meter ----

TEST(FilterPowerMeter, OffersOnlyItsAcquisitionEntry)
{
    filterrig::Rig rig;
    QSharedPointer<KcProxyFilter> filter = filterconformance::makeMaster(rig);
    // The meter proxy has no device behind it; init must succeed all the same.
    auto meter = QSharedPointer<KcProxyPowerMeter>::create(benchId("Meter", ComponentPowerMeter), nullptr);
    const KcComponentId id = benchId("Scan", ComponentFilterPowerMeter);
    KcProxyFilterPowerMeter proxy(id, filter, meter);
    EXPECT_EQ(proxy.filter(), filter);
    EXPECT_EQ(proxy.powerMeter(), meter);
    EXPECT_EQ(proxy.init(), 0);
    EXPECT_TRUE(proxy.operations().isEmpty());
    // The wrapped filter knows "Wavelength", but this proxy does not forward it and answers as for
    // an unknown name.
    EXPECT_EQ(proxy.execute(KcOperation("Wavelength", 500.0), true), -101);
    QList<QAction*> actions;
    proxy.menus(actions);
    ASSERT_EQ(actions.size(), 1);
    // The test takes ownership of the menu and frees it at the end, so the entry used below must
    // not be needed after that.
    std::unique_ptr<QMenu> menu(actions.first()->menu());
    ASSERT_EQ(menu->actions().size(), 1);
    QAction* action = menu->actions().first();
    EXPECT_EQ(action->text(), "Spectral Power Acquisition");
    EXPECT_EQ(action->statusTip(), "Configure a spectral power acquisition");
    // The entry carries the component's id as its data, and triggering it must send the same id
    // with the node request.
    EXPECT_EQ(action->data().value<KcComponentId>(), id);
    QSignalSpy node(&proxy, &KcProxy::sigAddSystemNode);
    action->trigger();
    ASSERT_EQ(node.size(), 1);
    EXPECT_EQ(node.at(0).at(0).toInt(), 32);
    EXPECT_EQ(node.at(0).at(1).value<KcComponentId>(), id);
}

} // namespace
