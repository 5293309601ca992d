#include "KHdfReadGuard.h"

#include "data/KcCube.h"
#include "gui/data-viewer/KuiGraphContainer.h"
#include "processor/KcProcGraphFileHandler.h"
#include "processor/KcProcImgFileHandler.h"
#include "processor/cube/KcProcCubeFileHandler.h"
#include "util/KLog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QThread>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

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
    case KHdfFileKind::CubeType: return QStringLiteral("cube-type");
    case KHdfFileKind::ImageType: return QStringLiteral("image-type");
    }
    return QString();
}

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

// The result the child printed last, if it printed one.
bool childResult(const QByteArray& output, KError& result)
{
    const int at = output.lastIndexOf(resultTag);
    if (at < 0)
        return false;
    bool ok = false;
    const int end = output.indexOf('\n', at);
    const QByteArray number = output.mid(at + int(strlen(resultTag)), end < 0 ? -1 : end - at - int(strlen(resultTag)));
    result = number.trimmed().toInt(&ok);
    return ok;
}

void appendBounded(QByteArray& kept, const QByteArray& more)
{
    if (kept.size() < maxKeptOutput)
        kept += more.left(maxKeptOutput - kept.size());
}

void stopChild(QProcess& child)
{
    child.kill();
    child.waitForFinished(startTimeoutMs);
}

} // namespace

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

KError guardHdfRead(const QString& fileName, KHdfFileKind kind, int pixelType, const std::function<bool()>& aborted)
{
    if (!guardEnabled)
        return 0;
    const KHdfProbeLimits chosen = limitsFor(fileName, kind);
    QStringList arguments = {kindName(kind), QString::number(pixelType), fileName,
                             QStringLiteral("--memory=%1").arg(chosen.memoryBytes),
                             QStringLiteral("--cpu=%1").arg(chosen.cpuSeconds)};
    {
        QMutexLocker lock(&settingsMutex);
        arguments += extraArguments;
    }

    QProcess child;
    child.setStandardErrorFile(QProcess::nullDevice());
    child.setStandardInputFile(QProcess::nullDevice());
    child.start(hdfProbeProgram(), arguments, QIODevice::ReadOnly);
    if (!child.waitForStarted(startTimeoutMs)) {
        KLOG_FAILURE(QStringLiteral("Cannot import %1: the file cannot be checked (%2: %3).")
                         .arg(fileName, hdfProbeProgram(), child.errorString()));
        stopChild(child);
        return -1;
    }

    QByteArray output;
    QElapsedTimer clock;
    clock.start();
    while (child.state() != QProcess::NotRunning) {
        child.waitForFinished(pollMs);
        appendBounded(output, child.readAllStandardOutput());
        if (aborted && aborted()) {
            stopChild(child);
            return KErr::Aborted;
        }
        if (child.state() != QProcess::NotRunning && clock.elapsed() > chosen.wallMs) {
            stopChild(child);
            KLOG_FAILURE(QStringLiteral("Cannot import %1: reading the file takes more than %2 s; it is taken as corrupt.")
                             .arg(fileName)
                             .arg(chosen.wallMs / 1000.0));
            return -1;
        }
    }
    appendBounded(output, child.readAllStandardOutput());

    if (output.contains(memoryLimitTag)) {
        KLOG_FAILURE(QStringLiteral("Cannot import %1: reading the file needs more than %2 MiB; it is taken as corrupt.")
                         .arg(fileName)
                         .arg(chosen.memoryBytes / mebibyte));
        return -1;
    }
    KError result = -1;
    if (child.exitStatus() != QProcess::NormalExit || !childResult(output, result)) {
        const int signal = child.exitStatus() == QProcess::CrashExit ? child.exitCode() : 0;
        if (signal == SIGXCPU || signal == SIGKILL) {
            KLOG_FAILURE(QStringLiteral("Cannot import %1: reading the file takes more than %2 s of processor time; "
                                        "it is taken as corrupt.")
                             .arg(fileName)
                             .arg(chosen.cpuSeconds));
        } else {
            KLOG_FAILURE(QStringLiteral("Cannot import %1: the file is corrupt (its check ended abnormally, %2).")
                             .arg(fileName,
                                  signal != 0 ? QStringLiteral("signal %1").arg(signal)
                                              : QStringLiteral("exit code %1").arg(child.exitCode())));
        }
        return -1;
    }
    // The child's readers ran to their end, successfully or with a clean failure: the same
    // readers now run here and give the same result and log lines.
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
    if (cpu > 0) {
        const rlimit cpuLimit = {rlim_t(cpu), rlim_t(cpu + 1)};
        setrlimit(RLIMIT_CPU, &cpuLimit);
    }
#ifndef K_PROBE_NO_ADDRESS_LIMIT
    const qint64 memory = optionValue(options, QStringLiteral("memory"), 0);
    if (memory > 0) {
        const rlim_t total = rlim_t(addressSpaceInUse() + memory);
        const rlimit memoryLimit = {total, total};
        setrlimit(RLIMIT_AS, &memoryLimit);
    }
#endif
    std::set_new_handler(&outOfMemory);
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

KError readInChild(const QString& kind, int pixelType, const QString& fileName)
{
    KError result = -1;
    if (kind == QLatin1String("cube")) {
        DirectRun<KcProcCubeFileHandler> handler;
        handler.setImport(fileName, pixelType);
        handler.setCheckOnly(true);
        QObject::connect(&handler, &KcProcessor::sigProcessDone, [&result](KError r, KcCubeCPtr) { result = r; });
        handler.run();
    } else if (kind == QLatin1String("image")) {
        DirectRun<KcProcImgFileHandler> handler;
        handler.setImport(fileName, pixelType);
        QObject::connect(&handler, &KcProcessor::sigProcessDone, [&result](KError r, KcCubeCPtr) { result = r; });
        handler.run();
    } else if (kind == QLatin1String("graph")) {
        KuiGraphContainer graph;
        DirectRun<KcProcGraphFileHandler> handler;
        handler.setImport(&graph, fileName);
        QObject::connect(&handler, QOverload<KError, KuiGraphContainer*>::of(&KcProcGraphFileHandler::sigProcessDone),
                         [&result](KError r, KuiGraphContainer*) { result = r; });
        handler.run();
    } else if (kind == QLatin1String("cube-type")) {
        result = checkCubeFile(fileName, 0);
    } else if (kind == QLatin1String("image-type")) {
        result = checkImageFile(fileName);
    }
    return result;
}

} // namespace

void runHdfProbe(const QStringList& arguments, bool (*allocationFailed)())
{
    if (arguments.size() < 4)
        _exit(2);
    // Options follow the program, the kind, the pixel type and the file.
    const QStringList options = arguments.mid(4);
    applyLimits(options);
    setHdfReadGuardEnabled(false);

    runTestHooks(options);

    const KError result = readInChild(arguments.at(1), arguments.at(2).toInt(), arguments.at(3));
    // A reader that failed because an allocation was refused would not fail without the limit:
    // the file needs more memory than it is allowed.
    if (allocationFailed && allocationFailed())
        outOfMemory();
    const QByteArray line = "\n" + QByteArray(resultTag) + QByteArray::number(result) + "\n";
    finish(line.constData());
}
