#ifndef KCCAMERAIMPL_H
#define KCCAMERAIMPL_H

#include "KcCamera.h"

// The common base a plug-in may derive its camera from: the acquisition commands as public
// slots of its own meta-object, so that they can be invoked by name on the camera.
class KcCameraImpl : public KcCamera
{
    Q_OBJECT

public:
    KcCameraImpl();
    ~KcCameraImpl() override;

public slots:
    KError snapShot() override = 0;
    KError launchVideo() override = 0;
    KError abort() override = 0;
};

#endif // KCCAMERAIMPL_H
