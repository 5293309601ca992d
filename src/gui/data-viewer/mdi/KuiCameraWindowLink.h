#ifndef KUICAMERAWINDOWLINK_H
#define KUICAMERAWINDOWLINK_H

#include <QMap>
#include <QString>
#include <QVariant>

// What the commands on image windows need of a live camera window: whether the camera is
// idle, and the context information of the window's camera proxy, which mirrors the axis
// descriptions the camera's images are stamped with. A camera window implements it next to
// its image-viewer base; the commands find it with a dynamic cast.
class KuiCameraWindowLink
{
public:
    enum State { Video = 1, Disabled = 2, Idle = 3 };

    virtual ~KuiCameraWindowLink() = default;

    virtual int getState() const = 0;
    // false when the window has no camera proxy; the two calls below then do nothing.
    virtual bool hasCameraProxy() const = 0;
    virtual QMap<QString, QVariant> cameraContextInfo() const = 0;
    virtual void setCameraContextInfo(const QMap<QString, QVariant>& info) = 0;
};

#endif // KUICAMERAWINDOWLINK_H
