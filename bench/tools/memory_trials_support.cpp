/*
 * Supplies the trials with their measurements, options and waits. Qt's object hooks feed a locked
 * set of live QObjects, which the AboutToStart functions search for the worker whose thread is
 * about to start. Small readers turn files under /proc and the control group's folder into
 * numbers, with -1 for a figure that could not be read; ownGroup finds that folder, and armGroup
 * uses it to set a limit and take the starting figures in a fixed order. The waits run the event
 * loop themselves, so the window stays responsive while a trial is pending.
 */
#include "memory_trials_support.h"

#include "data/KMemoryBudget.h"
#include "processor/KcProcessor.h"
#include "util/KParallelBlocks.h"

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>

#include <algorithm>
#include <mutex>
#include <unordered_set>

// Qt's hook table (qhooks_p.h, exported by QtCore for tools such as debuggers and probes):
// entry 0 its version, 2 Qt's version, 3 and 4 the functions called when a QObject is made and
// destroyed.
extern quintptr qtHookData[];

namespace trials {

namespace {

enum QtHookIndex { HookDataVersion = 0, HookQtVersion = 2, HookAddQObject = 3, HookRemoveQObject = 4 };

// Guards the set, since Qt calls the hooks in whichever thread makes or destroys an object.
std::mutex liveMutex;
// Allocated once and never deleted, so objects destroyed late in the process's exit still find a
// set to leave.
std::unordered_set<QObject*>* liveObjects = nullptr;

// Called from QObject's own constructor, before the derived class is built, so only the pointer is
// stored; its type is looked up later, in the search.
void objectAdded(QObject* object)
{
    std::lock_guard<std::mutex> lock(liveMutex);
    if (liveObjects)
        liveObjects->insert(object);
}

// Objects made before the hooks were installed are not in the set; erasing them does nothing.
void objectRemoved(QObject* object)
{
    std::lock_guard<std::mutex> lock(liveMutex);
    if (liveObjects)
        liveObjects->erase(object);
}

} // namespace

// ---- The live objects -------------------------------------------------------------------

bool installObjectHooks()
{
    // 0x050F00 is Qt 5.15.0 in Qt's version encoding. An occupied slot is left alone, which also
    // makes a second call return false.
    if (qtHookData[HookDataVersion] < 1 || qtHookData[HookQtVersion] < 0x050F00 || qtHookData[HookAddQObject]
        || qtHookData[HookRemoveQObject])
        return false;
    // The set is there before the functions enter the table, so the first call already has
    // somewhere to record. Room for 65536 objects spares rehashing under the lock.
    liveObjects = new std::unordered_set<QObject*>();
    liveObjects->reserve(1 << 16);
    qtHookData[HookAddQObject] = reinterpret_cast<quintptr>(&objectAdded);
    qtHookData[HookRemoveQObject] = reinterpret_cast<quintptr>(&objectRemoved);
    return true;
}

KcProcessor* workerAboutToStart(const std::function<bool(const QString& className, const QString& objectName)>& accept)
{
    // The lock is held while `accept` runs and is not recursive: an `accept` that made or
    // destroyed a QObject would block in the hook. It is released on return, so the caller must
    // use the worker while it is known to be alive.
    std::lock_guard<std::mutex> lock(liveMutex);
    if (!liveObjects)
        return nullptr;
    // The set has no order; if several workers fit, which one is returned is not defined.
    for (QObject* object : *liveObjects) {
        if (object->thread() != qApp->thread())
            continue;
        auto* worker = qobject_cast<KcProcessor*>(object);
        if (!worker || worker->QThread::isRunning() || worker->isFinished())
            continue;
        if (accept(QString::fromLatin1(worker->metaObject()->className()), worker->objectName()))
            return worker;
    }
    return nullptr;
}

KcProcessor* processingAboutToStart(const QString& name)
{
    return workerAboutToStart([&name](const QString& className, const QString& objectName) {
        return className.startsWith(QLatin1String("KcProc")) && !className.contains(QLatin1String("FileHandler"))
               && (className == name || objectName == name);
    });
}

KcProcessor* fileHandlerAboutToStart(const QString& name)
{
    return workerAboutToStart([&name](const QString& className, const QString& objectName) {
        return className.contains(QLatin1String("FileHandler")) && (className == name || objectName == name);
    });
}

qint64 estimateInSeam(KcProcessor* worker)
{
    // The seam runs under the lock every start on the thread pool takes: a rectification's
    // estimate, which shares its look at the planes' wavelengths among the pool's threads, would
    // wait on it for good. Its figure does not depend on how many threads share that work, so
    // here it is worked out on this thread alone.
    const bool alone = QLatin1String(worker->metaObject()->className()) == QLatin1String("KcProcCubeRectify");
    if (alone)
        KParallelBlocks::setThreadCount(1);
    const qint64 estimate = worker->estimatedBytes();
    if (alone)
        KParallelBlocks::setThreadCount(0);
    return estimate;
}

// ---- Files ------------------------------------------------------------------------------

QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    // Files under /proc report a size of 0, so the content is read to its end and not by size. An
    // empty result can mean an empty file or one that did not open.
    return file.readAll();
}

bool writeText(const QString& path, const QByteArray& text)
{
    QFile file(path);
    // Unbuffered, so a value the kernel refuses shows up in write's return; with a buffer the
    // error would come only at the flush, after the result was given.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    return file.write(text) == text.size();
}

qint64 readNumber(const QString& path)
{
    bool ok = false;
    // An unreadable file arrives here as empty text, fails to parse and gives -1, as does a number
    // too large for 64 bits.
    const qint64 value = readAll(path).trimmed().toLongLong(&ok);
    return ok ? value : -1;
}

qint64 keyedNumber(const QString& path, const QByteArray& key)
{
    for (const QByteArray& line : readAll(path).split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        // The key is compared as a whole word: looking for "oom_kill" must not take the line
        // "oom_kill_disable 0" of memory.oom_control.
        if (words.size() >= 2 && words.at(0) == key)
            return words.at(1).toLongLong();
    }
    return -1;
}

qint64 processMemory(const QByteArray& field)
{
    for (const QByteArray& line : readAll(QStringLiteral("/proc/self/status")).split('\n')) {
        // The kernel writes these figures in units of 1024 bytes: "VmRSS: 2048 kB" gives 2048 *
        // 1024 = 2097152.
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).simplified().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

void resetResidentPeak()
{
    writeText(QStringLiteral("/proc/self/clear_refs"), "5");
}

// ---- The control group ------------------------------------------------------------------

qint64 Group::usage() const
{
    return readNumber(dir + (v2 ? "/memory.current" : "/memory.usage_in_bytes"));
}

bool Group::setLimit(qint64 bytes) const
{
    return writeText(dir + (v2 ? "/memory.max" : "/memory.limit_in_bytes"), QByteArray::number(bytes));
}

void Group::resetPeak() const
{
    if (!v2)
        writeText(dir + "/memory.max_usage_in_bytes", "0");
}

qint64 Group::peak() const
{
    return readNumber(dir + (v2 ? "/memory.peak" : "/memory.max_usage_in_bytes"));
}

qint64 Group::oomKills() const
{
    // The count grows over the group's life, so a later reading has meaning only against the one
    // armGroup stored.
    return keyedNumber(dir + (v2 ? "/memory.events" : "/memory.oom_control"), "oom_kill");
}

Group ownGroup()
{
    Group group;
    QString unified;
    for (const QByteArray& line : readAll(QStringLiteral("/proc/self/cgroup")).split('\n')) {
        const QList<QByteArray> parts = line.split(':');
        if (parts.size() < 3)
            continue;
        // A path may itself hold colons: "0::/a:b" splits into four parts, and the last two are
        // joined back into "/a:b".
        const QString path = QString::fromUtf8(parts.mid(2).join(':'));
        // A line naming the memory controller, such as "4:memory:/a", settles it at once: where
        // both hierarchies are mounted, that controller belongs to the older one.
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
        // memory.current is absent in the root group and where the memory controller is not
        // enabled; dir then stays empty, meaning no group.
        if (QFile::exists(root + unified + "/memory.current")) {
            group.dir = root + unified;
            group.v2 = true;
        }
    }
    return group;
}

Armed armGroup(const Group& group, bool owned, qint64 room, KSystemMemory::Swap swap)
{
    Armed armed;
    armed.usageBefore = group.dir.isEmpty() ? -1 : group.usage();
    // With 300 MiB in use and a room of 50 MiB the limit becomes 350 MiB. It is recorded even if
    // the write fails; limitSet tells whether it took effect.
    if (owned && armed.usageBefore >= 0 && room >= 0) {
        armed.limit = armed.usageBefore + room;
        armed.limitSet = group.setLimit(armed.limit);
    }
    // Read after the limit is written, so that the figure can reflect it.
    armed.available = KMemoryBudget::available(swap);
    if (owned) {
        group.resetPeak();
        armed.oomKills = group.oomKills();
    }
    resetResidentPeak();
    armed.rssBefore = processMemory("VmRSS");
    return armed;
}

// ---- Options ----------------------------------------------------------------------------

QString optionValue(const QStringList& arguments, const QString& name)
{
    QString value;
    for (const QString& argument : arguments)
        if (argument.startsWith("--" + name + "="))
            value = argument.mid(name.size() + 3);
    return value;
}

Options parseOptions(const QStringList& arguments)
{
    Options o;
    o.kind = optionValue(arguments, "kind");
    o.planes = optionValue(arguments, "planes").toInt();
    o.width = optionValue(arguments, "width").toInt();
    o.height = optionValue(arguments, "height").toInt();
    o.dataDir = optionValue(arguments, "data-dir");
    o.group = optionValue(arguments, "group");
    // Options with a default other than 0 are set only when given, because converting an empty
    // text yields 0 and would overwrite it. Text that is not a number also becomes 0.
    if (!optionValue(arguments, "factor").isEmpty())
        o.factor = optionValue(arguments, "factor").toDouble();
    if (!optionValue(arguments, "room-bytes").isEmpty())
        o.room = optionValue(arguments, "room-bytes").toLongLong();
    if (!optionValue(arguments, "room-factor").isEmpty())
        o.roomFactor = optionValue(arguments, "room-factor").toDouble();
    const QStringList second = optionValue(arguments, "second").split(QLatin1Char('x'));
    // "8x512x512" gives 8 planes of 512 x 512; with any other number of parts the second shape
    // stays 0, meaning none.
    if (second.size() == 3) {
        o.secondPlanes = second.at(0).toInt();
        o.secondWidth = second.at(1).toInt();
        o.secondHeight = second.at(2).toInt();
    }
    o.roomSpec = optionValue(arguments, "room-spec");
    if (!optionValue(arguments, "first-need").isEmpty())
        o.firstNeed = optionValue(arguments, "first-need").toLongLong();
    if (!optionValue(arguments, "second-need").isEmpty())
        o.secondNeed = optionValue(arguments, "second-need").toLongLong();
    // Negative values are raised to 0, so the default of -1 is kept only by leaving the option
    // out.
    if (!optionValue(arguments, "second-after-ms").isEmpty())
        o.secondAfterMs = std::max(0, optionValue(arguments, "second-after-ms").toInt());
    if (!optionValue(arguments, "gap-mib").isEmpty())
        o.gapMiB = std::max(0, optionValue(arguments, "gap-mib").toInt());
    if (!optionValue(arguments, "mask-size").isEmpty())
        o.maskSize = std::max(0, optionValue(arguments, "mask-size").toInt());
    if (!optionValue(arguments, "h5-storage").isEmpty())
        o.hdfStorage = optionValue(arguments, "h5-storage");
    if (!optionValue(arguments, "output-type").isEmpty())
        o.outputType = optionValue(arguments, "output-type").toInt();
    if (!optionValue(arguments, "timeout").isEmpty())
        o.timeoutSeconds = std::max(10, optionValue(arguments, "timeout").toInt());
    return o;
}

bool hdfStorageKnown(const Options& o)
{
    // parseOptions stores whatever text was given, so an unknown storage is noticed only by
    // calling this.
    return o.hdfStorage == QLatin1String("contiguous") || o.hdfStorage == QLatin1String("deflate");
}

// ---- Texts and waits --------------------------------------------------------------------

QString sizeMiB(qint64 bytes)
{
    return bytes < 0 ? QStringLiteral("-") : QString::number(double(bytes) / double(kMiB), 'f', 1);
}

bool waitFor(const std::function<bool()>& done, qint64 timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // done() is asked before any event is handled and once more at the end, so it must bear
    // repeated calls. A slow event handler can carry the wait past the time limit.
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

QAction* findAction(const QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions()) {
        // The text must match exactly, including any "&" or dots the action carries. A submenu is
        // searched before the actions that follow it, so the first match in depth wins.
        if (action->text() == text)
            return action;
        if (action->menu())
            if (QAction* found = findAction(action->menu(), text))
                return found;
    }
    return nullptr;
}

} // namespace trials
