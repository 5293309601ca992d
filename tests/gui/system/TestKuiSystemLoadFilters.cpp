// The tunable-filter loader of a connected system: good, missing and broken filter
// descriptions, the Lightbay units it opens or shares, and the shipped simulated imager
// whose camera sees the wavelength its filter passes.

#include "SystemFixture.h"
#include "TestSupport.h"

#include "devices/KcLightbay.h"
#include "devices/KcSimulatedBench.h"
#include "gui/CorvaneApp/SimulatedImagerChecks.h"
#include "drivers/KdClock.h"
#include "gui/system/KuiSystem.h"
#include "system/camera/KcProxyCamera.h"
#include "system/filter/KcProxyFilter.h"
#include "system/illumination/KcProxyShutterArray.h"
#include "description/KcDataConverter.h"

#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <cmath>

namespace {

// A transmission grating of period 500 nm (wavelength = 1000 sin of the grating angle).
QString filterLoadGrating(const QString& name, const QString& period = "500")
{
    return QString("<Grating><GeneralInfo><GratingName>%1</GratingName><FWHM>10</FWHM><StageOffset>0</StageOffset>"
                   "<BeamSide>Left</BeamSide><CalibStep>10</CalibStep><MinLinCorForCal>0.9</MinLinCorForCal>"
                   "</GeneralInfo><Range><RegLower>450</RegLower><RegUpper>750</RegUpper><ExtLower>420</ExtLower>"
                   "<ExtUpper>780</ExtUpper></Range><Mode>Transmission</Mode><Period>%2</Period></Grating>")
        .arg(name, period);
}

// A filter component on the unit of serial; device holds extra "Device" children.
QString filterLoadElement(const QString& name, const QString& serial, const QString& device,
                          const QString& gratings)
{
    return QString("<Component Type=\"Filter\" Id=\"%1\" Kind=\"Lightbay\"><Device><Sn>%2</Sn>"
                   "<FilterMotorId>0</FilterMotorId>%3</Device>%4</Component>")
        .arg(name, serial, device, gratings);
}

const QString filterLoadSimulated = "<Transport>Simulated</Transport>";

KcDataConverter filterLoadParsed(const QString& elements)
{
    KcDataConverter converter;
    EXPECT_EQ(converter.parse(("<Description>" + elements + "</Description>").toUtf8()), 0);
    return converter;
}

KcComponentId filterLoadId(const QString& name)
{
    return KcComponentId("", name, name, ComponentFilter, "Lightbay");
}

} // namespace

// Each description gives its result, message, logged reason and what the system keeps.
TEST_F(SystemTest, FilterLoaderBuildsOnlyFromAGoodDescription)
{
    const QString unreadable = "Unable to unserialize filter F information. Configuration file may be corrupted.";
    struct Case {
        const char* name;
        QString elements;
        int result;
        QString message;
        QString logged; // a failure line expected among the logged ones
        int units;
    };
    const QList<Case> cases = {
        {"simulated unit", filterLoadElement("F", "SIM-1", filterLoadSimulated, filterLoadGrating("VIS")), 0, "", "",
         1},
        {"explicit USB transport without hardware",
         filterLoadElement("F", "LB-NONE", "<Transport>USB</Transport>", filterLoadGrating("VIS")), -2,
         "Failure to open filter LB-NONE.", "", 0},
        {"no component of that name", filterLoadElement("G", "SIM-1", filterLoadSimulated, filterLoadGrating("VIS")),
         -2, unreadable, "Filter F not found", 0},
        {"no device", "<Component Type=\"Filter\" Id=\"F\" Kind=\"Lightbay\"/>", -2, unreadable,
         "Filter F device not found", 0},
        {"device without serial number",
         "<Component Type=\"Filter\" Id=\"F\"><Device><FilterMotorId>0</FilterMotorId></Device></Component>", -2,
         unreadable, "<Sn> field is missing from configuration", 0},
        {"grating of period 0", filterLoadElement("F", "SIM-1", filterLoadSimulated, filterLoadGrating("VIS", "0")),
         -2, unreadable, "Grating VIS is not usable", 0},
        {"unknown transport", filterLoadElement("F", "SIM-1", "<Transport>Carrier pigeon</Transport>",
                                                filterLoadGrating("VIS")),
         -2, unreadable, "Unknown filter transport Carrier pigeon", 0},
        // The unit opens, the proxy finds no filter to turn.
        {"no grating", filterLoadElement("F", "SIM-1", filterLoadSimulated, ""), -2,
         "Filter master proxy F initialization failure", "Filter master proxy F initialization failure", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KuiSystem system(filterLoadParsed(c.elements));
        testsupport::LogCapture log("WRN");
        QString message = "stale";
        EXPECT_EQ(system.loadFilter(filterLoadId("F"), nullptr, &message), c.result);
        EXPECT_EQ(message, c.message);
        if (!c.logged.isEmpty()) {
            const QStringList failures = log.takeFailures();
            EXPECT_TRUE(failures.contains(c.logged)) << failures.join(" / ").toStdString();
        }
        EXPECT_EQ(system.lightbayUnits().size(), c.units);
        QSharedPointer<KcProxyFilter> proxy;
        EXPECT_EQ(system.getProxy<KcProxyFilter>("F", &proxy, nullptr) == 0, c.result == 0);
        if (proxy) {
            EXPECT_EQ(proxy->physicalFilterList(), QStringList{"VIS"});
            EXPECT_EQ(proxy->moveToWavelength(600.0), 0);
            double wavelength = 0.0;
            EXPECT_EQ(proxy->getRealWavelength(wavelength), 0);
            EXPECT_NEAR(wavelength, 600.0, 1e-9);
        }
        system.release();
    }
    KcSimulatedBench::instance().reset();
}

// Two filters naming one serial number share one unit, which holds the gratings of both; a
// third on another serial number opens its own.
TEST_F(SystemTest, FiltersOnOneSerialNumberShareTheirUnit)
{
    KuiSystem system(filterLoadParsed(
        "<System Type=\"System\" Id=\"Sys\">"
        + filterLoadElement("A", "SIM-1", filterLoadSimulated, filterLoadGrating("VIS"))
        + filterLoadElement("B", "SIM-1", filterLoadSimulated, filterLoadGrating("NIR"))
        + filterLoadElement("C", "SIM-2", filterLoadSimulated, filterLoadGrating("UV")) + "</System>"));
    QString message;
    EXPECT_EQ(system.initialize(KcComponentId("", "Sys", "Sys", ComponentSystem, ""), nullptr, &message), 0);
    EXPECT_EQ(message, "");
    const QList<QSharedPointer<KcLightbay>> units = system.lightbayUnits();
    ASSERT_EQ(units.size(), 2);
    EXPECT_EQ(units.at(0)->filterNames(), (QList<QString>{"VIS", "NIR"}));
    EXPECT_EQ(units.at(1)->filterNames(), QList<QString>{"UV"});
    EXPECT_EQ(KuiSystem::indexOfLightbay(units, "SIM-2"), 1);
    EXPECT_EQ(KuiSystem::indexOfLightbay(units, "SIM-3"), -1);
    EXPECT_EQ(system.getProxies<KcProxyFilter>().size(), 3);
    system.release();
    KcSimulatedBench::instance().reset();
}

// The shipped imager connects every component; its system's bench follows the grating its
// filter's motor turns, and the camera's frames show the scene through the grating's field.
TEST_F(SystemTest, ShippedImagerFilterDrivesTheSimulatedCamera)
{
    KdVirtualClock clock;
    KdClockScope scope(&clock);
    const KcComponentId id =
        systemId(QString(CORVANE_DEVICES_DIR) + "/SimulatedImager.xml", "SimulatedImager", ComponentSystem);
    testsupport::LogCapture log("WRN");
    QString message = "stale";
    ASSERT_EQ(KuiSystemMgr::instance()->addSystem(id, nullptr, &message), 0);
    EXPECT_EQ(message, "");
    // Nothing failed on the way (the offscreen platform's own remarks aside).
    QStringList failures = log.takeFailures();
    failures.erase(std::remove_if(failures.begin(), failures.end(),
                                  [](const QString& line) { return line.contains(" WRN - Qt - "); }),
                   failures.end());
    EXPECT_TRUE(failures.isEmpty()) << failures.join(" / ").toStdString();
    const QSharedPointer<KuiSystem> system = KuiSystemMgr::instance()->system(id);
    ASSERT_TRUE(system);
    QSharedPointer<KcProxyFilter> filter;
    ASSERT_EQ(system->getProxy<KcProxyFilter>("TunableFilter", &filter, nullptr), 0);
    QSharedPointer<KcProxyCamera> camera;
    ASSERT_EQ(system->getProxy<KcProxyCamera>("ImagerCamera", &camera, nullptr), 0);
    const std::shared_ptr<KcSimulatedBench> bench = system->simulatedBench();
    ASSERT_TRUE(bench);
    // Connected in broadband (the filter's broadband position, off the grating): the camera
    // sees the scene without a filter.
    bool filtering = true;
    ASSERT_EQ(filter->isFiltering(filtering), 0);
    EXPECT_FALSE(filtering);
    EXPECT_TRUE(bench->isBroadband());
    ASSERT_EQ(filter->setFiltering(true), 0);
    // Without the frames' noise and counter, every pixel can be told.
    bench->setLive(false);

    QMutex mutex;
    QVector<KCamData> frame;
    QSize size;
    int frames = 0;
    QObject::connect(camera.data(), &KcProxyCamera::sigImage, camera.data(),
                     [&](KError code, QVector<KCamData> image, QSize dimension) {
                         QMutexLocker lock(&mutex);
                         if (code == 0) {
                             frame = image;
                             size = dimension;
                             ++frames;
                         }
                     },
                     Qt::DirectConnection);
    double exposure = 0.0;
    ASSERT_EQ(camera->getExposureTime(exposure), 0);
    for (const double wanted : {450.0, 500.0, 620.0, 745.0}) {
        SCOPED_TRACE(wanted);
        ASSERT_EQ(filter->moveToWavelength(wanted), 0);
        // Up to the motor's step of 0.01 degree.
        EXPECT_NEAR(bench->wavelength(), wanted, 0.1);
        double angle = 0.0;
        ASSERT_EQ(filter->getAngle(angle), 0);
        int before = 0;
        {
            QMutexLocker lock(&mutex);
            before = frames;
        }
        ASSERT_EQ(camera->snapShot(), 0);
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                QMutexLocker lock(&mutex);
                return frames > before;
            },
            testsupport::kGenerousWaitMs));
        QMutexLocker lock(&mutex);
        ASSERT_EQ(size, QSize(640, 512));
        ASSERT_EQ(frame.size(), size.width() * size.height());
        // Rows through both rows of patches and the target: each pixel the class there, seen at
        // its column's wavelength of the grating's field, the motor on its step.
        for (int y : {100, 300, 360}) {
            for (int x = 0; x < size.width(); ++x) {
                ASSERT_EQ(frame.at(x + y * size.width()),
                          KCamData(simulatedimager::imagerPixel(x, y, size, simulatedimager::motorStep(angle), exposure,
                                                                simulatedimager::kImagerFocalLengthUm)))
                    << "column " << x << " row " << y;
            }
        }
    }
    KuiSystemMgr::instance()->removeSystem(id);
}

// The shutter array opens its unit or takes the one a filter opened; a broken description
// opens nothing.
TEST_F(SystemTest, ShutterArrayLoaderSharesTheLightbayUnit)
{
    const auto shutters = [](const QString& serial, const QString& body) {
        return QString("<Component Type=\"Shutters\" Id=\"S\" Kind=\"Lightbay\"><Device><Sn>%1</Sn>%2</Device>%3"
                       "</Component>")
            .arg(serial, filterLoadSimulated, body);
    };
    const QString good = "<Shaker><Gpio>7</Gpio></Shaker><Shutter><Info>Lamp</Info><Gpio>2</Gpio><Shaked>0</Shaked>"
                         "</Shutter>";
    const QString unreadable = "Unable to unserialize shutter array S information. Configuration file may be corrupted.";
    struct Case {
        const char* name;
        QString elements;
        int result;
        QString message;
        int units;
    };
    const QList<Case> cases = {
        {"own unit", shutters("SIM-9", good), 0, "stale", 1},
        {"the filter's unit", filterLoadElement("F", "SIM-9", filterLoadSimulated, filterLoadGrating("VIS"))
                                  + shutters("SIM-9", good),
         0, "stale", 1},
        {"no shaker", shutters("SIM-9", "<Shutter><Info>Lamp</Info><Gpio>2</Gpio><Shaked>0</Shaked></Shutter>"), -2,
         unreadable, 0},
        {"negative line", shutters("SIM-9", "<Shaker><Gpio>-1</Gpio></Shaker>"), -2, unreadable, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KuiSystem system(filterLoadParsed(c.elements));
        QString message = "stale";
        if (c.elements.contains("Id=\"F\"")) {
            ASSERT_EQ(system.loadFilter(filterLoadId("F"), nullptr, nullptr), 0);
        }
        const QList<QSharedPointer<KcLightbay>> before = system.lightbayUnits();
        EXPECT_EQ(system.loadShutterArray(KcComponentId("", "S", "S", ComponentShutters, "Lightbay"), nullptr,
                                          &message),
                  c.result);
        EXPECT_EQ(message, c.message);
        const QList<QSharedPointer<KcLightbay>> units = system.lightbayUnits();
        ASSERT_EQ(units.size(), c.units);
        if (!before.isEmpty()) {
            EXPECT_EQ(units.first(), before.first());
        }
        QSharedPointer<KcProxyShutterArray> proxy;
        EXPECT_EQ(system.getProxy<KcProxyShutterArray>("S", &proxy, nullptr) == 0, c.result == 0);
        if (proxy) {
            // The shutter's line on the unit follows the shutter.
            EXPECT_EQ(proxy->setShutter("Lamp", true), 0);
            bool open = false;
            EXPECT_EQ(proxy->getShutter("Lamp", open), 0);
            EXPECT_TRUE(open);
        }
        system.release();
    }
    KcSimulatedBench::instance().reset();
}
