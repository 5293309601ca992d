// The XY, XYZ and Z stage proxies against recording and scripted stages, in virtual time.
#include "components/system/BenchProxyFixtures.h"
#include "TestSupport.h"

#include "devices/KcSimulatedBench.h"
#include "devices/KcXYStage.h"
#include "drivers/KdClock.h"
#include "system/filter/KcFocusCorrector.h"
#include "system/stage/KcProxyXYStage.h"
#include "system/stage/KcProxyXYZStage.h"
#include "system/stage/KcProxyZStage.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QSignalSpy>

#include <cmath>
#include <limits>

namespace {

using Moves = std::vector<std::pair<char, double>>;

// Both stages write to the same RecordedAxes, so the moves of the two proxies end up in one list
// in the order they were made. The shared pointer lets the tests read and script the record while
// the stages use it.
class XYStageFixture : public ::testing::Test
{
protected:
    KdVirtualClock clock;
    KdClockScope clockScope{&clock};
    std::shared_ptr<RecordedAxes> axes = std::make_shared<RecordedAxes>();
    QSharedPointer<KcXYStage> stage = QSharedPointer<KcXYStage>::create(new RecordingXYStage(axes));
    QSharedPointer<KcXYZStage> stage3 = QSharedPointer<KcXYZStage>::create(new RecordingXYZStage(axes));
    KcProxyXYStage proxy{benchId("XY", ComponentXYStage), stage};
    KcProxyXYZStage proxy3{benchId("XYZ", ComponentXYZStage), stage3};
};

QStringList menuTexts(KcProxy& proxy)
{
    QList<QAction*> actions;
    proxy.menus(actions);
    QStringList texts;
    // The text returned here matches no expected list, so a wrong number of top-level actions
    // fails the comparison with a readable reason.
    if (actions.size() != 1)
        return {"no single menu"};
    // The action does not own its menu, so it is deleted here once the texts are copied.
    std::unique_ptr<QMenu> menu(actions.first()->menu());
    for (QAction* action : menu->actions())
        texts << action->text();
    return texts;
}

TEST_F(XYStageFixture, MovesEachAxisByTheValueAndWaitsForItToStop)
{
    axes->pollsWhileMoving = 3;
    QSignalSpy changed(&proxy, &KcProxy::sigStateChanged);
    EXPECT_EQ(proxy.execute(KcOperation("Move X", 2.5), true), 0);
    // Three "moving" answers, each followed by a pause, then "stopped".
    EXPECT_EQ(axes->statusQuestions, 4);
    EXPECT_EQ(clock.elapsed(), 3 * KcStageMove::pollPauseMs);
    // With false as second argument execute returns without asking for the status, so the count
    // stays at the 4 of the first move.
    EXPECT_EQ(proxy.execute(KcOperation("Move Y", -4.0), false), 0);
    EXPECT_EQ(axes->statusQuestions, 4);
    // A value that is no number moves by 0.
    EXPECT_EQ(proxy.execute(KcOperation("Move X", QStringList{"abc"}, 0), false), 0);
    EXPECT_EQ(proxy3.execute(KcOperation("Move Z", 7.0), false), 0);
    EXPECT_EQ(axes->moves, (Moves{{'X', 2.5}, {'Y', -4.0}, {'X', 0.0}, {'Z', 7.0}}));
    // The stages keep no position: nothing to announce.
    EXPECT_TRUE(changed.isEmpty());
}

// An unknown name gives -101 and is not logged, while a distance that is not finite gives -1 and
// names the axis in the log. Hence two messages for four calls. Names mind the case, and Move Z
// exists on the XYZ stage only.
TEST_F(XYStageFixture, RefusesUnknownNamesAndDistancesThatAreNoNumber)
{
    testsupport::LogCapture log;
    EXPECT_EQ(proxy.execute(KcOperation("Move Z", 1.0), true), -101);
    EXPECT_EQ(proxy.execute(KcOperation("move x", 1.0), true), -101);
    EXPECT_EQ(proxy.execute(KcOperation("Move X", std::numeric_limits<double>::quiet_NaN()), true), -1);
    EXPECT_EQ(proxy3.execute(KcOperation("Move Z", std::numeric_limits<double>::infinity()), true), -1);
    EXPECT_TRUE(axes->moves.empty());
    EXPECT_EQ(log.takeFailures(), (QStringList{"Failure to move XY-Stage X-axis", "Failure to move XYZ-Stage Z-axis"}));
}

TEST_F(XYStageFixture, AFailedAxisMoveIsReportedWithItsAxis)
{
    testsupport::LogCapture log;
    axes->refuseAxis = 'Y';
    EXPECT_EQ(proxy.execute(KcOperation("Move Y", 1.0), true), -1);
    EXPECT_EQ(proxy3.execute(KcOperation("Move Y", 1.0), true), -1);
    // The refusal belongs to the Y axis: X still moves and adds no message.
    EXPECT_EQ(proxy.execute(KcOperation("Move X", 1.0), true), 0);
    EXPECT_EQ(log.takeFailures(), (QStringList{"Failure to move XY-Stage Y-axis", "Failure to move XYZ-Stage Y-axis"}));
}

TEST_F(XYStageFixture, ConfiguredFlagsHideOnTheXYStageOnly)
{
    // Carries a name and the hidden flag but no value. The flag is applied to the operation of the
    // same name.
    KcOperation hidden("Move X", nullptr);
    hidden.setHidden(true);
    KcOperation hiddenZ("Move Z", nullptr);
    hiddenZ.setHidden(true);
    ASSERT_EQ(proxy.applyConfiguredOperations({hidden}), 0);
    ASSERT_EQ(proxy3.applyConfiguredOperations({hiddenZ}), 0);
    // A hidden operation remains in operations() with its flag set and disappears from the menu
    // only. The XYZ proxy also answers 0 to the configuration but leaves its operations as they
    // were.
    EXPECT_TRUE(proxy.operations().at(0).isHidden());
    EXPECT_EQ(menuTexts(proxy), QStringList{"Move Y"});
    EXPECT_FALSE(proxy3.operations().at(2).isHidden());
    EXPECT_EQ(menuTexts(proxy3), (QStringList{"Move X", "Move Y", "Move Z"}));
}

class ZStageFixture : public ::testing::Test
{
protected:
    // init() takes over the stage's position and resolution, without which moves are refused.
    void SetUp() override { ASSERT_EQ(proxy.init(), 0); }

    KdVirtualClock clock;
    KdClockScope clockScope{&clock};
    QSharedPointer<ScriptedZStage> stage = QSharedPointer<ScriptedZStage>::create();
    KcProxyZStage proxy{benchId("Focus", ComponentZStage), stage};
};

// Each relative move in turn from position 0 with resolution 0.5: the stage goes by whole
// steps (halves rounded up) while the requested position follows every request.
struct RelativeMoveCase
{
    double distance;
    double target;    // where the stage is sent
    double requested; // the requested position afterwards
};

// The target is position + floor((requested - position) / 0.5 + 0.5) * 0.5. After the first row
// the stage is at 1.0 and 0.75 is requested; the next asks for 0.25, which is -1.5 steps, rounded
// to -1, so 0.5. The rounding error is never added to the request: after the last row it is the
// exact sum of all distances, -1.25. Each row depends on those before it, so their order matters.
TEST_F(ZStageFixture, RelativeMovesGoByWholeStepsAndCarryTheRemainder)
{
    const RelativeMoveCase cases[] = {
        {0.75, 1.0, 0.75},  // 1.5 steps -> 2
        {-0.5, 0.5, 0.25},  // -1.5 steps -> -1
        {0.0, 0.5, 0.25},   // -0.5 steps -> 0: the stage is still sent to where it is
        {1.0, 1.5, 1.25},   // (1.25 - 0.5) / 0.5 = 1.5 steps -> 2
        {-2.5, -1.0, -1.25}, // (-1.25 - 1.5) / 0.5 = -5.5 -> -5
    };
    for (const RelativeMoveCase& c : cases) {
        SCOPED_TRACE(c.distance);
        QSignalSpy changed(&proxy, &KcProxy::sigStateChanged);
        ASSERT_EQ(proxy.moveBy(c.distance), 0);
        EXPECT_DOUBLE_EQ(stage->targets.back(), c.target);
        EXPECT_DOUBLE_EQ(proxy.focusPosition(), c.requested);
        QVariant position;
        ASSERT_EQ(proxy.getValue("Position", position), 0);
        EXPECT_DOUBLE_EQ(position.toDouble(), c.target);
        // Listeners learn where the stage went.
        ASSERT_EQ(changed.size(), 1);
        EXPECT_EQ(changed.at(0).at(0).toString(), "Position");
        EXPECT_DOUBLE_EQ(changed.at(0).at(1).toDouble(), c.target);
    }
    // An absolute position replaces the request, so no remainder is carried over. From -1.0 to
    // 12.0 it is 26 whole steps.
    ASSERT_EQ(proxy.setFocusPosition(12.0), 0);
    EXPECT_DOUBLE_EQ(proxy.focusPosition(), 12.0);
    EXPECT_DOUBLE_EQ(stage->targets.back(), 12.0);
}

TEST_F(ZStageFixture, AFailedMoveKeepsThePositionAndTheRequest)
{
    testsupport::LogCapture log;
    stage->refuseMoves = true;
    QSignalSpy changed(&proxy, &KcProxy::sigStateChanged);
    EXPECT_EQ(proxy.setFocusPosition(3.0), -1);
    // The request stays at 3.0 although the stage refused to go there, and later relative moves
    // count from it.
    EXPECT_DOUBLE_EQ(proxy.focusPosition(), 3.0);
    stage->refuseMoves = false;
    // Fails one position read. moveBy reads the position before sending the stage anywhere, so
    // this attempt leaves no target: the list at the end of the test holds nothing but 0.0.
    stage->failPositionReads = 1;
    EXPECT_EQ(proxy.moveBy(1.0), -1);
    EXPECT_TRUE(changed.isEmpty());
    EXPECT_EQ(log.takeFailures(), (QStringList{"Cannot move z-stage Focus", "Cannot move z-stage Focus"}));
    QVariant position;
    ASSERT_EQ(proxy.getValue("Position", position), 0);
    EXPECT_DOUBLE_EQ(position.toDouble(), 0.0);
    // Going back to 0 asks for the whole difference back: the stage does not move.
    ASSERT_EQ(proxy.setFocusPosition(0.0), 0);
    EXPECT_EQ(stage->targets, std::vector<double>{0.0});
}

// Once the stage is gone its position and range are still answered from the proxy's record,
// without a word to the log; moving and the motion status need the stage.
TEST_F(ZStageFixture, AStageGoneStillAnswersItsLastPositionAndRange)
{
    ASSERT_EQ(proxy.setFocusPosition(2.75), 0); // 5.5 steps of 0.5 -> 6: the stage at 3
    // The proxy does not own the stage, so this destroys it.
    stage.reset();
    testsupport::LogCapture log;
    QVariant position;
    ASSERT_EQ(proxy.getValue("Position", position), 0);
    EXPECT_DOUBLE_EQ(position.toDouble(), 3.0);
    QPair<double, double> range;
    int decimals = -1;
    ASSERT_EQ(proxy.getDoubleRange("Position", range, decimals), 0);
    EXPECT_EQ(range, qMakePair(KcProxyZStage::positionMinimum, KcProxyZStage::positionMaximum));
    // One decimal, from the resolution of 0.5 that the proxy took over in init().
    EXPECT_EQ(decimals, 1);
    EXPECT_TRUE(log.takeFailures().isEmpty());
    bool done = false;
    EXPECT_EQ(proxy.execute(KcOperation("Position", 1.0), true), -3);
    EXPECT_EQ(proxy.isMotionDone(done), -3);
    // The refused move to 1.0 must not have changed the record, which still says 3.0.
    ASSERT_EQ(proxy.getValue("Position", position), 0);
    EXPECT_DOUBLE_EQ(position.toDouble(), 3.0);
    EXPECT_EQ(log.takeFailures(),
              (QStringList{"Error: Missing z-stage resource", "Error: Missing z-stage resource"}));
}

TEST_F(ZStageFixture, AStageWithoutResolutionRefusesEveryMove)
{
    testsupport::LogCapture log;
    KcProxyZStage fresh(benchId("Focus", ComponentZStage), stage);
    // The stage itself has a valid resolution at this point, but this proxy has not read it yet.
    EXPECT_EQ(fresh.moveBy(1.0), -1); // before init
    stage->resolution_ = 0.0;
    // A resolution of 0 does not make init() fail. The moves are refused instead, as there is no
    // step to divide the distance by.
    ASSERT_EQ(fresh.init(), 0);
    EXPECT_EQ(fresh.moveBy(1.0), -1);
    EXPECT_EQ(fresh.execute(KcOperation("Position", 2.0), true), -1);
    // Here the request does not follow the refused moves, unlike when the stage itself refuses:
    // without a resolution the proxy stops before recording it.
    EXPECT_DOUBLE_EQ(fresh.focusPosition(), 0.0);
    EXPECT_TRUE(stage->targets.empty());
    EXPECT_EQ(log.takeFailures().size(), 3);
}

TEST_F(ZStageFixture, ExecuteMovesWithDoublesOnlyAndWaitsWhenAsked)
{
    // The integer 2 is not converted to a distance: the value has to be a double, otherwise the
    // result is -1 and the stage is not sent anywhere.
    EXPECT_EQ(proxy.execute(KcOperation("Move", 2), true), -1);
    EXPECT_EQ(proxy.execute(KcOperation("Position", 2), true), -1);
    EXPECT_EQ(proxy.execute(KcOperation("Focus", 2.0), true), -101);
    EXPECT_TRUE(stage->targets.empty());

    stage->pollsWhileMoving = 4;
    ASSERT_EQ(proxy.execute(KcOperation("Position", 5.0), true), 0);
    EXPECT_EQ(stage->targets, std::vector<double>{5.0});
    // Four answers "moving" and one "stopped", with a pause after each of the first four.
    EXPECT_EQ(stage->statusQuestions, 5);
    EXPECT_EQ(clock.elapsed(), 4 * KcProxyZStage::pollPauseMs);
    ASSERT_EQ(proxy.execute(KcOperation("Move", -1.0), false), 0);
    EXPECT_EQ(stage->statusQuestions, 5);
    EXPECT_EQ(stage->targets.back(), 4.0);
}

TEST_F(ZStageFixture, WaitingEndsAtTheDeadlineOrAtAFailedQuery)
{
    testsupport::LogCapture log;
    stage->pollsWhileMoving = -1; // never stops
    ASSERT_EQ(proxy.moveBy(1.0), 0);
    EXPECT_EQ(proxy.waitMotionDone(), -1);
    EXPECT_GE(clock.elapsed(), KcProxyZStage::waitLimitMs);
    EXPECT_LE(clock.elapsed(), KcProxyZStage::waitLimitMs + KcProxyZStage::pollPauseMs);
    // One question at once and one after each pause, the last of them when the limit is reached,
    // which gives the additional 1. In virtual time the full minute costs no real waiting.
    EXPECT_EQ(stage->statusQuestions, KcProxyZStage::waitLimitMs / KcProxyZStage::pollPauseMs + 1);
    stage->failStatus = true;
    // Starts as true to show that a failed status query leaves the flag alone, so callers must
    // look at the result first.
    bool done = true;
    EXPECT_EQ(proxy.isMotionDone(done), -1);
    EXPECT_TRUE(done);
    // A failed query ends the wait with its own message. The message about the time limit appears
    // once, from the first wait.
    EXPECT_EQ(proxy.waitMotionDone(), -1);
    EXPECT_EQ(log.takeFailures(),
              (QStringList{"z-stage Focus did not stop within 60000 ms", "Failure to get z-stage Focus motion status",
                           "Failure to get z-stage Focus motion status"}));
}

TEST_F(ZStageFixture, InitFailsWhenTheStageDoes)
{
    stage->initResult = -1;
    EXPECT_EQ(proxy.init(), -1);
    stage->initResult = 0;
    // A failing position read is enough to make init() fail, even when the stage's own
    // initialisation succeeds. Calling it again is allowed, and the position then read, 7.5,
    // becomes the requested one.
    stage->failPositionReads = 1;
    EXPECT_EQ(proxy.init(), -1);
    stage->position_ = 7.5;
    ASSERT_EQ(proxy.init(), 0);
    EXPECT_DOUBLE_EQ(proxy.focusPosition(), 7.5);
}

TEST(ZStageProxy, DecimalsFollowTheResolution)
{
    const std::pair<double, int> cases[] = {{0.1, 1}, {0.05, 2}, {0.25, 1}, {1.0, 0}, {10.0, 0},
                                            {0.0, 0}, {-0.1, 0}, {0.001, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(KcProxyZStage::decimalsForResolution(c.first), c.second);
    }
}

TEST_F(ZStageFixture, APriorLikeStageListsItsPositionAtTheDeveloperRunLevelOnly)
{
    stage->hides = true;
    EXPECT_TRUE(proxy.operations().isEmpty());
    EXPECT_EQ(menuTexts(proxy), QStringList{"Move"});
    qApp->setProperty("runlevel", "kyrno");
    const QList<KcOperation> listed = proxy.operations();
    // The property belongs to the application object shared by all tests of the process. It is
    // cleared before the first ASSERT, which would leave the function on failure and keep the run
    // level set for later tests.
    qApp->setProperty("runlevel", QVariant());
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed.first().name(), "Position");
    stage->hides = false;
    EXPECT_EQ(menuTexts(proxy), (QStringList{"Position", "Move"}));
}

} // namespace

TEST(ZStageProxyFocus, FocusCorrectionKeepsTheSimulatedBenchSharp)
{
    KdVirtualClock clock;
    KdClockScope scope(&clock);
    KcSimulatedBench& bench = KcSimulatedBench::instance();
    // The bench is a single instance shared by the process, so it is reset here and again at the
    // end to keep earlier settings out and leave none behind.
    bench.reset();
    // The simulated system's best focus moves 0.2 um per nm; the grating's focus polynomial
    // knows it: focus = -110 + 0.2 w.
    auto stage = QSharedPointer<KcZStageVirtual>::create();
    // With steps of 0.1 the stage can be off by half a step, which is where the tolerance of 0.05
    // below comes from.
    ASSERT_EQ(stage->readProperties({{"Resolution", "0.1"}, {"ChromaticFocus", "0.2"}}), 0);
    KcProxyZStage proxy(benchId("Focus", ComponentZStage), stage);
    ASSERT_EQ(proxy.init(), 0);
    KcFocusCorrector corrector;
    // The polynomial is 0 at 550 nm, the wavelength the expected focus is counted from: 0.2 * 550
    // = 110.
    ASSERT_EQ(corrector.addGrating("G1", {-110.0, 0.2}), 0);

    // Each wavelength starts from the focus left by the one before, going up and down. For 650 nm
    // the polynomial gives -110 + 130 = 20, equal to 0.2 * (650 - 550); for 480 nm it gives -14.
    for (double lambda : {650.0, 480.0, 550.0, 720.0}) {
        SCOPED_TRACE(lambda);
        bench.setWavelength(lambda);
        // Before refocusing the image is out of focus by the wavelength's shift.
        const double before = bench.defocus();
        double focus = 0.0;
        ASSERT_EQ(corrector.focusForGrating("G1", lambda, focus), 0);
        ASSERT_EQ(proxy.setFocusPosition(focus), 0);
        EXPECT_NEAR(bench.focus(), 0.2 * (lambda - 550.0), 0.05);
        EXPECT_NEAR(bench.defocus(), 0.0, 0.05);
        EXPECT_GE(std::fabs(before), std::fabs(bench.defocus()));
    }
    bench.reset();
}
