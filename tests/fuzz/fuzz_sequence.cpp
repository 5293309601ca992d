// The sequence file reader: a document read into variables and nodes (every node kind reading
// its own fields and entries), each node checked against the variables read and described;
// what was read must write out into a document that reads again into as many variables and
// nodes, with the loops paired alike.
#include "gui/sequencer/IKuiSequencer.h"
#include "gui/sequencer/KuiSeqFile.h"
#include "gui/sequencer/node/KuiSeqNode.h"

#include <QApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// The sequence editor as the nodes see it: the variables read, no data windows.
class FuzzSequencer : public IKuiSequencer
{
public:
    const QList<KuiSeqVar>& variables() const override { return vars; }
    int dataWindowCount(t_ObjectType) const override { return 0; }
    QList<KuiSeqVar> vars;
};

// Positions of each node's loop partner in the list (-1 for none).
QList<int> partners(const QList<KuiSeqNode*>& nodes)
{
    QList<int> out;
    for (const KuiSeqNode* node : nodes)
        out << nodes.indexOf(node->getLinkedNode());
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The nodes carry icons and a few build widgets: a GUI application without a display. The
    // fuzzer's own options are not Qt's, so Qt sees none of them.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "corvane_fuzz_sequence";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzSequencer sequencer;
    QList<KuiSeqNode*> nodes;
    const QByteArray input(reinterpret_cast<const char*>(data), int(size));
    if (KuiSeqFile::unserialize(&sequencer, input, sequencer.vars, nodes) != 0)
        return 0;
    for (KuiSeqNode* node : nodes) {
        node->updateValidity();
        node->updateDescription();
    }
    QByteArray written;
    KuiSeqFile::serialize(sequencer.vars, nodes, written);
    FuzzSequencer again;
    QList<KuiSeqNode*> back;
    // A sequence read and written back must read again, alike.
    if (KuiSeqFile::unserialize(&again, written, again.vars, back) != 0 || back.size() != nodes.size()
        || again.vars.size() != sequencer.vars.size() || partners(back) != partners(nodes))
        std::abort();
    qDeleteAll(back);
    qDeleteAll(nodes);
    return 0;
}
