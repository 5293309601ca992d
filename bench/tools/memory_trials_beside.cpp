#include "memory_trials_beside.h"

#include "memory_trials_acquisitions.h"
#include "memory_trials_data.h"
#include "memory_trials_kinds.h"
#include "memory_trials_opens.h"
#include "memory_trials_program.h"

#include "data/KMemoryBudget.h"
#include "data/KcCube.h"
#include "gui/CorvaneApp/KuiCorvaneApp.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/data-viewer/mdi/KuiMdiChildImageViewer.h"
#include "gui/processors/KuiProcessorWorker.h"
#include "gui/sequencer/KuiSeqWidget.h"
#include "gui/sequencer/KuiSequencer.h"
#include "processor/KcProcessor.h"
#include "system/acquisition/camera/KcCameraAcqSupport.h"
#include "util/KThreadStart.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSize>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iterator>

namespace trials {

namespace {

const BesideKind besideKinds[] = {
    // An HDF5 cube opened during an acquisition (as the session's first HDF5 open: its file
    // check's child starts then).
    {"acq-stepped+open-h5", "acq-stepped", "open-h5"},
    {"acq-fast+open-h5", "acq-fast", "open-h5"},
    // A Gaussian of a cube opened before the run, started during it.
    {"acq-stepped+gaussian", "acq-stepped", "gaussian"},
    // An acquisition started while a Gaussian runs.
    {"gaussian+acq-stepped", "gaussian", "acq-stepped"},
    // An acquisition started while a cube file is being opened: the HDF5 cube (the session's
    // first HDF5 open, its file check's child among the first work), or the FITS cube
    // compressed with gzip (the file uncompressed in memory while its planes are read).
    {"open-h5+acq-stepped", "open-h5", "acq-stepped"},
    {"open-fits-gz+acq-stepped", "open-fits-gz", "acq-stepped"},
    // A second work started while a normalisation runs (its flat field and darks opened before
    // it): a Gaussian of another cube opened before, or an acquisition.
    {"normalization+gaussian", "normalization", "gaussian"},
    {"normalization+acq-stepped", "normalization", "acq-stepped"},
    // A Gaussian of another cube opened before, started while a Gaussian runs.
    {"gaussian+gaussian", "gaussian", "gaussian"},
    // A Gaussian of a cube opened before, started while a cube file is being opened: the
    // gzip-compressed FITS cube, or the HDF5 cube (with --h5-storage=deflate its planes stored
    // as deflated chunks: the file check's child hands them over through its memory file).
    {"open-fits-gz+gaussian", "open-fits-gz", "gaussian"},
    {"open-h5+gaussian", "open-h5", "gaussian"},
};

bool isAcquisition(const Kind& kind)
{
    return kind.action == Action::Acquire;
}

bool isOpen(const Kind& kind)
{
    return kind.action == Action::Open;
}

// A processing of the cube shown, by its menu command (with its reference cube and darks opened
// before, where it takes them).
bool isProcessing(const Kind& kind)
{
    return kind.action == Action::Process && !kind.hiddenLevel;
}

bool isGaussian(const Kind& kind)
{
    return QLatin1String(kind.name) == QLatin1String("gaussian");
}

// One of the two works, and what became of it.
struct Work {
    const Kind* kind = nullptr;
    Options o; // its shape
    // What its start check counts, as known before the group's room is set: worked out here as
    // the program counts it ("tool"), given by the script from a run of the work alone
    // ("given"), the processing worker's own estimate ("program"), or the cube's pixels ("E").
    qint64 need = -1;
    const char* needFrom = "-";
    KuiSequencer* editor = nullptr; // an acquisition's sequence
    int source = -1;                // a processing's source window
    bool started = false;
    bool complete = false;             // an acquisition's sequence has completed
    std::atomic<bool> done {false};    // a processing's worker has ended
    std::atomic<qint64> counted {-1}; // what its own check counted, as the program tells it
    bool hooked = false;               // a processing's worker seen starting
    std::atomic<int> handlersStarted {0}; // an open's file handlers seen starting
    std::atomic<int> handlersDone {0};    // and ended
    QStringList boxes;
    bool resultShown = false;
    int planes = -1;
};

// What the program counts for an acquisition of the sequence: its planes (the plan as the
// imager widens it) and the camera's frames in flight, each a frame of the detector, and each
// plane's record.
qint64 acquisitionNeed(KuiSequencer* editor, const Options& o)
{
    const int planes = acquiredPlanes(editor, o);
    if (planes <= 0)
        return -1;
    const qint64 frame = qint64(o.width) * o.height * qint64(sizeof(quint16));
    return KMemoryBudget::bytesPlus(
        KMemoryBudget::bytesTimes(qint64(planes) + KcCameraAcqSupport::framesInFlight(), frame),
        KMemoryBudget::bytesTimes(planes, KMemoryBudget::kPlaneRecordBytes));
}

// The room of a spec: "first" (the first work's need, its margin and the gap), "sum" (the
// first's need, the gap and the second's need, no margin), "both" (each need with its margin,
// and the gap), each with "+N" or "-N" MiB; -1 when a need it takes is not known, -2 when the
// spec is not one.
qint64 roomOf(const QString& spec, qint64 first, qint64 second, int gapMiB)
{
    const int sign = spec.indexOf(QRegularExpression(QStringLiteral("[+-]")));
    const QString base = sign < 0 ? spec : spec.left(sign);
    qint64 more = 0;
    if (sign >= 0) {
        bool ok = false;
        more = spec.mid(sign + 1).toLongLong(&ok) * kMiB;
        if (!ok)
            return -2;
        if (spec.at(sign) == QLatin1Char('-'))
            more = -more;
    }
    const qint64 gap = qint64(gapMiB) * kMiB;
    const auto withMargin = [](qint64 need) { return need + KMemoryBudget::marginFor(need); };
    qint64 room = -1;
    if (base == QLatin1String("first"))
        room = first > 0 ? withMargin(first) + gap : -1;
    else if (base == QLatin1String("sum"))
        room = first > 0 && second > 0 ? first + gap + second : -1;
    else if (base == QLatin1String("both"))
        room = first > 0 && second > 0 ? withMargin(first) + gap + withMargin(second) : -1;
    else
        return -2;
    return room < 0 ? -1 : std::max<qint64>(0, room + more);
}

// The trial: the two works, the group and the figures taken as the room was set.
struct Beside {
    const BesideKind* kind = nullptr;
    Work first;
    Work second;
    Options o;
    Group group;
    bool owned = false;
    bool armed = false;
    Armed figures;
    qint64 room = -1;
    QElapsedTimer clock; // from the room's setting
    QList<int> windowsBefore; // the data windows before the first work
    double secondAt = -1;
    qint64 firstRestAtSecond = -1;
    // Where the first work stood as the second started (firstState), and the account then
    // (KMemoryBudget::accountSummary: its rest, then how many acquisitions, processings and opens
    // it holds); when the tool saw the first end (seconds after the room was set).
    QString firstAtSecond = QStringLiteral("-");
    QString accountAtSecond = QStringLiteral("-");
    double firstEndedAt = -1;
};

// The first work of the kind (a processing run first where both are processings).
Work* workOfKind(Beside& trial, bool (*is)(const Kind&))
{
    if (is(*trial.first.kind))
        return &trial.first;
    if (is(*trial.second.kind))
        return &trial.second;
    return nullptr;
}

// The room right before the first work's check: its need known by now (a processing's worker
// estimate, read as its thread starts).
void arm(Beside& trial, KSystemMemory::Swap swap)
{
    trial.armed = true;
    if (trial.o.room >= 0)
        trial.room = trial.o.room;
    else if (!trial.o.roomSpec.isEmpty())
        trial.room = roomOf(trial.o.roomSpec, trial.first.need, trial.second.need, trial.o.gapMiB);
    trial.figures = armGroup(trial.group, trial.owned, trial.room, swap);
    std::printf("armed need1=%lld need1_mib=%s need2=%lld need2_mib=%s usage_before_mib=%s room_mib=%s limit_mib=%s "
                "available_mib=%s\n",
                static_cast<long long>(trial.first.need), qPrintable(sizeMiB(trial.first.need)),
                static_cast<long long>(trial.second.need), qPrintable(sizeMiB(trial.second.need)),
                qPrintable(sizeMiB(trial.figures.usageBefore)), qPrintable(sizeMiB(trial.room)),
                qPrintable(sizeMiB(trial.figures.limitSet ? trial.figures.limit : -1)),
                qPrintable(sizeMiB(trial.figures.available)));
    std::fflush(stdout);
    trial.clock.start();
}

// Starts the work as a user does: Run in the sequence tab, File > Open, the menu command on its
// source window.
void startWork(Work& work, Program& program)
{
    work.started = true;
    if (isAcquisition(*work.kind)) {
        work.editor->slotExecuteAllNode();
    } else if (isOpen(*work.kind)) {
        program.dispatcher->slotOpenFiles({openedFile(*work.kind, work.o)});
    } else {
        program.manager->setCurrentMdi(work.source);
        startProcessing(program.dispatcher, QString::fromLatin1(work.kind->name));
    }
}

// The name a processing's failure box gives it ("Failure with the <name> process!"); null where
// the trials do not run it beside another processing.
const char* processName(const Kind& kind)
{
    if (isGaussian(kind))
        return "Gaussian Filter";
    if (QLatin1String(kind.name) == QLatin1String("normalization"))
        return "Normalization";
    return nullptr;
}

// Whether a box ("title | text") speaks of the work: an acquisition's node error, an open's
// failure, a processing's failure (one that names another process is not its).
bool boxOf(const Work& work, const QString& box)
{
    if (isAcquisition(*work.kind))
        return box.startsWith(QLatin1String("Node Error |")) || box.startsWith(QLatin1String("Sequence Error |"));
    if (isOpen(*work.kind))
        return box.contains(QLatin1String("Open Data")) || box.contains(openedFile(*work.kind, work.o));
    if (!box.startsWith(QLatin1String("Processing |")) || box.contains(QLatin1String("Open Data")))
        return false;
    static const QRegularExpression named(QStringLiteral("Failure with the (.*) process!"));
    const QRegularExpressionMatch match = named.match(box);
    const char* name = processName(*work.kind);
    return !match.hasMatch() || !name || match.captured(1) == QLatin1String(name);
}

// Whether the box names the work's need as a start check's refusal tells it ("need 178.8 MiB"):
// what tells two processings of one kind apart.
bool namesNeed(const QString& box, const Work& work)
{
    const qint64 need = work.need >= 0 ? work.need : work.counted.load();
    return need >= 0 && box.contains(QStringLiteral(" need %1 MiB").arg(sizeMiB(need)));
}

bool ended(const Work& work, KuiDataMgr* manager, const QList<int>& windowsBefore)
{
    if (!work.boxes.isEmpty())
        return true;
    if (isAcquisition(*work.kind))
        return work.complete;
    if (isOpen(*work.kind)) {
        // Its window, its cube whole and no longer locked.
        for (int id : manager->mdiIds()) {
            KuiMdiChildImageViewer* viewer = windowsBefore.contains(id) ? nullptr : manager->imageViewerById(id);
            if (viewer && viewer->getData() && !viewer->isDataLocked()
                && viewer->getData()->getImageCount() == work.o.planes) {
                QSize size;
                if (viewer->getData()->getImageSize(0, size) == 0 && size == QSize(work.o.width, work.o.height))
                    return true;
            }
        }
        return false;
    }
    return work.done.load();
}

// How many works of the kind's own kind the account holds (its summary's counts: acquisitions,
// processings, opens); -1 when the summary cannot be read.
int accountCount(const Kind& kind, const QString& summary)
{
    if (summary.isEmpty())
        return 0;
    const QStringList parts = summary.split(QLatin1Char(':'));
    if (parts.size() != 4)
        return -1;
    const int index = isAcquisition(kind) ? 1 : isOpen(kind) ? 3 : 2;
    bool ok = false;
    const int count = parts.at(index).toInt(&ok);
    return ok ? count : -1;
}

// Where a work not yet seen ended stands: "counted" (running, and a work of its kind in the
// account: its rest is the account's), "uncounted" (running, none in the account: an open whose
// check has not counted yet, a processing not admitted), "finishing" (its thread has ended, its
// window not yet whole and free), "not-begun" (no thread of it seen starting yet).
QString workState(const Work& work, const QString& summary)
{
    bool running = false;
    if (isAcquisition(*work.kind)) {
        running = !work.complete;
    } else if (isOpen(*work.kind)) {
        const int started = work.handlersStarted.load();
        if (started == 0)
            return QStringLiteral("not-begun");
        running = started > work.handlersDone.load();
    } else {
        if (!work.hooked)
            return QStringLiteral("not-begun");
        running = !work.done.load();
    }
    if (!running)
        return QStringLiteral("finishing");
    const int counted = accountCount(*work.kind, summary);
    if (counted < 0)
        return QStringLiteral("running");
    return counted > 0 ? QStringLiteral("counted") : QStringLiteral("uncounted");
}

QString outcomeOfWork(const Work& work, bool hasEnded)
{
    if (!work.started)
        return QStringLiteral("not-started");
    QString outcome = outcomeOf(hasEnded, work.resultShown, work.boxes);
    // An acquisition that ran out of memory after its start keeps its planes: its cube is shown.
    if (outcome == QLatin1String("refused") && isAcquisition(*work.kind) && work.resultShown)
        outcome = QStringLiteral("failed");
    return outcome;
}

QString namedBoxes(const char* role, const QStringList& boxes)
{
    QStringList named;
    for (const QString& box : boxes)
        named << QStringLiteral("[%1] %2").arg(QLatin1String(role), box);
    return boxesField(named);
}

bool usable(const Options& o, const Kind* kind, int planes, int width, int height)
{
    if (!kind || !(isAcquisition(*kind) || isOpen(*kind) || isProcessing(*kind)) || !hdfStorageKnown(o))
        return false;
    if (planes < 1 || width < 16 || height < 16)
        return false;
    if (isAcquisition(*kind) && (width != 640 || height != 512)) {
        std::fprintf(stderr, "%s acquires with the simulated camera's 640 x 512 detector\n", kind->name);
        return false;
    }
    return !o.dataDir.isEmpty();
}

} // namespace

const BesideKind* besideKindsBegin()
{
    return std::begin(besideKinds);
}

const BesideKind* besideKindsEnd()
{
    return std::end(besideKinds);
}

const BesideKind* findBesideKind(const QString& name)
{
    return findNamed(besideKinds, name);
}

int besideTrial(int& argc, char** argv, const QStringList& arguments, const Options& o, const BesideKind& kind)
{
    static Beside trial;
    trial.kind = &kind;
    trial.o = o;
    trial.first.kind = findKind(QLatin1String(kind.first));
    trial.first.o = o;
    trial.second.kind = findKind(QLatin1String(kind.second));
    trial.second.o = o;
    trial.second.o.planes = o.secondPlanes;
    trial.second.o.width = o.secondWidth;
    trial.second.o.height = o.secondHeight;
    if (!usable(o, trial.first.kind, o.planes, o.width, o.height)
        || !usable(o, trial.second.kind, o.secondPlanes, o.secondWidth, o.secondHeight) || o.factor >= 0
        || o.roomFactor >= 0 || (o.room >= 0 && !o.roomSpec.isEmpty()) || o.outputType > 3
        || (!o.roomSpec.isEmpty() && roomOf(o.roomSpec, 1, 1, 0) == -2)) {
        std::fprintf(stderr,
                     "usage: %s --kind=%s --planes=N --width=W --height=H --second=NxWxH --data-dir=DIR "
                     "[--room-bytes=N | --room-spec=first|sum|both[+N|-N]] [--first-need=BYTES] "
                     "[--second-need=BYTES] [--gap-mib=30] "
                     "[--second-after-ms=MS] [--mask-size=N] [--output-type=0..3] "
                     "[--h5-storage=contiguous|deflate] [--group=DIR] "
                     "[--timeout=SECONDS]\n",
                     argv[0], kind.name);
        return 2;
    }
    if (!QDir().mkpath(o.dataDir)) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(o.dataDir));
        return 2;
    }
    // The files first, each by a child of its own, before this process makes any thread (the
    // script makes them outside the trials' group first).
    const bool made = makeKindFiles(argc, argv, trial.first.o, *trial.first.kind, trial.first.kind->reference)
                      && makeKindFiles(argc, argv, trial.second.o, *trial.second.kind, trial.second.kind->reference);
    if (arguments.contains(QStringLiteral("--make-files")) || !made) {
        std::printf("%s %s\n", made ? "files" : "no files", qPrintable(QDir(o.dataDir).absolutePath()));
        return made ? 0 : 2;
    }
    if (!claimGroup(o, &trial.group, &trial.owned) || !prepareProcess())
        return 2;
    const bool imager = isAcquisition(*trial.first.kind) || isAcquisition(*trial.second.kind);
    // A Gaussian run first takes its time, so that the second work starts while it runs: of 40
    // planes of 2048 x 2048 it takes a few tenths of a second with its default mask, several
    // seconds with a mask of 1001 pixels (the dialog keeps it within its range). A Gaussian run
    // second has the dialog's mask (or the one asked for).
    Options dialogOptions = o;
    const bool longFirstMask = isGaussian(*trial.first.kind) && dialogOptions.maskSize <= 0;
    if (longFirstMask)
        dialogOptions.maskSize = 1001;
    Program program(argc, argv, dialogOptions, false, imager);
    KuiDataMgr* manager = program.manager;
    const qint64 timeoutMs = qint64(o.timeoutSeconds) * 1000;

    // The imager connected and its acquisition built; a processing's cube opened, before the
    // room is set.
    if (Work* acquisition = workOfKind(trial, isAcquisition)) {
        QString error = connectSimulatedImager(program.window);
        if (error.isEmpty())
            acquisition->editor = buildAcquisitionSequence(program.window, acquisition->o, *acquisition->kind, &error);
        if (!acquisition->editor)
            setupFailed(kind.name, error, program.boxes);
        QObject::connect(acquisition->editor->sequencePanel(), &KuiSeqWidget::sigExecutionComplete,
                         [acquisition] { acquisition->complete = true; });
        acquisition->need = acquisitionNeed(acquisition->editor, acquisition->o);
        acquisition->needFrom = "tool";
    }
    for (Work* processing : {&trial.first, &trial.second}) {
        if (!isProcessing(*processing->kind))
            continue;
        processing->source
            = openThroughMenu(manager, cubeFile(processing->o, false), processing->o.planes, timeoutMs);
        if (processing->source < 0)
            setupFailed(kind.name, QStringLiteral("the source did not open"), program.boxes);
        // A normalisation's flat field (the dialog is given its window) and darks.
        if (processing->kind->reference) {
            program.referenceId
                = openThroughMenu(manager, cubeFile(processing->o, true), processing->o.planes, timeoutMs);
            if (program.referenceId < 0)
                setupFailed(kind.name, QStringLiteral("the reference did not open"), program.boxes);
        }
        if (processing->kind->darks)
            showDarks(manager, processing->o.width, processing->o.height);
    }
    // An open's need: what its check counted in a run alone, else its cube's pixels (for the
    // compressed file, the file uncompressed).
    if (isOpen(*trial.first.kind)) {
        trial.first.need = o.firstNeed >= 0 ? o.firstNeed : kindSize(*trial.first.kind, trial.first.o);
        trial.first.needFrom = o.firstNeed >= 0 ? "given" : "E";
    }
    if (trial.second.need < 0 && o.secondNeed >= 0) {
        trial.second.need = o.secondNeed;
        trial.second.needFrom = "given";
    } else if (trial.second.need < 0 && isOpen(*trial.second.kind)) {
        trial.second.need = kindSize(*trial.second.kind, trial.second.o);
        trial.second.needFrom = "E";
    }
    settle(300);
    const int boxesBefore = program.boxes.size();
    trial.windowsBefore = manager->mdiIds();

    // Every thread the program starts passes here: a processing's worker tells its estimate (the
    // first one's sets the room) and its end, an open's file handlers what their check counted.
    KThreadStart::RefusedStarts hook([](const QString& name) {
        if (KcProcessor* worker = processingAboutToStart(name)) {
            // The processing started and not seen yet (the first's worker before the second's).
            Work* processing = nullptr;
            for (Work* work : {&trial.first, &trial.second})
                if (!processing && isProcessing(*work->kind) && work->started && !work->hooked)
                    processing = work;
            if (processing) {
                processing->hooked = true;
                processing->counted = estimateInSeam(worker);
                QObject::connect(
                    worker, &KcProcessor::sigProcessDone, worker,
                    [processing](KError, KcCubeCPtr) { processing->done = true; }, Qt::DirectConnection);
                if (processing == &trial.first) {
                    processing->need = processing->counted;
                    processing->needFrom = "program";
                    arm(trial, KSystemMemory::Swap::Counted);
                }
            }
        } else if (KcProcessor* handler = fileHandlerAboutToStart(name)) {
            if (Work* open = workOfKind(trial, isOpen)) {
                keepLargestCounted(handler, &open->counted);
                ++open->handlersStarted;
                QObject::connect(
                    handler, &KcProcessor::sigProcessDone, handler,
                    [open](KError, KcCubeCPtr) { ++open->handlersDone; }, Qt::DirectConnection);
            }
        }
        return false;
    });
    // The figures every half second once the room is set: a run the kernel ends leaves its
    // last ones.
    QTimer ticks;
    QObject::connect(&ticks, &QTimer::timeout, [] {
        if (!trial.armed)
            return;
        const QString account = KMemoryBudget::accountSummary();
        std::printf("tick t=%.1f usage_mib=%s rss_mib=%s pending_mib=%s second_started=%d account=%s\n",
                    trial.clock.nsecsElapsed() / 1e9, qPrintable(sizeMiB(trial.group.usage())),
                    qPrintable(sizeMiB(processMemory("VmRSS"))), qPrintable(sizeMiB(KMemoryBudget::pendingBytes())),
                    trial.second.started ? 1 : 0, account.isEmpty() ? "-" : qPrintable(account));
        std::fflush(stdout);
    });
    ticks.start(500);

    // The first work, the room set right before it (a processing's as its worker starts; an
    // open's right before File > Open, as its room trial sets it).
    const bool firstIsAcquisition = isAcquisition(*trial.first.kind);
    const bool firstIsOpen = isOpen(*trial.first.kind);
    if (firstIsAcquisition)
        arm(trial, KSystemMemory::Swap::Excluded);
    else if (firstIsOpen)
        arm(trial, KSystemMemory::Swap::Counted);
    startWork(trial.first, program);
    // An open of a large file takes a second or more (1.2 GiB of HDF5, about 2 s), most of it
    // reading planes: the second starts soon after its command, while it reads.
    const int afterMs = o.secondAfterMs >= 0 ? o.secondAfterMs : firstIsAcquisition ? 5000 : firstIsOpen ? 300 : 1000;
    const auto firstEnded = [&] {
        if (!ended(trial.first, manager, trial.windowsBefore))
            return false;
        if (trial.armed && trial.firstEndedAt < 0)
            trial.firstEndedAt = trial.clock.nsecsElapsed() / 1e9;
        return true;
    };
    waitFor([&] { return (trial.armed && trial.clock.elapsed() >= afterMs) || firstEnded(); }, timeoutMs);
    // Each box shown since `from` to the work it speaks of.
    const auto attribute = [&](int from) {
        for (Work* work : {&trial.first, &trial.second})
            work->boxes.clear();
        for (const QString& box : program.boxes.mid(from)) {
            if (boxOf(trial.first, box) && boxOf(trial.second, box) && namesNeed(box, trial.second)
                && !namesNeed(box, trial.first)) {
                trial.second.boxes << box; // two processings of one kind: the need it names
                continue;
            }
            for (Work* work : {&trial.first, &trial.second})
                if (boxOf(*work, box)) {
                    work->boxes << box;
                    break;
                }
        }
    };
    // The result windows made since `before`: an acquired cube has the detector's planes, the
    // other work's cube its own shape. Where both have the detector's planes (a cube file of
    // 640 x 512 opened beside an acquisition), the one of the planes asked for is the other
    // work's (an acquisition widens its plan).
    const auto findResults = [&](const QList<int>& before) {
        for (int id : manager->mdiIds()) {
            KuiMdiChildImageViewer* viewer = before.contains(id) ? nullptr : manager->imageViewerById(id);
            if (!viewer || !viewer->getData())
                continue;
            QSize size;
            viewer->getData()->getImageSize(0, size);
            const int planes = viewer->getData()->getImageCount();
            // Where neither acquires, the one of those planes (an open and a Gaussian of cubes of
            // one plane size).
            Work* owner = nullptr;
            for (Work* work : {&trial.first, &trial.second}) {
                if (size != QSize(work->o.width, work->o.height))
                    continue;
                if (!owner)
                    owner = work;
                else if (isAcquisition(*owner->kind) && !isAcquisition(*work->kind) && planes == work->o.planes)
                    owner = work;
                else if (!isAcquisition(*owner->kind) && isAcquisition(*work->kind) && planes != owner->o.planes)
                    owner = work;
                else if (!isAcquisition(*owner->kind) && !isAcquisition(*work->kind) && planes != owner->o.planes
                         && planes == work->o.planes)
                    owner = work;
            }
            if (owner) {
                owner->resultShown = true;
                owner->planes = planes;
            }
        }
    };
    attribute(boxesBefore);

    // The second work, while the first runs (not once it has ended).
    if (trial.armed && !firstEnded()) {
        trial.secondAt = trial.clock.nsecsElapsed() / 1e9;
        trial.firstRestAtSecond = KMemoryBudget::pendingBytes();
        const QString account = KMemoryBudget::accountSummary();
        trial.accountAtSecond = account.isEmpty() ? QStringLiteral("-") : account;
        trial.firstAtSecond = workState(trial.first, account);
        std::printf("second-start t=%.1f first_rest_mib=%s usage_mib=%s first_state=%s account=%s\n", trial.secondAt,
                    qPrintable(sizeMiB(trial.firstRestAtSecond)), qPrintable(sizeMiB(trial.group.usage())),
                    qPrintable(trial.firstAtSecond), qPrintable(trial.accountAtSecond));
        std::fflush(stdout);
        if (longFirstMask)
            program.setMaskSize(o.maskSize);
        startWork(trial.second, program);
    } else if (trial.armed) {
        trial.firstAtSecond = QStringLiteral("ended");
    }
    const bool allEnded = waitFor(
        [&] {
            attribute(boxesBefore);
            return firstEnded() && (!trial.second.started || ended(trial.second, manager, trial.windowsBefore))
                   && !anyLocked(manager);
        },
        timeoutMs);
    const double seconds = trial.armed ? trial.clock.nsecsElapsed() / 1e9 : -1;
    const qint64 peakGrowth = trial.armed ? processMemory("VmHWM") - trial.figures.rssBefore : -1;
    const qint64 groupPeak = trial.armed && trial.owned ? trial.group.peak() : -1;
    ticks.stop();
    settle(300);
    attribute(boxesBefore);
    findResults(trial.windowsBefore);
    QString outcomes[2];
    int index = 0;
    for (Work* work : {&trial.first, &trial.second})
        outcomes[index++] = outcomeOfWork(*work, allEnded || ended(*work, manager, trial.windowsBefore));
    QStringList others = program.boxes.mid(boxesBefore);
    for (Work* work : {&trial.first, &trial.second})
        for (const QString& box : qAsConst(work->boxes))
            others.removeOne(box);
    // This process lives: a process the kernel ended in the group meanwhile was one of the
    // program's helpers (the file check's child).
    const qint64 oomKills = trial.group.dir.isEmpty() ? -1 : trial.group.oomKills();
    const qint64 helperKills
        = trial.figures.oomKills >= 0 && oomKills >= 0 ? oomKills - trial.figures.oomKills : -1;
    QStringList boxes;
    for (const QString& field : {namedBoxes("first", trial.first.boxes), namedBoxes("second", trial.second.boxes),
                                 namedBoxes("other", others)})
        if (!field.isEmpty())
            boxes << field;
    const int secondPlanes = trial.second.planes;

    // A refusal that says the work can be started again when the running one has ended is
    // taken at its word: with every work ended, the second is started once more.
    QString retry = QStringLiteral("-");
    if (outcomes[1] == QLatin1String("refused")
        && trial.second.boxes.join(QLatin1Char(' ')).contains(QLatin1String("started again when"))) {
        const int from = program.boxes.size();
        const QList<int> windows = manager->mdiIds();
        trial.second.complete = false;
        trial.second.done = false;
        trial.second.hooked = false;
        trial.second.resultShown = false;
        startWork(trial.second, program);
        const bool retried = waitFor(
            [&] {
                attribute(from);
                return ended(trial.second, manager, windows) && !anyLocked(manager);
            },
            timeoutMs);
        settle(300);
        attribute(from);
        findResults(windows);
        retry = outcomeOfWork(trial.second, retried);
        const QString field = namedBoxes("retry", trial.second.boxes);
        if (!field.isEmpty())
            boxes << field;
    }
    std::printf(
        "trial kind=%s shape=%dx%dx%d+%dx%dx%d first=%s second=%s room_spec=%s gap_mib=%d room=%lld room_mib=%s "
        "need1=%lld need1_mib=%s need1_from=%s need2=%lld need2_mib=%s need2_from=%s counted1_mib=%s counted2_mib=%s "
        "usage_before=%lld usage_before_mib=%s limit=%lld limit_mib=%s limit_set=%d available_mib=%s "
        "second_at=%.1f first_rest_at_second_mib=%s first_at_second=%s account_at_second=%s first_ended_at=%.1f "
        "outcome=%s/%s first_outcome=%s first_planes=%d "
        "second_outcome=%s second_planes=%d retry_outcome=%s peak_growth=%lld peak_growth_mib=%s group_peak=%lld "
        "group_peak_mib=%s seconds=%.1f oom_kills=%lld helper_kills=%lld h5_storage=%s boxes=\"%s\"\n",
        kind.name, o.planes, o.width, o.height, o.secondPlanes, o.secondWidth, o.secondHeight, kind.first,
        kind.second, o.roomSpec.isEmpty() ? (o.room >= 0 ? "bytes" : "none") : qPrintable(o.roomSpec), o.gapMiB,
        static_cast<long long>(trial.room), qPrintable(sizeMiB(trial.room)), static_cast<long long>(trial.first.need),
        qPrintable(sizeMiB(trial.first.need)), trial.first.needFrom, static_cast<long long>(trial.second.need),
        qPrintable(sizeMiB(trial.second.need)), trial.second.needFrom, qPrintable(sizeMiB(trial.first.counted)),
        qPrintable(sizeMiB(trial.second.counted)), static_cast<long long>(trial.figures.usageBefore),
        qPrintable(sizeMiB(trial.figures.usageBefore)), static_cast<long long>(trial.figures.limit),
        qPrintable(sizeMiB(trial.figures.limit)), trial.figures.limitSet ? 1 : 0,
        qPrintable(sizeMiB(trial.figures.available)), trial.secondAt, qPrintable(sizeMiB(trial.firstRestAtSecond)),
        qPrintable(trial.firstAtSecond), qPrintable(trial.accountAtSecond), trial.firstEndedAt,
        qPrintable(outcomes[0]), qPrintable(outcomes[1]), qPrintable(outcomes[0]), trial.first.planes,
        qPrintable(outcomes[1]), secondPlanes, qPrintable(retry), static_cast<long long>(peakGrowth),
        qPrintable(sizeMiB(peakGrowth)), static_cast<long long>(groupPeak), qPrintable(sizeMiB(groupPeak)), seconds,
        static_cast<long long>(oomKills), static_cast<long long>(helperKills), qPrintable(o.hdfStorage),
        qPrintable(boxes.join(QStringLiteral(" // "))));
    for (const QString& outcome : outcomes)
        if (outcome != QLatin1String("completed") && outcome != QLatin1String("refused")
            && outcome != QLatin1String("not-started")) {
            program.printLogTail(kind.name);
            break;
        }
    std::fflush(nullptr);
    // The trial is over: the program's orderly end is no part of it.
    ::_exit(0);
}

} // namespace trials
