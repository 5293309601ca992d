// The memory trials' program: this process made ready for a trial, the program set up in it as
// `corvane` sets itself up with every question answered through the dialog seam, and what a
// trial's boxes tell. See memory_trials.cpp.
#ifndef CORVANE_MEMORY_TRIALS_PROGRAM_H
#define CORVANE_MEMORY_TRIALS_PROGRAM_H

#include "memory_trials_kinds.h"
#include "memory_trials_support.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class KuiCorvaneApp;
class KuiCorvaneApplication;
class KuiDataMgr;
class KuiProcessorWorker;
class KuiScopedDialogResponder;

namespace trials {

// The control group this process is in (*group), and whether the options name it (*owned: the
// trial may write its limit). False, said on stderr, when a limit or a group is asked for and
// the group named is not this process's.
bool claimGroup(const Options& o, Group* group, bool* owned);

// Qt's object hooks installed and an offscreen display where there is none; false, said on
// stderr, when the hooks are not there.
bool prepareProcess();

// The files the kind opens, each written by a child of its own unless it is there (with its
// reference cube when withReference); false when one could not be written.
bool makeKindFiles(int argc, char** argv, const Options& o, const Kind& kind, bool withReference);

// Two dark images of width x height in windows of their own (a normalisation's darks: its
// dialog proposes those of the data's size).
void showDarks(KuiDataMgr* manager, int width, int height);

// The program, as runCorvane sets it up: settings and log in a folder of the trial's own, the
// application object, main window, data manager, processing dispatcher and the rescue's
// reserve; with imager, the shipped simulated imager's description and the camera plug-ins.
// Every question is answered: dialogs accepted as filled (fillDialog, with referenceId),
// prompts with their preset (or the output type asked for), boxes recorded in `boxes` ("title
// | text") and answered "OK" (closing a window: its data dropped). Made once, in main's thread,
// after prepareProcess and before any other thread.
class Program
{
public:
    Program(int& argc, char** argv, const Options& o, bool hiddenLevel, bool imager);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    KuiCorvaneApp* window = nullptr;
    KuiDataMgr* manager = nullptr;
    KuiProcessorWorker* dispatcher = nullptr;
    QStringList boxes;
    int referenceId = -1;

    // The Gaussian's mask the dialogs are filled with from now on (0: the dialog's default).
    void setMaskSize(int maskSize);

    // The last lines the program logged, on stderr, each after "<kind> log: ".
    void printLogTail(const char* kind) const;

private:
    Options m_options;
    QTemporaryDir m_home;
    std::unique_ptr<KuiCorvaneApplication> m_app;
    std::unique_ptr<KuiScopedDialogResponder> m_responder;
};

// The outcome a work's boxes shown after its start and its result window tell: "refused" (the
// start check's box), "window-refused" (the result made, its window refused for want of
// memory), "failed" (a box about memory after the start), "completed" (its result window
// shown), "error", or "timeout" when it had not ended.
QString outcomeOf(bool ended, bool resultShown, const QStringList& boxes);

// Boxes as one quoted field of a trial's line: joined by " // ", on one line, no double quote.
QString boxesField(const QStringList& boxes);

// "trial kind=<kind> outcome=setup-failed what=..." with the boxes shown so far; the process
// ends.
[[noreturn]] void setupFailed(const char* kind, const QString& what, const QStringList& boxes);

} // namespace trials

#endif // CORVANE_MEMORY_TRIALS_PROGRAM_H
