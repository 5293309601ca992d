#include "KuiProcCubeCommand.h"

#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/data-viewer/mdi/KuiMdiChildCube.h"

KuiMdiChildCube* KuiProcCubeCommand::takeSourceCube(KuiSeqNode* node, KcCubeCPtr& cube, bool refuseEmpty)
{
    setNode(node);
    const int id = getMdiId();
    auto* window = qobject_cast<KuiMdiChildCube*>(dataMgr()->mdiChildById(id));
    cube = window ? window->getData() : KcCubeCPtr();
    if (!cube || (refuseEmpty && cube->isEmpty())) {
        slotProcessDone(-1);
        return nullptr;
    }
    lockData(id);
    return window;
}
