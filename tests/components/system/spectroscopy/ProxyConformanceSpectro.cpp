// The spectroscopy proxies over their simulated instruments in the conformance suite.
#include "components/system/ProxyConformance.h"
#include "components/system/SpectroFixture.h"

#include "KdOpticSpectrumAnalyzer.h"
#include "KdPowerMeter.h"
#include "devices/KcOpticSpectrumAnalyzer.h"
#include "devices/KcPowerMeter.h"
#include "system/camera/KcProxyCamera.h"
#include "system/stage/KcProxyGalvanometerXY.h"
#include "system/spectroscopy/KcProxyOpticSpectrumAnalyzer.h"
#include "system/spectroscopy/KcProxyPowerMeter.h"
#include "system/spectroscopy/KcProxySpectrograph.h"
#include "system/spectroscopy/KcProxySpectrometer.h"
#include "system/spectroscopy/KcProxySpectrometerXY.h"

#include <QDomDocument>

#include <limits>

using namespace spectrofixture;
using proxyconformance::OperationCase;
using proxyconformance::ProxyKind;
using proxyconformance::ProxyUnderTest;

namespace {

// NaN compares false with both ends of a range, so a check written as "below the minimum or above
// the maximum" lets it through. Listed among the bad values of the double operations, it demands a
// refusal of its own.
const double nan = std::numeric_limits<double>::quiet_NaN();

// Describes the proxy as data plus a factory. Each call of make builds a new simulated instrument
// with its own proxy, so a case that moves or drops the device leaves nothing behind for the next
// one.
ProxyKind spectrographKind()
{
    ProxyKind kind;
    kind.name = "SpectrographProxy";
    kind.make = [] {
        QSharedPointer<KcSpectrographImpl> spectrograph = makeSpectrograph();
        ProxyUnderTest made;
        made.proxy = std::make_unique<KcProxySpectrograph>(componentId("Spectro", ComponentSpectrograph), spectrograph);
        // The closure keeps the only reference to the instrument that this function leaves outside
        // the proxy, so resetting it takes the device away from the test's side. The captured
        // pointer would be const without mutable and could not be reset. A copy of the closure
        // would hold a reference of its own.
        made.dropDevice = [spectrograph]() mutable { spectrograph.reset(); };
        return made;
    };
    // The number after the name goes with the sort of value: 1 where the good values are names, 2
    // where a double range is given, 3 where an int range is given.
    OperationCase diverter{"Diverter", 1};
    diverter.goodValues = {QStringLiteral("Side"), QStringLiteral("Front")};
    diverter.badValues = {QStringLiteral("Nowhere"), 5};
    OperationCase filter{"Filter", 1};
    filter.goodValues = {QStringLiteral("600 g/mm"), QStringLiteral("1200 g/mm")};
    filter.badValues = {-1};
    filter.signalsChange = false; // the wavelength signal follows the grating's
    OperationCase wavelength{"Wavelength", 2};
    // The good values lie within 400 to 900 and need at most two of the three decimals, so
    // rounding cannot change them. 1.0e7 is far past the upper end.
    wavelength.goodValues = {500.0, 650.5, 420.25};
    wavelength.badValues = {nan, 1.0e7};
    wavelength.doubleRange = qMakePair(400.0, 900.0);
    wavelength.decimals = 3;
    kind.operations = {diverter, filter, wavelength};
    kind.contextKeys = QStringList{"Spectro/CenterWavelength", "Spectro/Diverter", "Spectro/FilterName"};
    kind.missingResourceCode = -2;
    kind.missingResourceMessage = "Error: Missing spectro resource";
    kind.noIntRangeCode = 0; // no int range, whatever the name
    return kind;
}

// A spectrometer of the spectrograph and one camera, with its spectrograph proxy.
struct SpectrometerRig
{
    // The members are initialised in the order of their declaration, and the later ones use the
    // earlier: the spectrometer needs the spectrograph and the camera, the spectrograph proxy
    // needs the spectrometer. Moving one up would pass on a pointer not yet constructed.
    QSharedPointer<KcSpectrographImpl> spectrograph = makeSpectrograph();
    QSharedPointer<PitchCamera> camera = makeCamera("Front", QSize(16, 4));
    // Made with new because a braced list such as {camera} cannot be deduced through the
    // forwarding QSharedPointer::create.
    QSharedPointer<KcSpectrometerImpl> spectrometer{
        new KcSpectrometerImpl(spectrograph, {camera}, QStringLiteral("Spectrometer"))};
    QSharedPointer<KcProxyCamera> cameraProxy{new KcProxyCamera(componentId("Front", ComponentCamera), camera)};
    // This proxy is given the spectrometer, not the bare spectrograph as in spectrographKind.
    QSharedPointer<KcProxySpectrograph> spectrographProxy{
        new KcProxySpectrograph(componentId("Spectro", ComponentSpectrograph), spectrometer)};
    // Each call makes another proxy, owned by the caller, over the same spectrometer and the same
    // camera and spectrograph proxies.
    std::unique_ptr<KcProxySpectrometer> proxy() const
    {
        const QList<QSharedPointer<KcProxyCamera>> cameras{cameraProxy};
        return std::make_unique<KcProxySpectrometer>(componentId("Spectrometer", ComponentSpectrometer), spectrometer,
                                                     spectrographProxy, cameras);
    }
};

// Sets no operations, context keys or missing-resource answers, so those keep the defaults of
// ProxyKind.
ProxyKind spectrometerKind()
{
    ProxyKind kind;
    kind.name = "SpectrometerProxy";
    kind.make = [] {
        auto rig = std::make_shared<SpectrometerRig>();
        ProxyUnderTest made;
        made.proxy = rig->proxy();
        // Only the spectrometer is released; the spectrograph, the camera and their proxies live
        // on in the rig, which the closure keeps alive after make returns. No mutable is needed,
        // as the change is made in the rig and not in the captured pointer.
        made.dropDevice = [rig]() { rig->spectrometer.reset(); };
        return made;
    };
    return kind;
}

ProxyKind powerMeterKind()
{
    ProxyKind kind;
    kind.name = "PowerMeterProxy";
    kind.make = [] {
        // The factory hands the driver back through its last argument. The meter is opened before
        // the proxy is built on it, so the proxy starts from an open instrument.
        KdPowerMeter* driver = nullptr;
        KdPowerMeterFactory::create("Virtual", {}, &driver);
        QSharedPointer<KcPowerMeter> meter(new KcPowerMeter(driver));
        meter->open();
        ProxyUnderTest made;
        made.proxy = std::make_unique<KcProxyPowerMeter>(componentId("Meter", ComponentPowerMeter), meter);
        made.dropDevice = [meter]() mutable { meter.reset(); };
        return made;
    };
    kind.contextKeys = QStringList{"PowerMeter/SensorSn", "PowerMeter/SensorType"};
    kind.missingResourceCode = -3;
    kind.missingResourceMessage = "Error: Missing power meter resource";
    return kind;
}

ProxyKind analyzerKind()
{
    ProxyKind kind;
    kind.name = "OpticSpectrumAnalyzerProxy";
    kind.make = [] {
        KdOpticSpectrumAnalyzer* driver = nullptr;
        KdOpticSpectrumAnalyzerFactory::create("OSA_VIRTUAL", {}, &driver);
        QSharedPointer<KcOpticSpectrumAnalyzer> analyzer(new KcOpticSpectrumAnalyzer(driver));
        analyzer->open();
        ProxyUnderTest made;
        made.proxy = std::make_unique<KcProxyOpticSpectrumAnalyzer>(componentId("Osa", ComponentOsa), analyzer);
        made.dropDevice = [analyzer]() mutable { analyzer.reset(); };
        return made;
    };
    OperationCase wavelength{"Wavelenght", 2};
    wavelength.goodValues = {500.5, 1200.0, 350.0};
    // 1750.5 is only half a unit past the upper end, while the good value 350.0 is the lower end
    // itself and must be accepted.
    wavelength.badValues = {10.0, 1750.5, nan};
    wavelength.doubleRange = qMakePair(350.0, 1750.0);
    wavelength.decimals = 2;
    OperationCase span{"Span", 2};
    span.goodValues = {10.0, 100.25};
    span.badValues = {0.5, 2000.0, nan};
    span.doubleRange = qMakePair(1.0, 1500.0);
    span.decimals = 2;
    OperationCase scale{"Level Scale", 1};
    scale.goodValues = {QStringLiteral("Linear"), QStringLiteral("Logarithmic")};
    // In the three choices of this kind the good values are names and the bad ones numbers: -1
    // each time, and 2 here, 8 for the resolution, 5 for the sensitivity.
    scale.badValues = {-1, 2};
    OperationCase resolution{"Resolution", 1};
    resolution.goodValues = {QStringLiteral("01.00"), QStringLiteral("10.00"), QStringLiteral("00.05")};
    resolution.badValues = {-1, 8};
    OperationCase sampling{"Sampling Pts.", 3};
    // 11 and 1001 are the ends of the range and must be accepted, while their neighbours 10 and
    // 1002 must be refused, so a bound that is off by one shows on either side. The averaging
    // below does the same with 1 and 1000 against 0 and 1001.
    sampling.goodValues = {11, 1001, 250};
    sampling.badValues = {10, 1002, -5};
    sampling.intRange = qMakePair(11, 1001);
    OperationCase sensitivity{"Sensitivity", 1};
    sensitivity.goodValues = {QStringLiteral("Auto"), QStringLiteral("High 2")};
    sensitivity.badValues = {-1, 5};
    OperationCase averaging{"Avg. Time", 3};
    averaging.goodValues = {1, 1000, 12};
    averaging.badValues = {0, 1001};
    averaging.intRange = qMakePair(1, 1000);
    kind.operations = {wavelength, span, scale, resolution, sampling, sensitivity, averaging};
    kind.contextKeys = QStringList{"OpticSpectrumAnalyzer/AverageTime", "OpticSpectrumAnalyzer/LevelScale",
                        "OpticSpectrumAnalyzer/Resolution",  "OpticSpectrumAnalyzer/Sampling",
                        "OpticSpectrumAnalyzer/Sensitivity", "OpticSpectrumAnalyzer/Span",
                        "OpticSpectrumAnalyzer/Wavelenght"};
    kind.missingResourceCode = -2;
    kind.missingResourceMessage = "Error: Missing OSA resource";
    return kind;
}

// Shared by the galvanometer kind and the XY-spectrometer kind, so both run with the same scan
// configuration.
std::unique_ptr<KcProxyGalvanometerXY> makeGalvanometerProxy(const QSharedPointer<KcGalvanometer>& galvanometer)
{
    auto objective = QSharedPointer<ObjectiveStub>::create(QStringList{"10x", "40x"});
    auto proxy = std::make_unique<KcProxyGalvanometerXY>(componentId("Scan", ComponentXYGalvanometer), objective,
                                                         galvanometer);
    // Declared outside the call so that the tree behind the parsed element lasts for the whole
    // load.
    QDomDocument document;
    KcProxyGalvanometerXY::loadConfiguration(parseElement(galvanometerXml(), document), proxy.get());
    return proxy;
}

ProxyKind galvanometerKind()
{
    ProxyKind kind;
    kind.name = "GalvanometerXYProxy";
    kind.make = [] {
        ScanController* driver = nullptr;
        QSharedPointer<KcGalvanometer> galvanometer = makeGalvanometer(&driver);
        ProxyUnderTest made;
        made.proxy = makeGalvanometerProxy(galvanometer);
        made.dropDevice = [galvanometer]() mutable { galvanometer.reset(); };
        return made;
    };
    // Both mirrors have the same range, ends included. 100.0001 exceeds it by less than the last
    // of the three decimals: rounded first, it would become 100.000 and pass, so the check has to
    // see the value as given.
    auto axis = [](const char* name) {
        OperationCase c{name, 2};
        c.goodValues = {3.0, -100.0, 100.0, 0.0};
        c.badValues = {100.0001, -250.0, nan};
        c.doubleRange = qMakePair(-100.0, 100.0);
        c.decimals = 3;
        return c;
    };
    kind.operations = {axis("X"), axis("Y")};
    kind.missingResourceCode = -2;
    kind.missingResourceMessage = "Error: Missing galvanometer resource";
    kind.noDoubleRangeCode = -4; // only the mirrors have a range
    return kind;
}

ProxyKind spectrometerXYKind()
{
    ProxyKind kind;
    kind.name = "SpectrometerXYProxy";
    kind.make = [] {
        auto rig = std::make_shared<SpectrometerRig>();
        ScanController* driver = nullptr;
        QSharedPointer<KcGalvanometer> galvanometer = makeGalvanometer(&driver);
        // QSharedPointer cannot be built from a unique_ptr, so the ownership is passed on through
        // release.
        QSharedPointer<KcProxyGalvanometerXY> galvanometerProxy(makeGalvanometerProxy(galvanometer).release());
        QSharedPointer<KcProxySpectrometer> spectrometerProxy(rig->proxy().release());
        ProxyUnderTest made;
        made.proxy = std::make_unique<KcProxySpectrometerXY>(componentId("XY", ComponentXYSpectrometer),
                                                             spectrometerProxy, galvanometerProxy,
                                                             QSharedPointer<KcProxyCamera>());
        // This proxy stands on two devices, and both are dropped; the rig's other parts stay. Here
        // mutable is needed for the captured galvanometer pointer.
        made.dropDevice = [rig, galvanometer]() mutable {
            rig->spectrometer.reset();
            galvanometer.reset();
        };
        return made;
    };
    return kind;
}

// Constructed during static initialisation, before main runs. A new kind has to be added to this
// list as well, or its function is never called.
const proxyconformance::Registrar spectroRegistrar([] {
    return std::vector<ProxyKind>{spectrographKind(), spectrometerKind(), powerMeterKind(),
                                  analyzerKind(),     galvanometerKind(), spectrometerXYKind()};
});

} // namespace
