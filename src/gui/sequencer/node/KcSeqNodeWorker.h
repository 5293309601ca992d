#ifndef KCSEQNODEWORKER_H
#define KCSEQNODEWORKER_H

#include "data/KDataTypes.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

// Base of the workers that do a node's work in the node's own thread (KuiSeqNodeThread): a
// delay's count, a component's set-up. A worker shares the stop flag with the node and tells
// its end through sigFinished, queued into the node's thread.
//
// Its slots run from events of its thread. A failed allocation in one (std::bad_alloc) would
// leave the thread's event loop for the application, which only logs it: the node would wait
// for good for an end that never comes, and its abort could not end it either. The worker ends
// the node's step in error instead, with its memory message. Telling that end needs memory as
// well: it is told again while the memory is short, as KMemoryRetry tells (two minutes at the
// most), and given up once the node's thread is asked to end (the node is going).
class KcSeqNodeWorker : public QObject
{
    Q_OBJECT
public:
    ~KcSeqNodeWorker() override;

signals:
    void sigFinished(t_ExecState state, QString message);

protected:
    // memoryMessage: the end of a step whose slot found no memory ("Not enough memory for ...").
    KcSeqNodeWorker(std::shared_ptr<std::atomic<bool>> stop, const QString& memoryMessage);

    bool event(QEvent* event) override;

    bool isStopped() const { return m_stop->load(); }
    // Lets go of what the node handed over for the step that found no memory, before its end
    // is told; throws nothing.
    virtual void dropStep() noexcept {}

private:
    // Logs the memory message and tells the end in error; throws nothing.
    void endWithoutMemory() noexcept;

    std::shared_ptr<std::atomic<bool>> m_stop;
    // Made with the worker: copying it later takes no memory.
    const QString m_memoryMessage;
};

#endif // KCSEQNODEWORKER_H
