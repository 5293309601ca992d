#include "devices/camera/KcSimulatedCamera.h"

#include <new>

// The plug-in's entry: a new simulated camera, owned by the caller.
extern "C" Q_DECL_EXPORT KcCamera* createCamera()
{
    return new (std::nothrow) KcSimulatedCamera;
}
