#include "KHdfReadGuard.h"

#include "processor/KHdfProbeSupport.h"
#include "util/KFailureCapture.h"
#include "util/KLog.h"

#include <QRegularExpression>
#include <QStringList>

#include <csignal>
#include <cstring>
#include <limits>

// What the file check's child tells the program: the lines it prints (its result, its work,
// its progress, what a file holds), the log it writes, passed up into the program's, and how
// it ended; and the wait for it.

using namespace KHdfProbeSupport;

namespace {

// What the parent keeps of the child's output: enough for every log line of a failing read,
// bounded however much a crafted file makes the reader log.
constexpr int maxKeptOutput = 4 << 20;

constexpr int pollMs = 50;

// The first number (or the one at field) of the last complete line of the child's output that
// starts with tag.
bool lastChildNumber(const QByteArray& output, const char* tag, qint64& value, int field = 0)
{
    const int at = output.lastIndexOf(tag);
    const int end = at < 0 ? -1 : output.indexOf('\n', at);
    if (end < 0)
        return false;
    const int from = at + int(strlen(tag));
    bool ok = false;
    value = output.mid(from, end - from).trimmed().split(' ').value(field).toLongLong(&ok);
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

// The largest plane of that work (its line's second number), once its line is complete.
bool childWorkPlane(const QByteArray& output, qint64& plane)
{
    return lastChildNumber(output, workTag, plane, 1) && plane >= 0;
}

// The last progress the child reported (0 to 1).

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

} // namespace

namespace KHdfProbeSupport {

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
void passUpChildLog(QFile& childLog, qint64 from, qint64 to)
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

// Waits for the child to end, or only until it has told what the file holds (typesWallMs > 0:
// then within that time); else within its wall-clock limit, which grows with the work it
// reports. progress and aborted may be empty.
ProbeWait waitForProbe(ProbeChild& child, const std::function<bool()>& aborted,
                       const std::function<void(double)>& progress, int typesWallMs,
                       const std::function<bool(qint64, qint64, bool)>& working)
{
    int imageType = 4, cubeType = 4;
    qint64 logged = 0;
    while (child.running()) {
        child.pump(pollMs);
        qint64 work = 0;
        if (!child.workKnown && childWork(child.output, work)) {
            child.workKnown = true;
            child.work = work;
            if (!childWorkPlane(child.output, child.workPlane))
                child.workPlane = 0;
            if (child.settings.wallMs <= 0)
                child.chosen.wallMs = int(qMin<qint64>(qMax<qint64>(child.chosen.wallMs / 1000,
                                                                    30 + work / workBytesPerWallSecond),
                                                       maxCheckSeconds) * 1000);
        }
        qint64 raw = 0;
        if (!child.handoverKnown && lastChildNumber(child.output, handoverTag, raw)) {
            child.handoverKnown = true;
            child.handoverRaw = raw != 0;
        }
        if (working && child.workKnown && child.handoverKnown
            && !working(child.work, child.workPlane, child.handoverRaw)) {
            child.stop();
            return ProbeWait::Aborted;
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
        const qint64 cpuSeconds = childCpuSeconds(child.output, child.chosen.cpuSeconds);
        // The processor-time limit ends a child by SIGKILL only once it has used that time; any
        // other SIGKILL came from outside, the system's above all when memory runs out.
        if (signal == SIGXCPU || (signal == SIGKILL && child.cpuMs() / 1000 >= cpuSeconds)) {
            KLOG_FAILURE(QStringLiteral("Cannot import %1: the file cannot be checked in time (more than %2 s of "
                                        "processor time).")
                             .arg(fileName)
                             .arg(cpuSeconds));
        } else if (signal == SIGKILL) {
            KLOG_FAILURE(QStringLiteral("Cannot import %1: the file cannot be checked (its check was ended by signal "
                                        "%2, as the system ends it first when memory runs out).")
                             .arg(fileName)
                             .arg(signal));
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

} // namespace KHdfProbeSupport
