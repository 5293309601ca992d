#ifndef KUISOURCECAMERA_H
#define KUISOURCECAMERA_H

#include "KuiImageSource.h"
#include "data/KDataTypes.h"
#include "data/KcImageInfo.h"
#include "util/KError.h"

#include <QMap>
#include <QMutex>
#include <QSharedPointer>
#include <QSize>
#include <QString>
#include <QVariant>
#include <QVector>

class KcProxyCamera;

// The latest good frame of a camera proxy, with the metadata to attach to it. A frame is
// given only after the window asked for one (setImageIndex), so frames that come while the
// window is busy replace each other: only the latest is held, none is queued.
// Lives in its own thread ("KuiImageSource"); the proxy's signals reach its slots there.
class KuiSourceCamera : public KuiImageSource
{
    Q_OBJECT
public:
    explicit KuiSourceCamera(QSharedPointer<KcProxyCamera> proxy);
    ~KuiSourceCamera() override;

    // A new 16-bit image sharing the held frame's pixels, with the camera's metadata; null
    // before the first good frame (a refresh then shows nothing rather than a blank frame).
    void getImage(KcImageCPtr& image) override;
    // The index is ignored: the frame held now is not given, the next good one will be.
    void setImageIndex(int index) override;

    QString cameraName() const { return m_cameraName; }
    QMap<QString, QVariant> infoMap() const;

public slots:
    void setImage(KError code, QVector<KCamData> data, QSize size);
    void updateState(QString operation, QVariant value);
    void slotContextInfoUpdateKey(QString key, QVariant value);
    void slotContextInfoRemoveKey(QString key);

private:
    const QString m_cameraName;
    mutable QMutex m_mutex;
    QMap<QString, QVariant> m_info;
    KcImageInfo m_imageInfo;
    QVector<KCamData> m_frame;
    bool m_hasFrame = false;
    QSharedPointer<KcProxyCamera> m_proxy;
};

#endif // KUISOURCECAMERA_H
