#include "KHdfReadGuard.h"

#include "data/KcCube.h"
#include "gui/data-viewer/KuiGraphContainer.h"
#include "processor/KcProcGraphFileHandler.h"
#include "processor/KHdfUtils.h"
#include "processor/KcProcImgFileHandler.h"
#include "processor/cube/KcProcCubeFileHandler.h"
#include "util/KFailureCapture.h"
#include "util/KLog.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QThread>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <limits>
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

// The Open command asks for a file's image type, then its cube type: one child answers both,
// and the second answer comes from here while the file is unchanged, for a few seconds.
struct TypeAnswer
{
    QString fileName;
    qint64 size = -1;
    QDateTime modified;
    int imageType = 4;
    int cubeType = 4;
    QElapsedTimer age;
};
QMutex typeAnswerMutex;
TypeAnswer typeAnswer;
constexpr qint64 typeAnswerMs = 10000;

bool cachedTypes(const QString& fileName, int& imageType, int& cubeType)
{
    const QFileInfo info(fileName);
    QMutexLocker lock(&typeAnswerMutex);
    if (typeAnswer.fileName != fileName || !typeAnswer.age.isValid() || typeAnswer.age.elapsed() > typeAnswerMs
        || typeAnswer.size != info.size() || typeAnswer.modified != info.lastModified())
        return false;
    imageType = typeAnswer.imageType;
    cubeType = typeAnswer.cubeType;
    return true;
}

void cacheTypes(const QString& fileName, int imageType, int cubeType)
{
    const QFileInfo info(fileName);
    QMutexLocker lock(&typeAnswerMutex);
    typeAnswer.fileName = fileName;
    typeAnswer.size = info.size();
    typeAnswer.modified = info.lastModified();
    typeAnswer.imageType = imageType;
    typeAnswer.cubeType = cubeType;
    typeAnswer.age.start();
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

// Writes the lines the child logged into this process's log, with their own levels and
// source locations, so a refused file is explained by its reader's own words. A line that
// does not start with a time stamp and a level continues the one before it (a text with a
// line break); the banner is left out. Reads at most maxKeptOutput bytes.
void passUpChildLog(QFile& childLog)
{
    if (!childLog.isOpen() || !childLog.seek(0))
        return;
    const QString text = QString::fromUtf8(childLog.read(maxKeptOutput));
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

// The child inherits the handover's descriptor: it is created close-on-exec, so no other
// program started meanwhile gets it, and opened up only in this child between fork and exec.
class ProbeProcess : public QProcess
{
public:
    int inheritedDescriptor = -1;

protected:
    void setupChildProcess() override
    {
        if (inheritedDescriptor >= 0) {
            const int flags = fcntl(inheritedDescriptor, F_GETFD);
            if (flags >= 0)
                fcntl(inheritedDescriptor, F_SETFD, flags & ~FD_CLOEXEC);
        }
    }
};

// A handover block: its length, then its bytes.
constexpr qint64 blockHeaderBytes = qint64(sizeof(qint64));

} // namespace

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

bool KHdfHandover::atEnd()
{
    struct stat status = {};
    return m_fd < 0 || fstat(m_fd, &status) != 0 || qint64(status.st_size) <= m_offset;
}

bool writePlanesHeader(KHdfHandover& handover, const KHdfPlanesHeader& header)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << qint32(header.pixelType) << header.planes << header.height << header.width << header.info
        << header.planeInfo;
    return out.status() == QDataStream::Ok && handover.writeBlock(bytes);
}

bool readPlanesHeader(KHdfHandover& handover, KHdfPlanesHeader& header, int pixelType, qint64 maxPlanes)
{
    QByteArray bytes;
    if (!handover.readBlock(bytes, hdfHandoverMetadataBytes))
        return false;
    QDataStream in(bytes);
    qint32 type = 4;
    in >> type >> header.planes >> header.height >> header.width >> header.info >> header.planeInfo;
    header.pixelType = type;
    if (in.status() != QDataStream::Ok || !in.atEnd() || type != pixelType || header.planes < 1
        || header.planes > maxPlanes || header.height < 1 || header.width < 1
        || !hdfPlaneSizeAcceptable(hsize_t(header.height), hsize_t(header.width))
        || header.planeInfo.size() != header.planes) {
        KLOG_FAILURE(QStringLiteral("The file check handed over a damaged description of %1 x %2 x %3 pixels of type %4.")
                         .arg(header.planes)
                         .arg(header.height)
                         .arg(header.width)
                         .arg(type));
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
    KHdfProbeLimits chosen = limitsFor(fileName, kind);
    // Time limits left to their defaults grow with the work the child reports; so does its
    // memory. A compressed file can hold hundreds of times its size in pixels.
    const KHdfProbeLimits settings = hdfProbeLimits();
    // The child logs into a file of its own at this process's level; its lines are passed up
    // when it refuses the file.
    QTemporaryFile childLog(QDir::tempPath() + QStringLiteral("/corvane-probe-XXXXXX.log"));
    childLog.open();
    QStringList arguments = {kindName(kind), QString::number(pixelType), fileName,
                             QStringLiteral("--memory=%1").arg(chosen.memoryBytes),
                             QStringLiteral("--cpu=%1").arg(chosen.cpuSeconds),
                             QStringLiteral("--scale-cpu=%1").arg(settings.cpuSeconds <= 0 ? 1 : 0),
                             QStringLiteral("--scale-memory=%1").arg(settings.memoryBytes <= 0 ? 1 : 0),
                             QStringLiteral("--log-level=%1").arg(KLog::instance()->configuredLevel())};
    if (childLog.isOpen())
        arguments << QStringLiteral("--log=") + childLog.fileName();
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
    if (handover) {
        if (!handover->create())
            return -1;
        arguments << QStringLiteral("--handover=%1").arg(handover->descriptor());
    }
    {
        QMutexLocker lock(&settingsMutex);
        arguments += extraArguments;
    }

    ProbeProcess child;
    child.inheritedDescriptor = handover ? handover->descriptor() : -1;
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
    bool workKnown = false;
    while (child.state() != QProcess::NotRunning) {
        child.waitForFinished(pollMs);
        appendBounded(output, child.readAllStandardOutput());
        qint64 work = 0;
        if (!workKnown && childWork(output, work)) {
            workKnown = true;
            if (settings.wallMs <= 0)
                chosen.wallMs = int(qMin<qint64>(qMax<qint64>(chosen.wallMs / 1000, 30 + work / workBytesPerWallSecond),
                                                 maxCheckSeconds) * 1000);
        }
        double fraction = 0;
        if (progress && childProgress(output, fraction))
            progress(fraction);
        if (aborted && aborted()) {
            stopChild(child);
            return KErr::Aborted;
        }
        if (child.state() != QProcess::NotRunning && clock.elapsed() > chosen.wallMs) {
            stopChild(child);
            passUpChildLog(childLog);
            KLOG_FAILURE(QStringLiteral("Cannot import %1: the file cannot be checked in time (more than %2 s).")
                             .arg(fileName)
                             .arg(chosen.wallMs / 1000.0));
            return -1;
        }
    }
    appendBounded(output, child.readAllStandardOutput());

    if (output.contains(memoryLimitTag)) {
        passUpChildLog(childLog);
        KLOG_FAILURE(QStringLiteral("Cannot import %1: reading the file needs more than %2 MiB; it is taken as corrupt.")
                         .arg(fileName)
                         .arg(chosen.memoryBytes / mebibyte));
        return -1;
    }
    KError result = -1;
    if (child.exitStatus() != QProcess::NormalExit || !childResult(output, result)) {
        passUpChildLog(childLog);
        const int signal = child.exitStatus() == QProcess::CrashExit ? child.exitCode() : 0;
        if (signal == SIGXCPU || signal == SIGKILL) {
            KLOG_FAILURE(QStringLiteral("Cannot import %1: the file cannot be checked in time (more than %2 s of "
                                        "processor time).")
                             .arg(fileName)
                             .arg(childCpuSeconds(output, chosen.cpuSeconds)));
        } else {
            KLOG_FAILURE(QStringLiteral("Cannot import %1: the file is corrupt (its check ended abnormally, %2).")
                             .arg(fileName,
                                  signal != 0 ? QStringLiteral("signal %1").arg(signal)
                                              : QStringLiteral("exit code %1").arg(child.exitCode())));
        }
        return -1;
    }
    // A reader that failed cleanly in the child may still have damaged the library's heap
    // there (a crafted file), which in this larger process would be a crash: its failure is
    // the open's failure, explained by the reader's own lines. Only a file the child read
    // successfully is read here.
    closer.read = true;
    // A pixel-type check answers with the type (4: none); the program takes the answer as it
    // is and does not open the file itself.
    if (typeCheck) {
        // Why a file has no type (it cannot be opened at all) is the reader's own line.
        passUpChildLog(childLog);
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
        passUpChildLog(childLog);
        return result <= 0 ? result : -1;
    }
    if (result != 0) {
        passUpChildLog(childLog);
        return result < 0 ? result : -1;
    }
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

KError readInChild(const QString& kind, int pixelType, const QString& fileName, KHdfHandover* handover)
{
    KError result = -1;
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

void runHdfProbe(const QStringList& arguments, bool (*allocationFailed)())
{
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
        result = readInChild(arguments.at(1), arguments.at(2).toInt(), arguments.at(3),
                             handover.isOpen() ? &handover : nullptr);
    }
    // A reader that failed because an allocation was refused would not fail without the limit:
    // the file needs more memory than it is allowed.
    if (allocationFailed && allocationFailed())
        outOfMemory();
    const QByteArray line = "\n" + QByteArray(resultTag) + QByteArray::number(result) + "\n";
    finish(line.constData());
}
