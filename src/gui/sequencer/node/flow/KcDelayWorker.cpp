#include "KcDelayWorker.h"

#include "drivers/KdClock.h"

#include <cmath>

KcDelayWorker::KcDelayWorker(std::shared_ptr<std::atomic<bool>> stop)
    : KcSeqNodeWorker(std::move(stop), QStringLiteral("Not enough memory for the delay: it was stopped."))
{
}

KcDelayWorker::~KcDelayWorker() = default;

void KcDelayWorker::slotExecute(double seconds)
{
    // NaN and negative waits are no wait; an infinite or huge one is bounded by the stop
    // flag only, so the target is kept as a double.
    const double target = seconds > 0.0 ? seconds * 1000.0 : 0.0;
    const std::int64_t start = kdNowMs();
    double elapsed = 0.0;
    QString lastText;
    while (elapsed < target) {
        if (isStopped())
            break;
        kdSleepMs(stepMs);
        emit sigProgress(elapsed / target);
        const double wholeSeconds = std::floor(elapsed / 1000.0);
        const QString text = QStringLiteral("Wait %1 second(s) (Remains %2 seconds)")
                                 .arg(QString::number(seconds, 'g', 6))
                                 .arg(QString::number(std::ceil(seconds - wholeSeconds), 'f', 0));
        if (text != lastText) {
            lastText = text;
            emit sigDescription(text);
        }
        elapsed = double(kdNowMs() - start);
    }
    if (isStopped())
        emit sigFinished(KExecState::Aborted, QStringLiteral("Aborted by user"));
    else
        emit sigFinished(KExecState::Done, QStringLiteral("Executed Successfully"));
}
