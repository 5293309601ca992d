// The memory trials' view of their own process and of the control group it runs in: the live
// objects (as Qt's hooks list them), the process's and the group's memory figures, the options,
// and the waits that keep the window's events flowing. See memory_trials.cpp.
#ifndef CORVANE_MEMORY_TRIALS_SUPPORT_H
#define CORVANE_MEMORY_TRIALS_SUPPORT_H

#include "util/KSystemMemory.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>

class KcProcessor;
class QAction;
class QMenu;
class QObject;

namespace trials {

constexpr qint64 kMiB = qint64(1) << 20;

// ---- The live objects -------------------------------------------------------------------

// Keeps the set of live QObjects through Qt's object hooks; false when they are not there (or
// taken by another tool).
bool installObjectHooks();
// A processing worker made but not started (of the GUI thread, neither running nor finished)
// whose class name (or object name) `accept` takes; null when there is none.
KcProcessor* workerAboutToStart(const std::function<bool(const QString& className, const QString& objectName)>& accept);
// The processing worker (a KcProc class, not a file handler) or the file handler whose thread,
// named `name` (its object name, else its class name), is about to start; null when it is not
// one.
KcProcessor* processingAboutToStart(const QString& name);
KcProcessor* fileHandlerAboutToStart(const QString& name);
// The worker's own estimate (KcProcessor::estimatedBytes), read in the thread-start seam.
qint64 estimateInSeam(KcProcessor* worker);

// ---- Files ------------------------------------------------------------------------------

QByteArray readAll(const QString& path);
bool writeText(const QString& path, const QByteArray& text);
// The number a file holds; -1 when it holds none.
qint64 readNumber(const QString& path);
// "<key> <number>" of a file of such lines; -1 when missing.
qint64 keyedNumber(const QString& path, const QByteArray& key);
// "VmHWM", "VmRSS" of /proc/self/status, in bytes.
qint64 processMemory(const QByteArray& field);
// Resets the process's resident peak (VmHWM) to its present size.
void resetResidentPeak();

// ---- The control group ------------------------------------------------------------------

struct Group {
    QString dir;     // empty: none found
    bool v2 = false; // the unified hierarchy (memory.max / memory.current)

    qint64 usage() const;
    bool setLimit(qint64 bytes) const;
    // The peak since the last reset (the older hierarchy resets it; the unified one keeps its
    // peak since the group was made).
    void resetPeak() const;
    qint64 peak() const;
    qint64 oomKills() const;
};

// The memory control group this process is in.
Group ownGroup();

// The figures taken as a trial's limit is set, right before its work.
struct Armed {
    qint64 usageBefore = -1; // the group's usage
    qint64 limit = -1;
    bool limitSet = false;
    qint64 available = -1; // what the program counts as available, read right after the limit
    qint64 rssBefore = -1;   // the process's resident size, its peak reset to it
    qint64 oomKills = -1;    // the group's count of processes the kernel ended
};

// Sets the group's limit to its usage + room (none for a room below 0, or where the group is
// not owned), reads what the program counts as available, resets the group's peak and the
// process's resident peak.
Armed armGroup(const Group& group, bool owned, qint64 room, KSystemMemory::Swap swap);

// ---- Options ----------------------------------------------------------------------------

struct Options {
    QString kind;
    int planes = 0;
    int width = 0;
    int height = 0;
    double factor = -1; // below 0: no limit from the estimate (the probe run)
    // The room (the group's limit less its usage) set right before the action of a room trial:
    // bytes, or a factor of the work's size E; below 0: none.
    qint64 room = -1;
    double roomFactor = -1;
    // Work started beside a running work (memory_trials_beside): the second work's shape
    // (planes x width x height; 0: none), its room as a sum of the works' needs ("first",
    // "sum", "both", each with "+N" or "-N" MiB), the first and the second work's need when the
    // tool cannot work it out (bytes; below 0: none), when the second starts (ms after the
    // first; below 0: the kind's default) and the room kept beside the first work's need (MiB).
    int secondPlanes = 0;
    int secondWidth = 0;
    int secondHeight = 0;
    QString roomSpec;
    qint64 firstNeed = -1;
    qint64 secondNeed = -1;
    int secondAfterMs = -1;
    int gapMiB = 30;
    // The Gaussian's mask (0: the dialog's default).
    int maskSize = 0;
    // How the HDF5 cube an open kind opens stores its pixels: "contiguous" (as the program
    // writes it) or "deflate" (chunks of one plane each, deflated).
    QString hdfStorage = QStringLiteral("contiguous");
    int outputType = -1;
    QString dataDir;
    QString group;
    int timeoutSeconds = 600;
};

// The value of "--name=value" (the last one given), else an empty text.
QString optionValue(const QStringList& arguments, const QString& name);
Options parseOptions(const QStringList& arguments);
// Whether Options::hdfStorage is one the tool writes.
bool hdfStorageKnown(const Options& o);

// ---- Tables ------------------------------------------------------------------------------

// The entry of a table of named entries (kinds) whose name is `name`, else null.
template <typename Entry, std::size_t N>
const Entry* findNamed(const Entry (&table)[N], const QString& name)
{
    for (const Entry& entry : table)
        if (name == QLatin1String(entry.name))
            return &entry;
    return nullptr;
}

// ---- Texts and waits --------------------------------------------------------------------

// Bytes in MiB with one decimal; "-" below 0.
QString sizeMiB(qint64 bytes);
// Keeps the events flowing until done() or the time is out; done() at the end.
bool waitFor(const std::function<bool()>& done, qint64 timeoutMs);
// Keeps the events flowing for ms.
void settle(int ms);
// The action of the menu (or of a menu below it) whose text is `text`, else null.
QAction* findAction(const QMenu* menu, const QString& text);

} // namespace trials

#endif // CORVANE_MEMORY_TRIALS_SUPPORT_H
