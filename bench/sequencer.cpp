// The sequencer's own overhead: a run of Variable Edition nodes chained by the sequence model
// through the event loop, as a user's sequence runs. Two shapes: 10,000 nodes inside one loop
// pass, and one node in a loop of 10,000 passes (each pass also runs the For and the End For).
// Reported: nodes per second (node starts), and the GUI thread's longest pause during the run,
// seen by a 1 ms timer.
//
// The sequence editor itself, as a user meets it: a file of N numeric variables and N Variable
// Editions (each adding one to a variable of its own) opened, then run; and .seq files of 1,000
// to 100,000 nodes (Delay nodes, and a mix of every generic kind) saved to bytes and opened
// again. Their cost must grow with N, not with its square.

#include "gui/sequencer/IKuiSequencer.h"
#include "gui/sequencer/KuiSeqFile.h"
#include "gui/sequencer/KuiSeqModel.h"
#include "gui/sequencer/KuiSeqWidget.h"
#include "gui/sequencer/KuiSequencer.h"
#include "gui/sequencer/node/KuiSeqNode.h"
#include "gui/sequencer/node/flow/KuiSeqNodeFor.h"
#include "gui/sequencer/node/flow/KuiSeqNodeForEnd.h"
#include "gui/sequencer/node/flow/KuiSeqNodeVarEdit.h"
#include "gui/sequencer/node/entry/KuiSeqEntry.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

// The sequence editor as the nodes see it; Variable Edition results go into its list.
class BenchSequencer : public IKuiSequencer
{
public:
    QList<KuiSeqVar> vars{KuiSeqVar("n", 0.0)};
    const QList<KuiSeqVar>& variables() const override { return vars; }
    void apply(const KuiSeqVar& variable)
    {
        const int index = findVariable(vars, variable.getName());
        if (index >= 0)
            vars[index] = variable;
    }
};

// For(passes) [ body x VarEdit n := n + 1 ] End For
QList<KuiSeqNode*> benchSequence(BenchSequencer& sequencer, int passes, int body)
{
    auto* opener = new KuiSeqNodeFor(&sequencer);
    opener->getPropertyEntry("Loop")->setInputText(QString::number(passes));
    auto* closer = new KuiSeqNodeForEnd(&sequencer);
    opener->setLinkedNode(closer);
    closer->setLinkedNode(opener);
    QList<KuiSeqNode*> nodes{opener};
    for (int i = 0; i < body; ++i) {
        auto* edit = new KuiSeqNodeVarEdit(&sequencer);
        edit->setVariableName("n");
        edit->setExpression("n + 1");
        QObject::connect(edit, &KuiSeqNodeVarEdit::sigChangeVariableValue,
                         [&sequencer](const KuiSeqVar& variable) { sequencer.apply(variable); });
        nodes << edit;
    }
    nodes << closer;
    return nodes;
}

void benchRun(benchmark::State& state, int passes, int body)
{
    BenchSequencer sequencer;
    KuiSeqModel model(nullptr);
    model.setNodes(benchSequence(sequencer, passes, body));
    const qint64 starts = qint64(passes) * (body + 2) + 1; // the End For's last visit sends the run on
    qint64 longestPause = 0;
    for (auto _ : state) {
        sequencer.vars = {KuiSeqVar("n", 0.0)};
        QEventLoop loop;
        QObject::connect(&model, &KuiSeqModel::sigExecutionComplete, &loop, &QEventLoop::quit);
        QTimer ticker;
        ticker.setInterval(1);
        QElapsedTimer sinceTick;
        sinceTick.start();
        QObject::connect(&ticker, &QTimer::timeout, [&]() {
            longestPause = std::max(longestPause, sinceTick.nsecsElapsed());
            sinceTick.restart();
        });
        ticker.start();
        model.executeAll();
        loop.exec();
        ticker.stop();
        if (sequencer.vars.at(0).getNumber() != double(passes) * body)
            state.SkipWithError("the sequence did not run every node");
    }
    state.counters["nodes_per_s"] = benchmark::Counter(double(starts), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["us_per_node"] =
        benchmark::Counter(double(starts), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["longest_gui_pause_ms"] = double(longestPause) / 1e6;
}

void BM_SequencerLongBody(benchmark::State& state)
{
    benchRun(state, 1, 10000);
}
BENCHMARK(BM_SequencerLongBody)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SequencerManyPasses(benchmark::State& state)
{
    benchRun(state, 10000, 1);
}
BENCHMARK(BM_SequencerManyPasses)->Unit(benchmark::kMillisecond)->Iterations(3);

// The file of count numeric variables v0, v1... and count Variable Editions, the i-th adding one
// to vi.
QByteArray editionsFile(int count)
{
    BenchSequencer source;
    QList<KuiSeqVar> variables;
    QList<KuiSeqNode*> nodes;
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("v%1").arg(i);
        variables << KuiSeqVar(name, double(i));
        auto* edition = new KuiSeqNodeVarEdit(&source);
        edition->setVariableName(name);
        edition->setExpression(name + QStringLiteral(" + 1"));
        nodes << edition;
    }
    QByteArray bytes;
    KuiSeqFile::serialize(variables, nodes, bytes);
    qDeleteAll(nodes);
    return bytes;
}

void openInto(KuiSequencer& editor, const QByteArray& bytes, benchmark::State& state)
{
    editor.setProgressDelayMs(24 * 3600 * 1000); // the read alone, without its progress dialog
    if (editor.unserialize(bytes) != 0)
        state.SkipWithError("the file did not open");
}

void BM_SequencerOpenVariablesAndEditions(benchmark::State& state)
{
    const int count = int(state.range(0));
    const QByteArray bytes = editionsFile(count);
    for (auto _ : state) {
        KuiSequencer editor;
        openInto(editor, bytes, state);
        QCoreApplication::processEvents();
        state.PauseTiming();
        if (editor.variables().size() != count)
            state.SkipWithError("variables missing");
        state.ResumeTiming();
    }
    state.counters["variables"] = count;
}
BENCHMARK(BM_SequencerOpenVariablesAndEditions)
    ->Arg(100)->Arg(500)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(10000)
    ->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SequencerVariablesEditedInOneRun(benchmark::State& state)
{
    const int count = int(state.range(0));
    const QByteArray bytes = editionsFile(count);
    for (auto _ : state) {
        state.PauseTiming();
        KuiSequencer editor;
        openInto(editor, bytes, state);
        QCoreApplication::processEvents();
        QEventLoop loop;
        QObject::connect(editor.sequencePanel(), &KuiSeqWidget::sigExecutionComplete, &loop, &QEventLoop::quit);
        state.ResumeTiming();
        editor.slotExecuteAllNode();
        if (editor.isRunning())
            loop.exec();
        state.PauseTiming();
        KuiSeqVar last;
        if (editor.getVariable(QStringLiteral("v%1").arg(count - 1), last) != 0 || last.getNumber() != double(count))
            state.SkipWithError("the run did not edit every variable");
        state.ResumeTiming();
    }
    state.counters["variables"] = count;
    state.counters["us_per_edit"] =
        benchmark::Counter(double(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SequencerVariablesEditedInOneRun)
    ->Arg(100)->Arg(500)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(10000)
    ->Unit(benchmark::kMillisecond)->Iterations(1);

// count nodes: Delay nodes, or a mix of the generic kinds (a For / End For pair around each
// group of the others).
QList<KuiSeqNode*> fileNodes(IKuiSequencer* sequencer, int count, bool mixed)
{
    const t_NodeType kinds[] = {KNodeType::Delay, KNodeType::VarEdit, KNodeType::OpInstr, KNodeType::CreateNewGraph,
                                KNodeType::ExportCube, KNodeType::ImportData, KNodeType::Arithmetic,
                                KNodeType::UnloadData};
    QList<KuiSeqNode*> nodes;
    nodes.reserve(count);
    while (nodes.size() < count) {
        if (!mixed) {
            nodes << KuiSeqNode::createNode(sequencer, KNodeType::Delay);
            continue;
        }
        if (count - nodes.size() >= 10) {
            KuiSeqNode* opener = KuiSeqNode::createNode(sequencer, KNodeType::For);
            KuiSeqNode* closer = KuiSeqNode::createNode(sequencer, KNodeType::ForEnd);
            opener->setLinkedNode(closer);
            closer->setLinkedNode(opener);
            nodes << opener;
            for (const t_NodeType kind : kinds)
                nodes << KuiSeqNode::createNode(sequencer, kind);
            nodes << closer;
        } else {
            nodes << KuiSeqNode::createNode(sequencer, KNodeType::Delay);
        }
    }
    return nodes;
}

void benchSeqFile(benchmark::State& state, bool mixed, bool save)
{
    const int count = int(state.range(0));
    BenchSequencer source;
    const QList<KuiSeqNode*> nodes = fileNodes(&source, count, mixed);
    QByteArray bytes;
    KuiSeqFile::serialize(source.vars, nodes, bytes);
    for (auto _ : state) {
        if (save) {
            QByteArray out;
            KuiSeqFile::serialize(source.vars, nodes, out);
            benchmark::DoNotOptimize(out.data());
        } else {
            KuiSequencer editor;
            openInto(editor, bytes, state);
            QCoreApplication::processEvents();
            state.PauseTiming();
            if (editor.sequencePanel()->nodes().size() != count)
                state.SkipWithError("nodes missing");
            state.ResumeTiming();
        }
    }
    qDeleteAll(nodes);
    state.counters["nodes"] = count;
    state.counters["MB"] = double(bytes.size()) / 1e6;
}

void BM_SeqFileSaveDelays(benchmark::State& state) { benchSeqFile(state, false, true); }
void BM_SeqFileOpenDelays(benchmark::State& state) { benchSeqFile(state, false, false); }
void BM_SeqFileSaveMixed(benchmark::State& state) { benchSeqFile(state, true, true); }
void BM_SeqFileOpenMixed(benchmark::State& state) { benchSeqFile(state, true, false); }
BENCHMARK(BM_SeqFileSaveDelays)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SeqFileOpenDelays)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SeqFileSaveMixed)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SeqFileOpenMixed)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
