/*
 * Gives Qt run-time ids for the listed types, so that a queued connection can copy arguments of
 * these types into an event and destroy them after delivery.
 */
#include "KMetaTypes.h"

#include "util/KError.h"
#include "data/KDataTypes.h"
#include "data/KcCube.h"
#include "data/KcData.h"
#include "data/KcFlatFieldData.h"
#include "data/KcImage.h"
#include "data/KcSpectrum.h"
#include "data/KuiGraphContainer.h"
#include "operation/KcComponentId.h"
#include "data/KuiGraphData.h"

#include <QMetaType>
#include <QVector>

// Must run before the first queued connection that uses one of these types is made; calling it
// again only finds the ids already registered.
void registerCorvaneMetaTypes()
{
    // Qt looks argument types up by text, so each string must match the type as the signal's
    // declaration spells it.
    qRegisterMetaType<KError>("KError");
    qRegisterMetaType<t_ObjectType>("t_ObjectType");
    qRegisterMetaType<t_ExecState>("t_ExecState");
    qRegisterMetaType<QVector<KCamData>>("QVector<KCamData>");
    qRegisterMetaType<KcCubeCPtr>("KcCubeCPtr");
    qRegisterMetaType<KcSpectrumCPtr>("KcSpectrumCPtr");
    qRegisterMetaType<KcCubePtr>("KcCubePtr");
    qRegisterMetaType<KcSpectrumPtr>("KcSpectrumPtr");
    qRegisterMetaType<KcImageCPtr>("KcImageCPtr");
    qRegisterMetaType<KcImagePtr>("KcImagePtr");
    qRegisterMetaType<KcDataCPtr>("KcDataCPtr");
    qRegisterMetaType<KcDataPtr>("KcDataPtr");
    qRegisterMetaType<t_DataType>("t_DataType");
    // Only the pointer is copied into the event: the object must still exist when the slot runs.
    qRegisterMetaType<KcFlatFieldData*>("KcFlatFieldData*");
    qRegisterMetaType<t_GraphDataStyle>("t_GraphDataStyle");
    qRegisterMetaType<KuiGraphContainer*>("KuiGraphContainer*");
    // The pointer to const is a type of its own to Qt; the line above does not cover it.
    qRegisterMetaType<const KuiGraphContainer*>("const KuiGraphContainer*");
    qRegisterMetaType<const KuiGraphData*>("const KuiGraphData*");
    qRegisterMetaType<KcComponentId>("KcComponentId");
}
