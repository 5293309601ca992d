// A calibration applied to a connected system's filter or spectrograph is written back into
// its description file: read again at the next connection, and never written half (a failed
// write leaves the old file and is reported).

#include "SystemFixture.h"
#include "TestSupport.h"

#include "devices/KcSimulatedBench.h"
#include "drivers/KdClock.h"
#include "system/filter/KcProxyFilter.h"
#include "system/spectroscopy/KcProxySpectrograph.h"

#include <QDir>
#include <QPointF>

#include <cmath>

namespace {

// A simulated tunable filter whose grating has a factory and a current calibration (the
// current one only when withCurrent); device holds the "Device" children after the serial.
QString writeBackFilter(const QString& name, bool withCurrent = true,
                        const QString& device = "<Sn>SIM-WB-1</Sn><Transport>Simulated</Transport>")
{
    const QString calibration = "<Calibration Type=\"%1\"><User>Factory</User><DateTime>20260101000000</DateTime>"
                                "<Temperature>20</Temperature><Offset>0</Offset><Factor>1</Factor>"
                                "<FocalLength>1</FocalLength><FocalLengthCoef>0</FocalLengthCoef></Calibration>";
    return QString("<Component Type=\"Filter\" Id=\"%1\" Kind=\"Lightbay\">%2<Grating><GeneralInfo>"
                   "<GratingName>VIS</GratingName><FWHM>10</FWHM><StageOffset>0</StageOffset><BeamSide>Left</BeamSide>"
                   "<CalibStep>10</CalibStep><MinLinCorForCal>0.9</MinLinCorForCal></GeneralInfo><Range>"
                   "<RegLower>450</RegLower><RegUpper>750</RegUpper><ExtLower>420</ExtLower><ExtUpper>780</ExtUpper>"
                   "</Range><Mode>Transmission</Mode><Period>500</Period>%3%4</Grating></Component>")
        .arg(name, device.isEmpty() ? QString() : "<Device>" + device + "<FilterMotorId>0</FilterMotorId></Device>",
             calibration.arg("Mfg"), withCurrent ? calibration.arg("Current") : QString());
}

QString writeBackSystem(const QString& parts)
{
    return "<System Type=\"System\" Id=\"Bench\">" + parts + "</System>";
}

// The system's filter, after a connection through the registry.
QSharedPointer<KcProxyFilter> writeBackConnect(const KcComponentId& id)
{
    QString message;
    EXPECT_EQ(KuiSystemMgr::instance()->addSystem(id, nullptr, &message), 0) << message.toStdString();
    const QList<QSharedPointer<KcProxyFilter>> filters = KuiSystemMgr::instance()->systemProxies<KcProxyFilter>(id);
    return filters.isEmpty() ? QSharedPointer<KcProxyFilter>() : filters.first();
}

// One reference 5 nm above what the filter believes it passes at 600 nm: a new offset.
int writeBackCalibrate(KcProxyFilter& filter)
{
    EXPECT_EQ(filter.moveToWavelength(600.0), 0);
    double angle = 0.0;
    EXPECT_EQ(filter.getAngle(angle), 0);
    QString warning;
    EXPECT_EQ(filter.manualCalibrate("VIS", {QPointF(605.0, angle)}, warning), 0) << warning.toStdString();
    return filter.applyCalibration("VIS");
}

} // namespace

// Calibrate, write, reconnect: the filter starts with the same calibration, and converts as
// it did; the factory calibration stays as it was. A grating described without a current
// calibration gains one.
TEST_F(SystemTest, FilterCalibrationSurvivesReconnection)
{
    KdVirtualClock clock;
    KdClockScope scope(&clock);
    for (const bool withCurrent : {true, false}) {
        SCOPED_TRACE(withCurrent);
        const QString path = writeDescription("bench.xml", writeBackSystem(writeBackFilter("TunableFilter", withCurrent)));
        const KcComponentId id = systemId(path, "Bench", ComponentSystem);
        QSharedPointer<KcProxyFilter> filter = writeBackConnect(id);
        ASSERT_TRUE(filter);
        KcFilterCalibration factory;
        ASSERT_EQ(filter->getCalibration("VIS", factory), 0);
        ASSERT_EQ(writeBackCalibrate(*filter), 0);
        KcFilterCalibration applied;
        ASSERT_EQ(filter->getCalibration("VIS", applied), 0);
        ASSERT_NE(applied.offset, factory.offset);
        double wavelength = 0.0;
        ASSERT_EQ(filter->angleToWavelength("VIS", 36.0, wavelength, false), 0);
        double byFactory = 0.0;
        ASSERT_EQ(filter->angleToWavelength("VIS", 36.0, byFactory, true), 0);
        EXPECT_GT(std::fabs(byFactory - wavelength), 1.0);
        const QByteArray written = testsupport::readFile(path);
        EXPECT_TRUE(written.startsWith("<Description>\n  <System")) << written.constData(); // indented by two
        filter.clear();
        KuiSystemMgr::instance()->removeSystem(id);

        filter = writeBackConnect(id);
        ASSERT_TRUE(filter);
        KcFilterCalibration reread;
        ASSERT_EQ(filter->getCalibration("VIS", reread), 0);
        EXPECT_DOUBLE_EQ(reread.offset, applied.offset);
        EXPECT_DOUBLE_EQ(reread.factor, applied.factor);
        EXPECT_EQ(reread.dateTime.toString("yyyyMMddhhmmss"), applied.dateTime.toString("yyyyMMddhhmmss"));
        double again = 0.0;
        ASSERT_EQ(filter->angleToWavelength("VIS", 36.0, again, false), 0);
        EXPECT_NEAR(again, wavelength, 1e-9);
        ASSERT_EQ(filter->angleToWavelength("VIS", 36.0, again, true), 0);
        EXPECT_NEAR(again, byFactory, 1e-9); // the factory model, untouched
        filter.clear();
        KuiSystemMgr::instance()->removeSystem(id);
    }
    KcSimulatedBench::instance().reset();
}

// A write that cannot happen is reported as -8 by the filter, whose new calibration stays in
// use, and the old file stays as it was; the registry answers -3 for a system gone.
TEST_F(SystemTest, FailedWriteBackLeavesTheOldDescription)
{
    KdVirtualClock clock;
    KdClockScope scope(&clock);
    QTemporaryDir outer;
    ASSERT_TRUE(outer.isValid());
    const QString folderPath = outer.filePath("lab");
    ASSERT_TRUE(QDir().mkpath(folderPath));
    const QString path = folderPath + "/bench.xml";
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(("<Description>" + writeBackSystem(writeBackFilter("TunableFilter")) + "</Description>").toUtf8());
    }
    const QByteArray before = testsupport::readFile(path);
    const KcComponentId id = systemId(path, "Bench", ComponentSystem);
    QSharedPointer<KcProxyFilter> filter = writeBackConnect(id);
    ASSERT_TRUE(filter);

    // The folder is gone while the system is connected: no temporary file can be made there.
    ASSERT_TRUE(QDir().rename(folderPath, outer.filePath("moved")));
    testsupport::LogCapture log("WRN");
    EXPECT_EQ(writeBackCalibrate(*filter), -8);
    const QStringList failures = log.takeFailures();
    EXPECT_TRUE(failures.contains("Cannot open configuration file: " + path)) << failures.join(" / ").toStdString();
    ASSERT_TRUE(QDir().rename(outer.filePath("moved"), folderPath));
    EXPECT_EQ(testsupport::readFile(path), before);
    KcFilterCalibration applied;
    ASSERT_EQ(filter->getCalibration("VIS", applied), 0);
    EXPECT_NE(applied.offset, 0.0);
    EXPECT_EQ(QDir(folderPath).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"bench.xml"});

    // Once the folder is back, the values kept in memory are written.
    EXPECT_EQ(KuiSystemMgr::instance()->saveComponentConfiguration(filter->componentId()), 0);
    EXPECT_NE(testsupport::readFile(path), before);

    const KcComponentId filterId = filter->componentId();
    filter.clear();
    KuiSystemMgr::instance()->removeSystem(id);
    testsupport::LogCapture gone("WRN");
    EXPECT_EQ(KuiSystemMgr::instance()->saveComponentConfiguration(filterId), -3);
    EXPECT_EQ(gone.takeFailures(),
              QStringList{"System not found: File: " + path + " | System: Bench | Component: TunableFilter | "});
    KcSimulatedBench::instance().reset();
}

// The element the write-back looks for must be there with exactly one "Device": otherwise -8
// and the file is not rewritten. A component without calibration writes nothing and is 0.
TEST_F(SystemTest, WriteBackRefusesAFilterElementItCannotTrust)
{
    KdVirtualClock clock;
    KdClockScope scope(&clock);
    const QString path = writeDescription("bench.xml", writeBackSystem(writeBackFilter("TunableFilter")
                                                                       + camera("Cam", "VC-WB")));
    const KcComponentId id = systemId(path, "Bench", ComponentSystem);
    QSharedPointer<KcProxyFilter> filter = writeBackConnect(id);
    ASSERT_TRUE(filter);
    const QSharedPointer<KuiSystem> system = KuiSystemMgr::instance()->system(id);
    ASSERT_TRUE(system);
    const QByteArray before = testsupport::readFile(path);

    QSharedPointer<KcProxy> cameraProxy;
    ASSERT_EQ(system->getProxy<KcProxy>("Cam", &cameraProxy, nullptr), 0);
    EXPECT_EQ(system->writeComponentConfiguration(cameraProxy->componentId()), 0);
    EXPECT_EQ(testsupport::readFile(path), before);
    // A component the system does not hold.
    KcComponentId stranger = filter->componentId();
    stranger = KcComponentId(stranger.configurationLocation(), stranger.systemName(), "Other", ComponentFilter,
                             "Lightbay");
    EXPECT_EQ(system->writeComponentConfiguration(stranger), -8);

    // A second "Device" appears in the element: which one holds the gratings is unclear.
    // The system's own document (a copy of its reader shares it).
    KcDataConverter shared = system->description();
    QDomElement live = shared.document().documentElement().firstChildElement("System").firstChildElement("Component");
    live.appendChild(live.ownerDocument().createElement("Device"));
    testsupport::LogCapture log("WRN");
    EXPECT_EQ(system->writeComponentConfiguration(filter->componentId()), -8);
    EXPECT_EQ(log.takeFailures(), QStringList{"Filter TunableFilter device not found"});
    live.removeChild(live.lastChildElement("Device"));
    live.removeChild(live.firstChildElement("Device"));
    EXPECT_EQ(system->writeComponentConfiguration(filter->componentId()), -8);
    EXPECT_EQ(testsupport::readFile(path), before);
    filter.clear();
    KuiSystemMgr::instance()->removeSystem(id);
    KcSimulatedBench::instance().reset();
}

// A spectrograph's factory calibration rewrites the calibration list of its grating in the
// file: offset 0 and gain 1 for its exit port.
TEST_F(SystemTest, SpectrographCalibrationIsWrittenIntoItsElement)
{
    const QString path = writeDescription(
        "spectro.xml",
        "<System Type=\"System\" Id=\"Bench\"><Component Type=\"Spectrograph\" Id=\"SG\" Kind=\"Virtual\"><Device>"
        "<property name=\"SerialNumber\">SG-WB</property><property name=\"GratingName\">1200 g/mm</property></Device>"
        "<Configuration><FocalLength>300</FocalLength><Inclusion>30</Inclusion><GratingList>"
        "<Grating name=\"1200 g/mm\"><WavelengthMinimum>400</WavelengthMinimum><WavelengthMaximum>900"
        "</WavelengthMaximum><CalibrationList><Calibration name=\"Cam\"><Offset>0.5</Offset><Gain>1.25</Gain>"
        "<FocalLength>300</FocalLength><Dispersion2ndOrder>0</Dispersion2ndOrder></Calibration></CalibrationList>"
        "</Grating></GratingList><DiverterList><Diverter name=\"Cam\">0</Diverter></DiverterList></Configuration>"
        "</Component></System>");
    const KcComponentId id = systemId(path, "Bench", ComponentSystem);
    QString message;
    ASSERT_EQ(KuiSystemMgr::instance()->addSystem(id, nullptr, &message), 0) << message.toStdString();
    const QList<QSharedPointer<KcProxySpectrograph>> spectrographs =
        KuiSystemMgr::instance()->systemProxies<KcProxySpectrograph>(id);
    ASSERT_EQ(spectrographs.size(), 1);
    ASSERT_EQ(spectrographs.first()->factoryCalibration("1200 g/mm"), 0);

    KcDataConverter reread;
    ASSERT_EQ(reread.open(id, nullptr), 0);
    const QDomElement calibration = reread.document()
                                        .documentElement()
                                        .firstChildElement("System")
                                        .firstChildElement("Component")
                                        .firstChildElement("Configuration")
                                        .firstChildElement("GratingList")
                                        .firstChildElement("Grating")
                                        .firstChildElement("CalibrationList")
                                        .firstChildElement("Calibration");
    ASSERT_FALSE(calibration.isNull());
    EXPECT_EQ(calibration.attribute("name"), "Cam");
    EXPECT_EQ(calibration.firstChildElement("Offset").text(), "0");
    EXPECT_EQ(calibration.firstChildElement("Gain").text(), "1");
    EXPECT_EQ(calibration.firstChildElement("FocalLength").text(), "300");
    KuiSystemMgr::instance()->removeSystem(id);
}
