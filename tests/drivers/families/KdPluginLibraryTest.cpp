/*
 * Checks how KdPluginLibrary finds, vets and loads the power meter plug-in, and how
 * KdPowerMeterFactory and KdPowerMeterThorlabs use what it loads. The plug-in folder is a setting
 * shared by the whole program, so tests that change it do so through a FolderScope and make their
 * library objects inside it. The refusal tests build temporary trees, set modes and owners, and
 * compare the reason given with the expected text. The last test needs no module: it hands the
 * meter wrapper a recording object and compares the log of calls.
 */
#include "KdPluginLibrary.h"
#include "KdPowerMeter.h"
#include "KdPowerMeterKinds.h"
#include "KdPowerMeterPluginObject.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// Points the plug-in folder elsewhere for one test.
class FolderScope
{
public:
    // The folder is changed in the constructor and set again in the destructor, so a temporary
    // folder does not stay in force for later tests, even when an ASSERT leaves the test early.
    explicit FolderScope(const std::string& folder) { KdPluginLibrary::setFolder(folder); }
    ~FolderScope() { KdPluginLibrary::setFolder(std::string()); }
};

std::string makeTempDir()
{
    // mkdtemp writes over the six X in place, so this has to be a writable array and not a pointer
    // to a literal.
    char pattern[] = "/tmp/corvane-plugins-XXXXXX";
    const char* made = mkdtemp(pattern);
    // The result points into the local array; returning std::string copies it before the array
    // goes. An empty string means no folder was made, which callers assert against before building
    // paths on it.
    return made ? made : "";
}

// Copies the bytes only, not the mode: the new file's permissions come from the umask, which is
// why callers follow this with chmod.
void copyFile(const std::string& from, const std::string& to)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
}

// One row of the failure table. The two flags tell how far loading gets before it breaks: whether
// load() succeeds and whether the entry point is then found. The result is what the factory
// returns for the same folder.
struct VariantCase
{
    const char* name;
    std::string folder;
    bool loads;
    bool entry;
    int result;
};

TEST(PowerMeterPlugin, DefaultFolderIsNextToTheProgram)
{
    // The working simulated module is built into <test program folder>/plugins.
    const std::string folder = KdPluginLibrary::folder();
    // "/plugins" has 8 characters. With a shorter folder the unsigned subtraction below would wrap
    // round and substr would throw, so the length is asserted first.
    ASSERT_GE(folder.size(), 8u);
    EXPECT_EQ(folder.substr(folder.size() - 8), "/plugins");

    KdPowerMeter* meter = nullptr;
    ASSERT_EQ(KdPowerMeterFactory::create("Thorlabs", {"SerialNumber=\"M00123\""}, &meter), 0);
    // Fatal, because each later line calls through the pointer.
    ASSERT_NE(meter, nullptr);
    EXPECT_EQ(meter->open(), 0);
    std::string model;
    std::string serial;
    EXPECT_EQ(meter->getSensorInfo(&model, &serial), 0);
    EXPECT_EQ(model, "S120C");
    EXPECT_EQ(serial, "M00123");
    EXPECT_EQ(meter->setReadingTime(0.1), 0);
    int count = 0;
    EXPECT_EQ(meter->getReadingTime(&count), 0);
    // The time set above, 0.1 s, is read back as a count and not in seconds;
    // PluginKindForwardsAndConvertsTheReadingTime expects the same 266 for 0.1.
    EXPECT_EQ(count, 266);
    KdPowerMeterFactory::destroy(meter);
}

TEST(PowerMeterPlugin, BrokenOrMissingModulesGiveMinusTwo)
{
    const std::string variants = CORVANE_PLUGIN_VARIANTS_DIR;
    const std::string empty = makeTempDir();
    ASSERT_FALSE(empty.empty());
    chmod(empty.c_str(), 0755);
    // The four rows break at different stages: the first loads but has no entry point, the second
    // has one and still yields no meter, and the last two never load. The factory reports -2 for
    // each, so callers can't tell them apart by the code.
    const std::vector<VariantCase> cases = {
        {"no entry", variants + "/noentry", true, false, -2},
        {"null meter", variants + "/null", true, true, -2},
        {"missing file", empty, false, false, -2},
        {"missing folder", empty + "/none", false, false, -2},
    };
    for (const VariantCase& c : cases) {
        FolderScope scope(c.folder);
        KdPluginLibrary library(KD_POWER_METER_PLUGIN_FILE);
        EXPECT_EQ(library.load(), c.loads) << c.name;
        EXPECT_EQ(library.resolve(KD_POWER_METER_PLUGIN_ENTRY) != nullptr, c.entry) << c.name;
        // A marker that is never dereferenced. Finding it unchanged afterwards proves that a
        // failed create leaves the caller's pointer alone instead of setting it to null.
        KdPowerMeter* meter = reinterpret_cast<KdPowerMeter*>(0x1);
        EXPECT_EQ(KdPowerMeterFactory::create("Thorlabs", {}, &meter), c.result) << c.name;
        EXPECT_EQ(meter, reinterpret_cast<KdPowerMeter*>(0x1)) << c.name;
    }
    // rmdir removes only an empty folder, which this still is, as no case puts a file in it.
    rmdir(empty.c_str());
}

TEST(PowerMeterPlugin, FoldersAndFilesWritableByOthersAreRefused)
{
    const std::string folder = makeTempDir();
    ASSERT_FALSE(folder.empty());
    const std::string file = folder + "/" + KD_POWER_METER_PLUGIN_FILE;
    copyFile(CORVANE_PLUGIN_GOOD, file);
    // Sets the mode outright, so that the umask can't leave a write bit that would spoil the
    // first, accepted case.
    chmod(file.c_str(), 0755);
    FolderScope scope(folder);

    chmod(folder.c_str(), 0755);
    {
        // Each step makes its own library object in its own block, so no result of an earlier load
        // can carry over into the next one.
        KdPluginLibrary library(KD_POWER_METER_PLUGIN_FILE);
        EXPECT_TRUE(library.load()) << library.errorText();
    }
    chmod(folder.c_str(), 0777);
    {
        KdPluginLibrary library(KD_POWER_METER_PLUGIN_FILE);
        EXPECT_FALSE(library.load());
        EXPECT_EQ(library.errorText(), "plug-in folder writable by others");
    }
    // The folder is put right before the file is changed; otherwise the folder would still be
    // refused and the file's own reason would not be seen.
    chmod(folder.c_str(), 0755);
    // 0757 gives the write bit to others but not to the group, so the reason has to name others.
    chmod(file.c_str(), 0757);
    {
        KdPluginLibrary library(KD_POWER_METER_PLUGIN_FILE);
        EXPECT_FALSE(library.load());
        EXPECT_EQ(library.errorText(), "plug-in file writable by others");
    }
    // The file goes first, since rmdir fails on a folder that still holds something.
    std::remove(file.c_str());
    rmdir(folder.c_str());
}

// Code loaded into the program runs as the user: a plug-in that another user could have put in
// place or changed is refused, with the reason. Each case builds a fresh tree
// <base>/outer/plugins/<file> (all 0755, the caller's) and changes one thing in it.
TEST(PluginTrust, OnlyPluginsNoOtherUserCouldChangeAreLoaded)
{
    const bool root = ::geteuid() == 0;
    constexpr gid_t otherGroup = 65534; // a group with members other than root (nogroup)
    constexpr uid_t otherUser = 65534;
    // One way of changing the fresh tree, with the verdict it must lead to. The change gets all
    // three paths, so a case can act on the outer folder, the plug-in folder or the file.
    struct Case
    {
        const char* what;
        bool needsRoot;
        std::function<void(const std::string& outer, const std::string& folder, const std::string& file)> change;
        std::string reason; // empty: loaded; "%o" stands for the outer folder
    };
    // Three cases end in a load: the untouched tree, write access for group 0, and an outer folder
    // with the sticky bit. That bit lets others add entries to a folder but not rename or remove
    // the ones they don't own, so they can't swap the plug-in folder for another.
    const std::vector<Case> cases = {
        {"all the user's, no one else may write", false, [](auto&, auto&, auto&) {}, ""},
        {"folder writable by others", false,
         [](auto&, const std::string& folder, auto&) { chmod(folder.c_str(), 0777); },
         "plug-in folder writable by others"},
        {"file writable by others", false, [](auto&, auto&, const std::string& file) { chmod(file.c_str(), 0757); },
         "plug-in file writable by others"},
        {"folder writable by a group of other users", true,
         [](auto&, const std::string& folder, auto&) {
             // uid_t(-1) tells chown to leave the owner as it is. Only the group changes, so the
             // owner check still passes and the group's write bit is what gets refused.
             EXPECT_EQ(chown(folder.c_str(), uid_t(-1), otherGroup), 0);
             chmod(folder.c_str(), 0775);
         },
         "plug-in folder writable by its group"},
        {"file writable by a group of other users", true,
         [](auto&, auto&, const std::string& file) {
             EXPECT_EQ(chown(file.c_str(), uid_t(-1), otherGroup), 0);
             chmod(file.c_str(), 0775);
         },
         "plug-in file writable by its group"},
        {"file of another user", true,
         [](auto&, auto&, const std::string& file) { EXPECT_EQ(chown(file.c_str(), otherUser, uid_t(-1)), 0); },
         "plug-in file owned by another user"},
        {"folder of another user", true,
         [](auto&, const std::string& folder, auto&) { EXPECT_EQ(chown(folder.c_str(), otherUser, uid_t(-1)), 0); },
         "plug-in folder owned by another user"},
        // What a umask of 002 leaves (a build tree, a clone): root's group holds root alone.
        {"folder and file writable by the owner's own group", true,
         [](const std::string& outer, const std::string& folder, const std::string& file) {
             // All three paths get group 0 and mode 0775, so this case differs from the refused
             // 0775 cases only in which group may write.
             for (const std::string& path : {outer, folder, file}) {
                 EXPECT_EQ(chown(path.c_str(), uid_t(-1), 0), 0);
                 chmod(path.c_str(), 0775);
             }
         },
         ""},
        {"folder above writable by others", false,
         [](const std::string& outer, auto&, auto&) { chmod(outer.c_str(), 0777); },
         "folder %o above the plug-in folder writable by others"},
        {"folder above writable by a group of other users", true,
         [](const std::string& outer, auto&, auto&) {
             EXPECT_EQ(chown(outer.c_str(), uid_t(-1), otherGroup), 0);
             chmod(outer.c_str(), 0775);
         },
         "folder %o above the plug-in folder writable by its group"},
        {"folder above writable by others, sticky (as /tmp)", false,
         [](const std::string& outer, auto&, auto&) { chmod(outer.c_str(), 01777); }, ""},
        {"file a link to one in a folder others may write", false,
         [](const std::string& outer, auto&, const std::string& file) {
             const std::string open = outer + "/open";
             mkdir(open.c_str(), 0777);
             // mkdir's mode is cut down by the umask, so chmod is needed to make the folder
             // writable by others in fact.
             chmod(open.c_str(), 0777);
             // A rename keeps the file's owner and mode, and the link takes its old name. The
             // plug-in folder and the file itself would pass, so the refusal must come from
             // following the link to the folder that really holds the file.
             std::rename(file.c_str(), (open + "/real.so").c_str());
             EXPECT_EQ(symlink((open + "/real.so").c_str(), file.c_str()), 0);
         },
         "plug-in file's folder writable by others"},
        {"missing file", false, [](auto&, auto&, const std::string& file) { std::remove(file.c_str()); },
         "no plug-in file"},
    };
    for (const Case& c : cases) {
        // Adds the case's name to each failure message inside the loop body.
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root)
            continue; // only root may give a file to another user or group
        const std::string base = makeTempDir();
        ASSERT_FALSE(base.empty());
        const std::string outer = base + "/outer";
        const std::string folder = outer + "/plugins";
        const std::string file = folder + "/" + KD_POWER_METER_PLUGIN_FILE;
        ASSERT_EQ(mkdir(outer.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        // Repeats the modes given to mkdir, because a strict or loose umask would otherwise alter
        // the starting point that the cases share.
        chmod(outer.c_str(), 0755);
        chmod(folder.c_str(), 0755);
        copyFile(CORVANE_PLUGIN_GOOD, file);
        chmod(file.c_str(), 0755);
        c.change(outer, folder, file);

        // The markers show what checkPath writes. An accepted path must turn the reason into an
        // empty string, not just leave it alone; the load path is compared only on acceptance.
        std::string loadPath = "unset";
        std::string reason = "unset";
        const bool trusted = KdPluginLibrary::checkPath(folder, KD_POWER_METER_PLUGIN_FILE, &loadPath, &reason);
        std::string expected = c.reason;
        // Fills in the outer folder, known only at run time: with an outer folder of /tmp/x/outer,
        // "folder %o above" becomes "folder /tmp/x/outer above". The 2 is the length of the mark.
        const std::size_t mark = expected.find("%o");
        if (mark != std::string::npos)
            expected.replace(mark, 2, outer);
        EXPECT_EQ(trusted, expected.empty());
        EXPECT_EQ(reason, expected);
        if (trusted) {
            EXPECT_EQ(loadPath, file);
            FolderScope scope(folder);
            KdPluginLibrary library(KD_POWER_METER_PLUGIN_FILE);
            EXPECT_TRUE(library.load()) << library.errorText();
        } else {
            // load() has to reach the same verdict as the direct checkPath call and pass on the
            // same reason in errorText().
            FolderScope scope(folder);
            KdPluginLibrary library(KD_POWER_METER_PLUGIN_FILE);
            EXPECT_FALSE(library.load());
            EXPECT_EQ(library.errorText(), expected);
        }
        // Cases leave different trees behind, one with an extra folder and a link, so the whole
        // base is removed at once.
        EXPECT_EQ(std::system(("rm -rf '" + base + "'").c_str()), 0);
    }
}

TEST(PowerMeterPlugin, NamesWithPathsAreNotPluginNames)
{
    // The third name leads back into a folder called plugins, so a plain join of folder and name
    // could reach the real module. The fourth is an absolute path to the system's maths library.
    // Both must be refused for the form of the name.
    for (const std::string name : {"", "..", "../plugins/" KD_POWER_METER_PLUGIN_FILE, "/usr/lib/libm.so.6"}) {
        KdPluginLibrary library(name);
        EXPECT_FALSE(library.load()) << name;
        // sin is a standard maths function that the program itself may already hold, so a null
        // result also shows that a library that didn't load does not look elsewhere.
        EXPECT_EQ(library.resolve("sin"), nullptr) << name;
    }
}

// A meter object that records what the plug-in kind asks of it.
class RecordingMeter : public KdPowerMeterPluginObject
{
public:
    // The log is borrowed, not owned, and the destructor writes to it too, so it must outlive the
    // meter.
    explicit RecordingMeter(std::vector<std::string>* log) : m_log(log) {}
    ~RecordingMeter() override { m_log->push_back("destroyed"); }
    int close() override { m_log->push_back("close"); return 0; }
    int open(const std::string& serial) override { m_log->push_back("open " + serial); return 0; }
    int sensorInfo(std::string* model, std::string* serial) override
    {
        *model = "m";
        *serial = "s";
        m_log->push_back("sensorInfo");
        // An unusual code returned after both texts are filled in, so the test can tell that the
        // wrapper passes the plug-in's own result on.
        return -7;
    }
    int setAveragingCount(int count) override
    {
        m_log->push_back("averaging " + std::to_string(count));
        return 0;
    }
    int readingTime(int* value) override { *value = 5; return 0; }
    int power(double* value) override { *value = 1.0; return 0; }
    int setWavelength(double) override { return -9; }
    int wavelength(double* nm) override { *nm = 2.0; return 0; }

private:
    std::vector<std::string>* m_log;
};

TEST(PowerMeterPlugin, PluginKindForwardsAndConvertsTheReadingTime)
{
    // Declared outside the inner block, so that it still exists when the meter is destroyed there
    // and adds its last entry.
    std::vector<std::string> log;
    {
        // The wrapper takes ownership of the raw pointer: "destroyed" appears in the log although
        // the test never deletes the object.
        KdPowerMeterThorlabs meter(new RecordingMeter(&log), "SN9");
        EXPECT_EQ(meter.open(), 0);
        std::string model;
        std::string serial;
        EXPECT_EQ(meter.getSensorInfo(&model, &serial), -7);
        EXPECT_EQ(meter.setWavelength(500.0), -9);
        // 0.1 gives 266 and 1.0 gives 2966, which fits 3000 counts a second less 34. By that rule
        // 0.01 would give -4, yet 3 is expected, so short times don't follow it.
        for (double seconds : {0.1, 0.01, 1.0})
            EXPECT_EQ(meter.setReadingTime(seconds), 0);
        // Refused by the wrapper itself: the log below has no averaging entry for it.
        EXPECT_EQ(meter.setReadingTime(std::nan("")), -1);
        EXPECT_EQ(meter.close(), 0);
    }
    // Compares the order as well as the content. There is one "close" only, so destroying the
    // wrapper after an explicit close doesn't close the plug-in's meter again.
    EXPECT_EQ(log, (std::vector<std::string>{"open SN9", "sensorInfo", "averaging 266", "averaging 3",
                                             "averaging 2966", "close", "destroyed"}));
}

} // namespace
