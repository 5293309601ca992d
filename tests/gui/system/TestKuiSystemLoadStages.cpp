// The loaders of the focus stage and of the static filter wheel: good, missing and broken
// devices, what each leaves in the system, and the shipped simulated imager.

#include "SystemFixture.h"
#include "TestSupport.h"

#include "devices/KcStaticFilterWheel.h"
#include "devices/KcZStage.h"
#include "drivers/KcSerialPort.h"
#include "gui/system/KuiSystem.h"
#include "system/KcProxyStaticFilterWheel.h"
#include "system/KcProxyZStage.h"
#include "util/KcDataConverter.h"

#include <QTemporaryDir>

namespace {

struct LoadCase {
    const char* name;
    QString element;
    t_ComponentType type;
    QString kind;
    int result;
    QString message;       // the message after the load ("stale" when left untouched)
    QString logged;        // a failure line expected among the logged ones; empty: none checked
    bool built;            // a proxy and a device in the slot
};

// Loads the one component of the element straight through the loader switch.
void runCase(const LoadCase& c)
{
    SCOPED_TRACE(c.name);
    KcDataConverter description;
    ASSERT_EQ(description.parse(("<Description>" + c.element + "</Description>").toUtf8()), 0);
    description.resetCurrentNode();
    KuiSystem system(description);
    testsupport::LogCapture log("WRN");
    QString message = "stale";
    const KcComponentId id("", "S", c.type == ComponentZStage ? "Z" : "W", c.type, c.kind);
    EXPECT_EQ(system.loadComponent(id, nullptr, &message), c.result);
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(system.proxies().size(), c.built ? 1 : 0);
    if (c.type == ComponentZStage)
        EXPECT_EQ(system.zStage() != nullptr, c.built);
    else
        EXPECT_EQ(system.staticFilterWheel() != nullptr, c.built);
    if (!c.logged.isEmpty()) {
        EXPECT_TRUE(log.takeFailures().contains(c.logged)) << c.logged.toStdString();
    }
}

const QString wheelFilters = "<StaticFilter><FilterName>Red</FilterName><FWHM>40</FWHM><Slot>2</Slot>"
                             "<Wavelength>650</Wavelength></StaticFilter>"
                             "<StaticFilter><FilterName>Green</FilterName><FWHM>40</FWHM><Slot>1</Slot>"
                             "<Wavelength>550</Wavelength></StaticFilter>";

} // namespace

TEST_F(SystemTest, ZStageLoaderChoosesItsDeviceAndUndoesEveryFailure)
{
    const QString zFailure = "Cannot initialize z-stage Z. Check hardware availability (%1).";
    const QList<LoadCase> cases = {
        {"simulated stage", "<Component Type=\"Z-Stage\" Id=\"Z\" Kind=\"Virtual\"><Device>"
                            "<property name=\"Resolution\">0.5</property></Device></Component>",
         ComponentZStage, "Virtual", 0, "stale", "", true},
        {"simulated stage with its defaults", "<Component Type=\"Z-Stage\" Id=\"Z\" Kind=\"Virtual\"/>",
         ComponentZStage, "Virtual", 0, "stale", "", true},
        {"stage not described", "<Component Type=\"Camera\" Id=\"Other\"/>", ComponentZStage, "Virtual", -2, "stale",
         "Configuration for device Z isn't found.", false},
        {"kind without device", "<Component Type=\"Z-Stage\" Id=\"Z\" Kind=\"Gizmo\"><Device/></Component>",
         ComponentZStage, "Gizmo", -1, zFailure.arg(-6), zFailure.arg(-6), false},
        {"broken simulated configuration", "<Component Type=\"Z-Stage\" Id=\"Z\" Kind=\"Virtual\"><Device>"
                                           "<property name=\"ChromaticFocus\">nan</property></Device></Component>",
         ComponentZStage, "Virtual", -1, zFailure.arg(-1), zFailure.arg(-1), false},
        {"focus controller without its configuration", "<Component Type=\"Z-Stage\" Id=\"Z\" Kind=\"Prior\"><Device/>"
                                                       "</Component>",
         ComponentZStage, "Prior", -1, zFailure.arg(-1), "Z-Stage Prior configuration node is not found", false},
    };
    for (const LoadCase& c : cases)
        runCase(c);
}

TEST_F(SystemTest, StaticWheelLoaderOpensItsWheelOrReportsWhy)
{
    // No serial port is listed for the tests: a wheel searched on the ports finds none.
    QTemporaryDir ports;
    ASSERT_TRUE(ports.isValid());
    const std::string savedPorts = KcSerialPort::portFolder();
    KcSerialPort::setPortFolder(ports.path().toStdString());
    const QList<LoadCase> cases = {
        {"simulated wheel", "<Component Type=\"Static Filter Wheel\" Id=\"W\" Kind=\"Virtual\">" + wheelFilters
                                + "</Component>",
         ComponentStaticFilterWheel, "Virtual", 0, "", "", true},
        {"wheel not on any port", "<Component Type=\"Static Filter Wheel\" Id=\"W\" Kind=\"Serial\">" + wheelFilters
                                      + "</Component>",
         ComponentStaticFilterWheel, "Serial", -2, "Failure to initialize static filter wheel W",
         "Failure to initialize static filter wheel W", false},
        {"filter in no wheel position", "<Component Type=\"Static Filter Wheel\" Id=\"W\" Kind=\"Virtual\">"
                                        "<StaticFilter><FilterName>Far</FilterName><Slot>999</Slot></StaticFilter>"
                                        "</Component>",
         ComponentStaticFilterWheel, "Virtual", -2,
         "Unable to unserialize static filter wheel W information. Configuration file may be corrupted.",
         "Unable to unserialize static filter wheel W information. Configuration file may be corrupted.", false},
        {"wheel not described", "<Component Type=\"Camera\" Id=\"Other\"/>", ComponentStaticFilterWheel, "Virtual", -2,
         "Unable to unserialize static filter wheel W information. Configuration file may be corrupted.", "", false},
    };
    for (const LoadCase& c : cases)
        runCase(c);
    KcSerialPort::setPortFolder(savedPorts);
}

// The simulated wheel answers the controller's commands: a filter chosen is the one read back.
TEST_F(SystemTest, SimulatedStaticWheelMovesToTheChosenFilter)
{
    KcDataConverter description;
    ASSERT_EQ(description.parse(("<Description><Component Type=\"Static Filter Wheel\" Id=\"W\" Kind=\"Virtual\">"
                                 + wheelFilters + "</Component></Description>")
                                    .toUtf8()),
              0);
    description.resetCurrentNode();
    KuiSystem system(description);
    ASSERT_EQ(system.loadComponent(KcComponentId("", "S", "W", ComponentStaticFilterWheel, "Virtual"), nullptr,
                                   nullptr),
              0);
    const QSharedPointer<KcStaticFilterWheel> wheel = system.staticFilterWheel();
    ASSERT_TRUE(wheel);
    EXPECT_EQ(wheel->filterNames(), (QStringList{"Green", "Red"}));
    QString current;
    ASSERT_EQ(wheel->setFilter("Red"), 0);
    ASSERT_EQ(wheel->getCurrentFilter(current), 0);
    EXPECT_EQ(current, "Red");
    ASSERT_EQ(wheel->setFilter("Green"), 0);
    ASSERT_EQ(wheel->getCurrentFilter(current), 0);
    EXPECT_EQ(current, "Green");
    EXPECT_EQ(wheel->setFilter("Blue"), -6);
    // The system holds the wheel; its release leaves the proxy without it.
    system.release();
    EXPECT_FALSE(system.staticFilterWheel());
}

// The shipped imager connects its stage and wheel; only the tunable filter is left out.
TEST_F(SystemTest, ShippedImagerBuildsWithItsStageAndWheel)
{
    const KcComponentId id =
        systemId(QString(CORVANE_DEVICES_DIR) + "/SimulatedImager.xml", "SimulatedImager", ComponentSystem);
    QString message;
    EXPECT_EQ(KuiSystemMgr::instance()->addSystem(id, nullptr, &message), -5);
    EXPECT_EQ(message, "Cannot instantiate component TunableFilter\n");
    const QSharedPointer<KuiSystem> system = KuiSystemMgr::instance()->system(id);
    ASSERT_TRUE(system);
    QSharedPointer<KcProxyZStage> stage;
    EXPECT_EQ(system->getProxy<KcProxyZStage>("FocusStage", &stage, nullptr), 0);
    EXPECT_TRUE(stage);
    QSharedPointer<KcProxyStaticFilterWheel> wheel;
    EXPECT_EQ(system->getProxy<KcProxyStaticFilterWheel>("FilterWheel", &wheel, nullptr), 0);
    EXPECT_TRUE(wheel);
    // Found by name and type: the wheel is no stage.
    QSharedPointer<KcProxyZStage> notStage;
    EXPECT_EQ(system->getProxy<KcProxyZStage>("FilterWheel", &notStage, nullptr), -7);
    EXPECT_FALSE(notStage);
    EXPECT_EQ(system->getProxies<KcProxyZStage>().size(), 1);
    ASSERT_TRUE(system->staticFilterWheel());
    EXPECT_EQ(system->staticFilterWheel()->filterNames().size(), 3);
    double resolution = 0.0;
    ASSERT_TRUE(system->zStage());
    EXPECT_EQ(system->zStage()->getResolution(&resolution), 0);
    EXPECT_EQ(resolution, 1.0);
}
