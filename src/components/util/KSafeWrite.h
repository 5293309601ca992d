#ifndef KSAFEWRITE_H
#define KSAFEWRITE_H

#include "KError.h"

#include <QFile>
#include <QString>

#include <functional>
#include <memory>

class KTempFileDevice;

// Every data file is written under a temporary name in the target's own folder and
// renamed over the target only when the whole write succeeded, so a failed, aborted or
// killed save leaves the old file intact.
//
// The temporary file ".<target name>.<tag>.tmp" is created exclusively and held under an
// exclusive lock (flock) while it is written. A save killed mid-way leaves it behind with
// nobody holding its lock, so the next save into the same folder removes such leftovers;
// one that a live writer holds stays. The tag is six random characters and four that
// check them against the target's name, so that a file of the user's that merely looks
// alike (".report.draft1.tmp") is never taken for one of ours.
//
// A target that exists but cannot be written (permissions, read-only file system) is
// refused before anything is written; the replacement keeps the target's permission bits;
// a symbolic link (or a chain of them, up to a bound; a loop is refused) is kept and the
// file at its end replaced. Every failure logs its cause (the system's text for the error
// of the failing call: no space left, file too large, quota exceeded, I/O error ...).
class KTempFileTarget
{
public:
    explicit KTempFileTarget(const QString& targetPath);
    ~KTempFileTarget(); // removes the temporary file unless committed

    KTempFileTarget(const KTempFileTarget&) = delete;
    KTempFileTarget& operator=(const KTempFileTarget&) = delete;

    // False when the target is refused or no temporary file could be created (logged).
    bool isValid() const { return m_fd >= 0; }
    QString tempPath() const { return m_tempPath; }
    QString targetPath() const { return m_targetPath; }
    // The system's text for the last failure, empty when none.
    QString errorString() const { return m_error; }

    // The temporary file as an open, unbuffered, random-access device (read-write), for
    // writers that go through QIODevice. Do not mix with write().
    QIODevice& device();
    // Logs the cause of a failed write through device(), as the other failures log theirs.
    void logDeviceError();
    // Writes size bytes at the current end of the temporary file: false after a logged failure.
    bool write(const char* data, qint64 size);

    // Flushes the written data to the disk (before anything is replaced), so that
    // commit() has nothing left to fail on but the rename. 0, or -1 after a logged failure.
    KError prepare();

    // Replaces the target by the temporary file atomically (rename, then the folder is
    // flushed): 0, or -1 after a logged failure (the target is then untouched and the
    // temporary file removed).
    // With afterReplace, a second step that must succeed with this one (the companion of
    // a file): it runs right after the rename; when it fails, the old target is put back
    // (or the new one removed when there was none) and the result is -1.
    KError commit(const std::function<bool()>& afterReplace = {});

    // A fresh name for a temporary file of the target (beside it; not created).
    static QString temporaryPath(const QString& targetPath);
    // True for a name of our temporary files (one that temporaryPath() gives).
    static bool isTemporaryName(const QString& fileName);
    // Removes from folder every temporary file of ours that no live writer holds.
    // The number removed.
    static int removeLeftovers(const QString& folder);

private:
    bool fail(const QString& what, int error);
    void discard();

    QString m_targetPath;
    QString m_writePath; // the file the rename replaces (the link's target for a link)
    QString m_tempPath;
    QString m_error;
    std::unique_ptr<KTempFileDevice> m_device;
    int m_fd = -1;
    bool m_prepared = false;
    bool m_committed = false;
};

// The file a save through path replaces: path itself, or the file at the end of the chain of
// symbolic links that starts at it (its folder resolved). path itself when the chain cannot be
// followed (the save then fails on it). A file that travels with another (a companion) is
// kept beside this one, so that the pair stays together whichever name the user saved through.
QString savedFilePath(const QString& path);

// Takes a name for a new file before it is written: candidate(1), candidate(2), ... up to
// candidate(maxNames), the first under which an empty file can be created exclusively,
// following no link. Whatever is already under a name (a file, a folder, a symbolic link, even
// one that leads nowhere) makes the next one tried, so that two programs naming files in one
// folder in the same second never take the same name, and nothing is written through a link
// planted under it, out of its folder. The caller writes the file whole through the safe
// writer, which replaces the empty file. The path taken, or empty after a logged failure (every
// name taken; any other failure, a folder that cannot be written, ends the search at once), its
// reason then in *error when given.
QString takeNewFileName(const std::function<QString(int)>& candidate, int maxNames, QString* error = nullptr);
// A name taken and then not written is given back: the empty file is removed (anything that
// replaced it stays).
void giveBackNewFileName(const QString& path);

// A write past the process's file size limit then fails with "File too large", as one on a
// full disk does, instead of the signal ending the program. Called once at start-up.
void ignoreFileSizeSignal();

#endif // KSAFEWRITE_H
