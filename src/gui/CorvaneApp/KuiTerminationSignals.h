#ifndef KUITERMINATIONSIGNALS_H
#define KUITERMINATIONSIGNALS_H

#include <QObject>

#include <csignal>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP end the program in order instead of killing it. The handler
// only writes the signal's number into one end of a socket pair (nothing else is safe in a
// signal handler); a notifier on the other end brings it into the event loop, where
// sigTerminationRequested is emitted. Each handler serves once: a second signal of the same
// kind ends the program at once, as it would have without this object.
// One object per process (a second one installs nothing).
class KuiTerminationSignals : public QObject
{
    Q_OBJECT
public:
    explicit KuiTerminationSignals(QObject* parent = nullptr);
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
