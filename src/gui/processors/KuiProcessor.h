#ifndef KUIPROCESSOR_H
#define KUIPROCESSOR_H

#include "data/KDataTypes.h"
#include "util/KError.h"

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <new>

class KcProcessor;
class KuiDataMgr;
class KuiProgressExplorer;
class KuiSeqNode;
class QWidget;

// Base of every processing command of the user interface. A command lives in the GUI thread
// for one run: the dispatcher creates it with new, may set its data window, and calls start
// once; from then on the command owns itself. start checks the data, asks for parameters,
// builds the worker and hands it over with attachWorker and startWorker. The base shows the
// worker's progress in the Progress dock, relays progress, description and abort to and from
// a sequencer node, keeps the source windows locked while the command runs, names the result
// and hands it to the data manager, reports a failure, and deletes the worker and itself.
//
// Result codes: 0 success; -1 a failed check before the worker starts; -1000 a cancelled
// dialog or an abort (passed over in silence); any other code is the worker's.
class KuiProcessor : public QObject
{
    Q_OBJECT
public:
    KuiProcessor(const QString& name, KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer);
    ~KuiProcessor() override;

    virtual void start(KuiSeqNode* node) = 0;

    void setName(const QString& name) { m_name = name; }
    QString getName() const { return m_name; }
    void setResultSuffix(const QString& suffix) { m_resultSuffix = suffix; }
    QString getResultSuffix() const { return m_resultSuffix; }
    void setMdiId(int id) { m_mdiId = id; }
    // The data window the command works on: when none was set, the active window at the
    // first call (-1 when there is none), kept from then on.
    int getMdiId();
    void setReplaceData(bool replace) { m_replaceData = replace; }
    bool getReplaceData() const { return m_replaceData; }
    KuiSeqNode* getNode() const { return m_node; }
    KcProcessor* getWorker() const { return m_worker; }
    QList<int> getLockedIds() const { return m_lockedIds; }

    void lockData(int id);
    void unlockAllData();

    // Takes the worker over and wires it to this command, a progress row and the node, and
    // tells it that its result is shown (KcProcessor::setResultShown); does not start its
    // thread.
    void attachWorker(KcProcessor* worker);
    // Starts the worker's thread; one the system refuses ends the command at once in error,
    // the box (or the node) naming that cause.
    void startWorker();

    // Runs start, one of this command's start operations (start(node), or another one the
    // command offers). A start that finds no memory (std::bad_alloc) may leave windows locked
    // and a worker made: the command then ends as endStartWithoutMemory says.
    template <typename Start>
    void guardStart(Start&& start)
    {
        try {
            start();
        } catch (const std::bad_alloc&) {
            endStartWithoutMemory();
        }
    }
    // Ends a start that found no memory: gives back the windows the command locked and the
    // worker it made, says that the processing could not start for want of memory and what to
    // do (in the box, or to its node, which ends in error), and goes. When that finds no
    // memory either, the windows and the worker go back all the same and std::bad_alloc is
    // thrown on, for whoever started the command.
    void endStartWithoutMemory();

    // The cause a start that finds no memory gives: "The <name> process cannot start: not
    // enough memory was left to prepare it." and what to do.
    static QString noMemoryToStartText(const QString& name);
    // The box of a command named name that failed ("Failure with the <name> process!", then
    // details, one a line; over the data windows of dataMgr), and its log line. For a command
    // that could not even be made; a command's own end shows it through slotProcessDone.
    static void showFailure(KuiDataMgr* dataMgr, const QString& name, const QStringList& details);

    // The points of a start where the tests make the memory run out: the command's own making
    // (its constructor), once a window is locked (before the dialog and the worker are made),
    // when the worker is attached, and when a result made without a worker is copied for its
    // window.
    enum class StartStep { Made, SourceLocked, WorkerAttached, ResultCopied };
    // While one lives, the first pass through step finds no memory (std::bad_alloc), as when
    // the memory is exhausted. For the tests; one at a time.
    class RefusedMemory
    {
    public:
        explicit RefusedMemory(StartStep step);
        ~RefusedMemory();
        RefusedMemory(const RefusedMemory&) = delete;
        RefusedMemory& operator=(const RefusedMemory&) = delete;
        // Passes refused so far.
        int refused() const;
    };

    // A name for new data that no open image or cube window shows: base + suffix, else
    // base + suffix + "(n)" with the smallest n from 1 up that is free.
    static QString makeUniqueDataName(KuiDataMgr* dataMgr, const QString& base, const QString& suffix);

    // The user's answer to a question of this command, shown as a question or, with
    // asWarning, as a warning box. A command started by a sequencer node never waits on a
    // modal box: it takes nodeAnswer (the default answer unless given) and logs the question.
    QMessageBox::StandardButton askQuestion(QWidget* parent, const QString& title, const QString& text,
                                            QMessageBox::StandardButtons buttons,
                                            QMessageBox::StandardButton defaultAnswer, bool asWarning = false,
                                            QMessageBox::StandardButton nodeAnswer = QMessageBox::NoButton);

signals:
    void sigNewCube(KcCubeCPtr cube);
    void sigNewCube(KcCubeCPtr cube, int id);
    void sigNewPlot(KcSpectrumCPtr spectrum);
    void sigNewPlot(KcSpectrumCPtr spectrum, int id);
    void sigExecFinished(t_ExecState state, QString message);
    // The command has ended, whoever started it: 0 success, KErr::Aborted an abort, any other
    // code a failure (its box, if any, has been answered). Emitted once, just before the
    // command goes.
    void sigEnded(KError code);

public slots:
    void slotProcessDone(KError code);
    void slotProcessDone(KError code, KcCubePtr cube);
    void slotProcessDone(KError code, KcCubeCPtr cube);
    void slotProcessDone(KError code, KcSpectrumPtr spectrum);
    void slotProcessDone(KError code, KcSpectrumCPtr spectrum);

protected:
    // Stores the node; every start operation calls it first. The node hears how the command
    // ended whatever the way, also when it ends before a worker was attached.
    void setNode(KuiSeqNode* node);
    KuiDataMgr* dataMgr() const { return m_dataMgr; }
    KuiProgressExplorer* progressExplorer() const { return m_progressExplorer; }
    // Lines the failure box shows below "Failure with the %1 process!"; cause is the first
    // failure the worker logged (empty when none). None by default: a file command names its
    // file and the cause.
    virtual QStringList failureDetails(const QString& cause) const;
    // With shown, a failure box that has no other lines names its cause ("Cause: ..."): what
    // failWithCause gave, else what the worker logged first. Off by default: most workers'
    // failure lines are written for the log.
    void setCauseShown(bool shown) { m_causeShown = shown; }
    // Ends the command in failure before a worker runs, with the cause its box names.
    void failWithCause(const QString& cause);

private:
    static void failIfRefused(StartStep step);
    // What a start that failed holds goes back, whatever else fails: its windows are unlocked,
    // its progress row removed, and the command (with its worker) deleted later.
    void giveBackAfterFailedStart() noexcept;
    // Makes cause the command's failure cause, whatever its worker logged.
    void setCause(const QString& cause);

    template <typename T>
    void deliverResult(KError code, QSharedPointer<const T> result,
                       void (KuiProcessor::*toNewWindow)(QSharedPointer<const T>),
                       void (KuiProcessor::*toWindow)(QSharedPointer<const T>, int));

    QString m_name;
    QString m_resultSuffix;
    KuiDataMgr* m_dataMgr;
    KuiProgressExplorer* m_progressExplorer;
    KuiSeqNode* m_node = nullptr;
    KcProcessor* m_worker = nullptr;
    int m_mdiId = -1;
    bool m_replaceData = false;
    QList<int> m_lockedIds;
    // The first failure the worker's thread logged; shared with that thread.
    std::shared_ptr<struct t_WorkerFailure> m_failure;
    // Why the command could not start, when it could not (its worker's thread refused, or no
    // memory left for its start), or why its result could not be opened.
    QString m_startFailure;
    bool m_causeShown = false;
};

#endif // KUIPROCESSOR_H
