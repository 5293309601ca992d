// One processing run of the real program inside a memory control group, to see whether the
// start check tells the truth where running out of memory means the kernel ends the program.
// (Its pieces: memory_trials_support (the process, its group, the options), _data (the cube
// files), _kinds (the kinds of work), _acquisitions and _opens.)
//
// The program is set up as `corvane` sets itself up (its application object, main window, data
// manager, processing dispatcher, the rescue's reserve). A source cube (and, for the kinds
// that need one, a reference cube) is written once to an HDF5 file by a child process, and
// opened through File > Open, so that the file's pages are cached and the window holds the
// cube as a lab has them. Then ONE processing kind is started as its menu command starts it
// (or, for the sequence nodes, as a sequence opened through File > Open runs it), every
// dialog answered through the dialog seam with its defaults (or a given output type). The
// kind "acq-node-arithmetic" opens no file: it connects the shipped simulated imager through
// System > Connect... and runs, in the sequence tab, a stepped acquisition of the planes asked
// for (450 to 750 nm, the simulated camera's 640 x 512 detector) and right after it the Binary
// Operators node on the acquired cube.
//
// Right before the worker's thread starts, the tool reads the worker's own estimate E
// (KcProcessor::estimatedBytes), the control group's usage, and with --factor=F sets the
// group's limit to usage + F x E; it resets the process's resident peak (clear_refs) and the
// group's peak. The hook is the program's own thread-start seam (KThreadStart::RefusedStarts,
// which never refuses here), and the worker is found among the live objects, as Qt's object
// hooks list them: nothing of the program changes.
//
// Prints one line, "trial key=value ...": the kind, the plane shape, E, the usage before, the
// limit, what the program counted as available, the outcome ("refused": the start check's
// box, "completed": a result window opened, "failed": an out-of-memory box after the start,
// "window-refused": the result made but its window refused for want of memory, "error",
// "timeout"), the growth of the resident peak during the action, the group's peak,
// and the box text. Right before the worker starts it prints "armed ..." (E, usage, limit):
// killed by the kernel, it prints nothing more, and the script tells that.
//
//   corvane_memory_trials --kind=gaussian --planes=40 --width=2048 --height=2048
//       --data-dir=DIR [--factor=1.05] [--output-type=0..3] [--group=DIR] [--timeout=600]
//   corvane_memory_trials --make-files --kind=gaussian --planes=N --width=W --height=H --data-dir=DIR
//   corvane_memory_trials --list-kinds
//
// Run inside a control group of its own (bench/memory_trials.sh does): with --factor it writes
// that group's limit, and refuses to unless --group names the group it is in.

#include "memory_trials_acquisitions.h"
#include "memory_trials_data.h"
#include "memory_trials_kinds.h"
#include "memory_trials_opens.h"
#include "memory_trials_support.h"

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
#include <cmath>
#include <cstdio>

using namespace trials;

namespace {

struct Trial {
    Group group; // the group this process is in; written only when it is the one named (owned)
    bool owned = false;
    double factor = -1;
    bool fired = false;
    QString worker;
    qint64 estimate = -1;
    qint64 usageBefore = -1;
    qint64 limit = -1;
    bool limitSet = false;
    qint64 available = -1; // what the program counts as available, read right after the limit
    qint64 rssBefore = -1;
    QElapsedTimer clock;
    QStringList boxes;
    KuiDataMgr* manager = nullptr;
    QList<int> windowsAtStart; // the data windows when the worker started (an acquired cube's among them)
};

Trial trial;

// Called by the program's thread-start seam for every thread it starts; never refuses.
bool beforeThreadStart(const QString& name)
{
    if (trial.fired)
        return false;
    KcProcessor* worker = workerAboutToStart([&name](const QString& className, const QString& objectName) {
        return className.startsWith(QLatin1String("KcProc")) && !className.contains(QLatin1String("FileHandler"))
               && (className == name || objectName == name);
    });
    if (!worker)
        return false;
    trial.fired = true;
    trial.worker = QString::fromLatin1(worker->metaObject()->className());
    // The seam runs under the lock every start on the thread pool takes: a rectification's
    // estimate, which shares its look at the planes' wavelengths among the pool's threads, would
    // wait on it for good. Its figure does not depend on how many threads share that work, so
    // here it is worked out on this thread alone.
    const bool alone = trial.worker == QLatin1String("KcProcCubeRectify");
    if (alone)
        KParallelBlocks::setThreadCount(1);
    trial.estimate = worker->estimatedBytes();
    if (alone)
        KParallelBlocks::setThreadCount(0);
    if (trial.manager)
        trial.windowsAtStart = trial.manager->mdiIds();
    trial.usageBefore = trial.group.dir.isEmpty() ? -1 : trial.group.usage();
    if (trial.owned && trial.factor >= 0 && trial.estimate > 0 && trial.usageBefore >= 0) {
        trial.limit = trial.usageBefore + qint64(std::llround(trial.factor * double(trial.estimate)));
        trial.limitSet = trial.group.setLimit(trial.limit);
    }
    trial.available = KcProcessor::availableMemory();
    if (trial.owned)
        trial.group.resetPeak();
    resetResidentPeak();
    trial.rssBefore = processMemory("VmRSS");
    // Said at once: a run the kernel ends prints nothing more.
    std::printf("armed worker=%s estimate=%lld estimate_mib=%s usage_before_mib=%s limit_mib=%s available_mib=%s\n",
                qPrintable(trial.worker), static_cast<long long>(trial.estimate), qPrintable(sizeMiB(trial.estimate)),
                qPrintable(sizeMiB(trial.usageBefore)), qPrintable(sizeMiB(trial.limitSet ? trial.limit : -1)),
                qPrintable(sizeMiB(trial.available)));
    std::fflush(stdout);
    trial.clock.start();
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

int usage(const char* program)
{
    std::fprintf(stderr,
                 "usage: %s --kind=KIND --planes=N --width=W --height=H --data-dir=DIR [--factor=F] "
                 "[--output-type=0..3] [--group=DIR] [--timeout=SECONDS]\n       %s --list-kinds\n",
                 program, program);
    return 2;
}

[[noreturn]] void setupFailed(const Kind& kind, const QString& what)
{
    std::printf("trial kind=%s outcome=setup-failed what=\"%s\" boxes=\"%s\"\n", kind.name, qPrintable(what),
                qPrintable(trial.boxes.join(" // ").replace('\n', ' ').replace('"', '\'')));
    std::fflush(nullptr);
    ::_exit(3);
}

} // namespace

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (arguments.contains(QStringLiteral("--list-kinds"))) {
        for (const Kind* kind = kindsBegin(); kind != kindsEnd(); ++kind)
            std::printf("%s\n", kind->name);
        return 0;
    }
    const Options o = parseOptions(arguments);
    const Kind* kind = findKind(o.kind);
    if (!kind || o.planes < 1 || o.width < 16 || o.height < 16 || o.dataDir.isEmpty() || o.outputType > 3)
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
        const bool made = writeCubeFileInChild(argc, argv, o, false, cubeFile(o, false), 0) == 0
                          && writeCubeFileInChild(argc, argv, o, true, cubeFile(o, true), 0) == 0;
        std::printf("%s %s\n", made ? "files" : "no files", qPrintable(QDir(o.dataDir).absolutePath()));
        return made ? 0 : 2;
    }

    // The limit is written only into the group named, which must be the one this process is in.
    // Without it the group's figures are read but nothing is written there (the peak is then
    // not reset, and not reported).
    trial.group = ownGroup();
    trial.factor = o.factor;
    trial.owned = !trial.group.dir.isEmpty() && !o.group.isEmpty()
                  && QFileInfo(trial.group.dir).canonicalFilePath() == QFileInfo(o.group).canonicalFilePath();
    if ((o.factor >= 0 || !o.group.isEmpty()) && !trial.owned) {
        std::fprintf(stderr, "--factor and --group need --group naming the control group this process is in (%s)\n",
                     qPrintable(trial.group.dir));
        return 2;
    }

    // The files first, each by a child of its own, before this process makes any thread.
    if ((!connectsImager(*kind) && writeCubeFileInChild(argc, argv, o, false, cubeFile(o, false), 0) != 0)
        || (kind->reference && writeCubeFileInChild(argc, argv, o, true, cubeFile(o, true), 0) != 0)) {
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

    // Every question answered: dialogs accepted as filled (fillDialog), prompts with their preset (or
    // the output type asked for), boxes recorded with "OK" (closing a window: its data dropped).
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
    const int source = connectsImager(*kind) ? -1 : openThroughMenu(manager, cubeFile(o, false), o.planes, timeoutMs);
    if (source < 0 && !connectsImager(*kind))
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

    // The action: the hook sets the limit right before the worker's thread starts.
    KThreadStart::RefusedStarts hook(beforeThreadStart);
    bool ended = false;
    QElapsedTimer total;
    total.start();
    if (kind->node) {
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
        QObject::connect(editor->sequencePanel(), &KuiSeqWidget::sigExecutionComplete, [&complete] { complete = true; });
        if (source >= 0)
            manager->setCurrentMdi(source);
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
        if (KuiMdiChildImageViewer* viewer = manager->imageViewerById(id))
            resultShown = resultShown || viewer->getData();
    }
    const QStringList after = trial.boxes.mid(boxesBefore);
    QString outcome = outcomeOf(ended, resultShown, after);
    if (!trial.fired && outcome == QLatin1String("completed"))
        outcome = QStringLiteral("completed-unseen"); // no worker thread was seen starting
    QString boxText = after.join(QStringLiteral(" // "));
    boxText.replace('\n', ' ').replace('"', '\'');
    std::printf("trial kind=%s shape=%dx%dx%d worker=%s estimate=%lld estimate_mib=%s factor=%s usage_before=%lld "
                "usage_before_mib=%s limit=%lld limit_mib=%s limit_set=%d available_mib=%s outcome=%s "
                "peak_growth=%lld peak_growth_mib=%s group_peak=%lld group_peak_mib=%s seconds=%.1f "
                "oom_kills=%lld boxes=\"%s\"\n",
                kind->name, o.planes, o.width, o.height, trial.worker.isEmpty() ? "-" : qPrintable(trial.worker),
                static_cast<long long>(trial.estimate), qPrintable(sizeMiB(trial.estimate)),
                o.factor < 0 ? "none" : qPrintable(QString::number(o.factor)),
                static_cast<long long>(trial.usageBefore), qPrintable(sizeMiB(trial.usageBefore)),
                static_cast<long long>(trial.limit), qPrintable(sizeMiB(trial.limit)), trial.limitSet ? 1 : 0,
                qPrintable(sizeMiB(trial.available)), qPrintable(outcome), static_cast<long long>(peakGrowth),
                qPrintable(sizeMiB(peakGrowth)), static_cast<long long>(groupPeak), qPrintable(sizeMiB(groupPeak)),
                seconds, static_cast<long long>(trial.group.dir.isEmpty() ? -1 : trial.group.oomKills()),
                qPrintable(boxText));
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
