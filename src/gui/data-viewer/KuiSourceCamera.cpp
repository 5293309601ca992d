#include "KuiSourceCamera.h"

#include "data/KcImage.h"
#include "system/proxy/KContextInfo.h"
#include "system/camera/KcProxyCamera.h"
#include "util/KLog.h"
#include "util/KQueuedCall.h"

#include <QDateTime>
#include <QMutexLocker>


KuiSourceCamera::KuiSourceCamera(QSharedPointer<KcProxyCamera> proxy)
    : m_cameraName(proxy ? proxy->componentId().componentName() : QString())
    , m_gate(QSharedPointer<Gate>::create())
    , m_proxy(std::move(proxy))
{
    double exposure = 0.0;
    QSize size(-1, -1);
    if (m_proxy) {
        m_proxy->getExposureTime(exposure);
        m_proxy->getSensorSize(size);
        m_proxy->updateContextInfo(m_info);
    }
    m_imageInfo.setDouble(QStringLiteral("TimeExposure"), exposure);
    m_imageInfo.setSize(size);
    m_info.insert(QStringLiteral("Cube/AcqMode"), QStringLiteral("Camera Preview"));
    m_info.insert(QStringLiteral("Cube/Type"), QStringLiteral("INT-16"));
    m_gate->receiver = this;

    if (m_proxy) {
        connect(m_proxy.data(), &KcProxy::sigStateChanged, this, &KuiSourceCamera::updateState);
        connect(m_proxy.data(), &KcProxy::sigContextInfoUpdateKey, this, &KuiSourceCamera::slotContextInfoUpdateKey);
        connect(m_proxy.data(), &KcProxy::sigContextInfoRemoveKey, this, &KuiSourceCamera::slotContextInfoRemoveKey);
        // The connection holds the gate, not the source: a frame sent while the source is
        // being destroyed finds the gate closed.
        const QSharedPointer<Gate> gate = m_gate;
        connect(
            m_proxy.data(), &KcProxyCamera::sigImage, this,
            [gate](KError code, QVector<KCamData> data, QSize size) { pass(gate, code, std::move(data), size); },
            Qt::DirectConnection);
    }
}

KuiSourceCamera::~KuiSourceCamera()
{
    {
        QMutexLocker lock(&m_gate->mutex);
        m_gate->receiver = nullptr;
    }
    if (m_proxy)
        disconnect(m_proxy.data(), nullptr, this, nullptr);
}

void KuiSourceCamera::pass(const QSharedPointer<Gate>& gate, KError code, QVector<KCamData> data, QSize size)
{
    QMutexLocker lock(&gate->mutex);
    KuiSourceCamera* receiver = gate->receiver;
    if (!receiver)
        return;
    if (gate->waiting.load() >= kMaxWaitingFrames) {
        if (code == 0)
            ++gate->dropped;
        return;
    }
    ++gate->waiting;
    // Queued behind the state changes sent before it; discarded with the source if it goes.
    const bool queued = KQueuedCall::post(receiver, [receiver, code, data = std::move(data), size]() mutable {
        --receiver->m_gate->waiting;
        receiver->setImage(code, std::move(data), size);
    });
    // A frame the memory could not queue is dropped like one that finds the source behind:
    // counted as waiting, it would close the gate for good after a few.
    if (!queued) {
        --gate->waiting;
        if (code == 0)
            ++gate->dropped;
    }
}

void KuiSourceCamera::timerEvent(QTimerEvent*)
{
    // Frames dropped at the gate were new images too. The count is kept under the mutex, as
    // setImage may also be called directly from another thread.
    QMutexLocker lock(&m_mutex);
    rates.push(double(newImageCount + m_gate->dropped.exchange(0)));
    newImageCount = 0;
}

void KuiSourceCamera::setImage(KError code, QVector<KCamData> data, QSize size)
{
    if (code != 0)
        return;
    // A frame from a device is checked before it is shown: its size must match its pixels.
    if (size.width() <= 0 || size.height() <= 0
        || qint64(size.width()) * qint64(size.height()) != qint64(data.size())) {
        KLOG_FAILURE(QString("Camera frame dropped: %1 pixels for a frame of %2 x %3")
                         .arg(data.size())
                         .arg(size.width())
                         .arg(size.height()));
        return;
    }
    QMutexLocker lock(&m_mutex);
    ++newImageCount;
    m_imageInfo.setSize(size);
    m_frame = std::move(data);
    m_hasFrame = true;
    imageAvailable.store(true);
}

void KuiSourceCamera::setImageIndex(int)
{
    imageAvailable.store(false);
    imageRequested.store(true);
}

void KuiSourceCamera::getImage(KcImageCPtr& image)
{
    QMutexLocker lock(&m_mutex);
    if (!m_hasFrame) {
        image.reset();
        return;
    }
    auto* made = new KcImageT<quint16>(m_frame, m_imageInfo);
    made->setDataType(KDataType::UInt16);
    made->mergeInfo(m_info);
    made->setInfoString(QStringLiteral("Cube/CreationDate"),
                        QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd hh:mm:ss")));
    made->setName(m_cameraName);
    image = KcImageCPtr(made);
}

QMap<QString, QVariant> KuiSourceCamera::infoMap() const
{
    QMutexLocker lock(&m_mutex);
    return m_info;
}

void KuiSourceCamera::updateState(QString operation, QVariant value)
{
    QMutexLocker lock(&m_mutex);
    if (operation == QLatin1String("Exposure Time") && value.canConvert<double>()) {
        bool ok = false;
        const double seconds = value.toDouble(&ok);
        if (ok) {
            m_imageInfo.setDouble(QStringLiteral("TimeExposure"), seconds);
            return;
        }
    }
    if (m_proxy)
        m_proxy->refreshContextInfo(m_info, operation, value);
}

void KuiSourceCamera::slotContextInfoUpdateKey(QString key, QVariant value)
{
    QMutexLocker lock(&m_mutex);
    m_info.insert(cameraContextKey(key), value);
}

void KuiSourceCamera::slotContextInfoRemoveKey(QString key)
{
    QMutexLocker lock(&m_mutex);
    m_info.remove(cameraContextKey(key));
}
