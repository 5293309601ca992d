// One run of the real program inside a memory control group, to see whether the start checks
// tell the truth where running out of memory means the kernel ends the program.
//
// (Its pieces: memory_trials_support (the process, its group, the options), _data (the cube
// files), _kinds (the kinds of work), _acquisitions and _opens.)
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
//    is told as "admitted".
// Either way the tool resets the process's resident peak (clear_refs) and the group's peak as
// it sets the limit, and prints "armed ..." (E, usage, limit) at once: killed by the kernel, it
// prints nothing more, and the script tells that.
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
//   corvane_memory_trials --make-files --kind=KIND --planes=N --width=W --height=H --data-dir=DIR
//   corvane_memory_trials --list-kinds | --room-kinds
//
// Run inside a control group of its own (bench/memory_trials.sh does): with --factor or a room
// it writes that group's limit, and refuses to unless --group names the group it is in.

#include "memory_trials_acquisitions.h"
#include "memory_trials_data.h"
#include "memory_trials_kinds.h"
#include "memory_trials_opens.h"
#include "memory_trials_support.h"

#include "data/KMemoryBudget.h"
#include "data/KcCube.h"
#include "data/KcImage.h"
#include "data/KcImageInfo.h"
#include "devices/camera/KcCamFactory.h"
#include "gui/CorvaneApp/KuiCorvaneApp.h"
#include "gui/CorvaneApp/KuiCorvaneMain.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/CorvaneApp/KuiDialogs.h"
#include "gui/data-viewer/KuiImageDisplay.h"
#include "gui/data-viewer/mdi/KuiMdiChildImageViewer.h"
#include "gui/processors/KuiPixelTypeChoice.h"
#include "gui/processors/KuiProcessorWorker.h"
#include "gui/sequencer/KuiSeqWidget.h"
#include "gui/sequencer/KuiSequencer.h"
#include "gui/sequencer/KuiSequencerDock.h"
#include "processor/KcProcessor.h"
#include "util/KAppOptions.h"
#include "util/KParallelBlocks.h"
#include "util/KSafeWrite.h"
#include "util/KSystemMemory.h"
#include "util/KThreadStart.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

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
    QElapsedTimer clock;
    QStringList boxes;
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
    trial.usageBefore = trial.group.dir.isEmpty() ? -1 : trial.group.usage();
    if (trial.roomFactor >= 0 && trial.estimate > 0)
        trial.room = qint64(std::llround(trial.roomFactor * double(trial.estimate)));
    if (trial.owned && trial.usageBefore >= 0) {
        if (trial.factor >= 0 && trial.estimate > 0)
            trial.limit = trial.usageBefore + qint64(std::llround(trial.factor * double(trial.estimate)));
        else if (trial.room >= 0)
            trial.limit = trial.usageBefore + trial.room;
        if (trial.limit >= 0)
            trial.limitSet = trial.group.setLimit(trial.limit);
    }
    trial.available = KMemoryBudget::available(swap);
    if (trial.owned)
        trial.group.resetPeak();
    resetResidentPeak();
    trial.rssBefore = processMemory("VmRSS");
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
    KcProcessor* worker = workerAboutToStart([&name](const QString& className, const QString& objectName) {
        return className.startsWith(QLatin1String("KcProc")) && !className.contains(QLatin1String("FileHandler"))
               && (className == name || objectName == name);
    });
    if (!worker)
        return false;
    trial.worker = QString::fromLatin1(worker->metaObject()->className());
    // The seam runs under the lock every start on the thread pool takes: a rectification's
    // estimate, which shares its look at the planes' wavelengths among the pool's threads, would
    // wait on it for good. Its figure does not depend on how many threads share that work, so
    // here it is worked out on this thread alone.
    const bool alone = trial.worker == QLatin1String("KcProcCubeRectify");
    if (alone)
        KParallelBlocks::setThreadCount(1);
    const qint64 estimate = worker->estimatedBytes();
    if (alone)
        KParallelBlocks::setThreadCount(0);
    arm(estimate, KSystemMemory::Swap::Counted);
    return false;
}

// Called by the seam in an open trial: every file handler that starts tells what its open's
// check counted once it is done; never refuses.
bool beforeFileHandlerStart(const QString& name)
{
    KcProcessor* handler = workerAboutToStart([&name](const QString& className, const QString& objectName) {
        return className.contains(QLatin1String("FileHandler")) && (className == name || objectName == name);
    });
    if (!handler)
        return false;
    trial.worker = QString::fromLatin1(handler->metaObject()->className());
    QObject::connect(
        handler, &KcProcessor::sigProcessDone, handler,
        [handler](KError, KcCubeCPtr) {
            const qint64 counted = handler->admittedBytes();
            qint64 seen = trial.admitted.load();
            while (counted > seen && !trial.admitted.compare_exchange_weak(seen, counted)) {
            }
        },
        Qt::DirectConnection);
    return false;
}

// The outcome from the boxes shown after the start and the windows opened.
QString outcomeOf(bool ended, bool resultShown, const QStringList& after)
{
    if (!ended)
        return QStringLiteral("timeout");
    for (const QString& text : after) {
        // The start check's refusal names the work, its margin and what is available.
        if (text.contains(QLatin1String("kept free beside it")) || text.contains(QLatin1String("could ever be given"))
            || text.contains(QLatin1String("cannot help")))
            return QStringLiteral("refused");
    }
    for (const QString& text : after) {
        // The result made, but no memory left for its window: kept, named in a box.
        if (text.contains(QLatin1String("could not be shown")))
            return QStringLiteral("window-refused");
        if (text.contains(QLatin1String("memory"), Qt::CaseInsensitive))
            return QStringLiteral("failed");
    }
    if (resultShown)
        return QStringLiteral("completed");
    return QStringLiteral("error");
}

[[noreturn]] void setupFailed(const Kind& kind, const QString& what)
{
    std::printf("trial kind=%s outcome=setup-failed what=\"%s\" boxes=\"%s\"\n", kind.name, qPrintable(what),
                qPrintable(trial.boxes.join(" // ").replace('\n', ' ').replace('"', '\'')));
    std::fflush(nullptr);
    ::_exit(3);
}

// The files the kind opens, each written by a child of its own unless it is there.
bool makeFiles(int argc, char** argv, const Options& o, const Kind& kind, bool withReference)
{
    if (connectsImager(kind))
        return true;
    if (kind.action == Action::Open && QLatin1String(kind.file) == QLatin1String("fits-gzip"))
        return writeGzipFitsFile(argc, argv, o) == 0;
    return writeCubeFileInChild(argc, argv, o, false, cubeFile(o, false), 0) == 0
           && (!withReference || writeCubeFileInChild(argc, argv, o, true, cubeFile(o, true), 0) == 0);
}

int usage(const char* program)
{
    std::fprintf(stderr,
                 "usage: %s --kind=KIND --planes=N --width=W --height=H --data-dir=DIR [--factor=F | --room-bytes=N "
                 "| --room-factor=F] "
                 "[--output-type=0..3] [--group=DIR] [--timeout=SECONDS]\n       %s --make-files --kind=KIND "
                 "--planes=N --width=W --height=H --data-dir=DIR\n       %s --list-kinds | --room-kinds\n",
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
        return 0;
    }
    const Options o = parseOptions(arguments);
    const Kind* kind = findKind(o.kind);
    if (!kind || o.planes < 1 || o.width < 16 || o.height < 16 || o.dataDir.isEmpty() || o.outputType > 3
        || (o.factor >= 0 && (o.room >= 0 || o.roomFactor >= 0)) || (o.room >= 0 && o.roomFactor >= 0))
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
        const bool made = makeFiles(argc, argv, o, *kind, kind->action != Action::Open);
        std::printf("%s %s\n", made ? "files" : "no files", qPrintable(QDir(o.dataDir).absolutePath()));
        return made ? 0 : 2;
    }

    // The limit is written only into the group named, which must be the one this process is in.
    // Without it the group's figures are read but nothing is written there (the peak is then
    // not reset, and not reported).
    trial.group = ownGroup();
    trial.factor = o.factor;
    trial.room = o.room;
    trial.roomFactor = o.roomFactor;
    trial.owned = !trial.group.dir.isEmpty() && !o.group.isEmpty()
                  && QFileInfo(trial.group.dir).canonicalFilePath() == QFileInfo(o.group).canonicalFilePath();
    if ((o.factor >= 0 || o.room >= 0 || o.roomFactor >= 0 || !o.group.isEmpty()) && !trial.owned) {
        std::fprintf(stderr,
                     "--factor, a room and --group need --group naming the control group this process is in (%s)\n",
                     qPrintable(trial.group.dir));
        return 2;
    }

    // The files first, each by a child of its own, before this process makes any thread.
    if (!makeFiles(argc, argv, o, *kind, kind->reference)) {
        std::fprintf(stderr, "the cube files could not be written into %s\n", qPrintable(o.dataDir));
        return 2;
    }
    if (!installObjectHooks()) {
        std::fprintf(stderr, "Qt's object hooks are not available\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    // Settings and log in a folder of the trial's own, as the GUI tests keep them.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", home.filePath("data").toLocal8Bit());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.path());

    // As runCorvane sets the program up.
    KSystemMemory::boundThreadsToAddressLimit();
    ignoreFileSizeSignal();
    KuiCorvaneApplication app(argc, argv);
    QStringList options {QStringLiteral("corvane"), QStringLiteral("--logfile=") + home.filePath("corvane.log")};
    if (kind->hiddenLevel)
        options << QStringLiteral("--runlevel=kyrno");
    if (connectsImager(*kind)) {
        options << QStringLiteral("--conffile=" CORVANE_DEVICES_DIR "/SimulatedImager.xml");
        KcCamFactory::setPluginFolder(QStringLiteral(CORVANE_CAMERA_PLUGIN_DIR));
    }
    parseCommandLine(options);
    KuiCorvaneApp::createInstance();
    KuiCorvaneApp* window = KuiCorvaneApp::instance();
    window->init();
    KSystemMemory::keepReserve(KSystemMemory::kRescueReserveBytes);
    window->resize(1280, 800);
    window->show();
    KuiDataMgr* manager = window->dataMgr();
    trial.manager = manager;
    KuiProcessorWorker* dispatcher = window->processorWorker();

    // Every question answered: dialogs accepted as filled (fillDialog), prompts with their preset
    // (or the output type asked for), boxes recorded with "OK" (closing a window: its data dropped).
    int referenceId = -1;
    KuiScopedDialogResponder responder([&](const KuiDialogs::Request& request) {
        KuiDialogs::Answer answer;
        answer.dialogResult = QDialog::Accepted;
        switch (request.kind) {
        case KuiDialogs::Kind::Warning:
        case KuiDialogs::Kind::Critical:
        case KuiDialogs::Kind::Information:
        case KuiDialogs::Kind::Question:
            trial.boxes << request.title + " | " + request.text;
            answer.button = request.buttons.testFlag(QMessageBox::Discard) ? QMessageBox::Discard
                            : request.buttons.testFlag(QMessageBox::No)    ? QMessageBox::No
                                                                           : QMessageBox::Ok;
            break;
        case KuiDialogs::Kind::Item:
            answer.item = request.items.value(request.current);
            if (o.outputType >= 0 && request.label == QLatin1String("Output Data Type:"))
                answer.item = KuiPixelTypeChoice::names().value(o.outputType, answer.item);
            break;
        case KuiDialogs::Kind::Dialog:
            fillDialog(request.dialog, o, referenceId);
            break;
        default:
            break; // file dialogs: cancelled
        }
        return answer;
    });

    // The data, opened as a lab opens it (or the system connected that acquires it).
    const qint64 timeoutMs = qint64(o.timeoutSeconds) * 1000;
    KuiSequencer* acquisition = nullptr;
    if (connectsImager(*kind)) {
        QString error = connectSimulatedImager(window);
        if (error.isEmpty())
            acquisition = buildAcquisitionSequence(window, o, *kind, &error);
        if (!acquisition)
            setupFailed(*kind, error);
    }
    const bool opensFirst = kind->action == Action::Process || kind->action == Action::Node;
    const int source = opensFirst ? openThroughMenu(manager, cubeFile(o, false), o.planes, timeoutMs) : -1;
    if (opensFirst && source < 0)
        setupFailed(*kind, QStringLiteral("the source did not open"));
    if (kind->reference) {
        referenceId = openThroughMenu(manager, cubeFile(o, true), o.planes, timeoutMs);
        if (referenceId < 0)
            setupFailed(*kind, QStringLiteral("the reference did not open"));
    }
    if (kind->darks) {
        for (int dark = 0; dark < 2; ++dark) {
            QSharedPointer<KcCubeT<quint16>> made(new KcCubeT<quint16>());
            made->appendImage(KcImageT<quint16>(QVector<quint16>(qsizetype(o.width) * o.height, quint16(100 + dark)),
                                                KcImageInfo(QSize(o.width, o.height), {})));
            made->setName(QStringLiteral("dark%1").arg(dark));
            manager->newCubeWindow(made);
        }
    }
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
            setupFailed(*kind, error);
    }
    settle(300);
    const int boxesBefore = trial.boxes.size();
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
        const auto boxShown = [&] { return trial.boxes.size() > boxesBefore; };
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
            setupFailed(*kind, QStringLiteral("the sequence did not open"));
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
    const QStringList after = trial.boxes.mid(boxesBefore);
    QString outcome = outcomeOf(ended, resultShown, after);
    if (!trial.fired && outcome == QLatin1String("completed"))
        outcome = QStringLiteral("completed-unseen"); // no worker thread was seen starting
    QString boxText = after.join(QStringLiteral(" // "));
    boxText.replace('\n', ' ').replace('"', '\'');
    const qint64 admitted = trial.admitted.load();
    std::printf("trial kind=%s shape=%dx%dx%d worker=%s estimate=%lld estimate_mib=%s factor=%s room=%lld room_mib=%s "
                "usage_before=%lld usage_before_mib=%s limit=%lld limit_mib=%s limit_set=%d available_mib=%s "
                "admitted=%lld admitted_mib=%s outcome=%s result_planes=%d peak_growth=%lld peak_growth_mib=%s "
                "group_peak=%lld group_peak_mib=%s seconds=%.1f oom_kills=%lld boxes=\"%s\"\n",
                kind->name, o.planes, o.width, o.height, trial.worker.isEmpty() ? "-" : qPrintable(trial.worker),
                static_cast<long long>(trial.estimate), qPrintable(sizeMiB(trial.estimate)),
                o.factor < 0 ? "none" : qPrintable(QString::number(o.factor)), static_cast<long long>(trial.room),
                qPrintable(sizeMiB(trial.room)), static_cast<long long>(trial.usageBefore),
                qPrintable(sizeMiB(trial.usageBefore)), static_cast<long long>(trial.limit),
                qPrintable(sizeMiB(trial.limit)), trial.limitSet ? 1 : 0, qPrintable(sizeMiB(trial.available)),
                static_cast<long long>(admitted), qPrintable(sizeMiB(admitted)), qPrintable(outcome), resultPlanes,
                static_cast<long long>(peakGrowth), qPrintable(sizeMiB(peakGrowth)), static_cast<long long>(groupPeak),
                qPrintable(sizeMiB(groupPeak)), seconds,
                static_cast<long long>(trial.group.dir.isEmpty() ? -1 : trial.group.oomKills()), qPrintable(boxText));
    // What the program logged, for a run that did not end as expected.
    if (outcome != QLatin1String("completed") && outcome != QLatin1String("refused")) {
        const QList<QByteArray> lines = readAll(home.filePath("corvane.log")).split('\n');
        for (int i = std::max(0, int(lines.size()) - 20); i < lines.size(); ++i)
            std::fprintf(stderr, "%s log: %s\n", kind->name, lines.at(i).constData());
    }
    std::fflush(nullptr);
    // The trial is over: the program's orderly end (workspace, questions about the unsaved
    // results) is no part of it.
    ::_exit(0);
}
