#include "SeqTestNodes.h"
#include "TestSupport.h"

#include "gui/CorvaneApp/KuiDialogs.h"
#include "gui/sequencer/node/KuiSeqNodeFactory.h"

#include <gtest/gtest.h>

#include <new>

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

// A node that cannot start for want of memory, or a failed node's box that cannot be shown:
// the run ends, its node in error, instead of staying "running" and refusing every later run.
TEST(SeqModelRun, ARunThatFindsNoMemoryEndsAndTheNextRunGoes)
{
    const struct {
        const char* what;
        bool nodeThrows; // else the box after the failed node
        int row;         // -2: the whole sequence
    } cases[] = {
        {"a node that cannot start, whole run", true, -2},
        {"a node that cannot start, run alone", true, 0},
        {"the box after a failed node, whole run", false, -2},
        {"the box after a failed node, run alone", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QStringList boxes;
        bool boxThrows = !c.nodeThrows;
        KuiScopedDialogResponder responder([&](const KuiDialogs::Request& request) {
            boxes << request.title;
            if (boxThrows)
                throw std::bad_alloc();
            return KuiDialogs::Answer();
        });
        SeqHarness h;
        auto* first = static_cast<SeqJournalNode*>(h.journal("a", c.nodeThrows ? KExecState::Done : KExecState::Error));
        if (c.nodeThrows)
            first->onRun = [] { throw std::bad_alloc(); };
        h.model.setNodes({first, h.journal("b")});
        ASSERT_TRUE(h.run(c.row));
        EXPECT_EQ(h.visits, QStringList({"a"}));
        EXPECT_EQ(first->getState(), KExecState::Error);
        EXPECT_EQ(boxes.size(), c.nodeThrows ? 0 : 1);

        first->onRun = nullptr;
        boxThrows = false;
        h.visits.clear();
        ASSERT_TRUE(h.run(1));
        EXPECT_EQ(h.visits, QStringList({"b"}));
    }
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
        // The rows drawn once before the move, as a view does: what the model keeps of them
        // must follow the move.
        for (int row = 0; row < h.model.rowCount(); ++row)
            h.model.data(h.model.index(row, 1), KuiSeqModel::DepthRole);
        if (c.up)
            h.model.moveUp(c.row);
        else
            h.model.moveDown(c.row);
        EXPECT_EQ(rows(), c.after) << c.before.join(' ').toStdString() << (c.up ? " up " : " down ") << c.row;
        // Whatever the move, every loop still pairs as nested brackets, and each row is drawn
        // at its depth among them.
        QList<KuiSeqNode*> stack;
        for (int row = 0; row < h.model.rowCount(); ++row) {
            KuiSeqNode* node = h.model.nodeAt(row);
            if (node->getType() == KNodeType::ForEnd) {
                EXPECT_EQ(node->getLinkedNode(), stack.takeLast());
            }
            EXPECT_EQ(h.model.data(h.model.index(row, 1), KuiSeqModel::DepthRole).toInt(), stack.size()) << row;
            EXPECT_EQ(h.model.rowOf(node), row);
            if (node->getType() == KNodeType::For)
                stack << node;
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

// A "Create new graph" node, whose description shows its name by value.
KuiSeqNode* seqModelGraph(SeqHarness& h, const QString& name)
{
    KuiSeqNode* node = KuiSeqNode::createNode(&h, KNodeType::CreateNewGraph);
    node->getPropertyEntry(QStringLiteral("GraphicName"))->setInputText(name);
    node->updateDescription();
    return node;
}

// What a change draws again: one pair (first row, last row) per dataChanged, and every
// layout change of the whole list, counted from construction to destruction.
struct SeqModelDrawn {
    explicit SeqModelDrawn(KuiSeqModel& model)
    {
        changed = QObject::connect(&model, &QAbstractItemModel::dataChanged,
                                   [this](const QModelIndex& from, const QModelIndex& to) {
                                       ranges << qMakePair(from.row(), to.row());
                                       EXPECT_EQ(from.column(), 0);
                                       EXPECT_EQ(to.column(), 1);
                                   });
        relaid = QObject::connect(&model, &QAbstractItemModel::layoutChanged, [this] { ++layouts; });
    }
    ~SeqModelDrawn()
    {
        QObject::disconnect(changed);
        QObject::disconnect(relaid);
    }
    QList<QPair<int, int>> ranges;
    int layouts = 0;
    QMetaObject::Connection changed;
    QMetaObject::Connection relaid;
};

// A new value changes no name and no type, on which validity rests: no node is checked again.
// The descriptions that show the value (names compared ignoring case) are built again, and
// only the rows whose text changed are drawn, each on its own; a node that merely names the
// variable (a Variable Edition, a loop count) is not even asked, and "$v12" is no reference to
// v1. The map from names to rows is built once and kept while the rows stay.
TEST(SeqModelReferences, ANewValueRebuildsOnlyTheDescriptionsThatShowIt)
{
    SeqHarness h;
    h.vars = {KuiSeqVar("a", "one"), KuiSeqVar("v12", "twelve"), KuiSeqVar("v1", "eleven"), KuiSeqVar("n", 2.0)};
    const auto loop = h.loop("$n");
    h.model.setNodes({seqModelGraph(h, "$a"), h.varEdit("a", "a + \"x\""), seqModelGraph(h, "$A"),
                      seqModelGraph(h, "$v12"), loop.first, loop.second, seqModelGraph(h, "v1")});
    const QList<KuiSeqNode*> nodes = h.model.nodes();
    const struct
    {
        const char* name;
        QString value;
        quint64 asked;
        QList<QPair<int, int>> drawn;
    } cases[] = {{"a", "two", 2, {{0, 0}, {2, 2}}}, {"A", "three", 2, {{0, 0}, {2, 2}}},
                 {"a", "three", 2, {}}, // the same text again: nothing to draw
                 {"v12", "13", 1, {{3, 3}}}, {"v1", "ten", 0, {}}, {"n", "", 0, {}}, {"zzz", "", 0, {}}};
    const quint64 builds = KuiSeqModel::referenceMapBuildCount();
    const quint64 validations = KuiSeqModel::validationCount();
    for (const auto& c : cases) {
        const int index = findVariable(h.vars, QString::fromLatin1(c.name));
        if (index >= 0 && h.vars[index].getType() == KVarType::Textual)
            h.vars[index].setText(c.value);
        SeqModelDrawn drawn(h.model);
        const quint64 asked = KuiSeqModel::newValueNodeCount();
        h.model.showNewValue(QString::fromLatin1(c.name));
        EXPECT_EQ(KuiSeqModel::newValueNodeCount() - asked, c.asked) << c.name;
        EXPECT_EQ(drawn.ranges, c.drawn) << c.name;
        EXPECT_EQ(drawn.layouts, 0) << c.name;
    }
    EXPECT_EQ(KuiSeqModel::validationCount() - validations, 0u);
    EXPECT_EQ(KuiSeqModel::referenceMapBuildCount() - builds, 1u);
    EXPECT_EQ(nodes.at(0)->getDescription(), "Create new graph (three)");
    EXPECT_EQ(nodes.at(2)->getDescription(), "Create new graph (three)");
    EXPECT_EQ(nodes.at(3)->getDescription(), "Create new graph (13)");
    EXPECT_EQ(nodes.at(6)->getDescription(), "Create new graph (v1)");
    for (const KuiSeqNode* node : nodes)
        EXPECT_EQ(node->getState(), KExecState::Ready);
}

// Every node kind, each entry referring to a variable of its value kind: after new values, the
// descriptions built through showNewValue are those a full rebuild gives. A kind whose
// description shows a value that its collectShownReferences leaves out would keep the old
// text.
TEST(SeqModelReferences, EveryKindShowsTheNewValuesItsDescriptionShows)
{
    SeqHarness h;
    h.vars = {KuiSeqVar("t", "first"), KuiSeqVar("n", 1.0)};
    QList<KuiSeqNode*> nodes;
    for (t_NodeType type = 0; type < 100; ++type) {
        if (!KuiSeqNodeFactory::isAvailable(type))
            continue;
        KuiSeqNode* node = KuiSeqNodeFactory::isSystemBound(type)
                               ? KuiSeqNode::createSystemNode(&h, type, QStringLiteral("$t"))
                               : KuiSeqNode::createNode(&h, type);
        ASSERT_NE(node, nullptr) << type;
        for (const t_NodeProperty& property : node->getProperties()) {
            if (property.entry == nullptr)
                continue;
            const bool text = property.entry->getValue().userType() == QMetaType::QString;
            property.entry->setInputText(text ? QStringLiteral("$t") : QStringLiteral("$n"));
        }
        node->updateDescription();
        nodes << node;
    }
    ASSERT_GT(nodes.size(), 30);
    h.model.setNodes(nodes);
    const QStringList before = [&] {
        QStringList out;
        for (const KuiSeqNode* node : nodes)
            out << node->getDescription();
        return out;
    }();
    h.vars = {KuiSeqVar("t", "second"), KuiSeqVar("n", 2.0)};
    h.model.showNewValue("t");
    h.model.showNewValue("n");
    QStringList shown;
    for (const KuiSeqNode* node : nodes)
        shown << node->getDescription();
    int changed = 0;
    for (int row = 0; row < nodes.size(); ++row) {
        nodes.at(row)->updateDescription();
        EXPECT_EQ(shown.at(row).toStdString(), nodes.at(row)->getDescription().toStdString())
            << KuiSeqNode::typeToString(nodes.at(row)->getType()).toStdString();
        changed += shown.at(row) != before.at(row) ? 1 : 0;
    }
    // The kinds that show a component or a graph by its name do show the new one.
    EXPECT_GE(changed, 5);
}

// Every change of the rows or of what a node names reaches the map: a new value after it
// rebuilds the descriptions that show the variable now, and draws them at their rows now.
TEST(SeqModelReferences, TheMapFollowsEveryChangeOfTheRows)
{
    const struct
    {
        const char* route;
        std::function<void(SeqHarness&)> change;
        const char* name;
        quint64 asked;
        QList<QPair<int, int>> drawn;
    } cases[] = {
        {"insert", [](SeqHarness& h) { h.model.insertNode(0, seqModelGraph(h, "$a")); }, "a", 2, {{0, 0}, {1, 1}}},
        {"remove", [](SeqHarness& h) { h.model.removeNode(0); }, "a", 0, {}},
        {"remove other", [](SeqHarness& h) { h.model.removeNode(0); }, "b", 1, {{1, 1}}},
        {"move", [](SeqHarness& h) { h.model.moveDown(0); }, "a", 1, {{1, 1}}},
        {"rename old", [](SeqHarness& h) { h.model.renameVariable("a", "z"); }, "a", 0, {}},
        {"rename new", [](SeqHarness& h) { h.model.renameVariable("a", "z"); }, "Z", 1, {{0, 0}}},
        {"replace", [](SeqHarness& h) { h.model.setNodes({h.journal("j"), seqModelGraph(h, "$a")}); }, "a", 1,
         {{1, 1}}},
    };
    for (const auto& c : cases) {
        SeqHarness h;
        h.vars = {KuiSeqVar("a", "1"), KuiSeqVar("b", "2")};
        h.model.setNodes({seqModelGraph(h, "$a"), h.journal("j"), seqModelGraph(h, "$b")});
        h.model.showNewValue("a"); // the map as the rows were
        c.change(h);
        if (QString(c.route).startsWith("rename"))
            h.vars[0].setName("z");
        for (KuiSeqVar& variable : h.vars)
            variable.setText(variable.getText() + "+");
        SeqModelDrawn drawn(h.model);
        const quint64 asked = KuiSeqModel::newValueNodeCount();
        h.model.showNewValue(QString::fromLatin1(c.name));
        EXPECT_EQ(KuiSeqModel::newValueNodeCount() - asked, c.asked) << c.route;
        EXPECT_EQ(drawn.ranges, c.drawn) << c.route;
    }
}

// Resetting the states keeps invalid nodes invalid and makes every other one ready; only the
// rows whose state moved are drawn again, one signal for each run of neighbouring rows (one
// range over the rows between would make the view measure every one of them), and the layout
// stays.
TEST(SeqModelReferences, ResettingStatesShowsOnlyTheRowsThatChanged)
{
    const struct
    {
        QVector<t_ExecState> before;
        QList<QPair<int, int>> drawn;
    } cases[] = {
        {{KExecState::Ready, KExecState::Done, KExecState::Invalid, KExecState::Error, KExecState::Ready},
         {{1, 1}, {3, 3}}},
        {{KExecState::Ready, KExecState::Invalid, KExecState::Ready}, {}},
        {{KExecState::Running, KExecState::Ready}, {{0, 0}}},
        {{KExecState::Done, KExecState::Aborted, KExecState::Ready, KExecState::Ready, KExecState::Done,
          KExecState::Running},
         {{0, 1}, {4, 5}}},
    };
    for (const auto& c : cases) {
        SeqHarness h;
        QList<KuiSeqNode*> nodes;
        for (int row = 0; row < c.before.size(); ++row)
            nodes << h.journal(QString::number(row));
        h.model.setNodes(nodes);
        for (int row = 0; row < c.before.size(); ++row)
            nodes.at(row)->setState(c.before.at(row));
        SeqModelDrawn drawn(h.model);
        h.model.resetStates();
        for (int row = 0; row < c.before.size(); ++row)
            EXPECT_EQ(nodes.at(row)->getState(),
                      c.before.at(row) == KExecState::Invalid ? KExecState::Invalid : KExecState::Ready)
                << c.before.size() << " row " << row;
        EXPECT_EQ(drawn.layouts, 0);
        EXPECT_EQ(drawn.ranges, c.drawn) << c.before.size();
    }
}

// A node's new progress or description redraws its own row only: a layout change of the whole
// list at each of them laid every row out again, at every node of a long run. The row is found
// in constant work, however long the list: the signal carries its node (asking sender() walks
// every connection to the model) and the row comes from an index made once, not a walk over
// the list. A node connected from outside the model is still found through its sender.
TEST(SeqModelReferences, ANodesProgressAndDescriptionRedrawItsRowOnly)
{
    SeqHarness h;
    QList<KuiSeqNode*> nodes;
    for (int row = 0; row < 4000; ++row)
        nodes << h.journal(QString::number(row));
    h.model.setNodes(nodes);
    h.model.rowOf(nodes.first()); // the index of the rows made
    SeqModelDrawn drawn(h.model);
    const quint64 walked = KuiSeqModel::rowLookUpCount();
    const quint64 lookUps = KuiSeqModel::rowLookUps();
    const quint64 carried = KuiSeqModel::carriedSignalCount();
    const int rows[] = {2, 1, 3999, 2000};
    emit nodes.at(rows[0])->sigProgressChanged(0.5);
    emit nodes.at(rows[1])->sigDescriptionChanged(QStringLiteral("new"));
    emit nodes.at(rows[2])->sigProgressChanged(0.5);
    emit nodes.at(rows[3])->sigDescriptionChanged(QStringLiteral("new"));
    // Each signal carries its node and is looked up once through the index: a look-up that
    // goes around it (a walk of the list) is not counted and fails the lower bounds.
    EXPECT_EQ(KuiSeqModel::carriedSignalCount() - carried, 4u);
    EXPECT_EQ(KuiSeqModel::rowLookUps() - lookUps, 4u);
    EXPECT_GE(KuiSeqModel::rowLookUpCount() - walked, 4u);
    EXPECT_LE(KuiSeqModel::rowLookUpCount() - walked, 4u * 2u);
    EXPECT_EQ(drawn.layouts, 0);
    ASSERT_EQ(drawn.ranges.size(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(drawn.ranges.at(i), qMakePair(rows[i], rows[i]));

    QObject::connect(nodes.at(7), &KuiSeqNode::sigProgressChanged, &h.model, &KuiSeqModel::slotProgressChanged);
    emit nodes.at(7)->sigProgressChanged(1.0);
    EXPECT_EQ(drawn.ranges.last(), qMakePair(7, 7));
    h.model.slotDescriptionChanged(); // no sender: the whole list
    EXPECT_EQ(drawn.layouts, 1);
}

} // namespace
