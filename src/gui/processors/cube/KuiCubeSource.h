#ifndef KUICUBESOURCE_H
#define KUICUBESOURCE_H

#include "data/KDataTypes.h"

class KuiDataMgr;
class KuiMdiChildCube;

// The cube window with that id and its cube in *cube; null (and *cube null) when the
// window is missing, is not a cube window or holds no cube.
KuiMdiChildCube* cubeWindowWithData(KuiDataMgr* dataMgr, int id, KcCubeCPtr* cube);

#endif // KUICUBESOURCE_H
