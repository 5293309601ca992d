#include "KcCameraAcqSupport.h"

#include "data/KMemoryBudget.h"
#include "system/acquisition/KcAcqFilterInfo.h"
#include "system/acquisition/KcSystemAcq.h"
#include "system/camera/KcProxyCamera.h"
#include "data/KcCube.h"
#include "data/KPixelBuffer.h"
#include "data/KcImage.h"
#include "devices/camera/KcFrameBufferPool.h"
#include "util/KLog.h"
#include "util/KSystemMemory.h"

#include "drivers/KdClock.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QRect>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <climits>
#include <new>

void KcCameraAcqSupport::replaceCameraKeys(KcProxyCamera& camera, QMap<QString, QVariant>& info)
{
    KcAcqFilterInfo::removeCameraKeys(info);
    camera.updateContextInfo(info);
}

QSharedPointer<KcCubeT<quint16>> KcCameraAcqSupport::typedCube(const QSharedPointer<KcData>& data)
{
    QSharedPointer<KcCubeT<quint16>> typed = data.dynamicCast<KcCubeT<quint16>>();
    if (!typed)
        KLOG_FAILURE(QStringLiteral("KcImagerAcq error: Caller tried to access NULL cube"));
    return typed;
}

KError KcCameraAcqSupport::waitIdle(KcProxyCamera& camera, const std::function<bool()>& aborted, int pollMs)
{
    const std::int64_t deadline = kdNowMs() + kIdleTimeoutMs;
    QElapsedTimer real;
    real.start();
    for (;;) {
        if (aborted())
            return KErr::Aborted;
        bool busy = true;
        if (camera.isBusy(busy) != 0)
            return -1;
        if (!busy)
            return 0;
        if (kdNowMs() >= deadline && real.elapsed() >= kIdleRealMinimumMs)
            return -2;
        kdSleepMs(std::max(1, pollMs));
        QThread::yieldCurrentThread();
    }
}

bool KcCameraAcqSupport::waitIdleForRun(KcProxyCamera& camera, const std::function<bool()>& aborted,
                                        const std::function<bool()>& checkAbort,
                                        const std::function<void(const QString&)>& fail, int pollMs,
                                        const QString& stateFailure)
{
    const KError idle = waitIdle(camera, aborted, pollMs);
    if (idle == 0)
        return true;
    if (!checkAbort()) {
        if (idle == -1)
            fail(stateFailure.isEmpty() ? QStringLiteral("Cannot get camera state") : stateFailure);
        else
            fail(QStringLiteral("Camera still busy after %1 s").arg(kIdleTimeoutMs / 1000));
    }
    return false;
}

bool KcCameraAcqSupport::frameSize(KcProxyCamera& camera, QSize& size)
{
    QRect roi;
    QSize binning;
    if (camera.getRoi(roi) != 0 || camera.getBinning(binning) != 0 || binning.width() <= 0 || binning.height() <= 0)
        return false;
    const QSize frame(roi.width() / binning.width(), roi.height() / binning.height());
    const qint64 pixels = qint64(frame.width()) * qint64(frame.height());
    if (frame.width() <= 0 || frame.height() <= 0 || pixels > INT_MAX)
        return false;
    size = frame;
    return true;
}

qint64 KcCameraAcqSupport::frameBytes(KcProxyCamera& camera)
{
    QSize size;
    if (!frameSize(camera, size))
        return -1;
    return qint64(size.width()) * qint64(size.height()) * qint64(sizeof(KCamData));
}

int KcCameraAcqSupport::framesInFlight()
{
    return KcFrameBufferPool::kSlots + KcFrameBufferPool::kSpares;
}

namespace {

const QString& cubeNeedsText()
{
    static const QString text = QStringLiteral("the cube and the camera's frames in flight need");
    return text;
}

} // namespace

QString KcCameraAcqSupport::reserveFrames(KcProxyCamera& camera, int frames, KPixelBuffer::KeptBlockReservation& hold,
                                         KMemoryBudget::Admission& admission, const std::function<bool()>& stop,
                                         qint64 workingBytes)
{
    hold.release();
    const qint64 frame = frames > 0 ? frameBytes(camera) : -1;
    if (frame <= 0)
        return QString();
    const qint64 pixels = frame / qint64(sizeof(KCamData));
    // The kept blocks are this process's own memory, ready to serve the planes or to go back.
    // A count of frames beyond any memory (a long recording) must not wrap the size round.
    // Beside the cube's planes, the camera's frame pool holds its slots and spares while the run
    // streams: each is a plane too, made before the first frame. Each plane kept has its record
    // (its size and keys), and the run may hold more beside them.
    const qint64 planes = qint64(frames) + framesInFlight();
    const qint64 cube = KMemoryBudget::bytesPlus(
        KMemoryBudget::bytesPlus(KMemoryBudget::bytesTimes(planes, frame),
                               KMemoryBudget::bytesTimes(frames, KcProcessor::kPlaneRecordBytes)),
        workingBytes);
    // The camera times the frames: the swap, which the system fills slowly, does not count.
    const QString refused = KcSystemAcq::memoryRefusal(cube, cubeNeedsText(), admission);
    if (!refused.isEmpty())
        return refused;
    const int wanted = int(std::min<qint64>(planes, qint64(INT_MAX)));
    bool outOfMemory = false;
    int ready = 0;
    // Below the kept blocks' size nothing is reserved (such planes come from the heap's own
    // free memory).
    try {
        // Each plane made is taken as soon as it is in memory, and those kept already, now held
        // for the run, once they are all there: the frames in flight among them, and the cube's
        // planes, which use them up as they come. Where none are made, the camera makes its
        // frames in flight as it starts.
        std::atomic<int> made{0};
        hold = KPixelBuffer::reservePlanes<KCamData>(wanted, int(pixels), stop, 0, &ready, &outOfMemory,
                                                     [&admission, &made, frame] {
                                                         ++made;
                                                         admission.takenAhead(frame);
                                                     });
        if (ready > 0)
            admission.takenAhead(KMemoryBudget::bytesTimes(std::max(0, ready - made.load()), frame));
        else if (made.load() == 0)
            admission.taken(KMemoryBudget::bytesTimes(framesInFlight(), frame));
    } catch (const std::bad_alloc&) {
        // The bookkeeping or a helper thread found no memory: as if the planes' memory had run out.
        outOfMemory = true;
    }
    if (outOfMemory) {
        // The memory went to other programs while the planes were made.
        hold.release();
        admission.end();
        const QString message = KcSystemAcq::memoryRefusalText(cube, cubeNeedsText(),
                                                               std::max<qint64>(KSystemMemory::availableBytes(), 0));
        KLOG_FAILURE(message);
        return message;
    }
    return QString();
}

bool KcCameraAcqSupport::reserveFramesForRun(KcProxyCamera& camera, int frames,
                                             KPixelBuffer::KeptBlockReservation& hold,
                                             KMemoryBudget::Admission& admission,
                                             const std::function<bool()>& aborted,
                                             const std::function<bool()>& checkAbort,
                                             const std::function<void(const QString&)>& fail, qint64 workingBytes)
{
    const QString refusal = reserveFrames(camera, frames, hold, admission, aborted, workingBytes);
    if (!refusal.isEmpty()) {
        fail(refusal);
        return false;
    }
    return !checkAbort();
}

QString KcCameraAcqSupport::admitFramesInFlight(KcProxyCamera& camera, qint64 workingBytes, const QString& needs,
                                                KMemoryBudget::Admission& admission)
{
    const qint64 frame = frameBytes(camera);
    if (frame <= 0)
        return QString();
    const qint64 inFlight = KMemoryBudget::bytesTimes(framesInFlight(), frame);
    const QString refused
        = KcSystemAcq::memoryRefusal(KMemoryBudget::bytesPlus(inFlight, workingBytes), needs, admission);
    if (refused.isEmpty())
        admission.taken(inFlight);
    return refused;
}

void KcCameraAcqSupport::stopCamera(KcProxyCamera* camera, QObject* receiver,
                                    const std::function<void(const QString&)>& fail)
{
    if (!camera)
        return;
    if (camera->abort() != 0)
        fail(QStringLiteral("Camera error: cannot stop video mode."));
    QObject::disconnect(camera, &KcProxyCamera::sigImage, receiver, nullptr);
}

bool KcCameraAcqSupport::takeFrame(const QSharedPointer<KcCubeT<quint16>>& cube, KError code,
                                   const QVector<KCamData>& frame, const QSize& size,
                                   const QMap<QString, QVariant>& info, const std::function<bool()>& checkAbort,
                                   const std::function<void(const QString&)>& fail)
{
    if (code == KErr::OutOfMemory) {
        fail(outOfMemoryMessage(cube ? cube->getImageCount() + 1 : 1));
        return false;
    }
    if (code != 0) {
        fail(QStringLiteral("Camera error: cannot retreive image"));
        return false;
    }
    if (checkAbort())
        return false;
    if (!cube) {
        fail(QStringLiteral("Data cube is not initialized"));
        return false;
    }
    const KError stored = appendFrame(*cube, frame, size, info);
    if (stored == KErr::OutOfMemory) {
        fail(outOfMemoryMessage(cube->getImageCount() + 1));
        return false;
    }
    if (stored != 0) {
        fail(QStringLiteral("Cannot add image in the data cube"));
        return false;
    }
    return true;
}

QString KcCameraAcqSupport::outOfMemoryMessage(int frame)
{
    const QString message =
        QStringLiteral("Not enough memory for the acquisition: no memory was left for frame %1. %2")
            .arg(frame)
            .arg(KSystemMemory::whatToDoText());
    KLOG_FAILURE(message);
    return message;
}

QString KcCameraAcqSupport::frameFailure(KError code, int frame, const QString& cameraError)
{
    return code == KErr::OutOfMemory ? outOfMemoryMessage(frame) : cameraError;
}

KError KcCameraAcqSupport::appendFrame(KcCubeT<quint16>& cube, const QVector<KCamData>& frame, const QSize& size,
                                       QMap<QString, QVariant> info)
{
    // A frame is device input: its size must match its pixels before it becomes a plane.
    if (size.width() <= 0 || size.height() <= 0
        || qint64(size.width()) * qint64(size.height()) != qint64(frame.size()))
        return -1;
    QSize planeSize;
    if (cube.getImageCount() > 0 && (cube.getImageSize(0, planeSize) != 0 || planeSize != size))
        return -1;
    // The plane shares the frame's pixels; only its bookkeeping is allocated here, and a
    // failure of that must not leave the acquisition's thread.
    try {
        info.insert(QStringLiteral("Timestamp"),
                    QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd hh:mm:ss.zzz")));
        const KcImageT<quint16> image(frame, KcImageInfo(size, info));
        return cube.addImage(&image) == 0 ? 0 : -1;
    } catch (const std::bad_alloc&) {
        return KErr::OutOfMemory;
    }
}
