#include "KHdfReadGuard.h"

#include "data/KMemoryBudget.h"
#include "util/KDataHeld.h"
#include "util/KSystemMemory.h"
#include "processor/KHdfProbeSupport.h"
#include "processor/KcProcessor.h"
#include "util/KChildProcess.h"
#include "util/KLog.h"
#include "util/KRegularFile.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

// The file check's child process as the program runs it: the probe program and its settings,
// the limits of one child, starting it (or a spare started ahead), giving it its arguments,
// taking what it prints, and stopping it.

using namespace KHdfProbeSupport;

namespace {

const char* const probeProgramName = "corvane-probe";

constexpr int startTimeoutMs = 10000;

QMutex settingsMutex;
QString programPath;
KHdfProbeLimits limits;
QStringList extraArguments;

// Limits for one file: the settings, with the defaults sized from the file.
KHdfProbeLimits limitsFor(const QString& fileName, KHdfFileKind kind)
{
    KHdfProbeLimits chosen = hdfProbeLimits();
    // A pixel-type check reads a few header objects, and the open dialogs wait for it.
    if (chosen.wallMs <= 0 && (kind == KHdfFileKind::CubeType || kind == KHdfFileKind::ImageType))
        chosen.wallMs = typeCheckWallMs;
    const qint64 size = qMax<qint64>(0, QFileInfo(fileName).size());
    const qint64 seconds = 30 + size / (20 * mebibyte);
    if (chosen.memoryBytes <= 0)
        chosen.memoryBytes = 1024 * mebibyte + (size > (qint64(1) << 40) ? (qint64(1) << 42) : 4 * size);
    if (chosen.cpuSeconds <= 0)
        chosen.cpuSeconds = int(qMin<qint64>(seconds, 24 * 3600));
    if (chosen.wallMs <= 0)
        chosen.wallMs = int(qMin<qint64>(seconds * 1000, 24 * 3600 * 1000));
    return chosen;
}

// Children started by the guard since the program started.
std::atomic<int> childrenStarted{0};

// The starts the tests refuse (RefusedHdfProbeStarts).
std::atomic<bool> probeStartsRefused{false};
std::atomic<int> probeStartRefusals{0};

// Signals set back to their default actions in the child: the program may ignore some (a
// file-size signal, a broken pipe), and a child that ignored its processor-time signal could
// not be stopped by its limit.
const int probeDefaultSignals[] = {SIGPIPE, SIGXCPU, SIGXFSZ, SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE,
                                   SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGCHLD, SIGALRM};

} // namespace

namespace KHdfProbeSupport {

bool ProbeChild::start(const QString& program, QStringList arguments, int handover, QString& error, bool spare)
{
    // A spare's input is a socket, so that giving it its arguments after its end fails
    // (MSG_NOSIGNAL) instead of raising a broken-pipe signal here.
    int commandFds[2] = {-1, -1};
    if (spare) {
        if (!ownHandover.create() || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, commandFds) != 0) {
            error = QString::fromLocal8Bit(strerror(errno));
            return false;
        }
        handover = ownHandover.descriptor();
        arguments = QStringList{QStringLiteral("--spare")};
    }
    int pipeFds[2] = {-1, -1};
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        error = QString::fromLocal8Bit(strerror(errno));
        if (spare) {
            ::close(commandFds[0]);
            ::close(commandFds[1]);
        }
        return false;
    }
    fcntl(pipeFds[0], F_SETFL, fcntl(pipeFds[0], F_GETFL) | O_NONBLOCK);
    // The memory file reaches the child under a number of its own, above every descriptor the
    // actions name: a duplicate is not close-on-exec, the program's own descriptor stays so.
    const int inherited =
        qMax(qMax(qMax(pipeFds[0], pipeFds[1]), qMax(commandFds[0], commandFds[1])), qMax(handover, 2)) + 1;
    if (spare)
        m_spareHandover = inherited;
    else if (handover >= 0)
        arguments << QStringLiteral("--handover=%1").arg(inherited);

    std::vector<QByteArray> encoded;
    encoded.push_back(QFile::encodeName(program));
    for (const QString& argument : qAsConst(arguments))
        encoded.push_back(QFile::encodeName(argument));
    std::vector<char*> argv;
    for (QByteArray& text : encoded)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (spare)
        posix_spawn_file_actions_adddup2(&actions, commandFds[1], STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (handover >= 0)
        posix_spawn_file_actions_adddup2(&actions, handover, inherited);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int number : probeDefaultSignals)
        sigaddset(&defaults, number);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, argv.front(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spare)
        ::close(commandFds[1]);
    if (failed != 0) {
        ::close(pipeFds[0]);
        if (spare)
            ::close(commandFds[0]);
        error = QString::fromLocal8Bit(strerror(failed));
        return false;
    }
    m_pid = pid;
    // Marked at once, while it is still loading the program: from here on a shortage of memory
    // ends it rather than this process.
    KChildProcess::markFirstToEnd(pid);
    m_output = pipeFds[0];
    m_program = program;
    if (spare) {
        m_command = commandFds[0];
        return true;
    }
    ++childrenStarted;
    clock.start();
    return true;
}

bool ProbeChild::command(const QStringList& arguments, QString& error)
{
    if (m_command < 0 || !running()) {
        error = QStringLiteral("no spare child");
        return false;
    }
    // Every argument ends with a zero byte (a file name holds none); the end of the input ends
    // the list.
    QByteArray text;
    for (const QString& argument : arguments)
        text += QFile::encodeName(argument) + '\0';
    qint64 done = 0;
    while (done < text.size()) {
        const ssize_t sent = ::send(m_command, text.constData() + done, size_t(text.size() - done), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0) {
            error = QString::fromLocal8Bit(strerror(errno));
            ::close(m_command);
            m_command = -1;
            return false;
        }
        done += sent;
    }
    ::close(m_command);
    m_command = -1;
    ++childrenStarted;
    clock.start();
    return true;
}

void ProbeChild::reap(int options)
{
    if (!running())
        return;
    int status = 0;
    rusage usage = {};
    const pid_t got = wait4(m_pid, &status, options, &usage);
    if (got == m_pid) {
        m_exited = true;
        m_status = status;
        m_cpuMs = (qint64(usage.ru_utime.tv_sec) + qint64(usage.ru_stime.tv_sec)) * 1000
                  + (qint64(usage.ru_utime.tv_usec) + qint64(usage.ru_stime.tv_usec)) / 1000;
    } else if (got < 0 && errno != EINTR) {
        // Reaped elsewhere: its end is unknown, which counts as abnormal.
        m_exited = true;
        m_status = 0xFF00;
    }
}

void ProbeChild::pump(int waitMs)
{
    if (m_output >= 0) {
        pollfd watched = {m_output, POLLIN, 0};
        if (poll(&watched, 1, running() ? waitMs : 0) > 0) {
            char buffer[16384];
            for (;;) {
                const ssize_t got = ::read(m_output, buffer, sizeof(buffer));
                if (got > 0) {
                    appendBounded(output, QByteArray(buffer, int(got)));
                    continue;
                }
                if (got < 0 && errno == EINTR)
                    continue;
                if (got == 0) {
                    ::close(m_output);
                    m_output = -1;
                }
                break;
            }
        }
    } else if (running()) {
        // Its output ended: it is exiting, which takes a moment more; the check waits for it.
        QThread::msleep(static_cast<unsigned long>(qBound(0, waitMs, 1)));
    }
    const bool wasRunning = running();
    reap(WNOHANG);
    // What it printed before its end is all in the pipe now.
    if (wasRunning && !running() && m_output >= 0)
        pump(0);
}

void ProbeChild::stop()
{
    if (!running())
        return;
    kill(m_pid, SIGKILL);
    QElapsedTimer waited;
    waited.start();
    while (running() && waited.elapsed() < startTimeoutMs) {
        reap(WNOHANG);
        if (running())
            QThread::msleep(2);
    }
}

} // namespace KHdfProbeSupport

namespace {

// The next checks' children, started ahead (spares): loading the program takes most of a
// check's time. Spares are topped up after each check has its own child, and the oldest (the
// likeliest to have loaded) is used by the next check that runs the same program; those that
// ended, or run another program, are let go. Two are kept, so that checks in a row (several
// files opened at once) each find one that has loaded while the check before ran.
constexpr std::size_t spareCount = 2;
QMutex spareMutex;
std::vector<std::unique_ptr<ProbeChild>> spareChildren;

// Moves the spares that ended or run another program into stale (the caller holds
// spareMutex and lets them go once it is released: stopping one waits for its end).
void takeStaleSpares(const QString& program, std::vector<std::unique_ptr<ProbeChild>>& stale)
{
    for (std::unique_ptr<ProbeChild>& spare : spareChildren)
        if (spare->program() != program || !spare->running())
            stale.push_back(std::move(spare));
    spareChildren.erase(std::remove(spareChildren.begin(), spareChildren.end(), nullptr), spareChildren.end());
}

std::unique_ptr<ProbeChild> takeSpareProbe(const QString& program)
{
    std::vector<std::unique_ptr<ProbeChild>> stale;
    std::unique_ptr<ProbeChild> taken;
    QMutexLocker lock(&spareMutex);
    takeStaleSpares(program, stale);
    if (!spareChildren.empty()) {
        taken = std::move(spareChildren.front());
        spareChildren.erase(spareChildren.begin());
    }
    lock.unlock();
    return taken;
}

// The memory `count` children of the file check take, and the memory available to them.
struct ChildrenRoom
{
    qint64 bytes = 0;
    qint64 available = -1;
    bool holds() const { return !KMemoryBudget::exceeds(bytes, available); }
};

ChildrenRoom roomForChildren(int count)
{
    ChildrenRoom room;
    room.bytes = KMemoryBudget::bytesTimes(count, kHdfProbeChildBytes);
    room.available = KMemoryBudget::availableForChildren(room.bytes, KSystemMemory::Swap::Counted);
    return room;
}

// Tops the spares up, each when the memory available holds it beside the check's own child and
// the spares started before it here: children that have just started are still loading, and
// the reading does not show them yet.
void prepareSpareProbe(const QString& program)
{
    std::vector<std::unique_ptr<ProbeChild>> stale;
    QMutexLocker lock(&spareMutex);
    takeStaleSpares(program, stale);
    std::size_t missing = spareCount - std::min(spareCount, spareChildren.size());
    lock.unlock();
    stale.clear();
    for (int started = 1; missing > 0; --missing, ++started) {
        // Without room, no spare: the next check starts its own child once there is room.
        if (!roomForChildren(started + 1).holds())
            return;
        auto spare = std::make_unique<ProbeChild>();
        QString error;
        // Without a spare, the next check starts its own child (and reports what fails then).
        if (!spare->start(program, {}, -1, error, true))
            return;
        lock.relock();
        if (spareChildren.size() < spareCount)
            spareChildren.push_back(std::move(spare));
        lock.unlock();
    }
}

} // namespace

namespace KHdfProbeSupport {

// Starts the child that reads fileName as kind (its name on the command line), with the
// limits of a read of that kind; withHandover: the child writes its data into its memory file
// (child->ownHandover). A spare child is used when there is one. 0, or after a logged failure
// -1, or KErr::OutOfMemory when the memory available cannot hold the child.
KError startProbe(std::unique_ptr<ProbeChild>& child, const QString& fileName, const QString& kind,
                  KHdfFileKind limitsKind, int pixelType, bool withHandover)
{
    if (probeStartsRefused.load(std::memory_order_relaxed)) {
        ++probeStartRefusals;
        throw std::bad_alloc();
    }
    // A FIFO or a device is refused here, at once: the child would only wait in its open
    // until its time ran out.
    QString reason;
    if (!isRegularFile(fileName, &reason) && reason == KRegularFile::notRegularText()) {
        KLOG_FAILURE(QStringLiteral("Cannot import %1: %2.").arg(fileName, reason));
        return -1;
    }
    // The child's room is counted first, as every open counts what it takes: a child that the
    // memory cannot hold would only be ended by the system (marked, it is the first to go), its
    // open failing late with a vaguer message. The check is refused at once instead, with both
    // sizes, whether a spare waits or not.
    const ChildrenRoom room = roomForChildren(1);
    if (!room.holds()) {
        const QString refusal = KMemoryBudget::refusal(KcProcessor::openLead(), QStringLiteral("the file check needs"),
                                                       room.bytes, room.available, KSystemMemory::Swap::Counted);
        KLOG_FAILURE(QStringLiteral("Cannot import %1: %2").arg(fileName, refusal));
        return KErr::OutOfMemory;
    }
    const QString program = hdfProbeProgram();
    // The limits, log and arguments of one child.
    const auto argumentsFor = [&](ProbeChild& c) {
        c.chosen = limitsFor(fileName, limitsKind);
        // Time limits left to their defaults grow with the work the child reports; so does its
        // memory. A compressed file can hold hundreds of times its size in pixels.
        c.settings = hdfProbeLimits();
        // The child logs into a file of its own at this process's level; its lines are passed
        // up when it refuses the file.
        c.log.open();
        QStringList arguments = {kind, QString::number(pixelType), fileName,
                                 QStringLiteral("--memory=%1").arg(c.chosen.memoryBytes),
                                 QStringLiteral("--cpu=%1").arg(c.chosen.cpuSeconds),
                                 QStringLiteral("--scale-cpu=%1").arg(c.settings.cpuSeconds <= 0 ? 1 : 0),
                                 QStringLiteral("--scale-memory=%1").arg(c.settings.memoryBytes <= 0 ? 1 : 0),
                                 QStringLiteral("--log-level=%1").arg(KLog::instance()->configuredLevel())};
        if (c.log.isOpen())
            arguments << QStringLiteral("--log=") + c.log.fileName();
        // What this process's running work has still to take: the child's own check, before it
        // fills its memory file, counts it as the program's checks do.
        const QString running = KMemoryBudget::accountSummary();
        if (!running.isEmpty())
            arguments << QStringLiteral("--running=") + running;
        // Whether the program holds data the user could close: the child's refusal tells what to
        // do as the program's own would.
        arguments << QStringLiteral("--data-held=%1").arg(KDataHeld::held() ? 1 : 0);
        QMutexLocker lock(&settingsMutex);
        return arguments + extraArguments;
    };
    QString error;
    bool started = false;
    child = takeSpareProbe(program);
    if (child) {
        QStringList arguments = argumentsFor(*child);
        if (withHandover)
            arguments << QStringLiteral("--handover=%1").arg(child->spareHandover());
        // A spare that ended meanwhile is replaced by a child of its own, as without one.
        started = child->command(arguments, error);
    }
    if (!started) {
        child = std::make_unique<ProbeChild>();
        const QStringList arguments = argumentsFor(*child);
        if (withHandover && !child->ownHandover.create())
            return -1;
        started = child->start(program, arguments, withHandover ? child->ownHandover.descriptor() : -1, error);
    }
    if (!started) {
        KLOG_FAILURE(QStringLiteral("Cannot import %1: the file cannot be checked (%2: %3).")
                         .arg(fileName, program, error));
        return -1;
    }
    prepareSpareProbe(program);
    return 0;
}

} // namespace KHdfProbeSupport

int hdfProbeChildrenStarted()
{
    return childrenStarted;
}

RefusedHdfProbeStarts::RefusedHdfProbeStarts()
{
    probeStartRefusals = 0;
    probeStartsRefused = true;
}

RefusedHdfProbeStarts::~RefusedHdfProbeStarts()
{
    probeStartsRefused = false;
}

int RefusedHdfProbeStarts::refused() const
{
    return probeStartRefusals;
}

qint64 hdfSpareProbeProcess()
{
    // The one the next check takes.
    QMutexLocker lock(&spareMutex);
    for (const std::unique_ptr<ProbeChild>& spare : spareChildren)
        if (spare->running())
            return qint64(spare->pid());
    return -1;
}

void setHdfProbeProgram(const QString& path)
{
    QMutexLocker lock(&settingsMutex);
    programPath = path;
}

QString hdfProbeProgram()
{
    QMutexLocker lock(&settingsMutex);
    if (!programPath.isEmpty())
        return programPath;
    // The running executable's folder, also before (or without) an application object.
    const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    return QFileInfo(executable).absolutePath() + QLatin1Char('/') + QLatin1String(probeProgramName);
}

void setHdfProbeLimits(const KHdfProbeLimits& chosen)
{
    QMutexLocker lock(&settingsMutex);
    limits = chosen;
}

KHdfProbeLimits hdfProbeLimits()
{
    QMutexLocker lock(&settingsMutex);
    return limits;
}

void setHdfProbeExtraArguments(const QStringList& arguments)
{
    QMutexLocker lock(&settingsMutex);
    extraArguments = arguments;
}
