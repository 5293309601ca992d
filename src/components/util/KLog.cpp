/*
 * Writes time-stamped lines to one log file through a shared, reference-counted logger. Until
 * configure has opened the file there is no stream, and log drops its lines. Failure texts go
 * first to the calling thread's capture sink and then to the log, while Qt's own messages arrive
 * through the handler that configure installs. One mutex guards the instance and its count,
 * another the file and stream.
 */
#include "KLog.h"

#include "KAppOptions.h"
#include "KFailureCapture.h"
#include "KRegularFile.h"
#include "KSafeWrite.h"

#include <QDateTime>
#include <QTextStream>

#include <climits>
#include <cstdio>

const QMap<int, QString> logLevelNames = {{0, "CRI"}, {1, "WRN"}, {2, "INF"}, {3, "DBG"}};
const QString logTimeStampFormat = QStringLiteral("yyyy/MM/dd hh:mm:ss");

namespace {
QMutex singletonMutex;
KLog* logInstance = nullptr;
int referenceCount = 0;

QString timeStamp()
{
    return QDateTime::currentDateTime().toString(logTimeStampFormat);
}
}

KLog::KLog() = default;

KLog::~KLog()
{
    // The stream goes first, because its destructor still flushes into the file.
    delete stream;
    stream = nullptr;
    file.close();
}

KLog* KLog::instance()
{
    QMutexLocker lock(&singletonMutex);
    if (!logInstance) {
        logInstance = new KLog();
        referenceCount = 0;
    }
    // Single-line call sites never give their reference back: saturate instead of
    // overflowing in a long-running process.
    if (referenceCount < INT_MAX)
        ++referenceCount;
    return logInstance;
}

void KLog::release()
{
    QMutexLocker lock(&singletonMutex);
    --referenceCount;
    if (referenceCount <= 0) {
        if (logInstance) {
            // Uninstall our handler first: it would reach a deleted logger.
            qInstallMessageHandler(nullptr);
            delete logInstance;
        }
        logInstance = nullptr;
        referenceCount = 0;
    }
}

void KLog::destroyInstance()
{
    QMutexLocker lock(&singletonMutex);
    // Unlike release, this does not look at the count, so pointers obtained earlier from
    // instance() are invalid afterwards.
    if (logInstance) {
        qInstallMessageHandler(nullptr);
        delete logInstance;
    }
    logInstance = nullptr;
    referenceCount = 0;
}

int KLog::configure(const QString& title)
{
    const QString levelName = logLevelOption();
    // An empty or unknown level name leaves 1 (WRN); "DBG" gives 3. The comparison is
    // case-sensitive.
    int chosen = 1;
    for (auto it = logLevelNames.constBegin(); it != logLevelNames.constEnd(); ++it) {
        if (it.value() == levelName) {
            chosen = it.key();
            break;
        }
    }
    {
        QMutexLocker lock(&mutex);
        // A second configuration replaces the first: the old stream goes before its file closes.
        delete stream;
        stream = nullptr;
        file.close();
        file.setFileName(logFileOption());
        if (file.fileName().isEmpty()
            || !file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text | QIODevice::Unbuffered))
            return -1;
        stream = new QTextStream(&file);
        // Stored only once the file is open: a failed configuration returns earlier, with the
        // former level kept but no stream to write to.
        level.store(chosen, std::memory_order_relaxed);
        *stream << "[" << timeStamp() << "] " << "******** " << title
                << " : KLog configured and started ********" << Qt::endl;
    }
    qInstallMessageHandler(&KLog::messageHandler);
    return 0;
}

void KLog::log(int lineLevel, const QString& text)
{
    // Higher numbers are less severe: at level 1, a line of level 2 is dropped here without taking
    // the mutex.
    if (lineLevel > level.load(std::memory_order_relaxed))
        return;
    QMutexLocker lock(&mutex);
    // Checked again under the mutex, since configure may have changed the level or removed the
    // stream in the meantime.
    if (!stream || lineLevel > level.load(std::memory_order_relaxed))
        return;
    *stream << "[" << timeStamp() << "] " << logLevelNames.value(lineLevel) << " - " << text << Qt::endl;
}

void KLog::logFailure(int lineLevel, const QString& message, int line, const char* path, int length)
{
    // Delivered before the level filter, so a sink gets the message even when the log drops the
    // line or has no file.
    KFailureCapture::deliver(lineLevel, message);
    instance()->log(lineLevel, message + "|" + QString::number(line) + "|" + QString::fromLocal8Bit(path, length));
}

void KLog::messageHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    switch (type) {
    case QtDebugMsg:
    case QtInfoMsg: {
        // Debug output goes to standard error, never to the log file.
        const QByteArray text = message.toLocal8Bit();
        std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
        std::fputc('\n', stderr);
        break;
    }
    case QtWarningMsg:
        instance()->log(1, "Qt - " + message);
        break;
    // Both are logged as CRI; after a fatal message Qt ends the program once this handler returns.
    case QtCriticalMsg:
    case QtFatalMsg:
        instance()->log(0, "Qt - " + message);
        break;
    }
}

void KLog::copyLastLines(const QString& path, int count)
{
    // An unreadable log counts no line: the copy then holds only the final line end.
    QString logPath;
    {
        // Held only to read the name: the copying uses its own file handle, so other threads can
        // go on logging.
        QMutexLocker lock(&mutex);
        logPath = file.fileName();
    }
    QFile input(logPath);
    const bool readable = openRegularFile(input, nullptr, QIODevice::Text);
    QTextStream in(&input);
    qint64 total = 0;
    if (readable) {
        // The first pass only counts, as the start of the tail depends on the total; the seek then
        // rewinds for the second pass.
        while (!in.readLine().isNull())
            ++total;
        in.seek(0);
    }

    // The copy replaces an existing report only once it is complete.
    KTempFileTarget output(path);
    if (!output.isValid())
        return;
    QTextStream out(&output.device());
    // Bounded by the counted total, so lines appended to the log meanwhile are not copied.
    for (qint64 k = 0; k < total; ++k) {
        const QString line = in.readLine();
        if (line.isNull())
            break;
        // With a total of 10 and a count of 3, the lines k = 8 and 9 are written; the empty line
        // added after the loop is the third.
        if (total - k < count)
            out << line << "\n";
    }
    out << "\n";
    // Flushed before the check, so that a write error still hidden in the buffer shows in the
    // status and prevents the commit.
    out.flush();
    if (out.status() != QTextStream::Ok) {
        output.logDeviceError();
        return;
    }
    output.commit();
}
