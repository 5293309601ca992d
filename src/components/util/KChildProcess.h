#ifndef KCHILDPROCESS_H
#define KCHILDPROCESS_H

#include <QtGlobal>

// What every child process the program starts for its own work (the HDF5 file check) is
// marked with.
//
// When the machine or the program's control group runs out of memory, the kernel ends the
// process with the highest score: its memory, plus its oom_score_adj. Unmarked, that is the
// program, the largest process by far, and every unsaved cube goes with it. A child marked
// with the highest adjustment is ended first instead; its failure is one that the work that
// started it reports, and the program and its data stay as they were.
namespace KChildProcess {

// The adjustment a child gets: the kernel's highest, which raising to needs no privilege.
constexpr int kFirstToEndScore = 1000;

// Marks the running child pid (not reaped yet, so that its number is still its own) as the
// first process to end when memory runs out. Called as soon as it is started, before it has
// loaded much. True when set; false when the system refuses it (logged at level 2: the child
// runs all the same, as it did without the mark).
bool markFirstToEnd(qint64 pid);

} // namespace KChildProcess

#endif // KCHILDPROCESS_H
