#ifndef KUITERMINATIONSIGNALS_H
#define KUITERMINATIONSIGNALS_H

#include <QObject>

#include <csignal>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP end the program in order instead of killing it. The handler
// only writes the signal's number into one end of a socket pair (nothing else is safe in a
// signal handler); a notifier on the other end brings it into the event loop, where
// sigTerminationRequested is emitted. Once the event loop has taken a signal, the closing it
// started (which saves what the user has not saved, within its own time bounds) is not cut
// short: further signals reach the event loop too, so that a second Ctrl+C is logged and the
// closing goes on. Only while the event loop has taken none for unansweredLimitMs, which means
// it is stuck, does a repeated signal end the program at once, as it would have without this
// object. SIGKILL ends the program whatever happens.
// One object per process (a second one installs nothing).
class KuiTerminationSignals : public QObject
{
    Q_OBJECT
public:
    // How long a signal may wait for the event loop before a repeated one ends the program.
    static constexpr int kUnansweredLimitMs = 5000;

    explicit KuiTerminationSignals(QObject* parent = nullptr, int unansweredLimitMs = kUnansweredLimitMs);
    // Restores the dispositions it replaced and closes the pair.
    ~KuiTerminationSignals() override;

    bool isInstalled() const { return m_notifier != nullptr; }

signals:
    void sigTerminationRequested(int signal);

private slots:
    void slotReadSignals();

private:
    QSocketNotifier* m_notifier = nullptr;
    struct sigaction m_previous[3];
};

#endif // KUITERMINATIONSIGNALS_H
