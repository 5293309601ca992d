#include "util/KSafeWrite.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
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

// The files of folder this process still holds open (the replaced ones show as deleted).
QStringList safeWriteOpenFilesIn(const QString& folder)
{
    QStringList held;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        const QString linked = QFile::symLinkTarget(fds.filePath(fd));
        if (linked.startsWith(folder + QLatin1Char('/')))
            held << linked;
    }
    return held;
}

// The replaced file is let go after the save, in the background: once the pool has run, the
// process holds nothing of the folder, whichever way the save went.
TEST_F(TempFileTargetTest, TheReplacedFileIsLetGoAfterTheSave)
{
    struct Case
    {
        const char* name;
        bool targetExists;
        bool companion;
        bool temporaryLost;
        KError result;
    };
    const Case cases[] = {
        {"replaced", true, false, false, 0},
        {"new target", false, false, false, 0},
        {"with a companion", true, true, false, 0},
        {"companion failed", true, true, false, -1},
        {"temporary lost", true, false, true, -1},
    };
    for (const Case& c : cases) {
        if (c.targetExists)
            writeBytes(target, "old data");
        else
            QFile::remove(target);
        {
            KTempFileTarget temp(target);
            writeBytes(temp.tempPath(), "new data");
            if (c.temporaryLost) {
                ASSERT_TRUE(QFile::remove(temp.tempPath()));
            }
            const std::function<bool()> companion = [&c] { return c.result == 0; };
            EXPECT_EQ(c.companion ? temp.commit(companion) : temp.commit(), c.result) << c.name;
        }
        EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(testsupport::kGenerousWaitMs));
        EXPECT_EQ(safeWriteOpenFilesIn(dir.path()).join(", ").toStdString(), "") << c.name;
        const bool replaced = c.result == 0;
        EXPECT_EQ(testsupport::readFile(target), QByteArray(replaced ? "new data" : "old data")) << c.name;
        EXPECT_EQ(folderEntries(), QStringList{"cube.h5"}) << c.name;
    }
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

TEST_F(TempFileTargetTest, LeftoversNobodyHoldsAreRemovedByTheNextSaveLiveOnesAndOthersStay)
{
    // A killed save's leftover (nobody holds it), a live writer's file (its lock held by
    // another descriptor), and files that are not ours: the user's own temporary files,
    // some named just like ours, but without the tag that ties ours to their target.
    const QString dead = KTempFileTarget::temporaryPath(target);
    const QString live = KTempFileTarget::temporaryPath(dir.filePath("other.fits"));
    const QStringList notOurs{dir.filePath(".notes.tmp"),
                              dir.filePath(".report.draft1.tmp"),
                              dir.filePath(".cube.h5.Ab3dE9.tmp"),
                              dir.filePath(".cube.h5.Ab3dE9wxyz.tmp"),
                              dir.filePath(QFileInfo(dead).fileName().mid(1)),
                              dead + ".bak"};
    EXPECT_TRUE(KTempFileTarget::isTemporaryName(QFileInfo(dead).fileName()));
    EXPECT_EQ(QFileInfo(dead).absolutePath(), QFileInfo(target).absolutePath());
    for (const QString& file : QStringList{dead, live} + notOurs)
        writeBytes(file, "partial");
    const int holder = ::open(QFile::encodeName(live).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

    {
        KTempFileTarget temp(target);
        ASSERT_TRUE(temp.isValid());
        EXPECT_FALSE(QFile::exists(dead));
        EXPECT_TRUE(QFile::exists(live));
        for (const QString& file : notOurs)
            EXPECT_TRUE(QFile::exists(file)) << file.toStdString();
        // A second save into the folder leaves the first one's file alone: it is held.
        EXPECT_EQ(KTempFileTarget::removeLeftovers(dir.path()), 0);
        EXPECT_TRUE(QFile::exists(temp.tempPath()));
    }
    // Once its writer is gone, the live one's file goes too.
    ::close(holder);
    EXPECT_EQ(KTempFileTarget::removeLeftovers(dir.path()), 1);
    EXPECT_FALSE(QFile::exists(live));
}

TEST_F(TempFileTargetTest, TheReplacementKeepsThePermissionBitsAndALinkItsTarget)
{
    struct Case
    {
        const char* what;
        QFile::Permissions permissions;
    };
    const Case cases[] = {
        {"owner only", QFile::ReadOwner | QFile::WriteOwner},
        {"group and others read", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther},
        {"executable", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(QFile::setPermissions(target, c.permissions));
        KTempFileTarget temp(target);
        ASSERT_TRUE(temp.write("new", 3));
        ASSERT_EQ(temp.commit(), 0);
        EXPECT_EQ(QFile::permissions(target) & 0x7077, c.permissions & 0x7077);
    }

    // A new file gets what the umask leaves of read-write for everyone.
    const mode_t mask = ::umask(022);
    {
        KTempFileTarget temp(dir.filePath("new.h5"));
        ASSERT_EQ(temp.commit(), 0);
    }
    ::umask(mask);
    EXPECT_EQ(QFile::permissions(dir.filePath("new.h5")) & 0x7077, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);

    // A symbolic link stays a link; the file it points to is replaced.
    ASSERT_TRUE(QFile::link(target, dir.filePath("link.h5")));
    {
        KTempFileTarget temp(dir.filePath("link.h5"));
        ASSERT_TRUE(temp.write("through the link", 16));
        ASSERT_EQ(temp.commit(), 0);
    }
    EXPECT_TRUE(QFileInfo(dir.filePath("link.h5")).isSymLink());
    EXPECT_EQ(testsupport::readFile(target), QByteArray("through the link"));
}

TEST(TempFileTarget, AChainOfLinksIsFollowedToItsEndAndALoopIsRefused)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkpath("links"));
    ASSERT_TRUE(QDir(dir.path()).mkpath("real"));
    const QString data = dir.filePath("real/data.h5");
    writeBytes(data, "old data");
    // links/data.h5 -> ../real/mid.h5 -> data.h5, both relative to their own folders.
    ASSERT_EQ(::symlink("data.h5", QFile::encodeName(dir.filePath("real/mid.h5")).constData()), 0);
    ASSERT_EQ(::symlink("../real/mid.h5", QFile::encodeName(dir.filePath("links/data.h5")).constData()), 0);
    {
        KTempFileTarget temp(dir.filePath("links/data.h5"));
        ASSERT_TRUE(temp.isValid());
        EXPECT_EQ(QFileInfo(temp.tempPath()).absolutePath(), QFileInfo(data).canonicalPath());
        ASSERT_TRUE(temp.write("new data", 8));
        ASSERT_EQ(temp.commit(), 0);
    }
    EXPECT_TRUE(QFileInfo(dir.filePath("links/data.h5")).isSymLink());
    EXPECT_TRUE(QFileInfo(dir.filePath("real/mid.h5")).isSymLink());
    EXPECT_EQ(testsupport::readFile(data), QByteArray("new data"));
    EXPECT_EQ(QDir(dir.filePath("real")).entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{"data.h5", "mid.h5"}));

    // a.h5 -> b.h5 -> a.h5: nothing is written anywhere.
    ASSERT_EQ(::symlink("b.h5", QFile::encodeName(dir.filePath("links/a.h5")).constData()), 0);
    ASSERT_EQ(::symlink("a.h5", QFile::encodeName(dir.filePath("links/b.h5")).constData()), 0);
    testsupport::LogCapture log("DBG");
    {
        KTempFileTarget temp(dir.filePath("links/a.h5"));
        EXPECT_FALSE(temp.isValid());
        EXPECT_FALSE(temp.write("x", 1));
        EXPECT_EQ(temp.commit(), -1);
    }
    EXPECT_EQ(log.takeLines(),
              QStringList{"WRN Cannot save " + dir.filePath("links/a.h5") + ": Too many levels of symbolic links."});
    EXPECT_EQ(QDir(dir.filePath("links")).entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{"a.h5", "b.h5", "data.h5"}));
}

// The child's part: with Qt's pool refused every thread, the save still lets the replaced file
// go at once (the pool lost the close given to it, and the handle would stay open for good).
TEST(TempFileTargetChild, DISABLED_TheReplacedFileIsLetGoWhenThePoolCannotTakeTheClose)
{
    testsupport::refuseGlobalPoolThreads();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = dir.filePath("cube.h5");
    writeBytes(target, "old data");
    {
        KTempFileTarget temp(target);
        writeBytes(temp.tempPath(), "new data");
        ASSERT_EQ(temp.commit(), 0);
    }
    EXPECT_EQ(safeWriteOpenFilesIn(dir.path()).join(", ").toStdString(), "");
    EXPECT_EQ(testsupport::readFile(target), QByteArray("new data"));
    EXPECT_GT(testsupport::globalPoolThreadsLost(), 0) << "the pool was refused no thread";
}

TEST(TempFileTarget, TheReplacedFileIsLetGoWhenThePoolCannotTakeTheClose)
{
    EXPECT_TRUE(
        testsupport::childPasses("TempFileTargetChild.DISABLED_TheReplacedFileIsLetGoWhenThePoolCannotTakeTheClose"));
}

// The child's part (run as an ordinary user when the tests run as root, who may write
// anything): a target the user cannot write is refused and left as it was.
TEST(TempFileTargetChild, DISABLED_ReadOnlyTargetIsRefused)
{
    const QString folder = qEnvironmentVariable("CORVANE_READ_ONLY_FOLDER");
    ASSERT_FALSE(folder.isEmpty());
    if (::geteuid() == 0) {
        ASSERT_EQ(::setgid(65534), 0);
        ASSERT_EQ(::setuid(65534), 0);
    }
    testsupport::LogCapture log("DBG");
    KTempFileTarget temp(folder + "/locked.h5");
    EXPECT_FALSE(temp.isValid());
    EXPECT_EQ(temp.commit(), -1);
    const QStringList lines = log.takeLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], "WRN Cannot save " + folder + "/locked.h5: Permission denied.");
}

TEST(TempFileTarget, ReadOnlyTargetIsRefusedAndLeftAsItWas)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The folder is open to everyone, so only the file's own bits can protect it.
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFile::Permissions(0x7777)));
    const QString locked = dir.filePath("locked.h5");
    writeBytes(locked, "keep me");
    ASSERT_TRUE(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    const testsupport::ChildRun child = testsupport::runThisProgram(
        "TempFileTargetChild.DISABLED_ReadOnlyTargetIsRefused", {"CORVANE_READ_ONLY_FOLDER=" + dir.path()});
    ASSERT_TRUE(child.finished);
    EXPECT_FALSE(child.crashed);
    EXPECT_EQ(child.exitCode, 0) << child.output.toStdString();
    EXPECT_EQ(testsupport::readFile(locked), QByteArray("keep me"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"locked.h5"});
}

} // namespace
