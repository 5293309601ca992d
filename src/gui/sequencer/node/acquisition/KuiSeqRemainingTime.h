#ifndef KUISEQREMAININGTIME_H
#define KUISEQREMAININGTIME_H

#include <QElapsedTimer>
#include <QString>

// The remaining time of an acquisition node's run as its description shows it: an estimate
// from the progress once the run has lasted a second, counted down between estimates.
class KuiSeqRemainingTime
{
public:
    // A run begins: no estimate yet, the run clock started.
    void start();
    // A run ended: no estimate, no clock.
    void stop();
    // A new progress fraction (0 to 1): after the first second and above 0.1 % progress the
    // remaining time is estimated again.
    void progress(double fraction);
    // " (Remains m:ss)" or " (Remains h:mm:ss)", or empty without an estimate.
    QString text() const;
    // The text for a remaining time in milliseconds counted since an estimate made elapsedMs
    // ago (the second being counted is shown: one second is added before truncation).
    static QString format(double remainingMs, qint64 elapsedMs);

    double estimate() const { return m_estimateMs; }

private:
    QElapsedTimer m_run;
    QElapsedTimer m_sinceEstimate;
    double m_estimateMs = -1.0;
};

#endif // KUISEQREMAININGTIME_H
