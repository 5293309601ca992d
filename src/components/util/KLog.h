#ifndef KLOG_H
#define KLOG_H

#include <QFile>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QtGlobal>

class QTextStream;

// Names of the four log levels: 0 "CRI", 1 "WRN", 2 "INF", 3 "DBG".
extern const QMap<int, QString> logLevelNames;
// Time stamp of every log line (local time, no milliseconds).
extern const QString logTimeStampFormat;

// The process-wide logger: a reference-counted singleton writing one text line per call.
class KLog
{
public:
    static KLog* instance();
    static void release();
    // Drops every reference and destroys the logger at once (end of process, tests).
    static void destroyInstance();

    int configure(const QString& title);
    void log(int level, const QString& text);
    void copyLastLines(const QString& path, int count);

    static void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

    // Writes the failure text "message|line|path" at the given level.
    static void logFailure(int level, const QString& message, int line, const char* path);

    int configuredLevel() const { return level; }

    KLog(const KLog&) = delete;
    KLog& operator=(const KLog&) = delete;

private:
    KLog();
    ~KLog();

    QMutex mutex;
    QFile file;
    QTextStream* stream = nullptr;
    int level = 0;
};

// The one way a failing operation reports itself: "message|line|path" at level 1
// (KLOG_FAILURE_AT for another level, e.g. 0 for processing commands).
#define KLOG_FAILURE(message) KLog::logFailure(1, (message), __LINE__, __FILE__)
#define KLOG_FAILURE_AT(lvl, message) KLog::logFailure((lvl), (message), __LINE__, __FILE__)

#endif // KLOG_H
