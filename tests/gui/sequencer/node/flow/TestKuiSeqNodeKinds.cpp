/*
 * Runs the variable edit, delay and operator message nodes of the sequencer and checks the state,
 * message, description and progress they end with. SeqKindRun puts one node at the head of a
 * harness model, runs it and keeps what its finish signal carried. Cases with an abort pending or
 * a second start call slotExecute directly, so their spies are attached first. Most delay cases
 * install a virtual clock before the node is made and measure waits in its milliseconds; the abort
 * and destruction case uses real time. Dialogs are answered by scoped responders, so nobody has to
 * close them.
 */
#include "gui/sequencer/SeqTestNodes.h"
#include "TestSupport.h"

#include "drivers/KdClock.h"
#include "gui/CorvaneApp/KuiDialogs.h"
#include "gui/sequencer/node/flow/KuiSeqNodeDelay.h"
#include "gui/sequencer/node/flow/KuiSeqNodeOpInstr.h"
#include "gui/sequencer/variable/KuiExpressionEditDialog.h"
#include "util/KThreadStart.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Runs one node alone through a model and waits for its end.
struct SeqKindRun {
    SeqHarness h;
    KuiSeqNode* node = nullptr;
    QSignalSpy* finished = nullptr;

    // Has to come before run(), which attaches its spy to node.
    void put(KuiSeqNode* n)
    {
        node = n;
        h.model.insertNode(0, n);
    }
    // True only when the harness reports the end and exactly one finish was emitted, so a node
    // that finishes twice fails. The spy is new at each call, which lets the same node be run
    // again.
    bool run()
    {
        QSignalSpy spy(node, &KuiSeqNode::sigFinished);
        const bool ended = h.run(0);
        // The signal carries the state first and the message second. Without a finish the two
        // become -1 and an empty text, so nothing of a former run remains.
        lastState = spy.isEmpty() ? -1 : spy.first().at(0).toInt();
        lastMessage = spy.isEmpty() ? QString() : spy.first().at(1).toString();
        return ended && spy.count() == 1;
    }
    int lastState = -1;
    QString lastMessage;
};

// n starts at 4 and n+1 makes it 5, with progress 0 then 1 and a single value sent. The same node
// then runs with its variable gone, and last with an abort pending.
TEST(SeqVarEditNode, RunsTheExpressionAndReportsFailures)
{
    SeqKindRun r;
    r.h.vars = {KuiSeqVar("n", 4.0)};
    KuiSeqNodeVarEdit* node = r.h.varEdit("n", "n+1");
    r.put(node);
    EXPECT_EQ(node->getDescription(), "n := n+1");
    QSignalSpy progress(node, &KuiSeqNode::sigProgressChanged);
    QSignalSpy changed(node, &KuiSeqNodeVarEdit::sigChangeVariableValue);
    ASSERT_TRUE(r.run());
    EXPECT_EQ(r.lastState, KExecState::Done);
    EXPECT_EQ(r.lastMessage, "");
    EXPECT_EQ(r.h.vars.at(0).getNumber(), 5.0);
    ASSERT_EQ(progress.count(), 2);
    EXPECT_EQ(progress.at(0).at(0).toDouble(), 0.0);
    EXPECT_EQ(progress.at(1).at(0).toDouble(), 1.0);
    EXPECT_EQ(changed.count(), 1);

    // The variable has gone since the last validation.
    KuiScopedDialogResponder quiet([](const KuiDialogs::Request&) { return KuiDialogs::Answer(); });
    r.h.vars.clear();
    ASSERT_TRUE(r.run());
    EXPECT_EQ(r.lastState, KExecState::Error);
    EXPECT_EQ(r.lastMessage, "Variable n doesn't exist");
    // The failed run leaves Error; checking again while n is still absent turns the state to
    // Invalid.
    node->updateValidity();
    EXPECT_EQ(node->getState(), KExecState::Invalid);

    // An abort pending: no evaluation, no variable sent.
    r.h.vars = {KuiSeqVar("n", 4.0)};
    // The first run left one entry here. Once emptied, a count of 0 below speaks for the aborted
    // start alone.
    changed.clear();
    QSignalSpy finished(node, &KuiSeqNode::sigFinished);
    r.h.requestAbort();
    // No wait follows, so the finish has to be emitted before slotExecute returns.
    node->slotExecute();
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), KExecState::Aborted);
    EXPECT_EQ(finished.at(0).at(1).toString(), "Aborted by user");
    EXPECT_EQ(changed.count(), 0);
}

TEST(SeqVarEditNode, RenameFileFormAndEdit)
{
    SeqHarness h;
    h.vars = {KuiSeqVar("n", 1.0)};
    // These nodes are not put in a model, so the test owns and deletes them.
    std::unique_ptr<KuiSeqNodeVarEdit> plus(h.varEdit("N", "n + 1"));
    std::unique_ptr<KuiSeqNodeVarEdit> times(h.varEdit("n", "n * 2"));
    plus->renameVariable("n", "count");
    times->renameVariable("n", "count");
    EXPECT_EQ(plus->getVariableName(), "count");
    EXPECT_EQ(plus->getExpression(), "count + 1");
    EXPECT_EQ(times->getExpression(), "n * 2");
    h.vars = {KuiSeqVar("count", 1.0)};
    // This node still reads n while the list now holds only count, so the check makes it Invalid.
    times->updateValidity();
    EXPECT_EQ(times->getState(), KExecState::Invalid);

    QDomDocument document;
    QDomElement element = document.createElement("Node");
    document.appendChild(element);
    plus->serialize(element);
    // The text is compared whole: another element name or order changes the file form and fails
    // here.
    EXPECT_EQ(compactXml(element), "<Node><Type>VariableEdition</Type><Properties/><AssignedVar>count</AssignedVar>"
                                   "<Expression>count + 1</Expression></Node>");
    // A missing field is logged at its fixed line, which log readers match.
    const struct {
        const char* fields;
        const char* logged;
    } incomplete[] = {
        {"<AssignedVar>a</AssignedVar>",
         "Sequencer node (Variable Edition): field 'Expression' in is missing or corrupted.|78|"
         "gui/sequencer/node/flow/KuiSeqNodeVarEdit"},
        {"<Expression>1</Expression>",
         "Sequencer node (Variable Edition): field 'AssignedVar' in is missing or corrupted.|73|"
         "gui/sequencer/node/flow/KuiSeqNodeVarEdit"},
    };
    testsupport::LogCapture log("WRN");
    for (const auto& c : incomplete) {
        // The count taken before parsing is also the index of the first line this fragment logs.
        const int before = log.allLines().size();
        const QString xml = QString("<Node><Type>VariableEdition</Type><Properties/>%1</Node>").arg(c.fields);
        EXPECT_EQ(KuiSeqNode::createFromXml(&h, parseFragment(xml)), nullptr);
        const QStringList lines = log.allLines();
        ASSERT_GT(lines.size(), before);
        // Only the end is compared, so whatever the log writes ahead of the message plays no part.
        EXPECT_TRUE(lines.at(before).endsWith(c.logged)) << lines.at(before).toStdString();
    }

    // The edit dialog, answered through the dialog seam.
    KuiScopedDialogResponder responder([](const KuiDialogs::Request& request) {
        auto* dialog = qobject_cast<KuiExpressionEditDialog*>(request.dialog);
        KuiDialogs::Answer answer;
        // A request that carries another dialog, or none, gets the default answer.
        if (dialog == nullptr)
            return answer;
        EXPECT_EQ(dialog->variableCombo()->currentText(), "count");
        // An expression that stops after its operator is incomplete and disables OK; count * 3
        // enables it again.
        dialog->expressionEdit()->setText("count * ");
        dialog->slotValidateExpression();
        EXPECT_FALSE(dialog->buttonBox()->button(QDialogButtonBox::Ok)->isEnabled());
        dialog->expressionEdit()->setText("count * 3");
        dialog->slotValidateExpression();
        EXPECT_TRUE(dialog->buttonBox()->button(QDialogButtonBox::Ok)->isEnabled());
        answer.dialogResult = QDialog::Accepted;
        return answer;
    });
    EXPECT_TRUE(plus->edit(nullptr));
    EXPECT_EQ(plus->getDescription(), "count := count * 3");
    EXPECT_EQ(plus->getState(), KExecState::Ready);
}

TEST(SeqDelayNode, CountsDownInVirtualTime)
{
    // Clock and scope are declared ahead of r, so they are destroyed after it and the clock stays
    // in place as long as r does.
    KdVirtualClock clock;
    KdClockScope scope(&clock);
    SeqKindRun r;
    auto* delay = new KuiSeqNodeDelay(&r.h);
    r.put(delay);
    delay->getPropertyEntry("Delay")->setInputText("2.5");
    delay->updateDescription();
    EXPECT_EQ(delay->getDescription(), "Wait { 2.5 } seconds");
    // Attached after updateDescription(), so the texts recorded are those of the run alone.
    QSignalSpy described(delay, &KuiSeqNode::sigDescriptionChanged);
    QSignalSpy progress(delay, &KuiSeqNode::sigProgressChanged);
    ASSERT_TRUE(r.run());
    EXPECT_EQ(r.lastState, KExecState::Done);
    EXPECT_EQ(r.lastMessage, "Executed Successfully");
    QStringList texts;
    for (const QList<QVariant>& args : described)
        texts << args.at(0).toString();
    // The time left is rounded up to whole seconds: 2.5 shows as 3, then 2 and 1, each sent once.
    // The resting description comes back last.
    EXPECT_EQ(texts, QStringList({"Wait 2.5 second(s) (Remains 3 seconds)", "Wait 2.5 second(s) (Remains 2 seconds)",
                                  "Wait 2.5 second(s) (Remains 1 seconds)", "Wait { 2.5 } seconds"}));
    ASSERT_GT(progress.count(), 2);
    // Progress does not reach 1 even on success, and the last value sent is 0.
    for (const QList<QVariant>& args : progress)
        EXPECT_LT(args.at(0).toDouble(), 1.0);
    EXPECT_EQ(progress.last().at(0).toDouble(), 0.0);
    // At least the 2500 ms asked for must pass, and the overshoot has to stay under 100 ms times
    // the time scale.
    EXPECT_GE(clock.elapsed(), 2500);
    EXPECT_LT(clock.elapsed(), 2500 + 100 * testsupport::kTimeScale);

    // Run again at once (a loop): the same thread serves.
    clock.advance(1);
    // Zero, a negative number and a text that is no number all succeed without moving the clock.
    for (const char* value : {"0", "-1", "abc"}) {
        delay->getPropertyEntry("Delay")->setInputText(value);
        // elapsed() adds up over the runs, so each case compares with its own start.
        const std::int64_t before = clock.elapsed();
        ASSERT_TRUE(r.run()) << value;
        EXPECT_EQ(r.lastMessage, "Executed Successfully") << value;
        EXPECT_EQ(clock.elapsed(), before) << value;
    }
    // A pending abort: no wait at all.
    delay->getPropertyEntry("Delay")->setInputText("100");
    r.h.requestAbort();
    const std::int64_t before = clock.elapsed();
    QSignalSpy finished(delay, &KuiSeqNode::sigFinished);
    delay->slotExecute();
    // wait() counts only signals that arrive while it waits, so this finish has to come through
    // the event loop and not from inside slotExecute.
    ASSERT_TRUE(finished.wait(testsupport::kGenerousWaitMs));
    EXPECT_EQ(finished.first().at(0).toInt(), KExecState::Aborted);
    EXPECT_EQ(finished.first().at(1).toString(), "Aborted by user");
    EXPECT_EQ(clock.elapsed(), before);
    // The aborted start still leaves the resting text, with the new value, though
    // updateDescription() was not called.
    EXPECT_EQ(delay->getDescription(), "Wait { 100 } seconds");
}

TEST(SeqDelayNode, RefusesMoreThanADay)
{
    // A day at most, as for the other timed nodes: a longer delay, typed or from a variable,
    // is refused at once, without a wait or a countdown.
    KdVirtualClock clock;
    KdClockScope scope(&clock);
    KuiScopedDialogResponder responder([](const KuiDialogs::Request&) { return KuiDialogs::Answer(); });
    SeqKindRun r;
    r.h.vars = {KuiSeqVar("long", 1e300)};
    auto* delay = new KuiSeqNodeDelay(&r.h);
    r.put(delay);
    // 86400.5 lies just past the limit. 1e300 typed and 1e300 held by a variable must give the
    // same text, with the number printed as 1e+300.
    const struct
    {
        const char* value;
        const char* message;
    } cases[] = {
        {"86400.5", "Invalid delay: 86400.5 seconds (a delay is at most 86400 seconds)"},
        {"1e300", "Invalid delay: 1e+300 seconds (a delay is at most 86400 seconds)"},
        {"$long", "Invalid delay: 1e+300 seconds (a delay is at most 86400 seconds)"},
    };
    for (const auto& c : cases) {
        delay->getPropertyEntry("Delay")->setInputText(c.value);
        delay->updateDescription();
        // Made anew after updateDescription(), so an empty spy means that the run itself changed
        // no text.
        QSignalSpy described(delay, &KuiSeqNode::sigDescriptionChanged);
        ASSERT_TRUE(r.run()) << c.value;
        EXPECT_EQ(r.lastState, KExecState::Error) << c.value;
        EXPECT_EQ(r.lastMessage, c.message) << c.value;
        EXPECT_TRUE(described.isEmpty()) << c.value;
        EXPECT_EQ(clock.elapsed(), 0) << c.value;
    }
}

TEST(SeqDelayNode, RunsAgainAtOnceInsideALoop)
{
    // Each pass starts the delay right after its previous finish came back: the same worker
    // thread serves every pass, and no start is lost to a thread that is shutting down.
    KdVirtualClock clock;
    KdClockScope scope(&clock);
    SeqHarness h;
    // The pair holds the two ends of the loop, which have to enclose the nodes to repeat in the
    // list given to the model.
    const auto loop = h.loop("4");
    auto* delay = new KuiSeqNodeDelay(&h);
    delay->getPropertyEntry("Delay")->setInputText("0.2");
    h.model.setNodes({loop.first, delay, h.journal("after"), loop.second});
    QSignalSpy finished(delay, &KuiSeqNode::sigFinished);
    ASSERT_TRUE(h.run());
    EXPECT_EQ(finished.count(), 4);
    EXPECT_EQ(h.visits.count("after"), 4);
    // Four passes of 0.2 seconds make 800 ms.
    EXPECT_GE(clock.elapsed(), 800);
}

TEST(SeqDelayNode, AThreadTheSystemRefusesEndsTheRunInErrorAndTheNextRunWaits)
{
    // The system refuses the node's thread (its memory or threads exhausted): the run ends at
    // once in error with the cause, instead of waiting for good for a worker that never gets
    // the start; the next run starts the thread and waits.
    KdVirtualClock clock;
    KdClockScope scope(&clock);
    KuiScopedDialogResponder responder([](const KuiDialogs::Request&) { return KuiDialogs::Answer(); });
    SeqKindRun r;
    auto* delay = new KuiSeqNodeDelay(&r.h);
    r.put(delay);
    delay->getPropertyEntry("Delay")->setInputText("0.5");
    {
        // Starts are refused only inside this block, and only for this thread name; the run after
        // it gets its thread.
        KThreadStart::RefusedStarts refused([](const QString& name) { return name == "Delay node"; });
        ASSERT_TRUE(r.run());
        // One refusal in all: the node does not try again within the run.
        EXPECT_EQ(refused.refused(), 1);
    }
    EXPECT_EQ(r.lastState, KExecState::Error);
    EXPECT_EQ(r.lastMessage.toStdString(),
              "The node cannot start: the system could not start a thread for it (Invalid argument).");
    EXPECT_EQ(clock.elapsed(), 0);
    ASSERT_TRUE(r.run());
    EXPECT_EQ(r.lastState, KExecState::Done);
    EXPECT_EQ(r.lastMessage, "Executed Successfully");
    EXPECT_GE(clock.elapsed(), 500);
}

TEST(SeqDelayNode, AbortDuringTheWaitAndDestructionWhileCounting)
{
    // Real clock, a long delay: the abort ends it within a step, the destructor within a step.
    SeqHarness h;
    auto* delay = new KuiSeqNodeDelay(&h);
    delay->getPropertyEntry("Delay")->setInputText("30");
    h.model.insertNode(0, delay);
    QSignalSpy progress(delay, &KuiSeqNode::sigProgressChanged);
    QSignalSpy done(&h.model, &KuiSeqModel::sigExecutionComplete);
    h.model.executeNode(0);
    // The first progress signal shows that the count has begun. An abort requested earlier would
    // be a pending one, not one during the wait.
    ASSERT_TRUE(progress.wait(testsupport::kGenerousWaitMs)); // counting
    h.requestAbort();
    // The end may already have been recorded, and wait() would then miss it, so the count is
    // looked at first.
    ASSERT_TRUE(done.count() == 1 || done.wait(testsupport::kGenerousWaitMs));
    EXPECT_EQ(delay->getState(), KExecState::Aborted);
    EXPECT_EQ(delay->getProgress(), 0.0);

    // This node stays out of the model, so the test can delete it while it counts.
    auto* counting = new KuiSeqNodeDelay(&h);
    counting->getPropertyEntry("Delay")->setInputText("30");
    // The flag is still set from the first half and would abort this start.
    h.setAbortRequested(false);
    QSignalSpy started(counting, &KuiSeqNode::sigProgressChanged);
    counting->slotExecute();
    ASSERT_TRUE(started.wait(testsupport::kGenerousWaitMs));
    // Started again before its finish came back: refused, the first count goes on.
    QSignalSpy finished(counting, &KuiSeqNode::sigFinished);
    counting->slotExecute();
    // The refused start emits its Error on the spot, while the 30 second count has not finished,
    // hence a single entry.
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.first().at(0).toInt(), KExecState::Error);
    delete counting; // stops the worker and waits for its thread
}

TEST(SeqOpInstrNode, ShowsTheTextThroughTheDialogSeam)
{
    QStringList shown;
    KuiScopedDialogResponder responder([&shown](const KuiDialogs::Request& request) {
        shown << request.title + "|" + request.text;
        return KuiDialogs::Answer();
    });
    SeqKindRun r;
    // The value reaches the dialog request unchanged, tags included.
    r.h.vars = {KuiSeqVar("msg", QString("Load <b>sample</b> 2"))};
    auto* node = new KuiSeqNodeOpInstr(&r.h);
    r.put(node);
    node->getPropertyEntry("Message")->setInputText("$msg");
    node->updateDescription();
    // The description keeps the input as typed; only the box shows the value of the variable.
    EXPECT_EQ(node->getDescription(), "Display { $msg }");
    ASSERT_TRUE(r.run());
    EXPECT_EQ(r.lastState, KExecState::Done);
    EXPECT_EQ(shown, QStringList({"Operator instructions|Load <b>sample</b> 2"}));
    // A text of a megabyte would hold the window for a minute: the box shows its beginning.
    r.h.vars = {KuiSeqVar("msg", QString(KuiSeqVar::maxTextLength, 'x'))};
    ASSERT_TRUE(r.run());
    // Of the 1048576 characters the box keeps the first 1000 and states the whole length.
    EXPECT_EQ(shown.last(), "Operator instructions|" + QString(1000, 'x') + "... (1048576 characters)");
    // Leaves the one entry of the first run, so a size of 1 at the end means the aborted start
    // opened no box.
    shown.removeLast();
    r.h.requestAbort();
    QSignalSpy finished(node, &KuiSeqNode::sigFinished);
    node->slotExecute();
    EXPECT_EQ(finished.first().at(1).toString(), "Aborted by user");
    EXPECT_EQ(shown.size(), 1);
}

} // namespace
