// The loaders of the microscope, the camera axis and the composites around a tunable filter:
// what each requires of its parts, its codes and texts, the places its proxy takes, and the
// shipped simulated imager whose focus follows the wavelength and simulated Raman system.

#include "SystemFixture.h"
#include "TestSupport.h"

#include "devices/KcSimulatedBench.h"
#include "drivers/KdClock.h"
#include "gui/system/KuiSystem.h"
#include "system/filter/KcProxyAchromaticFilter.h"
#include "system/filter/KcProxyFilter.h"
#include "system/filter/KcProxyFilterMicroscope.h"
#include "system/filter/KcProxyFilterPowerMeter.h"
#include "system/filter/KcProxyFilterRaman.h"
#include "system/illumination/KcProxyIlluminationSelector.h"
#include "system/stage/KcProxyMicroscope.h"
#include "system/stage/KcProxyZStage.h"

#include <algorithm>
#include <cmath>

namespace {

// A tunable filter on a simulated Lightbay unit: one transmission grating "VIS" for 450-750 nm.
QString coupledLoadFilter(const QString& name = "F", const QString& serial = "SIM-C1")
{
    // The serial number decides which simulated unit is opened: components with the same serial
    // can share one. The grating name VIS is the key that the focus data below refers to.
    return QString("<Component Type=\"Filter\" Id=\"%1\" Kind=\"Lightbay\"><Device><Sn>%2</Sn>"
                   "<Transport>Simulated</Transport><FilterMotorId>0</FilterMotorId></Device>"
                   "<ManualGrating>1</ManualGrating>"
                   "<Grating><GeneralInfo><GratingName>VIS</GratingName><FWHM>10</FWHM><StageOffset>0</StageOffset>"
                   "<BeamSide>Left</BeamSide><CalibStep>10</CalibStep><MinLinCorForCal>0.9</MinLinCorForCal>"
                   "</GeneralInfo><Range><RegLower>450</RegLower><RegUpper>750</RegUpper><ExtLower>420</ExtLower>"
                   "<ExtUpper>780</ExtUpper></Range><Mode>Transmission</Mode><Period>500</Period></Grating>"
                   "</Component>")
        .arg(name, serial);
}

// Positions move in steps of 0.5, so the targets in the tests, such as 350.0, are chosen to fall
// on a step and can be compared exactly.
QString coupledLoadZStage(const QString& name = "Z")
{
    return QString("<Component Type=\"Z-Stage\" Id=\"%1\" Kind=\"Virtual\"><Device>"
                   "<property name=\"Resolution\">0.5</property></Device></Component>")
        .arg(name);
}

// The focus list and the axis conversions below are written for the 10x objective alone; the 40x
// has no entry in either.
const QString coupledLoadObjectives = "<Component Type=\"ObjectiveSelector\" Id=\"Obj\" Kind=\"\">"
                                      "<Component Type=\"Objective\" Id=\"10x\" Kind=\"\"/>"
                                      "<Component Type=\"Objective\" Id=\"40x\" Kind=\"\"/></Component>";

// Focus = wavelength for the grating with the 10x objective.
const QString coupledLoadFocusList = "<FocusList><Focus Objective=\"10x\" Grating=\"VIS\" Type=\"Polynomial\">"
                                     "<coef>0</coef><coef>1</coef></Focus></FocusList>";

// The focus list is included every time, so a microscope that fails to load here fails because of
// its parts.
QString coupledLoadMicroscope(const QString& parts)
{
    return "<Component Type=\"Microscope\" Id=\"M\" Kind=\"\">" + parts + coupledLoadFocusList + "</Component>";
}

// The order of the parts in the text matters to the tests, since the proxies they leave are
// expected in that same order. The three-argument arg() fills all places in one pass, so a percent
// sign in the inner elements would not be replaced.
QString coupledLoadComposite(const QString& type, const QString& name, const QString& inside)
{
    return QString("<Component Type=\"%1\" Id=\"%2\" Kind=\"\">%3</Component>").arg(type, name, inside);
}

// Coefficients run from the lowest power up: for VIS the focus is 100 + 0.5 x wavelength, which
// gives 350 at 500 nm. Broadband has the constant 3.
const QString coupledLoadFocusData = "<FocusPolynomial><PolynomBroadband><coef>3</coef></PolynomBroadband>"
                                     "<PolynomGrating GratingName=\"VIS\"><coef>100</coef><coef>0.5</coef>"
                                     "</PolynomGrating></FocusPolynomial>";

// It needs no device element, unlike the filter and the stage.
const QString coupledLoadPowerMeter = "<Component Type=\"Power Meter\" Id=\"PM\" Kind=\"Virtual\"/>";

// A camera axis's conversions: 2 um per pixel through the 10x objective.
const QString coupledLoadAxisConfiguration =
    "<Configuration><ConversionList>"
    "<Conversion Objective=\"10x\" Axis=\"x\" Type=\"Polynomial\"><coef>0</coef><coef>2</coef></Conversion>"
    "<Conversion Objective=\"10x\" Axis=\"y\" Type=\"Polynomial\"><coef>0</coef><coef>2</coef></Conversion>"
    "</ConversionList></Configuration>";

// Connects the one system of a shipped description through the registry; its id goes to id.
QSharedPointer<KuiSystem> coupledLoadConnectShipped(const QString& file, KcComponentId* id)
{
    // An ASSERT macro returns without a value and cannot be used in a function that returns a
    // pointer. The count is therefore expected and then tested, and callers must assert that the
    // result is not null.
    const QList<KcComponentId> systems = KcDataConverter::listSystems(QString(CORVANE_DEVICES_DIR) + "/" + file);
    EXPECT_EQ(systems.size(), 1);
    if (systems.size() != 1)
        return {};
    *id = systems.first();
    // The text starts out filled, so finding it empty afterwards proves that a successful
    // connection clears it. The manager is shared by the whole process: a caller has to remove the
    // system by its id when it is done.
    QString message = "stale";
    EXPECT_EQ(KuiSystemMgr::instance()->addSystem(*id, nullptr, &message), 0) << message.toStdString();
    EXPECT_EQ(message, "");
    return KuiSystemMgr::instance()->system(*id);
}

} // namespace

// One component per case, built directly: the code, the message and the proxies left.
TEST_F(SystemTest, CoupledLoadersGiveTheirCodesTextsAndPlaces)
{
    // The clock is declared before its scope so that it is still alive when the scope ends.
    KdVirtualClock clock;
    KdClockScope scope(&clock);
    // An objective selector and a Z stage, the least a microscope loads with. The microscope
    // filter cases reuse it as a part.
    const QString microscope = coupledLoadMicroscope(coupledLoadObjectives + coupledLoadZStage());
    // One load and everything it must leave behind. The id serves as both the name and the id of
    // the component to build.
    struct Case {
        const char* name;
        QString elements;
        QString id;
        t_ComponentType type;
        int result;
        QString message;
        // Names of the proxies in the system after the load, in order. For a failed load they show
        // which parts stay usable.
        QStringList proxies;
    };
    // A composite that takes the place of a part removes that part's proxy and is itself listed
    // last: Obj and Z become Z and M. Among the failures, a wrong number of parts leaves no proxy,
    // as with -2 for three parts or -4 for one. A missing or failed part found later gives -5 and
    // leaves the parts already built. An achromatic filter without its filter is the exception: it
    // gives -2 and drops the stage as well.
    const QList<Case> cases = {
        {"microscope takes its objective's place", microscope, "M", ComponentMicroscope, 0, "", {"Z", "M"}},
        {"microscope without Z stage", coupledLoadMicroscope(coupledLoadObjectives), "M", ComponentMicroscope, -5,
         "Cannot create system: need at least an abjective and a Z-Stage for an microscope", {"Obj"}},
        {"microscope filter takes the filter's place",
         coupledLoadComposite("Microscope Filter", "MF", coupledLoadFilter() + microscope), "MF",
         ComponentMicroscopeFilter, 0, "", {"Z", "M", "MF"}},
        {"microscope filter with three parts",
         coupledLoadComposite("Microscope Filter", "MF", coupledLoadFilter() + microscope + coupledLoadZStage("Z2")),
         "MF", ComponentMicroscopeFilter, -2,
         "Cannot create system: need a component microscope and a filter for an microscope filter", {}},
        {"microscope filter without microscope",
         coupledLoadComposite("Microscope Filter", "MF", coupledLoadFilter() + coupledLoadZStage()), "MF",
         ComponentMicroscopeFilter, -5,
         "Cannot create system: need at least a filter and an microscope for a microscope filter", {"F", "Z"}},
        {"achromatic filter takes the filter's and the stage's places",
         coupledLoadComposite("Achromatic Filter", "A", coupledLoadFilter() + coupledLoadZStage() + coupledLoadFocusData),
         "A", ComponentAchromaticFilter, 0, "", {"A"}},
        {"achromatic filter without Z stage leaves the filter",
         coupledLoadComposite("Achromatic Filter", "A", coupledLoadFilter() + coupledLoadFocusData), "A",
         ComponentAchromaticFilter, -5,
         "Warning: The filter focus corrector failed to instantiate and may impact the system performance", {"F"}},
        {"achromatic filter without filter drops the stage",
         coupledLoadComposite("Achromatic Filter", "A", coupledLoadZStage()), "A", ComponentAchromaticFilter, -2,
         "Microscope filter master proxy A initialization failure", {}},
        {"Raman filter with three parts",
         coupledLoadComposite("Raman Filter", "R", coupledLoadFilter() + coupledLoadZStage() + coupledLoadZStage("Z2")),
         "R", ComponentRamanFilter, -2, "Cannot create system: need a component shutter and a filter for an raman filter",
         {}},
        {"Raman filter without illumination selector",
         coupledLoadComposite("Raman Filter", "R", coupledLoadFilter() + coupledLoadZStage()), "R",
         ComponentRamanFilter, -5,
         "Cannot create system: need at least a filter and an Illumination array for a Raman filter", {"F", "Z"}},
        {"filter with power meter keeps both parts",
         coupledLoadComposite("Filter - Power Meter", "FP", coupledLoadFilter() + coupledLoadPowerMeter), "FP",
         ComponentFilterPowerMeter, 0, "", {"F", "PM", "FP"}},
        {"filter with power meter of one part",
         coupledLoadComposite("Filter - Power Meter", "FP", coupledLoadFilter()), "FP", ComponentFilterPowerMeter, -4,
         "Cannot create system: need a filter and a power meter", {}},
        {"filter with power meter whose meter fails",
         coupledLoadComposite("Filter - Power Meter", "FP",
                              coupledLoadFilter() + "<Component Type=\"Power Meter\" Id=\"PM\" Kind=\"Nope\"/>"),
         "FP", ComponentFilterPowerMeter, -5, "Cannot instantiate component PM (Power meter PM creation failed.)\n",
         {"F"}},
    };
    const QString axisCamera = camera("Cam", "S1");
    // A camera axis takes no part's place, so the camera and the selector stay listed beside it.
    // Messages are compared exactly, which is why the trailing space after "Failure to create
    // camera" counts.
    const QList<Case> axisCases = {
        {"camera axis over a camera and an objective selector",
         coupledLoadComposite("Camera Axis", "Axis", axisCamera + coupledLoadObjectives + coupledLoadAxisConfiguration),
         "Axis", ComponentCameraAxis, 0, "", {"Cam", "Obj", "Axis"}},
        {"camera axis without objective",
         coupledLoadComposite("Camera Axis", "Axis", axisCamera + coupledLoadAxisConfiguration), "Axis",
         ComponentCameraAxis, -5,
         "Cannot create system: need at least an objective and a camera for a camera axis component", {"Cam"}},
        {"camera axis whose camera failed keeps the camera's text",
         coupledLoadComposite("Camera Axis", "Axis",
                              camera("Cam", "S1", "Nobody") + coupledLoadObjectives + coupledLoadAxisConfiguration),
         "Axis", ComponentCameraAxis, -5, "Failure to create camera ", {"Obj"}},
        {"camera axis without configuration",
         coupledLoadComposite("Camera Axis", "Axis", axisCamera + coupledLoadObjectives), "Axis", ComponentCameraAxis,
         -5, "Cannot load Camera Axis configuration.", {"Cam", "Obj"}},
    };
    // The bench is shared by the process and the system is not, so each case resets the first and
    // builds a new second. Nothing moved or opened by one case can then alter the next.
    for (const Case& c : cases + axisCases) {
        SCOPED_TRACE(c.name);
        KcSimulatedBench::instance().reset();
        KuiSystem system(parsedElements(c.elements));
        QString message;
        QSharedPointer<KcProxy> proxy;
        EXPECT_EQ(system.buildComponent(KcComponentId("", c.id, c.id, c.type, ""), nullptr, &message, &proxy),
                  c.result);
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(builtProxyNames(system), c.proxies);
        if (c.result == 0 && c.type != ComponentMicroscope) {
            // The composite answers for its filter, whose own name is no longer found.
            ASSERT_TRUE(proxy);
            EXPECT_EQ(proxy->componentId().componentName(), c.id);
        }
    }
    // Puts the shared bench back to its starting state for the tests that follow.
    KcSimulatedBench::instance().reset();
}

TEST_F(SystemTest, AchromaticFilterLoadedFromItsDescriptionRefocusesTheStage)
{
    KdVirtualClock clock;
    KdClockScope scope(&clock);
    KcSimulatedBench::instance().reset();
    KuiSystem system(parsedElements(
        coupledLoadComposite("Achromatic Filter", "A", coupledLoadFilter() + coupledLoadZStage() + coupledLoadFocusData)));
    // The outputs for the message and the proxy are optional and passed as null; the proxy is
    // fetched by name below.
    ASSERT_EQ(system.buildComponent(KcComponentId("", "A", "A", ComponentAchromaticFilter, ""), nullptr, nullptr,
                                    nullptr),
              0);
    QSharedPointer<KcProxyAchromaticFilter> achromatic;
    ASSERT_EQ(system.getProxy<KcProxyAchromaticFilter>("A", &achromatic, nullptr), 0);
    // The composite still knows its filter as F, although the system no longer finds a proxy under
    // that name and answers -7.
    EXPECT_EQ(achromatic->filterComponentId().componentName(), "F");
    // The failed lookup also writes to the log. Capturing it lets the test require exactly that
    // one failure.
    testsupport::LogCapture log;
    QSharedPointer<IKcProxyFilter> filter;
    EXPECT_EQ(system.getProxy<IKcProxyFilter>("F", &filter, nullptr), -7);
    EXPECT_EQ(log.takeFailures(), QStringList{"Proxy F not found"});
    // 100 + 0.5 x 500 nm, on a stage of 0.5 steps.
    ASSERT_EQ(achromatic->execute(KcOperation("Wavelength", 500.0), true), 0);
    EXPECT_DOUBLE_EQ(achromatic->zStage()->focusPosition(), 350.0);
    // The position is read a second time as an operation value, so the number kept for the focus
    // and the one reported by the stage must agree.
    QVariant position;
    ASSERT_EQ(achromatic->zStage()->getValue("Position", position), 0);
    EXPECT_DOUBLE_EQ(position.toDouble(), 350.0);
    KcSimulatedBench::instance().reset();
}

TEST_F(SystemTest, MicroscopeFilterLoadedFromItsDescriptionMovesTheFocusByTheDifference)
{
    KdVirtualClock clock;
    KdClockScope scope(&clock);
    KcSimulatedBench::instance().reset();
    KuiSystem system(parsedElements(coupledLoadComposite(
        "Microscope Filter", "MF",
        coupledLoadFilter() + coupledLoadMicroscope(coupledLoadObjectives + coupledLoadZStage()))));
    ASSERT_EQ(system.buildComponent(KcComponentId("", "MF", "MF", ComponentMicroscopeFilter, ""), nullptr, nullptr,
                                    nullptr),
              0);
    QSharedPointer<KcProxyFilterMicroscope> filter;
    ASSERT_EQ(system.getProxy<KcProxyFilterMicroscope>("MF", &filter, nullptr), 0);
    QSharedPointer<KcProxyZStage> stage;
    ASSERT_EQ(system.getProxy<KcProxyZStage>("Z", &stage, nullptr), 0);
    // The starting focus and wavelength are read instead of assumed, because the filter moves the
    // stage by a difference. The focus curve for VIS with the 10x objective has slope 1, so 20 nm
    // more must move the stage by 20 from wherever it was.
    const double start = stage->focusPosition();
    const double from = filter->lastWavelength();
    ASSERT_EQ(filter->execute(KcOperation("Wavelength", from + 20.0), true), 0);
    EXPECT_NEAR(stage->focusPosition() - start, 20.0, 1e-9);
    KcSimulatedBench::instance().reset();
}

// The shipped system connects; its camera stays sharp while the filter changes wavelength.
TEST_F(SystemTest, ShippedAchromaticImagerKeepsTheSimulatedCameraInFocus)
{
    KdVirtualClock clock;
    KdClockScope scope(&clock);
    KcComponentId id;
    const QSharedPointer<KuiSystem> system = coupledLoadConnectShipped("SimulatedAchromaticImager.xml", &id);
    ASSERT_TRUE(system);
    // The system's own bench, which its simulated devices share.
    const std::shared_ptr<KcSimulatedBench> bench = system->simulatedBench();
    ASSERT_TRUE(bench);
    QSharedPointer<KcProxyAchromaticFilter> filter;
    ASSERT_EQ(system->getProxy<KcProxyAchromaticFilter>("AchromaticFilter", &filter, nullptr), 0);
    // Connected in broadband: the broadband value.
    EXPECT_DOUBLE_EQ(bench->focus(), 0.0);
    // The last argument picks an entry of the list by index, here 1 for Band-pass. The filter has
    // to leave broadband first, since there the focus is the fixed value checked above.
    ASSERT_EQ(filter->execute(KcOperation("Filtering Mode", QStringList{"Broadband", "Band-pass"}, 1), true), 0);
    // The expected focus is -10 at 450 nm, 10 at 650 nm and 17 at 720 nm, so the stage is driven
    // to both sides of zero. The last value is where the uncorrected step below starts from.
    for (double nm : {450.0, 650.0, 720.0}) {
        SCOPED_TRACE(nm);
        ASSERT_EQ(filter->execute(KcOperation("Wavelength", nm), true), 0);
        EXPECT_NEAR(bench->wavelength(), nm, 0.1); // the motor on its step of 0.01 degree
        EXPECT_NEAR(bench->defocus(), 0.0, 0.5);
        EXPECT_NEAR(bench->focus(), 0.1 * (nm - 550.0), 0.5);
    }
    // Without correction the stage stays and the image blurs.
    ASSERT_EQ(filter->execute(KcOperation("Achromaticity", false), true), 0);
    ASSERT_EQ(filter->execute(KcOperation("Wavelength", 500.0), true), 0);
    // The stage stays at 17 while the best focus is at -5.
    EXPECT_NEAR(bench->defocus(), 22.0, 0.5);
    // The manager outlives the test and would otherwise keep this system connected.
    KuiSystemMgr::instance()->removeSystem(id);
}

// The shipped Raman system connects; a Raman shift moves the filter, which the bench follows,
// and the lamp, which has no line, makes the shift unavailable.
TEST_F(SystemTest, ShippedRamanSystemMovesTheFilterByShift)
{
    KdVirtualClock clock;
    KdClockScope scope(&clock);
    KcComponentId id;
    const QSharedPointer<KuiSystem> system = coupledLoadConnectShipped("SimulatedRamanSystem.xml", &id);
    ASSERT_TRUE(system);
    // The system's own bench, which its simulated devices share.
    const std::shared_ptr<KcSimulatedBench> bench = system->simulatedBench();
    ASSERT_TRUE(bench);
    // The illumination and the filter appear under the names RamanIllumination and RamanFilter,
    // the ones used for the lookups below.
    EXPECT_EQ(builtProxyNames(*system),
              (QStringList{"RamanCamera", "RamanIllumination", "RamanFilter", "RamanImager"}));
    QSharedPointer<KcProxyFilterRaman> raman;
    ASSERT_EQ(system->getProxy<KcProxyFilterRaman>("RamanFilter", &raman, nullptr), 0);
    QVariant laser;
    ASSERT_EQ(raman->getValue("Laser Wavelength", laser), 0);
    EXPECT_DOUBLE_EQ(laser.toDouble(), 532.0);
    double shift = 0.0;
    // The shift is the difference of the inverse wavelengths in 1/cm: 1e7/532 - 1e7/600 = 18796.99
    // - 16666.67 = 2130.33.
    ASSERT_EQ(KcProxyFilterRaman::wavelengthToWavenumber(600.0, shift, 532.0), 0);
    ASSERT_EQ(raman->execute(KcOperation("Wavenumber", shift), true), 0);
    EXPECT_NEAR(bench->wavelength(), 600.0, 0.1);
    QVariant value;
    ASSERT_EQ(raman->getValue("Wavenumber", value), 0);
    // Compared with a literal and not with the computed shift, so an error made alike in both
    // directions of the conversion would still show.
    EXPECT_NEAR(value.toDouble(), 2130.3258, 1e-3);

    QSharedPointer<KcProxyIlluminationSelector> selector;
    ASSERT_EQ(system->getProxy<KcProxyIlluminationSelector>("RamanIllumination", &selector, nullptr), 0);
    // Index 1 selects the lamp in place of the 532 nm laser.
    ASSERT_EQ(selector->execute(KcOperation("Mode", QStringList{"Laser 532 nm", "Lamp"}, 1), true), 0);
    // Starts as true so that the false read afterwards must have been written by the call.
    bool available = true;
    ASSERT_EQ(raman->isAvailable("Wavenumber", available), 0);
    EXPECT_FALSE(available);
    // From 532 nm a shift of 1000 would lead to about 562 nm. The bench still at 600 nm therefore
    // shows that the refused operation moved nothing.
    EXPECT_EQ(raman->execute(KcOperation("Wavenumber", 1000.0), true), -101);
    EXPECT_NEAR(bench->wavelength(), 600.0, 0.1);
    KuiSystemMgr::instance()->removeSystem(id);
}

// A focus motor on a Lightbay unit shares a unit the system has open; a failed stage takes out
// only a unit it opened itself.
TEST_F(SystemTest, LightbayZStageUsesTheSystemsUnitAndDropsOnlyItsOwn)
{
    KdVirtualClock clock;
    KdClockScope scope(&clock);
    // The motor property is passed in whole or left empty; without a motor index the stage fails
    // with -1. This is how the failing cases are made.
    auto stage = [](const QString& serial, const QString& motor) {
        return QString("<Component Type=\"Z-Stage\" Id=\"Z\" Kind=\"Lightbay\"><Device>"
                       "<property name=\"SerialNumber\">%1</property><property name=\"Transport\">Simulated</property>"
                       "%2<property name=\"Resolution\">0.01</property></Device></Component>")
            .arg(serial, motor);
    };
    // The stage uses motor 1 because the filter already has motor 0 of the unit they may share.
    const QString motor = "<property name=\"MotorIndex\">1</property>";
    const struct {
        const char* name;
        QString elements;
        int result;
        // Lightbay units the system holds open after the attempt. The filter's own unit counts as
        // one, so a failed stage must always end at 1: the shared unit is kept, and one opened for
        // the stage is gone.
        int units;
    } cases[] = {
        {"on the filter's unit", coupledLoadFilter("F", "SIM-C1") + stage("SIM-C1", motor), 0, 1},
        {"on a unit of its own", coupledLoadFilter("F", "SIM-C1") + stage("SIM-C2", motor), 0, 2},
        {"failing on the filter's unit", coupledLoadFilter("F", "SIM-C1") + stage("SIM-C1", ""), -1, 1},
        {"failing on a unit of its own", coupledLoadFilter("F", "SIM-C1") + stage("SIM-C2", ""), -1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KcSimulatedBench::instance().reset();
        KuiSystem system(parsedElements(c.elements));
        // The filter is built first so that its unit is already open when the stage looks for one.
        // Both components stand side by side in the description and are built one at a time by id.
        ASSERT_EQ(system.buildComponent(KcComponentId("", "F", "F", ComponentFilter, "Lightbay"), nullptr, nullptr,
                                        nullptr),
                  0);
        QString message;
        testsupport::LogCapture log;
        EXPECT_EQ(system.buildComponent(KcComponentId("", "Z", "Z", ComponentZStage, "Lightbay"), nullptr, &message,
                                        nullptr),
                  c.result);
        EXPECT_EQ(system.lightbayUnits().size(), c.units);
        // The system has a current stage only after a successful load; a failed one must not leave
        // a pointer behind.
        EXPECT_EQ(system.zStage() != nullptr, c.result == 0);
        // Both failures give the same text, with the stage's code in brackets. There is no stage
        // proxy to move afterwards, so the case ends here.
        if (c.result != 0) {
            EXPECT_EQ(message, "Cannot initialize z-stage Z. Check hardware availability (-1).");
            continue;
        }
        QSharedPointer<KcProxyZStage> proxy;
        ASSERT_EQ(system.getProxy<KcProxyZStage>("Z", &proxy, nullptr), 0);
        // A real move proves that the stage can drive its motor on a shared unit as well as on its
        // own. The target 1.5 is a whole number of 0.01 steps, so it can be read back without
        // rounding.
        EXPECT_EQ(proxy->execute(KcOperation("Position", 1.5), true), 0);
        QVariant position;
        ASSERT_EQ(proxy->getValue("Position", position), 0);
        EXPECT_NEAR(position.toDouble(), 1.5, 1e-9);
    }
    KcSimulatedBench::instance().reset();
}
