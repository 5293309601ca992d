#include "KuiProcessor.h"

#include "data/KcCube.h"
#include "data/KcSpectrum.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/CorvaneApp/KuiDialogs.h"
#include "gui/data-viewer/mdi/KuiMdiArea.h"
#include "gui/data-viewer/mdi/KuiMdiChildImageViewer.h"
#include "gui/processors/progress/KuiProcProgressWidget.h"
#include "gui/processors/progress/KuiProgressExplorer.h"
#include "gui/sequencer/node/KuiSeqNode.h"
#include "processor/KcProcessor.h"
#include "util/KFailureCapture.h"
#include "util/KLog.h"
#include "util/KSystemMemory.h"
#include "util/KThreadStart.h"

#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>

struct t_WorkerFailure {
    QMutex mutex;
    QString cause;
};

namespace {

// The step the tests refuse (-1: none) and the passes refused so far.
std::atomic<int> startRefusedStep{-1};
std::atomic<int> startRefused{0};

} // namespace

void KuiProcessor::failIfRefused(StartStep step)
{
    int refused = int(step);
    if (startRefusedStep.load() != refused || !startRefusedStep.compare_exchange_strong(refused, -1))
        return;
    ++startRefused;
    throw std::bad_alloc();
}

KuiProcessor::RefusedMemory::RefusedMemory(StartStep step)
{
    startRefused = 0;
    startRefusedStep = int(step);
}

KuiProcessor::RefusedMemory::~RefusedMemory()
{
    startRefusedStep = -1;
}

int KuiProcessor::RefusedMemory::refused() const
{
    return startRefused.load();
}

KuiProcessor::KuiProcessor(const QString& name, KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer)
    : QObject(nullptr)
    , m_name(name)
    , m_dataMgr(dataMgr)
    , m_progressExplorer(progressExplorer)
{
    failIfRefused(StartStep::Made);
    if (!m_dataMgr)
        return;
    connect(this, qOverload<KcCubeCPtr>(&KuiProcessor::sigNewCube), m_dataMgr,
            qOverload<KcCubeCPtr>(&KuiDataMgr::slotNewCube));
    connect(this, qOverload<KcCubeCPtr, int>(&KuiProcessor::sigNewCube), m_dataMgr,
            qOverload<KcCubeCPtr, int>(&KuiDataMgr::slotNewCube));
    // Spectrum results go to the graph windows; they are wired by name so that a data
    // manager without graph windows yet simply has no receiver.
    const QMetaObject* meta = m_dataMgr->metaObject();
    if (meta->indexOfSlot("slotNewPlot(KcSpectrumCPtr)") >= 0)
        connect(this, SIGNAL(sigNewPlot(KcSpectrumCPtr)), m_dataMgr, SLOT(slotNewPlot(KcSpectrumCPtr)));
    if (meta->indexOfSlot("slotNewPlot(KcSpectrumCPtr,int)") >= 0)
        connect(this, SIGNAL(sigNewPlot(KcSpectrumCPtr, int)), m_dataMgr, SLOT(slotNewPlot(KcSpectrumCPtr, int)));
}

KuiProcessor::~KuiProcessor()
{
    delete m_worker; // waits for its thread
    m_worker = nullptr;
}

int KuiProcessor::getMdiId()
{
    if (m_mdiId < 0)
        m_mdiId = m_dataMgr ? m_dataMgr->currentMdiId() : -1;
    return m_mdiId;
}

void KuiProcessor::setNode(KuiSeqNode* node)
{
    if (m_node == node)
        return;
    if (m_node)
        disconnect(this, &KuiProcessor::sigExecFinished, m_node, &KuiSeqNode::slotExecFinished);
    m_node = node;
    if (m_node)
        connect(this, &KuiProcessor::sigExecFinished, m_node, &KuiSeqNode::slotExecFinished);
}

void KuiProcessor::lockData(int id)
{
    if (!m_dataMgr)
        return;
    // Counted before it is locked: a lock whose showing finds no memory is given back too.
    m_lockedIds << id;
    m_dataMgr->setDataLocked(id, true);
    m_dataMgr->slotMdiDeleted();
    failIfRefused(StartStep::SourceLocked);
}

void KuiProcessor::unlockAllData()
{
    if (!m_dataMgr) {
        m_lockedIds.clear();
        return;
    }
    for (int id : qAsConst(m_lockedIds))
        m_dataMgr->setDataLocked(id, false);
    m_lockedIds.clear();
    m_dataMgr->slotMdiDeleted();
}

void KuiProcessor::attachWorker(KcProcessor* worker)
{
    m_worker = worker;
    if (!worker)
        return;
    failIfRefused(StartStep::WorkerAttached);
    // What the command makes goes to a window (a new one, or the one whose data it replaces):
    // the window's pictures count in what the worker checks before it takes any memory.
    worker->setResultShown(true);
    connect(worker, &KcProcessor::sigProcessDone, this,
            qOverload<KError, KcCubeCPtr>(&KuiProcessor::slotProcessDone));
    // started() comes in the worker's new thread before its run: what that thread logs as a
    // failure from then on is the cause this command shows if it fails. The thread's sink
    // ends with the thread; the shared record outlives whichever of the two ends last.
    m_failure = std::make_shared<t_WorkerFailure>();
    std::weak_ptr<t_WorkerFailure> failure = m_failure;
    connect(
        worker, &QThread::started, worker,
        [failure] {
            KFailureCapture::setThreadSink([failure](const QString& message) {
                if (const std::shared_ptr<t_WorkerFailure> record = failure.lock()) {
                    QMutexLocker lock(&record->mutex);
                    if (record->cause.isEmpty())
                        record->cause = message;
                }
            });
        },
        Qt::DirectConnection);

    auto* row = new KuiProcProgressWidget(worker->getId());
    connect(worker, &KcProcessor::sigProgress, row, &KuiProcProgressWidget::slotSetProcessingProgress);
    connect(worker, &KcProcessor::sigDescription, row, &KuiProcProgressWidget::slotSetProcessingMessage);
    connect(row, &KuiProcProgressWidget::sigAbortProcess, worker, &KcProcessor::slotAbort);
    if (m_progressExplorer)
        m_progressExplorer->addProgressWidget(row);
    else
        row->deleteLater();

    if (m_node) {
        connect(worker, &KcProcessor::sigProgress, m_node, &KuiSeqNode::slotProgressChanged);
        connect(worker, &KcProcessor::sigDescription, m_node, &KuiSeqNode::sigDescriptionChanged);
        connect(m_node, &KuiSeqNode::sigAbort, worker, &KcProcessor::slotAbort);
    }
}

void KuiProcessor::startWorker()
{
    if (!m_worker)
        return;
    QString reason;
    if (KThreadStart::start(*m_worker, QThread::InheritPriority, &reason))
        return;
    // A worker whose thread the system refused never runs: the command ends here in error,
    // with that cause, and gives its windows and progress row back.
    m_startFailure = KThreadStart::failureMessage(QStringLiteral("The %1 process").arg(m_name), reason);
    slotProcessDone(KErr::Failure);
}

void KuiProcessor::setCause(const QString& cause)
{
    if (!m_failure)
        m_failure = std::make_shared<t_WorkerFailure>();
    QMutexLocker lock(&m_failure->mutex);
    m_failure->cause = cause;
}

void KuiProcessor::failWithCause(const QString& cause)
{
    setCause(cause);
    slotProcessDone(KErr::Failure);
}

QString KuiProcessor::noMemoryToStartText(const QString& name)
{
    return QStringLiteral("The %1 process cannot start: not enough memory was left to prepare it. %2")
        .arg(name, KSystemMemory::whatToDoText());
}

void KuiProcessor::endStartWithoutMemory()
{
    try {
        m_startFailure = noMemoryToStartText(m_name);
        KLOG_FAILURE(m_startFailure);
        slotProcessDone(KErr::OutOfMemory);
    } catch (const std::bad_alloc&) {
        giveBackAfterFailedStart();
        throw;
    }
}

void KuiProcessor::giveBackAfterFailedStart() noexcept
{
    for (int id : qAsConst(m_lockedIds)) {
        try {
            if (m_dataMgr)
                m_dataMgr->setDataLocked(id, false);
        } catch (const std::bad_alloc&) {
            // The cube's own mark goes first; only its window may still look locked.
        }
    }
    m_lockedIds.clear();
    try {
        if (m_worker && m_progressExplorer)
            m_progressExplorer->removeProgressWidget(m_worker->getId());
        // The worker goes with the command; its thread never started.
        deleteLater();
    } catch (const std::bad_alloc&) {
    }
}

QStringList KuiProcessor::failureDetails(const QString& cause) const
{
    Q_UNUSED(cause);
    return QStringList();
}

void KuiProcessor::slotProcessDone(KError code)
{
    // Why the worker failed, as its thread logged it.
    QString cause;
    if (m_failure) {
        QMutexLocker lock(&m_failure->mutex);
        cause = m_failure->cause;
    }
    // A worker that ran out of memory says what its result needed and what was available:
    // that is the cause, whatever it logged before.
    QString memory;
    if (code == KErr::OutOfMemory && m_worker) {
        memory = m_worker->getErrorMessage();
        if (memory.isEmpty())
            memory = KcProcessor::outOfMemoryMessage(-1, -1);
        cause = memory;
    }
    if (!m_startFailure.isEmpty())
        cause = m_startFailure;
    if (m_worker) {
        if (m_progressExplorer)
            m_progressExplorer->removeProgressWidget(m_worker->getId());
        m_worker->deleteLater();
        m_worker = nullptr;
    }
    unlockAllData();

    if (code != 0 && code != KErr::Aborted) {
        QStringList details = failureDetails(cause);
        if (details.isEmpty() && !m_startFailure.isEmpty())
            details << m_startFailure;
        if (details.isEmpty() && !memory.isEmpty())
            details << memory;
        if (details.isEmpty() && m_causeShown && !cause.isEmpty())
            details << QStringLiteral("Cause: ") + cause;
        // A command run by a sequence must not stop it on a modal box: the node hears of the
        // failure through its state, and the log keeps the text.
        if (!m_node)
            showFailure(m_dataMgr, m_name, details);
        else
            KLOG_FAILURE_AT(0, QString("Failure with the %1 process!").arg(m_name));
    }

    if (m_node) {
        if (code == 0)
            emit sigExecFinished(KExecState::Done, QString());
        else if (code == KErr::Aborted)
            emit sigExecFinished(KExecState::Aborted, QString());
        else if (!m_startFailure.isEmpty())
            emit sigExecFinished(KExecState::Error, m_startFailure);
        else if (!memory.isEmpty())
            emit sigExecFinished(KExecState::Error, memory);
        else
            emit sigExecFinished(KExecState::Error, QString("An error happend during the %1").arg(m_name));
    }
    emit sigEnded(code);
    deleteLater();
}

void KuiProcessor::showFailure(KuiDataMgr* dataMgr, const QString& name, const QStringList& details)
{
    const QString text = QString("Failure with the %1 process!").arg(name);
    // The fixed first line keeps the box plain text whatever a file name below holds.
    const QString shown = details.isEmpty() ? text : text + QLatin1Char('\n') + details.join(QLatin1Char('\n'));
    KuiDialogs::warning(dataMgr ? dataMgr->mdiArea() : nullptr, QStringLiteral("Processing"), shown);
    KLOG_FAILURE_AT(0, text);
}

void KuiProcessor::slotProcessDone(KError code, KcCubePtr cube)
{
    slotProcessDone(code, KcCubeCPtr(cube));
}

// A result is renamed on a copy; replacing the source window's data without a suffix keeps
// the worker's own object and name.
template <typename T>
void KuiProcessor::deliverResult(KError code, QSharedPointer<const T> result,
                                 void (KuiProcessor::*toNewWindow)(QSharedPointer<const T>),
                                 void (KuiProcessor::*toWindow)(QSharedPointer<const T>, int))
{
    if (code == 0 && result) {
        try {
            failIfRefused(StartStep::ResultCopied);
            QSharedPointer<T> copy(result->clone());
            copy->setName(makeUniqueDataName(m_dataMgr, result->getName(), m_resultSuffix));
            if (m_replaceData && m_mdiId > 0)
                (this->*toWindow)(m_resultSuffix.isEmpty() ? result : QSharedPointer<const T>(copy), m_mdiId);
            else
                (this->*toNewWindow)(QSharedPointer<const T>(copy));
        } catch (const std::bad_alloc&) {
            // A result made in the start itself: the start's own guard ends the command.
            if (!m_worker)
                throw;
            // The worker's result could not even be copied: the command ends in error, saying
            // so, and gives its windows back, instead of leaving them locked for good.
            m_startFailure = QStringLiteral("The %1 process ended, but not enough memory was left to open its "
                                            "result: it was dropped. %2")
                                 .arg(m_name, KSystemMemory::whatToDoText());
            KLOG_FAILURE(m_startFailure);
            code = KErr::OutOfMemory;
        }
    }
    slotProcessDone(code);
}

void KuiProcessor::slotProcessDone(KError code, KcCubeCPtr cube)
{
    deliverResult<KcCube>(code, cube, qOverload<KcCubeCPtr>(&KuiProcessor::sigNewCube),
                          qOverload<KcCubeCPtr, int>(&KuiProcessor::sigNewCube));
}

void KuiProcessor::slotProcessDone(KError code, KcSpectrumPtr spectrum)
{
    slotProcessDone(code, KcSpectrumCPtr(spectrum));
}

void KuiProcessor::slotProcessDone(KError code, KcSpectrumCPtr spectrum)
{
    deliverResult<KcSpectrum>(code, spectrum, qOverload<KcSpectrumCPtr>(&KuiProcessor::sigNewPlot),
                              qOverload<KcSpectrumCPtr, int>(&KuiProcessor::sigNewPlot));
}

QString KuiProcessor::makeUniqueDataName(KuiDataMgr* dataMgr, const QString& base, const QString& suffix)
{
    QString candidate = base + suffix;
    if (!dataMgr)
        return candidate;
    QStringList names;
    for (int id : dataMgr->mdiIds()) {
        KuiMdiChildImageViewer* viewer = dataMgr->imageViewerById(id);
        if (viewer && viewer->getData())
            names << viewer->getData()->getName();
    }
    // Names are compared exactly (case-sensitive); graph windows and empty windows do not count.
    for (int n = 1; names.contains(candidate); ++n)
        candidate = base + suffix + "(" + QString::number(n) + ")";
    return candidate;
}

QMessageBox::StandardButton KuiProcessor::askQuestion(QWidget* parent, const QString& title, const QString& text,
                                                      QMessageBox::StandardButtons buttons,
                                                      QMessageBox::StandardButton defaultAnswer, bool asWarning,
                                                      QMessageBox::StandardButton nodeAnswer)
{
    if (m_node) {
        const QMessageBox::StandardButton answer = nodeAnswer == QMessageBox::NoButton ? defaultAnswer : nodeAnswer;
        // One log line per question, whatever line breaks the box text holds.
        KLog::instance()->log(2, QString("%1 run by a sequence: the question \"%2\" took the answer %3.")
                                     .arg(m_name, text.simplified(),
                                          answer == QMessageBox::Yes  ? QStringLiteral("Yes")
                                          : answer == QMessageBox::No ? QStringLiteral("No")
                                                                      : QString::number(int(answer))));
        return answer;
    }
    return asWarning ? KuiDialogs::warning(parent, title, text, buttons, defaultAnswer)
                     : KuiDialogs::question(parent, title, text, buttons, defaultAnswer);
}
