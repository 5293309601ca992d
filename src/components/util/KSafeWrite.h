#ifndef KSAFEWRITE_H
#define KSAFEWRITE_H

#include "KError.h"

#include <QString>

// A file that a library writes by name (HDF5, CFITSIO) is first written under a
// temporary name in the target's own folder and renamed over the target only when
// the whole write succeeded, so a failed or aborted save leaves the old file intact.
// For writes through QIODevice, use QSaveFile instead.
class KTempFileTarget
{
public:
    explicit KTempFileTarget(const QString& targetPath);
    ~KTempFileTarget(); // removes the temporary file unless committed

    KTempFileTarget(const KTempFileTarget&) = delete;
    KTempFileTarget& operator=(const KTempFileTarget&) = delete;

    // False when no temporary name could be reserved in the target folder.
    bool isValid() const { return !m_tempPath.isEmpty(); }
    // A path in the target folder that does not exist yet.
    QString tempPath() const { return m_tempPath; }
    QString targetPath() const { return m_targetPath; }

    // Atomically replaces the target by the temporary file: 0, or -1 on failure
    // (the target is then untouched and the temporary file removed).
    KError commit();

private:
    QString m_targetPath;
    QString m_tempPath;
    bool m_committed = false;
};

#endif // KSAFEWRITE_H
