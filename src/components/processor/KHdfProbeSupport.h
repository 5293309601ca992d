#ifndef KHDFPROBESUPPORT_H
#define KHDFPROBESUPPORT_H

// What the parts of the HDF5 file check (KHdfReadGuard.h) share: the lines the child prints
// for the program, the sizes its limits grow by, and the program's handle on one child with
// the calls that start it and read what it tells. Internal: included only by the KHdf*.cpp
// files of this folder.

#include "processor/KHdfReadGuard.h"
#include "util/KError.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>

namespace KHdfProbeSupport {

// The child's last line: its reader's result, or the limit it ran into.
const char* const resultTag = "corvane-probe-result ";
const char* const memoryLimitTag = "corvane-probe-out-of-memory";

constexpr int typeCheckWallMs = 10000;
constexpr qint64 mebibyte = qint64(1) << 20;

// The child's line telling the work of its read once it knows it: the uncompressed bytes of
// its datasets and of their largest plane.
const char* const workTag = "corvane-probe-work ";
// Processor time a read may take per byte of work; the wall clock gives twice as long, as a
// busy machine shares its processors. The most any read may take.
constexpr qint64 workBytesPerSecond = 20 * mebibyte;
constexpr qint64 workBytesPerWallSecond = 10 * mebibyte;
constexpr qint64 maxCheckSeconds = 24 * 3600;

// The child's line telling how it hands a cube over (1: its place in the file, 0: through its
// memory file, which it fills from then on).
const char* const handoverTag = "corvane-probe-handover ";

// The child's line telling the fraction of a cube it has read, in whole percent.
const char* const progressTag = "corvane-probe-progress ";

// The child's line telling what the file holds (the Open command's question), with the bytes
// it had logged by then: the lines that explain a file without a type.
const char* const typesTag = "corvane-probe-types ";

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
    // Once it ended: the processor time it used, in milliseconds.
    qint64 cpuMs() const { return m_cpuMs; }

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
    // Once known: the work it told and the bytes of its largest plane.
    qint64 work = 0;
    qint64 workPlane = 0;
    // Once it told how it hands a cube over: whether only the pixels' place in the file.
    bool handoverKnown = false;
    bool handoverRaw = false;

private:
    void reap(int options);

    pid_t m_pid = -1;
    int m_output = -1;
    bool m_exited = false;
    int m_status = 0;
    qint64 m_cpuMs = 0;
    QString m_program;
    int m_command = -1; // a spare's input, until it has its arguments
    int m_spareHandover = -1;
};

enum class ProbeWait { Ended, Told, Aborted, OutOfTime };

// KHdfProbeProcess.cpp: starting a child.
KError startProbe(std::unique_ptr<ProbeChild>& child, const QString& fileName, const QString& kind,
                  KHdfFileKind limitsKind, int pixelType, bool withHandover);

// KHdfProbeOutput.cpp: what the child prints and logs, and how it ended.
bool childTypes(const QByteArray& output, int& imageType, int& cubeType, qint64& logged);
void appendBounded(QByteArray& kept, const QByteArray& more);
void passUpChildLog(QFile& childLog, qint64 from = 0, qint64 to = -1);
// working, when given, is called at every look once the child has told its work (the bytes of
// its read and of its largest plane) and how it hands a cube over (raw); false stops the child
// and ends the wait as Aborted.
ProbeWait waitForProbe(ProbeChild& child, const std::function<bool()>& aborted,
                       const std::function<void(double)>& progress, int typesWallMs,
                       const std::function<bool(qint64, qint64, bool)>& working = {});
void passUpRest(ProbeChild& child);
void logOutOfTime(const QString& fileName, int wallMs);
bool probeEndedWell(ProbeChild& child, const QString& fileName, KError& result);

} // namespace KHdfProbeSupport

#endif // KHDFPROBESUPPORT_H
