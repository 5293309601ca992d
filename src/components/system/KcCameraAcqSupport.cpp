/*
 * Helpers for camera acquisitions: they refresh the camera's entries in an information map, turn
 * generic data into a 16-bit cube, and append timestamped frames to that cube as planes.
 */
#include "KcCameraAcqSupport.h"

#include "KcAcqFilterInfo.h"
#include "KcProxyCamera.h"
#include "data/KcCube.h"
#include "data/KcImage.h"
#include "util/KLog.h"

#include <QDateTime>

void KcCameraAcqSupport::replaceCameraKeys(KcProxyCamera& camera, QMap<QString, QVariant>& info)
{
    // Removal comes first so that keys the camera no longer reports do not survive from an earlier
    // update.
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

KError KcCameraAcqSupport::appendFrame(KcCubeT<quint16>& cube, const QVector<KCamData>& frame, const QSize& size,
                                       QMap<QString, QVariant> info)
{
    // A frame is device input: its size must match its pixels before it becomes a plane.
    if (size.width() <= 0 || size.height() <= 0
        || qint64(size.width()) * qint64(size.height()) != qint64(frame.size()))
        return -1;
    // The first plane of an empty cube fixes the size: a cube of 512 x 512 planes refuses a 256 x
    // 256 frame with -1.
    QSize planeSize;
    if (cube.getImageCount() > 0 && (cube.getImageSize(0, planeSize) != 0 || planeSize != size))
        return -1;
    info.insert(QStringLiteral("Timestamp"),
                QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd hh:mm:ss.zzz")));
    const KcImageT<quint16> image(frame, KcImageInfo(size, info));
    return cube.addImage(&image) == 0 ? 0 : -1;
}
