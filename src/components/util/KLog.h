#ifndef KLOG_H
#define KLOG_H

#include <QFile>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QtGlobal>

#include <atomic>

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

    // Writes the failure text "message|line|path" at the given level; path holds length bytes.
    static void logFailure(int level, const QString& message, int line, const char* path, int length);
    // The same for a source file path as __FILE__ gives it, trimmed as KLOG_FAILURE trims it;
    // a path without any "." (a fixed unit path such as "components/devices/X") is kept whole.
    static inline void logFailure(int level, const QString& message, int line, const char* file);

    int configuredLevel() const { return level.load(std::memory_order_relaxed); }

    KLog(const KLog&) = delete;
    KLog& operator=(const KLog&) = delete;

private:
    KLog();
    ~KLog();

    // The file, its stream and the level are set up by configure while other threads may
    // already log: all three change and are used only under the mutex; the level is also read
    // without it, to drop a filtered line cheaply.
    QMutex mutex;
    QFile file;
    QTextStream* stream = nullptr;
    std::atomic<int> level{0};
};

// The unit a log line names: the source path relative to the "src" folder (or, for a test
// unit, from its "tests" folder on), "/"-separated and without the extension, e.g.
// "components/processor/cube/KcProcCubeNormalize". Worked out by the compiler from
// __FILE__, whatever folder the program was built in.
struct KLogSource
{
    const char* path;
    int length;
};

constexpr KLogSource kLogSource(const char* file)
{
    int size = 0;
    while (file[size] != '\0')
        ++size;
    // Start: behind the last "/src/", else at the last "tests/" folder, else at the file name.
    int start = -1;
    for (int i = 0; i + 5 <= size; ++i) {
        if (file[i] == '/' && file[i + 1] == 's' && file[i + 2] == 'r' && file[i + 3] == 'c' && file[i + 4] == '/')
            start = i + 5;
    }
    if (start < 0 && size >= 4 && file[0] == 's' && file[1] == 'r' && file[2] == 'c' && file[3] == '/')
        start = 4;
    for (int i = 0; start < 0 && i + 6 <= size; ++i) {
        if ((i == 0 || file[i - 1] == '/') && file[i] == 't' && file[i + 1] == 'e' && file[i + 2] == 's'
            && file[i + 3] == 't' && file[i + 4] == 's' && file[i + 5] == '/')
            start = i;
    }
    int lastSlash = -1;
    for (int i = 0; i < size; ++i) {
        if (file[i] == '/')
            lastSlash = i;
    }
    if (start < 0)
        start = lastSlash + 1;
    // End: before the extension of the file name (a dot in a folder name stays).
    int end = size;
    for (int i = size - 1; i > lastSlash && i > start; --i) {
        if (file[i] == '.') {
            end = i;
            break;
        }
    }
    return KLogSource{file + start, end - start};
}

inline void KLog::logFailure(int level, const QString& message, int line, const char* file)
{
    int size = 0;
    bool hasDot = false;
    for (; file[size] != '\0'; ++size)
        hasDot = hasDot || file[size] == '.';
    const KLogSource source = hasDot ? kLogSource(file) : KLogSource{file, size};
    logFailure(level, message, line, source.path, source.length);
}

// The one way a failing operation reports itself: "message|line|path" at level 1
// (KLOG_FAILURE_AT for another level, e.g. 0 for processing commands).
#define KLOG_SOURCE_HERE                                                                                             \
    ([]() {                                                                                                          \
        constexpr KLogSource source = kLogSource(__FILE__);                                                          \
        return source;                                                                                               \
    }())
#define KLOG_FAILURE_AT(lvl, message)                                                                                \
    do {                                                                                                             \
        const KLogSource klogSource_ = KLOG_SOURCE_HERE;                                                             \
        KLog::logFailure((lvl), (message), __LINE__, klogSource_.path, klogSource_.length);                          \
    } while (false)
#define KLOG_FAILURE(message) KLOG_FAILURE_AT(1, message)

#endif // KLOG_H
