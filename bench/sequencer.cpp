// The sequencer, timed as a user waits for it.
//
// The sequence model alone (no editor, no view): a run of Variable Edition nodes chained by the
// model through the event loop. Two shapes: 10,000 nodes inside one loop pass, and one node in
// a loop of 10,000 passes (each pass also runs the For and the End For). Reported: nodes per
// second (node starts), and the GUI thread's longest pause during the run, seen by a 1 ms timer.
//
// Everything else goes through the main window, shown (run it offscreen), as the user meets
// it: "open" is File > Open Sequence on a .seq file (the file read, the new tab built and
// drawn); "run" is Run whole sequence on that tab, until the run has ended and its rows and
// the variable panel are drawn; "save" is Save Sequence into a file, in wall-clock time until
// the file is written. The sequences:
//   - N numeric variables and N Variable Editions, each adding one to a variable of its own;
//   - one variable and N Variable Editions that all add one to it (v0 := v0 + 1);
//   - a scan of N steps { i := i + 1; x := i * 0.5 } (2N nodes naming two variables);
//   - files of 1,000 to 100,000 nodes: Delay nodes, and a mix of every generic kind.
// Their cost must grow with N, not with its square.
//
// Run offscreen: QT_QPA_PLATFORM=offscreen ./bench/corvane_bench_sequencer

#include "gui/CorvaneApp/KuiCorvaneApp.h"
#include "gui/sequencer/IKuiSequencer.h"
#include "gui/sequencer/KuiSeqFile.h"
#include "gui/sequencer/KuiSeqModel.h"
#include "gui/sequencer/KuiSeqWidget.h"
#include "gui/sequencer/KuiSequencer.h"
#include "gui/sequencer/KuiSequencerDock.h"
#include "gui/sequencer/node/KuiSeqNode.h"
#include "gui/sequencer/node/flow/KuiSeqNodeFor.h"
#include "gui/sequencer/node/flow/KuiSeqNodeForEnd.h"
#include "gui/sequencer/node/flow/KuiSeqNodeVarEdit.h"
#include "gui/sequencer/node/entry/KuiSeqEntry.h"
#include "util/KAppOptions.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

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

// ---- Through the shown main window ----------------------------------------------------------

// The folder the benchmark's files go to (made in main).
QString& benchFolder()
{
    static QString folder;
    return folder;
}

QString benchWrite(const QString& name, const QByteArray& bytes)
{
    const QString path = QDir(benchFolder()).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return path;
}

// A sequence file of numeric variables (each starting at 0) and Variable Editions, each a pair
// (variable, expression).
QByteArray editionsFile(const QStringList& names, const QList<QPair<QString, QString>>& editions)
{
    BenchSequencer source;
    QList<KuiSeqVar> variables;
    for (const QString& name : names)
        variables << KuiSeqVar(name, 0.0);
    QList<KuiSeqNode*> nodes;
    for (const auto& edition : editions) {
        auto* node = new KuiSeqNodeVarEdit(&source);
        node->setVariableName(edition.first);
        node->setExpression(edition.second);
        nodes << node;
    }
    QByteArray bytes;
    KuiSeqFile::serialize(variables, nodes, bytes);
    qDeleteAll(nodes);
    return bytes;
}

// A file to run, the variable the run ends at a known value, and that value.
struct BenchRunFile {
    QString path;
    QString variable;
    double expected = 0.0;
    int nodes = 0;
};

BenchRunFile ownVariablesFile(int count)
{
    QStringList names;
    QList<QPair<QString, QString>> editions;
    for (int i = 0; i < count; ++i) {
        names << QStringLiteral("v%1").arg(i);
        editions << qMakePair(names.last(), names.last() + QStringLiteral(" + 1"));
    }
    return {benchWrite(QStringLiteral("own%1.seq").arg(count), editionsFile(names, editions)), names.last(), 1.0,
            count};
}

BenchRunFile oneVariableFile(int count)
{
    QList<QPair<QString, QString>> editions;
    for (int i = 0; i < count; ++i)
        editions << qMakePair(QStringLiteral("v0"), QStringLiteral("v0 + 1"));
    return {benchWrite(QStringLiteral("one%1.seq").arg(count), editionsFile({QStringLiteral("v0")}, editions)),
            QStringLiteral("v0"), double(count), count};
}

BenchRunFile scanFile(int steps)
{
    QList<QPair<QString, QString>> editions;
    for (int i = 0; i < steps; ++i)
        editions << qMakePair(QStringLiteral("i"), QStringLiteral("i + 1"))
                 << qMakePair(QStringLiteral("x"), QStringLiteral("i * 0.5"));
    return {benchWrite(QStringLiteral("scan%1.seq").arg(steps),
                       editionsFile({QStringLiteral("i"), QStringLiteral("x")}, editions)),
            QStringLiteral("x"), steps * 0.5, 2 * steps};
}

KuiSequencerDock* benchDock()
{
    return KuiCorvaneApp::instance()->sequencerDock();
}

// File > Open Sequence into a new tab, drawn: the tab's editor, or null.
KuiSequencer* benchOpen(const QString& path)
{
    if (path.isEmpty() || KuiCorvaneApp::instance()->openSequence(path) != 0)
        return nullptr;
    QCoreApplication::processEvents();
    return benchDock()->currentEditor();
}

// The tab closed without a question (its edits are the benchmark's own).
void benchClose(KuiSequencer* editor)
{
    if (editor == nullptr)
        return;
    editor->setFileState(0);
    for (int index = 0; index < benchDock()->tabCount(); ++index) {
        if (benchDock()->editor(index) == editor)
            benchDock()->slotCloseTab(index);
    }
    QCoreApplication::processEvents();
}

void benchOpenAndRun(benchmark::State& state, const BenchRunFile& file)
{
    for (auto _ : state) {
        state.PauseTiming();
        KuiSequencer* editor = benchOpen(file.path);
        if (editor == nullptr || editor->sequencePanel()->nodes().size() != file.nodes) {
            state.SkipWithError("the file did not open");
            state.ResumeTiming();
            break;
        }
        QEventLoop loop;
        QObject::connect(editor->sequencePanel(), &KuiSeqWidget::sigExecutionComplete, &loop, &QEventLoop::quit);
        state.ResumeTiming();
        editor->slotExecuteAllNode();
        if (editor->isRunning())
            loop.exec();
        QCoreApplication::processEvents(); // the last rows and values drawn
        state.PauseTiming();
        KuiSeqVar last;
        if (editor->getVariable(file.variable, last) != 0 || last.getNumber() != file.expected)
            state.SkipWithError("the run did not make every new value");
        benchClose(editor);
        state.ResumeTiming();
    }
    state.counters["nodes"] = file.nodes;
    state.counters["us_per_new_value"] = benchmark::Counter(
        double(file.nodes), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_SequencerOpenVariablesAndEditions(benchmark::State& state)
{
    const BenchRunFile file = ownVariablesFile(int(state.range(0)));
    for (auto _ : state) {
        KuiSequencer* editor = benchOpen(file.path);
        state.PauseTiming();
        if (editor == nullptr || editor->variables().size() != file.nodes)
            state.SkipWithError("the file did not open");
        benchClose(editor);
        state.ResumeTiming();
    }
    state.counters["variables"] = file.nodes;
}
BENCHMARK(BM_SequencerOpenVariablesAndEditions)
    ->Arg(100)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(10000)
    ->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SequencerVariablesEditedInOneRun(benchmark::State& state)
{
    benchOpenAndRun(state, ownVariablesFile(int(state.range(0))));
}
BENCHMARK(BM_SequencerVariablesEditedInOneRun)
    ->Arg(100)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(10000)
    ->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SequencerOneVariableEditedByManyNodes(benchmark::State& state)
{
    benchOpenAndRun(state, oneVariableFile(int(state.range(0))));
}
BENCHMARK(BM_SequencerOneVariableEditedByManyNodes)
    ->Arg(100)->Arg(400)->Arg(1000)->Arg(4000)->Arg(10000)
    ->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SequencerScanSteps(benchmark::State& state)
{
    benchOpenAndRun(state, scanFile(int(state.range(0))));
}
BENCHMARK(BM_SequencerScanSteps)
    ->Arg(50)->Arg(200)->Arg(500)->Arg(2000)->Arg(5000)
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
    QString path;
    {
        BenchSequencer source;
        const QList<KuiSeqNode*> nodes = fileNodes(&source, count, mixed);
        QByteArray bytes;
        KuiSeqFile::serialize(source.vars, nodes, bytes);
        qDeleteAll(nodes);
        path = benchWrite(QStringLiteral("%1%2.seq").arg(mixed ? "mixed" : "delays").arg(count), bytes);
        state.counters["MB"] = double(bytes.size()) / 1e6;
    }
    KuiSequencer* saved = save ? benchOpen(path) : nullptr;
    const QString savedPath = QDir(benchFolder()).filePath(QStringLiteral("saved.seq"));
    for (auto _ : state) {
        if (save) {
            if (saved == nullptr || saved->saveToFile(savedPath) != 0)
                state.SkipWithError("the file was not written");
        } else {
            KuiSequencer* editor = benchOpen(path);
            state.PauseTiming();
            if (editor == nullptr || editor->sequencePanel()->nodes().size() != count)
                state.SkipWithError("nodes missing");
            benchClose(editor);
            state.ResumeTiming();
        }
    }
    benchClose(saved);
    state.counters["nodes"] = count;
}

void BM_SeqFileSaveDelays(benchmark::State& state) { benchSeqFile(state, false, true); }
void BM_SeqFileOpenDelays(benchmark::State& state) { benchSeqFile(state, false, false); }
void BM_SeqFileSaveMixed(benchmark::State& state) { benchSeqFile(state, true, true); }
void BM_SeqFileOpenMixed(benchmark::State& state) { benchSeqFile(state, true, false); }
// A save writes its file on another thread while the window waits: its time is the wall-clock time
// until the file is written, not the GUI thread's processor time.
BENCHMARK(BM_SeqFileSaveDelays)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SeqFileOpenDelays)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SeqFileSaveMixed)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SeqFileOpenMixed)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;
    benchFolder() = folder.path();
    qputenv("XDG_CONFIG_HOME", folder.path().toLocal8Bit());
    parseCommandLine(QStringList{"corvane", "--logfile=" + folder.filePath("corvane.log")});
    KuiCorvaneApp::createInstance();
    KuiCorvaneApp::instance()->init();
    KuiCorvaneApp::instance()->resize(1200, 900);
    KuiCorvaneApp::instance()->show();
    QCoreApplication::processEvents();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    KuiCorvaneApp::deleteInstance();
    return 0;
}
