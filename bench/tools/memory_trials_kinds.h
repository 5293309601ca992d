// The memory trials' kinds of work: what each one opens or connects first, how its command is
// given (a menu command, a sequence node, an acquisition, File > Open), and the answers its
// dialogs get. See memory_trials.cpp.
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
    Acquire,         // an acquisition of the simulated imager alone, run from the sequence tab
    Open,            // File > Open of a cube file
};

struct Kind {
    const char* name;
    Action action;
    bool reference;   // a reference cube opened from its file (second operand, flat field)
    bool darks;       // two dark images (normalisation)
    bool hiddenLevel; // the developer run level (concatenation is offered there)
    const char* node; // the sequence node kind ("Arithmetic", "Register"), else null
    const char* acquisition; // the imager's entry of the sequence's "Add Node..." menu, else null
    const char* file;        // Open: "h5" (the HDF5 cube) or "fits-gzip" (the FITS cube, gzip-compressed)
};

// Every kind, in the order --list-kinds prints them.
const Kind* kindsBegin();
const Kind* kindsEnd();
const Kind* findKind(const QString& name);

// The kind connects the shipped simulated imager (its camera's detector is 640 x 512).
bool connectsImager(const Kind& kind);
// The kind's trial sets a room (the group's limit less its usage) right before its action,
// rather than a factor of a processing's own estimate when the worker starts.
bool roomTrial(const Kind& kind);
// The size a room trial's rooms are told in, from the options alone: the cube's pixels (planes x
// width x height x 2; an acquisition tells its own planes when it can), or for a compressed file
// the file uncompressed; -1 for the others.
qint64 kindSize(const Kind& kind, const Options& o);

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
// chosen to connect, the output type, the flat field or second cube (the window referenceId),
// the smoothing's mask (Options::maskSize, within the dialog's range).
void fillDialog(QDialog* dialog, const Options& o, int referenceId);

} // namespace trials

#endif // CORVANE_MEMORY_TRIALS_KINDS_H
