#include "KuiTerminationSignals.h"

#include "util/KLog.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
const int handledSignals[3] = {SIGTERM, SIGINT, SIGHUP};

// The socket pair: the handler writes into [0], the event loop reads [1]. Plain ints that the
// handler only reads.
volatile sig_atomic_t writeEnd = -1;
int readEnd = -1;

extern "C" void onTerminationSignal(int signal)
{
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // Non-blocking: when the pair is full the signal is already on its way.
    const ssize_t written = ::write(writeEnd, &number, 1);
    (void)written;
    errno = savedErrno;
}
}

KuiTerminationSignals::KuiTerminationSignals(QObject* parent)
    : QObject(parent)
{
    std::memset(m_previous, 0, sizeof(m_previous));
    if (readEnd >= 0)
        return; // another object serves the process
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        KLOG_FAILURE(QString("Termination signals: no socket pair: %1.").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    for (int fd : pair)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    writeEnd = pair[0];
    readEnd = pair[1];
    m_notifier = new QSocketNotifier(readEnd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &KuiTerminationSignals::slotReadSignals);

    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (int i = 0; i < 3; ++i)
        ::sigaction(handledSignals[i], &action, &m_previous[i]);
}

KuiTerminationSignals::~KuiTerminationSignals()
{
    if (!m_notifier)
        return;
    for (int i = 0; i < 3; ++i)
        ::sigaction(handledSignals[i], &m_previous[i], nullptr);
    delete m_notifier;
    m_notifier = nullptr;
    const int oldWrite = writeEnd;
    writeEnd = -1;
    ::close(oldWrite);
    ::close(readEnd);
    readEnd = -1;
}

void KuiTerminationSignals::slotReadSignals()
{
    unsigned char numbers[16];
    for (;;) {
        const ssize_t count = ::read(readEnd, numbers, sizeof(numbers));
        if (count <= 0)
            break;
        for (ssize_t i = 0; i < count; ++i)
            emit sigTerminationRequested(numbers[i]);
    }
}
