// The memory trials' acquisitions: the shipped simulated imager connected as the program
// connects it (System > Connect...), and its acquisition built in the sequence tab as a user
// builds it (the editor's "Add Node..." menu). See memory_trials.cpp.
#ifndef CORVANE_MEMORY_TRIALS_ACQUISITIONS_H
#define CORVANE_MEMORY_TRIALS_ACQUISITIONS_H

#include "memory_trials_kinds.h"

#include <QString>

class KuiCorvaneApp;
class KuiSequencer;

namespace trials {

// Triggers System > Connect... (its dialog, answered by the trial's responder, chooses the
// simulated imager); an empty text once the one system is connected, else what went wrong.
QString connectSimulatedImager(KuiCorvaneApp* window);

// In the current sequence tab, the kind's acquisition of the imager (its "Add Node..." entry) of
// `planes` planes evenly over 450 to 750 nm, then the kind's processing node on the last cube
// when it has one; the editor, or null (*error says why).
KuiSequencer* buildAcquisitionSequence(KuiCorvaneApp* window, const Options& o, const Kind& kind, QString* error);

// The planes of the cube the sequence's acquisition will make: its plan, widened by the
// imager to cover the filter's gradient across the detector (as the acquisition widens it);
// -1 when the imager does not tell.
int acquiredPlanes(KuiSequencer* editor, const Options& o);

} // namespace trials

#endif // CORVANE_MEMORY_TRIALS_ACQUISITIONS_H
