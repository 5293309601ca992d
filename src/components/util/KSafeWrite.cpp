#include "KSafeWrite.h"

#include "KLog.h"
#include "KPoolTask.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThreadPool>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool sameFile(int fd, const QByteArray& path)
{
    struct stat byHandle;
    struct stat byName;
    return ::fstat(fd, &byHandle) == 0 && ::lstat(path.constData(), &byName) == 0 && byHandle.st_dev == byName.st_dev
           && byHandle.st_ino == byName.st_ino;
}

// Flushes a folder's entries, so that a rename in it survives a power cut. A file system
// that cannot flush a folder (EINVAL) has nothing to flush.
int syncFolder(const QString& folder)
{
    const int fd = ::open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int error = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
    ::close(fd);
    return error;
}

// The file a save is about to replace, opened for reading so that it outlives the rename;
// -1 when there is none (or it is not a regular file).
int openReplacedFile(const QByteArray& target)
{
    const int fd = ::open(target.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat status;
    if (fd >= 0 && (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Closes the last handle of a replaced file on a pool thread: the system then frees its
// storage and drops its cached pages there (for a file of hundreds of megabytes, a tenth of
// a second), not in the thread whose save is done. Closing a file never blocks for long, and
// it is closed here when the pool cannot take it (its thread refused): a handle left open
// would hold the replaced file's storage until the program ends.
void releaseReplacedFile(int fd)
{
    if (fd < 0)
        return;
    try {
        const KPoolTask closing = KPoolTask::run(QThreadPool::globalInstance(), [fd] { ::close(fd); });
        if (!closing.takenByPool())
            closing.wait();
    } catch (const std::bad_alloc&) {
        // No memory for the task: nothing was handed over.
        ::close(fd);
    }
}

const char tagAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int randomTagLength = 6;
constexpr int checkTagLength = 4;

// The four characters that tie a temporary file's random tag to the name of its target
// (FNV-1a over both, in base 62): the mark of a temporary file this program made.
QString checkTag(const QString& fileName, const QString& random)
{
    quint64 hash = 14695981039346656037ull;
    const QByteArray text = QByteArrayLiteral("corvane-temporary/") + fileName.toUtf8() + '/' + random.toLatin1();
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    QString tag;
    for (int i = 0; i < checkTagLength; ++i) {
        tag.append(QLatin1Char(tagAlphabet[hash % 62]));
        hash /= 62;
    }
    return tag;
}

QString temporaryName(const QString& folder, const QString& fileName)
{
    QString random;
    for (int i = 0; i < randomTagLength; ++i)
        random.append(QLatin1Char(tagAlphabet[QRandomGenerator::global()->bounded(62)]));
    return folder + QStringLiteral("/.") + fileName + QLatin1Char('.') + random + checkTag(fileName, random)
           + QStringLiteral(".tmp");
}

// The folder part of a path as the system reads it (nothing folded away).
QByteArray folderOf(const QByteArray& path)
{
    const int slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
}

// The file a save through path replaces: path itself, or the end of the chain of symbolic
// links that starts at it (a relative link read from its link's folder), with its folder
// resolved, so that the temporary file lands beside the file it replaces. 0, or the
// error: ELOOP for a chain longer than the system would follow (a loop among them).
int resolveLinkChain(const QString& path, QString& resolved)
{
    constexpr int maxLinks = 40; // as the kernel's own bound on a path's links
    QByteArray current = encoded(path);
    bool followed = false;
    for (int links = 0;; ++links) {
        struct stat info;
        if (::lstat(current.constData(), &info) != 0 || !S_ISLNK(info.st_mode))
            break;
        if (links == maxLinks)
            return ELOOP;
        QByteArray text(PATH_MAX, Qt::Uninitialized);
        const ssize_t length = ::readlink(current.constData(), text.data(), text.size());
        if (length < 0)
            return errno;
        if (length == 0 || length >= text.size())
            return length == 0 ? ENOENT : ENAMETOOLONG;
        text.truncate(static_cast<int>(length));
        current = text.startsWith('/') ? text : folderOf(current) + '/' + text;
        followed = true;
    }
    if (!followed) {
        resolved = path;
        return 0;
    }
    // The chain's texts may pass through linked folders and "..": the system, not the
    // text, says where the last file's folder is.
    char* folder = ::realpath(folderOf(current).constData(), nullptr);
    if (!folder)
        return errno;
    const int slash = current.lastIndexOf('/');
    resolved = QFile::decodeName(folder) + QLatin1Char('/') + QFile::decodeName(current.mid(slash + 1));
    std::free(folder);
    return 0;
}

} // namespace

QString savedFilePath(const QString& path)
{
    QString resolved;
    return resolveLinkChain(path, resolved) == 0 ? resolved : path;
}

QString takeNewFileName(const std::function<QString(int)>& candidate, int maxNames, QString* error)
{
    int failure = EEXIST;
    QString tried;
    for (int n = 1; n <= maxNames; ++n) {
        tried = candidate(n);
        // O_EXCL fails on anything under the name, a symbolic link too, whether or not it leads
        // anywhere: the name is free only when the create makes the file.
        const int fd = ::open(encoded(tried).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return tried;
        }
        failure = errno;
        if (failure != EEXIST)
            break;
    }
    const QString reason = failure == EEXIST
                               ? QStringLiteral("every name from %1 to %2 is taken").arg(candidate(1), tried)
                               : QStringLiteral("%1: %2").arg(tried, systemError(failure));
    KLOG_FAILURE(QStringLiteral("Cannot create a new file: %1.").arg(reason));
    if (error)
        *error = reason;
    return QString();
}

void giveBackNewFileName(const QString& path)
{
    // Only the empty file taken: whatever replaced it since is someone's data.
    const QByteArray name = encoded(path);
    struct stat info;
    if (::lstat(name.constData(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0)
        ::unlink(name.constData());
}

namespace {

// A name of ours, opened and locked exclusively without waiting: -1 when it is not a
// regular file or someone holds its lock.
int lockIdleFile(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()
        || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// The temporary file as the writers that go through QIODevice see it: every write goes
// straight to the file at the device's position, and a failure keeps the system's text for
// the call that failed (QFile reports a write cut short by a full disk as an unknown error).
class KTempFileDevice : public QIODevice
{
public:
    explicit KTempFileDevice(int fd)
        : m_fd(fd)
    {
    }

    bool isSequential() const override { return false; }
    qint64 size() const override
    {
        struct stat info;
        return ::fstat(m_fd, &info) == 0 ? qint64(info.st_size) : 0;
    }

    // Counts bytes written to the file (by any path). Every few mebibytes the disk is asked to
    // start writing what is dirty, without waiting: it then works while the rest of the file
    // is produced, and the flush before the rename waits for the last pieces only, not for the
    // whole file. A file system that cannot do this (an error) is flushed as before.
    void wrote(qint64 bytes)
    {
        m_unflushed += bytes;
        if (m_unflushed < writeBehindBytes)
            return;
        m_unflushed = 0;
        ::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        for (;;) {
            const ssize_t count = ::pread(m_fd, data, static_cast<size_t>(std::min<qint64>(maxSize, 1 << 30)), pos());
            if (count >= 0)
                return count;
            if (errno != EINTR)
                return failed(errno);
        }
    }

    qint64 writeData(const char* data, qint64 size) override
    {
        qint64 done = 0;
        while (done < size) {
            const size_t chunk = static_cast<size_t>(std::min<qint64>(size - done, 1 << 30));
            const ssize_t count = ::pwrite(m_fd, data + done, chunk, pos() + done);
            if (count < 0 && errno == EINTR)
                continue;
            // Part of the data written is no use to a file that is thrown away on failure.
            if (count <= 0)
                return failed(count < 0 ? errno : EIO);
            done += count;
        }
        wrote(done);
        return done;
    }

private:
    qint64 failed(int error)
    {
        setErrorString(systemError(error));
        return -1;
    }

    static constexpr qint64 writeBehindBytes = qint64(8) << 20;

    int m_fd;
    qint64 m_unflushed = 0;
};

void ignoreFileSizeSignal()
{
    std::signal(SIGXFSZ, SIG_IGN);
}

QString KTempFileTarget::temporaryPath(const QString& targetPath)
{
    const QFileInfo info(targetPath);
    return temporaryName(info.absolutePath(), info.fileName());
}

bool KTempFileTarget::isTemporaryName(const QString& fileName)
{
    static const QRegularExpression pattern(QStringLiteral("^\\.(.+)\\.([A-Za-z0-9]{%1})([A-Za-z0-9]{%2})\\.tmp$")
                                                .arg(randomTagLength)
                                                .arg(checkTagLength));
    const QRegularExpressionMatch match = pattern.match(fileName);
    return match.hasMatch() && match.captured(3) == checkTag(match.captured(1), match.captured(2));
}

int KTempFileTarget::removeLeftovers(const QString& folder)
{
    int removed = 0;
    const QStringList names = QDir(folder).entryList(QStringList{QStringLiteral(".*.tmp")},
                                                     QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        if (!isTemporaryName(name))
            continue;
        const QByteArray path = encoded(folder + QLatin1Char('/') + name);
        const int fd = lockIdleFile(path);
        if (fd < 0)
            continue;
        // Still the file we locked (not one created under the same name meanwhile).
        if (sameFile(fd, path) && ::unlink(path.constData()) == 0)
            ++removed;
        ::close(fd);
    }
    return removed;
}

KTempFileTarget::KTempFileTarget(const QString& targetPath)
    : m_targetPath(targetPath)
{
    const int linkError = resolveLinkChain(targetPath, m_writePath);
    if (linkError != 0) {
        fail(QStringLiteral("Cannot save %1").arg(targetPath), linkError);
        return;
    }
    const QFileInfo writeInfo(m_writePath);
    const QString folder = writeInfo.absolutePath();
    const QByteArray writePath = encoded(m_writePath);

    // A target the user cannot write is not replaced behind the user's back.
    mode_t mode = 0666;
    bool targetExists = false;
    struct stat target;
    if (::stat(writePath.constData(), &target) == 0) {
        targetExists = true;
        if (S_ISDIR(target.st_mode)) {
            fail(QStringLiteral("Cannot save %1").arg(targetPath), EISDIR);
            return;
        }
        if (::access(writePath.constData(), W_OK) != 0) {
            fail(QStringLiteral("Cannot save %1").arg(targetPath), errno);
            return;
        }
        mode = target.st_mode & 07777;
    }

    removeLeftovers(folder);

    for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
        const QString candidate = temporaryName(folder, writeInfo.fileName());
        const QByteArray path = encoded(candidate);
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            fail(QStringLiteral("Cannot save %1: no temporary file in its folder").arg(targetPath), errno);
            return;
        }
        // Between the creation and the lock, another save's clean-up may have taken the
        // new file for a leftover: then it is gone (or replaced) and another name is tried.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !sameFile(fd, path)) {
            ::close(fd);
            continue;
        }
        // The replacement gets the target's permission bits (a new file those that the
        // user's umask leaves of 0666).
        if (!targetExists) {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            mode &= ~mask;
        }
        if (::fchmod(fd, mode) != 0) {
            const int error = errno;
            ::unlink(path.constData());
            ::close(fd);
            fail(QStringLiteral("Cannot save %1").arg(targetPath), error);
            return;
        }
        m_fd = fd;
        m_tempPath = candidate;
    }
    if (m_fd < 0) {
        fail(QStringLiteral("Cannot save %1: no temporary file in its folder").arg(targetPath), EEXIST);
        return;
    }
    m_device.reset(new KTempFileDevice(m_fd));
    m_device->open(QIODevice::ReadWrite | QIODevice::Unbuffered);
}

KTempFileTarget::~KTempFileTarget()
{
    if (!m_committed)
        discard();
}

bool KTempFileTarget::fail(const QString& what, int error)
{
    m_error = systemError(error);
    KLOG_FAILURE(QStringLiteral("%1: %2.").arg(what, m_error));
    return false;
}

QIODevice& KTempFileTarget::device()
{
    // A target that was refused has a closed device, so that writes to it fail.
    if (!m_device)
        m_device.reset(new KTempFileDevice(-1));
    return *m_device;
}

void KTempFileTarget::discard()
{
    if (m_device)
        m_device->close();
    if (m_fd >= 0) {
        // Removed while still locked, so no clean-up can mistake it for a leftover first.
        ::unlink(encoded(m_tempPath).constData());
        ::close(m_fd);
        m_fd = -1;
    }
}

void KTempFileTarget::logDeviceError()
{
    m_error = device().errorString();
    KLOG_FAILURE(QStringLiteral("Cannot save %1: %2.").arg(m_targetPath, m_error));
}

bool KTempFileTarget::write(const char* data, qint64 size)
{
    if (m_fd < 0)
        return false;
    while (size > 0) {
        const ssize_t chunk = ::write(m_fd, data, static_cast<size_t>(std::min<qint64>(size, 1 << 30)));
        if (chunk < 0) {
            if (errno == EINTR)
                continue;
            return fail(QStringLiteral("Cannot save %1").arg(m_targetPath), errno);
        }
        if (chunk == 0)
            return fail(QStringLiteral("Cannot save %1").arg(m_targetPath), EIO);
        if (m_device)
            m_device->wrote(chunk);
        data += chunk;
        size -= chunk;
    }
    return true;
}

KError KTempFileTarget::prepare()
{
    if (m_fd < 0 || m_committed)
        return -1;
    if (m_prepared)
        return 0;
    // The data reaches the disk before the rename, so that a crash right after it cannot
    // leave an empty or partial file in place of the old one.
    if (::fsync(m_fd) != 0) {
        fail(QStringLiteral("Cannot save %1").arg(m_targetPath), errno);
        discard();
        return -1;
    }
    m_prepared = true;
    return 0;
}

KError KTempFileTarget::commit(const std::function<bool()>& afterReplace)
{
    if (prepare() != 0)
        return -1;
    const QByteArray temp = encoded(m_tempPath);
    const QByteArray target = encoded(m_writePath);
    const QString folder = QFileInfo(m_writePath).absolutePath();

    // With a second step, the old target stays reachable under a locked name of ours until
    // both steps are done (a hard link: nothing is copied).
    QByteArray backup;
    int backupFd = -1;
    bool hadTarget = false;
    if (afterReplace) {
        hadTarget = ::access(target.constData(), F_OK) == 0;
        for (int attempt = 0; hadTarget && attempt < 100 && backup.isEmpty(); ++attempt) {
            const QByteArray candidate = encoded(temporaryName(folder, QFileInfo(m_writePath).fileName()));
            if (::link(target.constData(), candidate.constData()) != 0) {
                if (errno == EEXIST)
                    continue;
                break; // no hard links here: the second step cannot be undone
            }
            backup = candidate;
            backupFd = ::open(backup.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (backupFd >= 0)
                ::flock(backupFd, LOCK_EX | LOCK_NB);
        }
    }

    // The old target stays open through the rename (a backup holds it already), so that the
    // rename does not free its storage and drop its cached pages on the way: that is done
    // after the save, in the background (releaseReplacedFile).
    const int oldFd = backupFd >= 0 ? -1 : openReplacedFile(target);

    // rename(2) replaces the target atomically within one file system.
    if (std::rename(temp.constData(), target.constData()) != 0) {
        fail(QStringLiteral("Cannot save %1").arg(m_targetPath), errno);
        if (!backup.isEmpty())
            ::unlink(backup.constData());
        if (backupFd >= 0)
            ::close(backupFd);
        if (oldFd >= 0)
            ::close(oldFd);
        discard();
        return -1;
    }
    m_committed = true;
    if (m_device)
        m_device->close();
    KError result = 0;
    if (afterReplace && !afterReplace()) {
        // Undo the first step: the old target back, or no target as before.
        const bool undone = !backup.isEmpty() ? std::rename(backup.constData(), target.constData()) == 0
                            : !hadTarget      ? ::unlink(target.constData()) == 0
                                              : false;
        if (!undone)
            KLOG_FAILURE(QStringLiteral("Cannot save %1: the file was replaced but its companion was not.")
                             .arg(m_targetPath));
        backup.clear();
        result = -1;
    }
    if (!backup.isEmpty())
        ::unlink(backup.constData());
    releaseReplacedFile(backupFd);
    releaseReplacedFile(oldFd);
    // The lock is not kept on the file that is now the target (a reader may lock it).
    ::close(m_fd);
    m_fd = -1;
    const int syncError = syncFolder(folder);
    if (syncError != 0) {
        // The rename is done and visible; only its survival of a power cut is not sure.
        KLog::instance()->log(2, QStringLiteral("Saved %1, but its folder cannot be flushed: %2.")
                                     .arg(m_targetPath, systemError(syncError)));
    }
    return result;
}
