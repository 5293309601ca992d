// The shutter-array proxy over a simulated Lightbay unit on the fake FTDI bus.
#include "components/system/BenchProxyFixtures.h"
#include "TestSupport.h"

#include "drivers/KdClock.h"
#include "system/illumination/KcProxyShutterArray.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

using Writes = std::vector<std::string>;

// Runs the proxy without init, straight on the simulated lines. Recorded writes read "line value",
// so "7 1" switches the shaker on.
class ShutterArrayFixture : public ::testing::Test
{
protected:
    // Shutters "Red" (line 1, shaked), "Green" (line 2, shaked), "Blue" (line 3); shaker line 7.
    std::unique_ptr<KcProxyShutterArray> make(bool exclusive, const QStringList& names = {"Red", "Green", "Blue"},
                                              const QString& component = "Shutters")
    {
        auto proxy = std::make_unique<KcProxyShutterArray>(benchId(component, ComponentShutters), rig.unit,
                                                           shutterArrayConfig(exclusive, names));
        // Forgets the requests made up to here, so a test's list of writes starts with its own
        // actions.
        rig.sim->clearRequests();
        return proxy;
    }
    // Uses EXPECT because gtest's ASSERT macros return without a value and so cannot stand in a
    // function that returns one.
    QString source(KcProxy& proxy)
    {
        QVariant value;
        EXPECT_EQ(proxy.getValue("Source", value), 0);
        return value.toString();
    }

    // The order of these three matters: the virtual clock is in place before the rig is built and
    // is removed only after the rig is destroyed.
    KdVirtualClock clock;
    KdClockScope clockScope{&clock};
    LightbayRig rig;
};

TEST_F(ShutterArrayFixture, TheShakerRunsWhileAShakedShutterIsOpen)
{
    auto proxy = make(false);
    const std::pair<const char*, bool> steps[] = {{"Red", true},    {"Green", true}, {"Red", false},
                                                  {"Green", false}, {"Blue", true},  {"Blue", false}};
    for (const auto& step : steps)
        ASSERT_EQ(proxy->setShutter(step.first, step.second), 0) << step.first;
    EXPECT_EQ(rig.gpioWrites(), (Writes{"1 1", "7 1", "2 1", "1 0", "2 0", "7 0", "3 1", "3 0"}));
}

TEST_F(ShutterArrayFixture, ASourceOpensOnlyOnceTheOthersAreClosed)
{
    auto proxy = make(true);
    ASSERT_EQ(proxy->setShutter("Red", true), 0);
    // setShutter does not enforce the exclusive choice, which lets the test start with two
    // shutters open.
    ASSERT_EQ(proxy->setShutter("Blue", true), 0);
    rig.sim->clearRequests();
    QSignalSpy changed(proxy.get(), &KcProxy::sigStateChanged);
    ASSERT_EQ(proxy->execute(KcOperation("Source", QStringList{"Off", "Red", "Green", "Blue"}, 2), true), 0);
    // Red closes and takes the shaker with it, then Blue closes, and only then does Green open and
    // restart the shaker. Green was already closed and gets no closing write. The whole switch
    // makes one announcement, not one per shutter.
    EXPECT_EQ(rig.gpioWrites(), (Writes{"1 0", "7 0", "3 0", "2 1", "7 1"}));
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.at(0).at(0).toString(), "Source");
    EXPECT_EQ(changed.at(0).at(1).toString(), "Green");
    EXPECT_EQ(source(*proxy), "Green");

    ASSERT_EQ(proxy->execute(KcOperation("Source", QStringList{"Off"}, 0), true), 0);
    EXPECT_EQ(source(*proxy), "Off");
    EXPECT_EQ(changed.last().at(1).toString(), "Off");
    // The sum is 0 only if all three shutters and the shaker are off.
    EXPECT_EQ(rig.line(1) + rig.line(2) + rig.line(3) + rig.line(7), 0);
}

TEST_F(ShutterArrayFixture, AShutterThatDoesNotCloseKeepsTheChosenSourceShut)
{
    auto proxy = make(true);
    ASSERT_EQ(proxy->setShutter("Red", true), 0);
    rig.sim->clearRequests();
    testsupport::LogCapture log;
    // Refuses the next gpio request, which is the write that should close Red. The switch stops
    // there, so Green's line stays 0 and two sources are never open together.
    rig.sim->script("gpio", ":!");
    QSignalSpy changed(proxy.get(), &KcProxy::sigStateChanged);
    EXPECT_EQ(proxy->execute(KcOperation("Source", QStringList{"Green"}, 0), true), -1);
    EXPECT_EQ(rig.line(1), 1);
    EXPECT_EQ(rig.line(2), 0);
    // Announced as it is: the red source is still open.
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.at(0).at(1).toString(), "Red");
    const QStringList failures = log.takeFailures();
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures.first().startsWith("Error (-1) - Device Communication failure: (-")) << failures.first().toStdString();
}

TEST_F(ShutterArrayFixture, FailuresAreReportedAndChangeNoRecordedState)
{
    auto proxy = make(false);
    testsupport::LogCapture log;
    // Each scripted reply serves one request, so the refusal hits the first write only.
    rig.sim->script("gpio", ":!");
    EXPECT_EQ(proxy->setShutter("Red", true), -1);
    EXPECT_EQ(proxy->execute(KcOperation("Red", true), true), 0); // the next try goes through
    // Refused writes are listed too: the first "1 1" failed and was not followed by a shaker
    // write, the second went through and was.
    EXPECT_EQ(rig.gpioWrites(), (Writes{"1 1", "1 1", "7 1"}));
    rig.sim->script("gpio", ":!");
    bool open = false;
    EXPECT_EQ(proxy->getShutter("Red", open), -1);
    EXPECT_FALSE(open);
    rig.sim->script("gpio", ":!");
    QVariant value("kept");
    EXPECT_EQ(proxy->getValue("Red", value), -1);
    EXPECT_EQ(value, QVariant("kept"));
    // An unknown name gives -2 from setShutter and getShutter, which log it. The operation calls
    // answer -101 for such a name instead.
    EXPECT_EQ(proxy->setShutter("Violet", true), -2);
    EXPECT_EQ(proxy->getShutter("Violet", open), -2);
    const QStringList failures = log.takeFailures();
    ASSERT_EQ(failures.size(), 5);
    // The first three failures are the refused requests; the last two come from the unknown name.
    EXPECT_EQ(failures.mid(3), (QStringList{"Invalid Shutter Id: (Violet)", "Invalid Shutter Id: (Violet)"}));
}

TEST_F(ShutterArrayFixture, AFailedShakerWriteKeepsTheShutterChange)
{
    auto proxy = make(false);
    testsupport::LogCapture log;
    // Replies are used in the order they are queued, so the shutter's write is accepted and the
    // shaker's refused. The call then returns -1 although the shutter's part was done.
    rig.sim->script("gpio", ":=");      // the shutter's write
    rig.sim->script("gpio", ":!");      // the shaker's
    EXPECT_EQ(proxy->setShutter("Red", true), -1);
    bool open = false;
    ASSERT_EQ(proxy->getShutter("Red", open), 0);
    rig.sim->clearRequests();
    // The shaker is still recorded off, so the next change of a shaked shutter tries again.
    ASSERT_EQ(proxy->setShutter("Green", true), 0);
    EXPECT_EQ(rig.gpioWrites(), (Writes{"2 1", "7 1"}));
    EXPECT_EQ(log.takeFailures().size(), 1);
}

TEST_F(ShutterArrayFixture, TheSourceIsTheFirstOpenLineAndItsWavelengthIsPublished)
{
    auto proxy = make(true, {"Lamp", "488nm", "532 NM", "0nm"});
    rig.sim->gpio[2] = 1;
    rig.sim->gpio[3] = 1;
    EXPECT_EQ(source(*proxy), "488nm");
    // The list shows "Off" whatever the lines say.
    EXPECT_EQ(proxy->operations().first().value().toString(), "Off");
    // The wavelength is taken from the name, with or without a space and in either case of "nm". A
    // name without one, a wavelength of 0 and "Off" publish nothing.
    const std::pair<const char*, QVariant> cases[] = {
        {"488nm", 488.0}, {"532 NM", 532.0}, {"Lamp", QVariant()}, {"0nm", QVariant()}, {"Off", QVariant()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        // The list holds just the one name at position 0, so the source is found by its name and
        // not by its place in the array.
        ASSERT_EQ(proxy->execute(KcOperation("Source", QStringList{c.first}, 0), true), 0);
        QMap<QString, QVariant> info;
        proxy->updateContextInfo(info);
        EXPECT_EQ(info.value("Cube/LaserNm"), c.second);
        // A missing key and a stored invalid value look alike to value(), so the size shows that
        // no key was written.
        EXPECT_EQ(info.size(), c.second.isValid() ? 1 : 0);
    }
}

TEST_F(ShutterArrayFixture, NamesThatAreNoShutterAreUnsupported)
{
    // Which operations exist depends on the array's kind: an independent one has an operation per
    // shutter and no "Source", an exclusive one has "Source" and none per shutter.
    auto independent = make(false);
    QVariant value("kept");
    EXPECT_EQ(independent->getValue("Violet", value), -101);
    EXPECT_EQ(independent->getValue("Source", value), -101);
    EXPECT_EQ(independent->execute(KcOperation("Violet", true), true), -101);
    auto exclusive = make(true);
    EXPECT_EQ(exclusive->getValue("Red", value), -101);
    EXPECT_EQ(exclusive->execute(KcOperation("Red", true), true), -101);
    EXPECT_EQ(value, QVariant("kept"));
    EXPECT_TRUE(rig.gpioWrites().empty());
}

TEST_F(ShutterArrayFixture, SettingsAreKeptPerArrayAndNeverOpenASource)
{
    QTemporaryDir dir;
    QSettings settings(dir.filePath("settings.ini"), QSettings::IniFormat);
    // Both arrays drive the same lines of one unit and differ only in the component name, which is
    // the group their settings are stored under.
    auto first = make(false, {"Red", "Green", "Blue"}, "Left");
    auto other = make(false, {"Red", "Green", "Blue"}, "Right");
    ASSERT_EQ(first->setShutter("Red", true), 0);
    first->saveSettings(settings);
    // The keys carry the shutter's position, not its name.
    EXPECT_EQ(settings.allKeys(), (QStringList{"Left/Shutter0", "Left/Shutter1", "Left/Shutter2"}));
    EXPECT_EQ(settings.value("Left/Shutter0"), QVariant(true));
    // Another array of the bench finds nothing of its own.
    other->loadSettings(settings);
    EXPECT_EQ(rig.line(1), 1);

    // Restoring closes what was stored closed and leaves closed what was stored open.
    first->release();
    // Green was stored closed and is opened now, Red was stored open and is closed now, so loading
    // meets both kinds of difference.
    ASSERT_EQ(first->setShutter("Green", true), 0);
    rig.sim->clearRequests();
    QSignalSpy changed(first.get(), &KcProxy::sigStateChanged);
    first->loadSettings(settings);
    EXPECT_EQ(rig.line(1), 0);
    EXPECT_EQ(rig.line(2), 0);
    // Green closes and stops the shaker. Blue is written although it was already closed, and Red,
    // stored open, gets no write at all.
    EXPECT_EQ(rig.gpioWrites(), (Writes{"2 0", "7 0", "3 0"}));
    ASSERT_EQ(changed.size(), 2);
    EXPECT_EQ(changed.at(0).at(0).toString(), "Green");
    EXPECT_EQ(changed.at(0).at(1), QVariant(false));
}

TEST_F(ShutterArrayFixture, ReleaseClosesEveryShutterAndTheShaker)
{
    auto proxy = make(false);
    ASSERT_EQ(proxy->setShutter("Red", true), 0);
    ASSERT_EQ(proxy->setShutter("Blue", true), 0);
    proxy->release();
    EXPECT_EQ(rig.line(1) + rig.line(3) + rig.line(7), 0);
}

TEST_F(ShutterArrayFixture, AUnitGoneAnswersMinusThree)
{
    auto proxy = make(false);
    // Drops the rig's reference to the unit. Each of the three calls below then answers -3 and
    // logs one failure; execute passes the -3 on instead of turning it into -1.
    rig.unit.reset();
    testsupport::LogCapture log;
    bool open = false;
    EXPECT_EQ(proxy->setShutter("Red", true), -3);
    EXPECT_EQ(proxy->getShutter("Red", open), -3);
    EXPECT_EQ(proxy->execute(KcOperation("Red", true), true), -3);
    EXPECT_EQ(log.takeFailures(), (QStringList{"Error: Missing filter resource", "Error: Missing filter resource",
                                               "Error: Missing filter resource"}));
}

} // namespace
