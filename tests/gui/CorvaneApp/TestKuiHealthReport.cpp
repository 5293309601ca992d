/*
 * Checks the health report at three levels: the text formatted from fixed facts, the facts
 * collected on the machine running the test, and the file the main window writes. The window tests
 * call slotGenerateLogFile and steer its dialogs through the answer callback, while the questions
 * list records what was asked and in which order: comments, file name, then a result box if a file
 * was chosen. The written file holds the tail of the log with LF line ends, an empty line, then
 * the report with CRLF line ends. A test that needs a log of known length has to write it before
 * openWindow, since the logger adds its own lines from then on.
 */
#include "MainWindowFixture.h"

#include "gui/CorvaneApp/KuiHealthReport.h"

#include "TestSupport.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

TEST(HealthReportText, SectionsInOrderWithCrLf)
{
    KuiHealthFacts facts;
    facts.processorBrand = "Example CPU @ 3.00GHz";
    facts.logicalProcessors = 8;
    // The cast comes first so that the product is computed in 64 bits: 16 * 1024^3 is 2^34, too
    // large for a 32-bit int.
    facts.totalMemoryBytes = quint64(16) * 1024 * 1024 * 1024 - 512 * 1024 * 1024; // 15.50 GB
    // 500.04 GB, which one decimal shows as 500.0; the free space of 123.45 GB below has to come
    // out as 123.5. Memory is shown with two decimals instead.
    facts.diskTotalBytes = 500.0 * 1024 * 1024 * 1024 + 0.04 * 1024 * 1024 * 1024;
    facts.diskFreeBytes = 123.45 * 1024 * 1024 * 1024;
    facts.osName = "Debian GNU/Linux 12 (bookworm)";
    facts.os64Bit = true;
    facts.osDetail = "Linux 6.1.0-13-amd64";
    facts.applicationBits = 64;
    facts.language = "English";
    facts.country = "United States";
    // A fixed time keeps the heading predictable, and its one-digit day, month and hour show the
    // zero padding: 07.03.2026 09:05.
    const QString report = formatHealthReport(facts, QDateTime(QDate(2026, 3, 7), QTime(9, 5)),
                                              "first line\r\nsecond line");
    const QStringList expected {
        "========== REPORT GENERATION (07.03.2026 09:05 (dd/mm/yyyy hh:mm) ==============",
        "===== SYSTEM ==========================",
        "Example CPU @ 3.00GHz",
        "8 Core(s)",
        "Installed RAM (Usable): 15.50GB",
        "Hard drive total space: 500.0GB",
        "Hard drive free space: 123.5GB",
        "===== OS ==============================",
        "Debian GNU/Linux 12 (bookworm) (64-bits) Linux 6.1.0-13-amd64",
        "===== APPLICATION =====================",
        "Application: 64-bits",
        "===== LOCAL SETTINGS ==================",
        "English",
        "United States",
        "===== USER COMMENTS ===================",
        "first line",
        "second line" + QString(80, '='),
    };
    // Splitting on CRLF also pins the end of the text: a line end after the closing 80 signs would
    // add an empty last element.
    EXPECT_EQ(report.split("\r\n"), expected);
    EXPECT_FALSE(report.contains(QRegularExpression("[^\r]\n")));
}

TEST(HealthReportText, FactsOfThisMachine)
{
    // These values differ between machines, so only bounds and relations are checked.
    const KuiHealthFacts facts = collectHealthFacts();
    EXPECT_EQ(facts.applicationBits, int(sizeof(void*) * 8));
    EXPECT_GT(facts.logicalProcessors, 0);
    EXPECT_GT(facts.totalMemoryBytes, 0u);
    EXPECT_GT(facts.diskTotalBytes, 0.0);
    EXPECT_LE(facts.diskFreeBytes, facts.diskTotalBytes);
    EXPECT_FALSE(facts.osDetail.isEmpty());
    const QString report = buildHealthReport(QString());
    // The line ends on both sides make this match a whole line, not part of one.
    EXPECT_TRUE(report.contains("\r\nApplication: " + QString::number(sizeof(void*) * 8) + "-bits\r\n"));
}

// Writes a log of the given number of lines before the window opens (the logger then adds
// its banner line).
void writeLog(const QString& path, int lines)
{
    // Without the Text flag the LF is written unchanged on any platform. The file is flushed and
    // closed when it goes out of scope, before the caller opens the window.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    for (int i = 1; i <= lines; ++i)
        file.write(QByteArray("log line ") + QByteArray::number(i) + '\n');
}

TEST_F(MainWindowTest, HealthReportCopiesTheLastLogLinesThenTheSystemReport)
{
    // At most the last 8999 lines of the log are copied: a short log whole.
    const struct {
        int logLines;
        bool whole;
    } cases[] = {{20, true}, {10000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logLines);
        writeLog(logPath(), c.logLines);
        KuiCorvaneApp* window = openWindow();
        const QString target = folder.filePath("report.log");
        answer = [&](const KuiDialogs::Request& request) {
            KuiDialogs::Answer reply;
            if (request.kind == KuiDialogs::Kind::Dialog) {
                // Entered with a bare LF, yet expected with CRLF at the end of the written file:
                // the comments are converted on the way.
                request.dialog->findChild<QPlainTextEdit*>()->setPlainText("first line\nsecond line");
                reply.dialogResult = QDialog::Accepted;
            } else if (request.kind == KuiDialogs::Kind::SaveFile) {
                reply.files << target;
            }
            return reply;
        };
        // Read before the report is generated, so that total is the length of the log at that
        // moment.
        QList<QByteArray> logLines = testsupport::readFile(logPath()).split('\n');
        logLines.removeLast(); // after the final line end
        const int total = logLines.size();
        ASSERT_GT(total, c.logLines); // the banner and whatever the start-up logged came after
        const int firstCopied = c.whole ? 1 : total - 8998;
        window->slotGenerateLogFile();

        const QByteArray content = testsupport::readFile(target);
        QByteArray expectedStart;
        for (int i = firstCopied; i <= total; ++i)
            expectedStart += logLines.at(i - 1) + '\n';
        expectedStart += "\n========== REPORT GENERATION (";
        EXPECT_TRUE(content.startsWith(expectedStart));
        // Counts the bare LFs: one for each copied log line and one for the empty line before the
        // report. With 8999 lines copied that makes 9000; a report line ending in LF alone would
        // raise it.
        EXPECT_EQ(content.count("\n") - content.count("\r\n"), total - firstCopied + 2);
        EXPECT_TRUE(content.endsWith("===== USER COMMENTS ===================\r\nfirst line\r\nsecond line"
                                     + QByteArray(80, '=')));

        ASSERT_EQ(questions.size(), 3);
        EXPECT_EQ(questions.at(2).kind, KuiDialogs::Kind::Information);
        EXPECT_TRUE(questions.at(2).text.contains(target));
        // The next round again expects exactly three questions.
        questions.clear();
        closeWindow();
        QFile::remove(logPath());
    }
}

TEST_F(MainWindowTest, HealthReportDialogsAndCancelling)
{
    KuiCorvaneApp* window = openWindow();
    const QString target = folder.filePath("report.log");
    {
        // The inner scope closes the file, so its text is on disk before the window is asked for a
        // report.
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("previous report\n");
    }
    // Cancelling the comments still offers the file; cancelling the file writes nothing.
    window->slotGenerateLogFile();
    // Exactly two: no result box follows a cancelled file choice.
    ASSERT_EQ(questions.size(), 2);
    EXPECT_EQ(questions.at(0).kind, KuiDialogs::Kind::Dialog);
    EXPECT_EQ(questions.at(0).title, "User informations");
    EXPECT_EQ(questions.at(1).kind, KuiDialogs::Kind::SaveFile);
    EXPECT_EQ(questions.at(1).title, "Generate Health Report...");
    EXPECT_TRUE(questions.at(1).filter.isEmpty());
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    EXPECT_EQ(questions.at(1).directory, desktop + "/CorvaneHealthReport.log");
    EXPECT_EQ(questions.at(1).parent, window);
    EXPECT_EQ(testsupport::readFile(target), "previous report\n");

    // An existing report is replaced, not appended to; the comments dialog is as specified.
    questions.clear();
    answer = [&](const KuiDialogs::Request& request) {
        KuiDialogs::Answer reply;
        if (request.kind == KuiDialogs::Kind::Dialog) {
            // Checked inside the callback, while the request's dialog is at hand.
            EXPECT_EQ(request.dialog->size(), QSize(366, 137));
            EXPECT_EQ(request.dialog->findChild<QLabel*>()->text(),
                      "Please enter any information that may help us to identify the problem that has occured.");
            EXPECT_EQ(request.dialog->findChild<QPlainTextEdit*>()->lineWrapMode(), QPlainTextEdit::NoWrap);
            reply.dialogResult = QDialog::Rejected;
        } else if (request.kind == KuiDialogs::Kind::SaveFile) {
            reply.files << target;
        }
        return reply;
    };
    window->slotGenerateLogFile();
    const QByteArray content = testsupport::readFile(target);
    EXPECT_FALSE(content.contains("previous report"));
    // Rejected comments leave the section empty: the 80 signs follow its heading directly.
    EXPECT_TRUE(content.endsWith("===== USER COMMENTS ===================\r\n" + QByteArray(80, '=')));
}

TEST_F(MainWindowTest, HealthReportThatCannotBeWrittenSaysSo)
{
    KuiCorvaneApp* window = openWindow();
    // The parent folders do not exist, so the file cannot be created there.
    const QString target = folder.filePath("no/such/folder/report.log");
    answer = [&](const KuiDialogs::Request& request) {
        KuiDialogs::Answer reply;
        if (request.kind == KuiDialogs::Kind::SaveFile)
            reply.files << target;
        return reply;
    };
    window->slotGenerateLogFile();
    ASSERT_EQ(questions.size(), 3);
    EXPECT_EQ(questions.at(2).kind, KuiDialogs::Kind::Warning);
    EXPECT_EQ(questions.at(2).title, "Health Report");
    EXPECT_EQ(questions.at(2).text, "The health report could not be written to " + target + ".");
    EXPECT_FALSE(QFile::exists(target));
    // Hidden files are listed too, so a temporary file with a leading dot would also be found;
    // subfolders are not searched.
    EXPECT_TRUE(QDir(folder.path()).entryList(QStringList {"*.tmp"}, QDir::Files | QDir::Hidden).isEmpty());
}

} // namespace
