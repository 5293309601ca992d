// The illumination-selector loader: its devices and modes, and what a failure leaves behind.

#include "SystemFixture.h"
#include "TestSupport.h"

#include "devices/KcIlluminationSelector.h"
#include "devices/KcLightbay.h"
#include "drivers/KdClock.h"
#include "gui/system/KuiSystem.h"

namespace {

// A simulated source: monochromatic at nm when nm > 0; extra holds further fields.
QString illuminationLoadFake(const QString& id, double nm = 0.0, const QString& extra = QString(),
                             const QString& intensity = "<SourceIntensityMin>0</SourceIntensityMin>"
                                                        "<SourceIntensityMax>100</SourceIntensityMax>")
{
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

QString illuminationLoadDevice(const QString& tag, const QString& serial, const QString& inside)
{
    return QString("<%1><Device><Sn>%2</Sn><Transport>Simulated</Transport>%3</Device></%1>").arg(tag, serial, inside);
}

QString illuminationLoadSelector(const QString& devices, const QString& modes)
{
    return "<Component Type=\"IlluminationSelector\" Id=\"I\" Kind=\"\">" + devices + "<IlluminationList>" + modes
           + "</IlluminationList></Component>";
}

} // namespace

TEST_F(SystemTest, IlluminationSelectorLoaderBuildsItsModesAndDevices)
{
    KdVirtualClock clock;
    KdClockScope scope(&clock);
    const QString dichroic = illuminationLoadDevice("Dichroic", "SIM-IL1", "<MotorIndex>1</MotorIndex>");
    const QString positioned = illuminationLoadFake("Lamp", 0.0, "<DichroicPos>3</DichroicPos>");
    struct Case {
        const char* name;
        QString element;
        int result;
        QString message;
        QStringList modes;
        int units;
        bool logged; // a failure line is written
    };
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::LogCapture log;
        KuiSystem system(parsedElements(c.element));
        QString message;
        EXPECT_EQ(system.buildComponent(KcComponentId("", "I", "I", ComponentIlluminationSelector, ""), nullptr,
                                        &message, nullptr),
                  c.result);
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(system.lightbayUnits().size(), c.units);
        EXPECT_EQ(!log.takeFailures().isEmpty(), c.logged);
        if (c.modes.isEmpty()) {
            EXPECT_TRUE(system.proxies().isEmpty());
            continue;
        }
        ASSERT_TRUE(system.illuminationSelector());
        EXPECT_EQ(system.illuminationSelector()->modeNames(), c.modes);
        EXPECT_EQ(builtProxyNames(system), QStringList{"I"});
    }
}

TEST_F(SystemTest, IlluminationIntensityLimitsAreOrdered)
{
    KuiSystem system(parsedElements(illuminationLoadSelector(
        "", illuminationLoadFake("Lamp", 0.0, QString(),
                                 "<SourceIntensityMin>100</SourceIntensityMin><SourceIntensityMax>10</SourceIntensityMax>"))));
    ASSERT_EQ(system.buildComponent(KcComponentId("", "I", "I", ComponentIlluminationSelector, ""), nullptr, nullptr,
                                    nullptr),
              0);
    int range[2] = {-1, -1};
    ASSERT_EQ(system.illuminationSelector()->getSourceIntensityRange("Lamp", range), 0);
    EXPECT_EQ(range[0], 10);
    EXPECT_EQ(range[1], 100);
}
