// The spectrograph, spectrometer, power-meter and spectrum-analyser proxies over their simulated
// instruments: what they signal, compute and write back beyond the conformance suite.
#include "components/system/SpectroFixture.h"
#include "TestSupport.h"

#include "KdOpticSpectrumAnalyzer.h"
#include "KdPowerMeter.h"
#include "devices/KcOpticSpectrumAnalyzer.h"
#include "devices/KcPowerMeter.h"
#include "system/proxy/IKcSystemRegistry.h"
#include "operation/KcOpEntryDbl.h"
#include "system/camera/KcProxyCamera.h"
#include "system/spectroscopy/KcProxyOpticSpectrumAnalyzer.h"
#include "system/spectroscopy/KcProxyPowerMeter.h"
#include "system/proxy/KcProxyRelay.h"
#include "system/spectroscopy/KcProxySpectrograph.h"
#include "system/spectroscopy/KcProxySpectrometer.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QSignalSpy>

using namespace spectrofixture;

namespace {

// Registry that writes nothing: it notes which components were to be saved and answers with a code
// chosen by the test. It lets the proxy tests see write-back without a description on disk.
class RecordingRegistry : public IKcSystemRegistry
{
public:
    // Code returned by the next saves. Zero means success, and a test sets a negative value to
    // play a failed write.
    int result = 0;
    QList<KcComponentId> saved;
    int saveComponentConfiguration(const KcComponentId& id) override
    {
        // The id is noted before the code is returned, so saves that are made to fail are counted
        // too.
        saved.append(id);
        return result;
    }
};

// Registers the registry for the length of a test.
struct RegistryScope
{
    RecordingRegistry registry;
    RegistryScope() { KcProxyRelay::instance()->setRegistry(&registry); }
    // The relay is a process-wide instance holding a plain pointer. This body runs before the
    // registry member is destroyed, so the relay is not left pointing at a dead object. It sets
    // null, not the previous registry, so scopes must not be nested.
    ~RegistryScope() { KcProxyRelay::instance()->setRegistry(nullptr); }
};

// The spectrograph is declared before the proxy because members are initialised in that order and
// the proxy's initialiser uses it.
struct SpectrographProxyTest : public ::testing::Test
{
    QSharedPointer<KcSpectrographImpl> spectrograph = makeSpectrograph();
    KcProxySpectrograph proxy{componentId("Spectro", ComponentSpectrograph), spectrograph};
};

TEST_F(SpectrographProxyTest, GratingChangeSignalsGratingWavelengthAndRange)
{
    // Done before the spies exist, so the signals of this move are not counted below.
    ASSERT_EQ(proxy.execute(KcOperation("Wavelength", 650.0), true), 0);
    QSignalSpy changed(&proxy, &KcProxy::sigStateChanged);
    // sigUpdateRange is overloaded, so the double version has to be named explicitly.
    QSignalSpy ranges(&proxy, qOverload<QString, double, double>(&KcProxy::sigUpdateRange));
    ASSERT_EQ(proxy.execute(KcOperation("Filter", QStringList{"600 g/mm"}, 0), true), 0);
    // Exactly two signals, and their order matters: the new grating first, then the wavelength
    // that results from it.
    ASSERT_EQ(changed.size(), 2);
    EXPECT_EQ(changed[0].at(0).toString(), "Filter");
    EXPECT_EQ(changed[0].at(1).toString(), "600 g/mm");
    EXPECT_EQ(changed[1].at(0).toString(), "Wavelength");
    double wavelength = 0.0;
    ASSERT_EQ(proxy.getCurrentWavelength(wavelength), 0);
    // The wavelength signalled is the device's, which a grating change moves.
    EXPECT_EQ(changed[1].at(1).toDouble(), wavelength);
    ASSERT_EQ(ranges.size(), 1);
    EXPECT_EQ(ranges[0].at(1).toDouble(), 300.0); // written 1200..300, reported ordered
    EXPECT_EQ(ranges[0].at(2).toDouble(), 1200.0);
    QPair<double, double> range;
    int decimals = 0;
    ASSERT_EQ(proxy.getDoubleRange("Wavelength", range, decimals), 0);
    EXPECT_EQ(range, qMakePair(300.0, 1200.0));
    EXPECT_EQ(decimals, 3);
}

TEST_F(SpectrographProxyTest, RefusedRequestsSignalNothing)
{
    QSignalSpy changed(&proxy, &KcProxy::sigStateChanged);
    // The code depends on the operation: an unknown grating gives -1, an unknown exit port -2. A
    // wavelength of 1.0e7 gives -1 here, although the implementation itself answers -2, so codes
    // of the two layers are not interchangeable.
    EXPECT_EQ(proxy.execute(KcOperation("Filter", QStringList{"Prism"}, 0), true), -1);
    EXPECT_EQ(proxy.execute(KcOperation("Diverter", QStringList{"Top"}, 0), true), -2);
    EXPECT_EQ(proxy.execute(KcOperation("Wavelength", new KcOpEntryDbl(1.0e7)), true), -1);
    // A text is parsed as a whole number, never read as 0 nm.
    KcOperation text("Wavelength", QStringList{"abc"}, 0);
    EXPECT_EQ(proxy.execute(text, true), -2);
    EXPECT_TRUE(changed.isEmpty());
    KcOperation number("Wavelength", QStringList{"512.5"}, 0);
    // Numeric text is accepted and signalled as the number it stands for, so listeners get 512.5
    // and not the string.
    ASSERT_EQ(proxy.execute(number, true), 0);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_NEAR(changed[0].at(1).toDouble(), 512.5, 1e-9);
    // The direct setter refuses as well, and the signal count stays at the one from the accepted
    // move.
    EXPECT_EQ(proxy.setWavelength(std::numeric_limits<double>::quiet_NaN()), -1);
    EXPECT_EQ(changed.size(), 1);
}

TEST_F(SpectrographProxyTest, CalibrationIsWrittenBackAndAFailedWriteIsReported)
{
    double a = 0.0;
    ASSERT_EQ(proxy.wavelengthToAngle("1200 g/mm", 600.0, a), 0);
    // Zero order at 0.5 degrees and 600 nm at its uncalibrated angle a: a valid pair that changes
    // both offset and gain.
    const QList<t_CalibrationTarget> targets{{0.0, 0.5, 0.0}, {600.0, a, 0.0}};
    {
        RegistryScope scope;
        QSignalSpy changed(&proxy, &KcProxy::sigStateChanged);
        // A successful calibration saves the description once and signals the wavelength, since
        // the same grating angle now stands for another wavelength.
        ASSERT_EQ(proxy.calibrate("1200 g/mm", targets), 0);
        ASSERT_EQ(scope.registry.saved.size(), 1);
        EXPECT_EQ(scope.registry.saved[0], proxy.componentId());
        ASSERT_EQ(changed.size(), 1);
        EXPECT_EQ(changed[0].at(0).toString(), "Wavelength");
        // Refused targets: nothing saved.
        EXPECT_EQ(proxy.calibrate("1200 g/mm", {{0.0, 1.0, 0.0}, {600.0, 1.0, 0.0}}), -2);
        EXPECT_EQ(scope.registry.saved.size(), 1);
        scope.registry.result = -8;
        testsupport::LogCapture log;
        // The registry's own code is passed through to the caller. The reset has already taken
        // effect by then, so a non-zero result does not mean that the old calibration is still in
        // force.
        EXPECT_EQ(proxy.factoryCalibration("1200 g/mm"), -8);
        EXPECT_TRUE(log.takeFailures().contains("Calibration applied but not written to the description: Spectro"));
    }
    // The factory calibration was applied all the same.
    QList<t_CalibrationTarget> stored;
    ASSERT_EQ(proxy.getCalibrationTargets("1200 g/mm", stored), 0);
    double angle = 0.0;
    ASSERT_EQ(proxy.wavelengthToAngle("1200 g/mm", 600.0, angle), 0);
    // Under the custom calibration 600 nm needed another setting of the equation; getting the
    // first computed angle a again shows that offset and gain were reset despite the -8.
    EXPECT_DOUBLE_EQ(angle, a);
    // Without a registry there is nowhere to write.
    EXPECT_EQ(proxy.factoryCalibration("1200 g/mm"), -8);
}

TEST_F(SpectrographProxyTest, SingleExitPortHasNoDiverterOperation)
{
    QString xml = spectrographXml();
    // Leaves Front as the only exit port. With nothing to choose from, the operation disappears,
    // but the port is still reported in the context information.
    xml.replace("<Diverter name=\"Side\">1</Diverter>", "");
    QSharedPointer<KcSpectrographImpl> single = makeSpectrograph(xml);
    KcProxySpectrograph singleProxy(componentId("Spectro", ComponentSpectrograph), single);
    QStringList names;
    for (const KcOperation& operation : singleProxy.operations())
        names << operation.name();
    EXPECT_EQ(names, (QStringList{"Filter", "Wavelength"}));
    QMap<QString, QVariant> info;
    singleProxy.updateContextInfo(info);
    EXPECT_EQ(info.value("Spectro/Diverter").toString(), "Front");
}

// Members build on one another from top to bottom: spectrograph and cameras, the spectrometer
// joining them, then the proxies. Reordering them would pass null pointers or uninitialised
// members to later constructors.
struct SpectrometerProxyTest : public ::testing::Test
{
    QSharedPointer<KcSpectrographImpl> spectrograph = makeSpectrograph(spectrographXml(0.0));
    QSharedPointer<PitchCamera> front = makeCamera("Front", QSize(1024, 8), 13.0);
    QSharedPointer<PitchCamera> side = makeCamera("Side", QSize(16, 4));
    QSharedPointer<KcSpectrometerImpl> spectrometer{
        new KcSpectrometerImpl(spectrograph, {front, side}, "Spectrometer")};
    QSharedPointer<KcProxyCamera> frontProxy{new KcProxyCamera(componentId("Front", ComponentCamera), front)};
    QSharedPointer<KcProxyCamera> sideProxy{new KcProxyCamera(componentId("Side", ComponentCamera), side)};
    // This proxy is given the spectrometer, not the bare spectrograph, so changes made through it
    // also pass through the code that updates the camera axes.
    QSharedPointer<KcProxySpectrograph> spectrographProxy{
        new KcProxySpectrograph(componentId("Spectro", ComponentSpectrograph), spectrometer)};
    KcProxySpectrometer proxy{componentId("Spectrometer", ComponentSpectrometer), spectrometer, spectrographProxy,
                              {frontProxy, sideProxy}};
};

TEST_F(SpectrometerProxyTest, ColumnsAndDetectorPositionsConvertBothWays)
{
    ASSERT_EQ(frontProxy->setBinning(QSize(2, 1)), 0);
    ASSERT_EQ(frontProxy->setRoi(QRect(100, 0, 800, 8)), 0);
    double position = 0.0, column = 0.0;
    ASSERT_EQ(proxy.pixelToPosition(10.0, position), 0);
    // 511.5 is (1024 - 1) / 2, the middle of the full sensor, and 13 is the pitch in µm. The
    // region's left edge of 100 counts unbinned columns, so it is added after multiplying by the
    // binning. The result is negative to the left of the middle.
    EXPECT_DOUBLE_EQ(position, -5089.5); // ((2 x 10 + 100) - 511.5) x 13
    ASSERT_EQ(proxy.positionToPixel(-5089.5, column), 0);
    EXPECT_DOUBLE_EQ(column, 10.0);

    // A camera that cannot answer, or no camera at the diverter: -1, the value untouched.
    front->failSize = true;
    position = 7.0;
    EXPECT_EQ(proxy.pixelToPosition(10.0, position), -1);
    EXPECT_EQ(position, 7.0);
    ASSERT_EQ(spectrographProxy->execute(KcOperation("Diverter", QStringList{"Side"}, 0), true), 0);
    EXPECT_EQ(proxy.currentCameraProxy(), sideProxy);
    side->setConfigName("Side");
    // The proxy wraps the very camera that is at the Side port, but under another component name.
    // It is still not found, so the match goes by the proxy's name and not by the camera object.
    QSharedPointer<KcProxyCamera> other(new KcProxyCamera(componentId("Other", ComponentCamera), side));
    KcProxySpectrometer unmatched(componentId("S2", ComponentSpectrometer), spectrometer, spectrographProxy, {other});
    EXPECT_FALSE(unmatched.currentCameraProxy());
    EXPECT_EQ(unmatched.positionToPixel(0.0, column), -1);
}

TEST_F(SpectrometerProxyTest, SpectrographChangesRepublishTheCameraAxes)
{
    // init comes before the spy, so any keys it publishes are not mistaken for the effect of the
    // wavelength change.
    ASSERT_EQ(proxy.init(), 0);
    QSignalSpy keys(frontProxy.data(), &KcProxy::sigContextInfoUpdateKey);
    ASSERT_EQ(spectrographProxy->setWavelength(700.0), 0);
    QStringList updated;
    for (const auto& args : keys)
        updated << args.at(0).toString();
    EXPECT_TRUE(updated.contains("XAxis/Coefs"));
    // The camera proxy must show the same coefficients as the camera itself; a stale copy would
    // put the old wavelengths under the spectrum.
    EXPECT_EQ(frontProxy->contextInfo().value("XAxis/Coefs"), front->contextInfo().value("XAxis/Coefs"));

    QList<double> centres;
    // One acquisition covers about 33 nm here (1023 x 13 µm at roughly 0.0025 nm per µm), so 5 nm
    // is easily within reach.
    ASSERT_EQ(proxy.getAcquisitionList(700.0, 705.0, centres), 0);
    EXPECT_FALSE(centres.isEmpty());
    QSignalSpy nodes(&proxy, &KcProxy::sigAddSystemNode);
    QList<QAction*> actions;
    proxy.menus(actions);
    // The test takes over the menu and deletes it at the end, so its actions may be used only
    // while this pointer lives.
    std::unique_ptr<QMenu> menu(actions.value(0)->menu());
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), "Spectrum Acquisition");
    menu->actions()[0]->trigger();
    ASSERT_EQ(nodes.size(), 1);
    EXPECT_EQ(nodes[0].at(0).toInt(), 10);

    // Drops the fixture's reference. The calls below report a missing resource, which means that
    // the proxies do not keep the spectrometer alive and must check for it on use.
    spectrometer.reset();
    testsupport::LogCapture log;
    EXPECT_EQ(proxy.getAcquisitionList(700.0, 705.0, centres), -2);
    EXPECT_EQ(proxy.setPointOffsets({}), -2);
    QRect region;
    EXPECT_EQ(proxy.getPointRoi("P", region), -2);
    // One message for each of the three refused calls above; the camera query comes afterwards and
    // is not part of the count.
    EXPECT_EQ(log.takeFailures().count("Error: Missing spectro resource"), 3);
    EXPECT_FALSE(proxy.currentCameraProxy());
}

TEST(KcProxyPowerMeter, ReportsTheSensorAndReadsPower)
{
    KdPowerMeter* driver = nullptr;
    ASSERT_EQ(KdPowerMeterFactory::create("Virtual", {}, &driver), 0);
    QSharedPointer<KcPowerMeter> meter(new KcPowerMeter(driver));
    // The meter is opened before the proxy reads the sensor's type and serial number from it.
    ASSERT_EQ(meter->open(), 0);
    KcProxyPowerMeter proxy(componentId("Meter", ComponentPowerMeter), meter);
    QMap<QString, QVariant> info;
    proxy.updateContextInfo(info);
    EXPECT_EQ(info.value("PowerMeter/SensorType").toString(), "Virtual Sensor");
    EXPECT_EQ(info.value("PowerMeter/SensorSn").toString(), "Dummy");
    // The time is passed as a double but read back as an integer.
    ASSERT_EQ(proxy.setReadingTime(2.0), 0);
    int time = 0;
    ASSERT_EQ(proxy.getReadingTime(time), 0);
    EXPECT_EQ(time, 2);
    double power = 0.0;
    ASSERT_EQ(proxy.getPower(532.0, power), 0);
    EXPECT_GT(power, 0.0);
    QSignalSpy nodes(&proxy, &KcProxy::sigAddSystemNode);
    proxy.slotAcqAction();
    ASSERT_EQ(nodes.size(), 1);
    EXPECT_EQ(nodes[0].at(0).toInt(), 36);

    // The proxy holds no owning reference, so releasing the meter here makes it unavailable. The
    // code is -3, unlike the -2 of the spectrometer and analyser proxies.
    meter.reset();
    testsupport::LogCapture log;
    EXPECT_EQ(proxy.getPower(532.0, power), -3);
    EXPECT_EQ(proxy.setReadingTime(1.0), -3);
    EXPECT_EQ(log.takeFailures().count("Error: Missing power meter resource"), 2);
}

TEST(KcProxyOpticSpectrumAnalyzer, SettingsTracesAndRanges)
{
    KdOpticSpectrumAnalyzer* driver = nullptr;
    ASSERT_EQ(KdOpticSpectrumAnalyzerFactory::create("OSA_VIRTUAL", {}, &driver), 0);
    QSharedPointer<KcOpticSpectrumAnalyzer> analyzer(new KcOpticSpectrumAnalyzer(driver));
    ASSERT_EQ(analyzer->open(), 0);
    KcProxyOpticSpectrumAnalyzer proxy(componentId("Osa", ComponentOsa), analyzer);
    QSignalSpy changed(&proxy, &KcProxy::sigStateChanged);
    // The averaging count is the value truncated toward zero, and that is what is signalled.
    ASSERT_EQ(proxy.execute(KcOperation("Avg. Time", 12.7), true), 0);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0].at(1).toInt(), 12);
    int count = 0;
    ASSERT_EQ(proxy.getAveraging(count), 0);
    EXPECT_EQ(count, 12);
    // A text that is not one of the analyser's is refused before it reaches the analyser.
    EXPECT_EQ(proxy.execute(KcOperation("Level Scale", QStringList{"Cubic"}, 0), true), -2);
    // Text for a numeric setting must parse as a number; "wide" is refused and signals nothing.
    EXPECT_EQ(proxy.execute(KcOperation("Span", QStringList{"wide"}, 0), true), -2);
    EXPECT_EQ(changed.size(), 1);
    // The resolution is handled as text, and the leading zero has to survive the round trip.
    ASSERT_EQ(proxy.setResolution("02.00"), 0);
    QString text;
    ASSERT_EQ(proxy.getResolution(text), 0);
    EXPECT_EQ(text, "02.00");
    ASSERT_EQ(proxy.execute(KcOperation("Wavelenght", 800.0), true), 0);
    QList<QPointF> trace;
    ASSERT_EQ(proxy.acquire(trace), 0);
    ASSERT_EQ(trace.size(), 100); // the simulated sweep: 100 points from centre - 50 nm
    // With the centre set to 800 nm above, the sweep starts at 800 - 50 = 750 nm.
    EXPECT_EQ(trace.first(), QPointF(750.0, 0.0));
    QPair<int, int> range;
    ASSERT_EQ(proxy.getIntRange("Avg. Time", range), 0);
    EXPECT_EQ(range, qMakePair(1, 1000));

    analyzer.reset();
    testsupport::LogCapture log;
    EXPECT_EQ(proxy.init(), -2);
    EXPECT_TRUE(proxy.operations().isEmpty());
    EXPECT_TRUE(proxy.resolutionNames().isEmpty());
    EXPECT_EQ(proxy.acquire(trace), -2);
    // init, operations, resolutionNames and acquire each log the missing analyser once. The two
    // list getters have no code to return, so the empty list and the log are their only signs of
    // failure.
    EXPECT_EQ(log.takeFailures().count("Error: Missing OSA resource"), 4);
}

} // namespace
