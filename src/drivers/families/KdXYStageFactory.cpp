/*
 * Creates and destroys stages for two separate interfaces, XY and XYZ, through one shared
 * template, so both accept the same type names and fail in the same way.
 */
#include "KdXYStageKinds.h"

#include <new>

namespace {

// Each factory supplies its interface with the two classes that implement it. The out-pointer is
// written only on success.
template <typename Interface, typename Virtual, typename Serial>
int createStage(const std::string& type, Interface** stage)
{
    const bool serial = type == "MS2000";
    if ((!serial && type != "Virtual") || stage == nullptr)
        return -1;
    Interface* created = nullptr;
    if (serial)
        created = new (std::nothrow) Serial;
    else
        created = new (std::nothrow) Virtual;
    if (created == nullptr)
        return -1;
    *stage = created;
    return 0;
}

} // namespace

namespace KdXYStageFactory {
int create(const std::string& type, const std::list<std::string>&, KdXYStage** stage)
{
    return createStage<KdXYStage, KdXYStageASIVirtual, KdXYStageASIMS2000>(type, stage);
}
void destroy(KdXYStage* stage)
{
    // The interface's virtual destructor lets this delete any kind of stage; null does nothing.
    delete stage;
}
} // namespace KdXYStageFactory

namespace KdXYZStageFactory {
int create(const std::string& type, const std::list<std::string>&, KdXYZStage** stage)
{
    return createStage<KdXYZStage, KdXYZStageASIVirtual, KdXYZStageASIMS2000>(type, stage);
}
void destroy(KdXYZStage* stage)
{
    delete stage;
}
} // namespace KdXYZStageFactory
