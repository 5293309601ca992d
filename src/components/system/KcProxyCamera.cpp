/*
 * Presents a camera as a set of named operations that can be listed, read, executed, saved and
 * shown in a menu. The proxy holds the camera only weakly: each call locks it, forwards the
 * request and, for a successful setter, announces the new value with sigStateChanged. execute()
 * and getValue() translate between operation names with display texts and the typed setters and
 * getters. The proxy itself owns the table of flat fields and the name of the selected one, which
 * it keeps in step with the maps loaded in the camera. init() must run first, as it makes the
 * connections and starts temperature polling.
 */
#include "KcProxyCamera.h"

#include "KContextInfo.h"
#include "KcCameraFlatField.h"
#include "KcOpEntryBool.h"
#include "KcOpEntryChoice.h"
#include "KcOpEntryDbl.h"
#include "KcOpEntryInt.h"
#include "devices/camera/KcCamera.h"
#include "util/KAppOptions.h"
#include "util/KcFlatFieldFileHandler.h"
#include "util/KLog.h"

#include <QAction>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <QSettings>
#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace {

const QString missingCamera = QStringLiteral("Error: Missing camera resource");
// Both the key of a table entry and the text shown for it. init() adds it with a
// default-constructed flat field, and exportFlatField() refuses it.
const QString noneFlatField = QStringLiteral("None");
const QString flatFieldOperation = QStringLiteral("Flat-field");
// The temperature is polled every 3 s from init() until release() or a failed read.
constexpr int temperaturePeriodMs = 3000;
// Node kinds in the sense of t_NodeType, sent with sigAddSystemNode by the three menu slots at the
// end.
constexpr t_NodeType videoNode = 8;
constexpr t_NodeType variableVideoNode = 9;
constexpr t_NodeType propertyAcquisitionNode = 37;

// The names of the proxy's own operation table, in table order, plus the names only its
// state signals and value queries know.
const QStringList& proxyOperationNames()
{
    // Consulted by isAvailable() through isProxyOperationName(). operations(), execute() and
    // getValue() each spell the names out again, so a new or renamed operation has to be changed
    // in all of these places.
    static const QStringList names{"Exposure Time", "Cooler Status", "Cooler Target", "Binning", "Roi Left",
                                   "Roi Top", "Roi Width", "Roi Height", "Averaging Mode", "Averaging #Image(s)",
                                   "Flat-field", "Detector Mode", "Bit Depth", "Readout Speed", "Gain", "Offset",
                                   "Shutter", "Trigger", "@Rotation", "@Vertical Flip", "Temperature"};
    return names;
}

QSizeF toSize(const QPair<double, double>& speed)
{
    // Speeds travel as a QSizeF in this class: width is the horizontal speed and height the
    // vertical one.
    return QSizeF(speed.first, speed.second);
}

QString generalNumber(double value)
{
    // Six significant digits without trailing zeros: 10.0 gives "10" and 0.05 gives "0.05". A
    // speed that needs more digits comes back rounded after a trip through its text.
    return QString::number(value, 'g', 6);
}

QString fixed2(double value)
{
    // Two decimals whatever the value, as the context information shows temperatures: -40 gives
    // "-40.00".
    return QString::number(value, 'f', 2);
}

} // namespace

// The body of every single-call operation: the camera or -2, the call, -1 after a logged
// camera failure. `after` runs only after a successful call.
#define KC_CAMERA_CALL(call, after)                                                                                  \
    {                                                                                                                \
        const QSharedPointer<KcCamera> camera = cameraOrLog();                                                       \
        if (!camera)                                                                                                 \
            return -2;                                                                                               \
        const KError code = camera->call;                                                                            \
        if (code != 0)                                                                                               \
            return cameraFailure(*camera, code);                                                                     \
        after;                                                                                                       \
        return 0;                                                                                                    \
    }

// The shared pointer is stored as a weak reference, so the proxy does not keep the camera alive
// and each method has to lock it again before use.
KcProxyCamera::KcProxyCamera(const KcComponentId& id, QSharedPointer<KcCamera> camera)
    : KcProxy(id), m_camera(camera), m_temperatureTimer(new QTimer)
{
    // Every settings key starts with the component name, so several cameras can share one settings
    // store: a component named "Cam1" keeps its exposure under "Cam1/ExposureTime". Renaming a
    // component therefore leaves its stored values behind.
    const QString base = id.componentName() + QLatin1Char('/');
    m_keyDetectorMode = base + "DetectorMode";
    m_keyExposureTime = base + "ExposureTime";
    m_keyCoolerSetPoint = base + "CoolerSetPoint";
    m_keyCoolerState = base + "CoolerState";
    m_keyBinning = base + "Binning";
    m_keyRoi = base + "Roi";
    m_keyAveragingMode = base + "AveragingMode";
    m_keyBitDepth = base + "BitDepth";
    m_keyReadoutSpeed = base + "ReadoutSpeed";
    m_keyGain = base + "Gain";
    m_keyOffset = base + "Offset";
    m_keyShutter = base + "Shutter";
    m_keyTrigger = base + "Trigger";
}

KcProxyCamera::~KcProxyCamera()
{
    // The timer was created without a parent, so nothing else in this class deletes it.
    delete m_temperatureTimer;
}

// The quiet way to the camera, for callers that treat its absence as a normal case. cameraOrLog()
// does the same but logs, for requests that cannot be served without it.
QSharedPointer<KcCamera> KcProxyCamera::lockCamera() const
{
    return m_camera.toStrongRef();
}

QSharedPointer<KcCamera> KcProxyCamera::cameraOrLog() const
{
    // The strong reference keeps the camera alive for as long as the caller holds it, even if its
    // owner lets go during the call.
    QSharedPointer<KcCamera> camera = m_camera.toStrongRef();
    if (!camera)
        KLOG_FAILURE(missingCamera);
    return camera;
}

// Reduces whatever code the camera gave to -1; the original number and its text survive only in
// the log. With code 7 and the text "busy" the line reads "Camera failure [7: busy]". Callers can
// thus tell a camera failure (-1) from a missing camera (-2), but not one failure from another.
KError KcProxyCamera::cameraFailure(KcCamera& camera, KError code) const
{
    QString text;
    camera.errorText(code, text);
    KLOG_FAILURE(QString("Camera failure [%1: %2]").arg(code).arg(text));
    return -1;
}

// The camera interface offers no list of the camera's own operations yet, so no camera
// operation is added to the proxy's own; names outside the proxy's table are unknown.
QList<KcOperation> KcProxyCamera::cameraOperations() const
{
    // The list is asked for anew at each call, so it follows the run level: with hidden features
    // on, the camera's extended list replaces its normal one.
    const QSharedPointer<KcCamera> camera = lockCamera();
    if (!camera)
        return QList<KcOperation>();
    return isHiddenFeaturesRunLevel() ? camera->extendedOperations() : camera->operations();
}

// Searches the list of the current run level. A name found only in the extended list is therefore
// unknown at the normal level, and execute() answers it with -101.
bool KcProxyCamera::isCameraOperation(const QString& name) const
{
    if (!lockCamera())
        return false;
    for (const KcOperation& op : cameraOperations()) {
        if (op.name() == name)
            return true;
    }
    return false;
}

bool KcProxyCamera::isProxyOperationName(const QString& name) const
{
    return proxyOperationNames().contains(name);
}

// ---------------------------------------------------------------------------------------
// Lifecycle

int KcProxyCamera::init()
{
    // A missing camera is no error here: the connections are skipped, the two capability flags
    // below stay false and the result is still 0.
    const QSharedPointer<KcCamera> camera = lockCamera();
    if (camera) {
        {
            // The configured map is taken over as it is, without announcing it.
            const QSignalBlocker quiet(this);
            // The base class version is called on purpose: this class's own setContextInfo() would
            // write the map straight back to the camera it came from.
            KcProxy::setContextInfo(camera->contextInfo());
        }
        // Unique connections: initialising again must not relay each frame or change twice.
        connect(camera.data(), &KcCamera::sigImage, this, &KcProxyCamera::sigImage,
                Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection));
        // Only sigImage is connected directly, so frames are relayed in the thread that emits
        // them. The others use Qt's automatic choice and are queued to the proxy's thread when the
        // camera emits from another one.
        connect(camera.data(), &KcCamera::sigAllStatesChanged, this, &KcProxyCamera::slotAllStatesChanged,
                Qt::UniqueConnection);
        connect(camera.data(), &KcCamera::sigStateChanged, this, &KcProxy::sigStateChanged, Qt::UniqueConnection);
        connect(camera.data(), &KcCamera::sigUpdateAvailable, this, &KcProxy::sigUpdateAvailable,
                Qt::UniqueConnection);
        connect(camera.data(), &KcCamera::sigUpdateList_Binning, this, &KcProxyCamera::slotUpdateList_Binning,
                Qt::UniqueConnection);
        // The timer is started through a signal because a QTimer may only be started from its own
        // thread; the connection delivers the call there.
        connect(this, &KcProxyCamera::sigStartTemperatureTimer, m_temperatureTimer,
                static_cast<void (QTimer::*)(int)>(&QTimer::start), Qt::UniqueConnection);
        connect(m_temperatureTimer, &QTimer::timeout, this, &KcProxyCamera::slotTemperature, Qt::UniqueConnection);
    }
    bool temperature = false;
    hasTemperature(temperature);
    if (temperature)
        emit sigStartTemperatureTimer(temperaturePeriodMs);
    bool flatField = false;
    hasFlatField(flatField);
    if (flatField) {
        // The entry has to be in the table before it is selected, since setFlatField() refuses a
        // name it cannot find.
        addFlatField(noneFlatField, std::make_unique<KcCameraFlatField>());
        setFlatField(noneFlatField);
    }
    return 0;
}

void KcProxyCamera::release()
{
    // Removes the one connection that leads to slotTemperature(), then stops the timer. A later
    // init() makes the connection again and restarts the polling.
    disconnect(m_temperatureTimer, &QTimer::timeout, this, &KcProxyCamera::slotTemperature);
    m_temperatureTimer->stop();
}

// The three acquisition commands hand the camera's own code back unchanged and do not log it,
// unlike the setters, which turn each failure into -1. Only a missing camera is logged here, with
// -2.
KError KcProxyCamera::snapShot()
{
    const QSharedPointer<KcCamera> camera = cameraOrLog();
    return camera ? camera->snapShot() : KError(-2);
}

KError KcProxyCamera::launchVideo()
{
    const QSharedPointer<KcCamera> camera = cameraOrLog();
    return camera ? camera->launchVideo() : KError(-2);
}

KError KcProxyCamera::abort()
{
    const QSharedPointer<KcCamera> camera = cameraOrLog();
    return camera ? camera->abort() : KError(-2);
}

void KcProxyCamera::slotTemperature()
{
    double temperature = 0.0;
    // The codes of up to three reads are combined with a bitwise or, so one failure is enough to
    // leave a non-zero result: 0 | -1 | 0 is -1.
    int result = getTemperature(temperature);
    emit sigStateChanged(QStringLiteral("Temperature"), temperature);
    bool cooler = false, canSwitch = false;
    result |= hasCooler(cooler, canSwitch);
    // The lock state is asked for and announced only for a camera that has a cooler.
    if (cooler) {
        bool locked = false;
        result |= isCoolerLocked(locked);
        emit sigStateChanged(QStringLiteral("Cooler Locked"), locked);
    }
    // Ends the polling, so a camera that is gone or failing does not fill the log every 3 s.
    // Within this class only init() starts it again.
    if (result != 0)
        m_temperatureTimer->stop();
}

void KcProxyCamera::slotUpdateList_Binning()
{
    if (!lockCamera())
        return;
    // The list goes out before the value, so that a listener already has the entries when it is
    // told which one is current. If the list cannot be read, neither is announced.
    QList<QSize> binnings;
    if (getBinnings(binnings) != 0)
        return;
    QStringList texts;
    for (const QSize& b : binnings)
        texts << binningText(b);
    emit sigUpdateList(QStringLiteral("Binning"), texts);
    QSize binning(-1, -1);
    if (getBinning(binning) == 0)
        emit sigStateChanged(QStringLiteral("Binning"), binningText(binning));
}

// Announces everything afresh after the camera reported a general change: first the lists and
// ranges that values depend on, then value and availability of each operation, and last the region
// of interest with its limits.
void KcProxyCamera::slotAllStatesChanged()
{
    QList<QSizeF> speeds;
    if (getReadoutSpeeds(speeds) == 0 && !speeds.isEmpty())
        emit sigUpdateList(QStringLiteral("Readout Speed"), readoutSpeedTexts(speeds));
    QPair<double, double> exposureRange(0.0, 0.0);
    if (getExposureTimeRange(exposureRange) == 0)
        emit sigUpdateRange(QStringLiteral("Exposure Time"), exposureRange.first, exposureRange.second);
    for (const KcOperation& op : operations()) {
        QVariant value;
        // A value that cannot be read is not announced, so listeners keep what they last showed.
        // The availability is handled apart from it.
        if (getValue(op.name(), value) == 0)
            emit sigStateChanged(op.name(), value);
        bool available = true;
        if (isAvailable(op.name(), available) == 0)
            emit sigUpdateAvailable(op.name(), available);
    }
    QRect roi;
    QSize sensor(-1, -1);
    // Both reads must succeed, as the width and height limits come from the sensor size. On a 2048
    // x 1024 sensor the width may run from 1 to 2048 and the height from 1 to 1024.
    if (getRoi(roi) == 0 && getSensorSize(sensor) == 0) {
        emit sigStateChanged(QStringLiteral("Roi Left"), roi.left());
        emit sigStateChanged(QStringLiteral("Roi Top"), roi.top());
        emit sigUpdateRange(QStringLiteral("Roi Width"), 1, sensor.width());
        emit sigStateChanged(QStringLiteral("Roi Width"), roi.right() - roi.left() + 1);
        emit sigUpdateRange(QStringLiteral("Roi Height"), 1, sensor.height());
        emit sigStateChanged(QStringLiteral("Roi Height"), roi.bottom() - roi.top() + 1);
        emit sigRoiChanged(roi);
    }
}

// ---------------------------------------------------------------------------------------
// Operations

QList<KcOperation> KcProxyCamera::operations()
{
    // Each operation carries the camera's current value, so that a list shown or replayed
    // later says what the camera holds.
    auto current = [this](const QString& name) {
        // A failed read leaves this variant invalid, which the conversions below turn into 0,
        // false or an empty text.
        QVariant value;
        getValue(name, value);
        return value;
    };
    // The index is -1, meaning no current choice, when the value could not be read or is not among
    // the choices.
    auto choice = [&current](const QString& name, const QStringList& choices) {
        return KcOperation(name, choices, choices.indexOf(current(name).toString()));
    };
    QList<KcOperation> ops;

    KcOperation exposure(QStringLiteral("Exposure Time"), current(QStringLiteral("Exposure Time")).toDouble());
    exposure.setUnit(QStringLiteral("s"));
    ops << exposure;

    bool cooler = false, canSwitch = false;
    // A cooler that cannot be switched gets neither operation, although saveSettings() and
    // loadSettings() still handle its target temperature.
    if (hasCooler(cooler, canSwitch) == 0 && cooler && canSwitch) {
        ops << KcOperation(QStringLiteral("Cooler Status"), current(QStringLiteral("Cooler Status")).toBool());
        ops << KcOperation(QStringLiteral("Cooler Target"), current(QStringLiteral("Cooler Target")).toDouble());
    }
    QList<QSize> binnings;
    if (getBinnings(binnings) == 0 && !binnings.isEmpty()) {
        QStringList texts;
        for (const QSize& b : binnings)
            texts << binningText(b);
        ops << choice(QStringLiteral("Binning"), texts);
    }
    bool roi = false;
    if (hasRoi(roi) == 0 && roi) {
        // Offered together or not at all: the four numbers describe one rectangle that the camera
        // reads and writes as a whole.
        for (const char* name : {"Roi Left", "Roi Top", "Roi Width", "Roi Height"})
            ops << KcOperation(QString::fromLatin1(name), current(QString::fromLatin1(name)).toInt());
    }
    QList<int> averagingModes;
    if (getAveragingModes(averagingModes) == 0 && !averagingModes.isEmpty()) {
        QStringList texts;
        for (int mode : averagingModes)
            texts << averagingModeText(mode);
        ops << choice(QStringLiteral("Averaging Mode"), texts);
        ops << KcOperation(QStringLiteral("Averaging #Image(s)"), current(QStringLiteral("Averaging #Image(s)")).toInt());
    }
    bool flatField = false;
    if (hasFlatField(flatField) == 0 && flatField)
        ops << choice(flatFieldOperation, flatFieldNames());
    QStringList detectorModes;
    getDetectorModes(detectorModes);
    // Detector mode and bit depth are listed even when the camera returns no choices; the other
    // choice operations are left out in that case.
    ops << choice(QStringLiteral("Detector Mode"), detectorModes);
    QList<int> depths;
    QStringList depthTexts;
    if (getBitDepths(depths) == 0) {
        for (int depth : depths)
            depthTexts << bitDepthText(depth);
    }
    ops << choice(QStringLiteral("Bit Depth"), depthTexts);
    QList<QSizeF> speeds;
    getReadoutSpeeds(speeds);
    if (!speeds.isEmpty())
        ops << choice(QStringLiteral("Readout Speed"), readoutSpeedTexts(speeds));
    bool gain = false;
    if (hasGain(gain) == 0 && gain)
        ops << KcOperation(QStringLiteral("Gain"), current(QStringLiteral("Gain")).toInt());
    bool offset = false;
    if (hasOffset(offset) == 0 && offset)
        ops << KcOperation(QStringLiteral("Offset"), current(QStringLiteral("Offset")).toInt());
    QList<int> shutters;
    if (getShutterModes(shutters) == 0 && !shutters.isEmpty()) {
        QStringList texts;
        for (int mode : shutters)
            texts << shutterText(mode);
        ops << choice(QStringLiteral("Shutter"), texts);
    }
    QStringList triggers;
    if (getTriggers(triggers) == 0 && !triggers.isEmpty())
        ops << choice(QStringLiteral("Trigger"), triggers);
    if (isHiddenFeaturesRunLevel()) {
        int rotation = 0;
        bool flip = false;
        if (getOrientation(rotation, flip) == 0) {
            const QStringList rotations{rotationText(0), rotationText(90), rotationText(180), rotationText(270)};
            // rotationText() maps an unexpected angle to the text of 0 degrees. Without this check
            // a rotation of 45 would be shown as 0; with it the index is -1 and nothing is
            // selected.
            const int index = (rotation == 0 || rotation == 90 || rotation == 180 || rotation == 270)
                                  ? rotations.indexOf(rotationText(rotation))
                                  : -1;
            ops << KcOperation(QStringLiteral("@Rotation"), rotations, index);
            ops << KcOperation(QStringLiteral("@Vertical Flip"), QStringLiteral("Flip"), QStringLiteral("No Flip"), flip);
        }
    }
    // The camera's own operations come after the proxy's, then the flags are applied to the joint
    // list.
    ops << cameraOperations();
    return applyOperationFlags(ops);
}

// The second argument, whether to wait, is not used: the setters are called directly and their
// code is returned.
int KcProxyCamera::execute(const KcOperation& operation, bool)
{
    const QString name = operation.name();
    const QVariant value = operation.value();
    // Matches a row only if both the name and the type of the value fit. A known name with a value
    // that cannot be converted passes every row and ends as an unknown operation (-101), unless
    // the camera lists that name itself.
    auto is = [&](const char* row, int type) { return name == QLatin1String(row) && value.canConvert(type); };

    if (is("Exposure Time", QMetaType::Double))
        return setExposureTime(value.toDouble());
    if (is("Cooler Status", QMetaType::Bool))
        return setCoolerState(value.toBool());
    if (is("Cooler Target", QMetaType::Double))
        return setCoolerTarget(value.toDouble());
    // Choice operations arrive as display text and are turned back into numbers by the matching
    // ...FromText() function. Each of these must keep accepting exactly what its ...Text() partner
    // writes.
    if (is("Binning", QMetaType::QString))
        return setBinning(binningFromText(value.toString()));
    if (is("Roi Left", QMetaType::Int))
        return setRoiLeft(value.toInt());
    if (is("Roi Top", QMetaType::Int))
        return setRoiTop(value.toInt());
    if (is("Roi Width", QMetaType::Int))
        return setRoiWidth(value.toInt());
    if (is("Roi Height", QMetaType::Int))
        return setRoiHeight(value.toInt());
    if (is("Averaging Mode", QMetaType::QString))
        return setAveragingMode(averagingModeFromText(value.toString()));
    if (is("Averaging #Image(s)", QMetaType::Int))
        return setAveragingCount(value.toInt());
    if (is("Flat-field", QMetaType::QString))
        return setFlatField(value.toString());
    if (is("Detector Mode", QMetaType::QString))
        return setDetectorMode(value.toString());
    if (is("Bit Depth", QMetaType::QString))
        return setBitDepth(bitDepthFromText(value.toString()));
    if (is("Readout Speed", QMetaType::QString))
        return setReadoutSpeed(readoutSpeedFromText(value.toString()));
    if (is("Gain", QMetaType::Int))
        return setGain(value.toInt());
    if (is("Offset", QMetaType::Int))
        return setOffset(value.toInt());
    if (is("Shutter", QMetaType::QString))
        return setShutter(shutterFromText(value.toString()));
    if (is("Trigger", QMetaType::QString))
        return setTrigger(value.toString());
    if (is("@Rotation", QMetaType::QString) || is("@Vertical Flip", QMetaType::Bool)) {
        // The camera takes rotation and flip in one call, so the current pair is read first and
        // only the requested half replaced. If that read fails nothing is set, since the other
        // half would be a guess.
        int rotation = 0;
        bool flip = false;
        const int code = getOrientation(rotation, flip);
        if (code != 0)
            return code;
        if (name == QLatin1String("@Rotation"))
            return setOrientation(rotationFromText(value.toString()), flip);
        return setOrientation(rotation, value.toBool());
    }
    // Only the camera's own operations go to the camera; any other name is unknown.
    const QSharedPointer<KcCamera> camera = lockCamera();
    // -101 stands for an unknown operation throughout this class. The missing camera is not logged
    // here, and it gives the same code because no further names can be known without it.
    if (!camera || !isCameraOperation(name))
        return -101;
    return camera->execute(operation);
}

int KcProxyCamera::getValue(const QString& operation, QVariant& value)
{
    // The value is written only when it was read: a failed read leaves the caller's value.
    auto done = [&value](int code, const QVariant& read) {
        if (code == 0)
            value = read;
        return code;
    };
    const QString& n = operation;
    if (n == QLatin1String("Exposure Time")) {
        double v = 0.0;
        // The read is a statement of its own on purpose. C++ does not fix the order in which
        // arguments are evaluated, so with the call written inside done(...) the variable could be
        // converted before it was filled. The branches below follow the same pattern.
        const int read = getExposureTime(v);
        return done(read, v);
    }
    if (n == QLatin1String("Temperature")) {
        double v = 0.0;
        const int read = getTemperature(v);
        return done(read, v);
    }
    if (n == QLatin1String("Cooler Status")) {
        bool v = false;
        const int read = getCoolerState(v);
        return done(read, v);
    }
    if (n == QLatin1String("Cooler Target")) {
        double v = 0.0;
        const int read = getCoolerTarget(v);
        return done(read, v);
    }
    if (n == QLatin1String("Binning")) {
        QSize v(-1, -1);
        const int read = getBinning(v);
        // The text is built even after a failed read, but done() then throws it away.
        return done(read, binningText(v));
    }
    if (n == QLatin1String("Roi Left") || n == QLatin1String("Roi Top") || n == QLatin1String("Roi Width")
        || n == QLatin1String("Roi Height")) {
        QRect r;
        const int code = getRoi(r);
        if (n == QLatin1String("Roi Left"))
            return done(code, r.left());
        if (n == QLatin1String("Roi Top"))
            return done(code, r.top());
        // QRect's right and bottom edges are inclusive, hence the + 1: edges 10 and 19 make a
        // width of 10.
        if (n == QLatin1String("Roi Width"))
            return done(code, r.right() - r.left() + 1);
        return done(code, r.bottom() - r.top() + 1);
    }
    if (n == QLatin1String("Averaging Mode")) {
        int v = 0;
        const int read = getAveragingMode(v);
        return done(read, averagingModeText(v));
    }
    if (n == QLatin1String("Averaging #Image(s)")) {
        int v = 0;
        const int read = getAveragingCount(v);
        return done(read, v);
    }
    if (n == flatFieldOperation) {
        // The selection means nothing without its camera.
        if (!cameraOrLog())
            return -2;
        QString v;
        const int read = currentFlatField(v);
        return done(read, v);
    }
    if (n == QLatin1String("Detector Mode")) {
        QString v;
        const int read = getDetectorMode(v);
        return done(read, v);
    }
    if (n == QLatin1String("Bit Depth")) {
        int v = 0;
        const int read = getBitDepth(v);
        return done(read, bitDepthText(v));
    }
    if (n == QLatin1String("Readout Speed")) {
        QSizeF v(-1, -1);
        const int code = getReadoutSpeed(v);
        // The text is built only after a successful read, because readoutSpeedText() asks the
        // camera another question to choose its format.
        return done(code, code == 0 ? readoutSpeedText(v) : QString());
    }
    if (n == QLatin1String("Gain")) {
        int v = 0;
        const int read = getGain(v);
        return done(read, v);
    }
    if (n == QLatin1String("Offset")) {
        int v = 0;
        const int read = getOffset(v);
        return done(read, v);
    }
    if (n == QLatin1String("Shutter")) {
        int v = 0;
        const int read = getShutter(v);
        return done(read, shutterText(v));
    }
    if (n == QLatin1String("Trigger")) {
        QString v;
        const int read = getTrigger(v);
        return done(read, v);
    }
    if (n == QLatin1String("@Rotation") || n == QLatin1String("@Vertical Flip")) {
        int rotation = 0;
        bool flip = false;
        const int code = getOrientation(rotation, flip);
        if (n == QLatin1String("@Rotation"))
            return done(code, rotationText(rotation));
        return done(code, flip);
    }
    const QSharedPointer<KcCamera> camera = lockCamera();
    // Names beyond the proxy's own rows are forwarded only if the camera lists them.
    if (!camera || !isCameraOperation(operation))
        return -101;
    QVariant camValue;
    const int code = camera->getValue(operation, camValue);
    return done(code, camValue);
}

int KcProxyCamera::isAvailable(const QString& operation, bool& available)
{
    // The camera's own operations are asked about first and its answer is returned unchanged.
    // Names of the proxy's table come second, and anything else is -101 with available left as it
    // was.
    if (isCameraOperation(operation)) {
        const QSharedPointer<KcCamera> camera = lockCamera();
        return camera ? camera->isAvailable(operation, available) : -2;
    }
    if (!isProxyOperationName(operation))
        return -101;
    const QSharedPointer<KcCamera> camera = cameraOrLog();
    if (!camera)
        return -2;
    // A camera that knows the operation decides; for the others the proxy's own operations
    // are there as long as the camera is.
    bool known = true;
    // Evaluated in two steps: if the camera returns 0 its answer is taken, and any other code
    // means it does not know the name, which counts as available.
    available = camera->isAvailable(operation, known) == 0 ? known : true;
    return 0;
}

int KcProxyCamera::getDoubleRange(const QString& operation, QPair<double, double>& range, int& decimals)
{
    if (operation == QLatin1String("Exposure Time")) {
        // Six decimals let an exposure in seconds be entered down to one microsecond; a cooler
        // target needs only tenths of a degree.
        decimals = 6;
        return getExposureTimeRange(range);
    }
    if (operation == QLatin1String("Cooler Target")) {
        decimals = 1;
        return getCoolerTargetRange(range);
    }
    const QSharedPointer<KcCamera> camera = lockCamera();
    if (!camera || !isCameraOperation(operation))
        return -101;
    // The camera's call takes two separate numbers, so the pair is unpacked, offered as starting
    // values and written back only on success. decimals is not touched for the camera's own
    // operations.
    double minimum = range.first, maximum = range.second;
    const KError code = camera->getDoubleRange(operation, minimum, maximum);
    if (code == 0)
        range = qMakePair(minimum, maximum);
    return code;
}

int KcProxyCamera::getIntRange(const QString& operation, QPair<int, int>& range)
{
    const bool left = operation == QLatin1String("Roi Left"), top = operation == QLatin1String("Roi Top");
    const bool width = operation == QLatin1String("Roi Width"), height = operation == QLatin1String("Roi Height");
    if (left || top || width || height) {
        QSize sensor(-1, -1);
        const int code = getSensorSize(sensor);
        const int extent = (left || width) ? sensor.width() : sensor.height();
        // Positions count from 0 and sizes from 1. On a sensor 2048 wide the left edge may be 0 to
        // 2047 and the width 1 to 2048.
        const int low = (left || top) ? 0 : 1;
        const int high = (left || top) ? extent - 1 : extent;
        // Keeps the pair in ascending order even when the sensor size was not read: an extent of
        // -1 would otherwise give a left edge from 0 to -2. The range is written in that case too,
        // so the returned code has to be checked.
        range = qMakePair(std::min(low, high), std::max(low, high));
        return code;
    }
    if (operation == QLatin1String("Gain"))
        return getGainRange(range);
    if (operation == QLatin1String("Offset"))
        return getOffsetRange(range);
    const QSharedPointer<KcCamera> camera = lockCamera();
    if (!camera || !isCameraOperation(operation))
        return -101;
    int minimum = range.first, maximum = range.second;
    const KError code = camera->getIntRange(operation, minimum, maximum);
    if (code == 0)
        range = qMakePair(minimum, maximum);
    return code;
}

// Written out instead of using the single-call macro because a new mode brings several further
// announcements. The mode itself is announced first, then the settings that may have changed with
// it.
int KcProxyCamera::setDetectorMode(const QString& mode)
{
    const QSharedPointer<KcCamera> camera = cameraOrLog();
    if (!camera)
        return -2;
    const KError code = camera->setDetectorMode(mode);
    if (code != 0)
        return cameraFailure(*camera, code);
    emit sigStateChanged(QStringLiteral("Detector Mode"), mode);
    // Offset, gain and readout speeds may depend on the mode.
    bool offset = false;
    // The results of these follow-up reads are ignored: the mode has already been set, so a
    // failure here must not turn the call into an error.
    camera->hasOffset(offset);
    emit sigUpdateAvailable(QStringLiteral("Offset"), offset);
    int gain = 0;
    QPair<int, int> gainRange(0, 0);
    camera->getGain(gain);
    camera->getGainRange(gainRange);
    emit sigStateChanged(QStringLiteral("Gain"), gain);
    emit sigUpdateRange(QStringLiteral("Gain"), gainRange.first, gainRange.second);
    QList<QPair<double, double>> speeds;
    camera->getReadoutSpeeds(speeds);
    QList<QSizeF> sizes;
    for (const auto& s : speeds)
        sizes << toSize(s);
    // The list of speeds is announced before the current speed, so that listeners can find the
    // value among the new entries.
    emit sigUpdateList(QStringLiteral("Readout Speed"), readoutSpeedTexts(sizes));
    QPair<double, double> speed(-1.0, -1.0);
    camera->getReadoutSpeed(speed);
    emit sigStateChanged(QStringLiteral("Readout Speed"), readoutSpeedText(toSize(speed)));
    return 0;
}

int KcProxyCamera::setReadoutSpeed(const QSizeF& speed)
{
    // Like most setters here, this one announces the requested value and does not read it back;
    // setBinning() is the exception.
    KC_CAMERA_CALL(setReadoutSpeed(qMakePair(speed.width(), speed.height())),
                   emit sigStateChanged(QStringLiteral("Readout Speed"), readoutSpeedText(speed)));
}

// ---------------------------------------------------------------------------------------
// Value texts

QString KcProxyCamera::binningText(const QSize& binning)
{
    // The separator has a blank on each side, and binningFromText() splits on exactly this
    // sequence.
    return QString("%1 x %2").arg(binning.width()).arg(binning.height());
}

QSize KcProxyCamera::binningFromText(const QString& text)
{
    // "2 x 4" gives horizontal 2 and vertical 4. "2x4" has no separator with blanks, so it is
    // logged and becomes 1 x 1, as does a text with a part that is not a whole number.
    const QStringList parts = text.split(QStringLiteral(" x "));
    if (parts.size() == 2) {
        bool okH = false, okV = false;
        const int h = parts[0].toInt(&okH, 10);
        const int v = parts[1].toInt(&okV, 10);
        if (okH && okV)
            return QSize(h, v);
    }
    KLOG_FAILURE(QStringLiteral("Invalid binning string: ") + text);
    return QSize(1, 1);
}

// The numbers are the camera's mode codes: 1 and 2 have their own texts, and 0 as well as any
// other number reads "None".
QString KcProxyCamera::averagingModeText(int mode)
{
    switch (mode) {
    case 1:
        return QStringLiteral("Mean");
    case 2:
        return QStringLiteral("Photon Counting");
    default:
        return QStringLiteral("None");
    }
}

int KcProxyCamera::averagingModeFromText(const QString& text)
{
    // The inverse of averagingModeText(). An unrecognised text gives 0, the same as "None", and is
    // not logged.
    if (text == QLatin1String("Mean"))
        return 1;
    if (text == QLatin1String("Photon Counting"))
        return 2;
    return 0;
}

// Same scheme as the averaging modes, with 0 and unknown numbers reading "Auto/None".
QString KcProxyCamera::shutterText(int mode)
{
    switch (mode) {
    case 1:
        return QStringLiteral("Closed");
    case 2:
        return QStringLiteral("Opened");
    default:
        return QStringLiteral("Auto/None");
    }
}

int KcProxyCamera::shutterFromText(const QString& text)
{
    // An unrecognised text falls back to 0, so it neither forces the shutter open nor closed.
    if (text == QLatin1String("Opened"))
        return 2;
    if (text == QLatin1String("Closed"))
        return 1;
    return 0;
}

QString KcProxyCamera::rotationText(int rotation)
{
    // Only quarter turns have a text. Any other angle reads as 0 degrees, which operations() has
    // to rule out before it uses the text to find an index.
    switch (rotation) {
    case 90:
        return QStringLiteral("90\u00b0");
    case 180:
        return QStringLiteral("180\u00b0");
    case 270:
        return QStringLiteral("270\u00b0");
    default:
        return QStringLiteral("0\u00b0");
    }
}

int KcProxyCamera::rotationFromText(const QString& text)
{
    // Compares with the texts rotationText() writes, so the degree sign is spelled in one place
    // only. Zero needs no test, because it is also the answer for an unknown text.
    for (int rotation : {90, 180, 270}) {
        if (text == rotationText(rotation))
            return rotation;
    }
    return 0;
}

QString KcProxyCamera::bitDepthText(int depth)
{
    // 16 gives "16-bits"; bitDepthFromText() removes the same suffix.
    return QString::number(depth) + QStringLiteral("-bits");
}

int KcProxyCamera::bitDepthFromText(const QString& text)
{
    QString number = text;
    // The suffix is optional: "16-bits" and "16" both give 16. A text that is no whole number
    // gives 0, which setBitDepth() passes on for the camera to judge.
    number.remove(QStringLiteral("-bits"));
    bool ok = false;
    const int depth = number.toInt(&ok, 10);
    return ok ? depth : 0;
}

QString KcProxyCamera::readoutSpeedText(const QSizeF& speed)
{
    // The camera is asked at each call whether it has two speeds. If that fails the flag stays
    // false and the single form is used.
    bool vertical = false;
    hasVerticalReadoutSpeed(vertical);
    // Horizontal 10 and vertical 0.5 give "Hor: 10 MHZ Ver: 0.5 MHz", a single speed of 10 gives
    // "10 MHz". The first unit is written "MHZ", and readoutSpeedFromText() splits on exactly
    // that, so both have to change together.
    if (vertical)
        return QStringLiteral("Hor: ") + generalNumber(speed.width()) + QStringLiteral(" MHZ Ver: ")
               + generalNumber(speed.height()) + QStringLiteral(" MHz");
    return generalNumber(speed.width()) + QStringLiteral(" MHz");
}

QStringList KcProxyCamera::readoutSpeedTexts(const QList<QSizeF>& speeds)
{
    QStringList texts;
    for (const QSizeF& s : speeds)
        texts << readoutSpeedText(s);
    return texts;
}

QSizeF KcProxyCamera::readoutSpeedFromText(const QString& text)
{
    // The prefix, not the camera, decides which form is parsed, so no camera is needed here.
    if (text.startsWith(QStringLiteral("Hor: "))) {
        const QStringList parts = text.split(QStringLiteral(" MHZ Ver: "));
        if (parts.size() != 2) {
            KLOG_FAILURE(QStringLiteral("Invalid readout speed string"));
            return QSizeF(-1, -1);
        }
        // Each half loses its label or unit before the conversion: "Hor: 10" leaves 10 and "0.5
        // MHz" leaves 0.5.
        QString h = parts.first(), v = parts.last();
        h.remove(QStringLiteral("Hor: "));
        v.remove(QStringLiteral(" MHz"));
        return QSizeF(h.toDouble(), v.toDouble());
    }
    QString h = text;
    h.remove(QStringLiteral(" MHz"));
    // The single form has no vertical speed, so the height is 0: "10 MHz" gives (10, 0). A text
    // that is no number converts to 0.
    return QSizeF(h.toDouble(), 0.0);
}

// ---------------------------------------------------------------------------------------
// Single camera calls

KError KcProxyCamera::getModel(QString& model) { KC_CAMERA_CALL(getModel(model), ); }
// The macro is the whole body and returns on each path, so a statement added after it would not be
// reached. An empty second argument means that nothing follows a successful call, which is the
// case for plain getters.
KError KcProxyCamera::getSerialNumber(QString& serial) { KC_CAMERA_CALL(getSerialNumber(serial), ); }
KError KcProxyCamera::getSensorSize(QSize& size) { KC_CAMERA_CALL(getSensorSize(size), ); }
KError KcProxyCamera::getPixelSize(double& micrometres) { KC_CAMERA_CALL(getPixelSize(micrometres), ); }
KError KcProxyCamera::hasTemperature(bool& has) { KC_CAMERA_CALL(canReadTemperature(has), ); }
KError KcProxyCamera::getTemperature(double& temperature) { KC_CAMERA_CALL(getTemperature(temperature), ); }

// Two separate answers: whether there is a cooler at all, and whether it can be switched on and
// off. The second decides if it appears among the operations.
KError KcProxyCamera::hasCooler(bool& hasCooler, bool& canSwitch)
{
    KC_CAMERA_CALL(getCoolerCapabilities(hasCooler, canSwitch), );
}

KError KcProxyCamera::getCoolerTargetRange(QPair<double, double>& range)
{
    KC_CAMERA_CALL(getCoolerTargetRange(range), );
}

KError KcProxyCamera::getCoolerTarget(double& target) { KC_CAMERA_CALL(getCoolerTarget(target), ); }

KError KcProxyCamera::setCoolerTarget(double target)
{
    // The signal is the macro's second argument, so listeners hear of the new target only after
    // the camera accepted it.
    KC_CAMERA_CALL(setCoolerTarget(target), emit sigStateChanged(QStringLiteral("Cooler Target"), target));
}

KError KcProxyCamera::setCoolerState(bool on)
{
    KC_CAMERA_CALL(setCoolerOn(on), emit sigStateChanged(QStringLiteral("Cooler Status"), on));
}

KError KcProxyCamera::getCoolerState(bool& on) { KC_CAMERA_CALL(isCoolerOn(on), ); }
KError KcProxyCamera::isCoolerLocked(bool& locked) { KC_CAMERA_CALL(isCoolerLocked(locked), ); }
KError KcProxyCamera::getBitDepths(QList<int>& depths) { KC_CAMERA_CALL(getBitDepths(depths), ); }
KError KcProxyCamera::getBitDepth(int& depth) { KC_CAMERA_CALL(getBitDepth(depth), ); }

KError KcProxyCamera::setBitDepth(int depth)
{
    KC_CAMERA_CALL(setBitDepth(depth), emit sigStateChanged(QStringLiteral("Bit Depth"), bitDepthText(depth)));
}

KError KcProxyCamera::hasVerticalReadoutSpeed(bool& has) { KC_CAMERA_CALL(hasDualReadoutSpeed(has), ); }

KError KcProxyCamera::getReadoutSpeeds(QList<QSizeF>& speeds)
{
    QList<QPair<double, double>> pairs;
    // The caller's list is cleared only after a successful read and keeps its content otherwise.
    // The block is a macro argument, so a comma outside parentheses inside it would split it in
    // two.
    KC_CAMERA_CALL(getReadoutSpeeds(pairs), {
        speeds.clear();
        for (const auto& p : pairs)
            speeds << toSize(p);
    });
}

KError KcProxyCamera::getReadoutSpeed(QSizeF& speed)
{
    // Starts from the caller's value, but speed is assigned only after success.
    QPair<double, double> pair(speed.width(), speed.height());
    KC_CAMERA_CALL(getReadoutSpeed(pair), speed = toSize(pair));
}

KError KcProxyCamera::getShutterModes(QList<int>& modes) { KC_CAMERA_CALL(getShutterModes(modes), ); }
KError KcProxyCamera::getShutter(int& mode) { KC_CAMERA_CALL(getShutterMode(mode), ); }

KError KcProxyCamera::setShutter(int mode)
{
    KC_CAMERA_CALL(setShutterMode(mode), emit sigStateChanged(QStringLiteral("Shutter"), shutterText(mode)));
}

KError KcProxyCamera::getDetectorModes(QStringList& modes) { KC_CAMERA_CALL(getDetectorModes(modes), ); }
KError KcProxyCamera::getDetectorMode(QString& mode) { KC_CAMERA_CALL(getDetectorMode(mode), ); }
KError KcProxyCamera::hasGain(bool& has) { KC_CAMERA_CALL(hasGain(has), ); }
KError KcProxyCamera::getGainRange(QPair<int, int>& range) { KC_CAMERA_CALL(getGainRange(range), ); }
KError KcProxyCamera::getGain(int& gain) { KC_CAMERA_CALL(getGain(gain), ); }

KError KcProxyCamera::setGain(int gain)
{
    KC_CAMERA_CALL(setGain(gain), emit sigStateChanged(QStringLiteral("Gain"), gain));
}

KError KcProxyCamera::hasOffset(bool& has) { KC_CAMERA_CALL(hasOffset(has), ); }
KError KcProxyCamera::getOffsetRange(QPair<int, int>& range) { KC_CAMERA_CALL(getOffsetRange(range), ); }
KError KcProxyCamera::getOffset(int& offset) { KC_CAMERA_CALL(getOffset(offset), ); }

KError KcProxyCamera::setOffset(int offset)
{
    KC_CAMERA_CALL(setOffset(offset), emit sigStateChanged(QStringLiteral("Offset"), offset));
}

KError KcProxyCamera::getTriggers(QStringList& triggers) { KC_CAMERA_CALL(getTriggers(triggers), ); }
KError KcProxyCamera::getTrigger(QString& trigger) { KC_CAMERA_CALL(getTrigger(trigger), ); }

KError KcProxyCamera::setTrigger(const QString& trigger)
{
    KC_CAMERA_CALL(setTrigger(trigger), emit sigStateChanged(QStringLiteral("Trigger"), trigger));
}

KError KcProxyCamera::getAveragingModes(QList<int>& modes) { KC_CAMERA_CALL(getAveragingModes(modes), ); }
KError KcProxyCamera::getAveragingMode(int& mode) { KC_CAMERA_CALL(getAveragingMode(mode), ); }

KError KcProxyCamera::setAveragingMode(int mode)
{
    // The signal carries the display text, not the mode number, because listeners compare it with
    // the texts of the operation's choices.
    KC_CAMERA_CALL(setAveragingMode(mode),
                   emit sigStateChanged(QStringLiteral("Averaging Mode"), averagingModeText(mode)));
}

KError KcProxyCamera::getAveragingCountRange(QPair<int, int>& range)
{
    KC_CAMERA_CALL(getAveragingCountRange(range), );
}

KError KcProxyCamera::getAveragingCount(int& count) { KC_CAMERA_CALL(getAveragingCount(count), ); }

KError KcProxyCamera::setAveragingCount(int count)
{
    KC_CAMERA_CALL(setAveragingCount(count), emit sigStateChanged(QStringLiteral("Averaging #Image(s)"), count));
}

KError KcProxyCamera::getBinnings(QList<QSize>& binnings) { KC_CAMERA_CALL(getBinnings(binnings), ); }
KError KcProxyCamera::getBinning(QSize& binning) { KC_CAMERA_CALL(getBinning(binning), ); }

// If reading back fails, applied still holds the request and that is what is announced.
KError KcProxyCamera::setBinning(const QSize& binning)
{
    // The camera may round the request: the binning read back is the one announced.
    KC_CAMERA_CALL(setBinning(binning), {
        QSize applied = binning;
        camera->getBinning(applied);
        emit sigStateChanged(QStringLiteral("Binning"), binningText(applied));
    });
}

KError KcProxyCamera::hasRoi(bool& has) { KC_CAMERA_CALL(hasRoi(has), ); }
KError KcProxyCamera::getRoi(QRect& roi) { KC_CAMERA_CALL(getRoi(roi), ); }

// Sends the region in two forms, as the four values of the operations and as one rectangle. A
// region from column 10 to 19 is announced as left 10 and width 10.
void KcProxyCamera::emitRoi(const QRect& roi)
{
    emit sigStateChanged(QStringLiteral("Roi Left"), roi.left());
    emit sigStateChanged(QStringLiteral("Roi Top"), roi.top());
    emit sigStateChanged(QStringLiteral("Roi Width"), roi.right() - roi.left() + 1);
    emit sigStateChanged(QStringLiteral("Roi Height"), roi.bottom() - roi.top() + 1);
    emit sigRoiChanged(roi);
}

KError KcProxyCamera::setRoi(const QRect& roi)
{
    // The rectangle goes to the camera as given. The four single-value setters below adjust theirs
    // to the sensor first.
    KC_CAMERA_CALL(setRoi(roi), emitRoi(roi));
}

KError KcProxyCamera::setRoiLeft(int left)
{
    QRect roi;
    const KError code = getRoi(roi);
    if (code != 0)
        return code;
    // The width is kept and the region shifted. If it would then pass the sensor's edge, its right
    // side is cut: on a sensor 100 wide, a region of width 50 moved to left 70 would end at 119
    // and is cut to 99, leaving a width of 30.
    const int width = roi.right() - roi.left() + 1;
    QRect next(QPoint(left, roi.top()), QPoint(left + width - 1, roi.bottom()));
    QSize sensor(-1, -1);
    // Without a sensor size the edge is not limited here, and the camera has to judge the region.
    if (getSensorSize(sensor) == 0)
        next.setRight(std::min(next.right(), sensor.width() - 1));
    return setRoi(next);
}

KError KcProxyCamera::setRoiTop(int top)
{
    QRect roi;
    const KError code = getRoi(roi);
    if (code != 0)
        return code;
    // The vertical counterpart of setRoiLeft(): the height is kept unless the bottom edge has to
    // be cut at the sensor's last row.
    const int height = roi.bottom() - roi.top() + 1;
    QRect next(QPoint(roi.left(), top), QPoint(roi.right(), top + height - 1));
    QSize sensor(-1, -1);
    if (getSensorSize(sensor) == 0)
        next.setBottom(std::min(next.bottom(), sensor.height() - 1));
    return setRoi(next);
}

KError KcProxyCamera::setRoiWidth(int width)
{
    QRect roi;
    const KError code = getRoi(roi);
    if (code != 0)
        return code;
    // The left edge is kept if it can be. When the wider region does not fit, it is moved rather
    // than cut: on a sensor 100 wide, left 70 with a new width of 50 moves to left 50, so that it
    // ends at column 99 with the full width.
    QRect next(QPoint(roi.left(), roi.top()), QPoint(roi.left() + width - 1, roi.bottom()));
    QSize sensor(-1, -1);
    if (getSensorSize(sensor) == 0)
        next.moveLeft(std::min(next.left(), sensor.width() - width));
    return setRoi(next);
}

KError KcProxyCamera::setRoiHeight(int height)
{
    QRect roi;
    const KError code = getRoi(roi);
    if (code != 0)
        return code;
    // The vertical counterpart of setRoiWidth(): a region too tall for its place moves up and
    // keeps the requested height.
    QRect next(QPoint(roi.left(), roi.top()), QPoint(roi.right(), roi.top() + height - 1));
    QSize sensor(-1, -1);
    if (getSensorSize(sensor) == 0)
        next.moveTop(std::min(next.top(), sensor.height() - height));
    return setRoi(next);
}

KError KcProxyCamera::getExposureTimeRange(QPair<double, double>& range)
{
    KC_CAMERA_CALL(getExposureTimeRange(range), );
}

KError KcProxyCamera::getExposureTime(double& seconds) { KC_CAMERA_CALL(getExposureTime(seconds), ); }

KError KcProxyCamera::setExposureTime(double seconds)
{
    // The value is in seconds, the unit operations() gives to "Exposure Time".
    KC_CAMERA_CALL(setExposureTime(seconds), emit sigStateChanged(QStringLiteral("Exposure Time"), seconds));
}

KError KcProxyCamera::getFrameRate(double& fps) { KC_CAMERA_CALL(getFrameRate(fps), ); }
KError KcProxyCamera::hasFlatField(bool& has) { KC_CAMERA_CALL(hasFlatField(has), ); }
KError KcProxyCamera::isFlatFieldSupported(bool& supported)
{
    KC_CAMERA_CALL(isFlatFieldCorrectionSupported(supported), );
}
KError KcProxyCamera::isFlatFieldActive(bool& active) { KC_CAMERA_CALL(isFlatFieldActive(active), ); }

KError KcProxyCamera::setFlatFieldActive(bool on)
{
    const QSharedPointer<KcCamera> camera = cameraOrLog();
    if (!camera)
        return -2;
    bool canSwitch = false;
    // A camera that cannot switch the correction is a success with nothing to do. setFlatField()
    // depends on this, since it calls this method for every entry.
    KError code = camera->isFlatFieldCorrectionSupported(canSwitch);
    if (code != 0)
        return cameraFailure(*camera, code);
    if (!canSwitch)
        return 0;
    code = camera->setFlatFieldActive(on);
    // Bad-pixel correction is switched together with the gain and offset correction, and only if
    // that first switch succeeded. A failure of the second leaves the first one changed;
    // setFlatField() then calls restoreFlatField().
    if (code == 0)
        code = camera->setBadPixelCorrectionActive(on);
    if (code != 0)
        return cameraFailure(*camera, code);
    return 0;
}

KError KcProxyCamera::setOrientation(int rotation, bool verticalFlip)
{
    // Turning the picture can change the region of interest and the binning, so both are read back
    // and announced after the orientation. A failed read only drops its announcement, not the
    // result.
    KC_CAMERA_CALL(setTransformation(rotation, verticalFlip), {
        emit sigStateChanged(QStringLiteral("@Rotation"), rotationText(rotation));
        emit sigStateChanged(QStringLiteral("@Vertical Flip"), verticalFlip);
        QRect roi;
        if (getRoi(roi) == 0)
            emitRoi(roi);
        QSize binning(-1, -1);
        if (getBinning(binning) == 0)
            emit sigStateChanged(QStringLiteral("Binning"), binningText(binning));
    });
}

KError KcProxyCamera::getOrientation(int& rotation, bool& verticalFlip)
{
    KC_CAMERA_CALL(getTransformation(rotation, verticalFlip), );
}

KError KcProxyCamera::getGradientOrientation(int& orientation)
{
    KC_CAMERA_CALL(getGradientOrientation(orientation), );
}

KError KcProxyCamera::isBusy(bool& busy) { KC_CAMERA_CALL(isBusy(busy), ); }

// ---------------------------------------------------------------------------------------
// Flat fields

const KcCameraFlatField* KcProxyCamera::flatField(const QString& name) const
{
    // The table keeps ownership. The returned pointer is valid only until the entry is erased or
    // replaced by addFlatField() or setUserFlatField(), so it must not be stored.
    const auto it = m_flatFields.find(name);
    return it == m_flatFields.end() ? nullptr : it->second.get();
}

KcCameraFlatField* KcProxyCamera::editableFlatField(const QString& name)
{
    const auto it = m_flatFields.find(name);
    return it == m_flatFields.end() ? nullptr : it->second.get();
}

int KcProxyCamera::currentFlatField(QString& name) const
{
    // Empty when no flat field is selected, which still counts as success.
    name = m_selectedFlatField;
    return 0;
}

QStringList KcProxyCamera::flatFieldNames() const
{
    QStringList names;
    for (const auto& entry : m_flatFields) {
        if (entry.first != noneFlatField)
            names << entry.first;
    }
    // "None" is offered only when it is the single entry or hidden features are on, and then comes
    // first. Once another flat field exists, a normal user can choose only between real
    // corrections.
    if (m_flatFields.count(noneFlatField) && (m_flatFields.size() == 1 || isHiddenFeaturesRunLevel()))
        names.prepend(noneFlatField);
    return names;
}

void KcProxyCamera::addFlatField(const QString& name, std::unique_ptr<KcCameraFlatField> entry)
{
    // A null entry is ignored, so the table never holds a null pointer through this method and the
    // lookups can use nullptr for an unknown name.
    if (!entry)
        return;
    // An existing entry of the same name is destroyed here, which ends the life of pointers
    // obtained from flatField() earlier.
    m_flatFields[name] = std::move(entry);
    emit sigUpdateList(flatFieldOperation, flatFieldNames());
    // New maps under the selected name: the camera gets them, so that it holds what the
    // selection says.
    if (name == m_selectedFlatField && lockCamera())
        setFlatField(name);
}

int KcProxyCamera::setUserFlatField(const QString& name, std::unique_ptr<KcCameraFlatField> entry)
{
    // At most one user flat field exists at a time: a new name removes the previous entry. With
    // the same name nothing is removed here, and addFlatField() replaces the maps in place.
    if (!m_userFlatField.isEmpty() && m_userFlatField != name) {
        const bool wasSelected = m_userFlatField == m_selectedFlatField;
        m_flatFields.erase(m_userFlatField);
        // The camera must not keep the maps of a flat field that no longer exists.
        if (wasSelected) {
            // Without a camera there is nothing to unload, so only the selection is cleared; it
            // would otherwise name an erased entry.
            const QSharedPointer<KcCamera> camera = lockCamera();
            if (camera)
                dropToNoCorrection(*camera);
            else
                m_selectedFlatField.clear();
        }
    }
    m_userFlatField = name;
    addFlatField(name, std::move(entry));
    return 0;
}

// Checks everything before the first transfer, so a refused flat field leaves the camera's present
// maps as they were. It loads the maps only; switching the correction on is left to
// setFlatFieldActive().
int KcProxyCamera::loadFlatFieldMaps(KcCamera& camera, const KcCameraFlatField& entry)
{
    QSize sensor(-1, -1);
    const KError sensorCode = camera.getSensorSize(sensor);
    if (sensorCode != 0)
        return cameraFailure(camera, sensorCode);
    // The camera reads width x height values from each map: shorter maps never reach it.
    if (!entry.fitsSensor(sensor)) {
        KLOG_FAILURE(QString("Flat-field maps do not match the camera detector size (%1 x %2).")
                         .arg(sensor.width())
                         .arg(sensor.height()));
        return -1;
    }
    const QSize size = entry.size();
    // A negative index means that every gain and offset is finite. Otherwise the index counts row
    // by row: with a width of 2048, index 4100 is pixel (4, 2).
    const int nonFinite = entry.firstNonFinitePixel();
    if (nonFinite >= 0) {
        KLOG_FAILURE(QString("Flat-field maps refused: the gain or offset of pixel (%1, %2) is not a finite number.")
                         .arg(nonFinite % size.width())
                         .arg(nonFinite / size.width()));
        return -1;
    }
    // Gain and offset go first, the bad pixels only if those were accepted. If the second transfer
    // fails the camera holds a mixture, which is why setFlatField() restores the former selection
    // after an error.
    KError code = camera.setFlatFieldData(entry.gain().constData(), entry.offset().constData(), size.width(),
                                          size.height());
    if (code == 0)
        code = camera.setBadPixelData(entry.badPixels().constData(), size.width(), size.height());
    if (code != 0)
        return cameraFailure(camera, code);
    return 0;
}

// The last way out when no selection can be kept. The results of the camera calls are ignored,
// because there is nothing further to fall back to, and the selection changes in any case.
void KcProxyCamera::dropToNoCorrection(KcCamera& camera)
{
    camera.clearFlatFieldData();
    bool canSwitch = false;
    if (camera.isFlatFieldCorrectionSupported(canSwitch) == 0 && canSwitch) {
        camera.setFlatFieldActive(false);
        camera.setBadPixelCorrectionActive(false);
    }
    // Falls back to "None" if the table has it, otherwise to an empty name. The signal goes out
    // only if the selection really changes.
    const QString none = m_flatFields.count(noneFlatField) ? noneFlatField : QString();
    if (m_selectedFlatField != none) {
        m_selectedFlatField = none;
        emit sigStateChanged(flatFieldOperation, m_selectedFlatField);
    }
}

void KcProxyCamera::restoreFlatField(KcCamera& camera)
{
    // m_selectedFlatField still names the former choice here, since setFlatField() changes it only
    // after full success.
    const KcCameraFlatField* selected = flatField(m_selectedFlatField);
    if (selected) {
        const bool loadable = selected->isLoadable();
        // An entry without maps needs no loading, just the correction switched off. If either step
        // fails, the method goes on to drop the correction altogether.
        if ((!loadable || loadFlatFieldMaps(camera, *selected) == 0) && setFlatFieldActive(loadable) == 0)
            return;
    }
    dropToNoCorrection(camera);
}

int KcProxyCamera::setFlatField(const QString& name)
{
    const QSharedPointer<KcCamera> camera = cameraOrLog();
    if (!camera)
        return -2;
    // An unknown name is refused before the camera is touched, so the present selection stays in
    // force.
    const KcCameraFlatField* entry = flatField(name);
    if (!entry)
        return -1;
    const bool loadable = entry->isLoadable();
    if (loadable) {
        const int code = loadFlatFieldMaps(*camera, *entry);
        if (code != 0) {
            restoreFlatField(*camera);
            return code;
        }
    }
    // The maps are loaded before the correction is switched on, so the camera does not start
    // correcting with the previous maps under a new name.
    const int code = setFlatFieldActive(loadable);
    if (code != 0) {
        restoreFlatField(*camera);
        return code;
    }
    // Changed only once the camera has accepted everything. Until this line the old name has to
    // stay, because restoreFlatField() uses it.
    m_selectedFlatField = name;
    emit sigStateChanged(flatFieldOperation, name);
    return 0;
}

int KcProxyCamera::importFlatField(const QString& path)
{
    auto entry = std::make_unique<KcCameraFlatField>();
    QSize sensor(-1, -1);
    const KError code = getSensorSize(sensor);
    if (code != 0)
        return code;
    entry->setSize(sensor);
    // Multiplied in 64 bits: 65536 x 65536 would overflow an int. The check below then keeps the
    // later conversion to int exact.
    const qint64 pixels = qint64(sensor.width()) * qint64(sensor.height());
    if (sensor.width() < 1 || sensor.height() < 1 || pixels > std::numeric_limits<int>::max()) {
        KLOG_FAILURE(QString("Flat-field import: invalid detector size %1 x %2").arg(sensor.width()).arg(sensor.height()));
        return -1;
    }
    // The leading :: selects the free function of the file handler instead of this method of the
    // same name.
    if (::importFlatField(path, int(pixels), entry->offset(), entry->gain(), entry->badPixels()) != 0)
        return -1;
    // Maps the camera would refuse never enter the table, where they would stand for a choice
    // that cannot be made.
    const int nonFinite = entry->firstNonFinitePixel();
    if (nonFinite >= 0) {
        KLOG_FAILURE(QString("Flat-field import of \"%1\" refused: the gain or offset of pixel (%2, %3) is not a "
                             "finite number.")
                         .arg(path)
                         .arg(nonFinite % sensor.width())
                         .arg(nonFinite / sensor.width()));
        return -1;
    }
    // The name is the file name up to its last dot: "lens.v2.dat" gives "lens.v2". Importing
    // another file with the same base name replaces the earlier maps.
    const QString name = QFileInfo(path).completeBaseName();
    // Takes ownership, so entry is empty from here on. The table has to hold the maps before
    // setFlatField() can look them up.
    setUserFlatField(name, std::move(entry));
    return setFlatField(name);
}

int KcProxyCamera::exportFlatField(const QString& path)
{
    // Exports the selected flat field. "None" has no maps to write, and an empty or unknown
    // selection has no entry; both give -1.
    const KcCameraFlatField* entry = flatField(m_selectedFlatField);
    if (!entry || m_selectedFlatField == noneFlatField)
        return -1;
    if (::exportFlatField(path, entry->offset(), entry->gain(), entry->badPixels()) != 0)
        return -1;
    // A user flat field takes the name of the file it was saved under; other entries keep their
    // names.
    if (m_selectedFlatField == m_userFlatField) {
        const QString newName = QFileInfo(path).completeBaseName();
        if (newName != m_userFlatField) {
            auto it = m_flatFields.find(m_userFlatField);
            // The maps are moved out before the erase, which would otherwise destroy them together
            // with the old entry.
            std::unique_ptr<KcCameraFlatField> moved = std::move(it->second);
            m_flatFields.erase(it);
            m_userFlatField = newName;
            m_selectedFlatField = newName;
            // The camera already holds these maps: only the table learns the new name.
            m_flatFields[newName] = std::move(moved);
            emit sigUpdateList(flatFieldOperation, flatFieldNames());
        }
        emit sigStateChanged(flatFieldOperation, newName);
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// Context information

void KcProxyCamera::updateContextInfo(QMap<QString, QVariant>& info)
{
    // An empty operation name asks for a full refresh of every group.
    refreshContextInfo(info, QString(), QVariant());
}

void KcProxyCamera::refreshContextInfo(QMap<QString, QVariant>& info, const QString& operation, const QVariant& value)
{
    // Without its camera the proxy has no state to describe: metadata of a camera that is
    // not there would only mislead.
    if (!cameraOrLog())
        return;
    // With a name given, only the group of entries that depends on that operation is read again;
    // this saves camera calls when a single value changes. An empty name selects all groups and
    // adds the identity and the proxy's own map.
    const QString& n = operation;
    const bool all = n.isEmpty();
    auto selects = [&](std::initializer_list<const char*> names) {
        if (all)
            return true;
        for (const char* name : names) {
            if (n == QLatin1String(name))
                return true;
        }
        return false;
    };

    if (all) {
        insertContextValue(info, QStringLiteral("Camera/Name"), componentId().componentName());
        QString model;
        if (getModel(model) == 0)
            insertContextValue(info, QStringLiteral("Camera/Model"), model);
        double pixel = -1.0;
        // The camera gives micrometres and the entry is in nanometres: 6.5 becomes 6500.
        if (getPixelSize(pixel) == 0)
            insertContextValue(info, QStringLiteral("Camera/PixelSizeNm"), pixel * 1000.0);
        QSize sensor(-1, -1);
        if (getSensorSize(sensor) == 0)
            insertContextValue(info, QStringLiteral("Camera/CaptorSize"), sensor.width(), sensor.height());
        QString serial;
        if (getSerialNumber(serial) == 0)
            insertContextValue(info, QStringLiteral("Camera/SN"), serial);
    }
    if (selects({"Cooler Status", "Cooler Target", "Cooler Locked"})) {
        bool cooler = false, canSwitch = false;
        hasCooler(cooler, canSwitch);
        bool on = false;
        if (cooler)
            getCoolerState(on);
        // A dash stands for no cooler or one that is switched off, so a stored target is not
        // mistaken for an active one.
        QString setPoint = QStringLiteral("-");
        if (cooler && on) {
            double target = 0.0;
            getCoolerTarget(target);
            setPoint = fixed2(target);
        }
        insertContextValue(info, QStringLiteral("Camera/CoolerSetPoint"), setPoint);
        QString temperatureText = QStringLiteral("-");
        bool temperature = false;
        hasTemperature(temperature);
        // A measured temperature is preferred. Without a sensor a running cooler reports at least
        // whether it has locked, and otherwise the dash stays.
        if (temperature) {
            double degrees = 0.0;
            getTemperature(degrees);
            temperatureText = fixed2(degrees);
        } else if (cooler && on) {
            bool locked = false;
            isCoolerLocked(locked);
            temperatureText = locked ? QStringLiteral("Locked") : QStringLiteral("Unlocked");
        }
        insertContextValue(info, QStringLiteral("Camera/Temperature"), temperatureText);
    }
    // Periodic updates already bring the new temperature with them, so it is used without another
    // read. This name is not in the cooler group above, and a full refresh does not come through
    // here.
    if (n == QLatin1String("Temperature")) {
        bool ok = false;
        const double degrees = value.toDouble(&ok);
        if (ok && value.canConvert(QMetaType::Double))
            insertContextValue(info, QStringLiteral("Camera/Temperature"), fixed2(degrees));
    }
    if (selects({"Binning"})) {
        QSize binning(-1, -1);
        if (getBinning(binning) == 0)
            insertContextValue(info, QStringLiteral("Camera/Binning"), binning.width(), binning.height());
    }
    // Changing one of the four rewrites both entries, since size and start come from the same
    // rectangle.
    if (selects({"Roi Left", "Roi Top", "Roi Width", "Roi Height"})) {
        QRect roi;
        if (getRoi(roi) == 0) {
            insertContextValue(info, QStringLiteral("Camera/RoiSize"), roi.right() - roi.left() + 1,
                               roi.bottom() - roi.top() + 1);
            insertContextValue(info, QStringLiteral("Camera/RoiStart"), roi.left(), roi.top());
        }
    }
    if (selects({"Averaging Mode", "Averaging #Image(s)"})) {
        QList<int> modes;
        int mode = 0;
        if (getAveragingModes(modes) == 0 && !modes.isEmpty() && getAveragingMode(mode) == 0) {
            QString text = averagingModeText(mode);
            int count = 0;
            // Averaging one image is no averaging, so a count of 1 is recorded as "None". Mode 1
            // with 8 images gives "Mean: 8 images"; if the count cannot be read, the mode stands
            // alone.
            if (mode != 0 && getAveragingCount(count) == 0)
                text = count == 1 ? QStringLiteral("None") : text + QString(": %1 images").arg(count);
            insertContextValue(info, QStringLiteral("Camera/AveragingMode"), text);
        }
    }
    if (selects({"Flat-field"})) {
        bool flatField = false;
        if (hasFlatField(flatField) == 0 && flatField)
            insertContextValue(info, QStringLiteral("Camera/FlatField"), m_selectedFlatField);
    }
    if (selects({"Detector Mode"})) {
        QString mode;
        if (getDetectorMode(mode) == 0)
            insertContextValue(info, QStringLiteral("Camera/DetectorMode"), mode);
    }
    if (selects({"Bit Depth"})) {
        int depth = 0;
        if (getBitDepth(depth) == 0)
            insertContextValue(info, QStringLiteral("Camera/BitDepth"), depth);
    }
    if (selects({"Readout Speed"})) {
        bool vertical = false;
        hasVerticalReadoutSpeed(vertical);
        QSizeF speed(-1, -1);
        getReadoutSpeed(speed);
        // A text for the metadata only, for example "H: 10 V: 0.5 MHz" or "10MHz".
        // readoutSpeedFromText() expects the form that readoutSpeedText() writes, not this one.
        const QString text = vertical ? QStringLiteral("H: ") + generalNumber(speed.width()) + QStringLiteral(" V: ")
                                            + generalNumber(speed.height()) + QStringLiteral(" MHz")
                                      : generalNumber(speed.width()) + QStringLiteral("MHz");
        insertContextValue(info, QStringLiteral("Camera/ReadoutSpeed"), text);
    }
    if (selects({"Gain"})) {
        bool has = false;
        int gain = 0;
        if (hasGain(has) == 0 && has && getGain(gain) == 0)
            insertContextValue(info, QStringLiteral("Camera/Gain"), gain);
    }
    if (selects({"Offset"})) {
        bool has = false;
        int offset = 0;
        if (hasOffset(has) == 0 && has && getOffset(offset) == 0)
            insertContextValue(info, QStringLiteral("Camera/Offset"), offset);
    }
    if (selects({"Shutter"})) {
        QList<int> modes;
        int mode = 0;
        if (getShutterModes(modes) == 0 && !modes.isEmpty() && getShutter(mode) == 0)
            insertContextValue(info, QStringLiteral("Camera/Shutter"), shutterText(mode));
    }
    if (selects({"Trigger"})) {
        QStringList triggers;
        QString trigger;
        if (getTriggers(triggers) == 0 && !triggers.isEmpty() && getTrigger(trigger) == 0)
            insertContextValue(info, QStringLiteral("Camera/Trigger"), trigger);
    }
    // Both operations rewrite the whole group, because the gradient orientation is read together
    // with rotation and flip.
    if (selects({"@Rotation", "@Vertical Flip"})) {
        int rotation = 0, gradient = 0;
        bool flip = false;
        getOrientation(rotation, flip);
        getGradientOrientation(gradient);
        insertContextValue(info, QStringLiteral("Camera/Orientation"), rotation);
        insertContextValue(info, QStringLiteral("Camera/VerticalFlip"), flip ? 1 : 0);
        insertContextValue(info, QStringLiteral("Camera/GradientOrientation"), gradient);
    }
    const QSharedPointer<KcCamera> camera = lockCamera();
    if (camera) {
        // The camera's own operations are recorded as text below a common prefix. Their values are
        // read directly, so a failure just omits the entry and is not logged here.
        for (const KcOperation& op : cameraOperations()) {
            if (!all && op.name() != n)
                continue;
            QVariant read;
            if (camera->getValue(op.name(), read) == 0)
                insertContextValue(info, QStringLiteral("Camera/DynamicProperties/") + op.name(), read.toString());
        }
    }
    if (all) {
        // The base class version gives the proxy's own map, whereas contextInfo() of this class
        // would return the camera's. It is written last, so its values win where keys coincide.
        const QMap<QString, QVariant> own = KcProxy::contextInfo();
        for (auto it = own.cbegin(); it != own.cend(); ++it)
            insertContextValue(info, cameraContextKey(it.key()), it.value());
    }
}

QMap<QString, QVariant> KcProxyCamera::contextInfo() const
{
    // The camera's map is the leading one. The proxy's copy serves only when the camera is gone.
    const QSharedPointer<KcCamera> camera = lockCamera();
    if (camera)
        return camera->contextInfo();
    KLOG_FAILURE(QStringLiteral("getContextInfo Error: Missing camera resource"));
    return KcProxy::contextInfo();
}

void KcProxyCamera::setContextInfo(QMap<QString, QVariant> info)
{
    const QSharedPointer<KcCamera> camera = cameraOrLog();
    if (camera)
        camera->setContextInfo(info);
    // The proxy's copy is updated even without a camera, so that contextInfo() has something to
    // fall back on.
    KcProxy::setContextInfo(info);
}

// ---------------------------------------------------------------------------------------
// Settings and menu

void KcProxyCamera::saveSettings(QSettings& settings)
{
    // Cooler, region, gain and offset are stored only if the camera has them. loadSettings()
    // leaves a setting alone when its key is missing.
    QString mode;
    getDetectorMode(mode);
    settings.setValue(m_keyDetectorMode, mode);
    double exposure = 0.0;
    getExposureTime(exposure);
    settings.setValue(m_keyExposureTime, exposure);
    bool cooler = false, canSwitch = false;
    hasCooler(cooler, canSwitch);
    if (cooler) {
        double target = 0.0;
        getCoolerTarget(target);
        settings.setValue(m_keyCoolerSetPoint, target);
    }
    // The target is stored for any cooler, the on/off state only for one that can be switched;
    // loadSettings() makes the same distinction.
    if (cooler && canSwitch) {
        bool on = false;
        getCoolerState(on);
        settings.setValue(m_keyCoolerState, on);
    }
    QSize binning(1, 1);
    getBinning(binning);
    settings.setValue(m_keyBinning, binning);
    bool roi = false;
    hasRoi(roi);
    if (roi) {
        QRect rect;
        getRoi(rect);
        settings.setValue(m_keyRoi, rect);
    }
    int averaging = 0;
    getAveragingMode(averaging);
    settings.setValue(m_keyAveragingMode, averaging);
    int depth = 0;
    getBitDepth(depth);
    settings.setValue(m_keyBitDepth, depth);
    QSizeF speed(-1, -1);
    getReadoutSpeed(speed);
    settings.setValue(m_keyReadoutSpeed, speed);
    bool gain = false;
    hasGain(gain);
    if (gain) {
        int value = 0;
        getGain(value);
        settings.setValue(m_keyGain, value);
    }
    bool offset = false;
    hasOffset(offset);
    if (offset) {
        int value = 0;
        getOffset(value);
        settings.setValue(m_keyOffset, value);
    }
    int shutter = 0;
    getShutter(shutter);
    settings.setValue(m_keyShutter, shutter);
    QString trigger;
    getTrigger(trigger);
    settings.setValue(m_keyTrigger, trigger);
}

void KcProxyCamera::loadSettings(QSettings& settings)
{
    // Each value is applied only if its key is present, so a fresh settings store leaves the
    // camera as it is. The setters' results are ignored: one refused value does not stop the ones
    // after it.
    const QStringList keys = settings.allKeys();
    auto has = [&keys](const QString& key) { return keys.contains(key, Qt::CaseSensitive); };
    // The detector mode comes first because gain, offset and readout speeds may depend on it. Set
    // later, it could undo values restored before it.
    if (has(m_keyDetectorMode))
        setDetectorMode(settings.value(m_keyDetectorMode).toString());
    if (has(m_keyExposureTime))
        setExposureTime(double(settings.value(m_keyExposureTime).toFloat()));
    bool cooler = false, canSwitch = false;
    hasCooler(cooler, canSwitch);
    if (cooler) {
        if (has(m_keyCoolerSetPoint))
            setCoolerTarget(double(settings.value(m_keyCoolerSetPoint).toFloat()));
        if (canSwitch && has(m_keyCoolerState))
            setCoolerState(settings.value(m_keyCoolerState).toBool());
    }
    if (has(m_keyBinning))
        setBinning(settings.value(m_keyBinning).toSize());
    if (has(m_keyRoi))
        setRoi(settings.value(m_keyRoi).toRect());
    if (has(m_keyAveragingMode))
        setAveragingMode(settings.value(m_keyAveragingMode).toInt());
    if (has(m_keyBitDepth))
        setBitDepth(settings.value(m_keyBitDepth).toInt());
    if (has(m_keyReadoutSpeed))
        setReadoutSpeed(settings.value(m_keyReadoutSpeed).toSizeF());
    bool gain = false;
    // Asked only now, after the detector mode was restored, so the answer fits the mode in use.
    if (hasGain(gain) == 0 && gain && has(m_keyGain))
        setGain(settings.value(m_keyGain).toInt());
    bool offset = false;
    if (hasOffset(offset) == 0 && offset && has(m_keyOffset))
        setOffset(settings.value(m_keyOffset).toInt());
    if (has(m_keyShutter))
        setShutter(settings.value(m_keyShutter).toInt());
    if (has(m_keyTrigger))
        setTrigger(settings.value(m_keyTrigger).toString());
}

void KcProxyCamera::menus(QList<QAction*>& actions)
{
    QMenu* menu = createComponentMenu();
    const QVariant id = QVariant::fromValue(componentId());
    // The menu is the parent of each action and deletes it. The component's identity is attached
    // as data, so code that receives only the action can tell which camera it belongs to.
    auto addEntry = [&](const QString& text, const QString& tip, void (KcProxyCamera::*slot)()) {
        auto* action = new QAction(QIcon(QStringLiteral(":/opVideo_Ico")), text, menu);
        action->setStatusTip(tip);
        action->setData(id);
        menu->addAction(action);
        connect(action, &QAction::triggered, this, slot);
    };
    addEntry(QStringLiteral("Video record"), QStringLiteral("Start a video recording"), &KcProxyCamera::slotSetupVideo);
    if (isHiddenFeaturesRunLevel()) {
        addEntry(QStringLiteral("@Variable time video record"),
                 QStringLiteral("Start a video recording with a variable exposure time"),
                 &KcProxyCamera::slotSetupVariableVideo);
        addEntry(QStringLiteral("@Property Acquisition"),
                 QStringLiteral("Acquire a property value periodically within a timeframe"),
                 &KcProxyCamera::slotPropertyAcquisition);
    }
    menu->addSeparator();
    // The acquisition entries stand above the separator and one setup entry per operation below
    // it; as operations() reads the camera, opening the menu needs several camera calls.
    createSetupActions(operations(), menu);
    actions << menu->menuAction();
}

// The three menu slots do not record anything themselves. They ask for a sequencer node of the
// given kind for this component, and what happens next is up to the receiver of the signal.
void KcProxyCamera::slotSetupVideo()
{
    emit sigAddSystemNode(videoNode, componentId());
}

void KcProxyCamera::slotSetupVariableVideo()
{
    emit sigAddSystemNode(variableVideoNode, componentId());
}

void KcProxyCamera::slotPropertyAcquisition()
{
    emit sigAddSystemNode(propertyAcquisitionNode, componentId());
}
