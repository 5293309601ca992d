// The memory trials' work started beside a running work: while one work runs (an acquisition of
// the simulated imager, or a processing), a second one is started as a user starts it during a
// run, one fresh process per trial. See memory_trials.cpp.
//
// Before the room is set: the simulated imager connected and the acquisition built (stepped or
// fast, the planes asked for over 450 to 750 nm); a processing's cube opened through File >
// Open. The room (the group's limit less its usage) is set right before the first work: before
// Run, or as a processing's worker starts (its estimate then known). --room-bytes=N sets it to
// N, --room-spec to a sum of the works' needs as the tool knows them before either starts:
//   first   need1 + margin(need1) + gap              the first fits, the second cannot
//   sum     need1 + gap + need2                       both needs, but not their margins
//   both    need1 + margin(need1) + gap + need2 + margin(need2)   both fit
// each with "+N" or "-N" MiB; gap is --gap-mib (30), margin what the checks keep free beside a
// work (KMemoryBudget::marginFor). An acquisition's need is worked out as the program counts it
// (its planes, as the imager widens the plan, and the camera's frames in flight, each a frame
// of the detector, and each plane's record); a processing's is its worker's own estimate when
// it runs first, else --second-need (the script's run of it alone); an open's is
// --second-need (what its check counted in a run alone), else its cube's pixels.
// The second work starts --second-after-ms after the room was set (5000 after an acquisition's
// Run, 1000 after a processing's start; a Gaussian run first has a mask of 1001 pixels unless
// --mask-size says otherwise, so that it lasts several seconds), unless the first has ended.
// The tool prints "armed ..." when the room is set, "second-start t=... first_rest_mib=..." (the
// first work's rest in the account) when the second starts, and "tick ..." (the group's usage,
// the resident size, the account) every half second: a run the kernel ends leaves them. Its
// line tells each work's outcome ("refused", "completed", "failed" (an acquisition's planes
// kept after running out), "error", "timeout", "not-started"), the planes of each result, each
// box with its work ("[first]", "[second]", "[other]"). A refusal of the second work that says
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
// acquisition kind ("acq-stepped", "acq-fast"), "open-h5" or a processing kind of one cube
// ("gaussian").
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
