/*
 * Finds, checks and locks the source cube window for cube commands, and optionally settles the
 * output pixel type. A derived command calls one of the two methods first and returns at once on
 * null or false, because slotProcessDone has then already been called.
 */
#include "KuiProcCubeCommand.h"

#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/data-viewer/mdi/KuiMdiChildCube.h"
#include "gui/processors/KuiPixelTypeChoice.h"

KuiMdiChildCube* KuiProcCubeCommand::takeSourceCube(KuiSeqNode* node, KcCubeCPtr& cube, bool refuseEmpty)
{
    setNode(node);
    const int id = getMdiId();
    // qobject_cast gives null both for an unknown id and for a window of another kind.
    auto* window = qobject_cast<KuiMdiChildCube*>(dataMgr()->mdiChildById(id));
    cube = window ? window->getData() : KcCubeCPtr();
    if (!cube || (refuseEmpty && cube->isEmpty())) {
        slotProcessDone(-1);
        return nullptr;
    }
    // Locked only after all checks, so the -1 path above never locks a window.
    lockData(id);
    return window;
}

bool KuiProcCubeCommand::takeSourceAndOutputType(KuiSeqNode* node, const QString& title, bool askForNode,
                                                 KcCubeCPtr& cube, int& outputType)
{
    KuiMdiChildCube* window = takeSourceCube(node, cube);
    if (!window)
        return false;
    // The cube's own type is both the prompt's starting choice and the result when no prompt is
    // shown.
    outputType = cube->getDataType();
    if ((askForNode || !node) && !KuiPixelTypeChoice::ask(window, title, outputType, outputType)) {
        slotProcessDone(-1000);
        return false;
    }
    return true;
}
