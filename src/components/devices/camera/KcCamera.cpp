#include "KcCamera.h"

#include "KcCameraImageProcessing.h"

#include "processor/image/KImageRotate.h"
#include "util/KLog.h"

#include <QMutexLocker>

#include <climits>
#include <new>
#include <utility>

namespace {

bool knownRotation(int rotation)
{
    return rotation == 0 || rotation == 90 || rotation == 180 || rotation == 270;
}

} // namespace

KcCamera::KcCamera()
    : m_turner([this](KError code, const QVector<KCamData>& turned, QSize size) { emit sigImage(code, turned, size); })
{
    // The camera's thread ends (its implementation stops it before it is destroyed): the
    // frames it made are delivered while the implementation is still whole.
    connect(this, &QThread::finished, this, [this] { m_turner.drain(); }, Qt::DirectConnection);
}

KcCamera::~KcCamera()
{
    // Before the signal and the pools go: no frame is delivered from here on.
    m_turner.stop();
}

void KcCamera::emitImage(KError code, const QVector<KCamData>& image, QSize size)
{
    m_turner.drain();
    emit sigImage(code, image, size);
}

QMap<QString, QVariant> KcCamera::contextInfo() const
{
    QMutexLocker lock(&m_infoMutex);
    return m_contextInfo;
}

void KcCamera::setContextInfo(const QMap<QString, QVariant>& info)
{
    QMutexLocker lock(&m_infoMutex);
    m_contextInfo = info;
}

QString KcCamera::configName() const
{
    QMutexLocker lock(&m_infoMutex);
    return m_configName;
}

void KcCamera::setConfigName(const QString& name)
{
    QMutexLocker lock(&m_infoMutex);
    m_configName = name;
}

void KcCamera::quit()
{
    QThread::quit();
}

void KcCamera::start(QThread::Priority priority)
{
    QThread::start(priority);
}

void KcCamera::terminate()
{
    QThread::quit();
}

QSize KcCamera::currentBinning() const
{
    if (m_binningIndex >= 0 && m_binningIndex < m_binnings.size())
        return m_binnings.at(m_binningIndex);
    return QSize(1, 1);
}

void KcCamera::slotInternalImg(KError errCode, QVector<KCamData> camImg, QSize imgSize)
{
    // The frame path runs in the implementation's thread: an exception leaving it would end the
    // program. A frame the memory cannot hold is told to the receivers as such instead.
    try {
        handleInternalImg(errCode, std::move(camImg), imgSize);
    } catch (const std::bad_alloc&) {
        frameOutOfMemory();
    }
}

void KcCamera::frameOutOfMemory()
{
    // The working buffers go: the next frame starts them again, if the memory is back.
    m_accumulator = QVector<qint64>();
    m_meanScratch = QVector<KCamData>();
    m_accumulatedFrames = 0;
    try {
        KLOG_FAILURE(QStringLiteral("Camera frame path: not enough memory for a frame"));
    } catch (const std::bad_alloc&) {
        // Not even the log line found memory: the error below tells the receivers all the same.
    }
    try {
        emitImage(KErr::OutOfMemory, QVector<KCamData>(), QSize(-1, -1));
    } catch (const std::bad_alloc&) {
        // Not even the error could be sent; the receivers' own watch on silent cameras ends them.
    }
}

void KcCamera::handleInternalImg(KError errCode, QVector<KCamData> camImg, QSize imgSize)
{
    if (errCode != 0) {
        emitImage(errCode, QVector<KCamData>(), QSize(-1, -1));
        return;
    }
    if (!m_processing) {
        processFrame(std::move(camImg), imgSize);
        return;
    }
    if (m_averagingMode == 1 && m_averagingCount != 1) {
        const qint64 pixels = qint64(qMax(imgSize.width(), 0)) * qint64(qMax(imgSize.height(), 0));
        if (m_accumulator.size() != pixels) {
            m_accumulator = QVector<qint64>(int(qMin<qint64>(pixels, INT_MAX)));
            m_accumulatedFrames = 0;
        }
        ++m_accumulatedFrames;
    } else if (m_acquisitionState == 1) {
        setAcquisitionState(0);
    }
    ImageInfo imageInfo{m_roi, currentBinning(), imgSize};
    AveragingInfo averagingInfo;
    averagingInfo.count = m_averagingMode != 0 ? m_averagingCount : 0;
    averagingInfo.accumulated = m_accumulatedFrames;
    TransformationInfo transformationInfo;
    transformationInfo.rotation = m_rotation;
    transformationInfo.verticalFlip = m_verticalFlip;
    emit m_processing->sigRequestImageProcessing(camImg, imageInfo, averagingInfo, transformationInfo);
}

QVector<KCamData> KcCamera::transformed(const KCamData* pixels, int width, int height, int& outWidth,
                                        int& outHeight)
{
    QVector<KCamData>& turned = frameBuffer(width * height);
    if (turned.size() != width * height)
        throw std::bad_alloc(); // the pool had no memory for it (logged there)
    transformImageBuffer<KCamData>(pixels, width, height, turned.data(), outWidth, outHeight, m_rotation,
                                   m_verticalFlip);
    return turned;
}

void KcCamera::processFrame(QVector<KCamData> image, QSize size)
{
    // An unknown rotation would leave the frame unwritten: refuse it rather than send an
    // empty frame as a success.
    if (!knownRotation(m_rotation)) {
        KLOG_FAILURE(QString("Camera frame : unknown rotation %1").arg(m_rotation));
        emitImage(KErr::OutOfRange, QVector<KCamData>(), QSize(-1, -1));
        return;
    }
    const QSize binning = currentBinning();
    // In 64 bits: the region's edges are the implementation's, not trusted to stay in range.
    qint64 width = 0;
    qint64 height = 0;
    if (binning.width() > 0 && binning.height() > 0) {
        width = (qint64(m_roi.right()) - m_roi.left() + 1) / binning.width();
        height = (qint64(m_roi.bottom()) - m_roi.top() + 1) / binning.height();
    }
    if (m_rotation == 90 || m_rotation == 270)
        std::swap(width, height);
    const qint64 n = width * height;
    if (width <= 0 || height <= 0 || n > INT_MAX || size.width() != width || size.height() != height
        || image.size() < n) {
        emitImage(KErr::ImageNotFound, QVector<KCamData>(), QSize(-1, -1));
        return;
    }
    const bool mean = m_averagingMode == 1 && m_averagingCount != 1;
    if (mean && m_averagingCount < 1) {
        // The mean divides by the count: a count below 1 is refused, frame by frame.
        KLOG_FAILURE(QString("Camera frame : averaging count %1").arg(m_averagingCount));
        emitImage(KErr::OutOfRange, QVector<KCamData>(), QSize(-1, -1));
        return;
    }
    int outWidth = 0;
    int outHeight = 0;
    if (!mean) {
        if (m_rotation == 0 && !m_verticalFlip && image.size() == n) {
            // A frame that needs no turn goes out as it came, shared: no copy.
            emitImage(KErr::Ok, image, size);
        } else if (n >= KcFrameTurner::kPixelsFrom) {
            // Turned in the turner's thread while this one makes the next frame.
            m_turner.post(std::move(image), size, m_rotation, m_verticalFlip);
        } else {
            const QVector<KCamData> turned = transformed(image.constData(), size.width(), size.height(),
                                                         outWidth, outHeight);
            emitImage(KErr::Ok, turned, QSize(outWidth, outHeight));
        }
        if (m_acquisitionState == 1)
            setAcquisitionState(0);
        return;
    }
    if (m_accumulator.size() != n) {
        m_accumulator = QVector<qint64>(int(n));
        m_accumulatedFrames = 0;
    }
    if (m_accumulatedFrames == 0)
        m_accumulator.fill(0);
    ++m_accumulatedFrames;
    qint64* sums = m_accumulator.data();
    const KCamData* pixels = image.constData();
    for (qint64 i = 0; i < n; ++i)
        sums[i] += pixels[i];
    if (m_accumulatedFrames < m_averagingCount)
        return;
    // The means go to a buffer kept between frames: one allocation per emitted frame.
    if (m_meanScratch.size() != n)
        m_meanScratch = QVector<KCamData>(int(n));
    KCamData* out = m_meanScratch.data();
    // Truncated mean; sums and counts are positive, so the integer division truncates.
    const qint64 count = m_averagingCount;
    for (qint64 i = 0; i < n; ++i)
        out[i] = KCamData(sums[i] / count);
    const QVector<KCamData> turned = transformed(m_meanScratch.constData(), size.width(), size.height(), outWidth,
                                                 outHeight);
    m_accumulatedFrames = 0;
    if (m_acquisitionState == 1)
        setAcquisitionState(0);
    emitImage(KErr::Ok, turned, QSize(outWidth, outHeight));
}
