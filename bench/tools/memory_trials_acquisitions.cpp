#include "memory_trials_acquisitions.h"

#include "gui/CorvaneApp/KuiCorvaneApp.h"
#include "gui/sequencer/KuiSeqModel.h"
#include "gui/sequencer/KuiSeqWidget.h"
#include "gui/sequencer/KuiSequencer.h"
#include "gui/sequencer/KuiSequencerDock.h"
#include "gui/sequencer/node/KuiSeqNode.h"
#include "gui/sequencer/node/KuiSeqNodeFactory.h"
#include "gui/sequencer/node/entry/KuiSeqEntry.h"
#include "gui/system/KuiSystemMgr.h"
#include "system/proxy/KNodeType.h"

#include <QAction>
#include <QMenu>

#include <algorithm>

namespace trials {

QString connectSimulatedImager(KuiCorvaneApp* window)
{
    QAction* connect = nullptr;
    for (QAction* action : window->findChildren<QAction*>())
        if (action->text() == QLatin1String("Connect...") && action->isEnabled())
            connect = action;
    if (!connect)
        return QStringLiteral("no Connect command");
    connect->trigger();
    if (KuiSystemMgr::instance()->systemIds().size() != 1)
        return QStringLiteral("the simulated imager did not connect");
    return QString();
}

KuiSequencer* buildAcquisitionSequence(KuiCorvaneApp* window, const Options& o, const Kind& kind, QString* error)
{
    KuiSequencer* editor = window->sequencerDock()->currentEditor();
    if (!editor) {
        *error = "no sequence tab";
        return nullptr;
    }
    const QString entryText = QLatin1String(kind.acquisition);
    QAction* entry = findAction(editor->addNodeMenu(), entryText);
    if (!entry) {
        *error = "no " + entryText + " entry";
        return nullptr;
    }
    const KuiSeqNodeEditHandler previous = KuiSeqNodeFactory::editHandler();
    KuiSeqNodeFactory::setEditHandler([&](KuiSeqNode* node, QWidget*) {
        node->getPropertyEntry("CubeName")->setInputText(QStringLiteral("acquired"));
        node->getPropertyEntry("Start")->setInputText(QStringLiteral("450"));
        node->getPropertyEntry("Stop")->setInputText(QStringLiteral("750"));
        node->getPropertyEntry("Step")->setInputText(QString::number(300.0 / std::max(1, o.planes - 1), 'g', 12));
        return true;
    });
    entry->trigger();
    KuiSeqNodeFactory::setEditHandler(previous);
    int expected = 1;
    if (kind.node) {
        // The processing node's own edit dialog is accepted as it opens; its entries are set after.
        const bool arithmetic = QLatin1String(kind.node) == QLatin1String("Arithmetic");
        if (KuiSeqNode* node = editor->addNodeOfType(arithmetic ? KNodeType::Arithmetic : KNodeType::Register)) {
            setNodeEntries(node, arithmetic, QStringLiteral("Last Cube"), o.outputType);
            node->updateValidity();
        }
        ++expected;
    }
    if (editor->sequencePanel()->model()->nodes().size() != expected) {
        *error = QStringLiteral("the %1 node(s) were not added").arg(expected);
        return nullptr;
    }
    return editor;
}

} // namespace trials
