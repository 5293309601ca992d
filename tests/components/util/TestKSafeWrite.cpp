#include "util/KSafeWrite.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// True when an exclusive lock on path can be taken at once (no live writer holds it).
bool lockIsFree(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

class TempFileTargetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        target = dir.filePath("cube.h5");
        writeBytes(target, "old data");
    }
    QStringList folderEntries() const
    {
        return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QTemporaryDir dir;
    QString target;
};

TEST_F(TempFileTargetTest, TemporaryNameIsFreshAndBesideTheTarget)
{
    KTempFileTarget temp(target);
    ASSERT_TRUE(temp.isValid());
    EXPECT_EQ(QFileInfo(temp.tempPath()).absolutePath(), QFileInfo(target).absolutePath());
    // Created (exclusively) and held: another descriptor cannot take its lock.
    ASSERT_TRUE(QFile::exists(temp.tempPath()));
    EXPECT_FALSE(lockIsFree(temp.tempPath()));
    EXPECT_NE(temp.tempPath(), target);
}

TEST_F(TempFileTargetTest, CommitReplacesTheTargetWithTheNewFile)
{
    {
        KTempFileTarget temp(target);
        writeBytes(temp.tempPath(), "new data");
        ASSERT_EQ(temp.commit(), 0);
        EXPECT_EQ(temp.commit(), -1); // once only
    }
    EXPECT_EQ(testsupport::readFile(target), QByteArray("new data"));
    EXPECT_EQ(folderEntries(), QStringList {"cube.h5"});
}

TEST_F(TempFileTargetTest, AnAbandonedWriteLeavesTheOldFileAndNoTemporary)
{
    {
        KTempFileTarget temp(target);
        writeBytes(temp.tempPath(), "half writ");
    }
    EXPECT_EQ(testsupport::readFile(target), QByteArray("old data"));
    EXPECT_EQ(folderEntries(), QStringList {"cube.h5"});
}

TEST_F(TempFileTargetTest, CommitWithoutItsTemporaryFileFailsAndKeepsTheTarget)
{
    KTempFileTarget temp(target);
    ASSERT_TRUE(QFile::remove(temp.tempPath()));
    EXPECT_EQ(temp.commit(), -1);
    EXPECT_EQ(testsupport::readFile(target), QByteArray("old data"));
}

TEST(TempFileTarget, MissingFolderGivesNoTemporaryName)
{
    QTemporaryDir dir;
    KTempFileTarget temp(dir.filePath("missing/cube.h5"));
    EXPECT_FALSE(temp.isValid());
    EXPECT_EQ(temp.commit(), -1);
}

} // namespace
