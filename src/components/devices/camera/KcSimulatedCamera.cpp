#include "KcSimulatedCamera.h"

#include "KcSimulatedCameraSupport.h"
#include "drivers/KdClock.h"
#include "util/KLog.h"
#include "util/KThreadStart.h"

#include <QMutexLocker>

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

namespace {

// Longest single pause: an abort is seen at least this often during an exposure.
constexpr int sliceMs = 20;
// Longest wait for the thread to end when the camera is destroyed.
constexpr unsigned long stopTimeoutMs = 10000;

} // namespace

using namespace KcSimulatedCameraSupport;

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
    // The frames are made in the camera's thread: without it no run would ever get one.
    if (!KThreadStart::start(*this)) {
        disconnect(this, &KcSimulatedCamera::sigInternalImg, this, &KcSimulatedCamera::slotInternalImg);
        QMutexLocker lock(&m_mutex);
        m_initialized = false;
        return ThreadNotStarted;
    }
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
    case ThreadNotStarted:
        text = QStringLiteral("The camera's thread could not be started");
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
                acquireSafely(command == Video);
            // A request taken while the last frame went out stays pending, and busy.
            QMutexLocker lock(&m_mutex);
            if (m_command == None)
                m_busy = false;
            m_accepting = false;
        }
    }
}

void KcSimulatedCamera::acquireSafely(bool video)
{
    // An exception leaving the camera's thread would end the program: a frame the memory cannot
    // hold ends the shot or the video with that error instead.
    try {
        acquire(video);
    } catch (const std::bad_alloc&) {
        try {
            KLOG_FAILURE(QStringLiteral("Simulated camera: not enough memory for a frame"));
        } catch (const std::bad_alloc&) {
            // The line found no memory either: the error below still ends the shot.
        }
        try {
            emit sigInternalImg(KErr::OutOfMemory, QVector<KCamData>(), QSize(-1, -1));
        } catch (const std::bad_alloc&) {
            // Not even the error could be sent; the receivers' watch on a silent camera ends them.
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
            if (frame.size() != framePixels(s)) {
                // The frame path had no memory for the frame (it has logged it).
                bench.exposureEnded();
                throw std::bad_alloc();
            }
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
