/*
 * Checks how command line arguments become properties of the application object and how the option
 * functions read them back. parseCommandLine writes all five properties on each call, falling back
 * to the default log file and to empty text for the others, and the getters then read what it
 * stored. That state belongs to the whole process, so the fixture saves it before each test and
 * puts it back afterwards.
 */
#include "util/KAppOptions.h"

#include <QCoreApplication>
#include <QVariant>

#include <gtest/gtest.h>

namespace {

// SetUp saves and TearDown restores by position in this array, so a new option only has to be
// added here.
const char* const optionNames[] = {"runlevel", "loglevel", "logfile", "conffile", "searchpath"};

// Keeps the application's option properties as they were before the test.
class AppOptionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* name : optionNames)
            saved << qApp->property(name);
    }
    void TearDown() override
    {
        // A property that was not set was saved as an invalid QVariant, and writing that back
        // removes the dynamic property again.
        for (int i = 0; i < saved.size(); ++i)
            qApp->setProperty(optionNames[i], saved.at(i));
    }
    QVariantList saved;
};

TEST_F(AppOptionsTest, CommandLineSetsTheFiveProperties)
{
    struct Case {
        QStringList arguments;
        QString runlevel, loglevel, logfile, conffile, searchpath;
    };
    const QString defaultLog = defaultLogFilePath();
    // A repeated option keeps its last value, as with the two log levels. An empty --logfile=
    // stays empty and does not fall back to the default.
    const Case cases[] = {
        {{"/usr/bin/corvane"}, "", "", defaultLog, "", ""},
        {{"corvane", "--loglevel=INF", "--conffile=/etc/lab.xml", "--loglevel=DBG"}, "", "DBG", defaultLog,
         "/etc/lab.xml", ""},
        {{"corvane", "--logfile=/tmp/a=b"}, "", "", "b", "", ""},             // value after the last "="
        {{"corvane", "--runlevel"}, "runlevel", "", defaultLog, "", ""},      // no "=": its own name
        {{"corvane", "--RunLevel=kyrno", "-runlevel=kyrno", "runlevel=kyrno", "--runlevels=kyrno"}, "", "",
         defaultLog, "", ""},                                                  // case, dashes, unknown names
        {{"corvane", "--logfile="}, "", "", "", "", ""},                       // empty value
        {{"corvane", "--searchpath=/data/run1", "--bogus", "file.h5"}, "", "", defaultLog, "", "/data/run1/"},
        {{"--runlevel=kyrno"}, "kyrno", "", defaultLog, "", ""},               // the first argument counts too
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        // A value from an earlier parse must not survive a command line that leaves the option
        // out.
        qApp->setProperty("runlevel", "left over");
        parseCommandLine(c.arguments);
        EXPECT_EQ(qApp->property("runlevel").toString(), c.runlevel);
        EXPECT_EQ(logLevelOption(), c.loglevel);
        EXPECT_EQ(logFileOption(), c.logfile);
        EXPECT_EQ(confFileOption(), c.conffile);
        EXPECT_EQ(searchPathOption(), c.searchpath);
    }
}

TEST_F(AppOptionsTest, RunLevelUnlocksOnlyWithTheExactValue)
{
    // The value is what follows the last "=", so x=kyrno unlocks too, while a bare --runlevel
    // stores its own name and does not.
    const struct {
        const char* argument;
        bool on;
    } cases[] = {
        {"--runlevel=kyrno", true}, {"--runlevel=Kyrno", false}, {"--runlevel", false},
        {"--runlevel=kyrno ", false}, {"--runlevel=x=kyrno", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        parseCommandLine({"corvane", c.argument});
        EXPECT_EQ(isHiddenFeaturesRunLevel(), c.on);
    }
}

TEST_F(AppOptionsTest, SearchPathKeepsSlashesAndEndsWithOne)
{
    // Empty text stays empty: with a slash added it would name the root folder.
    const struct {
        const char* given;
        const char* stored;
    } cases[] = {
        {"/data/run1", "/data/run1/"},
        {"/data/run1/", "/data/run1/"},
        {"", ""},
        {"relative/dir", "relative/dir/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        setSearchPathOption(c.given);
        EXPECT_EQ(searchPathOption(), QString(c.stored));
    }
}

TEST_F(AppOptionsTest, DefaultLogFileIsInTheUsersDataFolder)
{
    const QString path = defaultLogFilePath();
    EXPECT_TRUE(path.endsWith("/Corvane.log"));
    EXPECT_FALSE(path.contains('\\'));
}

} // namespace
