// The illumination-selector loader: its devices and modes, and what a failure leaves behind.

#include "SystemFixture.h"
#include "TestSupport.h"

#include "devices/KcIlluminationSelector.h"
#include "devices/KcLightbay.h"
#include "drivers/KdClock.h"
#include "gui/CorvaneApp/KuiDialogs.h"
#include "gui/system/KuiSystem.h"

#include "KdLaserSims.h"
#include "KdPtySim.h"

namespace {

// A simulated source: monochromatic at nm when nm > 0; extra holds further fields.
QString illuminationLoadFake(const QString& id, double nm = 0.0, const QString& extra = QString(),
                             const QString& intensity = "<SourceIntensityMin>0</SourceIntensityMin>"
                                                        "<SourceIntensityMax>100</SourceIntensityMax>")
{
    // A wavelength above 0 makes the source monochromatic, so 532 gives IsMonochromatic 1 and
    // Wavelength 532, while the default 0.0 gives 0 and 0. The intensity limits stand in a
    // parameter of their own, ahead of the extra fields, so that a test can replace them without
    // repeating the rest.
    return QString("<Component Kind=\"Fake\" Id=\"%1\"><IsMonochromatic>%2</IsMonochromatic>"
                   "<Wavelength>%3</Wavelength><HasShutter>1</HasShutter><HasSourceOnOff>1</HasSourceOnOff>"
                   "<HasSourceIntensity>1</HasSourceIntensity>%4%5</Component>")
        .arg(id)
        .arg(nm > 0.0 ? 1 : 0)
        .arg(nm)
        .arg(intensity, extra);
}

// A source on the lines of a simulated Lightbay unit.
QString illuminationLoadDeviceMode(const QString& id, const QString& serial)
{
    return QString("<Component Kind=\"Device\" Id=\"%1\"><IsMonochromatic>0</IsMonochromatic>"
                   "<DichroicPos>2</DichroicPos><Device><Sn>%2</Sn><Transport>Simulated</Transport>"
                   "<ShutterIo>1</ShutterIo><SourceIo>2</SourceIo></Device></Component>")
        .arg(id, serial);
}

// The tag fills both the opening and the closing element, since arg() replaces every occurrence of
// the same place marker. The fields that differ between devices, such as MotorIndex or ShakerIo,
// go inside Device next to the serial number.
QString illuminationLoadDevice(const QString& tag, const QString& serial, const QString& inside)
{
    return QString("<%1><Device><Sn>%2</Sn><Transport>Simulated</Transport>%3</Device></%1>").arg(tag, serial, inside);
}

// Devices stand beside the IlluminationList and not within it; modes are the list's children.
// Either string may be empty, which gives a selector without devices or an empty list.
QString illuminationLoadSelector(const QString& devices, const QString& modes)
{
    return "<Component Type=\"IlluminationSelector\" Id=\"I\" Kind=\"\">" + devices + "<IlluminationList>" + modes
           + "</IlluminationList></Component>";
}

} // namespace

// The rows tell three results apart: 0 when every mode loads, -5 when some modes fail but at least
// one remains, and -2 when no mode remains or the selector's own description cannot be read. Only
// the first two leave a selector in the system.
TEST_F(SystemTest, IlluminationSelectorLoaderBuildsItsModesAndDevices)
{
    // The clock is declared before its scope, so it is destroyed after it and the scope never
    // holds a pointer to a dead clock.
    KdLineClock clock;
    KdClockScope scope(&clock);
    // This device names unit SIM-IL1. The shaker row names the same serial number, and so expects
    // one unit for two devices.
    const QString dichroic = illuminationLoadDevice("Dichroic", "SIM-IL1", "<MotorIndex>1</MotorIndex>");
    // With a dichroic configured, a mode needs a position for it. This lamp has one, 3, whereas
    // the plain laser of the dichroic rows has none and is refused.
    const QString positioned = illuminationLoadFake("Lamp", 0.0, "<DichroicPos>3</DichroicPos>");
    // An empty modes list means more than a selector without modes: the loop then expects no proxy
    // at all in the system.
    struct Case {
        const char* name;
        QString element;
        int result;
        QString message;
        QStringList modes;
        int units;
        bool logged; // a failure line is written
    };
    // Messages are compared exactly, including their leading line break: a mode that cannot be
    // built gives a line break and a space, a mode without dichroic position the line break alone.
    // The units column shows what stays open. With Laser refused and Lamp kept, the dichroic's
    // unit remains and the count is 1; with Laser as the only mode, the count falls back to 0.
    const QList<Case> cases = {
        {"one simulated mode without devices", illuminationLoadSelector("", illuminationLoadFake("Laser", 532)), 0, "",
         {"Laser"}, 0, false},
        {"a unit opened for a device mode", illuminationLoadSelector("", illuminationLoadDeviceMode("Lamp", "SIM-IL2")),
         0, "", {"Lamp"}, 1, false},
        {"dichroic and shaker on one unit",
         illuminationLoadSelector(dichroic + illuminationLoadDevice("FiberShaker", "SIM-IL1", "<ShakerIo>4</ShakerIo>"),
                                  positioned),
         0, "", {"Lamp"}, 1, false},
        {"a mode of another kind besides a good one",
         illuminationLoadSelector("", "<Component Kind=\"Candle\" Id=\"C\"/>" + illuminationLoadFake("Laser", 532)), -5,
         "\n Failure to initialize illumination mode: I - C", {"Laser"}, 0, true},
        {"only a mode of another kind", illuminationLoadSelector("", "<Component Kind=\"Candle\" Id=\"C\"/>"), -2,
         "\n Failure to initialize illumination mode: I - C", {}, 0, true},
        {"a mode without dichroic position is dropped",
         illuminationLoadSelector(dichroic, illuminationLoadFake("Laser", 532) + positioned), -5,
         "\nFailure to initialize illumination mode: I - Laser, need a dichroic position", {"Lamp"}, 1, true},
        {"no mode left takes the dichroic's unit out again",
         illuminationLoadSelector(dichroic, illuminationLoadFake("Laser", 532)), -2,
         "\nFailure to initialize illumination mode: I - Laser, need a dichroic position", {}, 0, true},
        {"a laser without wavelength",
         illuminationLoadSelector("", "<Component Kind=\"Fake\" Id=\"L\"><IsMonochromatic>1</IsMonochromatic>"
                                      "</Component>"),
         -2, "\n Failure to initialize illumination mode: I - L", {}, 0, true},
        {"a laser line that is no positive number", illuminationLoadSelector("", illuminationLoadFake("L", 532).replace("<Wavelength>532", "<Wavelength>-532")),
         -2,
         "\n Failure to initialize illumination mode: I - L", {}, 0, true},
        {"a device line that is no number",
         illuminationLoadSelector("", QString(illuminationLoadDeviceMode("Lamp", "SIM-IL2"))
                                          .replace("<ShutterIo>1", "<ShutterIo>one")),
         -2, "\n Failure to initialize illumination mode: I - Lamp", {}, 0, true},
        {"dichroic without motor",
         illuminationLoadSelector(illuminationLoadDevice("Dichroic", "SIM-IL1", ""), illuminationLoadFake("Laser", 532)),
         -2, "Unable to unserialize illumination selector I information. Configuration file may be corrupted.", {}, 0,
         true},
        {"no illumination list", "<Component Type=\"IlluminationSelector\" Id=\"I\" Kind=\"\"/>", -2,
         "Unable to unserialize illumination selector I information. Configuration file may be corrupted.", {}, 0,
         true},
    };
    // Each row gets its own system, so the counts of units and proxies start from nothing and no
    // row sees the devices of the one before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The capture starts before the system is built, so failure lines from the whole load are
        // seen, and it ends with the row.
        testsupport::LogCapture log;
        KuiSystem system(parsedElements(c.element));
        QString message;
        EXPECT_EQ(system.buildComponent(KcComponentId("", "I", "I", ComponentIlluminationSelector, ""), nullptr,
                                        &message, nullptr),
                  c.result);
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(system.lightbayUnits().size(), c.units);
        // Only the presence of a failure line is compared, not its text. Rows with result 0 must
        // log none, so an unexpected failure line in a good load also fails the test.
        EXPECT_EQ(!log.takeFailures().isEmpty(), c.logged);
        // A failed load must not leave a half-built selector behind. The row ends here because the
        // checks below need a selector to ask.
        if (c.modes.isEmpty()) {
            EXPECT_TRUE(system.proxies().isEmpty());
            continue;
        }
        // An assertion and not an expectation, as the next line dereferences the pointer.
        ASSERT_TRUE(system.illuminationSelector());
        // The names come in the order of the list in the description, without the refused modes.
        // The -5 rows reach this line too, which shows that the remaining modes are usable after a
        // partial failure.
        EXPECT_EQ(system.illuminationSelector()->modeNames(), c.modes);
        EXPECT_EQ(builtProxyNames(system), QStringList{"I"});
    }
}

TEST_F(SystemTest, IlluminationIntensityLimitsAreOrdered)
{
    // The limits are given the wrong way round, minimum 100 and maximum 10. The load still has to
    // succeed, and the range read back below is 10 to 100.
    KuiSystem system(parsedElements(illuminationLoadSelector(
        "", illuminationLoadFake("Lamp", 0.0, QString(),
                                 "<SourceIntensityMin>100</SourceIntensityMin><SourceIntensityMax>10</SourceIntensityMax>"))));
    ASSERT_EQ(system.buildComponent(KcComponentId("", "I", "I", ComponentIlluminationSelector, ""), nullptr, nullptr,
                                    nullptr),
              0);
    // Neither -1 is a limit of the description, so a call that left the array unwritten would show
    // in the checks.
    int range[2] = {-1, -1};
    ASSERT_EQ(system.illuminationSelector()->getSourceIntensityRange("Lamp", range), 0);
    EXPECT_EQ(range[0], 10);
    EXPECT_EQ(range[1], 100);
}

// Lasers on their serial ports, Sutter shutters on one simulated controller and their Lightbay
// unit; a Fianium laser still warming up shows its notice through the dialog seam.
TEST_F(SystemTest, IlluminationLaserAndSutterModesOpenTheirDevices)
{
    // Declaration order matters in this test: the clock, the port folder and the simulated lasers
    // come before the systems that use them, and so outlive them.
    KdLineClock clock;
    KdClockScope scope(&clock);
    KdPortFolder ports;
    auto fianium = std::make_shared<KdFianiumSim>();
    fianium->warmUp = 625; // 125 s
    auto quantum = std::make_shared<KdLaserQuantumSim>();
    // The numbers 4 and 5 must match the Port fields of the two lasers below, because that is how
    // a mode finds its simulated device. No port 9 is created, which the second load relies on.
    KdPtyPort fianiumPort(ports.path(), 4, fianium);
    KdPtyPort quantumPort(ports.path(), 5, quantum);
    ASSERT_TRUE(fianiumPort.ok() && quantumPort.ok());
    // The responder's lambda holds this list by reference, so the list is declared first. Each
    // request is recorded and answered with a default answer, so the test can count the notices
    // afterwards.
    QList<KuiDialogs::Request> notices;
    KuiScopedDialogResponder responder{[&notices](const KuiDialogs::Request& request) {
        notices << request;
        return KuiDialogs::Answer();
    }};

    // The first place takes the line on the unit, the second any further fields. All modes with a
    // device share serial number SIM-IL3 and differ in their line: 1, 2 and 3.
    const QString unit = "<Device><Sn>SIM-IL3</Sn><Transport>Simulated</Transport><Io>%1</Io>%2</Device>";
    // The unit's text is completed before it is inserted, so its own place markers do not mix with
    // those of the mode. An empty string fills the unit's second place, as a laser needs no
    // further field.
    auto laser = [&unit](const QString& kind, const QString& id, const QString& element, int port, int io, int nm) {
        return QString("<Component Kind=\"%1\" Id=\"%2\"><IsMonochromatic>1</IsMonochromatic>"
                       "<Wavelength>%3</Wavelength><%4><Port>%5</Port></%4>%6</Component>")
            .arg(kind, id)
            .arg(nm)
            .arg(element)
            .arg(port)
            .arg(unit.arg(io).arg(QString()));
    };
    auto sutter = [&unit](const QString& kind, const QString& id, const QString& serial, const QString& port,
                          bool soft) {
        return QString("<Component Kind=\"%1\" Id=\"%2\"><IsMonochromatic>0</IsMonochromatic>"
                       "<Wavelength>0</Wavelength><SutterShutter><Sn>%3</Sn><Port>%4</Port>"
                       "<Transport>Simulated</Transport></SutterShutter>%5</Component>")
            .arg(kind, id, serial, port, soft ? unit.arg(3).arg("<Accessory>0</Accessory>") : QString());
    };
    // ND and Soft name the same controller, SUT-1, on its ports A and B, so both modes must work
    // over one controller.
    const QString modes = laser("Laser Fianium + Device", "Fianium", "LaserFianium", 4, 1, 532)
                          + laser("Laser Quantum + Device", "Quantum", "LaserQuantum", 5, 2, 633)
                          + sutter("Sutter Neutral Density", "ND", "SUT-1", "A", false)
                          + sutter("Sutter Soft + Device", "Soft", "SUT-1", "B", true);
    KuiSystem system(parsedElements(illuminationLoadSelector("", modes)));
    QString message;
    ASSERT_EQ(system.buildComponent(KcComponentId("", "I", "I", ComponentIlluminationSelector, ""), nullptr, &message,
                                    nullptr),
              0)
        << message.toStdString();
    EXPECT_EQ(system.illuminationSelector()->modeNames(), (QStringList{"Fianium", "Quantum", "ND", "Soft"}));
    // Three of the four modes name SIM-IL3, yet one unit is opened for them.
    EXPECT_EQ(system.lightbayUnits().size(), 1);
    // One notice for two lasers: only the Fianium simulation was set to warm up.
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices.at(0).kind, KuiDialogs::Kind::Information);
    EXPECT_EQ(notices.at(0).title, "System Information");
    // The title names the selector "I", not the mode. The warm-up of 125 s is a little over 2
    // minutes, which the text rounds up to 3.
    EXPECT_EQ(notices.at(0).text,
              "<h3>The \"I\" source control will be available in less than 3 minutes.</h3>The laser is currently "
              "warming-up. Wait until the process is complete before enabling the laser.");
    double nm = 0.0;
    ASSERT_EQ(system.illuminationSelector()->getWavelength("Quantum", nm), 0);
    EXPECT_DOUBLE_EQ(nm, 633.0);

    // The ports are used exclusively: the next system opens them once this one lets them go.
    system.release();

    // A second controller, a laser on a port without laser: those modes fail, the rest loads.
    fianium->withState([&fianium] { fianium->warmUp = 0; });
    // Emptied so that the last check of this test speaks of the second load alone.
    notices.clear();
    // Two of the four modes are meant to fail: Nowhere asks for port 9, which has no simulated
    // laser, and Other asks for controller SUT-2 after ND has taken SUT-1. The good and failing
    // modes alternate, so a failure must not stop the modes after it.
    KuiSystem partial(parsedElements(illuminationLoadSelector(
        "", laser("Laser Fianium + Device", "Fianium", "LaserFianium", 4, 1, 532)
                + laser("Laser Quantum + Device", "Nowhere", "LaserQuantum", 9, 2, 633)
                + sutter("Sutter Neutral Density", "ND", "SUT-1", "A", false)
                + sutter("Sutter Neutral Density", "Other", "SUT-2", "A", false))));
    message.clear();
    testsupport::LogCapture log;
    EXPECT_EQ(partial.buildComponent(KcComponentId("", "I", "I", ComponentIlluminationSelector, ""), nullptr, &message,
                                     nullptr),
              -5);
    // The log, and so the message box that reports the connection, names the port and why.
    const QStringList failures = log.takeFailures();
    // The list must hold a line before first() may be called on it.
    ASSERT_FALSE(failures.isEmpty());
    EXPECT_EQ(failures.first().toStdString(),
              "Cannot open the laser's serial port COM9 (" + ports.path() + "/COM9): no such port");
    // One line for each failed mode, in the order of the description, added to a message that was
    // cleared before the call.
    EXPECT_EQ(message, "\n Failure to initialize illumination mode: I - Nowhere"
                       "\n Failure to initialize illumination mode: I - Other");
    EXPECT_EQ(partial.illuminationSelector()->modeNames(), (QStringList{"Fianium", "ND"}));
    // Fianium is loaded again here, but its warm-up was set to 0, so no notice is due.
    EXPECT_TRUE(notices.isEmpty());
}
