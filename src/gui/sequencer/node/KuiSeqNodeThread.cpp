#include "KuiSeqNodeThread.h"

#include "KuiSeqNode.h"
#include "util/KLog.h"
#include "util/KThreadStart.h"

#include <QThread>

KuiSeqNodeThread::KuiSeqNodeThread(KuiSeqNode* node, const QString& name, unsigned long waitMs)
    : m_stop(std::make_shared<std::atomic<bool>>(false)), m_thread(std::make_unique<QThread>()), m_waitMs(waitMs)
{
    m_thread->setObjectName(name);
    const std::shared_ptr<std::atomic<bool>> stop = m_stop;
    m_abort = QObject::connect(
        node, &KuiSeqNode::sigAbort, node, [stop]() { stop->store(true); }, Qt::DirectConnection);
}

KuiSeqNodeThread::~KuiSeqNodeThread()
{
    // A thread made for a start that failed must not leave its abort behind on the node.
    QObject::disconnect(m_abort);
    m_stop->store(true);
    // A worker still telling its end without memory gives up: the node is going.
    m_thread->requestInterruption();
    m_thread->quit();
    if (!m_thread->wait(m_waitMs)) {
        KLOG_FAILURE(QStringLiteral("Sequencer node thread %1 did not end, it is left running")
                         .arg(m_thread->objectName()));
        m_thread.release();
        return;
    }
    delete m_worker;
}

void KuiSeqNodeThread::adopt(KcSeqNodeWorker* worker)
{
    m_worker = worker;
    m_worker->moveToThread(m_thread.get());
}

bool KuiSeqNodeThread::prepareRun(bool stopped, QString* failure)
{
    m_stop->store(stopped);
    if (m_thread->isRunning())
        return true;
    QString reason;
    if (KThreadStart::start(*m_thread, QThread::InheritPriority, &reason))
        return true;
    if (failure)
        *failure = KThreadStart::failureMessage(QStringLiteral("The node"), reason);
    return false;
}
