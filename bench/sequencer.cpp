// The sequencer's own overhead: a run of Variable Edition nodes chained by the sequence model
// through the event loop, as a user's sequence runs. Two shapes: 10,000 nodes inside one loop
// pass, and one node in a loop of 10,000 passes (each pass also runs the For and the End For).
// Reported: nodes per second (node starts), and the GUI thread's longest pause during the run,
// seen by a 1 ms timer.

#include "gui/sequencer/IKuiSequencer.h"
#include "gui/sequencer/KuiSeqModel.h"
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
    QList<KuiSeqVar> variables() const override { return vars; }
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

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
