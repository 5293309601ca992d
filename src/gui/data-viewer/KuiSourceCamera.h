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
// window is busy replace each other: only the latest is held.
// Lives in its own thread ("KuiImageSource"), where the proxy's frames, state changes and
// context keys reach its slots in the order they were sent, so that a frame carries the
// settings it was taken with. At most kMaxWaitingFrames frames wait for that thread; the
// camera's further frames are dropped (and counted) until it has caught up, so a starved
// thread never piles frames up in memory.
class KuiSourceCamera : public KuiImageSource
{
    Q_OBJECT
public:
    static constexpr int kMaxWaitingFrames = 2;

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
    // An error frame, or one whose pixels do not match its size, is dropped.
    void setImage(KError code, QVector<KCamData> data, QSize size);
    void updateState(QString operation, QVariant value);
    void slotContextInfoUpdateKey(QString key, QVariant value);
    void slotContextInfoRemoveKey(QString key);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    // Between the proxy's frame connection (in the camera's thread) and this source: the
    // frames waiting for the source's thread, and the source while it exists.
    struct Gate
    {
        QMutex mutex;
        KuiSourceCamera* receiver = nullptr;
        std::atomic<int> waiting{0};
        std::atomic<int> dropped{0};
    };
    static void pass(const QSharedPointer<Gate>& gate, KError code, QVector<KCamData> data, QSize size);

    const QString m_cameraName;
    const QSharedPointer<Gate> m_gate;
    mutable QMutex m_mutex;
    QMap<QString, QVariant> m_info;
    KcImageInfo m_imageInfo;
    QVector<KCamData> m_frame;
    bool m_hasFrame = false;
    QSharedPointer<KcProxyCamera> m_proxy;
};

#endif // KUISOURCECAMERA_H
