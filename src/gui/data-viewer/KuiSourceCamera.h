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

#include <atomic>

class KcProxyCamera;

// The latest good frame of a camera proxy, with the metadata to attach to it. A frame is
// given only after the window asked for one (setImageIndex), so frames that come while the
// window is busy replace each other: only the latest is held, none is queued.
// Lives in its own thread ("KuiImageSource"), where the proxy's state and context signals
// reach its slots. Frames are taken in directly in the thread that sends them, into a small
// inbox shared with the connection: no frame waits in an event queue, however busy a thread
// is, and a frame sent while the source is being destroyed still lands in valid memory.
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
    bool hasNewImage() const override;

    QString cameraName() const { return m_cameraName; }
    QMap<QString, QVariant> infoMap() const;

public slots:
    // The proxy's frames arrive here (in the sending thread); an error frame or one whose
    // pixels do not match its size is dropped.
    void setImage(KError code, QVector<KCamData> data, QSize size);
    void updateState(QString operation, QVariant value);
    void slotContextInfoUpdateKey(QString key, QVariant value);
    void slotContextInfoRemoveKey(QString key);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    // The latest good frame, shared with the proxy's frame connection.
    struct Inbox
    {
        void put(KError code, QVector<KCamData> data, QSize size);

        QMutex mutex;
        QVector<KCamData> frame;
        QSize size;
        bool hasFrame = false;
        std::atomic<bool> available{false};
        std::atomic<int> count{0};
    };

    const QString m_cameraName;
    const QSharedPointer<Inbox> m_inbox;
    mutable QMutex m_mutex; // the info map and the exposure
    QMap<QString, QVariant> m_info;
    KcImageInfo m_imageInfo;
    QSharedPointer<KcProxyCamera> m_proxy;
};

#endif // KUISOURCECAMERA_H
