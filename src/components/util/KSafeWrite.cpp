#include "KSafeWrite.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cstdio>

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
    if (std::rename(QFile::encodeName(m_tempPath).constData(), QFile::encodeName(m_targetPath).constData()) != 0) {
        QFile::remove(m_tempPath);
        return -1;
    }
    m_committed = true;
    return 0;
}
