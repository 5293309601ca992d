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

// The node that an imager's menu entry adds to the current sequence tab (its edit dialog
// answered with the name and plan), run there with the virtual clock moving: the cube it
// opens (null when none within waitMs), and the node's kind in *kind when asked.
inline KcCubeCPtr acquireFromMenu(QAction* entry, const QString& name, double start, double stop, double step,
                                  KdVirtualClock& clock, t_NodeType* kind = nullptr, int waitMs = testsupport::kGenerousWaitMs)
{
    KuiDataMgr* dataMgr = KuiCorvaneApp::instance()->dataMgr();
    KuiSequencer* editor = KuiCorvaneApp::instance()->sequencerDock()->currentEditor();
    if (!editor)
        return {};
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
        return {};
    if (kind)
        *kind = model->nodes().last()->getType();
    const int before = dataMgr->mdiIdsByType(1).size();
    QSignalSpy complete(model, &KuiSeqModel::sigExecutionComplete);
    model->executeNode(model->nodes().size() - 1);
    const bool opened = testsupport::waitUntil(
        [&] {
            clock.advance(50);
            return !complete.isEmpty() && dataMgr->mdiIdsByType(1).size() == before + 1;
        },
        waitMs);
    if (!opened)
        return {};
    KuiMdiChildImageViewer* viewer = dataMgr->imageViewerById(dataMgr->mdiIdsByType(1).last());
    return viewer ? viewer->getData() : KcCubeCPtr();
}

} // namespace menuacquisition

#endif // MENUACQUISITION_H
