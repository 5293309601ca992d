/*
 * Writes the adjustment as decimal text into the child's oom_score_adj file under /proc. Failures
 * of opening and writing are gathered in one error number, which decides the result and supplies
 * the text of the log line.
 */
#include "KChildProcess.h"

#include "util/KLog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

bool KChildProcess::markFirstToEnd(qint64 pid)
{
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%lld/oom_score_adj", static_cast<long long>(pid));
    char value[16];
    const int length = std::snprintf(value, sizeof(value), "%d", kFirstToEndScore);
    int error = 0;
    const int fd = pid > 0 ? ::open(path, O_WRONLY | O_CLOEXEC) : -1;
    if (fd < 0) {
        // A pid of zero or below opens nothing and is reported as a process that does not exist.
        error = pid > 0 ? errno : ESRCH;
    } else {
        ssize_t written = -1;
        do
            written = ::write(fd, value, size_t(length));
        while (written < 0 && errno == EINTR);
        // errno is read before close can change it; a short write sets no errno, so it counts as
        // EIO.
        if (written != ssize_t(length))
            error = written < 0 ? errno : EIO;
        ::close(fd);
    }
    if (error == 0)
        return true;
    KLOG_FAILURE_AT(2, QStringLiteral("The child process %1 cannot be marked as the first to end when memory runs "
                                      "out: %2.")
                           .arg(pid)
                           .arg(QString::fromLocal8Bit(std::strerror(error))));
    return false;
}
