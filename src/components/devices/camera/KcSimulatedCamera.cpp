#include "KcSimulatedCamera.h"

#include "devices/KcSimulatedBench.h"
#include "drivers/KdClock.h"
#include "util/KCpuDispatch.h"
#include "util/KLog.h"

#include <QMutexLocker>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

// Longest single pause: an abort is seen at least this often during an exposure.
constexpr int sliceMs = 20;
// Longest wait for the thread to end when the camera is destroyed.
constexpr unsigned long stopTimeoutMs = 10000;
constexpr double maxExposure = 3600.0;
constexpr int maxAveragingCount = 1000000;
constexpr double minCoolerTarget = -60.0;
constexpr double maxCoolerTarget = 20.0;

const QList<QSize>& binningList()
{
    static const QList<QSize> list = {QSize(1, 1), QSize(2, 2), QSize(4, 4), QSize(1, 2), QSize(2, 1)};
    return list;
}

KCamData saturate(qint64 value)
{
    return KCamData(std::min<qint64>(value, 65535));
}

// Normal draws times 32 (within +-127) for the frames' noise; the rows of a frame start at
// offsets of their own, at most kNoiseOffsets into the table.
constexpr int kNoiseOffsets = 1 << 16;
constexpr int kMaxSensorWidth = 16384;

const std::vector<qint8>& noiseTable()
{
    static const std::vector<qint8> table = [] {
        std::vector<qint8> t(std::size_t(kNoiseOffsets + kMaxSensorWidth));
        // A fixed generator: the same frames on every run and every compiler.
        std::uint64_t state = 0x9E3779B97F4A7C15ull;
        const auto next = [&state] {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            return (double(state >> 11) + 0.5) / 9007199254740992.0;
        };
        for (std::size_t i = 0; i < t.size(); i += 2) {
            const double r = std::sqrt(-2.0 * std::log(next()));
            const double a = 6.283185307179586 * next();
            const double pair[2] = {r * std::cos(a), r * std::sin(a)};
            for (std::size_t k = 0; k < 2 && i + k < t.size(); ++k)
                t[i + k] = qint8(std::max(-127.0, std::min(127.0, std::round(pair[k] * 32.0))));
        }
        return t;
    }();
    return table;
}

// Where row y of frame k starts in the noise table.
int noiseOffset(quint32 frame, int y)
{
    std::uint32_t h = frame * 2654435761u ^ (std::uint32_t(y) * 2246822519u + 0x165667B1u);
    h ^= h >> 15;
    h *= 2246822519u;
    h ^= h >> 13;
    return int(h & std::uint32_t(kNoiseOffsets - 1));
}

typedef int SimVec8i __attribute__((vector_size(32)));
typedef unsigned short SimVec8u16 __attribute__((vector_size(16)));
typedef unsigned char SimVec8u8 __attribute__((vector_size(8)));
typedef signed char SimVec8i8 __attribute__((vector_size(8)));

// One row of a frame: each value clean + trunc(noise x code / 128), kept within 0..65535; eight
// pixels at a time, the same values as one by one.
K_DISPATCH_AVX2 void addNoise(const KCamData* clean, const quint8* code, const qint8* noise, int n, KCamData* out)
{
    const SimVec8i zero = {};
    const SimVec8i top = zero + 65535;
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        SimVec8u16 c;
        SimVec8u8 d;
        SimVec8i8 z;
        std::memcpy(&c, clean + i, sizeof c);
        std::memcpy(&d, code + i, sizeof d);
        std::memcpy(&z, noise + i, sizeof z);
        SimVec8i v = __builtin_convertvector(c, SimVec8i)
                     + (__builtin_convertvector(z, SimVec8i) * __builtin_convertvector(d, SimVec8i)) / 128;
        v = v < zero ? zero : v;
        v = v > top ? top : v;
        const SimVec8u16 r = __builtin_convertvector(v, SimVec8u16);
        std::memcpy(out + i, &r, sizeof r);
    }
    for (; i < n; ++i) {
        const int v = int(clean[i]) + (int(noise[i]) * int(code[i])) / 128;
        out[i] = KCamData(std::min(65535, std::max(0, v)));
    }
}

// The deviation code of a signal: 4 sqrt(signal + read noise^2), at most 255.
quint8 noiseCode(qint64 signal)
{
    const double deviation = std::sqrt(double(std::max<qint64>(signal, 0))
                                       + KcSimulatedBench::readNoise * KcSimulatedBench::readNoise);
    return quint8(std::min(255.0, std::round(4.0 * deviation)));
}

qint64 countsOf(double signal)
{
    return std::isfinite(signal) ? qint64(std::floor(std::min(std::max(signal, 0.0), 65535.0))) : 0;
}

} // namespace

struct KcSimulatedCamera::SceneCache
{
    QSize classSensor;
    std::vector<quint8> classes; // KcSimulatedScene::classMap of classSensor
    QSize sensor;
    QRect rect;
    KcSimulatedBench::Exposure exposure;
    bool valid = false;
    std::vector<KCamData> clean;  // noise-free values of rect, row by row
    std::vector<quint8> deviation; // noise codes of rect (live benches only)
    qint64 counterOn = 0;
    qint64 counterOff = 0;
};

KcSimulatedCamera::KcSimulatedCamera() : m_scene(new SceneCache)
{
    m_binnings = binningList();
    m_binningIndex = 0;
    m_roi = m_settings.roi;
    m_temperatureTimeMs = kdNowMs();
}

KcSimulatedCamera::~KcSimulatedCamera()
{
    stopThread();
}

void KcSimulatedCamera::setBench(std::shared_ptr<KcSimulatedBench> bench)
{
    QMutexLocker lock(&m_mutex);
    m_settings.bench = std::move(bench);
}

void KcSimulatedCamera::stopThread()
{
    {
        QMutexLocker lock(&m_mutex);
        m_stop = true;
        m_abort = true;
        m_wake.wakeAll();
    }
    if (isRunning() && !wait(stopTimeoutMs)) {
        KLOG_FAILURE("Simulated camera : the acquisition thread did not stop in time");
        // A running thread cannot be destroyed; every wait in it is bounded, so it ends.
        wait();
    }
}

KError KcSimulatedCamera::setSensorSize(const QSize& size)
{
    QMutexLocker lock(&m_mutex);
    if (m_initialized || size.width() < 1 || size.height() < 1 || size.width() > 16384 || size.height() > 16384)
        return InvalidArgument;
    m_settings.sensor = size;
    m_settings.roi = QRect(QPoint(0, 0), size);
    m_roi = m_settings.roi;
    return 0;
}

void KcSimulatedCamera::fireTrigger()
{
    QMutexLocker lock(&m_mutex);
    ++m_triggers;
    m_wake.wakeAll();
}

int KcSimulatedCamera::initialize(QString& serialNumber)
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_initialized)
            return 0;
        m_serial = serialNumber.isEmpty() ? QStringLiteral("VC-0001") : serialNumber;
        m_initialized = true;
    }
    connect(this, &KcSimulatedCamera::sigInternalImg, this, &KcSimulatedCamera::slotInternalImg, Qt::DirectConnection);
    start();
    return 0;
}

KError KcSimulatedCamera::errorText(const KError& code, QString& text)
{
    switch (code) {
    case 0:
        text = QStringLiteral("No error");
        break;
    case NotInitialized:
        text = QStringLiteral("Camera not initialised");
        break;
    case InvalidArgument:
        text = QStringLiteral("Invalid argument");
        break;
    case Busy:
        text = QStringLiteral("Acquisition in progress");
        break;
    case NotSupported:
        text = QStringLiteral("Not supported");
        break;
    default:
        text = QStringLiteral("Unknown error %1").arg(code);
        return InvalidArgument;
    }
    return 0;
}

// The simulated camera has no operations of its own.
// The simulated camera has no operations of its own beyond the standard ones the proxy offers.
QList<KcOperation> KcSimulatedCamera::operations()
{
    return QList<KcOperation>();
}

QList<KcOperation> KcSimulatedCamera::extendedOperations()
{
    return QList<KcOperation>();
}

KError KcSimulatedCamera::execute(const KcOperation&)
{
    return NotSupported;
}

KError KcSimulatedCamera::getValue(const QString&, QVariant&)
{
    return NotSupported;
}

KError KcSimulatedCamera::isAvailable(const QString&, bool& available)
{
    available = false;
    return NotSupported;
}

KError KcSimulatedCamera::getDoubleRange(const QString&, double&, double&)
{
    return NotSupported;
}

KError KcSimulatedCamera::getIntRange(const QString&, int&, int&)
{
    return NotSupported;
}

KError KcSimulatedCamera::getDriverVersion(QString& version)
{
    version = QStringLiteral("1.0");
    return 0;
}

KError KcSimulatedCamera::getModel(QString& model)
{
    model = QStringLiteral("VirtualCam");
    return 0;
}

KError KcSimulatedCamera::getSerialNumber(QString& serial)
{
    QMutexLocker lock(&m_mutex);
    if (!m_initialized)
        return NotInitialized;
    serial = m_serial;
    return 0;
}

KError KcSimulatedCamera::getSensorSize(QSize& size)
{
    QMutexLocker lock(&m_mutex);
    size = m_settings.sensor;
    return 0;
}

KError KcSimulatedCamera::getPixelSize(double& size)
{
    size = pixelPitchUm;
    return 0;
}

KError KcSimulatedCamera::canReadTemperature(bool& can)
{
    can = true;
    return 0;
}

void KcSimulatedCamera::updateTemperature(std::int64_t nowMs)
{
    const double goal = m_coolerOn ? m_coolerTarget : ambientTemperature;
    const double step = double(std::max<std::int64_t>(nowMs - m_temperatureTimeMs, 0)) / 1000.0;
    m_temperatureTimeMs = nowMs;
    if (m_temperature > goal)
        m_temperature = std::max(goal, m_temperature - step);
    else
        m_temperature = std::min(goal, m_temperature + step);
}

KError KcSimulatedCamera::getTemperature(double& degrees)
{
    QMutexLocker lock(&m_mutex);
    updateTemperature(kdNowMs());
    degrees = m_temperature;
    return 0;
}

KError KcSimulatedCamera::getCoolerCapabilities(bool& hasTarget, bool& hasSwitch)
{
    hasTarget = true;
    hasSwitch = true;
    return 0;
}

KError KcSimulatedCamera::getCoolerTargetRange(QPair<double, double>& range)
{
    range = qMakePair(minCoolerTarget, maxCoolerTarget);
    return 0;
}

KError KcSimulatedCamera::getCoolerTarget(double& degrees)
{
    QMutexLocker lock(&m_mutex);
    degrees = m_coolerTarget;
    return 0;
}

KError KcSimulatedCamera::setCoolerTarget(double degrees)
{
    if (!std::isfinite(degrees) || degrees < minCoolerTarget || degrees > maxCoolerTarget)
        return InvalidArgument;
    {
        QMutexLocker lock(&m_mutex);
        updateTemperature(kdNowMs());
        m_coolerTarget = degrees;
    }
    emit sigStateChanged(QStringLiteral("Cooler Target"), degrees);
    return 0;
}

KError KcSimulatedCamera::setCoolerOn(bool on)
{
    {
        QMutexLocker lock(&m_mutex);
        updateTemperature(kdNowMs());
        m_coolerOn = on;
    }
    emit sigStateChanged(QStringLiteral("Cooler Status"), on);
    return 0;
}

KError KcSimulatedCamera::isCoolerOn(bool& on)
{
    QMutexLocker lock(&m_mutex);
    on = m_coolerOn;
    return 0;
}

KError KcSimulatedCamera::isCoolerLocked(bool& locked)
{
    QMutexLocker lock(&m_mutex);
    updateTemperature(kdNowMs());
    locked = m_coolerOn && m_temperature == m_coolerTarget;
    return 0;
}

KError KcSimulatedCamera::getBitDepths(QList<int>& depths)
{
    depths = {16};
    return 0;
}

KError KcSimulatedCamera::getBitDepth(int& depth)
{
    depth = 16;
    return 0;
}

KError KcSimulatedCamera::setBitDepth(int depth)
{
    return depth == 16 ? 0 : InvalidArgument;
}

KError KcSimulatedCamera::hasDualReadoutSpeed(bool& dual)
{
    dual = false;
    return 0;
}

KError KcSimulatedCamera::getReadoutSpeeds(QList<QPair<double, double>>& speeds)
{
    speeds = {qMakePair(10.0, 0.0)};
    return 0;
}

KError KcSimulatedCamera::getReadoutSpeed(QPair<double, double>& speed)
{
    speed = qMakePair(10.0, 0.0);
    return 0;
}

KError KcSimulatedCamera::setReadoutSpeed(const QPair<double, double>& speed)
{
    return speed == qMakePair(10.0, 0.0) ? 0 : InvalidArgument;
}

KError KcSimulatedCamera::getShutterModes(QList<int>& modes)
{
    modes = {0};
    return 0;
}

KError KcSimulatedCamera::getShutterMode(int& mode)
{
    mode = 0;
    return 0;
}

KError KcSimulatedCamera::setShutterMode(int mode)
{
    return mode == 0 ? 0 : InvalidArgument;
}

KError KcSimulatedCamera::getDetectorModes(QStringList& modes)
{
    modes = QStringList{QStringLiteral("Normal")};
    return 0;
}

KError KcSimulatedCamera::getDetectorMode(QString& mode)
{
    mode = QStringLiteral("Normal");
    return 0;
}

KError KcSimulatedCamera::setDetectorMode(const QString& mode)
{
    return mode == QLatin1String("Normal") ? 0 : InvalidArgument;
}

KError KcSimulatedCamera::hasGain(bool& has)
{
    has = false;
    return 0;
}

KError KcSimulatedCamera::getGainRange(QPair<int, int>&)
{
    return NotSupported;
}

KError KcSimulatedCamera::getGain(int&)
{
    return NotSupported;
}

KError KcSimulatedCamera::setGain(int)
{
    return NotSupported;
}

KError KcSimulatedCamera::hasOffset(bool& has)
{
    has = false;
    return 0;
}

KError KcSimulatedCamera::getOffsetRange(QPair<int, int>&)
{
    return NotSupported;
}

KError KcSimulatedCamera::getOffset(int&)
{
    return NotSupported;
}

KError KcSimulatedCamera::setOffset(int)
{
    return NotSupported;
}

KError KcSimulatedCamera::getTriggers(QStringList& triggers)
{
    triggers = QStringList{QStringLiteral("Internal"), QStringLiteral("External")};
    return 0;
}

KError KcSimulatedCamera::getTrigger(QString& trigger)
{
    QMutexLocker lock(&m_mutex);
    trigger = m_settings.externalTrigger ? QStringLiteral("External") : QStringLiteral("Internal");
    return 0;
}

KError KcSimulatedCamera::setTrigger(const QString& trigger)
{
    if (trigger != QLatin1String("Internal") && trigger != QLatin1String("External"))
        return InvalidArgument;
    {
        QMutexLocker lock(&m_mutex);
        m_settings.externalTrigger = trigger == QLatin1String("External");
        m_triggers = 0;
    }
    emit sigStateChanged(QStringLiteral("Trigger"), trigger);
    return 0;
}

KError KcSimulatedCamera::getAveragingModes(QList<int>& modes)
{
    modes = {0, 1, 2};
    return 0;
}

KError KcSimulatedCamera::getAveragingMode(int& mode)
{
    QMutexLocker lock(&m_mutex);
    mode = m_settings.averagingMode;
    return 0;
}

KError KcSimulatedCamera::setAveragingMode(int mode)
{
    if (mode < 0 || mode > 2)
        return InvalidArgument;
    {
        QMutexLocker lock(&m_mutex);
        m_settings.averagingMode = mode;
    }
    emit sigStateChanged(QStringLiteral("Averaging Mode"), mode);
    return 0;
}

KError KcSimulatedCamera::getAveragingCountRange(QPair<int, int>& range)
{
    range = qMakePair(1, maxAveragingCount);
    return 0;
}

KError KcSimulatedCamera::getAveragingCount(int& count)
{
    QMutexLocker lock(&m_mutex);
    count = m_settings.averagingCount;
    return 0;
}

KError KcSimulatedCamera::setAveragingCount(int count)
{
    // The mean divides by the count: 0 and negative counts are refused.
    if (count < 1 || count > maxAveragingCount)
        return InvalidArgument;
    {
        QMutexLocker lock(&m_mutex);
        m_settings.averagingCount = count;
    }
    emit sigStateChanged(QStringLiteral("Averaging #Image(s)"), count);
    return 0;
}

KError KcSimulatedCamera::getBinnings(QList<QSize>& binnings)
{
    binnings = binningList();
    return 0;
}

KError KcSimulatedCamera::getBinning(QSize& binning)
{
    QMutexLocker lock(&m_mutex);
    binning = binningList().at(m_settings.binningIndex);
    return 0;
}

KError KcSimulatedCamera::setBinning(const QSize& binning)
{
    const int index = binningList().indexOf(binning);
    if (index < 0)
        return InvalidArgument;
    {
        QMutexLocker lock(&m_mutex);
        m_settings.binningIndex = index;
    }
    emit sigStateChanged(QStringLiteral("Binning"), binning);
    return 0;
}

KError KcSimulatedCamera::hasRoi(bool& has)
{
    has = true;
    return 0;
}

KError KcSimulatedCamera::getRoi(QRect& roi)
{
    QMutexLocker lock(&m_mutex);
    roi = m_settings.roi;
    return 0;
}

KError KcSimulatedCamera::setRoi(const QRect& roi)
{
    {
        QMutexLocker lock(&m_mutex);
        const QRect sensor(QPoint(0, 0), m_settings.sensor);
        if (roi.width() < 1 || roi.height() < 1 || !sensor.contains(roi))
            return InvalidArgument;
        m_settings.roi = roi;
    }
    emit sigStateChanged(QStringLiteral("Roi Left"), roi.left());
    emit sigStateChanged(QStringLiteral("Roi Top"), roi.top());
    emit sigStateChanged(QStringLiteral("Roi Width"), roi.width());
    emit sigStateChanged(QStringLiteral("Roi Height"), roi.height());
    return 0;
}

KError KcSimulatedCamera::getExposureTimeRange(QPair<double, double>& range)
{
    range = qMakePair(0.0, maxExposure);
    return 0;
}

KError KcSimulatedCamera::getExposureTime(double& seconds)
{
    QMutexLocker lock(&m_mutex);
    seconds = m_settings.exposure;
    return 0;
}

KError KcSimulatedCamera::setExposureTime(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0.0 || seconds > maxExposure)
        return InvalidArgument;
    {
        QMutexLocker lock(&m_mutex);
        m_settings.exposure = seconds;
    }
    emit sigStateChanged(QStringLiteral("Exposure Time"), seconds);
    return 0;
}

KError KcSimulatedCamera::getFrameRate(double& fps)
{
    QMutexLocker lock(&m_mutex);
    fps = 1.0 / std::max(m_settings.exposure, 0.001);
    return 0;
}

// Flat-field correction: the maps are kept per detector pixel and applied to every frame
// while switched on (see the class comment).
KError KcSimulatedCamera::hasFlatField(bool& has)
{
    // The camera takes flat fields whether or not one is loaded: the answer decides whether
    // the proxy offers the selection (and names the selected one in the metadata).
    has = true;
    return 0;
}

KError KcSimulatedCamera::setBadPixelData(const int* data, int width, int height)
{
    QMutexLocker lock(&m_mutex);
    const QSize sensor = m_settings.sensor;
    if (!data || QSize(width, height) != sensor)
        return InvalidArgument;
    const qint64 count = qint64(width) * height;
    auto maps = m_settings.flatField ? QSharedPointer<FlatFieldMaps>::create(*m_settings.flatField)
                                     : QSharedPointer<FlatFieldMaps>::create();
    maps->size = sensor;
    maps->replacement.resize(int(count));
    for (qint64 i = 0; i < count; ++i) {
        // An index outside the detector would read outside the frame.
        if (data[i] < 0 || data[i] >= count)
            return InvalidArgument;
        maps->replacement[int(i)] = data[i];
    }
    m_settings.flatField = maps;
    return 0;
}

KError KcSimulatedCamera::getFlatFieldSize(QSize& size)
{
    QMutexLocker lock(&m_mutex);
    size = m_settings.flatField && !m_settings.flatField->gain.isEmpty() ? m_settings.flatField->size : QSize(0, 0);
    return 0;
}

KError KcSimulatedCamera::isBadPixelCorrectionActive(bool& active)
{
    QMutexLocker lock(&m_mutex);
    active = m_settings.badPixelActive;
    return 0;
}

KError KcSimulatedCamera::clearFlatFieldData()
{
    QMutexLocker lock(&m_mutex);
    m_settings.flatField.reset();
    m_settings.flatFieldActive = false;
    m_settings.badPixelActive = false;
    return 0;
}

KError KcSimulatedCamera::setBadPixelCorrectionActive(bool on)
{
    QMutexLocker lock(&m_mutex);
    if (on && (!m_settings.flatField || m_settings.flatField->replacement.isEmpty()))
        return NotSupported;
    m_settings.badPixelActive = on;
    return 0;
}

KError KcSimulatedCamera::setFlatFieldData(const float* gain, const float* offset, int width, int height)
{
    QMutexLocker lock(&m_mutex);
    const QSize sensor = m_settings.sensor;
    if (!gain || !offset || QSize(width, height) != sensor)
        return InvalidArgument;
    const int count = width * height;
    auto maps = QSharedPointer<FlatFieldMaps>::create();
    maps->size = sensor;
    maps->gain = QVector<float>(gain, gain + count);
    maps->offset = QVector<float>(offset, offset + count);
    // New maps start without a replacement map: an old one may not fit them.
    m_settings.flatField = maps;
    m_settings.badPixelActive = false;
    return 0;
}

KError KcSimulatedCamera::getBadPixelCount(int& count)
{
    QMutexLocker lock(&m_mutex);
    count = 0;
    if (m_settings.flatField) {
        const QVector<int>& r = m_settings.flatField->replacement;
        for (int i = 0; i < r.size(); ++i)
            count += r[i] != i ? 1 : 0;
    }
    return 0;
}

KError KcSimulatedCamera::isFlatFieldCorrectionSupported(bool& supported)
{
    supported = true;
    return 0;
}

KError KcSimulatedCamera::isFlatFieldActive(bool& active)
{
    QMutexLocker lock(&m_mutex);
    active = m_settings.flatFieldActive;
    return 0;
}

KError KcSimulatedCamera::setFlatFieldActive(bool on)
{
    QMutexLocker lock(&m_mutex);
    if (on && (!m_settings.flatField || m_settings.flatField->gain.isEmpty()))
        return NotSupported;
    m_settings.flatFieldActive = on;
    return 0;
}

KError KcSimulatedCamera::setTransformation(int rotation, bool verticalFlip)
{
    if (rotation != 0 && rotation != 90 && rotation != 180 && rotation != 270)
        return InvalidArgument;
    QMutexLocker lock(&m_mutex);
    m_settings.rotation = rotation;
    m_settings.verticalFlip = verticalFlip;
    return 0;
}

KError KcSimulatedCamera::setGradientOrientation(int orientation)
{
    QMutexLocker lock(&m_mutex);
    m_settings.gradientOrientation = orientation;
    return 0;
}

KError KcSimulatedCamera::getTransformation(int& rotation, bool& verticalFlip)
{
    QMutexLocker lock(&m_mutex);
    rotation = m_settings.rotation;
    verticalFlip = m_settings.verticalFlip;
    return 0;
}

KError KcSimulatedCamera::getGradientOrientation(int& orientation)
{
    QMutexLocker lock(&m_mutex);
    orientation = m_settings.gradientOrientation;
    return 0;
}

KError KcSimulatedCamera::isBusy(bool& busy)
{
    busy = m_busy.load();
    return 0;
}

KError KcSimulatedCamera::snapShot()
{
    return request(Snap);
}

KError KcSimulatedCamera::launchVideo()
{
    return request(Video);
}

KError KcSimulatedCamera::request(Command command)
{
    QMutexLocker lock(&m_mutex);
    if (!m_initialized)
        return NotInitialized;
    // A snapshot that has handed out its frame takes the next request while it ends, since a
    // receiver may ask for the next frame as soon as this one arrives.
    if (m_busy.load() && !m_accepting.load())
        return Busy;
    m_busy = true;
    m_accepting = false;
    m_abort = false;
    m_command = command;
    m_wake.wakeAll();
    return 0;
}

KError KcSimulatedCamera::abort()
{
    QMutexLocker lock(&m_mutex);
    if (!m_initialized)
        return NotInitialized;
    m_abort = true;
    m_wake.wakeAll();
    return 0;
}

void KcSimulatedCamera::setAcquisitionState(int state)
{
    m_acquisitionState = state;
}

KcSimulatedCamera::Settings KcSimulatedCamera::settings() const
{
    QMutexLocker lock(&m_mutex);
    return m_settings;
}

void KcSimulatedCamera::run()
{
    while (!m_stop.load()) {
        Command command = None;
        {
            QMutexLocker lock(&m_mutex);
            if (m_command == None && !m_stop.load())
                m_wake.wait(&m_mutex, 100);
            command = m_command;
            m_command = None;
        }
        if (command != None) {
            if (!m_stop.load())
                acquire(command == Video);
            // A request taken while the last frame went out stays pending, and busy.
            QMutexLocker lock(&m_mutex);
            if (m_command == None)
                m_busy = false;
            m_accepting = false;
        }
    }
}

bool KcSimulatedCamera::waitUntil(std::int64_t deadlineMs)
{
    KdClock& clock = KdClock::instance();
    for (;;) {
        if (m_abort.load())
            return false;
        const std::int64_t left = deadlineMs - clock.nowMs();
        if (left <= 0)
            return true;
        clock.sleepMs(int(std::min<std::int64_t>(left, sliceMs)));
    }
}

bool KcSimulatedCamera::waitForTrigger()
{
    QMutexLocker lock(&m_mutex);
    while (m_triggers == 0) {
        if (m_abort.load())
            return false;
        m_wake.wait(&m_mutex, sliceMs);
    }
    --m_triggers;
    return !m_abort.load();
}

void KcSimulatedCamera::acquire(bool video)
{
    Settings s = settings();
    // A snapshot in mean mode starts its own sum.
    m_accumulatedFrames = 0;
    std::int64_t next = kdNowMs();
    do {
        s = settings();
        // The frame path reads these members in this thread only.
        m_roi = s.roi;
        m_binningIndex = s.binningIndex;
        m_rotation = s.rotation;
        m_verticalFlip = s.verticalFlip;
        m_averagingMode = s.averagingMode;
        m_averagingCount = s.averagingCount;
        const int exposures = s.averagingMode == 0 ? 1 : s.averagingCount;
        const std::int64_t exposureMs = std::llround(s.exposure * 1000.0);
        const std::int64_t periodMs = std::max<std::int64_t>(exposureMs, 1);
        QVector<KCamData> counts;
        for (int e = 0; e < exposures; ++e) {
            if (s.externalTrigger) {
                if (!waitForTrigger())
                    return;
                next = kdNowMs();
            }
            KcSimulatedBench& bench = s.bench ? *s.bench : KcSimulatedBench::instance();
            // The trigger line: what moves with the exposures starts moving now.
            bench.exposureStarted();
            // The exposure, then the rest of the frame period in video.
            if (!waitUntil(next + exposureMs))
                return;
            next += video ? periodMs : exposureMs;
            QSize size;
            // Written into a buffer of the frame path's pool that no receiver holds.
            QVector<KCamData>& frame = frameBuffer(framePixels(s));
            renderFrame(s, bench, frame, size);
            bench.exposureEnded();
            if (s.averagingMode == 2) {
                if (counts.size() != frame.size())
                    counts = QVector<KCamData>(frame.size(), 0);
                KCamData* c = counts.data();
                const KCamData* pixels = frame.constData();
                for (int i = 0; i < counts.size(); ++i)
                    c[i] = KCamData(c[i] + (pixels[i] >= countingThreshold && c[i] < 65535 ? 1 : 0));
                if (e + 1 < exposures)
                    continue;
            }
            if (!video) {
                m_acquisitionState = 1;
                if (e + 1 == exposures) {
                    QMutexLocker lock(&m_mutex);
                    m_accepting = true;
                }
            }
            emit sigInternalImg(0, s.averagingMode == 2 ? counts : frame, size);
        }
    } while (video && !m_abort.load());
}

int KcSimulatedCamera::framePixels(const Settings& s) const
{
    const QSize bin = binningList().at(s.binningIndex);
    return (s.roi.width() / bin.width()) * (s.roi.height() / bin.height());
}

void KcSimulatedCamera::prepareScene(const Settings& s, const QRect& rect,
                                     const KcSimulatedBench::Exposure& exposure)
{
    SceneCache& c = *m_scene;
    if (c.valid && c.sensor == s.sensor && c.rect == rect && c.exposure == exposure)
        return;
    const int W = s.sensor.width();
    using Layout = KcSimulatedBench::Exposure::Layout;
    const bool classes = exposure.showsScene();
    if (classes && c.classSensor != s.sensor) {
        KcSimulatedScene::classMap(W, s.sensor.height(), c.classes);
        c.classSensor = s.sensor;
    }
    // The signals in counts and their noise codes, laid out as the exposure's.
    qint64 classCounts[KcSimulatedScene::ClassCount];
    quint8 classCodes[KcSimulatedScene::ClassCount];
    qint64 brightest = 0;
    for (int k = 0; k < KcSimulatedScene::ClassCount; ++k) {
        classCounts[k] = countsOf(exposure.classSignal[std::size_t(k)]);
        classCodes[k] = noiseCode(classCounts[k]);
        brightest = std::max(brightest, classCounts[k]);
    }
    std::vector<qint64> columnCounts;
    std::vector<quint8> columnCodes;
    const std::size_t expected = exposure.layout == Layout::PerColumn ? std::size_t(W)
        : exposure.layout == Layout::PerClassAndColumn ? std::size_t(W) * KcSimulatedScene::ClassCount
                                                       : 0;
    if (expected > 0) {
        // A layout for another width (no bench would give one) is taken as dark.
        const bool fits = exposure.width == W && exposure.columnSignal.size() == expected;
        columnCounts.assign(expected, 0);
        columnCodes.assign(expected, noiseCode(0));
        for (std::size_t i = 0; fits && i < expected; ++i) {
            columnCounts[i] = countsOf(exposure.columnSignal[i]);
            columnCodes[i] = noiseCode(columnCounts[i]);
            brightest = std::max(brightest, columnCounts[i]);
        }
    }
    // The focus chart over a 4 x 4 cell: g(x) + g(y), g = 1, 0, -1, 0.
    qint64 chart[16] = {};
    if (exposure.chartLevel > 0.0) {
        static const double grating[4] = {1.0, 0.0, -1.0, 0.0};
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i)
                chart[j * 4 + i] = countsOf(
                    std::floor(exposure.chartLevel * (0.5 + 0.25 * exposure.chartContrast * (grating[i] + grating[j]))));
    }
    const std::size_t n = std::size_t(rect.width()) * std::size_t(rect.height());
    c.clean.resize(n);
    c.deviation.resize(exposure.live ? n : 0);
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        const std::size_t at = std::size_t(y - rect.top()) * std::size_t(rect.width());
        KCamData* clean = c.clean.data() + at;
        quint8* deviation = exposure.live ? c.deviation.data() + at : nullptr;
        const quint8* row = classes ? c.classes.data() + std::size_t(y) * std::size_t(W) : nullptr;
        const qint64* chartRow = chart + (y & 3) * 4;
        for (int x = rect.left(), i = 0; x <= rect.right(); ++x, ++i) {
            qint64 signal = 0;
            quint8 code = 0;
            switch (exposure.layout) {
            case Layout::PerColumn:
                signal = columnCounts[std::size_t(x)];
                code = columnCodes[std::size_t(x)];
                break;
            case Layout::PerClassAndColumn: {
                const std::size_t at = std::size_t(row[x]) * std::size_t(W) + std::size_t(x);
                signal = columnCounts[at];
                code = columnCodes[at];
                break;
            }
            default:
                signal = classCounts[row[x]];
                code = classCodes[row[x]];
            }
            clean[i] = saturate(darkLevel + signal + ((x + 3 * y) & 15) + chartRow[x & 3]);
            if (deviation)
                deviation[i] = code;
        }
    }
    brightest = std::max<qint64>(brightest, 100);
    c.counterOn = brightest * 8 / 10;
    c.counterOff = brightest * 8 / 100;
    c.sensor = s.sensor;
    c.rect = rect;
    c.exposure = exposure;
    c.valid = true;
}

void KcSimulatedCamera::sceneRow(const Settings& s, int y, KCamData* row) const
{
    const SceneCache& c = *m_scene;
    const int w = c.rect.width();
    const std::size_t at = std::size_t(y - c.rect.top()) * std::size_t(w);
    const KCamData* clean = c.clean.data() + at;
    if (!c.exposure.live) {
        std::copy(clean, clean + w, row);
        return;
    }
    addNoise(clean, c.deviation.data() + at, noiseTable().data() + noiseOffset(m_frameNumber, y), w, row);
    // The frame counter, drawn over the scene (never over a spectrum, whose columns are data).
    const int side = c.exposure.showsScene() ? KcSimulatedScene::counterSide(s.sensor) : 0;
    const int H = s.sensor.height();
    if (side <= 0 || y < H - 2 * side || y >= H - side)
        return;
    for (int k = 0; k < KcSimulatedScene::counterBits; ++k) {
        const qint64 level = ((m_frameNumber >> k) & 1u) ? c.counterOn : c.counterOff;
        const int left = std::max(side + 2 * side * k, c.rect.left());
        const int right = std::min(side + 2 * side * k + side - 1, c.rect.right());
        for (int x = left; x <= right; ++x)
            row[x - c.rect.left()] = saturate(darkLevel + level + ((x + 3 * y) & 15));
    }
}

void KcSimulatedCamera::renderFrame(const Settings& s, KcSimulatedBench& bench, QVector<KCamData>& frame, QSize& size)
{
    const int W = s.sensor.width();
    const QSize bin = binningList().at(s.binningIndex);
    const int outW = s.roi.width() / bin.width();
    const int outH = s.roi.height() / bin.height();
    const bool columnReadout = s.rotation == 90 || s.rotation == 270;
    const FlatFieldMaps* maps = s.flatField.data();
    const bool gainOffset = s.flatFieldActive && maps && maps->size == s.sensor && !maps->gain.isEmpty();
    const bool replace = s.badPixelActive && maps && maps->size == s.sensor && !maps->replacement.isEmpty();

    KcSimulatedBench::Exposure exposure;
    bench.exposure(W, pixelPitchUm, s.exposure * 1000.0, exposure);
    ++m_frameNumber;
    // A replaced bad pixel may take its value from outside the region.
    const QRect rect = replace ? QRect(QPoint(0, 0), s.sensor) : s.roi;
    prepareScene(s, rect, exposure);

    // The buffer of the last frame is written again unless a receiver still holds it.
    if (frame.size() != outW * outH || !frame.isDetached())
        frame = QVector<KCamData>(outW * outH);
    KCamData* out = frame.data();
    size = columnReadout ? QSize(outH, outW) : QSize(outW, outH);
    if (bin == QSize(1, 1) && !columnReadout && !gainOffset && !replace) {
        // The common road: the region's rows straight into the frame.
        for (int j = 0; j < outH; ++j)
            sceneRow(s, s.roi.top() + j, out + qint64(j) * outW);
        return;
    }
    std::vector<KCamData> detector(std::size_t(rect.width()) * std::size_t(rect.height()));
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        sceneRow(s, y, detector.data() + std::size_t(y - rect.top()) * std::size_t(rect.width()));
    const auto raw = [&](int x, int y) -> KCamData {
        return detector[std::size_t(y - rect.top()) * std::size_t(rect.width()) + std::size_t(x - rect.left())];
    };
    // The detector pixel (x, y), corrected when the correction is on.
    auto pixel = [&](int x, int y) -> KCamData {
        if (!gainOffset && !replace)
            return raw(x, y);
        const qint64 i = x + qint64(y) * W;
        const qint64 source = replace ? maps->replacement[int(i)] : i;
        const KCamData value = raw(int(source % W), int(source / W));
        if (!gainOffset)
            return value;
        const double v = std::round(double(maps->gain[int(i)]) * value + double(maps->offset[int(i)]));
        return std::isfinite(v) ? KCamData(std::min(65535.0, std::max(0.0, v))) : KCamData(0);
    };
    if (bin == QSize(1, 1) && !columnReadout) {
        for (int j = 0; j < outH; ++j) {
            const int y = s.roi.top() + j;
            KCamData* row = out + qint64(j) * outW;
            for (int i = 0; i < outW; ++i)
                row[i] = pixel(s.roi.left() + i, y);
        }
    } else if (bin == QSize(1, 1)) {
        // By columns: region column i is raw row i, written in order.
        for (int i = 0; i < outW; ++i) {
            const int x = s.roi.left() + i;
            KCamData* row = out + qint64(i) * outH;
            for (int j = 0; j < outH; ++j)
                row[j] = pixel(x, s.roi.top() + j);
        }
    } else {
        for (int j = 0; j < outH; ++j) {
            for (int i = 0; i < outW; ++i) {
                qint64 sum = 0;
                for (int dy = 0; dy < bin.height(); ++dy) {
                    const int y = s.roi.top() + j * bin.height() + dy;
                    for (int dx = 0; dx < bin.width(); ++dx) {
                        const int c = i * bin.width() + dx;
                        sum += pixel(s.roi.left() + c, y);
                    }
                }
                const qint64 index = columnReadout ? j + qint64(i) * outH : i + qint64(j) * outW;
                out[index] = saturate(sum);
            }
        }
    }
}
