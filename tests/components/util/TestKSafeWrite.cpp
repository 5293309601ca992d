#include "util/KSafeWrite.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>
#include <vector>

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

// A new file's name is taken by creating the file, exclusively, following no link: whatever is
// under a name (a file, a folder, a symbolic link that leads nowhere, out of the folder, or to a
// file) is passed by and left as it was, and the next number is taken; nothing is made outside
// the folder. A name written through the safe writer keeps its file; one given back unwritten
// leaves nothing behind.
TEST(NewFileName, ANameIsTakenOnlyWhereNothingIsAndNoLinkIsFollowed)
{
    QTemporaryDir dir;
    QTemporaryDir outside;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(outside.isValid());
    writeBytes(dir.filePath("someone.txt"), "theirs");
    writeBytes(outside.filePath("existing.seq"), "outside");
    const auto name = [&dir](int n) { return dir.filePath(QString("kept-%1.seq").arg(n)); };
    const auto link = [](const QString& to, const QString& at) {
        return ::symlink(QFile::encodeName(to).constData(), QFile::encodeName(at).constData()) == 0;
    };
    const struct {
        const char* what;
        std::function<bool()> plant; // under kept-1.seq
    } cases[] = {
        {"nothing", [] { return true; }},
        {"a file", [&] { writeBytes(name(1), "a file"); return true; }},
        {"a folder", [&] { return QDir().mkdir(name(1)); }},
        {"a link to nothing outside the folder", [&] { return link(outside.filePath("planted.seq"), name(1)); }},
        {"a link to a file outside", [&] { return link(outside.filePath("existing.seq"), name(1)); }},
        {"a link to a file inside", [&] { return link(dir.filePath("someone.txt"), name(1)); }},
        {"a link to itself", [&] { return link(name(1), name(1)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.plant());
        const bool planted = QString(c.what) != "nothing";
        struct stat before {};
        ASSERT_EQ(::lstat(QFile::encodeName(name(1)).constData(), &before) == 0, planted);
        QString error;
        const QString taken = takeNewFileName(name, 10, &error);
        EXPECT_EQ(taken, name(planted ? 2 : 1));
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        struct stat made {};
        ASSERT_EQ(::lstat(QFile::encodeName(taken).constData(), &made), 0);
        EXPECT_TRUE(S_ISREG(made.st_mode));
        EXPECT_EQ(made.st_size, 0);

        // Written whole by the safe writer, which replaces the empty file.
        KTempFileTarget target(taken);
        ASSERT_TRUE(target.isValid());
        ASSERT_TRUE(target.write("rescued", 7));
        ASSERT_EQ(target.commit(), 0);
        giveBackNewFileName(taken); // written: stays
        EXPECT_EQ(testsupport::readFile(taken), QByteArray("rescued"));

        // What was planted is as it was, and nothing came to be outside.
        if (planted) {
            struct stat after {};
            ASSERT_EQ(::lstat(QFile::encodeName(name(1)).constData(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mode, before.st_mode);
        }
        EXPECT_EQ(testsupport::readFile(dir.filePath("someone.txt")), QByteArray("theirs"));
        EXPECT_EQ(QDir(outside.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                  QStringList{"existing.seq"});
        EXPECT_EQ(testsupport::readFile(outside.filePath("existing.seq")), QByteArray("outside"));

        // A name taken and not written is given back: no empty file is left.
        const QString unused = takeNewFileName(name, 10);
        EXPECT_EQ(unused, name(planted ? 3 : 2));
        giveBackNewFileName(unused);
        EXPECT_FALSE(QFileInfo::exists(unused));
        EXPECT_FALSE(QFileInfo(unused).isSymLink());

        for (int n = 1; n <= 3; ++n) {
            QDir().rmdir(name(n));
            QFile::remove(name(n));
        }
        ASSERT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                  QStringList{"someone.txt"});
    }
}

// Programs (threads here) taking names from the same candidates at the same moment, as two
// closing in the same second into one data folder do, never take the same one; when every
// candidate is taken, or the folder cannot hold the file, no name is taken and the log says why,
// the search ending at the first failure that is not a name taken.
TEST(NewFileName, TakersAtTheSameMomentGetNamesOfTheirOwnAndAFailureSaysWhy)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto name = [&dir](int n) { return dir.filePath(QString("same-second-%1.seq").arg(n)); };
    constexpr int takers = 8;
    std::vector<QString> taken(takers);
    std::promise<void> go;
    const std::shared_future<void> start = go.get_future().share();
    std::vector<std::thread> threads;
    for (int i = 0; i < takers; ++i) {
        threads.emplace_back([&, i] {
            start.wait();
            taken[size_t(i)] = takeNewFileName(name, takers);
        });
    }
    go.set_value();
    for (std::thread& thread : threads)
        thread.join();
    QStringList expected;
    for (int n = 1; n <= takers; ++n)
        expected << name(n);
    QStringList got(taken.begin(), taken.end());
    got.sort();
    EXPECT_EQ(got, expected);

    testsupport::LogCapture log("WRN");
    QString error;
    EXPECT_TRUE(takeNewFileName(name, takers, &error).isEmpty());
    const QString full = QString("every name from %1 to %2 is taken").arg(name(1), name(takers));
    EXPECT_EQ(error, full);
    EXPECT_EQ(log.takeFailures(), QStringList{"Cannot create a new file: " + full + "."});

    int tried = 0;
    const QString missing = dir.filePath("missing/one.seq");
    EXPECT_TRUE(takeNewFileName(
                    [&](int) {
                        ++tried;
                        return missing;
                    },
                    takers, &error)
                    .isEmpty());
    EXPECT_EQ(tried, 1);
    EXPECT_EQ(error, missing + ": No such file or directory");
    EXPECT_EQ(log.takeFailures(), QStringList{"Cannot create a new file: " + error + "."});
}

} // namespace
