// Camera plug-ins that fail, for the loader tests (KC_BROKEN_CAMERA):
// 1 exports no creation entry, 2 creates no camera, 3 creates a camera whose initialisation fails.
#include "devices/camera/KcSimulatedCamera.h"

#include <new>

#if KC_BROKEN_CAMERA == 1
extern "C" Q_DECL_EXPORT KcCamera* createSomethingElse()
{
    return nullptr;
}
#elif KC_BROKEN_CAMERA == 2
extern "C" Q_DECL_EXPORT KcCamera* createCamera()
{
    return nullptr;
}
#else
namespace {
class FailingCamera : public KcSimulatedCamera
{
public:
    int initialize(QString&) override { return NotInitialized; }
};
} // namespace

extern "C" Q_DECL_EXPORT KcCamera* createCamera()
{
    return new (std::nothrow) FailingCamera;
}
#endif
