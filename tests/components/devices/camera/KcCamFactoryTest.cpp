/*
 * Exercises the camera factory from vendor lookup to loading a plug-in library and creating a
 * camera from it. The loading tests first point the factory's static plug-in folder at a prepared
 * or temporary directory, then start a log capture, and only then ask for a camera by vendor id.
 * They judge the result by the returned pointer together with the lines logged, because a null
 * camera may come with or without a message. File and folder modes are set explicitly, since they
 * decide whether a library is accepted.
 */
#include "TestSupport.h"
#include "devices/camera/KcCamFactory.h"
#include "devices/camera/KcSimulatedCamera.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace {

// Points the camera plug-in folder elsewhere for one test.
class FolderScope
{
public:
    explicit FolderScope(const QString& folder) { KcCamFactory::setPluginFolder(folder); }
    // Runs even when a failed ASSERT leaves the test early, so the next test does not inherit this
    // folder.
    ~FolderScope() { KcCamFactory::setPluginFolder(QString()); }
};

void setMode(const QString& path, mode_t mode)
{
    // ASSERT_EQ returns only from this helper; the calling test records the failure but carries
    // on.
    ASSERT_EQ(chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
}

TEST(CameraFactory, VendorTableMatchesNamesExactly)
{
    bool ok = false;
    EXPECT_EQ(KcCamFactory::vendorId("PCO", &ok), 2);
    EXPECT_TRUE(ok);
    // The lookup is case-sensitive. ok is still true from the call before, so the check below
    // proves that a miss writes false.
    EXPECT_EQ(KcCamFactory::vendorId("pco", &ok), 0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(KcCamFactory::vendorId("VirtualCam"), 10);
    EXPECT_EQ(KcCamFactory::vendorName(3), "Quarvo Lab.");
    EXPECT_EQ(KcCamFactory::vendorName(11), "Andor Ikon");
    EXPECT_TRUE(KcCamFactory::vendorName(0).isEmpty());
    EXPECT_EQ(KcCamFactory::libraryFileName(10), "corvane-camera-virtualcam.so");
    EXPECT_TRUE(KcCamFactory::libraryFileName(12).isEmpty());
    EXPECT_TRUE(KcCamFactory::pluginFolder().endsWith("/plugins"));
}

TEST(CameraFactory, IdsWithoutLibraryGiveNullQuietly)
{
    testsupport::LogCapture log;
    for (int id : {0, 12, -1})
        EXPECT_EQ(KcCamFactory::createCamera(id), nullptr) << id;
    EXPECT_TRUE(log.takeLines().isEmpty());
}

TEST(CameraFactory, SimulatedCameraComesFromItsPluginOnce)
{
    // Declared first and so destroyed last: both cameras are deleted before the folder setting
    // changes.
    FolderScope scope(CORVANE_CAMERA_PLUGIN_DIR);
    testsupport::LogCapture log;
    std::unique_ptr<KcCamera> first(KcCamFactory::createCamera(10));
    std::unique_ptr<KcCamera> second(KcCamFactory::createCamera(10));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first.get(), second.get());
    // The cast crosses the library boundary, so it succeeds only if the plug-in and the test agree
    // on the class's type information.
    EXPECT_NE(dynamic_cast<KcSimulatedCamera*>(first.get()), nullptr);
    QString model;
    EXPECT_EQ(first->getModel(model), 0);
    EXPECT_EQ(model, "VirtualCam");
    EXPECT_TRUE(log.takeLines().isEmpty());

    // Context information and configuration name belong to the program.
    EXPECT_TRUE(first->configName().isEmpty());
    first->setConfigName("Main camera");
    EXPECT_EQ(first->configName(), "Main camera");
    const QMap<QString, QVariant> info{{"Camera/PixelSizeNm", 6500}, {"Camera/Model", "VirtualCam"}};
    first->setContextInfo(info);
    EXPECT_EQ(first->contextInfo(), info);
}

TEST(CameraFactory, BrokenPluginsGiveNullOrAFailingCamera)
{
    FolderScope scope(CORVANE_CAMERA_BROKEN_DIR);
    testsupport::LogCapture log;
    // 1: no creation entry; 2: the entry creates nothing.
    EXPECT_EQ(KcCamFactory::createCamera(1), nullptr);
    EXPECT_EQ(KcCamFactory::createCamera(2), nullptr);
    EXPECT_TRUE(log.takeLines().isEmpty());
    // 3: a camera whose initialisation fails.
    std::unique_ptr<KcCamera> camera(KcCamFactory::createCamera(3));
    // Creating the camera does not report the coming failure; the caller learns of it only from
    // the non-zero result of initialize.
    ASSERT_NE(camera, nullptr);
    QString serial = "X";
    EXPECT_NE(camera->initialize(serial), 0);
}

TEST(CameraFactory, MissingLibraryIsLoggedAtEachAttempt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    setMode(dir.path(), 0755);
    FolderScope scope(dir.path());
    testsupport::LogCapture log;
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(KcCamFactory::createCamera(5), nullptr);
        // Taking the failures empties them, so a count of 1 in the second pass proves that the
        // repeated attempt logged its own line.
        const QStringList failures = log.takeFailures();
        ASSERT_EQ(failures.size(), 1) << attempt;
        EXPECT_TRUE(failures[0].contains("corvane-camera-princeton.so")) << failures[0].toStdString();
    }
    // Relies on allLines still holding lines that takeFailures has already handed out.
    EXPECT_TRUE(log.allLines().last().endsWith("|components/devices/camera/KcCamFactory"))
        << log.allLines().last().toStdString();
}

TEST(CameraFactory, FoldersAndFilesWritableByOthersAreRefused)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.path() + "/corvane-camera-qimaging.so";
    ASSERT_TRUE(QFile::copy(CORVANE_CAMERA_FAILING_INIT, file));
    FolderScope scope(dir.path());
    testsupport::LogCapture log;

    // One fault at a time: first an open folder with a good file, then a good folder with file
    // mode 0757, whose last digit gives others write permission.
    setMode(dir.path(), 0777);
    setMode(file, 0755);
    EXPECT_EQ(KcCamFactory::createCamera(4), nullptr);
    setMode(dir.path(), 0755);
    setMode(file, 0757);
    EXPECT_EQ(KcCamFactory::createCamera(4), nullptr);
    const QStringList failures = log.takeFailures();
    ASSERT_EQ(failures.size(), 2);
    EXPECT_TRUE(failures[0].endsWith("plug-in folder writable by others")) << failures[0].toStdString();
    EXPECT_TRUE(failures[1].endsWith("plug-in file writable by others")) << failures[1].toStdString();

    // With both modes right the same id loads, so the earlier refusals were not remembered.
    setMode(file, 0755);
    std::unique_ptr<KcCamera> camera(KcCamFactory::createCamera(4));
    EXPECT_NE(camera, nullptr);
    EXPECT_TRUE(log.takeFailures().isEmpty());
}

// The shared check of the plug-in loaders (KdPluginLibrary::checkPath) decides, and the text
// of a refusal, which names its reason, comes back to the caller (the system shows it).
TEST(CameraFactory, ARefusedPluginComesBackWithItsReason)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.path() + "/corvane-camera-bayspec.so";
    ASSERT_TRUE(QFile::copy(CORVANE_CAMERA_FAILING_INIT, file));
    setMode(dir.path(), 0755);
    setMode(file, 0755);
    FolderScope scope(dir.path());
    testsupport::LogCapture log;
    QString failure = "stale";
    // Only root can be sure of giving the file to a foreign group, so other users skip this part.
    // The uid of -1 leaves the owner unchanged.
    if (::geteuid() == 0) {
        // A group of other users (nogroup) may write the file.
        ASSERT_EQ(::chown(QFile::encodeName(file).constData(), uid_t(-1), 65534), 0);
        // In 0775 the group may write but others may not, so only the group rule can refuse the
        // file.
        setMode(file, 0775);
        EXPECT_EQ(KcCamFactory::createCamera(6, &failure), nullptr);
        EXPECT_EQ(failure, "Cannot load library " + file + ": plug-in file writable by its group");
        EXPECT_EQ(log.takeFailures(), QStringList{failure});
        setMode(file, 0755);
    }
    setMode(dir.path(), 0777);
    EXPECT_EQ(KcCamFactory::createCamera(6, &failure), nullptr);
    EXPECT_EQ(failure, "Cannot load library " + file + ": plug-in folder writable by others");
    EXPECT_EQ(log.takeFailures(), QStringList{failure});
    setMode(dir.path(), 0755);
    std::unique_ptr<KcCamera> camera(KcCamFactory::createCamera(6, &failure));
    EXPECT_NE(camera, nullptr);
    // Success clears the text left by the refusal before it.
    EXPECT_TRUE(failure.isEmpty());
}

} // namespace
