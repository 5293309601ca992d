/*
 * Builds and measures an imager acquisition by driving the program's own menu actions and sequence
 * nodes. Connecting comes first, since the acquisition node is then added to the current sequence
 * tab and its plane count is asked of the connected imager. The count is read back from the first
 * node of that tab, so the acquisition has to stay ahead of any processing node. The step is
 * worked out in one place, so the planes counted follow from the very text typed into the node.
 */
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
#include "system/filter/IKcProxyFilter.h"
#include "system/imager/KcImagerAcq.h"
#include "system/imager/KcProxyImager.h"
#include "system/proxy/KNodeType.h"

#include <QAction>
#include <QMenu>

#include <algorithm>

namespace trials {

namespace {

// The step of `planes` planes evenly over 450 to 750 nm, as the node's entry gives it.
QString stepText(const Options& o)
{
    // Both ends are planes, so 601 planes make 600 steps of 0.5 nm; a single plane gets a step of
    // 300 rather than a division by zero.
    return QString::number(300.0 / std::max(1, o.planes - 1), 'g', 12);
}

} // namespace

QString connectSimulatedImager(KuiCorvaneApp* window)
{
    QAction* connect = nullptr;
    for (QAction* action : window->findChildren<QAction*>())
        if (action->text() == QLatin1String("Connect...") && action->isEnabled())
            connect = action;
    if (!connect)
        return QStringLiteral("no Connect command");
    // The system is counted as soon as the trigger returns, so the dialog must have been answered
    // by then. Exactly one is accepted: a system connected earlier would fail this too.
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
    // The edit handler is shared by the whole factory and this one refers to locals, so the
    // previous one is put back before anything can return.
    const KuiSeqNodeEditHandler previous = KuiSeqNodeFactory::editHandler();
    KuiSeqNodeFactory::setEditHandler([&](KuiSeqNode* node, QWidget*) {
        node->getPropertyEntry("CubeName")->setInputText(QStringLiteral("acquired"));
        node->getPropertyEntry("Start")->setInputText(QStringLiteral("450"));
        node->getPropertyEntry("Stop")->setInputText(QStringLiteral("750"));
        node->getPropertyEntry("Step")->setInputText(stepText(o));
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
    // A node that could not be created is caught here, as is a tab that already held nodes.
    if (editor->sequencePanel()->model()->nodes().size() != expected) {
        *error = QStringLiteral("the %1 node(s) were not added").arg(expected);
        return nullptr;
    }
    return editor;
}

int acquiredPlanes(KuiSequencer* editor, const Options& o)
{
    const QList<KuiSeqNode*>& nodes = editor->sequencePanel()->model()->nodes();
    const KuiSeqEntry* proxy = nodes.isEmpty() ? nullptr : nodes.first()->getPropertyEntry(QStringLiteral("Proxy"));
    if (!proxy)
        return -1;
    QSharedPointer<KcProxyImager> imager;
    KuiSystemMgr::instance()->getProxy<KcProxyImager>(proxy->getValue().toString(), &imager, nullptr);
    QString mode;
    if (!imager || !imager->filter() || imager->filter()->getFilteringMode(mode) != 0)
        return -1;
    // Parsed back from the text, so that its rounding to 12 digits is the node's too.
    const double step = stepText(o).toDouble();
    QList<double> wavelengths;
    QList<double> exposures;
    QList<QString> filters;
    for (const QPointF& point : KcImagerAcq::makePlan(450.0, 750.0, step, 0.0)) {
        wavelengths << point.x();
        exposures << point.y();
    }
    // The imager widens these lists in place, so the size is read only after the call succeeds.
    if (imager->wavelengthsToCoverGradient(mode, step, wavelengths, exposures, filters) != 0)
        return -1;
    return wavelengths.size();
}

} // namespace trials
