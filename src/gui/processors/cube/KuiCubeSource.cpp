/*
 * Looks up a cube window by id and returns it with its cube, clearing the output first so that
 * every failure leaves it null.
 */
#include "gui/processors/cube/KuiCubeSource.h"

#include "data/KcCube.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/data-viewer/mdi/KuiMdiChildCube.h"

KuiMdiChildCube* cubeWindowWithData(KuiDataMgr* dataMgr, int id, KcCubeCPtr* cube)
{
    *cube = KcCubeCPtr();
    auto* window = qobject_cast<KuiMdiChildCube*>(dataMgr->mdiChildById(id));
    if (!window || !window->getData())
        return nullptr;
    *cube = window->getData();
    return window;
}
