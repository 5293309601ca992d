/*
 * Checks how the illumination selector switches between light sources that share a dichroic motor,
 * a shaker and a filter wheel. A mode change closes the shutters, sets the shaker, then moves the
 * dichroic and the wheel; a failed shutter stops it before the later steps. Motor and shaker are
 * reached through a simulated Lightbay whose request log shows the order. The selector returns its
 * own codes and writes the detail to the log, so failure tests compare the logged text too.
 */
#include "devices/KcFilterWheel.h"
#include "devices/KcIllumination.h"
#include "devices/KcIlluminationSelector.h"
#include "devices/KcLightbay.h"
#include "drivers/KdClock.h"

#include "KdFtdiFakeBackend.h"
#include "KdLightbaySim.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

using Sources = QList<QSharedPointer<KcIllumination>>;

// A simulated source whose shutter refuses to move.
class StuckShutterSource : public KcIlluminationFake
{
public:
    explicit StuckShutterSource(const QString& name)
        : KcIlluminationFake(name, true, false, false, true, 2.0, false, 0, false, true, 3, 0, 0)
    {
    }
    // A code unlike the selector's own, so finding -7 in the log proves that the source's result
    // reaches the message.
    int setShutter(bool, bool) override { return -7; }
};

class RecordingWheel : public KcFilterWheel
{
public:
    int setPosition(const int& position) override
    {
        // Recorded before the refusal, so a refused move shows up in positions as well.
        positions.push_back(position);
        return refuse ? -1 : 0;
    }
    std::vector<int> positions;
    bool refuse = false;
};

// Varies what the tests need and fixes the rest. The parameter order differs from the
// constructor's: there the dichroic index comes before the shaked flag, here after it.
QSharedPointer<KcIlluminationFake> fake(const QString& name, bool shutter, bool onOff, bool shaked,
                                        double dichroic, int wheel)
{
    return QSharedPointer<KcIlluminationFake>::create(name, shutter, onOff, false, true, dichroic, shaked, 500.0,
                                                      false, true, wheel, 0, 0);
}

// Failure lines as "message|line|path", without time stamp and level.
QStringList failureLines(const testsupport::LogCapture& log)
{
    QStringList out;
    const QStringList lines = log.allLines();
    // The first captured line is skipped; failures are read from the second on.
    for (int i = 1; i < lines.size(); ++i) {
        // The marker "] WRN - " is 8 characters long, so the message starts at + 8. A line without
        // the marker is kept whole, which makes an unexpected entry fail the comparison instead of
        // vanishing.
        const int at = lines[i].indexOf("] WRN - ");
        out << (at < 0 ? lines[i] : lines[i].mid(at + 8));
    }
    return out;
}

// The number is part of the logged text, so when the selector logs a different number, the
// expected values here have to follow.
QString at(const QString& message, int line)
{
    return message + "|" + QString::number(line) + "|components/devices/KcIlluminationSelector";
}

class SelectorFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sim = std::make_shared<KdLightbaySim>(2);
        // These flags stand for a normal arrival; the status test adds the bit 0x10 to put the
        // stage at a limit.
        sim->motors[1].flags = 0x0f;
        backend.addDevice("LB0042", "Lightbay", sim);
        unit = QSharedPointer<KcLightbay>::create(&backend);
        ASSERT_EQ(unit->open("LB0042"), 0);
        sim->clearRequests();
    }
    KdVirtualClock clock;
    KdClockScope clockScope{&clock};
    KdFtdiFakeBackend backend;
    std::shared_ptr<KdLightbaySim> sim;
    QSharedPointer<KcLightbay> unit;
};

} // namespace

TEST_F(SelectorFixture, UnknownModesChangeNothing)
{
    testsupport::LogCapture log;
    KcIlluminationSelector selector(Sources{fake("Laser", true, false, false, 1.0, 1)}, unit, 1, unit, 5,
                                    QSharedPointer<KcFilterWheel>());
    // Lookup is case sensitive, so "laser" does not find "Laser", and the first source stays
    // current.
    EXPECT_EQ(selector.setMode("laser", true), -1);
    EXPECT_EQ(selector.currentIlluminationName(), "Laser");
    bool has = false;
    EXPECT_EQ(selector.hasShutter("nope", has), -1);
    EXPECT_EQ(failureLines(log), (QStringList{at("Error: Invalid illumination mode: laser", 145),
                                              at("Error: Invalid illumination mode: nope", 182)}));
    EXPECT_TRUE(sim->requests().empty());
}

TEST_F(SelectorFixture, ModeChangeClosesShuttersSetsShakerMovesDichroicAndWheel)
{
    auto a = fake("A", true, false, false, 1.0, 1);
    auto b = fake("B", true, true, true, 2.5, 4);
    auto c = fake("C", false, false, false, 3.0, 6);
    a->setShutter(true, false);
    auto wheel = QSharedPointer<RecordingWheel>::create();
    KcIlluminationSelector selector(Sources{a, b, c}, unit, 1, unit, 5, wheel);
    // The scale is set before the unit is opened again so that open() can pick it up. At 1/1 the
    // dichroic index 2.5 goes out as 3, rounded up; with the simulator's default scale an index of
    // 1.0 is sent as 100.
    sim->motors[1].numerator = 1;
    sim->motors[1].denominator = 1;
    ASSERT_EQ(unit->open("LB0042"), 0);
    sim->clearRequests();
    sim->movePolls = 3;

    testsupport::LogCapture log;
    EXPECT_EQ(selector.setMode("B", true), 0);
    EXPECT_EQ(selector.currentIlluminationName(), "B");
    bool open = true;
    a->getShutter(open);
    EXPECT_FALSE(open);
    // Shaked source with a closed shutter: shaker off. The dichroic moves, then is
    // polled until it arrives, with a pause between polls.
    EXPECT_EQ(sim->requests(), (std::vector<std::string>{":wgpio 5 0", ":wmpos 1 3", ":rmstate 1", ":rmstate 1",
                                                         ":rmstate 1"}));
    EXPECT_EQ(clock.elapsed(), 2 * KcIlluminationSelector::dichroicPollMs);
    EXPECT_EQ(wheel->positions, std::vector<int>{4});
    EXPECT_TRUE(failureLines(log).isEmpty());

    // Opening B's shutter with its source on turns the shaker on.
    sim->clearRequests();
    ASSERT_EQ(b->setSourceOn(true, false), 0);
    EXPECT_EQ(selector.setShutter("B", true, false), 0);
    EXPECT_EQ(sim->requests(), std::vector<std::string>{":wgpio 5 1"});
    // A source that is not shaked turns it off without further questions.
    sim->clearRequests();
    // The shaker follows the mode named in the call, not the current one, which is still B with
    // its shutter open.
    EXPECT_EQ(selector.setShutter("A", true, false), 0);
    EXPECT_EQ(sim->requests(), std::vector<std::string>{":wgpio 5 0"});
}

TEST_F(SelectorFixture, WithoutWaitTheDichroicIsNotPolled)
{
    KcIlluminationSelector selector(Sources{fake("A", true, false, false, 1.0, 1)}, unit, 1,
                                    QSharedPointer<KcLightbay>(), -1, QSharedPointer<KcFilterWheel>());
    EXPECT_EQ(selector.setMode("A", false), 0);
    EXPECT_EQ(sim->requests(), std::vector<std::string>{":wmpos 1 100"});
}

TEST_F(SelectorFixture, WithoutDevicesOnlyShuttersClose)
{
    auto a = fake("A", true, false, false, 1.0, 1);
    a->setShutter(true, false);
    // A null unit, an index of -1 and a null wheel mean that the device is not fitted; its step is
    // then skipped and counts as success.
    KcIlluminationSelector selector(Sources{a, fake("B", false, false, false, 0, 0)}, QSharedPointer<KcLightbay>(),
                                    -1, QSharedPointer<KcLightbay>(), -1, QSharedPointer<KcFilterWheel>());
    EXPECT_EQ(selector.setMode("B", true), 0);
    bool open = true;
    a->getShutter(open);
    EXPECT_FALSE(open);
    EXPECT_EQ(selector.initialize(), 0);
}

TEST_F(SelectorFixture, AFailedShutterStopsTheModeChange)
{
    auto third = fake("C", true, false, false, 1.0, 1);
    third->setShutter(true, false);
    auto wheel = QSharedPointer<RecordingWheel>::create();
    // Shutters are closed in list order: A succeeds, B fails with -7 and C is not reached, so it
    // stays open. The caller gets -3 while the log keeps the -7.
    KcIlluminationSelector selector(
        Sources{fake("A", true, false, false, 1.0, 1), QSharedPointer<StuckShutterSource>::create("B"), third}, unit,
        1, unit, 5, wheel);
    testsupport::LogCapture log;
    EXPECT_EQ(selector.setMode("C", true), -3);
    EXPECT_EQ(failureLines(log), QStringList{at("Error: Illumination Mode Failure (-7)", 156)});
    // The mode it failed to reach is not reported; later steps never ran.
    EXPECT_EQ(selector.currentIlluminationName(), "A");
    bool open = false;
    third->getShutter(open);
    EXPECT_TRUE(open);
    EXPECT_TRUE(sim->requests().empty());
    EXPECT_TRUE(wheel->positions.empty());
}

TEST_F(SelectorFixture, ADichroicThatNeverArrivesTimesOut)
{
    // Far more polls than fit in the timeout, so the motor does not arrive. The pauses advance the
    // virtual clock, so the test need not wait in real time.
    sim->movePolls = 1000000;
    KcIlluminationSelector selector(Sources{fake("A", false, false, false, 1.0, 1), fake("B", false, false, false, 2.0, 1)},
                                    unit, 1, QSharedPointer<KcLightbay>(), -1, QSharedPointer<KcFilterWheel>());
    testsupport::LogCapture log;
    EXPECT_EQ(selector.setMode("B", true), -3);
    EXPECT_GE(clock.elapsed(), KcIlluminationSelector::dichroicTimeoutMs);
    EXPECT_LT(clock.elapsed(), KcIlluminationSelector::dichroicTimeoutMs + 100);
    // One failure gives two lines: the inner step says what went wrong, then setMode logs the code
    // that step returned.
    EXPECT_EQ(failureLines(log), (QStringList{at("Stage failure to reach expected position", 410),
                                              at("Error: Illumination Mode Failure (-3)", 164)}));
    EXPECT_EQ(selector.currentIlluminationName(), "A");
}

TEST_F(SelectorFixture, StatusErrorsAndDeviceFailuresAreLoggedAtTheirLines)
{
    auto wheel = QSharedPointer<RecordingWheel>::create();
    KcIlluminationSelector selector(Sources{fake("A", false, false, false, 1.5, 9)}, unit, 1, unit, 5, wheel);
    testsupport::LogCapture log;

    // Five calls fail in five ways: limit flag, refused move, refused shaker output, refused wheel
    // and, in initialize(), refused motor status. The flags are restored and script entries answer
    // once, so an earlier fault does not carry over into a later call.
    sim->motors[1].flags = 0x1f; // arrived, but at a limit
    EXPECT_EQ(selector.setMode("A", true), -3);
    sim->motors[1].flags = 0x0f;
    sim->script("mpos", ":!");
    EXPECT_EQ(selector.setMode("A", true), -3);
    // The shaker is set before the dichroic moves, so this call fails there. The refused output is
    // logged as -4 inside the shaker step, which then hands -3 to setMode.
    sim->script("gpio", ":!");
    EXPECT_EQ(selector.setMode("A", true), -3);
    wheel->refuse = true;
    EXPECT_EQ(selector.setMode("A", false), -3);
    sim->script("mstate", ":!");
    EXPECT_EQ(selector.initialize(), -3);

    EXPECT_EQ(failureLines(log),
              (QStringList{at("Failure to retrieve stage status", 404), at("Error: Illumination Mode Failure (-3)", 164),
                           at("Failure to set Dichroic motor index (Motor: 1) to 1.5", 388),
                           at("Error: Illumination Mode Failure (-3)", 164),
                           at("Error: Illumination Mode Failure (-4)", 372),
                           at("Error: Illumination Mode Failure (-3)", 161),
                           at("Failure to set FilterWheel position to 9", 430),
                           at("Error: Illumination Mode Failure (-3)", 167),
                           at("Failure to initialize dichroic motor", 121)}));
}

TEST_F(SelectorFixture, PerModeOperationsForwardAndLog)
{
    auto device = QSharedPointer<KcIlluminationDevice>::create("Lamp", false, 0.0, false, 0.0, false, -1, -1, -1,
                                                               false, 0, unit);
    KcIlluminationSelector selector(Sources{fake("A", true, true, false, 1.0, 1), device},
                                    QSharedPointer<KcLightbay>(), -1, QSharedPointer<KcLightbay>(), -1,
                                    QSharedPointer<KcFilterWheel>());
    testsupport::LogCapture log;
    double nm = 0;
    // The lamp itself answers -1 because it has no wavelength to give; that code goes to the log,
    // while the caller gets the selector's -3.
    EXPECT_EQ(selector.getWavelength("Lamp", nm), -3);
    EXPECT_EQ(selector.setSourceOn("A", true, false), 0);
    bool on = false;
    EXPECT_EQ(selector.getSourceOn("A", on), 0);
    EXPECT_TRUE(on);
    EXPECT_EQ(selector.setSourceIntensity("A", 5, false), -3);
    int range[2];
    EXPECT_EQ(selector.getSourceIntensityRange("Lamp", range), -3);
    EXPECT_EQ(selector.modeNames(), (QStringList{"A", "Lamp"}));
    EXPECT_EQ(failureLines(log), (QStringList{at("Error: Illumination Mode Failure (-1)", 324),
                                              at("Error: Illumination Mode Failure (-1)", 300),
                                              at("Error: Illumination Mode Failure (-1)", 276)}));
}

TEST(EmptySelector, AnswersWithoutReadingOutOfBounds)
{
    // With no sources there is no first entry to fall back on: the current name is empty, and
    // setMode fails as it does for an unknown name.
    KcIlluminationSelector selector(Sources{}, QSharedPointer<KcLightbay>(), -1, QSharedPointer<KcLightbay>(), -1,
                                    QSharedPointer<KcFilterWheel>());
    testsupport::LogCapture log;
    EXPECT_EQ(selector.currentIlluminationName(), QString());
    EXPECT_TRUE(selector.modeNames().isEmpty());
    EXPECT_EQ(selector.setMode("A", false), -1);
}
