#include "KHdfReadGuard.h"

#include "data/KcCube.h"
#include "gui/data-viewer/KuiGraphContainer.h"
#include "processor/KcProcGraphFileHandler.h"
#include "processor/KHdfUtils.h"
#include "processor/KcProcImgFileHandler.h"
#include "processor/cube/KcProcCubeFileHandler.h"
#include "processor/cube/KRowBlocks.h"
#include "util/KFailureCapture.h"
#include "util/KLog.h"
#include "util/KRegularFile.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutex>
#include <QFile>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QThread>
#include <QtEndian>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <limits>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

// Sanitizers reserve terabytes of address space for their shadow memory: a limit on the
// address space would stop the child before it starts. Their builds limit time only.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define K_PROBE_NO_ADDRESS_LIMIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define K_PROBE_NO_ADDRESS_LIMIT 1
#endif
#endif

namespace {

const char* const probeProgramName = "corvane-probe";
// The child's last line: its reader's result, or the limit it ran into.
const char* const resultTag = "corvane-probe-result ";
const char* const memoryLimitTag = "corvane-probe-out-of-memory";

// What the parent keeps of the child's output: enough for every log line of a failing read,
// bounded however much a crafted file makes the reader log.
constexpr int maxKeptOutput = 4 << 20;
constexpr int startTimeoutMs = 10000;
constexpr int pollMs = 50;
constexpr int typeCheckWallMs = 10000;
constexpr qint64 mebibyte = qint64(1) << 20;

std::atomic<bool> guardEnabled{true};
QMutex settingsMutex;
QString programPath;
KHdfProbeLimits limits;
QStringList extraArguments;

QString kindName(KHdfFileKind kind)
{
    switch (kind) {
    case KHdfFileKind::Cube: return QStringLiteral("cube");
    case KHdfFileKind::Graph: return QStringLiteral("graph");
    case KHdfFileKind::Image: return QStringLiteral("image");
    case KHdfFileKind::CubeType:
    case KHdfFileKind::ImageType: return QStringLiteral("types");
    }
    return QString();
}

// The child's line telling the work of its read once it knows it: the uncompressed bytes of
// its datasets and of their largest plane.
const char* const workTag = "corvane-probe-work ";
// Processor time a read may take per byte of work; the wall clock gives twice as long, as a
// busy machine shares its processors. The most any read may take.
constexpr qint64 workBytesPerSecond = 20 * mebibyte;
constexpr qint64 workBytesPerWallSecond = 10 * mebibyte;
constexpr qint64 maxCheckSeconds = 24 * 3600;
// What a plane may cost the child beyond its base memory: its buffer, the library's chunk
// buffers and their conversion.
constexpr qint64 memoryPerPlaneByte = 3;
// The largest plane the readers accept: 2^28 pixels of 8 bytes.
constexpr qint64 maxPlaneBytes = (qint64(1) << 28) * 8;

// In the file check's child: its base limits, and whether they grow with the work of its read.
bool inProbeChild = false;
qint64 baseCpuSeconds = 0;
bool cpuScales = false;
#ifndef K_PROBE_NO_ADDRESS_LIMIT
qint64 baseMemoryTotal = 0;
bool memoryScales = false;
#endif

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

// The first number of the last complete line of the child's output that starts with tag.
bool lastChildNumber(const QByteArray& output, const char* tag, qint64& value)
{
    const int at = output.lastIndexOf(tag);
    const int end = at < 0 ? -1 : output.indexOf('\n', at);
    if (end < 0)
        return false;
    const int from = at + int(strlen(tag));
    bool ok = false;
    value = output.mid(from, end - from).trimmed().split(' ').value(0).toLongLong(&ok);
    return ok;
}

// The result the child printed last, if it printed one.
bool childResult(const QByteArray& output, KError& result)
{
    qint64 value = 0;
    if (!lastChildNumber(output, resultTag, value) || value < std::numeric_limits<int>::min()
        || value > std::numeric_limits<int>::max())
        return false;
    result = KError(value);
    return true;
}

// The work the child reported (uncompressed bytes), once its line is complete.
bool childWork(const QByteArray& output, qint64& work)
{
    return lastChildNumber(output, workTag, work) && work >= 0;
}

// The last progress the child reported (0 to 1).
const char* const progressTag = "corvane-probe-progress ";

bool childProgress(const QByteArray& output, double& fraction)
{
    qint64 percent = 0;
    if (!lastChildNumber(output, progressTag, percent))
        return false;
    fraction = double(qBound<qint64>(0, percent, 100)) / 100.0;
    return true;
}

// The processor time the child was given in the end: its base, grown with its work when it
// reported it and was allowed to grow.
qint64 childCpuSeconds(const QByteArray& output, qint64 base)
{
    qint64 seconds = 0;
    return lastChildNumber(output, "corvane-probe-cpu ", seconds) && seconds > base ? seconds : base;
}

// The answer to what a file holds (the pixel types of its image and of its cube), and the file
// it holds for: its name, size and time stamp when answered.
struct TypeAnswer
{
    QString fileName;
    qint64 size = -1;
    QDateTime modified;
    int imageType = 4;
    int cubeType = 4;
    QElapsedTimer age;

    TypeAnswer() = default;
    TypeAnswer(const QString& file, int image, int cube)
        : fileName(file)
        , imageType(image)
        , cubeType(cube)
    {
        const QFileInfo info(file);
        size = info.size();
        modified = info.lastModified();
        age.start();
    }
    // Whether it still holds for file, given at most maxAgeMs ago.
    bool holdsFor(const QString& file, qint64 maxAgeMs) const
    {
        if (fileName != file || !age.isValid() || age.elapsed() > maxAgeMs)
            return false;
        const QFileInfo info(file);
        return size == info.size() && modified == info.lastModified();
    }
};

// A caller asks for a file's image type, then its cube type: one child answers both, and the
// second answer comes from here while the file is unchanged, for a few seconds.
QMutex typeAnswerMutex;
TypeAnswer typeAnswer;
constexpr qint64 typeAnswerMs = 10000;

bool cachedTypes(const QString& fileName, int& imageType, int& cubeType)
{
    QMutexLocker lock(&typeAnswerMutex);
    if (!typeAnswer.holdsFor(fileName, typeAnswerMs))
        return false;
    imageType = typeAnswer.imageType;
    cubeType = typeAnswer.cubeType;
    return true;
}

void cacheTypes(const QString& fileName, int imageType, int cubeType)
{
    const TypeAnswer answer(fileName, imageType, cubeType);
    QMutexLocker lock(&typeAnswerMutex);
    typeAnswer = answer;
}

void appendBounded(QByteArray& kept, const QByteArray& more)
{
    if (kept.size() < maxKeptOutput)
        kept += more.left(maxKeptOutput - kept.size());
}

// Writes the lines the child logged into this process's log, with their own levels and
// source locations, so a refused file is explained by its reader's own words. A line that
// does not start with a time stamp and a level continues the one before it (a text with a
// line break); the banner is left out. Reads the log from byte from up to byte to (-1: its
// end), at most maxKeptOutput bytes; from and to fall between two lines.
void passUpChildLog(QFile& childLog, qint64 from = 0, qint64 to = -1)
{
    const qint64 length = to < 0 ? qint64(maxKeptOutput) : qMin<qint64>(to - from, maxKeptOutput);
    if (!childLog.isOpen() || length <= 0 || !childLog.seek(from))
        return;
    const QString text = QString::fromUtf8(childLog.read(length));
    static const QRegularExpression lineStart(QStringLiteral("^\\[[0-9/: ]+\\] (CRI|WRN|INF|DBG) - "));
    int level = -1;
    QString entry;
    const auto flush = [&level, &entry] {
        if (level >= 0) {
            // The child's failures explain this process's failure: the thread that asked for
            // the read hears them as if its own reader had logged them.
            static const QRegularExpression location(QStringLiteral("\\|[0-9]+\\|[^|]*$"));
            QString message = entry;
            KFailureCapture::deliver(level, message.remove(location));
            KLog::instance()->log(level, entry);
        }
        level = -1;
    };
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const QString& line = lines.at(i);
        const QRegularExpressionMatch match = lineStart.match(line);
        if (match.hasMatch()) {
            flush();
            level = logLevelNames.key(match.captured(1), -1);
            entry = line.mid(match.capturedLength());
        } else if (level >= 0 && !(i == lines.size() - 1 && line.isEmpty())) {
            entry += QLatin1Char('\n') + line;
        }
    }
    flush();
}

// Children started by the guard since the program started.
std::atomic<int> childrenStarted{0};

// Signals set back to their default actions in the child: the program may ignore some (a
// file-size signal, a broken pipe), and a child that ignored its processor-time signal could
// not be stopped by its limit.
const int probeDefaultSignals[] = {SIGPIPE, SIGXCPU, SIGXFSZ, SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE,
                                   SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGCHLD, SIGALRM};

// One child of the file check. It is started with posix_spawn and waited for with waitpid,
// not through QProcess, so that a thread other than the one that started it can go on
// waiting for it: the Open command asks what a file holds in the GUI thread, and the import
// thread that then reads the file takes over the child that answered.
class ProbeChild
{
public:
    ProbeChild() = default;
    ProbeChild(const ProbeChild&) = delete;
    ProbeChild& operator=(const ProbeChild&) = delete;
    ~ProbeChild()
    {
        stop();
        if (m_output >= 0)
            ::close(m_output);
        if (m_command >= 0)
            ::close(m_command);
    }

    // Starts program with arguments; the memory file handover (-1: none) is inherited as the
    // descriptor given to the child in "--handover=FD". False with the reason in error.
    // A spare child is started ahead of need with its own memory file (ownHandover, created
    // here) and waits for its arguments on its input: command gives them to it and starts its
    // clock. Loading the program and its libraries takes longer than most checks.
    bool start(const QString& program, QStringList arguments, int handover, QString& error, bool spare = false);
    bool command(const QStringList& arguments, QString& error);
    // The number of its memory file in a spare child.
    int spareHandover() const { return m_spareHandover; }
    QString program() const { return m_program; }
    pid_t pid() const { return m_pid; }
    bool running() const { return m_pid > 0 && !m_exited; }
    // Takes what the child printed and notes its end, waiting up to waitMs for either.
    void pump(int waitMs);
    // Kills a running child and waits for its end (bounded).
    void stop();
    // Once it ended: whether it returned from main, and its exit code or signal.
    bool normalExit() const { return m_exited && WIFEXITED(m_status); }
    int signal() const { return m_exited && WIFSIGNALED(m_status) ? WTERMSIG(m_status) : 0; }
    int exitCode() const { return m_exited && WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1; }

    // What the child printed, bounded.
    QByteArray output;
    // Its log, and the bytes of it already passed up.
    QTemporaryFile log{QDir::tempPath() + QStringLiteral("/corvane-probe-XXXXXX.log")};
    qint64 logPassedUp = 0;
    // The memory file of an open's read, which the import thread takes over.
    KHdfHandover ownHandover;
    KHdfProbeLimits chosen;
    KHdfProbeLimits settings;
    QElapsedTimer clock;
    bool workKnown = false;

private:
    void reap(int options);

    pid_t m_pid = -1;
    int m_output = -1;
    bool m_exited = false;
    int m_status = 0;
    QString m_program;
    int m_command = -1; // a spare's input, until it has its arguments
    int m_spareHandover = -1;
};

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
    const pid_t got = waitpid(m_pid, &status, options);
    if (got == m_pid) {
        m_exited = true;
        m_status = status;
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

// The child's line telling what the file holds (the Open command's question), with the bytes
// it had logged by then: the lines that explain a file without a type.
const char* const typesTag = "corvane-probe-types ";

bool childTypes(const QByteArray& output, int& imageType, int& cubeType, qint64& logged)
{
    const int at = output.indexOf(typesTag);
    const int end = at < 0 ? -1 : output.indexOf('\n', at);
    if (end < 0)
        return false;
    const int from = at + int(strlen(typesTag));
    const QList<QByteArray> fields = output.mid(from, end - from).trimmed().split(' ');
    bool imageOk = false, cubeOk = false, loggedOk = false;
    if (fields.size() != 3)
        return false;
    imageType = fields.at(0).toInt(&imageOk);
    cubeType = fields.at(1).toInt(&cubeOk);
    logged = fields.at(2).toLongLong(&loggedOk);
    return imageOk && cubeOk && loggedOk && imageType >= 0 && imageType <= 4 && cubeType >= 0 && cubeType <= 4
           && logged >= 0;
}

// The next check's child, started ahead (a spare): loading the program takes most of a
// check's time. It is started after each check has its own child, and used by the next check
// that runs the same program; one that ended, or runs another program, is let go.
QMutex spareMutex;
std::unique_ptr<ProbeChild> spareChild;

std::unique_ptr<ProbeChild> takeSpareProbe(const QString& program)
{
    std::unique_ptr<ProbeChild> taken;
    QMutexLocker lock(&spareMutex);
    taken = std::move(spareChild);
    lock.unlock();
    if (taken && (taken->program() != program || !taken->running()))
        taken.reset();
    return taken;
}

void prepareSpareProbe(const QString& program)
{
    std::unique_ptr<ProbeChild> stale;
    QMutexLocker lock(&spareMutex);
    if (spareChild && spareChild->program() == program && spareChild->running())
        return;
    stale = std::move(spareChild);
    lock.unlock();
    stale.reset();
    auto spare = std::make_unique<ProbeChild>();
    QString error;
    // Without a spare, the next check starts its own child (and reports what fails then).
    if (!spare->start(program, {}, -1, error, true))
        return;
    lock.relock();
    if (!spareChild)
        spareChild = std::move(spare);
}

// Starts the child that reads fileName as kind (its name on the command line), with the
// limits of a read of that kind; withHandover: the child writes its data into its memory file
// (child->ownHandover). A spare child is used when there is one. False after a logged failure.
bool startProbe(std::unique_ptr<ProbeChild>& child, const QString& fileName, const QString& kind,
                KHdfFileKind limitsKind, int pixelType, bool withHandover)
{
    // A FIFO or a device is refused here, at once: the child would only wait in its open
    // until its time ran out.
    QString reason;
    if (!isRegularFile(fileName, &reason) && reason == KRegularFile::notRegularText()) {
        KLOG_FAILURE(QStringLiteral("Cannot import %1: %2.").arg(fileName, reason));
        return false;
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
            return false;
        started = child->start(program, arguments, withHandover ? child->ownHandover.descriptor() : -1, error);
    }
    if (!started) {
        KLOG_FAILURE(QStringLiteral("Cannot import %1: the file cannot be checked (%2: %3).")
                         .arg(fileName, program, error));
        return false;
    }
    prepareSpareProbe(program);
    return true;
}

enum class ProbeWait { Ended, Told, Aborted, OutOfTime };

// Waits for the child to end, or only until it has told what the file holds (typesWallMs > 0:
// then within that time); else within its wall-clock limit, which grows with the work it
// reports. progress and aborted may be empty.
ProbeWait waitForProbe(ProbeChild& child, const std::function<bool()>& aborted,
                       const std::function<void(double)>& progress, int typesWallMs)
{
    int imageType = 4, cubeType = 4;
    qint64 logged = 0;
    while (child.running()) {
        child.pump(pollMs);
        qint64 work = 0;
        if (!child.workKnown && childWork(child.output, work)) {
            child.workKnown = true;
            if (child.settings.wallMs <= 0)
                child.chosen.wallMs = int(qMin<qint64>(qMax<qint64>(child.chosen.wallMs / 1000,
                                                                    30 + work / workBytesPerWallSecond),
                                                       maxCheckSeconds) * 1000);
        }
        double fraction = 0;
        if (progress && childProgress(child.output, fraction))
            progress(fraction);
        if (typesWallMs > 0 && childTypes(child.output, imageType, cubeType, logged))
            return ProbeWait::Told;
        if (aborted && aborted()) {
            child.stop();
            return ProbeWait::Aborted;
        }
        if (child.running() && child.clock.elapsed() > (typesWallMs > 0 ? typesWallMs : child.chosen.wallMs)) {
            child.stop();
            return ProbeWait::OutOfTime;
        }
    }
    return ProbeWait::Ended;
}

// Passes up what the child logged and no earlier pass took.
void passUpRest(ProbeChild& child)
{
    passUpChildLog(child.log, child.logPassedUp);
}

void logOutOfTime(const QString& fileName, int wallMs)
{
    KLOG_FAILURE(QStringLiteral("Cannot import %1: the file cannot be checked in time (more than %2 s).")
                     .arg(fileName)
                     .arg(wallMs / 1000.0));
}

// After the child's end: false, logged with the child's lines, when it ran out of a limit or
// ended without its reader's result; else true with that result.
bool probeEndedWell(ProbeChild& child, const QString& fileName, KError& result)
{
    if (child.output.contains(memoryLimitTag)) {
        passUpRest(child);
        KLOG_FAILURE(QStringLiteral("Cannot import %1: reading the file needs more than %2 MiB; it is taken as corrupt.")
                         .arg(fileName)
                         .arg(child.chosen.memoryBytes / mebibyte));
        return false;
    }
    if (!child.normalExit() || !childResult(child.output, result)) {
        passUpRest(child);
        const int signal = child.signal();
        if (signal == SIGXCPU || signal == SIGKILL) {
            KLOG_FAILURE(QStringLiteral("Cannot import %1: the file cannot be checked in time (more than %2 s of "
                                        "processor time).")
                             .arg(fileName)
                             .arg(childCpuSeconds(child.output, child.chosen.cpuSeconds)));
        } else {
            KLOG_FAILURE(QStringLiteral("Cannot import %1: the file is corrupt (its check ended abnormally, %2).")
                             .arg(fileName,
                                  signal != 0 ? QStringLiteral("signal %1").arg(signal)
                                              : QStringLiteral("exit code %1").arg(child.exitCode())));
        }
        return false;
    }
    return true;
}

// The Open command asks what a file holds, then opens it: the child that answered goes on
// reading the file as what it holds, and waits here for the import thread to take it over.
// A child nobody takes (the open went another way, or failed) is killed after a while, when
// its file is discarded, or when too many wait.
struct ParkedOpen
{
    TypeAnswer answer;
    std::unique_ptr<ProbeChild> child;
};
constexpr qint64 parkedOpenMs = 30000;
constexpr size_t maxParkedOpens = 16;
QMutex parkedMutex;
std::list<ParkedOpen> parkedOpens;

// Takes out the entries that have waited too long, and those of fileName; the caller lets them
// go (killing their children) after the lock is given back.
void takeStaleOpens(const QString& fileName, std::vector<std::unique_ptr<ProbeChild>>& stale)
{
    for (auto it = parkedOpens.begin(); it != parkedOpens.end();) {
        if (it->answer.fileName == fileName || it->answer.age.elapsed() > parkedOpenMs) {
            stale.push_back(std::move(it->child));
            it = parkedOpens.erase(it);
        } else {
            ++it;
        }
    }
}

void parkOpen(const QString& fileName, int imageType, int cubeType, std::unique_ptr<ProbeChild> child)
{
    ParkedOpen parked{TypeAnswer(fileName, imageType, cubeType), std::move(child)};
    std::vector<std::unique_ptr<ProbeChild>> stale;
    QMutexLocker lock(&parkedMutex);
    takeStaleOpens(fileName, stale);
    while (parkedOpens.size() >= maxParkedOpens) {
        stale.push_back(std::move(parkedOpens.front().child));
        parkedOpens.pop_front();
    }
    parkedOpens.push_back(std::move(parked));
    lock.unlock();
}

// The child an open started for fileName, when it reads the file as kind in pixelType and the
// file is unchanged; null otherwise (any child waiting for that file is then let go).
std::unique_ptr<ProbeChild> takeParkedOpen(const QString& fileName, KHdfFileKind kind, int pixelType)
{
    std::unique_ptr<ProbeChild> taken;
    std::vector<std::unique_ptr<ProbeChild>> stale;
    QMutexLocker lock(&parkedMutex);
    for (auto it = parkedOpens.begin(); it != parkedOpens.end(); ++it) {
        const TypeAnswer& answer = it->answer;
        if (answer.fileName != fileName)
            continue;
        const bool sameKind = (kind == KHdfFileKind::Image && answer.imageType != 4 && answer.imageType == pixelType)
                              || (kind == KHdfFileKind::Cube && answer.imageType == 4 && answer.cubeType != 4
                                  && answer.cubeType == pixelType)
                              || (kind == KHdfFileKind::Graph && answer.imageType == 4 && answer.cubeType == 4);
        if (sameKind && answer.holdsFor(fileName, parkedOpenMs)) {
            taken = std::move(it->child);
            parkedOpens.erase(it);
        }
        break;
    }
    takeStaleOpens(fileName, stale);
    lock.unlock();
    return taken;
}

// A handover block: its length, then its bytes.
constexpr qint64 blockHeaderBytes = qint64(sizeof(qint64));

} // namespace

int hdfProbeChildrenStarted()
{
    return childrenStarted;
}

qint64 hdfSpareProbeProcess()
{
    QMutexLocker lock(&spareMutex);
    return spareChild && spareChild->running() ? qint64(spareChild->pid()) : -1;
}

void discardHdfOpen(const QString& fileName)
{
    std::vector<std::unique_ptr<ProbeChild>> stale;
    QMutexLocker lock(&parkedMutex);
    takeStaleOpens(fileName, stale);
    lock.unlock();
}

KHdfHandover::~KHdfHandover()
{
    close();
}

bool KHdfHandover::create()
{
    close();
    m_fd = memfd_create("corvane-probe-handover", MFD_CLOEXEC);
    m_offset = 0;
    if (m_fd < 0)
        KLOG_FAILURE(QStringLiteral("Cannot create the memory file of a file check: %1.").arg(QString::fromLocal8Bit(strerror(errno))));
    return m_fd >= 0;
}

void KHdfHandover::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_offset = 0;
    closeRaw();
}

void KHdfHandover::closeRaw()
{
    if (m_rawFd >= 0)
        ::close(m_rawFd);
    m_rawFd = -1;
    m_rawOffset = 0;
    m_rawEnd = 0;
}

namespace {

// The identity of an open file as the child hands it over.
KHdfRawPlanes rawIdentityOf(const struct stat& status)
{
    KHdfRawPlanes identity;
    identity.device = qint64(status.st_dev);
    identity.inode = qint64(status.st_ino);
    identity.size = qint64(status.st_size);
    identity.modifiedNs = qint64(status.st_mtim.tv_sec) * 1000000000 + qint64(status.st_mtim.tv_nsec);
    return identity;
}

bool sameRawIdentity(const KHdfRawPlanes& a, const KHdfRawPlanes& b)
{
    return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modifiedNs == b.modifiedNs;
}

} // namespace

bool hdfRawIdentity(int fd, KHdfRawPlanes& raw)
{
    struct stat status = {};
    if (fd < 0 || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    const KHdfRawPlanes identity = rawIdentityOf(status);
    raw.device = identity.device;
    raw.inode = identity.inode;
    raw.size = identity.size;
    raw.modifiedNs = identity.modifiedNs;
    return true;
}

bool KHdfHandover::openRawPlanes(const QString& fileName, const KHdfRawPlanes& raw, qint64 bytes)
{
    closeRaw();
    // Opened as every outside file is (a name swapped for a FIFO cannot block the open); the
    // identity check below then tells any other file.
    KRegularFile file(fileName);
    if (file.errorString() == KRegularFile::notRegularText()) {
        KLOG_FAILURE(QStringLiteral("Cannot import %1: %2.").arg(fileName, file.errorString()));
        return false;
    }
    const int fd = file.release();
    KHdfRawPlanes found;
    if (fd < 0 || !hdfRawIdentity(fd, found) || !sameRawIdentity(found, raw)) {
        KLOG_FAILURE(QStringLiteral("Cannot import %1: the file changed after its check.").arg(fileName));
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    if (raw.offset < 0 || bytes < 0 || raw.offset > raw.size || bytes > raw.size - raw.offset) {
        KLOG_FAILURE(QStringLiteral("Cannot import %1: its pixels (%2 bytes at byte %3) lie past its end (%4 bytes).")
                         .arg(fileName)
                         .arg(bytes)
                         .arg(raw.offset)
                         .arg(raw.size));
        ::close(fd);
        return false;
    }
    posix_fadvise(fd, off_t(raw.offset), off_t(bytes), POSIX_FADV_SEQUENTIAL);
    m_rawFd = fd;
    m_rawOffset = raw.offset;
    m_rawEnd = raw.offset + bytes;
    m_rawName = fileName;
    m_raw = raw;
    return true;
}

namespace {

// Reads bytes bytes of fd from offset on into to: 0, or the errno of the read that failed
// (-1: the file ended first).
int hdfReadAllAt(int fd, char* to, qint64 bytes, qint64 offset)
{
    for (qint64 done = 0; done < bytes;) {
        const ssize_t got = pread(fd, to + done, size_t(qMin<qint64>(bytes - done, qint64(1) << 30)), off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got == 0)
            return -1;
        if (got < 0)
            return errno != 0 ? errno : EIO;
        done += got;
    }
    return 0;
}

} // namespace

bool KHdfHandover::readRaw(char* const* targets, qint64 count, qint64 bytesEach)
{
    if (count < 0 || bytesEach < 0 || (bytesEach > 0 && count > (m_rawEnd - m_rawOffset) / bytesEach)) {
        KLOG_FAILURE(QStringLiteral("Cannot import %1: more pixels asked than the file holds.").arg(m_rawName));
        return false;
    }
    // Read over the cores in pieces of whole megabytes: one thread copies from the system's file
    // cache at a few GB/s, well below what the memory allows. The failure reported is the one
    // at the smallest offset, as a read from start to end would meet it.
    const qint64 bytes = count * bytesEach;
    std::mutex failures;
    qint64 failedAt = bytes;
    int failure = 0;
    KRowBlocks::forRowBlocks(
        KRowBlocks::sharedPool(), 1, bytes,
        [&](qint64 begin, qint64 end) {
            for (qint64 at = begin; at < end;) {
                const qint64 k = at / bytesEach;
                const qint64 inBlock = at - k * bytesEach;
                const qint64 n = qMin(end, (k + 1) * bytesEach) - at;
                const int error = hdfReadAllAt(m_rawFd, targets[k] + inBlock, n, m_rawOffset + at);
                if (error != 0) {
                    std::lock_guard<std::mutex> lock(failures);
                    if (at < failedAt) {
                        failedAt = at;
                        failure = error;
                    }
                    return;
                }
                at += n;
            }
        },
        qint64(1) << 20);
    if (failure != 0) {
        KLOG_FAILURE(QStringLiteral("Cannot import %1: %2.")
                         .arg(m_rawName, failure == -1 ? QStringLiteral("the file ends early")
                                                       : QString::fromLocal8Bit(strerror(failure))));
        return false;
    }
    m_rawOffset += bytes;
    // The last pixels read: the file must still be the one checked, unchanged.
    KHdfRawPlanes found;
    if (m_rawOffset == m_rawEnd && (!hdfRawIdentity(m_rawFd, found) || !sameRawIdentity(found, m_raw))) {
        KLOG_FAILURE(QStringLiteral("Cannot import %1: the file changed while it was read.").arg(m_rawName));
        return false;
    }
    return true;
}

bool KHdfHandover::readBlocks(const std::vector<char*>& targets, qint64 bytesEach)
{
    if (m_rawFd >= 0)
        return readRaw(targets.data(), qint64(targets.size()), bytesEach);
    for (char* target : targets)
        if (!readBlock(target, bytesEach))
            return false;
    return true;
}

bool KHdfHandover::writeBlock(const void* data, qint64 bytes)
{
    if (m_fd < 0 || bytes < 0)
        return false;
    const auto writeAll = [this](const char* from, qint64 count) {
        while (count > 0) {
            const ssize_t written = ::write(m_fd, from, size_t(qMin<qint64>(count, qint64(1) << 30)));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            from += written;
            count -= written;
        }
        return true;
    };
    return writeAll(reinterpret_cast<const char*>(&bytes), blockHeaderBytes)
           && writeAll(static_cast<const char*>(data), bytes);
}

qint64 KHdfHandover::nextBlockLength()
{
    struct stat status = {};
    if (m_fd < 0 || fstat(m_fd, &status) != 0) {
        KLOG_FAILURE(QStringLiteral("The file check handed nothing over."));
        return -1;
    }
    qint64 length = -1;
    const qint64 size = qint64(status.st_size);
    if (size - m_offset < blockHeaderBytes
        || pread(m_fd, &length, size_t(blockHeaderBytes), off_t(m_offset)) != ssize_t(blockHeaderBytes) || length < 0
        || length > size - m_offset - blockHeaderBytes) {
        KLOG_FAILURE(QStringLiteral("The file check handed over a damaged block (at byte %1 of %2).").arg(m_offset).arg(size));
        return -1;
    }
    return length;
}

bool KHdfHandover::readBlock(void* data, qint64 bytes)
{
    if (m_rawFd >= 0) {
        char* target = static_cast<char*>(data);
        return readRaw(&target, 1, bytes);
    }
    const qint64 length = nextBlockLength();
    if (length < 0)
        return false;
    if (length != bytes) {
        KLOG_FAILURE(QStringLiteral("The file check handed over %1 bytes where %2 were expected.").arg(length).arg(bytes));
        return false;
    }
    char* to = static_cast<char*>(data);
    qint64 done = 0;
    const qint64 start = m_offset + blockHeaderBytes;
    while (done < length) {
        const ssize_t got = pread(m_fd, to + done, size_t(qMin<qint64>(length - done, qint64(1) << 30)), off_t(start + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            KLOG_FAILURE(QStringLiteral("The file check's handover cannot be read: %1.").arg(QString::fromLocal8Bit(strerror(errno))));
            return false;
        }
        done += got;
    }
    // The block's memory is given back at once: a large cube is not held twice.
    fallocate(m_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(m_offset), off_t(blockHeaderBytes + length));
    m_offset = start + length;
    return true;
}

bool KHdfHandover::readBlock(QByteArray& bytes, qint64 maxBytes)
{
    const qint64 length = nextBlockLength();
    if (length < 0)
        return false;
    if (length > maxBytes || length > qint64(std::numeric_limits<int>::max())) {
        KLOG_FAILURE(QStringLiteral("The file check handed over a block of %1 bytes (at most %2).").arg(length).arg(maxBytes));
        return false;
    }
    bytes.resize(int(length));
    return readBlock(bytes.data(), length);
}

bool KHdfHandover::holds(qint64 count, qint64 bytesEach)
{
    if (count < 0 || bytesEach < 0)
        return false;
    if (m_rawFd >= 0)
        return bytesEach == 0 || count <= (m_rawEnd - m_rawOffset) / bytesEach;
    struct stat status = {};
    if (m_fd < 0 || fstat(m_fd, &status) != 0)
        return false;
    const qint64 left = qint64(status.st_size) - m_offset;
    return left >= 0 && count <= left / (blockHeaderBytes + bytesEach);
}

bool KHdfHandover::atEnd()
{
    if (m_rawFd >= 0)
        return m_rawOffset >= m_rawEnd;
    struct stat status = {};
    return m_fd < 0 || fstat(m_fd, &status) != 0 || qint64(status.st_size) <= m_offset;
}

bool KHdfStreamCheck::take(qint64 bytes)
{
    if (!m_ok || bytes < 0 || bytes > qint64(m_bytes.size()) - m_at)
        return m_ok = false;
    m_at += bytes;
    return true;
}

// A count of elements that take at least minElementBytes each: false when they cannot all be
// in the bytes left.
bool KHdfStreamCheck::count(qint64 minElementBytes, quint32& n)
{
    if (!m_ok || qint64(m_bytes.size()) - m_at < 4)
        return m_ok = false;
    n = qFromBigEndian<quint32>(m_bytes.constData() + m_at);
    m_at += 4;
    if (qint64(n) * minElementBytes > qint64(m_bytes.size()) - m_at)
        return m_ok = false;
    return true;
}

bool KHdfStreamCheck::stringAt()
{
    // A byte length (0xffffffff: a null text), even for UTF-16.
    quint32 bytes = 0;
    if (!m_ok || qint64(m_bytes.size()) - m_at < 4)
        return m_ok = false;
    bytes = qFromBigEndian<quint32>(m_bytes.constData() + m_at);
    m_at += 4;
    if (bytes == 0xffffffffu)
        return true;
    if (bytes % 2 != 0)
        return m_ok = false;
    return take(qint64(bytes));
}

bool KHdfStreamCheck::variantAt(int depth)
{
    constexpr int maxDepth = 16;
    if (depth > maxDepth || !take(0) || qint64(m_bytes.size()) - m_at < 5)
        return m_ok = false;
    const quint32 type = qFromBigEndian<quint32>(m_bytes.constData() + m_at);
    m_at += 5; // the type, and whether the value is null
    quint32 n = 0;
    switch (type) {
    case QMetaType::UnknownType:
        return true;
    case QMetaType::Bool:
        return take(1);
    case QMetaType::Int:
    case QMetaType::UInt:
        return take(4);
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float: // written as a double
        return take(8);
    case QMetaType::QString:
    case QMetaType::QByteArray: // a length then the bytes, as a text's
        if (type == QMetaType::QString)
            return stringAt();
        if (qint64(m_bytes.size()) - m_at < 4)
            return m_ok = false;
        n = qFromBigEndian<quint32>(m_bytes.constData() + m_at);
        m_at += 4;
        return n == 0xffffffffu || take(qint64(n));
    case QMetaType::QStringList:
        if (!count(4, n))
            return false;
        for (quint32 i = 0; i < n; ++i)
            if (!stringAt())
                return false;
        return true;
    case QMetaType::QVariantList:
        if (!count(5, n))
            return false;
        for (quint32 i = 0; i < n; ++i)
            if (!variantAt(depth + 1))
                return false;
        return true;
    case QMetaType::QVariantMap:
        return mapAt(depth + 1);
    default:
        return m_ok = false;
    }
}

bool KHdfStreamCheck::mapAt(int depth)
{
    quint32 n = 0;
    if (!count(4 + 5, n))
        return false;
    for (quint32 i = 0; i < n; ++i)
        if (!stringAt() || !variantAt(depth))
            return false;
    return true;
}

KHdfStreamCheck& KHdfStreamCheck::fixed(qint64 bytes)
{
    take(bytes);
    return *this;
}

KHdfStreamCheck& KHdfStreamCheck::string()
{
    stringAt();
    return *this;
}

KHdfStreamCheck& KHdfStreamCheck::variantMap()
{
    mapAt(0);
    return *this;
}

KHdfStreamCheck& KHdfStreamCheck::mapList()
{
    quint32 n = 0;
    if (count(4, n)) {
        for (quint32 i = 0; i < n && m_ok; ++i)
            mapAt(0);
    }
    return *this;
}

KHdfStreamCheck& KHdfStreamCheck::points()
{
    quint32 n = 0;
    if (count(16, n))
        take(qint64(n) * 16);
    return *this;
}

bool writePlanesHeader(KHdfHandover& handover, const KHdfPlanesHeader& header)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << qint32(header.pixelType) << header.planes << header.height << header.width << header.info
        << header.planeInfo << header.raw.offset << header.raw.device << header.raw.inode << header.raw.size
        << header.raw.modifiedNs;
    return out.status() == QDataStream::Ok && handover.writeBlock(bytes);
}

bool readPlanesHeader(KHdfHandover& handover, KHdfPlanesHeader& header, int pixelType, qint64 maxPlanes,
                      const QString& fileName)
{
    QByteArray bytes;
    if (!handover.readBlock(bytes, hdfHandoverMetadataBytes))
        return false;
    // Pixel type, planes, height, width, the cube's map, one map per plane, the raw place.
    if (!KHdfStreamCheck(bytes).fixed(4).fixed(3 * 8).variantMap().mapList().fixed(5 * 8).complete()) {
        KLOG_FAILURE(QStringLiteral("The file check handed over a damaged description of planes."));
        return false;
    }
    QDataStream in(bytes);
    qint32 type = 4;
    in >> type >> header.planes >> header.height >> header.width >> header.info >> header.planeInfo
        >> header.raw.offset >> header.raw.device >> header.raw.inode >> header.raw.size >> header.raw.modifiedNs;
    header.pixelType = type;
    static const qint64 pixelBytes[] = {2, 4, 4, 8};
    if (in.status() != QDataStream::Ok || !in.atEnd() || type != pixelType || type < 0 || type > 3
        || header.planes < 1 || header.planes > maxPlanes || header.height < 1 || header.width < 1
        || !hdfPlaneSizeAcceptable(hsize_t(header.height), hsize_t(header.width))
        || header.planeInfo.size() != header.planes || (header.raw.offset >= 0 && fileName.isEmpty())) {
        KLOG_FAILURE(QStringLiteral("The file check handed over a damaged description of %1 x %2 x %3 pixels of type %4.")
                         .arg(header.planes)
                         .arg(header.height)
                         .arg(header.width)
                         .arg(type));
        return false;
    }
    // At most 2^22 planes of 2^28 pixels of 8 bytes: no overflow.
    const qint64 planeBytes = header.height * header.width * pixelBytes[type];
    if (header.raw.offset >= 0 && !handover.openRawPlanes(fileName, header.raw, header.planes * planeBytes))
        return false;
    // The planes are allocated before they are read: a description of planes the handover does
    // not hold would have the program allocate memory for nothing.
    if (!handover.holds(header.planes, planeBytes)) {
        KLOG_FAILURE(QStringLiteral("The file check handed over a description of %1 planes of %2 bytes, more than it "
                                    "handed over.")
                         .arg(header.planes)
                         .arg(planeBytes));
        return false;
    }
    return true;
}

void reportHdfReadWork(qint64 workBytes, qint64 planeBytes)
{
    if (!inProbeChild || workBytes < 0 || planeBytes < 0)
        return;
    if (cpuScales && baseCpuSeconds > 0) {
        const qint64 seconds = qMin(baseCpuSeconds + maxCheckSeconds, qMax(baseCpuSeconds, 30 + workBytes / workBytesPerSecond));
        rlimit cpuLimit = {};
        if (getrlimit(RLIMIT_CPU, &cpuLimit) == 0 && rlim_t(seconds) <= cpuLimit.rlim_max) {
            cpuLimit.rlim_cur = rlim_t(seconds);
            setrlimit(RLIMIT_CPU, &cpuLimit);
            std::printf("\ncorvane-probe-cpu %lld\n", static_cast<long long>(seconds));
        }
    }
#ifndef K_PROBE_NO_ADDRESS_LIMIT
    if (memoryScales && baseMemoryTotal > 0) {
        rlimit memoryLimit = {};
        const qint64 wanted = baseMemoryTotal + memoryPerPlaneByte * qMin(planeBytes, maxPlaneBytes);
        if (getrlimit(RLIMIT_AS, &memoryLimit) == 0 && rlim_t(wanted) <= memoryLimit.rlim_max
            && rlim_t(wanted) > memoryLimit.rlim_cur) {
            memoryLimit.rlim_cur = rlim_t(wanted);
            setrlimit(RLIMIT_AS, &memoryLimit);
        }
    }
#endif
    std::printf("\n%s%lld %lld\n", workTag, static_cast<long long>(workBytes), static_cast<long long>(planeBytes));
    std::fflush(stdout);
}

void setHdfReadGuardEnabled(bool enabled)
{
    guardEnabled = enabled;
}

bool hdfReadGuardEnabled()
{
    return guardEnabled;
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

bool hdfProbeLimitsMemory()
{
#ifdef K_PROBE_NO_ADDRESS_LIMIT
    return false;
#else
    return true;
#endif
}

KError guardHdfRead(const QString& fileName, KHdfFileKind kind, int pixelType, const std::function<bool()>& aborted,
                    int* typeFound, KHdfHandover* handover, const std::function<void(double)>& progress)
{
    if (!guardEnabled)
        return 0;
    const bool typeCheck = kind == KHdfFileKind::CubeType || kind == KHdfFileKind::ImageType;
    int imageType = 4;
    int cubeType = 4;
    if (typeCheck && cachedTypes(fileName, imageType, cubeType)) {
        if (typeFound)
            *typeFound = kind == KHdfFileKind::ImageType ? imageType : cubeType;
        return 0;
    }
    // A child that did not end with its reader's result (a crash, a limit, an abort) hands
    // nothing over, whatever it wrote.
    struct CloseUnlessRead
    {
        KHdfHandover* handover;
        bool read = false;
        ~CloseUnlessRead()
        {
            if (handover && !read)
                handover->close();
        }
    } closer{handover};
    // The Open command's child reads the file already, when it reads it as asked.
    std::unique_ptr<ProbeChild> child = handover && !typeCheck ? takeParkedOpen(fileName, kind, pixelType) : nullptr;
    if (!child && !startProbe(child, fileName, kindName(kind), kind, pixelType, handover != nullptr))
        return -1;
    // The child writes into its own memory file; the caller reads it through a duplicate.
    if (handover) {
        handover->adopt(fcntl(child->ownHandover.descriptor(), F_DUPFD_CLOEXEC, 0));
        if (!handover->isOpen()) {
            KLOG_FAILURE(QStringLiteral("Cannot take over the memory file of a file check: %1.")
                             .arg(QString::fromLocal8Bit(strerror(errno))));
            return -1;
        }
    }

    switch (waitForProbe(*child, aborted, progress, 0)) {
    case ProbeWait::Aborted:
        return KErr::Aborted;
    case ProbeWait::OutOfTime:
        passUpRest(*child);
        logOutOfTime(fileName, child->chosen.wallMs);
        return -1;
    case ProbeWait::Ended:
    case ProbeWait::Told:
        break;
    }
    KError result = -1;
    if (!probeEndedWell(*child, fileName, result))
        return -1;
    // A reader that failed cleanly in the child may still have damaged the library's heap
    // there (a crafted file), which in this larger process would be a crash: its failure is
    // the open's failure, explained by the reader's own lines. Only a file the child read
    // successfully is read here.
    closer.read = true;
    // A pixel-type check answers with the type (4: none); the program takes the answer as it
    // is and does not open the file itself.
    if (typeCheck) {
        // Why a file has no type (it cannot be opened at all) is the reader's own line.
        passUpRest(*child);
        if (result >= 0 && result <= 44 && result % 10 <= 4) {
            imageType = result / 10;
            cubeType = result % 10;
            cacheTypes(fileName, imageType, cubeType);
        }
        if (typeFound)
            *typeFound = kind == KHdfFileKind::ImageType ? imageType : cubeType;
        return 0;
    }
    // The child read the file and handed its data over: its lines are the read's lines.
    if (handover) {
        passUpRest(*child);
        return result <= 0 ? result : -1;
    }
    if (result != 0) {
        passUpRest(*child);
        return result < 0 ? result : -1;
    }
    return 0;
}

KError askHdfOpen(const QString& fileName, int& imageType, int& cubeType)
{
    imageType = 4;
    cubeType = 4;
    if (!guardEnabled) {
        imageType = checkImageFile(fileName);
        cubeType = imageType != 4 ? 4 : checkCubeFile(fileName, 0);
        return 0;
    }
    // Answered a moment ago: the import starts its own child.
    if (cachedTypes(fileName, imageType, cubeType))
        return 0;
    std::unique_ptr<ProbeChild> child;
    if (!startProbe(child, fileName, QStringLiteral("open"), KHdfFileKind::Cube, 4, true))
        return -1;
    // The question is answered within the time of a pixel-type check; the read that follows
    // has the limits of a read.
    const int typesWallMs = child->settings.wallMs > 0 ? child->settings.wallMs : typeCheckWallMs;
    const ProbeWait end = waitForProbe(*child, {}, {}, typesWallMs);
    if (end == ProbeWait::OutOfTime || end == ProbeWait::Aborted) {
        passUpRest(*child);
        logOutOfTime(fileName, typesWallMs);
        return -1;
    }
    qint64 logged = 0;
    if (childTypes(child->output, imageType, cubeType, logged)) {
        // The lines logged so far say why a file has no type; the read's own come with the read.
        passUpChildLog(child->log, 0, logged);
        child->logPassedUp = logged;
        cacheTypes(fileName, imageType, cubeType);
        parkOpen(fileName, imageType, cubeType, std::move(child));
        return 0;
    }
    // It ended before it could tell: the file has no type, and the child's lines say why.
    imageType = 4;
    cubeType = 4;
    KError result = -1;
    if (!probeEndedWell(*child, fileName, result))
        return -1;
    passUpRest(*child);
    return 0;
}

namespace {

// The handlers' thread bodies, run in the child's own thread.
template <typename Handler>
class DirectRun : public Handler
{
public:
    using Handler::run;
};

#ifndef K_PROBE_NO_ADDRESS_LIMIT
// The child's own address space at start, in bytes.
qint64 addressSpaceInUse()
{
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return 0;
    unsigned long pages = 0;
    const int read = std::fscanf(statm, "%lu", &pages);
    std::fclose(statm);
    return read == 1 ? qint64(pages) * qint64(sysconf(_SC_PAGESIZE)) : 0;
}
#endif

[[noreturn]] void finish(const char* line)
{
    // Straight to the pipe and out: the library's own shutdown is not run in the child.
    std::fflush(stdout);
    const size_t length = std::strlen(line);
    if (write(STDOUT_FILENO, line, length) != ssize_t(length))
        _exit(2);
    _exit(0);
}

const char* const outOfMemoryLine = "\ncorvane-probe-out-of-memory\n";

[[noreturn]] void outOfMemory()
{
    finish(outOfMemoryLine);
}

qint64 optionValue(const QStringList& arguments, const QString& name, qint64 fallback)
{
    const QString prefix = QStringLiteral("--") + name + QLatin1Char('=');
    for (const QString& argument : arguments) {
        if (argument.startsWith(prefix)) {
            bool ok = false;
            const qint64 value = argument.mid(prefix.size()).toLongLong(&ok);
            if (ok)
                return value;
        }
    }
    return fallback;
}

void applyLimits(const QStringList& options)
{
    const qint64 cpu = optionValue(options, QStringLiteral("cpu"), 60);
    cpuScales = optionValue(options, QStringLiteral("scale-cpu"), 0) != 0;
    if (cpu > 0) {
        baseCpuSeconds = cpu;
        // The hard limit leaves room for the soft one to grow with the work.
        const rlimit cpuLimit = {rlim_t(cpu), rlim_t(cpu + (cpuScales ? maxCheckSeconds : 1))};
        setrlimit(RLIMIT_CPU, &cpuLimit);
    }
#ifndef K_PROBE_NO_ADDRESS_LIMIT
    const qint64 memory = optionValue(options, QStringLiteral("memory"), 0);
    memoryScales = optionValue(options, QStringLiteral("scale-memory"), 0) != 0;
    if (memory > 0) {
        baseMemoryTotal = addressSpaceInUse() + memory;
        const rlim_t total = rlim_t(baseMemoryTotal);
        const rlim_t hard = memoryScales ? rlim_t(baseMemoryTotal + memoryPerPlaneByte * maxPlaneBytes) : total;
        const rlimit memoryLimit = {total, hard};
        setrlimit(RLIMIT_AS, &memoryLimit);
    }
#endif
    std::set_new_handler(&outOfMemory);
}


// The log the parent reads back: the file and level it named (none: no log).
void startChildLog(const QStringList& options)
{
    const QString prefix = QStringLiteral("--log=");
    for (const QString& option : options) {
        if (option.startsWith(prefix) && QCoreApplication::instance()) {
            const int level = int(optionValue(options, QStringLiteral("log-level"), 1));
            QCoreApplication::instance()->setProperty("logfile", option.mid(prefix.size()));
            QCoreApplication::instance()->setProperty("loglevel", logLevelNames.value(level, QStringLiteral("WRN")));
            KLog::instance()->configure(QStringLiteral("corvane-probe"));
        }
    }
}

// Test hooks: a child that sleeps or needs memory before it reads.
void runTestHooks(const QStringList& options)
{
    const qint64 stallMs = optionValue(options, QStringLiteral("stall-ms"), 0);
    if (stallMs > 0)
        QThread::msleep(static_cast<unsigned long>(stallMs));
    const qint64 spinMs = optionValue(options, QStringLiteral("spin-ms"), 0);
    if (spinMs > 0) {
        QElapsedTimer clock;
        clock.start();
        volatile unsigned long counter = 0;
        while (clock.elapsed() < spinMs)
            counter = counter + 1;
    }
    const qint64 mib = optionValue(options, QStringLiteral("allocate-mib"), 0);
    if (mib > 0) {
        void* block = std::malloc(size_t(mib) * size_t(mebibyte));
        if (!block)
            outOfMemory();
        std::memset(block, 1, size_t(mib) * size_t(mebibyte));
        std::free(block);
    }
}

KError readInChild(const QString& kind, int pixelType, const QString& fileName, KHdfHandover* handover,
                   const QString& logFile)
{
    KError result = -1;
    if (kind == QLatin1String("open")) {
        // What the file holds, told at once (the program waits for it), with the bytes logged
        // so far; then the file is read as that, in its own pixel type: an image, else a cube,
        // else a graph.
        const int imageType = checkImageFile(fileName);
        const int cubeType = checkCubeFile(fileName, 0);
        const qint64 logged = logFile.isEmpty() ? 0 : qMax<qint64>(0, QFileInfo(logFile).size());
        std::printf("\n%s%d %d %lld\n", typesTag, imageType, cubeType, static_cast<long long>(logged));
        std::fflush(stdout);
        if (imageType != 4)
            return readInChild(QStringLiteral("image"), imageType, fileName, handover, logFile);
        if (cubeType != 4)
            return readInChild(QStringLiteral("cube"), cubeType, fileName, handover, logFile);
        return readInChild(QStringLiteral("graph"), 0, fileName, handover, logFile);
    }
    if (kind == QLatin1String("cube")) {
        DirectRun<KcProcCubeFileHandler> handler;
        handler.setImport(fileName, pixelType);
        handler.setHandover(handover);
        QObject::connect(&handler, &KcProcessor::sigProcessDone, [&result](KError r, KcCubeCPtr) { result = r; });
        // The program shows the read's progress; a line per whole percent keeps the output short.
        int shown = -1;
        QObject::connect(&handler, &KcProcessor::sigProgress, [&shown](double fraction) {
            const int percent = int(qBound(0.0, fraction, 1.0) * 100);
            if (percent != shown) {
                shown = percent;
                std::printf("\n%s%d\n", progressTag, percent);
                std::fflush(stdout);
            }
        });
        handler.run();
    } else if (kind == QLatin1String("image")) {
        DirectRun<KcProcImgFileHandler> handler;
        handler.setImport(fileName, pixelType);
        handler.setHandover(handover);
        QObject::connect(&handler, &KcProcessor::sigProcessDone, [&result](KError r, KcCubeCPtr) { result = r; });
        handler.run();
    } else if (kind == QLatin1String("graph")) {
        KuiGraphContainer graph;
        DirectRun<KcProcGraphFileHandler> handler;
        handler.setImport(&graph, fileName);
        QObject::connect(&handler, QOverload<KError, KuiGraphContainer*>::of(&KcProcGraphFileHandler::sigProcessDone),
                         [&result](KError r, KuiGraphContainer*) { result = r; });
        handler.run();
        // The curves read before a failure are handed over too: the program keeps them.
        if (handover && !KcProcGraphFileHandler::writeHandover(graph, *handover))
            result = -1;
    } else if (kind == QLatin1String("types")) {
        result = checkImageFile(fileName) * 10 + checkCubeFile(fileName, 0);
    }
    return result;
}

} // namespace

void runHdfProbe(const QStringList& given, bool (*allocationFailed)())
{
    QStringList arguments = given;
    // A spare: loaded ahead, it waits for its arguments on its input (each ending with a zero
    // byte, the list with the input's end). An empty list (the program let it go) ends it.
    if (given.size() == 2 && given.at(1) == QLatin1String("--spare")) {
        QByteArray text;
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof(buffer));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0 || text.size() > (1 << 20))
                break;
            text.append(buffer, int(got));
        }
        if (text.isEmpty())
            _exit(0);
        arguments = QStringList{given.at(0)};
        for (const QByteArray& argument : text.split('\0').mid(0, text.count('\0')))
            arguments << QFile::decodeName(argument);
    }
    if (arguments.size() < 4)
        _exit(2);
    // Options follow the program, the kind, the pixel type and the file.
    const QStringList options = arguments.mid(4);
    startChildLog(options);
    applyLimits(options);
    inProbeChild = true;
    setHdfReadGuardEnabled(false);

    runTestHooks(options);

    KError result = -1;
    if (optionValue(options, QStringLiteral("refuse"), 0) != 0) {
        KLOG_FAILURE(QStringLiteral("Test hook: %1 refused without reading.").arg(arguments.at(3)));
    } else {
        KHdfHandover handover;
        const qint64 descriptor = optionValue(options, QStringLiteral("handover"), -1);
        if (descriptor >= 0 && descriptor <= std::numeric_limits<int>::max())
            handover.adopt(int(descriptor));
        QString logFile;
        for (const QString& option : options) {
            if (option.startsWith(QLatin1String("--log=")))
                logFile = option.mid(6);
        }
        result = readInChild(arguments.at(1), arguments.at(2).toInt(), arguments.at(3),
                             handover.isOpen() ? &handover : nullptr, logFile);
    }
    // A reader that failed because an allocation was refused would not fail without the limit:
    // the file needs more memory than it is allowed.
    if (allocationFailed && allocationFailed())
        outOfMemory();
    const QByteArray line = "\n" + QByteArray(resultTag) + QByteArray::number(result) + "\n";
    finish(line.constData());
}

#undef K_PROBE_NO_ADDRESS_LIMIT
