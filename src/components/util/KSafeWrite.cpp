#include "KSafeWrite.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {
// Flushes a file's data to the disk, so that a crash right after the rename cannot leave
// an empty or partial file in place of the old one (QSaveFile does the same).
bool syncFile(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}
}

KTempFileTarget::KTempFileTarget(const QString& targetPath)
    : m_targetPath(targetPath)
{
    const QFileInfo info(targetPath);
    QTemporaryFile reserve(info.absolutePath() + "/." + info.fileName() + ".XXXXXX.tmp");
    reserve.setAutoRemove(false);
    if (!reserve.open())
        return;
    m_tempPath = reserve.fileName();
    reserve.close();
    // Libraries such as CFITSIO refuse to create over an existing file.
    QFile::remove(m_tempPath);
}

KTempFileTarget::~KTempFileTarget()
{
    if (!m_committed && !m_tempPath.isEmpty())
        QFile::remove(m_tempPath);
}

KError KTempFileTarget::commit()
{
    if (m_tempPath.isEmpty() || m_committed)
        return -1;
    // rename(2) replaces the target atomically within one file system.
    if (!syncFile(m_tempPath)
        || std::rename(QFile::encodeName(m_tempPath).constData(), QFile::encodeName(m_targetPath).constData()) != 0) {
        QFile::remove(m_tempPath);
        return -1;
    }
    m_committed = true;
    return 0;
}
