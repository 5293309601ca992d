#ifndef TESTSUPPORT_H
#define TESTSUPPORT_H

#include <QByteArray>
#include <QProcessEnvironment>
#include <QtGlobal>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <functional>
#include <memory>
#include <ostream>

class QThread;
class QThreadPool;

// A failed assertion on Qt's texts prints them as text, whole: GoogleTest would otherwise take
// a QString or a QByteArray for a container and print the bytes of its first 32 elements, cut
// before where two long texts differ. Found by argument-dependent lookup, so these live beside
// the Qt types, in the global namespace.
void PrintTo(const QString& text, std::ostream* os);
void PrintTo(const QStringList& texts, std::ostream* os);
void PrintTo(const QByteArray& bytes, std::ostream* os);

namespace testsupport {

// Under AddressSanitizer the file-check child stops at the first damage a crafted file does to
// the HDF5 library's heap; a plain build's child may read such a file to its end.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kChildStopsOnHeapDamage = true;
#else
constexpr bool kChildStopsOnHeapDamage = false;
#endif

// Wall-clock bounds of the tests are stretched in sanitizer builds, which run several times
// slower (and CI runs them on two cores, several test programs at once).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr qint64 kTimeScale = 5;
#else
constexpr qint64 kTimeScale = 1;
#endif

// How long a test waits for something that must happen (a signal, a state, a thread's end).
// It only ends a wait that would otherwise hang: a run that works never needs it, and a
// loaded machine (several sanitized test programs on few cores) must never run out of it.
constexpr int kGenerousWaitMs = 120000;

// How long a test waits for what follows at once from what it did, on a few pixels or in
// virtual time (a task let go ends, a small run tells its end, a simulated run of a few steps
// ends): many times what that takes on a loaded machine, and short enough that a case whose
// fault leaves it waiting fails within a minute (sanitizers included), not at the per-case limit.
constexpr int kPromptWaitMs = int(10000 * kTimeScale);

// Processor time this thread has used, in nanoseconds. A test that checks how a cost grows
// compares two sizes by this time rather than by the wall clock, which a loaded machine
// stretches at random.
qint64 threadCpuNs();

// Whole content of a file (empty when it cannot be read).
QByteArray readFile(const QString& path);

// The CRC-32 a gzip member ends with.
quint32 gzipCrc32(const QByteArray& data);

// The environment a test starts the program in: its home and settings in `home`, Qt's
// offscreen platform, and no leak report from the sanitizers (the offscreen platform keeps its
// screen to the end, which a sanitized program would report as a leak and end with the leak
// checker's code).
QProcessEnvironment programEnvironment(const QString& home);

// An environment variable set for the life of the object, then as it was (unset when it was).
class ScopedEnvironment
{
public:
    ScopedEnvironment(const char* name, const QByteArray& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* m_name;
    QByteArray m_saved;
    bool m_wasSet;
};

// While it lives, no file of this process may grow past `bytes`: a write past it fails with
// EFBIG (the signal it raises is ignored meanwhile, as the program ignores it), as on a disk
// that fills up. The limit and the signal's handling are put back afterwards. The test's own
// output is kept off the limit: standard output and error, when they go to a regular file (as a
// CI shard's do), go meanwhile through a process started before the limit that writes them on,
// so that a failure's text or a sanitizer's report written in its scope still reaches the file.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(qint64 bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool isSet() const { return m_set; }

private:
    struct Saved;
    std::unique_ptr<Saved> m_saved;
    bool m_set = false;
};

// Holds the names a program closing without questions in the coming minute would give the
// files it keeps: for each second, stem-<yyyyMMdd-hhmmss> followed by linked names a symbolic
// link to nothing in outsideFolder (planted-<n>), and followed by taken names a file of
// someone's holding "theirs". False when one cannot be made.
bool holdClosingNames(const QString& stem, const QStringList& linked, const QStringList& taken,
                      const QString& outsideFolder);

// The calling thread's next failure line (KLOG_FAILURE) throws std::bad_alloc, as a line that
// finds no memory does once the memory has run out; refused (if given) counts it. Once only:
// a pool's thread outlives the test. Nothing changes on a thread whose failures are captured
// already.
void refuseNextFailureLine(const std::shared_ptr<std::atomic<int>>& refused = {});

// While it lives, the calling thread's failure sink (the one before it back afterwards). It
// records the failure lines it hears, from whichever thread it was handed to; with refuseFirst,
// the first one throws std::bad_alloc once recorded, as a line that finds no memory does.
// holders() counts the sinks that hold it: the calling thread's, and any copy that a piece of
// work took to another thread and still keeps there.
class RecordingSink
{
public:
    explicit RecordingSink(bool refuseFirst = false);
    ~RecordingSink();
    RecordingSink(const RecordingSink&) = delete;
    RecordingSink& operator=(const RecordingSink&) = delete;

    QStringList heard() const;
    long holders() const;

private:
    struct Record;
    std::shared_ptr<Record> m_record;
    std::function<void(const QString&)> m_previous;
};

// Processes Qt events until the predicate holds or the time runs out; returns the predicate.
bool waitUntil(const std::function<bool()>& predicate, int timeoutMs = kGenerousWaitMs);

// The calling thread kept to `count` of the processors it may run on (the first ones of its
// mask) for the life of the object, then given its mask back. The mask is the thread's own: no
// other thread of the test program is narrowed, but threads it starts meanwhile (a pool's) keep
// the narrowed mask for their whole life.
class NarrowedAffinity
{
public:
    explicit NarrowedAffinity(int count);
    ~NarrowedAffinity();
    NarrowedAffinity(const NarrowedAffinity&) = delete;
    NarrowedAffinity& operator=(const NarrowedAffinity&) = delete;

    bool isSet() const { return m_set; }
    // Processors in the mask before (0 when it could not be read).
    int before() const { return m_read ? CPU_COUNT(&m_before) : 0; }

private:
    cpu_set_t m_before;
    bool m_read = false;
    bool m_set = false;
    int m_kept = 0;
};

// A pool with `threads` threads for the life of the object, then the count it had: a case whose
// expectation needs a pool of a known size sets it, whatever processors this process may run on.
class ScopedPoolSize
{
public:
    ScopedPoolSize(QThreadPool* pool, int threads);
    ~ScopedPoolSize();
    ScopedPoolSize(const ScopedPoolSize&) = delete;
    ScopedPoolSize& operator=(const ScopedPoolSize&) = delete;

private:
    QThreadPool* m_pool;
    int m_before;
};

// The waits of a table of cases, each bounded. A fault that holds one row's wait most likely
// holds every later row's too: once a wait has run out, each later one fails at once instead of
// adding its own bound, and a row can tell (ranOut) that it need not run, so that a whole table
// gives up in about one bound, well within the per-case limit.
class TableWaits
{
public:
    explicit TableWaits(int perWaitMs = kPromptWaitMs) : m_perWaitMs(perWaitMs) {}

    // Success once predicate holds (Qt events processed meanwhile), at most the bound; a
    // failure saying which when the bound ran out, or at once when an earlier wait had.
    ::testing::AssertionResult until(const std::function<bool()>& predicate);
    bool ranOut() const { return m_ranOut; }

private:
    int m_perWaitMs;
    bool m_ranOut = false;
};

// How long a test waits for a run (an acquisition's) to tell its end: half the instrument
// programs' limit of 120 s a case, so that a run that never tells it fails the test on its own
// line, not at that limit. A run that works tells it long before (the runs of the tests take a
// few seconds at most, sanitizers and a loaded machine included).
constexpr int kRunEndWaitMs = 60000;

// Processes Qt events until told() holds (the run told its end), at most timeoutMs. A run
// whose thread has ended meanwhile (an exception left its event loop) will never tell it: the
// wait stops there. The failure says which of the two happened.
::testing::AssertionResult waitForRunEnd(const QThread& runThread, const std::function<bool()>& told,
                                         int timeoutMs = kRunEndWaitMs);

// This test program run again as a child process with a gtest filter (and
// --gtest_also_run_disabled_tests, so that a DISABLED_ test can be the child's part) and
// extra environment variables; waits at most timeoutMs.
struct ChildRun
{
    bool finished = false;
    bool crashed = false; // ended by a signal
    int exitCode = -1;
    QString output;
    QString errors;
};
ChildRun runThisProgram(const QString& gtestFilter, const QStringList& environment, int timeoutMs = 120000);
// Success when the child's part (run as above) ended in time, uncrashed, with success; else
// why not, with what the child wrote.
::testing::AssertionResult childPasses(const QString& gtestFilter, const QStringList& environment = {});

// From now on the system refuses every thread Qt's global pool starts, as when its memory or
// threads have run out: Qt keeps the task given to such a thread with a thread that never runs
// and counts that thread as busy for good. The threads the pool had are ended first, so that
// each task needs a new one. For a child process (runThisProgram) only: the pool never serves
// as before, and test_main ends the process without waiting for it.
void refuseGlobalPoolThreads();
bool globalPoolThreadsRefused();
// The threads the global pool has lost since: while it is refused, it counts no other.
int globalPoolThreadsLost();

// Sends the logger to a private file for the life of the object, so that a test sees
// which lines an operation wrote (and that a quiet one wrote none).
class LogCapture
{
public:
    explicit LogCapture(const QString& levelName = "DBG");
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Lines written since the last take, as "LVL message" (a failure's "|line|path" dropped).
    QStringList takeLines();
    // Messages of the failure lines ("WRN - message|line|path") written since the last take;
    // any other line comes back as "unexpected line: ..." so that it fails a comparison.
    QStringList takeFailures();
    // Every line of the file, banner included, unchanged.
    QStringList allLines() const;
    QString path() const { return m_path; }

private:
    QStringList takeNew();

    QTemporaryDir m_dir;
    QString m_path;
    int m_seen = 1; // the banner
};

// A FIFO where a reader expects a file (folder/fileName), and a symbolic link to it beside it
// (folder/"link-"fileName). Opening a FIFO for reading waits for a writer for ever: a watcher
// thread keeps trying to open it for writing, which succeeds only while someone holds it open
// for reading, and closes it again at once. A reader that opens the FIFO is therefore seen
// (wasOpened) and let go (its read ends as at the end of a file), so the test fails instead of
// hanging.
class FifoTrap
{
public:
    FifoTrap(const QString& folder, const QString& fileName);
    ~FifoTrap();
    FifoTrap(const FifoTrap&) = delete;
    FifoTrap& operator=(const FifoTrap&) = delete;

    bool isValid() const { return m_valid; }
    QString path() const { return m_path; }
    QString linkPath() const { return m_linkPath; }
    bool wasOpened() const;

private:
    struct Watcher;
    QString m_path;
    QString m_linkPath;
    bool m_valid = false;
    Watcher* m_watcher = nullptr;
};

} // namespace testsupport

#endif // TESTSUPPORT_H
