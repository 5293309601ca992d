// The loaders of the stages, the static filter wheel and the filter turret: good, missing and
// broken devices, what each leaves in the system, and the shipped simulated imager.

#include "SystemFixture.h"
#include "TestSupport.h"

#include "devices/KcFilterTurret.h"
#include "devices/KcStaticFilterWheel.h"
#include "devices/KcXYStage.h"
#include "devices/KcZStage.h"
#include "drivers/KcSerialPort.h"
#include "gui/system/KuiSystem.h"
#include "system/filter/KcProxyStaticFilterWheel.h"
#include "system/stage/KcProxyXYStage.h"
#include "system/stage/KcProxyXYZStage.h"
#include "system/stage/KcProxyZStage.h"
#include "description/KcDataConverter.h"

#include <QTemporaryDir>

namespace {

// One row of the loader tables: what is described, what is asked for, and what the load must
// return, report and leave behind. runCase checks the rows of all four tables the same way.
struct LoadCase {
    const char* name;
    // The children of the description's root. They may hold some other component only, which is
    // how a missing device is described.
    QString element;
    t_ComponentType type;
    // Passed in the component id, apart from the Kind attribute in the element, so a row has to
    // state the same kind in both places.
    QString kind;
    int result;
    QString message;       // the message after the load ("stale" when left untouched)
    QString logged;        // a failure line expected among the logged ones; empty: none checked
    bool built;            // a proxy and a device in the slot
};

// No serial port is listed while it lives: a device searched on the ports finds none.
class NoSerialPorts
{
public:
    // The current port folder is saved in the initializer list, before the body replaces it with
    // an empty temporary one.
    NoSerialPorts() : m_saved(KcSerialPort::portFolder())
    {
        EXPECT_TRUE(m_ports.isValid());
        KcSerialPort::setPortFolder(m_ports.path().toStdString());
    }
    // The destructor body runs before the members are destroyed, so the old folder is set again
    // before the temporary one is deleted.
    ~NoSerialPorts() { KcSerialPort::setPortFolder(m_saved); }
    // A copy would put the saved folder back a second time, possibly while the other object still
    // needs the empty one.
    NoSerialPorts(const NoSerialPorts&) = delete;
    NoSerialPorts& operator=(const NoSerialPorts&) = delete;

private:
    QTemporaryDir m_ports;
    std::string m_saved;
};

// The component name of each kind in the cases.
QString caseName(t_ComponentType type)
{
    // These names must equal the Id attributes in the elements of the cases. XY and XYZ stages
    // both fall to the default and share "S".
    switch (type) {
    case ComponentZStage:
        return "Z";
    case ComponentStaticFilterWheel:
        return "W";
    case ComponentFilterTurret:
        return "T";
    default:
        return "S";
    }
}

// Whether the system's slot of the kind holds a device.
bool slotFilled(const KuiSystem& system, t_ComponentType type)
{
    // The default stands for the XYZ stage, so a new component type needs its own case here;
    // otherwise its rows would look at the XYZ slot.
    switch (type) {
    case ComponentZStage:
        return system.zStage() != nullptr;
    case ComponentStaticFilterWheel:
        return system.staticFilterWheel() != nullptr;
    case ComponentXYStage:
        return system.xyStage() != nullptr;
    case ComponentFilterTurret:
        return system.filterTurret() != nullptr;
    default:
        return system.xyzStage() != nullptr;
    }
}

// The elements get a common root because an XML document has exactly one, so callers can pass
// several siblings. A failed parse is reported with EXPECT, as the ASSERT macros return without a
// value and can't be used in a function that returns one.
KcDataConverter parsedDescription(const QString& elements)
{
    KcDataConverter description;
    EXPECT_EQ(description.parse(("<Description>" + elements + "</Description>").toUtf8()), 0);
    description.resetCurrentNode();
    return description;
}

// Loads the one component of the element straight through the loader switch.
void runCase(const LoadCase& c)
{
    SCOPED_TRACE(c.name);
    // Each row gets a system of its own, so the proxy count and the slot show the effect of this
    // one load.
    KuiSystem system(parsedDescription(c.element));
    testsupport::LogCapture log("WRN");
    // The marker separates a message left alone from one that was cleared: a good Z-stage load
    // leaves "stale", a good wheel load leaves an empty text.
    QString message = "stale";
    const KcComponentId id("", "S", caseName(c.type), c.type, c.kind);
    EXPECT_EQ(system.loadComponent(id, nullptr, &message), c.result);
    EXPECT_EQ(message, c.message);
    // Proxy and slot are checked together: a good load leaves one proxy and a filled slot, a
    // failed one leaves neither.
    EXPECT_EQ(system.proxies().size(), c.built ? 1 : 0);
    EXPECT_EQ(slotFilled(system, c.type), c.built);
    // The log is compared only when the row names a line. The row "wheel not described", for
    // instance, checks the message alone.
    if (!c.logged.isEmpty()) {
        EXPECT_TRUE(log.takeFailures().contains(c.logged)) << c.logged.toStdString();
    }
}

// Red comes first although it sits in slot 2 and Green in slot 1. The wheel is expected to list
// Green before Red, so its order isn't that of the description.
const QString wheelFilters = "<StaticFilter><FilterName>Red</FilterName><FWHM>40</FWHM><Slot>2</Slot>"
                             "<Wavelength>650</Wavelength></StaticFilter>"
                             "<StaticFilter><FilterName>Green</FilterName><FWHM>40</FWHM><Slot>1</Slot>"
                             "<Wavelength>550</Wavelength></StaticFilter>";

} // namespace

// A missing description gives -2, while a device that can't be set up gives -1 with the inner code
// inside the text.
TEST_F(SystemTest, ZStageLoaderChoosesItsDeviceAndUndoesEveryFailure)
{
    const QString zFailure = "Cannot initialize z-stage Z. Check hardware availability (%1).";
    // A stage that isn't described is only logged, and its message stays "stale". An unknown kind
    // puts -6 in the text, an unreadable number such as "nan" puts -1. The Prior row expects two
    // different texts: the message has the general failure with -1, the log has the line naming
    // the configuration node.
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
    // Without this, the row of kind "Serial" would depend on the ports of the machine that runs
    // the test.
    const NoSerialPorts noPorts;
    // Unlike the Z-stage loader, this one empties the message on success. Slot 999 and a wheel
    // that isn't described end in the same code and text, so the message alone can't tell them
    // apart; the slot row also expects that text in the log.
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
}

// XY and XYZ stages go through the same three situations: a simulated stage, a known controller
// that isn't connected, and a kind nobody drives.
TEST_F(SystemTest, MotorStageLoadersCheckTheirDriverAndAddNoExplorerItem)
{
    const NoSerialPorts noPorts;
    const QString xyFailure = "Unable to initialize XY-Stage S information. Configuration file may be corrupted.";
    const QString xyzFailure = "Unable to initialize XYZ-Stage S information. Configuration file may be corrupted.";
    const QString ms2000 = "Unable to initialize MS2000 stage.";
    // Both failures return -2, and the text tells them apart: a controller that isn't found names
    // the MS2000, an unknown kind names the stage "S". Success leaves the message untouched. The
    // unknown kinds fail here because each row starts with an empty slot; with a stage already
    // there the load succeeds, as a later test shows.
    const QList<LoadCase> cases = {
        {"simulated XY stage", "<Component Type=\"XY-Stage\" Id=\"S\" Kind=\"Virtual\"/>", ComponentXYStage,
         "Virtual", 0, "stale", "", true},
        {"XY controller on no port", "<Component Type=\"XY-Stage\" Id=\"S\" Kind=\"MS2000\"/>", ComponentXYStage,
         "MS2000", -2, ms2000, ms2000, false},
        {"XY kind without driver", "<Component Type=\"XY-Stage\" Id=\"S\" Kind=\"Gizmo\"/>", ComponentXYStage,
         "Gizmo", -2, xyFailure, xyFailure, false},
        {"simulated XYZ stage", "<Component Type=\"XYZ-Stage\" Id=\"S\" Kind=\"Virtual\"/>", ComponentXYZStage,
         "Virtual", 0, "stale", "", true},
        {"XYZ controller on no port", "<Component Type=\"XYZ-Stage\" Id=\"S\" Kind=\"MS2000\"/>",
         ComponentXYZStage, "MS2000", -2, ms2000, ms2000, false},
        {"XYZ kind without driver", "<Component Type=\"XYZ-Stage\" Id=\"S\" Kind=\"Gizmo\"/>", ComponentXYZStage,
         "Gizmo", -2, xyzFailure, xyzFailure, false},
    };
    for (const LoadCase& c : cases)
        runCase(c);
}

TEST_F(SystemTest, FilterTurretLoaderBuildsItsTurretOrEmptiesItsSlots)
{
    const NoSerialPorts noPorts;
    // The placeholder takes the kind, so all rows with a full description differ in nothing else.
    // The Info text "Cube unit" returns in the message of a unit that can't be opened, while the
    // other failure texts name the component "T".
    const QString turret = "<Component Type=\"Filter Turret\" Id=\"T\" Kind=\"%1\"><Info>Cube unit</Info>"
                           "<Slot>DAPI</Slot><Slot>FITC</Slot><HasShutter>1</HasShutter></Component>";
    const QString unreadable = "Unable to unserialize filter turret T information. Configuration file may be corrupted.";
    const QString noTurret = "Unable to initialize filter turret T information. Configuration file may be corrupted.";
    // The last row has no Info or Slot entries and stops at reading the description, although its
    // kind "Fake" works in the first row.
    const QList<LoadCase> cases = {
        {"simulated turret", turret.arg("Fake"), ComponentFilterTurret, "Fake", 0, "stale", "", true},
        {"unit on no port", turret.arg("OlympusCBM"), ComponentFilterTurret, "OlympusCBM", -2,
         "Failure to initialize filter turret Cube unit", "Failure to initialize filter turret Cube unit", false},
        {"kind without device and no turret before", turret.arg("Gizmo"), ComponentFilterTurret, "Gizmo", -2, noTurret,
         noTurret, false},
        {"description without its information", "<Component Type=\"Filter Turret\" Id=\"T\" Kind=\"Fake\"/>",
         ComponentFilterTurret, "Fake", -2, unreadable, unreadable, false},
    };
    for (const LoadCase& c : cases)
        runCase(c);

    // The simulated turret starts on its first slot; a second component of another kind drives
    // the same turret.
    KuiSystem system(parsedDescription(turret.arg("Fake") + "<Component Type=\"Filter Turret\" Id=\"U\" "
                                                            "Kind=\"Gizmo\"><Info>x</Info></Component>"));
    ASSERT_EQ(system.loadComponent(KcComponentId("", "S", "T", ComponentFilterTurret, "Fake"), nullptr, nullptr), 0);
    const QSharedPointer<KcFilterTurret> first = system.filterTurret();
    // Kept for the comparison further down, which would mean nothing with a null pointer.
    ASSERT_TRUE(first);
    QString current;
    EXPECT_EQ(first->getCurrentFilter(current), 0);
    EXPECT_EQ(current, "DAPI");
    EXPECT_EQ(first->filterNames(), (QStringList{"DAPI", "FITC"}));
    EXPECT_TRUE(first->hasShutter());
    // The same kind returned -2 in the table above, where the slot was empty. Here the slot is
    // filled, so the load returns 0 and the turret stays the same object.
    EXPECT_EQ(system.loadComponent(KcComponentId("", "S", "U", ComponentFilterTurret, "Gizmo"), nullptr, nullptr), 0);
    EXPECT_EQ(system.filterTurret(), first);
    // Two proxies now stand for one turret, so the number of proxies isn't the number of devices.
    EXPECT_EQ(system.proxies().size(), 2);
}

// A stage of a kind without driver takes the stage already in its slot; a failed XYZ stage
// empties only its own slot.
TEST_F(SystemTest, MotorStageSlotsAreSharedAndClearedOnlyByTheirOwnFailure)
{
    // The three loads build on each other: A fills the XY slot, B has no driver and reuses it, and
    // C fails because the XYZ slot is still empty.
    KuiSystem system(parsedDescription("<Component Type=\"XY-Stage\" Id=\"A\" Kind=\"Virtual\"/>"
                                       "<Component Type=\"XY-Stage\" Id=\"B\" Kind=\"Gizmo\"/>"
                                       "<Component Type=\"XYZ-Stage\" Id=\"C\" Kind=\"Gizmo\"/>"));
    const testsupport::LogCapture log("WRN");
    ASSERT_EQ(system.loadComponent(KcComponentId("", "S", "A", ComponentXYStage, "Virtual"), nullptr, nullptr), 0);
    const QSharedPointer<KcXYStage> first = system.xyStage();
    ASSERT_TRUE(first);
    EXPECT_EQ(system.loadComponent(KcComponentId("", "S", "B", ComponentXYStage, "Gizmo"), nullptr, nullptr), 0);
    EXPECT_EQ(system.xyStage(), first);
    // A filled XY slot doesn't help an XYZ stage of an unknown kind, and its failure must not
    // clear that slot.
    EXPECT_EQ(system.loadComponent(KcComponentId("", "S", "C", ComponentXYZStage, "Gizmo"), nullptr, nullptr), -2);
    EXPECT_EQ(system.xyStage(), first);
    // A and B each keep their own proxy over the one stage, while the failed C leaves none.
    EXPECT_EQ(system.getProxies<KcProxyXYStage>().size(), 2);
    EXPECT_TRUE(system.getProxies<KcProxyXYZStage>().isEmpty());
}

// The simulated wheel answers the controller's commands: a filter chosen is the one read back.
TEST_F(SystemTest, SimulatedStaticWheelMovesToTheChosenFilter)
{
    KuiSystem system(parsedDescription("<Component Type=\"Static Filter Wheel\" Id=\"W\" Kind=\"Virtual\">"
                                       + wheelFilters + "</Component>"));
    ASSERT_EQ(system.loadComponent(KcComponentId("", "S", "W", ComponentStaticFilterWheel, "Virtual"), nullptr,
                                   nullptr),
              0);
    const QSharedPointer<KcStaticFilterWheel> wheel = system.staticFilterWheel();
    ASSERT_TRUE(wheel);
    EXPECT_EQ(wheel->filterNames(), (QStringList{"Green", "Red"}));
    QString current;
    // Red and then Green are chosen, so at least one of the two needs a real move, whatever
    // position the wheel starts in.
    ASSERT_EQ(wheel->setFilter("Red"), 0);
    ASSERT_EQ(wheel->getCurrentFilter(current), 0);
    EXPECT_EQ(current, "Red");
    ASSERT_EQ(wheel->setFilter("Green"), 0);
    ASSERT_EQ(wheel->getCurrentFilter(current), 0);
    EXPECT_EQ(current, "Green");
    // Blue isn't among the described filters, so the name is refused with -6.
    EXPECT_EQ(wheel->setFilter("Blue"), -6);
    // The system holds the wheel; its release leaves the proxy without it.
    system.release();
    // The local pointer still keeps the wheel object alive, so this looks at the system's slot and
    // not at the lifetime of the device.
    EXPECT_FALSE(system.staticFilterWheel());
}

// The shipped imager connects its stage and wheel, and its tunable filter with them.
TEST_F(SystemTest, ShippedImagerBuildsWithItsStageAndWheel)
{
    const KcComponentId id =
        systemId(QString(CORVANE_DEVICES_DIR) + "/SimulatedImager.xml", "SimulatedImager", ComponentSystem);
    QString message;
    EXPECT_EQ(KuiSystemMgr::instance()->addSystem(id, nullptr, &message), 0);
    EXPECT_EQ(message, "");
    const QSharedPointer<KuiSystem> system = KuiSystemMgr::instance()->system(id);
    // The result of addSystem was checked with EXPECT, which goes on after a failure, so the
    // pointer has to be tested before its use.
    ASSERT_TRUE(system);
    QSharedPointer<KcProxyZStage> stage;
    EXPECT_EQ(system->getProxy<KcProxyZStage>("FocusStage", &stage, nullptr), 0);
    EXPECT_TRUE(stage);
    QSharedPointer<KcProxyStaticFilterWheel> wheel;
    EXPECT_EQ(system->getProxy<KcProxyStaticFilterWheel>("FilterWheel", &wheel, nullptr), 0);
    EXPECT_TRUE(wheel);
    // Found by name and type: the wheel is no stage.
    QSharedPointer<KcProxyZStage> notStage;
    // The name exists but belongs to another proxy type: that gives -7 and leaves the output
    // pointer null.
    EXPECT_EQ(system->getProxy<KcProxyZStage>("FilterWheel", &notStage, nullptr), -7);
    EXPECT_FALSE(notStage);
    EXPECT_EQ(system->getProxies<KcProxyZStage>().size(), 1);
    ASSERT_TRUE(system->staticFilterWheel());
    EXPECT_EQ(system->staticFilterWheel()->filterNames().size(), 3);
    // It starts at 0.0, so the 1.0 expected below shows that getResolution wrote the value.
    double resolution = 0.0;
    ASSERT_TRUE(system->zStage());
    EXPECT_EQ(system->zStage()->getResolution(&resolution), 0);
    EXPECT_EQ(resolution, 1.0);
}
