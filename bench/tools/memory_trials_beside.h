// The memory trials' work started beside a running work: while one work runs (an acquisition of
// the simulated imager, a processing, or the open of a cube file), a second one is started as a
// user starts it during a run, one fresh process per trial. See memory_trials.cpp.
//
// Before the room is set: the simulated imager connected and the acquisition built (stepped or
// fast, the planes asked for over 450 to 750 nm); a processing's cube opened through File >
// Open (a normalisation's flat field too, and two darks of its size made in windows of their
// own); an open kind's file as --h5-storage stores an HDF5 cube. The room (the group's limit less its usage) is set right before the first work: before
// Run or File > Open, or as a processing's worker starts (its estimate then known).
// --room-bytes=N sets it to N, --room-spec to a sum of the works' needs as the tool knows them
// before either starts:
//   first   need1 + margin(need1) + gap              the first fits, the second cannot
//   sum     need1 + gap + need2                       both needs, but not their margins
//   both    need1 + margin(need1) + gap + need2 + margin(need2)   both fit
// each with "+N" or "-N" MiB; gap is --gap-mib (30), margin what the checks keep free beside a
// work (KMemoryBudget::marginFor). An acquisition's need is worked out as the program counts it
// (its planes, as the imager widens the plan, and the camera's frames in flight, each a frame
// of the detector, and each plane's record); a processing's is its worker's own estimate when
// it runs first, else --second-need (the script's run of it alone); an open's is
// --first-need or --second-need (what its check counted in a run alone, "admitted"), else its
// cube's pixels (for the compressed file, the file uncompressed).
// The second work starts --second-after-ms after the room was set (5000 after an acquisition's
// Run, 1000 after a processing's start, 300 after an open's command, the open then reading its
// planes for a second or more at the shapes the trials use; a Gaussian run first has a mask of
// 1001 pixels unless --mask-size says otherwise, so that it lasts several seconds; one run
// second has the dialog's mask or --mask-size), unless the
// first has ended. The tool prints "armed ..." when the room is set, "second-start t=...
// first_rest_mib=... first_state=... account=..." when the second starts (the account's rest:
// the first work's; where the first stood: "counted" (running, in the account), "uncounted"
// (running, not in it: an open whose check has not counted yet), "finishing" (its thread
// ended, its window not yet free), "not-begun"; the account's summary: its rest, then how many
// acquisitions, processings and opens it holds), and "tick ..." (the group's usage, the
// resident size, the account) every half second: a run the kernel ends leaves them. Its line
// tells the same of the second's start ("first_at_second": "ended" when the first had ended
// and the second was not started), when the first was seen ended ("first_ended_at"), each
// work's outcome ("refused", "completed", "failed" (an acquisition's planes kept after running
// out), "error", "timeout", "not-started"), the planes of each result, each box with its work
// ("[first]", "[second]", "[other]"). A refusal of the second work that says
// it can be started again when the running work has ended is taken at its word: once both have
// ended, the second is started once more, and "retry_outcome" (its boxes "[retry]") tells
// whether the memory was there then.
#ifndef CORVANE_MEMORY_TRIALS_BESIDE_H
#define CORVANE_MEMORY_TRIALS_BESIDE_H

#include "memory_trials_support.h"

#include <QString>
#include <QStringList>

namespace trials {

// Two kinds of memory_trials_kinds: the first runs, the second starts beside it. An
// acquisition kind ("acq-stepped", "acq-fast"), an open kind ("open-h5", "open-fits-gz") or a
// processing kind ("gaussian", "normalization"); two processings each have a cube of their own.
struct BesideKind {
    const char* name;
    const char* first;
    const char* second;
};

// Every kind, in the order --beside-kinds prints them.
const BesideKind* besideKindsBegin();
const BesideKind* besideKindsEnd();
const BesideKind* findBesideKind(const QString& name);

// The trial of the kind, ended by the process's end once its line is printed; otherwise (the
// options do not suit it, the files could not be made, --make-files) the exit code.
int besideTrial(int& argc, char** argv, const QStringList& arguments, const Options& o, const BesideKind& kind);

} // namespace trials

#endif // CORVANE_MEMORY_TRIALS_BESIDE_H
