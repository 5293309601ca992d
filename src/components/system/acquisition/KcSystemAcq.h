#ifndef KCSYSTEMACQ_H
#define KCSYSTEMACQ_H

#include "operation/KcComponentId.h"
#include "data/KDataTypes.h"
#include "processor/KcProcessor.h"
#include "util/KMemoryRetry.h"

#include <QElapsedTimer>
#include <QMap>
#include <QSharedPointer>
#include <QString>
#include <QVariant>

#include <atomic>
#include <functional>

class KcData;
class KcProxy;
class KcProxyCamera;
class KcSystemLease;

// Base of the acquisitions: drives the devices of one connected system through its proxies,
// builds one result (a cube or a spectrum) and reports progress, result and end by signals.
// The object moves itself into its own thread at construction; its start and frame slots
// run there, reached by queued connections. Abort (connected directly) only raises the
// atomic flag, which the kinds test between steps and inside every device wait; each wait is
// bounded in time. The thread is stopped cooperatively: the destructor raises the flag, ends
// the event loop and waits, and is never killed.
//
// An abort that comes before the start is kept: the start then ends the run at once as
// aborted, without touching a device.
//
// A run claims its system (KcSystemClaim, through the registry) before its first device call
// and gives it back at its end, after its settings are put back: a run started while another
// holds the system ends at once in error "System in use" (naming the system and its holder)
// and touches nothing. So does a run whose thread the system could not start (memory or
// threads exhausted), in error naming that cause: the object then stays in its creator's
// thread, where its start (a direct call from there) ends it at once, even in a thread that
// runs no event loop (a calibration's).
class KcSystemAcq : public KcProcessor
{
    Q_OBJECT
public:
    explicit KcSystemAcq(QSharedPointer<KcProxy> systemProxy);
    ~KcSystemAcq() override;

    virtual void setName(const QString& name);
    virtual QString name() const;
    // Merges the registry's context information of the system into the result's metadata.
    virtual void addSystemInfo();
    // Creation date, name and pixel type of a cube result, then the own metadata (last wins).
    virtual void fillCubeInfo();
    virtual void fillSpectrumInfo() {}

    void setInfo(const QString& key, const QVariant& value);
    QMap<QString, QVariant> info() const { return ownInfo; }
    QSharedPointer<KcProxy> systemProxy() const { return m_systemProxy; }
    // The result being built; null (after a logged line) when there is none.
    QSharedPointer<KcData> data() const;
    void setData(QSharedPointer<KcData> data) { result = std::move(data); }

    // The next run goes under a lease its creator holds (a calibration, the flat-field
    // utility) instead of claiming the system itself; the run lets go of its copy at its end,
    // and the creator gives the system back. Set before the start.
    void setLease(QSharedPointer<KcSystemLease> lease);

    void setExecState(t_ExecState state) { m_execState.store(state); }
    t_ExecState execState() const { return m_execState.load(); }
    void setMessage(const QString& message) { m_message = message; }
    QString message() const { return m_message; }

    // An empty 16-bit cube (or spectrum) as the result when there is none, then its metadata.
    void prepareCube();
    void prepareSpectrum();

    // Longest wait for a busy camera, on the instrument clock.
    static constexpr int kCameraIdleTimeoutMs = 30000;

    // The news of a run's end (its cube or spectrum, its system free, its end) goes to the
    // receivers' threads as queued events, whose allocation fails while the memory is exhausted,
    // most often just when a run ran out of it and the window of its partial cube is about to
    // give memory back: news that found no memory is told again every kEndNewsRetryMs, for
    // kEndNewsRetries tries at the most (two minutes), rather than lost (the run would hold its
    // sequence for good, its cube without a window).
    static constexpr int kEndNewsRetryMs = KMemoryRetry::kRetryMs;
    static constexpr int kEndNewsRetries = KMemoryRetry::kRetries;
    // While one lives, the first `tries` tellings of each news of a run's end find no memory
    // (std::bad_alloc), as exhausted memory makes them fail; and the first `spent` news give up
    // at once, as when their tellings found no memory for two minutes. For the tests; one at a
    // time.
    class RefusedEndNews
    {
    public:
        explicit RefusedEndNews(int tries, int spent = 0);
        ~RefusedEndNews();
        RefusedEndNews(const RefusedEndNews&) = delete;
        RefusedEndNews& operator=(const RefusedEndNews&) = delete;
        // Tellings refused so far.
        int refused() const;
    };
    static constexpr const char* kAbortedMessage = "Acquisition aborted by user.";

    // The check every run makes at its start, before any device moves: whether `bytes`, all
    // that the run will hold at its peak (its result, the camera's frames in flight, its
    // working memory), fits the memory an acquisition counts on (KMemoryBudget: the system's
    // reading and the kept blocks, the swap not counted, for the devices time the run) with the
    // margin every piece of work leaves free beside it. An empty text when it fits, or when
    // either figure is not known; otherwise the refusal, logged: "Not enough memory for the
    // acquisition: <needs> <bytes> and <margin> kept free beside it, <available> are
    // available." and what to do. needs is the subject and verb ("the spectrum needs"). A run
    // that fits enters admission (the run's memoryAdmission()) with bytes, which its planes
    // lower as they come and its end (releaseSystem) ends.
    static QString memoryRefusal(qint64 bytes, const QString& needs, KMemoryBudget::Admission& admission);
    // The refusal's text for a reading of `available` bytes, unlogged.
    static QString memoryRefusalText(qint64 bytes, const QString& needs, qint64 available);
    // Bytes of a plot of `points` points that a run fills one reading at a time: each point,
    // and the room its growing vector takes at a reallocation (the old vector and the new one,
    // twice as large, side by side).
    static qint64 plotBytes(qint64 points);

    // Calls handler as event() handles the run's events, in the run's thread: for what the run
    // does on the signal of an object of its own there (a timer's tick), which reaches it
    // through that object's events, not its own.
    void runAsEvent(const std::function<void()>& handler);

signals:
    void sigExecFinished(t_ExecState state, QString message);
    void sigNewData(KcDataCPtr data);
    void sigNewCube(KcCubeCPtr cube);
    void sigNewPlot(KcSpectrumCPtr spectrum);
    void sigSystemInUse(const KcComponentId& id, bool inUse);

public slots:
    // The kind's run, in the acquisition thread (reached by a queued connection).
    virtual void slotStart() = 0;

protected:
    // Every slot and timer event of the run comes through here (a timer object's tick through
    // runAsEvent), in the run's thread: an allocation that fails in one (the frame path's own
    // failures are handled where they happen) fails the run with "Not enough memory for the
    // acquisition: ..." and ends it (finish) with its partial cube, whatever it was waiting
    // for; the exception leaving the thread would end the program. Nothing that is said of it
    // meanwhile may throw in turn.
    bool event(QEvent* event) override;
    // Puts back the device settings the kind changed; called at the end whatever the outcome.
    virtual void restoreSettings() {}
    // A cube cut short (failure or abort) keeps the planes taken so far: the kind makes the
    // cube keys it wrote from its plan (a wavelength range, a count) describe those planes,
    // before the cube is handed over. Nothing to do for a kind that writes no such key.
    virtual void describeHeldPlanes(KcCube&) {}

    // Start of a run: claims the system, marks it in use (by the component the kind drives),
    // starts the clock and enters the running state. False when the system is held by another
    // (the run has then ended in error "System in use" without touching a device or putting
    // back settings) or when an abort came before (the run has then ended as aborted).
    bool beginRun(const KcComponentId& inUse);
    // The claim of beginRun, for the kinds that start otherwise: true when this run may use the
    // system (a lease of its own, its creator's, or no connected system to share it with).
    bool claimSystem();
    // Why claimSystem refused: "System in use", the system and the run that holds it (or, when
    // the run's thread could not be started, that failure and its cause).
    QString refusalMessage() const { return m_refusal; }
    // Gives back the system this run claimed, and lets go of its creator's lease; the run's
    // memory admission ends with it.
    void releaseSystem();
    // The first error wins: only a running acquisition takes a state and a message.
    void fail(const QString& message);
    // True (and the aborted state) when an abort was asked for.
    bool checkAbort();
    // Waits until the camera is idle, asking again after sleepMs on the instrument clock,
    // testing the abort flag between the queries (KcCameraAcqSupport::waitIdleForRun); gives
    // up after kCameraIdleTimeoutMs on that clock and at least 2 s of real time. 0 when idle;
    // otherwise the run has failed or was aborted. A failed query fails the run with
    // stateFailure (empty: the wait's own "Cannot get camera state").
    KError waitCameraIdle(KcProxyCamera& camera, int sleepMs, const QString& stateFailure = QString());
    // The end of a run: the result (or a partial cube marked "Cube/AcqStatus"), the settings
    // restored, the system released and the finished signal.
    void finish();

    QMap<QString, QVariant> ownInfo;
    int planeIndex = 0;
    QElapsedTimer clock;
    double elapsedTime = 0.0;

private:
    QSharedPointer<KcProxy> m_systemProxy;
    QSharedPointer<KcData> result;
    QString m_name;
    QString m_message;
    std::atomic<t_ExecState> m_execState{KExecState::Invalid};
    KcComponentId m_inUse;
    bool m_inUseSignalled = false;
    bool m_refused = false;
    QSharedPointer<KcSystemLease> m_givenLease;
    QSharedPointer<KcSystemLease> m_lease;
    QString m_refusal;
    // Why the run's thread could not be started; empty when it runs.
    QString m_threadFailure;
    // A run began (beginRun) and its end (finish) has not yet come to its end; and the run was
    // ended by a failed allocation (event), so that its kind's own end has nothing left to do.
    bool m_runOpen = false;
    bool m_endedOnFailedAllocation = false;
    // Tells news of the run's end by calling tell, again while it finds no memory.
    template <typename Tell> void tellEnd(Tell tell);
    // The end of a run a failed allocation cut short: finish() again while it finds no memory,
    // every kEndNewsRetryMs for two minutes at the most. No later event would end the run (its
    // frame watch may be gone with the failure), so that the run would hold its system and its
    // sequence for good, its cube without a window.
    void finishWithoutMemory();
    // An allocation failed in one of the run's events: the run fails and ends as event() says.
    void ranOutOfMemory();
};

#endif // KCSYSTEMACQ_H
