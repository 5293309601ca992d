#include "data/KMemoryBudget.h"
#include "KHdfReadGuard.h"

#include "data/KcCube.h"
#include "data/KuiGraphContainer.h"
#include "processor/KHdfProbeSupport.h"
#include "processor/KcProcGraphFileHandler.h"
#include "processor/KcProcImgFileHandler.h"
#include "processor/cube/KcProcCubeFileHandler.h"
#include "util/KDataHeld.h"
#include "util/KLog.h"
#include "util/KSystemMemory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

// The file check's child (the probe program): its limits, which grow with the work of its
// read, its log, the read itself with the program's own readers, and the lines it prints.

// Sanitizers reserve terabytes of address space for their shadow memory: a limit on the
// address space would stop the child before it starts. Their builds limit time only.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define K_PROBE_NO_ADDRESS_LIMIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define K_PROBE_NO_ADDRESS_LIMIT 1
#endif
#endif

using namespace KHdfProbeSupport;

namespace {

#ifndef K_PROBE_NO_ADDRESS_LIMIT
// What a plane may cost the child beyond its base memory: its buffer, the library's chunk
// buffers and their conversion.
constexpr qint64 memoryPerPlaneByte = 3;
// The largest plane the readers accept: 2^28 pixels of 8 bytes.
constexpr qint64 maxPlaneBytes = (qint64(1) << 28) * 8;
#endif

// In the file check's child: its base limits, and whether they grow with the work of its read.
bool inProbeChild = false;
qint64 baseCpuSeconds = 0;
bool cpuScales = false;
#ifndef K_PROBE_NO_ADDRESS_LIMIT
qint64 baseMemoryTotal = 0;
bool memoryScales = false;
#endif

} // namespace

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

void reportHdfHandover(bool raw)
{
    if (!inProbeChild)
        return;
    std::printf("\n%s%d\n", handoverTag, raw ? 1 : 0);
    std::fflush(stdout);
}

bool hdfProbeLimitsMemory()
{
#ifdef K_PROBE_NO_ADDRESS_LIMIT
    return false;
#else
    return true;
#endif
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

// Whether the program that started this child holds data (--data-held).
std::atomic<bool> programHoldsData{true};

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

// Test hooks: a child that sleeps, ends by a signal or needs memory before it reads, or plays a
// machine of little memory.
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
    // A machine of that much memory, as the program's tests play it (the child's life long).
    const qint64 available = optionValue(options, QStringLiteral("available"), -1);
    if (available >= 0)
        static const KSystemMemory::AvailableOverride played(available);
    // Ended by a signal, as the system ends a child first when memory runs out.
    const qint64 signal = optionValue(options, QStringLiteral("raise"), 0);
    if (signal > 0 && signal < 64)
        std::raise(int(signal));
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
    // The program's running work, as its account stood when this child was given its file.
    static std::vector<KMemoryBudget::Admission> programsRunningWork;
    for (const QString& option : options) {
        if (option.startsWith(QLatin1String("--running=")))
            KMemoryBudget::admitAccountSummary(option.mid(10), programsRunningWork);
    }
    // Whether the program holds data, which this child does not see: held unless told otherwise.
    programHoldsData = optionValue(options, QStringLiteral("data-held"), 1) != 0;
    KDataHeld::setQuery([] { return programHoldsData.load(); });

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
