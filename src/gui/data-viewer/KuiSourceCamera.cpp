#include "KuiSourceCamera.h"

#include "data/KcImage.h"
#include "system/KcProxyCamera.h"
#include "util/KLog.h"

#include <QDateTime>
#include <QMutexLocker>

namespace {
const QString cameraPrefix = QStringLiteral("Camera/");

// Context keys of the proxy arrive without the prefix; keys that already carry it keep it
// once (no "Camera/Camera/...").
QString cameraKey(const QString& key)
{
    return key.startsWith(cameraPrefix) ? key : cameraPrefix + key;
}
}

KuiSourceCamera::KuiSourceCamera(QSharedPointer<KcProxyCamera> proxy)
    : m_cameraName(proxy ? proxy->componentId().componentName() : QString())
    , m_inbox(QSharedPointer<Inbox>::create())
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
    m_inbox->size = size;

    if (m_proxy) {
        connect(m_proxy.data(), &KcProxy::sigStateChanged, this, &KuiSourceCamera::updateState);
        connect(m_proxy.data(), &KcProxy::sigContextInfoUpdateKey, this, &KuiSourceCamera::slotContextInfoUpdateKey);
        connect(m_proxy.data(), &KcProxy::sigContextInfoRemoveKey, this, &KuiSourceCamera::slotContextInfoRemoveKey);
        // Direct: the frame goes into the inbox in the camera's thread. The connection holds
        // the inbox, not the source.
        const QSharedPointer<Inbox> inbox = m_inbox;
        connect(
            m_proxy.data(), &KcProxyCamera::sigImage, this,
            [inbox](KError code, QVector<KCamData> data, QSize size) { inbox->put(code, std::move(data), size); },
            Qt::DirectConnection);
    }
}

KuiSourceCamera::~KuiSourceCamera()
{
    if (m_proxy)
        disconnect(m_proxy.data(), nullptr, this, nullptr);
}

void KuiSourceCamera::Inbox::put(KError code, QVector<KCamData> data, QSize size)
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
    {
        QMutexLocker lock(&mutex);
        frame = std::move(data);
        this->size = size;
        hasFrame = true;
    }
    ++count;
    available.store(true);
}

void KuiSourceCamera::setImage(KError code, QVector<KCamData> data, QSize size)
{
    m_inbox->put(code, std::move(data), size);
}

void KuiSourceCamera::setImageIndex(int)
{
    m_inbox->available.store(false);
    imageRequested.store(true);
}

bool KuiSourceCamera::hasNewImage() const
{
    return imageRequested.load() && m_inbox->available.load();
}

void KuiSourceCamera::timerEvent(QTimerEvent* event)
{
    newImageCount += m_inbox->count.exchange(0);
    KuiImageSource::timerEvent(event);
}

void KuiSourceCamera::getImage(KcImageCPtr& image)
{
    QVector<KCamData> pixels;
    QSize size;
    {
        QMutexLocker lock(&m_inbox->mutex);
        if (!m_inbox->hasFrame) {
            image.reset();
            return;
        }
        pixels = m_inbox->frame;
        size = m_inbox->size;
    }
    QMutexLocker lock(&m_mutex);
    KcImageInfo info = m_imageInfo;
    info.setSize(size);
    auto* made = new KcImageT<quint16>(pixels, info);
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
    m_info.insert(cameraKey(key), value);
}

void KuiSourceCamera::slotContextInfoRemoveKey(QString key)
{
    QMutexLocker lock(&m_mutex);
    m_info.remove(cameraKey(key));
}
