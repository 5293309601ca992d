/*
 * Replaces the context information of a cube with what a chosen filter supplies, working on a copy
 * so that the source cube is not changed. The filters of all systems are listed by display name,
 * the user picks one, and the proxy for that filter edits the copy's info map. No worker is
 * started: start does the work itself and hands the copy to slotProcessDone.
 */
#include "KuiProcCubeEditMeta.h"

#include "gui/CorvaneApp/KuiDialogs.h"
#include "gui/data-viewer/mdi/KuiMdiChildCube.h"
#include "gui/system/KuiSystemMgr.h"
#include "system/filter/IKcProxyFilter.h"
#include "util/KLog.h"

KuiProcCubeEditMeta::KuiProcCubeEditMeta(KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer)
    : KuiProcCubeCommand(QStringLiteral("Edit Meta-Information"), dataMgr, progressExplorer)
{
}

QList<KcComponentId> KuiProcCubeEditMeta::filterList()
{
    QList<KcComponentId> filters;
    KuiSystemMgr* systems = KuiSystemMgr::instance();
    for (const KcComponentId& system : systems->systemIds())
        filters += systems->getProxies<IKcProxyFilter>(system);
    return filters;
}

// A component A of system B shows as "A ( B ) ", with the trailing space. start matches the chosen
// text against these names exactly, so a typed name must agree to the last character.
QString KuiProcCubeEditMeta::filterDisplayName(const KcComponentId& filter)
{
    if (filter.componentName() == filter.systemName())
        return filter.systemName();
    return filter.componentName() + QStringLiteral(" ( ") + filter.systemName() + QStringLiteral(" ) ");
}

void KuiProcCubeEditMeta::start(KuiSeqNode* node)
{
    KcCubeCPtr cube;
    KuiMdiChildCube* window = takeSourceCube(node, cube);
    if (!window)
        return;
    const QList<KcComponentId> filters = filterList();
    QStringList names;
    // Names are added in filter order, so a position in names is also the position in filters. If
    // two names are equal, indexOf picks the first.
    for (const KcComponentId& filter : filters)
        names << filterDisplayName(filter);
    bool ok = false;
    const QString chosen = KuiDialogs::getItem(
        window, QStringLiteral("Filter source"),
        QStringLiteral("With which filter do you want to replace cube grating info (calibration and registration)?"),
        names, 0, true, &ok);
    // The prompt is editable: a typed text that names no listed filter has no filter to take
    // the information from, and counts as cancelling.
    const int index = names.indexOf(chosen);
    if (!ok || chosen.isEmpty() || index < 0) {
        slotProcessDone(-1000);
        return;
    }
    QSharedPointer<IKcProxyFilter> filter;
    KuiSystemMgr::instance()->getProxy<IKcProxyFilter>(filters.at(index).componentName(), &filter, nullptr);
    // A listed filter may still yield no proxy; this is logged and ends with -1, apart from the
    // -1000 of a cancelled prompt.
    if (!filter) {
        KLOG_FAILURE(QStringLiteral("Edit Meta Information request on invalid filter"));
        slotProcessDone(-1);
        return;
    }
    const KcCubePtr copy(cube->clone());
    // The map is a local value: the filter's changes reach the copy only through setInfoMap below.
    QMap<QString, QVariant> info = copy->getInfoMap();
    filter->updateContextInfo(info);
    copy->setInfoMap(info);
    // A saved cube is now modified; a new cube stays new.
    if (copy->getFileState() == 0)
        copy->setFileState(1);
    slotProcessDone(0, copy);
}
