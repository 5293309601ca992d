#include "SeqTestNodes.h"
#include "TestSupport.h"

#include "gui/CorvaneApp/KuiDialogs.h"

#include <gtest/gtest.h>

namespace {

// Records every box the model shows and answers it with the chosen button.
struct SeqModelBoxes {
    QStringList titles;
    QStringList texts;
    QMessageBox::StandardButton answer = QMessageBox::No;
    KuiScopedDialogResponder responder{[this](const KuiDialogs::Request& request) {
        titles << request.title;
        texts << request.text;
        KuiDialogs::Answer reply;
        reply.button = answer;
        return reply;
    }};
};

TEST(SeqModelRun, NodesRunInOrderAndEmptyRunsEndAtOnce)
{
    SeqHarness h;
    EXPECT_TRUE(h.run());
    EXPECT_TRUE(h.run(-1)); // single run without a row
    h.model.insertNode(0, h.journal("a"));
    h.model.insertNode(1, h.journal("b"));
    h.model.insertNode(-5, h.journal("first"));  // clamped to the start
    h.model.insertNode(99, h.journal("last"));   // clamped to the end
    ASSERT_TRUE(h.run());
    EXPECT_EQ(h.visits, QStringList({"first", "a", "b", "last"}));
    h.visits.clear();
    ASSERT_TRUE(h.run(2));
    EXPECT_EQ(h.visits, QStringList({"b"}));
}

TEST(SeqModelRun, LoopsRepeatTheirBodyAndNest)
{
    // For(2) [ x, For(3) [ y ] ] z : the inner body runs 6 times, the outer's other node twice.
    SeqHarness h;
    const auto outer = h.loop("2");
    const auto inner = h.loop("3");
    const QList<KuiSeqNode*> nodes{outer.first, h.journal("x"), inner.first, h.journal("y"),
                                   inner.second, outer.second, h.journal("z")};
    h.model.setNodes(nodes);
    ASSERT_TRUE(h.run());
    EXPECT_EQ(h.visits.count("x"), 2);
    EXPECT_EQ(h.visits.count("y"), 6);
    EXPECT_EQ(h.visits.last(), "z");
    EXPECT_EQ(outer.first->getState(), KExecState::Done);
    EXPECT_DOUBLE_EQ(outer.first->getProgress(), 1.0);
    // Depth and loop role of each row.
    const int depths[] = {0, 1, 1, 2, 1, 0, 0};
    const int roles[] = {1, 0, 1, 0, 2, 2, 0};
    for (int row = 0; row < 7; ++row) {
        EXPECT_EQ(h.model.data(h.model.index(row, 1), KuiSeqModel::DepthRole).toInt(), depths[row]) << row;
        EXPECT_EQ(h.model.data(h.model.index(row, 1), KuiSeqModel::LoopRole).toInt(), roles[row]) << row;
    }
}

TEST(SeqModelRun, LoopCountsFromVariablesAndEdges)
{
    struct Case {
        const char* count;
        int bodyRuns;
        t_ExecState forState;
    } cases[] = {{"0", 0, KExecState::Done}, {"-3", 0, KExecState::Done}, {"$n", 4, KExecState::Done},
                 {"2", 2, KExecState::Done}};
    for (const Case& c : cases) {
        SeqHarness h;
        h.vars = {KuiSeqVar("n", 4.0)};
        const auto loop = h.loop(c.count);
        h.model.setNodes({loop.first, h.journal("body"), loop.second, h.journal("after")});
        ASSERT_TRUE(h.run()) << c.count;
        EXPECT_EQ(h.visits.count("body"), c.bodyRuns) << c.count;
        EXPECT_EQ(h.visits.last(), "after") << c.count;
        EXPECT_EQ(loop.first->getState(), c.forState) << c.count;
    }
}

TEST(SeqModelRun, VariableChangedInsideTheBodyEndsTheLoop)
{
    SeqHarness h;
    h.vars = {KuiSeqVar("n", 5.0)};
    const auto loop = h.loop("$n");
    h.model.setNodes({loop.first, h.journal("body"), h.varEdit("n", "1"), loop.second});
    ASSERT_TRUE(h.run());
    EXPECT_EQ(h.visits.count("body"), 1);
}

TEST(SeqModelRun, AbsurdLoopCountIsRefused)
{
    SeqModelBoxes boxes;
    SeqHarness h;
    const auto loop = h.loop(QString::number(KuiSeqNodeFor::maxLoopCount + 1.0, 'f', 0));
    h.model.setNodes({loop.first, h.journal("body"), loop.second});
    ASSERT_TRUE(h.run());
    EXPECT_TRUE(h.visits.isEmpty());
    EXPECT_EQ(loop.first->getState(), KExecState::Error);
    EXPECT_EQ(boxes.titles, QStringList({"Sequence Error"}));
}

// Going on after a loop whose count is refused goes on after its End For: the body never runs,
// and the question comes once for each time the run reaches the loop (here, each pass of an
// outer loop), not once per pass of a body that should not run at all.
TEST(SeqModelRun, ContinuingAfterARefusedLoopGoesOnAfterItsEnd)
{
    // The box names the count as written or as its variable holds it, not the int it was
    // clamped to.
    const struct {
        QString count;
        QString named;
    } cases[] = {
        {QString::number(KuiSeqNodeFor::maxLoopCount + 1.0, 'f', 0), "10000001"},
        {"1e308", "1e308"},
        {"10000000.5", "10000000.5"},
        {"$huge", "1e+308"},
        {"$over", "10000001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count.toStdString());
        SeqModelBoxes boxes;
        boxes.answer = QMessageBox::Yes;
        SeqHarness h;
        h.vars = {KuiSeqVar("huge", 1e308), KuiSeqVar("over", 10000001.0)};
        const auto outer = h.loop("2");
        const auto refused = h.loop(c.count);
        h.model.setNodes({outer.first, h.journal("before"), refused.first, h.journal("body"), refused.second,
                          h.journal("after"), outer.second, h.journal("end")});
        ASSERT_TRUE(h.run());
        EXPECT_EQ(h.visits, QStringList({"before", "after", "before", "after", "end"}));
        ASSERT_EQ(boxes.titles, QStringList({"Sequence Error", "Sequence Error"}));
        EXPECT_TRUE(boxes.texts.first().startsWith("Invalid sequencer node state: loop count " + c.named
                                                   + " is above 10000000."))
            << boxes.texts.first().toStdString();
        EXPECT_EQ(refused.first->getState(), KExecState::Error);
        EXPECT_EQ(outer.first->getState(), KExecState::Done);
    }
}

TEST(SeqModelRun, ErrorsAskToContinueAndInvalidNodesBlockTheRun)
{
    {
        SeqModelBoxes boxes;
        boxes.answer = QMessageBox::Yes;
        SeqHarness h;
        h.model.setNodes({h.journal("bad", KExecState::NodeError), h.journal("next")});
        ASSERT_TRUE(h.run());
        EXPECT_EQ(h.visits, QStringList({"bad", "next"}));
        EXPECT_EQ(boxes.titles, QStringList({"Sequence Error"}));
        EXPECT_EQ(boxes.texts, QStringList({"bad failed\n Do you want to continue?"}));
    }
    {
        SeqModelBoxes boxes; // answers No
        SeqHarness h;
        h.model.setNodes({h.journal("bad", KExecState::Error), h.journal("next")});
        ASSERT_TRUE(h.run());
        EXPECT_EQ(h.visits, QStringList({"bad"}));
        h.visits.clear();
        ASSERT_TRUE(h.run(0)); // a single run shows "Node Error" and ends
        EXPECT_EQ(boxes.titles.last(), "Node Error");
    }
    {
        SeqModelBoxes boxes;
        SeqHarness h;
        h.model.setNodes({h.journal("a"), h.journal("b")});
        h.model.nodeAt(1)->setState(KExecState::Invalid);
        ASSERT_TRUE(h.run());
        EXPECT_TRUE(h.visits.isEmpty());
        EXPECT_EQ(boxes.titles, QStringList({"Invalid node(s)"}));
        ASSERT_TRUE(h.run(1)); // a single run does not look at validity
        EXPECT_EQ(h.visits, QStringList({"b"}));
    }
}

TEST(SeqModelRun, ErrorBoxesShowTheBeginningOfALongMessage)
{
    // A failure message may carry a computed text; a box laying out a megabyte holds the window.
    SeqModelBoxes boxes;
    SeqHarness h;
    const QString label(5000, 'm'); // the node's message: the label and " failed"
    h.model.setNodes({h.journal(label, KExecState::Error)});
    ASSERT_TRUE(h.run());
    ASSERT_TRUE(h.run(0));
    const QString shown = QString(1000, 'm') + "... (5007 characters)";
    EXPECT_EQ(boxes.titles, QStringList({"Sequence Error", "Node Error"}));
    EXPECT_EQ(boxes.texts, QStringList({shown + "\n Do you want to continue?", shown}));
}

TEST(SeqModelRun, AbortEndsTheRunAtTheNextNode)
{
    SeqHarness h;
    auto* first = static_cast<SeqJournalNode*>(h.journal("a"));
    first->onRun = [&h]() { h.requestAbort(); };
    const auto loop = h.loop("5");
    h.model.setNodes({loop.first, first, loop.second, h.journal("after")});
    QSignalSpy aborts(first, &KuiSeqNode::sigAbort);
    ASSERT_TRUE(h.run());
    EXPECT_EQ(h.visits, QStringList({"a"}));
    EXPECT_EQ(aborts.count(), 1); // the editor's abort reaches every node
    EXPECT_EQ(loop.first->getState(), KExecState::Aborted);
}

// A run cut short inside loops leaves no loop row reading "running": each loop it left takes
// the state that ended the run, the outer loop of an abort inside an inner one too.
TEST(SeqModelRun, LoopsLeftByAnErrorOrAnAbortDoNotStayRunning)
{
    const struct
    {
        const char* label;
        bool abort;
        t_ExecState ended;
    } cases[] = {{"error not gone on from", false, KExecState::Error}, {"abort", true, KExecState::Aborted}};
    for (const auto& c : cases) {
        SeqModelBoxes boxes; // answers No
        SeqHarness h;
        auto* body = static_cast<SeqJournalNode*>(h.journal("a", c.abort ? KExecState::Done : KExecState::Error));
        if (c.abort)
            body->onRun = [&h]() { h.requestAbort(); };
        const auto outer = h.loop("3");
        const auto inner = h.loop("2");
        h.model.setNodes({outer.first, inner.first, body, inner.second, outer.second, h.journal("after")});
        ASSERT_TRUE(h.run()) << c.label;
        EXPECT_EQ(h.visits, QStringList({"a"})) << c.label;
        EXPECT_EQ(outer.first->getState(), c.ended) << c.label;
        EXPECT_EQ(inner.first->getState(), c.ended) << c.label;
    }
}

// A node that stays running until the test ends it, as an acquisition would.
class SeqModelHeldNode : public KuiSeqNode
{
public:
    explicit SeqModelHeldNode(IKuiSequencer* sequencer, QStringList* journal)
        : KuiSeqNode(sequencer, 0), m_journal(journal)
    {
    }
    void slotExecute(bool = false) override { m_journal->append(QStringLiteral("held")); }
    void end() { finish(KExecState::Done, QString()); }

private:
    QStringList* m_journal;
};

// The run follows its node, not its row: rows moved or taken out while a node runs neither
// leave the run waiting forever (refusing every later run) nor let another node's finish
// move it on.
TEST(SeqModelRun, ARunFollowsItsNodeWhenRowsChangeUnderIt)
{
    SeqHarness h;
    auto* held = new SeqModelHeldNode(&h, &h.visits);
    h.model.setNodes({held, h.journal("a"), h.journal("b")});
    QSignalSpy done(&h.model, &KuiSeqModel::sigExecutionComplete);
    h.model.executeAll();
    ASSERT_TRUE(h.model.isRunning());
    h.model.moveDown(0); // a, held, b
    EXPECT_EQ(h.model.currentRow(), 1);
    held->end();
    ASSERT_TRUE(done.wait(testsupport::kGenerousWaitMs));
    EXPECT_EQ(h.visits, QStringList({"held", "b"}));
    EXPECT_FALSE(h.model.isRunning());

    // The running node goes with a new list: the run ends once, and the next run is taken.
    h.visits.clear();
    h.model.executeNode(1);
    ASSERT_TRUE(h.model.isRunning());
    h.model.setNodes({h.journal("c")});
    EXPECT_EQ(done.count(), 2);
    EXPECT_FALSE(h.model.isRunning());
    ASSERT_TRUE(h.run());
    EXPECT_EQ(h.visits, QStringList({"held", "c"}));
}

// A node that reports its finish twice in one run: the second report, still queued when the
// next run of the same node starts, belongs to the old run and must not end the new one.
TEST(SeqModelRun, ASecondFinishOfOneRunDoesNotEndTheNextRun)
{
    SeqHarness h;
    auto* held = new SeqModelHeldNode(&h, &h.visits);
    h.model.setNodes({held});
    QSignalSpy done(&h.model, &KuiSeqModel::sigExecutionComplete);
    bool restarted = false;
    QObject::connect(&h.model, &KuiSeqModel::sigExecutionComplete, &h.model, [&]() {
        if (!restarted) {
            restarted = true;
            h.model.executeNode(0);
        }
    });
    h.model.executeNode(0);
    held->end();
    held->end();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(done.count(), 1);
    EXPECT_TRUE(h.model.isRunning()) << "the old run's second finish ended the new run";
    held->end();
    ASSERT_TRUE(done.count() == 2 || done.wait(testsupport::kGenerousWaitMs));
    EXPECT_FALSE(h.model.isRunning());
    EXPECT_EQ(h.visits, QStringList({"held", "held"}));
}

TEST(SeqModelRun, SingleLoopNodeRunsEndAfterIt)
{
    SeqHarness h;
    const auto loop = h.loop("2");
    h.model.setNodes({loop.first, h.journal("body"), loop.second});
    ASSERT_TRUE(h.run(0));
    EXPECT_TRUE(h.visits.isEmpty());
    EXPECT_EQ(loop.first->getState(), KExecState::Running);
    ASSERT_TRUE(h.run(2));
    EXPECT_TRUE(h.visits.isEmpty());
}

// Rows given as labels: "F1"/"E1" a For and its End For, anything else an ordinary node.
class SeqModelMoveTest : public ::testing::Test
{
protected:
    void build(const QStringList& rows)
    {
        QList<KuiSeqNode*> nodes;
        QMap<QString, KuiSeqNode*> opened;
        for (const QString& row : rows) {
            KuiSeqNode* node = nullptr;
            if (row.startsWith('F')) {
                node = new KuiSeqNodeFor(&h);
                opened[row.mid(1)] = node;
            } else if (row.startsWith('E')) {
                node = new KuiSeqNodeForEnd(&h);
                KuiSeqNode* opener = opened.value(row.mid(1));
                node->setLinkedNode(opener);
                opener->setLinkedNode(node);
            } else {
                node = h.journal(row);
            }
            node->setObjectName(row);
            nodes << node;
        }
        h.model.setNodes(nodes);
    }

    // Rows as labels, each loop node followed by its partner's label.
    QStringList rows() const
    {
        QStringList out;
        for (KuiSeqNode* node : h.model.nodes()) {
            QString text = node->objectName();
            if (node->getLinkedNode() != nullptr)
                text += ">" + node->getLinkedNode()->objectName();
            out << text;
        }
        return out;
    }

    SeqHarness h;
};

TEST_F(SeqModelMoveTest, MovesKeepLoopsNested)
{
    struct Case {
        QStringList before;
        bool up;
        int row;
        QStringList after;
    } cases[] = {
        // ordinary node into and out of a loop
        {{"F1", "a", "E1", "b"}, true, 3, {"F1>E1", "a", "b", "E1>F1"}},
        {{"F1", "a", "E1", "b"}, false, 1, {"F1>E1", "E1>F1", "a", "b"}},
        // an empty loop moves as a whole, and not past the top or the bottom
        {{"a", "F1", "E1"}, true, 2, {"F1>E1", "E1>F1", "a"}},
        {{"F1", "E1", "a"}, true, 1, {"F1>E1", "E1>F1", "a"}},
        {{"F1", "E1", "a"}, false, 0, {"a", "F1>E1", "E1>F1"}},
        {{"a", "F1", "E1"}, false, 1, {"a", "F1>E1", "E1>F1"}},
        // an End For never passes another End For
        {{"F1", "F2", "E2", "E1"}, true, 3, {"F1>E1", "F2>E2", "E2>F2", "E1>F1"}},
        {{"F1", "F2", "E2", "E1"}, false, 2, {"F1>E1", "F2>E2", "E2>F2", "E1>F1"}},
        // a For moving past an End For or a For takes over the loop its new place closes
        {{"F1", "a", "E1", "F2", "b", "E2"}, true, 3, {"F1>E2", "a", "F2>E1", "E1>F2", "b", "E2>F1"}},
        {{"F1", "F2", "a", "E2", "E1"}, true, 1, {"F2>E1", "F1>E2", "a", "E2>F1", "E1>F2"}},
        {{"F1", "a", "E1", "F2", "b", "E2"}, false, 2, {"F1>E2", "a", "F2>E1", "E1>F2", "b", "E2>F1"}},
        {{"F1", "F2", "a", "E2", "E1"}, false, 0, {"F2>E1", "F1>E2", "a", "E2>F1", "E1>F2"}},
        // outside the list nothing moves
        {{"a", "b"}, true, 0, {"a", "b"}},
        {{"a", "b"}, false, 1, {"a", "b"}},
    };
    for (const Case& c : cases) {
        build(c.before);
        if (c.up)
            h.model.moveUp(c.row);
        else
            h.model.moveDown(c.row);
        EXPECT_EQ(rows(), c.after) << c.before.join(' ').toStdString() << (c.up ? " up " : " down ") << c.row;
        // Whatever the move, every loop still pairs as nested brackets.
        QList<KuiSeqNode*> stack;
        for (KuiSeqNode* node : h.model.nodes()) {
            if (node->getType() == KNodeType::For)
                stack << node;
            else if (node->getType() == KNodeType::ForEnd) {
                EXPECT_EQ(node->getLinkedNode(), stack.takeLast());
            }
        }
    }
}

TEST_F(SeqModelMoveTest, RemovingALoopNodeRemovesItsPartner)
{
    build({"F1", "a", "E1", "b"});
    h.model.removeNode(2);
    EXPECT_EQ(rows(), QStringList({"a", "b"}));
    h.model.removeNode(7);
    EXPECT_EQ(h.model.rowCount(), 2);
}

TEST(SeqModelTable, HeadersFlagsAndData)
{
    SeqHarness h;
    h.model.insertNode(0, h.journal("a"));
    EXPECT_EQ(h.model.columnCount(), 2);
    EXPECT_EQ(h.model.headerData(0, Qt::Horizontal).toString(), "Status");
    EXPECT_EQ(h.model.headerData(1, Qt::Horizontal).toString(), "Description");
    EXPECT_FALSE(h.model.headerData(0, Qt::Vertical).isValid());
    EXPECT_TRUE(h.model.flags(h.model.index(0, 1)) & Qt::ItemIsEditable);
    EXPECT_FALSE(h.model.flags(h.model.index(0, 0)) & Qt::ItemIsEditable);
    EXPECT_FALSE(h.model.index(1, 0).isValid());
    EXPECT_FALSE(h.model.index(0, 2).isValid());
    const QVariant state = h.model.data(h.model.index(0, 0));
    ASSERT_TRUE(state.canConvert<t_NodeState>());
    EXPECT_EQ(state.value<t_NodeState>().state, KExecState::Ready);
    EXPECT_EQ(h.model.data(h.model.index(0, 1), Qt::ToolTipRole).toString(), "a");
}

// A new value of a variable: the nodes that name it (ignoring case) are checked again and shown
// again, and only they; a name merely contained in another (v1 in v12) is no reference. The map
// from names to rows is built once and kept while the rows stay.
TEST(SeqModelReferences, ANewValueChecksOnlyTheNodesThatNameItsVariable)
{
    SeqHarness h;
    h.vars = {KuiSeqVar("a", 1.0), KuiSeqVar("b", 2.0), KuiSeqVar("v12", 3.0), KuiSeqVar("n", 2.0)};
    const auto loop = h.loop("$n");
    h.model.setNodes({h.varEdit("a", "a + 1"), h.varEdit("b", "2*A"), h.journal("j"), h.varEdit("b", "v12 + 1"),
                      loop.first, loop.second});
    const struct
    {
        const char* name;
        quint64 checked;
        int first;
        int last;
    } cases[] = {{"a", 2, 0, 1}, {"A", 2, 0, 1}, {"b", 2, 1, 3}, {"v12", 1, 3, 3},
                 {"N", 1, 4, 4}, {"v1", 0, -1, -1}, {"zzz", 0, -1, -1}};
    const quint64 builds = KuiSeqModel::referenceMapBuildCount();
    for (const auto& c : cases) {
        QSignalSpy changed(&h.model, &QAbstractItemModel::dataChanged);
        int relaid = 0;
        const QMetaObject::Connection counting =
            QObject::connect(&h.model, &QAbstractItemModel::layoutChanged, [&relaid] { ++relaid; });
        const quint64 validations = KuiSeqModel::validationCount();
        const quint64 asked = KuiSeqModel::referenceCheckCount();
        h.model.updateValidity(QString::fromLatin1(c.name));
        EXPECT_EQ(KuiSeqModel::validationCount() - validations, c.checked) << c.name;
        EXPECT_EQ(KuiSeqModel::referenceCheckCount() - asked, c.checked) << c.name;
        EXPECT_EQ(relaid, 0) << c.name;
        QObject::disconnect(counting);
        ASSERT_EQ(changed.count(), c.first < 0 ? 0 : 1) << c.name;
        if (c.first >= 0) {
            EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>().row(), c.first) << c.name;
            EXPECT_EQ(changed.at(0).at(1).value<QModelIndex>().row(), c.last) << c.name;
        }
    }
    EXPECT_EQ(KuiSeqModel::referenceMapBuildCount() - builds, 1u);
    for (const KuiSeqNode* node : h.model.nodes())
        EXPECT_EQ(node->getState(), KExecState::Ready);
}

// Every change of the rows or of what a node names reaches the map: a new value after it checks
// the nodes that name the variable now, at their rows now (a renaming follows only a reference
// standing alone between "+" signs, so "a*2" keeps naming a).
TEST(SeqModelReferences, TheMapFollowsEveryChangeOfTheRows)
{
    const struct
    {
        const char* route;
        std::function<void(SeqHarness&)> change;
        const char* name;
        quint64 checked;
        int first;
        int last;
    } cases[] = {
        {"insert", [](SeqHarness& h) { h.model.insertNode(0, h.varEdit("c", "a")); }, "a", 3, 0, 3},
        {"remove", [](SeqHarness& h) { h.model.removeNode(0); }, "a", 1, 1, 1},
        {"move", [](SeqHarness& h) { h.model.moveDown(0); }, "a", 2, 1, 2},
        {"rename old", [](SeqHarness& h) { h.model.renameVariable("a", "z"); }, "a", 1, 2, 2},
        {"rename new", [](SeqHarness& h) { h.model.renameVariable("a", "z"); }, "Z", 1, 0, 0},
        {"replace", [](SeqHarness& h) { h.model.setNodes({h.journal("j"), h.varEdit("a", "1")}); }, "a", 1, 1, 1},
    };
    for (const auto& c : cases) {
        SeqHarness h;
        h.vars = {KuiSeqVar("a", 1.0), KuiSeqVar("b", 2.0), KuiSeqVar("c", 3.0), KuiSeqVar("z", 4.0)};
        h.model.setNodes({h.varEdit("a", "a + 1"), h.journal("j"), h.varEdit("b", "a*2")});
        h.model.updateValidity("a"); // the map as the rows were
        c.change(h);
        if (QString(c.route).startsWith("rename"))
            h.vars[0].setName("z");
        QSignalSpy changed(&h.model, &QAbstractItemModel::dataChanged);
        const quint64 validations = KuiSeqModel::validationCount();
        h.model.updateValidity(QString::fromLatin1(c.name));
        EXPECT_EQ(KuiSeqModel::validationCount() - validations, c.checked) << c.route;
        ASSERT_EQ(changed.count(), c.first < 0 ? 0 : 1) << c.route;
        if (c.first >= 0) {
            EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>().row(), c.first) << c.route;
            EXPECT_EQ(changed.at(0).at(1).value<QModelIndex>().row(), c.last) << c.route;
        }
    }
}

// Resetting the states keeps invalid nodes invalid and makes every other one ready; only the
// rows whose state moved are shown again, in one signal, and the layout stays.
TEST(SeqModelReferences, ResettingStatesShowsOnlyTheRowsThatChanged)
{
    const struct
    {
        QVector<t_ExecState> before;
        int first;
        int last;
    } cases[] = {
        {{KExecState::Ready, KExecState::Done, KExecState::Invalid, KExecState::Error, KExecState::Ready}, 1, 3},
        {{KExecState::Ready, KExecState::Invalid, KExecState::Ready}, -1, -1},
        {{KExecState::Running, KExecState::Ready}, 0, 0},
    };
    for (const auto& c : cases) {
        SeqHarness h;
        QList<KuiSeqNode*> nodes;
        for (int row = 0; row < c.before.size(); ++row)
            nodes << h.journal(QString::number(row));
        h.model.setNodes(nodes);
        for (int row = 0; row < c.before.size(); ++row)
            nodes.at(row)->setState(c.before.at(row));
        QSignalSpy changed(&h.model, &QAbstractItemModel::dataChanged);
        int relaid = 0;
        const QMetaObject::Connection counting =
            QObject::connect(&h.model, &QAbstractItemModel::layoutChanged, [&relaid] { ++relaid; });
        h.model.resetStates();
        for (int row = 0; row < c.before.size(); ++row)
            EXPECT_EQ(nodes.at(row)->getState(),
                      c.before.at(row) == KExecState::Invalid ? KExecState::Invalid : KExecState::Ready)
                << c.first << " row " << row;
        EXPECT_EQ(relaid, 0);
        QObject::disconnect(counting);
        ASSERT_EQ(changed.count(), c.first < 0 ? 0 : 1) << c.first;
        if (c.first >= 0) {
            EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>().row(), c.first);
            EXPECT_EQ(changed.at(0).at(1).value<QModelIndex>().row(), c.last);
            EXPECT_EQ(changed.at(0).at(1).value<QModelIndex>().column(), 1);
        }
    }
}


// A node's new progress or description redraws its own row only: a layout change of the whole
// list at each of them laid every row out again, at every node of a long run.
TEST(SeqModelReferences, ANodesProgressAndDescriptionRedrawItsRowOnly)
{
    SeqHarness h;
    QList<KuiSeqNode*> nodes;
    for (int row = 0; row < 4; ++row)
        nodes << h.journal(QString::number(row));
    h.model.setNodes(nodes);
    QSignalSpy changed(&h.model, &QAbstractItemModel::dataChanged);
    int relaid = 0;
    const QMetaObject::Connection counting =
        QObject::connect(&h.model, &QAbstractItemModel::layoutChanged, [&relaid] { ++relaid; });
    emit nodes.at(2)->sigProgressChanged(0.5);
    emit nodes.at(1)->sigDescriptionChanged(QStringLiteral("new"));
    QObject::disconnect(counting);
    EXPECT_EQ(relaid, 0);
    ASSERT_EQ(changed.count(), 2);
    const int rows[] = {2, 1};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(changed.at(i).at(0).value<QModelIndex>().row(), rows[i]);
        EXPECT_EQ(changed.at(i).at(1).value<QModelIndex>().row(), rows[i]);
        EXPECT_EQ(changed.at(i).at(1).value<QModelIndex>().column(), 1);
    }
}

} // namespace
