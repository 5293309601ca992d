// The spectroscopy loaders of a connected system: spectrographs, spectrum analysers, power
// meters and spectrometers from their simulated drivers, with good, missing and broken
// descriptions, and the shipped spectrometer system.

#include "SystemFixture.h"
#include "TestSupport.h"

#include "gui/system/KuiSystem.h"
#include "system/camera/KcProxyCamera.h"
#include "system/spectroscopy/KcProxyOpticSpectrumAnalyzer.h"
#include "system/spectroscopy/KcProxyPowerMeter.h"
#include "system/spectroscopy/KcProxySpectrograph.h"
#include "system/spectroscopy/KcProxySpectrometer.h"
#include "description/KcDataConverter.h"

#include <algorithm>

namespace {

// The placeholder is the diverter's name, which spectrograph() fills with the exit port. The
// grating name matches the GratingName property of the device, and its range of 400 to 900
// contains the wavelengths the tests move to.
const QString configuration = "<Configuration><FocalLength>300</FocalLength><Inclusion>30</Inclusion>"
                              "<GratingList><Grating name=\"1200 g/mm\"><WavelengthMinimum>400</WavelengthMinimum>"
                              "<WavelengthMaximum>900</WavelengthMaximum></Grating></GratingList>"
                              "<DiverterList><Diverter name=\"%1\">0</Diverter></DiverterList></Configuration>";

QString spectrograph(const QString& name, const QString& kind = "Virtual", const QString& exitPort = "Cam",
                     const QString& config = QString())
{
    // isNull separates an omitted config from one passed as empty text: the first gets the default
    // configuration, the second leaves the element without any. Testing with isEmpty would give
    // both the default and defeat the case without configuration.
    return QString("<Component Type=\"Spectrograph\" Id=\"%1\" Kind=\"%2\"><Device>"
                   "<property name=\"SerialNumber\">SG-1</property>"
                   "<property name=\"GratingName\">1200 g/mm</property></Device>%3</Component>")
        .arg(name, kind, config.isNull() ? configuration.arg(exitPort) : config);
}

// The parts become direct children of the spectrometer element, so a test decides which
// spectrograph and cameras belong to it, or leaves one out.
QString spectrometer(const QString& name, const QString& parts)
{
    return QString("<Component Type=\"Spectrometer\" Id=\"%1\" Kind=\"Virtual\">%2</Component>").arg(name, parts);
}

KcDataConverter parsed(const QString& elements)
{
    KcDataConverter converter;
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
    // used in a function that returns one.
    EXPECT_EQ(converter.parse(("<Description>" + elements + "</Description>").toUtf8()), 0);
    converter.resetCurrentNode();
    return converter;
}

// Keeps the order of the system's proxy list, so callers can check the order of building as well
// as the names.
QStringList spectroProxyNames(const KuiSystem& system)
{
    QStringList names;
    for (const QSharedPointer<KcProxy>& proxy : system.proxies())
        names << proxy->componentId().componentName();
    return names;
}

} // namespace

TEST(KuiSystemSpectro, DriverParametersQuoteEveryProperty)
{
    QHash<QString, QString> properties;
    properties.insert("SerialNumber", "SG-1");
    properties.insert("GratingName", "1200 g/mm");
    // An empty value must still give a quoted parameter, Port="", and not be dropped.
    properties.insert("Port", "");
    std::list<std::string> parameters = KuiSystem::driverParameters(properties);
    // QHash has no defined iteration order, so the list is sorted before it is compared with a
    // fixed one.
    parameters.sort();
    EXPECT_EQ(parameters, (std::list<std::string>{"GratingName=\"1200 g/mm\"", "Port=\"\"", "SerialNumber=\"SG-1\""}));
    EXPECT_TRUE(KuiSystem::driverParameters({}).empty());
}

// One leaf component per case, built directly: the loader's code, its message, and the proxy
// class it leaves in the system.
TEST_F(SystemTest, LeafLoadersGiveTheirCodesAndTexts)
{
    // Puts the letter O in place of the middle zero, turning 300 into 3O0: the XML stays well
    // formed and only the conversion to a number can fail.
    const QString notANumber = configuration.arg("Cam").replace("<FocalLength>300", "<FocalLength>3O0");
    // The id and kind asked for are kept apart from the XML, so a case can request a component the
    // description lacks. A null proxyClass means that the build must fail and leave no proxy.
    struct Case {
        const char* name;
        QString elements;
        QString id;
        t_ComponentType type;
        QString kind;
        int result;
        QString message;
        const char* proxyClass;
    };
    // The failing cases share the code -2, so the message tells the causes apart: for a
    // spectrograph, an unknown kind, an element not found and an unusable configuration each have
    // their own text. The analyser failures leave the message empty. The kind "Bench" succeeds
    // without a serial number, while "OSA_ANDO" needs one that is present and not empty.
    const QList<Case> cases = {
        {"good spectrograph", spectrograph("SG"), "SG", ComponentSpectrograph, "Virtual", 0, "",
         "KcProxySpectrograph"},
        {"spectrograph kind without driver", spectrograph("SG", "Nope"), "SG", ComponentSpectrograph, "Nope", -2,
         "Unable to create spectrograph SG.", nullptr},
        {"spectrograph missing", spectrograph("Other"), "SG", ComponentSpectrograph, "Virtual", -2,
         "Unable to unserialize spectrograph SG information. Configuration file may be corrupted.", nullptr},
        {"spectrograph without configuration", spectrograph("SG", "Virtual", "Cam", ""), "SG",
         ComponentSpectrograph, "Virtual", -2, "Unable to init spectrograph SG.", nullptr},
        {"spectrograph with a broken number", spectrograph("SG", "Virtual", "Cam", notANumber), "SG",
         ComponentSpectrograph, "Virtual", -2, "Unable to init spectrograph SG.", nullptr},
        {"simulated power meter", "<Component Type=\"Power Meter\" Id=\"PM\" Kind=\"Virtual\"/>", "PM",
         ComponentPowerMeter, "Virtual", 0, "", "KcProxyPowerMeter"},
        {"power meter kind without driver", "<Component Type=\"Power Meter\" Id=\"PM\" Kind=\"Nope\"/>", "PM",
         ComponentPowerMeter, "Nope", -2, "Power meter PM creation failed.", nullptr},
        {"power meter missing", "<Component Type=\"Power Meter\" Id=\"X\" Kind=\"Virtual\"/>", "PM",
         ComponentPowerMeter, "Virtual", -2,
         "Incorrect or malformed information is written in configuration file. Power meter PM cannot operate "
         "properly.",
         nullptr},
        {"analyser of any other kind is simulated", "<Component Type=\"Osa\" Id=\"OSA\" Kind=\"Bench\"/>", "OSA",
         ComponentOsa, "Bench", 0, "", "KcProxyOpticSpectrumAnalyzer"},
        {"analyser without serial number", "<Component Type=\"Osa\" Id=\"OSA\" Kind=\"OSA_ANDO\"/>", "OSA",
         ComponentOsa, "OSA_ANDO", -2, "", nullptr},
        {"analyser with an empty serial number", "<Component Type=\"Osa\" Id=\"OSA\" Kind=\"OSA_ANDO\"><Sn/></Component>",
         "OSA", ComponentOsa, "OSA_ANDO", -2, "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new system for each case, so a proxy left by an earlier case cannot satisfy or spoil
        // the checks of this one.
        KuiSystem system(parsed(c.elements));
        QString message;
        QSharedPointer<KcProxy> proxy;
        EXPECT_EQ(system.buildComponent(KcComponentId("", c.id, c.id, c.type, c.kind), nullptr, &message, &proxy),
                  c.result);
        EXPECT_EQ(message, c.message);
        if (c.proxyClass) {
            // Stops the test before the null proxy would be dereferenced below; the cases after it
            // are then not run.
            ASSERT_TRUE(proxy);
            // The meta object is that of the dynamic type, so the concrete class shows through the
            // base pointer without a cast.
            EXPECT_STREQ(proxy->metaObject()->className(), c.proxyClass);
            EXPECT_EQ(spectroProxyNames(system), QStringList{c.id});
        } else {
            EXPECT_TRUE(system.proxies().isEmpty());
        }
    }
}

// The spectrometer drives the camera of its own camera part, even when another camera was
// opened after it.
TEST_F(SystemTest, SpectrometerTakesTheCameraOfItsOwnPart)
{
    // Cam, with the same serial number, stands both at the top and inside the spectrometer, and
    // Other is opened between the two. A spectrometer that simply took the latest camera would get
    // Other.
    const QString elements =
        "<System Type=\"System\" Id=\"Bench\" Kind=\"\">" + camera("Cam", "S1") + camera("Other", "S2")
        + spectrometer("Spec", spectrograph("SG", "Virtual", "Cam") + camera("Cam", "S1")) + "</System>";
    KuiSystem system(parsed(elements));
    QString message;
    ASSERT_EQ(system.initialize(KcComponentId("", "Bench", "Bench", ComponentSystem, ""), nullptr, &message), 0)
        << message.toStdString();
    // Five component elements give four proxies, because the inner Cam reuses the one already
    // open. SG precedes Spec: the parts are built before the spectrometer that combines them.
    EXPECT_EQ(spectroProxyNames(system), QStringList({"Cam", "Other", "SG", "Spec"}));
    QSharedPointer<KcProxySpectrometer> proxy;
    ASSERT_EQ(system.getProxy<KcProxySpectrometer>("Spec", &proxy, nullptr), 0);
    // Checked before first() is called, and it also shows that Other was not added to the
    // spectrometer.
    ASSERT_EQ(proxy->cameras().size(), 1);
    EXPECT_EQ(proxy->cameras().first()->componentId().componentName(), "Cam");
    QList<double> centres;
    // The list of centre wavelengths can be worked out only with a working spectrograph and camera
    // behind the proxy, so this exercises the pair and not just the names.
    EXPECT_EQ(proxy->getAcquisitionList(500.0, 600.0, centres), 0);
    EXPECT_FALSE(centres.isEmpty());
}

// A spectrograph listed inside a spectrometer and on its own is one device behind one proxy,
// whichever comes first.
TEST_F(SystemTest, SpectrographInSpectrometerAndAtTopIsOpenedOnce)
{
    const QString inner = spectrometer("Spec", spectrograph("SG") + camera("Cam", "S1"));
    // The first order makes the spectrometer open SG and the later top element find it; the second
    // makes the spectrometer find the SG already open.
    for (const QString& order : {inner + spectrograph("SG"), spectrograph("SG") + inner}) {
        KuiSystem system(parsed("<System Type=\"System\" Id=\"Bench\" Kind=\"\">" + order + "</System>"));
        QString message;
        ASSERT_EQ(system.initialize(KcComponentId("", "Bench", "Bench", ComponentSystem, ""), nullptr, &message), 0)
            << message.toStdString();
        const QStringList names = spectroProxyNames(system);
        EXPECT_EQ(names.count("SG"), 1) << names.join(",").toStdString();
        QSharedPointer<KcProxySpectrometer> spectrometerProxy;
        QSharedPointer<KcProxySpectrograph> spectrographProxy;
        ASSERT_EQ(system.getProxy<KcProxySpectrometer>("Spec", &spectrometerProxy, nullptr), 0);
        ASSERT_EQ(system.getProxy<KcProxySpectrograph>("SG", &spectrographProxy, nullptr), 0);
        // Shared pointers compare by address, so this demands the very same proxy object, not two
        // proxies with equal names.
        EXPECT_EQ(spectrometerProxy->spectrograph(), spectrographProxy);
        // Moving through the one proxy is seen through the spectrometer.
        ASSERT_EQ(spectrographProxy->setWavelength(650.0), 0);
        double nm = 0.0;
        EXPECT_EQ(spectrometerProxy->spectrograph()->getCurrentWavelength(nm), 0);
        EXPECT_NEAR(nm, 650.0, 1e-6);
    }
}

TEST_F(SystemTest, SpectrometerWithoutCameraOrSpectrographIsBuiltInPart)
{
    struct Case {
        const char* name;
        QString parts;
        QString message;
    };
    // Expected when a role is simply unfilled. If a part was described but failed to build, its
    // own more precise text must survive instead, as in the last case.
    const QString role = "Cannot create system: need at least a spectrograph and a camera for an spectrometer";
    const QList<Case> cases = {
        {"no camera", spectrograph("SG"), role},
        {"no spectrograph", camera("Cam", "S1"), role},
        {"broken spectrograph keeps its own text", spectrograph("SG", "Nope") + camera("Cam", "S1"),
         "Unable to create spectrograph SG."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KuiSystem system(parsed(spectrometer("Spec", c.parts)));
        QString message;
        QSharedPointer<KcProxy> proxy;
        EXPECT_EQ(system.buildComponent(KcComponentId("", "Spec", "Spec", ComponentSpectrometer, "Virtual"), nullptr,
                                        &message, &proxy),
                  -5);
        EXPECT_EQ(message, c.message);
        QSharedPointer<KcProxySpectrometer> none;
        // A lookup by name must find no spectrometer after the failed build, so callers cannot get
        // hold of an incomplete one.
        EXPECT_EQ(system.getProxy<KcProxySpectrometer>("Spec", &none, nullptr), -7);
    }
}

// The shipped spectrometer system connects and moves.
TEST_F(SystemTest, ShippedSpectrometerSystemConnectsAndMoves)
{
    const QString path = QString(CORVANE_DEVICES_DIR) + "/SimulatedSpectrometer.xml";
    // The id is read from the file rather than written here, so the test follows the names in the
    // shipped description; the check for exactly one system also protects first() below.
    const QList<KcComponentId> systems = KcDataConverter::listSystems(path);
    ASSERT_EQ(systems.size(), 1);
    QString message;
    // Connects through the registry, unlike the tests above, which build a KuiSystem directly from
    // parsed text.
    ASSERT_EQ(KuiSystemMgr::instance()->addSystem(systems.first(), nullptr, &message), 0) << message.toStdString();
    QSharedPointer<KcProxySpectrometer> spectrometerProxy;
    // The registry is asked by component name alone, with no system id.
    ASSERT_EQ(KuiSystemMgr::instance()->getProxy<KcProxySpectrometer>("SimulatedSpectrometer", &spectrometerProxy,
                                                                     nullptr),
              0);
    ASSERT_TRUE(spectrometerProxy->spectrograph());
    EXPECT_EQ(spectrometerProxy->spectrograph()->setWavelength(550.0), 0);
    double nm = 0.0;
    EXPECT_EQ(spectrometerProxy->spectrograph()->getCurrentWavelength(nm), 0);
    EXPECT_NEAR(nm, 550.0, 1e-6);
    // The camera is checked for null before its id is read; its name shows that the spectrometer
    // selected the described camera on connection, without a call from the test.
    ASSERT_TRUE(spectrometerProxy->currentCameraProxy());
    EXPECT_EQ(spectrometerProxy->currentCameraProxy()->componentId().componentName(), "SpectrometerCamera");
}
