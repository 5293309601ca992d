// The spectroscopy proxies over the instrument simulators: the SP-2300i and the Gentec meter on
// pseudo-terminals, the galvanometer controller and the Ando analyser behind the fake FTDI
// backend. What the proxies send is what the instruments receive; what they signal is what the
// instruments report.
#include "components/system/SpectroFixture.h"

#include "KdFtdiFakeBackend.h"
#include "KdFtdiFamilySims.h"
#include "KdGalvanometer.h"
#include "KdOpticSpectrumAnalyzer.h"
#include "KdPowerMeter.h"
#include "KdSerialFamilySims.h"
#include "KdSpectrographPrinceton.h"
#include "devices/KcOpticSpectrumAnalyzer.h"
#include "devices/KcPowerMeter.h"
#include "drivers/KdClock.h"
#include "system/stage/KcProxyGalvanometerXY.h"
#include "system/spectroscopy/KcProxyOpticSpectrumAnalyzer.h"
#include "system/spectroscopy/KcProxyPowerMeter.h"
#include "system/spectroscopy/KcProxySpectrograph.h"

#include <gtest/gtest.h>

#include <QDomDocument>
#include <QSignalSpy>

#include <algorithm>

using namespace spectrofixture;

namespace {

typedef std::vector<std::string> Lines;

// Compares whole lines, so a match cannot come from a longer request: "12 GRATING" would not count
// as "2 GRATING".
bool contains(const Lines& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(SpectroSimulators, SpectrographProxyDrivesTheSP2300i)
{
    // The clock is declared before the scope that points to it, so it is destroyed after it. The
    // port and the driver are created inside the scope and therefore run on this clock.
    KdLineClock clock;
    KdClockScope clockScope(&clock);
    KdPortFolder folder;
    auto sim = std::make_shared<KdSP2300iSim>("12345");
    KdPtyPort port(folder.path(), 3, sim);
    ASSERT_TRUE(port.ok());
    KdSpectrographPrinceton* driver = nullptr;
    ASSERT_EQ(KdSpectrographPrincetonFactory::create("SP2300i", {"SerialNumber=\"12345\""}, &driver), 0);
    QSharedPointer<KcSpectrographImpl> spectrograph(new KcSpectrographImpl(driver, "Spectro"));
    QString xml = spectrographXml(0.0);
    // Both names get their blaze suffix before the configuration is read. The Filter operation
    // below picks its grating by this full text, so the two places have to change together.
    xml.replace("\"1200 g/mm\"", "\"1200 g/mm BLZ= 500NM\"").replace("\"600 g/mm\"", "\"600 g/mm BLZ= 750NM\"");
    QDomDocument document;
    ASSERT_EQ(KcSpectrographImpl::readConfiguration(parseElement(xml, document), spectrograph.data()), 0);
    ASSERT_EQ(spectrograph->initialize(), 0);
    // Starts on grating 3, so that selecting the 600 g/mm grating later is a change to another
    // one.
    sim->withState([&sim] { sim->grating = 3; });
    KcProxySpectrograph proxy(componentId("Spectro", ComponentSpectrograph), spectrograph);

    // Drops what initialize() and the proxy's construction sent. The checks below then see the
    // requests of the wavelength change alone.
    sim->clearRequests();
    QSignalSpy changed(&proxy, &KcProxy::sigStateChanged);
    ASSERT_EQ(proxy.execute(KcOperation("Wavelength", 600.0), true), 0);
    // Uncalibrated and without inclusion the drive goes to the wavelength itself.
    EXPECT_TRUE(contains(sim->requests(), "600.000000 GOTO"));
    ASSERT_EQ(changed.size(), 1);
    EXPECT_NEAR(changed[0].at(1).toDouble(), 600.0, 1e-9);
    // Values are read from the instrument, not remembered from the request.
    sim->withState([&sim] { sim->wavelength = "599.950"; });
    QVariant value;
    ASSERT_EQ(proxy.getValue("Wavelength", value), 0);
    EXPECT_NEAR(value.toDouble(), 599.95, 1e-9);

    sim->clearRequests();
    // This form of KcOperation takes a list of choices and the index of the chosen one, here a
    // list of one with index 0. The proxy turns the grating's name into its number: "600 g/mm BLZ=
    // 750NM" goes out as "2 GRATING".
    ASSERT_EQ(proxy.execute(KcOperation("Filter", QStringList{"600 g/mm BLZ= 750NM"}, 0), true), 0);
    EXPECT_TRUE(contains(sim->requests(), "2 GRATING"));
    sim->clearRequests();
    ASSERT_EQ(proxy.execute(KcOperation("Diverter", QStringList{"Side"}, 0), true), 0);
    EXPECT_TRUE(contains(sim->requests(), "SIDE"));
    // Nothing that is not a number reaches the instrument.
    sim->clearRequests();
    EXPECT_LT(proxy.execute(KcOperation("Wavelength", QStringList{"5x"}, 0), true), 0);
    EXPECT_LT(proxy.setWavelength(std::numeric_limits<double>::infinity()), 0);
    // Looks for GOTO anywhere in a request instead of comparing whole lines, because a drive to
    // whatever target would be wrong here. Other requests may still appear.
    for (const std::string& request : sim->requests())
        EXPECT_EQ(request.find("GOTO"), std::string::npos) << request;
}

// The meter's line is waited for on the line clock, not by the search's 100 ms time-out in
// real time.
TEST(SpectroSimulators, PowerMeterProxyReportsTheGentecSensor)
{
    KdLineClock clock;
    KdClockScope scope(&clock);
    KdPortFolder folder;
    auto sim = std::make_shared<KdGentecSim>();
    KdPtyPort port(folder.path(), 4, sim);
    ASSERT_TRUE(port.ok());
    KdPowerMeter* driver = nullptr;
    // No serial number is passed, so the meter has to be found through the port folder.
    ASSERT_EQ(KdPowerMeterFactory::create("Gentec", {}, &driver), 0);
    QSharedPointer<KcPowerMeter> meter(new KcPowerMeter(driver));
    ASSERT_EQ(meter->open(), 0);
    KcProxyPowerMeter proxy(componentId("Meter", ComponentPowerMeter), meter);
    QMap<QString, QVariant> info;
    proxy.updateContextInfo(info);
    EXPECT_EQ(info.value("PowerMeter/SensorType").toString(), "XLP12-3S-H2");
    EXPECT_EQ(info.value("PowerMeter/SensorSn").toString(), "218876");
}

// Each scope takes the address of the object declared just before it. Members are built in this
// order and destroyed in reverse, so the clock and the backend outlive the scopes pointing to
// them. Keep the order when adding members.
struct FtdiSimulators : public ::testing::Test
{
    KdVirtualClock clock;
    KdClockScope clockScope{&clock};
    KdFtdiFakeBackend backend;
    KdFtdiBackendScope backendScope{&backend};
};

TEST_F(FtdiSimulators, GalvanometerProxyMovesTheController)
{
    auto sim = std::make_shared<KdQuarvoGalvoSim>();
    // The device has to be known to the backend before create() looks for it. Here SerialNumber
    // matches the first string, "GV01".
    backend.addDevice("GV01", "Galvo", sim);
    KdGalvanometer* driver = nullptr;
    ASSERT_EQ(KdGalvanometerFactory::create("QuarvoLab", {"SerialNumber=\"GV01\""}, &driver), 0);
    QSharedPointer<KcGalvanometer> galvanometer(new KcGalvanometer(driver, "Galvo"));
    ASSERT_EQ(galvanometer->open(), 0);
    auto objective = QSharedPointer<ObjectiveStub>::create(QStringList{"10x"});
    KcProxyGalvanometerXY proxy(componentId("Scan", ComponentXYGalvanometer), objective, galvanometer);
    QDomDocument document;
    ASSERT_EQ(KcProxyGalvanometerXY::loadConfiguration(parseElement(galvanometerXml(), document), &proxy), 0);
    // Both positions are read after the second move, so the X move must also leave the Y axis
    // where the first move put it.
    ASSERT_EQ(proxy.moveY(2.0), 0);
    ASSERT_EQ(proxy.moveX(3.0), 0);
    EXPECT_EQ(sim->positions[0], 6);
    EXPECT_EQ(sim->positions[1], 8);
    sim->clearRequests();
    // 150 lies outside the configured range. For a pushed point one bad coordinate is enough: x =
    // 0 is fine, y = -150 is not, and the whole point is refused with -4 before a request is sent.
    EXPECT_EQ(proxy.moveX(150.0), -4);
    EXPECT_EQ(proxy.pushPoint(0.0, -150.0), -4);
    EXPECT_TRUE(sim->requests().empty());
}

TEST_F(FtdiSimulators, AnalyzerProxySetsTheAndo)
{
    auto sim = std::make_shared<KdAndoSim>();
    // Unlike in the galvanometer test, SerialNumber here matches the second string, "AQ6317B", and
    // not "FT2".
    backend.addDevice("FT2", "AQ6317B", sim);
    KdOpticSpectrumAnalyzer* driver = nullptr;
    ASSERT_EQ(KdOpticSpectrumAnalyzerFactory::create("OSA_ANDO", {"SerialNumber=AQ6317B"}, &driver), 0);
    QSharedPointer<KcOpticSpectrumAnalyzer> analyzer(new KcOpticSpectrumAnalyzer(driver));
    ASSERT_EQ(analyzer->open(), 0);
    KcProxyOpticSpectrumAnalyzer proxy(componentId("Osa", ComponentOsa), analyzer);
    sim->clearRequests();
    QSignalSpy changed(&proxy, &KcProxy::sigStateChanged);
    // The operation is found by this exact string, so it has to be spelled as the proxy spells it.
    // The value goes out with two decimals: 1550.0 becomes "CTRWL1550.00".
    ASSERT_EQ(proxy.execute(KcOperation("Wavelenght", 1550.0), true), 0);
    EXPECT_TRUE(contains(sim->requests(), "CTRWL1550.00"));
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0].at(1).toDouble(), 1550.0);
    sim->clearRequests();
    // The two refusals have their own codes: -1 for a wavelength out of range, -2 for a resolution
    // the analyser does not offer. Neither sends a request nor signals a change, so the spy still
    // holds the one signal from 1550.
    EXPECT_EQ(proxy.execute(KcOperation("Wavelenght", 2000.0), true), -1);
    EXPECT_EQ(proxy.execute(KcOperation("Resolution", QStringList{"00.07"}, 0), true), -2);
    EXPECT_TRUE(sim->requests().empty());
    EXPECT_EQ(changed.size(), 1);
}

} // namespace
