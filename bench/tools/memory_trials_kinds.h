// The memory trials' kinds of work: what each one opens or connects first, how its command is
// given (a menu command, a sequence node), and the answers its dialogs get. See memory_trials.cpp.
#ifndef CORVANE_MEMORY_TRIALS_KINDS_H
#define CORVANE_MEMORY_TRIALS_KINDS_H

#include "memory_trials_support.h"

#include <QString>

class KuiProcessorWorker;
class KuiSeqNode;
class QDialog;

namespace trials {

enum class Action {
    Process,         // the menu command on the cube opened first
    Node,            // a sequence node on the cube opened first, run as a sequence opened through File > Open
    AcquireThenNode, // a sequence node right after an acquisition of the simulated imager, in one sequence
};

struct Kind {
    const char* name;
    Action action;
    bool reference;   // a reference cube opened from its file (second operand, flat field)
    bool darks;       // two dark images (normalisation)
    bool hiddenLevel; // the developer run level (concatenation is offered there)
    const char* node; // the sequence node kind ("Arithmetic", "Register"), else null
    const char* acquisition; // the imager's entry of the sequence's "Add Node..." menu, else null
};

// Every kind, in the order --list-kinds prints them.
const Kind* kindsBegin();
const Kind* kindsEnd();
const Kind* findKind(const QString& name);

// The kind connects the shipped simulated imager (its camera's detector is 640 x 512).
bool connectsImager(const Kind& kind);

// Starts the processing kind by its menu command on the current window; false for a kind that
// has none.
bool startProcessing(KuiProcessorWorker* dispatcher, const QString& kind);

// The processing node's entries: the cube (`cube`: "First Cube", "Last Cube"), times 2 into the
// output type, or registered from its stored parameters.
void setNodeEntries(KuiSeqNode* node, bool arithmetic, const QString& cube, int outputType);
// The sequence of the kind's node on the first cube, written where the data is; its path, or an
// empty text (*error says why).
QString writeNodeSequence(const Options& o, const Kind& kind, QString* error);

// A dialog the kind's command opens, filled as the trial wants it accepted: the simulated imager
// chosen to connect, the output type, the flat field or second cube (the window referenceId).
void fillDialog(QDialog* dialog, const Options& o, int referenceId);

} // namespace trials

#endif // CORVANE_MEMORY_TRIALS_KINDS_H
