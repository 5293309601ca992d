// One run of the real program inside a memory control group, to see whether the start checks
// tell the truth where running out of memory means the kernel ends the program.
//
// (Its pieces: memory_trials_support (the process, its group, the options), _program (the
// program set up, its boxes), _data (the cube files), _kinds (the kinds of work),
// _acquisitions, _opens and _beside (work started beside a running work).)
//
// The program is set up as `corvane` sets itself up (its application object, main window, data
// manager, processing dispatcher, the rescue's reserve). Then ONE kind of work (--list-kinds)
// is done as a user does it, every dialog answered through the dialog seam with its defaults
// (or a given output type):
//  - a processing kind: a source cube (and, for the kinds that need one, a reference cube) is
//    written once to an HDF5 file by a child process and opened through File > Open, so that
//    the file's pages are cached and the window holds the cube as a lab has them; then the
//    processing is started as its menu command starts it (or, for the sequence nodes, as a
//    sequence opened through File > Open runs it). "acq-node-arithmetic" opens no file: it
//    connects the shipped simulated imager through System > Connect... and runs, in the sequence
//    tab, a stepped acquisition of the planes asked for (450 to 750 nm, the simulated camera's
//    640 x 512 detector) and right after it the Binary Operators node on the acquired cube.
//    Right before the worker's thread starts, the tool reads the worker's own estimate E
//    (KcProcessor::estimatedBytes), the control group's usage, and with --factor=F sets the
//    group's limit to usage + F x E. The hook is the program's own thread-start seam
//    (KThreadStart::RefusedStarts, which never refuses here), and the worker is found among the
//    live objects, as Qt's object hooks list them: nothing of the program changes.
//  - an acquisition kind ("acq-stepped": the imager's stepped hyperspectral acquisition, a plane
//    per filter setting; "acq-fast": its fast one, the filter sweeping while the camera
//    streams): the simulated imager is connected through System > Connect..., the acquisition
//    alone is built in the sequence tab, and with --room-bytes=N (or --room-factor=F: F x E)
//    the group's limit is set to its usage + that room right before Run. E is the acquired
//    cube's pixels (its planes x 640 x 512 x 2, the planes of the plan as the imager widens it
//    to cover the filter's gradient across the detector); what the program's own check counts
//    is in its box.
//  - an open kind ("open-h5": the HDF5 cube; "open-fits-gz": the cube written as FITS, then
//    compressed with gzip under a name still ending in ".fits"): nothing is opened first; with
//    --room-bytes or --room-factor the group's limit is set to its usage + that room right
//    before File > Open. E is the cube's pixels (for the compressed file: the file
//    uncompressed); the open's own figure (what its check counted, KcProcessor::admittedBytes)
//    is told as "admitted". With --h5-storage=deflate the HDF5 cube opened is a copy of the
//    program's file with its pixels stored as chunks of one plane each, deflated (the file
//    check's child then hands them over through its memory file).
//  - a beside kind (--beside-kinds: "acq-stepped+open-h5", "acq-fast+open-h5",
//    "acq-stepped+gaussian", "gaussian+acq-stepped", "open-h5+acq-stepped",
//    "open-fits-gz+acq-stepped", "normalization+gaussian", "normalization+acq-stepped",
//    "gaussian+gaussian", "open-fits-gz+gaussian", "open-h5+gaussian"): two of the kinds above, the second started while the first
//    runs (see memory_trials_beside.h); --second=NxWxH is the second's shape, the room is set
//    right before the first work from what the two need (--room-spec).
// Either way the tool resets the process's resident peak (clear_refs) and the group's peak as
// it sets the limit, and prints "armed ..." (E, usage, limit) at once: killed by the kernel, it
// prints nothing more, and the script tells that. A process the kernel ended while the tool
// lives was one of the program's helpers (the HDF5 file check's children): "helper_kills=N",
// and the outcome "helper-ended" unless the work completed all the same.
//
// Then it prints one line, "trial key=value ...": the kind, the plane shape, E, the usage
// before, the room and the limit, what the program counted as available, the outcome
// ("refused": the start check's box, "completed": a result window opened (the acquired or
// opened cube's, its planes told), "failed": an out-of-memory box after the start,
// "window-refused": the result made but its window refused for want of memory, "error",
// "timeout"), the growth of the resident peak during the action, the group's peak, and the
// box text.
//
//   corvane_memory_trials --kind=gaussian --planes=40 --width=2048 --height=2048
//       --data-dir=DIR [--factor=1.05] [--output-type=0..3] [--group=DIR] [--timeout=600]
//   corvane_memory_trials --kind=acq-stepped --planes=601 --width=640 --height=512
//       --data-dir=DIR [--room-bytes=N | --room-factor=F] [--group=DIR] [--timeout=600]
//   corvane_memory_trials --kind=acq-stepped+open-h5 --planes=601 --width=640 --height=512
//       --second=80x1024x1024 --data-dir=DIR [--room-bytes=N | --room-spec=first|sum|both[+N|-N]]
//       [--first-need=BYTES] [--second-need=BYTES] [--gap-mib=30] [--second-after-ms=MS]
//       [--mask-size=N] [--group=DIR]
//   corvane_memory_trials --make-files --kind=KIND --planes=N --width=W --height=H --data-dir=DIR
//   corvane_memory_trials --list-kinds | --room-kinds | --beside-kinds
//
// Run inside a control group of its own (bench/memory_trials.sh does): with --factor or a room
// it writes that group's limit, and refuses to unless --group names the group it is in.

#include "memory_trials_acquisitions.h"
#include "memory_trials_beside.h"
#include "memory_trials_data.h"
#include "memory_trials_kinds.h"
#include "memory_trials_opens.h"
#include "memory_trials_program.h"
#include "memory_trials_support.h"

#include "data/KMemoryBudget.h"
#include "data/KcCube.h"
#include "gui/CorvaneApp/KuiCorvaneApp.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/data-viewer/KuiImageDisplay.h"
#include "gui/data-viewer/mdi/KuiMdiChildImageViewer.h"
#include "gui/processors/KuiProcessorWorker.h"
#include "gui/sequencer/KuiSeqWidget.h"
#include "gui/sequencer/KuiSequencer.h"
#include "gui/sequencer/KuiSequencerDock.h"
#include "processor/KcProcessor.h"
#include "util/KSystemMemory.h"
#include "util/KThreadStart.h"

#include <QDir>
#include <QElapsedTimer>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>

using namespace trials;

namespace {

struct Trial {
    Group group; // the group this process is in; written only when it is the one named (owned)
    bool owned = false;
    double factor = -1;
    qint64 room = -1; // the room asked in bytes, or (roomFactor) worked out from E when armed
    double roomFactor = -1;
    bool fired = false; // the limit and the figures were taken (the worker seen starting, or the action begun)
    QString worker;
    qint64 estimate = -1;
    qint64 usageBefore = -1;
    qint64 limit = -1;
    bool limitSet = false;
    qint64 available = -1; // what the program counts as available, read right after the limit
    qint64 rssBefore = -1;
    std::atomic<qint64> admitted {-1}; // what an open's check counted (its largest, over its file handlers)
    qint64 oomKillsBefore = -1; // the group's count of processes the kernel ended, as the limit was set
    QElapsedTimer clock;
    KuiDataMgr* manager = nullptr;
    QList<int> windowsAtStart; // the data windows when the worker started (an acquired cube's among them)
};

Trial trial;

// The limit and the figures, taken right before the work: the factor's limit (usage + F x E)
// or the room's (usage + room), the peaks reset, "armed ..." said at once (a run the kernel ends
// prints nothing more).
void arm(qint64 estimate, KSystemMemory::Swap swap)
{
    trial.fired = true;
    trial.estimate = estimate;
    if (trial.manager)
        trial.windowsAtStart = trial.manager->mdiIds();
    if (trial.roomFactor >= 0 && trial.estimate > 0)
        trial.room = qint64(std::llround(trial.roomFactor * double(trial.estimate)));
    qint64 room = -1;
    if (trial.factor >= 0 && trial.estimate > 0)
        room = qint64(std::llround(trial.factor * double(trial.estimate)));
    else if (trial.room >= 0)
        room = trial.room;
    const Armed armed = armGroup(trial.group, trial.owned, room, swap);
    trial.usageBefore = armed.usageBefore;
    trial.limit = armed.limit;
    trial.limitSet = armed.limitSet;
    trial.available = armed.available;
    trial.rssBefore = armed.rssBefore;
    trial.oomKillsBefore = armed.oomKills;
    std::printf("armed worker=%s estimate=%lld estimate_mib=%s usage_before_mib=%s room_mib=%s limit_mib=%s "
                "available_mib=%s\n",
                trial.worker.isEmpty() ? "-" : qPrintable(trial.worker), static_cast<long long>(trial.estimate),
                qPrintable(sizeMiB(trial.estimate)), qPrintable(sizeMiB(trial.usageBefore)),
                qPrintable(sizeMiB(trial.room)), qPrintable(sizeMiB(trial.limitSet ? trial.limit : -1)),
                qPrintable(sizeMiB(trial.available)));
    std::fflush(stdout);
    trial.clock.start();
}

// Called by the program's thread-start seam for every thread it starts, in a processing trial;
// never refuses.
bool beforeWorkerStart(const QString& name)
{
    if (trial.fired)
        return false;
    KcProcessor* worker = processingAboutToStart(name);
    if (!worker)
        return false;
    trial.worker = QString::fromLatin1(worker->metaObject()->className());
    arm(estimateInSeam(worker), KSystemMemory::Swap::Counted);
    return false;
}

// Called by the seam in an open trial: every file handler that starts tells what its open's
// check counted once it is done; never refuses.
bool beforeFileHandlerStart(const QString& name)
{
    KcProcessor* handler = fileHandlerAboutToStart(name);
    if (!handler)
        return false;
    trial.worker = QString::fromLatin1(handler->metaObject()->className());
    keepLargestCounted(handler, &trial.admitted);
    return false;
}

int usage(const char* program)
{
    std::fprintf(stderr,
                 "usage: %s --kind=KIND --planes=N --width=W --height=H --data-dir=DIR [--factor=F | --room-bytes=N "
                 "| --room-factor=F] "
                 "[--output-type=0..3] [--h5-storage=contiguous|deflate] [--group=DIR] [--timeout=SECONDS]\n"
                 "       %s --make-files --kind=KIND --planes=N --width=W --height=H --data-dir=DIR "
                 "[--h5-storage=contiguous|deflate]\n       %s --list-kinds | --room-kinds | "
                 "--beside-kinds\n",
                 program, program, program);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const bool listAll = arguments.contains(QStringLiteral("--list-kinds"));
    if (listAll || arguments.contains(QStringLiteral("--room-kinds"))) {
        for (const Kind* kind = kindsBegin(); kind != kindsEnd(); ++kind)
            if (listAll || roomTrial(*kind))
                std::printf("%s\n", kind->name);
    }
    if (listAll || arguments.contains(QStringLiteral("--beside-kinds"))) {
        for (const BesideKind* kind = besideKindsBegin(); kind != besideKindsEnd(); ++kind)
            std::printf("%s\n", kind->name);
    }
    if (listAll || arguments.contains(QStringLiteral("--room-kinds"))
        || arguments.contains(QStringLiteral("--beside-kinds")))
        return 0;
    const Options o = parseOptions(arguments);
    if (const BesideKind* beside = findBesideKind(o.kind))
        return besideTrial(argc, argv, arguments, o, *beside);
    const Kind* kind = findKind(o.kind);
    if (!kind || o.planes < 1 || o.width < 16 || o.height < 16 || o.dataDir.isEmpty() || o.outputType > 3
        || (o.factor >= 0 && (o.room >= 0 || o.roomFactor >= 0)) || (o.room >= 0 && o.roomFactor >= 0)
        || !hdfStorageKnown(o))
        return usage(argv[0]);
    if (connectsImager(*kind) && (o.width != 640 || o.height != 512)) {
        std::fprintf(stderr, "%s acquires with the simulated camera's 640 x 512 detector\n", kind->name);
        return 2;
    }
    if (!QDir().mkpath(o.dataDir)) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(o.dataDir));
        return 2;
    }
    // Only the files (the script makes them outside the trials' group: their cached pages are
    // then the machine's, never charged to the group, whichever run made them).
    if (arguments.contains(QStringLiteral("--make-files"))) {
        const bool made = makeKindFiles(argc, argv, o, *kind, kind->action != Action::Open);
        std::printf("%s %s\n", made ? "files" : "no files", qPrintable(QDir(o.dataDir).absolutePath()));
        return made ? 0 : 2;
    }

    trial.factor = o.factor;
    trial.room = o.room;
    trial.roomFactor = o.roomFactor;
    if (!claimGroup(o, &trial.group, &trial.owned))
        return 2;

    // The files first, each by a child of its own, before this process makes any thread.
    if (!makeKindFiles(argc, argv, o, *kind, kind->reference)) {
        std::fprintf(stderr, "the cube files could not be written into %s\n", qPrintable(o.dataDir));
        return 2;
    }
    if (!prepareProcess())
        return 2;
    Program program(argc, argv, o, kind->hiddenLevel, connectsImager(*kind));
    KuiCorvaneApp* window = program.window;
    KuiDataMgr* manager = program.manager;
    trial.manager = manager;
    KuiProcessorWorker* dispatcher = program.dispatcher;
    QStringList& boxes = program.boxes;
    int& referenceId = program.referenceId;

    // The data, opened as a lab opens it (or the system connected that acquires it).
    const qint64 timeoutMs = qint64(o.timeoutSeconds) * 1000;
    KuiSequencer* acquisition = nullptr;
    if (connectsImager(*kind)) {
        QString error = connectSimulatedImager(window);
        if (error.isEmpty())
            acquisition = buildAcquisitionSequence(window, o, *kind, &error);
        if (!acquisition)
            setupFailed(kind->name, error, boxes);
    }
    const bool opensFirst = kind->action == Action::Process || kind->action == Action::Node;
    const int source = opensFirst ? openThroughMenu(manager, cubeFile(o, false), o.planes, timeoutMs) : -1;
    if (opensFirst && source < 0)
        setupFailed(kind->name, QStringLiteral("the source did not open"), boxes);
    if (kind->reference) {
        referenceId = openThroughMenu(manager, cubeFile(o, true), o.planes, timeoutMs);
        if (referenceId < 0)
            setupFailed(kind->name, QStringLiteral("the reference did not open"), boxes);
    }
    if (kind->darks)
        showDarks(manager, o.width, o.height);
    if (o.kind == QLatin1String("registration-auto")) {
        // The user's selection around the blob: the detection compares those pixels.
        const QPoint centre = blobCentre(0, o.width, o.height);
        QVector<QPoint> selection;
        for (int y = centre.y() - 48; y < centre.y() + 48; ++y)
            for (int x = centre.x() - 48; x < centre.x() + 48; ++x)
                selection << QPoint(x, y);
        manager->imageViewerById(source)->imageDisplay()->setSelection(selection, SelectionReplace);
    }
    QString sequencePath;
    if (kind->action == Action::Node) {
        QString error;
        sequencePath = writeNodeSequence(o, *kind, &error);
        if (sequencePath.isEmpty())
            setupFailed(kind->name, error, boxes);
    }
    settle(300);
    const int boxesBefore = boxes.size();
    const QList<int> windowsBefore = manager->mdiIds();

    // The action. A processing trial's hook sets the limit right before the worker's thread
    // starts; a room trial sets it right before its command.
    // (An acquisition's trial installs no hook: an empty one would refuse every start.)
    std::unique_ptr<KThreadStart::RefusedStarts> hook;
    if (kind->action == Action::Open)
        hook = std::make_unique<KThreadStart::RefusedStarts>(beforeFileHandlerStart);
    else if (!roomTrial(*kind))
        hook = std::make_unique<KThreadStart::RefusedStarts>(beforeWorkerStart);
    bool ended = false;
    int resultPlanes = -1;
    QElapsedTimer total;
    total.start();
    if (kind->action == Action::Open) {
        trial.worker = QStringLiteral("File > Open");
        arm(kindSize(*kind, o), KSystemMemory::Swap::Counted);
        const auto boxShown = [&] { return boxes.size() > boxesBefore; };
        const int opened = openThroughMenu(manager, openedFile(*kind, o), o.planes, timeoutMs, boxShown);
        // A box ends the open: what it locked is given back at once.
        ended = opened >= 0 || (boxShown() && waitFor([&] { return !anyLocked(manager); }, 10000));
    } else if (kind->node || connectsImager(*kind)) {
        KuiSequencerDock* dock = window->sequencerDock();
        const int tabs = dock->tabCount();
        KuiSequencer* editor = acquisition;
        if (!editor) {
            dispatcher->slotOpenFiles({sequencePath});
            editor = dock->editor(tabs);
        }
        if (!editor)
            setupFailed(kind->name, QStringLiteral("the sequence did not open"), boxes);
        bool complete = false;
        QObject::connect(editor->sequencePanel(), &KuiSeqWidget::sigExecutionComplete,
                         [&complete] { complete = true; });
        if (source >= 0)
            manager->setCurrentMdi(source);
        if (roomTrial(*kind)) {
            trial.worker = QStringLiteral("Run");
            const int planes = acquiredPlanes(editor, o);
            arm(planes > 0 ? qint64(planes) * o.width * o.height * qint64(sizeof(quint16)) : kindSize(*kind, o),
                KSystemMemory::Swap::Excluded);
        }
        editor->slotExecuteAllNode();
        ended = waitFor([&] { return complete && !anyLocked(manager); }, timeoutMs);
    } else {
        manager->setCurrentMdi(source);
        startProcessing(dispatcher, o.kind);
        ended = waitFor([&] { return !anyLocked(manager); }, timeoutMs);
    }
    const double seconds = trial.fired ? trial.clock.nsecsElapsed() / 1e9 : total.nsecsElapsed() / 1e9;
    const qint64 peakGrowth = trial.fired ? processMemory("VmHWM") - trial.rssBefore : -1;
    const qint64 groupPeak = trial.fired && trial.owned ? trial.group.peak() : -1;
    settle(300);

    bool resultShown = false;
    for (int id : manager->mdiIds()) {
        if (windowsBefore.contains(id) || (trial.fired && trial.windowsAtStart.contains(id)))
            continue;
        if (KuiMdiChildImageViewer* viewer = manager->imageViewerById(id)) {
            if (viewer->getData()) {
                resultShown = true;
                resultPlanes = viewer->getData()->getImageCount();
            }
        }
    }
    const QStringList after = boxes.mid(boxesBefore);
    QString outcome = outcomeOf(ended, resultShown, after);
    if (!trial.fired && outcome == QLatin1String("completed"))
        outcome = QStringLiteral("completed-unseen"); // no worker thread was seen starting
    // This process lives: a process the kernel ended in the group meanwhile was one of the
    // program's helpers (the file check's child).
    const qint64 oomKills = trial.group.dir.isEmpty() ? -1 : trial.group.oomKills();
    const qint64 helperKills = trial.oomKillsBefore >= 0 && oomKills >= 0 ? oomKills - trial.oomKillsBefore : -1;
    if (helperKills > 0 && outcome != QLatin1String("completed"))
        outcome = QStringLiteral("helper-ended");
    const QString boxText = boxesField(after);
    const qint64 admitted = trial.admitted.load();
    std::printf("trial kind=%s shape=%dx%dx%d worker=%s estimate=%lld estimate_mib=%s factor=%s room=%lld room_mib=%s "
                "usage_before=%lld usage_before_mib=%s limit=%lld limit_mib=%s limit_set=%d available_mib=%s "
                "admitted=%lld admitted_mib=%s outcome=%s result_planes=%d peak_growth=%lld peak_growth_mib=%s "
                "group_peak=%lld group_peak_mib=%s seconds=%.1f oom_kills=%lld helper_kills=%lld h5_storage=%s "
                "boxes=\"%s\"\n",
                kind->name, o.planes, o.width, o.height, trial.worker.isEmpty() ? "-" : qPrintable(trial.worker),
                static_cast<long long>(trial.estimate), qPrintable(sizeMiB(trial.estimate)),
                o.factor < 0 ? "none" : qPrintable(QString::number(o.factor)), static_cast<long long>(trial.room),
                qPrintable(sizeMiB(trial.room)), static_cast<long long>(trial.usageBefore),
                qPrintable(sizeMiB(trial.usageBefore)), static_cast<long long>(trial.limit),
                qPrintable(sizeMiB(trial.limit)), trial.limitSet ? 1 : 0, qPrintable(sizeMiB(trial.available)),
                static_cast<long long>(admitted), qPrintable(sizeMiB(admitted)), qPrintable(outcome), resultPlanes,
                static_cast<long long>(peakGrowth), qPrintable(sizeMiB(peakGrowth)), static_cast<long long>(groupPeak),
                qPrintable(sizeMiB(groupPeak)), seconds,
                static_cast<long long>(oomKills), static_cast<long long>(helperKills), qPrintable(o.hdfStorage),
                qPrintable(boxText));
    // What the program logged, for a run that did not end as expected.
    if (outcome != QLatin1String("completed") && outcome != QLatin1String("refused"))
        program.printLogTail(kind->name);
    std::fflush(nullptr);
    // The trial is over: the program's orderly end (workspace, questions about the unsaved
    // results) is no part of it.
    ::_exit(0);
}
