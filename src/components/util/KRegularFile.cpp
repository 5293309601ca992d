#include "KRegularFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

QString KRegularFile::notRegularText()
{
    return QStringLiteral("not a regular file");
}

bool KRegularFile::open(const QString& path)
{
    close();
    m_error.clear();
    if (path.isEmpty()) {
        m_error = systemText(ENOENT);
        return false;
    }
    const QByteArray name = QFile::encodeName(path);
    // Looked at before it is opened: a FIFO or a device is never opened at all.
    struct stat status;
    if (::stat(name.constData(), &status) != 0) {
        m_error = systemText(errno);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        m_error = notRegularText();
        return false;
    }
    int fd = -1;
    do {
        fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        m_error = systemText(errno);
        return false;
    }
    // The name may have been swapped between the look and the open.
    struct stat opened;
    if (::fstat(fd, &opened) != 0) {
        m_error = systemText(errno);
    } else if (!S_ISREG(opened.st_mode)) {
        m_error = notRegularText();
    }
    if (!m_error.isEmpty()) {
        ::close(fd);
        return false;
    }
    // Reads of a regular file never wait for a writer; the flag is dropped so that the
    // descriptor behaves as any other for whoever reads it.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    m_fd = fd;
    return true;
}

void KRegularFile::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

int KRegularFile::release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

QByteArray KRegularFile::heldName() const
{
    return m_fd < 0 ? QByteArray() : QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(m_fd);
}

bool isRegularFile(const QString& path, QString* reason)
{
    KRegularFile file(path);
    if (reason)
        *reason = file.errorString();
    return file.isOpen();
}

bool openRegularFile(QFile& file, QString* reason, QIODevice::OpenMode extra)
{
    KRegularFile checked(file.fileName());
    if (reason)
        *reason = checked.errorString();
    if (!checked.isOpen())
        return false;
    const int fd = checked.release();
    if (!file.open(fd, QIODevice::ReadOnly | extra, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        if (reason)
            *reason = file.errorString();
        return false;
    }
    return true;
}

QString withRegularFileReason(const QString& text, const QString& reason)
{
    if (reason != KRegularFile::notRegularText())
        return text;
    // Inside a final full stop: "Cannot open x (not a regular file)."
    const bool stop = text.endsWith(QLatin1Char('.'));
    return (stop ? text.left(text.size() - 1) : text) + QStringLiteral(" (") + reason + QLatin1Char(')')
           + (stop ? QStringLiteral(".") : QString());
}
