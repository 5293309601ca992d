// The tests' full disk (testsupport::FileSizeLimit) limits the files of the process, not the
// test's own output: run as a CI shard runs (cmake/run-sanitized-shard.sh, its output in a file
// already past the limit), a case that fails inside the limit still has its failure's text, and
// what it writes to standard error (as a sanitizer writes its report), in the shard's output,
// in order; the case's own data file stops at the limit all the same.
#include "TestSupport.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kChildCase = "FileSizeLimitChild.DISABLED_FailsInsideTheLimit";
const char* const kFailureText = "the text of a failure inside the limit";
const char* const kReportText = "a report written to standard error inside the limit";
const char* const kAfterText = "a line written after the limit";

// The child's part: with its output in a regular file past the limit, it fails inside it.
TEST(FileSizeLimitChild, DISABLED_FailsInsideTheLimit)
{
    struct stat output {};
    ASSERT_EQ(::fstat(STDOUT_FILENO, &output), 0);
    ASSERT_TRUE(S_ISREG(output.st_mode)) << "the output is not a file as in a shard";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray data(64, 'x');
    {
        const testsupport::FileSizeLimit full(32);
        ASSERT_TRUE(full.isSet());
        ASSERT_GT(output.st_size, 32) << "the output is not past the limit yet";
        const int fd = ::open(QFile::encodeName(dir.filePath("data")).constData(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::write(fd, data.constData(), data.size()), 32);
        errno = 0;
        EXPECT_EQ(::write(fd, data.constData(), data.size()), -1);
        EXPECT_EQ(errno, EFBIG);
        ::close(fd);
        ADD_FAILURE() << kFailureText;
        std::fprintf(stderr, "%s\n", kReportText);
    }
    std::printf("%s\n", kAfterText);
}

TEST(FileSizeLimit, AFailureInsideTheLimitReachesTheShardsOutputFile)
{
    QProcess shard;
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    // The child runs exactly its case, whichever shard its parent runs in.
    variables.remove("GTEST_TOTAL_SHARDS");
    variables.remove("GTEST_SHARD_INDEX");
    variables.remove("GTEST_SHARD_STATUS_FILE");
    shard.setProcessEnvironment(variables);
    shard.setProcessChannelMode(QProcess::MergedChannels);
    shard.start("/bin/bash", {CORVANE_SHARD_SCRIPT, QCoreApplication::applicationFilePath(),
                              "--gtest_also_run_disabled_tests", QString("--gtest_filter=") + kChildCase});
    ASSERT_TRUE(shard.waitForFinished(testsupport::kGenerousWaitMs)) << "the shard did not end";
    const QString output = QString::fromLocal8Bit(shard.readAll());
    EXPECT_EQ(shard.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(shard.exitCode(), 1) << output.toStdString();
    // The one failure, its text, the report, then what came after, in that order.
    EXPECT_EQ(output.count(": Failure"), 1) << output.toStdString();
    const int failure = output.indexOf(kFailureText);
    const int report = output.indexOf(kReportText);
    const int after = output.indexOf(kAfterText);
    EXPECT_GE(failure, 0) << output.toStdString();
    EXPECT_GE(report, 0) << output.toStdString();
    EXPECT_LT(failure, after) << output.toStdString();
    EXPECT_LT(report, after) << output.toStdString();
    EXPECT_TRUE(output.contains(QString("[  FAILED  ] ") + kChildCase)) << output.toStdString();
}

} // namespace
