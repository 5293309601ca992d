// The camera proxy over the simulated camera in the conformance suite.
#include "components/system/CameraProxyFixture.h"
#include "components/system/ProxyConformance.h"
#include "system/camera/KcProxyCameraQuarvo.h"

#include <QSharedPointer>

#include <limits>

namespace {

// Describes two camera proxies to the conformance suite: how to build one over a simulated camera,
// which values its operations accept or refuse, and which context keys it writes. cameraKind fills
// one ProxyKind and is instantiated for both proxy classes, so both are held to the same
// expectations. The numbers depend on the camera that kind.make builds: its 16 x 8 sensor gives
// the ROI limits, and its context entry gives the XAxis key. No camera exists until make is
// called, and each call builds a fresh camera and proxy.
template <class Proxy>
proxyconformance::ProxyKind cameraKind(const QString& name)
{
    using proxyconformance::OperationCase;
    proxyconformance::ProxyKind kind;
    kind.name = name;
    kind.make = [] {
        auto camera = QSharedPointer<KcSimulatedCamera>::create();
        camera->setSensorSize(QSize(16, 8));
        // The component's configured context, which the proxy copies as "Camera/" keys.
        camera->setContextInfo({{"XAxis", 3}});
        QString serial = QStringLiteral("VC-1");
        camera->initialize(serial);
        proxyconformance::ProxyUnderTest made;
        made.proxy = std::make_unique<Proxy>(cameraId(), camera);
        // The closure holds its own copy of the pointer after the local one has gone out of scope.
        // It must be mutable because reset() changes that copy.
        made.dropDevice = [camera]() mutable { camera.reset(); };
        return made;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();

    OperationCase exposure{"Exposure Time", 2};
    exposure.goodValues = {0.25, 0.0, 0.5};
    // The range includes its ends: 0.0 is a good value, while 3600.5 lies just past the upper end.
    // NaN needs its own case because it compares false with both limits.
    exposure.badValues = {-0.5, 3600.5, nan};
    exposure.doubleRange = qMakePair(0.0, 3600.0);
    exposure.decimals = 6;

    OperationCase coolerStatus{"Cooler Status", 0};
    coolerStatus.goodValues = {true, false};

    OperationCase coolerTarget{"Cooler Target", 2};
    // Both ends of the range, 20.0 and -60.0, are accepted; -60.5 is refused rather than clamped
    // to -60.0.
    coolerTarget.goodValues = {-10.0, 20.0, -60.0};
    coolerTarget.badValues = {-60.5, 21.0, nan};
    coolerTarget.doubleRange = qMakePair(-60.0, 20.0);
    coolerTarget.decimals = 1;

    OperationCase binning{"Binning", 1};
    binning.goodValues = {QStringLiteral("2 x 2"), QStringLiteral("1 x 2"), QStringLiteral("4 x 4")};
    // The good values are labels, the bad ones are plain integers taken as indexes into the list
    // of choices.
    binning.badValues = {-1, 5};

    // Each part setter ends with the four ROI signals, the height last.
    auto roiCase = [](const char* name, int extent, bool isStart) {
        // With extent 16, a start may run from 0 to 15 and a size from 1 to 16, so a size of 0 or
        // 17 is refused. The extents passed below must match the sensor size set in make.
        OperationCase c{name, 3};
        c.signalsChange = false;
        if (isStart) {
            c.goodValues = {2, 0};
            c.badValues = {-1};
            c.intRange = qMakePair(0, extent - 1);
        } else {
            c.goodValues = {1, extent, 3};
            c.badValues = {0, extent + 1, -4};
            c.intRange = qMakePair(1, extent);
        }
        return c;
    };

    OperationCase averaging{"Averaging Mode", 1};
    averaging.goodValues = {QStringLiteral("Mean"), QStringLiteral("Photon Counting"), QStringLiteral("None")};
    // The three labels take indexes 0 to 2, so -1 and 3 are the nearest indexes outside the list.
    averaging.badValues = {-1, 3};

    OperationCase count{"Averaging #Image(s)", 3};
    count.goodValues = {4, 1};
    count.badValues = {0, -3};

    // The simulated camera takes flat fields: the selection is offered, "None" alone at first.
    OperationCase flatField{"Flat-field", 1};
    flatField.goodValues = {QStringLiteral("None")};
    // One unknown label and one index below the list, since a choice can be given in either form.
    flatField.badValues = {QStringLiteral("Nowhere"), -1};

    OperationCase detector{"Detector Mode", 1};
    detector.goodValues = {QStringLiteral("Normal")};
    detector.badValues = {QStringLiteral("Fast"), -1};
    detector.signalsChange = false; // the gain and readout speed follow the mode

    OperationCase depth{"Bit Depth", 1};
    depth.goodValues = {QStringLiteral("16-bits")};
    depth.badValues = {QStringLiteral("12-bits"), -1};

    OperationCase speed{"Readout Speed", 1};
    speed.goodValues = {QStringLiteral("10 MHz")};
    speed.badValues = {QStringLiteral("20 MHz"), -1};

    OperationCase shutter{"Shutter", 1};
    shutter.goodValues = {QStringLiteral("Auto/None")};
    shutter.badValues = {QStringLiteral("Opened"), -1};

    OperationCase trigger{"Trigger", 1};
    trigger.goodValues = {QStringLiteral("External"), QStringLiteral("Internal")};
    trigger.badValues = {-1, 2};

    kind.operations = {exposure,
                       coolerStatus,
                       coolerTarget,
                       binning,
                       roiCase("Roi Left", 16, true),
                       roiCase("Roi Top", 8, true),
                       roiCase("Roi Width", 16, false),
                       roiCase("Roi Height", 8, false),
                       averaging,
                       count,
                       flatField,
                       detector,
                       depth,
                       speed,
                       shutter,
                       trigger};
    // The keys stand in character-code order, which puts "SN" before "Shutter". The shorter list
    // below is a subset in the same order.
    kind.contextKeys = QStringList{"Camera/AveragingMode", "Camera/Binning",     "Camera/BitDepth",
                                   "Camera/CaptorSize",    "Camera/CoolerSetPoint", "Camera/DetectorMode",
                                   "Camera/FlatField",
                                   "Camera/GradientOrientation", "Camera/Model", "Camera/Name",
                                   "Camera/Orientation",   "Camera/PixelSizeNm", "Camera/ReadoutSpeed",
                                   "Camera/RoiSize",       "Camera/RoiStart",    "Camera/SN",
                                   "Camera/Shutter",       "Camera/Temperature", "Camera/Trigger",
                                   "Camera/VerticalFlip",  "Camera/XAxis"};
    // What describes the component without its camera: the name, the configured context and
    // the keys written from starting values.
    kind.contextKeysWithoutDevice =
        QStringList{"Camera/CoolerSetPoint", "Camera/GradientOrientation", "Camera/Name", "Camera/Orientation",
                    "Camera/ReadoutSpeed",   "Camera/Temperature",          "Camera/VerticalFlip", "Camera/XAxis"};
    // These names must match the operation names above exactly, letter for letter.
    kind.settingsOperations =
        QStringList{"Exposure Time", "Cooler Target", "Binning", "Averaging Mode", "Trigger", "Roi Width"};
    kind.missingResourceCode = -2;
    kind.missingResourceMessage = "Error: Missing camera resource";
    return kind;
}

std::vector<proxyconformance::ProxyKind> cameraKinds()
{
    // The Quarvo proxy without a factory file answers like the camera proxy.
    return {cameraKind<KcProxyCamera>("CameraProxy"), cameraKind<KcProxyCameraQuarvo>("QuarvoCameraProxy")};
}

// The constructor runs during static initialisation. It receives the function itself, not a list
// of kinds already built.
const proxyconformance::Registrar cameraRegistrar(cameraKinds);

} // namespace
