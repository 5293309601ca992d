// The illumination-selector proxy over selectors of simulated sources.
#include "components/system/BenchProxyFixtures.h"
#include "TestSupport.h"

#include "system/illumination/KcProxyIlluminationSelector.h"

#include <gtest/gtest.h>

namespace {

// Every signal of the proxy, in order, as "signal(name, values)".
class SignalLog
{
public:
    // The lambdas capture this and are connected without a context object, so the connections last
    // as long as the proxy: it must not emit once the log is gone, and the log must stay at its
    // address.
    explicit SignalLog(KcProxy& proxy)
    {
        // A bool state is written by QVariant as "true" or "false", whereas the availability flag
        // below goes through QString::arg as a number and reads 0 or 1. The expected lines of the
        // tests depend on that difference.
        QObject::connect(&proxy, &KcProxy::sigStateChanged, [this](QString name, QVariant value) {
            lines << QString("state(%1, %2)").arg(name, value.toString());
        });
        QObject::connect(&proxy, &KcProxy::sigUpdateAvailable, [this](QString name, bool available) {
            lines << QString("available(%1, %2)").arg(name).arg(available);
        });
        // The signal is overloaded, so the integer form has to be picked by its parameter types.
        QObject::connect(&proxy, qOverload<QString, int, int>(&KcProxy::sigUpdateRange),
                         [this](QString name, int low, int high) {
                             lines << QString("range(%1, %2, %3)").arg(name).arg(low).arg(high);
                         });
    }
    // Empties the log as it returns it, so each check sees only the signals since the previous
    // one.
    QStringList take()
    {
        const QStringList out = lines;
        lines.clear();
        return out;
    }

private:
    QStringList lines;
};

// A source that accepts opening its shutter but stays closed.
class StuckClosedSource : public KcIlluminationFake
{
public:
    explicit StuckClosedSource(const QString& name)
        : KcIlluminationFake(name, true, false, false, false, 0.0, false, 0.0, false, false, 0, 0, 0)
    {
    }
    // Reports success without calling the base, so the state that getShutter reads stays closed.
    int setShutter(bool, bool) override { return 0; }
};

KcComponentId illuminationId()
{
    return benchId("Illumination", ComponentIlluminationSelector);
}

// The mode is announced first, then its features. A feature the mode lacks gets only
// "available(..., 0)"; one it has gets its state before it becomes available. For the laser the
// range 5 to 80 comes ahead of the intensity 5, so a listener knows the limits before the value.
TEST(IlluminationSelectorProxy, SwitchingModesAnnouncesTheNewModesFeatures)
{
    auto selector = selectorOf({fakeSource("Lamp", false, true, false), fakeSource("Laser", true, false, true, 0.0, 5, 80)});
    KcProxyIlluminationSelector proxy(illuminationId(), selector);
    SignalLog signals_(proxy);
    ASSERT_EQ(proxy.init(), 0);
    EXPECT_EQ(signals_.take(), (QStringList{"state(Mode, Lamp)", "available(Shutter, 0)", "state(Source, false)",
                                            "available(Source, 1)", "available(Intensity, 0)"}));
    ASSERT_EQ(proxy.execute(KcOperation("Mode", QStringList{"Lamp", "Laser"}, 1), true), 0);
    EXPECT_EQ(signals_.take(),
              (QStringList{"state(Mode, Laser)", "state(Shutter, false)", "available(Shutter, 1)",
                           "available(Source, 0)", "range(Intensity, 5, 80)", "state(Intensity, 5)",
                           "available(Intensity, 1)"}));
    // Position 2 names "Arc", which the selector does not have: the call fails, nothing is
    // announced and the laser stays selected.
    EXPECT_EQ(proxy.execute(KcOperation("Mode", QStringList{"Lamp", "Laser", "Arc"}, 2), true), -1);
    EXPECT_TRUE(signals_.take().isEmpty());
    QVariant mode;
    ASSERT_EQ(proxy.getValue("Mode", mode), 0);
    EXPECT_EQ(mode.toString(), "Laser");
}

TEST(IlluminationSelectorProxy, OneModeIsSelectedButNotOfferedAndNoModeSelectsNothing)
{
    // The proxy holds its selector weakly: the test keeps it, as the system does.
    auto oneSelector = selectorOf({fakeSource("Lamp", true, false, false)});
    KcProxyIlluminationSelector one(illuminationId(), oneSelector);
    SignalLog signals_(one);
    ASSERT_EQ(one.init(), 0);
    EXPECT_EQ(signals_.take().first(), "state(Mode, Lamp)");
    // With a single mode there is nothing to choose, so "Mode" is missing from the operations
    // although init announced it. The lamp has only a shutter, which leaves "Shutter".
    QStringList names;
    for (const KcOperation& op : one.operations())
        names << op.name();
    EXPECT_EQ(names, QStringList{"Shutter"});

    auto noSelector = selectorOf({});
    KcProxyIlluminationSelector none(illuminationId(), noSelector);
    SignalLog none_(none);
    // An empty selector is a valid state, not a failure: init succeeds silently and offers no
    // operations.
    EXPECT_EQ(none.init(), 0);
    EXPECT_TRUE(none.operations().isEmpty());
    EXPECT_TRUE(none_.take().isEmpty());
}

TEST(IlluminationSelectorProxy, ValuesOfTheCurrentModeAndUnknownNames)
{
    // The first source is the current mode after init. The laser has every feature the lamp lacks,
    // so an answer taken from the wrong mode could show up.
    auto selector = selectorOf({fakeSource("Lamp", false, false, false), fakeSource("Laser", true, true, true)});
    KcProxyIlluminationSelector proxy(illuminationId(), selector);
    ASSERT_EQ(proxy.init(), 0);
    // A mode without intensity answers the bool false.
    QVariant value;
    ASSERT_EQ(proxy.getValue("Intensity", value), 0);
    EXPECT_EQ(value, QVariant(false));
    ASSERT_EQ(proxy.getValue("Shutter", value), 0);
    EXPECT_EQ(value, QVariant(false));
    // A name the proxy does not know changes nothing and says so.
    value = QVariant("kept");
    EXPECT_EQ(proxy.execute(KcOperation("Wavelength", 532.0), true), -101);
    EXPECT_EQ(proxy.getValue("Wavelength", value), -101);
    QPair<int, int> range(-1, -1);
    EXPECT_EQ(proxy.getIntRange("Wavelength", range), -101);
    EXPECT_EQ(value, QVariant("kept"));
    // Setting the shutter of a mode that has none is a device failure.
    testsupport::LogCapture log;
    EXPECT_EQ(proxy.execute(KcOperation("Shutter", true), true), -1);
}

TEST(IlluminationSelectorProxy, AChangeIsAnnouncedAsTheSourceReportsIt)
{
    auto selector = selectorOf({QSharedPointer<StuckClosedSource>::create("Stuck")});
    KcProxyIlluminationSelector proxy(illuminationId(), selector);
    ASSERT_EQ(proxy.init(), 0);
    // Connected after init, so the log starts without the announcements init makes.
    SignalLog signals_(proxy);
    // The order succeeds, yet the announcement says false: the proxy reads the state back from the
    // source instead of repeating the requested value.
    ASSERT_EQ(proxy.execute(KcOperation("Shutter", true), true), 0);
    EXPECT_EQ(signals_.take(), QStringList{"state(Shutter, false)"});
}

TEST(IlluminationSelectorProxy, ReleaseClosesTheShutterOfEveryMode)
{
    auto lamp = fakeSource("Lamp", true, false, false);
    auto laser = fakeSource("Laser", true, false, false);
    auto selector = selectorOf({lamp, laser});
    KcProxyIlluminationSelector proxy(illuminationId(), selector);
    ASSERT_EQ(proxy.init(), 0);
    // Opened on the source itself, because the proxy's "Shutter" reaches only the current mode,
    // here the lamp. Release must therefore go through all modes to close this one.
    ASSERT_EQ(laser->setShutter(true, false), 0);
    ASSERT_EQ(proxy.execute(KcOperation("Shutter", true), true), 0);
    proxy.release();
    // Starts as true so that a getter that wrote nothing would fail the check.
    bool open = true;
    ASSERT_EQ(lamp->getShutter(open), 0);
    EXPECT_FALSE(open);
    ASSERT_EQ(laser->getShutter(open), 0);
    EXPECT_FALSE(open);
}

TEST(IlluminationSelectorProxy, TheLaserWavelengthGoesIntoTheContext)
{
    // A wavelength of 0 stands for none in the context, so no key is written. The source still
    // counts as monochromatic, and getWavelength still succeeds and returns the 0.
    const std::pair<double, bool> cases[] = {{532.0, true}, {0.0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        auto laser = QSharedPointer<KcIlluminationFake>::create("Laser", true, false, true, false, 0.0, false, c.first,
                                                                false, false, 0, 0, 0);
        auto selector = selectorOf({laser});
        KcProxyIlluminationSelector proxy(illuminationId(), selector);
        ASSERT_EQ(proxy.init(), 0);
        QMap<QString, QVariant> info;
        proxy.updateContextInfo(info);
        EXPECT_EQ(info.contains("Cube/LaserNm"), c.second);
        if (c.second) {
            EXPECT_EQ(info.value("Cube/LaserNm"), QVariant(532.0));
        }
        bool mono = false;
        // Starts at -1 so that a returned 0 can be told from an output left untouched.
        double nm = -1.0;
        ASSERT_EQ(proxy.isMonochromatic("Laser", mono), 0);
        EXPECT_TRUE(mono);
        ASSERT_EQ(proxy.getWavelength("Laser", nm), 0);
        EXPECT_EQ(nm, c.first);
        testsupport::LogCapture log;
        EXPECT_EQ(proxy.isMonochromatic("Arc", mono), -1);
    }
}

TEST(IlluminationSelectorProxy, ASelectorGoneAnswersMinusThree)
{
    auto selector = selectorOf({fakeSource("Lamp", true, false, false)});
    KcProxyIlluminationSelector proxy(illuminationId(), selector);
    // Drops the test's reference, the one that kept the selector alive. The proxy stays usable as
    // an object, but its calls must now answer -3 or do nothing.
    selector.reset();
    testsupport::LogCapture log;
    bool mono = false;
    double nm = 0.0;
    EXPECT_EQ(proxy.init(), -3);
    EXPECT_TRUE(proxy.operations().isEmpty());
    proxy.release();
    EXPECT_EQ(proxy.isMonochromatic("Lamp", mono), -3);
    EXPECT_EQ(proxy.getWavelength("Lamp", nm), -3);
    QMap<QString, QVariant> info;
    proxy.updateContextInfo(info);
    EXPECT_TRUE(info.isEmpty());
    const QString missing = "Error: Missing illumination resource";
    // Six calls were made on the proxy since the selector went, and five failures are logged.
    EXPECT_EQ(log.takeFailures(), (QStringList{missing, missing, missing, missing, missing}));
}

} // namespace
