// The proxies of an imaging bench (stages, objective, microscope, illumination selector,
// shutter arrays, camera axis, filter turrets, static filter wheel) over their simulated
// devices in the conformance suite.
#include "BenchProxyFixtures.h"
#include "CameraProxyFixture.h"
#include "ProxyConformance.h"

#include "devices/KcObjective.h"
#include "devices/KcXYStage.h"
#include "system/camera/KcProxyCameraAxis.h"
#include "system/filter/KcProxyFilterTurret.h"
#include "system/illumination/KcProxyIlluminationSelector.h"
#include "system/stage/KcProxyMicroscope.h"
#include "system/stage/KcProxyObjective.h"
#include "system/illumination/KcProxyShutterArray.h"
#include "system/filter/KcProxyStaticFilterWheel.h"
#include "system/stage/KcProxyXYStage.h"
#include "system/stage/KcProxyXYZStage.h"
#include "system/stage/KcProxyZStage.h"

#include <QDomDocument>

#include <limits>

namespace {

using proxyconformance::OperationCase;
using proxyconformance::ProxyKind;
using proxyconformance::ProxyUnderTest;

// NaN fails every ordering comparison, so a check written as value < min or value > max lets it
// through; it needs a test of its own, which is why it stands beside the infinities among the
// refused values.
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// A move lists the step it offers; the stage keeps no position, so getValue reports nothing
// (0, the caller's value untouched), before and after a move and once the stage is gone.
OperationCase moveCase(const char* name)
{
    // Entry kind 2 is a double. No doubleRange is set, so a range query for a move must answer
    // -101, the same as for a name the stage does not offer.
    OperationCase c{name, 2};
    c.goodValues = {10.0, -2.5};
    c.badValues = {nan, inf, -inf};
    c.signalsChange = false;
    c.listsCurrentValue = false;
    c.reportsValue = false;
    return c;
}

ProxyKind xyStageKind()
{
    ProxyKind kind;
    kind.name = "XYStageProxy";
    kind.make = [] {
        auto stage = QSharedPointer<KcXYStage>::create(new RecordingXYStage(std::make_shared<RecordedAxes>()));
        ProxyUnderTest made;
        made.proxy = std::make_unique<KcProxyXYStage>(benchId("XY", ComponentXYStage), stage);
        // The local pointer ends with make, so the closure then holds the one strong pointer this
        // function leaves outside the proxy, and mutable lets it reset that captured copy. Keep it
        // that way: another pointer stored elsewhere, or a copy of dropDevice, would hold the
        // stage alive after the drop and the missing-device checks would meet a live device.
        made.dropDevice = [stage]() mutable { stage.reset(); };
        return made;
    };
    kind.operations = {moveCase("Move X"), moveCase("Move Y")};
    kind.missingResourceMessage = "Error: Missing xy-stage resource";
    // getValue answers 0 for the moves without touching the caller's value, and it answers the
    // same for a name the stage does not have. Execute still tells them apart: its code for an
    // unknown name stays at the default -101.
    kind.unknownValueCode = 0;
    return kind;
}

ProxyKind xyzStageKind()
{
    ProxyKind kind;
    kind.name = "XYZStageProxy";
    kind.make = [] {
        auto stage = QSharedPointer<KcXYZStage>::create(new RecordingXYZStage(std::make_shared<RecordedAxes>()));
        ProxyUnderTest made;
        made.proxy = std::make_unique<KcProxyXYZStage>(benchId("XYZ", ComponentXYZStage), stage);
        made.dropDevice = [stage]() mutable { stage.reset(); };
        return made;
    };
    // The order is part of the check, since operations() has to list X, Y and Z in this sequence.
    kind.operations = {moveCase("Move X"), moveCase("Move Y"), moveCase("Move Z")};
    kind.missingResourceMessage = "Error: Missing xyz-stage resource";
    kind.unknownValueCode = 0;
    return kind;
}

ProxyKind zStageKind()
{
    ProxyKind kind;
    kind.name = "ZStageProxy";
    kind.make = [] {
        auto stage = QSharedPointer<KcZStageVirtual>::create();
        // The good positions below (1.0, 0.5, 2.5) are all multiples of this 0.5 step, and one
        // decimal is enough to write each of them exactly. Changing the resolution means
        // revisiting both.
        stage->readProperties({{"Resolution", "0.5"}});
        ProxyUnderTest made;
        made.proxy = std::make_unique<KcProxyZStage>(benchId("Focus", ComponentZStage), stage);
        made.dropDevice = [stage]() mutable { stage.reset(); };
        return made;
    };
    OperationCase position{"Position", 2};
    position.goodValues = {1.0, 0.5, 2.5};
    // 3e9 and -3e9 are finite but lie beyond the range below, which is that of a signed 32-bit
    // integer: 3000000000 is greater than 2147483647. They test the range check itself, whereas
    // NaN and infinity test the handling of values that are not finite.
    position.badValues = {nan, inf, 3e9, -3e9};
    position.doubleRange = qMakePair(-2147483648.0, 2147483647.0);
    position.decimals = 1;
    // The proxy's own record of the position.
    position.readsWithoutDevice = true;
    kind.operations = {position};
    kind.missingResourceMessage = "Error: Missing z-stage resource";
    return kind;
}

OperationCase objectiveCase()
{
    OperationCase objective{"Objective", 1};
    // Each name differs from the one before it, so every step from the second on is a real change
    // of objective, and the sequence ends on the first name of the list.
    objective.goodValues = {QStringLiteral("40x"), QStringLiteral("100x"), QStringLiteral("10x")};
    // A name differing in letter case, and no name at all.
    objective.badValues = {QStringLiteral("40X"), -1};
    objective.listsCurrentValue = false;
    return objective;
}

QSharedPointer<KcObjective> benchObjective()
{
    // The objective, microscope and camera axis kinds all build on this list. The names must keep
    // matching the values in objectiveCase() and the "10x" conversions of the camera axis; each
    // call makes a separate objective, so no state passes between proxies.
    return QSharedPointer<KcObjective>::create("Objective", QStringList{"10x", "40x", "100x"});
}

ProxyKind objectiveKind()
{
    ProxyKind kind;
    kind.name = "ObjectiveProxy";
    kind.make = [] {
        auto objective = benchObjective();
        ProxyUnderTest made;
        made.proxy = std::make_unique<KcProxyObjective>(benchId("Objective", ComponentObjective), objective);
        made.dropDevice = [objective]() mutable { objective.reset(); };
        return made;
    };
    kind.operations = {objectiveCase()};
    kind.contextKeys = QStringList{"Optics/Objective"};
    kind.missingResourceMessage = "Error: Missing Objective resource";
    return kind;
}

ProxyKind microscopeKind()
{
    ProxyKind kind;
    kind.name = "MicroscopeProxy";
    kind.make = [] {
        auto objective = benchObjective();
        auto stage = QSharedPointer<KcZStageVirtual>::create();
        auto objectiveProxy =
            QSharedPointer<KcProxyObjective>::create(benchId("Objective", ComponentObjective), objective);
        auto stageProxy = QSharedPointer<KcProxyZStage>::create(benchId("Focus", ComponentZStage), stage);
        // ProxyUnderTest carries only the microscope proxy, so a test has no handle on the two
        // proxies beneath it; they are initialised here, before the microscope proxy is built over
        // them.
        objectiveProxy->init();
        stageProxy->init();
        ProxyUnderTest made;
        made.proxy =
            std::make_unique<KcProxyMicroscope>(benchId("Microscope", ComponentMicroscope), objectiveProxy, stageProxy);
        // The closure captures the two devices and not the two proxies over them, so the drop
        // takes away hardware while leaving the proxy objects out of it. Both have to go: the
        // microscope stands on an objective and a stage.
        made.dropDevice = [objective, stage]() mutable {
            objective.reset();
            stage.reset();
        };
        return made;
    };
    OperationCase focus{"Motorized Focus", 0};
    focus.goodValues = {false, true};
    // The switch is the proxy's own: it works without any device.
    focus.needsDevice = false;
    kind.operations = {objectiveCase(), focus};
    kind.contextKeys = QStringList{"Optics/Objective", "Optics/FocusStatus"};
    kind.contextKeysWithoutDevice = QStringList{"Optics/FocusStatus"};
    // Of the two operations only "Objective" needs a device, so its failure text is the one
    // expected here; "Motorized Focus" goes on working after the drop.
    kind.missingResourceMessage = "Error: Missing Objective resource";
    return kind;
}

ProxyKind illuminationKind()
{
    ProxyKind kind;
    kind.name = "IlluminationSelectorProxy";
    kind.make = [] {
        // The 0 and 100 given to "Laser" agree with the intensity range expected below, and "Lamp"
        // is given no such numbers. The mode values therefore finish on "Laser", the source those
        // intensity expectations describe.
        auto selector = selectorOf({fakeSource("Laser", true, true, true, 532.0, 0, 100),
                                    fakeSource("Lamp", true, false, false)});
        ProxyUnderTest made;
        made.proxy = std::make_unique<KcProxyIlluminationSelector>(
            benchId("Illumination", ComponentIlluminationSelector), selector);
        made.dropDevice = [selector]() mutable { selector.reset(); };
        return made;
    };
    OperationCase mode{"Mode", 1};
    mode.goodValues = {QStringLiteral("Lamp"), QStringLiteral("Laser")};
    mode.badValues = {-1};
    mode.listsCurrentValue = false;
    // A mode change ends with the new mode's shutter, source and intensity.
    mode.signalsChange = false;
    OperationCase shutter{"Shutter", 0};
    shutter.goodValues = {true, false};
    shutter.listsCurrentValue = false;
    OperationCase source{"Source", 0};
    source.goodValues = {true, false};
    source.listsCurrentValue = false;
    OperationCase intensity{"Intensity", 3};
    // The accepted values include both ends of the range, 0 and 100, and the refused ones lie one
    // step outside each end, so a bound that is off by one shows up on either side.
    intensity.goodValues = {50, 100, 0};
    intensity.badValues = {101, -1};
    intensity.intRange = qMakePair(0, 100);
    intensity.listsCurrentValue = false;
    kind.operations = {mode, shutter, source, intensity};
    kind.contextKeys = QStringList{"Cube/LaserNm"};
    kind.missingResourceMessage = "Error: Missing illumination resource";
    return kind;
}

ProxyKind shutterArrayKind(bool exclusive)
{
    ProxyKind kind;
    kind.name = exclusive ? "ExclusiveShutterArrayProxy" : "ShutterArrayProxy";
    // The flag is captured by value because make is stored in the kind and runs after this
    // function has returned.
    kind.make = [exclusive] {
        auto rig = std::make_shared<LightbayRig>();
        ProxyUnderTest made;
        made.proxy = std::make_unique<KcProxyShutterArray>(benchId("Shutters", ComponentShutters), rig->unit,
                                                           shutterArrayConfig(exclusive, {"488nm", "Lamp"}));
        // The closure shares the whole rig and resets only the unit inside it, so the rest of the
        // rig outlives the drop. It needs no mutable, as the captured pointer itself does not
        // change.
        made.dropDevice = [rig] { rig->unit.reset(); };
        return made;
    };
    // The same two configured names give different operations. Exclusive: one choice, "Source",
    // which offers both names and also "Off", which the configuration does not list. Otherwise:
    // one switch per name, in configuration order, so "488nm" and "Lamp" can each be turned on and
    // off.
    if (exclusive) {
        OperationCase source{"Source", 1};
        source.goodValues = {QStringLiteral("Lamp"), QStringLiteral("488nm"), QStringLiteral("Off")};
        source.listsCurrentValue = false;
        kind.operations = {source};
    } else {
        for (const char* name : {"488nm", "Lamp"}) {
            OperationCase shutter{name, 0};
            shutter.goodValues = {true, false};
            shutter.listsCurrentValue = false;
            kind.operations.append(shutter);
        }
    }
    kind.missingResourceMessage = "Error: Missing filter resource";
    return kind;
}

ProxyKind cameraAxisKind()
{
    ProxyKind kind;
    kind.name = "CameraAxisProxy";
    kind.make = [] {
        auto camera = QSharedPointer<KcSimulatedCamera>::create();
        QString serial = QStringLiteral("VC-1");
        camera->initialize(serial);
        auto objective = benchObjective();
        auto cameraProxy = QSharedPointer<KcProxyCamera>::create(cameraId(), camera);
        auto objectiveProxy =
            QSharedPointer<KcProxyObjective>::create(benchId("Objective", ComponentObjective), objective);
        auto axis = std::make_unique<KcProxyCameraAxis>(benchId("Axis", ComponentCameraAxis), cameraProxy,
                                                        objectiveProxy);
        QDomDocument document;
        document.setContent(QStringLiteral("<Axis><Configuration><ConversionList>"
                                           "<Conversion Objective=\"10x\" Axis=\"x\" Type=\"Polynomial\"><coef>1</coef></Conversion>"
                                           "<Conversion Objective=\"10x\" Axis=\"y\" Type=\"Polynomial\"><coef>2</coef></Conversion>"
                                           "</ConversionList></Configuration></Axis>"));
        // readConfiguration is handed the concrete axis type, so the axis is configured through
        // its own pointer first and only then moved into the KcProxy pointer of the result, after
        // which axis is empty.
        KcProxyCameraAxis::readConfiguration(document.documentElement(), axis.get());
        ProxyUnderTest made;
        made.proxy = std::move(axis);
        made.dropDevice = [camera, objective]() mutable {
            camera.reset();
            objective.reset();
        };
        return made;
    };
    // The axis declares no operations, context keys or settings, so what remains to check is
    // mostly what it must not do: list nothing, refuse every operation name with the default codes
    // and leave the menu list alone.
    kind.hasMenu = false;
    return kind;
}

// The simulated turret (A, B, C at B, shutter open) or the Olympus unit's (F1..F4 at F2,
// shutter closed).
ProxyKind filterTurretKind(bool olympus)
{
    ProxyKind kind;
    kind.name = olympus ? "OlympusFilterTurretProxy" : "FilterTurretProxy";
    kind.make = [olympus] {
        ProxyUnderTest made;
        if (olympus) {
            auto rig = std::make_shared<OlympusTurretRig>();
            made.proxy = std::make_unique<KcProxyFilterTurret>(benchId("Turret", ComponentFilterTurret), rig->turret);
            made.dropDevice = [rig] { rig->turret.reset(); };
        } else {
            auto turret = QSharedPointer<KcFilterTurretFake>::create(QStringList{"A", "B", "C"}, "B", true);
            made.proxy = std::make_unique<KcProxyFilterTurret>(benchId("Turret", ComponentFilterTurret), turret);
            made.dropDevice = [turret]() mutable { turret.reset(); };
        }
        return made;
    };
    OperationCase position{"Position", 1};
    // Neither list begins with the starting position (F2 or B), so the first move is already a
    // change, and so is the second.
    position.goodValues = olympus ? QList<QVariant>{QStringLiteral("F4"), QStringLiteral("F1")}
                                  : QList<QVariant>{QStringLiteral("C"), QStringLiteral("A")};
    // A name in another case, and no name at all.
    position.badValues = {olympus ? QStringLiteral("f3") : QStringLiteral("b"), -1};
    OperationCase shutter{"Shutter", 0};
    // Three values exercise both directions whichever state the shutter starts in. From true, the
    // first changes nothing and the next two switch it; from false, all three switch it.
    shutter.goodValues = {true, false, true};
    kind.operations = {position, shutter};
    // The codes of this kind overlap the defaults with other meanings. Here -3 from getValue means
    // an unknown name, while in most kinds it is the missing device, which here is -2. Execute
    // answers -1 for an unknown name, and the range queries keep -101.
    kind.missingResourceCode = -2;
    kind.missingResourceMessage = "Error: Missing turret resource";
    // A turret that is gone offers no operation, so none is available.
    kind.missingAvailabilityCode = -101;
    kind.unknownExecuteCode = -1;
    kind.unknownValueCode = -3;
    return kind;
}

ProxyKind staticFilterWheelKind()
{
    ProxyKind kind;
    kind.name = "StaticFilterWheelProxy";
    kind.make = [] {
        auto rig = std::make_shared<StaticWheelRig>();
        ProxyUnderTest made;
        made.proxy = std::make_unique<KcProxyStaticFilterWheel>(benchId("Wheel", ComponentStaticFilterWheel), rig->wheel);
        made.dropDevice = [rig] { rig->wheel.reset(); };
        return made;
    };
    OperationCase filter{"Filter", 1};
    filter.goodValues = {QStringLiteral("Red"), QStringLiteral("Open"), QStringLiteral("Blue")};
    filter.badValues = {QStringLiteral("red"), -1};
    filter.listsCurrentValue = false;
    kind.operations = {filter};
    // The missing-device code is -2 as for the turrets, but nothing else is shared with them:
    // unknown names keep the default -101, and availability after the drop stays as it was before.
    kind.missingResourceCode = -2;
    kind.missingResourceMessage = "Error: Missing filter resource";
    return kind;
}

std::vector<ProxyKind> benchKinds()
{
    // The kind names label the tests, so they must differ; the two factories called twice choose
    // their name by the flag for that reason. A new kind joins the suite by being added to this
    // list.
    return {xyStageKind(),         xyzStageKind(),           zStageKind(),           objectiveKind(),
            microscopeKind(),      illuminationKind(),       shutterArrayKind(false), shutterArrayKind(true),
            cameraAxisKind(),      filterTurretKind(false),  filterTurretKind(true),  staticFilterWheelKind()};
}

// Constructed during static initialisation, so the bench kinds are handed over without any call
// from a test. Because test files are compiled in batches, the other names in this unnamed
// namespace must be unique across them too.
const proxyconformance::Registrar benchRegistrar(benchKinds);

} // namespace
