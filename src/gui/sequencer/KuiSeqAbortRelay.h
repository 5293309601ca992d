#ifndef KUISEQABORTRELAY_H
#define KUISEQABORTRELAY_H

#include <QObject>

// The abort signal of a sequence editor. Every node of the sequence connects it to its own
// sigAbort and so passes the request on to the work it runs.
class KuiSeqAbortRelay : public QObject
{
    Q_OBJECT
public:
    explicit KuiSeqAbortRelay(QObject* parent = nullptr);
    ~KuiSeqAbortRelay() override;

signals:
    void sigAbort();
};

#endif // KUISEQABORTRELAY_H
