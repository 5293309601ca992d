/*
 * Prepares conditions for tests, waits for results with a time limit, and reads back what was
 * logged or reported. The scoped classes change state of the process, a thread or a folder in the
 * constructor and undo it in the destructor, so objects that change the same state must end in the
 * reverse order of their creation. The waits of TableWaits and waitForRunEnd rest on waitUntil,
 * which runs the event loop between its checks. childPasses judges a run of runThisProgram, which
 * starts the test program again as a child process.
 */
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>
#include <QThreadPool>
#include <QVariant>

#include "util/KFailureCapture.h"
#include "util/KLog.h"

#include <atomic>
#include <new>
#include <thread>

#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// GoogleTest finds these overloads by the argument's type, so they stand in the global namespace
// beside the Qt classes. Going through std::string prints the text quoted and escaped.
void PrintTo(const QString& text, std::ostream* os)
{
    *os << ::testing::PrintToString(text.toStdString());
}

void PrintTo(const QStringList& texts, std::ostream* os)
{
    *os << '{';
    // Two entries print as { "a", "b" }, an empty list as {}.
    for (int i = 0; i < texts.size(); ++i)
        *os << (i > 0 ? ", " : " ") << ::testing::PrintToString(texts.at(i).toStdString());
    *os << (texts.isEmpty() ? "}" : " }");
}

void PrintTo(const QByteArray& bytes, std::ostream* os)
{
    *os << ::testing::PrintToString(bytes.toStdString());
}

namespace testsupport {

// A file that cannot be opened gives the same empty array as an empty file.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// Whether the variable was set is kept apart from its value, because qgetenv gives an empty array
// both for an unset variable and for one set to nothing.
ScopedEnvironment::ScopedEnvironment(const char* name, const QByteArray& value)
    : m_name(name), m_saved(qgetenv(name)), m_wasSet(qEnvironmentVariableIsSet(name))
{
    qputenv(name, value);
}

ScopedEnvironment::~ScopedEnvironment()
{
    if (m_wasSet)
        qputenv(m_name, m_saved);
    else
        qunsetenv(m_name);
}

// Occupies the names that code stamping a file with the current second could choose during the
// next 60 seconds. Each second gets a symbolic link per entry of linked and a file per entry of
// taken. The clock is read once, so the seconds follow each other without a gap.
bool holdClosingNames(const QString& stem, const QStringList& linked, const QStringList& taken,
                      const QString& outsideFolder)
{
    const QDateTime now = QDateTime::currentDateTime();
    int planted = 0;
    for (int second = 0; second < 60; ++second) {
        const QString named = stem + now.addSecs(second).toString(QStringLiteral("yyyyMMdd-hhmmss"));
        for (const QString& name : linked) {
            // The targets are numbered across all seconds and are not created here: two linked
            // names give planted-0 to planted-119. A file that appears under such a name shows
            // that a link was followed.
            const QByteArray target = QFile::encodeName(outsideFolder + QStringLiteral("/planted-%1").arg(planted++));
            if (::symlink(target.constData(), QFile::encodeName(named + name).constData()) != 0)
                return false;
        }
        for (const QString& name : taken) {
            QFile file(named + name);
            // NewOnly makes an existing file a failure, as symlink does above, so true means that
            // every name was planted by this call.
            if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write("theirs") != 6)
                return false;
        }
    }
    return true;
}

ChildRun runThisProgram(const QString& gtestFilter, const QStringList& environment, int timeoutMs)
{
    QProcess child;
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    // The child runs exactly the case it is asked for, whichever shard its parent runs in.
    variables.remove(QStringLiteral("GTEST_TOTAL_SHARDS"));
    variables.remove(QStringLiteral("GTEST_SHARD_INDEX"));
    variables.remove(QStringLiteral("GTEST_SHARD_STATUS_FILE"));
    // Only the first equals sign separates name and value: "A=b=c" sets A to "b=c". An entry
    // replaces an inherited variable of the same name.
    for (const QString& entry : environment)
        variables.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    child.setProcessEnvironment(variables);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=") + gtestFilter});
    ChildRun run;
    run.finished = child.waitForFinished(timeoutMs);
    // A child that overruns is killed and then waited for, so that its exit status and the output
    // it wrote until then can still be read.
    if (!run.finished) {
        child.kill();
        child.waitForFinished(10000);
    }
    run.crashed = child.exitStatus() == QProcess::CrashExit;
    run.exitCode = child.exitCode();
    run.output = QString::fromLocal8Bit(child.readAllStandardOutput());
    run.errors = QString::fromLocal8Bit(child.readAllStandardError());
    return run;
}

namespace {
std::atomic<bool> globalPoolRefusing{false};
}

// Lasts for the rest of the process: the flag is not cleared again. The pool uses its stack size
// only for threads it creates later, so running work is waited for first.
void refuseGlobalPoolThreads()
{
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->waitForDone();
    pool->setStackSize(1); // a stack size the system does not take: Qt's own failed start
    globalPoolRefusing = true;
}

bool globalPoolThreadsRefused()
{
    return globalPoolRefusing.load();
}

// The pool's active count also includes threads that are really running a task, so it tells of
// lost ones only while no task runs.
int globalPoolThreadsLost()
{
    return QThreadPool::globalInstance()->activeThreadCount();
}

::testing::AssertionResult childPasses(const QString& gtestFilter, const QStringList& environment)
{
    const ChildRun child = runThisProgram(gtestFilter, environment);
    if (child.finished && !child.crashed && child.exitCode == 0)
        return ::testing::AssertionSuccess();
    // The timeout is named before the crash, because a child killed for overrunning also ends with
    // a crash status.
    return ::testing::AssertionFailure()
           << (!child.finished ? "the child did not end in time" : child.crashed ? "the child crashed" : "the child failed")
           << "\n" << child.output.toStdString() << "\n" << child.errors.toStdString();
}

// CPU time of the calling thread, so only the difference of two calls made on the same thread is
// meaningful. A clock that cannot be read gives 0.
qint64 threadCpuNs()
{
    timespec now = {};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0)
        return 0;
    // Widened before the multiplication, so that the product is computed in 64 bits whatever the
    // width of tv_sec.
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The predicate is asked before any event is processed, so a condition that already holds returns
// at once. Events run between the checks because queued signals and timers of this thread would
// otherwise not arrive.
bool waitUntil(const std::function<bool()>& predicate, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!predicate()) {
        // Asked one last time, so that a condition met during the final round still counts.
        if (timer.elapsed() > timeoutMs)
            return predicate();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// Keeps the lowest count CPUs of those allowed: from 2, 3 and 5 a count of 2 keeps 2 and 3. A
// count of 4 finds only three, and the affinity stays as it was.
NarrowedAffinity::NarrowedAffinity(int count)
{
    CPU_ZERO(&m_before);
    m_read = ::sched_getaffinity(0, sizeof(m_before), &m_before) == 0;
    if (!m_read)
        return;
    cpu_set_t narrowed;
    CPU_ZERO(&narrowed);
    for (int cpu = 0; cpu < CPU_SETSIZE && m_kept < count; ++cpu) {
        if (CPU_ISSET(cpu, &m_before)) {
            CPU_SET(cpu, &narrowed);
            ++m_kept;
        }
    }
    m_set = m_kept == count && ::sched_setaffinity(0, sizeof(narrowed), &narrowed) == 0;
}

// Process id 0 means the calling thread, so the object must end on the thread that made it.
// Threads started meanwhile inherited the narrowed set and keep it.
NarrowedAffinity::~NarrowedAffinity()
{
    if (m_set)
        ::sched_setaffinity(0, sizeof(m_before), &m_before);
}

// The pool is not owned and must outlive this object, whose destructor uses it again.
ScopedPoolSize::ScopedPoolSize(QThreadPool* pool, int threads) : m_pool(pool), m_before(pool->maxThreadCount())
{
    m_pool->setMaxThreadCount(threads);
}

ScopedPoolSize::~ScopedPoolSize()
{
    m_pool->setMaxThreadCount(m_before);
}

::testing::AssertionResult TableWaits::until(const std::function<bool()>& predicate)
{
    // After one timeout the remaining rows fail at once, so a broken table costs one full wait
    // instead of one per row.
    if (m_ranOut)
        return ::testing::AssertionFailure() << "not waited for: an earlier wait of the table ran out";
    if (waitUntil(predicate, m_perWaitMs))
        return ::testing::AssertionSuccess();
    m_ranOut = true;
    return ::testing::AssertionFailure() << "still waiting after " << m_perWaitMs / 1000 << " s";
}

::testing::AssertionResult waitForRunEnd(const QThread& runThread, const std::function<bool()>& told, int timeoutMs)
{
    bool threadEnded = false;
    waitUntil(
        [&] {
            // An ended thread stops the wait early, since a run that has not told its end by then
            // can only do so through events already queued.
            threadEnded = runThread.isFinished();
            return told() || threadEnded;
        },
        timeoutMs);
    // What the thread queued before it ended is still on its way.
    QCoreApplication::processEvents();
    // Asked again after those events and before threadEnded, so a run whose last message was still
    // queued passes although its thread is over.
    if (told())
        return ::testing::AssertionSuccess();
    if (threadEnded)
        return ::testing::AssertionFailure() << "the run's thread ended without the run telling its end";
    return ::testing::AssertionFailure() << "the run did not tell its end within " << timeoutMs / 1000 << " s";
}

// The log is one instance for the whole process and its settings are properties of qApp, so an
// application object must exist and two captures cannot be active at once.
LogCapture::LogCapture(const QString& levelName)
{
    KLog::destroyInstance();
    m_path = m_dir.filePath("test.log");
    qApp->setProperty("logfile", m_path);
    qApp->setProperty("loglevel", levelName);
    KLog::instance()->configure("tests");
}

LogCapture::~LogCapture()
{
    KLog::destroyInstance();
    // An invalid QVariant removes a dynamic property; a value set before the capture is not
    // brought back.
    qApp->setProperty("logfile", QVariant());
    qApp->setProperty("loglevel", QVariant());
}

QStringList LogCapture::allLines() const
{
    return QString::fromUtf8(readFile(m_path)).split('\n', Qt::SkipEmptyParts);
}

// Reads the whole file again and returns the lines past m_seen. takeLines and takeFailures advance
// the same mark, so a line taken by one is not seen by the other.
QStringList LogCapture::takeNew()
{
    const QStringList all = allLines();
    const QStringList fresh = all.mid(m_seen);
    m_seen = all.size();
    return fresh;
}

QStringList LogCapture::takeLines()
{
    // The message is matched lazily to leave a trailing "|number|text" to the optional group: "[t]
    // WRN - disk full|12|a.cpp" becomes "WRN disk full".
    static const QRegularExpression line(R"(^\[[^\]]*\] (\w+) - (.*?)(\|\d+\|.+)?$)");
    QStringList out;
    for (const QString& text : takeNew()) {
        const QRegularExpressionMatch m = line.match(text);
        out.append(m.hasMatch() ? m.captured(1) + " " + m.captured(2) : "unexpected line: " + text);
    }
    return out;
}

QStringList LogCapture::takeFailures()
{
    // Here the level WRN and the tail are required, so any other line comes back as unexpected.
    // The greedy message ends at the last such tail: "a|1|b|2|c" gives "a|1|b".
    static const QRegularExpression failure(R"(^\[[^\]]*\] WRN - (.*)\|(\d+)\|(.+)$)");
    QStringList out;
    for (const QString& text : takeNew()) {
        const QRegularExpressionMatch m = failure.match(text);
        out.append(m.hasMatch() ? m.captured(1) : "unexpected line: " + text);
    }
    return out;
}

// Shared by the trap and its thread: the trap sets stop, the thread sets opened.
struct FifoTrap::Watcher
{
    std::atomic<bool> stop{false};
    std::atomic<bool> opened{false};
    std::thread thread;
};

FifoTrap::FifoTrap(const QString& folder, const QString& fileName)
    : m_path(folder + QLatin1Char('/') + fileName)
    , m_linkPath(folder + QStringLiteral("/link-") + fileName)
{
    const QByteArray fifo = QFile::encodeName(m_path);
    m_valid = ::mkfifo(fifo.constData(), 0600) == 0 && QFile::link(m_path, m_linkPath);
    if (!m_valid)
        return;
    m_watcher = new Watcher;
    Watcher* const watcher = m_watcher;
    watcher->thread = std::thread([watcher, fifo] {
        while (!watcher->stop.load()) {
            // A non-blocking open for writing succeeds on a FIFO only while someone has it open
            // for reading, so success proves a reader. It also releases a reader blocked in its
            // own open, which then meets the end of the file. A blocking open could hang here and
            // keep the destructor's join from returning.
            const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                watcher->opened = true;
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
}

FifoTrap::~FifoTrap()
{
    if (m_watcher) {
        // The thread uses the watcher until it returns, so it is stopped and joined before the
        // delete.
        m_watcher->stop = true;
        m_watcher->thread.join();
        delete m_watcher;
    }
    QFile::remove(m_linkPath);
    QFile::remove(m_path);
}

bool FifoTrap::wasOpened() const
{
    return m_watcher && m_watcher->opened.load();
}

// Held jointly by the RecordingSink and every copy of its sink function, so a copy that outlives
// the object still writes to valid memory.
struct RecordingSink::Record
{
    QMutex mutex;
    QStringList heard;
    bool refuse = false;
};

RecordingSink::RecordingSink(bool refuseFirst) : m_record(std::make_shared<Record>())
{
    m_record->refuse = refuseFirst;
    const std::shared_ptr<Record> record = m_record;
    m_previous = KFailureCapture::setThreadSink([record](const QString& message) {
        QMutexLocker lock(&record->mutex);
        record->heard << message;
        // The message is recorded before the throw, and the flag is cleared first, so exactly one
        // message is refused and it still appears in heard().
        if (record->refuse) {
            record->refuse = false;
            throw std::bad_alloc();
        }
    });
}

RecordingSink::~RecordingSink()
{
    KFailureCapture::setThreadSink(std::move(m_previous));
}

QStringList RecordingSink::heard() const
{
    QMutexLocker lock(&m_record->mutex);
    return m_record->heard;
}

// Leaves out this object's own reference; what remains are copies of the sink still alive
// somewhere.
long RecordingSink::holders() const
{
    return m_record.use_count() - 1;
}

// Leaves a thread that already has a sink untouched. Otherwise the first message throws and raises
// the counter, if one is given, while later messages are dropped silently.
void refuseNextFailureLine(const std::shared_ptr<std::atomic<int>>& refused)
{
    if (KFailureCapture::currentThreadSink())
        return;
    // Shared, so that all copies of the sink agree on which message was the first.
    auto fired = std::make_shared<std::atomic<bool>>(false);
    KFailureCapture::setThreadSink([refused, fired](const QString&) {
        if (fired->exchange(true))
            return;
        if (refused)
            ++*refused;
        throw std::bad_alloc();
    });
}

quint32 gzipCrc32(const QByteArray& data)
{
    quint32 crc = 0xffffffffu;
    for (const char c : data) {
        // Without the cast a char above 127 could be negative and would spoil the upper bits.
        crc ^= quint8(c);
        // The subtraction turns the lowest bit into a mask of all ones or all zeros, which applies
        // the polynomial without a branch. Empty data gives 0, "123456789" gives 0xcbf43926.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QProcessEnvironment programEnvironment(const QString& home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home);
    environment.insert("XDG_CONFIG_HOME", home);
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    const QString asan = environment.value("ASAN_OPTIONS");
    // Appended last, because a later sanitizer option overrides an earlier one: "a=1" becomes
    // "a=1:detect_leaks=0".
    environment.insert("ASAN_OPTIONS", asan + (asan.isEmpty() ? "" : ":") + "detect_leaks=0");
    return environment;
}

} // namespace testsupport

namespace testsupport {

namespace {

// The test's standard output or error, while a file-size limit holds. The limit is the
// process's (every thread's writes count, the program's saves run in threads of their own), so
// when that output goes to a regular file already past the limit (a CI shard's log), all that a
// case writes there meanwhile is lost: a failure's text, a sanitizer's report. The descriptor
// goes to a pipe instead, which knows no such limit; a relay process started before the limit
// (a process keeps the limits it was started with) reads it and writes on to the file.
struct OutputRelay {
    int fd = -1;       // standard output or error
    int previous = -1; // where it went before
    // Stays -1 when there is no relay, and endRelay then does nothing.
    pid_t relay = -1;
};

// The relay of fd when it goes to a regular file; fd unchanged otherwise (a pipe or a terminal
// is not limited) or when no relay could be started.
OutputRelay relayWhenAFile(int fd)
{
    OutputRelay relay;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return relay;
    int ends[2];
    // Close-on-exec keeps the write end out of started programs; a relay holding it itself would
    // never see the end of its input.
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return relay;
    // Asks for a descriptor of 3 or above, so the copy cannot land on a standard stream.
    const int previous = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    pid_t pid = -1;
    int spawned = -1;
    if (previous >= 0) {
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
        ::posix_spawn_file_actions_adddup2(&actions, previous, STDOUT_FILENO);
        ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
        char* const arguments[] = {const_cast<char*>("cat"), nullptr};
        spawned = ::posix_spawn(&pid, "/bin/cat", &actions, nullptr, arguments, environ);
        ::posix_spawn_file_actions_destroy(&actions);
    }
    ::close(ends[0]);
    // Also reached when the duplicate failed, since spawned starts at -1. fd has not been touched
    // yet.
    if (spawned != 0) {
        ::close(ends[1]);
        if (previous >= 0)
            ::close(previous);
        return relay;
    }
    ::dup2(ends[1], fd);
    ::close(ends[1]);
    relay.fd = fd;
    relay.previous = previous;
    relay.relay = pid;
    return relay;
}

// fd back where it went before: the pipe loses its last writer (unless a child the test started
// meanwhile still holds it), and the relay writes what is left and ends.
void endRelay(const OutputRelay& relay)
{
    if (relay.relay < 0)
        return;
    ::dup2(relay.previous, relay.fd);
    ::close(relay.previous);
    QElapsedTimer clock;
    clock.start();
    // Bounded, because a child of the test that still holds the pipe would keep the relay running.
    while (::waitpid(relay.relay, nullptr, WNOHANG) == 0 && clock.elapsed() < kPromptWaitMs)
        ::usleep(1000);
}

} // namespace

struct FileSizeLimit::Saved {
    struct rlimit limit = {};
    void (*handler)(int) = SIG_DFL;
    OutputRelay output;
    OutputRelay errors;
};

FileSizeLimit::FileSizeLimit(qint64 bytes)
    : m_saved(std::make_unique<Saved>())
{
    // What the test wrote before goes to its file first, in order.
    std::fflush(nullptr);
    m_saved->output = relayWhenAFile(STDOUT_FILENO);
    m_saved->errors = relayWhenAFile(STDERR_FILENO);
    getrlimit(RLIMIT_FSIZE, &m_saved->limit);
    // Ignored, a write past the limit fails with EFBIG; by default the signal would end the
    // process.
    m_saved->handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = m_saved->limit;
    // Only the soft limit changes, so the destructor can raise it again without privileges.
    limited.rlim_cur = rlim_t(bytes);
    m_set = setrlimit(RLIMIT_FSIZE, &limited) == 0;
}

FileSizeLimit::~FileSizeLimit()
{
    // The limit goes first, then the buffered output is flushed while the pipes are still in
    // place, and only then do the relays end.
    setrlimit(RLIMIT_FSIZE, &m_saved->limit);
    std::signal(SIGXFSZ, m_saved->handler);
    std::fflush(nullptr);
    endRelay(m_saved->errors);
    endRelay(m_saved->output);
}

} // namespace testsupport
