#ifndef SEQTESTNODES_H
#define SEQTESTNODES_H

#include "FakeSequencer.h"
#include "TestSupport.h"

#include "gui/sequencer/KuiSeqModel.h"
#include "gui/sequencer/node/KuiSeqNode.h"
#include "gui/sequencer/node/flow/KuiSeqNodeFor.h"
#include "gui/sequencer/node/flow/KuiSeqNodeForEnd.h"
#include "gui/sequencer/node/flow/KuiSeqNodeVarEdit.h"
#include "gui/sequencer/node/entry/KuiSeqEntry.h"

#include <QSignalSpy>
#include <QStringList>

#include <functional>
#include <memory>

// A node that finishes at once with a state the test chooses and writes its label into a
// shared journal, so a test sees the order in which a run visited the nodes.
class SeqJournalNode : public KuiSeqNode
{
public:
    SeqJournalNode(IKuiSequencer* sequencer, const QString& label, QStringList* journal,
                   t_ExecState result = KExecState::Done)
        : KuiSeqNode(sequencer, 0), m_label(label), m_journal(journal), m_result(result)
    {
        setDescription(label);
    }

    void slotExecute(bool fromJump = false) override
    {
        if (finishIfAborted())
            return;
        m_journal->append(fromJump ? m_label + QStringLiteral("*") : m_label);
        if (onRun)
            onRun();
        finish(m_result, m_result == KExecState::Done ? QString() : m_label + QStringLiteral(" failed"));
    }

    // The test aborts the sequence from inside the run, as the editor's abort command would.
    std::function<void()> onRun;

private:
    QString m_label;
    QStringList* m_journal;
    t_ExecState m_result;
};

// A sequence editor as the model and the nodes see it, applying Variable Edition results to
// its list as the editor does (names it does not hold are ignored).
class SeqHarness : public FakeSequencer
{
public:
    SeqHarness() : model(nullptr) {}

    void applyVariable(const KuiSeqVar& variable)
    {
        const int index = findVariable(vars, variable.getName());
        if (index >= 0)
            vars[index] = variable;
    }

    KuiSeqNode* journal(const QString& label, t_ExecState result = KExecState::Done)
    {
        return new SeqJournalNode(this, label, &visits, result);
    }

    KuiSeqNodeVarEdit* varEdit(const QString& name, const QString& expression)
    {
        auto* node = new KuiSeqNodeVarEdit(this);
        node->setVariableName(name);
        node->setExpression(expression);
        node->updateDescription();
        QObject::connect(node, &KuiSeqNodeVarEdit::sigChangeVariableValue,
                         [this](const KuiSeqVar& variable) { applyVariable(variable); });
        return node;
    }

    // A For holding the count text and its End For, linked.
    std::pair<KuiSeqNode*, KuiSeqNode*> loop(const QString& count)
    {
        auto* opener = new KuiSeqNodeFor(this);
        opener->getPropertyEntry(QStringLiteral("Loop"))->setInputText(count);
        opener->updateDescription();
        auto* closer = new KuiSeqNodeForEnd(this);
        opener->setLinkedNode(closer);
        closer->setLinkedNode(opener);
        return {opener, closer};
    }

    // Runs the whole sequence (or one row) and waits for its end; false when it did not end.
    bool run(int row = -2)
    {
        QSignalSpy done(&model, &KuiSeqModel::sigExecutionComplete);
        setAbortRequested(false);
        if (row == -2)
            model.executeAll();
        else
            model.executeNode(row);
        return done.count() == 1 || done.wait(testsupport::kGenerousWaitMs);
    }

    QStringList visits;
    KuiSeqModel model;
};

#endif // SEQTESTNODES_H
