/*
 * Opens a trial's cube through the program's own file command and tells when its window is ready.
 * openThroughMenu gives the command, then waits until a new viewer holds the expected number of
 * planes and its data is unlocked. keepLargestCounted records the highest byte count that the
 * watched processings report as they end.
 */
#include "memory_trials_opens.h"

#include "memory_trials_data.h"

#include "gui/CorvaneApp/KuiCorvaneApp.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/data-viewer/mdi/KuiMdiChild.h"
#include "gui/data-viewer/mdi/KuiMdiChildImageViewer.h"
#include "gui/processors/KuiProcessorWorker.h"
#include "processor/KcProcessor.h"

namespace trials {

QString openedFile(const Kind& kind, const Options& o)
{
    if (kind.file && QLatin1String(kind.file) == QLatin1String("fits-gzip"))
        return gzipFitsFile(o);
    if (o.hdfStorage == QLatin1String("deflate"))
        return deflatedCubeFile(o);
    return cubeFile(o, false);
}

int openThroughMenu(KuiDataMgr* manager, const QString& path, int planes, qint64 timeoutMs,
                    const std::function<bool()>& givenUp)
{
    // The windows open now are noted before the command, so that only one added after it is taken.
    const QList<int> before = manager->mdiIds();
    KuiCorvaneApp::instance()->processorWorker()->slotOpenFiles({path});
    int id = -1;
    waitFor(
        [&] {
            for (int candidate : manager->mdiIds()) {
                if (before.contains(candidate))
                    continue;
                KuiMdiChildImageViewer* viewer = manager->imageViewerById(candidate);
                if (viewer && viewer->getData() && viewer->getData()->getImageCount() == planes
                    && !viewer->isDataLocked()) {
                    id = candidate;
                    return true;
                }
            }
            // Giving up ends the wait with the id still -1, the same answer as a timeout.
            return givenUp && givenUp();
        },
        timeoutMs);
    return id;
}

void keepLargestCounted(KcProcessor* handler, std::atomic<qint64>* largest)
{
    QObject::connect(
        handler, &KcProcessor::sigProcessDone, handler,
        [handler, largest](KError, KcCubeCPtr) {
            const qint64 counted = handler->admittedBytes();
            // When another thread stored a value first, the exchange fails and reloads it into
            // seen; the loop then tries again only if this count is still larger.
            qint64 seen = largest->load();
            while (counted > seen && !largest->compare_exchange_weak(seen, counted)) {
            }
        },
        Qt::DirectConnection);
}

bool anyLocked(KuiDataMgr* manager)
{
    for (int id : manager->mdiIds())
        if (KuiMdiChild* window = manager->mdiChildById(id))
            if (window->isDataLocked())
                return true;
    return false;
}

} // namespace trials
