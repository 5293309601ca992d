#ifndef KCPROCESSOR_H
#define KCPROCESSOR_H

#include "data/KDataTypes.h"
#include "util/KError.h"

#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>

// Base of every long-running operation (cube processors, file handlers, flat-field
// computation, acquisitions). The work runs in the object's own thread (a subclass overrides
// run(), or keeps QThread::run for an event loop); the rest of the program talks to it only
// through queued signals and slotAbort().
//
// Contract for subclasses that override run():
//  - Poll isAbortRequested() in the work loops; when it is set, stop and end with -1000
//    (KErr::Aborted). Check it once before any work as well: an abort that arrives before the
//    thread starts is kept and must end the run at once with -1000. run() never clears the
//    flag (see clearAbortRequest for processors that run more than once).
//  - Emit sigDescription with the operation's name and sigProgress from 0 towards 1, then the
//    done signal exactly once, with the result code and the result (a null cube on failure).
//  - Call stopAndWait() first thing in the subclass destructor: the base destructor runs only
//    after the subclass's members are gone, too late for a run() that still uses them.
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
    // run(), where it would lose an abort that came before the thread started.
    void clearAbortRequest();

    // Asks the thread to stop (abort flag, and quit() for an event loop) and waits until it
    // has ended, in bounded slices that are logged when they run out. Safe to call more than
    // once and when the thread never started.
    void stopAndWait();

private:
    std::atomic<bool> abortFlag;
    const int instanceId;
    std::atomic<int> runState;
    mutable QMutex errorMutex;
    QString errorMessage;
};

#endif // KCPROCESSOR_H
