/*
 * Lists the curves of the open graph windows as operands for spectrum arithmetic and later turns a
 * chosen entry back into its spectrum. An operand carries only a window id and a curve index, so
 * spectrumOperand looks both up again through the source at the time of use. The source in use is
 * one pointer shared by the whole program, with a built-in object behind it that asks the data
 * manager.
 */
#include "KuiSpectrumOperands.h"

#include "data/KuiGraphContainer.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "data/KuiGraphData.h"
#include "gui/data-viewer/mdi/KuiMdiChildGraph.h"

namespace {

const KuiGraphWindowSource builtInSource;
// Not owned: whoever installs a source keeps it alive until another one, or null, is installed.
const KuiGraphWindowSource* installedSource = nullptr;

} // namespace

QList<KuiGraphWindowSource::Window> KuiGraphWindowSource::windows(const KuiDataMgr* manager) const
{
    QList<Window> list;
    if (!manager)
        return list;
    for (int id : manager->mdiIdsByType(KObjectType::Graph)) {
        const KuiMdiChildGraph* graph = manager->graphWindowById(id);
        if (graph && graph->getGraphContainer())
            list << Window{id, graph->displayTitle(), graph->getGraphContainer()};
    }
    return list;
}

// Built on the virtual windows(), so a source that overrides only the listing also gets a matching
// lookup. On false, out is left as it was.
bool KuiGraphWindowSource::find(const KuiDataMgr* manager, int id, Window* out) const
{
    for (const Window& window : windows(manager)) {
        if (window.id == id && window.curves) {
            if (out)
                *out = window;
            return true;
        }
    }
    return false;
}

const KuiGraphWindowSource& KuiGraphWindowSource::source()
{
    return installedSource ? *installedSource : builtInSource;
}

// Returns the former pointer, null if the built-in source was in use, so a caller can put it back
// by passing the result in again.
const KuiGraphWindowSource* KuiGraphWindowSource::installSource(const KuiGraphWindowSource* source)
{
    const KuiGraphWindowSource* previous = installedSource;
    installedSource = source;
    return previous;
}

QList<KuiSpectrumOperand> spectrumOperands(const KuiGraphWindowSource& source, const KuiDataMgr* manager)
{
    QList<KuiSpectrumOperand> operands;
    for (const KuiGraphWindowSource::Window& window : source.windows(manager)) {
        if (!window.curves)
            continue;
        for (int index = 0; index < window.curves->count(); ++index) {
            const KuiGraphData* curve = window.curves->at(index);
            KuiSpectrumOperand operand;
            // A curve without a spectrum is listed by its window alone; choosing it is refused.
            const bool hasSpectrum = !curve->spectrum().isNull();
            // The two-string and three-string forms of arg() fill all places in one pass, so a
            // "%2" inside a window title stays literal text. Without a spectrum, a window titled
            // Graph1 gives "Graph1:  ()".
            operand.text = QStringLiteral("%1: %2 (%3)")
                               .arg(window.title, hasSpectrum ? curve->name() : QString(),
                                    hasSpectrum ? curve->info() : QString());
            operand.icon = curve->icon();
            operand.windowId = window.id;
            operand.curveIndex = index;
            operands << operand;
        }
    }
    return operands;
}

int spectrumOperand(const KuiGraphWindowSource& source, const KuiDataMgr* manager, int windowId, int curveIndex,
                    KcSpectrumCPtr* out)
{
    KuiGraphWindowSource::Window window;
    if (!source.find(manager, windowId, &window))
        return -1;
    // The index may come from a list built earlier, so it is checked against the present count:
    // with 3 curves, 0 to 2 pass and 3 gives -2.
    if (curveIndex < 0 || curveIndex >= window.curves->count())
        return -2;
    if (out)
        *out = window.curves->at(curveIndex)->spectrum();
    return 0;
}
