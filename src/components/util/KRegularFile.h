#ifndef KREGULARFILE_H
#define KREGULARFILE_H

#include <QByteArray>
#include <QFile>
#include <QString>

// Every file the program reads by a name that a user, a description or a sequence gave it.
//
// Such a name may point at a FIFO, a device or a socket, directly or through a symbolic link:
// opening a FIFO for reading waits for a writer for ever, and a device may block as long or act
// on its opening. A regular file is the only thing the readers expect, so nothing else is
// opened for reading: the name is first looked at (stat, which follows links, so a link to a
// regular file is taken), and only a regular file is opened, without waiting (O_NONBLOCK) and
// without becoming a controlling terminal; the open file is checked again, so that a name
// swapped for a FIFO between the look and the open cannot block the program either.
// Every failure has its reason in words: "not a regular file" or the system's text.
class KRegularFile
{
public:
    KRegularFile() = default;
    // Opens path at once (see open).
    explicit KRegularFile(const QString& path) { open(path); }
    ~KRegularFile() { close(); }
    KRegularFile(const KRegularFile&) = delete;
    KRegularFile& operator=(const KRegularFile&) = delete;

    // Opens path for reading when it names a regular file: true, or false with the reason.
    bool open(const QString& path);
    void close();

    bool isOpen() const { return m_fd >= 0; }
    int descriptor() const { return m_fd; }
    // Gives the open descriptor away (the caller closes it); -1 when none.
    int release();
    // Why the last open failed; empty after a success.
    QString errorString() const { return m_error; }

    // For libraries that open files by name: a name under which the system opens this very file
    // again (its descriptor's entry in /proc/self/fd), so that what they open is the file checked
    // here whatever has become of the original name meanwhile. Empty when not open.
    QByteArray heldName() const;

    // The text of a failure: "not a regular file".
    static QString notRegularText();

private:
    int m_fd = -1;
    QString m_error;
};

// Whether path names a regular file now (looked at and opened as above, then closed): true, or
// false with the reason in *reason when given. For names handed on to a child process.
bool isRegularFile(const QString& path, QString* reason = nullptr);

// Opens file (its fileName()) read-only through KRegularFile; the QFile owns the descriptor.
// False with the reason in *reason when given (the QFile then stays closed).
bool openRegularFile(QFile& file, QString* reason = nullptr, QIODevice::OpenMode extra = QIODevice::NotOpen);

// A failure text with the refusal of a file that is no regular file named: " (not a regular
// file)" added at the end of text (before its final full stop, if any) for that refusal; text
// alone for any other reason (the callers' own texts for a missing or unreadable file stay as
// they were).
QString withRegularFileReason(const QString& text, const QString& reason);

#endif // KREGULARFILE_H
