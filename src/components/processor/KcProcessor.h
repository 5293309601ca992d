#ifndef KCPROCESSOR_H
#define KCPROCESSOR_H

#include "data/KDataTypes.h"
#include "data/KMemoryBudget.h"
#include "util/KError.h"
#include "util/KSystemMemory.h"

#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>

// Base of every long-running operation (cube processors, file handlers, flat-field
// computation, acquisitions). The work runs in the object's own thread (a subclass overrides
// process(), or keeps the base's, Qt's event loop); the rest of the program talks to it only
// through queued signals and slotAbort().
//
// The thread body is the base's run(). Before process() it compares what the run will take
// (estimatedBytes(): resultBytes(), workingBytes() and the window that shows a shown result)
// with the memory available (KMemoryBudget, the free swap counted: no device times a
// processing) and, when it cannot fit, refuses at once, before any pixel memory is asked
// for: the run state becomes failed with a message that names both sizes
// and what to do, a log line says so, and the done signal is emitted once with
// KErr::OutOfMemory and no result. On a desktop without an address-space limit no allocation
// fails: the system would end the program instead, and every unsaved cube with it. Work that
// learns its size only as it runs (an open reads it from the file) refuses with
// refuseBeyondMemory before it takes pixel memory.
//
// run() also ends in error when an allocation fails in process() (the memory is exhausted
// all the same): the exception would otherwise leave the thread and end the program. The
// partial result goes with the unwinding, the run state becomes failed with a message that
// names the memory (what the result needs and what is available), and, unless the processor's
// done signal had already reached its receivers, that signal is emitted once with
// KErr::OutOfMemory and no result.
//
// Contract for subclasses that override process():
//  - Poll isAbortRequested() in the work loops; when it is set, stop and end with -1000
//    (KErr::Aborted). Check it once before any work as well: an abort that arrives before the
//    thread starts is kept and must end the run at once with -1000. process() never clears the
//    flag (see clearAbortRequest for processors that run more than once).
//  - Emit sigDescription with the operation's name and sigProgress from 0 towards 1, then the
//    done signal exactly once, with the result code and the result (a null cube on failure).
//  - Call stopAndWait() first thing in the subclass destructor: the base destructor runs only
//    after the subclass's members are gone, too late for a process() that still uses them.
//  - A processor whose done signal is not sigProcessDone overrides emitFailureDone; one that
//    knows the size of its result gives it by resultBytes (and the working memory it takes
//    beside it by workingBytes), for the check at the start and the out-of-memory message.
//    Done signals are told apart by their names, which end in "Done".
//  - A processor that drives another one as a sub-routine connects its sigAbortSubRoutine()
//    to the inner processor's slotAbort().
class KcProcessor : public QThread
{
    Q_OBJECT

public:
    // Run states kept for the acquisitions.
    enum RunState { StateRunning = 1, StateFailed = 2, StateAborted = 3 };

    KcProcessor();
    // Waits for the thread (see stopAndWait).
    ~KcProcessor() override;

    KcProcessor(const KcProcessor&) = delete;
    KcProcessor& operator=(const KcProcessor&) = delete;

    // Run state: true while it is 1 (running). Note: this hides QThread::isRunning, which
    // tells whether the thread itself runs; call QThread::isRunning() explicitly for that.
    bool isRunning() const;
    // True when the run state is 3 (aborted).
    bool isAborted() const;
    // Run state becomes 2 (failed) and the message is kept.
    void setError(const QString& message);
    QString getErrorMessage() const;
    int getRunState() const;
    // Process-wide number of this processor (0 for the first one constructed, then 1, 2 ...).
    int getId() const;

    // True once slotAbort has been called (from any thread).
    bool isAbortRequested() const;

    // Longest time one bounded wait for the thread lasts before it is logged; waiting goes on
    // afterwards, because a thread object must not be destroyed while its thread runs.
    static constexpr unsigned long kStopWaitMs = 10000;

    // The message of a run that ran out of memory: "Not enough memory for the processing: the
    // result needs <bytes>, <available> are available." ("...: its result (<bytes>) and its
    // working memory need more than the <available> available." when the result alone would
    // fit), then what to do (KSystemMemory::whatToDoText). Either figure is left out when it is
    // negative (not known). An open says "Not enough memory to open the file" and names its
    // cube or image (what) instead of the result.
    static QString outOfMemoryMessage(qint64 bytes, qint64 available,
                                      const QString& lead = QStringLiteral("Not enough memory for the processing"),
                                      const QString& what = QStringLiteral("result"));
    // The memory a processing counts on (KMemoryBudget, the free swap counted).
    static qint64 availableMemory();
    // The same for work of bytes: read again once the heaps' free memory went back to the system
    // when bytes would not fit otherwise (KMemoryBudget::availableFor).
    static qint64 availableMemoryFor(qint64 bytes);
    // Bytes of the pixels of a cube shaped as cube, of pixel type type (KDataType::NotSet: the
    // cube's own type); 0 for a null cube.
    static qint64 cubeBytes(const KcCube* cube, t_DataType type);
    // Bytes of one pixel of type type (0 for a type outside 0 to 3).
    static qint64 pixelBytes(t_DataType type);

    // What a run allocates for its bookkeeping beside the pixels of a result of `planes` planes:
    // the result's plane records (size, per-image keys copied from the source's), its history,
    // the tasks handed to the threads. A few hundred bytes a plane in the tests' cubes; an
    // acquired cube's planes carry a dozen keys or more.
    static constexpr qint64 kRunRecordBytes = qint64(256) << 10;
    static constexpr qint64 kPlaneRecordBytes = KMemoryBudget::kPlaneRecordBytes;
    static qint64 recordBytes(int planes) { return kRunRecordBytes + kPlaneRecordBytes * qint64(qMax(planes, 0)); }

    // What a run takes at its peak, held against the memory available at its start: its result
    // (resultBytes), the working memory beside it (workingBytes) and, for a result that is shown,
    // the window that shows it (shownWindowBytes of resultPlanePixels), saturated; -1 when the
    // result's size is not known beforehand. A refusal names the window with the working memory.
    qint64 estimatedBytes() const;

    // Whether what the run makes (a processing's result, an opened cube or image) goes to a
    // window once made: the command that shows it says so before the start (false by default:
    // the file check's child, the work that keeps its result to itself). The window then counts
    // in what the run takes, as its pictures come as soon as the result is shown, with no check
    // of their own.
    void setResultShown(bool shown) { resultShown.store(shown); }
    bool isResultShown() const { return resultShown.load(); }
    // What the window that shows a result whose largest plane has planePixels pixels holds
    // (KMemoryBudget::windowBytes) when the result is shown, else 0.
    qint64 shownWindowBytes(qint64 planePixels) const;
    // The pixels of the largest plane of cube (0 for a null or empty cube).
    static qint64 largestPlanePixels(const KcCube* cube);

    // Whether the `what` ("cube", "image") of `bytes` of pixels that fileName holds fits the
    // memory available, read by every open once it knows the size and before it takes any
    // pixel memory: 0, or KErr::OutOfMemory after the run was failed with "Not enough memory to
    // open the file: the <what> needs ..., ... are available." and what to do, logged after
    // "Cannot import <fileName>".
    KError admitOpen(const QString& fileName, const QString& what, qint64 bytes);

    // What an open takes at its peak: the pixels it makes (the cube or image as held once
    // open), its working memory beside them (plane records, the file library's buffers), the
    // copy of the pixels it comes through where there is one (the memory file's plane being
    // copied in, a file the library uncompresses into memory), named by copyText ("its copy on
    // the way in"), and the window that shows what it opened (shownWindowBytes of its largest
    // plane; 0 when not shown). held: what of that the open holds already when it asks (the
    // memory file the file check filled): counted as available too, since the readings no
    // longer show it.
    struct OpenNeeds
    {
        qint64 pixels = 0;
        qint64 working = 0;
        qint64 copy = 0;
        qint64 window = 0;
        QString copyText;
        KSystemMemory::Held held;
        // The parts are only what has been counted so far (the open knows that it needs at least
        // that): the refusal says "need at least".
        bool atLeast = false;
        // The four together, saturated.
        qint64 total() const;
    };
    // As admitOpen above for an open that takes needs.total(): the refusal names each part,
    // "the cube (1.5 MiB), its copy on the way in and its working memory need 2.1 MiB and ..."
    // (the window, where there is one, with the working memory).
    KError admitOpen(const QString& fileName, const QString& what, const OpenNeeds& needs);
    // For the file check's child, which hands the pixels of what it read (the "cube" or
    // "image") over through a memory file when it cannot hand over their place in the file:
    // whether the machine's memory and swap hold them on their way in (needs) beside what the
    // program's running work has still to take (its account, told to the child), read before it
    // fills the memory file: an empty text when they do, else the refusal, which the reader logs
    // after "Cannot import <fileName>: " (the program takes it as the open's message). The
    // memory file is not mapped in either process, so no address-space limit bounds it; the
    // program's own check counts its address space.
    static QString handoverRefusal(const QString& what, const OpenNeeds& needs);
    // The run's message once the file check's child refused such a hand-over: its logged line,
    // without the "Cannot import <fileName>: " it begins with.
    void adoptHandoverRefusal(const QString& fileName, const QString& logged);
    // The subject and verb of such a refusal ("the cube needs" when the pixels are all; "... need
    // at least" for a count so far).
    static QString openNeedsText(const QString& what, const OpenNeeds& needs);
    // "Not enough memory to open the file": how every refusal of an open for want of memory
    // begins, the file check's among them.
    static QString openLead();
    // What the last open's check counted (OpenNeeds::total()), -1 before it asked: the tests
    // hold an open's real peak against it. Read once the run has ended.
    qint64 admittedBytes() const { return admittedTotal; }

    // While one lives, the first `tries` emissions of a failure's done signal by the base find
    // no memory (std::bad_alloc), as exhausted memory makes them fail. For the tests; one at a
    // time.
    class RefusedFailureNews
    {
    public:
        explicit RefusedFailureNews(int tries);
        ~RefusedFailureNews();
        RefusedFailureNews(const RefusedFailureNews&) = delete;
        RefusedFailureNews& operator=(const RefusedFailureNews&) = delete;
        int refused() const;
    };

    // A failure's done signal that finds no memory is emitted again as KMemoryRetry tells
    // (for two minutes at the most): the receiver would otherwise wait for good, the command
    // holding its windows.

signals:
    void sigDescription(QString description);
    void sigProgress(double progress);
    void sigAbortSubRoutine();
    void sigProcessDone(KError result, KcCubeCPtr cube);

public slots:
    virtual void slotAbort();

protected:
    // For a processor that serves several runs (started again after it ended): clears an
    // abort of an earlier run. Call it from the owner's thread before start(), never from
    // process(), where it would lose an abort that came before the thread started.
    void clearAbortRequest();

    // The thread body: process(), under the guard against exhausted memory described above.
    void run() final;
    // The work, in the processor's own thread. The base's runs Qt's event loop (exec()).
    virtual void process();
    // The done signal of a run that ran out of memory, with code (KErr::OutOfMemory) and no
    // result: sigProcessDone(code, null cube) unless the processor ends with another signal.
    virtual void emitFailureDone(KError code);
    // Bytes of the result a run makes, for the check at the start and the message of a run
    // that ran out of memory; -1 when not known beforehand (nothing is checked).
    virtual qint64 resultBytes() const;
    // Bytes a run takes beside its result while it works (copies, working planes), where they
    // grow with the data; 0 by default.
    virtual qint64 workingBytes() const;
    // The pixels of the largest plane of the result a run makes, which a window that shows it
    // shows (estimatedBytes); 0 when not known (no window counted), as by default.
    virtual qint64 resultPlanePixels() const;
    // The run's entry in the account of memory admitted to running work and not yet taken
    // (KMemoryBudget::Admission): a processing enters it once its start check admitted it, an
    // open at its own check (admitOpen), an acquisition at its (KcSystemAcq); the planes the run's
    // thread adds to a cube lower it, and it leaves when the run ends.
    KMemoryBudget::Admission& memoryAdmission() { return admission; }
    // For work that learns what it will take only as it runs: true when bytes cannot fit in the
    // memory available (availableMemory). The run state is then failed with "<lead>: <needs>
    // <bytes>, <available> are available." and what to do (KMemoryBudget::refusal), logged
    // after logLead (the class's name when empty) and ": "; the caller ends with
    // KErr::OutOfMemory without taking the memory.
    bool refuseBeyondMemory(qint64 bytes, const QString& lead, const QString& needs,
                            const QString& logLead = QString());

    // Asks the thread to stop (abort flag, and quit() for an event loop) and waits until it
    // has ended, in bounded slices that are logged when they run out. Safe to call more than
    // once and when the thread never started.
    void stopAndWait();

private slots:
    // Connected directly, last, to each done signal while process() runs: when it is called,
    // the signal has reached every receiver connected before it.
    void slotDoneSeen();

private:
    // Before process(): true when the run was refused because its result and working memory
    // cannot fit, its done signal emitted.
    bool refusedAtStart();
    // After process() ran out of memory: the failure told, once.
    void endWithoutMemory(bool doneTold);

    // What an open found it takes, once admitOpen was asked (bytes -1 before), for the message
    // of an open that runs out of memory all the same. In the run's thread.
    qint64 openedBytes = -1;
    QString openedWhat;
    qint64 admittedTotal = -1;

    KMemoryBudget::Admission admission;
    std::atomic<bool> resultShown{false};
    std::atomic<bool> doneSeen{false};
    std::atomic<bool> abortFlag;
    const int instanceId;
    std::atomic<int> runState;
    mutable QMutex errorMutex;
    QString errorMessage;
};

#endif // KCPROCESSOR_H
