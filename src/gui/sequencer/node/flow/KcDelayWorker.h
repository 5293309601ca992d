#ifndef KCDELAYWORKER_H
#define KCDELAYWORKER_H

#include "gui/sequencer/node/KcSeqNodeWorker.h"

#include <QString>

#include <atomic>
#include <memory>

// Counts a delay node's wait in the node's own thread, on the injectable clock, in steps of
// 50 ms. It reports through signals only (queued into the GUI thread); the one value it shares
// with the node is the stop flag, an atomic that the node raises on abort and on destruction.
// A count that finds no memory ends in 4 "Not enough memory for the delay: it was stopped."
class KcDelayWorker : public KcSeqNodeWorker
{
    Q_OBJECT
public:
    explicit KcDelayWorker(std::shared_ptr<std::atomic<bool>> stop);
    ~KcDelayWorker() override;

    static constexpr int stepMs = 50;

public slots:
    // Waits the given seconds (nothing for 0, less or not a number) unless stopped; ends
    // with 3 "Executed Successfully", or 6 "Aborted by user".
    void slotExecute(double seconds);

signals:
    void sigProgress(double progress);
    // The countdown text, sent only when it changes (once a second).
    void sigDescription(QString text);
};

#endif // KCDELAYWORKER_H
