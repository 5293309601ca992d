// One processing run of the real program inside a memory control group, to see whether the
// start check tells the truth where running out of memory means the kernel ends the program.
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

#include "data/KcCube.h"
#include "data/KcImage.h"
#include "data/KcImageInfo.h"
#include "gui/CorvaneApp/KuiCorvaneApp.h"
#include "gui/CorvaneApp/KuiCorvaneMain.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/CorvaneApp/KuiDialogs.h"
#include "gui/data-viewer/KuiImageDisplay.h"
#include "gui/data-viewer/mdi/KuiMdiChild.h"
#include "gui/data-viewer/mdi/KuiMdiChildImageViewer.h"
#include "gui/processors/KuiArithmeticDialog.h"
#include "gui/processors/KuiPixelTypeChoice.h"
#include "gui/processors/KuiProcessorWorker.h"
#include "gui/processors/cube/KuiProcCubeNormalizationDialog.h"
#include "gui/sequencer/IKuiSequencer.h"
#include "gui/sequencer/KuiSeqFile.h"
#include "gui/sequencer/KuiSeqWidget.h"
#include "gui/sequencer/KuiSequencer.h"
#include "gui/sequencer/KuiSequencerDock.h"
#include "devices/camera/KcCamFactory.h"
#include "gui/sequencer/KuiSeqModel.h"
#include "gui/sequencer/node/KuiSeqNode.h"
#include "gui/sequencer/node/KuiSeqNodeFactory.h"
#include "gui/system/KuiSystemMgr.h"
#include "gui/sequencer/node/entry/KuiSeqEntryChoice.h"
#include "gui/sequencer/node/entry/KuiSeqEntryDataRef.h"
#include "processor/KcProcessor.h"
#include "processor/cube/KcProcCubeFileHandler.h"
#include "util/KAppOptions.h"
#include "util/KParallelBlocks.h"
#include "util/KSafeWrite.h"
#include "util/KSystemMemory.h"
#include "util/KThreadStart.h"

#include <QAbstractButton>
#include <QAction>
#include <QMenu>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_set>

// Qt's hook table (qhooks_p.h, exported by QtCore for tools such as debuggers and probes):
// entry 0 its version, 2 Qt's version, 3 and 4 the functions called when a QObject is made and
// destroyed.
extern quintptr qtHookData[];

namespace {

constexpr qint64 kMiB = qint64(1) << 20;

enum QtHookIndex { HookDataVersion = 0, HookQtVersion = 2, HookAddQObject = 3, HookRemoveQObject = 4 };

// ---- The live objects, as Qt's hooks list them ------------------------------------------

std::mutex liveMutex;
std::unordered_set<QObject*>* liveObjects = nullptr;

void objectAdded(QObject* object)
{
    std::lock_guard<std::mutex> lock(liveMutex);
    if (liveObjects)
        liveObjects->insert(object);
}

void objectRemoved(QObject* object)
{
    std::lock_guard<std::mutex> lock(liveMutex);
    if (liveObjects)
        liveObjects->erase(object);
}

bool installObjectHooks()
{
    if (qtHookData[HookDataVersion] < 1 || qtHookData[HookQtVersion] < 0x050F00 || qtHookData[HookAddQObject]
        || qtHookData[HookRemoveQObject])
        return false;
    liveObjects = new std::unordered_set<QObject*>();
    liveObjects->reserve(1 << 16);
    qtHookData[HookAddQObject] = reinterpret_cast<quintptr>(&objectAdded);
    qtHookData[HookRemoveQObject] = reinterpret_cast<quintptr>(&objectRemoved);
    return true;
}

// A processing worker made but not started, whose thread the program names `name`.
KcProcessor* workerAboutToStart(const QString& name)
{
    std::lock_guard<std::mutex> lock(liveMutex);
    for (QObject* object : *liveObjects) {
        if (object->thread() != qApp->thread())
            continue;
        auto* worker = qobject_cast<KcProcessor*>(object);
        if (!worker || worker->QThread::isRunning() || worker->isFinished())
            continue;
        const QString className = QString::fromLatin1(worker->metaObject()->className());
        if (!className.startsWith(QLatin1String("KcProc")) || className.contains(QLatin1String("FileHandler")))
            continue;
        if (className == name || worker->objectName() == name)
            return worker;
    }
    return nullptr;
}

// ---- Files ------------------------------------------------------------------------------

QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool writeText(const QString& path, const QByteArray& text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    return file.write(text) == text.size();
}

qint64 readNumber(const QString& path)
{
    bool ok = false;
    const qint64 value = readAll(path).trimmed().toLongLong(&ok);
    return ok ? value : -1;
}

// "<key> <number>" of a file of such lines; -1 when missing.
qint64 keyedNumber(const QString& path, const QByteArray& key)
{
    for (const QByteArray& line : readAll(path).split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() >= 2 && words.at(0) == key)
            return words.at(1).toLongLong();
    }
    return -1;
}

// "VmHWM", "VmRSS" of /proc/self/status, in bytes.
qint64 processMemory(const QByteArray& field)
{
    for (const QByteArray& line : readAll(QStringLiteral("/proc/self/status")).split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).simplified().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

// ---- The control group ------------------------------------------------------------------

struct Group {
    QString dir;     // empty: none found
    bool v2 = false; // the unified hierarchy (memory.max / memory.current)

    qint64 usage() const { return readNumber(dir + (v2 ? "/memory.current" : "/memory.usage_in_bytes")); }
    bool setLimit(qint64 bytes) const
    {
        return writeText(dir + (v2 ? "/memory.max" : "/memory.limit_in_bytes"), QByteArray::number(bytes));
    }
    // The peak since the last reset (the older hierarchy resets it; the unified one keeps its
    // peak since the group was made).
    void resetPeak() const
    {
        if (!v2)
            writeText(dir + "/memory.max_usage_in_bytes", "0");
    }
    qint64 peak() const { return readNumber(dir + (v2 ? "/memory.peak" : "/memory.max_usage_in_bytes")); }
    qint64 oomKills() const { return keyedNumber(dir + (v2 ? "/memory.events" : "/memory.oom_control"), "oom_kill"); }
};

Group ownGroup()
{
    Group group;
    QString unified;
    for (const QByteArray& line : readAll(QStringLiteral("/proc/self/cgroup")).split('\n')) {
        const QList<QByteArray> parts = line.split(':');
        if (parts.size() < 3)
            continue;
        const QString path = QString::fromUtf8(parts.mid(2).join(':'));
        if (parts.at(1).split(',').contains("memory")) {
            group.dir = QStringLiteral("/sys/fs/cgroup/memory") + path;
            return group;
        }
        if (parts.at(0) == "0" && parts.at(1).isEmpty())
            unified = path;
    }
    if (!unified.isNull()) {
        const QString root = QFile::exists(QStringLiteral("/sys/fs/cgroup/cgroup.controllers"))
                                 ? QStringLiteral("/sys/fs/cgroup")
                                 : QStringLiteral("/sys/fs/cgroup/unified");
        if (QFile::exists(root + unified + "/memory.current")) {
            group.dir = root + unified;
            group.v2 = true;
        }
    }
    return group;
}

// ---- Options ----------------------------------------------------------------------------

struct Options {
    QString kind;
    int planes = 0;
    int width = 0;
    int height = 0;
    double factor = -1; // below 0: no limit (the probe run)
    int outputType = -1;
    QString dataDir;
    QString group;
    int timeoutSeconds = 600;
};

QString optionValue(const QStringList& arguments, const QString& name)
{
    QString value;
    for (const QString& argument : arguments)
        if (argument.startsWith("--" + name + "="))
            value = argument.mid(name.size() + 3);
    return value;
}

// ---- The source data --------------------------------------------------------------------

// Wavelength of plane p of n: 500 to 600 nm.
double wavelengthOf(int p, int n)
{
    return 500.0 + (n > 1 ? 100.0 * p / (n - 1) : 0.0);
}

// Where the blob of plane p is: near the centre, a few pixels apart from plane to plane, so that
// the automatic registration finds shifts to correct.
QPoint blobCentre(int p, int width, int height)
{
    return QPoint(width / 2 + (p * 7) % 5 - 2, height / 2 + (p * 3) % 5 - 2);
}

// The keys of a cube taken through grating "1" (reflexion, wavelength = 400 + 4 x the diffraction
// angle), as the rectification reads them; registration polynomials that move every plane by a
// column; the camera geometry of a detector of the plane's size, unbinned.
QMap<QString, QVariant> cubeKeys(int planes, int width, int height)
{
    const double first = wavelengthOf(0, planes), last = wavelengthOf(planes - 1, planes);
    const double step = planes > 1 ? (last - first) / (planes - 1) : 1.0;
    QMap<QString, QVariant> info {{"Cube/LowerWavelength", wavelengthOf(std::min(2, planes - 1), planes)},
                                  {"Cube/UpperWavelength", wavelengthOf(std::max(0, planes - 3), planes)},
                                  {"Cube/WavelengthStep", step},
                                  {"Camera/PixelSizeNm", 6500.0},
                                  {"Camera/CaptorSize", QVariantList {width, height}},
                                  {"Camera/Binning", QVariantList {1, 1}},
                                  {"Camera/RoiStart", QVariantList {0, 0}}};
    const QMap<QString, QVariant> grating {{"Type", "Reflexion"},
                                           {"BeamSide", "Left"},
                                           {"MinWavelength", first},
                                           {"MaxWavelength", last},
                                           {"Calibration/StageOffset", 0.0},
                                           {"Calibration/Period", 1000.0},
                                           {"Calibration/BraggCoefficients", QVariantList {400.0, 4.0}},
                                           {"Calibration/Offset", 0.0},
                                           {"Calibration/Factor", 1.0},
                                           {"Calibration/FocalLengthUm", 50000.0},
                                           {"Calibration/FocalLengthCoef", 0.0},
                                           {"Calibration/Slope", QVariantList {0.0}},
                                           {"Calibration/Curve", QVariantList {0.0}},
                                           {"Registration/Translation_X", QVariantList {1.0}},
                                           {"Registration/Translation_Y", QVariantList {0.0}},
                                           {"Registration/Scaling_X", QVariantList {1.0}},
                                           {"Registration/Scaling_Y", QVariantList {1.0}}};
    for (auto it = grating.cbegin(); it != grating.cend(); ++it)
        info.insert("Grating/1/" + it.key(), it.value());
    return info;
}

// A smooth scene with a bright blob (reference: a flat field, smooth and bright), unsigned
// 16-bit, each plane with its "Wavelength", "GratingID" and grating "Angle".
KcCubePtr makeSourceCube(int planes, int width, int height, bool reference)
{
    QSharedPointer<KcCubeT<quint16>> cube(new KcCubeT<quint16>());
    QVector<double> columns(width), rows(height);
    for (int y = 0; y < height; ++y)
        rows[y] = std::cos(0.011 * y);
    for (int p = 0; p < planes; ++p) {
        QVector<quint16> pixels(qsizetype(width) * height);
        if (reference) {
            for (int x = 0; x < width; ++x)
                columns[x] = 2000.0 + 100.0 * std::cos(0.005 * x) + p;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    pixels[qsizetype(y) * width + x] = quint16(columns[x] + 50.0 * rows[y]);
        } else {
            // The scene stays in place from plane to plane (only its brightness changes), so
            // that the registration's detection sees the blob's shifts alone.
            for (int x = 0; x < width; ++x)
                columns[x] = 300.0 * (1.0 + 0.002 * p) * std::sin(0.013 * x);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    pixels[qsizetype(y) * width + x] = quint16(600.0 + columns[x] * rows[y] + 0.2 * x);
            const QPoint centre = blobCentre(p, width, height);
            const int reach = std::min(100, std::min(width, height) / 2 - 3);
            for (int y = centre.y() - reach; y <= centre.y() + reach; ++y)
                for (int x = centre.x() - reach; x <= centre.x() + reach; ++x) {
                    if (x < 0 || y < 0 || x >= width || y >= height)
                        continue;
                    const double dx = x - centre.x(), dy = y - centre.y();
                    const double blob = 3000.0 * std::exp(-(dx * dx + 0.7 * dy * dy) / 800.0);
                    quint16& pixel = pixels[qsizetype(y) * width + x];
                    pixel = quint16(std::min(65535.0, pixel + blob));
                }
        }
        const double lambda = wavelengthOf(p, planes);
        const QMap<QString, QVariant> keys {
            {"Wavelength", lambda}, {"GratingID", "1"}, {"Angle", 180.0 - (lambda - 400.0) / 4.0},
            {"TimeExposure", 10.0}};
        cube->appendImage(KcImageT<quint16>(pixels, KcImageInfo(QSize(width, height), keys)));
    }
    cube->setInfoMap(cubeKeys(planes, width, height));
    cube->setName(reference ? QStringLiteral("reference") : QStringLiteral("source"));
    return cube;
}

QString cubeFile(const Options& o, bool reference)
{
    return QDir(o.dataDir).filePath(QStringLiteral("%1_%2x%3x%4.h5")
                                        .arg(reference ? "reference" : "source")
                                        .arg(o.planes)
                                        .arg(o.width)
                                        .arg(o.height));
}

// Writes the file in a child process, so that the trial's own heap never held the made cube;
// then flushes it to the disk (a lab's file was written long before: its cached pages are
// clean). 0, or the child's failure.
int writeCubeFileInChild(int argc, char** argv, const Options& o, bool reference)
{
    const QString path = cubeFile(o, reference);
    if (QFileInfo::exists(path))
        return 0;
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        int code = -1;
        {
            QCoreApplication app(argc, argv);
            KcProcCubeFileHandler writer;
            QObject::connect(
                &writer, &KcProcessor::sigProcessDone, &writer, [&code](KError result, KcCubeCPtr) { code = result; },
                Qt::DirectConnection);
            writer.setExport(makeSourceCube(o.planes, o.width, o.height, reference), path, 0);
            writer.start();
            writer.wait();
        }
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
        std::fflush(nullptr);
        ::_exit(code == 0 && QFileInfo::exists(path) ? 0 : 1);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

// ---- Kinds ------------------------------------------------------------------------------

struct Kind {
    const char* name;
    bool reference;  // a reference cube opened from its file (second operand, flat field)
    bool darks;      // two dark images (normalisation)
    bool hiddenLevel; // the developer run level (concatenation is offered there)
    const char* node; // a sequence node kind run on the opened cube, else null
    bool acquire = false; // the node runs right after a stepped acquisition in the same sequence
};

const Kind kinds[] = {
    {"gaussian", false, false, false, nullptr},
    {"pseudo-normalization", false, false, false, nullptr},
    {"normalization", true, true, false, nullptr},
    {"binary-constant", false, false, false, nullptr},
    {"binary-cube", true, false, false, nullptr},
    {"concatenation", true, false, true, nullptr},
    {"unary", false, false, false, nullptr},
    {"duplicate", false, false, false, nullptr},
    {"crop-binning", false, false, false, nullptr},
    {"rotate90", false, false, false, nullptr},
    {"flip", false, false, false, nullptr},
    {"synthesis-min", false, false, false, nullptr},
    {"synthesis-median", false, false, false, nullptr},
    {"synthesis-mean", false, false, false, nullptr},
    {"rectification", false, false, false, nullptr},
    {"registration", false, false, false, nullptr},
    {"registration-auto", false, false, false, nullptr},
    {"node-arithmetic", false, false, false, "Arithmetic"},
    {"node-register", false, false, false, "Register"},
    // The shipped simulated imager connected from the System menu; its camera's detector is
    // 640 x 512, the planes spread evenly over 450 to 750 nm.
    {"acq-node-arithmetic", false, false, false, "Arithmetic", true},
};

const Kind* findKind(const QString& name)
{
    for (const Kind& kind : kinds)
        if (name == QLatin1String(kind.name))
            return &kind;
    return nullptr;
}

// ---- What happened ----------------------------------------------------------------------

QString sizeMiB(qint64 bytes)
{
    return bytes < 0 ? QStringLiteral("-") : QString::number(double(bytes) / double(kMiB), 'f', 1);
}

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
    KcProcessor* worker = workerAboutToStart(name);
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
    writeText(QStringLiteral("/proc/self/clear_refs"), "5");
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

bool waitFor(const std::function<bool()>& done, qint64 timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

void settle(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Opens a file through File > Open; the id of its window once its cube is in, else -1.
int openThroughMenu(KuiDataMgr* manager, const QString& path, int planes, qint64 timeoutMs)
{
    const QList<int> before = manager->mdiIds();
    KuiCorvaneApp::instance()->processorWorker()->slotOpenFiles({path});
    int id = -1;
    waitFor(
        [&] {
            for (int candidate : manager->mdiIds()) {
                if (before.contains(candidate))
                    continue;
                KuiMdiChildImageViewer* viewer = manager->imageViewerById(candidate);
                if (viewer && viewer->getData() && viewer->getData()->getImageCount() == planes
                    && !viewer->isDataLocked()) {
                    id = candidate;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return id;
}

bool anyLocked(KuiDataMgr* manager)
{
    for (int id : manager->mdiIds())
        if (KuiMdiChild* window = manager->mdiChildById(id))
            if (window->isDataLocked())
                return true;
    return false;
}

void chooseData(QComboBox* combo, int id)
{
    if (!combo)
        return;
    const int index = combo->findData(id);
    if (index >= 0)
        combo->setCurrentIndex(index);
}

// The sequence of one node on the first cube, written where the data is; its path.
class NodeBuilder : public IKuiSequencer
{
public:
    const QList<KuiSeqVar>& variables() const override { return vars; }
    QList<KuiSeqVar> vars;
};

// The processing node's entries: the cube (first or last), times 2 into the output type, or
// registered from its stored parameters.
void setNodeEntries(KuiSeqNode* node, bool arithmetic, const QString& cube, int outputType)
{
    const auto setChoice = [&](const QString& tag, int index) {
        if (auto* choice = dynamic_cast<KuiSeqEntryChoice*>(node->getPropertyEntry(tag)))
            choice->setCurrentIndex(index);
    };
    const auto setRef = [&](const QString& tag, const QString& choiceText) {
        if (auto* reference = dynamic_cast<KuiSeqEntryDataRef*>(node->getPropertyEntry(tag))) {
            KuiSeqEntryChoice choices = reference->getChoiceEntry();
            choices.setCurrentChoice(choiceText);
            reference->setChoiceEntry(choices);
            reference->setIndexInput(QStringLiteral("0"));
        }
    };
    if (arithmetic) {
        setRef(QStringLiteral("FirstOperand"), cube);
        setChoice(QStringLiteral("Operator"), 2); // Multiply
        setChoice(QStringLiteral("SecondType"), 0); // a constant
        if (KuiSeqEntry* constant = node->getPropertyEntry(QStringLiteral("SecondConstant")))
            constant->setInputText(QStringLiteral("2"));
        if (outputType >= 0)
            setChoice(QStringLiteral("OutputType"), outputType);
    } else {
        setRef(QStringLiteral("DataToRegister"), cube);
    }
    node->updateDescription();
}

QString writeNodeSequence(const Options& o, const Kind& kind, QString* error)
{
    NodeBuilder builder;
    const bool arithmetic = QLatin1String(kind.node) == QLatin1String("Arithmetic");
    std::unique_ptr<KuiSeqNode> node(
        KuiSeqNode::createNode(&builder, arithmetic ? KNodeType::Arithmetic : KNodeType::Register));
    if (!node) {
        *error = "no such node";
        return QString();
    }
    setNodeEntries(node.get(), arithmetic, QStringLiteral("First Cube"), o.outputType);
    QByteArray bytes;
    if (KuiSeqFile::serialize({}, {node.get()}, bytes) != 0) {
        *error = "the sequence could not be written";
        return QString();
    }
    const QString path = QDir(o.dataDir).filePath(QStringLiteral("trial_%1.seq").arg(kind.name));
    if (KuiSeqFile::writeFile(path, bytes, error) != 0)
        return QString();
    return path;
}

QAction* findAction(const QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == text)
            return action;
        if (action->menu())
            if (QAction* found = findAction(action->menu(), text))
                return found;
    }
    return nullptr;
}

// In the current sequence tab, the imager's stepped acquisition ("Hyperspectral acquisition"
// of the editor's "Add Node..." menu) of `planes` planes over 450 to 750 nm, then the
// processing node on the last cube; the editor, or null (*error says why).
KuiSequencer* buildAcquisitionSequence(KuiCorvaneApp* window, const Options& o, const Kind& kind, QString* error)
{
    KuiSequencer* editor = window->sequencerDock()->currentEditor();
    if (!editor) {
        *error = "no sequence tab";
        return nullptr;
    }
    QAction* entry = findAction(editor->addNodeMenu(), QStringLiteral("Hyperspectral acquisition"));
    if (!entry) {
        *error = "no Hyperspectral acquisition entry";
        return nullptr;
    }
    const KuiSeqNodeEditHandler previous = KuiSeqNodeFactory::editHandler();
    KuiSeqNodeFactory::setEditHandler([&](KuiSeqNode* node, QWidget*) {
        node->getPropertyEntry("CubeName")->setInputText(QStringLiteral("acquired"));
        node->getPropertyEntry("Start")->setInputText(QStringLiteral("450"));
        node->getPropertyEntry("Stop")->setInputText(QStringLiteral("750"));
        node->getPropertyEntry("Step")->setInputText(QString::number(300.0 / std::max(1, o.planes - 1), 'g', 12));
        return true;
    });
    entry->trigger();
    KuiSeqNodeFactory::setEditHandler(previous);
    // The processing node's own edit dialog is accepted as it opens; its entries are set after.
    const bool arithmetic = QLatin1String(kind.node) == QLatin1String("Arithmetic");
    if (KuiSeqNode* node = editor->addNodeOfType(arithmetic ? KNodeType::Arithmetic : KNodeType::Register)) {
        setNodeEntries(node, arithmetic, QStringLiteral("Last Cube"), o.outputType);
        node->updateValidity();
    }
    if (editor->sequencePanel()->model()->nodes().size() != 2) {
        *error = "the two nodes were not added";
        return nullptr;
    }
    return editor;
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

} // namespace

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (arguments.contains(QStringLiteral("--list-kinds"))) {
        for (const Kind& kind : kinds)
            std::printf("%s\n", kind.name);
        return 0;
    }
    Options o;
    o.kind = optionValue(arguments, "kind");
    o.planes = optionValue(arguments, "planes").toInt();
    o.width = optionValue(arguments, "width").toInt();
    o.height = optionValue(arguments, "height").toInt();
    o.dataDir = optionValue(arguments, "data-dir");
    o.group = optionValue(arguments, "group");
    if (!optionValue(arguments, "factor").isEmpty())
        o.factor = optionValue(arguments, "factor").toDouble();
    if (!optionValue(arguments, "output-type").isEmpty())
        o.outputType = optionValue(arguments, "output-type").toInt();
    if (!optionValue(arguments, "timeout").isEmpty())
        o.timeoutSeconds = std::max(10, optionValue(arguments, "timeout").toInt());
    const Kind* kind = findKind(o.kind);
    if (!kind || o.planes < 1 || o.width < 16 || o.height < 16 || o.dataDir.isEmpty() || o.outputType > 3)
        return usage(argv[0]);
    if (kind->acquire && (o.width != 640 || o.height != 512)) {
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
        const bool made = writeCubeFileInChild(argc, argv, o, false) == 0 && writeCubeFileInChild(argc, argv, o, true) == 0;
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
    if ((!kind->acquire && writeCubeFileInChild(argc, argv, o, false) != 0)
        || (kind->reference && writeCubeFileInChild(argc, argv, o, true) != 0)) {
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
    if (kind->acquire) {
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

    // Every question answered: dialogs accepted as filled below, prompts with their preset (or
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
            if (QDialog* dialog = request.dialog) {
                // Connect's system selection: the simulated imager.
                for (QComboBox* combo : dialog->findChildren<QComboBox*>())
                    for (int i = 0; i < combo->count(); ++i)
                        if (combo->itemText(i).endsWith(QLatin1String("SimulatedImager")))
                            combo->setCurrentIndex(i);
                if (o.outputType >= 0)
                    if (auto* type = dialog->findChild<QComboBox*>(QStringLiteral("cB_OutputType")))
                        type->setCurrentText(KuiPixelTypeChoice::names().value(o.outputType));
                if (auto* form = qobject_cast<KuiProcCubeNormalizationDialog*>(dialog))
                    chooseData(form->cB_ReferenceFlatField, referenceId);
                if (dialog->objectName() == QLatin1String("CubeArithmeticDialog")) {
                    auto* operation = dialog->findChild<QComboBox*>(QStringLiteral("cbOperator"));
                    if (o.kind == QLatin1String("binary-constant")) {
                        if (operation)
                            operation->setCurrentIndex(2); // Multiply
                        if (auto* value = dialog->findChild<QRadioButton*>(QStringLiteral("rbValue")))
                            value->setChecked(true);
                        if (auto* constant = dialog->findChild<QLineEdit*>(QStringLiteral("leValue")))
                            constant->setText(QStringLiteral("2"));
                    } else {
                        if (operation)
                            operation->setCurrentIndex(o.kind == QLatin1String("concatenation") ? 12 : 1);
                        if (auto* cube = dialog->findChild<QRadioButton*>(QStringLiteral("rbCube")))
                            cube->setChecked(true);
                        chooseData(dialog->findChild<QComboBox*>(QStringLiteral("cB_CubeB")), referenceId);
                    }
                }
            }
            break;
        default:
            break; // file dialogs: cancelled
        }
        return answer;
    });

    // The data, opened as a lab opens it (or the system connected that acquires it).
    const qint64 timeoutMs = qint64(o.timeoutSeconds) * 1000;
    KuiSequencer* acquisition = nullptr;
    if (kind->acquire) {
        QAction* connect = nullptr;
        for (QAction* action : window->findChildren<QAction*>())
            if (action->text() == QLatin1String("Connect...") && action->isEnabled())
                connect = action;
        if (connect)
            connect->trigger();
        QString error = connect ? QString() : QStringLiteral("no Connect command");
        if (KuiSystemMgr::instance()->systemIds().size() == 1)
            acquisition = buildAcquisitionSequence(window, o, *kind, &error);
        else if (error.isEmpty())
            error = QStringLiteral("the simulated imager did not connect");
        if (!acquisition) {
            std::printf("trial kind=%s outcome=setup-failed what=\"%s\" boxes=\"%s\"\n", kind->name,
                        qPrintable(error), qPrintable(trial.boxes.join(" // ")));
            std::fflush(nullptr);
            ::_exit(3);
        }
    }
    const int source = kind->acquire ? -1 : openThroughMenu(manager, cubeFile(o, false), o.planes, timeoutMs);
    if (source < 0 && !kind->acquire) {
        std::printf("trial kind=%s outcome=setup-failed what=\"the source did not open\" boxes=\"%s\"\n", kind->name,
                    qPrintable(trial.boxes.join(" // ")));
        std::fflush(nullptr);
        ::_exit(3);
    }
    if (kind->reference) {
        referenceId = openThroughMenu(manager, cubeFile(o, true), o.planes, timeoutMs);
        if (referenceId < 0) {
            std::printf("trial kind=%s outcome=setup-failed what=\"the reference did not open\"\n", kind->name);
            std::fflush(nullptr);
            ::_exit(3);
        }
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
    if (kind->node && !kind->acquire) {
        QString error;
        sequencePath = writeNodeSequence(o, *kind, &error);
        if (sequencePath.isEmpty()) {
            std::printf("trial kind=%s outcome=setup-failed what=\"%s\"\n", kind->name, qPrintable(error));
            std::fflush(nullptr);
            ::_exit(3);
        }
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
        if (!editor) {
            std::printf("trial kind=%s outcome=setup-failed what=\"the sequence did not open\"\n", kind->name);
            std::fflush(nullptr);
            ::_exit(3);
        }
        bool complete = false;
        QObject::connect(editor->sequencePanel(), &KuiSeqWidget::sigExecutionComplete, [&complete] { complete = true; });
        if (source >= 0)
            manager->setCurrentMdi(source);
        editor->slotExecuteAllNode();
        ended = waitFor([&] { return complete && !anyLocked(manager); }, timeoutMs);
    } else {
        manager->setCurrentMdi(source);
        const QString k = o.kind;
        if (k == "gaussian")
            dispatcher->slotGaussianFilter();
        else if (k == "pseudo-normalization")
            dispatcher->slotPseudoNormFilter();
        else if (k == "normalization")
            dispatcher->slotCubeNormalization();
        else if (k == "binary-constant" || k == "binary-cube" || k == "concatenation")
            dispatcher->slotBinaryOperators();
        else if (k == "unary")
            dispatcher->slotUnaryOperators();
        else if (k == "duplicate")
            dispatcher->slotDuplicate();
        else if (k == "crop-binning")
            dispatcher->slotCubeImgCrop();
        else if (k == "rotate90")
            dispatcher->slotCubeRotate90();
        else if (k == "flip")
            dispatcher->slotCubeFlipH();
        else if (k == "synthesis-min")
            dispatcher->slotCubeMinimumImage();
        else if (k == "synthesis-median")
            dispatcher->slotCubeMedianImage();
        else if (k == "synthesis-mean")
            dispatcher->slotCubeMeanImage();
        else if (k == "rectification")
            dispatcher->slotCubeRectification();
        else if (k == "registration")
            dispatcher->slotCubeRegistration();
        else if (k == "registration-auto")
            dispatcher->slotCubeRegistrationAuto();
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
