#include "KuiTerminationSignals.h"

#include "util/KLog.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
const int handledSignals[3] = {SIGTERM, SIGINT, SIGHUP};

// The socket pair: the handler writes into [0], the event loop reads [1]. Plain ints that the
// handler only reads.
volatile sig_atomic_t writeEnd = -1;
int readEnd = -1;

// What the handler needs to tell a stuck event loop from a busy closing. Lock-free atomics
// only: they are safe in a signal handler.
std::atomic<bool> terminationTaken{false};          // the event loop has read a signal
std::atomic<long long> terminationFirstWaiting{0};  // monotonic ms of the first unread one, 0: none
std::atomic<int> terminationUnansweredLimit{KuiTerminationSignals::kUnansweredLimitMs};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<long long>::is_always_lock_free
                  && std::atomic<int>::is_always_lock_free,
              "the termination handler uses lock-free atomics only");

long long terminationMonotonicMs()
{
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now); // async-signal-safe
    const long long ms = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    return ms > 0 ? ms : 1;
}

extern "C" void onTerminationSignal(int signal)
{
    const int savedErrno = errno;
    if (!terminationTaken.load()) {
        const long long now = terminationMonotonicMs();
        long long first = 0;
        if (!terminationFirstWaiting.compare_exchange_strong(first, now)
            && now - first >= terminationUnansweredLimit.load()) {
            // The event loop has not answered for that long: nothing would save anything, and
            // the user who repeats the signal wants the program gone. The signal stays blocked
            // until this handler returns and is then delivered with the default action.
            struct sigaction fallback;
            std::memset(&fallback, 0, sizeof(fallback));
            fallback.sa_handler = SIG_DFL;
            sigemptyset(&fallback.sa_mask);
            ::sigaction(signal, &fallback, nullptr);
            ::raise(signal);
            errno = savedErrno;
            return;
        }
    }
    const unsigned char number = static_cast<unsigned char>(signal);
    // Non-blocking: when the pair is full the signal is already on its way.
    const ssize_t written = ::write(writeEnd, &number, 1);
    (void)written;
    errno = savedErrno;
}
}

KuiTerminationSignals::KuiTerminationSignals(QObject* parent, int unansweredLimitMs)
    : QObject(parent)
{
    std::memset(m_previous, 0, sizeof(m_previous));
    if (readEnd >= 0)
        return; // another object serves the process
    terminationTaken.store(false);
    terminationFirstWaiting.store(0);
    terminationUnansweredLimit.store(unansweredLimitMs > 0 ? unansweredLimitMs : 0);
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
    // The handler stays in place after a signal: a second Ctrl+C during the closing must not
    // take away what the closing is about to save.
    action.sa_flags = SA_RESTART;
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
        // From here on the closing is under way: repeated signals are only reported.
        terminationTaken.store(true);
        for (ssize_t i = 0; i < count; ++i)
            emit sigTerminationRequested(numbers[i]);
    }
}
