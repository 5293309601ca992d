/*
 * Checks the log from its file's side: the tests set the application's logfile and loglevel
 * properties, call configure, write through log, the failure macros or Qt's own messages, and then
 * read the file back line by line. KLog is one instance for the whole process and takes both
 * properties over in configure, so they have to be set first and the instance is destroyed between
 * runs. Further tests cover the copy of the last lines for a report, writing from several threads,
 * and the trimming of source paths to unit names.
 */
#include "util/KLog.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// The time stamp that starts a written line, its closing space included. It is not anchored, so
// each user puts "^" in front.
const char* const stampPattern = R"(\[\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\] )";

class KLogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An instance left by an earlier test would still hold that test's file.
        KLog::destroyInstance();
        ASSERT_TRUE(dir.isValid());
        logPath = dir.filePath("Corvane.log");
        qApp->setProperty("logfile", logPath);
        qApp->setProperty("loglevel", QString());
    }
    void TearDown() override
    {
        // The instance goes before the temporary folder, which is removed only when the fixture is
        // destroyed, so no open log is left in it.
        KLog::destroyInstance();
        qApp->setProperty("logfile", QVariant());
        qApp->setProperty("loglevel", QVariant());
    }

    QStringList lines() const
    {
        // Tests call this while the log is still open, so a line has to be in the file by the time
        // log() returns.
        return QString::fromLocal8Bit(testsupport::readFile(logPath)).split('\n', Qt::SkipEmptyParts);
    }

    QTemporaryDir dir;
    QString logPath;
};

TEST_F(KLogTest, BannerIsTheFirstLineWhateverTheLevel)
{
    // The strictest level: ordinary lines below critical are dropped, but the banner is still
    // written.
    qApp->setProperty("loglevel", "CRI");
    ASSERT_EQ(KLog::instance()->configure("Corvane 2.9.0b"), 0);
    const QStringList l = lines();
    ASSERT_EQ(l.size(), 1);
    EXPECT_TRUE(QRegularExpression(QString("^") + stampPattern
                                   + R"(\*\*\*\*\*\*\*\* Corvane 2\.9\.0b : KLog configured and started \*\*\*\*\*\*\*\*$)")
                    .match(l[0])
                    .hasMatch())
        << l[0].toStdString();
}

TEST_F(KLogTest, LevelNameSelectsWhichLinesAreWritten)
{
    struct Case {
        const char* option;
        int written; // lines of levels 0..3 that pass
    };
    // A count of n means that levels 0 to n - 1 pass. Names are matched exactly, and one that is
    // unknown, empty or in lower case falls back to the warning level, hence 2.
    const Case cases[] = {{"CRI", 1}, {"WRN", 2}, {"INF", 3}, {"DBG", 4}, {"dbg", 2}, {"", 2}, {"verbose", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        // A new instance and a new file for each case, since configure appends and older lines
        // would spoil the counts.
        KLog::destroyInstance();
        QFile::remove(logPath);
        qApp->setProperty("loglevel", c.option);
        KLog* log = KLog::instance();
        ASSERT_EQ(log->configure("T"), 0);
        for (int level = 0; level <= 3; ++level)
            log->log(level, QString("line %1").arg(level));
        const QStringList l = lines();
        // The banner takes l[0], so level 0 is found at l[1]. With "INF" the file has 1 + 3 = 4
        // lines.
        ASSERT_EQ(l.size(), 1 + c.written);
        for (int level = 0; level < c.written; ++level) {
            const QString expected = QString("^") + stampPattern + logLevelNames.value(level) + " - line "
                + QString::number(level) + "$";
            EXPECT_TRUE(QRegularExpression(expected).match(l[1 + level]).hasMatch()) << l[1 + level].toStdString();
        }
    }
}

TEST_F(KLogTest, NothingIsWrittenBeforeOrAfterAFailedConfigure)
{
    KLog* log = KLog::instance();
    // Without a file the line is dropped, not kept for later, and no file is created for it.
    log->log(0, "before configure");
    EXPECT_FALSE(QFile::exists(logPath));

    // Opening a file does not create its folder, so configure fails here, and logging afterwards
    // must stay harmless.
    qApp->setProperty("logfile", dir.filePath("missing-folder/Corvane.log"));
    EXPECT_EQ(log->configure("T"), -1);
    log->log(0, "after failure");
    EXPECT_FALSE(QFile::exists(dir.filePath("missing-folder/Corvane.log")));

    // A new instance, so that the failure below comes from the empty name and not from the failed
    // configure above.
    KLog::destroyInstance();
    qApp->setProperty("logfile", QString());
    EXPECT_EQ(KLog::instance()->configure("T"), -1);
}

TEST_F(KLogTest, EachRunAppendsWithItsBanner)
{
    for (int run = 0; run < 2; ++run) {
        // Stands for a restart of the program: the second configure must append to the first run's
        // two lines, not truncate them.
        KLog::destroyInstance();
        ASSERT_EQ(KLog::instance()->configure("Run"), 0);
        KLog::instance()->log(1, QString("run %1").arg(run));
    }
    const QStringList l = lines();
    ASSERT_EQ(l.size(), 4);
    EXPECT_TRUE(l[0].contains("******** Run : KLog configured and started ********"));
    EXPECT_TRUE(l[1].endsWith("WRN - run 0"));
    EXPECT_TRUE(l[2].contains("******** Run : KLog configured and started ********"));
    EXPECT_TRUE(l[3].endsWith("WRN - run 1"));
}

TEST_F(KLogTest, FailureHelperWritesMessageLineAndPath)
{
    ASSERT_EQ(KLog::instance()->configure("T"), 0);
    // The expected numbers are counted from here, so the two macro calls must stay on the next two
    // lines with nothing put between them. The first macro logs as a warning, the second at the
    // level it is given.
    const int line = __LINE__ + 1;
    KLOG_FAILURE("Cannot open file");
    KLOG_FAILURE_AT(0, "Processing failed");
    const QStringList l = lines();
    ASSERT_EQ(l.size(), 3);
    // The unit's path from its folder on, never the build machine's absolute path.
    const QString expected1 = QString("WRN - Cannot open file|%1|tests/components/util/TestKLog").arg(line);
    const QString expected2 = QString("CRI - Processing failed|%1|tests/components/util/TestKLog").arg(line + 1);
    EXPECT_TRUE(l[1].endsWith(expected1)) << l[1].toStdString();
    EXPECT_TRUE(l[2].endsWith(expected2)) << l[2].toStdString();
}

TEST_F(KLogTest, QtWarningsAreLoggedAndDebugAndInfoMessagesAreNot)
{
    // At this level all four levels pass, so the missing debug and info lines are left out for
    // being Qt's, not by the level filter.
    qApp->setProperty("loglevel", "DBG");
    ASSERT_EQ(KLog::instance()->configure("T"), 0);
    qWarning("something odd");
    qCritical("something bad");
    qDebug("a debug trace");
    qInfo("an informational note"); // like debug output: never in the file
    const QStringList l = lines();
    ASSERT_EQ(l.size(), 3);
    EXPECT_TRUE(l[1].endsWith("WRN - Qt - something odd")) << l[1].toStdString();
    EXPECT_TRUE(l[2].endsWith("CRI - Qt - something bad")) << l[2].toStdString();
}

TEST_F(KLogTest, LinesFromSeveralThreadsNeverInterleave)
{
    ASSERT_EQ(KLog::instance()->configure("T"), 0);
    const int threads = 4, perThread = 200;
    QList<QThread*> workers;
    for (int t = 0; t < threads; ++t) {
        // The thread number is captured by value because the loop goes on changing t; perThread is
        // a constant and needs no capture.
        workers << QThread::create([t]() {
            for (int i = 0; i < perThread; ++i)
                KLog::instance()->log(1, QString("thread %1 line %2 end").arg(t).arg(i));
        });
        workers.back()->start();
    }
    for (QThread* w : workers) {
        // The file is read only after every worker has ended, otherwise the line count below would
        // depend on timing.
        ASSERT_TRUE(w->wait(testsupport::kGenerousWaitMs));
        delete w;
    }
    const QStringList l = lines();
    ASSERT_EQ(l.size(), 1 + threads * perThread);
    // Anchored at both ends, so a line with a piece of another in it, or cut short, does not
    // match. The total is 1 + 4 * 200 = 801.
    const QRegularExpression re(QString("^") + stampPattern + R"(WRN - thread \d line \d+ end$)");
    for (int i = 1; i < l.size(); ++i)
        ASSERT_TRUE(re.match(l[i]).hasMatch()) << l[i].toStdString();
}

class KLogCopyTest : public KLogTest, public ::testing::WithParamInterface<std::pair<int, int>>
{
};

TEST_P(KLogCopyTest, CopiesAtMostCountMinusOneLastLines)
{
    const int total = GetParam().first;
    const int expectedCopied = GetParam().second;
    {
        // The block closes the file, and so flushes it, before KLog opens the same path to append.
        QFile f(logPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Text));
        QTextStream out(&f);
        for (int i = 0; i < total; ++i)
            out << "line " << i << "\n";
    }
    KLog* log = KLog::instance();
    ASSERT_EQ(log->configure("T"), 0); // appends the banner as line `total`
    const QString report = dir.filePath("report.log");
    // A count of 9000 copies at most 8999 lines. The sizes used lie on both sides of that: 8998
    // lines plus the banner just fit, while with 8999 the oldest line is dropped.
    log->copyLastLines(report, 9000);

    const QString text = QString::fromLocal8Bit(testsupport::readFile(report));
    ASSERT_TRUE(text.endsWith("\n\n") || (expectedCopied == 0 && text == "\n"));
    QStringList copied = text.split('\n');
    copied.removeLast(); // after the final line end
    copied.removeLast(); // the extra empty line
    ASSERT_EQ(copied.size(), expectedCopied);
    // The last copied line is the banner; the first is the oldest one kept.
    EXPECT_TRUE(copied.last().contains("KLog configured and started"));
    if (expectedCopied > 1) {
        EXPECT_EQ(copied.first(), QString("line %1").arg(total + 1 - expectedCopied));
    }
}

// (lines already in the file, lines expected in the copy: file plus banner, capped at 8999)
INSTANTIATE_TEST_SUITE_P(Sizes, KLogCopyTest,
                         ::testing::Values(std::make_pair(99, 100), std::make_pair(8998, 8999),
                                           std::make_pair(8999, 8999), std::make_pair(20000, 8999)));

TEST_F(KLogTest, CopyOfAnUnreadableLogHoldsOnlyTheFinalLineEnd)
{
    KLog* log = KLog::instance(); // not configured: no file name
    const QString report = dir.filePath("report.log");
    log->copyLastLines(report, 9000);
    // The report is still created, so whoever asked for it finds a file even when there was
    // nothing to copy.
    EXPECT_EQ(testsupport::readFile(report), QByteArray("\n"));
}

TEST_F(KLogTest, ReconfiguringWhileOtherThreadsLogLosesAndTearsNoLine)
{
    // The log is configured again (another file) while worker threads write: every line lands
    // whole in one of the two files, none is lost.
    const QString otherPath = dir.filePath("Other.log");
    KLog* log = KLog::instance();
    // Configured before the workers start, because lines logged earlier would be dropped and the
    // final count would fall short.
    ASSERT_EQ(log->configure("T"), 0);
    constexpr int threadCount = 4;
    constexpr int linesPerThread = 400;
    std::vector<std::unique_ptr<QThread>> workers;
    for (int t = 0; t < threadCount; ++t) {
        workers.emplace_back(QThread::create([log, t] {
            for (int n = 0; n < linesPerThread; ++n)
                log->log(1, QString("t%1 n%2").arg(t).arg(n));
        }));
        workers.back()->start();
    }
    for (int i = 0; i < 20; ++i) {
        // Even rounds switch to the other file and odd ones back, while the workers keep writing
        // and never touch the property themselves.
        qApp->setProperty("logfile", i % 2 == 0 ? otherPath : logPath);
        ASSERT_EQ(log->configure("T"), 0);
    }
    for (auto& worker : workers)
        ASSERT_TRUE(worker->wait(testsupport::kGenerousWaitMs));
    int workerLines = 0;
    const QRegularExpression whole(QString("^") + stampPattern
                                   + R"((WRN - t[0-3] n\d+|\*\*\*\*\*\*\*\* T : KLog configured and started \*\*\*\*\*\*\*\*)$)");
    for (const QString& path : {logPath, otherPath}) {
        const QStringList l = QString::fromLocal8Bit(testsupport::readFile(path)).split('\n', Qt::SkipEmptyParts);
        for (const QString& line : l) {
            EXPECT_TRUE(whole.match(line).hasMatch()) << line.toStdString();
            // Only worker lines contain " - t"; the banners do not, so the 21 configure calls
            // leave the count alone. Over both files it must come to 4 * 400 = 1600.
            workerLines += line.contains(" - t") ? 1 : 0;
        }
    }
    EXPECT_EQ(workerLines, threadCount * linesPerThread);
}

} // namespace

TEST(KLogSourceTest, NamesTheUnitRelativeToTheSourceFolderWithoutExtension)
{
    struct Case
    {
        const char* file;
        const char* unit;
    };
    // The unit starts after the last "src/" folder, but a "tests/" folder stays in the name; with
    // neither, only the file name is left. The extension is cut from the last part alone, so dots
    // in folders such as v1.2 or data.old do no harm.
    const Case cases[] = {
        {"/work/wt/x/src/components/processor/cube/KcProcCubeNormalize.cpp", "components/processor/cube/KcProcCubeNormalize"},
        {"/home/me/src/corvane/src/gui/sequencer/KuiSequencer.h", "gui/sequencer/KuiSequencer"},
        {"src/components/util/KLog.cpp", "components/util/KLog"},
        {"../../src/drivers/KDriver.cpp", "drivers/KDriver"},
        {"/build/v1.2/src/components/data/KcCube", "components/data/KcCube"},
        {"/build/src/components/data.old/KcCube.cpp", "components/data.old/KcCube"},
        {"/repo/tests/components/util/TestKLog.cpp", "tests/components/util/TestKLog"},
        {"/elsewhere/Plugin.cpp", "Plugin"},
    };
    for (const Case& c : cases) {
        const KLogSource source = kLogSource(c.file);
        // The length marks where the unit ends, so path has to be read together with it and not as
        // a terminated string.
        EXPECT_EQ(QString::fromLatin1(source.path, source.length), QString::fromLatin1(c.unit)) << c.file;
    }
    // The unit is "b/C", three characters.
    static_assert(kLogSource("/a/src/b/C.cpp").length == 3, "worked out at compile time");
}

TEST(KLogSourceTest, FailuresGivenAPathAtRunTimeNameTheirUnit)
{
    // A __FILE__ handed on by a shared helper is trimmed like KLOG_FAILURE's own; a fixed
    // unit path (no extension) is written as given.
    testsupport::LogCapture capture;
    KLog::logFailure(1, QStringLiteral("first"), 12, "/work/x/src/components/processor/cube/KcProcReduce.cpp");
    KLog::logFailure(1, QStringLiteral("second"), 104, "components/devices/KcOpticSpectrumAnalyzer");
    const QStringList lines = capture.allLines();
    // The two failures are looked up from the end, so it does not matter what the capture holds
    // before them; the check keeps the index size() - 2 valid.
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines[lines.size() - 2].endsWith("WRN - first|12|components/processor/cube/KcProcReduce"))
        << lines[lines.size() - 2].toStdString();
    EXPECT_TRUE(lines.last().endsWith("WRN - second|104|components/devices/KcOpticSpectrumAnalyzer"))
        << lines.last().toStdString();
}
