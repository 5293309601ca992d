#ifndef KDXYSTAGE_H
#define KDXYSTAGE_H

#include "KdExport.h"

#include <list>
#include <string>

// A motorised XY stage; a move starts the axis, the status tells whether it still runs.
class KdXYStage
{
public:
    virtual ~KdXYStage() = default;
    virtual int close() = 0;
    virtual int open() = 0;
    virtual int moveX(double value) = 0;
    virtual int getXStatus(bool* moving) = 0;
    virtual int moveY(double value) = 0;
    virtual int getYStatus(bool* moving) = 0;
};

// A motorised XYZ stage (not an XY stage: a separate interface of the same form).
class KdXYZStage
{
public:
    virtual ~KdXYZStage() = default;
    virtual int close() = 0;
    virtual int open() = 0;
    virtual int moveX(double value) = 0;
    virtual int getXStatus(bool* moving) = 0;
    virtual int moveY(double value) = 0;
    virtual int getYStatus(bool* moving) = 0;
    virtual int moveZ(double value) = 0;
    virtual int getZStatus(bool* moving) = 0;
};

namespace KdXYStageFactory {
// "Virtual" or "MS2000"; the parameters are not used. 0, or -1.
KD_EXPORT int create(const std::string& type, const std::list<std::string>& parameters, KdXYStage** stage);
KD_EXPORT void destroy(KdXYStage* stage);
}

namespace KdXYZStageFactory {
KD_EXPORT int create(const std::string& type, const std::list<std::string>& parameters, KdXYZStage** stage);
KD_EXPORT void destroy(KdXYZStage* stage);
}

#endif // KDXYSTAGE_H
