#include "KcProxyCamera.h"

#include "KcCameraFlatField.h"
#include "KcProxyCameraSupport.h"
#include "devices/camera/KcCamera.h"
#include "util/KAppOptions.h"
#include "util/KLog.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QSettings>
#include <QSignalBlocker>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace KcProxyCameraSupport;

namespace {

// Longest wait of the proxy's end for a frame already passing through it. Passing a frame on
// only hands it to its receivers (their own threads take it later), so only a receiver that
// blocks, one waiting on the very thread that destroys the proxy, ever holds it this long.
constexpr int frameGateWaitMs = 5000;

} // namespace

// The camera's frames go through the gate on their way to the proxy's sigImage, each in the
// thread that sends it. Once the gate is closed no frame enters it, and close() waits for
// those inside: a proxy ends only when no frame is passing through it any more. The relay
// holds the gate, so a frame sent while the proxy goes finds the gate closed, not a proxy
// half destroyed.
class KcProxyCamera::FrameGate
{
public:
    // One frame passing through, for the life of the object, in the thread that sends it;
    // open() says whether it got in.
    class Passage
    {
    public:
        explicit Passage(FrameGate& gate) : m_gate(gate), m_outer(passingHere)
        {
            std::lock_guard<std::mutex> lock(gate.m_mutex);
            m_open = !gate.m_closed;
            if (m_open) {
                ++gate.m_passing;
                passingHere = this;
            }
        }
        ~Passage()
        {
            if (!m_open)
                return;
            passingHere = m_outer;
            std::lock_guard<std::mutex> lock(m_gate.m_mutex);
            --m_gate.m_passing;
            if (m_gate.m_closed)
                m_gate.m_left.notify_all();
        }
        Passage(const Passage&) = delete;
        Passage& operator=(const Passage&) = delete;
        bool open() const { return m_open; }

    private:
        friend class FrameGate;
        FrameGate& m_gate;
        // The passage this thread was in when this one began (a receiver of one frame may
        // pass another on), or null.
        Passage* const m_outer;
        bool m_open = false;
    };

    // Lets no frame in any more, then waits at most timeoutMs for the frames passing in other
    // threads. The frames this thread is passing on are not waited for: the proxy is being
    // destroyed from inside one of them (a receiver let it go), which cannot end before.
    // False when the time ran out.
    bool close(int timeoutMs)
    {
        int here = 0;
        for (const Passage* passage = passingHere; passage; passage = passage->m_outer) {
            if (&passage->m_gate == this)
                ++here;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        m_closed = true;
        return m_left.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_passing <= here; });
    }

private:
    // The innermost passage of the calling thread, through any proxy's gate; plain data, so
    // that a thread's first frame registers nothing to destroy at its end.
    static thread_local Passage* passingHere;

    std::mutex m_mutex;
    std::condition_variable m_left;
    int m_passing = 0;
    bool m_closed = false;
};

thread_local KcProxyCamera::FrameGate::Passage* KcProxyCamera::FrameGate::passingHere = nullptr;

KcProxyCamera::KcProxyCamera(const KcComponentId& id, QSharedPointer<KcCamera> camera)
    : KcProxy(id), m_frameGate(std::make_shared<FrameGate>()), m_camera(camera), m_temperatureTimer(new QTimer)
{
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
    // First of all: the camera's thread may be sending a frame through this proxy right now,
    // and goes on sending until the camera itself goes, which may be after the proxy.
    if (!m_frameGate->close(frameGateWaitMs)) {
        try {
            KLOG_FAILURE(QStringLiteral("Camera %1: a frame was still passing through its proxy after %2 ms")
                             .arg(componentId().componentName())
                             .arg(frameGateWaitMs));
        } catch (...) {
            // The line found no memory; the proxy goes all the same.
        }
    }
    disconnect(m_frameRelay);
    // A timer is stopped in its own thread: a proxy let go by a receiver of its frame ends in
    // the thread that sent it.
    if (m_temperatureTimer->thread() == QThread::currentThread())
        delete m_temperatureTimer;
    else
        m_temperatureTimer->deleteLater();
}

QSharedPointer<KcCamera> KcProxyCamera::lockCamera() const
{
    return m_camera.toStrongRef();
}

QSharedPointer<KcCamera> KcProxyCamera::cameraOrLog() const
{
    QSharedPointer<KcCamera> camera = m_camera.toStrongRef();
    if (!camera)
        KLOG_FAILURE(missingCamera);
    return camera;
}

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
    const QSharedPointer<KcCamera> camera = lockCamera();
    if (!camera)
        return QList<KcOperation>();
    return isHiddenFeaturesRunLevel() ? camera->extendedOperations() : camera->operations();
}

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
    const QSharedPointer<KcCamera> camera = lockCamera();
    if (camera) {
        {
            // The configured map is taken over as it is, without announcing it.
            const QSignalBlocker quiet(this);
            KcProxy::setContextInfo(camera->contextInfo());
        }
        // Unique connections: initialising again must not relay each frame or change twice.
        // The frames are passed on in the thread that sends them, through the gate that the
        // proxy's end closes.
        if (!m_frameRelay) {
            const std::shared_ptr<FrameGate> gate = m_frameGate;
            m_frameRelay = connect(
                camera.data(), &KcCamera::sigImage, this,
                [this, gate](KError code, const QVector<KCamData>& image, QSize size) {
                    const FrameGate::Passage passage(*gate);
                    if (passage.open())
                        emit sigImage(code, image, size);
                },
                Qt::DirectConnection);
        }
        connect(camera.data(), &KcCamera::sigAllStatesChanged, this, &KcProxyCamera::slotAllStatesChanged,
                Qt::UniqueConnection);
        connect(camera.data(), &KcCamera::sigStateChanged, this, &KcProxy::sigStateChanged, Qt::UniqueConnection);
        connect(camera.data(), &KcCamera::sigUpdateAvailable, this, &KcProxy::sigUpdateAvailable,
                Qt::UniqueConnection);
        connect(camera.data(), &KcCamera::sigUpdateList_Binning, this, &KcProxyCamera::slotUpdateList_Binning,
                Qt::UniqueConnection);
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
        addFlatField(noneFlatField, std::make_unique<KcCameraFlatField>());
        setFlatField(noneFlatField);
    }
    return 0;
}

void KcProxyCamera::release()
{
    disconnect(m_temperatureTimer, &QTimer::timeout, this, &KcProxyCamera::slotTemperature);
    m_temperatureTimer->stop();
}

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
    int result = getTemperature(temperature);
    emit sigStateChanged(QStringLiteral("Temperature"), temperature);
    bool cooler = false, canSwitch = false;
    result |= hasCooler(cooler, canSwitch);
    if (cooler) {
        bool locked = false;
        result |= isCoolerLocked(locked);
        emit sigStateChanged(QStringLiteral("Cooler Locked"), locked);
    }
    if (result != 0)
        m_temperatureTimer->stop();
}

void KcProxyCamera::slotUpdateList_Binning()
{
    if (!lockCamera())
        return;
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
        if (getValue(op.name(), value) == 0)
            emit sigStateChanged(op.name(), value);
        bool available = true;
        if (isAvailable(op.name(), available) == 0)
            emit sigUpdateAvailable(op.name(), available);
    }
    QRect roi;
    QSize sensor(-1, -1);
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
// Settings and menu

void KcProxyCamera::saveSettings(QSettings& settings)
{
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
    const QStringList keys = settings.allKeys();
    auto has = [&keys](const QString& key) { return keys.contains(key, Qt::CaseSensitive); };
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
    createSetupActions(operations(), menu);
    actions << menu->menuAction();
}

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
