#ifndef MENUACQUISITION_H
#define MENUACQUISITION_H

#include "TestSupport.h"
#include "data/KcCube.h"
#include "drivers/KdClock.h"
#include "gui/CorvaneApp/KuiCorvaneApp.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/data-viewer/mdi/KuiMdiChildImageViewer.h"
#include "gui/sequencer/KuiSeqModel.h"
#include "gui/sequencer/KuiSeqWidget.h"
#include "gui/sequencer/KuiSequencer.h"
#include "gui/sequencer/KuiSequencerDock.h"
#include "gui/sequencer/node/KuiSeqNode.h"
#include "gui/sequencer/node/KuiSeqNodeFactory.h"
#include "gui/sequencer/node/entry/KuiSeqEntry.h"

#include <QAction>
#include <QSignalSpy>

namespace menuacquisition {

// How a run from an imager's menu ended: whether it ended within the wait, its node's end
// state and message, and the cube window it opened (null when none).
struct MenuRun
{
    bool ended = false;
    int state = -1;
    QString message;
    KcCubeCPtr cube;
};

// The node that an imager's menu entry adds to the current sequence tab (its edit dialog
// answered with the name and plan), run there with the virtual clock moving, until it has
// ended and the cube it sent (if any) has its window, or its window was refused by `refused`;
// the node's kind in *kind when asked.
inline MenuRun runFromMenu(QAction* entry, const QString& name, double start, double stop, double step,
                           KdVirtualClock& clock, t_NodeType* kind = nullptr, int waitMs = testsupport::kGenerousWaitMs,
                           const KuiDataMgr::RefusedCubeWindows* refused = nullptr)
{
    MenuRun run;
    KuiDataMgr* dataMgr = KuiCorvaneApp::instance()->dataMgr();
    KuiSequencer* editor = KuiCorvaneApp::instance()->sequencerDock()->currentEditor();
    if (!editor)
        return run;
    KuiSeqModel* model = editor->sequencePanel()->model();
    const int nodes = model->nodes().size();
    const KuiSeqNodeEditHandler previous = KuiSeqNodeFactory::editHandler();
    KuiSeqNodeFactory::setEditHandler([&](KuiSeqNode* node, QWidget*) {
        node->getPropertyEntry("CubeName")->setInputText(name);
        node->getPropertyEntry("Start")->setInputText(QString::number(start));
        node->getPropertyEntry("Stop")->setInputText(QString::number(stop));
        node->getPropertyEntry("Step")->setInputText(QString::number(step));
        return true;
    });
    entry->trigger();
    KuiSeqNodeFactory::setEditHandler(previous);
    if (model->nodes().size() != nodes + 1)
        return run;
    KuiSeqNode* node = model->nodes().last();
    if (kind)
        *kind = node->getType();
    const int before = dataMgr->mdiIdsByType(1).size();
    const int refusedBefore = refused ? refused->refused() : 0;
    const auto windowsRefused = [&] { return refused ? refused->refused() - refusedBefore : 0; };
    QSignalSpy finished(node, &KuiSeqNode::sigFinished);
    QSignalSpy cubes(node, SIGNAL(sigNewCube(KcCubeCPtr)));
    QSignalSpy complete(model, &KuiSeqModel::sigExecutionComplete);
    model->executeNode(model->nodes().size() - 1);
    run.ended = testsupport::waitUntil(
        [&] {
            clock.advance(50);
            return !complete.isEmpty()
                && dataMgr->mdiIdsByType(1).size() + windowsRefused() == before + cubes.count();
        },
        waitMs);
    if (!finished.isEmpty()) {
        run.state = finished.first().at(0).toInt();
        run.message = finished.first().at(1).toString();
    }
    if (run.ended && dataMgr->mdiIdsByType(1).size() == before + 1) {
        KuiMdiChildImageViewer* viewer = dataMgr->imageViewerById(dataMgr->mdiIdsByType(1).last());
        run.cube = viewer ? viewer->getData() : KcCubeCPtr();
    }
    return run;
}

// The cube a run from an imager's menu opens (see runFromMenu); null when none within waitMs.
inline KcCubeCPtr acquireFromMenu(QAction* entry, const QString& name, double start, double stop, double step,
                                  KdVirtualClock& clock, t_NodeType* kind = nullptr, int waitMs = testsupport::kGenerousWaitMs)
{
    return runFromMenu(entry, name, start, stop, step, clock, kind, waitMs).cube;
}

} // namespace menuacquisition

#endif // MENUACQUISITION_H
